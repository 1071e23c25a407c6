/*
 * Checks the transition rows of a template against the catalogs and against the tables their ids
 * point into, stopping at the first violation. A row first claims its template string and semantic
 * digest in the registers shared with the other sections; then its ids are bounded, its sequences
 * resolved, and finally its contract is compared with that of its quantum flow. Several steps
 * index with an id that an earlier step bounded, so the order inside the loop matters. The
 * catalogs must be filled beforehand. Nothing is returned: the claims are the lasting result.
 */
#include <algorithm>

#include "common/error.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kTransitionLabel = "transition";

}  // namespace

void read_transitions(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                      TemplateRegisters& registers) {
  const std::span<const TemplateTransitionRecord> rows = input.transitions;
  check_record_section_order(kTransitionLabel, rows);
  // Input states and the result state are both rows of current_states, so they share this bound.
  const std::size_t states = input.current_states.size();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const TemplateTransitionRecord& row = rows[k];
    claim_template_string(registers, row.template_string_id, TemplateStringOwner::Transition, kTransitionLabel);
    claim_semantic_digest(registers, row.semantic_digest_id, kTransitionLabel);
    template_index_check(row.template_string_id, catalogs.strings.size(), "transition template");
    // The order of the inputs carries meaning: other lists below are matched to it by position,
    // and no ascending order is asked for, unlike for the coupling parameters.
    const auto inputs = template_sequence_get(input, row.input_state_sequence_id, "transition input states");
    if (inputs.empty()) fail(ErrorKind::InvalidArgument, "transition {} has no inputs", k);
    check_column_references("transition input states", inputs, states);
    // The canonical order has to permute exactly this many positions: with three inputs, 2, 0, 1
    // fits and 1, 0 does not.
    const auto arity = static_cast<std::uint32_t>(inputs.size());
    template_index_check(row.result_state_template_id, states, "transition result state");
    template_index_check(row.quantum_flow_template_id, input.quantum_flows.size(), "transition quantum flow");
    template_index_check(row.evaluator_binding_id, input.evaluator_bindings.size(), "transition evaluator");
    check_permutation(template_sequence_get(input, row.canonical_input_order_sequence_id, "transition canonical input order"),
                      arity, "transition canonical input order");
    // Holds one string id per input, so its length has to equal the arity before the entries are
    // bounded.
    const auto conventions =
        template_sequence_get(input, row.momentum_convention_sequence_id, "transition momentum convention");
    if (conventions.size() != inputs.size()) {
      fail(ErrorKind::InvalidArgument, "transition {} momentum convention does not cover every input", k);
    }
    for (const std::uint32_t convention : conventions) {
      template_index_check(convention, catalogs.strings.size(), "transition momentum convention");
    }
    const auto parameters =
        template_sequence_get(input, row.coupling_parameter_sequence_id, "transition coupling parameters");
    // Strict ascent also rules out duplicates: 4, 7, 7 fails at item 2. Starting at 1 lets an
    // empty or one-item list through.
    for (std::size_t i = 1; i < parameters.size(); ++i) {
      if (parameters[i] <= parameters[i - 1]) {
        fail(ErrorKind::InvalidArgument, "{} is not strictly ordered at item {}", "transition coupling parameters", i);
      }
    }
    check_column_references("transition coupling parameters", parameters, input.parameters.size());
    template_index_check(row.coupling_order_set_id, input.coupling_order_ranges.size(), "transition coupling-order set");
    template_index_check(row.color_contraction_template_id, input.color_contractions.size(),
                         "transition color contraction");
    template_index_check(row.binding_coupling_factor_id, catalogs.exact_factors.size(), "transition binding coupling");
    template_index_check(row.exact_factor_id, catalogs.exact_factors.size(), "transition exact factor");
    (void)err_unsupported_output_factor_source(row.output_factor_source);
    template_index_check(row.equivalence_class_string_id, catalogs.strings.size(), "transition equivalence class");
    // The exchange factor is optional and kTemplateNone marks it absent. The test must come before
    // the lookup, and a factor that is present may not be zero.
    if (row.input_exchange_factor_id != kTemplateNone) {
      const ExactComplexRational& exchange =
          template_factor_get(catalogs.exact_factors, row.input_exchange_factor_id, "transition input-exchange factor");
      if (exchange.is_zero()) {
        fail(ErrorKind::InvalidArgument, "transition {} has a zero input-exchange factor", k);
      }
    }
    template_index_check(row.output_projection_string_id, catalogs.strings.size(), "transition output projection");
    // Two parallel lists: entry i of the second is the digest id of step i. The equal lengths are
    // what allow the loop below to index both with one counter.
    const auto steps = template_sequence_get(input, row.contact_orbit_step_sequence_id, "transition contact-orbit steps");
    const auto step_digests = template_sequence_get(input, row.contact_orbit_step_semantic_digest_sequence_id,
                                                    "transition contact-orbit step semantic digests");
    if (steps.size() != step_digests.size()) {
      fail(ErrorKind::InvalidArgument, "transition {} has incomplete contact-orbit step bindings", k);
    }
    // A step can therefore occur only once in a transition. Two empty lists pass, which describes
    // a transition without contact-orbit steps.
    for (std::size_t i = 1; i < steps.size(); ++i) {
      if (steps[i] <= steps[i - 1]) fail(ErrorKind::InvalidArgument, "transition {} contact-orbit steps are not canonical", k);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Bounds the step before the next line uses it as an index into contact_orbit_steps.
      template_index_check(steps[i], input.contact_orbit_steps.size(), "transition contact-orbit step");
      // Comparing ids is enough, because the digest catalog is strictly ascending and so holds a
      // digest value under one id only.
      if (step_digests[i] != input.contact_orbit_steps[steps[i]].semantic_digest_id) {
        fail(ErrorKind::InvalidArgument, "transition {} contact-orbit step digest does not match its record", k);
      }
      template_index_check(step_digests[i], catalogs.digests.size(), "transition contact-orbit step semantic digest");
    }
    template_index_check(row.semantic_digest_id, catalogs.digests.size(), "transition semantic digest");
    // The flow id was bounded above, so it can index the table directly here.
    const TemplateQuantumFlowRecord& flow = input.quantum_flows[row.quantum_flow_template_id];
    const auto flow_inputs = template_sequence_get(input, flow.input_state_sequence_id, "quantum-flow input states");
    // The four-iterator form compares lengths too, so a flow that lists only the first inputs does
    // not match. Order counts: inputs 3, 5 differ from 5, 3. The coupling sets can be compared by
    // id since their catalog is strictly ordered and holds no set twice.
    if (!std::equal(inputs.begin(), inputs.end(), flow_inputs.begin(), flow_inputs.end()) ||
        flow.coupling_order_set_id != row.coupling_order_set_id ||
        flow.result_state_template_id != row.result_state_template_id) {
      fail(ErrorKind::InvalidArgument, "transition {} and quantum-flow state/coupling contracts do not match", k);
    }
  }
}

}  // namespace trindle
