// Small all-flow-union programs and templates built by hand, with the views the support
// computation reads.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "recurrence/helicity_support/all_flow_helicity_support.hpp"

namespace trindle::test {

// Builds flat program and template tables in memory and returns them as the views the support
// computation takes. The adding methods append a row whose id is its position in its table and
// return that id for use in later calls. Rows hold spans rather than arrays, so lists of variable
// length go through keep(), which parks them in stores owned by the program. The templates instead
// append to shared value columns and refer to them by sequence id. Nothing is validated on the way
// in, and view() reflects the tables as they stand when it is called.
struct SupportContributionSpec {
  std::uint32_t parent0 = 0;
  std::uint32_t parent1 = 0;
  std::uint32_t transition = 0;
  std::uint32_t quantum_flow = 0;
};

class SupportProgram {
 public:
  // A source current in `slot` whose spin is chosen among `choices` (source state, crossed spin).
  std::uint32_t source(std::uint32_t state, std::uint32_t slot, std::vector<RuntimeSourceChoiceView> choices) {
    // The reference stays usable because keep() touches only the stores; adding another current
    // here could reallocate the table and leave it dangling.
    SupportCurrentView& current = add_current(state, kRuntimeChosenSpin);
    current.is_source = true;
    current.runtime_dispatch_binding = true;
    current.runtime_source_choices = keep(std::move(choices));
    current.source_slots = keep(std::vector<std::uint32_t>{slot});
    return current.id;
  }

  // A propagated current built by `contributions`, which get the next contribution IDs.
  std::uint32_t propagated(std::uint32_t state, std::int32_t spin, const std::vector<SupportContributionSpec>& specs) {
    SupportCurrentView& current = add_current(state, spin);
    // Read before the loop appends, so the current owns the range from start to start plus count.
    // With 3 contributions stored and 2 specs, start is 3 and the new ids are 3 and 4. Empty specs
    // give an empty range.
    current.contribution_start = contributions.size();
    current.contribution_count = specs.size();
    for (const SupportContributionSpec& spec : specs) {
      contributions.push_back({static_cast<std::uint32_t>(contributions.size()),
                               keep(std::vector<std::uint32_t>{spec.parent0, spec.parent1}), spec.transition,
                               spec.quantum_flow});
    }
    return current.id;
  }

  // A closure of `parents`; with a quantum flow, its proof group lists `proof_pairs`.
  std::uint32_t closure(std::vector<std::uint32_t> parents, std::optional<std::uint32_t> quantum_flow = std::nullopt,
                        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& proof_pairs = {}) {
    const auto id = static_cast<std::uint32_t>(closures.size());
    closures.push_back({id, keep(std::move(parents)), quantum_flow});
    // One proof group is added per closure, under the same id, even when there are no proof pairs;
    // its range is then empty. The start must be read before the loop below appends.
    proof_groups.push_back({id, proof_contributions.size(), proof_pairs.size()});
    for (const auto& [first, second] : proof_pairs) {
      // The element type is spelled out so the pair lands in the optional store. Both entries are
      // set here; optional_ids() serves lists with absent ones.
      proof_contributions.push_back({keep(std::vector<std::optional<std::uint32_t>>{first, second})});
    }
    // Keeps this table parallel to the closures, one entry each.
    destination_fixed_helicities.push_back(std::nullopt);
    return id;
  }

  void finalization(std::uint32_t current) {
    finalizations.push_back({static_cast<std::uint32_t>(finalizations.size()), current});
  }

  // The program as the support computation reads it; the expected count is the product of the
  // slots' choice counts unless set.
  AllFlowProgramView view() const {
    // Sources with 2 and 3 choices give 6; a program with no source gives 1, and a source with no
    // choices gives 0. Each source current multiplies, so two of them on one slot count twice
    // unless expected_helicities is set.
    std::uint64_t product = 1;
    for (const SupportCurrentView& current : currents) {
      if (current.is_source) product *= current.runtime_source_choices.size();
    }
    AllFlowProgramView out;
    out.layout = layout;
    out.topology_replay_target_count = topology_replay_targets;
    out.fixed_helicity_destination_count = fixed_helicity_destinations;
    out.destination_fixed_helicities = destination_fixed_helicities;
    out.expected_resolved_helicity_count = expected_helicities.value_or(product);
    out.currents = currents;
    out.contributions = contributions;
    out.finalizations = finalizations;
    out.closures = closures;
    out.closure_proof_groups = proof_groups;
    out.proof_contributions = proof_contributions;
    return out;
  }

  // The tables are public, so a row can be altered between building it and calling view().
  std::vector<SupportCurrentView> currents;
  std::vector<SupportContributionView> contributions;
  std::vector<SupportFinalizationView> finalizations;
  std::vector<SupportClosureView> closures;
  std::vector<SupportProofGroupView> proof_groups;
  std::vector<SupportProofContributionView> proof_contributions;
  std::vector<std::optional<std::uint32_t>> destination_fixed_helicities;
  std::optional<std::uint64_t> expected_helicities;
  RecurrenceLcFlowLayout layout = RecurrenceLcFlowLayout::AllFlowUnion;
  std::uint64_t topology_replay_targets = 0;
  std::uint64_t fixed_helicity_destinations = 0;

  // Arrays kept alive for the views.
  template <typename T>
  std::span<const T> keep(std::vector<T> values) {
    // Growing a deque at its end leaves existing elements in place, so spans handed out earlier
    // stay valid. Stored arrays are not changed or removed afterwards. Spans in a copied program
    // still point into the original's stores, so the original has to outlive the copy.
    return store<T>().emplace_back(std::move(values));
  }
  // The named wrappers fix the element type, which keep() cannot deduce from a braced list.
  std::span<const std::uint32_t> ids(std::vector<std::uint32_t> values) { return keep(std::move(values)); }
  std::span<const std::optional<std::uint32_t>> optional_ids(std::vector<std::optional<std::uint32_t>> values) {
    return keep(std::move(values));
  }
  std::span<const RuntimeSourceChoiceView> choices(std::vector<RuntimeSourceChoiceView> values) {
    return keep(std::move(values));
  }

 private:
  // The returned reference holds only until the next current is added.
  SupportCurrentView& add_current(std::uint32_t state, std::int32_t spin) {
    SupportCurrentView& current = currents.emplace_back();
    current.id = static_cast<std::uint32_t>(currents.size() - 1);
    current.state = state;
    current.spin = spin;
    return current;
  }

  // A type other than the three stored ones reaches the last branch and fails to compile, because
  // the return type does not match.
  template <typename T>
  std::deque<std::vector<T>>& store() {
    if constexpr (std::is_same_v<T, RuntimeSourceChoiceView>) return choice_store_;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return id_store_;
    else return optional_id_store_;
  }

  std::deque<std::vector<RuntimeSourceChoiceView>> choice_store_;
  std::deque<std::vector<std::uint32_t>> id_store_;
  std::deque<std::vector<std::optional<std::uint32_t>>> optional_id_store_;
};

class SupportTemplate {
 public:
  // A binary quantum flow over input states (s0, s1) and spins (t0, t1).
  std::uint32_t quantum_flow(std::uint32_t s0, std::uint32_t s1, std::int32_t t0, std::int32_t t1) {
    const auto id = static_cast<std::uint32_t>(flows.size());
    flows.push_back({id, state_sequence({s0, s1}), spin_sequence({t0, t1})});
    return id;
  }

  // A binary transition over input states (i0, i1) with its canonical input order.
  std::uint32_t transition(std::uint32_t i0, std::uint32_t i1, std::uint32_t quantum_flow,
                           std::vector<std::uint32_t> order = {0, 1}, bool exchange_factor = false) {
    const auto id = static_cast<std::uint32_t>(transitions.size());
    // Braced initializers run left to right, so the input states get the sequence id just before
    // that of the order, both in the state table. An exchange factor is recorded as id 0 in place
    // of the marker for none.
    transitions.push_back({id, state_sequence({i0, i1}), quantum_flow, state_sequence(std::move(order)),
                           exchange_factor ? 0 : kNoInputExchangeFactor});
    return id;
  }

  // Equal lists are not merged; each call makes a new id. After a first sequence of two values,
  // the next one gets id 1 and start 2. Spin sequences are numbered separately.
  std::uint32_t state_sequence(std::vector<std::uint32_t> values) {
    const auto id = static_cast<std::uint32_t>(state_sequences.size());
    state_sequences.push_back({id, state_values.size(), values.size()});
    state_values.insert(state_values.end(), values.begin(), values.end());
    return id;
  }
  std::uint32_t spin_sequence(std::vector<std::int32_t> values) {
    const auto id = static_cast<std::uint32_t>(spin_sequences.size());
    spin_sequences.push_back({id, spin_values.size(), values.size()});
    spin_values.insert(spin_values.end(), values.begin(), values.end());
    return id;
  }

  AllFlowTemplateView view() const {
    // The order must follow the members of AllFlowTemplateView. Both sequence tables have the same
    // row type, so swapping them here would not be caught by that type.
    return {transitions, flows, state_sequences, state_values, spin_sequences, spin_values};
  }

  std::vector<SupportTransitionView> transitions;
  std::vector<SupportQuantumFlowView> flows;
  std::vector<SupportSequenceView> state_sequences;
  std::vector<std::uint32_t> state_values;
  std::vector<SupportSequenceView> spin_sequences;
  std::vector<std::int32_t> spin_values;
};

// The mask as one number (for masks of one word).
inline std::uint64_t single_word(std::span<const std::uint64_t> mask) { return mask.size() == 1 ? mask[0] : ~0ull; }

}  // namespace trindle::test
