// Building the dense record of a query family (`build_family_union`) from the merged traces of all
// 768 leading-colour queries of five gluons (every public helicity with every colour order) of
// the colour-ordered model, against constructing those queries' traces (`construct_compact_query`,
// one after the other), in the same run. The traces are merged into the union current table and
// closure list once, before timing; each union build consumes a copy made outside the timed
// region, and the results are destroyed outside it too. Goal: the union at most a quarter of the
// construction.
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "direct_arena/prepared_catalog.hpp"
#include "recurrence/on_the_fly/compact_query_construction.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/query_family_traces.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// The order of the members matters: seed and catalog are initialised from model, so it comes
// first. The constructor body then fills tables and policy, which context() needs, before it
// constructs any trace.
struct UnionBenchInput {
  test::OnTheFlyTablesFixture model;
  OnTheFlyProcessSeed seed = model.gluon_seed(5);
  OnTheFlyTemplateTables tables;
  ResolvedCouplingPolicy policy;
  PreparedDirectTemplateMapping catalog = build_catalog_template_mapping(model.prepared_catalog());
  std::vector<DecodedQuery> queries;
  std::vector<QueryLocalTrace> traces;
  test::MergedQueryFamily merged;

  UnionBenchInput() {
    OnTheFlyProcessPreparation preparation;
    preparation.build_template_tables = model.builder();
    ensure_global_topology(preparation, model.view(), model.identity(), seed);
    // The tables and the policy are moved out of the local preparation into members, so they are
    // still there for the contexts made after the constructor returns.
    tables = std::move(*preparation.template_tables);
    policy = std::move(*preparation.resolved_coupling_policy);
    const OnTheFlySelectorDomain domain = build_selector_domain(seed, {});
    for (std::uint64_t helicity = 0; helicity < domain.public_helicity_count; ++helicity) {
      for (std::uint64_t color = 0; color < domain.lc_color_count; ++color) {
        // Colour varies fastest, so a query sits at helicity × lc_color_count + color. With C
        // colours, helicity 2 and colour 3 land at 2C + 3.
        queries.push_back(canonicalize_decoded_query(tables.cyclic_anchor, seed,
                                                     decode_public_selection_query(domain, seed, helicity, color)));
      }
    }
    std::vector<const QueryLocalTrace*> pointers;
    for (const DecodedQuery& query : queries) {
      // The query is passed as a const element, so the decoded list stays intact for the
      // construction benchmark to copy from.
      ConstructedQuery constructed = construct_compact_query(context(), query);
      // Queries without a trace add nothing here, so traces can be shorter than queries and the
      // two must not be matched by index. Main prints both sizes.
      if (constructed.trace) traces.push_back(std::move(*constructed.trace));
    }
    // The pointers are collected in a second pass, once traces has stopped growing. Taken inside
    // the loop above, they would dangle whenever push_back reallocated the vector.
    for (const QueryLocalTrace& trace : traces) pointers.push_back(&trace);
    merged = test::merge_query_family_traces(pointers, catalog);
  }

  // A context is put together on request from the members, so it is usable only after tables and
  // policy have been filled.
  CompactQueryContext context() const { return {model.view(), catalog, seed, policy, tables, false}; }
};

// The shared input is const, so a benchmark that needs something to consume has to make its own
// copy.
const UnionBenchInput& bench_input() {
  static const UnionBenchInput built;
  return built;
}

using BenchClock = std::chrono::steady_clock;

void BM_ConstructQueryTraces(benchmark::State& state) {
  const UnionBenchInput& in = bench_input();
  const CompactQueryContext context = in.context();
  for (auto _ : state) {
    // Each iteration works on a fresh copy because the loop below moves the queries into the
    // constructor function. The copy is made before the clock starts.
    std::vector<DecodedQuery> queries = in.queries;
    std::vector<ConstructedQuery> constructed;
    // With the capacity reserved up front, push_back does not reallocate the result vector while
    // the clock is running.
    constructed.reserve(queries.size());
    const BenchClock::time_point start = BenchClock::now();
    for (DecodedQuery& query : queries) constructed.push_back(construct_compact_query(context, std::move(query)));
    const BenchClock::time_point end = BenchClock::now();
    benchmark::DoNotOptimize(constructed);
    // Only the span between the two clock readings is reported. The copies and results are locals
    // of the loop body, so they are destroyed after the end reading and their cost is not counted.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_BuildFamilyUnion(benchmark::State& state) {
  const UnionBenchInput& in = bench_input();
  for (auto _ : state) {
    // The table and the closures are moved into the build, so both are copied again for each
    // iteration. The catalog, census and shape are passed straight from the shared input.
    UnionCurrentTable table = in.merged.table;
    std::vector<UnionClosure> closures = in.merged.closures;
    const BenchClock::time_point start = BenchClock::now();
    DenseQueryFamilyRecord record =
        build_family_union(in.catalog, in.merged.census, in.merged.shape, std::move(table), std::move(closures));
    const BenchClock::time_point end = BenchClock::now();
    benchmark::DoNotOptimize(record);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// Manual time makes the library use the values given to SetIterationTime. Without it the whole
// loop body would count, including the copies and the destruction.
BENCHMARK(BM_ConstructQueryTraces)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildFamilyUnion)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  const UnionBenchInput& in = bench_input();
  // This extra build only supplies the sizes printed below. It consumes a copy of the table, so
  // the merged input is still complete when the benchmarks copy from it.
  UnionCurrentTable table = in.merged.table;
  const DenseQueryFamilyRecord record = build_family_union(in.catalog, in.merged.census, in.merged.shape,
                                                           std::move(table), in.merged.closures);
  std::size_t rows = 0;
  for (const QueryFamilyRowGroup& group : record.row_groups) rows += group.row_count();
  std::printf("five gluons: %zu queries, %zu traced; family: %zu union currents, %zu closures, %zu row groups, "
              "%zu rows, %zu momentum forms, %zu exact factors\n",
              in.queries.size(), in.traces.size(), in.merged.table.size(), in.merged.closures.size(),
              record.row_groups.size(), rows, record.momentum_forms.size(), record.exact_factors.size());
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The first name is the numerator: a union build of 5 ms against 20 ms of construction gives
  // 0.25, which just meets the goal.
  trindle::bench::print_ratio(reporter, "BM_BuildFamilyUnion", "BM_ConstructQueryTraces",
                              "building the family union / constructing its traces", 0.25);
  benchmark::Shutdown();
  return 0;
}
