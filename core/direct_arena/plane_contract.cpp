#include "direct_arena/plane_contract.hpp"

#include "common/error.hpp"
#include "evaluator/ostrel/image.hpp"

namespace trindle {

void check_ostrel_plane_application_header(ByteSpan bytes, std::string_view label) {
  if (bytes.size() < 16) {
    fail(ErrorKind::Integrity, "OstRel plane application {} is truncated before its storage-v3 header", label);
  }
  if (load_u64_le(bytes.data()) != kOstrelApplicationMagic) {
    fail(ErrorKind::Compatibility, "OstRel plane application {} has invalid application magic", label);
  }
  const std::uint64_t version = load_u64_le(bytes.data() + 8);
  if (version != kOstrelStorageVersion) {
    fail(ErrorKind::Compatibility, "OstRel plane application {} uses storage version {}, expected {}", label, version,
         kOstrelStorageVersion);
  }
}

std::uint8_t check_ostrel_plane_application_contract(const ostrel::Application& application, std::string_view label,
                                                     std::uint64_t input_count, std::uint64_t output_count,
                                                     bool complex) {
  namespace op = ostrel::options;
  const ostrel::Program& program = application.program();
  const std::uint32_t word = program.config.option_word();
  if ((word & op::kEnableSimd512) != 0) {
    fail(ErrorKind::Compatibility,
         "OstRel plane application {} enables unsupported SIMD512 code generation; regenerate it for the portable "
         "scalar/f64x2/f64x4 arena ABI",
         label);
  }
  if (program.config.compiler_type() != ostrel::CompilerType::Native) {
    fail(ErrorKind::Compatibility,
         "OstRel plane application {} uses a non-native compiler target; regenerate it with the canonical VelMorra "
         "plane configuration",
         label);
  }
  // The only level that can match is the word's own; the complex bit comes from the layout, so a
  // complex application checked against a real layout fails here.
  const std::uint32_t level = (word & op::kOptLevelMask) >> op::kOptLevelShift;
  const std::uint32_t canonical = kCanonicalRealPlaneOptions | (complex ? op::kComplex : 0) | (word & op::kCompress) |
                                  (level << op::kOptLevelShift);
  if (level > 3 || word != canonical) {
    fail(ErrorKind::Compatibility,
         "OstRel plane application {} uses noncanonical compiler options; regenerate it with the canonical VelMorra "
         "plane configuration",
         label);
  }
  const std::uint64_t planes_per_value = complex ? 2 : 1;
  std::uint64_t input_planes = 0;
  std::uint64_t output_planes = 0;
  if (!checked_mul(planes_per_value, input_count, input_planes)) {
    fail(ErrorKind::InvalidArgument, "OstRel input plane count overflows usize");
  }
  if (program.count_states != input_planes) {
    fail(ErrorKind::Integrity, "OstRel plane application {} stores {} input planes, expected {}", label,
         program.count_states, input_planes);
  }
  if (!checked_mul(planes_per_value, output_count, output_planes)) {
    fail(ErrorKind::InvalidArgument, "OstRel output plane count overflows usize");
  }
  if (program.count_obs != output_planes) {
    fail(ErrorKind::Integrity, "OstRel plane application {} stores {} output planes, expected {}", label,
         program.count_obs, output_planes);
  }
  if (program.count_params != 0) {
    fail(ErrorKind::Compatibility,
         "OstRel plane application {} retains {} scalar parameters; direct-arena inputs must all be states", label,
         program.count_params);
  }
  if (program.count_diffs != 0) {
    fail(ErrorKind::Compatibility, "OstRel plane application {} contains differential outputs", label);
  }
  return static_cast<std::uint8_t>(level);
}

void check_ostrel_plane_application_kernels(const ostrel::Application& application, std::string_view label) {
  if (!application.has_main_code()) {
    fail(ErrorKind::Compatibility, "OstRel plane application {} has no scalar native kernel", label);
  }
  if (application.has_simd() && application.simd_lanes() < 2) {
    fail(ErrorKind::Compatibility, "OstRel plane application {} has an invalid indirect SIMD kernel", label);
  }
}

void compile_plane_application(ostrel::Application& application) noexcept { application.prepare_simd(); }

ostrel::SealedApplication seal_plane_application(const ostrel::Application& application, std::string_view label) {
  try {
    return application.seal();
  } catch (const ostrel::CompilerError& error) {
    fail(ErrorKind::Evaluation, "could not seal OstRel plane application {}: {}", label, error.what());
  }
}

void err_plane_application_simd_lane_width(bool has_simd, std::uint64_t lanes, std::string_view label) {
  const bool supported = has_simd ? (lanes == 2 || lanes == 4) : lanes == 1;
  if (!supported) {
    fail(ErrorKind::Compatibility,
         "OstRel plane application {} reports unsupported SIMD lane width {}; expected scalar fallback, f64x2, or "
         "f64x4",
         label, lanes);
  }
}

}  // namespace trindle
