// The golden evidence of fixtures/make_numerical_evidence.py as the capture tests use it: the
// fixture texts, the native template context the evidence was made for, the mutants of its tables,
// and the document's fields read the way evidence validation reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/evidence_context.hpp"
#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/raw_metadata.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"

namespace trindle::evidence_fixture {

// The fixture file's text without its final newline.
std::string fixture_text(std::string_view name);
// The document that the reference producer (fixtures/make_numerical_evidence.py, run with python3)
// writes for `mode` ("--bench-document", "--memory-document") followed by `arguments`, without its
// final newline.
std::string produced_document(std::string_view mode, const std::vector<std::string>& arguments = {});
// The object's member; a fixture without it is a broken fixture (std::runtime_error).
const JsonValue& member(const JsonValue& object, std::string_view key);
NativeTemplateEvidenceContext golden_context();
// `golden` with a table row's edits, each [offset, length, text], applied.
std::string with_edits(const std::string& golden, const JsonValue& edits);

struct CaptureRole {
  std::string_view word;    // "candidate"
  std::string_view field;   // "candidate_capture"
  std::string_view domain;  // its point probe domain
  std::string_view count;   // its probe count's field
};
inline constexpr CaptureRole kCaptureRoles[] = {
    {"candidate", "candidate_capture", kCandidateProbeDomain, "probe_count"},
    {"verification", "verification_capture", kVerificationProbeDomain, "verification_probe_count"}};

// The golden document read up to its captures.
struct GoldenEvidence {
  std::string text;
  NativeTemplateEvidenceContext context;
  RawObservationArrayRanges ranges;
  JsonValue metadata;  // the parsed metadata document
  NumericalSourceSemantics semantics;
  std::uint64_t seed = 0;
};
GoldenEvidence golden_evidence();
// The same for the fixture document `name`, or for a document's text.
GoldenEvidence golden_evidence(std::string_view name);
GoldenEvidence read_golden_evidence(std::string text);

// `validate_raw_numerical_capture` of the golden capture of `role` with `capture` in its place.
ValidatedNumericalCapture validate_golden_capture(const GoldenEvidence& golden, const CaptureRole& role,
                                                  const JsonValue& capture);

// A capture made by hand for the relation code: current j's values bytes are `values[j]` as given
// and its dimension `dimensions[j]`; the raw evidence holds the texts one after another, separated
// by a blank. The capture has `point_count` points (and as many point digests) and the given
// contract digest; its other members are empty.
struct HandCapture {
  std::unique_ptr<std::string> raw;  // where `capture.raw_evidence` points
  ValidatedNumericalCapture capture;
};
HandCapture hand_capture(const std::vector<std::string>& values, const std::vector<std::uint16_t>& dimensions,
                         std::size_t point_count, std::string_view contract_sha256);
// The values bytes of the (real, imaginary) texts: [["1","0"],["-2.5","0.25"]].
std::string values_text(const std::vector<std::pair<std::string, std::string>>& pairs);
// A digest text of 64 lowercase hexadecimal characters, one per seed.
std::string digest_of(std::string_view seed);

// Source semantics made by hand: per current (source flag, contract key, dimension, selector domain);
// the document is an object listing them.
struct HandCurrent {
  bool is_source = false;
  std::string contract;
  std::uint16_t dimension = 1;
  std::uint32_t selector_domain = 0;
};
NumericalSourceSemantics hand_semantics(const std::vector<HandCurrent>& currents,
                                        std::string strategy = "contracted-color-union",
                                        JsonValue selector_schedule = JsonValue());

}  // namespace trindle::evidence_fixture
