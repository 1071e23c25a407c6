// Replaying the numerical decision chain (`replay_numerical_decision_chain`) over a document of the
// evidence's reference producer (tests/core/recurrence/numerical_evidence/fixtures/
// make_numerical_evidence.py --bench-document, run with python3 when the benchmark starts): 2,000
// currents of dimension 4 in 20 contracts, four probe points per capture, both captures validated
// before timing. Against it, in the same run, summing every decimal text of both raw observation
// arrays once as exact rationals. Goal: the replay at most 8 times the sum. Also printed: the peak
// heap of one replay (GMP's allocations included) against the streaming estimate of the evidence's
// resident-memory envelope, which it must stay within. The producer and the fixtures are found in the
// source tree.
#include <gmp.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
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

// Both counters hold sizes as malloc_usable_size reports them, so the allocator's rounding is
// included on the way in and on the way out. They are constant-initialized, which lets operator
// new update them from static initializers that run before main.
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

// Adds the block to the running total, then raises the peak if the new total exceeds it. With 100
// bytes in use, a peak of 120 and a block of 64, the total becomes 164 and so does the peak.
void note_allocation(void* block) {
  if (block == nullptr) return;
  const std::size_t now = heap_in_use += malloc_usable_size(block);
  std::size_t peak = heap_peak.load();
  // A failed exchange reloads peak with the stored value, so the loop also ends when another
  // thread has already recorded a higher one.
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void note_release(void* block) {
  if (block == nullptr) return;
  // A block allocated before the counting began is not counted out either.
  const std::size_t size = malloc_usable_size(block);
  std::size_t now = heap_in_use.load();
  // The subtraction stops at zero because the counter is unsigned: releasing 64 bytes with 40
  // counted stores 0 instead of wrapping to a value near 2^64.
  while (!heap_in_use.compare_exchange_weak(now, now >= size ? now - size : 0)) {
  }
}

void* counted_malloc(std::size_t size) {
  // malloc may answer a request for zero bytes with null, which would look like a failure here,
  // while operator new has to return a distinct pointer. One byte avoids both.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  note_allocation(block);
  return block;
}

void counted_free(void* block) {
  // The size has to be read while the block is still allocated, so the release is counted before
  // free.
  note_release(block);
  std::free(block);
}

void* gmp_allocate(std::size_t size) { return counted_malloc(size); }
void* gmp_reallocate(void* block, std::size_t, std::size_t size) {
  // The old block is counted out before realloc, because its pointer may be invalid afterwards.
  // GMP cannot continue from a failed reallocation, so that case ends the process.
  note_release(block);
  void* moved = std::realloc(block, size);
  if (moved == nullptr) std::abort();
  note_allocation(moved);
  return moved;
}
void gmp_free(void* block, std::size_t) { counted_free(block); }

}  // namespace

// The plain, array and sized forms all go through the same malloc and free pair, so a block from
// one form of new can be counted and released by its matching delete.
void* operator new(std::size_t size) { return counted_malloc(size); }
void* operator new[](std::size_t size) { return counted_malloc(size); }
void operator delete(void* block) noexcept { counted_free(block); }
void operator delete[](void* block) noexcept { counted_free(block); }
void operator delete(void* block, std::size_t) noexcept { counted_free(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_free(block); }

namespace {

using namespace trindle;

using evidence_fixture::member;

// The producer's document, validated up to its captures.
struct ReplayBenchInput {
  evidence_fixture::GoldenEvidence golden = evidence_fixture::read_golden_evidence(
      evidence_fixture::produced_document("--bench-document"));
  // Refers to the member above, so golden must stay declared first: members are initialized in
  // declaration order. A copy of this object would still refer to the original's metadata.
  const JsonValue& metadata = golden.metadata;
  std::vector<ValidatedNumericalCapture> captures;
  CanonicalBinary64 relative;
  CanonicalBinary64 absolute;
  std::uint64_t streaming_estimate = 0;

  ReplayBenchInput() {
    const std::string metadata_text = materialize_raw_metadata(golden.text, golden.ranges);
    const std::uint64_t metadata_tokens = check_evidence_json_bounds(metadata_text, kEvidenceMetadataTokenBudget);
    const auto text_of = [&](std::string_view key) { return member(metadata, key).as_string(); };
    const auto u32_of = [&](std::string_view key) { return static_cast<std::uint32_t>(member(metadata, key).as_unsigned()); };
    // The estimate is derived from this document's own sizes (text, metadata bytes and tokens,
    // currents, probe counts, runtime parameters), so main compares the measured peak with a limit
    // for the same input.
    streaming_estimate = check_streaming_envelope(golden.text.size(), std::nullopt, metadata_text.size(), metadata_tokens,
                                                  golden.semantics.currents, u32_of("probe_count"),
                                                  u32_of("verification_probe_count"),
                                                  golden.context.runtime_parameter_defaults.size());
    relative = parse_canonical_nonnegative_binary64("relative", text_of("relative_tolerance_binary64"));
    absolute = parse_canonical_nonnegative_binary64("absolute", text_of("absolute_tolerance_binary64"));
    for (const evidence_fixture::CaptureRole& role : evidence_fixture::kCaptureRoles) {
      // The order of the roles becomes the order of the captures, and replay() passes them on by
      // position as captures[0] and captures[1].
      captures.push_back(evidence_fixture::validate_golden_capture(golden, role, member(metadata, role.field)));
    }
  }

  // Runs the whole decision chain once from the validated captures. Fresh counters and a const
  // object leave nothing behind in the input, so repeated calls start from the same state.
  NumericalDecisionReplay replay() const {
    EvidenceAuthenticationCounters counters;
    return replay_numerical_decision_chain(
        golden.semantics, captures[0], captures[1],
        static_cast<std::uint32_t>(member(metadata, "precision_digits").as_unsigned()), golden.seed, relative.exact,
        absolute.exact, member(metadata, "relative_tolerance_binary64").as_string(),
        member(metadata, "absolute_tolerance_binary64").as_string(),
        member(metadata, "runtime_parameter_schema_sha256").as_string(),
        member(metadata, "certificate_algorithm").as_string(), counters);
  }

  // Both captures' decimal texts, each parsed and added to one exact sum.
  UnboundedRational sum_texts() const {
    UnboundedRational sum;
    for (const ValidatedNumericalCapture& capture : captures) {
      for (std::uint32_t id = 0; id < capture.observation_rows.size(); ++id) {
        // Widened to 64 bits before multiplying. A current of dimension 4 at four points has 16
        // pairs, which makes 32 decimal texts to parse.
        const std::uint64_t width = std::uint64_t{capture.current_dimensions[id]} * capture.point_count;
        read_raw_observation_pairs(current_observation_values(capture, id, "values"), width, "values",
                                   [&](std::uint64_t, std::string_view real, std::string_view imaginary) {
                                     const UnboundedRational re = parse_canonical_decimal_rational(real, {});
                                     const UnboundedRational im = parse_canonical_decimal_rational(imaginary, {});
                                     // mpq_add accepts its output as an operand, so the sum
                                     // accumulates in place without a temporary.
                                     mpq_add(sum.gmp(), sum.gmp(), re.gmp());
                                     mpq_add(sum.gmp(), sum.gmp(), im.gmp());
                                   });
      }
    }
    return sum;
  }
};

const ReplayBenchInput& input() {
  // Built on the first call, which main makes after installing the GMP allocation functions, so
  // GMP storage created while building is counted as well.
  static const ReplayBenchInput built;
  return built;
}

// The replay reproduces the producer's claims.
void check_replay() {
  const NumericalDecisionReplay replay = input().replay();
  const JsonValue& metadata = input().metadata;
  // Digests and counts must all match. The exception is not caught in main, so a mismatch ends the
  // program before anything is timed.
  if (replay.census_sha256 != member(metadata, "decision_sha256").as_string() ||
      replay.rejection_tail_sha256 != member(metadata, "rejection_decision_sha256").as_string() ||
      replay.tested_hypothesis_count != member(metadata, "tested_hypothesis_count").as_unsigned() ||
      replay.certificates.size() != member(metadata, "certificates").as_array().size()) {
    throw std::runtime_error("the replay does not reproduce the benchmark document's claims");
  }
  std::printf("replay: %zu currents, %llu tested hypotheses, %zu certified relations\n",
              input().golden.semantics.currents.size(), static_cast<unsigned long long>(replay.tested_hypothesis_count),
              replay.certificates.size());
}

void BM_Replay(benchmark::State& state) {
  for (auto _ : state) {
    // The result is destroyed inside the loop, so freeing it is part of the measured time.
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
  // Has to precede the first GMP value: GMP releases a block through the functions installed at
  // that moment, which must fit the ones that allocated it.
  mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free);
  input();
  check_replay();
  // Lowers the peak to the current use, discarding the higher mark that setup and the check may
  // have left.
  heap_peak = heap_in_use.load();
  const std::size_t before = heap_in_use.load();
  input().replay();
  // The memory held before the replay is subtracted, so the document and captures do not count:
  // 300 MB before and a peak of 340 MB give 40 MB.
  const std::size_t replay_peak = heap_peak.load() - before;
  benchmark::RegisterBenchmark("replay", BM_Replay)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sum_texts", BM_SumTexts)->Unit(benchmark::kMillisecond);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratio reads times that the reporter collected during the run, under the two names
  // registered above.
  trindle::bench::print_ratio(reporter, "replay", "sum_texts", "replay / summing the texts once", 8);
  std::printf("peak heap of one replay: %zu bytes; streaming estimate of the envelope: %llu bytes (%s)\n", replay_peak,
              static_cast<unsigned long long>(input().streaming_estimate),
              replay_peak <= input().streaming_estimate ? "within" : "EXCEEDED");
  benchmark::Shutdown();
  return 0;
}
