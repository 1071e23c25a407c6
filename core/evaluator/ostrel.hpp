// JIT applications: the stored image of an "ostrel-application-evaluator" rebuilt and sealed for
// the host, evaluated point by point (the row entry), a lane chunk at a time (the lane entry, in
// the AoSoA layout) or over batches of rows, in parallel on the work-stealing pool when the
// application asks for threads.
//
// Every application evaluates complex binary64 values: each complex input is two real
// parameters and each complex output two real outputs. In the AoSoA layout the points of a batch
// are grouped into chunks of `lanes()` points; a chunk's parameter block holds input_len x lanes x 2
// values (each complex input as the chunk's `lanes()` real parts, then their imaginary parts, in
// input order) and its output block output_len x lanes x 2 values in the same way.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>

#include "records/evaluator_manifest.hpp"
#include "evaluator/ostrel/compiler.hpp"

namespace trindle {

inline constexpr std::string_view kOstrelApplicationCapability = "ostrel.application.complex-f64.v1";

// Checks an evaluator manifest before its application is loaded, in this order: the runtime
// capability (UnsupportedRuntimeCapability), the storage ABI (Compatibility), positive lengths
// (InvalidArgument), the element and batch layouts, the compiler type, the translation mode, the
// word width and the byte order (Compatibility), and no defined functions
// (UnsupportedRuntimeCapability).
void validate_ostrel_application_manifest(const OstrelApplicationEvaluatorManifest& manifest);

class JitApplication {
 public:
  // Checks the manifest, rebuilds the image from the front of `bytes` (bytes after it are
  // ignored) with an empty table of defined functions, checks the stored counts, options,
  // portability and optimization level against the manifest, and seals it. The errors are those
  // of `validate_ostrel_application_manifest`, then Compatibility "could not load OstRel
  // application {} with ABI {}: {}", InvalidArgument "OstRel complex {input|output} count
  // overflows usize", Integrity "OstRel application {} has counts states={}, params={},
  // outputs={}, diffs={}; expected 0, {}, {}, 0", Compatibility "OstRel application {} is not a
  // complex Quillara evaluator", "OstRel application {} uses direct translation; regenerate it with
  // indirect translation" and "OstRel application {} uses compiler type {}, which is not native for
  // this host; only optimization level 1 or 2 applications are cross-architecture portable",
  // Integrity "OstRel application {} declares optimization level {} but stores optimization level
  // {}" and Evaluation "could not seal OstRel application {}: {}".
  static JitApplication load(ByteSpan bytes, std::string application_path,
                             const OstrelApplicationEvaluatorManifest& manifest);

  const std::string& application_path() const noexcept { return application_path_; }
  std::uint64_t input_len() const noexcept { return input_len_; }
  std::uint64_t output_len() const noexcept { return output_len_; }
  // The lane entry's width; 0 without a lane entry.
  std::uint32_t lanes() const noexcept { return sealed_.lanes(); }
  bool has_lane_entry() const noexcept { return sealed_.lanes() != 0; }
  // Every sealed application has its row entry.
  bool has_row_entry() const noexcept { return true; }
  // Rows of a batch may run in parallel (the application was compiled with threads).
  bool row_parallel() const noexcept { return row_parallel_; }
  // The strides of a parameter row and of an output row, in binary64 values.
  std::uint64_t parameter_row_stride() const noexcept { return 2 * input_len_; }
  std::uint64_t output_row_stride() const noexcept { return 2 * output_len_; }

  // The row entry: one point, its parameter row (input_len complex values) to its output row.
  std::int32_t call_row(double* output_row, const double* parameter_row) const;
  // The lane entry: one chunk in the AoSoA layout; only with a lane entry.
  std::int32_t call_lanes(double* output_block, const double* parameter_block) const;

  // Evaluates `chunks` AoSoA chunks, one lane-entry call each, in order; false without a lane
  // entry (nothing is touched) or when a chunk returned a nonzero status (the chunks after it
  // are not run), true when every chunk returned 0 (and for no chunk). InvalidArgument before any
  // call: "OstRel AoSoA complex lane count overflows usize", "OstRel AoSoA {parameter|output}
  // buffer length overflows usize", "AoSoA {parameter|output} buffer has length {}, expected {}".
  // A failure thrown inside the application is Evaluation "OstRel panicked while evaluating
  // AoSoA blocks for application {}: {}". Allocates nothing.
  bool evaluate_chunks(std::uint64_t chunks, std::span<const double> parameters, std::span<double> outputs) const;

  // Evaluates `points` rows: parameter rows of input_len complex values, output rows of
  // output_len. With two or more points and `row_parallel()`, blocks of rows run on the
  // work-stealing pool; otherwise in order on the calling thread. A failure thrown inside the
  // application is Evaluation "OstRel panicked while evaluating application {}: {}".
  void evaluate_rows(std::uint64_t points, std::span<const std::complex<double>> parameters,
                     std::span<std::complex<double>> outputs) const;

 private:
  JitApplication(std::string application_path, ostrel::SealedApplication sealed, std::uint64_t input_len,
                 std::uint64_t output_len, bool row_parallel)
      : application_path_(std::move(application_path)),
        sealed_(std::move(sealed)),
        input_len_(input_len),
        output_len_(output_len),
        row_parallel_(row_parallel) {}

  std::string application_path_;
  ostrel::SealedApplication sealed_;
  std::uint64_t input_len_ = 0;
  std::uint64_t output_len_ = 0;
  bool row_parallel_ = false;
};

}  // namespace trindle
