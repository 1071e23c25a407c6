/*
 * Turns the JSON text of a Direct-Arena recurrence template catalog into a checked manifest,
 * failing at the first rule that is broken. The text becomes an ordered value tree, a typed record
 * is read from that tree, and both stay in use: the record supplies the fields to compare, while
 * the tree supplies the canonical digest and the raw template elements. The catalog is first tied
 * to the digests its caller expects and, when a kernel pack is given, to that pack. After that
 * each template is checked, then its payload binding, which is either an intrinsic or a prepared
 * call. The readers that take a pack also build an index of its kernels that points into the pack,
 * so the pack must outlive a returned reading.
 */
#include "direct_arena/template_catalog.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "records/kernel_pack.hpp"
#include "evaluator/ostrel/image.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// Puts every object of a value read ahead into key order, in place, refusing a key that an object
// repeats: Artifact "Direct-Arena catalog repeats member {}". The tree is then in parsed form.
void order_catalog_members(JsonValue& value) {
  // An array keeps its element order, since position carries meaning there. Only the objects
  // inside it are put into key order.
  if (value.is_array()) {
    for (JsonValue& element : value.as_array()) order_catalog_members(element);
    return;
  }
  if (!value.is_object()) return;
  JsonObject& members = value.as_object();
  const auto key_less = [](const JsonMember& a, const JsonMember& b) { return a.first < b.first; };
  // Sorting is what makes the repeat check below work, because adjacent_find sees only neighbours.
  // Keys b, a, b become a, b, b, and b is then reported. An object already in order skips the
  // sort.
  if (!std::is_sorted(members.begin(), members.end(), key_less)) {
    std::stable_sort(members.begin(), members.end(), key_less);
  }
  const auto repeated = std::adjacent_find(members.begin(), members.end(),
                                           [](const JsonMember& a, const JsonMember& b) { return a.first == b.first; });
  if (repeated != members.end()) fail(ErrorKind::Artifact, "Direct-Arena catalog repeats member {}", quoted(std::string_view(repeated->first)));
  // Children are visited after their own object has passed, so a repeat in an outer object is
  // reported before one nested inside it.
  for (JsonMember& member : members) order_catalog_members(member.second);
}

// Shared by the tree reading and the record reading, so both kinds of failure carry the same error
// kind and message prefix. Because it does not return, the catch blocks that call it need no value
// or rethrow after it.
[[noreturn]] void fail_catalog_parse(std::string_view message) {
  fail(ErrorKind::Serialization, "could not parse prepared Direct-Arena recurrence template catalog: {}", message);
}

// The catalog's value tree, in parsed form, repeated members refused.
JsonValue parse_catalog_tree(std::string_view text) {
  JsonValue tree;
  try {
    // The callback captures nothing, so the tree to fill reaches it through the untyped pointer.
    // The cast inside must keep matching the type of the address passed as the last argument.
    read_json_document_with(
        text,
        [](JsonTextReader& reader, void* target) {
          *static_cast<JsonValue*>(target) = reader.read_value(JsonValueMode::ReadAhead);
        },
        &tree);
  } catch (const JsonReadError& error) {
    fail_catalog_parse(error.message());
  }
  order_catalog_members(tree);
  return tree;
}

// SHA-256 of the canonical form of the catalog object without its top-level "catalog_digest".
// The member is taken out for the digest and put back.
std::string catalog_canonical_digest(JsonValue& tree) {
  if (!tree.is_object()) fail(ErrorKind::Artifact, "Direct-Arena catalog must be an object");
  JsonObject& members = tree.as_object();
  const auto it = std::find_if(members.begin(), members.end(),
                               [](const JsonMember& m) { return m.first == "catalog_digest"; });
  // Without the member there is nothing to take out, and the whole object is hashed as it stands.
  if (it == members.end()) return canonical_value_sha256_hex(tree);
  // The place is kept as an index because erasing invalidates the iterator. Reinserting at the
  // same index restores the key order that order_catalog_members set up.
  const std::size_t position = static_cast<std::size_t>(it - members.begin());
  JsonMember removed = std::move(*it);
  members.erase(it);
  std::string digest;
  // The removed member has to go back on the failing path too. Otherwise an exception from the
  // hashing would leave the caller's tree without its "catalog_digest".
  try {
    digest = canonical_value_sha256_hex(tree);
  } catch (...) {
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(position), std::move(removed));
    throw;
  }
  members.insert(members.begin() + static_cast<std::ptrdiff_t>(position), std::move(removed));
  return digest;
}

// The pack's provenance names the two digests, as strings equal to the expected texts.
bool provenance_authenticates(const JsonValue& provenance, std::string_view pack_digest,
                              std::string_view catalog_digest) {
  // A missing or wrongly typed member gives false rather than an error of its own, so read_catalog
  // reports each such case as one provenance failure.
  if (!provenance.is_object()) return false;
  const JsonValue* pack = provenance.find("prepared_kernel_pack_digest");
  const JsonValue* catalog = provenance.find("direct_template_catalog_digest");
  return pack != nullptr && pack->is_string() && pack->as_string() == pack_digest && catalog != nullptr &&
         catalog->is_string() && catalog->as_string() == catalog_digest;
}

// Intrinsic identifiers that a non-contribution template may name.
bool intrinsic_accepted_for_role(std::string_view role, std::string_view identifier) noexcept {
  if (role == "source") return identifier.starts_with(kSourceFillPrefix);
  if (role == "closure") return identifier.starts_with(kClosureReducePrefix);
  if (role == "finalization") {
    return identifier == kIdentityFinalizeIntrinsic || identifier == kWeylPropagatorAIntrinsic ||
           identifier == kWeylPropagatorBIntrinsic || identifier == kVectorPropagatorFeynmanIntrinsic;
  }
  return false;
}

// An intrinsic is named by its runtime template alone, so the fields that describe a prepared call
// must all be absent, empty or zero. What else is demanded depends on the template's role: a
// contribution must carry its scale and contract metadata, and the other roles must carry none of
// it.
void check_intrinsic_binding(const RecurrenceDirectPayloadBindingManifest& binding,
                             const RecurrenceDirectTemplateManifest& entry) {
  using Projection = RecurrenceDirectScalarProjectionManifest;
  if (!binding.runtime_template) fail(ErrorKind::Artifact, "Direct-Arena intrinsic has no runtime template");
  if (binding.prepared_kernel_id || binding.source_application_path || binding.source_application_sha256 ||
      binding.source_application_abi || binding.direct_application_abi || binding.native_entry_point ||
      binding.prepared_template_semantic_digest || !binding.payload_paths.empty() ||
      !binding.exact_factor_scalar_slots.empty() || !binding.state_plane_indices.empty() ||
      !binding.parameter_bindings.empty() || !binding.output_alias_inputs.empty() ||
      !binding.input_plane_projections.empty() || binding.input_plane_count != 0) {
    fail(ErrorKind::Integrity, "Trindle Direct-Arena intrinsics carry prepared-call metadata");
  }
  if (entry.role == "contribution") {
    // Comparing an empty optional with a text counts as unequal, so an absent role or operation
    // fails here as well. The size test comes before the access to element 0 and keeps it in
    // range.
    if (binding.role != "contribution" || binding.destination_operation != "add" || binding.scalar_input_count != 1 ||
        binding.scalar_projections.size() != 1 ||
        !std::holds_alternative<Projection::IntrinsicScale>(binding.scalar_projections[0].value)) {
      fail(ErrorKind::Integrity, "Direct-Arena contribution intrinsic metadata is inconsistent");
    }
    parse_sha256_hex_field("Direct-Arena intrinsic contract digest", binding.intrinsic_contract_digest.value_or(""));
    parse_contribution_intrinsic(*binding.runtime_template);
    return;
  }
  // The mirror of the contribution case: here even a binding role that agrees with the template's
  // role is refused, because the field must be absent.
  if (binding.role || binding.destination_operation || binding.scalar_input_count != 0 ||
      !binding.scalar_projections.empty() || binding.intrinsic_contract_digest) {
    fail(ErrorKind::Integrity, "non-contribution Direct-Arena intrinsic carries contribution metadata");
  }
  if (!intrinsic_accepted_for_role(entry.role, *binding.runtime_template)) {
    fail(ErrorKind::Compatibility, "unsupported Direct-Arena intrinsic {} for role {}", *binding.runtime_template,
         entry.role);
  }
}

// A string member of an object equal to `expected`.
bool member_text_is(const JsonValue& object, std::string_view key, std::string_view expected) {
  const JsonValue* member = object.find(key);
  return member != nullptr && member->is_string() && member->as_string() == expected;
}

// Declared ahead of its definition because check_prepared_call_binding, which establishes what it
// relies on, comes first.
void check_prepared_call_kernel(const RecurrenceDirectPayloadBindingManifest& binding,
                                const RecurrenceDirectTemplateManifest& entry, const PreparedKernelManifest& kernel);
void check_prepared_call_shape(const RecurrenceDirectPayloadBindingManifest& binding,
                               const RecurrenceDirectTemplateManifest& entry, const JsonValue* binding_json);

// A prepared call: its metadata, the kernel it names in `kernels` (without an index, the checks
// that read no kernel), then its shape.
void check_prepared_call_binding(const RecurrenceDirectPayloadBindingManifest& binding,
                                 const RecurrenceDirectTemplateManifest& entry, const JsonValue* binding_json,
                                 const PreparedKernelIndex* kernels) {
  // These are the two slots that check_prepared_call_shape later requires to hold the real and
  // then the imaginary part of the exact factor. The list must match in order and length, so {1,
  // 0} is refused.
  const std::vector<std::uint32_t> exact_factor_slots{0, 1};
  // Unlike a non-contribution intrinsic, a prepared call must repeat the role and destination
  // operation of its template, and leaving either out counts as a mismatch. Tying both counts to
  // their list sizes lets the later checks compare an index with the count and know that it also
  // fits the list.
  if (binding.runtime_template || binding.intrinsic_contract_digest || binding.role != entry.role ||
      binding.destination_operation != entry.destination_operation ||
      binding.exact_factor_scalar_slots != exact_factor_slots ||
      binding.input_plane_count != binding.input_plane_projections.size() ||
      binding.scalar_input_count != binding.scalar_projections.size()) {
    fail(ErrorKind::Integrity, "prepared Direct-Arena callable metadata is inconsistent");
  }
  if (!binding.prepared_kernel_id) fail(ErrorKind::Artifact, "prepared Direct-Arena callable has no kernel ID");
  // A null kernel can mean that no index was given or that the ID is not in the index. The test
  // that follows fails only in the second case, so a null kernel after it means there is no index.
  const PreparedKernelManifest* kernel = kernels != nullptr ? kernels->find(*binding.prepared_kernel_id) : nullptr;
  if (kernels != nullptr && kernel == nullptr) {
    fail(ErrorKind::Integrity, "Direct-Arena callable references absent prepared kernel {}", *binding.prepared_kernel_id);
  }
  if (!binding.source_application_path) fail(ErrorKind::Artifact, "Direct-Arena callable has no source application");
  const std::string& path = *binding.source_application_path;
  // The one payload path must equal the source application path. An empty list, a second path or a
  // different path is refused.
  if (binding.payload_paths.size() != 1 || binding.payload_paths[0] != path) {
    fail(ErrorKind::Integrity, "Direct-Arena callable must reference exactly its source application");
  }
  // An absent digest is passed on as empty text, which avoids reading an empty optional.
  parse_sha256_hex_field("Direct-Arena source application digest", binding.source_application_sha256.value_or(""));
  parse_sha256_hex_field("Direct-Arena prepared-template digest",
                         binding.prepared_template_semantic_digest.value_or(""));
  if (kernel != nullptr) check_prepared_call_kernel(binding, entry, *kernel);
  check_prepared_call_shape(binding, entry, binding_json);
}

// A prepared call against the kernel it names: the kernel's application matches the call's.
void check_prepared_call_kernel(const RecurrenceDirectPayloadBindingManifest& binding,
                                const RecurrenceDirectTemplateManifest& entry, const PreparedKernelManifest& kernel) {
  // Relies on check_prepared_call_binding having confirmed that the path and the kernel ID are
  // present. Both optionals are read here without another test.
  const std::string& path = *binding.source_application_path;
  const JsonValue& metadata = kernel.f64_evaluator_manifest;
  if (!metadata.is_object()) fail(ErrorKind::Artifact, "prepared kernel evaluator metadata is not an object");

  if (entry.backend == "jit") {
    const JsonValue* application = metadata.find("plane_application");
    if (application == nullptr || !application->is_object()) {
      fail(ErrorKind::Artifact, "prepared JIT kernel has no OstRel plane application");
    }
    const JsonValue* level = application->find("optimization_level");
    // The order of these tests matters. Once the direct ABI equals the constant and the source ABI
    // equals the direct one, the source ABI is known to be present and can be dereferenced further
    // on. In the same way the level is tested for null and for type before its value is read. Both
    // list sizes must be even, so 4 parameter bindings pass and 3 do not.
    const bool matches = binding.direct_application_abi == kOstrelPlaneApplicationAbi &&
                         binding.source_application_abi == binding.direct_application_abi &&
                         !binding.native_entry_point && member_text_is(*application, "application_path", path) &&
                         member_text_is(*application, "application_abi", *binding.source_application_abi) &&
                         member_text_is(*application, "storage_abi", kOstrelStorageAbi) && level != nullptr &&
                         level->is_unsigned() && level->as_unsigned() == 2 && binding.state_plane_indices.empty() &&
                         binding.parameter_bindings.size() % 2 == 0 && binding.output_alias_inputs.size() % 2 == 0;
    if (!matches) {
      fail(ErrorKind::Integrity, "Direct-Arena callable source does not match its portable O2 OstRel plane kernel");
    }
  } else if (const std::optional<std::string_view> route = native_direct_route(entry.backend)) {
    // The expected symbol is rebuilt from the role and kernel ID and compared with the one in the
    // binding, so a catalog cannot name an arbitrary entry point. An absent entry point compares
    // unequal and fails.
    const std::string symbol = native_direct_entry_point(entry.role, *binding.prepared_kernel_id);
    const bool matches = binding.direct_application_abi == kNativeDirectLibraryAbi &&
                         binding.source_application_abi == *route && binding.native_entry_point == symbol &&
                         member_text_is(metadata, "kind", "compiled-complex-evaluator") &&
                         member_text_is(metadata, "library_path", path);
    if (!matches) {
      fail(ErrorKind::Integrity, "Direct-Arena callable source does not match its target-native prepared kernel");
    }
  } else {
    fail(ErrorKind::Compatibility, "unsupported Direct-Arena prepared-call backend {}", entry.backend);
  }
}

// A prepared call's planes, parameters, projections and scalar slots against its template.
void check_prepared_call_shape(const RecurrenceDirectPayloadBindingManifest& binding,
                               const RecurrenceDirectTemplateManifest& entry, const JsonValue* binding_json) {
  using Projection = RecurrenceDirectScalarProjectionManifest;
  using Plane = RecurrenceDirectPlaneProjectionManifest;
  using Parameter = RecurrenceDirectParameterBindingManifest;
  // The count equals the number of plane projections by the time this runs, so an index that
  // passes is also a valid position in that list. With 3 planes, 0 to 2 pass and 3 fails. Empty
  // lists pass.
  const auto inside_planes = [&](std::uint32_t index) { return index < binding.input_plane_count; };
  if (!std::all_of(binding.state_plane_indices.begin(), binding.state_plane_indices.end(), inside_planes) ||
      !std::all_of(binding.output_alias_inputs.begin(), binding.output_alias_inputs.end(), inside_planes)) {
    fail(ErrorKind::Integrity, "Direct-Arena callable plane metadata is out of bounds");
  }
  for (const Parameter& parameter : binding.parameter_bindings) {
    const bool inside = std::visit(
        [&](const auto& b) {
          // A plane binding is bounded by the plane count and every other alternative by the
          // scalar count. An alternative added to the variant would fall into the scalar branch
          // without a compile error unless it gets a case here.
          if constexpr (std::is_same_v<std::decay_t<decltype(b)>, Parameter::Plane>) {
            return b.index < binding.input_plane_count;
          } else {
            return b.index < binding.scalar_input_count;
          }
        },
        parameter.value);
    if (!inside) fail(ErrorKind::Integrity, "Direct-Arena parameter binding is out of bounds");
  }
  for (const Plane& projection : binding.input_plane_projections) {
    // Starts as false so that a projection kind not handled below is refused rather than let
    // through.
    bool inside = false;
    if (const auto* parent = std::get_if<Plane::ParentCurrent>(&projection.value)) {
      // The parent index is tested before it is used to look up a component count. With counts {4,
      // 2}, parent 1 component 1 passes, parent 1 component 2 fails, and parent 2 fails before any
      // lookup.
      inside = parent->parent < entry.parent_component_counts.size() &&
               parent->component < entry.parent_component_counts[parent->parent];
    } else if (const auto* momentum = std::get_if<Plane::Momentum>(&projection.value)) {
      inside = momentum->operand < entry.momentum_operand_count && momentum->lorentz_component < 4;
    } else if (const auto* current = std::get_if<Plane::DestinationCurrent>(&projection.value)) {
      inside = current->component < entry.destination_component_count;
    } else if (const auto* amplitude = std::get_if<Plane::DestinationAmplitude>(&projection.value)) {
      inside = amplitude->component < entry.destination_component_count;
    }
    if (!inside) fail(ErrorKind::Integrity, "Direct-Arena input-plane projection is outside its template shape");
  }
  const auto factor_part = [&](std::size_t slot, bool imaginary) {
    const auto* factor = std::get_if<Projection::ExactFactor>(&binding.scalar_projections[slot].value);
    return factor != nullptr && factor->imaginary == imaginary;
  };
  // The count is tested first because factor_part indexes the projection list directly and needs
  // slots 0 and 1 to exist. Slot 0 must be the real part and slot 1 the imaginary part, so swapped
  // slots fail even though both hold an exact factor.
  if (binding.scalar_input_count < 2 || !factor_part(0, false) || !factor_part(1, true)) {
    fail(ErrorKind::Integrity, "Direct-Arena scalar slots 0 and 1 must project the exact complex factor");
  }
  if (binding_json == nullptr) fail(ErrorKind::Artifact, "Direct-Arena payload binding is absent");
}

// These declarations let the public functions below call checks that are defined at the end.
// Unnamed namespaces in one translation unit are the same namespace, so the later block defines
// these same functions.
void check_template(const RecurrenceDirectTemplateManifest& entry, const JsonValue& element,
                    const RecurrenceDirectTemplateCatalogManifest& catalog, const PreparedKernelIndex* kernels);
void check_payload_binding(const RecurrenceDirectPayloadBindingManifest& binding,
                           const RecurrenceDirectTemplateManifest& entry, const JsonValue* binding_json,
                           const PreparedKernelIndex* kernels);

// The reading of read_direct_template_catalog, its pack's steps skipped without a pack.
DirectTemplateCatalogReading read_catalog(const PreparedKernelPackManifest* pack, std::string_view text,
                                          std::string_view expected_pack_digest,
                                          std::string_view expected_catalog_digest);

}  // namespace

// For "jit" the catalog must be portable and at level 2, so ("jit", true, 3) fails. For any other
// backend only the portable flag counts and the level is not looked at, so ("cpp", false, 0)
// holds.
bool direct_code_generation_policy_holds(std::string_view backend, bool portable,
                                         std::uint32_t optimization_level) noexcept {
  return backend == "jit" ? portable && optimization_level == 2 : !portable;
}

// A power of two has a single bit set, and subtracting one clears it and sets the bits below. So
// 64 & 63 is 0 and passes, while 48 & 47 is 32 and fails. Zero needs its own test because the mask
// alone would accept it.
bool direct_alignment_holds(std::uint32_t alignment_bytes) noexcept {
  return alignment_bytes != 0 && (alignment_bytes & (alignment_bytes - 1)) == 0;
}

// This works in both directions: finalization must alias its destination, and every other role
// must not.
bool direct_destination_aliasing_holds(std::string_view role, bool destination_aliasing) noexcept {
  return destination_aliasing == (role == "finalization");
}

// The unswapped order (0, 1) suits every kind and role, while (1, 0) is kept for contribution
// intrinsics. Pairs such as (0, 0) or (1, 2) fail both tests.
bool direct_parent_permutation_holds(std::uint32_t first, std::uint32_t second, std::string_view payload_kind,
                                     std::string_view role) noexcept {
  if (first == 0 && second == 1) return true;
  return first == 1 && second == 0 && payload_kind == kIntrinsicPayloadKind && role == "contribution";
}

// The kernel ID is written as eight lower-case hex digits with leading zeros, which is enough for
// any 32-bit value. Role "closure" with ID 31 gives
// "velmorra_recurrence_direct_closure_k0000001f_v1". A change to the format makes
// check_prepared_call_kernel refuse bindings that carry the old symbol.
std::string native_direct_entry_point(std::string_view role, std::uint32_t prepared_kernel_id) {
  return fmt::format("velmorra_recurrence_direct_{}_k{:08x}_v1", role, prepared_kernel_id);
}

// The unnamed pointer parameter is not read and serves only to select this overload by type. The
// table is built on the first call and the same object is returned from then on. Each entry ties a
// JSON key to a field, so renaming a key changes which catalogs can be read.
const RecordSpec& json_record_spec(const RecurrenceDirectTemplateCatalogManifest*) {
  using R = RecurrenceDirectTemplateCatalogManifest;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceDirectTemplateCatalogManifest", kCatalogRecords, {
      field<&R::abi>("abi"),
      field<&R::backend_abi>("backend_abi"),
      field<&R::canonicalization_abi>("canonicalization_abi"),
      field<&R::backend>("backend"),
      field<&R::target_triple>("target_triple"),
      field<&R::portable>("portable"),
      field<&R::optimization_level>("optimization_level"),
      field<&R::compiled_model_digest>("compiled_model_digest"),
      field<&R::recurrence_template_catalog_digest>("recurrence_template_catalog_digest"),
      field<&R::prepared_kernel_pack_digest>("prepared_kernel_pack_digest"),
      field<&R::prepared_kernel_contract_digest>("prepared_kernel_contract_digest"),
      field<&R::prepared_kernel_payload_digest>("prepared_kernel_payload_digest"),
      field<&R::optimization_settings_digest>("optimization_settings_digest"),
      field<&R::templates>("templates"),
      field<&R::catalog_digest>("catalog_digest"),
  });
  return spec;
}

// Holds pointers to the pack's own kernels, not copies, so the pack must outlive the index and its
// kernel list must not be changed meanwhile. Sorting by ID serves both the repeat check and the
// binary search in find. IDs 7, 3, 7 sort to 3, 7, 7 and fail on 7.
PreparedKernelIndex::PreparedKernelIndex(const PreparedKernelPackManifest& pack) {
  kernels_.reserve(pack.kernels.size());
  for (const PreparedKernelManifest& kernel : pack.kernels) kernels_.emplace_back(kernel.kernel_id, &kernel);
  std::sort(kernels_.begin(), kernels_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto repeated = std::adjacent_find(kernels_.begin(), kernels_.end(),
                                           [](const auto& a, const auto& b) { return a.first == b.first; });
  if (repeated != kernels_.end()) fail(ErrorKind::Integrity, "prepared kernel pack repeats kernel id {}", repeated->first);
}

const PreparedKernelManifest* PreparedKernelIndex::find(std::uint32_t kernel_id) const noexcept {
  // The search stops at the first ID that is not less than the wanted one, which may be a larger
  // ID or the end, hence the equality test. With IDs 3 and 7, looking for 5 lands on 7 and returns
  // null.
  const auto it = std::lower_bound(kernels_.begin(), kernels_.end(), kernel_id,
                                   [](const auto& entry, std::uint32_t id) { return entry.first < id; });
  return it != kernels_.end() && it->first == kernel_id ? it->second : nullptr;
}

// The returned text is the source application ABI that a native binding must carry. Backends other
// than "cpp" and "asm", "jit" among them, give an empty optional.
std::optional<std::string_view> native_direct_route(std::string_view backend) noexcept {
  if (backend == "cpp") return std::string_view("quillara.compiled-cpp.complex-f64.v1");
  if (backend == "asm") return std::string_view("quillara.compiled-asm.complex-f64.v1");
  return std::nullopt;
}

RecurrenceDirectTemplateCatalogManifest read_kernel_pack_direct_template_catalog(
    const PreparedKernelPackManifest& pack, std::string_view expected_pack_digest,
    std::string_view expected_catalog_digest) {
  // The catalog text is optional in a pack. Its absence is reported as a compatibility error that
  // asks for a recompile, before any parsing is tried.
  if (!pack.recurrence_direct_template) {
    fail(ErrorKind::Compatibility,
         "prepared model has no Direct-Arena recurrence template catalog; recompile the model");
  }
  return read_direct_template_catalog_manifest(pack, *pack.recurrence_direct_template, expected_pack_digest,
                                               expected_catalog_digest);
}

// Runs the full reading but keeps only the manifest. A caller that also needs the kernel index
// should use read_direct_template_catalog, which avoids building it twice.
RecurrenceDirectTemplateCatalogManifest read_direct_template_catalog_manifest(const PreparedKernelPackManifest& pack,
                                                                             std::string_view text,
                                                                             std::string_view expected_pack_digest,
                                                                             std::string_view expected_catalog_digest) {
  return read_direct_template_catalog(pack, text, expected_pack_digest, expected_catalog_digest).manifest;
}

DirectTemplateCatalogReading read_direct_template_catalog(const PreparedKernelPackManifest& pack,
                                                          std::string_view text,
                                                          std::string_view expected_pack_digest,
                                                          std::string_view expected_catalog_digest) {
  return read_catalog(&pack, text, expected_pack_digest, expected_catalog_digest);
}

// With no pack, the provenance and pack-policy steps are skipped and no kernel index is built.
// Prepared calls are then checked for metadata and shape, but not against a kernel. The expected
// digests and the canonical digest are still enforced.
RecurrenceDirectTemplateCatalogManifest check_direct_template_catalog_without_pack(
    std::string_view text, std::string_view expected_pack_digest, std::string_view expected_catalog_digest) {
  return read_catalog(nullptr, text, expected_pack_digest, expected_catalog_digest).manifest;
}

// Applies to a single binding the same rules that a whole catalog reading applies, using an index
// the caller already holds.
void check_direct_payload_binding(const RecurrenceDirectPayloadBindingManifest& binding,
                                  const RecurrenceDirectTemplateManifest& entry, const JsonValue* binding_json,
                                  const PreparedKernelIndex& kernels) {
  check_payload_binding(binding, entry, binding_json, &kernels);
}

// The element must be the JSON object that the entry was read from, because the payload binding's
// JSON is looked up in it. The entry's policy fields are compared with those of the catalog passed
// in.
void check_direct_template_manifest(const RecurrenceDirectTemplateManifest& entry, const JsonValue& element,
                                    const RecurrenceDirectTemplateCatalogManifest& catalog,
                                    const PreparedKernelIndex& kernels) {
  check_template(entry, element, catalog, &kernels);
}


namespace {

// The order of the steps matters, since later ones rely on earlier ones. Each failure ends the
// reading, so a reading that is returned has passed every step that applies to it.
DirectTemplateCatalogReading read_catalog(const PreparedKernelPackManifest* pack, std::string_view text,
                                          std::string_view expected_pack_digest,
                                          std::string_view expected_catalog_digest) {
  // 1. The value tree, then the record read from it.
  JsonValue tree = parse_catalog_tree(text);
  DirectTemplateCatalogReading reading;
  // Refers to the manifest inside the result, so filling it fills what is returned.
  RecurrenceDirectTemplateCatalogManifest& catalog = reading.manifest;
  try {
    catalog = read_json_value<RecurrenceDirectTemplateCatalogManifest>(tree);
  } catch (const JsonReadError& error) {
    fail_catalog_parse(error.message());
  }
  // 2. Identifiers.
  if (catalog.abi != kDirectTemplateCatalogAbi || catalog.backend_abi != kDirectBackendAbi ||
      catalog.canonicalization_abi != kCanonicalJsonAbi) {
    fail(ErrorKind::Compatibility, "prepared Direct-Arena recurrence catalog has an unsupported ABI");
  }
  // 3. Digest forms.
  parse_sha256_hex_field("Direct-Arena catalog digest", catalog.catalog_digest);
  parse_sha256_hex_field("Direct-Arena prepared-pack digest", catalog.prepared_kernel_pack_digest);
  const std::pair<std::string_view, const std::string*> labelled[] = {
      {"compiled-model", &catalog.compiled_model_digest},
      {"recurrence-template catalog", &catalog.recurrence_template_catalog_digest},
      {"prepared-kernel contract", &catalog.prepared_kernel_contract_digest},
      {"prepared-kernel payload", &catalog.prepared_kernel_payload_digest},
      {"optimization-settings", &catalog.optimization_settings_digest},
  };
  // The label only goes into the field name used for errors, for example "Direct-Arena
  // compiled-model digest".
  for (const auto& [label, digest] : labelled) {
    parse_sha256_hex_field(fmt::format("Direct-Arena {} digest", label), *digest);
  }
  // 4. Identity against the recurrence artifact.
  if (catalog.catalog_digest != expected_catalog_digest || catalog.prepared_kernel_pack_digest != expected_pack_digest) {
    fail(ErrorKind::Integrity, "prepared Direct-Arena catalog identity does not match the recurrence artifact");
  }
  // 5. Authentication by the kernel pack.
  if (pack != nullptr && !provenance_authenticates(pack->provenance, expected_pack_digest, expected_catalog_digest)) {
    fail(ErrorKind::Integrity, "prepared kernel-pack provenance does not authenticate the Direct-Arena catalog");
  }
  // 6. Policy against the kernel pack.
  if (pack != nullptr && (catalog.backend != pack->backend || catalog.target_triple != pack->target.target_triple ||
                          catalog.portable != pack->target.portable)) {
    fail(ErrorKind::Integrity, "Direct-Arena catalog backend or target does not match its prepared kernel pack");
  }
  // 7. Code-generation policy.
  const bool policy =
      direct_code_generation_policy_holds(catalog.backend, catalog.portable, catalog.optimization_level);
  // The policy result is split by backend so that each gets its own message. JIT must in addition
  // name the fixed storage target as its triple.
  if (catalog.backend == "jit") {
    if (catalog.target_triple != kJitStorageTarget || !policy) {
      fail(ErrorKind::Compatibility, "Direct-Arena JIT templates require portable OstRel O2 applications");
    }
  } else if (!policy) {
    fail(ErrorKind::Compatibility, "Direct-Arena C++/ASM templates must be target-native");
  }
  // 8. The canonical digest.
  if (catalog_canonical_digest(tree) != catalog.catalog_digest) {
    fail(ErrorKind::Integrity, "Direct-Arena catalog digest does not match its canonical metadata");
  }
  // 9, 10. Templates, with their elements.
  if (catalog.templates.empty()) fail(ErrorKind::Artifact, "Direct-Arena template catalog is empty");
  // This pointer must be taken after the digest step. Removing and reinserting "catalog_digest",
  // which sorts before "templates", moves the later members of the object, so a pointer obtained
  // earlier could end up at the wrong place.
  const JsonValue* elements = tree.find("templates");
  if (elements == nullptr || !elements->is_array()) fail(ErrorKind::Artifact, "Direct-Arena templates must be an array");
  // Equal sizes let the loop below use one index for both the typed template and its raw element.
  if (elements->as_array().size() != catalog.templates.size()) {
    fail(ErrorKind::Integrity, "Direct-Arena template count changed while parsing");
  }
  // 11. The kernel index.
  if (pack != nullptr) reading.kernels.emplace(*pack);
  // 12. Every template.
  std::unordered_set<std::string_view> template_ids;
  // Both sets hold views of strings owned by the manifest, so the templates must not be changed
  // while the loop runs.
  std::set<std::pair<std::string_view, std::uint32_t>> binding_keys;
  template_ids.reserve(catalog.templates.size());
  for (std::size_t i = 0; i < catalog.templates.size(); ++i) {
    const RecurrenceDirectTemplateManifest& entry = catalog.templates[i];
    // The ID must equal the position in the array. IDs 0, 1, 2 pass, while 0, 2, 1 fails at the
    // second entry. This alone rules out repeated executor IDs.
    if (entry.direct_executor_id != i) {
      fail(ErrorKind::Integrity, "Direct-Arena executor IDs must be dense and zero-based");
    }
    // Two templates may share an evaluator binding ID as long as their roles differ, because the
    // key is the pair. The template ID must be unique on its own.
    if (!template_ids.insert(entry.template_id).second ||
        !binding_keys.emplace(entry.role, entry.evaluator_binding_id).second) {
      fail(ErrorKind::Integrity, "Direct-Arena template IDs and semantic binding keys must be unique");
    }
    check_template(entry, elements->as_array()[i], catalog, reading.kernels ? &*reading.kernels : nullptr);
  }
  return reading;
}


void check_template(const RecurrenceDirectTemplateManifest& entry, const JsonValue& element,
                    const RecurrenceDirectTemplateCatalogManifest& catalog, const PreparedKernelIndex* kernels) {
  // Each template repeats the catalog's backend, target and optimization settings, and they must
  // agree. The policy checked once for the catalog therefore holds for its templates too.
  if (entry.abi != kDirectTemplateCatalogAbi || entry.backend != catalog.backend ||
      entry.target_triple != catalog.target_triple || entry.portable != catalog.portable ||
      entry.optimization_level != catalog.optimization_level) {
    fail(ErrorKind::Integrity, "Direct-Arena template policy does not match its catalog");
  }
  // The arity must match the number of component counts, and none of those may be zero. Arity 2
  // with {4, 4} passes, while {4, 0} or a single count fails. The component bounds in
  // check_prepared_call_shape rely on these counts.
  const bool shape = !entry.template_id.empty() && !entry.evaluator_resolver_key.empty() &&
                     !entry.semantic_template_ids.empty() &&
                     entry.parent_arity == entry.parent_component_counts.size() &&
                     std::find(entry.parent_component_counts.begin(), entry.parent_component_counts.end(), 0u) ==
                         entry.parent_component_counts.end() &&
                     entry.destination_component_count >= 1 && direct_alignment_holds(entry.alignment_bytes) &&
                     entry.simd_axis == kDirectSimdAxis;
  if (!shape) fail(ErrorKind::Artifact, "Direct-Arena template has an invalid shape or SIMD contract");
  const auto& ids = entry.semantic_template_ids;
  // Comparing neighbours with a strict less-than proves both the order and the absence of repeats.
  // The IDs a, b, b fail at i = 2. A single ID skips the loop.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (!(ids[i - 1] < ids[i])) fail(ErrorKind::Integrity, "Direct-Arena semantic template IDs must be sorted and unique");
  }
  parse_sha256_hex_field("Direct-Arena exact-expression digest", entry.exact_expression_digest);
  parse_sha256_hex_field("Direct-Arena template digest", entry.semantic_digest);
  // The role determines the destination operation, and the template must state that same
  // operation. Its aliasing flag has to agree with the role as well.
  const std::string_view operation = parse_direct_arena_executor_role(entry.role);
  if (entry.destination_operation != operation ||
      !direct_destination_aliasing_holds(entry.role, entry.destination_aliasing)) {
    fail(ErrorKind::Integrity, "Direct-Arena destination operation or aliasing does not match its role");
  }
  // Null is passed when the element is not an object or has no such member. Only the prepared-call
  // path looks at this argument.
  check_payload_binding(entry.payload_binding, entry, element.is_object() ? element.find("payload_binding") : nullptr,
                        kernels);
}


void check_payload_binding(const RecurrenceDirectPayloadBindingManifest& binding,
                           const RecurrenceDirectTemplateManifest& entry, const JsonValue* binding_json,
                           const PreparedKernelIndex* kernels) {
  // The ABI is tested before any other field, so a binding in another format is reported as such
  // and not as a broken digest or permutation.
  if (binding.abi != kDirectPayloadBindingAbi) {
    fail(ErrorKind::Compatibility,
         "Direct-Arena payload binding ABI {} is unsupported; regenerate the prepared model with this VelMorra "
         "version",
         binding.abi);
  }
  parse_sha256_hex_field("Direct-Arena payload digest", binding.payload_digest);
  const auto& permutation = binding.contribution_parent_permutation;
  // The size test comes first and keeps the two element reads in range.
  if (permutation.size() != 2 ||
      !direct_parent_permutation_holds(permutation[0], permutation[1], binding.kind, entry.role)) {
    fail(ErrorKind::Integrity, "Direct-Arena payload binding has an invalid parent permutation");
  }
  // The pending kind is recognised so that it gets advice to recompile. Without this branch it
  // would end in the unsupported-kind failure below.
  if (binding.kind == kPendingCallPayloadKind) {
    fail(ErrorKind::Compatibility, "prepared Direct-Arena callable is not executable; recompile with a supported backend");
  }
  if (binding.kind == kIntrinsicPayloadKind) {
    check_intrinsic_binding(binding, entry);
  } else if (binding.kind == kPreparedCallPayloadKind) {
    check_prepared_call_binding(binding, entry, binding_json, kernels);
  } else {
    fail(ErrorKind::Compatibility, "unsupported Direct-Arena payload binding kind {}", binding.kind);
  }
}

}  // namespace

}  // namespace trindle
