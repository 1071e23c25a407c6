#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/template/template_gate.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;
using test::TemplateSequenceOf;

ExactComplexRational minimal_exact(ExactInteger real) { return {ExactRational(real, 1), ExactRational(0, 1)}; }

// Parameters "mass" (external, default 1) and "mass2" (derived from it), one two-component gluon
// state with its identity propagator and a crossing proof over both. With `with_source`, also a
// source of that state, evaluated by a binding, and the runtime-helicity contract embedding it
// one to one into the state.
RecurrenceTemplateInput minimal_template(bool with_source = false) {
  test::TemplateBuilder b(sha256(std::string_view("model")), sha256(std::string_view("pack")),
                          sha256(std::string_view("catalog")));
  const auto digest_of = [&](std::string_view text) { return b.digest(sha256(text)); };
  const std::uint32_t none_sequence = b.sequence(TemplateSequenceOf::Values, {});

  TemplateParameterRecord mass;
  mass.template_string_id = b.string("parameter:mass");
  mass.name_string_id = b.string("mass");
  mass.default_factor_id = b.factor(minimal_exact(1));
  mass.exact_expression_digest_id = kTemplateNone;
  mass.dependency_sequence_id = none_sequence;
  mass.prepared_parameter_id = kTemplateNone;
  mass.semantic_digest_id = digest_of("semantic:parameter:mass");
  const std::uint32_t mass_id = b.parameter(mass);
  TemplateParameterRecord mass2 = mass;
  mass2.template_string_id = b.string("parameter:mass2");
  mass2.name_string_id = b.string("mass2");
  mass2.kind = 1;
  mass2.default_factor_id = kTemplateNone;
  mass2.exact_expression_digest_id = digest_of("expression:mass*mass");
  mass2.dependency_sequence_id = b.sequence(TemplateSequenceOf::ParameterSet, {mass_id});
  mass2.semantic_digest_id = digest_of("semantic:parameter:mass2");
  b.parameter(mass2);

  const std::uint32_t adjoint = b.string("adjoint-segment");
  TemplateCurrentStateRecord state;
  state.template_string_id = b.string("state:g");
  state.particle_id = 21;
  state.anti_particle_id = 21;
  state.species_string_id = b.string("g");
  state.orientation = 2;
  state.color_representation = 8;
  state.basis_string_id = b.string("helicity-basis");
  state.tensor_ordering_sequence_id = b.sequence(TemplateSequenceOf::Strings, {b.string("c0"), b.string("c1")});
  state.dimension = 2;
  state.lc_color_shape_string_id = adjoint;
  state.auxiliary_kind_string_id = kTemplateNone;
  state.mass_parameter_id = kTemplateNone;
  state.width_parameter_id = kTemplateNone;
  state.semantic_digest_id = digest_of("semantic:state:g");
  const std::uint32_t gluon = b.current_state(state);

  TemplatePropagatorRecord propagator;
  propagator.template_string_id = b.string("propagator:g");
  propagator.state_template_id = gluon;
  propagator.applies_propagator = 0;
  propagator.evaluator_binding_id = kTemplateNone;
  propagator.numerator_expression_digest_id = kTemplateNone;
  propagator.denominator_expression_digest_id = kTemplateNone;
  propagator.mass_parameter_id = kTemplateNone;
  propagator.width_parameter_id = kTemplateNone;
  propagator.gauge_string_id = kTemplateNone;
  propagator.linearity_proof_template_id = kTemplateNone;
  propagator.semantic_digest_id = digest_of("semantic:propagator:g");
  b.propagator(propagator);

  TemplateSymmetryProofRecord proof;
  proof.template_string_id = b.string("proof:g");
  proof.proof_algorithm_string_id = b.string("canonical-crossing-bijection-v1");
  proof.subject_template_sequence_id =
      b.sequence(TemplateSequenceOf::StringSet, {state.template_string_id, propagator.template_string_id});
  proof.input_permutation_sequence_id = none_sequence;
  proof.exact_phase_factor_id = b.factor(minimal_exact(-1));
  proof.expression_digest_sequence_id =
      b.sequence(TemplateSequenceOf::Digests, {digest_of("expression:crossing")});
  proof.witness_digest_id = digest_of("witness:crossing");
  proof.semantic_digest_id = digest_of("semantic:proof:g");
  b.symmetry_proof(proof);

  if (with_source) {
    TemplateEvaluatorBindingRecord binding;
    binding.resolver_key_string_id = b.string("source-g");
    binding.callable_signature_digest_id = digest_of("signature:source-g");
    binding.input_state_sequence_id = none_sequence;
    binding.output_state_template_id = gluon;
    binding.input_layout_sequence_id = none_sequence;
    binding.output_layout_sequence_id = none_sequence;
    binding.exact_expression_digest_sequence_id = none_sequence;
    binding.semantic_template_sequence_id = none_sequence;
    binding.runtime_template_string_id = kTemplateNone;
    binding.semantic_digest_id = digest_of("semantic:binding:source-g");
    const std::uint32_t binding_id = b.evaluator_binding(binding);

    TemplateSourceRecord source;
    source.template_string_id = b.string("source:g");
    source.state_template_id = gluon;
    source.crossing_string_id = b.string("incoming");
    source.wavefunction_family_string_id = b.string("vector");
    source.helicity = 1;
    source.spin_state = 1;
    source.flavour_flow_id = b.flavour_flow({21});
    source.quantum_number_flow_id = b.quantum_number_flow({});
    source.lc_color_seed_operation = 1;
    source.lc_color_seed_shape_string_id = adjoint;
    source.lc_color_seed_component_kind = 1;
    source.lc_color_seed_component_role = 0;
    source.lc_color_seed_proof_digest_id = digest_of("seed-proof:g");
    source.lc_color_seed_provenance_sequence_id = none_sequence;
    source.wavefunction_expression_digest_id = digest_of("expression:source-g");
    source.evaluator_binding_id = binding_id;
    source.mass_parameter_id = kTemplateNone;
    source.width_parameter_id = kTemplateNone;
    source.semantic_digest_id = digest_of("semantic:source:g");
    const std::uint32_t source_id = b.source(source);

    test::TemplateRuntimeHelicityVariantDraft variant;
    variant.variant.source_template_id = source_id;
    variant.variant.source_state_template_id = gluon;
    variant.variant.proof_digest_id = digest_of("variant-proof:g");
    const std::uint32_t one = b.factor(minimal_exact(1));
    variant.embeddings = {{0, 0, 0, one}, {0, 1, 1, one}};
    variant.projections = {{0, 0, 0}, {0, 1, 1}};
    TemplateRuntimeHelicityContractRecord contract;
    contract.template_string_id = b.string("contract:g");
    contract.full_state_template_id = gluon;
    contract.proof_algorithm_string_id = b.string("canonical-runtime-helicity-embedding-v1");
    contract.proof_digest_id = digest_of("contract-proof:g");
    contract.semantic_digest_id = digest_of("semantic:contract:g");
    b.runtime_helicity_contract(contract, {variant});
  }
  return test::template_input_of(b.finish());
}

std::uint32_t minimal_string_id(const RecurrenceTemplateInput& input, std::string_view text) {
  for (std::uint32_t i = 0; i < input.string_ranges.size(); ++i) {
    const auto& range = input.string_ranges[i];
    if (std::string_view(reinterpret_cast<const char*>(input.string_bytes.data()) + range.start, range.count) == text) {
      return i;
    }
  }
  ADD_FAILURE() << text;
  return 0;
}

TEST(MinimalRecurrenceTemplate, PassesTheGateWithItsSummary) {
  const RecurrenceTemplateInput input = minimal_template();
  RecurrenceTemplateSummary expected;
  expected.catalog_digest = sha256(std::string_view("catalog"));
  expected.compiled_model_digest = sha256(std::string_view("model"));
  expected.prepared_kernel_pack_digest = sha256(std::string_view("pack"));
  expected.parameter_count = 2;
  expected.current_state_count = 1;
  expected.propagator_count = 1;
  expected.symmetry_proof_count = 1;
  // Every other count, the prepared kernels included, stays 0.
  EXPECT_EQ(RecurrenceTemplate::from_input(input), expected);
}

struct MinimalMutation {
  std::string name;
  bool with_source;
  std::function<void(RecurrenceTemplateInput&)> change;
  std::function<test::Outcome(const RecurrenceTemplateInput&)> expected;
};

TEST(MinimalRecurrenceTemplate, GateReportsTheFirstViolationOfEachSection) {
  const auto refused = [](test::Outcome outcome) {
    return [outcome](const RecurrenceTemplateInput&) { return outcome; };
  };
  const MinimalMutation mutations[] = {
      {"current states: dimension against ordering", false,
       [](auto& input) { input.current_states[0].dimension = 3; },
       refused(test::invalid_argument("current state 0 dimension 3 does not match tensor ordering length 2"))},
      {"sources: seed operation 2", true, [](auto& input) { input.sources[0].lc_color_seed_operation = 2; },
       refused(test::invalid_argument("unsupported LC source seed operation 2"))},
      {"runtime helicity: projection to the other component", true,
       [](auto& input) { input.runtime_helicity_projections[1].full_component = 0; },
       refused(test::invalid_argument("runtime-helicity variant 0 embedding and projection disagree"))},
      {"symmetry proofs: no expression digests", false,
       [](auto& input) {
         input.symmetry_proofs[0].expression_digest_sequence_id = input.parameters[0].dependency_sequence_id;
       },
       refused(test::invalid_argument("symmetry proof 0 has no expression digests"))},
      {"propagators: active without its evaluator", false,
       [](auto& input) { input.propagators[0].applies_propagator = 1; },
       refused(test::invalid_argument("active propagator 0 requires evaluator, numerator, and denominator"))},
      {"proof subjects: the state's tensor labels, no record's", false,
       [](auto& input) {
         input.symmetry_proofs[0].subject_template_sequence_id = input.current_states[0].tensor_ordering_sequence_id;
       },
       [](const RecurrenceTemplateInput& input) {
         return test::invalid_argument(
             fmt::format("symmetry proof 0 references unknown template string id {}", minimal_string_id(input, "c0")));
       }},
      {"propagator and proof faults: the proofs are read first", false,
       [](auto& input) {
         input.propagators[0].applies_propagator = 1;
         input.symmetry_proofs[0].expression_digest_sequence_id = input.parameters[0].dependency_sequence_id;
       },
       refused(test::invalid_argument("symmetry proof 0 has no expression digests"))},
      // A source must name an evaluator binding, and the gate refuses bindings for now.
      {"source and contract unchanged", true, [](auto&) {},
       refused(test::failure(ErrorKind::UnsupportedRuntimeCapability,
                             "unsupported runtime capability \"evaluator_bindings\": not part of this build yet"))},
  };
  for (const MinimalMutation& mutation : mutations) {
    SCOPED_TRACE(mutation.name);
    RecurrenceTemplateInput input = minimal_template(mutation.with_source);
    mutation.change(input);
    EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(input); }), mutation.expected(input));
  }
}

TEST(MinimalRecurrenceTemplate, ViewHoldsTheRowsAndResolvedFactors) {
  const RecurrenceTemplate validated = validate_recurrence_template_input(minimal_template());
  const RecurrenceTemplateInput& input = validated.input();
  const RecurrenceTemplateView& view = validated.view();
  const auto same_rows = [](auto span, const auto& rows) {
    return std::vector(span.begin(), span.end()) == rows;
  };
  EXPECT_TRUE(same_rows(view.current_state_records, input.current_states));
  EXPECT_TRUE(same_rows(view.propagator_records, input.propagators));
  EXPECT_TRUE(same_rows(view.symmetry_proof_records, input.symmetry_proofs));
  EXPECT_TRUE(view.source_records.empty());
  ASSERT_EQ(view.state_templates.size(), 1u);
  EXPECT_EQ(view.state_templates[0].dimension, 2u);
  EXPECT_EQ(view.state_templates[0].color_representation, 8);
  ASSERT_EQ(view.propagators.size(), 1u);
  EXPECT_FALSE(view.propagators[0].active);

  // The phase and the default, read through their IDs.
  EXPECT_EQ(view.exact_factors[input.symmetry_proofs[0].exact_phase_factor_id], minimal_exact(-1));
  const std::uint32_t mass = input.parameters[0].name_string_id == minimal_string_id(input, "mass") ? 0 : 1;
  EXPECT_EQ(view.exact_factors[input.parameters[mass].default_factor_id], minimal_exact(1));
  std::vector<TemplateParameterDefault> expected(2);
  expected[mass] = {0, minimal_exact(1)};
  expected[1 - mass] = {1, std::nullopt};
  EXPECT_EQ(collect_template_parameter_defaults(validated), expected);
}

}  // namespace
}  // namespace trindle
