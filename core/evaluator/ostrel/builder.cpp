// The program builder. Instructions become a graph of values as they arrive (each write of a slot
// a new value), checked one by one; building drops the values no output needs, gives every value
// a register that is free again after its last use (a destination never shares its register with
// an operand), and writes the instruction stream: the computations in order, then one store per
// output.
#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_set>

#include <fmt/core.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "evaluator/ostrel/compiler.hpp"

namespace trindle::ostrel {
// Named, not anonymous: the builder's state (a class of the header) holds these.
namespace builder_internal {

using ValueId = std::uint32_t;

enum class ValueCode : std::uint8_t { Input, Constant, Add, Mul, Recip, Call, Select };

// A node refers to its operands by id, and operands are added before the node that uses them, so
// an operand's id is always the smaller one. build relies on this order for its single backward
// pass.
struct ValueNode {
  ValueCode code = ValueCode::Input;
  std::uint8_t function = 0;
  ValueId a = 0;
  ValueId b = 0;
  ValueId c = 0;
  std::uint64_t index = 0;  // input or constant index
};

// An open conditional section and the temporaries its current arm wrote.
struct ConditionalSection {
  // With an else-arm a section goes Then, ThenJumped, Else, Ended; without a jump it goes from
  // Then straight to Ended. Only join removes it.
  enum class Phase : std::uint8_t { Then, ThenJumped, Else, Ended };
  std::uint64_t else_label = 0;
  std::uint64_t end_label = 0;
  Phase phase = Phase::Then;
  // The list and the set hold the same temporaries: the set answers whether this arm already wrote
  // one, the list is what end_arm walks. They are filled and cleared together.
  std::vector<std::uint64_t> arm_writes;
  std::unordered_set<std::uint64_t> arm_written;
  // Values of the then-arm's temporaries, kept for join because end_arm removes them from `temps`.
  std::unordered_map<std::uint64_t, ValueId> then_values;
};

constexpr std::string_view kUnacceptableLhs = "unacceptable lhs.";
constexpr std::string_view kNotStaticReg = "Not a static reg.";
constexpr std::string_view kUndefinedStaticArg = "Undefined Static/Arg.";

}  // namespace builder_internal

using namespace builder_internal;

// `temps` and `outputs` map a slot to its latest value, so overwriting a slot leaves earlier
// readers on the old value. Extra constants are numbered after the program's, so the program's
// constants must all be appended before an instruction needs an extra one; otherwise numbers
// already handed out would point at different constants.
struct ProgramBuilder::State {
  Config config;
  std::vector<std::uint64_t> constants;        // the program's constants, two words each
  std::vector<std::uint64_t> extra_constants;  // constants the translation needs beyond them
  std::vector<ValueNode> values;
  std::unordered_map<std::uint64_t, ValueId> input_values;
  std::unordered_map<std::uint64_t, ValueId> constant_values;
  std::unordered_map<std::uint64_t, ValueId> temps;
  std::unordered_map<std::uint64_t, ValueId> outputs;
  // Kept for build, which checks it against input_count, since set_input_count may come after the
  // instructions that read inputs.
  std::optional<std::uint64_t> largest_param;
  std::optional<std::uint64_t> largest_output;
  std::uint64_t input_count = 0;
  std::vector<ConditionalSection> sections;

  std::uint64_t constant_count() const noexcept { return constants.size() / 2; }

  ValueId add_value(ValueNode node) {
    if (values.size() >= std::numeric_limits<ValueId>::max()) throw CompilerError("the program has too many values");
    values.push_back(node);
    return static_cast<ValueId>(values.size() - 1);
  }

  // One node per input, however often it is read. The largest index is noted even if no output
  // ends up needing the input.
  ValueId input_value(std::uint64_t index) {
    if (!largest_param || index > *largest_param) largest_param = index;
    const auto it = input_values.find(index);
    if (it != input_values.end()) return it->second;
    const ValueId id = add_value(ValueNode{ValueCode::Input, 0, 0, 0, 0, index});
    input_values.emplace(index, id);
    return id;
  }

  // Constant k of the stream's constants: the program's, then the extra ones.
  ValueId constant_value(std::uint64_t k) {
    const auto it = constant_values.find(k);
    if (it != constant_values.end()) return it->second;
    const ValueId id = add_value(ValueNode{ValueCode::Constant, 0, 0, 0, 0, k});
    constant_values.emplace(k, id);
    return id;
  }

  ValueId extra_constant(double re, double im) {
    // Constants are compared by bit pattern, so 0.0 and -0.0 stay distinct and a NaN matches
    // itself.
    const std::uint64_t words[2] = {std::bit_cast<std::uint64_t>(re), std::bit_cast<std::uint64_t>(im)};
    std::size_t k = 0;
    while (k < extra_constants.size() && !(extra_constants[k] == words[0] && extra_constants[k + 1] == words[1])) k += 2;
    if (k == extra_constants.size()) extra_constants.insert(extra_constants.end(), words, words + 2);
    // `k` steps through words, two per constant: with 3 program constants, the second extra one
    // sits at k = 2 and gets number 3 + 1 = 4.
    return constant_value(constant_count() + k / 2);
  }

  ValueId operation(ValueCode code, ValueId a, ValueId b = 0, ValueId c = 0, std::uint8_t function = 0) {
    return add_value(ValueNode{code, function, a, b, c, 0});
  }

  static void check_destination(const Slot& slot) {
    if (slot.kind != SlotKind::Temp && slot.kind != SlotKind::Out) throw CompilerError(std::string(kUnacceptableLhs));
  }

  // Only a join may follow the end of a section's last arm.
  void check_not_ended() const {
    if (!sections.empty() && sections.back().phase == ConditionalSection::Phase::Ended) {
      throw CompilerError(fmt::format("the conditional section of label {} must be closed by a join",
                                      sections.back().else_label));
    }
  }

  ValueId operand(const Slot& slot) {
    switch (slot.kind) {
      case SlotKind::Param:
        return input_value(slot.index);
      case SlotKind::Const:
        if (slot.index >= constant_count()) {
          throw CompilerError(fmt::format("Const {} is out of range of {} constants", slot.index, constant_count()));
        }
        return constant_value(slot.index);
      case SlotKind::Temp: {
        const auto it = temps.find(slot.index);
        if (it == temps.end()) throw CompilerError(std::string(kNotStaticReg));
        return it->second;
      }
      case SlotKind::Out: {
        // An output read before it is written reads zero.
        const auto it = outputs.find(slot.index);
        return it != outputs.end() ? it->second : extra_constant(0.0, 0.0);
      }
      case SlotKind::Static:
      case SlotKind::Arg:
        break;
    }
    throw CompilerError(std::string(kUndefinedStaticArg));
  }

  std::vector<ValueId> operands(std::span<const Slot> slots) {
    std::vector<ValueId> out;
    out.reserve(slots.size());
    for (const Slot& slot : slots) out.push_back(operand(slot));
    return out;
  }

  void write(const Slot& slot, ValueId value) {
    if (slot.kind == SlotKind::Out) {
      // end_arm undoes temporaries only, so an output written in one arm would stay visible in the
      // other.
      if (!sections.empty()) throw CompilerError("outputs cannot be written inside a conditional section");
      outputs[slot.index] = value;
      if (!largest_output || slot.index > *largest_output) largest_output = slot.index;
      return;
    }
    if (!sections.empty()) {
      ConditionalSection& section = sections.back();
      // The first write in an arm must be to a temporary not currently defined; later writes to it
      // in the same arm are free. This is what lets end_arm erase temporaries without losing an
      // outer value. In a nested section, temporaries of the enclosing arm count as outside.
      if (!section.arm_written.contains(slot.index)) {
        if (temps.contains(slot.index)) {
          throw CompilerError(fmt::format(
              "temporary {} is defined outside the conditional section and cannot be written inside it", slot.index));
        }
        section.arm_written.insert(slot.index);
        section.arm_writes.push_back(slot.index);
      }
    }
    temps[slot.index] = value;
  }

  // d = the arguments combined from the left by `code`; `empty` for none.
  void fold(const Slot& destination, std::span<const Slot> arguments, ValueCode code, double empty) {
    check_destination(destination);
    check_not_ended();
    const std::vector<ValueId> values = operands(arguments);
    // Three arguments give code(code(a, b), c), keeping the given order because floating-point
    // rounding depends on it. A single argument adds no node: the destination just takes that
    // value's id.
    ValueId result = values.empty() ? extra_constant(empty, 0.0) : values[0];
    for (std::size_t i = 1; i < values.size(); ++i) result = operation(code, result, values[i]);
    write(destination, result);
  }

  // Forgets the temporaries of the section's current arm.
  void end_arm(ConditionalSection& section) {
    for (const std::uint64_t temp : section.arm_writes) temps.erase(temp);
    section.arm_writes.clear();
    section.arm_written.clear();
  }

  Application build();
};

ProgramBuilder::ProgramBuilder(const Config& config) : state_(std::make_unique<State>()) { state_->config = config; }
ProgramBuilder::~ProgramBuilder() = default;
ProgramBuilder::ProgramBuilder(ProgramBuilder&&) noexcept = default;
ProgramBuilder& ProgramBuilder::operator=(ProgramBuilder&&) noexcept = default;

void ProgramBuilder::append_constant(double re, double im) {
  state_->constants.push_back(std::bit_cast<std::uint64_t>(re));
  state_->constants.push_back(std::bit_cast<std::uint64_t>(im));
}

void ProgramBuilder::add(Slot destination, std::span<const Slot> arguments, std::uint64_t) {
  state_->fold(destination, arguments, ValueCode::Add, 0.0);
}

void ProgramBuilder::multiply(Slot destination, std::span<const Slot> arguments, std::uint64_t) {
  state_->fold(destination, arguments, ValueCode::Mul, 1.0);
}

// Square-and-multiply over the exponent's bits. For 13, binary 1101, the result starts as x, the
// squares run x^2, x^4, x^8, and the result becomes x^5 and then x^13: five multiplications. A
// negative exponent takes the reciprocal at the end.
void ProgramBuilder::integer_power(Slot destination, Slot base, std::int64_t exponent, bool) {
  State& s = *state_;
  s.check_destination(destination);
  s.check_not_ended();
  ValueId square = s.operand(base);
  // The base is looked up first, so an undefined one fails even for exponent 0; otherwise the
  // result is 1 for any base.
  if (exponent == 0) {
    s.write(destination, s.extra_constant(1.0, 0.0));
    return;
  }
  // Negating in unsigned arithmetic also covers the smallest int64, whose magnitude 2^63 has no
  // signed form.
  std::uint64_t remaining = exponent < 0 ? 0 - static_cast<std::uint64_t>(exponent) : static_cast<std::uint64_t>(exponent);
  std::optional<ValueId> result;
  if (remaining & 1) result = square;
  while ((remaining >>= 1) != 0) {
    square = s.operation(ValueCode::Mul, square, square);
    if (remaining & 1) result = result ? s.operation(ValueCode::Mul, *result, square) : square;
  }
  s.write(destination, exponent < 0 ? s.operation(ValueCode::Recip, *result) : *result);
}

void ProgramBuilder::power(Slot destination, Slot base, Slot exponent, bool) {
  State& s = *state_;
  s.check_destination(destination);
  s.check_not_ended();
  const ValueId x = s.operand(base);
  const ValueId y = s.operand(exponent);
  // Builds exp(y * log(x)) and lets the base itself act as the condition that chooses between this
  // and 0, because the logarithm is not finite at a zero base.
  const ValueId logarithm = s.operation(ValueCode::Call, x, 0, 0, static_cast<std::uint8_t>(MirFunction::Log));
  const ValueId product = s.operation(ValueCode::Mul, y, logarithm);
  const ValueId raised = s.operation(ValueCode::Call, product, 0, 0, static_cast<std::uint8_t>(MirFunction::Exp));
  s.write(destination, s.operation(ValueCode::Select, raised, s.extra_constant(0.0, 0.0), x));
}

void ProgramBuilder::function(Slot destination, std::string_view name, std::span<const Slot> arguments, bool) {
  State& s = *state_;
  s.check_destination(destination);
  s.check_not_ended();
  constexpr std::string_view kPrefix = "quillara_";
  const std::string_view base = name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : name;
  static constexpr std::pair<std::string_view, MirFunction> kElementary[] = {
      {"exp", MirFunction::Exp}, {"log", MirFunction::Log}, {"sqrt", MirFunction::Sqrt},
      {"sin", MirFunction::Sin}, {"cos", MirFunction::Cos}};
  const auto* found = std::find_if(std::begin(kElementary), std::end(kElementary),
                                   [&](const auto& entry) { return entry.first == base; });
  if (found == std::end(kElementary)) throw CompilerError(fmt::format("unknown function {}", quoted(name)));
  if (arguments.size() != 1) {
    throw CompilerError(fmt::format("function {} takes one argument, not {}", quoted(name), arguments.size()));
  }
  const ValueId argument = s.operand(arguments[0]);
  s.write(destination, s.operation(ValueCode::Call, argument, 0, 0, static_cast<std::uint8_t>(found->second)));
}

void ProgramBuilder::external_function(Slot destination, std::string_view name, std::span<const Slot> arguments) {
  State& s = *state_;
  s.check_destination(destination);
  s.check_not_ended();
  // Called for its checks alone, so a bad operand is reported before the undefined function.
  s.operands(arguments);
  throw CompilerError(fmt::format("external function {} is not defined", quoted(name)));
}

void ProgramBuilder::assign(Slot destination, Slot source) {
  State& s = *state_;
  s.check_destination(destination);
  s.check_not_ended();
  // No instruction results: the destination takes the source's value id, and a later write to the
  // source leaves the destination unchanged.
  s.write(destination, s.operand(source));
}

// Opens a section without emitting a branch. Both arms become ordinary values in the one graph,
// and join picks between them with a Select. The condition is read here only as a check; join is
// given it again.
void ProgramBuilder::conditional(Slot condition, std::uint64_t label) {
  State& s = *state_;
  s.check_not_ended();
  s.operand(condition);
  ConditionalSection section;
  section.else_label = label;
  s.sections.push_back(std::move(section));
}

void ProgramBuilder::jump(std::uint64_t label) {
  State& s = *state_;
  if (s.sections.empty() || s.sections.back().phase != ConditionalSection::Phase::Then) {
    throw CompilerError(fmt::format(
        "a jump to label {} is only supported at the end of the then-arm of a conditional section", label));
  }
  // Tells label that an else-arm follows, so the else label leads to Else instead of Ended and the
  // section then waits for end_label.
  s.sections.back().phase = ConditionalSection::Phase::ThenJumped;
  s.sections.back().end_label = label;
}

void ProgramBuilder::label(std::uint64_t label) {
  State& s = *state_;
  if (s.sections.empty()) {
    throw CompilerError(fmt::format("label {} outside a conditional section is not supported", label));
  }
  ConditionalSection& section = s.sections.back();
  using Phase = ConditionalSection::Phase;
  const bool ends_then = (section.phase == Phase::Then || section.phase == Phase::ThenJumped) && label == section.else_label;
  if (ends_then) {
    // The snapshot has to precede end_arm, which erases these temporaries so that the else-arm can
    // write the same ones afresh.
    for (const std::uint64_t temp : section.arm_writes) section.then_values[temp] = s.temps.at(temp);
    s.end_arm(section);
    section.phase = section.phase == Phase::ThenJumped ? Phase::Else : Phase::Ended;
    return;
  }
  // The else-arm's temporaries stay defined here, because join still reads its `b` from them.
  if (section.phase == Phase::Else && label == section.end_label) {
    section.phase = Phase::Ended;
    return;
  }
  throw CompilerError(fmt::format("label {} does not end an arm of the open conditional section", label));
}

void ProgramBuilder::join(Slot destination, Slot condition, Slot a, Slot b) {
  State& s = *state_;
  s.check_destination(destination);
  if (s.sections.empty()) throw CompilerError("join without an open conditional section");
  ConditionalSection& section = s.sections.back();
  if (section.phase != ConditionalSection::Phase::Ended) {
    throw CompilerError(fmt::format("join before the conditional section of label {} has ended", section.else_label));
  }
  const ValueId c = s.operand(condition);
  // If both arms wrote temporary 5 and join gets it as both `a` and `b`, `a` comes from the
  // then-arm's snapshot and `b` from the else-arm's current value. An `a` the then-arm did not
  // write is looked up as usual.
  const auto then_value = a.kind == SlotKind::Temp ? section.then_values.find(a.index) : section.then_values.end();
  const ValueId va = then_value != section.then_values.end() ? then_value->second : s.operand(a);
  const ValueId vb = s.operand(b);
  s.end_arm(section);
  // Popped before the write, so that the destination counts as a write of the enclosing arm, if
  // there is one, rather than of the finished section.
  s.sections.pop_back();
  s.write(destination, s.operation(ValueCode::Select, va, vb, c));
}

void ProgramBuilder::set_input_count(std::uint64_t count) {
  if (count > std::numeric_limits<std::uint64_t>::max() / 2) {
    throw CompilerError(fmt::format("input count {} is too large", count));
  }
  state_->input_count = count;
}

Application ProgramBuilder::build() {
  // Takes the state out of the builder, which leaves state_ null: after build, successful or not,
  // no further instruction may be added.
  std::unique_ptr<State> state = std::move(state_);
  return state->build();
}

Application ProgramBuilder::State::build() {
  if (!sections.empty()) {
    throw CompilerError(fmt::format("the conditional section of label {} is not closed", sections.back().else_label));
  }
  if (largest_param && *largest_param >= input_count) {
    throw CompilerError(fmt::format("Param {} is out of range of {} inputs", *largest_param, input_count));
  }
  // Outputs 0 to the largest written, every one of them written.
  const std::uint64_t output_count = largest_output ? *largest_output + 1 : 0;
  std::vector<ValueId> output_values;
  // Writing outputs 0 and 2 alone fails here on output 1.
  for (std::uint64_t j = 0; j < output_count; ++j) {
    const auto it = outputs.find(j);
    if (it == outputs.end()) throw CompilerError(fmt::format("output {} is never written", j));
    output_values.push_back(it->second);
  }

  // The values the outputs need, and where each is used last.
  constexpr std::size_t kLiveToTheEnd = std::numeric_limits<std::size_t>::max();
  std::vector<std::uint8_t> live(values.size(), 0);
  for (const ValueId v : output_values) live[v] = 1;
  auto operands_of = [&](const ValueNode& node, auto&& visit) {
    switch (node.code) {
      case ValueCode::Input:
      case ValueCode::Constant:
        return;
      case ValueCode::Recip:
      case ValueCode::Call:
        visit(node.a);
        return;
      case ValueCode::Add:
      case ValueCode::Mul:
        visit(node.a);
        visit(node.b);
        return;
      case ValueCode::Select:
        visit(node.a);
        visit(node.b);
        visit(node.c);
        return;
    }
  };
  // One backward pass is enough: users have higher ids than their operands, so a node's liveness
  // is settled before it is reached.
  for (std::size_t v = values.size(); v-- > 0;) {
    if (live[v]) operands_of(values[v], [&](ValueId o) { live[o] = 1; });
  }
  std::vector<std::size_t> last_use(values.size(), 0);
  for (std::size_t v = 0; v < values.size(); ++v) {
    if (live[v]) operands_of(values[v], [&](ValueId o) { last_use[o] = v; });
  }
  // Set after the pass above so that it overrides ordinary uses: the registers of output values
  // are then never freed and still hold their values when the stores at the end read them.
  for (const ValueId v : output_values) last_use[v] = kLiveToTheEnd;

  MirWriter writer;
  std::set<MirLocation> locations;
  std::vector<std::uint32_t> register_of(values.size(), 0);
  std::vector<std::uint32_t> free_registers;
  std::uint32_t register_count = 0;
  // Gives the stream address of an input, constant or output and records it. Dead values never get
  // here, so `locations` lists only what the stream touches.
  auto location = [&](std::uint8_t kind, std::uint64_t index, std::string_view what) {
    if (index > std::numeric_limits<std::uint32_t>::max()) {
      throw CompilerError(fmt::format("{} {} cannot be addressed by the instruction stream", what, index));
    }
    const MirLocation where{kind, static_cast<std::uint32_t>(index)};
    locations.insert(where);
    return where;
  };
  // For (p0 + p1) * p0 the values p0, p1 and the sum take registers 0, 1 and 2. The sum is the
  // last use of p1, so the product reuses register 1, and three registers serve four values.
  for (std::size_t v = 0; v < values.size(); ++v) {
    if (!live[v]) continue;
    const ValueNode& node = values[v];
    std::uint32_t r = 0;
    if (!free_registers.empty()) {
      r = free_registers.back();
      free_registers.pop_back();
    } else {
      r = register_count++;
    }
    register_of[v] = r;
    auto reg = [&](ValueId o) { return register_of[o]; };
    switch (node.code) {
      case ValueCode::Input:
        writer.load(r, location(kMirInput, node.index, "input"));
        break;
      case ValueCode::Constant:
        writer.load(r, location(kMirConstant, node.index, "constant"));
        break;
      case ValueCode::Add:
        writer.binary(kMirPlus, r, reg(node.a), reg(node.b));
        break;
      case ValueCode::Mul:
        writer.binary(kMirTimes, r, reg(node.a), reg(node.b));
        break;
      case ValueCode::Recip:
        writer.unary(kMirRecip, r, reg(node.a));
        break;
      case ValueCode::Call:
        writer.call(r, reg(node.a), static_cast<MirFunction>(node.function));
        break;
      case ValueCode::Select:
        writer.select(r, reg(node.c), reg(node.a), reg(node.b));
        break;
    }
    // Operands used for the last time free their registers, once each.
    ValueId freed[3];
    std::size_t freed_count = 0;
    operands_of(node, [&](ValueId o) {
      // A product of a value with itself visits the operand twice; pushing its register twice
      // would later hand it to two live values.
      if (last_use[o] != v || std::find(freed, freed + freed_count, o) != freed + freed_count) return;
      freed[freed_count++] = o;
      free_registers.push_back(register_of[o]);
    });
  }
  for (std::uint64_t j = 0; j < output_count; ++j) {
    writer.store(register_of[output_values[j]], location(kMirOutput, j, "output"));
  }

  Program program;
  program.config = config;
  // With kDirectArena the inputs are counted as states, not parameters. JitApplication::load
  // expects zero states, so it refuses a program built here with this option.
  const bool planes = (config.option_word() & options::kDirectArena) != 0;
  (planes ? program.count_states : program.count_params) = 2 * input_count;
  program.count_obs = 2 * output_count;
  // Two real slots per complex register; prepare_simd sizes the working memory from this.
  program.work_slots = 2 * std::uint64_t{register_count};
  // Copied before the move below. The program keeps its own constants only, while the stream's
  // table appends the extra ones in the order their numbers assume.
  program.constants = constants;

  MirCode mir;
  mir.stream = std::move(writer.bytes());
  mir.instructions = decode_mir_stream(mir.stream, mir.labels);
  mir.constants = std::move(constants);
  mir.constants.insert(mir.constants.end(), extra_constants.begin(), extra_constants.end());
  return Application::rebuild(std::move(program), std::move(mir), std::move(locations));
}

}  // namespace trindle::ostrel
