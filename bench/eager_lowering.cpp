// The intake of the eager lowering input (`parse_eager_lowering_input`, the cross-table validation
// included) against one plain pass that copies every consumed column of the view into a vector of
// its own, in the same run, on a generated input of 200,000 interactions, and the intake again on an
// input twice as large. Goals: the intake at most 4x the plain pass; twice the input at most 2.3x the
// time. The validation is also timed alone.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "eager/lowering/parse.hpp"
#include "eager/lowering/validate.hpp"
#include "eager/plan/plan_v3.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint32_t kMissing = kEagerMissingId;

// Three source currents; interaction k joins currents 0 and 1 at stage 2 into current 3 + k (all
// produced currents share the bitset {0, 1}), in evaluation groups of four; a root for every tenth
// interaction's current. Factor j is j + 1; coupling c has factor c and names parameter c % 64.
test::EagerLoweringInputBuilder generated_input(std::uint32_t interactions) {
  constexpr std::uint32_t kFactors = 1024, kCouplings = 64, kParameters = 64, kIrs = 16, kGroups = 16;
  const std::uint32_t currents = 3 + interactions;
  const std::uint32_t roots = interactions / 10;
  const std::uint32_t groups = interactions / 4;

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
  fill(b.u32("roots", "coherent_group_id"), roots, [](std::uint32_t r) { return r % kGroups; });
  fill(b.u32("roots", "kernel_id"), roots, [](std::uint32_t r) { return r % 32; });
  fill(b.u8("roots", "canonical_input_order"), 2 * roots, [](std::uint32_t i) { return std::uint8_t(i % 2); });

  b.set_rows("exact_factors", kFactors);
  fill(b.f64("exact_factors", "real"), kFactors, [](std::uint32_t j) { return j + 1.0; });
  fill(b.u32("exact_factors", "source_ir_id"), kFactors, [](std::uint32_t) { return kMissing; });

  // u32 sequences: one parameter name per coupling, then one colour word per colour selector.
  b.set_rows("couplings", kCouplings);
  fill(b.u32("couplings", "constant_factor_id"), kCouplings, [](std::uint32_t c) { return c; });
  fill(b.u32("couplings", "parameter_name_ids_sequence_id"), kCouplings, [](std::uint32_t c) { return c; });
  b.set_rows("u32_sequence_ranges", kCouplings + kGroups);
  fill(b.u64("u32_sequence_ranges", "start"), kCouplings + kGroups, [](std::uint32_t s) { return std::uint64_t{s}; });
  fill(b.u64("u32_sequence_ranges", "count"), kCouplings + kGroups, [](std::uint32_t) { return std::uint64_t{1}; });
  b.set_rows("u32_sequence_values", kCouplings + kGroups);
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

  b.set_rows("coherent_groups", kGroups);
  fill(b.u32("coherent_groups", "id"), kGroups, [](std::uint32_t h) { return h; });
  b.set_rows("i32_sequence_ranges", kGroups);
  fill(b.u64("i32_sequence_ranges", "start"), kGroups, [](std::uint32_t h) { return 2 * std::uint64_t{h}; });
  fill(b.u64("i32_sequence_ranges", "count"), kGroups, [](std::uint32_t) { return std::uint64_t{2}; });
  b.set_rows("i32_sequence_values", 2 * kGroups);
  fill(b.i32("i32_sequence_values", "value"), 2 * kGroups, [](std::uint32_t i) { return i % 2 == 0 ? -1 : 1; });
  b.set_rows("helicity_selectors", kGroups);
  fill(b.u32("helicity_selectors", "values_sequence_id"), kGroups, [](std::uint32_t h) { return h; });
  fill(b.u32("helicity_selectors", "representative_sequence_id"), kGroups, [](std::uint32_t h) { return h; });
  fill(b.u8("helicity_selectors", "computed"), kGroups, [](std::uint32_t) { return std::uint8_t{1}; });
  b.set_rows("color_selectors", kGroups);
  fill(b.u32("color_selectors", "word_sequence_id"), kGroups, [](std::uint32_t s) { return kCouplings + s; });
  fill(b.u32("color_selectors", "representative_word_sequence_id"), kGroups,
       [](std::uint32_t s) { return kCouplings + s; });
  fill(b.u8("color_selectors", "computed"), kGroups, [](std::uint32_t) { return std::uint8_t{1}; });
  b.set_rows("reduction_members", kGroups);
  for (const char* column : {"coherent_group_id", "helicity_selector_id", "color_selector_id"}) {
    fill(b.u32("reduction_members", column), kGroups, [](std::uint32_t h) { return h; });
  }
  return b;
}

struct Generated {
  test::EagerLoweringInputBuilder builder;
  EagerLoweringInputView view;
  std::vector<RetainedColumnSlice> consumed;  // every consumed column, for the plain pass
};

Generated generate(std::uint32_t interactions) {
  Generated g{generated_input(interactions), {}, {}};
  for (const EagerLoweringSchemaTable& table : g.builder.layout()) {
    for (const EagerLoweringSchemaColumn& column : table.columns) {
      if (!column.consumed) continue;
      const auto slice = [&]<typename Value>(Value*) {
        return RetainedColumnSlice(std::span<const Value>(g.builder.column<Value>(table.name, column.name)));
      };
      if (column.dtype == "|u1") g.consumed.push_back(slice(static_cast<std::uint8_t*>(nullptr)));
      if (column.dtype == "<u4") g.consumed.push_back(slice(static_cast<std::uint32_t*>(nullptr)));
      if (column.dtype == "<u8") g.consumed.push_back(slice(static_cast<std::uint64_t*>(nullptr)));
      if (column.dtype == "<i4") g.consumed.push_back(slice(static_cast<std::int32_t*>(nullptr)));
      if (column.dtype == "<f8") g.consumed.push_back(slice(static_cast<double*>(nullptr)));
    }
  }
  g.view = g.builder.view();
  return g;
}

const Generated& generated(std::uint32_t interactions) {
  static const Generated single = generate(200'000);
  static const Generated twice = generate(400'000);
  return interactions == 200'000 ? single : twice;
}

void parse_generated(benchmark::State& state, std::uint32_t interactions) {
  const Generated& g = generated(interactions);
  for (auto _ : state) {
    EagerLoweringInput input = parse_eager_lowering_input(g.view);
    benchmark::DoNotOptimize(input.interactions.data());
    state.PauseTiming();
    { EagerLoweringInput released = std::move(input); }
    state.ResumeTiming();
  }
}

void BM_ParseEagerLoweringInput(benchmark::State& state) { parse_generated(state, 200'000); }
void BM_ParseTwiceTheInput(benchmark::State& state) { parse_generated(state, 400'000); }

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

BENCHMARK(BM_ParseEagerLoweringInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CopyConsumedColumns)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseTwiceTheInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ValidateEagerLoweringInput)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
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
  benchmark::Shutdown();
  return 0;
}
