// Configurations, applications and their sealed form.
#include "common/error.hpp"
#include "evaluator/ostrel/kernel.hpp"

namespace trindle::ostrel {

extern "C" {
// The plane kernels of every sealed application: the second argument is its `SealedCode`.
static std::int32_t trindle_ostrel_scalar_plane_kernel(void*, const void* planes, std::uint64_t point,
                                                       const void* code) {
  run_kernel_planes(*static_cast<const SealedCode*>(code)->kernel, static_cast<const PlaneDescriptor*>(planes), point,
                    1);
  return 0;
}

// Runs `lanes` points from `point` on, where the scalar kernel runs one. `code` has to be the
// pointer SealedApplication::parameter_block returns, because it is cast back to SealedCode.
static std::int32_t trindle_ostrel_vector_plane_kernel(void*, const void* planes, std::uint64_t point,
                                                       const void* code) {
  const auto* sealed = static_cast<const SealedCode*>(code);
  run_kernel_planes(*sealed->kernel, static_cast<const PlaneDescriptor*>(planes), point, sealed->lanes);
  return 0;
}
}

namespace {
// Indexed by the enumerator's value, so the order has to follow CompilerType, and a new enumerator
// needs its name at the same position.
constexpr std::string_view kCompilerTypeNames[] = {"native", "amd",      "amd-avx", "amd-sse",
                                                   "arm",    "riscv",    "bytecode", "debug"};
}  // namespace

std::string_view compiler_type_name(CompilerType type) noexcept {
  return kCompilerTypeNames[static_cast<std::size_t>(type)];
}

// The stored code is the enumerator's value itself, so renumbering CompilerType would change the
// meaning of stored applications.
std::uint8_t stored_compiler_type_code(CompilerType type) noexcept { return static_cast<std::uint8_t>(type); }

std::optional<CompilerType> compiler_type_from_stored_code(std::uint64_t code) noexcept {
  // Debug is the highest accepted code; a larger one gives nullopt instead of an enumerator
  // without a name.
  if (code > static_cast<std::uint64_t>(CompilerType::Debug)) return std::nullopt;
  return static_cast<CompilerType>(code);
}

Config Config::defaults() {
  return with(options::kUseSimd | options::kCse | options::kFastmath | options::kComplex | options::kQuillara,
              0x100000, CompilerType::Native);
}

Config Config::with(std::uint32_t option_word, std::uint64_t stack_limit, CompilerType type) {
  Config config;
  config.options_ = option_word;
  config.stack_limit_ = stack_limit;
  config.type_ = type;
  return config;
}

void Config::set_defined_functions(std::shared_ptr<const FunctionTable> table) {
  // The table can be set once; a null table leaves the slot open for a later call.
  if (functions_ != nullptr) throw CompilerError("the defined-function table is already set");
  functions_ = std::move(table);
}

Application Application::rebuild(Program program, MirCode mir, std::set<MirLocation> locations) {
  Application application;
  // The kernel has to be compiled before the moves below empty `program` and `mir`.
  application.main_code_ = compile_kernel(program, mir);
  application.program_ = std::move(program);
  application.mir_ = std::move(mir);
  application.locations_ = std::move(locations);
  return application;
}

void Application::compile_fast_function() { fast_function_ = true; }

// Picks the widest lane count whose working memory fits the stack limit, at 8 bytes per slot and
// lane. Under the default limit of 0x100000 bytes, 40000 slots need 1280000 bytes at 4 lanes and
// 640000 at 2, so the result is 2; above 65536 slots it stays 0. An overflowing product counts as
// not fitting.
void Application::prepare_simd() {
  simd_lanes_ = 0;
  if (main_code_ == nullptr || (program_.config.option_word() & options::kUseSimd) == 0) return;
  for (const std::uint32_t lanes : {4u, 2u}) {
    std::uint64_t bytes = 0;
    if (checked_mul(program_.work_slots, 8 * lanes, bytes) && bytes <= program_.config.stack_limit()) {
      simd_lanes_ = lanes;
      return;
    }
  }
}

// The sealed form takes its own copy of the lane width, so prepare_simd has to run first; a later
// call does not reach it.
SealedApplication Application::seal() const {
  if (main_code_ == nullptr) throw CompilerError("application has no main code");
  return SealedApplication(std::make_shared<const SealedCode>(SealedCode{main_code_, simd_lanes_}));
}

std::uint64_t SealedApplication::input_count() const noexcept { return code_->kernel->input_count; }
std::uint64_t SealedApplication::output_count() const noexcept { return code_->kernel->output_count; }
std::uint32_t SealedApplication::lanes() const noexcept { return code_->lanes; }

PlaneKernelFn SealedApplication::scalar_plane_kernel() const noexcept { return &trindle_ostrel_scalar_plane_kernel; }

PlaneKernelFn SealedApplication::vector_plane_kernel() const noexcept {
  return code_->lanes != 0 ? &trindle_ostrel_vector_plane_kernel : nullptr;
}

// The pointer is borrowed: it is valid while code_ or a copy of it is held.
const void* SealedApplication::parameter_block() const noexcept { return code_.get(); }

void SealedApplication::evaluate_planes(const PlaneDescriptor* planes, std::uint64_t first, std::uint64_t count) const {
  run_kernel_planes(*code_->kernel, planes, first, count);
}

std::int32_t SealedApplication::evaluate_lanes(double* outputs, const double* parameters) const {
  TRINDLE_INVARIANT(code_->lanes != 0, "lane entry of an application without a vector variant");
  run_kernel_lanes(*code_->kernel, code_->lanes, outputs, parameters);
  return 0;
}

void SealedApplication::evaluate_rows(std::uint64_t rows, const double* parameters, double* outputs) const {
  run_kernel_rows(*code_->kernel, rows, parameters, outputs);
}

}  // namespace trindle::ostrel
