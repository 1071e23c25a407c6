// Cold streamed construction of the leading-colour family of five gluons: all 768 queries (every
// public helicity with every colour order) of the colour-ordered model on its hand-built tables,
// with 1, 2, 4 and 8 construction threads in the same run. The pool's construction phase (the
// chunks alone, on the same pools) and the caller's binding, absorption and union (over traces
// constructed beforehand) are timed apart from the whole preparation. Goals: construction at 8
// threads at least 5x the one-thread rate, the whole preparation at least 3x; the traces held at
// once stay one chunk, as the heap meter weighs them.
//
// Second figure: the warmed leading-colour lane evaluating the same 768 queries (unit weights) on
// batches of 4,096 points, against the recurrence road's all-flow union runtime of the five-gluon
// plans (every helicity, every ordering's |A|^2 summed per point) on the same points; goal: at
// least 0.7 of the union's points per second, with no allocation from the second call on. The
// Parke-Taylor hand loop over the same helicities and orderings is printed for scale.
#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <complex>
#include <cstdlib>
#include <functional>
#include <map>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/on_the_fly/lc_lane.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"
#include "recurrence/on_the_fly/semantic_binding_extension.hpp"
#include "recurrence/on_the_fly/streamed_query_family.hpp"
#include "recurrence/on_the_fly/trace_absorption.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/parton_kinematics.hpp"
#include "support/query_family_traces.hpp"
#include "support/template_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// A heap meter that weighs blocks only while a measurement runs, so that the timed runs allocate
// on every thread without touching a shared counter.
std::atomic<bool> g_metering{false};
// Bytes allocated minus bytes freed since metering began. It can fall below zero, because a block
// obtained before the measurement may be freed during it.
std::atomic<std::int64_t> g_live{0};
// The highest value g_live has reached in the measurement; it starts at zero and only rises.
std::atomic<std::int64_t> g_peak{0};

struct HeapWeight {
  std::int64_t peak = 0;  // the most live at once, above the start
  std::int64_t end = 0;   // live at the end of the work, above the start
};

// Runs `work` with the meter on. The counters are global, so allocations of all threads are
// weighed and measurements must not overlap or nest. Locals of `work` are already gone when `end`
// is read, so a caller who wants the weight of a result has to read g_live inside `work`.
HeapWeight weigh_heap(const std::function<void()>& work) {
  g_live.store(0);
  g_peak.store(0);
  // Switched on only after both counters are cleared, so no allocation is counted against old
  // values.
  g_metering.store(true);
  work();
  g_metering.store(false);
  return {g_peak.load(), g_live.load()};
}

struct StreamedBenchInput {
  test::OnTheFlyTablesFixture model;
  // Initialised from `model`, which must therefore be declared before it.
  test::LcFamilyProcess process{model, model.gluon_seed(5)};
  std::vector<DecodedQuery> selection;  // as decoded
  // The queries in canonical form, entry for entry in the order of `selection`. The preparation
  // starts from `selection`; the benchmarks of the separate phases start from these.
  std::vector<DecodedQuery> canonical;

  StreamedBenchInput() {
    // Helicity outside, colour inside: query k has helicity k / colours and colour k % colours.
    // With 24 colour orders, query 50 is helicity 2, order 2. The execution input below relies on
    // this order.
    for (std::uint64_t h = 0; h < process.domain().public_helicity_count; ++h) {
      for (std::uint64_t c = 0; c < process.domain().lc_color_count; ++c) {
        selection.push_back(decode_public_selection_query(process.domain(), process.seed(), h, c));
        canonical.push_back(process.construct(h, c).query);
      }
    }
  }

  std::unique_ptr<QueryFamilyArena> arena() const {
    // A shared pointer with an empty owner: it points at the process's binding but never deletes
    // it. The process must therefore outlive every arena made here.
    const std::shared_ptr<const OnTheFlySourceDomainBinding> sources(std::shared_ptr<void>(), process.sources());
    auto built = std::make_unique<QueryFamilyArena>(QueryFamilyExecutorPool{process.catalog(), {}, sources});
    // One zero per parameter record; the benchmarks of the construction evaluate nothing with
    // these values.
    built->set_parameters(std::vector<std::complex<double>>(model.view().parameter_records.size()));
    return built;
  }

  // One cold streamed construction of the first `count` queries on a pool of `threads`.
  std::optional<StreamedQueryFamilyConstruction> stream(std::uint64_t threads, std::size_t count = 768) const {
    // Arena, pool and counters are new in each call, so no call profits from what an earlier one
    // built.
    const std::unique_ptr<QueryFamilyArena> fresh = arena();
    const QueryConstructionPool pool = build_query_construction_pool(threads);
    const CompactQueryContext context = process.context();
    // Clamped to the selection, so a `count` that is too large means all queries.
    const std::span<const DecodedQuery> queries(selection.data(), std::min(count, selection.size()));
    // One slot per query, filled for the caller; the slots are dropped on return, and only the
    // construction result is kept.
    std::vector<AmplitudeProjectionSlot> projection(queries.size());
    std::uint64_t running = 0;
    bool open = false;
    return build_lc_query_family({context, pool, *fresh, running, open, projection, nullptr}, queries);
  }
};

StreamedBenchInput& bench_input() {
  static StreamedBenchInput built;
  return built;
}

void BM_StreamedPreparation(benchmark::State& state) {
  const StreamedBenchInput& in = bench_input();
  const auto threads = static_cast<std::uint64_t>(state.range(0));
  // Building the arena and the pool, and destroying the result, are timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(in.stream(threads));
}

// The construction phase alone: the same chunks through the same window of chunks in flight as the
// preparation's, each released as the preparation releases it.
void BM_ConstructionPhase(benchmark::State& state) {
  const StreamedBenchInput& in = bench_input();
  const auto threads = static_cast<std::uint64_t>(state.range(0));
  const CompactQueryContext context = in.process.context();
  constexpr std::size_t kChunksInFlight = 16;
  for (auto _ : state) {
    const QueryConstructionPool pool = build_query_construction_pool(threads);
    // A pool without an arena gets a window of one chunk, so chunks are then handled one after the
    // other.
    QueryChunkWindow window(pool, context, pool.arena() != nullptr ? kChunksInFlight : 1);
    std::size_t handed = 0;
    // Runs on after the last chunk is handed over, until the window has been emptied too.
    while (handed < in.canonical.size() || !window.empty()) {
      while (handed < in.canonical.size() && !window.full()) {
        // A chunk holds one query per thread, and the last one whatever is left. The 768 queries
        // make 96 chunks of 8 with 8 threads, and 768 chunks of 1 with one thread.
        const std::size_t end = std::min(in.canonical.size(), handed + threads);
        window.submit(std::vector<DecodedQuery>(in.canonical.begin() + handed, in.canonical.begin() + end));
        handed = end;
      }
      // One chunk is taken per round, after which the window is filled up again, so the threads
      // keep work while the caller handles the result.
      QueryChunkWindow::TakenChunk taken = window.take();
      benchmark::DoNotOptimize(taken.constructed.data());
      // Hands the traces back together with the record of where they were constructed, so their
      // release is part of the timed phase.
      window.release(std::move(taken.constructed), taken.constructed_on);
    }
  }
}

// The caller's part: binding, absorption, census and union of traces constructed beforehand.
void BM_AbsorptionAndUnion(benchmark::State& state) {
  const StreamedBenchInput& in = bench_input();
  // All traces are constructed once, ahead of the timed loop, as a single chunk on eight threads.
  const std::vector<ConstructedQuery> constructed =
      construct_query_chunk(build_query_construction_pool(8), in.canonical.size(), in.process.context(), in.canonical);
  for (auto _ : state) {
    // Copying the traces and building the arena are kept out of the time. Both are made anew for
    // each iteration so that bindings added in one are not found in the next. They are destroyed
    // with the timer running again.
    state.PauseTiming();
    std::vector<ConstructedQuery> traces = constructed;
    const std::unique_ptr<QueryFamilyArena> arena = in.arena();
    state.ResumeTiming();
    // From here the steps follow the order in which they depend on one another: the identity
    // check, the bindings, the absorption of the traces, and then the union over what was
    // absorbed.
    check_seed_template_identity(arena->binding_transaction, in.model.identity(), in.process.mapping(),
                                 *in.process.catalog());
    extend_pending_semantic_bindings(*arena, {in.process.mapping(), in.model.view()}, in.process.seed(), traces);
    QueryFamilyConstructionState merge;
    // The digest starts from the catalog's digest and must exist before the first trace is
    // absorbed.
    merge.digest.emplace(in.process.mapping().catalog_digest);
    for (const ConstructedQuery& query : traces) absorb_query_trace(merge, query, in.process.mapping());
    // Finished only after the loop, since it takes the number of queries counted there.
    benchmark::DoNotOptimize(merge.digest->finish(merge.census.query_count));
    // Must come before the union, which reads the census and the shape and moves the currents and
    // closures out of `merge`.
    close_query_family_census(merge, in.process.mapping());
    benchmark::DoNotOptimize(build_family_union(in.process.mapping(), merge.census, *merge.shape,
                                                std::move(merge.currents), std::move(merge.closures)));
  }
}

// The second figure's inputs: the lane prepared and warmed on a batch, the union runtime, the
// points.
constexpr std::uint32_t kExecutionPoints = 4096;
// 4096 points make 256 full tiles; the number of points has to stay a multiple of the tile,
// because run_union always fills whole tiles.
constexpr std::uint32_t kUnionTile = 16;  // the union runtime's point tile

struct ExecutionBenchInput {
  test::PartonPoints points = test::parton_points(5, kExecutionPoints, 2024);
  std::optional<OnTheFlyLane> lane;
  // Filled by each lane call. `main` compares these totals with the union's.
  std::vector<double> totals = std::vector<double>(kExecutionPoints);
  test::GluonKernelPack pack;
  // The runtime's source dispatcher keeps the address of this member. It is declared before
  // `runtime` so that it is destroyed after it, and the whole object must not be copied or moved.
  OnTheFlySourceDomainBinding domains = test::gluon_union_source_domains(5);
  std::optional<DirectRecurrenceRuntime> runtime;
  std::vector<DirectUnionHelicitySelector> selectors;
  std::uint32_t orderings = 0;

  explicit ExecutionBenchInput(const StreamedBenchInput& in) {
    RecurrenceTemplate recurrence_template = validate_recurrence_template_input(
        test::template_input_of(test::colour_ordered_model_template({.resolved_spins = true})));
    // Read before the template is moved into the lane below.
    const std::size_t prepared = recurrence_template.view().prepared_parameter_value_count;
    // Points at the process's binding without owning it, so `in` has to outlive the lane.
    const std::shared_ptr<const OnTheFlySourceDomainBinding> sources(std::shared_ptr<void>(), in.process.sources());
    lane.emplace(OnTheFlyLane::create(std::move(recurrence_template), in.process.mapping(), in.process.seed(),
                                      QueryFamilyExecutorPool{in.process.catalog(), {}, sources}, 8, 8,
                                      std::vector<std::array<double, 2>>(prepared, {0.0, 0.0}), {}, {}));
    // Set before the preparation, so the lane has its table builder when the requests are
    // prepared.
    lane->topology().build_template_tables = in.model.builder();
    std::vector<LcQueryRequest> requests;
    const std::uint64_t colors = in.process.domain().lc_color_count;
    for (std::size_t k = 0; k < in.selection.size(); ++k) {
      // Undoes the helicity and colour order of `selection` and gives each query a weight of 1, so
      // a point's total is the plain sum over helicities and orderings, as in the union.
      requests.push_back(attach_lc_reduction_targets(in.selection[k], {{k / colors, k % colors, 1.0}}));
    }
    lane->prepare_lc(requests, kExecutionPoints, nullptr);
    // The warming call: later calls find the lane's buffers in place. It also fills `totals` for
    // the comparison in `main`.
    lane->execute_lc(points.point_major, kExecutionPoints, {}, 1.0, totals);

    DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(5));
    // The binding is made from the plan before both are moved into the runtime.
    DirectExecutorBinding binding = pack.bind(plan);
    runtime.emplace(DirectRecurrenceRuntime::new_union(std::move(plan), std::move(binding), 4,
                                                       DirectUnionSourceDispatcher{execute_union_source_fill, &domains}));
    // One bit per gluon, so five gluons have 2^5 = 32 helicity masks.
    for (std::uint32_t mask = 0; mask < 32; ++mask) selectors.push_back(bind_union_helicity_selector(*runtime, mask));
    orderings = static_cast<std::uint32_t>(test::gluon_orderings(5).size());
  }

  // Every helicity's union run on every tile, the squares of its orderings summed per point.
  void run_union(std::vector<double>& sums) {
    // `sums` needs an entry for each of the 4096 points. It is cleared first because the loops
    // below only add to it.
    std::ranges::fill(sums, 0.0);
    const std::span<const double> momenta(points.point_major);
    for (std::uint32_t start = 0; start < kExecutionPoints; start += kUnionTile) {
      // A point takes 20 doubles, four for each of the five gluons. The tile starting at point 32
      // begins at double 640 and is 320 doubles long.
      const std::span<const double> tile = momenta.subspan(std::size_t{start} * 20, std::size_t{kUnionTile} * 20);
      for (const DirectUnionHelicitySelector& selector : selectors) {
        const DirectRecurrenceOutput out = run_union_source_fill(*runtime, selector, kUnionTile, tile);
        for (std::uint32_t o = 0; o < orderings; ++o) {
          // Orderings lie active_pitch apart, which need not equal the tile size: with a pitch of
          // 16, ordering 2 starts at entry 32.
          const double* re = out.amplitude_real.data() + std::size_t{o} * out.active_pitch;
          const double* im = out.amplitude_imag.data() + std::size_t{o} * out.active_pitch;
          // Adds |A|^2 for each ordering on its own, without interference between orderings.
          for (std::uint32_t p = 0; p < kUnionTile; ++p) sums[start + p] += re[p] * re[p] + im[p] * im[p];
        }
      }
    }
  }
};

ExecutionBenchInput& execution_input() {
  // bench_input() is complete before this object is, so it is destroyed later, as the lane's
  // pointer into it requires.
  static ExecutionBenchInput built(bench_input());
  return built;
}

void BM_LcLaneExecute(benchmark::State& state) {
  ExecutionBenchInput& in = execution_input();
  for (auto _ : state) {
    in.lane->execute_lc(in.points.point_major, kExecutionPoints, {}, 1.0, in.totals);
    benchmark::DoNotOptimize(in.totals.data());
  }
  // One item is one point, summed over all helicities and orderings, in all three execution
  // benchmarks; their rates compare directly.
  state.SetItemsProcessed(state.iterations() * kExecutionPoints);
}

void BM_RecurrenceAllFlowUnion(benchmark::State& state) {
  ExecutionBenchInput& in = execution_input();
  // Allocated once outside the timed loop; run_union clears it itself.
  std::vector<double> sums(kExecutionPoints);
  for (auto _ : state) {
    in.run_union(sums);
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetItemsProcessed(state.iterations() * kExecutionPoints);
}

void BM_ParkeTaylorHandLoop(benchmark::State& state) {
  ExecutionBenchInput& in = execution_input();
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(5);
  std::vector<std::vector<std::int32_t>> spins;
  // Orderings and helicity states do not depend on the point, so they are listed once before the
  // timed loop.
  for (std::uint32_t mask = 0; mask < 32; ++mask) spins.push_back(test::gluon_helicity_states(5, mask));
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::vector<test::PartonMomentum>& point : in.points.points) {
      for (const std::vector<std::int32_t>& spin : spins) {
        // The labels depend on both the point and the helicity but not on the ordering, so they
        // are computed outside the innermost loop.
        const std::vector<std::int32_t> labels = test::parton_labels(point, spin);
        for (const std::vector<std::uint32_t>& order : orderings) sum += test::parke_taylor_square(point, order, labels);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kExecutionPoints);
}

BENCHMARK(BM_LcLaneExecute)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RecurrenceAllFlowUnion)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ParkeTaylorHandLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Measured in real time because the pool's threads do much of the work, which the calling thread's
// CPU time would not show. The argument is the number of threads.
BENCHMARK(BM_StreamedPreparation)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ConstructionPhase)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AbsorptionAndUnion)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The timing reporter keyed by the whole benchmark name, arguments included.
class ArgumentTimingReporter : public trindle::bench::TimingReporter {
 public:
  using TimingReporter::TimingReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Leaves out failed runs and the aggregates of repetitions, and never divides by zero
      // iterations.
      if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const double time = run.real_accumulated_time / static_cast<double>(run.iterations);
        // The key looks like "BM_ConstructionPhase/8". The time is the seconds per iteration, and
        // of several repetitions the fastest is kept.
        auto [it, inserted] = times_.emplace(run.run_name.function_name + "/" + run.run_name.args, time);
        if (!inserted) it->second = std::min(it->second, time);
      }
    }
    // The base class still does its own reporting and keeps the times of the benchmarks without
    // arguments.
    TimingReporter::ReportRuns(runs);
  }

  // The fastest time per iteration of `name` with argument `threads`.
  std::optional<double> time_of(const char* name, int threads) const {
    // This overload hides the base class's time_of, so a lookup without an argument has to name
    // TimingReporter explicitly.
    const auto it = times_.find(std::string(name) + "/" + std::to_string(threads));
    if (it == times_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Built before the first measurement, so the model and the queries are not weighed.
  StreamedBenchInput& in = bench_input();

  // What a streamed construction holds at once, against the weight of its traces: a query's
  // construction alone (its trace and scratch), and all the traces of the selection held together.
  const HeapWeight one = weigh_heap([&] {
    // The vector is gone when the work returns, so the figure to use here is the peak, not the end
    // weight.
    const std::vector<ConstructedQuery> constructed = construct_query_chunk(
        build_query_construction_pool(1), 1, in.process.context(), {in.canonical.begin(), in.canonical.begin() + 1});
  });
  const HeapWeight all = weigh_heap([&] {
    const std::vector<ConstructedQuery> constructed =
        construct_query_chunk(build_query_construction_pool(1), in.canonical.size(), in.process.context(),
                              in.canonical);
  });
  std::printf("five gluons: %zu queries; one query's construction peaks at %.0f KiB, all traces held weigh %.0f KiB\n",
              in.selection.size(), one.peak / 1024.0, all.peak / 1024.0);
  for (const std::uint64_t threads : {1u, 8u}) {
    for (const std::size_t count : {std::size_t{384}, std::size_t{768}}) {
      std::int64_t family = 0;
      const HeapWeight streamed = weigh_heap([&] {
        const std::optional<StreamedQueryFamilyConstruction> built = in.stream(threads, count);
        // Read while `built` is still alive but after the arena and pool of `stream` are gone,
        // which leaves the weight of the family itself.
        family = g_live.load();
      });
      // Half and all of the selection are measured with one and with eight threads: a peak that
      // followed the number of queries would show up as a doubling from 384 to 768.
      std::printf("streamed, %llu thread(s), %zu queries: heap peak %.0f KiB, the built family %.0f KiB\n",
                  static_cast<unsigned long long>(threads), count, streamed.peak / 1024.0, family / 1024.0);
    }
  }
  std::printf("(goal: the peak stays near the family's union plus one chunk of constructions, far below all "
              "traces, and barely grows with the selection)\n");
  {
    ExecutionBenchInput& run = execution_input();
    std::vector<double> union_sums(kExecutionPoints);
    // The lane's totals were already filled when the input was built, so only the union has to be
    // run for the comparison.
    run.run_union(union_sums);
    double largest_difference = 0.0;
    for (std::uint32_t p = 0; p < kExecutionPoints; ++p) {
      // Relative to the union's total, so points of very different size count alike: 100.0001
      // against 100 is a difference of 1e-6.
      largest_difference = std::max(largest_difference, std::abs(run.totals[p] - union_sums[p]) / union_sums[p]);
    }
    // The lane has been warmed and its output vector exists, so whatever is weighed here was
    // allocated by the repeated call itself.
    const HeapWeight repeat = weigh_heap(
        [&] { run.lane->execute_lc(run.points.point_major, kExecutionPoints, {}, 1.0, run.totals); });
    std::printf("LC lane, %u points: largest relative difference to the union totals %.2e; a repeated call "
                "allocates %lld bytes at peak (goal: 0)\n",
                kExecutionPoints, largest_difference, static_cast<long long>(repeat.peak));
  }
  // Brings the figures above out before the benchmark reporter starts to print.
  std::fflush(stdout);

  ArgumentTimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto construction_1 = reporter.time_of("BM_ConstructionPhase", 1);
  const auto preparation_1 = reporter.time_of("BM_StreamedPreparation", 1);
  for (const int threads : {2, 4, 8}) {
    const auto construction = reporter.time_of("BM_ConstructionPhase", threads);
    const auto preparation = reporter.time_of("BM_StreamedPreparation", threads);
    if (construction_1 && construction && preparation_1 && preparation) {
      // A speed-up is the one-thread time over the time with more threads: 400 ms against 80 ms is
      // 5x.
      std::printf("%d threads: construction %.2fx the one-thread rate, whole preparation %.2fx%s\n", threads,
                  *construction_1 / *construction, *preparation_1 / *preparation,
                  threads == 8 ? " (goals: at least 5x and 3x)" : "");
    }
  }
  // Qualified by the base class because the overload with a thread count hides this one.
  const auto lane_time = reporter.TimingReporter::time_of("BM_LcLaneExecute");
  const auto union_time = reporter.TimingReporter::time_of("BM_RecurrenceAllFlowUnion");
  const auto hand_time = reporter.TimingReporter::time_of("BM_ParkeTaylorHandLoop");
  if (lane_time && union_time) {
    // Both runs cover the same points, so the ratio of the rates is the inverse ratio of the
    // times. A lane time of 10 ms gives 409600 points/s, a union time of 8 ms gives 512000, and
    // the ratio is 0.80.
    std::printf("LC lane: %.0f points/s, all-flow union: %.0f points/s, ratio %.2f (goal: at least 0.7)\n",
                kExecutionPoints / *lane_time, kExecutionPoints / *union_time, *union_time / *lane_time);
  }
  if (hand_time) std::printf("Parke-Taylor hand loop (for scale): %.0f points/s\n", kExecutionPoints / *hand_time);
  if (const auto absorption = reporter.TimingReporter::time_of("BM_AbsorptionAndUnion"); absorption && preparation_1) {
    // Set against the one-thread preparation, this shows how much of the whole stays on the caller
    // whatever the number of threads.
    std::printf("binding, absorption and union: %.1f ms of the one-thread preparation's %.1f ms\n", *absorption * 1e3,
                *preparation_1 * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}

// Common path of the replaced allocation operators. It returns null on failure and leaves it to
// each operator to throw or to pass the null on.
[[gnu::noinline]] static void* metered_allocate(std::size_t size) noexcept {
  // malloc may return null for zero bytes, while operator new has to give a distinct block, so at
  // least one byte is requested.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr && g_metering.load(std::memory_order_relaxed)) {
    // The size the allocator really set aside, which can exceed the request. The release asks the
    // same function, so a block adds and removes the same weight.
    const auto weight = static_cast<std::int64_t>(malloc_usable_size(block));
    // fetch_add returns the value before the addition; adding the weight gives the live total as
    // of this allocation, even with other threads allocating at the same time.
    const std::int64_t live = g_live.fetch_add(weight, std::memory_order_relaxed) + weight;
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this total is stored or another
    // thread has stored one at least as high. With a total of 500 against a peak of 400, a
    // competing 600 ends the loop without a write.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return block;
}

[[gnu::noinline]] static void metered_release(void* block) noexcept {
  if (block == nullptr) return;
  // Weighed before the block is freed, since its size may not be asked for afterwards.
  if (g_metering.load(std::memory_order_relaxed)) {
    g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  }
  std::free(block);
}

// These operators replace the global ones for the whole program. They must stay a complete set:
// each new form here gets its block from malloc, and each delete form returns it with free.
void* operator new(std::size_t size) {
  if (void* block = metered_allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* block = metered_allocate(size)) return block;
  throw std::bad_alloc();
}
// The nothrow forms report failure by returning null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return metered_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return metered_allocate(size); }
void operator delete(void* block) noexcept { metered_release(block); }
void operator delete[](void* block) noexcept { metered_release(block); }
// The size passed by the compiler is not needed, since the release looks up the block's weight
// itself.
void operator delete(void* block, std::size_t) noexcept { metered_release(block); }
void operator delete[](void* block, std::size_t) noexcept { metered_release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { metered_release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { metered_release(block); }
