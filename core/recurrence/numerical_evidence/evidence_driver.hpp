// The driver of numerical relation evidence: bounds the document, reads its 27 top-level fields in
// a fixed order, checks them against the authenticated native template input, validates both raw
// captures and their parameter probes, replays the decision chain in exact arithmetic, and accepts
// the document only when every digest, counter, certificate and mapping it supplies is what the
// replay derives on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/evidence_context.hpp"
#include "recurrence/numerical_evidence/numerical_relation_evidence.hpp"
#include "recurrence/numerical_evidence/residual_summaries.hpp"

namespace trindle {

inline constexpr std::string_view kNumericalRelationEvidenceAbi = "velmorra-recurrence-numerical-current-evidence-v3";
inline constexpr std::string_view kNumericalRelationSetAbi = "velmorra-authenticated-numerical-current-relation-set-v2";
// The longest plain document, and the longest document inflated from its compressed envelope.
inline constexpr std::uint64_t kCompressedEvidenceGenerationBoundaryBytes = 536'870'912;

// The two values agree as JSON values: same type, strings and booleans exactly, integers by value
// whatever their sign class, an integer never equal to a floating number, arrays element by element
// and objects by key set and values, whatever the order of their members.
bool evidence_json_equal(const JsonValue& a, const JsonValue& b);

// The runtime parameter count P when `schema` equals the context's schema as a JSON value and
// `schema_sha256` its digest text byte for byte; otherwise Integrity "recurrence runtime parameter
// schema/defaults do not match the authenticated native template input".
std::uint64_t check_runtime_parameter_schema(const JsonValue& schema, std::string_view schema_sha256,
                                             const NativeTemplateEvidenceContext& context);

// Validates the evidence `document`; `transport_length` is the length of the compressed envelope the
// document was inflated from, absent for a plain document. The counters start at zero and are lent
// to the decision chain. InvalidArgument for a document that is malformed, out of bounds or of the
// wrong kind, Integrity for a well-formed claim that the replay does not reproduce; the errors of
// the readers, envelopes, captures, probes and replay pass through unchanged. The result owns all
// its parts.
NumericalRelationEvidence validate_numerical_relation_evidence(std::string_view document,
                                                               std::optional<std::uint64_t> transport_length,
                                                               const NativeTemplateEvidenceContext& context,
                                                               EvidenceAuthenticationCounters& counters);

}  // namespace trindle
