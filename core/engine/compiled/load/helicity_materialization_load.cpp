/*
 * Checks how a helicity recurrence proof was turned into the currents and roots of the final
 * runtime schema, and builds the routes the runtime uses. The entry point at the end compares
 * counts and bounds the current map, which the later steps rely on when they index without tests.
 * A check chosen by strategy then matches currents to proof classes and returns the sorted
 * residual currents. Source routes, amplitude routes and selector schedules follow, the amplitude
 * routes using that residual list to keep proven roots apart from unproven currents. A failed
 * check throws, so no partial result is returned.
 */
#include "engine/compiled/load/helicity_materialization_load.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <tuple>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/helicity_recurrence.hpp"
#include "engine/compiled/load/helicity_schema.hpp"

namespace trindle {
namespace {

// Whether a current slot of the final runtime schema can stand for a proof class: the same source
// flag, and no labels or the class's labels.
bool slot_matches_class(const HelicityCurrentSlot& slot, const HelicityRecurrenceClassManifest& c) {
  return slot.is_source == c.source_class &&
         (slot.external_labels.empty() || std::ranges::equal(slot.external_labels, c.external_labels));
}

IdList sorted_ids(IdList ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A binary search, so the list has to be in increasing order; the residual currents get that order
// from sorted_ids.
bool contains_id(std::span<const std::uint64_t> sorted, std::uint64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

// Returns a pointer into the class's own member list, or null when no member carries the
// representative id. The caller has to turn null into an error before using the factor.
const HelicityCurrentReplayMemberManifest* representative_member(const HelicityRecurrenceClassManifest& c) {
  for (const HelicityCurrentReplayMemberManifest& member : c.members) {
    if (member.current_id == c.representative_current_id) return &member;
  }
  return nullptr;
}

// The domains a set of routes covers, against the nonzero complete domains.
class DomainCoverage {
 public:
  // Keeps a reference to the domain sets, which therefore have to outlive this object, and one
  // covered flag per domain.
  explicit DomainCoverage(const SelectorDomainSets& domains) : domains_(domains), covered_(domains.complete.size(), 0) {}
  void add(std::span<const std::uint64_t> ids) {
    // Ids are not bounded here, so callers run check_selector_domain_list on them first. Several
    // routes may cover the same domain.
    for (const std::uint64_t id : ids) covered_[id] = 1;
  }
  bool exactly_nonzero_complete() const {
    for (std::size_t d = 0; d < covered_.size(); ++d) {
      // The match is exact in both directions. With complete flags 1, 1, 0 and structural zero
      // flags 0, 1, 0, domain 0 has to be covered, while covering domain 1 or 2 fails just as
      // missing domain 0 does.
      const bool nonzero_complete = domains_.complete[d] != 0 && domains_.structural_zero[d] == 0;
      if ((covered_[d] != 0) != nonzero_complete) return false;
    }
    return true;
  }

 private:
  const SelectorDomainSets& domains_;
  std::vector<std::uint8_t> covered_;
};

// A final root whose parents and output index are within the schema, its output index seen once.
bool root_in_schema(const HelicityFinalRuntimeSchema& schema, std::uint64_t j, std::vector<std::uint8_t>& seen_outputs) {
  // The caller has to keep `j` below the number of roots. Since output indices are below that
  // number and unique, they form a permutation once every root has passed: 2, 0, 1 is accepted,
  // and 2, 0, 2 fails at the third root.
  const HelicityAmplitudeRoot& root = schema.amplitude_roots[j];
  const std::uint64_t currents = schema.current_slots.size();
  if (root.left_current_id >= currents || root.right_current_id >= currents ||
      root.output_index >= schema.amplitude_roots.size() || seen_outputs[root.output_index] != 0) {
    return false;
  }
  seen_outputs[root.output_index] = 1;
  return true;
}

bool depends_on(std::span<const std::uint64_t> residual_currents, const HelicityAmplitudeRoot& root) {
  return contains_id(residual_currents, root.left_current_id) || contains_id(residual_currents, root.right_current_id);
}

// Each proof class shares one materialized root, numbered in class order, and each residual root
// gets its own after them. Routes follow the same order, one per class member and then one per
// residual root. Classes of 2 and 3 members plus 1 residual root make 3 roots and 6 routes: routes
// 0 and 1 use root 0, routes 2 to 4 use root 1, and route 5 uses root 2.
std::vector<HelicityMaterializedAmplitudeRoute> quotient_amplitude_routes(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& in,
    std::span<const std::uint64_t> residual_currents) {
  const HelicityRecurrenceManifest& recurrence = in.recurrence;
  const HelicityFinalRuntimeSchema& schema = in.schema;
  std::uint64_t total = 0;
  for (const HelicityAmplitudeReplayClassManifest& c : recurrence.amplitude_classes) total += c.members.size();
  if (!checked_add(total, recurrence.residual_root_ids.size(), total)) {
    throw TrindleError::artifact("helicity materialized route count overflows usize");
  }
  const std::uint64_t classes = recurrence.amplitude_classes.size();
  // Fixing both counts here keeps the running route index `k` within the manifest's list in the
  // loops below.
  if (manifest.materialized_root_count != classes + recurrence.residual_root_ids.size() ||
      manifest.amplitude_routes.size() != total) {
    throw TrindleError::artifact("helicity materialized amplitude routes do not match proof class and residual coverage");
  }
  std::vector<std::uint8_t> seen_outputs(schema.amplitude_roots.size(), 0);
  for (std::uint64_t j = 0; j < schema.amplitude_roots.size(); ++j) {
    const double w = schema.amplitude_roots[j].helicity_weight;
    // A quotient root has to have weight 1 within 1e-12, whereas a retained root may have any
    // positive finite weight, which its route factor then offsets. The negated comparison follows
    // the finiteness test, so NaN and infinity are rejected too.
    if (!root_in_schema(schema, j, seen_outputs) || !std::isfinite(w) || !(std::fabs(w - 1.0) <= 1e-12)) {
      fail(ErrorKind::Artifact, "helicity materialized amplitude root {} is inconsistent with the final runtime schema", j);
    }
  }

  DomainCoverage coverage(in.domains);
  std::vector<HelicityMaterializedAmplitudeRoute> routes;
  routes.reserve(manifest.amplitude_routes.size());
  std::uint64_t k = 0;
  for (std::uint64_t c = 0; c < classes; ++c) {
    const HelicityAmplitudeReplayClassManifest& amplitude_class = recurrence.amplitude_classes[c];
    // The shared root stands for the representative member, so its factor is the reference against
    // which the routes of the class are checked.
    const auto representative =
        std::find_if(amplitude_class.members.begin(), amplitude_class.members.end(),
                     [&](const auto& m) { return m.root_id == amplitude_class.representative_root_id; });
    if (representative == amplitude_class.members.end()) {
      fail(ErrorKind::Artifact, "helicity amplitude class {} has no representative factor",
           trindle::quoted(amplitude_class.class_id));
    }
    // Class `c` owns schema root `c`. A proven root has to rest on proven currents on both sides,
    // or its replay to the other members would not be backed by the proof.
    if (depends_on(residual_currents, schema.amplitude_roots[c])) {
      fail(ErrorKind::Artifact, "proven helicity materialized amplitude root {} depends on a residual current", c);
    }
    for (const HelicityAmplitudeReplayMemberManifest& member : amplitude_class.members) {
      const HelicityMaterializedAmplitudeRouteManifest& r = manifest.amplitude_routes[k];
      const auto label = [k] { return fmt::format("helicity materialized amplitude route {}", k); };
      check_recurrence_factor(label, r.factor);
      check_selector_domain_list(r.selector_domain_ids, in.domains.complete, label, false);
      // The route factor takes the representative to the member, so route times representative has
      // to give the member's factor. For a representative of i and a member of -1 the route has to
      // hold i, as i x i = -1. For the representative itself the route factor is 1 within the
      // tolerance.
      if (r.materialized_root_id != c || r.selector_domain_ids != member.selector_domain_ids || r.residual ||
          !factor_within_tolerance(multiply_factors(r.factor, representative->factor), member.factor)) {
        fail(ErrorKind::Artifact, "helicity materialized amplitude route {} disagrees with its proof member", k);
      }
      coverage.add(r.selector_domain_ids);
      routes.push_back({r.selector_domain_ids, c, r.factor, false});
      ++k;
    }
  }
  // `k` carries on from the class loop, so residual routes come after all the proven ones.
  for (std::uint64_t i = 0; i < recurrence.residual_root_ids.size(); ++i, ++k) {
    const HelicityMaterializedAmplitudeRouteManifest& r = manifest.amplitude_routes[k];
    check_selector_domain_list(
        r.selector_domain_ids, in.domains.complete,
        [k] { return fmt::format("helicity residual materialized amplitude route {}", k); }, false);
    // A residual root is not replayed, so it serves exactly one domain and its factor has to be
    // the bit-exact identity.
    if (r.materialized_root_id != classes + i || r.selector_domain_ids.size() != 1 || !r.residual ||
        !is_identity_factor(r.factor)) {
      fail(ErrorKind::Artifact, "helicity residual materialized amplitude route {} is inconsistent", k);
    }
    coverage.add(r.selector_domain_ids);
    routes.push_back({r.selector_domain_ids, classes + i, r.factor, true});
  }
  if (!coverage.exactly_nonzero_complete()) {
    throw TrindleError::artifact(
        "helicity materialized amplitude routes do not cover exactly the nonzero complete selector domains");
  }
  return routes;
}

// Keeps every proof root, so route `j`, materialized root `j` and proof root `j` are the same
// position. The proof's members and residual roots are first laid out by root id, in whatever
// order they are listed, and the routes are then checked against that table.
std::vector<HelicityMaterializedAmplitudeRoute> retained_amplitude_routes(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& in,
    std::span<const std::uint64_t> residual_currents) {
  const HelicityRecurrenceManifest& recurrence = in.recurrence;
  const HelicityFinalRuntimeSchema& schema = in.schema;
  if (manifest.materialized_root_count != recurrence.amplitude_root_count ||
      manifest.amplitude_routes.size() != manifest.materialized_root_count) {
    throw TrindleError::artifact("retained helicity amplitude routes must cover every proof root");
  }
  struct ProofRootSlot {
    // Points into the recurrence manifest rather than copying the list, and stays null for a
    // residual root.
    const std::vector<std::uint64_t>* domains = nullptr;  // a proven root's member domains
    bool filled = false;
    bool residual = false;
  };
  const std::uint64_t count = manifest.materialized_root_count;  // the number of routes
  std::vector<ProofRootSlot> slots(static_cast<std::size_t>(count));
  for (const HelicityAmplitudeReplayClassManifest& c : recurrence.amplitude_classes) {
    for (const HelicityAmplitudeReplayMemberManifest& member : c.members) {
      // The range test comes first because the id indexes `slots`. An id out of range and a
      // repeated id give the same error.
      if (member.root_id >= count || slots[member.root_id].filled) {
        fail(ErrorKind::Artifact, "retained helicity amplitude root {} is covered more than once", member.root_id);
      }
      slots[member.root_id] = {&member.selector_domain_ids, true, false};
    }
  }
  for (const std::uint64_t root : recurrence.residual_root_ids) {
    if (root >= count || slots[root].filled) {
      fail(ErrorKind::Artifact, "retained helicity residual root {} overlaps another proof root", root);
    }
    slots[root] = {nullptr, true, true};
  }
  // The ids are already known to be in range and distinct, so one empty slot means that a proof
  // root is in neither a class nor the residual list.
  if (std::any_of(slots.begin(), slots.end(), [](const ProofRootSlot& t) { return !t.filled; })) {
    throw TrindleError::artifact("retained helicity amplitude routes do not cover the proof root space");
  }

  DomainCoverage coverage(in.domains);
  std::vector<std::uint8_t> seen_outputs(schema.amplitude_roots.size(), 0);
  std::vector<HelicityMaterializedAmplitudeRoute> routes;
  routes.reserve(slots.size());
  for (std::uint64_t j = 0; j < count; ++j) {
    const HelicityMaterializedAmplitudeRouteManifest& r = manifest.amplitude_routes[j];
    const ProofRootSlot& t = slots[j];
    const HelicityAmplitudeRoot& root = schema.amplitude_roots[j];
    const double w = root.helicity_weight;
    if (!root_in_schema(schema, j, seen_outputs) || !std::isfinite(w) || !(w > 0.0)) {
      fail(ErrorKind::Artifact, "retained helicity amplitude root {} is inconsistent with the final runtime schema", j);
    }
    check_selector_domain_list(
        r.selector_domain_ids, in.domains.complete, [j] { return fmt::format("retained helicity amplitude route {}", j); },
        false);
    // The factor offsets the root's weight: weight 4 gives 0.5. It is compared by bits below, so
    // the manifest has to hold the very double this expression yields; an equivalent formula with
    // other rounding, such as the root of 1 / w, could reject valid manifests.
    const double scale = 1.0 / std::sqrt(w);
    const bool agrees = r.materialized_root_id == j && r.residual == t.residual &&
                        (t.residual ? !r.selector_domain_ids.empty() : r.selector_domain_ids == *t.domains) &&
                        std::bit_cast<std::uint64_t>(r.factor[0]) == std::bit_cast<std::uint64_t>(scale) &&
                        std::bit_cast<std::uint64_t>(r.factor[1]) == std::bit_cast<std::uint64_t>(0.0);
    if (!agrees) fail(ErrorKind::Artifact, "retained helicity amplitude route {} disagrees with its proof root", j);
    if (!t.residual && depends_on(residual_currents, root)) {
      fail(ErrorKind::Artifact, "proven retained helicity amplitude root {} depends on a residual current", j);
    }
    coverage.add(r.selector_domain_ids);
    routes.push_back({r.selector_domain_ids, j, r.factor, r.residual});
  }
  if (!coverage.exactly_nonzero_complete()) {
    throw TrindleError::artifact(
        "retained helicity amplitude routes do not cover exactly the nonzero complete selector domains");
  }
  return routes;
}

}  // namespace

// Returns the materialized ids of the residual currents in increasing order. With the map 0, 0, 1,
// 2, a class of proof currents 0 and 1, a class of current 2 and residual current 3, the classes
// take slots 0 and 1 and the result is the single id 2. The proof ids index the map without a
// test, so they have to be below its size already.
IdList check_quotient_materialization(const HelicityRecurrenceManifest& recurrence,
                                      const HelicityRecurrenceMaterializationManifest& manifest,
                                      const HelicityFinalRuntimeSchema& schema) {
  const std::vector<std::uint64_t>& map = manifest.proof_to_materialized_current;
  std::vector<std::uint8_t> covered(schema.current_slots.size(), 0);
  for (const HelicityRecurrenceClassManifest& c : recurrence.recurrence_classes) {
    const std::uint64_t m = map[c.representative_current_id];
    for (const HelicityCurrentReplayMemberManifest& member : c.members) {
      if (map[member.current_id] != m) {
        fail(ErrorKind::Artifact, "helicity recurrence class {} is split across materialized currents",
             trindle::quoted(c.class_id));
      }
    }
    // Members of one class have to merge into one slot, but two classes may not, because a slot
    // can match only one class's replay factors.
    if (covered[m] != 0) fail(ErrorKind::Artifact, "helicity materialized current {} is shared by distinct proof classes", m);
    covered[m] = 1;
    if (!slot_matches_class(schema.current_slots[m], c)) {
      fail(ErrorKind::Artifact, "helicity materialized current {} does not match proof class {}", m,
           trindle::quoted(c.class_id));
    }
  }
  IdList residual;
  for (const std::uint64_t r : recurrence.residual_current_ids) {
    const std::uint64_t m = map[r];
    if (covered[m] != 0) fail(ErrorKind::Artifact, "helicity residual proof current {} overlaps another materialized current", r);
    // Source routes are accepted only for currents with a proof class, so a residual source could
    // never be filled through one.
    if (schema.current_slots[m].is_source) {
      fail(ErrorKind::Artifact, "helicity residual proof current {} materializes as an unrouted source", r);
    }
    covered[m] = 1;
    residual.push_back(m);
  }
  if (std::find(covered.begin(), covered.end(), 0) != covered.end()) {
    throw TrindleError::artifact("helicity proof-to-materialized current map does not cover every final current");
  }
  // The map need not keep the order of the proof ids, so the mapped ids are sorted again for the
  // binary searches that follow.
  return sorted_ids(std::move(residual));
}

IdList check_retained_materialization(const HelicityRecurrenceManifest& recurrence,
                                      const HelicityRecurrenceMaterializationManifest& manifest,
                                      const HelicityFinalRuntimeSchema& schema) {
  // Together with the entry point's comparison against the schema, this makes the proof ids and
  // the final slot ids the same range.
  if (manifest.materialized_current_count != recurrence.current_count ||
      manifest.materialized_root_count != recurrence.amplitude_root_count) {
    throw TrindleError::artifact("retained helicity materialization must preserve every proof current and root");
  }
  const std::vector<std::uint64_t>& map = manifest.proof_to_materialized_current;
  for (std::uint64_t i = 0; i < map.size(); ++i) {
    // With an identity map, proof ids index the final slots directly, which the loops below do
    // without going through the map.
    if (map[i] != i) throw TrindleError::artifact("retained helicity materialization requires an identity current map");
  }
  std::vector<std::uint8_t> covered(schema.current_slots.size(), 0);
  for (const HelicityRecurrenceClassManifest& c : recurrence.recurrence_classes) {
    for (const HelicityCurrentReplayMemberManifest& member : c.members) {
      const std::uint64_t current = member.current_id;
      // Nothing is merged here, so each member has its own slot and is compared with the class on
      // its own, where the quotient check compares one slot per class.
      if (covered[current] != 0 || !slot_matches_class(schema.current_slots[current], c)) {
        fail(ErrorKind::Artifact, "retained helicity current {} does not match proof class {}", current,
             trindle::quoted(c.class_id));
      }
      covered[current] = 1;
    }
  }
  IdList residual;
  for (const std::uint64_t r : recurrence.residual_current_ids) {
    if (covered[r] != 0) fail(ErrorKind::Artifact, "retained helicity residual current {} overlaps another proof current", r);
    if (schema.current_slots[r].is_source) {
      fail(ErrorKind::Artifact, "retained helicity residual current {} is an unrouted source", r);
    }
    covered[r] = 1;
    residual.push_back(r);
  }
  if (std::find(covered.begin(), covered.end(), 0) != covered.end()) {
    throw TrindleError::artifact("retained helicity materialization does not cover every proof current");
  }
  return sorted_ids(std::move(residual));
}

// Route `i` is checked against source mapping `i`, so both lists have to be in the same order.
// Each route is matched first with the proof and then with the declared state of the final source
// it targets.
std::vector<HelicityMaterializedSourceRoute> load_materialized_source_routes(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& in) {
  const auto& mappings = in.recurrence.source_state_mappings;
  if (manifest.source_routes.size() != mappings.size()) {
    throw TrindleError::artifact("helicity materialized source routes do not cover every proof source mapping");
  }
  const bool retained = manifest.strategy == MaterializationStrategy::RetainedProofGraph;
  using PhysicalState = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int32_t, std::int32_t, std::uint64_t>;
  // The key leaves out the spin state because the current and its declared state index already
  // determine it. Under the quotient strategy several proof currents can share one materialized
  // source, so a repeated current alone is no error.
  std::set<PhysicalState> physical_states;
  std::set<std::uint64_t> routed;
  std::vector<HelicityMaterializedSourceRoute> routes;
  routes.reserve(mappings.size());
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const HelicityMaterializedSourceRouteManifest& r = manifest.source_routes[i];
    const HelicitySourceStateMappingManifest& s = mappings[i];
    const std::uint64_t p = s.current_id;
    check_recurrence_factor([p] { return fmt::format("helicity materialized source route for proof current {}", p); },
                            r.factor);
    const ProofCurrentEntry* entry = in.proof_currents.find(p);
    if (entry == nullptr) fail(ErrorKind::Artifact, "helicity materialized source route references unproven current {}", p);
    const HelicityRecurrenceClassManifest& proof_class = in.recurrence.recurrence_classes.at(entry->class_position);
    const HelicityCurrentReplayMemberManifest* representative = representative_member(proof_class);
    if (representative == nullptr) {
      fail(ErrorKind::Artifact, "helicity source class {} has no representative factor", trindle::quoted(proof_class.class_id));
    }
    // A retained current stands for itself and needs the exact identity factor. A quotient source
    // is shared by its class, so the route factor times the representative's factor has to give
    // the mapping's factor.
    const bool factor_agrees = retained ? is_identity_factor(r.factor)
                                        : factor_within_tolerance(multiply_factors(r.factor, representative->factor), s.factor);
    // Once this holds, the route repeats the proof mapping field by field, and the code below can
    // read the route alone.
    const bool consistent = r.materialized_current_id == manifest.proof_to_materialized_current.at(p) &&
                            r.external_label == s.external_label && r.helicity == s.helicity &&
                            r.chirality == s.chirality && r.spin_state == s.spin_state &&
                            r.declared_state_index == s.declared_state_index &&
                            r.selector_domain_id == s.selector_domain_id && factor_agrees;
    if (!consistent) fail(ErrorKind::Artifact, "helicity materialized source route for proof current {} is inconsistent", p);

    const std::uint64_t m = r.materialized_current_id;
    const auto source = in.schema.source_metadata.find(m);
    if (source == in.schema.source_metadata.end()) {
      fail(ErrorKind::Artifact, "helicity materialized source route targets non-source current {}", m);
    }
    const std::vector<HelicityDeclaredState>& states = source->second.declared_states;
    // Has to come before the lookup below, which indexes the declared states without a test of its
    // own.
    if (r.declared_state_index >= states.size()) {
      fail(ErrorKind::Artifact, "helicity materialized source route for current {} has stale declared state index {}", m,
           r.declared_state_index);
    }
    const HelicityDeclaredState& state = states[r.declared_state_index];
    if (source->second.leg_label != r.external_label || state.helicity != r.helicity || state.chirality != r.chirality ||
        state.spin_state != r.spin_state) {
      fail(ErrorKind::Artifact, "helicity materialized source route for current {} disagrees with SourceIR", m);
    }
    if (!physical_states.emplace(m, r.selector_domain_id, r.external_label, r.helicity, r.chirality, r.declared_state_index)
             .second) {
      throw TrindleError::artifact("helicity materialized source routes contain a duplicate physical state");
    }
    routed.insert(m);
    // The fields are filled by position, and many are integers, so swapping two of them could
    // still compile. External labels start at 1 and are stored here as zero-based positions, so
    // label 3 becomes 2.
    routes.push_back({r.spin_state, m, r.external_label - 1, r.declared_state_index, r.selector_domain_id, r.factor,
                      r.helicity, r.chirality});
  }
  // Sizes are compared first because this form of std::equal does not know where the second range
  // ends. The pairwise test relies on the source metadata being iterated by increasing id, as
  // `routed` is. Routed ids 2 and 5 against sources 2, 5 and 7 fail.
  const bool covers = routed.size() == in.schema.source_metadata.size() &&
                      std::equal(routed.begin(), routed.end(), in.schema.source_metadata.begin(),
                                 [](std::uint64_t id, const auto& source) { return id == source.first; });
  if (!covers) throw TrindleError::artifact("helicity materialized source routes do not cover every final runtime source");
  return routes;
}

// `residual_currents` has to be the sorted list returned by the current check of the same
// strategy, since it is searched by bisection. A strategy other than RetainedProofGraph is handled
// as a quotient.
std::vector<HelicityMaterializedAmplitudeRoute> load_materialized_amplitude_routes(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& inputs,
    std::span<const std::uint64_t> residual_currents) {
  return manifest.strategy == MaterializationStrategy::RetainedProofGraph
             ? retained_amplitude_routes(manifest, inputs, residual_currents)
             : quotient_amplitude_routes(manifest, inputs, residual_currents);
}

HelicityRecurrenceMaterialization load_helicity_recurrence_materialization(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& inputs) {
  const HelicityRecurrenceManifest& recurrence = inputs.recurrence;
  if (manifest.kind != "velmorra-helicity-recurrence-materialization") {
    fail(ErrorKind::Artifact, "unsupported helicity recurrence materialization kind {}", trindle::quoted(manifest.kind));
  }
  if (manifest.contract_version != 1) {
    // A version mismatch is reported as Compatibility, unlike the other checks in this function,
    // so a caller can tell an artifact to regenerate from an inconsistent one.
    fail(ErrorKind::Compatibility,
         "unsupported helicity recurrence materialization contract version {}; regenerate the artifact",
         manifest.contract_version);
  }
  if (manifest.proof_current_count != recurrence.current_count || manifest.proof_root_count != recurrence.amplitude_root_count) {
    throw TrindleError::artifact("helicity materialization proof counts do not match the recurrence proof DAG");
  }
  // The strategy checks index the final slots and roots by materialized ids and counts, so these
  // have to equal the schema's sizes before they run.
  if (manifest.materialized_current_count != inputs.schema.current_slots.size() ||
      manifest.materialized_root_count != inputs.schema.amplitude_roots.size()) {
    throw TrindleError::artifact("helicity materialization counts do not match the final runtime schema");
  }
  const std::vector<std::uint64_t>& map = manifest.proof_to_materialized_current;
  // The length lets every proof current index the map, and the bound lets every mapped id index
  // the final current slots.
  if (map.size() != manifest.proof_current_count ||
      std::any_of(map.begin(), map.end(), [&](std::uint64_t m) { return m >= manifest.materialized_current_count; })) {
    throw TrindleError::artifact("helicity proof-to-materialized current map has a stale id or incorrect length");
  }
  // Runs before the routes are loaded because the amplitude routes need the residual list, and the
  // source routes rely on a current map that has been matched to the proof classes.
  const IdList residual = manifest.strategy == MaterializationStrategy::RetainedProofGraph
                              ? check_retained_materialization(recurrence, manifest, inputs.schema)
                              : check_quotient_materialization(recurrence, manifest, inputs.schema);
  HelicityRecurrenceMaterialization loaded;
  loaded.source_routes = load_materialized_source_routes(manifest, inputs);
  loaded.amplitude_routes = load_materialized_amplitude_routes(manifest, inputs, residual);
  loaded.selector_schedules = load_materialized_selector_schedules(manifest, inputs);
  loaded.proof_to_materialized_current = map;
  loaded.strategy = manifest.strategy;
  return loaded;
}

}  // namespace trindle
