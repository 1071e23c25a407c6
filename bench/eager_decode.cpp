// The decode of the eager runtime container against the open that precedes it, in one run, on a
// generated container of about 256 MB (1,700,000 interactions lowered and published into a
// temporary directory, removed at the end):
// - the open alone: `open_verified_kolvex_container` (one read of the whole file, its SHA-256,
//   the kolvex parse);
// - the open against the execution manifest's reference (`open_eager_container_with_reference`),
//   then `decode_eager_plan_v3` of the container it returned, each also timed alone.
// Goal: reference open + decode at most twice the open alone (the decode adds at most the open's
// own time). Before any timing the decode is run once; its failure is printed and the timings of
// the decode are skipped.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/fd.hpp"
#include "eager/lowering/lower_and_publish.hpp"
#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager_v3_decode/decode_plan.hpp"
#include "engine/eager_v3_manifest/container_open.hpp"
#include "engine/eager_v3_manifest/execution_manifest.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/verified_container.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/eager_manifest_writer.hpp"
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

// About 256 MB of container (200,000 interactions make 31 MB); one helicity and one colour
// selector per coherent group keep the lowering's selector census small.
constexpr InputShape kDecodeShape{1'700'000, 16, 16, 16, 1};

// Three source currents; interaction k joins currents 0 and 1 at stage 2 into current 3 + k (all
// produced currents share the bitset {0, 1}), in evaluation groups of four; a root for every tenth
// interaction's current, contracted with source current 2 directly (no kernel, no coupling) by
// the coefficients of its contraction IR, root r in coherent group r % G (so every group owns a root). Factor j is j + 1; coupling c has
// factor c and names parameter c % 64. Reduction member i (group i / M) takes the selector pair
// p = i % (H x C): helicity selector p % H and colour selector (p / H + p % H) % C, so that the
// members of a group are distinct pairs and every pair of selectors is spread over the groups.
test::EagerLoweringInputBuilder generated_decode_input(const InputShape& shape) {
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
  fill(b.u32("roots", "kernel_id"), roots, [](std::uint32_t) { return kMissing; });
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

// The pack's kernels: the generated interactions use vertex kernels 0 to 31, each reading both
// currents' four components and the coupling; the roots are direct.
std::vector<EagerPreparedKernel> generated_kernels() {
  std::vector<EagerPreparedKernel> kernels;
  for (std::uint32_t id = 0; id < 32; ++id) {
    EagerPreparedKernel k;
    k.kernel_id = id;
    k.output_arity = 4;
    for (PreparedKernelInputRole role : {PreparedKernelInputRole::LeftCurrent, PreparedKernelInputRole::RightCurrent}) {
      for (std::uint32_t c = 0; c < 4; ++c) k.inputs.emplace_back(static_cast<std::uint32_t>(role), c);
    }
    k.inputs.emplace_back(static_cast<std::uint32_t>(PreparedKernelInputRole::CouplingReal), 0);
    k.inputs.emplace_back(static_cast<std::uint32_t>(PreparedKernelInputRole::CouplingImag), 0);
    kernels.push_back(std::move(k));
  }
  return kernels;
}

UniqueFd open_container_file(const std::filesystem::path& path) {
  UniqueFd file = open_no_follow(path);
  if (!file) throw std::runtime_error(fmt::format("cannot open {}", path.string()));
  return file;
}

// The published container with what its decode needs, made once before any timing (the lowered
// plan is not kept), and the outcome of one decode of it.
struct Published {
  Published();

  KolvexContainer open_with_reference() const {
    return open_eager_container_with_reference(open_container_file(path), path, manifest);
  }

  test::TempDir directory;
  std::filesystem::path path;
  std::uint64_t container_length = 0;
  std::size_t invocations = 0;
  Sha256Digest digest{};
  EagerV3ExecutionManifest manifest;
  std::vector<EagerPreparedKernel> kernels = generated_kernels();
  std::optional<std::string> decode_error;  // why the decode failed, if it did
};

Published::Published() : path(directory / "eager-runtime.kolvex") {
  {
    test::EagerLoweringInputBuilder input = generated_decode_input(kDecodeShape);
    const EagerLoweringOutcome lowered = lower_and_publish_eager(input.view(), path);
    manifest = test::eager_execution_manifest(lowered, test::eager_lowering_input_sha256(input),
                                              kDecodeShape.interactions,
                                              {lowered.plan.process_key, "a b > c d", "lc", {}});
    digest = lowered.publication.file_sha256;
    container_length = lowered.publication.container_length;
    invocations = lowered.plan.invocations.size();
  }
  try {
    const EagerPlanV3 plan = decode_eager_plan_v3(open_with_reference(), manifest, kernels);
    if (plan.invocations.size() != invocations) {
      decode_error = fmt::format("the decoded plan has {} invocations, the published one {}",
                                 plan.invocations.size(), invocations);
    }
  } catch (const std::exception& error) {
    decode_error = error.what();
  }
}

// Made on first use.
const Published& published() {
  static const Published p;
  return p;
}

// The published container for a benchmark, or none (the benchmark skipped) when it could not be
// made or, for the decode's benchmarks, when it does not decode.
const Published* published_of(benchmark::State& state, bool decodes) {
  try {
    const Published& p = published();
    if (decodes && p.decode_error) {
      state.SkipWithError(("the decode fails: " + *p.decode_error).c_str());
      return nullptr;
    }
    return &p;
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

// (a) The open alone; releasing the container's bytes is part of each iteration, as in the
// benchmarks below.
void BM_OpenVerified(benchmark::State& state) {
  const Published* p = published_of(state, false);
  if (p == nullptr) return;
  for (auto _ : state) {
    const KolvexContainer container = open_verified_kolvex_container(open_container_file(p->path), p->path, p->digest);
    benchmark::DoNotOptimize(&container);
  }
}

void BM_ReferenceOpen(benchmark::State& state) {
  const Published* p = published_of(state, false);
  if (p == nullptr) return;
  for (auto _ : state) {
    const KolvexContainer container = p->open_with_reference();
    benchmark::DoNotOptimize(&container);
  }
}

// The decode alone, of one container opened before the timing. The plan lives on after a load:
// its release is not timed.
void BM_Decode(benchmark::State& state) {
  const Published* p = published_of(state, true);
  if (p == nullptr) return;
  const KolvexContainer container = p->open_with_reference();
  for (auto _ : state) {
    EagerPlanV3 plan = decode_eager_plan_v3(container, p->manifest, p->kernels);
    benchmark::DoNotOptimize(plan.invocations.data());
    state.PauseTiming();
    { EagerPlanV3 released = std::move(plan); }
    state.ResumeTiming();
  }
}

// (b) The reference open, then the decode of its container.
void BM_ReferenceOpenAndDecode(benchmark::State& state) {
  const Published* p = published_of(state, true);
  if (p == nullptr) return;
  for (auto _ : state) {
    std::optional<EagerPlanV3> plan;
    {
      const KolvexContainer container = p->open_with_reference();
      plan.emplace(decode_eager_plan_v3(container, p->manifest, p->kernels));
    }
    benchmark::DoNotOptimize(plan->invocations.data());
    state.PauseTiming();
    plan.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_OpenVerified)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferenceOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferenceOpenAndDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto open = reporter.time_of("BM_OpenVerified");
  const auto reference_open = reporter.time_of("BM_ReferenceOpen");
  const auto decode = reporter.time_of("BM_Decode");
  const auto both = reporter.time_of("BM_ReferenceOpenAndDecode");
  if (open || reference_open || decode || both) {
    const Published& p = published();
    std::printf("container: %u interactions, %zu invocations, %.1f MB\n", kDecodeShape.interactions, p.invocations,
                static_cast<double>(p.container_length) / 1e6);
    if (p.decode_error) std::printf("the decode fails: %s\n", p.decode_error->c_str());
  }
  const auto phase = [](const char* label, const std::optional<double>& time) {
    if (time) std::printf("  %-34s %9.2f ms\n", label, *time * 1e3);
  };
  phase("(a) open alone", open);
  phase("reference open", reference_open);
  phase("decode", decode);
  phase("(b) reference open + decode", both);
  if (open && both) {
    std::printf("(b) / (a): %.2f ms / %.2f ms = %.2f (goal: at most 2)\n", *both * 1e3, *open * 1e3, *both / *open);
  }
  if (open && reference_open && decode) {
    std::printf("reference open / open alone: %.2f; decode / open alone: %.2f\n", *reference_open / *open,
                *decode / *open);
  }
  benchmark::Shutdown();
  return 0;
}
