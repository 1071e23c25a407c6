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
#include <map>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/direct_lowering/exact_factors.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/pairing_owners.hpp"
#include "recurrence/on_the_fly/prepared_operation_key.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_view.hpp"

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

// The trace of one query: `currents` (the query-local current table, indexed by ID) and
// `color_states` (the query's colour states, by ID) reduced to the currents of `live_current_ids`
// (ascending) and the closures of `selected_closures` (in map order), one pairing owner per
// closure. Live currents take live indices and arena slots in increasing ID; the operations are
// one source per live source current, then stage by stage, current by current in increasing ID,
// one transition per kept contribution (nonzero coefficient, both parents live; in map order, the
// first with flags 1) followed by the current's propagator when its key names one, then one
// closure per selected closure (destination 0, its component coefficients appended to the
// exact-factor table as one block before its aggregate factor is interned). Exact factor 1 is
// always ID 0. `constructed_contribution_count` is the number of contributions the query
// constructed in all.
//
// Failures, the first ending the build; texts after "on-the-fly recurrence: ":
//   Integrity "selected closures and resolved pairing owners have different sizes", "live current
//   is absent", "live current state template is absent", "live current color state is absent",
//   "selected source has no fixed template binding", "source executor contract is absent",
//   "source current has no exact factor", "live non-source current has no live contribution",
//   "prepared live transition disappeared", "propagator executor contract is absent", "prepared
//   live closure disappeared", "closure component coefficients do not match parent dimensions";
//   InvalidArgument "on-the-fly current component count exceeds u16", "on-the-fly current arena
//   exceeds u32 components", "{label} exceeds u32" for the trace's counts and IDs;
// and unchanged, the errors of the trace's digests and of ContributionParentColumns::create (a
// contribution whose parent columns are not two long). A source key without a support slot or a
// closure parent outside the live set is an internal invariant failure.
QueryLocalTrace build_live_trace(const RecurrenceTemplateView& recurrence_template,
                                 const OnTheFlyTemplateTables& topology, const OnTheFlyProcessSeed& seed,
                                 const DecodedQuery& query, std::span<const LCColorState> color_states,
                                 std::span<const QueryLocalCurrent> currents,
                                 const QueryLocalClosureMap& selected_closures,
                                 std::vector<DiscoveredPairingOwner> pairing_owners,
                                 std::span<const std::uint32_t> live_current_ids,
                                 std::uint64_t constructed_contribution_count);

// The ID of `value` in a trace's exact-factor table: an equal indexed factor's, else the table's
// length before `value` is appended and indexed. InvalidArgument "on-the-fly recurrence: exact
// factor count exceeds u32".
std::uint32_t intern_trace_exact_factor(const ExactComplexRational& value, ExactFactorTable& table);

// The key of the propagator executor of `propagator_template`, by the seed's direct-template
// catalog: role Finalization, the executor's template, template digest, evaluator binding and
// evaluator digest. Integrity "on-the-fly recurrence: propagator executor contract is absent".
PreparedOperationKey lookup_propagator_executor(
    const std::map<std::uint32_t, PropagatorExecutorTemplate>& propagator_executors, const OnTheFlyProcessSeed& seed,
    std::uint32_t propagator_template);

// By live index: the arena slot of each of `live_current_ids` (ascending), read from
// `slot_by_current` (indexed by current ID); and the key digests of `key_digests` (the ID and
// current key digest of each live current, in increasing ID).
std::vector<LiveCurrentSlot> live_current_slots(std::span<const std::uint32_t> live_current_ids,
                                                std::span<const LiveCurrentSlot> slot_by_current);
std::vector<Sha256Digest> live_current_key_digests(
    std::span<const std::pair<std::uint32_t, Sha256Digest>> key_digests);

}  // namespace trindle
