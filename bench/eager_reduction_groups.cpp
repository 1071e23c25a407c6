// The public reduction groups read on their own against the exact sections of the same process, in
// one run, on a whole eager artifact of about 256 MB of container: the tests' φ³ input grown by
// 1,400,000 copies of its first interaction (each into a current of its own), lowered and published
// into a temporary directory by the tests' artifact writer with φ³'s physics and kernel pack, and
// removed at the end. (The benchmarks' generated input would not serve: the exact sections resolve
// the plan's identity, which needs the retained metadata of a real process.)
// - (a) `load_eager_reduction_groups`: kernel pack, container open, counts, selectors and reduction
//   rows, the sequences they name;
// - (b) `load_eager_exact_sections`: kernel pack, container open, the whole plan decoded, every
//   section built;
// - the container open alone (`open_eager_runtime_container`: one read of the whole file and its
//   SHA-256, which both readers make), the kernel pack, open and decode that (b) starts with, and
//   the work after the open: `read_container_reduction_groups` against `decode_eager_plan_v3` of
//   one container opened before the timing.
// Goal: (a) at most 0.1 of (b). Measured on the development machine: (a) 325 ms, (b) 4.7 s, 0.07;
// (a) is the open's time, the groups of an open container taking some 10 us. Before any timing
// each reader runs once; a failure is printed and its benchmarks are skipped. When (b) fails, the
// kernel pack, open and decode stand in for it, and the closing line says so.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "eager/lowering/schema.hpp"
#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager/decode/decode_plan.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/eager/load/eager_runtime_load.hpp"
#include "engine/eager/load/exact_sections.hpp"
#include "engine/eager/load/reduction_groups_loader.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/loading/runtime_load.hpp"
#include "kolvex/reader.hpp"
#include "support/eager_artifact_writer.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/temp_dir.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// About 256 MB of container: φ³'s six interactions and 1,400,000 copies of its first.
constexpr std::uint32_t kCopies = 1'400'000;

// Appends `copies` copies of row `row` of `table` (`rows` rows) to each of its columns.
void append_row_copies(test::EagerLoweringInputBuilder& input, std::string_view table, std::uint64_t rows,
                       std::uint64_t row, std::uint64_t copies) {
  for (const EagerLoweringSchemaTable& layout : input.layout()) {
    if (layout.name != table) continue;
    for (const EagerLoweringSchemaColumn& column : layout.columns) {
      std::uint64_t width = 1;
      for (const std::uint64_t dim : column.trailing_dims) width *= dim;
      const auto append = [&](auto& values) {
        values.reserve(values.size() + copies * width);
        for (std::uint64_t c = 0; c < copies; ++c) {
          for (std::uint64_t e = 0; e < width; ++e) values.push_back(values[row * width + e]);
        }
      };
      if (column.dtype == "|u1") append(input.u8(table, column.name));
      else if (column.dtype == "<u4") append(input.u32(table, column.name));
      else if (column.dtype == "<u8") append(input.u64(table, column.name));
      else if (column.dtype == "<i4") append(input.i32(table, column.name));
      else append(input.f64(table, column.name));
    }
  }
  input.set_rows(table, rows + copies);
}

// The φ³ input with `copies` more interactions: each a copy of interaction 0 (J1 x J2 -> J12) into
// a copy of J12 of its own. Every interaction keeps an evaluation group of its own, the groups
// numbered in stage order.
test::EagerLoweringInputBuilder scaled_phi3_input(std::uint32_t copies) {
  test::EagerLoweringInputBuilder input = test::phi3_eager_lowering_input();
  const auto currents = static_cast<std::uint32_t>(input.u32("currents", "id").size());
  const auto interactions = static_cast<std::uint32_t>(input.u32("interactions", "id").size());
  const std::uint32_t j12 = input.u32("interactions", "result_current_id").at(0);
  append_row_copies(input, "currents", currents, j12, copies);
  append_row_copies(input, "interactions", interactions, 0, copies);
  append_row_copies(input, "interaction_groups", interactions, 0, copies);
  append_row_copies(input, "interaction_group_members", interactions, 0, copies);
  for (std::uint32_t c = 0; c < copies; ++c) {
    input.u32("currents", "id")[currents + c] = currents + c;
    input.u32("interactions", "id")[interactions + c] = interactions + c;
    input.u32("interactions", "result_current_id")[interactions + c] = currents + c;
  }
  std::vector<std::uint32_t> order(interactions + copies);
  std::iota(order.begin(), order.end(), 0u);
  const std::vector<std::uint32_t>& stage = input.u32("interactions", "stage_subset_size");
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return stage[a] < stage[b]; });
  for (std::uint32_t group = 0; group < order.size(); ++group) {
    input.u32("interactions", "evaluation_group_id")[order[group]] = group;
    input.u32("interaction_groups", "representative_interaction_id")[group] = order[group];
    input.u64("interaction_groups", "member_start")[group] = group;
    input.u32("interaction_group_members", "interaction_id")[group] = order[group];
  }
  return input;
}

// The artifact with what the readers need, written once before any timing, and the outcome of one
// run of each reader.
struct Written {
  Written();

  std::filesystem::path process_directory() const { return artifact.root / "processes" / written.process.id; }
  KolvexContainer open() const { return open_eager_runtime_container(artifact, process_directory(), written.manifest); }

  test::TempDir directory;
  test::WrittenEagerArtifact written;
  VerifiedArtifact artifact;
  ProcessPhysics physics = test::phi3_eager_artifact_spec().physics;
  std::vector<EagerPreparedKernel> kernels = test::phi3_eager_kernel_specs();
  std::size_t groups = 0;
  std::optional<std::string> groups_error;    // why the reduction groups failed, if they did
  std::optional<std::string> sections_error;  // why the exact sections failed, if they did
  std::optional<std::string> decode_error;    // why the stand-in decode failed, if it did
};

Written::Written()
    : written(test::write_eager_artifact(directory / "artifact", scaled_phi3_input(kCopies),
                                         test::phi3_eager_kernel_specs(), test::phi3_eager_artifact_spec())),
      artifact(open_selected_artifact(written.root, std::nullopt).artifact) {
  const auto attempt = [](std::optional<std::string>& error, auto&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  attempt(groups_error, [&] {
    ProcessPhysics copy = physics;
    groups = load_eager_reduction_groups(artifact, process_directory(), written.manifest, copy).as_array().size();
    if (groups != physics.reduction.groups.size()) {
      throw std::runtime_error(
          fmt::format("{} reduction groups, expected {}", groups, physics.reduction.groups.size()));
    }
  });
  attempt(sections_error, [&] { load_eager_exact_sections(artifact, process_directory(), written.manifest, physics); });
  attempt(decode_error, [&] { decode_eager_plan_v3(open(), written.manifest, kernels); });
}

// Made on first use.
const Written& written_artifact() {
  static const Written w;
  return w;
}

// The artifact for a benchmark, or none (the benchmark skipped) when it could not be written or
// when `error` of it is set.
const Written* written_of(benchmark::State& state, std::optional<std::string> Written::*error) {
  try {
    const Written& w = written_artifact();
    if (error != nullptr && w.*error) {
      state.SkipWithError((w.*error)->c_str());
      return nullptr;
    }
    return &w;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

// (a) The reduction groups of the artifact.
void BM_ReductionGroups(benchmark::State& state) {
  const Written* w = written_of(state, &Written::groups_error);
  if (w == nullptr) return;
  for (auto _ : state) {
    state.PauseTiming();
    ProcessPhysics physics = w->physics;
    state.ResumeTiming();
    JsonValue groups = load_eager_reduction_groups(w->artifact, w->process_directory(), w->written.manifest, physics);
    benchmark::DoNotOptimize(&groups);
  }
}

// (b) The exact sections of the artifact; their release is not timed.
void BM_ExactSections(benchmark::State& state) {
  const Written* w = written_of(state, &Written::sections_error);
  if (w == nullptr) return;
  for (auto _ : state) {
    EagerExactSections sections =
        load_eager_exact_sections(w->artifact, w->process_directory(), w->written.manifest, w->physics);
    benchmark::DoNotOptimize(sections.invocations.data());
    state.PauseTiming();
    { EagerExactSections released = std::move(sections); }
    state.ResumeTiming();
  }
}

// The stand-in for (b): the kernel pack, the open and the whole decode; the plan's release is not
// timed.
void BM_OpenAndDecode(benchmark::State& state) {
  const Written* w = written_of(state, &Written::decode_error);
  if (w == nullptr) return;
  for (auto _ : state) {
    std::optional<EagerPlanV3> plan;
    {
      const EagerKernelPack pack = load_eager_kernel_pack(w->artifact, w->written.manifest.kernel_pack);
      benchmark::DoNotOptimize(&pack);
      plan.emplace(decode_eager_plan_v3(w->open(), w->written.manifest, w->kernels));
    }
    benchmark::DoNotOptimize(plan->invocations.data());
    state.PauseTiming();
    plan.reset();
    state.ResumeTiming();
  }
}

// The open both readers start with.
void BM_ContainerOpen(benchmark::State& state) {
  const Written* w = written_of(state, nullptr);
  if (w == nullptr) return;
  for (auto _ : state) {
    const KolvexContainer container = w->open();
    benchmark::DoNotOptimize(&container);
  }
}

// The work after the open, on one container opened before the timing.
void BM_GroupsOfOpenContainer(benchmark::State& state) {
  const Written* w = written_of(state, &Written::groups_error);
  if (w == nullptr) return;
  const KolvexContainer container = w->open();
  for (auto _ : state) {
    state.PauseTiming();
    ProcessPhysics physics = w->physics;
    state.ResumeTiming();
    JsonValue groups = read_container_reduction_groups(container, w->written.manifest, physics);
    benchmark::DoNotOptimize(&groups);
  }
}

void BM_DecodeOfOpenContainer(benchmark::State& state) {
  const Written* w = written_of(state, &Written::decode_error);
  if (w == nullptr) return;
  const KolvexContainer container = w->open();
  for (auto _ : state) {
    EagerPlanV3 plan = decode_eager_plan_v3(container, w->written.manifest, w->kernels);
    benchmark::DoNotOptimize(plan.invocations.data());
    state.PauseTiming();
    { EagerPlanV3 released = std::move(plan); }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ReductionGroups)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExactSections)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenAndDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ContainerOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GroupsOfOpenContainer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeOfOpenContainer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto groups = reporter.time_of("BM_ReductionGroups");
  const auto sections = reporter.time_of("BM_ExactSections");
  const auto stand_in = reporter.time_of("BM_OpenAndDecode");
  const auto open = reporter.time_of("BM_ContainerOpen");
  const auto groups_after_open = reporter.time_of("BM_GroupsOfOpenContainer");
  const auto decode_after_open = reporter.time_of("BM_DecodeOfOpenContainer");
  if (groups || sections || stand_in || open) {
    const Written& w = written_artifact();
    std::printf("container: %llu interactions, %zu invocations, %.1f MB; %zu reduction groups\n",
                static_cast<unsigned long long>(w.written.manifest.dag_summary.interaction_count),
                w.written.lowered.plan.invocations.size(),
                static_cast<double>(w.written.lowered.publication.container_length) / 1e6, w.groups);
    if (w.groups_error) std::printf("the reduction groups fail: %s\n", w.groups_error->c_str());
    if (w.sections_error) std::printf("the exact sections fail: %s\n", w.sections_error->c_str());
    if (w.decode_error) std::printf("the decode fails: %s\n", w.decode_error->c_str());
  }
  const auto phase = [](const char* label, const std::optional<double>& time) {
    if (time) std::printf("  %-40s %9.2f ms\n", label, *time * 1e3);
  };
  phase("(a) reduction groups", groups);
  phase("(b) exact sections", sections);
  phase("kernel pack + open + decode", stand_in);
  phase("container open", open);
  phase("reduction groups of an open container", groups_after_open);
  phase("decode of an open container", decode_after_open);
  if (groups && sections) {
    std::printf("(a) / (b): %.2f ms / %.2f ms = %.3f (goal: at most 0.1)\n", *groups * 1e3, *sections * 1e3,
                *groups / *sections);
  } else if (groups && stand_in) {
    std::printf("(a) / (kernel pack + open + decode, standing in for the exact sections): %.2f ms / %.2f ms = %.3f "
                "(goal: at most 0.1)\n",
                *groups * 1e3, *stand_in * 1e3, *groups / *stand_in);
  }
  if (groups_after_open && decode_after_open) {
    std::printf("after the open: reduction groups / decode: %.3f ms / %.2f ms = %.4f\n", *groups_after_open * 1e3,
                *decode_after_open * 1e3, *groups_after_open / *decode_after_open);
  }
  benchmark::Shutdown();
  return 0;
}
