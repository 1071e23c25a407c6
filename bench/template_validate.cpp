// The recurrence template gate (`RecurrenceTemplate::from_input`) on a generated template of
// 200,000 records (50,000 parameters in dependency chains, current states, identity propagators
// and crossing proofs each), against SHA-256 over the bytes of the same tables, in the same run.
// Goal: the gate at most 4x the digest.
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

constexpr std::uint32_t kBenchRecordsPerSection = 50'000;

ExactComplexRational bench_exact(ExactInteger real) { return {ExactRational(real, 1), ExactRational(0, 1)}; }

// Even parameters external with a default, odd ones derived from the two before them; a four-
// component state per row with its identity propagator, and a proof over each state and propagator.
RecurrenceTemplateInput generated_template() {
  test::TemplateBuilder b(sha256(std::string_view("model")), sha256(std::string_view("pack")),
                          sha256(std::string_view("catalog")));
  const auto digest_of = [&](const std::string& text) { return b.digest(sha256(text)); };
  const std::uint32_t none_sequence = b.sequence(TemplateSequenceOf::Values, {});
  const std::uint32_t one = b.factor(bench_exact(1));
  for (std::uint32_t i = 0; i < kBenchRecordsPerSection; ++i) {
    TemplateParameterRecord row;
    row.template_string_id = b.string(fmt::format("parameter:{:06}", i));
    row.name_string_id = b.string(fmt::format("p{}", i));
    const bool derived = i % 2 == 1;
    row.kind = derived ? 1 : 0;
    row.default_factor_id = derived ? kTemplateNone : b.factor(bench_exact(i));
    row.exact_expression_digest_id = derived ? digest_of(fmt::format("expression:{}", i)) : kTemplateNone;
    row.dependency_sequence_id =
        i < 2 ? none_sequence : b.sequence(TemplateSequenceOf::ParameterSet, {i - 2, i - 1});
    row.prepared_parameter_id = kTemplateNone;
    row.semantic_digest_id = digest_of(fmt::format("semantic:parameter:{}", i));
    b.parameter(row);
  }
  const std::uint32_t ordering = b.sequence(TemplateSequenceOf::Strings,
                                            {b.string("c0"), b.string("c1"), b.string("c2"), b.string("c3")});
  const std::uint32_t adjoint = b.string("adjoint-segment");
  const std::uint32_t species = b.string("g");
  const std::uint32_t basis = b.string("helicity-basis");
  const std::uint32_t algorithm = b.string("canonical-crossing-bijection-v1");
  for (std::uint32_t i = 0; i < kBenchRecordsPerSection; ++i) {
    TemplateCurrentStateRecord state;
    state.template_string_id = b.string(fmt::format("state:{:06}", i));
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
    state.mass_parameter_id = i % 2 == 0 ? i : kTemplateNone;
    state.width_parameter_id = kTemplateNone;
    state.semantic_digest_id = digest_of(fmt::format("semantic:state:{}", i));
    const std::uint32_t state_id = b.current_state(state);

    TemplatePropagatorRecord propagator;
    propagator.template_string_id = b.string(fmt::format("propagator:{:06}", i));
    propagator.state_template_id = state_id;
    propagator.applies_propagator = 0;
    propagator.evaluator_binding_id = kTemplateNone;
    propagator.numerator_expression_digest_id = kTemplateNone;
    propagator.denominator_expression_digest_id = kTemplateNone;
    propagator.mass_parameter_id = state.mass_parameter_id;
    propagator.width_parameter_id = kTemplateNone;
    propagator.gauge_string_id = kTemplateNone;
    propagator.linearity_proof_template_id = kTemplateNone;
    propagator.semantic_digest_id = digest_of(fmt::format("semantic:propagator:{}", i));
    b.propagator(propagator);

    TemplateSymmetryProofRecord proof;
    proof.template_string_id = b.string(fmt::format("proof:{:06}", i));
    proof.proof_algorithm_string_id = algorithm;
    proof.subject_template_sequence_id =
        b.sequence(TemplateSequenceOf::StringSet, {state.template_string_id, propagator.template_string_id});
    proof.input_permutation_sequence_id = b.sequence(TemplateSequenceOf::Values, {1, 0});
    proof.exact_phase_factor_id = one;
    proof.expression_digest_sequence_id =
        b.sequence(TemplateSequenceOf::Digests, {digest_of(fmt::format("expression:crossing:{}", i))});
    proof.witness_digest_id = digest_of(fmt::format("witness:crossing:{}", i));
    proof.semantic_digest_id = digest_of(fmt::format("semantic:proof:{}", i));
    b.symmetry_proof(proof);
  }
  return test::template_input_of(b.finish());
}

const RecurrenceTemplateInput& generated() {
  static const RecurrenceTemplateInput input = generated_template();
  return input;
}

template <typename Row>
void append_bench_bytes(std::vector<std::uint8_t>& out, const std::vector<Row>& rows) {
  const std::size_t at = out.size();
  out.resize(at + rows.size() * sizeof(Row));
  if (!rows.empty()) std::memcpy(out.data() + at, rows.data(), rows.size() * sizeof(Row));
}

// Every table of the input, one after the other.
const std::vector<std::uint8_t>& table_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    const RecurrenceTemplateInput& in = generated();
    std::vector<std::uint8_t> out;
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
    RecurrenceTemplateSummary summary = RecurrenceTemplate::from_input(input);
    benchmark::DoNotOptimize(summary);
  }
}

void BM_TableSha256(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = table_bytes();
  for (auto _ : state) {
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
  std::printf("generated template: %zu parameters, %zu current states, %zu propagators, %zu symmetry proofs, "
              "%zu strings, %zu digests, %zu u32 sequences; %zu table bytes\n",
              input.parameters.size(), input.current_states.size(), input.propagators.size(),
              input.symmetry_proofs.size(), input.string_ranges.size(), input.digest_catalog.size(),
              input.u32_sequence_ranges.size(), table_bytes().size());
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  trindle::bench::print_ratio(reporter, "BM_TemplateFromInput", "BM_TableSha256",
                              "RecurrenceTemplate::from_input / SHA-256 of the tables", 4);
  benchmark::Shutdown();
  return 0;
}
