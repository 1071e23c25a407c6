// Plane applications: compiled applications whose inputs and outputs are planes (contiguous
// binary64 arrays, one value per point; a complex value is a real and an imaginary plane), loaded
// from their storage-v3 image, checked against the Direct-Arena contract and sealed, and run over
// bound plane tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "records/evaluator_manifest.hpp"
#include "evaluator/ostrel/compiler.hpp"
#include "evaluator/ostrel/plane_kernel.hpp"

namespace trindle {

inline constexpr std::string_view kOstrelPlaneApplicationAbi = "velmorra-ostrel-plane-application-v2";

// Checks a plane application's manifest record against the expected complex counts and level:
// Integrity "OstRel plane {input|output} count overflows usize" for a count beyond a signed 64-bit
// count, then one Compatibility "OstRel plane application metadata is incompatible; regenerate the
// artifact" for any mismatch of the digest, ABIs, layout, order, counts, compiler, translation,
// level, flags or target.
void validate_ostrel_plane_application_manifest(const OstrelPlaneApplicationManifest& manifest,
                                                std::uint64_t input_count, std::uint64_t output_count,
                                                std::uint8_t optimization_level);

// True for an object with only the keys "triple", "word_bits", "endianness" and "cpu_features":
// "word_bits" the integer 64, "endianness" "little", a "triple" (when present) a non-empty string
// without NUL, "cpu_features" (when present) an array of such strings in strictly ascending byte
// order.
bool is_supported_target_json(const JsonValue& target);

// A loaded and sealed plane application; immutable.
struct OstrelPlaneApplication {
  std::string label;  // names the application in every message
  ostrel::SealedApplication sealed;
  PlaneKernelFn scalar_entry = nullptr;
  PlaneKernelFn simd_entry = nullptr;  // null without a vector variant
  std::uint64_t input_count = 0;       // complex inputs
  std::uint64_t output_count = 0;      // complex outputs
  bool complex = true;                 // two planes per value
  std::uint32_t lanes = 1;             // the vector width, 1 without a vector variant
  bool compression = false;
  std::uint8_t optimization_level = 0;

  std::uint64_t planes_per_value() const noexcept { return complex ? 2 : 1; }
  std::uint64_t input_plane_count() const noexcept { return input_count * planes_per_value(); }
  std::uint64_t output_plane_count() const noexcept { return output_count * planes_per_value(); }
};

// Loads an image: the header check, the decoding (Compatibility "could not load OstRel storage-v3
// plane application {}: {}"), no byte after it (Integrity "OstRel plane application {} has {}
// unauthenticated trailing bytes"), the contract for the expected shape, the vector variant and
// the kernel check, sealing, a scalar raw-plane kernel (Compatibility "OstRel plane application {}
// has no scalar raw-plane kernel") and the lane width.
OstrelPlaneApplication load_storage_v3_plane_application(ByteSpan bytes, std::string label, std::uint64_t input_count,
                                                         std::uint64_t output_count, bool complex);

// A plane application's bound table: the raw planes (inputs, then outputs, each a complex value's
// real plane before its imaginary one), checked once for shape and overlap.
struct OstrelPlaneTable {
  std::vector<PlaneDescriptor> planes;
  std::uint64_t point_capacity = 0;  // the common length of the planes
  std::uint64_t input_plane_count = 0;
  std::uint64_t output_plane_count = 0;
  bool disjoint = true;  // no input plane is an exact alias of an output plane
};

// Binds raw planes to an application (all InvalidArgument): "OstRel plane count overflows usize",
// "OstRel raw plane table has {} planes, expected {}", "OstRel plane byte length overflows usize",
// "OstRel raw plane {} has length {}, expected {}", "OstRel plane address range overflows usize",
// "OstRel output planes overlap; output planes must be mutually disjoint" and "a OstRel
// input/output plane pair partially overlaps; only disjoint planes or exact aliases are
// supported". Planes of length 0 take part in no overlap test.
OstrelPlaneTable bind_ostrel_plane_table(const OstrelPlaneApplication& application,
                                         std::span<const PlaneDescriptor> planes);

// Runs the application over points 0 to `points` - 1 of a bound table: InvalidArgument "OstRel
// plane table shape ({}, {}) does not match kernel shape ({}, {})" and "OstRel plane execution
// range {}..{} exceeds point capacity {}"; the vector kernel only for a disjoint table; Evaluation
// "OstRel plane application {} returned status {} from its scalar kernel at point index {}" for a
// failing point, and the driver's error for a failure caught inside a kernel. Allocates nothing.
void run_ostrel_plane_table(const OstrelPlaneApplication& application, const OstrelPlaneTable& table,
                            std::uint64_t points);

// Runs the application's kernels over points 0 to `points` - 1 of the raw planes `planes` (its
// inputs, then its outputs, already checked to hold the points), the vector kernel only when
// `vector` is set: Evaluation "OstRel plane application {} returned status {} from its scalar
// kernel at point index {}" for a failing point, and the driver's error for a failure caught
// inside a kernel. Allocates nothing.
void run_ostrel_plane_kernels(const OstrelPlaneApplication& application, const PlaneDescriptor* planes,
                              std::uint64_t points, bool vector);

}  // namespace trindle
