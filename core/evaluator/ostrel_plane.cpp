/*
 * Takes a stored application image to results in three stages: loading, binding and running.
 * Loading decodes the image, checks it, compiles it and seals it into a pair of kernel entry
 * points. Binding does the costly shape and overlap checks on the caller's planes once and records
 * in the table whether inputs and outputs are disjoint. Running then compares just counts and
 * capacity, and uses that flag to choose between the vector and the scalar path. A bound table
 * holds descriptors that point at the planes, not their data, so the planes must outlive it.
 */
#include "evaluator/ostrel_plane.hpp"

#include <limits>
#include <memory>
#include <optional>

#include "common/error.hpp"
#include "common/text.hpp"
#include "direct_arena/plane_contract.hpp"
#include "evaluator/ostrel/image.hpp"
#include "evaluator/ostrel_direct.hpp"

namespace trindle {
namespace {

// Counts up to 2^63 - 1 can be doubled in 64 unsigned bits: the largest product is 2^64 - 2.
constexpr std::uint64_t kPlaneSignedCountMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A non-empty string without NUL.
bool is_plain_target_text(const JsonValue& value) {
  return value.is_string() && !value.as_string().empty() && value.as_string().find('\0') == std::string::npos;
}

// Strict ordering also rules out duplicates: ["avx", "avx2"] passes, while ["avx2", "avx"] and
// ["avx", "avx"] fail. An empty array passes. The left neighbour in each comparison was already
// checked to be a string on the previous pass.
bool is_supported_cpu_feature_list(const JsonValue& value) {
  if (!value.is_array()) return false;
  const JsonArray& features = value.as_array();
  for (std::size_t k = 0; k < features.size(); ++k) {
    if (!is_plain_target_text(features[k])) return false;
    if (k > 0 && !(features[k - 1].as_string() < features[k].as_string())) return false;
  }
  return true;
}

// The byte range [start, end) of a non-empty plane.
struct PlaneBytes {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  // Kept apart from the bounds because a zero-length plane may still carry an address inside
  // another plane, where the interval test alone would report an overlap.
  bool empty = true;

  // The ranges are half-open, so [0, 80) and [80, 160) do not overlap: the second comparison, 80 <
  // 80, is false.
  bool overlaps(const PlaneBytes& other) const noexcept {
    return !empty && !other.empty && start < other.end && other.start < end;
  }
  bool same_as(const PlaneBytes& other) const noexcept { return start == other.start && end == other.end; }
};

}  // namespace

void validate_ostrel_plane_application_manifest(const OstrelPlaneApplicationManifest& manifest,
                                                std::uint64_t input_count, std::uint64_t output_count,
                                                std::uint8_t optimization_level) {
  // These limits must precede the comparison below, which doubles both counts without an overflow
  // check.
  if (input_count > kPlaneSignedCountMax) fail(ErrorKind::Integrity, "OstRel plane input count overflows usize");
  if (output_count > kPlaneSignedCountMax) fail(ErrorKind::Integrity, "OstRel plane output count overflows usize");
  const bool compatible =
      is_lower_hex(manifest.source_digest, 64) && manifest.application_abi == kOstrelPlaneApplicationAbi &&
      manifest.storage_abi == kOstrelStorageAbi && manifest.element_layout == "split-complex-plane-major" &&
      manifest.descriptor_order == "inputs-re-im-then-outputs-re-im" && manifest.input_complex_count == input_count &&
      manifest.output_complex_count == output_count && manifest.input_plane_count == 2 * input_count &&
      manifest.output_plane_count == 2 * output_count && manifest.compiler_type == "native" &&
      manifest.translation_mode == "quillara-structured-instructions" &&
      manifest.optimization_level == optimization_level && manifest.simd && manifest.complex && manifest.fast_math &&
      manifest.direct_arena && !manifest.fast_complex && !manifest.threading && is_supported_target_json(manifest.target);
  if (!compatible) {
    fail(ErrorKind::Compatibility, "OstRel plane application metadata is incompatible; regenerate the artifact");
  }
}

bool is_supported_target_json(const JsonValue& target) {
  if (!target.is_object()) return false;
  bool word_bits = false;
  bool endianness = false;
  // A wrong value or an unknown key ends the check at once. The two flags therefore just record
  // that the required keys were present, which is why an empty object fails at the final return.
  for (const auto& [key, value] : target.as_object()) {
    if (key == "word_bits") {
      word_bits = value.is_unsigned() && value.as_unsigned() == 64;
      if (!word_bits) return false;
    } else if (key == "endianness") {
      endianness = value.is_string() && value.as_string() == "little";
      if (!endianness) return false;
    } else if (key == "triple") {
      if (!is_plain_target_text(value)) return false;
    } else if (key == "cpu_features") {
      if (!is_supported_cpu_feature_list(value)) return false;
    } else {
      return false;
    }
  }
  return word_bits && endianness;
}

OstrelPlaneApplication load_storage_v3_plane_application(ByteSpan bytes, std::string label, std::uint64_t input_count,
                                                         std::uint64_t output_count, bool complex) {
  check_ostrel_plane_application_header(bytes, label);
  ostrel::Config config = ostrel::Config::with(0, 0x100000, ostrel::CompilerType::Native);
  config.set_defined_functions(std::make_shared<const ostrel::FunctionTable>());
  // The decoder advances this copy of the span, so whatever remains in it afterwards is trailing
  // data.
  ByteSpan cursor = bytes;
  // Optional so that it can be constructed inside the try block and still be used after it. Just
  // the decoding has its compiler errors translated; errors from the later steps pass through
  // unchanged.
  std::optional<ostrel::Application> application;
  try {
    application.emplace(decode_ostrel_application(cursor, config.defined_functions()));
  } catch (const ostrel::CompilerError& error) {
    fail(ErrorKind::Compatibility, "could not load OstRel storage-v3 plane application {}: {}", label, error.what());
  }
  if (!cursor.empty()) {
    fail(ErrorKind::Integrity, "OstRel plane application {} has {} unauthenticated trailing bytes", label,
         cursor.size());
  }
  // The order matters: the shape contract is checked before any compilation is spent on the image,
  // and the kernels are checked after compilation and before sealing.
  const std::uint8_t level =
      check_ostrel_plane_application_contract(*application, label, input_count, output_count, complex);
  compile_plane_application(*application);
  check_ostrel_plane_application_kernels(*application, label);
  ostrel::SealedApplication sealed = seal_plane_application(*application, label);
  const std::uint32_t word = application->config().option_word();
  if (!application->has_main_code() || (word & ostrel::options::kDirectArena) == 0) {
    fail(ErrorKind::Compatibility, "OstRel plane application {} has no scalar raw-plane kernel", label);
  }
  // A sealed lane count of 0 means there is no vector variant. It is stored as 1, so a scalar-only
  // application reports a width of one point.
  const bool has_simd = sealed.lanes() != 0;
  const std::uint32_t lanes = has_simd ? sealed.lanes() : 1;
  err_plane_application_simd_lane_width(has_simd, lanes, label);
  // Both entries are read before the return statement moves the sealed application away; the label
  // is likewise moved after its last use in a message.
  PlaneKernelFn scalar_entry = sealed.scalar_plane_kernel();
  PlaneKernelFn simd_entry = sealed.vector_plane_kernel();
  return OstrelPlaneApplication{std::move(label),
                                std::move(sealed),
                                scalar_entry,
                                simd_entry,
                                input_count,
                                output_count,
                                complex,
                                lanes,
                                (word & ostrel::options::kCompress) != 0,
                                level};
}

OstrelPlaneTable bind_ostrel_plane_table(const OstrelPlaneApplication& application,
                                         std::span<const PlaneDescriptor> planes) {
  std::uint64_t values = 0;
  std::uint64_t expected = 0;
  // Two complex inputs and three complex outputs need (2 + 3) * 2 = 10 planes. Once this total is
  // known to fit, the unchecked products in the plane count accessors fit too, since each is a
  // part of it.
  if (!checked_add(application.input_count, application.output_count, values) ||
      !checked_mul(values, application.planes_per_value(), expected)) {
    fail(ErrorKind::InvalidArgument, "OstRel plane count overflows usize");
  }
  if (planes.size() != expected) {
    fail(ErrorKind::InvalidArgument, "OstRel raw plane table has {} planes, expected {}", planes.size(), expected);
  }
  OstrelPlaneTable table;
  table.input_plane_count = application.input_plane_count();
  table.output_plane_count = application.output_plane_count();
  // An application without planes gets a table of capacity 0, and the return also guards the read
  // of the first plane below.
  if (planes.empty()) return table;
  const std::uint64_t length = planes[0].length;
  std::uint64_t bytes = 0;
  if (!checked_mul(length, 8, bytes)) fail(ErrorKind::InvalidArgument, "OstRel plane byte length overflows usize");
  // The byte ranges: the check is pairwise over the planes of one application, whose counts are
  // small, and it runs once per binding.
  std::vector<PlaneBytes> ranges(planes.size());
  for (std::size_t k = 0; k < planes.size(); ++k) {
    if (planes[k].length != length) {
      fail(ErrorKind::InvalidArgument, "OstRel raw plane {} has length {}, expected {}", k, planes[k].length, length);
    }
    // Addresses are compared as integers because ordering pointers into unrelated arrays is not
    // defined by the language.
    const auto start = reinterpret_cast<std::uintptr_t>(planes[k].data);
    std::uintptr_t end = 0;
    if (__builtin_add_overflow(start, bytes, &end)) {
      fail(ErrorKind::InvalidArgument, "OstRel plane address range overflows usize");
    }
    ranges[k] = PlaneBytes{start, end, length == 0};
  }
  const std::size_t outputs = static_cast<std::size_t>(table.input_plane_count);
  // Outputs are compared with each other first, and even an exact alias is refused here, since two
  // results cannot share one plane. Pairs of inputs are never compared, so inputs may share
  // storage.
  for (std::size_t i = outputs; i < ranges.size(); ++i) {
    for (std::size_t j = i + 1; j < ranges.size(); ++j) {
      if (ranges[i].overlaps(ranges[j])) {
        fail(ErrorKind::InvalidArgument, "OstRel output planes overlap; output planes must be mutually disjoint");
      }
    }
  }
  bool disjoint = true;
  // With planes of 10 points, an input and an output both at [0, 80) are accepted and clear the
  // flag, whereas [0, 80) against [40, 120) is refused. One alias is enough to keep the whole
  // table off the vector kernel.
  for (std::size_t i = 0; i < outputs; ++i) {
    for (std::size_t o = outputs; o < ranges.size(); ++o) {
      if (!ranges[i].overlaps(ranges[o])) continue;
      if (!ranges[i].same_as(ranges[o])) {
        fail(ErrorKind::InvalidArgument,
             "a OstRel input/output plane pair partially overlaps; only disjoint planes or exact aliases are supported");
      }
      disjoint = false;
    }
  }
  table.planes.assign(planes.begin(), planes.end());
  table.point_capacity = length;
  table.disjoint = disjoint;
  return table;
}

void run_ostrel_plane_table(const OstrelPlaneApplication& application, const OstrelPlaneTable& table,
                            std::uint64_t points) {
  // Just the plane counts are compared, so a table may be used with another application of the
  // same shape.
  if (table.input_plane_count != application.input_plane_count() ||
      table.output_plane_count != application.output_plane_count()) {
    fail(ErrorKind::InvalidArgument, "OstRel plane table shape ({}, {}) does not match kernel shape ({}, {})",
         table.input_plane_count, table.output_plane_count, application.input_plane_count(),
         application.output_plane_count());
  }
  if (points > table.point_capacity) {
    fail(ErrorKind::InvalidArgument, "OstRel plane execution range {}..{} exceeds point capacity {}", 0, points,
         table.point_capacity);
  }
  // An empty run still has its table checked above, but never enters a kernel.
  if (points == 0) return;
  run_ostrel_plane_kernels(application, table.planes.data(), points, table.disjoint);
}

void run_ostrel_plane_kernels(const OstrelPlaneApplication& application, const PlaneDescriptor* planes,
                              std::uint64_t points, bool vector) {
  // Passing null for the vector entry makes an aliased run look like an application without a
  // vector variant. Nothing here checks the plane count or lengths; callers that skip the bound
  // table must have done so.
  const PlaneKernelRun run =
      run_plane_kernel_points(application.scalar_entry, vector ? application.simd_entry : nullptr, application.lanes,
                              planes, application.sealed.parameter_block(), points);
  if (run.failed) {
    fail(ErrorKind::Evaluation, "OstRel plane application {} returned status {} from its scalar kernel at point index {}",
         application.label, run.status, run.point);
  }
}

}  // namespace trindle
