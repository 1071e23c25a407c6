// One raw numerical capture of the evidence ("candidate" or "verification"): for an ordered list of
// probe points, each point's validation-momenta record and binary64 kinematics, the selector and
// runtime-parameter contexts in force there, the census of source currents and the digests that
// bind them, with the observed values in a raw observation array of the evidence text. Every digest
// is recomputed from the raw values and every derivable value rebuilt and compared; what survives
// is what the decision chain and the parameter probes read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/raw_observations.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

inline constexpr std::string_view kRawCaptureAbi = "velmorra-recurrence-current-observation-capture-v2";
inline constexpr std::string_view kCandidateProbeDomain = "candidate-current-probes-v1";
inline constexpr std::string_view kVerificationProbeDomain = "independent-verification-current-probes-v1";

struct ValidatedNumericalCapture {
  std::vector<ObservationRowRange> observation_rows;  // one per source current, in source order
  std::vector<std::string> point_sha256s;             // in point order
  std::vector<std::string> kinematic_sha256s;
  std::vector<std::string> parameter_context_sha256s;
  // Per point, one exact value per runtime parameter, in parameter order.
  std::vector<std::vector<UnboundedRational>> parameter_values;
  std::vector<std::uint16_t> current_dimensions;  // in source order
  std::string observation_batch_sha256;
  std::string capture_contract_sha256;
  std::string_view raw_evidence;  // the caller's bytes
  std::size_t point_count = 0;
};

// The object's `key` as a nonzero lowercase SHA-256 digest text: "{label} has no {key} field",
// "{label} must be a string", "{label} must be a lowercase SHA-256 digest", "semantic digest must
// not be all zero".
std::string required_digest_text(const JsonObject& object, std::string_view key, std::string_view label);
// The object's `key` as an array of such texts, in order: "{label} has no {key} field", "{label}
// must be a JSON array", "{label} {key}[{k}] is not a string", and the digest text's messages under
// the name "{label} {key}[{k}]".
std::vector<std::string> required_digest_list(const JsonObject& object, std::string_view key, std::string_view label);

// Checks the capture of `role` ("candidate" or "verification", probe domain `probe_domain`) whose raw
// observation array is `raw_evidence` bytes [observation_start, observation_end), against the
// source semantics and their digest, the runtime-parameter schema digest and count, the seed, the
// requested precision and the role's probe count (at least 2). With L = "{role} raw numerical
// capture", P = "{L} point {i}" and C = "{L} current {j}", InvalidArgument: "{L} must be a JSON
// object", the key-set check's, "{L} probe geometry is inconsistent", "{L} does not contain complete
// point-major current components", "raw recurrence source strategy is unsupported", "{L} does not
// cover every ordered probe slot", "{L} physical probes are not distinct", "{P} parameters are not
// an array", "{P} parameters do not cover every runtime slot", "{L} current census does not match
// source semantics", "{C} must be a JSON object", "{C} dimension or ID disagrees with source
// semantics", and the readers' messages; Integrity: "{P} digest does not match its raw point", "{P}
// kinematic digest does not match its raw binary64 values", "{P} selector context is stale or
// non-deterministic", "{P} parameter-context digest does not match its raw values", "{L} dimension
// digest does not match the raw census", "{L} observation-batch digest does not match raw
// observations", "{L} contract digest does not match raw capture"; and those of the point records,
// selector schedules, parameter decimals and the raw observation array.
ValidatedNumericalCapture validate_raw_numerical_capture(
    std::string_view raw_evidence, std::uint32_t observation_start, std::uint32_t observation_end,
    const JsonValue& capture, std::string_view role, std::string_view probe_domain, std::uint32_t precision_digits,
    std::uint32_t point_count, const NumericalSourceSemantics& semantics, std::string_view source_semantics_sha256,
    std::string_view runtime_parameter_schema_sha256, std::size_t runtime_parameter_count, std::uint64_t seed);

}  // namespace trindle
