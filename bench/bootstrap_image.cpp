// Reading a recurrence bootstrap image of about 32 MiB, as every fast-path load does (header,
// body digest, body, compact physics, the agreement checks), against SHA-256 of the same bytes in
// the same run. Goal: at most 2.5 times the hashing time.
//
// The image is the one the builder makes of the generated 8-gluon topology-replay artifact (every
// helicity and colour ordering in its physics), its recipe and inventory grown to the size of a
// large process's.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/sha256.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/bootstrap/compact_physics_binary.hpp"
#include "recurrence/bootstrap/ready_recipe_codec.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace trindle;

constexpr std::uint64_t kImageBytes = 32u << 20;

struct ImageFixture {
  std::vector<std::uint8_t> file;
  std::uint64_t physics_bytes = 0;

  ImageFixture() {
    const test::TempDir dir;
    test::RecurrenceArtifactSpec spec;
    spec.gluons = 8;
    spec.strategy = test::GluonRecurrenceStrategy::TopologyReplay;
    const test::BootstrappedRecurrenceArtifact artifact = test::write_bootstrapped_recurrence_artifact(dir.path(), spec);
    const LoadedRecurrenceBootstrap& loaded = artifact.image;
    RecurrenceBootstrapImage image = test::bootstrap_image_members(loaded);
    image.compact_physics = encode_compact_recurrence_physics(loaded.physics);
    physics_bytes = image.compact_physics.size();
    // A large process's image is mostly its recipe's tables: wide source domains, long flow and
    // helicity mappings, and an inventory of packed evaluator members.
    RecurrenceProcessReadyRecipe& recipe = image.recipe;
    for (std::uint64_t i = 0; i < 20'000; ++i) {
      image.payloads.push_back({"processes/" + image.process.id + "/members/" + std::to_string(i) + ".bin",
                                PayloadRole::EvaluatorState, "application/octet-stream", 4096 + i,
                                std::string(64, "0123456789abcdef"[i % 16]), false, std::nullopt, image.process.id});
    }
    for (std::uint32_t f = 0; f < 200'000; ++f) {
      recipe.public_flow_mapping.push_back(f);
      recipe.public_flow_ids.push_back("flow:" + std::to_string(f));
    }
    for (std::uint64_t h = 0; h < 400'000; ++h) recipe.helicity_mapping.push_back(h * 977);
    std::uint64_t size = recurrence_bootstrap_body_size(image);
    for (std::uint32_t d = 0; size < kImageBytes; ++d) {
      std::vector<DirectSourceStateRecord>& domain = recipe.source_domains.emplace_back();
      for (std::uint32_t e = 0; e < 8'192; ++e) {
        domain.push_back({DirectSourceStateKey::runtime_variant(d, e), {0, 0, 1, 1, 0, 0, 3, 0}});
      }
      size += bootstrap_source_domains_size({domain});
    }
    file = encode_recurrence_bootstrap_image(image);
  }
};

const ImageFixture& image_fixture() {
  static const ImageFixture fixture;
  return fixture;
}

void BM_BootstrapImageRead(benchmark::State& state) {
  const ImageFixture& f = image_fixture();
  for (auto _ : state) {
    LoadedRecurrenceBootstrap loaded = read_recurrence_bootstrap_image(f.file);
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.file.size()));
  state.counters["image_mib"] = static_cast<double>(f.file.size()) / (1u << 20);
  state.counters["physics_mib"] = static_cast<double>(f.physics_bytes) / (1u << 20);
}

void BM_BootstrapImageSha256(benchmark::State& state) {
  const ImageFixture& f = image_fixture();
  for (auto _ : state) benchmark::DoNotOptimize(sha256(f.file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.file.size()));
}

BENCHMARK(BM_BootstrapImageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootstrapImageSha256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
