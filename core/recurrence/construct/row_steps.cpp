/*
 * Gives construction small checked steps that read catalog rows and pending currents and return
 * their results by value. The functions keep no state and do not call each other, so they may run
 * in any order. Catalog reads turn a bad ID into an InvalidArgument error, while a parent index
 * outside the currents is treated as a broken invariant.
 */
#include "recurrence/construct/row_steps.hpp"

#include <algorithm>
#include <iterator>

#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {

EligibleQuantumFlow next_closure_eligible_quantum_flow(const TemplateCatalogView& catalogs, std::uint32_t flow_id,
                                                       std::uint32_t binding_coupling_factor_id) {
  // `template_view` is dereferenced unchecked, so the catalogs must carry a view.
  const RecurrenceTemplateView& view = *catalogs.template_view;
  if (flow_id >= view.quantum_flow_records.size()) throw invalid_argument_error("closure quantum flow is absent");
  const TemplateQuantumFlowRecord& flow = view.quantum_flow_records[flow_id];
  const auto states = u32_sequence_catalog_get(view, "quantum input states", flow.input_state_sequence_id);
  const auto spins = sequence_slice_get(view.i32_sequence_ranges, view.i32_sequence_values, "quantum input spins",
                                        flow.input_spin_sequence_id);
  const auto flavours = u32_sequence_catalog_get(view, "quantum input flavour flows", flow.input_flavour_sequence_id);
  const auto numbers = u32_sequence_catalog_get(view, "quantum input number flows", flow.input_quantum_sequence_id);
  // This has to precede the copies below: the destination arrays hold two elements each, and a
  // longer sequence would be written past their end.
  if (states.size() != 2 || spins.size() != 2 || flavours.size() != 2 || numbers.size() != 2) {
    throw invalid_argument_error("direct recurrence requires binary quantum-flow contracts");
  }
  // The slices are discarded; the lookup is made only so that a flavour-flow ID absent from the
  // catalog fails here.
  for (const std::uint32_t flavour : flavours) {
    (void)sequence_slice_get(view.flavour_flow_ranges, view.flavour_flow_values, "quantum parent flavour", flavour);
  }
  const ExactComplexRational coupling =
      exact_factor_catalog_get(catalogs.exact_factors, "closure quantum-flow coupling", flow.exact_coupling_factor_id);
  const ExactComplexRational binding =
      exact_factor_catalog_get(catalogs.exact_factors, "closure binding coupling", binding_coupling_factor_id);
  EligibleQuantumFlow eligible;
  std::copy(states.begin(), states.end(), eligible.input_states.begin());
  std::copy(spins.begin(), spins.end(), eligible.input_spins.begin());
  std::copy(flavours.begin(), flavours.end(), eligible.input_flavour_flows.begin());
  std::copy(numbers.begin(), numbers.end(), eligible.input_quantum_number_flows.begin());
  // The factors are compared by value, not by ID, so two catalog rows that both hold 1/2 count as
  // a match.
  eligible.coupling_matches_binding = coupling == binding;
  return eligible;
}

// The representation is taken from the template's current-state record that the state row points
// to, so the row's slot and template ID are both checked before that record is indexed.
std::int32_t next_fermion_ordering_source_representation(const RecurrenceTemplateView& view,
                                                         const BuilderSourceStateRow& state, std::uint32_t source_slot) {
  if (state.source_slot != source_slot) {
    throw invalid_argument_error("fermion-ordering source state belongs to a different source slot");
  }
  if (state.current_state_template_id >= view.current_state_records.size()) {
    throw invalid_argument_error("fermion-ordering source current state is absent from the template");
  }
  return view.current_state_records[state.current_state_template_id].color_representation;
}

// Intersects in two passes, relying on the sorted order of `std::set` that `std::set_intersection`
// requires. For {1, 2, 3}, {2, 3, 4} and {3, 5} the first pass leaves {2, 3} and the second {3}.
// One empty input makes the result empty.
std::set<std::uint32_t> intersect_parent_pairing_sets(const std::set<std::uint32_t>& current,
                                                      const std::set<std::uint32_t>& left,
                                                      const std::set<std::uint32_t>& right) {
  std::set<std::uint32_t> both;
  std::set_intersection(current.begin(), current.end(), left.begin(), left.end(), std::inserter(both, both.end()));
  std::set<std::uint32_t> all;
  std::set_intersection(both.begin(), both.end(), right.begin(), right.end(), std::inserter(all, all.end()));
  return all;
}

// Entry i belongs to `parents[i]`; a parent listed twice gives its template twice, so positions
// stay aligned with the parent list.
std::vector<std::uint32_t> collect_parent_state_templates(std::span<const PendingCurrent> currents,
                                                          std::span<const std::uint32_t> parents) {
  std::vector<std::uint32_t> templates;
  templates.reserve(parents.size());
  for (const std::uint32_t parent : parents) {
    TRINDLE_INVARIANT(parent < currents.size(), "contribution parent current");
    templates.push_back(currents[parent].key.current_state_template());
  }
  return templates;
}

std::vector<std::vector<RecurrenceMomentumTerm>> collect_parent_slot_entries(std::span<const PendingCurrent> currents,
                                                                             std::span<const std::uint32_t> parents) {
  std::vector<std::vector<RecurrenceMomentumTerm>> entries;
  entries.reserve(parents.size());
  for (const std::uint32_t parent : parents) {
    TRINDLE_INVARIANT(parent < currents.size(), "contribution parent current");
    const auto terms = currents[parent].key.momentum_terms();
    // The terms are copied out of the key, so the result stays usable if `currents` later grows or
    // changes. A parent without terms still gets an empty entry, which keeps positions aligned.
    entries.emplace_back(terms.begin(), terms.end());
  }
  return entries;
}

}  // namespace trindle
