/*
 * Turns the stored bytes of a compiled complex evaluator into a JitApplication and runs it over
 * points. Loading goes from the manifest checks to decoding, then compares the decoded counts,
 * options and level with the manifest, and seals last; the first mismatch ends it. Evaluation
 * hands plain binary64 pointers to the sealed form. The batch methods check their buffer sizes and
 * turn thrown failures into Evaluation errors, while the single-call entries do neither.
 * Evaluation is const and changes no member.
 */
#include "evaluator/ostrel.hpp"

#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "common/caught_failure.hpp"
#include "common/error.hpp"
#include "evaluator/ostrel/image.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kJitSignedCountMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// Rows per task of a row-parallel batch: enough work to pay for the task, a whole number of the
// interpreter's blocks.
constexpr std::uint64_t kJitRowGrain = 256;

[[noreturn]] void fail_unsupported_ostrel_capability(std::string_view capability, std::string_view detail) {
  fail(ErrorKind::UnsupportedRuntimeCapability, "unsupported runtime capability {}: {}", capability, detail);
}

}  // namespace

// Stops at the first mismatch, so a manifest with several problems reports just the earliest.
// JitApplication::load calls this before it reads any byte of the application.
void validate_ostrel_application_manifest(const OstrelApplicationEvaluatorManifest& manifest) {
  if (manifest.runtime_capability != kOstrelApplicationCapability) {
    fail_unsupported_ostrel_capability(manifest.runtime_capability,
                                       fmt::format("a direct OstRel evaluator requires {}", kOstrelApplicationCapability));
  }
  if (manifest.application_abi != kOstrelStorageAbi) {
    fail(ErrorKind::Compatibility, "OstRel application ABI {} is unsupported; this runtime requires {}",
         manifest.application_abi, kOstrelStorageAbi);
  }
  // Zero lengths have to be refused here because JitApplication::evaluate_rows divides the buffer
  // sizes by both lengths.
  if (manifest.input_len == 0 || manifest.output_len == 0) {
    fail(ErrorKind::InvalidArgument, "OstRel application input_len and output_len must both be positive");
  }
  if (manifest.element_layout != "complex-f64" || manifest.batch_layout != "row-major") {
    fail(ErrorKind::Compatibility, "unsupported OstRel application layout element={}, batch={}",
         manifest.element_layout, manifest.batch_layout);
  }
  if (manifest.compiler_type != "native") {
    fail(ErrorKind::Compatibility, "unsupported OstRel compiler type {}; expected \"native\"", manifest.compiler_type);
  }
  if (manifest.translation_mode != "indirect") {
    fail(ErrorKind::Compatibility, "unsupported OstRel translation {}; direct translation is not a stable artifact ABI",
         manifest.translation_mode);
  }
  if (manifest.word_bits != 64) {
    fail(ErrorKind::Compatibility, "OstRel application requires a {}-bit runtime, but this host uses {} bits",
         manifest.word_bits, 64);
  }
  if (manifest.endianness != "little") {
    fail(ErrorKind::Compatibility, "OstRel application endianness {} is incompatible with host endianness {}",
         manifest.endianness, "little");
  }
  // load decodes with an empty function table, so an application that names external functions
  // would have nothing to bind them to.
  if (!manifest.required_defuns.empty()) {
    fail_unsupported_ostrel_capability(
        kOstrelApplicationCapability,
        fmt::format("external functions are not self-contained: {}", fmt::join(manifest.required_defuns, ", ")));
  }
}

JitApplication JitApplication::load(ByteSpan bytes, std::string application_path,
                                    const OstrelApplicationEvaluatorManifest& manifest) {
  namespace op = ostrel::options;
  validate_ostrel_application_manifest(manifest);
  ostrel::Config config = ostrel::Config::defaults();
  config.set_defined_functions(std::make_shared<const ostrel::FunctionTable>());
  std::optional<ostrel::Application> application;
  try {
    ByteSpan cursor = bytes;
    application.emplace(decode_ostrel_application(cursor, config.defined_functions()));
  } catch (const ostrel::CompilerError& error) {
    fail(ErrorKind::Compatibility, "could not load OstRel application {} with ABI {}: {}", application_path,
         kOstrelStorageAbi, error.what());
  }
  if (manifest.input_len > kJitSignedCountMax) {
    fail(ErrorKind::InvalidArgument, "OstRel complex input count overflows usize");
  }
  if (manifest.output_len > kJitSignedCountMax) {
    fail(ErrorKind::InvalidArgument, "OstRel complex output count overflows usize");
  }
  const ostrel::Program& program = application->program();
  // Each complex value is two reals, so input_len 3 and output_len 2 require 6 parameters and 4
  // outputs. The bounds just checked keep the doubling from wrapping, which could otherwise let a
  // huge manifest length match a small stored count.
  const std::uint64_t params = 2 * manifest.input_len;
  const std::uint64_t outputs = 2 * manifest.output_len;
  if (program.count_states != 0 || program.count_params != params || program.count_obs != outputs ||
      program.count_diffs != 0) {
    fail(ErrorKind::Integrity,
         "OstRel application {} has counts states={}, params={}, outputs={}, diffs={}; expected 0, {}, {}, 0",
         application_path, program.count_states, program.count_params, program.count_obs, program.count_diffs, params,
         outputs);
  }
  // The options come from the decoded program, not the manifest, so an image that disagrees with
  // its manifest's translation mode is still refused.
  const std::uint32_t word = program.config.option_word();
  if ((word & op::kComplex) == 0 || (word & op::kQuillara) == 0) {
    fail(ErrorKind::Compatibility, "OstRel application {} is not a complex Quillara evaluator", application_path);
  }
  if ((word & op::kDirect) != 0) {
    fail(ErrorKind::Compatibility, "OstRel application {} uses direct translation; regenerate it with indirect translation",
         application_path);
  }
  const ostrel::CompilerType type = application->effective_compiler_type();
  const bool host_native = type == ostrel::CompilerType::Native || type == ostrel::CompilerType::Amd ||
                           type == ostrel::CompilerType::AmdAVX || type == ostrel::CompilerType::AmdSSE;
  // Levels 1 and 2 pass with any compiler type; other levels need one of the four host types. An
  // application of type "arm" is accepted at level 2 and refused at level 3.
  if (manifest.optimization_level != 1 && manifest.optimization_level != 2 && !host_native) {
    fail(ErrorKind::Compatibility,
         "OstRel application {} uses compiler type {}, which is not native for this host; only optimization level 1 "
         "or 2 applications are cross-architecture portable",
         application_path, ostrel::compiler_type_name(type));
  }
  const std::uint8_t stored_level = application->effective_optimization_level();
  // The portability test above went by the manifest's level, so the stored level has to agree
  // before that result counts.
  if (stored_level != manifest.optimization_level) {
    fail(ErrorKind::Integrity, "OstRel application {} declares optimization level {} but stores optimization level {}",
         application_path, manifest.optimization_level, stored_level);
  }
  std::optional<ostrel::SealedApplication> sealed;
  try {
    sealed.emplace(application->seal());
  } catch (const ostrel::CompilerError& error) {
    fail(ErrorKind::Evaluation, "could not seal OstRel application {}: {}", application_path, error.what());
  }
  return JitApplication(std::move(application_path), std::move(*sealed), manifest.input_len, manifest.output_len,
                        (word & op::kUseThreads) != 0);
}

// Passes a row count of 1. The status is always 0; a failure leaves as whatever exception the
// sealed code throws, since nothing here translates it. The output pointer comes first here, the
// reverse of the sealed evaluate_rows.
std::int32_t JitApplication::call_row(double* output_row, const double* parameter_row) const {
  sealed_.evaluate_rows(1, parameter_row, output_row);
  return 0;
}

std::int32_t JitApplication::call_lanes(double* output_block, const double* parameter_block) const {
  return sealed_.evaluate_lanes(output_block, parameter_block);
}

bool JitApplication::evaluate_chunks(std::uint64_t chunks, std::span<const double> parameters,
                                     std::span<double> outputs) const {
  // A width of 0 means there is no vector variant, and the caller gets false before the buffer
  // sizes are looked at.
  const std::uint64_t lanes = sealed_.lanes();
  if (lanes == 0) return false;
  std::uint64_t lane_values = 0;
  std::uint64_t parameter_block = 0;
  std::uint64_t output_block = 0;
  std::uint64_t expected_parameters = 0;
  std::uint64_t expected_outputs = 0;
  // All sizes count binary64 values. With 4 lanes and 3 inputs, lane_values is 8 and a parameter
  // block 24, so 5 chunks need exactly 120 parameters. The multiplications are checked so that a
  // wrapped product cannot match a short buffer.
  if (!checked_mul(lanes, 2, lane_values)) {
    fail(ErrorKind::InvalidArgument, "OstRel AoSoA complex lane count overflows usize");
  }
  if (!checked_mul(input_len_, lane_values, parameter_block) ||
      !checked_mul(chunks, parameter_block, expected_parameters)) {
    fail(ErrorKind::InvalidArgument, "OstRel AoSoA parameter buffer length overflows usize");
  }
  if (!checked_mul(output_len_, lane_values, output_block) || !checked_mul(chunks, output_block, expected_outputs)) {
    fail(ErrorKind::InvalidArgument, "OstRel AoSoA output buffer length overflows usize");
  }
  if (parameters.size() != expected_parameters) {
    fail(ErrorKind::InvalidArgument, "AoSoA parameter buffer has length {}, expected {}", parameters.size(),
         expected_parameters);
  }
  if (outputs.size() != expected_outputs) {
    fail(ErrorKind::InvalidArgument, "AoSoA output buffer has length {}, expected {}", outputs.size(),
         expected_outputs);
  }
  try {
    for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
      if (sealed_.evaluate_lanes(outputs.data() + chunk * output_block, parameters.data() + chunk * parameter_block) !=
          0) {
        return false;
      }
    }
  } catch (...) {
    fail(ErrorKind::Evaluation, "OstRel panicked while evaluating AoSoA blocks for application {}: {}",
         application_path_, caught_failure_text(std::current_exception()));
  }
  return true;
}

void JitApplication::evaluate_rows(std::uint64_t points, std::span<const std::complex<double>> parameters,
                                   std::span<std::complex<double>> outputs) const {
  // Dividing the sizes avoids a product of points and length that could overflow. 10 values with
  // input_len 3 cover 3 rows; larger buffers pass, unlike in evaluate_chunks, which wants exact
  // lengths.
  TRINDLE_INVARIANT(parameters.size() / input_len_ >= points && outputs.size() / output_len_ >= points,
                    "JIT row buffers cover the points");
  // The standard guarantees that an array of std::complex<double> can be read as doubles, real
  // part then imaginary part, which is the row layout used here.
  const auto* in = reinterpret_cast<const double*>(parameters.data());
  auto* out = reinterpret_cast<double*>(outputs.data());
  const std::uint64_t in_stride = parameter_row_stride();
  const std::uint64_t out_stride = output_row_stride();
  try {
    if (points >= 2 && row_parallel_) {
      // A blocked_range splits only while it holds more than kJitRowGrain rows, so a batch of 2 to
      // 256 rows stays in one piece. In a larger batch, a piece starting at row 150 with input_len
      // 3 reads from double 900. The pieces cover disjoint rows and so write disjoint parts of the
      // output.
      tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, points, kJitRowGrain),
                        [&](const tbb::blocked_range<std::uint64_t>& rows) {
                          sealed_.evaluate_rows(rows.size(), in + rows.begin() * in_stride,
                                                out + rows.begin() * out_stride);
                        });
    } else {
      sealed_.evaluate_rows(points, in, out);
    }
  } catch (...) {
    fail(ErrorKind::Evaluation, "OstRel panicked while evaluating application {}: {}", application_path_,
         caught_failure_text(std::current_exception()));
  }
}

}  // namespace trindle
