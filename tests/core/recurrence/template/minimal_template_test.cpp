/*
 * Builds a small recurrence template in memory and checks how the template gate and the validated
 * view treat it. Each test starts from `minimal_template`, which registers records with a builder
 * and stores the returned IDs in later records, so a record must be added before another can hold
 * its ID. `minimal_summary` supplies the expected envelope and base counts, and its digests must
 * hash the same texts as the builder's. The mutation test edits the finished input directly, so a
 * fault reaches the gate without passing through the builder again. The remaining tests compare
 * the summary, the view's rows and the factors resolved through IDs.
 */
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

// Turns an integer into the exact complex number with that real part and no imaginary part: -1
// becomes -1/1 + (0/1)i. Being exact, the results can be compared with == in the tests.
ExactComplexRational minimal_exact(ExactInteger real) { return {ExactRational(real, 1), ExactRational(0, 1)}; }

// The values are cumulative: `Complete` also contains everything `WithSource` adds.
enum class MinimalParts { Bare, WithSource, Complete };

// The engine's runtime template of `family` ("trindle.source-fill.<family>.v1:") or of closures,
// authenticated by the first 24 hexadecimal digits of its callable signature.
std::string minimal_runtime_template(std::string_view head, const Sha256Digest& signature) {
  std::string text(head);
  // Twelve bytes at two digits each give the 24 digits. The zero padding matters: a byte of 0x0a
  // must add "0a", since a lone "a" would shorten the text and shift the digits after it.
  for (std::size_t k = 0; k < 12; ++k) text += fmt::format("{:02x}", signature[k]);
  return text;
}

// Parameters "mass" (external, default 1) and "mass2" (derived from it), one two-component gluon
// state with its identity propagator and a crossing proof over both. `WithSource` adds a source of
// that state, evaluated by the engine's vector source template, and the runtime-helicity contract
// embedding it one to one into the state. `Complete` adds the binary step (g, g) -> g: its quantum
// flow, its transition evaluated by prepared kernel 5, its colour contraction (8, 8) -> 8 with one
// join witness, and the closure of (g, g) reduced by the engine's closure template.
RecurrenceTemplateInput minimal_template(MinimalParts parts = MinimalParts::Bare) {
  // True for `Complete` as well, so the interaction records are never built without the source and
  // its contract.
  const bool with_source = parts != MinimalParts::Bare;
  // `minimal_summary` hashes the same three words; changing one here without changing it there
  // breaks the summary comparisons.
  test::TemplateBuilder b(sha256(std::string_view("model")), sha256(std::string_view("pack")),
                          sha256(std::string_view("catalog")));
  // Hashes the text and registers the digest, returning its ID. The texts are only labels that
  // keep the digests distinct; no expression is parsed from them.
  const auto digest_of = [&](std::string_view text) { return b.digest(sha256(text)); };
  // One shared empty sequence for the fields that need a valid sequence ID but have nothing to
  // list. This differs from `kTemplateNone`, which marks a reference as absent.
  const std::uint32_t none_sequence = b.sequence(TemplateSequenceOf::Values, {});

  TemplateParameterRecord mass;
  mass.template_string_id = b.string("parameter:mass");
  mass.name_string_id = b.string("mass");
  // An external parameter carries a default value and no expression; the derived one below has the
  // opposite: no default, but an expression digest and a dependency.
  mass.default_factor_id = b.factor(minimal_exact(1));
  mass.exact_expression_digest_id = kTemplateNone;
  mass.dependency_sequence_id = none_sequence;
  mass.prepared_parameter_id = kTemplateNone;
  mass.semantic_digest_id = digest_of("semantic:parameter:mass");
  const std::uint32_t mass_id = b.parameter(mass);
  // Starts from a copy, so a field set on `mass` and not overwritten below carries over, as the
  // absent `prepared_parameter_id` does. `mass` is already registered, so these changes don't
  // touch its row.
  TemplateParameterRecord mass2 = mass;
  mass2.template_string_id = b.string("parameter:mass2");
  mass2.name_string_id = b.string("mass2");
  // Marks the parameter as derived. The kind, the missing default, the expression digest and the
  // dependency on `mass_id` go together and should be changed together.
  mass2.kind = 1;
  mass2.default_factor_id = kTemplateNone;
  mass2.exact_expression_digest_id = digest_of("expression:mass*mass");
  mass2.dependency_sequence_id = b.sequence(TemplateSequenceOf::ParameterSet, {mass_id});
  mass2.semantic_digest_id = digest_of("semantic:parameter:mass2");
  b.parameter(mass2);

  // The source's colour seed and all three shapes of the join witness reuse this string ID, so the
  // state, its source and the contraction agree on one colour shape.
  const std::uint32_t adjoint = b.string("adjoint-segment");
  TemplateCurrentStateRecord state;
  state.template_string_id = b.string("state:g");
  state.particle_id = 21;
  state.anti_particle_id = 21;
  state.species_string_id = b.string("g");
  state.orientation = 2;
  state.color_representation = 8;
  state.basis_string_id = b.string("helicity-basis");
  // The number of labels must equal `dimension`: two labels, "c0" and "c1", for dimension 2. The
  // gate refuses a dimension of 3 with this ordering, which the first mutation checks.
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
  // An inactive propagator may leave its evaluator, numerator and denominator absent, as the lines
  // below do. Setting this to 1 alone makes the gate refuse the record.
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
  // Subjects are named by template string ID, not by row number. Each must be the template string
  // of a record, which is why both records are filled in before the proof.
  proof.subject_template_sequence_id =
      b.sequence(TemplateSequenceOf::StringSet, {state.template_string_id, propagator.template_string_id});
  proof.input_permutation_sequence_id = none_sequence;
  // A phase of -1 differs from the default factor 1 of `mass`, so the view test can tell whether
  // each ID resolves to its own factor.
  proof.exact_phase_factor_id = b.factor(minimal_exact(-1));
  proof.expression_digest_sequence_id =
      b.sequence(TemplateSequenceOf::Digests, {digest_of("expression:crossing")});
  proof.witness_digest_id = digest_of("witness:crossing");
  proof.semantic_digest_id = digest_of("semantic:proof:g");
  b.symmetry_proof(proof);

  // Bindings that produce a gluon use the state's own ordering sequence as their output layout, so
  // the labels and their order agree with the state.
  const std::uint32_t components = state.tensor_ordering_sequence_id;
  // Two digests, one for each component of the gluon state.
  const std::uint32_t two_expressions =
      b.sequence(TemplateSequenceOf::Digests, {digest_of("expression:0"), digest_of("expression:1")});
  // A binding of `contract` evaluating the record named `templates`.
  const auto binding_of = [&](std::string_view key, std::uint8_t contract, std::uint32_t inputs, std::uint32_t output,
                              std::uint32_t templates) {
    // Returns the record without registering it, so that callers can still set the callable before
    // they pass it to `b.evaluator_binding`.
    TemplateEvaluatorBindingRecord binding;
    binding.resolver_key_string_id = b.string(key);
    binding.contract_kind = contract;
    // For the runtime templates, the hexadecimal digits in the template string come from this same
    // text: key "source-g" gives "signature:source-g" here and in the source's string. Renaming a
    // key means changing both places.
    binding.callable_signature_digest_id = digest_of(fmt::format("signature:{}", key));
    binding.input_state_sequence_id = inputs;
    binding.output_state_template_id = output;
    binding.input_layout_sequence_id = b.sequence(TemplateSequenceOf::Strings, {b.string("momentum")});
    // A binding with an output state yields that state's two components. Without one, as for the
    // closure, it yields a single "value", and the expression digests below shrink from two to one
    // to match.
    binding.output_layout_sequence_id = output == kTemplateNone
                                            ? b.sequence(TemplateSequenceOf::Strings, {b.string("value")})
                                            : components;
    binding.exact_expression_digest_sequence_id =
        output == kTemplateNone ? b.sequence(TemplateSequenceOf::Digests, {digest_of("expression:value")})
                                : two_expressions;
    // Links the binding to its user by template string, so the user need not exist yet: "source:g"
    // is named here before the source record is added. The user later stores the binding's ID,
    // which closes the loop.
    binding.semantic_template_sequence_id = b.sequence(TemplateSequenceOf::StringSet, {templates});
    binding.prepared_kernel_id = kTemplateNone;
    // Starts as a runtime-template callable whose string is still absent. The caller must either
    // fill in that string or switch to kind 0 and name a prepared kernel.
    binding.callable_kind = 1;
    binding.runtime_template_string_id = kTemplateNone;
    binding.semantic_digest_id = digest_of(fmt::format("semantic:binding:{}", key));
    return binding;
  };

  if (with_source) {
    TemplateEvaluatorBindingRecord binding =
        binding_of("source-g", 0, none_sequence, gluon, b.string("source:g"));
    // The digest must be that of the binding's own signature text, since the digits authenticate
    // the template against the callable signature.
    binding.runtime_template_string_id = b.string(
        minimal_runtime_template("trindle.source-fill.vector.v1:", sha256(std::string_view("signature:source-g"))));
    // Registered after the runtime string is set and before the source is built, because the
    // source stores this ID.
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
    // The mutation test changes this to 2, which the gate refuses as an unsupported seed
    // operation.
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
    // Component 0 maps to 0 and component 1 to 1, each with factor 1, and the projections below
    // map them back. The two tables must stay in step: pointing the second projection at full
    // component 0 makes the gate report that they disagree.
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

  if (parts == MinimalParts::Complete) {
    // The ordered input pair (g, g). The quantum flow, the transition, the closure and the
    // bindings of the last two all use this one ID, so their inputs agree.
    const std::uint32_t pair = b.sequence(TemplateSequenceOf::CurrentStates, {gluon, gluon});
    const std::uint32_t one = b.factor(minimal_exact(1));
    const std::uint32_t flavour = b.flavour_flow({21});
    const std::uint32_t neutral = b.quantum_number_flow({});
    // One power of "QCD", shared by the flow and its transition. The closure below uses an empty
    // set of orders instead.
    const std::uint32_t strong = b.coupling_orders({{"QCD", 1}});
    TemplateQuantumFlowRecord flow;
    flow.template_string_id = b.string("flow:ggg");
    flow.input_state_sequence_id = pair;
    flow.input_spin_sequence_id = b.i32_sequence({0, 0});
    // Flavour and quantum-number sequences need one entry for each state in `pair`, so each flow
    // ID is listed twice.
    flow.input_flavour_sequence_id = b.sequence(TemplateSequenceOf::FlavourFlows, {flavour, flavour});
    flow.input_quantum_sequence_id = b.sequence(TemplateSequenceOf::QuantumNumberFlows, {neutral, neutral});
    flow.flavour_flow_operation_string_id = b.string("constant-result");
    flow.quantum_number_flow_operation_string_id = b.string("particle-static-result");
    flow.coupling_order_set_id = strong;
    flow.result_state_template_id = gluon;
    flow.result_flavour_flow_id = flavour;
    flow.result_quantum_number_flow_id = neutral;
    flow.exact_coupling_factor_id = one;
    flow.predicate_digest_id = digest_of("predicate:ggg");
    flow.semantic_digest_id = digest_of("semantic:flow:ggg");
    const std::uint32_t flow_id = b.quantum_flow(flow);

    TemplateColorContractionRecord contraction;
    contraction.template_string_id = b.string("color:8x8-8");
    contraction.rule_kind_string_id = b.string("lc-ordered-vertex");
    contraction.input_representation_sequence_id = b.i32_sequence({8, 8});
    contraction.has_output_representation = 1;
    contraction.output_representation = 8;
    contraction.exact_coefficient_factor_id = one;
    contraction.expression_digest_id = digest_of("color-expression:8x8-8");
    contraction.semantic_digest_id = digest_of("semantic:color:8x8-8");
    TemplateLcColorTransitionWitnessRecord witness;
    witness.left_shape_string_id = adjoint;
    witness.right_shape_string_id = adjoint;
    witness.component_operation = 0;     // concatenate-join
    witness.result_component_kind = 1;   // adjoint segment
    witness.result_component_role = 0;   // active
    witness.result_shape_string_id = adjoint;
    witness.exact_factor_id = one;
    witness.proof_digest_id = digest_of("lc-witness:8x8-8");
    witness.input_port_pairing_sequence_id = b.sequence(TemplateSequenceOf::Values, {0, 1, 1, 0});
    witness.result_port_binding_sequence_id = b.sequence(TemplateSequenceOf::Values, {0, 0, 1, 1});
    witness.provenance_sequence_id = none_sequence;
    // The witness's ordinal is not set here. The gate expects it to count from 0 within the
    // contraction, and a mutation sets it to 1 to check that.
    const std::uint32_t contraction_id = b.color_contraction(contraction, {witness}, {{0, 0, one}});

    TemplateEvaluatorBindingRecord vertex = binding_of("vertex-ggg", 1, pair, gluon, b.string("transition:ggg"));
    // Switches the binding from a runtime template to a prepared kernel: kind 0 goes with a kernel
    // ID, while the runtime string stays absent. This is the one prepared kernel that the complete
    // summary counts.
    vertex.callable_kind = 0;
    vertex.prepared_kernel_id = 5;
    TemplateTransitionRecord transition;
    transition.template_string_id = b.string("transition:ggg");
    transition.input_state_sequence_id = pair;
    transition.result_state_template_id = gluon;
    transition.quantum_flow_template_id = flow_id;
    transition.evaluator_binding_id = b.evaluator_binding(vertex);
    transition.canonical_input_order_sequence_id = b.sequence(TemplateSequenceOf::Values, {0, 1});
    // One label for each input of `pair`, so "incoming" is listed twice.
    transition.momentum_convention_sequence_id =
        b.sequence(TemplateSequenceOf::Strings, {b.string("incoming"), b.string("incoming")});
    transition.coupling_parameter_sequence_id = b.sequence(TemplateSequenceOf::ParameterSet, {mass_id});
    transition.coupling_order_set_id = strong;
    transition.color_contraction_template_id = contraction_id;
    transition.binding_coupling_factor_id = one;
    transition.exact_factor_id = one;
    transition.output_factor_source = 1;
    transition.equivalence_class_string_id = b.string("vertex-class:ggg");
    transition.input_exchange_factor_id = kTemplateNone;
    transition.output_projection_string_id = b.string("identity");
    transition.contact_orbit_step_sequence_id = b.sequence(TemplateSequenceOf::ContactOrbitStepSet, {});
    transition.semantic_digest_id = digest_of("semantic:transition:ggg");
    b.transition(transition);

    // With no output state, `binding_of` gives this binding the single "value" layout, in line
    // with the closure's own absent result state.
    TemplateEvaluatorBindingRecord reduce =
        binding_of("closure-gg", 3, pair, kTemplateNone, b.string("closure:gg"));
    reduce.runtime_template_string_id = b.string(
        minimal_runtime_template("trindle.closure-reduce.v1:", sha256(std::string_view("signature:closure-gg"))));
    TemplateClosureRecord closure;
    closure.template_string_id = b.string("closure:gg");
    closure.input_state_sequence_id = pair;
    closure.result_state_template_id = kTemplateNone;
    closure.evaluator_binding_id = b.evaluator_binding(reduce);
    // Takes the input order (0, 1) from the transition record, as the projection below takes
    // "identity", so `transition` must be filled in before this point.
    closure.canonical_input_order_sequence_id = transition.canonical_input_order_sequence_id;
    closure.coupling_parameter_sequence_id = none_sequence;
    closure.coupling_order_set_id = b.coupling_orders({});
    closure.eligible_quantum_flow_sequence_id = none_sequence;
    closure.color_contraction_template_id = contraction_id;
    closure.binding_coupling_factor_id = one;
    closure.exact_factor_id = one;
    closure.equivalence_class_string_id = b.string("closure-class:gg");
    closure.input_exchange_factor_id = kTemplateNone;
    closure.projection_string_id = transition.output_projection_string_id;
    // One coefficient for each component of the state: 1 for the first and -1 for the second. The
    // opposite signs let the later test notice a swapped order.
    closure.component_coefficient_sequence_id =
        b.sequence(TemplateSequenceOf::Factors, {one, b.factor(minimal_exact(-1))});
    closure.chirality_relation_string_id = b.string("any");
    closure.metric_signature_string_id = kTemplateNone;
    closure.semantic_digest_id = digest_of("semantic:closure:gg");
    b.closure(closure);
  }
  return test::template_input_of(b.finish());
}

// A string's ID is its index in `string_ranges`, found here by a linear search. The tests look IDs
// up by text rather than writing numbers that would depend on how the table was built.
std::uint32_t minimal_string_id(const RecurrenceTemplateInput& input, std::string_view text) {
  for (std::uint32_t i = 0; i < input.string_ranges.size(); ++i) {
    const auto& range = input.string_ranges[i];
    // A range is a start offset and a byte count into the shared buffer: start 4 and count 2 would
    // select bytes 4 and 5. The view copies nothing and needs no terminator.
    if (std::string_view(reinterpret_cast<const char*>(input.string_bytes.data()) + range.start, range.count) == text) {
      return i;
    }
  }
  // A missing text fails the test but does not stop it. The 0 returned is only a placeholder, so
  // later mismatches may follow from this first failure.
  ADD_FAILURE() << text;
  return 0;
}

// The summary of the bare template: its envelope, two parameters and one state; the parts add to it.
RecurrenceTemplateSummary minimal_summary() {
  RecurrenceTemplateSummary summary;
  summary.catalog_digest = sha256(std::string_view("catalog"));
  summary.compiled_model_digest = sha256(std::string_view("model"));
  summary.prepared_kernel_pack_digest = sha256(std::string_view("pack"));
  summary.parameter_count = 2;
  summary.current_state_count = 1;
  return summary;
}

TEST(MinimalRecurrenceTemplate, PassesTheGateWithItsSummary) {
  const RecurrenceTemplateInput input = minimal_template();
  RecurrenceTemplateSummary expected = minimal_summary();
  // The bare template already has its propagator and proof, but `minimal_summary` leaves both
  // counts out, so each summary test adds them itself.
  expected.propagator_count = 1;
  expected.symmetry_proof_count = 1;
  // Every other count, the prepared kernels included, stays 0.
  EXPECT_EQ(RecurrenceTemplate::from_input(input), expected);
}

// One case: which template to build, how to alter it and the outcome expected. `expected` is a
// function of the input because some messages contain string IDs or row numbers that are known
// only once the template is built.
struct MinimalMutation {
  std::string name;
  MinimalParts parts;
  std::function<void(RecurrenceTemplateInput&)> change;
  std::function<test::Outcome(const RecurrenceTemplateInput&)> expected;
};

TEST(MinimalRecurrenceTemplate, GateReportsTheFirstViolationOfEachSection) {
  // Wraps a fixed outcome for cases whose message doesn't depend on the input. It also serves the
  // unchanged case, whose outcome is success.
  const auto refused = [](test::Outcome outcome) {
    return [outcome](const RecurrenceTemplateInput&) { return outcome; };
  };
  const MinimalMutation mutations[] = {
      {"current states: dimension against ordering", MinimalParts::Bare,
       [](auto& input) { input.current_states[0].dimension = 3; },
       refused(test::invalid_argument("current state 0 dimension 3 does not match tensor ordering length 2"))},
      {"sources: seed operation 2", MinimalParts::WithSource, [](auto& input) { input.sources[0].lc_color_seed_operation = 2; },
       refused(test::invalid_argument("unsupported LC source seed operation 2"))},
      {"runtime helicity: projection to the other component", MinimalParts::WithSource,
       [](auto& input) { input.runtime_helicity_projections[1].full_component = 0; },
       refused(test::invalid_argument("runtime-helicity variant 0 embedding and projection disagree"))},
      {"symmetry proofs: no expression digests", MinimalParts::Bare,
       [](auto& input) {
         // Borrows the first parameter's dependency sequence, which is the shared empty one. The
         // ID stays valid, so the gate complains about the missing digests and not about a bad
         // reference.
         input.symmetry_proofs[0].expression_digest_sequence_id = input.parameters[0].dependency_sequence_id;
       },
       refused(test::invalid_argument("symmetry proof 0 has no expression digests"))},
      {"propagators: active without its evaluator", MinimalParts::Bare,
       [](auto& input) { input.propagators[0].applies_propagator = 1; },
       refused(test::invalid_argument("active propagator 0 requires evaluator, numerator, and denominator"))},
      {"proof subjects: the state's tensor labels, no record's", MinimalParts::Bare,
       [](auto& input) {
         // "c0" and "c1" are registered strings, so the IDs exist, but no record has either as its
         // template string.
         input.symmetry_proofs[0].subject_template_sequence_id = input.current_states[0].tensor_ordering_sequence_id;
       },
       [](const RecurrenceTemplateInput& input) {
         // The sequence begins with "c0", so that is the ID reported.
         return test::invalid_argument(
             fmt::format("symmetry proof 0 references unknown template string id {}", minimal_string_id(input, "c0")));
       }},
      {"propagator and proof faults: the proofs are read first", MinimalParts::Bare,
       [](auto& input) {
         // Each of these two faults is refused on its own in the cases above. Together they show
         // the order of the checks, since only the proof's message may appear.
         input.propagators[0].applies_propagator = 1;
         input.symmetry_proofs[0].expression_digest_sequence_id = input.parameters[0].dependency_sequence_id;
       },
       refused(test::invalid_argument("symmetry proof 0 has no expression digests"))},
      {"source and contract unchanged", MinimalParts::WithSource, [](auto&) {}, refused(test::ok())},
      {"colour contractions: the witness's ordinal", MinimalParts::Complete,
       [](auto& input) { input.lc_color_transition_witnesses[0].ordinal = 1; },
       refused(test::invalid_argument("LC color witness for contraction 0 has ordinal 1, expected 0"))},
      {"evaluator bindings: the vertex as a runtime template", MinimalParts::Complete,
       [](auto& input) {
         // Finds the vertex by its contract kind, 1, instead of assuming its row; the source has
         // kind 0 and the closure kind 3.
         for (auto& binding : input.evaluator_bindings) {
           if (binding.contract_kind != 1) continue;
           binding.callable_kind = 1;
           binding.prepared_kernel_id = kTemplateNone;
           // Row 0 must belong to the source or the closure for this to lend an actual template
           // string; the vertex's own is absent.
           binding.runtime_template_string_id = input.evaluator_bindings[0].runtime_template_string_id;
         }
       },
       [](const RecurrenceTemplateInput& input) {
         // The message contains the row, so it is searched for again. The loop has no bounds check
         // and relies on the complete template having a vertex binding, whose contract kind the
         // change leaves alone.
         std::uint32_t vertex = 0;
         while (input.evaluator_bindings[vertex].contract_kind != 1) ++vertex;
         return test::invalid_argument(fmt::format(
             "Trindle runtime templates are not registered for evaluator binding {} contract Vertex", vertex));
       }},
      {"binding users, checked last: the closure's binding evaluates another record", MinimalParts::Complete,
       [](auto& input) { input.closures[0].evaluator_binding_id = input.sources[0].evaluator_binding_id; },
       [](const RecurrenceTemplateInput& input) {
         // The borrowed binding ID is valid, but its contract kind is 0 where a closure needs 3.
         // The message names the closure by its template string ID, not by its row.
         return test::invalid_argument(fmt::format("semantic template string id {} uses the wrong evaluator contract kind",
                                                   minimal_string_id(input, "closure:gg")));
       }},
  };
  for (const MinimalMutation& mutation : mutations) {
    SCOPED_TRACE(mutation.name);
    // A fresh template for each case keeps one mutation from leaking into the next.
    RecurrenceTemplateInput input = minimal_template(mutation.parts);
    mutation.change(input);
    // `expected` receives the input after the change, so any ID it looks up comes from the same
    // tables that the gate read.
    EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(input); }), mutation.expected(input));
  }
}

TEST(MinimalRecurrenceTemplate, CompleteTemplatePassesWithItsSummary) {
  const RecurrenceTemplate validated = validate_recurrence_template_input(minimal_template(MinimalParts::Complete));
  RecurrenceTemplateSummary expected = minimal_summary();
  expected.source_count = 1;
  expected.quantum_flow_count = 1;
  expected.transition_count = 1;
  expected.propagator_count = 1;
  expected.closure_count = 1;
  expected.color_contraction_count = 1;
  expected.lc_color_transition_witness_count = 1;
  expected.symmetry_proof_count = 1;
  expected.runtime_helicity_contract_count = 1;
  // One binding each for the source, the vertex and the closure. Only the vertex names a prepared
  // kernel, hence the count of 1 below.
  expected.evaluator_binding_count = 3;
  expected.prepared_kernel_count = 1;
  EXPECT_EQ(validated.summary(), expected);

  // The interaction sections in the view, with the closure's coefficients resolved through it.
  const RecurrenceTemplateView& view = validated.view();
  const RecurrenceTemplateInput& input = validated.input();
  // The size is asserted before element 0 is read, so an empty section ends the test instead of
  // being indexed out of range.
  ASSERT_EQ(view.support.transitions.size(), 1u);
  EXPECT_EQ(view.support.transitions[0].quantum_flow, input.transitions[0].quantum_flow_template_id);
  EXPECT_EQ(view.support.transitions[0].color_contraction, 0u);
  ASSERT_EQ(view.support.quantum_flows.size(), 1u);
  // The view has an entry for each signed sequence, whatever its use, so the colour
  // representations {8, 8} are counted along with the spins {0, 0}.
  EXPECT_EQ(view.support.spin_sequences.size(), input.i32_sequence_ranges.size());
  ASSERT_EQ(view.color_contractions.size(), 1u);
  EXPECT_EQ(view.color_contractions[0].witness_count, 1u);
  ASSERT_EQ(view.evaluator_bindings.size(), 3u);
  EXPECT_EQ(view.lc_color_transition_witness_records.size(), 1u);
  // Semantic records are grouped by record kind, with the enum's value as the index.
  EXPECT_EQ(view.semantic_records[static_cast<std::size_t>(TemplateRecordKind::Closure)].size(), 1u);
  // The outer list has one entry for each closure, the inner one the factors in component order:
  // 1, then -1.
  EXPECT_EQ(collect_template_closure_coefficients(validated),
            (std::vector<std::vector<ExactComplexRational>>{{minimal_exact(1), minimal_exact(-1)}}));
}

TEST(MinimalRecurrenceTemplate, ViewHoldsTheRowsAndResolvedFactors) {
  const RecurrenceTemplate validated = validate_recurrence_template_input(minimal_template());
  const RecurrenceTemplateInput& input = validated.input();
  const RecurrenceTemplateView& view = validated.view();
  // Copies the view's rows into a vector so that == checks their number, order and contents at
  // once.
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
  // Follows from `applies_propagator` being 0 in the template.
  EXPECT_FALSE(view.propagators[0].active);

  // The phase and the default, read through their IDs.
  EXPECT_EQ(view.exact_factors[input.symmetry_proofs[0].exact_phase_factor_id], minimal_exact(-1));
  // Finds the row of "mass" by name. With two parameters, it must be row 1 if it isn't row 0.
  const std::uint32_t mass = input.parameters[0].name_string_id == minimal_string_id(input, "mass") ? 0 : 1;
  EXPECT_EQ(view.exact_factors[input.parameters[mass].default_factor_id], minimal_exact(1));
  // Filled by row so that the test holds in either order: if `mass` is 0, then 1 - `mass` is 1,
  // the row of "mass2".
  std::vector<TemplateParameterDefault> expected(2);
  expected[mass] = {0, minimal_exact(1)};
  // The derived parameter is reported without a value: its default is absent, and the collection
  // does not work one out from `mass`.
  expected[1 - mass] = {1, std::nullopt};
  EXPECT_EQ(collect_template_parameter_defaults(validated), expected);
}

}  // namespace
}  // namespace trindle
