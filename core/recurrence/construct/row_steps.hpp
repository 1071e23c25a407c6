// Per-row steps of construction that belong to no larger phase: a closure's eligible quantum flow,
// a source state's colour representation for fermion ordering, and the pairing-set intersection
// of a contribution.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {

// What a closure reads of one of its eligible quantum flows.
struct EligibleQuantumFlow {
  std::array<std::uint32_t, 2> input_states{};
  std::array<std::int32_t, 2> input_spins{};
  std::array<std::uint32_t, 2> input_flavour_flows{};
  std::array<std::uint32_t, 2> input_quantum_number_flows{};
  bool coupling_matches_binding = false;  // the flow's coupling factor equals the closure's
};

// Quantum flow `flow_id` of a closure whose binding coupling factor is `binding_coupling_factor_id`:
// "closure quantum flow is absent", the four input sequences ("quantum input states", "quantum
// input spins", "quantum input flavour flows", "quantum input number flows"), "direct recurrence
// requires binary quantum-flow contracts", both flavour flows in the flavour-flow catalog ("quantum
// parent flavour"), then the two coupling factors ("closure quantum-flow coupling", "closure
// binding coupling").
EligibleQuantumFlow next_closure_eligible_quantum_flow(const TemplateCatalogView& catalogs, std::uint32_t flow_id,
                                                       std::uint32_t binding_coupling_factor_id);

// The colour representation of the current-state template of a source state of `source_slot`:
// "fermion-ordering source state belongs to a different source slot", "fermion-ordering source
// current state is absent from the template".
std::int32_t next_fermion_ordering_source_representation(const RecurrenceTemplateView& view,
                                                         const BuilderSourceStateRow& state, std::uint32_t source_slot);

// The elements present in all three sets.
std::set<std::uint32_t> intersect_parent_pairing_sets(const std::set<std::uint32_t>& current,
                                                      const std::set<std::uint32_t>& left,
                                                      const std::set<std::uint32_t>& right);

// The current-state template of every parent's key, in parent order; a parent outside `currents`
// is a fault of the caller (Internal).
std::vector<std::uint32_t> collect_parent_state_templates(std::span<const PendingCurrent> currents,
                                                          std::span<const std::uint32_t> parents);
// A copy of every parent key's momentum terms, in parent order (Internal for a parent outside).
std::vector<std::vector<RecurrenceMomentumTerm>> collect_parent_slot_entries(std::span<const PendingCurrent> currents,
                                                                             std::span<const std::uint32_t> parents);

}  // namespace trindle
