// Reading recurrence builder inputs (every check of the reader, on a view of the tables) against
// SHA-256 over the same tables' row bytes, in the same run: a g^9 topology-replay input (8! public
// flows), a g^8 all-flow-union input and a q q~ Q Q~ g^4 input; and the g^9 topology-replay input
// against its first half (half the sectors and flows). Goals: reading at most 3x the digest; the
// full input at most 2.2x its half.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/sha256.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "support/builder_input_writer.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// The enumerators index the array in generated(), so their order and the order of that array have
// to change together.
enum class Generated { Gluon9Replay, Gluon9ReplayHalf, Gluon8Union, QuarkPair4 };

// The row bytes are kept next to the input so that both the digest and the throughput figures use
// one precomputed buffer, with no serialisation inside a timed loop.
struct GeneratedInput {
  RecurrenceBuilderInput input;
  std::vector<std::uint8_t> bytes;  // what the digest is taken over
};

GeneratedInput generate(Generated which) {
  GeneratedInput generated;
  switch (which) {
    case Generated::Gluon9Replay:
      generated.input = test::gluon_builder_input(9, RecurrenceStrategy::TopologyReplay);
      break;
    case Generated::Gluon9ReplayHalf:
      // 40320 is 8!, the number of public flows of the full input, so the extra argument is
      // 10,080. The full case above leaves that argument at its default.
      generated.input = test::gluon_builder_input(9, RecurrenceStrategy::TopologyReplay, 40320 / 4);
      break;
    case Generated::Gluon8Union:
      generated.input = test::gluon_builder_input(8, RecurrenceStrategy::AllFlowUnion);
      break;
    case Generated::QuarkPair4:
      generated.input = test::quark_pair_builder_input(4, false, RecurrenceStrategy::TopologyReplay);
      break;
  }
  // The bytes are taken after the switch, from whichever input was generated, so the digest covers
  // the same tables the reader is given.
  generated.bytes = test::builder_input_row_bytes(generated.input);
  return generated;
}

const GeneratedInput& generated(Generated which) {
  // The first call generates all four inputs, whichever one was asked for, and later calls only
  // index the array. Being static, the inputs outlive the references and views the benchmarks
  // hold.
  static const GeneratedInput inputs[] = {generate(Generated::Gluon9Replay), generate(Generated::Gluon9ReplayHalf),
                                          generate(Generated::Gluon8Union), generate(Generated::QuarkPair4)};
  // The enumerator's value is the array position, for example 2 for Gluon8Union, the third entry.
  return inputs[static_cast<int>(which)];
}

// The view is made once outside the loop, so the timing covers the reader alone. Using one field
// of the summary keeps the compiler from dropping the call.
void read(benchmark::State& state, Generated which) {
  const GeneratedInput& input = generated(which);
  const RecurrenceBuilderInputView view = make_builder_input_view(input.input);
  for (auto _ : state) {
    RecurrenceProcessSummary summary = read_recurrence_builder_input(view);
    benchmark::DoNotOptimize(summary.public_flow_count);
  }
  // The reader's throughput is counted in the same row bytes as the digest's, so the two
  // bytes-per-second columns can be compared directly for a given input.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
}

// This is the yardstick for the reader: one pass of SHA-256 over the row bytes, whose cost grows
// linearly with the size of the tables.
void digest(benchmark::State& state, Generated which) {
  const GeneratedInput& input = generated(which);
  for (auto _ : state) {
    Sha256Digest value = sha256(input.bytes);
    benchmark::DoNotOptimize(value.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
}

// Main looks these benchmarks up by name as strings, so a renamed function needs the same change
// in the print_ratio calls. The half input has no digest benchmark because it is compared only
// with the read of the full input.
void BM_ReadGluon9Replay(benchmark::State& state) { read(state, Generated::Gluon9Replay); }
void BM_Sha256Gluon9Replay(benchmark::State& state) { digest(state, Generated::Gluon9Replay); }
void BM_ReadGluon9ReplayHalf(benchmark::State& state) { read(state, Generated::Gluon9ReplayHalf); }
void BM_ReadGluon8Union(benchmark::State& state) { read(state, Generated::Gluon8Union); }
void BM_Sha256Gluon8Union(benchmark::State& state) { digest(state, Generated::Gluon8Union); }
void BM_ReadQuarkPair4(benchmark::State& state) { read(state, Generated::QuarkPair4); }
void BM_Sha256QuarkPair4(benchmark::State& state) { digest(state, Generated::QuarkPair4); }
BENCHMARK(BM_ReadGluon9Replay)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Sha256Gluon9Replay)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadGluon9ReplayHalf)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadGluon8Union)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Sha256Gluon8Union)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// The quark-pair benchmarks are reported in microseconds, the gluon ones in milliseconds. Both
// sides of each ratio below use the same unit.
BENCHMARK(BM_ReadQuarkPair4)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Sha256QuarkPair4)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  const std::pair<Generated, const char*> inputs[] = {{Generated::Gluon9Replay, "g^9 topology-replay"},
                                                      {Generated::Gluon9ReplayHalf, "g^9 topology-replay, half"},
                                                      {Generated::Gluon8Union, "g^8 all-flow-union"},
                                                      {Generated::QuarkPair4, "q q~ Q Q~ g^4 topology-replay"}};
  // The first pass through this loop triggers the generation of all the inputs, so that work is
  // finished before any benchmark is timed.
  for (const auto& [which, name] : inputs) {
    const GeneratedInput& input = generated(which);
    std::printf("%s: %zu public flows, %zu sectors, %zu replay targets, %zu strings, %zu row bytes\n", name,
                input.input.public_lc_flows.size(), input.input.physical_lc_sectors.size(),
                input.input.replay_targets.size(), input.input.string_ranges.size(), input.bytes.size());
  }
  // The table sizes are flushed first so that they appear above the benchmark results when stdout
  // is buffered.
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The last argument is the goal for read time over digest time: if the digest takes 2 ms, the
  // read may take up to 6 ms.
  trindle::bench::print_ratio(reporter, "BM_ReadGluon9Replay", "BM_Sha256Gluon9Replay", "g^9 topology-replay read / SHA-256", 3);
  trindle::bench::print_ratio(reporter, "BM_ReadGluon8Union", "BM_Sha256Gluon8Union", "g^8 all-flow-union read / SHA-256", 3);
  trindle::bench::print_ratio(reporter, "BM_ReadQuarkPair4", "BM_Sha256QuarkPair4", "q q~ Q Q~ g^4 read / SHA-256", 3);
  // This ratio checks how the reader scales. Twice the flows should cost about twice the time if
  // the work is linear, and 2.2 leaves a tenth on top of that; quadratic work would come out near
  // 4.
  trindle::bench::print_ratio(reporter, "BM_ReadGluon9Replay", "BM_ReadGluon9ReplayHalf",
              "g^9 topology-replay read, all / half the flows", 2.2);
  benchmark::Shutdown();
  return 0;
}
