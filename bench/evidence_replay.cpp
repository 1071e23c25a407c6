// Replaying the numerical decision chain (`replay_numerical_decision_chain`) over a document of the
// evidence's reference producer (tests/core/recurrence/numerical_evidence/fixtures/
// make_numerical_evidence.py --bench-document, run with python3 when the benchmark starts): 2,000
// currents of dimension 4 in 20 contracts, four probe points per capture, both captures validated
// before timing. Against it, in the same run, summing every decimal text of both raw observation
// arrays once as exact rationals. Goal: the replay at most 8 times the sum. Also printed: the peak
// heap of one replay (GMP's allocations included) against the streaming estimate of the evidence's
// resident-memory envelope, which it must stay within. The producer and the fixtures are found in the
// source tree (see `source_root`).
#include <gmp.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/record.hpp"
#include "recurrence/numerical_evidence/decision_replay.hpp"
#include "recurrence/numerical_evidence/evidence_json_bounds.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/raw_metadata.hpp"
#include "recurrence/numerical_evidence/relation_observations.hpp"
#include "recurrence/numerical_evidence/resident_envelopes.hpp"
#include "recurrence/numerical_evidence/validation_points.hpp"
#include "recurrence/numerical_evidence/evidence_fixture.hpp"
#include "timing_reporter.hpp"

// The heap in use and its peak since the last reset, over operator new and GMP's allocations.
namespace {

std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

void note_allocation(void* block) {
  if (block == nullptr) return;
  const std::size_t now = heap_in_use += malloc_usable_size(block);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void note_release(void* block) {
  if (block == nullptr) return;
  // A block allocated before the counting began is not counted out either.
  const std::size_t size = malloc_usable_size(block);
  std::size_t now = heap_in_use.load();
  while (!heap_in_use.compare_exchange_weak(now, now >= size ? now - size : 0)) {
  }
}

void* counted_malloc(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  note_allocation(block);
  return block;
}

void counted_free(void* block) {
  note_release(block);
  std::free(block);
}

void* gmp_allocate(std::size_t size) { return counted_malloc(size); }
void* gmp_reallocate(void* block, std::size_t, std::size_t size) {
  note_release(block);
  void* moved = std::realloc(block, size);
  if (moved == nullptr) std::abort();
  note_allocation(moved);
  return moved;
}
void gmp_free(void* block, std::size_t) { counted_free(block); }

}  // namespace

void* operator new(std::size_t size) { return counted_malloc(size); }
void* operator new[](std::size_t size) { return counted_malloc(size); }
void operator delete(void* block) noexcept { counted_free(block); }
void operator delete[](void* block) noexcept { counted_free(block); }
void operator delete(void* block, std::size_t) noexcept { counted_free(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_free(block); }

namespace {

using namespace trindle;
namespace fs = std::filesystem;

// The source tree: compiled in when the build names it, else TRINDLE_SOURCE_ROOT from the environment,
// else this file's own path (relative to the build directory, which is then the working directory).
fs::path source_root() {
#ifdef TRINDLE_SOURCE_ROOT
  return TRINDLE_SOURCE_ROOT;
#else
  const char* root = std::getenv("TRINDLE_SOURCE_ROOT");
  if (root != nullptr && *root != '\0') return root;
  return fs::path(__FILE__).parent_path().parent_path();
#endif
}

const fs::path kFixtures = source_root() / "tests" / "core" / "recurrence" / "numerical_evidence" / "fixtures";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + " (set TRINDLE_SOURCE_ROOT to the source tree)");
  std::ostringstream out;
  out << in.rdbuf();
  std::string text = out.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

const JsonValue& field(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr) throw std::runtime_error("the benchmark document has no " + std::string(key));
  return *value;
}

NativeTemplateEvidenceContext evidence_context() { return evidence_fixture::golden_context(); }

// The producer's document, validated up to its captures.
struct ReplayBenchInput {
  std::string text;
  NativeTemplateEvidenceContext context = evidence_context();
  JsonValue metadata;
  NumericalSourceSemantics semantics;
  std::vector<ValidatedNumericalCapture> captures;
  CanonicalBinary64 relative;
  CanonicalBinary64 absolute;
  std::uint64_t seed = 0;
  std::uint64_t streaming_estimate = 0;

  ReplayBenchInput() {
    const char* base = std::getenv("TMPDIR");
    std::string directory = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/evidence-replay-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path document = fs::path(directory) / "bench_evidence.json";
    const std::string command = "python3 '" + (kFixtures / "make_numerical_evidence.py").string() +
                                "' --bench-document '" + document.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the evidence producer failed: " + command);
    text = read_text(document);
    fs::remove_all(directory);

    RawObservationArrayRanges ranges;
    const RawEvidenceKeyMap top_level = read_raw_evidence_key_map(text);
    std::tie(ranges.candidate_start, ranges.candidate_end) =
        locate_raw_capture_observations(top_level, text, "candidate_capture");
    std::tie(ranges.verification_start, ranges.verification_end) =
        locate_raw_capture_observations(top_level, text, "verification_capture");
    const std::string metadata_text = materialize_raw_metadata(text, ranges);
    const std::uint64_t metadata_tokens = check_evidence_json_bounds(metadata_text, kEvidenceMetadataTokenBudget);
    metadata = parse_json_document(metadata_text);
    const auto text_of = [&](std::string_view key) { return field(metadata, key).as_string(); };
    const auto u32_of = [&](std::string_view key) { return static_cast<std::uint32_t>(field(metadata, key).as_unsigned()); };
    semantics = read_numerical_source_semantics(field(metadata, "source_semantics"), text_of("source_semantics_sha256"),
                                                text_of("schedule_semantic_digest"),
                                                text_of("baseline_runtime_layout_digest"), context);
    streaming_estimate = check_streaming_envelope(text.size(), std::nullopt, metadata_text.size(), metadata_tokens,
                                                  semantics.currents, u32_of("probe_count"),
                                                  u32_of("verification_probe_count"),
                                                  context.runtime_parameter_defaults.size());
    relative = parse_canonical_nonnegative_binary64("relative", text_of("relative_tolerance_binary64"));
    absolute = parse_canonical_nonnegative_binary64("absolute", text_of("absolute_tolerance_binary64"));
    seed = read_evidence_seed(metadata.as_object(), "seed");
    const struct {
      const char* role;
      const char* field;
      std::string_view domain;
      const char* count;
      std::uint32_t start, end;
    } roles[] = {{"candidate", "candidate_capture", kCandidateProbeDomain, "probe_count", ranges.candidate_start,
                  ranges.candidate_end},
                 {"verification", "verification_capture", kVerificationProbeDomain, "verification_probe_count",
                  ranges.verification_start, ranges.verification_end}};
    for (const auto& role : roles) {
      captures.push_back(validate_raw_numerical_capture(
          text, role.start, role.end, field(metadata, role.field), role.role, role.domain, u32_of("precision_digits"),
          u32_of(role.count), semantics, text_of("source_semantics_sha256"), text_of("runtime_parameter_schema_sha256"),
          context.runtime_parameter_defaults.size(), seed));
    }
  }

  NumericalDecisionReplay replay() const {
    EvidenceAuthenticationCounters counters;
    return replay_numerical_decision_chain(
        semantics, captures[0], captures[1], static_cast<std::uint32_t>(field(metadata, "precision_digits").as_unsigned()),
        seed, relative.exact, absolute.exact, field(metadata, "relative_tolerance_binary64").as_string(),
        field(metadata, "absolute_tolerance_binary64").as_string(),
        field(metadata, "runtime_parameter_schema_sha256").as_string(),
        field(metadata, "certificate_algorithm").as_string(), counters);
  }

  // Both captures' decimal texts, each parsed and added to one exact sum.
  UnboundedRational sum_texts() const {
    UnboundedRational sum;
    for (const ValidatedNumericalCapture& capture : captures) {
      for (std::uint32_t id = 0; id < capture.observation_rows.size(); ++id) {
        const std::uint64_t width = std::uint64_t{capture.current_dimensions[id]} * capture.point_count;
        read_raw_observation_pairs(current_observation_values(capture, id, "values"), width, "values",
                                   [&](std::uint64_t, std::string_view real, std::string_view imaginary) {
                                     const UnboundedRational re = parse_canonical_decimal_rational(real, {});
                                     const UnboundedRational im = parse_canonical_decimal_rational(imaginary, {});
                                     mpq_add(sum.gmp(), sum.gmp(), re.gmp());
                                     mpq_add(sum.gmp(), sum.gmp(), im.gmp());
                                   });
      }
    }
    return sum;
  }
};

const ReplayBenchInput& input() {
  static const ReplayBenchInput built;
  return built;
}

// The replay reproduces the producer's claims.
void check_replay() {
  const NumericalDecisionReplay replay = input().replay();
  const JsonValue& metadata = input().metadata;
  if (replay.census_sha256 != field(metadata, "decision_sha256").as_string() ||
      replay.rejection_tail_sha256 != field(metadata, "rejection_decision_sha256").as_string() ||
      replay.tested_hypothesis_count != field(metadata, "tested_hypothesis_count").as_unsigned() ||
      replay.certificates.size() != field(metadata, "certificates").as_array().size()) {
    throw std::runtime_error("the replay does not reproduce the benchmark document's claims");
  }
  std::printf("replay: %zu currents, %llu tested hypotheses, %zu certified relations\n",
              input().semantics.currents.size(), static_cast<unsigned long long>(replay.tested_hypothesis_count),
              replay.certificates.size());
}

void BM_Replay(benchmark::State& state) {
  for (auto _ : state) {
    NumericalDecisionReplay replay = input().replay();
    benchmark::DoNotOptimize(replay.census_sha256.data());
  }
}

void BM_SumTexts(benchmark::State& state) {
  for (auto _ : state) {
    UnboundedRational sum = input().sum_texts();
    benchmark::DoNotOptimize(sum.gmp());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free);
  input();
  check_replay();
  heap_peak = heap_in_use.load();
  const std::size_t before = heap_in_use.load();
  input().replay();
  const std::size_t replay_peak = heap_peak.load() - before;
  benchmark::RegisterBenchmark("replay", BM_Replay)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sum_texts", BM_SumTexts)->Unit(benchmark::kMillisecond);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  trindle::bench::print_ratio(reporter, "replay", "sum_texts", "replay / summing the texts once", 8);
  std::printf("peak heap of one replay: %zu bytes; streaming estimate of the envelope: %llu bytes (%s)\n", replay_peak,
              static_cast<unsigned long long>(input().streaming_estimate),
              replay_peak <= input().streaming_estimate ? "within" : "EXCEEDED");
  benchmark::Shutdown();
  return 0;
}
