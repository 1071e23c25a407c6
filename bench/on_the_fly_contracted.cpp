// The warmed contracted-colour on-the-fly lane evaluating the five-gluon all-helicity "full"
// selection (32 helicities over the 24 structural colours: 768 structural queries) on 65,536
// points, in tiles of the lane capacity, against the recurrence lane's contracted route on the
// same process (every helicity and ordering of the five-gluon contracted plan) with the same
// colour matrix, in the same run. Symmetric-group and expanded colour storage are measured apart,
// each lane against the recurrence lane of the same storage. Goal: at least 0.7 of the recurrence
// lane's points per second, and no allocation in a repeated call.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "momentum/momenta.hpp"
#include "recurrence/on_the_fly/contracted_lane_fixture.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"
#include "support/parton_kinematics.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kGluons = 5;
constexpr std::uint32_t kPoints = 65536;
// The point tile size, the lane capacity of both storages: 128 points keep a tile's family workspace
// in cache (256 measured slower, 1024 slower still).
constexpr std::uint32_t kPointTileSize = 128;
constexpr double kNormalization = 1.0;

// The SU(3) colour factors of the orderings (0, σ) of five gluons, by brute force over the
// generators, as exact rationals over (2N)^5.
class ColourFactors {
 public:
  ColourFactors() : orderings_(test::gluon_orderings(kGluons)) {
    const auto matrix = test::contracted::brute_force_su3_matrix(orderings_);
    for (std::size_t s = 0; s < orderings_.size(); ++s) {
      index_.emplace(orderings_[s], s);
      numerators_.emplace_back();
      for (std::size_t t = 0; t < orderings_.size(); ++t) {
        numerators_.back().push_back(std::llround(matrix[s][t].real() * kScale));
      }
    }
  }

  ExactRational operator()(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) const {
    return ExactRational(numerators_[index_of(a)][index_of(b)], kScale);
  }
  const std::vector<std::vector<std::uint32_t>>& orderings() const { return orderings_; }

 private:
  static constexpr std::int64_t kScale = 6 * 6 * 6 * 6 * 6;

  std::size_t index_of(std::span<const std::uint32_t> word) const {
    return index_.at(std::vector<std::uint32_t>(word.begin(), word.end()));
  }

  std::vector<std::vector<std::uint32_t>> orderings_;
  std::map<std::vector<std::uint32_t>, std::size_t> index_;
  std::vector<std::vector<std::int64_t>> numerators_;
};

// The recurrence payload of the contracted plan: group o x H + h at destination o x H + h, expanded
// (an entry per pair of orderings and helicity) or one symmetric-group channel over the orderings.
test::ColorPayloadSpec recurrence_payload(const ColourFactors& factors, std::uint32_t helicities,
                                          bool symmetric_group) {
  const std::vector<std::vector<std::uint32_t>>& words = factors.orderings();
  const auto orderings = static_cast<std::uint32_t>(words.size());
  test::ColorPayloadSpec c;
  c.flags = 1;
  c.group_count = orderings * helicities;
  c.sector_count = orderings;
  c.component_count = helicities;
  c.destination_count = c.group_count;
  for (std::uint32_t o = 0; o < orderings; ++o) {
    c.sector_owners.push_back(o);
    for (std::uint32_t h = 0; h < helicities; ++h) {
      c.ordered_groups.push_back(o * helicities + h);
      c.destinations.push_back(o * helicities + h);
      c.group_sectors.push_back(o);
      c.group_components.push_back(h);
    }
  }
  if (!symmetric_group) {
    for (std::uint32_t h = 0; h < helicities; ++h) {
      for (std::uint32_t s = 0; s < orderings; ++s) {
        for (std::uint32_t t = s; t < orderings; ++t) {
          const ExactRational value = factors(words[s], words[t]);
          const ExactInteger symmetry = s == t ? 1 : 2;
          c.add_entry(s * helicities + h, t * helicities + h, value.numerator * symmetry, value.denominator,
                      static_cast<double>(symmetry));
        }
      }
    }
    return c;
  }
  c.storage = 3;
  c.local_group_count = orderings;
  c.factorization_kind = 3;
  c.factorization_rank = kGluons - 1;
  c.coset_count = 1;
  for (std::uint32_t o = 0; o < orderings; ++o) {
    c.coset_indices.push_back(o);
    const ExactRational value = factors(words[0], words[o]);
    c.add_entry(0, o, value.numerator, value.denominator, 1.0);
  }
  return c;
}

// One colour storage: the on-the-fly lane with its state, the recurrence lane, their totals.
struct StorageBench {
  OnTheFlyContractedColor state;
  std::optional<OnTheFlyLane> lane;
  std::optional<DirectRecurrenceLane> recurrence;
  std::vector<double> totals = std::vector<double>(kPoints);
  std::vector<double> recurrence_totals = std::vector<double>(kPoints);
};

struct ContractedBenchInput {
  test::PartonPoints points = test::parton_points(kGluons, kPoints, 2027);
  ColourFactors factors;
  test::GluonKernelPack pack;
  ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kGluons);
  std::optional<ValidatedMomentumView> view;
  StorageBench symmetric;
  StorageBench expanded;

  ContractedBenchInput() {
    for (Helicity& helicity : metadata.physics.helicities) helicity.coefficient = 1.0;
    view.emplace(MomentumBatch::validated_view(points.point_major, kPoints, kGluons, std::nullopt));
    build(symmetric, true);
    build(expanded, false);
  }

  void build(StorageBench& b, bool symmetric_group) {
    const test::LcFamilyProcess& process = test::contracted::gluons(kGluons);
    const std::vector<std::vector<std::uint32_t>> words = test::contracted::structural_words(process);
    b.state = test::contracted::contracted_state(
        process, test::contracted::gluon_owner_payload(words, symmetric_group, std::cref(factors)), kPointTileSize);
    b.lane.emplace(test::contracted::make_contracted_lane(process, &b.state, 8));
    const std::vector<std::uint64_t> helicities =
        test::contracted::first_ordinals(process.domain().public_helicity_count);
    const auto capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(b.state.lane_capacity, kPoints));
    b.lane->prepare_contracted(helicities, words.size(), b.state.destinations, capacity, process.domain(), nullptr);
    execute(b);

    std::vector<std::uint32_t> masks;
    for (std::uint32_t mask = 0; mask < (1u << kGluons); ++mask) masks.push_back(mask);
    b.recurrence.emplace(test::build_contracted_gluon_lane(
        pack, test::gluon_contracted_plan_parts(kGluons, masks), std::vector<std::uint64_t>(masks.begin(), masks.end()),
        decode_color_contraction_payload(recurrence_payload(factors, 1u << kGluons, symmetric_group).encode())));
    evaluate_recurrence(b);
  }

  void execute(StorageBench& b) {
    b.lane->execute_contracted(points.point_major, kPoints, {}, b.state.contraction, b.state.lane_capacity, b.totals,
                               kNormalization);
  }
  void evaluate_recurrence(StorageBench& b) {
    b.recurrence->evaluate({&metadata, {}, kNormalization}, *view, std::nullopt, std::nullopt, b.recurrence_totals);
  }
};

ContractedBenchInput& bench_input() {
  static ContractedBenchInput built;
  return built;
}

void BM_OnTheFlySymmetricGroup(benchmark::State& state) {
  ContractedBenchInput& in = bench_input();
  for (auto _ : state) {
    in.execute(in.symmetric);
    benchmark::DoNotOptimize(in.symmetric.totals.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_RecurrenceSymmetricGroup(benchmark::State& state) {
  ContractedBenchInput& in = bench_input();
  for (auto _ : state) {
    in.evaluate_recurrence(in.symmetric);
    benchmark::DoNotOptimize(in.symmetric.recurrence_totals.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_OnTheFlyExpanded(benchmark::State& state) {
  ContractedBenchInput& in = bench_input();
  for (auto _ : state) {
    in.execute(in.expanded);
    benchmark::DoNotOptimize(in.expanded.totals.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_RecurrenceExpanded(benchmark::State& state) {
  ContractedBenchInput& in = bench_input();
  for (auto _ : state) {
    in.evaluate_recurrence(in.expanded);
    benchmark::DoNotOptimize(in.expanded.recurrence_totals.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

// Each pair runs back to back, three times, so that load on the machine weighs on both alike; the
// fastest repetition of each counts.
BENCHMARK(BM_OnTheFlySymmetricGroup)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_RecurrenceSymmetricGroup)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_OnTheFlyExpanded)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_RecurrenceExpanded)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)->UseRealTime();

double largest_relative_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0.0;
  for (std::size_t p = 0; p < a.size(); ++p) largest = std::max(largest, std::abs(a[p] - b[p]) / std::abs(b[p]));
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  ContractedBenchInput& in = bench_input();
  for (const auto& [name, b] : {std::pair<const char*, StorageBench*>{"symmetric-group", &in.symmetric},
                                {"expanded", &in.expanded}}) {
    const std::uint64_t before = trindle::bench::allocations();
    in.execute(*b);
    const std::uint64_t allocations = trindle::bench::allocations() - before;
    std::printf("%s storage: lane capacity %llu points; largest relative difference to the recurrence lane %.2e; a "
                "repeated call allocates %llu times (goal: 0)\n",
                name, static_cast<unsigned long long>(b->state.lane_capacity),
                largest_relative_difference(b->totals, b->recurrence_totals),
                static_cast<unsigned long long>(allocations));
  }
  std::fflush(stdout);

  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, lane, recurrence] :
       {std::tuple<const char*, const char*, const char*>{"symmetric-group", "BM_OnTheFlySymmetricGroup",
                                                          "BM_RecurrenceSymmetricGroup"},
        {"expanded", "BM_OnTheFlyExpanded", "BM_RecurrenceExpanded"}}) {
    const auto lane_time = reporter.time_of(lane);
    const auto recurrence_time = reporter.time_of(recurrence);
    if (lane_time && recurrence_time) {
      std::printf("%s storage: on-the-fly lane %.0f points/s, recurrence lane %.0f points/s, ratio %.2f (goal: at "
                  "least 0.7)\n",
                  name, kPoints / *lane_time, kPoints / *recurrence_time, *recurrence_time / *lane_time);
    }
  }
  benchmark::Shutdown();
  return 0;
}
