// The records one query is constructed on: its table of query-local currents (a current's ID is
// its index in the table), the key index beside the table, and its closures, held by identity;
// with two rules that the global topology, the sweep and query construction share: the flavour
// flow of a new current and the output factor of a closure binding.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"

namespace trindle {

// One contribution of a current: its packed parent columns (parent IDs, their current-state
// templates and momentum terms, the result template, the colour witness and the transition's
// remaining identifiers), then its parent pair in the transition's parent order. Ordered field by
// field; the order fixes where a contribution sits in its current's map and when it is visited.
struct QueryLocalContribution {
  ContributionParentColumns columns;
  std::array<std::uint32_t, 2> parents{};

  friend auto operator<=>(const QueryLocalContribution&, const QueryLocalContribution&) = default;
  friend bool operator==(const QueryLocalContribution&, const QueryLocalContribution&) = default;
};

// A current's contributions and their summed coefficients; a sum that cancels to zero stays.
using QueryLocalContributionMap = std::map<QueryLocalContribution, ExactComplexRational>;

struct QueryLocalCurrent {
  // The crossing phase of a source current's selected state; absent for a composite current.
  std::optional<ExactComplexRational> source_crossing_phase;
  RecurrenceKey key;
  std::uint32_t stage = 0;  // support size minus one
  PairingLineageSet pairing_lineages;
  QueryLocalContributionMap contributions;  // empty for a source current
  std::optional<CurrentReflectionProof> reflection_proof;
  // Set only by the sweep's reflection pass.
  std::optional<PendingReflectionCertificate> reflection_certificate;
};

// Each key of the current table to its current's ID, one entry per current.
using QueryLocalKeyIndex = RecurrenceKeyTable;

// Adds `coefficient` to the entry of `key`, entering it when new. When the sum overflows, the
// entry keeps its old coefficient and the arithmetic error is returned.
void accumulate_query_local_contribution(QueryLocalContributionMap& contributions, QueryLocalContribution key,
                                         const ExactComplexRational& coefficient);

// The identity of one closure, compared field by field.
struct QueryLocalClosureIdentity {
  std::uint32_t template_first_id = 0;
  std::optional<std::uint32_t> binding_tag;  // carried by the closure binding record
  // The anchor-side and complement-side current IDs, in the template's canonical input order.
  std::array<std::uint32_t, 2> currents{};
  std::uint32_t template_second_id = 0;
  std::uint32_t witness_id = 0;

  friend auto operator<=>(const QueryLocalClosureIdentity&, const QueryLocalClosureIdentity&) = default;
};

struct QueryLocalClosure {
  QueryLocalClosureIdentity identity;  // its key where closures are held by identity
  std::vector<ExactComplexRational> component_coefficients;
  ExactComplexRational coefficient;
  PairingLineageSet pairing_lineages;
};

using QueryLocalClosureMap = std::map<QueryLocalClosureIdentity, QueryLocalClosure>;

// The flavour flow of a current made by a transition whose flavour rule is `operation`, with
// constant flow `constant_flow` and result flavour `result_flavour`, from parents with flows
// `left` and `right`:
//   ConstantResult         a copy of `constant_flow`;
//   AppendLeftResult       `left`, then `result_flavour` unless `left` already ends with it;
//   AppendRightResult      the same with `right`;
//   ConcatLeftRightResult  `left`, `right`, then `result_flavour`, always.
std::vector<std::uint32_t> quantum_flow_flavour_flow(FlavourFlowOperationKind operation,
                                                     std::span<const std::uint32_t> constant_flow,
                                                     std::uint32_t result_flavour, std::span<const std::uint32_t> left,
                                                     std::span<const std::uint32_t> right);

// The output factor of a closure binding with output-factor source `source`: 1 for source 0, the
// first (source 1) or second (source 2) binding-coupling component as a real number. InvalidArgument,
// in this order: "on-the-fly recurrence: closure binding coupling does not match its quantum-flow
// coupling witness" when `coupling_matches_witness` is false; "unsupported output-factor source {}";
// "on-the-fly closure quantum flow selects a zero binding-coupling component".
ExactComplexRational closure_output_factor(bool coupling_matches_witness, std::uint8_t source,
                                           const ExactRational& first_component,
                                           const ExactRational& second_component);

}  // namespace trindle
