/*
 * Turns a batch of projection texts into encoded seeds in whole-batch passes: the texts are read,
 * the kernel pack digest is compared, the seeds are built, an optional callback judges them, and
 * then they are encoded. A failure in one pass ends the call before the next pass starts, so no
 * partial result comes back. The build and encode passes take their input list by value, which
 * frees it when the pass returns. The passes that read, build and encode wrap an error with the
 * item's index and keep its kind. One `SeedBuildContext` of references is shared by the builds of
 * a batch.
 */
#include "recurrence/on_the_fly/seed_builder.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "json/json_error.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/seed_codec.hpp"
#include "recurrence/on_the_fly/seed_pairing_classes.hpp"
#include "recurrence/on_the_fly/source_builder.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"
#include "recurrence/on_the_fly/template_codes.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_loading.hpp"

namespace trindle {
namespace seed_builder_steps {

[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

// Room for `count` entries; InvalidArgument "on-the-fly recurrence: {what} allocation failed: {reason}".
template <typename T>
void reserve_list(std::vector<T>& list, std::size_t count, std::string_view what) {
  const std::string_view failure = allocation_failure([&] { list.reserve(count); });
  if (!failure.empty()) fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} allocation failed: {}", what, failure);
}

OnTheFlyProcessSeedProjectionV1 read_projection(std::string_view text) {
  if (text.empty()) refuse(ErrorKind::InvalidArgument, "on-the-fly source projection JSON must not be empty");
  OnTheFlyProcessSeedProjectionV1 projection;
  try {
    projection = read_on_the_fly_process_seed_projection(text);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: invalid on-the-fly source projection JSON: {}",
         error.message());
  }
  // The version is judged after the whole text was read, so a text the reader rejects is reported
  // as invalid JSON whatever version it states.
  if (projection.schema_version != 1) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: unsupported on-the-fly source projection schema version {}",
         projection.schema_version);
  }
  return projection;
}

// The fermion pairing's endpoints by slot; none without a fermion pairing.
PairingEndpointMap pairing_endpoints(const std::optional<FermionPairingProjection>& pairing) {
  PairingEndpointMap endpoints;
  if (!pairing) return endpoints;
  for (const PairingEndpointProjection& endpoint : pairing->endpoints) {
    const Sha256Digest contract = parse_semantic_digest_hex(endpoint.contract_digest, "pairing endpoint contract digest");
    // `try_emplace` leaves the first entry in place and returns false for a known slot, so a
    // second endpoint for slot 3 is refused even when it equals the first.
    if (!endpoints.try_emplace(endpoint.source_slot, SourcePairingEndpoint{endpoint.color_orientation, contract}).second) {
      refuse(ErrorKind::Integrity, "pairing endpoint repeats a source slot");
    }
  }
  // One direction only: classes without endpoints pass this test and go on to
  // `build_seed_pairing_class` with an empty map.
  if (!endpoints.empty() && pairing->classes.empty()) refuse(ErrorKind::Integrity, "pairing endpoints have no pairing classes");
  return endpoints;
}

// At most one real prepared projection (component 0, prepared slot present) per parameter.
void check_parameter_projection(std::span<const ParameterProjection> parameters) {
  std::set<std::uint32_t> real_prepared;
  for (const ParameterProjection& parameter : parameters) {
    // Rows of another component and rows without a prepared slot may repeat a template ID. With ID
    // 7, the rows (component 0, prepared) and (component 1, prepared) pass, while a second
    // (component 0, prepared) row is refused.
    if (parameter.component != 0 || !parameter.prepared_parameter_id) continue;
    if (!real_prepared.insert(parameter.parameter_template_id).second) {
      refuse(ErrorKind::Integrity, "parameter projection repeats a real prepared parameter");
    }
  }
}

std::vector<PairingClass> pairing_classes(const std::optional<FermionPairingProjection>& pairing,
                                          const PairingEndpointMap& endpoints) {
  std::vector<PairingClass> classes;
  if (!pairing) return classes;
  classes.reserve(pairing->classes.size());
  for (const PairingClassProjection& projection : pairing->classes) {
    classes.push_back(build_seed_pairing_class(endpoints, projection));
  }
  return classes;
}

// One hierarchy weight and optional limit per model coupling order, in model order.
struct CouplingPolicyColumns {
  // Entry i of both lists belongs to model order i, so they grow together. An empty limit means
  // the projection sets none, which differs from a limit of 0.
  std::vector<std::uint32_t> hierarchies;
  std::vector<std::optional<std::uint32_t>> limits;
};

// The projection gives names in its own order; the result is columns in model order. For model
// orders A and B, the weights B=2 and A=1 and the limit B=0 give hierarchies {1, 2} and limits
// {none, 0}.
CouplingPolicyColumns coupling_policy(const OnTheFlyProcessSeedProjectionV1& projection,
                                      std::span<const std::string_view> model_orders) {
  CouplingHierarchyMap hierarchies;
  for (const CouplingHierarchyProjection& hierarchy : projection.coupling_hierarchies) {
    // The insertion is the last operand, so it runs for a nonempty name with a positive weight,
    // and its failure means the name was seen before.
    if (hierarchy.name.empty() || hierarchy.hierarchy == 0 ||
        !hierarchies.try_emplace(hierarchy.name, hierarchy.hierarchy).second) {
      refuse(ErrorKind::InvalidArgument, "coupling hierarchies require nonempty unique names and positive weights");
    }
  }
  // The maximum is any u32: a limit of 0 allows only the order's absence.
  std::map<std::string, std::uint32_t, std::less<>> limits;
  for (const CouplingLimitProjection& limit : projection.coupling_limits) {
    if (limit.name.empty() || !limits.try_emplace(limit.name, limit.maximum).second) {
      refuse(ErrorKind::InvalidArgument, "coupling limits require nonempty unique model-order names");
    }
  }
  // The loop below looks limits up by model order, so an unknown name could go unnoticed there:
  // with one such limit and two model orders, the size test at the end passes.
  for (const auto& [name, maximum] : limits) {
    if (std::ranges::find(model_orders, std::string_view(name)) == model_orders.end()) {
      refuse(ErrorKind::Integrity, "source projection names a coupling limit absent from the template catalog");
    }
  }
  CouplingPolicyColumns columns;
  columns.hierarchies.reserve(model_orders.size());
  columns.limits.reserve(model_orders.size());
  for (const std::string_view name : model_orders) {
    columns.hierarchies.push_back(resolve_model_order_hierarchy(hierarchies, name));
    const auto limit = limits.find(name);
    columns.limits.push_back(limit == limits.end() ? std::nullopt : std::optional<std::uint32_t>(limit->second));
  }
  // A surplus hierarchy is not met in the loop, which asks by model order; it shows in the sizes,
  // as with three weights for two orders.
  if (hierarchies.size() != model_orders.size() || limits.size() > model_orders.size()) {
    refuse(ErrorKind::Integrity, "source projection names a coupling hierarchy or limit absent from the template catalog");
  }
  return columns;
}

// What a seed build reads besides its projection.
struct SeedBuildContext {
  // The context owns nothing, so the view, the decoded catalogs, the mapping and the digest must
  // outlive it.
  const RecurrenceTemplateView& view;
  const TemplateCatalogView& catalogs;
  const PreparedDirectTemplateMapping& direct_templates;
  const Sha256Digest& prepared_kernel_pack_digest;
};

// Every manifest that carries a seed lists its legs as the seed's source anchors, in slot order;
// the load accepts them only with labels that are not zero and name one leg each, and the initial
// legs before the final ones.
void check_canonical_legs(const OnTheFlyProcessSeed& seed) {
  // Labels need to be distinct but not ascending: initial 2, initial 1, final 3 passes, while
  // initial 1, final 3, initial 2 fails at the third anchor.
  std::set<std::uint32_t> labels;
  bool final_seen = false;
  for (const SourceAnchor& anchor : seed.source_anchors) {
    if (anchor.public_label == 0 || !labels.insert(anchor.public_label).second || (anchor.is_initial && final_seen)) {
      fail(ErrorKind::Integrity, "on-the-fly external-leg order or identity is not canonical");
    }
    final_seen = final_seen || !anchor.is_initial;
  }
}

// The order of the steps decides which error a projection with several faults reports. It also
// feeds data forward: the endpoints are needed by both the anchors and the classes, and the
// parameter rows are checked for repeats before the anchors use them.
OnTheFlyProcessSeed build_seed(const OnTheFlyProcessSeedProjectionV1& projection, const SeedBuildContext& context) {
  validate_permutation(projection.external_permutation, projection.external_sources.size(),
                       "source-projection external permutation");
  const PairingEndpointMap endpoints = pairing_endpoints(projection.fermion_pairing);
  check_parameter_projection(projection.parameter_projection);
  std::vector<SourceAnchor> anchors =
      build_source_anchors(projection.external_sources, context.view, context.catalogs, context.direct_templates,
                           endpoints, projection.parameter_projection);
  std::vector<PairingClass> classes = pairing_classes(projection.fermion_pairing, endpoints);
  CouplingPolicyColumns policy = coupling_policy(projection, context.catalogs.coupling_order_names);

  const ExactComplexRational factor =
      parse_exact_complex_factor(projection.normalization.factor, "on-the-fly normalization factor");
  // The digests tie the seed to its inputs: the process and normalization digests are parsed from
  // the projection's text, the others are copied from the view, the mapping and the requested
  // pack.
  ProcessSeedDigests digests;
  digests.process_digest = parse_semantic_digest_hex(projection.process_digest, "process digest");
  digests.compiled_model_digest = context.view.compiled_model_digest;
  digests.recurrence_template_catalog_digest = context.view.catalog_digest;
  digests.prepared_kernel_pack_digest = context.prepared_kernel_pack_digest;
  digests.recurrence_direct_template_catalog_digest = context.direct_templates.catalog_digest;
  digests.normalization_semantic_digest =
      parse_semantic_digest_hex(projection.normalization.semantic_digest, "normalization semantic digest");

  OnTheFlyProcessSeed seed =
      assemble_process_seed(digests, projection.normalization.convention, factor, std::move(anchors),
                            projection.external_permutation, projection.coupling_order_policy,
                            std::move(policy.hierarchies), std::move(policy.limits), std::move(classes));
  check_canonical_legs(seed);
  return seed;
}

// Every text read, in order; the projections are not judged beyond their schema version yet.
std::vector<OnTheFlyProcessSeedProjectionV1> read_projections(std::span<const std::string_view> texts) {
  std::vector<OnTheFlyProcessSeedProjectionV1> projections;
  reserve_list(projections, texts.size(), "process-projection");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    try {
      projections.push_back(read_projection(texts[i]));
    } catch (const TrindleError& error) {
      fail(error.kind(), "on-the-fly process seed projection at index {} failed: {}", i, error.message());
    }
  }
  return projections;
}

// The seeds of `projections`, which are released when this returns.
std::vector<OnTheFlyProcessSeed> build_seeds(std::vector<OnTheFlyProcessSeedProjectionV1> projections,
                                             const SeedBuildContext& context) {
  std::vector<OnTheFlyProcessSeed> seeds;
  reserve_list(seeds, projections.size(), "process-seed");
  for (std::size_t i = 0; i < projections.size(); ++i) {
    try {
      // `build_seed` takes the projection by const reference, so its digest text is still intact
      // for the message below. It is quoted as text because parsing it may be the step that
      // failed.
      seeds.push_back(build_seed(projections[i], context));
    } catch (const TrindleError& error) {
      fail(error.kind(), "on-the-fly process seed at index {} (process digest {}) failed: {}", i,
           projections[i].process_digest, error.message());
    }
  }
  return seeds;
}

std::vector<std::vector<std::uint8_t>> encode_seeds(std::vector<OnTheFlyProcessSeed> seeds) {
  std::vector<std::vector<std::uint8_t>> encoded;
  reserve_list(encoded, seeds.size(), "encoded process-seed");
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    try {
      encoded.push_back(encode_on_the_fly_process_seed(seeds[i]));
    } catch (const TrindleError& error) {
      fail(error.kind(), "on-the-fly process seed encoding at index {} failed: {}", i, error.message());
    }
  }
  return encoded;
}

}  // namespace seed_builder_steps

std::vector<std::vector<std::uint8_t>> build_on_the_fly_process_seeds(
    std::span<const std::string_view> projection_texts, const RecurrenceTemplate& validated,
    const PreparedDirectTemplateMapping& direct_templates, const Sha256Digest& prepared_kernel_pack_digest,
    const std::function<void(const OnTheFlyProcessSeed&)>& check_seed) {
  using namespace seed_builder_steps;
  std::vector<OnTheFlyProcessSeedProjectionV1> projections = read_projections(projection_texts);
  const RecurrenceTemplateView& view = validated.view();
  // This has to hold before seeds are built, since `build_seed` itself copies the requested digest
  // into the seed without comparing it.
  if (prepared_kernel_pack_digest != view.prepared_pack_digest) {
    refuse(ErrorKind::Integrity, "on-the-fly source projection names a different prepared-kernel pack");
  }
  const TemplateCatalogView catalogs = decode_template_catalogs(view);
  const SeedBuildContext context{view, catalogs, direct_templates, prepared_kernel_pack_digest};
  std::vector<OnTheFlyProcessSeed> seeds = build_seeds(std::move(projections), context);
  // An empty `std::function` would throw when called, hence the test. The seeds are judged in a
  // loop of their own, so one refused seed stops the batch before anything is encoded.
  if (check_seed) {
    for (const OnTheFlyProcessSeed& seed : seeds) check_seed(seed);
  }
  return encode_seeds(std::move(seeds));
}

// The loader takes the verifier's result as its argument, so a failed verification ends the call
// before loading starts.
RecurrenceTemplateInput parse_template_catalog_value(const JsonValue& catalog) {
  return load_semantic_template_catalog(verify_semantic_catalog_digests(catalog));
}

}  // namespace trindle
