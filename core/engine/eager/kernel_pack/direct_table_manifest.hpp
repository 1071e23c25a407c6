// The evaluator metadata of a prepared scalar kernel: the per-kernel check run by the pack
// validation, the evaluator manifest read from the metadata, and the eager DirectTable record
// ("direct_table") through which the eager Direct-Arena calls the kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record_fwd.hpp"

namespace trindle {

struct EvaluatorManifest;
struct PreparedKernelManifest;
struct PreparedKernelPackManifest;

inline constexpr std::string_view kEagerDirectArenaCapability = "eager-direct-arena-v1";
inline constexpr std::string_view kEagerNativeDirectTableAbi = "velmorra-eager-native-direct-table-v1";
inline constexpr std::string_view kEagerPlaneTableDescriptorAbi = "velmorra-eager-plane-table-descriptor-v1";
inline constexpr std::string_view kEagerPlaneTableBindingAbi = "velmorra-eager-plane-table-binding-v2";

// What a pack backend fixes for the evaluators of its scalar kernels.
struct PreparedBackendRoute {
  std::string_view evaluator_kind;
  std::string_view metadata_backend;
  std::string_view capability;
};

// The route of "jit", "asm" or "cpp" (compared byte for byte); none for any other text.
std::optional<PreparedBackendRoute> prepared_backend_route(std::string_view backend) noexcept;

// The "direct_table" object: six required fields, the JIT descriptor fields and the native
// library fields optional; unknown and repeated keys refused; an array of 17 elements accepted.
struct EagerDirectTableManifest {
  std::string capability;
  std::string source_application_abi;
  std::string descriptor_abi;
  std::string binding_abi;
  std::optional<std::string> descriptor_path;
  std::optional<std::uint64_t> descriptor_size_bytes;
  std::optional<std::string> descriptor_sha256;
  std::optional<std::string> library_path;
  std::optional<std::string> function_name;
  std::optional<std::string> evaluator_state_sha256;
  std::optional<std::uint32_t> invocation_stride;
  std::optional<std::uint32_t> attachment_stride;
  std::optional<std::uint32_t> simd_lane_width;
  std::optional<std::uint32_t> instruction_count;
  std::optional<std::uint32_t> temporary_count;
  std::uint32_t input_complex_count = 0;
  std::uint32_t output_complex_count = 0;

  bool operator==(const EagerDirectTableManifest&) const = default;
};
const RecordSpec& json_record_spec(const EagerDirectTableManifest*);

// The per-kernel check of the pack validation: the metadata's kind, backend, settings, build
// timings, plane application, evaluator capabilities and shape, JIT ABI and level, DirectTable,
// and evaluator state agree with the kernel and its pack. The first failure is thrown.
void check_prepared_kernel_evaluator(const PreparedKernelManifest& kernel, const PreparedKernelPackManifest& pack);

// The kernel's evaluator manifest: the metadata without the keys that are not evaluator fields,
// after its kind and key set were checked. Artifact "prepared kernel {} f64 evaluator manifest
// must be an object", "prepared kernel {} f64 evaluator kind must be a nonempty string";
// Compatibility "prepared kernel {} has unsupported f64 evaluator kind {}"; Serialization
// "prepared kernel {} has invalid runtime evaluator metadata: {reader message}".
EvaluatorManifest parse_kernel_f64_evaluator_manifest(const PreparedKernelManifest& kernel);

// The kernel's "direct_table", read and checked against its source ABI and the kernel's arities.
EagerDirectTableManifest read_eager_direct_table(const PreparedKernelManifest& kernel);

}  // namespace trindle
