// Executing the batch family of all 768 leading-colour queries of five gluons (every public
// helicity with every colour order) of the colour-ordered model on 4,096-point tiles
// (`QueryFamily::execute`, warm), against a hand loop that fills the same workspace, calls the
// family's bound executors group by group and copies the amplitudes out, in the same run. Goal:
// the family at least 0.9 of the hand loop's rate. A warm tile must not touch the heap.
#include <complex>
#include <cstdio>
#include <memory>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "arena_plan/executor_status.hpp"
#include "recurrence/on_the_fly/batch_lc_family.hpp"
#include "support/heap_meter.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/parton_kinematics.hpp"
#include "support/query_family_traces.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// This is both the point count the family is built for and the count each execution asks for, so
// the tiles timed here are full ones.
constexpr std::uint32_t kTilePoints = 4096;

// Members are initialised in declaration order, and process is constructed from model, so model
// has to stay above it. The other members are filled in the constructor body.
struct ExecuteBenchInput {
  test::OnTheFlyTablesFixture model;
  test::LcFamilyProcess process{model, model.gluon_seed(5)};
  std::vector<ConstructedQuery> batch;
  std::unique_ptr<QueryFamilyArena> arena;
  std::vector<double> momenta;
  std::vector<std::complex<double>> out;

  ExecuteBenchInput() {
    for (std::uint64_t h = 0; h < process.domain().public_helicity_count; ++h) {
      for (std::uint64_t c = 0; c < process.domain().lc_color_count; ++c) {
        // A query may come back without a trace. Those are left out of the batch, so later sizes
        // follow batch.size() and not the product of the two counts.
        ConstructedQuery query = process.construct(h, c);
        if (query.trace) batch.push_back(std::move(query));
      }
    }
    arena = process.arena(batch, static_cast<std::uint32_t>(model.view().parameter_records.size()));
    // The arena is created for this batch first, and the build then fills it. The hand loop and
    // main reach the resulting family as slot 0.
    build_batch_lc_query_family(*arena, process.mapping(), batch, kTilePoints);
    momenta = test::family_tile_momenta(test::parton_points(5, kTilePoints, 2024));
    // There is one complex value per query and point: 768 kept queries would need 768 × 4096 =
    // 3,145,728 values.
    out.resize(batch.size() * kTilePoints);
    QueryFamily::execute(*arena, momenta, kTilePoints, out);  // commits the family
  }
};

// The input is built on the first call and then shared, so both benchmarks write to the same
// workspace and output buffer. Main makes that first call before the benchmarks start, which keeps
// the set-up out of the timings.
ExecuteBenchInput& bench_input() {
  static ExecuteBenchInput built;
  return built;
}

// The family's tile without the family: the same fill, executors, workspace and copy.
void hand_tile(QueryFamily& family, const std::vector<double>& momenta, std::vector<std::complex<double>>& out) {
  // The momentum forms are evaluated into the workspace for this tile before any executor runs,
  // and the views are taken from the workspace only after that.
  family.workspace.begin_tile(family.record.momentum_forms, momenta, kTilePoints);
  const QueryFamilyViews views = query_family_views(family.workspace);
  const std::vector<QueryFamilyRowGroup>& groups = family.record.row_groups;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Bindings run parallel to the row groups: entry i is the executor for group i, so the two
    // vectors share one index.
    const PreparedExecutorBinding& binding = family.bindings[i];
    // The rows are a variant of differently typed tables, while the executor entry takes an
    // untyped pointer. The lambda spells out its return type because std::visit needs the same
    // type from each alternative.
    const void* rows = std::visit([](const auto& table) -> const void* { return table.data(); }, groups[i].rows);
    const std::int32_t status = binding.entry(binding.context, rows, groups[i].row_count(), kTilePoints,
                                              views.workspace, views.momenta, views.parameters, views.factors);
    // The status is looked at after each group, with the group's role and executor passed along to
    // identify it, before the next group starts.
    check_direct_executor_status(groups[i].role, groups[i].executor, status);
  }
  // The point count is recorded after the last group and before the copy, which reads from this
  // same workspace.
  family.workspace.executed_point_count = kTilePoints;
  copy_query_family_outputs(family.workspace, family.record.amplitude_destination_count, kTilePoints, out);
}

void BM_QueryFamilyExecute(benchmark::State& state) {
  ExecuteBenchInput& in = bench_input();
  for (auto _ : state) {
    QueryFamily::execute(*in.arena, in.momenta, kTilePoints, in.out);
    benchmark::DoNotOptimize(in.out.data());
  }
}

void BM_HandExecutorLoop(benchmark::State& state) {
  ExecuteBenchInput& in = bench_input();
  // The reference is not const because the hand loop starts a new tile in the family's own
  // workspace. It relies on the execution in the input's constructor having committed the family.
  QueryFamily& family = in.arena->slots.at(0);
  for (auto _ : state) {
    hand_tile(family, in.momenta, in.out);
    benchmark::DoNotOptimize(in.out.data());
  }
}

// Both benchmarks use wall-clock time, so the ratio printed at the end compares like with like.
BENCHMARK(BM_QueryFamilyExecute)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_HandExecutorLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  ExecuteBenchInput& in = bench_input();
  const QueryFamily& family = in.arena->slots.at(0);
  std::size_t rows = 0;
  for (const QueryFamilyRowGroup& group : family.record.row_groups) rows += group.row_count();
  std::printf("five gluons: %zu queries; family: %u components, %zu row groups, %zu rows; tiles of %u points\n",
              in.batch.size(), family.record.component_count, family.record.row_groups.size(), rows, kTilePoints);
  // The constructor has already executed one tile with the same arguments, so this measures a
  // repeat and not the first run. It is done before the benchmarks start.
  const std::size_t peak =
      test::heap_peak_of([&] { QueryFamily::execute(*in.arena, in.momenta, kTilePoints, in.out); });
  std::printf("heap bytes a warm tile allocates: %zu (goal: 0)\n", peak);
  // Flushing puts these lines ahead of the reporter's output even when stdout is a buffered pipe
  // or file.
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto family_time = reporter.time_of("BM_QueryFamilyExecute");
  const auto hand_time = reporter.time_of("BM_HandExecutorLoop");
  // The ratio is printed only if both times exist, for instance not when a filter leaves one
  // benchmark out. A rate is the inverse of a time, so the hand time goes on top: 9 ms by hand
  // against 10 ms for the family gives 0.9.
  if (family_time && hand_time) {
    std::printf("family execution rate / hand executor loop rate: %.3f (goal: at least 0.9)\n",
                *hand_time / *family_time);
  }
  benchmark::Shutdown();
  return 0;
}
