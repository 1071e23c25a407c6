// Validating numerical relation evidence inside its 1 GiB resident envelope, on two documents of the
// evidence's reference producer (tests/core/recurrence/numerical_evidence/fixtures/
// make_numerical_evidence.py --memory-document, run with python3 when the benchmark starts): a plain
// document of about 150 MB, and one of about 500 MiB handed over in its "KOLNCEZ1" envelope (zlib,
// level 9, under 160 MiB). Each is validated once with the process's peak resident memory reset
// just before (Linux: /proc/self/clear_refs, then VmHWM), which must stay below 1 GiB, and then
// timed against SHA-256 plus zlib inflation of the same bytes in the same run. Goal: validation at
// most 10 times that. The producer and the fixtures are found in the source tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <zlib.h>

#include <benchmark/benchmark.h>

#include "common/sha256.hpp"
#include "json/record.hpp"
#include "recurrence/numerical_evidence/compressed_evidence.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/evidence_fixture.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

constexpr std::uint64_t kGiB = 1ull << 30;

NativeTemplateEvidenceContext evidence_context() { return evidence_fixture::golden_context(); }

// The producer's document of `currents` currents of dimension `dimension`, `points` points per
// capture and values of `digits` fraction digits, without its final newline.
std::string produced_document(int currents, int dimension, int points, int digits) {
  return evidence_fixture::produced_document("--memory-document",
                                             {std::to_string(currents), std::to_string(dimension),
                                              std::to_string(points), std::to_string(digits)});
}

std::vector<std::uint8_t> zlib_stream(std::string_view data) {
  std::vector<std::uint8_t> out(compressBound(data.size()));
  uLongf size = out.size();
  if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9) != Z_OK) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> envelope_of(std::string_view document) {
  std::vector<std::uint8_t> out(48);
  std::memcpy(out.data(), "KOLNCEZ1", 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(document.size() >> (56 - 8 * i));
  const Sha256Digest digest = sha256(document);
  std::memcpy(out.data() + 16, digest.data(), digest.size());
  const std::vector<std::uint8_t> stream = zlib_stream(document);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The peak resident set since the last reset, in bytes (VmHWM).
std::uint64_t resident_peak() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Case {
  std::string name;
  std::vector<std::uint8_t> bytes;  // what validation is given: the document or its envelope
  std::vector<std::uint8_t> stream;  // the plain document's zlib stream, for the baseline
  bool enveloped = false;            // the baseline then inflates the envelope's own stream
  std::uint64_t document_length = 0;
};

const NativeTemplateEvidenceContext& context() {
  static const NativeTemplateEvidenceContext value = evidence_context();
  return value;
}

std::vector<Case>& cases() {
  static std::vector<Case> value;
  return value;
}

void BM_Validate(benchmark::State& state, const Case* c) {
  for (auto _ : state) {
    NumericalRelationEvidence evidence = decode_compressed_relation_evidence(c->bytes, context());
    benchmark::DoNotOptimize(evidence.decision_sha256.data());
  }
}

// SHA-256 of the document and inflation of its zlib stream into a buffer of its length.
void BM_Baseline(benchmark::State& state, const Case* c) {
  std::vector<std::uint8_t> out(c->document_length);
  const std::span<const std::uint8_t> stream =
      c->enveloped ? std::span<const std::uint8_t>(c->bytes).subspan(48) : std::span<const std::uint8_t>(c->stream);
  for (auto _ : state) {
    uLongf size = out.size();
    if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK) state.SkipWithError("inflate");
    const Sha256Digest digest = sha256(std::span<const std::uint8_t>(out.data(), size));
    benchmark::DoNotOptimize(digest.data());
  }
}

Case make_case(std::string name, int currents, int dimension, int points, int digits, bool enveloped) {
  std::string document = produced_document(currents, dimension, points, digits);
  Case c;
  c.name = std::move(name);
  c.document_length = document.size();
  c.enveloped = enveloped;
  if (!enveloped) c.stream = zlib_stream(document);
  c.bytes = enveloped ? envelope_of(document) : std::vector<std::uint8_t>(document.begin(), document.end());
  std::printf("%s: document %zu bytes (%.1f MiB), given %zu bytes (%.1f MiB)\n", c.name.c_str(), document.size(),
              document.size() / 1048576.0, c.bytes.size(), c.bytes.size() / 1048576.0);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Each case is measured as soon as it is made, the enveloped one first, when only its envelope is
  // held (its document is dropped once enveloped); the plain one is measured beside it.
  bool within = true;
  // 64 currents, 8 points per capture, values of 400 fraction digits: dimension 980 gives about 500 MiB,
  // dimension 282 about 150 MB.
  for (const auto& [name, dimension, enveloped] : {std::tuple<const char*, int, bool>{"enveloped", 980, true},
                                                   std::tuple<const char*, int, bool>{"plain", 282, false}}) {
    cases().reserve(2);
    cases().push_back(make_case(name, 64, dimension, 8, 400, enveloped));
    const Case& c = cases().back();
    reset_resident_peak();
    const std::uint64_t before = resident_peak();
    const NumericalRelationEvidence evidence = decode_compressed_relation_evidence(c.bytes, context());
    const std::uint64_t peak = resident_peak();
    std::printf("%s: %zu relations; peak resident %.1f MiB (%.1f MiB before validating) against 1024 MiB: %s\n",
                c.name.c_str(), evidence.relations.size(), peak / 1048576.0, before / 1048576.0,
                peak < kGiB ? "within" : "EXCEEDED");
    within = within && peak < kGiB;
  }
  for (const Case& c : cases()) {
    benchmark::RegisterBenchmark(("validate_" + c.name).c_str(), BM_Validate, &c)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("sha256_inflate_" + c.name).c_str(), BM_Baseline, &c)->Unit(benchmark::kMillisecond);
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Case& c : cases()) {
    trindle::bench::print_ratio(reporter, "validate_" + c.name, "sha256_inflate_" + c.name,
                                ("validation / SHA-256 plus inflation, " + c.name).c_str(), 10);
  }
  benchmark::Shutdown();
  return within ? 0 : 1;
}
