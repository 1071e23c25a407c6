// Decoding a recurrence bootstrap image body of about 32 MiB against SHA-256 of the same bytes
// (the body decoders run at every fast-path load; the goal is at most twice the hashing time), and
// encoding it the way the image writer does: the exact size once, one allocation, then the bytes.
//
// The body is large where real ones are: a payload inventory of many small records, wide source
// domains, long helicity and flow mappings, and an opaque compact physics binary.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.hpp"
#include "common/sha256.hpp"
#include "compact/record.hpp"
#include "recurrence/bootstrap/bootstrap_body.hpp"
#include "compact/bootstrap_codec.hpp"

namespace {

using namespace trindle;

// These sizes set the shape of the body. The physics block alone is 16 MiB, and the source domains
// hold 64 * 8,192 = 524,288 records, so changing one shifts the balance between many small records
// and bulk bytes.
constexpr std::size_t kPayloads = 40'000;
constexpr std::size_t kDomains = 64;
constexpr std::size_t kEntriesPerDomain = 8'192;
constexpr std::size_t kHelicities = 400'000;
constexpr std::size_t kFlows = 200'000;
constexpr std::size_t kPhysicsBytes = 16u << 20;

// Steps a 64-bit linear congruential generator once per character, with the unsigned arithmetic
// wrapping. The top four bits pick the digit, so the index stays within 0 to 15. Seed 0 steps to
// 1442695040888963407, whose top four bits are 1, so that string starts with '1'. The result has
// the form of a digest but hashes nothing.
std::string hex_digest(std::uint64_t seed) {
  std::string out(64, '0');
  for (char& c : out) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    c = "0123456789abcdef"[seed >> 60];
  }
  return out;
}

RecurrenceBootstrapBody generated_body() {
  RecurrenceBootstrapBody body;
  body.producer = {"velmorra", "1.0.0", {1, 1, 1, 1, 1, std::nullopt, 1}, {"x86_64-unknown-linux-gnu", {"avx2"}},
                   std::nullopt, std::nullopt};
  body.runtime = {"trindle", "1.0.0", "runtime.json", {"recurrence"}, std::nullopt};
  body.process = {"gg_gggg", "g g > g g g g", "lc", {21, 21, 21, 21, 21, 21}, "processes/gg_gggg/physics.json",
                  {"recurrence"}, {}};
  body.payloads.reserve(kPayloads);
  for (std::size_t i = 0; i < kPayloads; ++i) {
    // The index goes into the path, the size and the digest seed, so no two records are alike.
    body.payloads.push_back({"processes/gg_gggg/members/" + std::to_string(i) + ".bin", PayloadRole::EvaluatorState,
                             "application/octet-stream", 4096 + i, hex_digest(i), false, std::nullopt,
                             std::string("gg_gggg")});
  }
  body.evaluator_payload_container = {"kind", 1, "abi", "evaluators.kolvex", kPayloads, 1u << 30, hex_digest(1)};
  body.evaluator_manifest_source_path = "processes/gg_gggg/execution.json";
  body.evaluator_manifest_source_sha256 = hex_digest(2);
  body.runtime_physics_source_path = "processes/gg_gggg/physics.json";
  body.runtime_physics_source_sha256 = hex_digest(3);
  RecurrenceProcessReadyRecipe& recipe = body.recipe;
  recipe.source_domains.resize(kDomains);
  for (std::size_t d = 0; d < kDomains; ++d) {
    for (std::uint32_t e = 0; e < kEntriesPerDomain; ++e) {
      recipe.source_domains[d].push_back(
          {DirectSourceStateKey::runtime_variant(static_cast<std::uint32_t>(d), e), {0, 0, 1, 1, 0, 0, 3, 0}});
    }
  }
  recipe.helicity_mapping.resize(kHelicities);
  // Distinct, increasing values; the last is 399,999 * 977 = 390,799,023.
  for (std::size_t h = 0; h < kHelicities; ++h) recipe.helicity_mapping[h] = h * 977;
  for (std::size_t f = 0; f < kFlows; ++f) {
    recipe.public_flow_mapping.push_back(static_cast<std::uint32_t>(f));
    recipe.public_flow_ids.push_back("flow:" + std::to_string(f));
  }
  body.compact_physics.assign(kPhysicsBytes, 0x5A);
  return body;
}

// The member initializer fills body before the constructor runs, so the constructor can encode it
// into bytes.
struct Fixture {
  RecurrenceBootstrapBody body = generated_body();
  std::vector<std::uint8_t> bytes;

  Fixture() {
    bytes.reserve(recurrence_bootstrap_body_size(body));
    encode_recurrence_bootstrap_body(bytes, body);
  }
};

// Built on the first call and then shared. Each benchmark calls this before its timing loop, so
// generating and encoding the body is never timed.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_BootstrapBodyDecode(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // A new decoder per iteration starts again at the first byte. The decoded body is also
    // destroyed inside the loop, so freeing its records counts towards the time.
    RecordDecoder decoder(f.bytes, kBootstrapBodyBudget);
    RecurrenceBootstrapBody body = decode_recurrence_bootstrap_body(decoder);
    benchmark::DoNotOptimize(body);
  }
  // Decode and hash report over the same byte count, so their rates compare directly: twice the
  // hashing time shows as half its throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
  state.counters["body_mib"] = static_cast<double>(f.bytes.size()) / (1u << 20);
}

void BM_BootstrapBodySha256(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(sha256(f.bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

// Sized once, reserved once, written without growing.
void BM_BootstrapBodyEncode(benchmark::State& state) {
  const Fixture& f = fixture();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocations();
    // Declared inside the loop so that every iteration starts without capacity; a vector kept
    // across iterations would hide the allocation being counted.
    std::vector<std::uint8_t> out;
    out.reserve(recurrence_bootstrap_body_size(f.body));
    encode_recurrence_bootstrap_body(out, f.body);
    // The counter covers the whole program, so only the difference matters. It is overwritten each
    // time, leaving the last iteration's count: 1 if only the reserve allocates.
    allocations = bench::allocations() - before;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
  state.counters["allocations"] = static_cast<double>(allocations);
}

BENCHMARK(BM_BootstrapBodyDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootstrapBodySha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootstrapBodyEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
