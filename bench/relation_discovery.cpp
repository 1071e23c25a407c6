// Relation discovery over the rows the direct lowering hands it: those of the generated 7-gluon
// all-flow-union program, and the same rows twice over (a second copy after the first, its IDs
// moved on), each against `term_vector_digest` of every row's own term vector in the same run.
// Goals: discovery at most 6 times the digests; the doubled row set at most 2.3 times the time.
#include <cstdio>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "recurrence/direct_lowering/gluon_lowering_program.hpp"
#include "recurrence/relation/relation_discovery.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kBenchGluons = 7;

// The two vectors run in parallel: `vectors[i]` is built from the terms of `rows[i]`, so they must
// keep the same order and length.
struct DiscoveryInput {
  std::vector<RelationCurrentRow> rows;
  std::vector<RelationTermVector> vectors;  // each row's terms over its own parents
};

// Used by the timed runs and by the summary in `main`, so the printed counts describe the same
// work that is timed.
RelationDiscoveryOptions bench_options() {
  return {RelationDiscoveryMode::Diagnostic, 96, 4, kDefaultRelationDiscoverySeed};
}

// Gets the rows by running the lowering with a discovery callback that records its input. The plan
// itself is discarded.
std::vector<RelationCurrentRow> lowered_rows() {
  const test::GluonLoweringCase gluon = test::gluon_physics_lowering_case(kBenchGluons, RecurrenceStrategy::AllFlowUnion);
  DirectLoweringOptions options;
  options.relation_discovery_mode = RelationDiscoveryMode::Diagnostic;
  std::vector<RelationCurrentRow> rows;
  (void)gluon.in.plan(gluon.program, options, [&](std::span<const RelationCurrentRow> seen, const RelationDiscoveryOptions&) {
    // The span does not own its rows, so they are copied out before the callback returns. The
    // empty result then hands the lowering no relations.
    rows.assign(seen.begin(), seen.end());
    return RelationDiscoveryResults{};
  });
  return rows;
}

DiscoveryInput make_input(std::uint32_t copies) {
  const std::vector<RelationCurrentRow> once = lowered_rows();
  DiscoveryInput input;
  for (std::uint32_t copy = 0; copy < copies; ++copy) {
    // Moves each copy's IDs past those of the copy before. With 100 rows, row 5 with parent 3
    // becomes row 105 with parent 103 in the second copy. The IDs stay distinct as long as those
    // of one copy are below its row count.
    const auto shift = static_cast<std::uint32_t>(copy * once.size());
    // Taken by value, because `once` must stay unshifted for the next copy.
    for (RelationCurrentRow row : once) {
      row.current_id += shift;
      for (RelationTerm& term : row.terms) {
        // Parents move by the same amount as the row IDs, so a copied row refers to rows of its
        // own copy and not to the first one's.
        for (std::uint32_t& parent : term.parents) parent += shift;
      }
      input.rows.push_back(std::move(row));
    }
  }
  for (const RelationCurrentRow& row : input.rows) {
    RelationTermVector& vector = input.vectors.emplace_back();
    for (const RelationTerm& term : row.terms) {
      // Terms with the same executor, parents and parent momenta share one entry, and their
      // factors are summed exactly: 1/3 and 1/6 become a single coefficient of 1/2. An entry whose
      // factors cancel stays in the vector, as nothing here erases it.
      RelationTermVector::mapped_type& coefficient = vector[{term.executor, term.parents, term.parent_momenta}];
      ExactComplexRational::checked_add_assign(coefficient, term.factor);
    }
  }
  return input;
}

// `copies` must be 1 or 2, which selects entry 0 or 1. Both inputs are built on the first call.
const DiscoveryInput& bench_input(std::uint32_t copies) {
  static const DiscoveryInput inputs[] = {make_input(1), make_input(2)};
  return inputs[copies - 1];
}

void discover(benchmark::State& state, std::uint32_t copies) {
  const DiscoveryInput& input = bench_input(copies);
  for (auto _ : state) {
    RelationDiscoveryResults results = discover_recurrence_relations(input.rows, bench_options());
    benchmark::DoNotOptimize(results.tested_hypothesis_count);
  }
}

// The yardstick for discovery: one digest for each row of the single copy. The term vectors were
// merged when the input was made, so only the digests are timed.
void BM_TermVectorDigests(benchmark::State& state) {
  const DiscoveryInput& input = bench_input(1);
  for (auto _ : state) {
    for (const RelationTermVector& vector : input.vectors) {
      std::string digest = term_vector_digest(vector);
      benchmark::DoNotOptimize(digest.data());
    }
  }
}

void BM_Discover(benchmark::State& state) { discover(state, 1); }
void BM_DiscoverDoubled(benchmark::State& state) { discover(state, 2); }
BENCHMARK(BM_Discover)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DiscoverDoubled)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TermVectorDigests)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  for (const std::uint32_t copies : {1u, 2u}) {
    const DiscoveryInput& input = bench_input(copies);
    std::size_t terms = 0;
    for (const RelationCurrentRow& row : input.rows) terms += row.terms.size();
    // An untimed run for the counts. Fetching the input for it also means that both row sets exist
    // before the benchmarks start.
    const RelationDiscoveryResults results = discover_recurrence_relations(input.rows, bench_options());
    std::printf("%u copies: %zu rows, %zu terms, %zu relations, %llu hypotheses tested\n", copies, input.rows.size(),
                terms, results.certificates.size(), static_cast<unsigned long long>(results.tested_hypothesis_count));
  }
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  trindle::bench::print_ratio(reporter, "BM_Discover", "BM_TermVectorDigests", "discovery / term-vector digests", 6);
  // Time in proportion to the rows would give 2.0 and comparing every pair of rows would give
  // about 4, so a limit of 2.3 tells the two apart.
  trindle::bench::print_ratio(reporter, "BM_DiscoverDoubled", "BM_Discover", "discovery, doubled rows / rows", 2.3);
  benchmark::Shutdown();
  return 0;
}
