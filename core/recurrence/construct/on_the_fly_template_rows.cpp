/*
 * Resolves the transition and closure rows of the template into entries and files each under the
 * unordered pair of its input current states. For a row, the sequences, factors, digests and
 * witnesses behind its IDs are looked up, checked and copied into the entry. A transition also
 * gets its quantum flow, contact orbit and result flavour; a closure gets a list of eligible
 * quantum flows, pulled one at a time, or one default entry when it names none. The steps run in a
 * fixed order and the first to fail ends the build, so moving one can change which message a bad
 * row reports.
 */
#include "recurrence/construct/on_the_fly_template_rows.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/on_the_fly_template_lookups.hpp"
#include "recurrence/contact_orbit_owner/contact_orbit_owner.hpp"
#include "recurrence/on_the_fly/persisted.hpp"

namespace trindle {
namespace on_the_fly_rows_detail {

[[noreturn]] void refuse_row(std::string_view message) {
  fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, message);
}

// Makes the key independent of input order: (7, 3) and (3, 7) both become (3, 7). The entry's own
// input pair keeps the order of the row.
InputStatePair input_pair_key(const std::array<std::uint32_t, 2>& inputs) {
  return {std::min(inputs[0], inputs[1]), std::max(inputs[0], inputs[1])};
}

// A direct closure names no eligible quantum flow: its one entry is the flow-less default.
bool closure_is_direct(const OnTheFlyClosureTemplate& closure) noexcept {
  return closure.eligible_quantum_flows.size() == 1 && !closure.eligible_quantum_flows.front().quantum_flow;
}

// Matching is exact, including case and hyphens. The failure is raised directly, not through the
// row helper, because its text carries the offending name.
QuantumFlowFlavourOperation decode_flavour_operation(std::string_view name) {
  if (name == "constant-result") return QuantumFlowFlavourOperation::ConstantResult;
  if (name == "append-left-result") return QuantumFlowFlavourOperation::AppendLeftResult;
  if (name == "append-right-result") return QuantumFlowFlavourOperation::AppendRightResult;
  if (name == "concat-left-right-result") return QuantumFlowFlavourOperation::ConcatLeftRightResult;
  fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: unsupported quantum-flow flavour operation {}",
       quoted(name));
}

// Builds one transition entry from its row. Values needed twice, such as the factors and the
// witness rows, are kept in locals, because the contact-orbit context takes them in a different
// form from the entry.
OnTheFlyTransitionTemplate transition_entry(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                            const TemplateTransitionRecord& row) {
  OnTheFlyTransitionTemplate entry;
  entry.row = row;
  const auto inputs = u32_sequence_catalog_get(view, "transition input states", row.input_state_sequence_id);
  // Must stay ahead of the two element reads below, which assume exactly two inputs.
  if (inputs.size() != 2) refuse_row("on-the-fly transition must be binary");
  entry.input_pair = {inputs[0], inputs[1]};

  if (row.quantum_flow_template_id >= view.quantum_flow_records.size()) {
    refuse_row("transition quantum flow is absent");
  }
  // Copied into the entry; the reference taken next points at that copy, so it stays usable while
  // the entry is filled.
  entry.quantum_flow = view.quantum_flow_records[row.quantum_flow_template_id];
  const TemplateQuantumFlowRecord& flow = entry.quantum_flow;
  const auto spins = on_the_fly_i32_sequence_get(view, "quantum input spins", flow.input_spin_sequence_id);
  if (spins.size() != 2) refuse_row("on-the-fly quantum flow must be binary");
  entry.input_spins = {spins[0], spins[1]};
  const auto flow_inputs = u32_sequence_catalog_get(view, "quantum input states", flow.input_state_sequence_id);
  // The comparison respects order: inputs (3, 7) do not agree with a flow over (7, 3), although
  // both would share a map key. The spins read above therefore line up with the transition's
  // inputs position by position.
  if (flow_inputs.size() != 2 || flow_inputs[0] != inputs[0] || flow_inputs[1] != inputs[1]) {
    refuse_row("transition and quantum-flow input states disagree");
  }

  const CanonicalInputOrder order = decode_canonical_input_order(
      u32_sequence_catalog_get(view, "transition canonical input order", row.canonical_input_order_sequence_id),
      "transition canonical input order is not binary");
  entry.canonical_first_input = order.first_input;
  entry.canonical_order_is_identity = order.order_is_identity;
  // Stays empty when the row holds the no-factor sentinel, which keeps "no exchange factor"
  // distinct from a factor of one.
  entry.input_exchange_factor =
      optional_exact_factor_get(catalogs.exact_factors, "transition input exchange", row.input_exchange_factor_id);

  if (row.color_contraction_template_id >= view.color_contraction_records.size()) {
    refuse_row("transition color contraction is absent");
  }
  const TemplateColorContractionRecord& contraction = view.color_contraction_records[row.color_contraction_template_id];
  // Needed only for the coupling comparison at the end, but looked up here, so a missing factor
  // fails before the later steps run.
  const ExactComplexRational quantum_coupling =
      exact_factor_catalog_get(catalogs.exact_factors, "quantum coupling", flow.exact_coupling_factor_id);
  entry.binding_coupling =
      exact_factor_catalog_get(catalogs.exact_factors, "transition binding coupling", row.binding_coupling_factor_id);
  // The row's factor and the colour coefficient stay separate locals because the contact-orbit
  // context wants each by itself, while the entry stores only their product.
  const ExactComplexRational exact = exact_factor_catalog_get(catalogs.exact_factors, "transition exact", row.exact_factor_id);
  const ExactComplexRational color_coefficient = exact_factor_catalog_get(
      catalogs.exact_factors, "transition color contraction", contraction.exact_coefficient_factor_id);
  entry.exact_factor = exact_factor_product(exact, color_coefficient);

  const TemplateEvaluatorBindingRecord& binding =
      role_checked_evaluator_binding(view, row.evaluator_binding_id, EvaluatorBindingRole::Transition);
  // Orders and quantum digest have to be in the entry before the context below is filled, as it
  // takes both from there.
  entry.coupling_orders = decode_coupling_order_set(catalogs, row.coupling_order_set_id);
  entry.quantum_semantic_digest = digest_catalog_get(catalogs.digests, "quantum semantic", flow.semantic_digest_id);

  const auto witness_rows = color_contraction_witness_rows(view, row.color_contraction_template_id);
  // Gathers what resolving the contact orbit needs from this transition. The couplings, digest and
  // exchange factor must already be resolved; the witnesses are handed over as raw template rows,
  // not in decoded form.
  ContactOrbitTransitionContext context;
  context.quantum_flow_semantic_digest = entry.quantum_semantic_digest;
  context.local_coupling_orders = entry.coupling_orders;
  context.binding_coupling_factor = entry.binding_coupling;
  context.exact_factor = exact;
  context.color_coefficient = color_coefficient;
  context.input_exchange_factor = entry.input_exchange_factor;
  context.witnesses = witness_rows;
  // An empty result is no error: the entry then keeps its default contact orbit. Otherwise only
  // the owner is taken from the resolved binding.
  if (std::optional<ContactOrbitTransitionBinding> resolved = resolve_transition_contact_orbit_steps(view, row, context)) {
    entry.contact_orbit = std::move(resolved->owner);
  }
  // Decoding comes after the contact-orbit step, so a row that fails both reports the
  // contact-orbit error.
  entry.lc_witnesses = decode_lc_witness_list(catalogs, witness_rows);

  entry.flavour_operation = decode_flavour_operation(
      string_catalog_get(catalogs.strings, "quantum-flow flavour operation", flow.flavour_flow_operation_string_id));
  const auto ancestry = on_the_fly_flavour_flow_get(view, "quantum result flavour", flow.result_flavour_flow_id);
  // The emptiness check protects the call to back() below. The last element of the ancestry is the
  // flavour of the result: an ancestry of 5, 7, 9 gives 9.
  if (ancestry.empty()) refuse_row("quantum result flavour ancestry is empty");
  entry.result_flavour_ancestry.assign(ancestry.begin(), ancestry.end());
  entry.result_flavour = ancestry.back();

  entry.semantic_digest = digest_catalog_get(catalogs.digests, "transition semantic", row.semantic_digest_id);
  entry.binding_semantic_digest =
      digest_catalog_get(catalogs.digests, "transition evaluator binding", binding.semantic_digest_id);
  // A difference between the quantum flow's coupling and the row's is recorded in the entry, not
  // refused, so users of the entry have to consult the flag.
  entry.coupling_matches_binding = quantum_coupling == entry.binding_coupling;
  return entry;
}

// Builds one closure entry from its row, in much the same order as a transition. Here the
// couplings are compared per eligible quantum flow, so the flag sits in each flow and not in the
// closure.
OnTheFlyClosureTemplate closure_entry(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                      const TemplateClosureRecord& row) {
  OnTheFlyClosureTemplate entry;
  entry.row = row;
  const auto inputs = u32_sequence_catalog_get(view, "closure input states", row.input_state_sequence_id);
  if (inputs.size() != 2) refuse_row("on-the-fly closure must be binary");
  entry.input_pair = {inputs[0], inputs[1]};
  entry.coupling_orders = decode_coupling_order_set(catalogs, row.coupling_order_set_id);
  // The sequence holds factor IDs, not values. Each is resolved in place, so the coefficients keep
  // the order of the components and a repeated ID gives a repeated value. An empty sequence gives
  // an empty list.
  const auto coefficient_ids =
      u32_sequence_catalog_get(view, "closure component coefficients", row.component_coefficient_sequence_id);
  entry.component_coefficients.reserve(coefficient_ids.size());
  for (const std::uint32_t id : coefficient_ids) {
    entry.component_coefficients.push_back(
        exact_factor_catalog_get(catalogs.exact_factors, "closure component coefficient", id));
  }

  const CanonicalInputOrder order = decode_canonical_input_order(
      u32_sequence_catalog_get(view, "closure canonical input order", row.canonical_input_order_sequence_id),
      "closure canonical input order is not binary");
  entry.canonical_first_input = order.first_input;
  entry.canonical_order_is_identity = order.order_is_identity;
  entry.input_exchange_factor =
      optional_exact_factor_get(catalogs.exact_factors, "closure input exchange", row.input_exchange_factor_id);

  if (row.color_contraction_template_id >= view.color_contraction_records.size()) {
    refuse_row("closure color contraction is absent");
  }
  const TemplateColorContractionRecord& contraction = view.color_contraction_records[row.color_contraction_template_id];
  // Not stored in the closure itself: it is handed to every eligible-flow entry, the default one
  // included.
  const ExactComplexRational binding_coupling =
      exact_factor_catalog_get(catalogs.exact_factors, "closure binding coupling", row.binding_coupling_factor_id);
  const ExactComplexRational exact = exact_factor_catalog_get(catalogs.exact_factors, "closure exact", row.exact_factor_id);
  const ExactComplexRational color_coefficient = exact_factor_catalog_get(
      catalogs.exact_factors, "closure color contraction", contraction.exact_coefficient_factor_id);
  entry.exact_factor = exact_factor_product(exact, color_coefficient);

  const TemplateEvaluatorBindingRecord& binding =
      role_checked_evaluator_binding(view, row.evaluator_binding_id, EvaluatorBindingRole::Closure);

  // Deliberately not const, since the loop below uses this span as its cursor and shortens it with
  // each call. The sequence it views is left unchanged.
  std::span<const std::uint32_t> eligible =
      u32_sequence_catalog_get(view, "closure eligible quantum flows", row.eligible_quantum_flow_sequence_id);
  // With no eligible flow the closure still gets one entry, whose quantum flow is left unset. That
  // unset field is what later marks the closure as direct, so nothing may fill it in here.
  if (eligible.empty()) {
    ClosureQuantumFlowTemplate fallback;
    fallback.binding_coupling = binding_coupling;
    fallback.output_factor_source = row.output_factor_source;
    entry.eligible_quantum_flows.push_back(std::move(fallback));
  } else {
    entry.eligible_quantum_flows.reserve(eligible.size());
    // Ends when the cursor is empty. IDs 4, 9, 4 give three entries in that order, as repeats are
    // not merged. The list is not empty in this branch, so at least one entry results.
    while (std::optional<ClosureQuantumFlowTemplate> next = next_closure_quantum_flow_template(
               eligible, view, catalogs, binding_coupling, row.output_factor_source)) {
      entry.eligible_quantum_flows.push_back(std::move(*next));
    }
  }

  entry.lc_witnesses =
      decode_lc_witness_list(catalogs, color_contraction_witness_rows(view, row.color_contraction_template_id));
  entry.semantic_digest = digest_catalog_get(catalogs.digests, "closure semantic", row.semantic_digest_id);
  entry.binding_semantic_digest =
      digest_catalog_get(catalogs.digests, "closure evaluator binding", binding.semantic_digest_id);
  return entry;
}

}  // namespace on_the_fly_rows_detail

// Appends to the map it is given without clearing it. Entries of one pair stand in row order, and
// if a row fails, those of earlier rows remain in the map.
void build_on_the_fly_transition_table(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                       OnTheFlyTransitionMap& transitions) {
  for (const TemplateTransitionRecord& row : view.transition_records) {
    OnTheFlyTransitionTemplate entry = on_the_fly_rows_detail::transition_entry(view, catalogs, row);
    // The key is computed before push_back moves from the entry; std::move by itself is only a
    // cast.
    transitions[on_the_fly_rows_detail::input_pair_key(entry.input_pair)].push_back(std::move(entry));
  }
}

void build_on_the_fly_closure_table(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                    OnTheFlyClosureMap& closures) {
  for (const TemplateClosureRecord& row : view.closure_records) {
    OnTheFlyClosureTemplate entry = on_the_fly_rows_detail::closure_entry(view, catalogs, row);
    // Taken before the entry is moved into its group, and used again for the states named in the
    // message.
    const InputStatePair key = on_the_fly_rows_detail::input_pair_key(entry.input_pair);
    std::vector<OnTheFlyClosureTemplate>& group = closures[key];
    // A direct closure admits every pair of its input states: a prepared closure of the same states
    // would close each such pair again, into the same amplitudes.
    for (const OnTheFlyClosureTemplate& other : group) {
      if (on_the_fly_rows_detail::closure_is_direct(other) != on_the_fly_rows_detail::closure_is_direct(entry)) {
        on_the_fly_rows_detail::refuse_row(fmt::format(
            "closures {} and {} both close current states {} and {}: a direct closure must be the only closure of "
            "its pair",
            other.row.id, row.id, key.first, key.second));
      }
    }
    group.push_back(std::move(entry));
  }
}

// Takes one ID off the front of the caller's span and resolves it, so repeated calls walk the
// sequence. An empty span gives no value, which means the end and not an error; a bad ID or flow
// fails outright.
std::optional<ClosureQuantumFlowTemplate> next_closure_quantum_flow_template(
    std::span<const std::uint32_t>& remaining, const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
    const ExactComplexRational& binding_coupling, std::uint8_t output_factor_source) {
  if (remaining.empty()) return std::nullopt;
  const std::uint32_t id = remaining.front();
  // The cursor advances before the ID is checked, so each call that finds an ID consumes exactly
  // one.
  remaining = remaining.subspan(1);
  if (id >= view.quantum_flow_records.size()) on_the_fly_rows_detail::refuse_row("closure quantum flow is absent");
  const TemplateQuantumFlowRecord& flow = view.quantum_flow_records[id];
  const auto states = u32_sequence_catalog_get(view, "closure quantum states", flow.input_state_sequence_id);
  if (states.size() != 2) on_the_fly_rows_detail::refuse_row("closure quantum flow must be binary");
  const auto spins = on_the_fly_i32_sequence_get(view, "closure quantum spins", flow.input_spin_sequence_id);
  // States and spins share one message, so it does not tell which of the two had the wrong length.
  if (spins.size() != 2) on_the_fly_rows_detail::refuse_row("closure quantum flow must be binary");
  const ExactComplexRational coupling =
      exact_factor_catalog_get(catalogs.exact_factors, "closure quantum coupling", flow.exact_coupling_factor_id);
  ClosureQuantumFlowTemplate entry;
  entry.binding_coupling = binding_coupling;
  entry.quantum_flow = flow;
  entry.input_states = std::array<std::uint32_t, 2>{states[0], states[1]};
  entry.input_spins = std::array<std::int32_t, 2>{spins[0], spins[1]};
  entry.output_factor_source = output_factor_source;
  // As for transitions, a differing coupling is only recorded. The entry keeps the closure's
  // binding coupling; the flow's own one serves just for this comparison.
  entry.coupling_matches_binding = coupling == binding_coupling;
  return entry;
}

}  // namespace trindle
