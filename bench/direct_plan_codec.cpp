// The direct-plan payload codec on a generated plan of about 64 MiB (320,000 currents, 1,650,000
// contributions): decoding with plan construction and the digest comparison, and encoding into a
// hashing sink, each against the SHA-256 of the same bytes in the same run. Goals: decode at most
// 5x the SHA-256, encode at most 2x. Plan construction alone is timed too, to show its share.
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/sha256.hpp"
#include "recurrence/direct_plan/plan_codec.hpp"
#include "support/direct_plan_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

const DirectRecurrencePlan& generated_plan() {
  static const DirectRecurrencePlan plan =
      DirectRecurrencePlan::from_parts(test::generated_direct_plan_parts(320000, 1650000));
  return plan;
}

const std::vector<std::uint8_t>& generated_payload() {
  static const std::vector<std::uint8_t> payload = test::encode_to_bytes(generated_plan());
  return payload;
}

void BM_Sha256(benchmark::State& state) {
  const std::vector<std::uint8_t>& payload = generated_payload();
  for (auto _ : state) {
    Sha256Digest digest = sha256(payload);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_Decode(benchmark::State& state) {
  const std::vector<std::uint8_t>& payload = generated_payload();
  for (auto _ : state) {
    DirectRecurrencePlan plan = DirectPlanCodec::decode(payload);
    benchmark::DoNotOptimize(plan.runtime_layout_digest().data());
    state.PauseTiming();
    { DirectRecurrencePlan released = std::move(plan); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// Plan construction alone (validation and digest) on the same plan: the part of a decode that the
// plan model owns.
void BM_FromParts(benchmark::State& state) {
  const DirectRecurrencePlan& plan = generated_plan();
  for (auto _ : state) {
    state.PauseTiming();
    DirectRecurrencePlanParts parts = DirectRecurrencePlan(plan).into_parts();
    state.ResumeTiming();
    DirectRecurrencePlan built = DirectRecurrencePlan::from_parts(std::move(parts));
    benchmark::DoNotOptimize(built.runtime_layout_digest().data());
    state.PauseTiming();
    { DirectRecurrencePlan released = std::move(built); }
    state.ResumeTiming();
  }
}

void BM_EncodeHashing(benchmark::State& state) {
  const DirectRecurrencePlan& plan = generated_plan();
  for (auto _ : state) {
    DirectPlanHashingSink sink;
    benchmark::DoNotOptimize(DirectPlanCodec::encode(plan, sink));
    Sha256Digest digest = sink.finish_digest();
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * generated_payload().size()));
}

BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FromParts)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeHashing)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  std::printf("generated payload: %.1f MiB\n", static_cast<double>(generated_payload().size()) / (1 << 20));
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto hash = reporter.time_of("BM_Sha256");
  const auto decode = reporter.time_of("BM_Decode");
  const auto encode = reporter.time_of("BM_EncodeHashing");
  const auto construct = reporter.time_of("BM_FromParts");
  if (hash && decode) std::printf("decode / SHA-256: %.2f (goal: at most 5)\n", *decode / *hash);
  if (hash && construct) std::printf("of which plan construction / SHA-256: %.2f\n", *construct / *hash);
  if (hash && encode) std::printf("encode into a hashing sink / SHA-256: %.2f (goal: at most 2)\n", *encode / *hash);
  benchmark::Shutdown();
  return 0;
}
