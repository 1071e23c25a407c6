/*
 * Works out the coupling-order limits of a process and stores them next to its template tables.
 * ensure_global_topology checks the seed against the loaded catalogs, builds the tables, and
 * either copies the seed's explicit limits or runs GlobalSweep. The sweep starts from one-slot
 * source classes, joins disjoint classes into larger ones by rising slot count, then closes
 * complementary pairs and reduces the collected coupling orders to limits. Each step reads the
 * classes that earlier ones left in the shared table_, so their order matters.
 */
#include "recurrence/on_the_fly/global_topology.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/color/lc_witness.hpp"
#include "recurrence/construct/stage_helpers.hpp"
#include "recurrence/contact_orbit_owner/contact_orbit_owner.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/on_the_fly/transition_factors.hpp"

namespace trindle {
namespace global_topology_sweep {

// Adds one to `counter`; InvalidArgument "{label} exceeds u64" at its maximum.
void count_one(std::uint64_t& counter, std::string_view label) {
  if (counter == UINT64_MAX) fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} exceeds u64", label);
  ++counter;
}

// Whether two ascending slot lists share no slot (a merge walk).
bool supports_are_disjoint(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  // Both lists must be ascending: only the smaller head advances, so a shared slot brings both
  // heads to it at some point. For {1, 4} and {2, 4} the heads go 1/2, 4/2, 4/4 and the answer is
  // false. An unsorted list could step past a shared slot unnoticed.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return false;
    if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return true;
}

// Puts the pair in ascending order, so that (7, 3) and (3, 7) look up the same group of templates.
// The key loses which class came first, and orient_classes recovers that for each template in the
// group.
InputStatePair input_pair_key(std::uint32_t a, std::uint32_t b) { return {std::min(a, b), std::max(a, b)}; }

// The classes as the template's first and second inputs: (i, j) when its inputs are their
// templates in that order, else (j, i) when the templates differ and it takes them reversed.
using OrientedClasses = std::array<const GlobalTopologyClass*, 2>;
// The pointers refer to the caller's classes, which must outlive the result. For class templates 5
// and 8, inputs {5, 8} give (i, j) and {8, 5} give (j, i). When both classes share one template,
// the order (i, j) is kept.
std::optional<OrientedClasses> orient_classes(std::array<std::uint32_t, 2> inputs, const GlobalTopologyClass& i,
                                              const GlobalTopologyClass& j) {
  const std::uint32_t ti = i.key.current_state_template_id;
  const std::uint32_t tj = j.key.current_state_template_id;
  if (inputs[0] == ti && inputs[1] == tj) return OrientedClasses{&i, &j};
  if (ti != tj && inputs[0] == tj && inputs[1] == ti) return OrientedClasses{&j, &i};
  return std::nullopt;
}

ContactOrbitParentView contact_orbit_parent(const GlobalTopologyClass& c) {
  const std::size_t slots = c.key.support.size();
  return {c.key.support, c.key.current_state_template_id, slots == 1, slots > 1};
}

// Compares shapes by position: the left shape belongs to the template's first input, which is why
// the parents must be oriented before this call. A witness that passes can still yield nothing
// when it is applied to the colour states.
bool witness_applies(const DecodedLcWitness& witness, const OrientedClasses& parents) {
  return witness.row.left_shape_string_id == parents[0]->key.color_state.shape_kind() &&
         witness.row.right_shape_string_id == parents[1]->key.color_state.shape_kind();
}

// The flavour flow of the result of `transition` on its first and second parents; flows are held
// as the unsigned images of their codes.
std::vector<std::uint32_t> result_flavour_flow(const OnTheFlyTransitionTemplate& transition,
                                               const OrientedClasses& parents) {
  std::vector<std::uint32_t> constant_flow;
  constant_flow.reserve(transition.result_flavour_ancestry.size());
  for (const std::int32_t code : transition.result_flavour_ancestry) {
    constant_flow.push_back(static_cast<std::uint32_t>(code));
  }
  return quantum_flow_flavour_flow(flavour_flow_operation_kind(transition.flavour_operation), constant_flow,
                                   static_cast<std::uint32_t>(transition.result_flavour),
                                   parents[0]->key.flavour_flow, parents[1]->key.flavour_flow);
}

// A binding record without pins applies to every pair; one with pins to the pair whose
// (current-state template, spin state) are its pinned ones, first and second.
bool closure_binding_applies(const ClosureQuantumFlowTemplate& binding, const OrientedClasses& parents) {
  if (!binding.input_states) return true;
  // The spins are dereferenced below, so a binding that pins states has to pin spins too.
  TRINDLE_INVARIANT(binding.input_spins.has_value(), "pinned closure quantum-flow spins");
  for (std::size_t side = 0; side < 2; ++side) {
    const GlobalTopologyKey& key = parents[side]->key;
    if ((*binding.input_states)[side] != key.current_state_template_id ||
        (*binding.input_spins)[side] != key.spin_state) {
      return false;
    }
  }
  return true;
}

// One run of the sweep over the tables of one process.
class GlobalSweep {
 public:
  // Keeps references to all three arguments, so they must outlive the object. One object serves
  // one run(): the class table and the counters start empty here and are not reset.
  GlobalSweep(const OnTheFlyTemplateTables& tables, const RecurrenceTemplateView& template_catalog,
              const OnTheFlyProcessSeed& seed)
      : tables_(tables), template_catalog_(template_catalog), seed_(seed) {}

  ResolvedCouplingPolicy run() {
    add_sources();
    const std::size_t anchors = seed_.source_anchors.size();
    // Passes go up in slot count because a class of k slots is made from classes that earlier
    // passes completed. With 4 anchors k takes 2 and 3; the full support of 4 is never built as a
    // class, since close_amplitudes joins the last pair directly.
    for (std::size_t k = 2; k < anchors; ++k) add_transitions(k);
    const MinimalCouplingOrderSet complete = close_amplitudes();
    ResolvedCouplingPolicy policy;
    policy.limits = resolve_minimal_coupling_limits(complete, seed_.coupling_hierarchies, seed_.coupling_limits);
    policy.seed_digest = seed_.semantic_digest;
    policy.source_topology_count = source_topology_count_;
    policy.global_class_count = table_.classes.size();
    policy.transition_witness_attempts = transition_witness_attempts_;
    policy.closure_witness_attempts = closure_witness_attempts_;
    policy.complete_minimal_coupling_order_count = complete.size();
    return policy;
  }

 private:
  // One class per distinct source state, at the all-zero coupling orders.
  void add_sources() {
    const std::vector<std::uint32_t> zero(seed_.coupling_hierarchies.size(), 0);
    for (const SourceAnchor& anchor : seed_.source_anchors) {
      for (const SourceState& state : anchor.states) {
        const auto contract =
            tables_.source_contracts.find({state.source_template_id, state.current_state_template_id});
        if (contract == tables_.source_contracts.end()) {
          fail(ErrorKind::Integrity, "on-the-fly recurrence: global source has no prepared source contract");
        }
        LCColorState color = lc_singleton_source_component(
            contract->second.lc_color_seed, contract->second.current_state.color_representation, anchor.source_slot);
        PairingLineage lineage;
        if (is_open_line_endpoint(anchor.color_role)) lineage.open_endpoint = anchor.source_slot;
        GlobalTopologyKey key{{anchor.source_slot}, state.current_state_template_id, state.spin_state,
                              state.flavour_flow,   state.quantum_number_flow_id,    std::move(color),
                              std::move(lineage)};
        // The key is moved into the call, so the table's size before and after is what shows
        // whether a new class appeared. A state that adds none is not counted.
        const std::size_t before = table_.classes.size();
        build_global_coupling_orders(table_, std::move(key), zero);
        if (table_.classes.size() != before) count_one(source_topology_count_, "source topology count");
      }
    }
  }

  // Every class of `k` slots that a transition makes of two disjoint classes of fewer slots.
  void add_transitions(std::size_t k) {
    // Classes created in this pass are not combined in it.
    std::vector<GlobalTopologyClass> snapshot;
    // Copies are taken because apply_transition can add to table_.classes while it still holds
    // references to the pair, and growth of that vector would move its elements. Classes below k
    // slots are enough, since both parents of a k-slot class are smaller than it.
    for (const GlobalTopologyClass& c : table_.classes) {
      if (c.key.support.size() < k) snapshot.push_back(c);
    }
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      for (std::size_t j = i + 1; j < snapshot.size(); ++j) {
        const GlobalTopologyKey& a = snapshot[i].key;
        const GlobalTopologyKey& b = snapshot[j].key;
        // With k = 3 a one-slot and a two-slot class qualify, but not slots {0} and {0, 2}, which
        // would use slot 0 twice. Starting j after i visits each unordered pair once.
        if (a.support.size() + b.support.size() != k || !supports_are_disjoint(a.support, b.support)) continue;
        const auto group = tables_.transitions_by_input_pair.find(
            input_pair_key(a.current_state_template_id, b.current_state_template_id));
        if (group == tables_.transitions_by_input_pair.end()) continue;
        for (const OnTheFlyTransitionTemplate& transition : group->second) {
          apply_transition(transition, snapshot[i], snapshot[j]);
        }
      }
    }
  }

  // Every early return comes before the table is changed. Past them, a result is entered for each
  // combination of applicable witness, lineage and pair of parent coupling orders whose sum is
  // accepted under the seed's limits.
  void apply_transition(const OnTheFlyTransitionTemplate& transition, const GlobalTopologyClass& i,
                        const GlobalTopologyClass& j) {
    const std::optional<OrientedClasses> oriented = orient_classes(transition.input_pair, i, j);
    if (!oriented) return;
    const OrientedClasses& parents = *oriented;
    const GlobalTopologyKey& first = parents[0]->key;
    const GlobalTopologyKey& second = parents[1]->key;
    if (transition.input_spins[0] != first.spin_state || transition.input_spins[1] != second.spin_state) return;
    if (transition.contact_orbit) {
      contact_orbit_owner_table(*transition.contact_orbit);
      if (!contact_orbit_parent_side_mapping(*transition.contact_orbit, contact_orbit_parent(*parents[0]),
                                             contact_orbit_parent(*parents[1]), transition.input_pair)) {
        return;
      }
    }
    // The factor plays no part in the coupling orders, so its value is dropped and the call
    // matters for the errors it can raise. It comes after the spin and contact filters so that
    // templates which do not apply are not checked.
    resolve_transition_output_factor(transition.coupling_matches_binding, transition.row.output_factor_source,
                                     transition.binding_coupling);
    const std::vector<std::uint32_t> support = union_parent_supports(first.support, second.support);
    const std::uint32_t result_state = transition.row.result_state_template_id;
    // result_state is used as an index into the catalog, so it is checked first; a value equal to
    // the record count is already out of range.
    if (result_state >= template_catalog_.current_state_records.size()) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: global topology result state is absent");
    }
    const TemplateCurrentStateRecord& result = template_catalog_.current_state_records[result_state];
    const bool open_result = result.statistics == 1 && result.color_representation != 1;
    // Each parent contributes its single lineage as a one-element span. Several combined lineages
    // can come back, and each becomes part of a separate class key; none means the two parents are
    // not joined.
    const PairingLineageSet lineages = combine_pairing_lineages(seed_, std::span(&first.lineage, 1),
                                                                std::span(&second.lineage, 1), open_result);
    if (lineages.empty()) return;
    const std::vector<std::uint32_t> flavour_flow = result_flavour_flow(transition, parents);
    for (const DecodedLcWitness& witness : transition.lc_witnesses) {
      if (!witness_applies(witness, parents)) continue;
      // Counted before the witness is applied, so the count includes attempts that give no colour.
      count_one(transition_witness_attempts_, "global transition witness-attempt count");
      const std::optional<LCColorState> color =
          apply_lc_transition_witness(witness.witness, first.color_state, second.color_state);
      if (!color) continue;
      for (const PairingLineage& lineage : lineages) {
        for (const std::vector<std::uint32_t>& left : parents[0]->coupling_orders.members()) {
          for (const std::vector<std::uint32_t>& right : parents[1]->coupling_orders.members()) {
            std::optional<std::vector<std::uint32_t>> sum =
                sum_coupling_orders_within_limits(left, right, transition.coupling_orders, seed_.coupling_limits);
            // An empty result drops this one combination; the other pairs of parent orders are
            // still tried.
            if (!sum) continue;
            build_global_coupling_orders(table_,
                                         {support, result_state, transition.quantum_flow.result_spin_state,
                                          flavour_flow, transition.quantum_flow.result_quantum_number_flow_id,
                                          *color, lineage},
                                         std::move(*sum));
          }
        }
      }
    }
  }

  // The coupling orders of every canonical complete amplitude: two complementary classes closed
  // at the canonical closure anchor, one of them the anchor's source class.
  MinimalCouplingOrderSet close_amplitudes() {
    MinimalCouplingOrderSet complete;
    const std::vector<GlobalTopologyClass>& classes = table_.classes;
    for (std::size_t i = 0; i < classes.size(); ++i) {
      for (std::size_t j = i + 1; j < classes.size(); ++j) {
        const GlobalTopologyKey& a = classes[i].key;
        const GlobalTopologyKey& b = classes[j].key;
        // Sizes that add up to the anchor count, together with disjointness, make the supports
        // complementary: with 4 anchors, {0} and {1, 2, 3} pass. So do {0, 1} and {2, 3}, which
        // closes_at_anchor turns away later.
        if (a.support.size() + b.support.size() != seed_.source_anchors.size() ||
            !supports_are_disjoint(a.support, b.support)) {
          continue;
        }
        const auto group = tables_.closures_by_input_pair.find(
            input_pair_key(a.current_state_template_id, b.current_state_template_id));
        if (group == tables_.closures_by_input_pair.end()) continue;
        for (const OnTheFlyClosureTemplate& closure : group->second) {
          apply_closure(closure, classes[i], classes[j], complete);
        }
      }
    }
    return complete;
  }

  void apply_closure(const OnTheFlyClosureTemplate& closure, const GlobalTopologyClass& i,
                     const GlobalTopologyClass& j, MinimalCouplingOrderSet& complete) {
    const std::optional<OrientedClasses> oriented = orient_classes(closure.input_pair, i, j);
    if (!oriented) return;
    const OrientedClasses& parents = *oriented;
    const GlobalTopologyKey& first = parents[0]->key;
    const GlobalTopologyKey& second = parents[1]->key;
    // The last argument is false because a closure leaves no result state that could be open. One
    // complete lineage is enough, since the lineages are not used again below.
    const PairingLineageSet lineages =
        combine_pairing_lineages(seed_, std::span(&first.lineage, 1), std::span(&second.lineage, 1), false);
    const bool some_complete = std::ranges::any_of(
        lineages, [&](const PairingLineage& lineage) { return pairing_lineage_is_complete(seed_, lineage); });
    if (!some_complete) return;
    for (const ClosureQuantumFlowTemplate& binding : closure.eligible_quantum_flows) {
      if (!closure_binding_applies(binding, parents)) continue;
      closure_output_factor(binding.coupling_matches_binding, binding.output_factor_source,
                            binding.binding_coupling.real, binding.binding_coupling.imag);
      for (const DecodedLcWitness& witness : closure.lc_witnesses) {
        if (!witness_applies(witness, parents)) continue;
        count_one(closure_witness_attempts_, "global closure witness-attempt count");
        const std::vector<LCColorComponent> components =
            apply_lc_closure_witness(witness.witness, first.color_state, second.color_state);
        // The same amplitude can be cut into two classes in several places. Accepting just the cut
        // at the canonical anchor slot makes one cut stand for them all, so a split such as 2 + 2
        // slots is left out even when a witness applies.
        const std::optional<std::uint32_t> anchor =
            canonical_closure_anchor(tables_.cyclic_anchor, seed_, components);
        if (!anchor || !closes_at_anchor(first, second, *anchor)) continue;
        for (const std::vector<std::uint32_t>& left : parents[0]->coupling_orders.members()) {
          for (const std::vector<std::uint32_t>& right : parents[1]->coupling_orders.members()) {
            std::optional<std::vector<std::uint32_t>> sum =
                sum_coupling_orders_within_limits(left, right, closure.coupling_orders, seed_.coupling_limits);
            if (sum) insert_minimal_coupling_order(complete, std::move(*sum));
          }
        }
      }
    }
  }

  // One side is the anchor's source class alone, the other covers every other slot.
  bool closes_at_anchor(const GlobalTopologyKey& first, const GlobalTopologyKey& second, std::uint32_t anchor) const {
    // With 4 anchors rest is 3, so one side must be the anchor slot by itself and the other must
    // have 3 slots. Either side may be the anchor, because the template fixes which parent is
    // first. The caller has already made sure that the supports are disjoint.
    const std::size_t rest = seed_.source_anchors.size() - 1;
    const auto is_anchor = [&](const GlobalTopologyKey& key) {
      return key.support.size() == 1 && key.support.front() == anchor;
    };
    return (is_anchor(first) && second.support.size() == rest) || (is_anchor(second) && first.support.size() == rest);
  }

  const OnTheFlyTemplateTables& tables_;
  const RecurrenceTemplateView& template_catalog_;
  const OnTheFlyProcessSeed& seed_;
  GlobalTopologyTable table_;
  std::uint64_t source_topology_count_ = 0;
  std::uint64_t transition_witness_attempts_ = 0;
  std::uint64_t closure_witness_attempts_ = 0;
};

}  // namespace global_topology_sweep

void ensure_global_topology(OnTheFlyProcessPreparation& preparation, const RecurrenceTemplateView& template_catalog,
                            const OnTheFlyRuntimeIdentity& identity, const OnTheFlyProcessSeed& seed) {
  const bool has_tables = preparation.template_tables.has_value();
  const bool has_policy = preparation.resolved_coupling_policy.has_value();
  // A finished preparation is reused as it is, and neither identity nor seed is compared again on
  // this path.
  if (has_tables && has_policy) return;
  if (has_tables || has_policy) {
    fail(ErrorKind::Internal, "on-the-fly process preparation is only partially initialized");
  }
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  if (seed.compiled_model_digest != identity.compiled_model_digest ||
      seed.recurrence_template_catalog_digest != identity.template_catalog_digest ||
      seed.prepared_kernel_pack_digest != identity.prepared_kernel_pack_digest) {
    fail(ErrorKind::Integrity,
         "on-the-fly recurrence: compact seed belongs to a different model/template/prepared catalog");
  }
  const TemplateCatalogView catalogs = decode_template_catalogs(template_catalog);
  // Limits and orders are matched by position, so both sides must have the same number of coupling
  // orders before anything is summed.
  if (catalogs.coupling_order_names.size() != seed.coupling_hierarchies.size()) {
    fail(ErrorKind::Integrity,
         "on-the-fly recurrence: compact coupling-limit dimension differs from the template catalog");
  }
  // Built into a local, like the policy below, so that an error at a later step leaves the
  // preparation as it was.
  OnTheFlyTemplateTables tables = preparation.build_template_tables(template_catalog, catalogs, seed);

  ResolvedCouplingPolicy policy;
  if (seed.coupling_order_policy == CouplingOrderPolicy::Explicit) {
    // Explicit limits are taken as given and no sweep runs, so the five counts keep their default
    // values.
    policy.limits = seed.coupling_limits;
    policy.seed_digest = seed.semantic_digest;
  } else {
    policy = global_topology_sweep::GlobalSweep(tables, template_catalog, seed).run();
  }

  // Checked before the first assignment, because a failure after it would leave the new topology
  // stored without being counted.
  if (preparation.preparation_count == UINT64_MAX) {
    fail(ErrorKind::Internal, "on-the-fly process preparation count exceeds u64");
  }
  const std::chrono::steady_clock::duration elapsed = std::chrono::steady_clock::now() - start;
  // The sweep held a reference to the local tables, so they may be moved away only now that it has
  // finished.
  preparation.template_tables = std::move(tables);
  preparation.resolved_coupling_policy = std::move(policy);
  ++preparation.preparation_count;
  preparation.topology_build_time =
      std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), std::chrono::nanoseconds::zero());
}

}  // namespace trindle
