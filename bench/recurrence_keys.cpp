// Recurrence keys: building and interning a million keys shaped like those of an 8-gluon
// construction (supports of 2 to 7 slots with their momentum terms and topology-replay ancestries,
// about 160 colour states, two coupling orders), then finding each again through an equal copy,
// against inserting the keys' precomputed 64-bit hashes into the same hash-table type in the same
// run. Goals: interning at most 4 times the hash insertion; the lookups at most 1.5 times the
// interning pass.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// Key i takes shape i % 6288 and colour state i / 6288, so changing either constant also changes
// how many colour states occur.
constexpr std::uint32_t kBenchKeys = 1'000'000;
constexpr std::uint32_t kBenchGluons = 8;

// What one key is built from.
struct KeySpec {
  // The three vectors run in parallel, one entry per slot of the support, in ascending slot order.
  std::vector<std::uint32_t> slots;
  std::vector<RecurrenceMomentumTerm> momentum;
  std::vector<RecurrenceSourceState> ancestry;
  std::uint32_t color_state = 0;
  std::int32_t spin = 0;
};

// Every (support of 2..7 slots, local source state per slot) pair, repeated over colour states.
const std::vector<KeySpec>& key_specs() {
  static const std::vector<KeySpec> specs = [] {
    std::vector<KeySpec> shapes;
    // The upper bound leaves out the mask with all eight bits set, so a support has at most 7
    // slots. Sizes 2 to 7 give 3^8 - 1 - 16 - 256 = 6288 shapes, counting 2^size state patterns
    // for each mask.
    for (std::uint32_t mask = 1; mask < (1u << kBenchGluons) - 1; ++mask) {
      const int size = std::popcount(mask);
      if (size < 2) continue;
      for (std::uint32_t states = 0; states < (1u << size); ++states) {
        KeySpec spec;
        // k counts the slots already taken, so bit k of `states` belongs to the k-th set bit of
        // `mask`, not to slot k. Mask 0b101 with states 0b10 gives slot 0 state 0 and slot 2 state
        // 1.
        int k = 0;
        for (std::uint32_t slot = 0; slot < kBenchGluons; ++slot) {
          if ((mask >> slot & 1) == 0) continue;
          spec.slots.push_back(slot);
          spec.momentum.push_back({slot, slot == 0 ? -1 : 1});
          spec.ancestry.push_back({slot, states >> k & 1});
          ++k;
        }
        // The remainder keeps spin within -1 to 1: three set bits give 0 - 1 = -1, two give 1.
        spec.spin = std::popcount(states) % 3 - 1;
        shapes.push_back(std::move(spec));
      }
    }
    std::vector<KeySpec> all;
    all.reserve(kBenchKeys);
    for (std::uint32_t i = 0; i < kBenchKeys; ++i) {
      KeySpec spec = shapes[i % shapes.size()];
      // The division steps up once per full pass over the shapes, so no (shape, colour state) pair
      // repeats. The last index gives 999999 / 6288 = 159, a pass that covers only 208 shapes.
      spec.color_state = i / static_cast<std::uint32_t>(shapes.size());
      all.push_back(std::move(spec));
    }
    return all;
  }();
  return specs;
}

// Everything not taken from the spec is constant or follows from its size, so two calls with one
// spec build equal keys, which the lookups rely on. Supports have at least 2 slots, so the
// unsigned `size - 1` cannot wrap.
RecurrenceKey build_key(const KeySpec& spec) {
  Sha256Digest context;
  context.fill(0x3C);
  const auto size = static_cast<std::uint32_t>(spec.slots.size());
  return RecurrenceKey::create(context, true, 17 + size % 2, spec.color_state, spec.slots, spec.momentum,
                               HelicityAncestry::topology_replay(spec.spin, spec.ancestry), {0}, 1,
                               {size - 1, 0}, NoSourceBinding{}, 2);
}

// Equal copies of the keys, built apart from the table's.
const std::vector<RecurrenceKey>& query_keys() {
  static const std::vector<RecurrenceKey> keys = [] {
    std::vector<RecurrenceKey> built;
    built.reserve(kBenchKeys);
    for (const KeySpec& spec : key_specs()) built.push_back(build_key(spec));
    return built;
  }();
  return keys;
}

const std::vector<std::uint64_t>& key_hashes() {
  static const std::vector<std::uint64_t> hashes = [] {
    // One hasher serves the whole list, so all values come from the same drawn hash keys.
    const ConstructionKeyedHash<RecurrenceKey> hash{ConstructionHashKeys::draw()};
    std::vector<std::uint64_t> values;
    values.reserve(kBenchKeys);
    for (const RecurrenceKey& key : query_keys()) values.push_back(hash(key));
    return values;
  }();
  return hashes;
}

// Each key is stored with its spec index and built afresh here, so a lookup with a key from
// `query_keys` meets a separate object.
const RecurrenceKeyTable& interned_table() {
  static const RecurrenceKeyTable table = [] {
    RecurrenceKeyTable built;
    for (std::uint32_t i = 0; i < kBenchKeys; ++i) built.insert(build_key(key_specs()[i]), i);
    return built;
  }();
  return table;
}

void BM_InsertKeyHashes(benchmark::State& state) {
  // Fetched before the loop, so building and hashing the keys stays out of the baseline's time.
  const std::vector<std::uint64_t>& hashes = key_hashes();
  for (auto _ : state) {
    ConstructionHashMap<std::uint64_t, std::uint32_t> table = new_construction_hash_map<std::uint64_t, std::uint32_t>();
    for (std::uint32_t i = 0; i < kBenchKeys; ++i) table.try_emplace(hashes[i], i);
    benchmark::DoNotOptimize(table.size());
    // Moving the table into an inner block destroys its million entries while the clock is
    // stopped, not at the end of the iteration, when it runs again.
    state.PauseTiming();
    { auto released = std::move(table); }
    state.ResumeTiming();
  }
}

void BM_BuildAndInternKeys(benchmark::State& state) {
  const std::vector<KeySpec>& specs = key_specs();
  for (auto _ : state) {
    RecurrenceKeyTable table;
    // `build_key` is called inside the timed loop on purpose: the measured cost is construction
    // plus insertion, while the specs are ready beforehand.
    for (std::uint32_t i = 0; i < kBenchKeys; ++i) table.insert(build_key(specs[i]), i);
    benchmark::DoNotOptimize(table.size());
    state.PauseTiming();
    { auto released = std::move(table); }
    state.ResumeTiming();
  }
}

void BM_FindKeys(benchmark::State& state) {
  const RecurrenceKeyTable& table = interned_table();
  const std::vector<RecurrenceKey>& keys = query_keys();
  for (auto _ : state) {
    // Summing the found indices keeps the lookups from being optimised away. The indices 0 to
    // 999,999 add up to 499,999,500,000, which needs 64 bits.
    std::uint64_t found = 0;
    // The result is dereferenced unchecked, which relies on both key sets coming from the same
    // specs.
    for (const RecurrenceKey& key : keys) found += *table.find(key);
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_InsertKeyHashes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildAndInternKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FindKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // This call to `key_specs` also builds the static spec list, before any benchmark starts.
  std::printf("%u keys over %u source slots, %u colour states\n", kBenchKeys, kBenchGluons,
              key_specs().back().color_state + 1);
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios need the times the reporter collected, so they come after the run, and the strings
  // must match the registered function names.
  trindle::bench::print_ratio(reporter, "BM_BuildAndInternKeys", "BM_InsertKeyHashes",
                              "build and intern keys / insert their hashes", 4);
  trindle::bench::print_ratio(reporter, "BM_FindKeys", "BM_BuildAndInternKeys", "find keys / build and intern keys",
                              1.5);
  benchmark::Shutdown();
  return 0;
}
