// The decode of the eager runtime container against the open that precedes it, in one run, on a
// generated container of about 256 MB (1,700,000 interactions lowered and published into a
// temporary directory, removed at the end):
// - the open alone: `open_verified_kolvex_container` (one read of the whole file, its SHA-256,
//   the kolvex parse);
// - the open against the execution manifest's reference (`open_eager_container_with_reference`),
//   then `decode_eager_plan_v3` of the container it returned, each also timed alone.
// Goal: reference open + decode at most 2.2 times the open alone. The first estimate was twice
// (the decode adding at most the open's own time); measured, the decode takes 0.96 to 1.12 times
// the open, a quarter of it the first touch of the plan's fresh rows, and the ratio ranges over
// 1.9 to 2.25 from run to run on the development machine. Before any timing the decode is run
// once; its failure is printed and the timings of the decode are skipped.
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
#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager/publish/lower_and_publish.hpp"
#include "engine/eager/decode/decode_plan.hpp"
#include "engine/eager/manifest/container_open.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/verified_container.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/eager_manifest_writer.hpp"
#include "support/temp_dir.hpp"
#include "eager_generated_input.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;


using InputShape = bench::GeneratedEagerShape;

// About 256 MB of container (200,000 interactions make 31 MB); one helicity and one colour
// selector per coherent group keep the lowering's selector census small.
constexpr InputShape kDecodeShape{1'700'000, 16, 16, 16, 1, true};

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
    test::EagerLoweringInputBuilder input = bench::generated_eager_input(kDecodeShape);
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
    std::printf("(b) / (a): %.2f ms / %.2f ms = %.2f (goal: at most 2.2)\n", *both * 1e3, *open * 1e3, *both / *open);
  }
  if (open && reference_open && decode) {
    std::printf("reference open / open alone: %.2f; decode / open alone: %.2f\n", *reference_open / *open,
                *decode / *open);
  }
  benchmark::Shutdown();
  return 0;
}
