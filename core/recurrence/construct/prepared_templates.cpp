/*
 * Resolves the ID references of template transition and closure rows into prepared records, and
 * answers the questions that arise when such a record is applied to two parents. The two table
 * builders walk the rows in record order, check each reference as they join it, and throw at the
 * first bad row, so no partial table is returned. A binding coupling that differs from its quantum
 * flow's coupling does not stop preparation: it is stored as a flag, and the coupling checks fail
 * on it later. Those checks, the parent ordering and the flavour composition read only the
 * prepared record and their arguments, so they need no catalog and keep no state between calls.
 */
#include "recurrence/construct/prepared_templates.hpp"

#include <algorithm>
#include <set>

#include "evaluator/allocation_failure.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"

namespace trindle {
namespace {

const RecurrenceTemplateView& template_of(const TemplateCatalogView& catalogs) {
  TRINDLE_INVARIANT(catalogs.template_view != nullptr, "template catalog view without its template");
  return *catalogs.template_view;
}

std::span<const std::int32_t> signed_sequence_get(const RecurrenceTemplateView& view, std::string_view label,
                                                  std::uint32_t id) {
  return sequence_slice_get(view.i32_sequence_ranges, view.i32_sequence_values, label, id);
}

// The stored flavours are signed, while recurrence keys and prepared records hold them unsigned,
// so callers convert each value they keep.
std::span<const std::int32_t> flavour_flow_get(const RecurrenceTemplateView& view, std::string_view label,
                                               std::uint32_t id) {
  return sequence_slice_get(view.flavour_flow_ranges, view.flavour_flow_values, label, id);
}

// A quantum flow's binary input contract: its states and spins, with both parent flavour flows
// present.
struct QuantumFlowInputs {
  std::array<std::uint32_t, 2> states{};
  std::array<std::int32_t, 2> spins{};
};

// Shared by transitions and closures, so both refuse a flow whose four input sequences are not
// exactly two entries long. The number flows are checked for length only and are not returned.
QuantumFlowInputs quantum_flow_inputs(const RecurrenceTemplateView& view, const TemplateQuantumFlowRecord& flow) {
  const auto states = u32_sequence_catalog_get(view, "quantum input states", flow.input_state_sequence_id);
  const auto spins = signed_sequence_get(view, "quantum input spins", flow.input_spin_sequence_id);
  const auto flavours = u32_sequence_catalog_get(view, "quantum input flavour flows", flow.input_flavour_sequence_id);
  const auto numbers = u32_sequence_catalog_get(view, "quantum input number flows", flow.input_quantum_sequence_id);
  // The lengths must be settled before the entries 0 and 1 are read below.
  if (states.size() != 2 || spins.size() != 2 || flavours.size() != 2 || numbers.size() != 2) {
    throw invalid_argument_error("direct recurrence requires binary quantum-flow contracts");
  }
  // The slices are discarded: each lookup is made only so that an ID without a flavour flow fails
  // here, during preparation.
  for (const std::uint32_t flavour : flavours) (void)flavour_flow_get(view, "quantum parent flavour", flavour);
  return {{states[0], states[1]}, {spins[0], spins[1]}};
}

// The canonical input order (0, 1) or (1, 0): its first input.
std::uint8_t binary_canonical_order(std::span<const std::uint32_t> order, std::string_view message) {
  // Exactly two entries are required, one of each input: {1, 0} returns 1, while {0, 0}, {1} and
  // {0, 1, 2} all throw the caller's message.
  const bool identity = order.size() == 2 && order[0] == 0 && order[1] == 1;
  const bool swapped = order.size() == 2 && order[0] == 1 && order[1] == 0;
  if (!identity && !swapped) throw invalid_argument_error(message);
  return static_cast<std::uint8_t>(order[0]);
}

// The witnesses keep the order of the rows, one for each row; no rows give an empty list.
std::vector<LCColorTransitionWitness> decode_witnesses(const TemplateCatalogView& catalogs,
                                                       std::span<const TemplateLcColorTransitionWitnessRecord> rows) {
  std::vector<LCColorTransitionWitness> witnesses;
  witnesses.reserve(rows.size());
  for (const TemplateLcColorTransitionWitnessRecord& row : rows) witnesses.push_back(decode_lc_color_witness(catalogs, row));
  return witnesses;
}

// Builds the group key, so the order in which a row names its states does not matter: (7, 3) and
// (3, 7) both give (3, 7). Equal states give a pair of that state twice.
InputStatePair unordered_pair(std::array<std::uint32_t, 2> states) noexcept {
  return {std::min(states[0], states[1]), std::max(states[0], states[1])};
}

// A direct closure names no eligible quantum flow: its one entry is the flow-less one.
bool closure_is_direct(const PreparedClosure& closure) noexcept {
  // The size alone does not decide it: a closure with a single eligible flow also has one entry,
  // but that entry carries its quantum flow.
  return closure.eligible_flows.size() == 1 && !closure.eligible_flows.front().quantum_flow.has_value();
}

// Common to the transition and closure checks; the label only names the caller in the messages.
// The match is tested first, so a coupling mismatch fails whatever the source is, even where the
// coupling would not enter the factor.
ExactComplexRational output_factor(bool matches, std::uint8_t source, const ExactComplexRational& coupling,
                                   std::string_view label) {
  if (!matches) {
    fail(ErrorKind::InvalidArgument, "{} binding coupling does not match its quantum-flow coupling witness", label);
  }
  if (err_unsupported_output_factor_source(source) == 0) return ExactComplexRational::one();
  // Source 1 takes the real part and any other value that gets this far takes the imaginary part.
  const ExactRational& part = source == 1 ? coupling.real : coupling.imag;
  // A zero part is an error rather than a factor of zero: a coupling of 3 + 0i read through its
  // imaginary part fails here.
  if (part.numerator == 0) fail(ErrorKind::InvalidArgument, "{} selects a zero binding-coupling component", label);
  // The chosen part becomes the real part of the factor and the i is dropped: from 0 + (3/2)i the
  // imaginary choice gives 3/2, not (3/2)i.
  return {part, ExactRational(0, 1)};
}

}  // namespace

PreparedTransitionTable prepare_template_transitions(const TemplateCatalogView& catalogs) {
  const RecurrenceTemplateView& view = template_of(catalogs);
  PreparedTransitionTable table;
  if (view.transition_records.empty()) return table;
  // The reserve runs inside the wrapper so that a failed allocation comes back as a reason text,
  // empty on success, and is reported as Internal and not as bad input.
  const std::string_view reason = allocation_failure([&] { table.locations.reserve(view.transition_records.size()); });
  if (!reason.empty()) fail(ErrorKind::Internal, "prepared transition-location allocation failed: {}", reason);
  // Several transitions may share a signature; the set drops the repeats and supplies the
  // ascending order that the table promises.
  std::set<TransitionSignature> signatures;
  for (const TemplateTransitionRecord& row : view.transition_records) {
    PreparedTransition prepared;
    prepared.template_transition = row;
    const auto inputs = u32_sequence_catalog_get(view, "transition input states", row.input_state_sequence_id);
    if (inputs.size() != 2) throw invalid_argument_error("direct recurrence requires binary prepared transitions");
    prepared.input_states = {inputs[0], inputs[1]};
    // A quantum-flow ID is the position of its record, so this bound is what makes the index below
    // valid.
    if (row.quantum_flow_template_id >= view.quantum_flow_records.size()) {
      throw invalid_argument_error("transition quantum-flow template is absent");
    }
    prepared.quantum_flow = view.quantum_flow_records[row.quantum_flow_template_id];
    // This refers to the copy inside the prepared record, so every use of it must come before that
    // record is moved into its group at the end of the loop body.
    const TemplateQuantumFlowRecord& flow = prepared.quantum_flow;
    const QuantumFlowInputs flow_inputs = quantum_flow_inputs(view, flow);
    prepared.quantum_input_states = flow_inputs.states;
    prepared.quantum_input_spins = flow_inputs.spins;
    prepared.coupling_orders = decode_coupling_order_set(catalogs, row.coupling_order_set_id);
    if (row.color_contraction_template_id >= view.color_contraction_records.size()) {
      throw err_transition_color_contraction_is_absent();
    }
    prepared.color_contraction = view.color_contraction_records[row.color_contraction_template_id];
    // Needed only for the comparison with the binding coupling further down; the prepared record
    // keeps the outcome, not this factor.
    const ExactComplexRational flow_coupling = exact_factor_catalog_get(
        catalogs.exact_factors, "transition quantum-flow coupling", flow.exact_coupling_factor_id);
    prepared.binding_coupling =
        exact_factor_catalog_get(catalogs.exact_factors, "transition binding coupling", row.binding_coupling_factor_id);
    prepared.canonical_first_input = binary_canonical_order(
        u32_sequence_catalog_get(view, "transition canonical input order", row.canonical_input_order_sequence_id),
        "transition canonical input order is not a binary permutation");
    prepared.canonical_order_is_identity = prepared.canonical_first_input == 0;
    // A row without an exchange factor leaves the optional empty, and the parent ordering then
    // never reorders parents by ID.
    if (row.input_exchange_factor_id != kTemplateNone) {
      prepared.input_exchange_factor =
          exact_factor_catalog_get(catalogs.exact_factors, "transition input-exchange", row.input_exchange_factor_id);
    }
    prepared.exact_factor = exact_factor_catalog_get(catalogs.exact_factors, "transition exact", row.exact_factor_id);
    prepared.color_factor = exact_factor_catalog_get(catalogs.exact_factors, "color contraction",
                                                     prepared.color_contraction.exact_coefficient_factor_id);
    const std::string_view operation =
        string_catalog_get(catalogs.strings, "quantum-flow flavour operation", flow.flavour_flow_operation_string_id);
    const auto result_ancestry = flavour_flow_get(view, "quantum-flow result flavour", flow.result_flavour_flow_id);
    // Must precede the reads of the last value here and, for constant results, guarantees the
    // non-empty ancestry that the flavour composition relies on.
    if (result_ancestry.empty()) throw invalid_argument_error("quantum-flow result flavour ancestry is empty");
    // The conversion wraps modulo 2^32, so a flavour of -1 is held as 4294967295. It must match
    // the form used in the recurrence keys, with which it is compared.
    prepared.result_flavour = static_cast<std::uint32_t>(result_ancestry.back());
    // The operation name is turned into an enumerator once, so applying a transition compares no
    // strings. Only the constant kind needs the whole ancestry; the others build on the parents'
    // flows and the result flavour.
    if (operation == "constant-result") {
      prepared.flavour_operation.kind = FlavourFlowOperationKind::ConstantResult;
      for (const std::int32_t flavour : result_ancestry) {
        prepared.flavour_operation.constant_ancestry.push_back(static_cast<std::uint32_t>(flavour));
      }
    } else if (operation == "append-left-result") {
      prepared.flavour_operation.kind = FlavourFlowOperationKind::AppendLeftResult;
    } else if (operation == "append-right-result") {
      prepared.flavour_operation.kind = FlavourFlowOperationKind::AppendRightResult;
    } else if (operation == "concat-left-right-result") {
      prepared.flavour_operation.kind = FlavourFlowOperationKind::ConcatLeftRightResult;
    } else {
      fail(ErrorKind::InvalidArgument, "unsupported quantum-flow flavour operation {}", operation);
    }
    prepared.quantum_flow_semantic_digest =
        digest_catalog_get(catalogs.digests, "quantum-flow semantic", flow.semantic_digest_id);
    const auto witness_rows = color_contraction_witness_rows(view, row.color_contraction_template_id);
    // The context is filled from fields prepared above, so the coupling orders, factors and digest
    // must already be set when the contact orbit is resolved.
    ContactOrbitTransitionContext context;
    context.quantum_flow_semantic_digest = prepared.quantum_flow_semantic_digest;
    context.local_coupling_orders = prepared.coupling_orders;
    context.binding_coupling_factor = prepared.binding_coupling;
    context.exact_factor = prepared.exact_factor;
    context.color_coefficient = prepared.color_factor;
    context.input_exchange_factor = prepared.input_exchange_factor;
    context.witnesses = witness_rows;
    prepared.contact_orbit = resolve_transition_contact_orbit_steps(view, row, context);
    prepared.lc_witnesses = decode_witnesses(catalogs, witness_rows);
    // The row and its flow each name a result state. Their agreement lets the signature below take
    // the flow's result state and still describe this transition.
    if (row.result_state_template_id != flow.result_state_template_id) {
      throw invalid_argument_error("structural-demand transition and quantum-flow result states differ");
    }
    // An exact comparison, recorded without failing: a mismatched transition still enters the
    // table and is refused when its output factor is asked for.
    prepared.binding_matches_quantum_flow_coupling = prepared.binding_coupling == flow_coupling;
    // The signature keeps the flow's left and right inputs in their own order, unlike the group
    // key, so mirrored flows with different inputs count as two signatures.
    signatures.insert({flow_inputs.states[0], flow_inputs.spins[0], flow_inputs.states[1], flow_inputs.spins[1],
                       flow.result_state_template_id, flow.result_spin_state});
    const InputStatePair key = unordered_pair(prepared.input_states);
    std::vector<PreparedTransition>& group = table.groups[key];
    // The group size is read before the record is appended, which makes it the position the record
    // is about to take: 0 for the first of a group, 2 for the third. The location and the witness
    // count must therefore both be recorded before the move below.
    table.locations.push_back({key.first, key.second, group.size(), row.id});
    table.lc_witness_count += prepared.lc_witnesses.size();
    ++table.transition_count;
    group.push_back(std::move(prepared));
  }
  // Only the index is sorted; the groups keep row order, so stored positions stay valid. If
  // transitions 4 and 2 both join group (3, 7) in that order, the index lists 2 at position 1,
  // then 4 at position 0.
  std::stable_sort(table.locations.begin(), table.locations.end(),
                   [](const TransitionLocation& a, const TransitionLocation& b) { return a.transition_id < b.transition_id; });
  // After the sort, equal IDs are neighbours, so comparing each entry with the one before finds
  // every duplicate. A single entry skips the loop.
  for (std::size_t k = 1; k < table.locations.size(); ++k) {
    if (table.locations[k].transition_id == table.locations[k - 1].transition_id) {
      throw invalid_argument_error("prepared transition-location index contains duplicate IDs");
    }
  }
  table.transition_signatures.assign(signatures.begin(), signatures.end());
  return table;
}

ClosureQuantumFlow prepare_closure_quantum_flow(const TemplateCatalogView& catalogs, const TemplateClosureRecord& closure,
                                                std::uint32_t flow_id) {
  const RecurrenceTemplateView& view = template_of(catalogs);
  if (flow_id >= view.quantum_flow_records.size()) throw invalid_argument_error("closure quantum flow is absent");
  const TemplateQuantumFlowRecord& flow = view.quantum_flow_records[flow_id];
  const QuantumFlowInputs inputs = quantum_flow_inputs(view, flow);
  const ExactComplexRational flow_coupling =
      exact_factor_catalog_get(catalogs.exact_factors, "closure quantum-flow coupling", flow.exact_coupling_factor_id);
  ClosureQuantumFlow entry;
  // The binding coupling belongs to the closure and is the same for all its flows, while the
  // coupling it is compared with belongs to the flow. The match flag can thus differ between
  // entries of one closure.
  entry.binding_coupling =
      exact_factor_catalog_get(catalogs.exact_factors, "closure binding coupling", closure.binding_coupling_factor_id);
  entry.quantum_flow = flow;
  entry.quantum_input_states = inputs.states;
  entry.quantum_input_spins = inputs.spins;
  entry.output_factor_source = closure.output_factor_source;
  entry.binding_matches_quantum_flow_coupling = entry.binding_coupling == flow_coupling;
  return entry;
}

PreparedClosureTable prepare_template_closures(const TemplateCatalogView& catalogs) {
  const RecurrenceTemplateView& view = template_of(catalogs);
  PreparedClosureTable table;
  for (const TemplateClosureRecord& row : view.closure_records) {
    PreparedClosure prepared;
    prepared.template_closure = row;
    const auto inputs = u32_sequence_catalog_get(view, "closure input states", row.input_state_sequence_id);
    if (inputs.size() != 2) throw invalid_argument_error("direct recurrence requires binary prepared closures");
    prepared.input_states = {inputs[0], inputs[1]};
    const auto eligible =
        u32_sequence_catalog_get(view, "closure eligible quantum flows", row.eligible_quantum_flow_sequence_id);
    // The flow-less entry has no flow coupling to be compared with, so its match flag keeps its
    // default of true and the later coupling check depends only on the output-factor source.
    if (eligible.empty()) {
      ClosureQuantumFlow entry;
      entry.binding_coupling =
          exact_factor_catalog_get(catalogs.exact_factors, "closure binding coupling", row.binding_coupling_factor_id);
      entry.output_factor_source = row.output_factor_source;
      prepared.eligible_flows.push_back(std::move(entry));
    } else {
      // Entries follow the order of the eligible sequence, and one bad flow ID fails the whole
      // table.
      for (const std::uint32_t flow : eligible) {
        prepared.eligible_flows.push_back(prepare_closure_quantum_flow(catalogs, row, flow));
      }
    }
    // Checked before indexing; the record found here also supplies the ID of the colour factor
    // read below.
    if (row.color_contraction_template_id >= view.color_contraction_records.size()) {
      throw invalid_argument_error("closure color contraction is absent");
    }
    prepared.color_contraction = view.color_contraction_records[row.color_contraction_template_id];
    prepared.canonical_first_input = binary_canonical_order(
        u32_sequence_catalog_get(view, "closure canonical input order", row.canonical_input_order_sequence_id),
        "closure canonical input order is not a binary permutation");
    prepared.canonical_order_is_identity = prepared.canonical_first_input == 0;
    if (row.input_exchange_factor_id != kTemplateNone) {
      prepared.input_exchange_factor =
          exact_factor_catalog_get(catalogs.exact_factors, "closure input-exchange", row.input_exchange_factor_id);
    }
    prepared.lc_witnesses = decode_witnesses(catalogs, color_contraction_witness_rows(view, row.color_contraction_template_id));
    prepared.exact_factor = exact_factor_catalog_get(catalogs.exact_factors, "closure exact", row.exact_factor_id);
    prepared.color_factor = exact_factor_catalog_get(catalogs.exact_factors, "closure color",
                                                     prepared.color_contraction.exact_coefficient_factor_id);
    prepared.closure_semantic_digest = digest_catalog_get(catalogs.digests, "closure semantic", row.semantic_digest_id);
    // The key comes from the closure's own input states, not from those of its quantum flows, so
    // closures with and without flows are grouped alike.
    const InputStatePair pair = unordered_pair(prepared.input_states);
    std::vector<PreparedClosure>& group = table.groups[pair];
    // A direct closure admits every pair of its input states: a prepared closure of the same states would
    // close each such pair again, into the same amplitudes.
    for (const PreparedClosure& other : group) {
      if (closure_is_direct(other) != eligible.empty()) {
        fail(ErrorKind::InvalidArgument,
             "closures {} and {} both close current states {} and {}: a direct closure must be the only closure of "
             "its pair",
             other.template_closure.id, row.id, pair.first, pair.second);
      }
    }
    group.push_back(std::move(prepared));
    ++table.closure_count;
  }
  return table;
}

// The place where a mismatch recorded during preparation becomes an error, so a transition's
// output factor should be obtained here and not read from its binding coupling directly.
ExactComplexRational check_transition_binding_coupling(const PreparedTransition& transition) {
  return output_factor(transition.binding_matches_quantum_flow_coupling,
                       transition.template_transition.output_factor_source, transition.binding_coupling, "transition");
}

ExactComplexRational check_closure_binding_coupling(const ClosureQuantumFlow& flow) {
  return output_factor(flow.binding_matches_quantum_flow_coupling, flow.output_factor_source, flow.binding_coupling,
                       "closure");
}

namespace {

// Written once for transitions and closures, which share the field names it reads. Parent IDs are
// first put in the template's canonical order, and only then may an exchange factor reorder them.
template <typename Prepared>
CanonicalParentOrder canonical_order_of(const Prepared& prepared, std::uint32_t first, std::uint32_t second,
                                        std::string_view what) {
  // The first input and the identity flag state the same fact twice; a record changed by hand in
  // one of them would otherwise be ordered by the flag alone.
  TRINDLE_INVARIANT((prepared.canonical_first_input == 0) == prepared.canonical_order_is_identity &&
                        prepared.canonical_first_input <= 1,
                    what);
  const std::uint32_t c0 = prepared.canonical_order_is_identity ? first : second;
  const std::uint32_t c1 = prepared.canonical_order_is_identity ? second : first;
  // Parents 9 and 4 under the identity order stay (9, 4) with factor one when there is no exchange
  // factor, and become (4, 9) with that factor when there is one. Under the swapped order they are
  // already (4, 9), so the factor is one. Equal IDs are not exchanged, because the comparison is
  // strict.
  if (prepared.input_exchange_factor && c1 < c0) return {c1, c0, *prepared.input_exchange_factor};
  return {c0, c1, ExactComplexRational::one()};
}

}  // namespace

CanonicalParentOrder canonical_parent_order(const PreparedTransition& transition, std::uint32_t first,
                                            std::uint32_t second) {
  return canonical_order_of(transition, first, second, "prepared transition canonical order");
}

CanonicalParentOrder canonical_parent_order(const PreparedClosure& closure, std::uint32_t first,
                                            std::uint32_t second) {
  return canonical_order_of(closure, first, second, "prepared closure canonical order");
}

std::vector<std::uint32_t> compose_result_flavour_flow(const PreparedTransition& transition, const RecurrenceKey& left,
                                                       const RecurrenceKey& right) {
  const FlavourFlowOperation& operation = transition.flavour_operation;
  const bool constant = operation.kind == FlavourFlowOperationKind::ConstantResult;
  TRINDLE_INVARIANT(!constant || !operation.constant_ancestry.empty(), "prepared constant flavour ancestry");
  // When both parents use the all-flow-union layout, the result keeps a single flavour whatever
  // the operation, and the parents' flows are not read. If only one parent has that layout, the
  // full composition below applies.
  if (left.helicity_ancestry().layout == RecurrenceStrategy::AllFlowUnion &&
      right.helicity_ancestry().layout == RecurrenceStrategy::AllFlowUnion) {
    return {constant ? operation.constant_ancestry.back() : transition.result_flavour};
  }
  const auto appended = [&](std::span<const std::uint32_t> flow) {
    std::vector<std::uint32_t> result(flow.begin(), flow.end());
    // The result flavour is not repeated at the end: {2, 5} with result 5 stays {2, 5}, with
    // result 6 becomes {2, 5, 6}, and an empty flow becomes {6}.
    if (result.empty() || result.back() != transition.result_flavour) result.push_back(transition.result_flavour);
    return result;
  };
  switch (operation.kind) {
    case FlavourFlowOperationKind::ConstantResult: return operation.constant_ancestry;
    case FlavourFlowOperationKind::AppendLeftResult: return appended(left.flavour_flow());
    case FlavourFlowOperationKind::AppendRightResult: return appended(right.flavour_flow());
    // Here the result flavour is appended even when it repeats the last entry: left {1, 2}, right
    // {2, 3} and result 3 give {1, 2, 2, 3, 3}. Left comes before right, so exchanging the parents
    // can change the flow.
    case FlavourFlowOperationKind::ConcatLeftRightResult: {
      std::vector<std::uint32_t> result(left.flavour_flow().begin(), left.flavour_flow().end());
      result.insert(result.end(), right.flavour_flow().begin(), right.flavour_flow().end());
      result.push_back(transition.result_flavour);
      return result;
    }
  }
  // Each case above returns, so this is reached only when the kind holds a value outside the
  // enumeration.
  fail_invariant("prepared flavour operation");
}

}  // namespace trindle
