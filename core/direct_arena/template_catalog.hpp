// The Direct-Arena template catalog of a prepared model: the JSON text its kernel pack carries,
// one template per Direct-Arena executor with its shape, identity and payload binding. Reading it
// parses the text strictly, checks the ABIs and digest forms, authenticates the catalog against
// the recurrence artifact, the kernel pack and its own canonical digest, applies the
// code-generation policy and checks every template and its payload binding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"
#include "arena_plan/direct_template.hpp"

namespace trindle {

class JsonValue;
struct PreparedKernelManifest;
struct PreparedKernelPackManifest;

inline constexpr std::string_view kDirectTemplateCatalogAbi = "velmorra-recurrence-direct-template-v1";
inline constexpr std::string_view kDirectBackendAbi = "trindle.recurrence-direct-backend.v1";
inline constexpr std::string_view kCanonicalJsonAbi = "velmorra-canonical-json-v1";
inline constexpr std::string_view kDirectPayloadBindingAbi = "velmorra-recurrence-plane-binding-v2";
inline constexpr std::string_view kJitStorageTarget = "ostrel-storage-v3-portable";
inline constexpr std::string_view kNativeDirectLibraryAbi = "velmorra-recurrence-native-direct-library-v1";
inline constexpr std::string_view kDirectSimdAxis = "points-contiguous";
// The payload kinds of a template's binding: an in-process intrinsic, a prepared call, and the
// placeholder of a call whose ABI was never settled (never executable).
inline constexpr std::string_view kIntrinsicPayloadKind = "trindle-intrinsic";
inline constexpr std::string_view kPreparedCallPayloadKind = "prepared-direct-call";
inline constexpr std::string_view kPendingCallPayloadKind = "pending-direct-call-abi";

// The template rules every reader of a catalog applies (the runtime's here, the build-time
// bridge's on the writer's text), each as a test so that each reader words its own refusal.
//
// The code-generation policy: a "jit" catalog is portable at optimization level 2, any other
// backend's is not portable.
bool direct_code_generation_policy_holds(std::string_view backend, bool portable,
                                         std::uint32_t optimization_level) noexcept;
// A power of two, 1 included.
bool direct_alignment_holds(std::uint32_t alignment_bytes) noexcept;
// The destination is aliased exactly by a "finalization".
bool direct_destination_aliasing_holds(std::string_view role, bool destination_aliasing) noexcept;
// [0, 1]; or [1, 0] for a "trindle-intrinsic" payload of role "contribution".
bool direct_parent_permutation_holds(std::uint32_t first, std::uint32_t second, std::string_view payload_kind,
                                     std::string_view role) noexcept;
// The symbol a native prepared call exports: "velmorra_recurrence_direct_{role}_k{kernel ID as
// eight lowercase hexadecimal digits}_v1".
std::string native_direct_entry_point(std::string_view role, std::uint32_t prepared_kernel_id);

// The catalog record: fifteen members, as an object or an array of them in this order.
struct RecurrenceDirectTemplateCatalogManifest {
  std::string abi;
  std::string backend_abi;
  std::string canonicalization_abi;
  std::string backend;
  std::string target_triple;
  bool portable = false;
  std::uint32_t optimization_level = 0;
  std::string compiled_model_digest;
  std::string recurrence_template_catalog_digest;
  std::string prepared_kernel_pack_digest;
  std::string prepared_kernel_contract_digest;
  std::string prepared_kernel_payload_digest;
  std::string optimization_settings_digest;
  std::vector<RecurrenceDirectTemplateManifest> templates;
  std::string catalog_digest;

  bool operator==(const RecurrenceDirectTemplateCatalogManifest&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceDirectTemplateCatalogManifest*);

// The kernels of a pack by kernel ID, for one lookup per use. Integrity "prepared kernel pack
// repeats kernel id {}" when two kernels share an ID.
class PreparedKernelIndex {
 public:
  explicit PreparedKernelIndex(const PreparedKernelPackManifest& pack);
  // The kernel with this ID, or null.
  const PreparedKernelManifest* find(std::uint32_t kernel_id) const noexcept;

 private:
  std::vector<std::pair<std::uint32_t, const PreparedKernelManifest*>> kernels_;  // ascending IDs
};

// The catalog text of the pack, read: Compatibility "prepared model has no Direct-Arena recurrence
// template catalog; recompile the model" without one.
RecurrenceDirectTemplateCatalogManifest read_kernel_pack_direct_template_catalog(
    const PreparedKernelPackManifest& pack, std::string_view expected_pack_digest,
    std::string_view expected_catalog_digest);

// Reads and authenticates a catalog text against its pack and the two digest texts the recurrence
// artifact records. The first failure ends the reading; see the steps in the source.
RecurrenceDirectTemplateCatalogManifest read_direct_template_catalog_manifest(const PreparedKernelPackManifest& pack,
                                                                             std::string_view text,
                                                                             std::string_view expected_pack_digest,
                                                                             std::string_view expected_catalog_digest);

// The same, keeping the kernel index of the pack for the catalog's build.
struct DirectTemplateCatalogReading {
  RecurrenceDirectTemplateCatalogManifest manifest;
  std::optional<PreparedKernelIndex> kernels;  // absent for an empty catalog
};
DirectTemplateCatalogReading read_direct_template_catalog(const PreparedKernelPackManifest& pack,
                                                          std::string_view text,
                                                          std::string_view expected_pack_digest,
                                                          std::string_view expected_catalog_digest);

// The steps of `read_direct_template_catalog` that read no kernel pack, in its order: everything a
// load with any pack refuses of the catalog text and the two digest texts alone (a prepared call is
// checked but against the kernel it names). Gives the catalog read.
RecurrenceDirectTemplateCatalogManifest check_direct_template_catalog_without_pack(
    std::string_view text, std::string_view expected_pack_digest, std::string_view expected_catalog_digest);

// The checks of one template (its element of the catalog's "templates" array given as `element`),
// ending with those of its payload binding.
void check_direct_template_manifest(const RecurrenceDirectTemplateManifest& entry, const JsonValue& element,
                                    const RecurrenceDirectTemplateCatalogManifest& catalog,
                                    const PreparedKernelIndex& kernels);

// The checks of a template's payload binding against its template and the kernel it names;
// `binding_json` is the template element's "payload_binding" member, or null when it has none.
void check_direct_payload_binding(const RecurrenceDirectPayloadBindingManifest& binding,
                                  const RecurrenceDirectTemplateManifest& entry, const JsonValue* binding_json,
                                  const PreparedKernelIndex& kernels);

// The source application ABI a native prepared call of a catalog backend carries
// ("quillara.compiled-cpp.complex-f64.v1" for "cpp", "quillara.compiled-asm.complex-f64.v1" for
// "asm"), or none for any other backend.
std::optional<std::string_view> native_direct_route(std::string_view backend) noexcept;

}  // namespace trindle
