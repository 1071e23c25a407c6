// The certificate of an accepted numerical relation: its exact factor, the digests of both currents'
// observations in both captures, and a chain of canonical-JSON digests that binds the relation to
// every setting and digest the two probes rest on: the probe contract (20 shared fields), the
// relation proof (those and the proof fields), the certificate row (the proof without its two probe
// domains, with the proof's digest) and the mapping row. Whether the relation holds is judged
// before, by the decision chain.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/numerical_relation_evidence.hpp"
#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/residual_summaries.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"

namespace trindle {

inline constexpr std::string_view kNumericalCertificateAlgorithm =
    "authenticated-independent-recursive-decimal-raw-probes-v2";

struct NumericalRelationCertificate {
  JsonValue certificate_row;  // 28 keys
  JsonValue mapping_row;      // 9 keys
  NumericalRelationRecord relation;
};

// The certificate of the relation of `current_id` to its representative (the caller says which kinds
// have one). InvalidArgument "raw numerical relation kind is unsupported" (other than "zero",
// "equal", "opposite", before any capture is read); the errors of `relation_observations_digest`
// on either capture; the canonicalization failures under "raw numerical source semantics", "raw
// numerical probe contract", "raw numerical relation proof"; the use counter's "... exceeds usize"
// (it grows by 12).
NumericalRelationCertificate certify_numerical_relation(
    const NumericalSourceSemantics& semantics, std::uint32_t current_id, std::uint16_t current_dimension,
    bool has_representative, std::uint32_t representative_id, std::uint32_t execution_representative_id,
    std::string_view relation_kind, const ValidatedNumericalCapture& candidate,
    const ValidatedNumericalCapture& verification, const RelationResidualSummary& candidate_summary,
    const RelationResidualSummary& verification_summary, std::uint32_t precision_digits, std::uint64_t seed,
    std::string_view relative_tolerance_text, std::string_view absolute_tolerance_text,
    std::string_view runtime_parameter_schema_sha256, std::string_view algorithm,
    EvidenceAuthenticationCounters& counters);

// The same with the source semantics' digest already taken (64 lowercase hexadecimal characters of
// the SHA-256 of their canonical document), as the decision chain has it.
NumericalRelationCertificate certify_numerical_relation_with_semantics_digest(
    std::string_view source_semantics_sha256, std::uint32_t current_id, std::uint16_t current_dimension,
    bool has_representative, std::uint32_t representative_id, std::uint32_t execution_representative_id,
    std::string_view relation_kind, const ValidatedNumericalCapture& candidate,
    const ValidatedNumericalCapture& verification, const RelationResidualSummary& candidate_summary,
    const RelationResidualSummary& verification_summary, std::uint32_t precision_digits, std::uint64_t seed,
    std::string_view relative_tolerance_text, std::string_view absolute_tolerance_text,
    std::string_view runtime_parameter_schema_sha256, std::string_view algorithm,
    EvidenceAuthenticationCounters& counters);

}  // namespace trindle
