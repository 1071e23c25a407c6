// The on-the-fly template tables: the validated recurrence template turned once per runtime into
// checked tables keyed the way on-the-fly query construction looks them up. Transitions and
// closures are found by the unordered pair of their input current states, compact source states
// by their source and current-state template IDs, propagators by their current state or their
// template ID. The record owns everything it holds; nothing refers back into the template or the
// seed. Built once, never changed afterwards, read by any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/transition_reflection_proofs.hpp"
#include "recurrence/contact_orbit_owner/contact_orbit_owner.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/template/template_records.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// How a transition forms its result's flavour flow; the codes are the table's, the names the
// template catalog's: "constant-result", "append-left-result", "append-right-result",
// "concat-left-right-result".
enum class QuantumFlowFlavourOperation : std::uint8_t {
  ConstantResult = 0,
  AppendLeftResult = 1,
  AppendRightResult = 2,
  ConcatLeftRightResult = 3,
};

// The construction's flavour-flow operation of a table operation.
inline FlavourFlowOperationKind flavour_flow_operation_kind(QuantumFlowFlavourOperation operation) {
  switch (operation) {
    case QuantumFlowFlavourOperation::ConstantResult:
      return FlavourFlowOperationKind::ConstantResult;
    case QuantumFlowFlavourOperation::AppendLeftResult:
      return FlavourFlowOperationKind::AppendLeftResult;
    case QuantumFlowFlavourOperation::AppendRightResult:
      return FlavourFlowOperationKind::AppendRightResult;
    case QuantumFlowFlavourOperation::ConcatLeftRightResult:
      return FlavourFlowOperationKind::ConcatLeftRightResult;
  }
  fail_invariant("quantum-flow flavour operation");
}

// One witness row of a colour contraction, as stored, with the witness decoded from it.
using DecodedLcWitness = LCColorTransitionWitness;

// Where a transition with a contact-orbit resolution sits: the input-pair key of its list, its
// position in that list and its template ID.
struct ContactOrbitTransitionRef {
  InputStatePair input_pair;
  std::size_t position = 0;
  std::uint32_t transition_id = 0;

  friend bool operator==(const ContactOrbitTransitionRef&, const ContactOrbitTransitionRef&) = default;
};

// One template transition with everything query construction needs at hand.
struct OnTheFlyTransitionTemplate {
  TemplateTransitionRecord row;
  TemplateQuantumFlowRecord quantum_flow;        // the row of `quantum_flow_template_id`
  std::array<std::uint32_t, 2> input_pair{};     // the input current-state template IDs, stored order
  std::array<std::int32_t, 2> input_spins{};     // the quantum flow's input spins, stored order
  std::uint32_t canonical_first_input = 0;       // 0 or 1
  std::uint32_t canonical_order_is_identity = 1;  // 1 for the order (0, 1), 0 for (1, 0)
  std::optional<ExactComplexRational> input_exchange_factor;
  ExactComplexRational exact_factor;      // the exact factor times the colour contraction's coefficient
  ExactComplexRational binding_coupling;
  bool coupling_matches_binding = false;  // the quantum flow's coupling equals `binding_coupling`
  std::vector<std::uint32_t> coupling_orders;  // one per coupling-order name of the catalog
  std::vector<DecodedLcWitness> lc_witnesses;  // the colour contraction's, in order
  std::optional<ContactOrbitOwner> contact_orbit;
  Sha256Digest quantum_semantic_digest{};
  Sha256Digest semantic_digest{};
  Sha256Digest binding_semantic_digest{};
  std::vector<std::int32_t> result_flavour_ancestry;  // never empty
  std::int32_t result_flavour = 0;                    // its last value
  QuantumFlowFlavourOperation flavour_operation = QuantumFlowFlavourOperation::ConstantResult;
};

// One eligible quantum flow of a closure, or the default entry of a closure that names none (no
// quantum flow, input states or spins; the coupling then always matches).
struct ClosureQuantumFlowTemplate {
  ExactComplexRational binding_coupling;  // the closure's, the same in every entry of one closure
  std::optional<TemplateQuantumFlowRecord> quantum_flow;
  std::optional<std::array<std::uint32_t, 2>> input_states;  // the quantum flow's, stored order
  std::optional<std::array<std::int32_t, 2>> input_spins;    // the quantum flow's, stored order
  std::uint8_t output_factor_source = 0;                      // the closure's
  bool coupling_matches_binding = true;

  friend bool operator==(const ClosureQuantumFlowTemplate&, const ClosureQuantumFlowTemplate&) = default;
};

// One template closure with everything query construction needs at hand.
struct OnTheFlyClosureTemplate {
  TemplateClosureRecord row;
  std::array<std::uint32_t, 2> input_pair{};  // the input current-state template IDs, stored order
  std::uint32_t canonical_first_input = 0;
  std::uint32_t canonical_order_is_identity = 1;
  std::optional<ExactComplexRational> input_exchange_factor;
  ExactComplexRational exact_factor;  // the exact factor times the colour contraction's coefficient
  std::vector<std::uint32_t> coupling_orders;
  std::vector<ExactComplexRational> component_coefficients;
  std::vector<ClosureQuantumFlowTemplate> eligible_quantum_flows;  // never empty
  std::vector<DecodedLcWitness> lc_witnesses;
  Sha256Digest semantic_digest{};
  Sha256Digest binding_semantic_digest{};
};

// What a compact source state of the seed resolves to in the template.
struct CompactSourceContract {
  TemplateCurrentStateRecord current_state;
  Sha256Digest source_semantic_digest{};
  Sha256Digest binding_semantic_digest{};
  std::uint32_t source_template_id = 0;
  std::uint32_t evaluator_binding_id = 0;
  LcColorSourceSeed lc_color_seed;

  // Every field equal.
  friend bool operator==(const CompactSourceContract& a, const CompactSourceContract& b);
};

// The prepared executor of an applying propagator, named by its two semantic digests.
struct PropagatorExecutorTemplate {
  Sha256Digest semantic_digest{};
  Sha256Digest binding_semantic_digest{};
  std::uint32_t propagator_id = 0;
  std::uint32_t evaluator_binding_id = 0;

  friend bool operator==(const PropagatorExecutorTemplate&, const PropagatorExecutorTemplate&) = default;
};

// A compact source state's key: (source template ID, current-state template ID).
using CompactSourceKey = std::pair<std::uint32_t, std::uint32_t>;

// Transitions and closures by the (smaller, larger) pair of their input current states; each list
// keeps the template's row order.
using OnTheFlyTransitionMap = std::map<InputStatePair, std::vector<OnTheFlyTransitionTemplate>>;
using OnTheFlyClosureMap = std::map<InputStatePair, std::vector<OnTheFlyClosureTemplate>>;

// Maps keyed by input pair use (smaller input state, larger input state); each list keeps the
// template's row order. Every map iterates in ascending key order, which later steps rely on.
struct OnTheFlyTemplateTables {
  std::vector<ContactOrbitTransitionRef> contact_orbit_transition_index;  // by ascending transition ID
  std::optional<std::uint32_t> cyclic_anchor;
  std::vector<bool> fermion_ordering_flags;  // one per source anchor, in seed order
  bool has_fermion_ordering_flag = false;    // any of them set
  OnTheFlyTransitionMap transitions_by_input_pair;
  TransitionReflectionTable current_word_reversal_proofs;  // by transition template ID
  OnTheFlyClosureMap closures_by_input_pair;
  // Current-state template ID to (applies_propagator, propagator template ID).
  std::map<std::uint32_t, std::pair<bool, std::uint32_t>> propagator_contracts_by_state;
  std::map<CompactSourceKey, CompactSourceContract> source_contracts;
  std::map<std::uint32_t, PropagatorExecutorTemplate> propagator_executors;  // by propagator template ID
};

// The tables of `view` (the validated template), `catalogs` (its decoded catalogs) and `seed`, built
// in this order: the transitions; the current-word reversal proofs; the contact-orbit transition
// index (InvalidArgument "contact-orbit transition count exceeds usize", "contact-orbit
// transition-index allocation failed: {reason}", Integrity "contact-orbit transition index contains
// duplicate IDs"); the closures and their domain check; the propagator contracts by state
// (InvalidArgument "current state {} has multiple propagator contracts"); the fermion-ordering
// flags; the cyclic anchor; the compact source contracts; the propagator executors. Messages of its
// own read "on-the-fly recurrence: " first; those of the steps and services pass unchanged. A
// failure keeps nothing.
OnTheFlyTemplateTables build_on_the_fly_template_tables(const RecurrenceTemplateView& view,
                                                        const TemplateCatalogView& catalogs,
                                                        const OnTheFlyProcessSeed& seed);

// One entry per transition of `transitions` with a contact-orbit resolution, walked in key and list
// order, then sorted by transition ID; empty, without any further check, when there is none.
// InvalidArgument "contact-orbit transition count exceeds usize", "contact-orbit transition-index
// allocation failed: {reason}"; Integrity "contact-orbit transition index contains duplicate IDs"
// (over every transition of the map). All prefixed.
std::vector<ContactOrbitTransitionRef> contact_orbit_transition_index(const OnTheFlyTransitionMap& transitions);

// That `closures` holds every closure of `view` exactly once, unchanged, under the key of its
// inputs. InvalidArgument "prepared closure-domain row count exceeds usize"; Integrity "prepared
// closure domain has {count} rows, expected {closures}", then per entry in map order "prepared
// closure domain contains an unknown row", "prepared closure row differs from its authenticated
// template", the input-state lookup (label "closure input states"), "authenticated closure
// input-state pair is not binary", "prepared closure parent-state pair differs from its
// authenticated template", "prepared closure domain repeats an authenticated row"; last "prepared
// closure domain omits an authenticated row". All prefixed.
void check_on_the_fly_closure_domain(const RecurrenceTemplateView& view, const OnTheFlyClosureMap& closures);

}  // namespace trindle
