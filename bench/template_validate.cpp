// The recurrence template gate (`RecurrenceTemplate::from_input`) on a generated complete
// template of about 240,000 records, against SHA-256 over the bytes of the same tables, in the same
// run. Per index i of 20,000: a parameter (in dependency chains), a current state with its identity
// propagator, a crossing proof, a source filled by the engine's vector source template, and the
// binary step (i, i) -> i: its quantum flow, its colour contraction with one join witness and Nc
// term, its transition evaluated by one of 64 prepared kernels, and the closure of (i, i) reduced
// by the engine's closure template; 60,000 evaluator bindings. Goal: the gate at most 4x the digest.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/sha256.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/template_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;
using test::TemplateSequenceOf;

// Builds a large synthetic template and times the gate that checks it against a plain hash of its
// tables. A first pass adds the parameters, then the strings, sequences and factors that many
// records share are created once, and a second pass adds a linked group of records per index.
// Records refer to each other by the ids that earlier builder calls returned, so creation order
// matters throughout. The finished input and its flattened bytes are cached, and main creates both
// before the benchmarks run.
constexpr std::uint32_t kBenchRecordsPerSection = 20'000;
// Transitions pick a kernel by index modulo this count: 20,000 = 64 * 312 + 32, so kernels 0 to 31
// serve 313 transitions each and the others 312.
constexpr std::uint32_t kBenchKernels = 64;

// The engine's runtime template `head` authenticated by the signature `digest`.
std::string bench_runtime_template(std::string_view head, const Sha256Digest& digest) {
  std::string text(head);
  for (std::size_t k = 0; k < 12; ++k) text += fmt::format("{:02x}", digest[k]);
  return text;
}

// A real integer as an exact complex value: real / 1 plus 0 / 1 times i.
ExactComplexRational bench_exact(ExactInteger real) { return {ExactRational(real, 1), ExactRational(0, 1)}; }

// Even parameters external with a default, odd ones derived from the two before them; a four-
// component state per row with its identity propagator, a proof over each state and propagator,
// and the source, step and closure of every state.
RecurrenceTemplateInput generated_template() {
  test::TemplateBuilder b(sha256(std::string_view("model")), sha256(std::string_view("pack")),
                          sha256(std::string_view("catalog")));
  // Hashes the text, registers the digest with the builder and returns its id, the form in which
  // records refer to digests.
  const auto digest_of = [&](const std::string& text) { return b.digest(sha256(text)); };
  // The empty sequence, reused wherever a record has no entries: the first two parameters'
  // dependencies, the inputs of source bindings and the witness provenance.
  const std::uint32_t none_sequence = b.sequence(TemplateSequenceOf::Values, {});
  const std::uint32_t one = b.factor(bench_exact(1));
  for (std::uint32_t i = 0; i < kBenchRecordsPerSection; ++i) {
    TemplateParameterRecord row;
    // Zero padding to six digits makes text order equal index order for the 20,000 names; without
    // it "parameter:10" would sort before "parameter:9".
    row.template_string_id = b.string(fmt::format("parameter:{:06}", i));
    row.name_string_id = b.string(fmt::format("p{}", i));
    const bool derived = i % 2 == 1;
    row.kind = derived ? 1 : 0;
    // Exactly one of the default factor and the expression digest is set, according to the parity
    // of i; the other is kTemplateNone.
    row.default_factor_id = derived ? kTemplateNone : b.factor(bench_exact(i));
    row.exact_expression_digest_id = derived ? digest_of(fmt::format("expression:{}", i)) : kTemplateNone;
    // Row 5 lists {3, 4}, and even rows list their two predecessors as well. Dependencies point
    // only to lower indices, so no cycle can arise. The test for i < 2 also keeps the unsigned i -
    // 2 from wrapping around.
    row.dependency_sequence_id =
        i < 2 ? none_sequence : b.sequence(TemplateSequenceOf::ParameterSet, {i - 2, i - 1});
    row.prepared_parameter_id = kTemplateNone;
    row.semantic_digest_id = digest_of(fmt::format("semantic:parameter:{}", i));
    b.parameter(row);
  }
  // Four component names, matching the dimension of 4 given to the states below; the same sequence
  // serves as the output layout of bindings that yield a state.
  const std::uint32_t ordering = b.sequence(TemplateSequenceOf::Strings,
                                            {b.string("c0"), b.string("c1"), b.string("c2"), b.string("c3")});
  const std::uint32_t adjoint = b.string("adjoint-segment");
  const std::uint32_t species = b.string("g");
  const std::uint32_t basis = b.string("helicity-basis");
  const std::uint32_t algorithm = b.string("canonical-crossing-bijection-v1");

  // What every binding of a callable shares: signature, layouts and expressions.
  const std::uint32_t momentum = b.sequence(TemplateSequenceOf::Strings, {b.string("momentum")});
  const std::uint32_t value_layout = b.sequence(TemplateSequenceOf::Strings, {b.string("value")});
  // One expression digest per component, so this list has to keep the length of the component
  // ordering.
  const std::uint32_t four_expressions =
      b.sequence(TemplateSequenceOf::Digests, {digest_of("expression:0"), digest_of("expression:1"),
                                               digest_of("expression:2"), digest_of("expression:3")});
  const std::uint32_t value_expression = b.sequence(TemplateSequenceOf::Digests, {digest_of("expression:value")});
  // Kept as raw digests because they are needed twice: as the hex suffix of the runtime template
  // name here, and as the callable signature of the bindings that use that template.
  const Sha256Digest source_signature = sha256(std::string_view("signature:source-fill"));
  const Sha256Digest closure_signature = sha256(std::string_view("signature:closure-reduce"));
  const std::uint32_t source_template =
      b.string(bench_runtime_template("trindle.source-fill.vector.v1:", source_signature));
  const std::uint32_t closure_template =
      b.string(bench_runtime_template("trindle.closure-reduce.v1:", closure_signature));
  std::vector<std::uint32_t> kernel_signatures;
  for (std::uint32_t k = 0; k < kBenchKernels; ++k) kernel_signatures.push_back(digest_of(fmt::format("kernel:{}", k)));
  // Fills the fields that the three binding kinds share and leaves the callable signature unset,
  // so each caller must supply it before registering the binding. The defaults describe a
  // runtime-template callable with neither a kernel nor a template named; callers then set exactly
  // one of the two.
  const auto binding_of = [&](const std::string& key, std::uint8_t contract, std::uint32_t inputs,
                              std::uint32_t output, std::uint32_t record) {
    TemplateEvaluatorBindingRecord binding;
    binding.resolver_key_string_id = b.string(key);
    binding.contract_kind = contract;
    binding.input_state_sequence_id = inputs;
    binding.output_state_template_id = output;
    binding.input_layout_sequence_id = momentum;
    // A binding without an output state yields a single value and gets one layout name and one
    // expression; one with a state gets four of each.
    binding.output_layout_sequence_id = output == kTemplateNone ? value_layout : ordering;
    binding.exact_expression_digest_sequence_id = output == kTemplateNone ? value_expression : four_expressions;
    binding.semantic_template_sequence_id = b.sequence(TemplateSequenceOf::StringSet, {record});
    binding.prepared_kernel_id = kTemplateNone;
    binding.callable_kind = 1;
    binding.runtime_template_string_id = kTemplateNone;
    binding.semantic_digest_id = digest_of("semantic:binding:" + key);
    return binding;
  };
  const std::uint32_t flavour = b.flavour_flow({21});
  const std::uint32_t neutral = b.quantum_number_flow({});
  const std::uint32_t strong = b.coupling_orders({{"QCD", 1}});
  const std::uint32_t no_orders = b.coupling_orders({});
  // This and the flavour, quantum number and colour pairs below have two entries, one for each
  // input of the binary step.
  const std::uint32_t spins = b.i32_sequence({0, 0});
  const std::uint32_t flavours = b.sequence(TemplateSequenceOf::FlavourFlows, {flavour, flavour});
  const std::uint32_t quantum_numbers = b.sequence(TemplateSequenceOf::QuantumNumberFlows, {neutral, neutral});
  const std::uint32_t constant = b.string("constant-result");
  const std::uint32_t particle_static = b.string("particle-static-result");
  const std::uint32_t adjoint_pair = b.i32_sequence({8, 8});
  const std::uint32_t rule = b.string("lc-ordered-vertex");
  const std::uint32_t pairing = b.sequence(TemplateSequenceOf::Values, {0, 1, 1, 0});
  const std::uint32_t kept = b.sequence(TemplateSequenceOf::Values, {0, 0, 1, 1});
  const std::uint32_t in_order = b.sequence(TemplateSequenceOf::Values, {0, 1});
  const std::uint32_t incoming = b.sequence(TemplateSequenceOf::Strings, {b.string("incoming"), b.string("incoming")});
  // The empty sequences are created separately for their kinds, since a sequence is registered
  // under the kind of element that it lists.
  const std::uint32_t no_steps = b.sequence(TemplateSequenceOf::ContactOrbitStepSet, {});
  const std::uint32_t no_flows = b.sequence(TemplateSequenceOf::QuantumFlowSet, {});
  const std::uint32_t no_parameters = b.sequence(TemplateSequenceOf::ParameterSet, {});
  const std::uint32_t identity = b.string("identity");
  const std::uint32_t any = b.string("any");
  // The exact values 1, -1, -1, -1, one for each of the four state components; the closures use
  // them as their component coefficients.
  const std::uint32_t coefficients =
      b.sequence(TemplateSequenceOf::Factors, {one, b.factor(bench_exact(-1)), b.factor(bench_exact(-1)),
                                               b.factor(bench_exact(-1))});
  const std::uint32_t vector_family = b.string("vector");
  const std::uint32_t outgoing = b.string("outgoing");
  const std::uint32_t origin = b.sequence(TemplateSequenceOf::Strings, {b.string("origin"), b.string("external-leg")});

  // The state comes first in each round because the records after it need its id; the flow and the
  // colour contraction must likewise precede the transition that names them.
  for (std::uint32_t i = 0; i < kBenchRecordsPerSection; ++i) {
    TemplateCurrentStateRecord state;
    state.template_string_id = b.string(fmt::format("state:{:06}", i));
    // The same id on both sides makes the particle its own antiparticle, and the shared flavour
    // flow carries the same 21.
    state.particle_id = 21;
    state.anti_particle_id = 21;
    state.species_string_id = species;
    state.orientation = 2;
    state.color_representation = 8;
    state.basis_string_id = basis;
    state.tensor_ordering_sequence_id = ordering;
    state.dimension = 4;
    state.lc_color_shape_string_id = adjoint;
    state.auxiliary_kind_string_id = kTemplateNone;
    // Uses the index directly as a parameter id, which relies on the first loop having added
    // parameters in index order. State 4 takes parameter 4, an external one because it is even;
    // state 5 has no mass parameter.
    state.mass_parameter_id = i % 2 == 0 ? i : kTemplateNone;
    state.width_parameter_id = kTemplateNone;
    state.semantic_digest_id = digest_of(fmt::format("semantic:state:{}", i));
    const std::uint32_t state_id = b.current_state(state);

    TemplatePropagatorRecord propagator;
    propagator.template_string_id = b.string(fmt::format("propagator:{:06}", i));
    propagator.state_template_id = state_id;
    // An identity propagator: nothing is applied, so the binding, expressions, gauge and proof are
    // all left as kTemplateNone.
    propagator.applies_propagator = 0;
    propagator.evaluator_binding_id = kTemplateNone;
    propagator.numerator_expression_digest_id = kTemplateNone;
    propagator.denominator_expression_digest_id = kTemplateNone;
    // Copied from the state, so the two records agree for odd indices too, where both are
    // kTemplateNone.
    propagator.mass_parameter_id = state.mass_parameter_id;
    propagator.width_parameter_id = kTemplateNone;
    propagator.gauge_string_id = kTemplateNone;
    propagator.linearity_proof_template_id = kTemplateNone;
    propagator.semantic_digest_id = digest_of(fmt::format("semantic:propagator:{}", i));
    b.propagator(propagator);

    TemplateSymmetryProofRecord proof;
    proof.template_string_id = b.string(fmt::format("proof:{:06}", i));
    proof.proof_algorithm_string_id = algorithm;
    // The proof names its subjects by their template strings and not by record ids, so both
    // strings must already be registered.
    proof.subject_template_sequence_id =
        b.sequence(TemplateSequenceOf::StringSet, {state.template_string_id, propagator.template_string_id});
    proof.input_permutation_sequence_id = b.sequence(TemplateSequenceOf::Values, {1, 0});
    proof.exact_phase_factor_id = one;
    proof.expression_digest_sequence_id =
        b.sequence(TemplateSequenceOf::Digests, {digest_of(fmt::format("expression:crossing:{}", i))});
    proof.witness_digest_id = digest_of(fmt::format("witness:crossing:{}", i));
    proof.semantic_digest_id = digest_of(fmt::format("semantic:proof:{}", i));
    b.symmetry_proof(proof);

    TemplateSourceRecord source;
    source.template_string_id = b.string(fmt::format("source:{:06}", i));
    source.state_template_id = state_id;
    source.crossing_string_id = outgoing;
    source.wavefunction_family_string_id = vector_family;
    source.helicity = 1;
    source.spin_state = 1;
    source.flavour_flow_id = flavour;
    source.quantum_number_flow_id = neutral;
    source.lc_color_seed_operation = 1;
    source.lc_color_seed_shape_string_id = adjoint;
    source.lc_color_seed_component_kind = 1;
    source.lc_color_seed_component_role = 0;
    source.lc_color_seed_proof_digest_id = digest_of(fmt::format("seed-proof:{}", i));
    source.lc_color_seed_provenance_sequence_id = origin;
    source.wavefunction_expression_digest_id = digest_of(fmt::format("wavefunction:{}", i));
    // A source has no input states, hence the empty sequence, and produces the state created in
    // this round.
    TemplateEvaluatorBindingRecord fill =
        binding_of(fmt::format("source:{:06}", i), 0, none_sequence, state_id, source.template_string_id);
    // Must be the same signature whose hex prefix was built into source_template, or the name and
    // the binding would disagree.
    fill.callable_signature_digest_id = b.digest(source_signature);
    fill.runtime_template_string_id = source_template;
    // Registered only after the signature and the template name are filled in, because the source
    // keeps just the returned id.
    source.evaluator_binding_id = b.evaluator_binding(fill);
    source.mass_parameter_id = kTemplateNone;
    source.width_parameter_id = kTemplateNone;
    source.semantic_digest_id = digest_of(fmt::format("semantic:source:{}", i));
    b.source(source);

    // The pair (i, i): the flow, transition and closure of this round all take this sequence as
    // their input states, which keeps the three consistent.
    const std::uint32_t pair = b.sequence(TemplateSequenceOf::CurrentStates, {state_id, state_id});
    TemplateQuantumFlowRecord flow;
    flow.template_string_id = b.string(fmt::format("flow:{:06}", i));
    flow.input_state_sequence_id = pair;
    flow.input_spin_sequence_id = spins;
    flow.input_flavour_sequence_id = flavours;
    flow.input_quantum_sequence_id = quantum_numbers;
    flow.flavour_flow_operation_string_id = constant;
    flow.quantum_number_flow_operation_string_id = particle_static;
    // The same order set goes into the transition that uses this flow; the closure takes the empty
    // set instead.
    flow.coupling_order_set_id = strong;
    flow.result_state_template_id = state_id;
    flow.result_flavour_flow_id = flavour;
    flow.result_quantum_number_flow_id = neutral;
    flow.exact_coupling_factor_id = one;
    flow.predicate_digest_id = digest_of(fmt::format("predicate:{}", i));
    flow.semantic_digest_id = digest_of(fmt::format("semantic:flow:{}", i));
    const std::uint32_t flow_id = b.quantum_flow(flow);

    TemplateColorContractionRecord contraction;
    contraction.template_string_id = b.string(fmt::format("color:{:06}", i));
    contraction.rule_kind_string_id = rule;
    contraction.input_representation_sequence_id = adjoint_pair;
    contraction.has_output_representation = 1;
    contraction.output_representation = 8;
    contraction.exact_coefficient_factor_id = one;
    contraction.expression_digest_id = digest_of(fmt::format("color-expression:{}", i));
    contraction.semantic_digest_id = digest_of(fmt::format("semantic:color:{}", i));
    TemplateLcColorTransitionWitnessRecord witness;
    witness.left_shape_string_id = adjoint;
    witness.right_shape_string_id = adjoint;
    witness.result_component_kind = 1;
    witness.result_shape_string_id = adjoint;
    witness.exact_factor_id = one;
    witness.proof_digest_id = digest_of(fmt::format("lc-witness:{}", i));
    witness.input_port_pairing_sequence_id = pairing;
    witness.result_port_binding_sequence_id = kept;
    witness.provenance_sequence_id = none_sequence;
    // Adds the contraction together with its one witness and one Nc term. The id is used twice
    // below, by the transition and by the closure.
    const std::uint32_t contraction_id = b.color_contraction(contraction, {witness}, {{0, 1, one}});

    TemplateTransitionRecord transition;
    // Registered before the binding is made, because the binding lists the name of the record that
    // it serves.
    transition.template_string_id = b.string(fmt::format("transition:{:06}", i));
    TemplateEvaluatorBindingRecord vertex =
        binding_of(fmt::format("vertex:{:06}", i), 1, pair, state_id, transition.template_string_id);
    // Turns the default into a prepared-kernel callable. Kernel and signature use the same index,
    // so bindings that share a kernel also share its signature: i = 130 takes kernel 2 and
    // signature 2.
    vertex.callable_kind = 0;
    vertex.prepared_kernel_id = i % kBenchKernels;
    vertex.callable_signature_digest_id = kernel_signatures[i % kBenchKernels];
    transition.input_state_sequence_id = pair;
    transition.result_state_template_id = state_id;
    transition.quantum_flow_template_id = flow_id;
    transition.evaluator_binding_id = b.evaluator_binding(vertex);
    transition.canonical_input_order_sequence_id = in_order;
    transition.momentum_convention_sequence_id = incoming;
    transition.coupling_parameter_sequence_id = no_parameters;
    transition.coupling_order_set_id = strong;
    transition.color_contraction_template_id = contraction_id;
    transition.binding_coupling_factor_id = one;
    transition.exact_factor_id = one;
    transition.output_factor_source = 1;
    // Its own name as the class leaves the transition alone in it, since the names are distinct.
    transition.equivalence_class_string_id = transition.template_string_id;
    transition.input_exchange_factor_id = kTemplateNone;
    transition.output_projection_string_id = identity;
    transition.contact_orbit_step_sequence_id = no_steps;
    transition.semantic_digest_id = digest_of(fmt::format("semantic:transition:{}", i));
    b.transition(transition);

    TemplateClosureRecord closure;
    closure.template_string_id = b.string(fmt::format("closure:{:06}", i));
    // With no output state, binding_of picks the single-value layout and expression, which fits a
    // closure that reduces the pair to one number.
    TemplateEvaluatorBindingRecord reduce =
        binding_of(fmt::format("closure:{:06}", i), 3, pair, kTemplateNone, closure.template_string_id);
    // Pairs with the name in closure_template in the same way as the source signature does with
    // its own.
    reduce.callable_signature_digest_id = b.digest(closure_signature);
    reduce.runtime_template_string_id = closure_template;
    closure.input_state_sequence_id = pair;
    closure.result_state_template_id = kTemplateNone;
    closure.evaluator_binding_id = b.evaluator_binding(reduce);
    closure.canonical_input_order_sequence_id = in_order;
    closure.coupling_parameter_sequence_id = no_parameters;
    closure.coupling_order_set_id = no_orders;
    closure.eligible_quantum_flow_sequence_id = no_flows;
    closure.color_contraction_template_id = contraction_id;
    closure.binding_coupling_factor_id = one;
    closure.exact_factor_id = one;
    closure.equivalence_class_string_id = closure.template_string_id;
    closure.input_exchange_factor_id = kTemplateNone;
    closure.projection_string_id = identity;
    closure.component_coefficient_sequence_id = coefficients;
    closure.chirality_relation_string_id = any;
    closure.metric_signature_string_id = kTemplateNone;
    closure.semantic_digest_id = digest_of(fmt::format("semantic:closure:{}", i));
    b.closure(closure);
  }
  return test::template_input_of(b.finish());
}

// Built on the first call and then shared, so both benchmarks and the printed counts describe the
// same input.
const RecurrenceTemplateInput& generated() {
  static const RecurrenceTemplateInput input = generated_template();
  return input;
}

// Appends the rows as they lie in memory, so Row has to be trivially copyable.
template <typename Row>
void append_bench_bytes(std::vector<std::uint8_t>& out, const std::vector<Row>& rows) {
  const std::size_t at = out.size();
  out.resize(at + rows.size() * sizeof(Row));
  // An empty vector may return a null pointer from data(), and memcpy must not be given one even
  // for zero bytes.
  if (!rows.empty()) std::memcpy(out.data() + at, rows.data(), rows.size() * sizeof(Row));
}

// Every table of the input, one after the other.
const std::vector<std::uint8_t>& table_bytes() {
  // The lambda runs once, when the static is initialised; later calls return the finished buffer.
  static const std::vector<std::uint8_t> bytes = [] {
    const RecurrenceTemplateInput& in = generated();
    std::vector<std::uint8_t> out;
    // The fold over the comma operator appends the tables from left to right, so the byte order
    // follows the argument list.
    const auto add = [&](const auto&... tables) { (append_bench_bytes(out, tables), ...); };
    add(in.catalog_header, in.coupling_order_ranges, in.coupling_order_terms, in.contact_orbit_certificates,
        in.contact_orbit_steps, in.current_states, in.digest_catalog, in.evaluator_bindings, in.exact_factors,
        in.flavour_flow_ranges, in.flavour_flow_values, in.i32_sequence_ranges, in.i32_sequence_values,
        in.parameters, in.propagators, in.quantum_flows, in.quantum_number_flow_ranges,
        in.quantum_number_flow_terms, in.runtime_helicity_contracts, in.runtime_helicity_embeddings,
        in.runtime_helicity_projections, in.runtime_helicity_variants, in.sources, in.string_ranges, in.string_bytes,
        in.symmetry_proofs, in.transitions, in.closures, in.color_contractions, in.lc_color_transition_witnesses,
        in.color_nc_terms, in.u32_sequence_ranges, in.u32_sequence_values);
    return out;
  }();
  return bytes;
}

void BM_TemplateFromInput(benchmark::State& state) {
  const RecurrenceTemplateInput& input = generated();
  for (auto _ : state) {
    // The input is const and the gate starts afresh in every iteration, so no work carries over
    // from one to the next.
    RecurrenceTemplateSummary summary = RecurrenceTemplate::from_input(input);
    benchmark::DoNotOptimize(summary);
  }
}

void BM_TableSha256(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = table_bytes();
  for (auto _ : state) {
    // Hashes one contiguous buffer, which gives the cost of merely reading the tables' bytes as
    // the yardstick for the gate.
    Sha256Digest digest = sha256(std::span<const std::uint8_t>(bytes));
    benchmark::DoNotOptimize(digest);
  }
}

BENCHMARK(BM_TemplateFromInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TableSha256)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  const RecurrenceTemplateInput& input = generated();
  // One untimed pass, which supplies the prepared kernel count for the line below.
  const RecurrenceTemplateSummary summary = RecurrenceTemplate::from_input(input);
  // The first number stands for nine record kinds, since the loops add one of each per index.
  // Asking for the byte count here also builds the flat buffer before the timed runs.
  std::printf("generated template: %zu parameters, current states, propagators, symmetry proofs, sources, quantum "
              "flows, transitions, colour contractions and closures each; %zu evaluator bindings over %u prepared "
              "kernels; %zu strings, %zu digests, %zu u32 sequences; %zu table bytes\n",
              input.parameters.size(), input.evaluator_bindings.size(), summary.prepared_kernel_count,
              input.string_ranges.size(), input.digest_catalog.size(), input.u32_sequence_ranges.size(),
              table_bytes().size());
  // Pushes the summary out before the benchmarks start, so it appears ahead of their results even
  // when output is buffered.
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Gate time over hash time, so lower is better: 40 ms against 10 ms would just meet the goal of
  // 4.
  trindle::bench::print_ratio(reporter, "BM_TemplateFromInput", "BM_TableSha256",
                              "RecurrenceTemplate::from_input / SHA-256 of the tables", 4);
  benchmark::Shutdown();
  return 0;
}
