// The OstRel expression compiler, as this engine has it: our own layer in place of the platform
// compiler, behind the interface the engine's callers expect of one, so that a real compiler can
// replace it. It builds applications from programs given one instruction at a time, rebuilds them
// from the stored image's parts, prepares their vector variant and seals them into executable
// form.
//
// An application evaluates complex binary64 values. Its compiled form is an instruction stream
// (the "Mir", a byte encoding framed by the application image) that the sealed application runs
// over blocks of points laid out structure-of-arrays (a block's real parts, then its imaginary
// parts), so that dispatch is paid once per block, never per point. Each point reads all of its
// inputs before any of its outputs is written, so outputs may alias inputs exactly.
//
// Failures: a refused operation throws `CompilerError` (the compiler's failure value, a text);
// an abrupt stop throws `AbruptStop`. Neither is a `TrindleError`: callers word them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "evaluator/ostrel/plane_kernel.hpp"

namespace trindle::ostrel {

// A refusal of the compiler, carrying its message.
class CompilerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An abrupt stop inside the compiler or the instruction readers; callers catch it and report its
// text as a caught failure.
class AbruptStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Configuration.

// The compiler's code generators. The image stores a code of its own for each (see
// `stored_compiler_type_code`).
enum class CompilerType : std::uint8_t { Native, Amd, AmdAVX, AmdSSE, Arm, RiscV, ByteCode, Debug };

// "native", "amd", "amd-avx", "amd-sse", "arm", "riscv", "bytecode", "debug".
std::string_view compiler_type_name(CompilerType type) noexcept;
// The code an image stores for a type (0 native ... 7 debug), and back; none for a code above 7.
std::uint8_t stored_compiler_type_code(CompilerType type) noexcept;
std::optional<CompilerType> compiler_type_from_stored_code(std::uint64_t code) noexcept;

// The option word: the compiler's options by bit.
namespace options {
inline constexpr std::uint32_t kUseSimd = 1u << 0;
inline constexpr std::uint32_t kUseThreads = 1u << 1;
inline constexpr std::uint32_t kCse = 1u << 2;
inline constexpr std::uint32_t kFastmath = 1u << 3;
inline constexpr std::uint32_t kEnableSimd512 = 1u << 4;
inline constexpr std::uint32_t kComplex = 1u << 5;
inline constexpr std::uint32_t kQuillara = 1u << 6;
inline constexpr std::uint32_t kSimdBranch = 1u << 7;
inline constexpr unsigned kOptLevelShift = 8;
inline constexpr std::uint32_t kOptLevelMask = 0xFu << kOptLevelShift;
inline constexpr std::uint32_t kCompact = 1u << 12;
inline constexpr std::uint32_t kCompress = 1u << 13;
inline constexpr std::uint32_t kDirect = 1u << 14;
inline constexpr std::uint32_t kFastComplex = 1u << 15;
inline constexpr std::uint32_t kHuge = 1u << 20;
inline constexpr std::uint32_t kParallelMul = 1u << 21;
inline constexpr std::uint32_t kDirectArena = 1u << 22;
}  // namespace options

// The defined (external) functions that applications may call. This compiler has no way to call
// outside code, so a table defines nothing; it exists to be shared by the applications built
// with it, as the interface requires.
class FunctionTable {
 public:
  bool defines(std::string_view) const noexcept { return false; }
};

class Config {
 public:
  // The compiler's defaults: use_simd, cse, fastmath, complex and quillara, level 0, the native
  // code generator, a stack limit of 1 MiB and no table of defined functions. No file is read.
  static Config defaults();
  // The given options, stack limit and code generator, and no table of defined functions.
  static Config with(std::uint32_t option_word, std::uint64_t stack_limit, CompilerType type);

  // Sets the table of defined functions; a second call is refused ("the defined-function table is
  // already set").
  void set_defined_functions(std::shared_ptr<const FunctionTable> table);

  std::uint32_t option_word() const noexcept { return options_; }
  std::uint64_t stack_limit() const noexcept { return stack_limit_; }
  CompilerType compiler_type() const noexcept { return type_; }
  // The opt_level bits.
  std::uint8_t optimization_level() const noexcept {
    return static_cast<std::uint8_t>((options_ & options::kOptLevelMask) >> options::kOptLevelShift);
  }
  const std::shared_ptr<const FunctionTable>& defined_functions() const noexcept { return functions_; }

 private:
  std::uint32_t options_ = 0;
  std::uint64_t stack_limit_ = 0;
  CompilerType type_ = CompilerType::Native;
  std::shared_ptr<const FunctionTable> functions_;
};

// ---------------------------------------------------------------------------------------------
// The instruction stream ("Mir").
//
// Registers hold complex values of one point. Locations name the application's inputs (kind 0),
// outputs (kind 1) and the Mir constants (kind 2; constant k is the pair of Mir constant words
// 2k and 2k + 1, real then imaginary). The instructions this compiler emits and runs:
//   binary 0 (Plus) and 2 (Times): d = a + b, d = a x b;
//   unary 5 (Recip): d = 1 / a;
//   op 2 (reg, reg): d = s;
//   op 3 (reg, loc): d = an input or a constant;
//   op 4 (reg, loc): output = s; stores end the stream, each output stored once;
//   op 32 (four regs): d = c != 0 ? a : b (c is nonzero when either part is);
//   op 40 (reg, reg, integer): d = f(s), f by `MirFunction`.
// Every other instruction decodes but is refused when an application is compiled.

struct MirRegister {
  std::uint8_t kind = 2;  // 2 numbered, 5 large, 0, 1, 3, 4 the fixed registers
  std::uint32_t number = 0;
  friend bool operator==(const MirRegister&, const MirRegister&) = default;
};

struct MirLocation {
  std::uint8_t kind = 0;
  std::uint32_t index = 0;
  friend auto operator<=>(const MirLocation&, const MirLocation&) = default;
};

inline constexpr std::uint8_t kMirInput = 0;
inline constexpr std::uint8_t kMirOutput = 1;
inline constexpr std::uint8_t kMirConstant = 2;

enum class MirForm : std::uint8_t { Unary, Binary, Op };

// Operation numbers of the forms above.
inline constexpr std::uint8_t kMirPlus = 0;
inline constexpr std::uint8_t kMirTimes = 2;
inline constexpr std::uint8_t kMirRecip = 5;
inline constexpr std::uint8_t kMirCopy = 2;
inline constexpr std::uint8_t kMirLoad = 3;
inline constexpr std::uint8_t kMirStore = 4;
inline constexpr std::uint8_t kMirSelect = 32;
inline constexpr std::uint8_t kMirCall = 40;

// The elementary functions of op 40 (complex, principal branches).
enum class MirFunction : std::uint8_t { Exp = 0, Log = 1, Sqrt = 2, Sin = 3, Cos = 4 };
inline constexpr std::uint32_t kMirFunctionCount = 5;

struct MirInstruction {
  MirForm form = MirForm::Op;
  std::uint8_t code = 0;  // the op code, or the unary or binary operation number
  std::uint8_t register_count = 0;
  std::array<MirRegister, 6> registers{};
  std::optional<MirLocation> location;
  std::optional<std::uint32_t> integer;
  std::uint8_t byte = 0;  // op 11
  std::string text;       // ops 8 to 12
};

// The stream as stored, its decoded instructions, its constants (binary64 bit patterns) and the
// positions of its labels by text.
struct MirCode {
  std::vector<std::uint8_t> stream;
  std::vector<MirInstruction> instructions;
  std::vector<std::uint64_t> constants;
  std::unordered_map<std::string, std::size_t> labels;
};

// Decodes a whole stream. It must decode to exactly its length: an undecodable instruction is
// refused ("undefined op code", "undefined Reg type", "undefined Loc type", "invalid integer
// operand", "invalid utf-8 text"), and so is one cut short ("failed to fill whole buffer").
std::vector<MirInstruction> decode_mir_stream(ByteSpan stream, std::unordered_map<std::string, std::size_t>& labels);

// Appends instructions in their canonical encoding: registers below 64 as numbered registers,
// others, and location indices and integers, in the fewest bytes.
class MirWriter {
 public:
  void binary(std::uint8_t operation, std::uint32_t d, std::uint32_t a, std::uint32_t b);
  void unary(std::uint8_t operation, std::uint32_t d, std::uint32_t a);
  void copy(std::uint32_t d, std::uint32_t s);
  void load(std::uint32_t d, MirLocation from);
  void store(std::uint32_t s, MirLocation to);
  void select(std::uint32_t d, std::uint32_t condition, std::uint32_t a, std::uint32_t b);
  void call(std::uint32_t d, std::uint32_t s, MirFunction function);

  std::vector<std::uint8_t>& bytes() noexcept { return bytes_; }

 private:
  void reg(std::uint32_t number);
  void location(MirLocation where);
  void number(std::uint32_t value);

  std::vector<std::uint8_t> bytes_;
};

// ---------------------------------------------------------------------------------------------
// Slots of the program builder.

enum class SlotKind : std::uint8_t { Param, Const, Temp, Out, Static, Arg };

struct Slot {
  SlotKind kind = SlotKind::Param;
  std::uint64_t index = 0;
  friend bool operator==(const Slot&, const Slot&) = default;
};

// ---------------------------------------------------------------------------------------------
// Applications.

// What an application stores besides its instruction stream.
struct Program {
  Config config;
  std::uint64_t count_states = 0;  // input planes of a plane application
  std::uint64_t count_params = 0;  // input values of an evaluator application
  std::uint64_t count_obs = 0;     // output planes
  std::uint64_t count_diffs = 0;
  std::uint64_t fifth_count = 0;   // kept as given
  std::uint64_t body_word_a = 0;   // kept as given
  std::uint64_t work_slots = 0;    // 8-byte work slots per point (two per register)
  std::vector<std::uint64_t> constants;  // the program's constants, real and imaginary words
  std::set<std::string> names;           // the external functions the program calls
};

struct Kernel;
class SealedApplication;

class Application {
 public:
  // Builds an application from its parts and compiles its main code for the host (complex
  // applications only: other ones have no main code). Refused with the compiler's message when
  // the stream cannot be compiled.
  static Application rebuild(Program program, MirCode mir, std::set<MirLocation> locations);

  const Program& program() const noexcept { return program_; }
  const Config& config() const noexcept { return program_.config; }
  const MirCode& mir() const noexcept { return mir_; }
  const std::set<MirLocation>& locations() const noexcept { return locations_; }

  // The level and code generator in effect on this host: the stored ones.
  std::uint8_t effective_optimization_level() const noexcept { return program_.config.optimization_level(); }
  CompilerType effective_compiler_type() const noexcept { return program_.config.compiler_type(); }

  bool has_main_code() const noexcept { return main_code_ != nullptr; }
  bool has_fast_function() const noexcept { return fast_function_; }
  bool has_simd() const noexcept { return simd_lanes_ != 0; }
  // The vector variant's lane width, 0 without one.
  std::uint32_t simd_lanes() const noexcept { return simd_lanes_; }

  // Marks the fast-function variant compiled (the main code serves it).
  void compile_fast_function();
  // Prepares the vector variant: four lanes, or two, whichever is the widest whose work slots
  // fit the stack limit; none when neither fits or the application has no main code.
  void prepare_simd();
  // The executable form; refused without main code ("application has no main code").
  SealedApplication seal() const;

 private:
  Application() = default;

  Program program_;
  MirCode mir_;
  std::set<MirLocation> locations_;
  std::shared_ptr<const Kernel> main_code_;
  bool fast_function_ = false;
  std::uint32_t simd_lanes_ = 0;
};

struct SealedCode;

// A sealed application: immutable, shareable between threads. Every entry takes its work slots
// from the calling thread's scratch, so calls may run on any number of threads at once.
class SealedApplication {
 public:
  std::uint64_t input_count() const noexcept;   // complex inputs
  std::uint64_t output_count() const noexcept;  // complex outputs
  // The vector kernel's lane width, 0 without a vector variant.
  std::uint32_t lanes() const noexcept;

  // Plane kernels: the first argument is the plane table (`PlaneDescriptor`s: the real and the
  // imaginary plane of every input, then of every output), the second `parameter_block()`. The
  // vector kernel evaluates `lanes()` points from the given index; it is null without a vector
  // variant. Both return 0.
  PlaneKernelFn scalar_plane_kernel() const noexcept;
  PlaneKernelFn vector_plane_kernel() const noexcept;
  const void* parameter_block() const noexcept;

  // The block kernel: points [first, first + count) of the plane table, in blocks.
  void evaluate_planes(const PlaneDescriptor* planes, std::uint64_t first, std::uint64_t count) const;
  // The lane entry: one chunk of `lanes()` points in the AoSoA layout (each complex value as
  // `lanes()` real parts, then `lanes()` imaginary parts, values in order). Returns 0.
  std::int32_t evaluate_lanes(double* outputs, const double* parameters) const;
  // The row entry: `rows` points, each a row of complex values (real, imaginary) of the inputs,
  // giving a row of the outputs.
  void evaluate_rows(std::uint64_t rows, const double* parameters, double* outputs) const;

 private:
  friend class Application;
  explicit SealedApplication(std::shared_ptr<const SealedCode> code) noexcept : code_(std::move(code)) {}

  std::shared_ptr<const SealedCode> code_;
};

// ---------------------------------------------------------------------------------------------
// The program builder.

// Takes constants and instructions one at a time and builds an application. Operations refuse
// with the compiler's messages: a destination that is not `Temp` or `Out` ("unacceptable lhs."),
// a `Temp` operand that no earlier instruction wrote ("Not a static reg."), a `Static` or `Arg`
// operand ("Undefined Static/Arg."), and those named at each operation.
//
// Conditional sections are evaluated on both arms, the join choosing per point, so they take
// one form: if_else(c, L1), the then-arm, jump(L2), label(L1), the else-arm, label(L2), then the
// join; or, without an else-arm, if_else(c, L1), the then-arm, label(L1), the join. An arm may
// write only temporaries of its own; they end with the section. Other control flow is refused.
class ProgramBuilder {
 public:
  explicit ProgramBuilder(const Config& config);
  ~ProgramBuilder();
  ProgramBuilder(ProgramBuilder&&) noexcept;
  ProgramBuilder& operator=(ProgramBuilder&&) noexcept;

  // Constant k, in order of appending, is the value of `Const` k.
  void append_constant(double re, double im);
  // d = the sum (product) of the arguments, from the left; 0 (1) for none. The count is not used.
  void add(Slot destination, std::span<const Slot> arguments, std::uint64_t count);
  void multiply(Slot destination, std::span<const Slot> arguments, std::uint64_t count);
  // d = base raised to the exponent by repeated squaring (1 for 0; the reciprocal for a negative
  // exponent). The flag is not used.
  void integer_power(Slot destination, Slot base, std::int64_t exponent, bool flag);
  // d = exp(exponent x log(base)), 0 when base is 0. The flag is not used.
  void power(Slot destination, Slot base, Slot exponent, bool flag);
  // d = f(argument) for the elementary functions exp, log, sqrt, sin and cos, named with or
  // without the prefix "quillara_". The flag is not used.
  void function(Slot destination, std::string_view name, std::span<const Slot> arguments, bool flag);
  // Refused: there are no defined functions.
  void external_function(Slot destination, std::string_view name, std::span<const Slot> arguments);
  void assign(Slot destination, Slot source);
  void label(std::uint64_t label);
  void conditional(Slot condition, std::uint64_t label);
  void jump(std::uint64_t label);
  // d = condition != 0 ? a : b, with a as the then-arm left it and b as the else-arm did.
  void join(Slot destination, Slot condition, Slot a, Slot b);
  void set_input_count(std::uint64_t count);

  // The application, with its main code compiled. The builder is spent.
  Application build();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace trindle::ostrel
