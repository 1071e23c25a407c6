// The golden evidence of fixtures/make_numerical_evidence.py as the capture tests use it: the
// fixture texts, the native template context the evidence was made for, the mutants of its tables,
// and the document's fields read the way evidence validation reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/evidence_context.hpp"
#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/raw_metadata.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"

namespace trindle::evidence_fixture {

// The fixture file's text without its final newline.
std::string fixture_text(std::string_view name);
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

// `validate_raw_numerical_capture` of the golden capture of `role` with `capture` in its place.
ValidatedNumericalCapture validate_golden_capture(const GoldenEvidence& golden, const CaptureRole& role,
                                                  const JsonValue& capture);

}  // namespace trindle::evidence_fixture
