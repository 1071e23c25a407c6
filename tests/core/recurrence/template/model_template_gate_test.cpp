/*
 * Puts two ready-made test templates, the colour-ordered model and the contact-orbit one, through
 * the template gate and checks what it reports, rejects and hands on. The model is checked three
 * ways: the gate's summary counts, its refusal of a vertex binding turned into a runtime template,
 * and the view that later stages read. The view check runs from plain row equality through
 * coefficient collection and catalog decoding to authenticating a process. The contact-orbit test
 * then follows sequence IDs from transitions to their steps.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/builder/catalog_authentication.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Returns a fresh input by value, so a test may edit its copy without affecting the others.
RecurrenceTemplateInput model_template_input() {
  return test::template_input_of(test::colour_ordered_model_template());
}

TEST(ModelRecurrenceTemplate, PassesTheGateCountingItsKernels) {
  const RecurrenceTemplateInput input = model_template_input();
  const RecurrenceTemplateSummary summary = RecurrenceTemplate::from_input(input);
  EXPECT_EQ(summary.parameter_count, 3u);
  EXPECT_EQ(summary.current_state_count, 6u);
  EXPECT_EQ(summary.source_count, 7u);
  EXPECT_EQ(summary.quantum_flow_count, 9u);
  EXPECT_EQ(summary.transition_count, 9u);
  // There is one propagator row for each of the six current states, but only five are active, so
  // the binding total below adds 5 rather than 6.
  EXPECT_EQ(summary.propagator_count, 6u);
  EXPECT_EQ(summary.closure_count, 5u);
  EXPECT_EQ(summary.color_contraction_count, 7u);
  EXPECT_EQ(summary.lc_color_transition_witness_count, 8u);
  EXPECT_EQ(summary.symmetry_proof_count, 1u);
  EXPECT_EQ(summary.runtime_helicity_contract_count, 1u);
  // Parameters 2, sources 7, vertices 9, active propagators 5, closures 5.
  EXPECT_EQ(summary.evaluator_binding_count, 28u);
  // Kernels 0-4 and 6-16: the vertices', the propagators' and the two model parameters'.
  EXPECT_EQ(summary.prepared_kernel_count, 16u);
}

// Turns a valid vertex binding into a runtime-template one and expects the gate to refuse it,
// naming the binding's position and its contract.
TEST(ModelRecurrenceTemplate, VertexBindingsArePreparedKernels) {
  RecurrenceTemplateInput input = model_template_input();
  // Finds the first binding with contract kind 1, which the gate's message prints as Vertex. The
  // scan has no end check and relies on the model holding such a binding.
  std::uint32_t vertex = 0;
  while (input.evaluator_bindings[vertex].contract_kind != 1) ++vertex;
  std::uint32_t closure = 0;
  while (input.evaluator_bindings[closure].contract_kind != 3) ++closure;
  // This is a reference into the input, so the three assignments edit the record that the gate
  // reads below.
  TemplateEvaluatorBindingRecord& binding = input.evaluator_bindings[vertex];
  binding.callable_kind = 1;
  binding.prepared_kernel_id = kTemplateNone;
  // Borrowing a closure's string ID gives the vertex a runtime template that exists in the
  // catalog, so the refusal depends on the contract kind and not on a dangling ID.
  binding.runtime_template_string_id = input.evaluator_bindings[closure].runtime_template_string_id;
  EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(input); }),
            test::invalid_argument(fmt::format(
                "Trindle runtime templates are not registered for evaluator binding {} contract Vertex", vertex)));
}

TEST(ModelRecurrenceTemplate, ViewServesTheLoweringConstructionAndAuthentication) {
  const RecurrenceTemplate validated = validate_recurrence_template_input(model_template_input());
  const RecurrenceTemplateInput& input = validated.input();
  const RecurrenceTemplateView& view = validated.view();
  // Copies the span into a vector so that == compares length, order and each row. The view may
  // therefore use separate storage and still pass.
  const auto same_rows = [](auto span, const auto& rows) { return std::vector(span.begin(), span.end()) == rows; };
  EXPECT_TRUE(same_rows(view.quantum_flow_records, input.quantum_flows));
  EXPECT_TRUE(same_rows(view.transition_records, input.transitions));
  EXPECT_TRUE(same_rows(view.closure_records, input.closures));
  EXPECT_TRUE(same_rows(view.color_contraction_records, input.color_contractions));
  EXPECT_TRUE(same_rows(view.lc_color_transition_witness_records, input.lc_color_transition_witnesses));
  EXPECT_TRUE(same_rows(view.color_nc_term_records, input.color_nc_terms));
  EXPECT_TRUE(same_rows(view.evaluator_binding_records, input.evaluator_bindings));
  EXPECT_TRUE(same_rows(view.source_records, input.sources));
  // The sizes must agree before the loop uses one index for both tables, hence the fatal
  // assertion.
  ASSERT_EQ(view.support.transitions.size(), input.transitions.size());
  for (std::size_t t = 0; t < input.transitions.size(); ++t) {
    EXPECT_EQ(view.support.transitions[t].evaluator_binding, input.transitions[t].evaluator_binding_id);
    EXPECT_EQ(view.support.transitions[t].color_contraction, input.transitions[t].color_contraction_template_id);
  }
  ASSERT_EQ(view.evaluator_bindings.size(), input.evaluator_bindings.size());
  // Matches the summary's three parameters, although only two of them have evaluator bindings.
  EXPECT_EQ(view.prepared_parameter_value_count, 3u);

  // The closures' coefficients: the gluon metric and the Weyl pairs' identities.
  const auto coefficients = collect_template_closure_coefficients(validated);
  ASSERT_EQ(coefficients.size(), 5u);
  // A closure needs one coefficient for each component, so the length of its list must equal the
  // dimension of its first input state.
  for (std::size_t c = 0; c < coefficients.size(); ++c) {
    EXPECT_EQ(coefficients[c].size(),
              input.current_states[template_sequence_get(view, input.closures[c].input_state_sequence_id, "closure")[0]]
                  .dimension);
  }

  // Construction's decoders read every witness, seed and coupling set of it.
  const TemplateCatalogView catalogs = decode_template_catalogs(view);
  // The decoded values are discarded; what is checked is that decoding each row ends without an
  // error.
  for (const TemplateLcColorTransitionWitnessRecord& row : view.lc_color_transition_witness_records) {
    EXPECT_EQ(outcome_of([&] { (void)decode_lc_color_witness(catalogs, row); }), test::ok());
  }
  for (const TemplateSourceRecord& row : view.source_records) {
    EXPECT_EQ(outcome_of([&] { (void)decode_lc_color_source_records(view.digests, row); }), test::ok());
  }
  for (std::uint32_t set = 0; set < view.coupling_order_ranges.size(); ++set) {
    EXPECT_EQ(outcome_of([&] { (void)decode_coupling_order_set(catalogs, set); }), test::ok());
  }

  // And a process built against the model authenticates against the validated template.
  RecurrenceProcess process =
      parse_recurrence_builder_input(test::quark_gluon_builder_input(2, RecurrenceStrategy::AllFlowUnion));
  // The process is moved from here, so this has to stay its last use and the lambda can run only
  // once.
  EXPECT_EQ(outcome_of([&] { (void)authenticate_recurrence_process_catalogs(std::move(process), view); }), test::ok());
}

TEST(ContactOrbitTemplate, PassesTheGateWithItsStepsBoundToTheirTransitions) {
  const RecurrenceTemplate validated =
      validate_recurrence_template_input(test::template_input_of(test::contact_orbit_template()));
  const RecurrenceTemplateSummary& summary = validated.summary();
  EXPECT_EQ(summary.contact_orbit_certificate_count, 1u);
  EXPECT_EQ(summary.contact_orbit_step_count, 2u);
  EXPECT_EQ(summary.transition_count, 2u);
  EXPECT_EQ(summary.evaluator_binding_count, 2u);
  EXPECT_EQ(summary.prepared_kernel_count, 2u);
  // Each transition binds one step, partial or final, by ID and semantic digest.
  const RecurrenceTemplateView& view = validated.view();
  std::vector<std::uint8_t> stages;
  for (const TemplateTransitionRecord& transition : view.transition_records) {
    // The step and digest sequences run in parallel: entry 0 of one describes entry 0 of the
    // other. Both lengths are asserted before either is indexed.
    const auto steps = template_sequence_get(view, transition.contact_orbit_step_sequence_id, "steps");
    const auto digests = template_sequence_get(view, transition.contact_orbit_step_semantic_digest_sequence_id, "digests");
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_EQ(digests.size(), 1u);
    EXPECT_EQ(digests[0], view.contact_orbit_step_records[steps[0]].semantic_digest_id);
    stages.push_back(view.contact_orbit_step_records[steps[0]].stage);
  }
  // Transitions are not stored by stage, so the stages are sorted before comparing. The result {0,
  // 1} shows that each stage is bound once; two transitions sharing a stage would give {0, 0} or
  // {1, 1}.
  std::sort(stages.begin(), stages.end());
  EXPECT_EQ(stages, (std::vector<std::uint8_t>{0, 1}));
}

}  // namespace
}  // namespace trindle
