// The recurrence lane's evaluation against the bare runtime calls it makes, in the same run: the
// 6-gluon topology-replay lane (one helicity replayed onto all 120 orderings), the 6-gluon
// all-flow-union lane (64 helicities, all orderings) and the 5-gluon contracted lane (32
// helicities, 24 orderings) with an expanded colour payload and with a symmetric-group
// convolution payload. The bare calls are the runtime's per tile: the momentum fill, the run, and
// |a|^2 of every destination summed by a hand loop (no colour matrix). Each lane pass is timed
// after a first call; the heap allocations of the timed passes are counted.
//
// The replay lane evaluates 65,536 points. The all-helicity lanes run plans whose cache-fitted
// tiles hold 16 (union) and 4 (contracted) points, at about 100 and 2,000 points per second on
// one core: they evaluate 256 points (1,024 tile runs) and 2,048 points (512 tiles), which the
// ratio does not depend on (a pass over 65,536 points would take some ten minutes for the union
// lane).
//
// Then small batches: the per-point cost of a batch of one against a batch of 64 on the same lane
// and the same 64 points, for the lanes above, for the lanes of the 6-gluon programs lowered by
// the default lowering entry (see below) and for the generated contracted g g > g g g artifacts
// (expanded and symmetric-group colour storage) loaded as a user loads them and evaluated at
// physical points, each under every lane instruction set the host runs. Each row prints its
// largest value: a row whose values are all zero compares nothing, and fails the run.
//
// Goals: lane speed at least 0.9 of the bare calls' for each lane; no allocation after the first
// call; a batch of one at most twice the per-point cost of a batch of 64. `--filter=TEXT` runs the
// cases whose name holds TEXT, `--lanes=NAME` measures the small batches under one lane set only.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "runtime_small_batch.hpp"
#include "gluon_lane_metadata.hpp"
#include "gluon_plans.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/direct_lowering/gluon_lowering_program.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace trindle;
using LaneBenchClock = std::chrono::steady_clock;

constexpr std::uint32_t kLaneBenchPoints = 65536;
constexpr std::uint32_t kLaneBenchUnionPoints = 256;
constexpr std::uint32_t kLaneBenchContractedPoints = 2048;
constexpr std::uint32_t kLaneBenchTile = 256;
// Lane and bare passes alternate, round by round; the ratio is the median of the rounds' ratios,
// so that a change of the machine's load between rounds does not bias it.
constexpr int kLaneBenchRounds = 7;

// Point-major massless momenta of random energies and directions (no momentum conservation: the
// currents only need finite propagators).
std::vector<double> lane_bench_momenta(std::uint32_t legs, std::uint32_t points) {
  std::mt19937_64 random(20250 + legs);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> out;
  out.reserve(std::uint64_t{points} * legs * 4);
  for (std::uint64_t k = 0; k < std::uint64_t{points} * legs; ++k) {
    const double energy = 0.5 + unit(random), c = 2.0 * unit(random) - 1.0, phi = 6.283185307179586 * unit(random);
    const double s = std::sqrt(1.0 - c * c);
    out.insert(out.end(), {energy, energy * s * std::cos(phi), energy * s * std::sin(phi), energy * c});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Colour payloads of the contracted lane: group o × H + h (ordering o, helicity h) at destination
// o × H + h, the colour matrix M(o, r) = k(σ_o^-1 σ_r) with k(s) = 3^(cycles of s), a class
// function of S_(n-1) (σ_o the ordering's permutation of legs 1 .. n-1, lexicographic as the
// orderings are).

std::uint32_t lane_bench_cycles(const std::vector<std::uint32_t>& permutation) {
  std::vector<bool> seen(permutation.size(), false);
  std::uint32_t cycles = 0;
  for (std::size_t i = 0; i < permutation.size(); ++i) {
    if (seen[i]) continue;
    ++cycles;
    for (std::size_t j = i; !seen[j]; j = permutation[j]) seen[j] = true;
  }
  return cycles;
}

// The permutations of S_m in lexicographic order.
std::vector<std::vector<std::uint32_t>> lane_bench_permutations(std::uint32_t m) {
  std::vector<std::uint32_t> p(m);
  std::iota(p.begin(), p.end(), 0u);
  std::vector<std::vector<std::uint32_t>> all;
  do {
    all.push_back(p);
  } while (std::next_permutation(p.begin(), p.end()));
  return all;
}

ExactInteger lane_bench_kernel(const std::vector<std::uint32_t>& permutation) {
  ExactInteger value = 1;
  for (std::uint32_t c = lane_bench_cycles(permutation); c > 0; --c) value *= 3;
  return value;
}

// The grid fields shared by both payloads.
test::ColorPayloadSpec lane_bench_grid(std::uint32_t orderings, std::uint32_t helicities) {
  test::ColorPayloadSpec spec;
  spec.group_count = orderings * helicities;
  spec.sector_count = orderings;
  spec.component_count = helicities;
  spec.destination_count = spec.group_count;
  for (std::uint32_t g = 0; g < spec.group_count; ++g) {
    spec.ordered_groups.push_back(g);
    spec.destinations.push_back(g);
    spec.group_sectors.push_back(g / helicities);
    spec.group_components.push_back(g % helicities);
  }
  for (std::uint32_t o = 0; o < orderings; ++o) spec.sector_owners.push_back(o);
  return spec;
}

RecurrenceColorContraction lane_bench_expanded_contraction(std::uint32_t legs) {
  const std::vector<std::vector<std::uint32_t>> sigma = lane_bench_permutations(legs - 1);
  const auto orderings = static_cast<std::uint32_t>(sigma.size());
  const std::uint32_t helicities = 1U << legs;
  test::ColorPayloadSpec spec = lane_bench_grid(orderings, helicities);
  spec.storage = 1;
  for (std::uint32_t h = 0; h < helicities; ++h) {
    for (std::uint32_t o = 0; o < orderings; ++o) {
      for (std::uint32_t r = o; r < orderings; ++r) {
        std::vector<std::uint32_t> relative(legs - 1);  // σ_o^-1 ∘ σ_r
        for (std::uint32_t i = 0; i < legs - 1; ++i) {
          relative[i] = static_cast<std::uint32_t>(std::find(sigma[o].begin(), sigma[o].end(), sigma[r][i]) - sigma[o].begin());
        }
        const ExactInteger k = lane_bench_kernel(relative);
        spec.add_entry(o * helicities + h, r * helicities + h, o == r ? k : 2 * k, 1, o == r ? 1.0 : 2.0);
      }
    }
  }
  return decode_color_contraction_payload(spec.encode());
}

RecurrenceColorContraction lane_bench_convolution_contraction(std::uint32_t legs) {
  const std::vector<std::vector<std::uint32_t>> sigma = lane_bench_permutations(legs - 1);
  const auto orderings = static_cast<std::uint32_t>(sigma.size());
  test::ColorPayloadSpec spec = lane_bench_grid(orderings, 1U << legs);
  spec.storage = 3;
  spec.local_group_count = orderings;
  spec.factorization_kind = 3;
  spec.factorization_rank = legs - 1;
  spec.coset_count = 1;
  spec.coset_indices.resize(orderings);
  std::iota(spec.coset_indices.begin(), spec.coset_indices.end(), 0u);
  for (std::uint32_t p = 0; p < orderings; ++p) spec.add_entry(0, p, lane_bench_kernel(sigma[p]), 1, 1.0);
  return decode_color_contraction_payload(spec.encode());
}

// ---------------------------------------------------------------------------------------------
// Lanes.

using bench::GluonRoad;

struct LaneBenchCase {
  const char* name = "";
  GluonRoad road = GluonRoad::Replay;
  std::uint32_t legs = 0;
  std::optional<RecurrenceColorContraction> contraction;
};

DirectRecurrenceLane lane_bench_lane(const LaneBenchCase& c, const test::GluonKernelPack& pack) {
  const std::uint32_t helicities = 1U << c.legs;
  const auto orderings = static_cast<std::uint32_t>(test::gluon_orderings(c.legs).size());
  std::shared_ptr<const OnTheFlySourceDomainBinding> domains;
  std::vector<std::uint32_t> flows(orderings);
  std::iota(flows.begin(), flows.end(), 0u);
  std::vector<std::uint64_t> resolved(helicities);
  std::iota(resolved.begin(), resolved.end(), std::uint64_t{0});
  if (c.road == GluonRoad::Replay) {
    resolved = {bench::gluon_mhv_mask(c.legs)};
  } else if (c.road == GluonRoad::Union) {
    domains = std::make_shared<const OnTheFlySourceDomainBinding>(test::gluon_union_source_domains(c.legs));
  } else {
    flows.clear();
  }
  DirectRecurrencePlan plan = bench::gluon_road_plan(c.road, c.legs, kLaneBenchTile);
  DirectExecutorBinding binding = pack.bind(plan);
  binding.single_point_layout = true;  // as in `lowered_lane`
  auto pool = std::make_shared<ProcessExecutorPool>();
  pool->catalog.backend = "cpp";
  RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, std::move(domains), std::move(binding)}, std::move(pool)};
  return DirectRecurrenceLane::build(std::move(plan), std::move(backend), {}, {}, std::move(flows), std::move(resolved),
                                     c.contraction, std::nullopt);
}

// output[first + i] += |a|^2 of destination d for the run's n points.
void add_bare_squares(const DirectRecurrenceOutput& out, std::uint32_t d, std::uint32_t n, double* output) {
  const double* re = out.amplitude_real.data() + std::uint64_t{d} * out.active_pitch;
  const double* im = out.amplitude_imag.data() + std::uint64_t{d} * out.active_pitch;
  for (std::uint32_t i = 0; i < n; ++i) output[i] += std::fma(re[i], re[i], im[i] * im[i]);
}

// The runtime calls the lane makes, in its order (selections outer, tiles inner), with the
// runtime's own selectors bound once before.
struct BareLaneCalls {
  GluonRoad road;
  std::uint32_t legs;
  std::uint32_t tile;
  std::vector<DirectReplaySelector> replay;
  std::vector<DirectUnionHelicitySelector> helicities;

  void run(DirectRecurrenceRuntime& runtime, std::span<const double> momenta, std::span<double> output) const {
    std::fill(output.begin(), output.end(), 0.0);
    const std::uint64_t stride = std::uint64_t{legs} * 4;
    const auto points = static_cast<std::uint32_t>(output.size());
    const auto each_tile = [&](auto&& body) {
      for (std::uint32_t first = 0; first < points; first += tile) {
        const std::uint32_t n = std::min(tile, points - first);
        body(first, n, momenta.subspan(first * stride, n * stride));
      }
    };
    if (road == GluonRoad::Replay) {
      for (const DirectReplaySelector& selector : replay) {
        each_tile([&](std::uint32_t first, std::uint32_t n, std::span<const double> slice) {
          fill_external_momenta(runtime, selector, n, slice);
          const DirectRecurrenceOutput out = evaluate_replay(runtime, selector, n);
          for (std::uint32_t d = 0; d < out.amplitude_destination_count; ++d) {
            if (out.amplitude_destinations[d].sector == selector.representative()) {
              add_bare_squares(out, d, n, output.data() + first);
            }
          }
        });
      }
    } else if (road == GluonRoad::Union) {
      for (const DirectUnionHelicitySelector& helicity : helicities) {
        each_tile([&](std::uint32_t first, std::uint32_t n, std::span<const double> slice) {
          const DirectRecurrenceOutput out = run_union_source_fill_unprofiled(runtime, helicity, n, slice);
          for (std::uint32_t d = 0; d < out.amplitude_destination_count; ++d) add_bare_squares(out, d, n, output.data() + first);
        });
      }
    } else {
      each_tile([&](std::uint32_t first, std::uint32_t n, std::span<const double> slice) {
        const DirectRecurrenceOutput out = run_direct_plan_contracted_unprofiled(runtime, n, slice);
        for (std::uint32_t d = 0; d < out.amplitude_destination_count; ++d) add_bare_squares(out, d, n, output.data() + first);
      });
    }
  }
};

BareLaneCalls bare_lane_calls(const LaneBenchCase& c, DirectRecurrenceLane& lane) {
  BareLaneCalls bare{c.road, c.legs, static_cast<std::uint32_t>(lane.point_tile()), {}, {}};
  if (const auto* replay = std::get_if<TopologyReplay>(&lane.color_treatment())) bare.replay = replay->selectors;
  if (c.road == GluonRoad::Union) {
    for (std::uint32_t h = 0; h < (1U << c.legs); ++h) bare.helicities.push_back(bind_union_helicity_selector(lane.runtime(), h));
  }
  return bare;
}

template <typename Pass>
double lane_bench_seconds(const Pass& pass) {
  const auto start = LaneBenchClock::now();
  pass();
  return std::chrono::duration<double>(LaneBenchClock::now() - start).count();
}

void report_lane_case(const LaneBenchCase& c, const test::GluonKernelPack& pack, std::uint32_t points) {
  DirectRecurrenceLane lane = lane_bench_lane(c, pack);
  const ResolvedPhysicsMetadata metadata = bench::gluon_lane_metadata(c.legs, c.road == GluonRoad::Contracted);
  const std::vector<double> momenta = lane_bench_momenta(c.legs, points);
  const ValidatedMomentumView view = MomentumBatch::validated_view(momenta, points, c.legs, std::nullopt);
  const BareLaneCalls bare = bare_lane_calls(c, lane);
  std::vector<double> lane_values(points), bare_values(points);
  const RecurrenceCallInputs call{&metadata, {}, 1.0};
  const auto lane_pass = [&] { lane.evaluate(call, view, std::nullopt, std::nullopt, lane_values); };
  const auto bare_pass = [&] { bare.run(lane.runtime(), momenta, bare_values); };

  lane_pass();  // the first call sizes what the lane keeps
  bare_pass();
  double lane_best = 0.0, bare_best = 0.0;
  std::vector<double> ratios;
  std::uint64_t lane_allocations = 0;
  for (int round = 0; round < kLaneBenchRounds; ++round) {
    const std::uint64_t before = bench::allocations();
    const double lane_seconds = lane_bench_seconds(lane_pass);
    lane_allocations += bench::allocations() - before;
    const double bare_seconds = lane_bench_seconds(bare_pass);
    lane_best = round == 0 ? lane_seconds : std::min(lane_best, lane_seconds);
    bare_best = round == 0 ? bare_seconds : std::min(bare_best, bare_seconds);
    ratios.push_back(bare_seconds / lane_seconds);
  }
  std::nth_element(ratios.begin(), ratios.begin() + kLaneBenchRounds / 2, ratios.end());
  const double ratio = ratios[kLaneBenchRounds / 2];
  // With unit weights an LC lane's value is the bare sum, up to the order of the additions.
  double deviation = 0.0;
  if (c.road != GluonRoad::Contracted) {
    for (std::uint32_t p = 0; p < points; ++p) {
      deviation = std::max(deviation, std::abs(lane_values[p] - bare_values[p]) / std::abs(bare_values[p]));
    }
  }
  benchmark::DoNotOptimize(lane_values.data());
  benchmark::DoNotOptimize(bare_values.data());
  std::printf("%-26s n=%u  %5u points  tile %3llu  lane %10.0f points/s  bare %10.0f points/s  ratio %.3f (goal >= 0.9: %s)"
              "  allocations after the first call: %llu",
              c.name, c.legs, points, static_cast<unsigned long long>(lane.point_tile()), points / lane_best,
              points / bare_best, ratio, ratio >= 0.9 ? "met" : "MISSED",
              static_cast<unsigned long long>(lane_allocations));
  if (c.road != GluonRoad::Contracted) std::printf("  max relative lane-bare difference %.1e", deviation);
  std::printf("\n");
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// Small batches: the per-point cost of a batch of one against a batch of 64, on the same lane and
// the same 64 points (64 calls of one point, then one call of 64), in alternating rounds, for the
// lanes above and for the lanes of the 6-gluon programs the default lowering entry makes (tile 64
// and 16 MiB of workspace, as the generated artifacts have them). Also counted: the points whose
// value alone has the bits it has in the batch. The leading-colour lanes run the flows or
// helicities of a small tile together, so all 64 agree; a contracted-colour point alone runs the
// runtime's single-point form (fused interaction stages, which group their sums differently), so
// there a point alone agrees with a batch only to rounding, and nothing else than itself shares
// its run.

constexpr std::uint32_t kSmallBatchPoints = bench::kSmallBatchPoints;
constexpr int kSmallBatchRounds = 9;

// The bit mask of resolved helicity `r` of a lowered plan (leg k in state 1, spin +1, sets bit k).
std::uint64_t lowered_helicity_mask(const DirectRecurrencePlan& plan, std::uint32_t r) {
  const DirectResolvedHelicity& helicity = plan.resolved_helicities()[r];
  std::uint64_t mask = 0;
  for (std::uint32_t leg = 0; leg < helicity.public_value_count; ++leg) {
    if (plan.public_helicities()[helicity.public_value_start + leg] > 0) mask |= std::uint64_t{1} << leg;
  }
  return mask;
}

// The gluon pack's source states under both source templates of the lowered fixed programs.
const OnTheFlySourceDomainBinding& lowered_source_states() {
  static const OnTheFlySourceDomainBinding states = [] {
    const std::vector<DirectSourceStateRecord> spins = {
        {DirectSourceStateKey::spin_state(-1), {0, 0, 0, -1, 0, 0, 3}},
        {DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}},
    };
    return OnTheFlySourceDomainBinding({spins, spins});
  }();
  return states;
}

// The lane of the lowered gluon program of `road`; contracted colour with a diagonal payload in
// expanded storage.
DirectRecurrenceLane lowered_lane(GluonRoad road, std::uint32_t legs, const test::GluonKernelPack& pack) {
  const RecurrenceStrategy strategy = road == GluonRoad::Replay  ? RecurrenceStrategy::TopologyReplay
                                      : road == GluonRoad::Union ? RecurrenceStrategy::AllFlowUnion
                                                                 : RecurrenceStrategy::ContractedColorUnion;
  const test::GluonLoweringCase gluon = test::gluon_physics_lowering_case(legs, strategy);
  DirectRecurrencePlan plan = road == GluonRoad::Union ? gluon.in.dispatch_plan(gluon.program).plan
                                                       : gluon.in.plan(gluon.program);
  DirectExecutorBinding binding = pack.bind(plan);
  // Every executor of the pack is one of this system's own, which run on the single-point layout: a
  // load binding them with their flags (and the union's source domains) sets it.
  binding.single_point_layout = true;
  std::shared_ptr<const OnTheFlySourceDomainBinding> domains;
  if (road == GluonRoad::Union) {
    // The vector state of each dispatch variant's spin, under its runtime-variant key, in its
    // source row's template.
    std::vector<std::vector<DirectSourceStateRecord>> states;
    for (const DirectSourceDispatchVariant& v : plan.source_dispatch_variants()) {
      const std::uint32_t source_template = plan.sources()[v.source_row].template_index;
      if (states.size() <= source_template) states.resize(source_template + 1);
      states[source_template].push_back({DirectSourceStateKey::runtime_variant(v.source_row, v.runtime_variant),
                                         {0, 0, v.crossed_spin_state, v.crossed_spin_state, 0, 0, 3}});
    }
    domains = std::make_shared<const OnTheFlySourceDomainBinding>(std::move(states));
  } else {
    binding.handles[0].context = const_cast<OnTheFlySourceDomainBinding*>(&lowered_source_states());
  }
  const auto orderings = static_cast<std::uint32_t>(test::gluon_orderings(legs).size());
  std::vector<std::uint32_t> flows(road == GluonRoad::Contracted ? 0 : orderings);
  std::iota(flows.begin(), flows.end(), 0u);
  std::vector<std::uint64_t> resolved;
  for (std::uint32_t r = 0; r < plan.resolved_helicities().size(); ++r) {
    resolved.push_back(lowered_helicity_mask(plan, r));
  }
  std::optional<RecurrenceColorContraction> contraction;
  if (road == GluonRoad::Contracted) {
    test::ColorPayloadSpec spec = lane_bench_grid(orderings, static_cast<std::uint32_t>(resolved.size()));
    spec.storage = 1;
    for (std::uint32_t g = 0; g < spec.group_count; ++g) spec.add_entry(g, g, 1, 1, 1.0);
    contraction = decode_color_contraction_payload(spec.encode());
  }
  std::vector<std::array<double, 2>> defaults(plan.parameter_value_count(), std::array<double, 2>{1.0, 0.0});
  auto pool = std::make_shared<ProcessExecutorPool>();
  pool->catalog.backend = "cpp";
  RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, std::move(domains), std::move(binding)},
                                 std::move(pool)};
  return DirectRecurrenceLane::build(std::move(plan), std::move(backend), std::move(defaults), {}, std::move(flows),
                                     std::move(resolved), std::move(contraction), std::nullopt);
}

// Whether the row's values compared anything.
bool report_small_batches(const char* name, DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                          std::uint32_t legs, const bench::LaneSet& lanes) {
  const ScopedLaneIsa forced(lanes.isa);
  const std::vector<double> momenta = lane_bench_momenta(legs, kSmallBatchPoints);
  const std::uint64_t stride = std::uint64_t{legs} * 4;
  const RecurrenceCallInputs call{&metadata, {}, 1.0};
  std::vector<double> singles(kSmallBatchPoints), batch(kSmallBatchPoints);
  const auto single_pass = [&] {
    for (std::uint32_t p = 0; p < kSmallBatchPoints; ++p) {
      const std::span<const double> one(momenta.data() + p * stride, stride);
      lane.evaluate(call, MomentumBatch::validated_view(one, 1, legs, std::nullopt), std::nullopt, std::nullopt,
                    std::span<double>(singles).subspan(p, 1));
    }
  };
  const auto batch_pass = [&] {
    lane.evaluate(call, MomentumBatch::validated_view(momenta, kSmallBatchPoints, legs, std::nullopt), std::nullopt,
                  std::nullopt, batch);
  };
  single_pass();  // the first calls size what the lane keeps
  batch_pass();
  const bench::SmallBatchFigures f =
      bench::measure_small_batches(single_pass, batch_pass, singles, batch, kSmallBatchRounds);
  benchmark::DoNotOptimize(singles.data());
  benchmark::DoNotOptimize(batch.data());
  std::printf("%-8s %-38s n=%u  tile %3llu  batch of 1 %9.1f us/point  batch of %u %9.1f us/point  ratio %5.2f (goal "
              "<= 2: %s)  interleaved %5.2f  points alone with the batch's bits: %u of %u  largest value %.1e  "
              "allocations of the timed batches of 1: %llu\n",
              lanes.name, name, legs, static_cast<unsigned long long>(lane.point_tile()), f.single_seconds * 1e6, kSmallBatchPoints,
              f.batch_seconds * 1e6, f.ratio, f.ratio <= 2.0 ? "met" : "MISSED", f.interleaved_ratio, f.same_bits,
              kSmallBatchPoints, f.largest_value, static_cast<unsigned long long>(f.allocations));
  std::fflush(stdout);
  return bench::values_compared(f, lanes.name, name);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // --filter=TEXT runs only the cases whose name holds TEXT.
  // --lanes=NAME measures under that lane set only (baseline, avx2 or avx512).
  std::string_view filter;
  std::string_view only_lanes;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg(argv[a]);
    if (arg.starts_with("--filter=")) {
      filter = arg.substr(9);
    } else if (arg.starts_with("--lanes=")) {
      only_lanes = arg.substr(8);
    } else {
      std::fprintf(stderr, "usage: %s [--filter=TEXT] [--lanes=NAME]  (cases whose name holds TEXT, under one lane set)\n",
                   argv[0]);
      return 1;
    }
  }
  const std::vector<bench::LaneSet> lane_sets = bench::measured_lane_sets(only_lanes);
  const auto wanted = [&](std::string_view name) { return name.find(filter) != std::string_view::npos; };
  const test::GluonKernelPack pack;
  std::printf("recurrence lane evaluate vs the bare runtime calls per tile, %d alternating rounds after a first call "
              "(rates: best round; ratio: median round)\n",
              kLaneBenchRounds);
  if (wanted("topology replay")) {
    report_lane_case({"topology replay", GluonRoad::Replay, 6, std::nullopt}, pack, kLaneBenchPoints);
  }
  if (wanted("all-flow union")) {
    report_lane_case({"all-flow union", GluonRoad::Union, 6, std::nullopt}, pack, kLaneBenchUnionPoints);
  }
  if (wanted("contracted expanded")) {
    report_lane_case({"contracted expanded", GluonRoad::Contracted, 5, lane_bench_expanded_contraction(5)}, pack,
                     kLaneBenchContractedPoints);
  }
  if (wanted("contracted symmetric-group")) {
    report_lane_case({"contracted symmetric-group", GluonRoad::Contracted, 5, lane_bench_convolution_contraction(5)},
                     pack, kLaneBenchContractedPoints);
  }
  std::printf("goals: lane at least 0.9 of the bare calls' speed for each lane; no allocation after the first call\n");

  std::printf("\nbatch of one against a batch of %u, per point, on the same %u points (times: best of %d alternating "
              "rounds, each kind settled in passes of its own; ratio: median round; interleaved: the ratio of each "
              "kind's first pass, right after the other kind)\n",
              kSmallBatchPoints, kSmallBatchPoints, kSmallBatchRounds);
  bool compared = true;  // whether every small-batch row's values compared anything
  // The colour payload of a hand-written contracted lane: 0 none, 1 expanded, 2 symmetric-group.
  const auto small = [&](const char* name, GluonRoad road, std::uint32_t legs, bool lowered, int payload) {
    if (!wanted(name)) return;
    const ResolvedPhysicsMetadata metadata = bench::gluon_lane_metadata(legs, road == GluonRoad::Contracted);
    std::optional<RecurrenceColorContraction> contraction;
    if (payload == 1) contraction = lane_bench_expanded_contraction(legs);
    if (payload == 2) contraction = lane_bench_convolution_contraction(legs);
    DirectRecurrenceLane lane =
        lowered ? lowered_lane(road, legs, pack) : lane_bench_lane({name, road, legs, std::move(contraction)}, pack);
    for (const bench::LaneSet& lanes : lane_sets) {
      compared = report_small_batches(name, lane, metadata, legs, lanes) && compared;
    }
  };
  small("small batch topology replay", GluonRoad::Replay, 6, false, 0);
  small("small batch all-flow union", GluonRoad::Union, 6, false, 0);
  small("small batch contracted expanded", GluonRoad::Contracted, 5, false, 1);
  small("small batch contracted symmetric-group", GluonRoad::Contracted, 5, false, 2);
  small("small batch lowered topology replay", GluonRoad::Replay, 6, true, 0);
  small("small batch lowered all-flow union", GluonRoad::Union, 6, true, 0);
  small("small batch lowered contracted", GluonRoad::Contracted, 6, true, 0);
  // The artifacts the tests' generator writes, loaded as a user loads them.
  const auto generated = [&](const char* name, test::GluonColorPayload payload) {
    if (!wanted(name)) return;
    test::TempDir dir;
    test::RecurrenceArtifactSpec spec;
    spec.gluons = 5;
    spec.strategy = test::GluonRecurrenceStrategy::Contracted;
    spec.color_payload = payload;
    const test::GeneratedRecurrenceArtifact artifact = test::write_recurrence_artifact(dir.path(), spec);
    const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), artifact.process_key);
    for (const bench::LaneSet& lanes : lane_sets) {
      compared = bench::report_runtime_small_batch(name, lanes, *runtime, spec.gluons, kSmallBatchRounds) && compared;
    }
  };
  generated("generated contracted expanded g g > g g g", test::GluonColorPayload::Expanded);
  generated("generated contracted symmetric-group g g > g g g", test::GluonColorPayload::SymmetricGroup);
  std::printf("goal: a batch of one at most twice the per-point cost of a batch of %u (a contracted-colour point alone "
              "runs the single-point form, whose values agree with a batch's to rounding)\n",
              kSmallBatchPoints);
  return compared ? 0 : 1;
}
