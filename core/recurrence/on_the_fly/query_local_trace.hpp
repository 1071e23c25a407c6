// The query-local trace of an on-the-fly query: the flat description of exactly the work the query
// needs. Its live currents are renumbered densely (the live index) in increasing query-local
// current ID and placed in the current arena; its operations are the sources, then stage by stage
// the transitions and propagators of the composite currents, then the closures, each keyed to the
// prepared executor that runs it; its momentum forms and exact factors are interned tables the
// operations refer to by ID; its digests identify it.
//
// In an operation, "destination" and "parent" fields hold a current's component base in the
// current arena, never a current ID; momentum and exact-factor fields hold IDs into the trace's own
// tables.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/pairing_owners.hpp"
#include "recurrence/on_the_fly/prepared_operation_key.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// Where a live current sits in the current arena.
struct LiveCurrentSlot {
  std::uint32_t component_base = 0;
  std::uint16_t component_count = 0;

  friend bool operator==(const LiveCurrentSlot&, const LiveCurrentSlot&) = default;
};

// The shape of the arena a trace runs on, its fields in the order the structural trace digest
// takes them.
struct TraceArenaShape {
  std::uint32_t source_count = 0;  // the query's selected sources
  std::uint16_t lorentz_component_count = 4;
  std::uint32_t parameter_count = 0;  // the template's parameter records
  std::uint32_t current_component_count = 0;
  std::uint32_t amplitude_count = 1;
  std::uint32_t momentum_form_count = 0;
  std::uint32_t exact_factor_count = 0;

  friend bool operator==(const TraceArenaShape&, const TraceArenaShape&) = default;
};

// Fills a source current from its fixed source template (role Source).
struct SourceOperation {
  std::uint32_t slot = 0;  // the current's first support source slot
  std::uint32_t destination = 0;
  std::uint32_t momentum_form = 0;
  std::uint32_t template_id = 0;  // the source template
  std::int32_t spin_state = 0;
  std::uint32_t exact_factor = 0;
  std::uint32_t selector_domain = 0;
  PreparedOperationKey executor_key;

  friend bool operator==(const SourceOperation&, const SourceOperation&) = default;
};

// Adds one live contribution into its destination (role Contribution); `flags` is 1 for the first
// live contribution into the destination, else 0.
struct TransitionOperation {
  std::uint32_t parent_0 = 0;
  std::uint32_t parent_1 = 0;
  std::uint32_t momentum_0 = 0;
  std::uint32_t momentum_1 = 0;
  std::uint32_t destination = 0;
  std::uint32_t exact_factor = 0;  // the contribution's coefficient
  std::uint32_t selector_domain = 0;
  std::uint32_t flags = 0;
  PreparedOperationKey executor_key;

  friend bool operator==(const TransitionOperation&, const TransitionOperation&) = default;
};

// Applies a composite current's propagator in place; runs as a finalization (role Finalization).
struct PropagatorOperation {
  std::uint32_t component_base = 0;
  std::uint16_t component_count = 0;
  std::uint16_t reserved = 0;
  std::uint32_t momentum_form = 0;
  std::uint32_t exact_factor = 0;  // the exact factor 1
  std::uint32_t selector_domain = 0;
  std::uint32_t flags = 0;
  PreparedOperationKey executor_key;

  friend bool operator==(const PropagatorOperation&, const PropagatorOperation&) = default;
};

// Closes two live currents into the amplitude (role Closure). The closure's component
// coefficients are the `component_count` exact factors from `component_factor_start` on.
struct ClosureOperation {
  std::uint32_t parent_0 = 0;
  std::uint32_t parent_1 = 0;
  std::uint32_t momentum_0 = 0;
  std::uint32_t momentum_1 = 0;
  std::uint32_t destination = 0;
  std::uint32_t exact_factor = 0;  // the closure's aggregate factor
  std::uint32_t component_factor_start = 0;
  std::uint16_t component_count = 0;
  std::uint16_t reserved = 0;
  std::uint32_t selector_domain = 0;
  std::uint32_t flags = 0;
  PreparedOperationKey executor_key;

  friend bool operator==(const ClosureOperation&, const ClosureOperation&) = default;
};

using TraceOperation = std::variant<SourceOperation, TransitionOperation, PropagatorOperation, ClosureOperation>;

// One transition operation as a recurrence contribution over live indices: the contribution's
// parents are the live indices of its two parents, its other fields those of the query-local
// contribution.
struct ConstructedContribution {
  ExactComplexRational exact_factor;
  ContributionParentColumns contribution;
  std::uint32_t left_parent = 0;  // live indices
  std::uint32_t right_parent = 0;
  std::uint32_t destination = 0;

  friend bool operator==(const ConstructedContribution&, const ConstructedContribution&) = default;
};

struct QueryLocalTrace {
  // By live index.
  std::vector<RecurrenceKey> live_current_keys;
  std::vector<LCColorState> live_current_color_states;
  std::vector<TraceOperation> operations;
  // By momentum-form ID and by exact-factor ID; exact factor 0 is always 1.
  std::vector<std::vector<RecurrenceMomentumTerm>> momentum_forms;
  std::vector<ExactComplexRational> exact_factors;
  std::vector<DiscoveredPairingOwner> pairing_owners;  // one per selected closure, in closure order
  std::vector<LiveCurrentSlot> live_current_slots;     // by live index
  std::vector<Sha256Digest> live_current_key_digests;  // by live index
  std::vector<ConstructedContribution> constructed_contributions;  // one per transition operation
  Sha256Digest seed_digest{};
  Sha256Digest query_digest{};
  Sha256Digest structural_trace_digest{};
  TraceArenaShape arena_shape;
  Sha256Digest current_multiset_digest{};
  Sha256Digest contribution_multiset_digest{};
  Sha256Digest closure_multiset_digest{};
  Sha256Digest owner_digest{};
  Sha256Digest structural_proof_digest{};
  std::uint32_t live_current_count = 0;
  std::uint32_t live_contribution_count = 0;
  std::uint32_t live_closure_count = 0;
  std::uint32_t constructed_current_count = 0;
  std::uint32_t constructed_contribution_count = 0;

  friend bool operator==(const QueryLocalTrace&, const QueryLocalTrace&) = default;
};

}  // namespace trindle
