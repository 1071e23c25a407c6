// Two measures of the eager build road, in one run.
//
// The intake of the eager lowering input (`parse_eager_lowering_input`, the cross-table validation
// included) against one plain pass that copies every consumed column of the view into a vector of
// its own, on a generated input of 200,000 interactions in 16 coherent groups, and the intake again
// on an input twice as large. Goals: the intake at most 4x the plain pass; twice the input at most
// 2.3x the time. The validation is also timed alone.
//
// Each phase of the build road that `lower_and_publish_eager` chains (the intake, the lowering
// `lower_eager_plan_v3`, the selector-work census `lower_eager_selectors` and the publication
// `publish_eager_runtime_container` into a temporary directory, removed at the end) on a generated
// input of 200,000 interactions, 4,000 coherent groups, 64 helicity and 8 colour selectors, and on
// the same input doubled (400,000 interactions, 8,000 coherent groups, twice the currents and roots)
// with the selectors kept at 64 and 8. Goal: intake + lowering + publication of the doubled input at
// most 2.3x that of the single one. The census, whose work is selectors x (invocations +
// attachments) by design, is outside that goal; its time is reported for both sizes.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "eager/container/publish.hpp"
#include "eager/lowering/lower.hpp"
#include "eager/lowering/lower_and_publish.hpp"
#include "eager/lowering/parse.hpp"
#include "eager/lowering/selector_work.hpp"
#include "eager/lowering/validate.hpp"
#include "eager/plan/plan_v3.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kMissing = kEagerMissingId;

// The size of a generated input.
struct InputShape {
  std::uint32_t interactions = 0;
  std::uint32_t coherent_groups = 0;
  std::uint32_t helicity_selectors = 0;
  std::uint32_t color_selectors = 0;
  std::uint32_t members_per_group = 0;  // reduction members of each coherent group
};

// The intake's inputs: one helicity and one colour selector per coherent group.
constexpr InputShape kIntakeSingle{200'000, 16, 16, 16, 1};
constexpr InputShape kIntakeTwice{400'000, 16, 16, 16, 1};
// The build road's inputs: the doubled one has twice the interactions, currents, roots and coherent
// groups, and the same selectors.
constexpr InputShape kRoadSingle{200'000, 4'000, 64, 8, 4};
constexpr InputShape kRoadTwice{400'000, 8'000, 64, 8, 4};

// Three source currents; interaction k joins currents 0 and 1 at stage 2 into current 3 + k (all
// produced currents share the bitset {0, 1}), in evaluation groups of four; a root for every tenth
// interaction's current, contracted with source current 2 by a prepared kernel without coupling,
// root r in coherent group r % G (so every group owns a root). Factor j is j + 1; coupling c has
// factor c and names parameter c % 64. Reduction member i (group i / M) takes the selector pair
// p = i % (H x C): helicity selector p % H and colour selector (p / H + p % H) % C, so that the
// members of a group are distinct pairs and every pair of selectors is spread over the groups.
test::EagerLoweringInputBuilder generated_input(const InputShape& shape) {
  constexpr std::uint32_t kFactors = 1024, kCouplings = 64, kParameters = 64, kIrs = 16;
  const std::uint32_t interactions = shape.interactions;
  const std::uint32_t currents = 3 + interactions;
  const std::uint32_t roots = interactions / 10;
  const std::uint32_t groups = interactions / 4;
  const std::uint32_t coherent_groups = shape.coherent_groups;
  const std::uint32_t helicity_selectors = shape.helicity_selectors;
  const std::uint32_t color_selectors = shape.color_selectors;
  const std::uint32_t members = coherent_groups * shape.members_per_group;
  if (roots < coherent_groups || shape.members_per_group > helicity_selectors * color_selectors) {
    throw std::logic_error("generated eager lowering input: a coherent group without root or repeated members");
  }

  test::EagerLoweringInputBuilder b;
  b.process_key = "generated";
  b.model_name = "generated";
  b.string_catalog.push_back("1");
  for (std::uint32_t p = 0; p < kParameters; ++p) b.string_catalog.push_back(fmt::format("p{}", p));
  b.string_catalog.push_back("real");
  for (std::uint32_t i = 0; i < kIrs; ++i) b.canonical_ir_catalog.push_back(fmt::format("ir{}", i));
  b.semantic_limitations = {"exact factors are rational"};
  for (const char* single : {"metadata", "lc_replay_metadata", "helicity_proof_metadata",
                             "helicity_materialization_metadata", "color_contraction_metadata"}) {
    b.set_rows(single, 1);
  }
  const auto fill = [](auto& column, std::uint32_t count, auto value) {
    for (std::uint32_t i = 0; i < count; ++i) column[i] = value(i);
  };

  b.set_rows("currents", currents);
  fill(b.u32("currents", "id"), currents, [](std::uint32_t i) { return i; });
  fill(b.u32("currents", "dimension"), currents, [](std::uint32_t) { return 4u; });
  fill(b.u8("currents", "is_source"), currents, [](std::uint32_t i) { return std::uint8_t{i < 3}; });
  fill(b.u32("currents", "momentum_mask_bitset_id"), currents, [](std::uint32_t i) { return i < 3 ? i : 3u; });
  fill(b.u32("currents", "propagator_kernel_id"), currents, [](std::uint32_t) { return kMissing; });

  b.set_rows("sources", 3);
  for (const char* column : {"source_id", "current_id", "external_label", "input_momentum_slot"}) {
    b.u32("sources", column) = {0, 1, 2};
  }
  b.set_rows("momentum_masks", 4);
  b.u32("momentum_masks", "slot_id") = {0, 1, 2, 3};
  b.u32("momentum_masks", "bitset_id") = {0, 1, 2, 3};
  b.set_rows("bitset_ranges", 4);
  b.u64("bitset_ranges", "start") = {0, 1, 2, 3};
  b.u64("bitset_ranges", "count") = {1, 1, 1, 1};
  b.u64("bitset_ranges", "bit_count") = {1, 1, 1, 2};
  b.set_rows("bitset_words", 4);
  b.u64("bitset_words", "value") = {1, 2, 4, 3};

  b.set_rows("interactions", interactions);
  fill(b.u32("interactions", "id"), interactions, [](std::uint32_t k) { return k; });
  fill(b.u32("interactions", "stage_subset_size"), interactions, [](std::uint32_t) { return 2u; });
  fill(b.u32("interactions", "right_current_id"), interactions, [](std::uint32_t) { return 1u; });
  fill(b.u32("interactions", "result_current_id"), interactions, [](std::uint32_t k) { return 3 + k; });
  fill(b.u32("interactions", "coupling_id"), interactions, [](std::uint32_t k) { return k % kCouplings; });
  fill(b.u32("interactions", "coupling_factor_id"), interactions, [](std::uint32_t k) { return k % kCouplings; });
  fill(b.u32("interactions", "color_factor_id"), interactions, [](std::uint32_t k) { return k % kFactors; });
  fill(b.u32("interactions", "evaluation_factor_id"), interactions, [](std::uint32_t k) { return (k / 4) % kFactors; });
  fill(b.u32("interactions", "evaluation_group_id"), interactions, [](std::uint32_t k) { return k / 4; });
  fill(b.u8("interactions", "full_tensor_network_ready"), interactions, [](std::uint32_t) { return std::uint8_t{1}; });
  fill(b.u32("interactions", "kernel_id"), interactions, [](std::uint32_t k) { return k % 32; });
  fill(b.u8("interactions", "canonical_input_order"), 2 * interactions,
       [](std::uint32_t i) { return static_cast<std::uint8_t>((i / 2) % 2 == 0 ? i % 2 : 1 - i % 2); });
  fill(b.u32("interactions", "kernel_normalization_factor_id"), interactions,
       [](std::uint32_t k) { return k % kFactors; });
  fill(b.u8("interactions", "output_factor_source"), interactions,
       [](std::uint32_t k) { return static_cast<std::uint8_t>(k % 3); });

  b.set_rows("interaction_groups", groups);
  fill(b.u32("interaction_groups", "representative_interaction_id"), groups, [](std::uint32_t g) { return 4 * g; });
  fill(b.u64("interaction_groups", "member_start"), groups, [](std::uint32_t g) { return 4 * std::uint64_t{g}; });
  fill(b.u64("interaction_groups", "member_count"), groups, [](std::uint32_t) { return std::uint64_t{4}; });
  b.set_rows("interaction_group_members", interactions);
  fill(b.u32("interaction_group_members", "interaction_id"), interactions, [](std::uint32_t k) { return k; });

  b.set_rows("roots", roots);
  fill(b.u32("roots", "id"), roots, [](std::uint32_t r) { return r; });
  fill(b.u32("roots", "left_current_id"), roots, [](std::uint32_t r) { return 3 + 10 * r; });
  fill(b.u32("roots", "right_current_id"), roots, [](std::uint32_t) { return 2u; });
  fill(b.u32("roots", "color_factor_id"), roots, [](std::uint32_t r) { return r % kFactors; });
  fill(b.u32("roots", "contraction_ir_id"), roots, [](std::uint32_t r) { return r % kIrs; });
  fill(b.u32("roots", "coupling_id"), roots, [](std::uint32_t) { return kMissing; });
  fill(b.u32("roots", "helicity_weight_factor_id"), roots, [](std::uint32_t r) { return r % kFactors; });
  fill(b.u32("roots", "coherent_group_id"), roots, [&](std::uint32_t r) { return r % coherent_groups; });
  fill(b.u32("roots", "kernel_id"), roots, [](std::uint32_t r) { return r % 32; });
  fill(b.u8("roots", "canonical_input_order"), 2 * roots, [](std::uint32_t i) { return std::uint8_t(i % 2); });

  b.set_rows("exact_factors", kFactors);
  fill(b.f64("exact_factors", "real"), kFactors, [](std::uint32_t j) { return j + 1.0; });
  fill(b.u32("exact_factors", "source_ir_id"), kFactors, [](std::uint32_t) { return kMissing; });

  // u32 sequences: one parameter name per coupling, then one colour word per colour selector.
  b.set_rows("couplings", kCouplings);
  fill(b.u32("couplings", "constant_factor_id"), kCouplings, [](std::uint32_t c) { return c; });
  fill(b.u32("couplings", "parameter_name_ids_sequence_id"), kCouplings, [](std::uint32_t c) { return c; });
  const std::uint32_t u32_sequences = kCouplings + color_selectors;
  b.set_rows("u32_sequence_ranges", u32_sequences);
  fill(b.u64("u32_sequence_ranges", "start"), u32_sequences, [](std::uint32_t s) { return std::uint64_t{s}; });
  fill(b.u64("u32_sequence_ranges", "count"), u32_sequences, [](std::uint32_t) { return std::uint64_t{1}; });
  b.set_rows("u32_sequence_values", u32_sequences);
  fill(b.u32("u32_sequence_values", "value"), kCouplings,
       [](std::uint32_t c) { return 1 + c % kParameters; });

  b.set_rows("model_parameters", kParameters);
  fill(b.u32("model_parameters", "name_string_id"), kParameters, [](std::uint32_t p) { return 1 + p; });
  fill(b.u32("model_parameters", "kind_string_id"), kParameters, [](std::uint32_t) { return 1 + kParameters; });
  fill(b.f64("model_parameters", "default_value"), kParameters, [](std::uint32_t p) { return p + 1.0; });
  fill(b.u32("model_parameters", "default_factor_id"), kParameters, [](std::uint32_t p) { return p; });
  fill(b.u32("model_parameters", "runtime_name_string_id"), kParameters, [](std::uint32_t) { return kMissing; });
  fill(b.i32("model_parameters", "complex_component"), kParameters, [](std::uint32_t) { return -1; });

  b.set_rows("contraction_coefficients", 4 * kIrs);
  fill(b.u32("contraction_coefficients", "contraction_ir_id"), 4 * kIrs, [](std::uint32_t i) { return i / 4; });
  fill(b.u32("contraction_coefficients", "component_index"), 4 * kIrs, [](std::uint32_t i) { return i % 4; });
  fill(b.u32("contraction_coefficients", "factor_id"), 4 * kIrs, [](std::uint32_t i) { return i; });

  b.set_rows("coherent_groups", coherent_groups);
  fill(b.u32("coherent_groups", "id"), coherent_groups, [](std::uint32_t g) { return g; });
  // i32 sequences: one pair of helicities per helicity selector.
  b.set_rows("i32_sequence_ranges", helicity_selectors);
  fill(b.u64("i32_sequence_ranges", "start"), helicity_selectors, [](std::uint32_t h) { return 2 * std::uint64_t{h}; });
  fill(b.u64("i32_sequence_ranges", "count"), helicity_selectors, [](std::uint32_t) { return std::uint64_t{2}; });
  b.set_rows("i32_sequence_values", 2 * helicity_selectors);
  fill(b.i32("i32_sequence_values", "value"), 2 * helicity_selectors,
       [](std::uint32_t i) { return i % 2 == 0 ? -1 : 1; });
  b.set_rows("helicity_selectors", helicity_selectors);
  fill(b.u32("helicity_selectors", "values_sequence_id"), helicity_selectors, [](std::uint32_t h) { return h; });
  fill(b.u32("helicity_selectors", "representative_sequence_id"), helicity_selectors,
       [](std::uint32_t h) { return h; });
  fill(b.u8("helicity_selectors", "computed"), helicity_selectors, [](std::uint32_t) { return std::uint8_t{1}; });
  b.set_rows("color_selectors", color_selectors);
  fill(b.u32("color_selectors", "word_sequence_id"), color_selectors, [](std::uint32_t s) { return kCouplings + s; });
  fill(b.u32("color_selectors", "representative_word_sequence_id"), color_selectors,
       [](std::uint32_t s) { return kCouplings + s; });
  fill(b.u8("color_selectors", "computed"), color_selectors, [](std::uint32_t) { return std::uint8_t{1}; });
  b.set_rows("reduction_members", members);
  const std::uint32_t pairs = helicity_selectors * color_selectors;
  fill(b.u32("reduction_members", "coherent_group_id"), members,
       [&](std::uint32_t i) { return i / shape.members_per_group; });
  fill(b.u32("reduction_members", "helicity_selector_id"), members,
       [&](std::uint32_t i) { return i % pairs % helicity_selectors; });
  fill(b.u32("reduction_members", "color_selector_id"), members, [&](std::uint32_t i) {
    const std::uint32_t p = i % pairs;
    return (p / helicity_selectors + p % helicity_selectors) % color_selectors;
  });
  return b;
}

// A generated input, the view of it and its consumed columns. The view borrows from the builder
// (its key and name too, which a move would not carry along), so all of it is made in place.
struct Generated {
  explicit Generated(const InputShape& shape);
  Generated(const Generated&) = delete;
  Generated& operator=(const Generated&) = delete;

  test::EagerLoweringInputBuilder builder;
  EagerLoweringInputView view;
  std::vector<RetainedColumnSlice> consumed;  // every consumed column, for the plain pass
};

Generated::Generated(const InputShape& shape) : builder(generated_input(shape)) {
  for (const EagerLoweringSchemaTable& table : builder.layout()) {
    for (const EagerLoweringSchemaColumn& column : table.columns) {
      if (!column.consumed) continue;
      const auto slice = [&]<typename Value>(Value*) {
        return RetainedColumnSlice(std::span<const Value>(builder.column<Value>(table.name, column.name)));
      };
      if (column.dtype == "|u1") consumed.push_back(slice(static_cast<std::uint8_t*>(nullptr)));
      if (column.dtype == "<u4") consumed.push_back(slice(static_cast<std::uint32_t*>(nullptr)));
      if (column.dtype == "<u8") consumed.push_back(slice(static_cast<std::uint64_t*>(nullptr)));
      if (column.dtype == "<i4") consumed.push_back(slice(static_cast<std::int32_t*>(nullptr)));
      if (column.dtype == "<f8") consumed.push_back(slice(static_cast<double*>(nullptr)));
    }
  }
  view = builder.view();
}

const Generated& generated(std::uint32_t interactions) {
  static const Generated single(kIntakeSingle);
  static const Generated twice(kIntakeTwice);
  return interactions == 200'000 ? single : twice;
}

void parse_generated(benchmark::State& state, const Generated& g) {
  for (auto _ : state) {
    EagerLoweringInput input = parse_eager_lowering_input(g.view);
    benchmark::DoNotOptimize(input.interactions.data());
    state.PauseTiming();
    { EagerLoweringInput released = std::move(input); }
    state.ResumeTiming();
  }
}

void BM_ParseEagerLoweringInput(benchmark::State& state) { parse_generated(state, generated(200'000)); }
void BM_ParseTwiceTheInput(benchmark::State& state) { parse_generated(state, generated(400'000)); }

// The cross-table validation alone, on the record the intake made.
void BM_ValidateEagerLoweringInput(benchmark::State& state) {
  static const EagerLoweringInput input = parse_eager_lowering_input(generated(200'000).view);
  for (auto _ : state) eager_lowering::validate_eager_lowering_input(input);
}

// Each consumed column copied into a vector of its own.
void BM_CopyConsumedColumns(benchmark::State& state) {
  const Generated& g = generated(200'000);
  for (auto _ : state) {
    std::vector<RetainedColumnValues> copies;
    copies.reserve(g.consumed.size());
    for (const RetainedColumnSlice& slice : g.consumed) {
      std::visit([&](auto values) {
        using Value = typename decltype(values)::value_type;
        copies.emplace_back(std::vector<std::remove_const_t<Value>>(values.begin(), values.end()));
      }, slice);
    }
    benchmark::DoNotOptimize(copies.data());
    state.PauseTiming();
    { std::vector<RetainedColumnValues> released = std::move(copies); }
    state.ResumeTiming();
  }
}

// The build road's temporary directory, removed when the program ends.
const test::TempDir& road_directory() {
  static const test::TempDir directory;
  return directory;
}

// A build-road input and what the whole road (`lower_and_publish_eager`) made of it once, before
// any timing: the plan the census and the publication are timed on, the census counts and the
// publication's figures.
struct Road {
  Road(const InputShape& shape, std::string_view label)
      : shape(shape),
        input(shape),
        destination(road_directory() / fmt::format("eager-runtime-{}.kolvex", label)),
        outcome(lower_and_publish_eager(input.view, destination)) {}

  InputShape shape;
  Generated input;
  std::filesystem::path destination;
  EagerLoweringOutcome outcome;
};

// Both made on first use, which is after the intake's benchmarks: made before them, they would
// change the heap those benchmarks start from.
const Road& road(bool twice) {
  static const Road single(kRoadSingle, "single");
  static const Road doubled(kRoadTwice, "twice");
  return twice ? doubled : single;
}

// The road of one size for a benchmark, or none when the generated input fails on it.
const Road* road_of(benchmark::State& state, bool twice) {
  try {
    return &road(twice);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

void BM_RoadParse(benchmark::State& state, bool twice) {
  if (const Road* r = road_of(state, twice)) parse_generated(state, r->input);
}

// The lowering consumes its input: each one is parsed outside the timing; releasing what the
// lowering leaves of it is part of the call.
void BM_RoadLower(benchmark::State& state, bool twice) {
  const Road* r = road_of(state, twice);
  if (r == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    EagerLoweringInput input = parse_eager_lowering_input(r->input.view);
    state.ResumeTiming();
    EagerPlanV3 plan = lower_eager_plan_v3(std::move(input));
    benchmark::DoNotOptimize(plan.invocations.data());
    state.PauseTiming();
    { EagerPlanV3 released = std::move(plan); }
    state.ResumeTiming();
  }
}

void BM_RoadCensus(benchmark::State& state, bool twice) {
  const Road* r = road_of(state, twice);
  if (r == nullptr) return;
  for (auto _ : state) {
    const EagerV3SelectorWork work = lower_eager_selectors(r->outcome.plan);
    benchmark::DoNotOptimize(work);
  }
}

// Each publication replaces the container of the one before.
void BM_RoadPublish(benchmark::State& state, bool twice) {
  const Road* r = road_of(state, twice);
  if (r == nullptr) return;
  for (auto _ : state) {
    const PublishedEagerContainer published = publish_eager_runtime_container(r->outcome.plan, r->destination);
    benchmark::DoNotOptimize(published.file_sha256.data());
  }
}

BENCHMARK(BM_ParseEagerLoweringInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CopyConsumedColumns)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseTwiceTheInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ValidateEagerLoweringInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadParse, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadParse, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadLower, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadLower, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadPublish, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadPublish, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadCensus, single, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_RoadCensus, twice, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void print_road_input(const char* label, const Road& r) {
  const EagerPlanV3& plan = r.outcome.plan;
  const EagerV3SelectorWork& work = r.outcome.selector_work;
  std::printf("build road, %s input: %u interactions, %u coherent groups, %u helicity and %u colour selectors; "
              "plan: %zu currents, %zu invocations, %zu attachments, %zu selector domains; container %.1f MB\n",
              label, r.shape.interactions, r.shape.coherent_groups, r.shape.helicity_selectors,
              r.shape.color_selectors, plan.currents.size(), plan.invocations.size(), plan.attachments.size(),
              plan.selector_domains.size(), static_cast<double>(r.outcome.publication.container_length) / 1e6);
  std::printf("  census: largest colour selector keeps %llu currents, %llu evaluations, %llu attachments; "
              "largest helicity selector %llu, %llu, %llu\n",
              static_cast<unsigned long long>(work.selected_flow_current_count),
              static_cast<unsigned long long>(work.selected_flow_evaluation_count),
              static_cast<unsigned long long>(work.selected_flow_attachment_count),
              static_cast<unsigned long long>(work.all_flow_current_count),
              static_cast<unsigned long long>(work.all_flow_evaluation_count),
              static_cast<unsigned long long>(work.all_flow_attachment_count));
}

// The inputs and what the road made of them, the phases, each for both inputs, then the goal on
// their sum; nothing when no road benchmark ran.
void print_road(const trindle::bench::TimingReporter& reporter) {
  bool ran = false;
  for (const char* name : {"BM_RoadParse", "BM_RoadLower", "BM_RoadPublish", "BM_RoadCensus"}) {
    ran = ran || reporter.time_of(fmt::format("{}/single", name)) || reporter.time_of(fmt::format("{}/twice", name));
  }
  if (!ran) return;
  print_road_input("single", road(false));
  print_road_input("doubled", road(true));
  struct Phase {
    const char* label;
    const char* benchmark;
    bool in_goal;
  };
  constexpr Phase kPhases[] = {{"parse", "BM_RoadParse", true},
                               {"lower", "BM_RoadLower", true},
                               {"publish", "BM_RoadPublish", true},
                               {"census (outside the goal)", "BM_RoadCensus", false}};
  double single_total = 0.0;
  double twice_total = 0.0;
  bool complete = true;
  std::printf("build road phase               single      twice  twice/single\n");
  for (const Phase& phase : kPhases) {
    const auto single = reporter.time_of(fmt::format("{}/single", phase.benchmark));
    const auto twice = reporter.time_of(fmt::format("{}/twice", phase.benchmark));
    if (!single || !twice) {
      complete = complete && !phase.in_goal;
      continue;
    }
    std::printf("  %-26s %8.2f ms %8.2f ms  %5.2f\n", phase.label, *single * 1e3, *twice * 1e3, *twice / *single);
    if (phase.in_goal) single_total += *single, twice_total += *twice;
  }
  if (complete) {
    std::printf("build road (parse + lower + publish) twice / single: %.2f ms / %.2f ms = %.2f "
                "(goal: at most 2.3)\n",
                twice_total * 1e3, single_total * 1e3, twice_total / single_total);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every large block is mapped afresh and returned when freed, as in the one-shot build of an
  // artifact, whatever ran before: without this the allocator's adaptive thresholds decide, by
  // the history of the run, whether a size's blocks come back from the heap or fault in anew.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto single = reporter.time_of("BM_ParseEagerLoweringInput");
  const auto twice = reporter.time_of("BM_ParseTwiceTheInput");
  const auto copy = reporter.time_of("BM_CopyConsumedColumns");
  if (single && copy) std::printf("parse / copy of the consumed columns: %.2f (goal: at most 4)\n", *single / *copy);
  const auto validate = reporter.time_of("BM_ValidateEagerLoweringInput");
  if (single && validate) {
    std::printf("cross-table validation alone: %.2f ms, %.1f%% of the parse\n", *validate * 1e3,
                100.0 * *validate / *single);
  }
  if (single && twice) std::printf("parse of twice the input / parse: %.2f (goal: at most 2.3)\n", *twice / *single);
  print_road(reporter);
  benchmark::Shutdown();
  return 0;
}
