// The template's transitions and closures prepared for construction: each row joined with what
// stage construction and the closure phase need at hand (quantum flows, couplings, exact factors,
// colour contraction and decoded witnesses, the flavour rule and the contact-orbit owner), grouped
// by unordered pair of input states so that the candidates of two currents are found by one key
// lookup; and the small decisions applying them recurs on (output factor, parent order, result
// flavour flow). Failures are InvalidArgument unless said otherwise; the catalog lookups' messages
// carry the labels named in the implementation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/contact_orbit_owner/contact_orbit_owner.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_records.hpp"

namespace trindle {

enum class FlavourFlowOperationKind : std::uint8_t {
  ConstantResult,
  AppendLeftResult,
  AppendRightResult,
  ConcatLeftRightResult,
};

// How a transition forms its result's flavour flow; a constant result carries its own copy of the
// result flavour flow's ancestry.
struct FlavourFlowOperation {
  FlavourFlowOperationKind kind = FlavourFlowOperationKind::ConstantResult;
  std::vector<std::uint32_t> constant_ancestry;
  friend bool operator==(const FlavourFlowOperation&, const FlavourFlowOperation&) = default;
};

struct PreparedTransition {
  TemplateTransitionRecord template_transition;
  std::array<std::uint32_t, 2> input_states{};  // in the order of the input-state sequence
  TemplateQuantumFlowRecord quantum_flow;
  std::array<std::uint32_t, 2> quantum_input_states{};
  std::array<std::int32_t, 2> quantum_input_spins{};
  std::vector<std::uint32_t> coupling_orders;
  TemplateColorContractionRecord color_contraction;
  ExactComplexRational binding_coupling;
  bool binding_matches_quantum_flow_coupling = false;
  std::optional<ExactComplexRational> input_exchange_factor;
  ExactComplexRational exact_factor;
  ExactComplexRational color_factor;
  std::uint8_t canonical_first_input = 0;
  bool canonical_order_is_identity = true;
  FlavourFlowOperation flavour_operation;
  std::uint32_t result_flavour = 0;  // the last value of the result flavour flow
  Sha256Digest quantum_flow_semantic_digest{};
  std::optional<ContactOrbitTransitionBinding> contact_orbit;
  std::vector<LCColorTransitionWitness> lc_witnesses;
};

// A quantum flow's (left state, left spin, right state, right spin, result state, result spin),
// ordered field by field (states unsigned, spins signed).
struct TransitionSignature {
  std::uint32_t left_state = 0;
  std::int32_t left_spin = 0;
  std::uint32_t right_state = 0;
  std::int32_t right_spin = 0;
  std::uint32_t result_state = 0;
  std::int32_t result_spin = 0;
  friend auto operator<=>(const TransitionSignature&, const TransitionSignature&) = default;
};

// Where the prepared transition of a template transition ID lives: its group and position there.
struct TransitionLocation {
  std::uint32_t lower_input_state = 0;
  std::uint32_t upper_input_state = 0;
  std::size_t group_position = 0;
  std::uint32_t transition_id = 0;
  friend bool operator==(const TransitionLocation&, const TransitionLocation&) = default;
};

using InputStatePair = std::pair<std::uint32_t, std::uint32_t>;  // (lower, upper)

struct PreparedTransitionTable {
  std::vector<TransitionLocation> locations;  // by transition ID
  std::vector<TransitionSignature> transition_signatures;  // distinct, ascending
  std::map<InputStatePair, std::vector<PreparedTransition>> groups;
  std::uint64_t transition_count = 0;
  std::uint64_t lc_witness_count = 0;
};

PreparedTransitionTable prepare_template_transitions(const TemplateCatalogView& catalogs);

// One eligible quantum flow of a closure, or the flow-less entry of a closure without any.
struct ClosureQuantumFlow {
  ExactComplexRational binding_coupling;
  std::optional<TemplateQuantumFlowRecord> quantum_flow;
  std::optional<std::array<std::uint32_t, 2>> quantum_input_states;
  std::optional<std::array<std::int32_t, 2>> quantum_input_spins;
  std::uint8_t output_factor_source = 0;
  bool binding_matches_quantum_flow_coupling = true;
};

struct PreparedClosure {
  TemplateClosureRecord template_closure;
  std::array<std::uint32_t, 2> input_states{};  // in template order
  std::vector<ClosureQuantumFlow> eligible_flows;
  TemplateColorContractionRecord color_contraction;
  std::uint8_t canonical_first_input = 0;
  bool canonical_order_is_identity = true;
  std::optional<ExactComplexRational> input_exchange_factor;
  std::vector<LCColorTransitionWitness> lc_witnesses;
  ExactComplexRational exact_factor;
  ExactComplexRational color_factor;
  Sha256Digest closure_semantic_digest{};
};

struct PreparedClosureTable {
  std::map<InputStatePair, std::vector<PreparedClosure>> groups;
  std::uint64_t closure_count = 0;
};

// Refuses a direct closure (no eligible quantum flow) that shares its unordered pair of input states
// with a prepared one: "closures {} and {} both close current states {} and {}: a direct closure must
// be the only closure of its pair".
PreparedClosureTable prepare_template_closures(const TemplateCatalogView& catalogs);

// Eligible quantum flow `flow_id` of `closure`: "closure quantum flow is absent", the binary
// contract of its input sequences, its parent flavour flows, its coupling and the closure's.
ClosureQuantumFlow prepare_closure_quantum_flow(const TemplateCatalogView& catalogs, const TemplateClosureRecord& closure,
                                                std::uint32_t flow_id);

// The output factor an application contributes: 1 for source 0, else the real (1) or imaginary (2)
// part of the binding coupling as a real factor. "{transition|closure} binding coupling does not
// match its quantum-flow coupling witness", "unsupported output-factor source {}", "{} selects a
// zero binding-coupling component".
ExactComplexRational check_transition_binding_coupling(const PreparedTransition& transition);
ExactComplexRational check_closure_binding_coupling(const ClosureQuantumFlow& flow);

// The parents of `transition`, given oriented to its input states (first, second), in canonical
// order, with the exchange factor applied when an input-exchange factor puts them in ascending ID
// order against the canonical one.
struct CanonicalParentOrder {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  ExactComplexRational exchange_factor;
  friend bool operator==(const CanonicalParentOrder&, const CanonicalParentOrder&) = default;
};
CanonicalParentOrder canonical_parent_order(const PreparedTransition& transition, std::uint32_t first,
                                            std::uint32_t second);
// The evaluator input pair of a closure, by the same rule.
CanonicalParentOrder canonical_parent_order(const PreparedClosure& closure, std::uint32_t first,
                                            std::uint32_t second);

// The flavour flow of the result of `transition` applied to the left and right parent keys.
std::vector<std::uint32_t> compose_result_flavour_flow(const PreparedTransition& transition, const RecurrenceKey& left,
                                                       const RecurrenceKey& right);

}  // namespace trindle
