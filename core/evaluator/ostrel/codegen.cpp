// Compiles an instruction stream into the interpreter's form. Registers are renumbered densely
// (the stream's numbers may be sparse), loads of inputs and constants become references to where
// the values lie, and every reference is checked against the application's counts, so that
// running the result needs no check at all.
#include <bit>
#include <unordered_set>

#include <fmt/core.h>

#include "evaluator/ostrel/kernel.hpp"

namespace trindle::ostrel {
namespace {

// What a stream register stands for at the current point of compilation, not at run time. Only Own
// means that the register's block in the kernel holds the value; Input and Constant are
// references, so a load costs no operation until something needs a vector.
struct CodegenRegister {
  enum class Holds : std::uint8_t { Nothing, Own, Input, Constant } holds = Holds::Nothing;
  std::uint32_t id = 0;  // input source or constant index
};

// Walks the stream once, in order, and tracks in `registers_` what each register holds, which
// suffices because the accepted instructions have no branches. An object serves one compilation:
// `run()` moves the kernel out.
class KernelCompiler {
 public:
  KernelCompiler(const Program& program, const MirCode& mir) : program_(program), mir_(mir) {}

  // The steps depend on each other: compiling needs the register count, since input sources are
  // numbered after the registers, and fusing needs the complete list of stores to know which
  // registers are still read at the end.
  std::shared_ptr<const Kernel> run() {
    // Code is generated for complex applications only.
    if ((program_.config.option_word() & options::kComplex) == 0) return nullptr;
    if (program_.count_states % 2 != 0 || program_.count_params % 2 != 0 || program_.count_obs % 2 != 0) {
      throw CompilerError("a complex application stores an odd number of planes");
    }
    kernel_->input_count = program_.count_states / 2 + program_.count_params / 2;
    kernel_->output_count = program_.count_obs / 2;
    for (std::size_t k = 0; k + 1 < mir_.constants.size(); k += 2) {
      kernel_->constant_re.push_back(std::bit_cast<double>(mir_.constants[k]));
      kernel_->constant_im.push_back(std::bit_cast<double>(mir_.constants[k + 1]));
    }
    number_registers();
    for (std::size_t i = 0; i < mir_.instructions.size(); ++i) compile(mir_.instructions[i], i);
    check_every_output_stored();
    fuse_multiply_adds();
    return std::move(kernel_);
  }

 private:
  // Dense numbers for the stream's registers, one more for the spare.
  void number_registers() {
    // A register takes two work slots, so 10 slots admit the numbers 0 to 4.
    const std::uint64_t declared = program_.work_slots / 2;
    for (const MirInstruction& instruction : mir_.instructions) {
      for (unsigned r = 0; r < instruction.register_count; ++r) {
        const MirRegister& reg = instruction.registers[r];
        if (reg.kind != 2 && reg.kind != 5) throw CompilerError(fmt::format("unsupported Mir register kind {}", reg.kind));
        if (reg.number >= declared) {
          throw CompilerError(
              fmt::format("Mir register {} exceeds the application's {} work slots", reg.number, program_.work_slots));
        }
        // A number seen before keeps its first dense number: registers 7, 3, 7, 40 become 0, 1, 0,
        // 2, the spare is 3 and the kernel has 4 registers.
        dense_.try_emplace(reg.number, static_cast<std::uint32_t>(dense_.size()));
      }
    }
    spare_ = static_cast<std::uint32_t>(dense_.size());
    kernel_->registers = spare_ + 1;
    registers_.assign(kernel_->registers, CodegenRegister{});
  }

  std::uint32_t own(const MirRegister& reg) const { return dense_.at(reg.number); }

  // Operand reads go through here, so a register not yet written is refused during compilation
  // instead of being read as stale scratch at run time. The reference is live: `vector` changes
  // the state through it.
  CodegenRegister& held(const MirRegister& reg) {
    CodegenRegister& state = registers_[own(reg)];
    if (state.holds == CodegenRegister::Holds::Nothing) {
      throw CompilerError(fmt::format("Mir reads register {} before writing it", reg.number));
    }
    return state;
  }

  // The register as a vector source; a constant is broadcast into the register's own block first.
  std::uint32_t vector(const MirRegister& reg) {
    CodegenRegister& state = held(reg);
    switch (state.holds) {
      case CodegenRegister::Holds::Input:
        // Sources from `registers` upward name inputs: with 4 registers, input source 2 is 6.
        return kernel_->registers + state.id;
      case CodegenRegister::Holds::Constant:
        kernel_->ops.push_back(KernelOp{KernelCode::Broadcast, 0, own(reg), state.id, 0, 0});
        // The block now holds the constant, so later reads of this register use it without a
        // second broadcast.
        state = {CodegenRegister::Holds::Own, 0};
        return own(reg);
      default:
        return own(reg);
    }
  }

  // Appends `op` writing register `d`; when `d` is one of its operands, through the spare.
  void emit(KernelOp op, const MirRegister& d, std::initializer_list<std::uint32_t> vector_operands) {
    const std::uint32_t target = own(d);
    bool aliased = false;
    for (std::uint32_t source : vector_operands) aliased = aliased || source == target;
    op.d = aliased ? spare_ : target;
    kernel_->ops.push_back(op);
    if (aliased) kernel_->ops.push_back(KernelOp{KernelCode::Copy, 0, target, spare_, 0, 0});
    registers_[target] = {CodegenRegister::Holds::Own, 0};
  }

  // The VC codes take a constant only as second operand, so a lone constant is moved there. With
  // two constants the first is broadcast and the second stays a constant: 2 + 3 becomes Broadcast,
  // then AddVC.
  void binary(const MirInstruction& instruction) {
    const MirRegister& d = instruction.registers[0];
    const bool add = instruction.code == kMirPlus;
    const MirRegister* a = &instruction.registers[1];
    const MirRegister* b = &instruction.registers[2];
    if (held(*a).holds == CodegenRegister::Holds::Constant) {
      if (held(*b).holds == CodegenRegister::Holds::Constant) {
        vector(*a);
      } else {
        std::swap(a, b);  // both operations commute exactly
      }
    }
    const std::uint32_t va = vector(*a);
    // Read after the broadcast above: when both operands are the same constant register, it is Own
    // by now and the VV form is used.
    const CodegenRegister& second = held(*b);
    if (second.holds == CodegenRegister::Holds::Constant) {
      emit(KernelOp{add ? KernelCode::AddVC : KernelCode::MulVC, 0, 0, va, second.id, 0}, d, {va});
      return;
    }
    const std::uint32_t vb = vector(*b);
    emit(KernelOp{add ? KernelCode::AddVV : KernelCode::MulVV, 0, 0, va, vb, 0}, d, {va, vb});
  }

  // Emits an operation only when the source owns its block and is another register; d = d leaves
  // everything as it is.
  void copy(const MirInstruction& instruction) {
    const MirRegister& d = instruction.registers[0];
    const MirRegister& s = instruction.registers[1];
    const CodegenRegister source = held(s);
    if (source.holds != CodegenRegister::Holds::Own) {
      registers_[own(d)] = source;  // inputs and constants are referred to, not copied
    } else if (own(d) != own(s)) {
      emit(KernelOp{KernelCode::Copy, 0, 0, own(s), 0, 0}, d, {own(s)});
    }
  }

  void load(const MirInstruction& instruction) {
    const MirLocation& from = *instruction.location;
    CodegenRegister& target = registers_[own(instruction.registers[0])];
    if (from.kind == kMirInput) {
      if (from.index >= kernel_->input_count) {
        throw CompilerError(
            fmt::format("Mir input {} is out of range of {} inputs", from.index, kernel_->input_count));
      }
      // Repeated loads share one source: loading inputs 5, 2, 5 gives sources 0, 1, 0 and the list
      // {5, 2}.
      const auto [it, added] = input_sources_.try_emplace(from.index, static_cast<std::uint32_t>(kernel_->inputs.size()));
      if (added) kernel_->inputs.push_back(from.index);
      target = {CodegenRegister::Holds::Input, it->second};
    } else if (from.kind == kMirConstant) {
      if (from.index >= kernel_->constant_re.size()) {
        throw CompilerError(fmt::format("Mir constant {} is out of range of {} constants", from.index,
                                        kernel_->constant_re.size()));
      }
      target = {CodegenRegister::Holds::Constant, from.index};
    } else {
      throw CompilerError("Mir loads from an output location");
    }
  }

  void store(const MirInstruction& instruction) {
    const MirLocation& to = *instruction.location;
    if (to.kind != kMirOutput) throw CompilerError("Mir stores into a location that is not an output");
    if (to.index >= kernel_->output_count) {
      throw CompilerError(fmt::format("Mir output {} is out of range of {} outputs", to.index, kernel_->output_count));
    }
    if (!stored_.insert(to.index).second) throw CompilerError(fmt::format("Mir stores output {} twice", to.index));
    const MirRegister& s = instruction.registers[0];
    const CodegenRegister source = held(s);
    if (source.holds == CodegenRegister::Holds::Constant) {
      kernel_->stores.push_back(KernelStore{to.index, source.id, true});
      return;
    }
    if (source.holds == CodegenRegister::Holds::Input) {
      // Stores read registers only: an output plane may alias an input that another store reads.
      kernel_->ops.push_back(KernelOp{KernelCode::Copy, 0, own(s), kernel_->registers + source.id, 0, 0});
      registers_[own(s)] = {CodegenRegister::Holds::Own, 0};
    }
    kernel_->stores.push_back(KernelStore{to.index, own(s), false});
  }

  void compile(const MirInstruction& instruction, std::size_t index) {
    const bool is_store = instruction.form == MirForm::Op && instruction.code == kMirStore;
    // Operations and stores are kept in separate lists, so their relative order would be lost if a
    // computation followed a store.
    if (storing_ && !is_store) throw CompilerError("Mir computes after storing its outputs");
    if (instruction.form == MirForm::Binary && (instruction.code == kMirPlus || instruction.code == kMirTimes)) {
      binary(instruction);
      return;
    }
    if (instruction.form == MirForm::Unary && instruction.code == kMirRecip) {
      const std::uint32_t a = vector(instruction.registers[1]);
      emit(KernelOp{KernelCode::Recip, 0, 0, a, 0, 0}, instruction.registers[0], {a});
      return;
    }
    if (instruction.form == MirForm::Op) {
      switch (instruction.code) {
        case kMirCopy:
          copy(instruction);
          return;
        case kMirLoad:
          load(instruction);
          return;
        case kMirStore:
          storing_ = true;
          store(instruction);
          return;
        case kMirSelect: {
          // The stream gives the condition first, then the two choices; the kernel operation keeps
          // the condition in `c`. Each call may append a Broadcast, so all three come before the
          // Select.
          const std::uint32_t c = vector(instruction.registers[1]);
          const std::uint32_t a = vector(instruction.registers[2]);
          const std::uint32_t b = vector(instruction.registers[3]);
          emit(KernelOp{KernelCode::Select, 0, 0, a, b, c}, instruction.registers[0], {a, b, c});
          return;
        }
        case kMirCall: {
          // Must precede the narrowing below: 256 would become 0, which is Exp.
          if (*instruction.integer >= kMirFunctionCount) {
            throw CompilerError(fmt::format("unsupported Mir function {}", *instruction.integer));
          }
          const std::uint32_t a = vector(instruction.registers[1]);
          emit(KernelOp{KernelCode::Call, static_cast<std::uint8_t>(*instruction.integer), 0, a, 0, 0},
               instruction.registers[0], {a});
          return;
        }
        default:
          break;
      }
    }
    throw CompilerError(fmt::format("unsupported Mir instruction at index {}", index));
  }

  // The registers an operation reads.
  template <typename Visit>
  static void registers_read(const KernelOp& op, std::uint32_t registers, Visit&& visit) {
    // Input sources are skipped, as they are not registers. `b` of AddVC and MulVC and `a` of
    // Broadcast are constant indices, which must not be visited as registers. An operation added
    // without its own case counts as reading `a` alone, and a missed read would let fusion drop a
    // product still in use.
    auto vector_operand = [&](std::uint32_t source) {
      if (source < registers) visit(source);
    };
    switch (op.code) {
      case KernelCode::AddVV:
      case KernelCode::MulVV:
        vector_operand(op.a);
        vector_operand(op.b);
        break;
      case KernelCode::Select:
      case KernelCode::MulAddVV:
        vector_operand(op.a);
        vector_operand(op.b);
        vector_operand(op.c);
        break;
      case KernelCode::MulAddVC:
        vector_operand(op.a);
        vector_operand(op.c);
        break;
      case KernelCode::MulAddCV:
        vector_operand(op.a);
        vector_operand(op.b);
        break;
      case KernelCode::Broadcast:
        break;
      default:
        vector_operand(op.a);
        break;
    }
  }

  // A product whose only use is the sum that follows it becomes one operation with that sum: the
  // interpreter dispatches once instead of twice, and the values are the same bits.
  void fuse_multiply_adds() {
    std::vector<KernelOp>& ops = kernel_->ops;
    const std::uint32_t registers = kernel_->registers;
    // unused_later[i]: what operation i writes is not read after operation i + 1 (before it is
    // written again), found walking back with the set of registers read later.
    std::vector<bool> live(registers, false);
    for (const KernelStore& store : kernel_->stores) {
      if (!store.constant) live[store.source] = true;
    }
    std::vector<bool> unused_later(ops.size(), false);
    for (std::size_t j = ops.size(); j-- > 0;) {
      // At this point `live` describes the state after operation j, as needed for the result of j
      // - 1.
      if (j > 0) unused_later[j - 1] = !live[ops[j - 1].d];
      live[ops[j].d] = false;
      registers_read(ops[j], registers, [&](std::uint32_t r) { live[r] = true; });
    }
    std::vector<KernelOp> fused;
    fused.reserve(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const KernelOp& product = ops[i];
      if (i + 1 < ops.size() && (product.code == KernelCode::MulVV || product.code == KernelCode::MulVC)) {
        const KernelOp& sum = ops[i + 1];
        const std::uint32_t p = product.d;
        const bool first = sum.a == p;
        // Exactly one operand must be the product: p + p has no separate addend to put into `c`.
        const bool vector_sum = sum.code == KernelCode::AddVV && (first != (sum.b == p));
        // Only `a` is compared, since `b` of AddVC is a constant index that may equal p by chance.
        // A MulVC product is left out, as the fused codes hold one constant at most.
        const bool constant_sum = sum.code == KernelCode::AddVC && first && product.code == KernelCode::MulVV;
        // Keeps the rule of `emit` that no operation writes one of its operands: p = x * y; x = p
        // + z stays two operations. The sum's own operands were already kept apart from `sum.d` by
        // `emit`.
        const bool reads_product_inputs =
            sum.d == product.a || (product.code == KernelCode::MulVV && sum.d == product.b);
        if ((vector_sum || constant_sum) && unused_later[i] && !reads_product_inputs) {
          KernelOp op = sum;
          op.a = product.a;
          op.b = product.b;
          // `c` is the addend and `function` tells whether the product stood on the left: z + p
          // gives c = z and function 0.
          op.c = constant_sum ? sum.b : (first ? sum.b : sum.a);
          op.function = first ? 1 : 0;
          op.code = constant_sum                             ? KernelCode::MulAddCV
                    : product.code == KernelCode::MulVV ? KernelCode::MulAddVV
                                                         : KernelCode::MulAddVC;
          fused.push_back(op);
          ++i;
          continue;
        }
      }
      fused.push_back(product);
    }
    ops = std::move(fused);
  }

  void check_every_output_stored() const {
    if (stored_.size() == kernel_->output_count) return;
    // The loop is certain to end: stored indices are distinct and below `output_count`, so a
    // smaller set lacks one of them. With 3 outputs and {0, 2} stored, j = 1 is reported.
    for (std::uint64_t j = 0;; ++j) {
      if (stored_.count(j) == 0) throw CompilerError(fmt::format("Mir does not store output {}", j));
    }
  }

  const Program& program_;
  const MirCode& mir_;
  std::shared_ptr<Kernel> kernel_ = std::make_shared<Kernel>();
  std::unordered_map<std::uint32_t, std::uint32_t> dense_;
  std::vector<CodegenRegister> registers_;
  std::uint32_t spare_ = 0;
  // Maps an application input index to its position in the kernel's `inputs`.
  std::unordered_map<std::uint64_t, std::uint32_t> input_sources_;
  std::unordered_set<std::uint64_t> stored_;
  bool storing_ = false;
};

}  // namespace

// Gives null for an application that is not complex and throws CompilerError for a stream it
// cannot take.
std::shared_ptr<const Kernel> compile_kernel(const Program& program, const MirCode& mir) {
  return KernelCompiler(program, mir).run();
}

}  // namespace trindle::ostrel
