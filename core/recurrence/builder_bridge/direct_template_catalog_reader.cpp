/*
 * Turns the catalog text into executor entries and a template mapping, stopping at the first check
 * that fails. The text is parsed and compared with its canonical form, the header is matched
 * against the caller's digests, and its backend settings become a CatalogPolicy that the entries
 * must repeat. read_entry then takes the templates in order and hands each payload binding to
 * read_payload_binding, which completes the entry and appends its route. EntriesSeen carries
 * between entries what one entry alone cannot show, and the mapping is built from the routes after
 * the last entry has passed.
 */
#include "recurrence/builder_bridge/direct_template_catalog_reader.hpp"

#include <limits>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "common/error.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "direct_arena/template_catalog.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/direct_template_fields.hpp"
#include "recurrence/builder_bridge/json_fields.hpp"

namespace trindle::builder_bridge {
namespace direct_template_catalog_reading {

constexpr std::string_view kCatalogLabel = "direct-template catalog";

// A closed set: the field check gets no optional names for the header, so a field added by the
// writer has to be listed here too.
constexpr std::string_view kHeaderFields[] = {
    "abi",
    "backend",
    "backend_abi",
    "canonicalization_abi",
    "catalog_digest",
    "compiled_model_digest",
    "optimization_level",
    "optimization_settings_digest",
    "portable",
    "prepared_kernel_contract_digest",
    "prepared_kernel_pack_digest",
    "prepared_kernel_payload_digest",
    "recurrence_template_catalog_digest",
    "target_triple",
    "templates",
};

// Closed in the same way for each element of `templates`. Some fields, such as
// `coupling_slot_count` and `alignment_bytes`, are checked but not carried into
// DirectTemplateEntry.
constexpr std::string_view kEntryFields[] = {
    "abi",
    "alignment_bytes",
    "backend",
    "coupling_slot_count",
    "destination_aliasing",
    "destination_component_count",
    "destination_operation",
    "direct_executor_id",
    "evaluator_binding_id",
    "evaluator_resolver_key",
    "exact_expression_digest",
    "momentum_operand_count",
    "optimization_level",
    "parameter_slot_count",
    "parent_arity",
    "parent_component_counts",
    "payload_binding",
    "portable",
    "role",
    "semantic_digest",
    "semantic_template_ids",
    "simd_axis",
    "target_triple",
    "template_id",
};

// The payload-binding fields the runtime interprets; here they are required and take part in the
// entry's semantic digest, and only those named in the entry steps are read.
constexpr std::string_view kBindingFields[] = {
    "abi",
    "contribution_parent_permutation",
    "destination_operation",
    "direct_application_abi",
    "exact_factor_scalar_slots",
    "input_plane_count",
    "input_plane_projections",
    "intrinsic_contract_digest",
    "kind",
    "output_alias_inputs",
    "parameter_bindings",
    "payload_digest",
    "payload_paths",
    "prepared_kernel_id",
    "prepared_template_semantic_digest",
    "role",
    "runtime_template",
    "scalar_input_count",
    "scalar_projections",
    "source_application_abi",
    "source_application_path",
    "source_application_sha256",
    "state_plane_indices",
};
// May be absent, so the binding step looks it up with `find` instead of a required-field reader.
constexpr std::string_view kBindingOptionalFields[] = {"native_entry_point"};

// What every entry is checked against.
struct CatalogPolicy {
  // The backend and target triple are views, not copies, so the parsed catalog has to stay alive
  // for as long as the policy is used.
  std::string_view backend;
  std::string_view target_triple;
  bool portable = false;
  std::uint32_t optimization_level = 0;
};

// What the entries read so far have claimed.
struct EntriesSeen {
  // Set by the first entry whose runtime template is the identity finalizer, so that a second one
  // can be refused.
  bool identity_finalizer = false;
  // Kept as a set because several entries may name the same kernel; its size becomes
  // `prepared_kernel_count`.
  std::set<std::uint32_t> prepared_kernel_ids;
};

// Builds the subject of an error message: "direct template 3" and "role" give "direct template 3
// role".
std::string labelled(std::string_view label, std::string_view phrase) { return fmt::format("{} {}", label, phrase); }

// The parsed catalog text, which must be its own canonical JSON.
JsonValue parse_canonical_catalog(std::string_view text) {
  if (text.empty()) fail(ErrorKind::InvalidArgument, "direct-template catalog JSON must not be empty");
  JsonValue value;
  // A parser error is restated as InvalidArgument with the parser's own message, so callers see
  // the same error kind as for the other malformed catalogs.
  try {
    value = parse_json_document(text);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::InvalidArgument, "direct-template catalog is not valid JSON: {}", error.message());
  }
  // Writing the parsed value out again and comparing the bytes leaves one accepted spelling per
  // catalog. Text that parses to the same value but is written differently fails here, before any
  // digest is computed.
  if (canonical_json_bytes(value, kCatalogLabel) != text) {
    fail(ErrorKind::InvalidArgument, "direct-template catalog JSON is not canonical ASCII JSON");
  }
  return value;
}

// Entry steps 8 to 16 on the payload binding, appending the route.
void read_payload_binding(const JsonObject& entry, std::string_view label, std::string_view role_text,
                          DirectExecutorRole role, std::uint32_t evaluator_binding, std::uint32_t executor,
                          const CatalogPolicy& policy, EntriesSeen& seen, DirectTemplateEntry& out,
                          std::vector<DirectTemplateRoute>& routes) {
  const std::string binding_label = labelled(label, "payload binding");
  const JsonValue& binding_value = json_required_field(entry, "payload_binding", label);
  const JsonObject& binding = json_as_object(binding_value, binding_label);
  check_direct_template_fields(binding, kBindingFields, kBindingOptionalFields, binding_label);
  json_expect_str(binding, "abi", kDirectPayloadBindingAbi, binding_label);
  // Called for its check; the returned digest is not kept.
  json_required_digest(binding, "payload_digest", labelled(label, "payload digest"));

  const std::string_view kind = json_required_str(binding, "kind", labelled(label, "payload kind"));
  // Tested ahead of the general kind check, which would otherwise report this kind as merely
  // unsupported and hide the advice to rebuild the model.
  if (kind == kPendingCallPayloadKind) {
    fail(ErrorKind::Compatibility, "{} has no executable Direct-Arena payload; rebuild the prepared model", label);
  }
  if (kind != kIntrinsicPayloadKind && kind != kPreparedCallPayloadKind) {
    fail(ErrorKind::InvalidArgument, "{} has unsupported payload kind {}", label, kind);
  }
  const bool intrinsic = kind == kIntrinsicPayloadKind;

  const JsonArray& permutation =
      json_required_array(binding, "contribution_parent_permutation", labelled(label, "parent permutation"));
  if (permutation.size() != 2) {
    fail(ErrorKind::InvalidArgument, "{} parent permutation must contain two entries", label);
  }
  // Held as u32 until the range check has passed, because the route stores u8 values: an entry of
  // 256 would otherwise narrow to 0 and look like a valid parent index.
  std::uint32_t order[2] = {0, 0};
  for (std::size_t k = 0; k < 2; ++k) {
    order[k] = json_value_u32(permutation[k], fmt::format("{} parent permutation entry {}", label, k));
    if (order[k] > std::numeric_limits<std::uint8_t>::max()) {
      fail(ErrorKind::InvalidArgument, "{} parent permutation exceeds u8", label);
    }
  }
  // Whether an order is allowed depends on the payload kind and the role as well as on the two
  // numbers, so this has to follow the kind check above.
  if (!direct_parent_permutation_holds(order[0], order[1], kind, role_text)) {
    fail(ErrorKind::InvalidArgument, "{} has an invalid parent permutation", label);
  }

  const std::optional<std::string_view> runtime_template =
      json_optional_nonempty_str(binding, "runtime_template", labelled(label, "runtime template"));
  const std::optional<std::uint32_t> kernel =
      json_optional_prepared_kernel_id(binding, labelled(label, "prepared-kernel ID"));
  // The view is copied into the entry's own string, since the entry outlives the parsed catalog. A
  // missing template or kernel leaves the corresponding optional empty.
  if (runtime_template) out.runtime_template.emplace(*runtime_template);
  out.prepared_kernel_id = kernel;

  // An absent field and an explicit null both mean that there is no entry point; an empty string
  // or a value of another type is an error rather than a third way to say so.
  const JsonValue* entry_point = binding_value.find("native_entry_point");
  const bool has_entry_point = entry_point != nullptr && !entry_point->is_null();
  if (has_entry_point && (!entry_point->is_string() || entry_point->as_string().empty())) {
    fail(ErrorKind::InvalidArgument, "{} native entry point must be a nonempty string or null", label);
  }
  // A prepared call on a native backend must name exactly the entry point derived from its role
  // and kernel ID. Every other combination, such as an intrinsic on a native backend or a prepared
  // call on a non-native one, must carry no entry point at all.
  if (kind == kPreparedCallPayloadKind && native_direct_route(policy.backend)) {
    // Has to come before the comparison below, which dereferences the kernel ID to derive the
    // expected name.
    if (!kernel) fail(ErrorKind::InvalidArgument, "{} native prepared call has no prepared-kernel ID", label);
    if (!has_entry_point || entry_point->as_string() != native_direct_entry_point(role_text, *kernel)) {
      fail(ErrorKind::InvalidArgument, "{} native prepared call has a noncanonical entry point", label);
    }
  } else if (has_entry_point) {
    fail(ErrorKind::InvalidArgument, "{} non-native payload carries a native entry point", label);
  }

  const std::string contract_label = labelled(label, "intrinsic contract digest");
  // Three cases follow: a prepared call must not carry a contract digest, a contribution intrinsic
  // must carry one, and an intrinsic in another role may have it or leave it out. A digest that is
  // present must also parse and be nonzero, whatever the kind.
  const std::optional<std::string_view> contract =
      json_optional_nonempty_str(binding, "intrinsic_contract_digest", contract_label);
  if (contract) parse_nonzero_sha256_hex(*contract, contract_label);
  if (contract && !intrinsic) {
    fail(ErrorKind::InvalidArgument, "{} non-intrinsic payload carries an intrinsic contract digest", label);
  }
  if (!contract && intrinsic && role == DirectExecutorRole::Contribution) {
    fail(ErrorKind::InvalidArgument, "{} contribution intrinsic has no certified contract digest", label);
  }

  const std::string paths_label = labelled(label, "payload paths");
  check_nonempty_strings(json_required_array(binding, "payload_paths", paths_label), paths_label);

  DirectTemplateRoute route;
  route.executor = executor;
  route.role = static_cast<std::uint16_t>(role);
  // An empty optional compares unequal to the name, so an entry without a runtime template takes
  // the evaluator branch.
  if (runtime_template == kIdentityFinalizeIntrinsic) {
    // Checked before this entry's own contract, so a second finalizer is reported as a duplicate
    // even if it is malformed too.
    if (seen.identity_finalizer) {
      fail(ErrorKind::InvalidArgument, "direct-template catalog contains more than one generic identity finalizer");
    }
    seen.identity_finalizer = true;
    // The finalizer must be an intrinsic in the finalization role with no prepared kernel, which
    // is why this branch adds nothing to the kernel set.
    if (role != DirectExecutorRole::Finalization || !intrinsic || kernel) {
      fail(ErrorKind::InvalidArgument, "{} has an invalid identity-finalizer contract", label);
    }
    // The evaluator binding and permutation stay at the route's defaults, although the catalog
    // entry itself keeps the binding ID as written.
    route.kind = DirectTemplateRoute::kIdentityFinalizer;
  } else {
    // Intrinsics need not name a kernel, and inserting an ID that is already present changes
    // nothing.
    if (kernel) seen.prepared_kernel_ids.insert(*kernel);
    route.kind = DirectTemplateRoute::kEvaluator;
    route.evaluator_binding = evaluator_binding;
    route.parent_permutation[0] = static_cast<std::uint8_t>(order[0]);
    route.parent_permutation[1] = static_cast<std::uint8_t>(order[1]);
  }
  // Reached once all binding checks have passed, so each accepted entry adds exactly one route and
  // the routes stay in executor order.
  routes.push_back(route);
}

// Entry i, in the order of the entry steps.
DirectTemplateEntry read_entry(const JsonValue& element, std::size_t index, const CatalogPolicy& policy,
                               EntriesSeen& seen, std::vector<DirectTemplateRoute>& routes) {
  const std::string label = fmt::format("direct template {}", index);
  const JsonObject& entry = json_as_object(element, label);
  check_direct_template_fields(entry, kEntryFields, {}, label);
  json_expect_str(entry, "abi", kDirectTemplateCatalogAbi, label);

  // The hash leaves out `semantic_digest`, since a digest cannot cover its own text. It is
  // compared before the remaining fields are interpreted, so an altered entry is reported as an
  // Integrity failure rather than by whichever field rule it happens to break.
  const Sha256Digest computed = semantic_digest_without_field(element, "semantic_digest", label);
  if (json_required_digest(entry, "semantic_digest", labelled(label, "semantic digest")) != computed) {
    fail(ErrorKind::Integrity, "{} semantic digest does not match its canonical payload", label);
  }

  const std::uint32_t executor = json_required_u32(entry, "direct_executor_id", labelled(label, "executor ID"));
  // An index beyond u32 could not equal any executor ID; testing it first reports the real cause
  // instead of an ID mismatch.
  if (index > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "direct-template executor count exceeds u32");
  }
  // The ID must equal the position, so the entry at index 3 must say 3. Later stages can then
  // index `entries` by executor ID, and gaps, duplicates and reordering are all refused.
  if (executor != index) {
    fail(ErrorKind::InvalidArgument, "{} has executor ID {}, expected dense ID {}", label, executor, index);
  }

  const std::uint32_t evaluator_binding =
      json_required_u32(entry, "evaluator_binding_id", labelled(label, "evaluator-binding ID"));
  const std::string_view role_text = json_required_str(entry, "role", labelled(label, "role"));
  const DirectExecutorRole role = parse_direct_role(role_text, label);
  // The operation is fixed by the role. Requiring the field to match here is what lets the same
  // name be stored below as the text that was written.
  json_expect_str(entry, "destination_operation", direct_destination_operation_name(role), label);
  json_expect_str(entry, "backend", policy.backend, label);
  json_expect_str(entry, "target_triple", policy.target_triple, label);
  const bool portable = json_required_bool(entry, "portable", labelled(label, "portable flag"));
  const std::uint32_t level = json_required_u32(entry, "optimization_level", labelled(label, "optimization level"));
  // Together with the backend and target triple above, this holds each entry to the header's
  // settings, so one catalog cannot mix portable and native templates or optimization levels.
  if (portable != policy.portable || level != policy.optimization_level) {
    fail(ErrorKind::InvalidArgument, "{} backend policy does not match its catalog", label);
  }
  json_expect_str(entry, "simd_axis", kDirectSimdAxis, label);
  const bool aliasing = json_required_bool(entry, "destination_aliasing", labelled(label, "destination aliasing"));
  if (!direct_destination_aliasing_holds(role_text, aliasing)) {
    fail(ErrorKind::InvalidArgument, "{} has an invalid destination-aliasing contract", label);
  }
  // These three are checked for presence and form, and their values are not kept in the entry.
  json_required_nonempty_str(entry, "template_id", labelled(label, "template ID"));
  json_required_nonempty_str(entry, "evaluator_resolver_key", labelled(label, "evaluator resolver key"));
  json_required_digest(entry, "exact_expression_digest", labelled(label, "exact-expression digest"));

  // Runs before the counts are copied, so the loop below meets only nonzero u32 values and as many
  // of them as the parent arity.
  validate_direct_template_shape(entry, label);

  DirectTemplateEntry out;
  out.role = role_text;
  out.destination_operation = direct_destination_operation_name(role);
  const JsonArray& counts =
      json_required_array(entry, "parent_component_counts", labelled(label, "parent component counts"));
  out.parent_component_counts.reserve(counts.size());
  for (std::size_t k = 0; k < counts.size(); ++k) {
    out.parent_component_counts.push_back(json_value_u32(counts[k], fmt::format("{} parent component {}", label, k)));
  }
  out.direct_executor_id = executor;
  out.destination_component_count =
      json_required_u32(entry, "destination_component_count", labelled(label, "destination component count"));
  out.momentum_operand_count =
      json_required_u32(entry, "momentum_operand_count", labelled(label, "momentum operand count"));
  out.evaluator_binding_id = evaluator_binding;

  // Fills in `runtime_template` and `prepared_kernel_id`, the two members not set above, and
  // appends the route.
  read_payload_binding(entry, label, role_text, role, evaluator_binding, executor, policy, seen, out, routes);
  return out;
}

}  // namespace direct_template_catalog_reading

void validate_direct_template_shape(const JsonObject& entry, std::string_view label) {
  using direct_template_catalog_reading::labelled;
  // The arity serves to check the length of the count list and is not stored: an arity of 2 with
  // counts [4, 4] passes, while 2 with [4] fails. With arity 0 the list must be empty.
  const std::uint32_t arity = json_required_u32(entry, "parent_arity", labelled(label, "parent arity"));
  const JsonArray& counts =
      json_required_array(entry, "parent_component_counts", labelled(label, "parent component counts"));
  if (counts.size() != arity) {
    fail(ErrorKind::InvalidArgument, "{} parent component counts do not match parent arity", label);
  }
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (json_value_u32(counts[k], fmt::format("{} parent component {}", label, k)) == 0) {
      fail(ErrorKind::InvalidArgument, "{} parent component {} is empty", label, k);
    }
  }
  // Zero is accepted for these three, unlike the component counts; they must just be present and
  // fit u32.
  for (const std::string_view field : {"coupling_slot_count", "momentum_operand_count", "parameter_slot_count"}) {
    json_required_u32(entry, field, labelled(label, field));
  }
  if (json_required_u32(entry, "destination_component_count", labelled(label, "destination component count")) == 0) {
    fail(ErrorKind::InvalidArgument, "{} destination component count must be positive", label);
  }
  // A power of two such as 64 passes, while 0 and 48 do not.
  if (!direct_alignment_holds(json_required_u32(entry, "alignment_bytes", labelled(label, "alignment")))) {
    fail(ErrorKind::InvalidArgument, "{} alignment must be a positive power of two", label);
  }
  const std::string ids_label = labelled(label, "semantic template IDs");
  check_nonempty_strings(json_required_array(entry, "semantic_template_ids", ids_label), ids_label);
}

DirectTemplateCatalog read_bridge_direct_template_catalog(std::string_view text,
                                                          const Sha256Digest& requested_pack_digest,
                                                          const Sha256Digest& template_catalog_digest,
                                                          const Sha256Digest& compiled_model_digest) {
  using namespace direct_template_catalog_reading;
  // Kept in a local for the whole read, because the header and entry steps work on references and
  // views into it.
  const JsonValue value = parse_canonical_catalog(text);
  const JsonObject& catalog = json_as_object(value, kCatalogLabel);
  check_direct_template_fields(catalog, kHeaderFields, {}, kCatalogLabel);
  json_expect_str(catalog, "abi", kDirectTemplateCatalogAbi, kCatalogLabel);
  json_expect_str(catalog, "backend_abi", kDirectBackendAbi, kCatalogLabel);
  json_expect_str(catalog, "canonicalization_abi", kCanonicalJsonAbi, kCatalogLabel);

  DirectTemplateCatalog out;
  out.catalog_digest = json_required_digest(catalog, "catalog_digest", "direct-template catalog digest");
  // The digest field is removed before hashing, as in the entries. The entries are part of the
  // hashed value, so a change in any of them also shows up here.
  if (semantic_digest_without_field(value, "catalog_digest", "direct-template catalog semantic payload") !=
      out.catalog_digest) {
    fail(ErrorKind::Integrity, "direct-template catalog digest does not match its canonical payload");
  }
  out.prepared_kernel_pack_digest =
      json_required_digest(catalog, "prepared_kernel_pack_digest", "direct-template prepared-kernel pack digest");
  // The self-check above shows that the catalog agrees with itself; this and the next two
  // comparisons tie it to the pack, template catalog and model the caller asked for.
  if (out.prepared_kernel_pack_digest != requested_pack_digest) {
    fail(ErrorKind::Integrity, "direct-template catalog prepared-kernel pack digest does not match the requested pack");
  }
  if (json_required_digest(catalog, "recurrence_template_catalog_digest", "direct-template semantic catalog digest") !=
      template_catalog_digest) {
    fail(ErrorKind::Integrity, "direct-template catalog does not match the authenticated recurrence template");
  }
  if (json_required_digest(catalog, "compiled_model_digest", "direct-template compiled-model digest") !=
      compiled_model_digest) {
    fail(ErrorKind::Integrity, "direct-template catalog does not match the authenticated compiled model");
  }
  // The caller supplies nothing to compare these three with, so they are checked as digest texts
  // and then dropped.
  json_required_digest(catalog, "prepared_kernel_contract_digest", "direct-template prepared-kernel contract digest");
  json_required_digest(catalog, "prepared_kernel_payload_digest", "direct-template prepared-kernel payload digest");
  json_required_digest(catalog, "optimization_settings_digest", "direct-template optimization-settings digest");

  CatalogPolicy policy;
  policy.backend = json_required_str(catalog, "backend", "direct-template backend");
  // Settling the backend here matters to the policy check below, whose error branch takes anything
  // other than "jit" to be C++ or ASM.
  if (policy.backend != "jit" && policy.backend != "cpp" && policy.backend != "asm") {
    fail(ErrorKind::InvalidArgument, "direct-template catalog has unsupported backend {}", policy.backend);
  }
  policy.target_triple = json_required_nonempty_str(catalog, "target_triple", "direct-template target triple");
  policy.portable = json_required_bool(catalog, "portable", "direct-template portable flag");
  policy.optimization_level = json_required_u32(catalog, "optimization_level", "direct-template optimization level");
  // The rule looks at backend, portable flag and level together; the branches inside only choose
  // the message that fits the backend.
  if (!direct_code_generation_policy_holds(policy.backend, policy.portable, policy.optimization_level)) {
    if (policy.backend == "jit") {
      fail(ErrorKind::InvalidArgument, "prepared direct JIT catalogs must use portable OstRel O2");
    }
    fail(ErrorKind::InvalidArgument, "prepared direct C++/ASM catalogs must be target-native");
  }

  const JsonArray& templates = json_required_array(catalog, "templates", "direct-template templates");
  if (templates.empty()) fail(ErrorKind::InvalidArgument, "direct-template executor catalog must not be empty");
  // Lives across the whole loop, since a duplicate finalizer and the number of distinct kernels
  // show only over several entries.
  EntriesSeen seen;
  std::vector<DirectTemplateRoute> routes;
  routes.reserve(templates.size());
  out.entries.reserve(templates.size());
  for (std::size_t i = 0; i < templates.size(); ++i) {
    out.entries.push_back(read_entry(templates[i], i, policy, seen, routes));
  }
  // Built last, from the full list of routes, and given the catalog digest that was verified
  // above.
  out.mapping = build_prepared_direct_template_mapping(out.catalog_digest, routes);
  // Counts distinct IDs, not entries: kernels 5, 5 and 7 give 2, and a catalog that names no
  // kernel gives 0.
  out.prepared_kernel_count = seen.prepared_kernel_ids.size();
  return out;
}

}  // namespace trindle::builder_bridge
