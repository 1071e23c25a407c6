/*
 * Checks a numerical evidence document by recomputing what it claims and comparing the results,
 * then returns a record of the agreed values. The raw observation arrays are located first and cut
 * out, so only the remaining metadata becomes a JSON tree, while the captures are validated
 * directly from the document by byte range. Size and token limits come before the work they bound,
 * and each stage supplies inputs to later ones: the source semantics give the current count, the
 * context gives the parameter count, and both captures feed the replay. Supplied digests, counters
 * and rows are compared with the replay before its parts are moved into the result. The JSON
 * comparison helpers serve both the schema check and the row check.
 */
#include "recurrence/numerical_evidence/evidence_driver.hpp"

#include <string>
#include <utility>

#include "common/error.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/direct_lowering_entry.hpp"
#include "recurrence/builder_bridge/direct_template_fields.hpp"
#include "recurrence/builder_bridge/json_fields.hpp"
#include "recurrence/numerical_evidence/candidate_index_record.hpp"
#include "recurrence/numerical_evidence/capture_independence.hpp"
#include "recurrence/numerical_evidence/decision_replay.hpp"
#include "recurrence/numerical_evidence/evidence_json_bounds.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/raw_metadata.hpp"
#include "recurrence/numerical_evidence/relation_certificates.hpp"
#include "recurrence/numerical_evidence/resident_envelopes.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"
#include "recurrence/numerical_evidence/validation_points.hpp"

namespace trindle {
namespace evidence_driver {

constexpr std::string_view kLabel = "numerical relation evidence";

// The 27 fields, in the order in which the driver declares them.
constexpr std::string_view kFields[] = {
    "abi", "requested_mode", "schedule_semantic_digest", "baseline_runtime_layout_digest", "source_semantics",
    "source_semantics_sha256", "runtime_parameter_schema", "runtime_parameter_schema_sha256", "candidate_capture",
    "verification_capture", "certificate_algorithm", "certificate_set_sha256", "precision_digits", "probe_count",
    "verification_probe_count", "relative_tolerance_binary64", "absolute_tolerance_binary64", "seed",
    "candidate_index", "numerical_candidate_count", "verification_rejected_count", "rejected_hypothesis_count",
    "tested_hypothesis_count", "decision_sha256", "rejection_decision_sha256", "certificates", "mappings"};

// Both parses, of the key map and of the metadata, report a read error through this one message.
// Being noreturn, it lets the catch blocks end without a value.
[[noreturn]] void fail_not_json(const JsonReadError& error) {
  fail(ErrorKind::InvalidArgument, "numerical relation evidence is not JSON: {}", error.message());
}

// Requires both values to be integers; evidence_json_equal checks that before calling.
bool integer_equal(const JsonValue& a, const JsonValue& b) {
  if (a.is_unsigned() && b.is_unsigned()) return a.as_unsigned() == b.as_unsigned();
  if (a.is_signed() && b.is_signed()) return a.as_signed() == b.as_signed();
  // One unsigned and one signed: equal only when the signed one is not negative.
  const JsonValue& u = a.is_unsigned() ? a : b;
  const JsonValue& s = a.is_signed() ? a : b;
  // The sign test must come before the cast: -1 converts to 18446744073709551615 and would
  // otherwise equal that unsigned value.
  return s.as_signed() >= 0 && static_cast<std::uint64_t>(s.as_signed()) == u.as_unsigned();
}

// The relation rows of the replay, in decision order.
JsonValue replayed_rows(const NumericalDecisionReplay& replay, bool mappings) {
  // Copies the rows, since the replay is still needed afterwards for the relations in the result.
  JsonArray rows;
  rows.reserve(replay.certificates.size());
  for (const NumericalRelationCertificate& certificate : replay.certificates) {
    rows.push_back(mappings ? certificate.mapping_row : certificate.certificate_row);
  }
  return JsonValue(std::move(rows));
}

bool rows_match(const JsonArray& supplied, const NumericalDecisionReplay& replay, bool mappings) {
  // The size test also keeps the index into the replay's certificates in range. Rows are compared
  // position by position, so the right rows in another order are refused.
  if (supplied.size() != replay.certificates.size()) return false;
  for (std::size_t i = 0; i < supplied.size(); ++i) {
    const NumericalRelationCertificate& certificate = replay.certificates[i];
    if (!evidence_json_equal(supplied[i], mappings ? certificate.mapping_row : certificate.certificate_row)) {
      return false;
    }
  }
  return true;
}

}  // namespace evidence_driver

// Recursive comparison that ignores member order in objects but not element order in arrays. It is
// not plain operator== because integers may be held as signed or unsigned.
bool evidence_json_equal(const JsonValue& a, const JsonValue& b) {
  const bool a_integer = a.is_unsigned() || a.is_signed();
  const bool b_integer = b.is_unsigned() || b.is_signed();
  // Integers are settled before the kinds are compared, since 5 held as signed and 5 held as
  // unsigned must agree. An integer against anything else is unequal, so 5 does not match 5.0.
  if (a_integer || b_integer) return a_integer && b_integer && evidence_driver::integer_equal(a, b);
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const JsonArray& x = a.as_array();
    const JsonArray& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!evidence_json_equal(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const JsonObject& x = a.as_object();
    const JsonObject& y = b.as_object();
    // Unequal member counts end the comparison early, and the lookups below rely on the counts
    // being equal.
    if (x.size() != y.size()) return false;
    for (const auto& [key, value] : x) {
      const JsonValue* other = b.find(key);
      if (other == nullptr || !evidence_json_equal(value, *other)) return false;
    }
    // Equal sizes with every key of `a` found in `b`: the key sets agree unless `a` repeats a key.
    for (const auto& [key, value] : y) {
      // Example: with a = {"k":1,"k":1} and b = {"k":1,"m":2}, the sizes match and the first loop
      // passes, but "m" is not found in a, so the result is false.
      if (a.find(key) == nullptr) return false;
    }
    return true;
  }
  // Only non-integer scalars of the same kind get here, so the values' own equality decides.
  return a == b;
}

// Compares both the schema value and its digest text, so neither can vary alone. The returned
// count comes from the context's defaults, not from the document, and sizes the memory checks and
// captures later.
std::uint64_t check_runtime_parameter_schema(const JsonValue& schema, std::string_view schema_sha256,
                                             const NativeTemplateEvidenceContext& context) {
  if (!evidence_json_equal(schema, context.runtime_parameter_schema) ||
      schema_sha256 != context.runtime_parameter_schema_sha256) {
    fail(ErrorKind::Integrity,
         "recurrence runtime parameter schema/defaults do not match the authenticated native template input");
  }
  return context.runtime_parameter_defaults.size();
}

// Runs the numbered steps strictly in sequence; the first failure leaves by exception, so a partly
// filled record is never returned. When several things are wrong, the order of the steps decides
// which error the caller sees.
NumericalRelationEvidence validate_numerical_relation_evidence(std::string_view document,
                                                               std::optional<std::uint64_t> transport_length,
                                                               const NativeTemplateEvidenceContext& context,
                                                               EvidenceAuthenticationCounters& counters) {
  using namespace builder_bridge;
  using evidence_driver::kLabel;
  // The presence of a transport length is the only sign that the document came from a compressed
  // envelope. It selects the generation boundary, the token budget and the envelope checks below.
  const bool compressed = transport_length.has_value();
  const std::uint64_t length = document.size();

  // 1-3: the generation boundary, the lexical bounds and, for plain evidence, the pre-metadata envelope.
  const std::uint64_t generation_boundary =
      compressed ? kCompressedEvidenceGenerationBoundaryBytes : kEvidencePlainGenerationBoundaryBytes;
  // An empty document is refused with the same message as an oversized one. A length exactly at
  // the boundary passes.
  if (length == 0 || length > generation_boundary) {
    fail(ErrorKind::InvalidArgument, "numerical relation evidence is outside its explicit {}-byte generation boundary",
         generation_boundary);
  }
  // This bound on tokens runs over the whole document, before the key map is read.
  const std::uint64_t token_count =
      check_evidence_json_bounds(document, compressed ? kCompressedEvidenceTokenBudget : kPlainEvidenceTokenBudget);
  // The compressed form has its first envelope check later, once the metadata size is known.
  if (!compressed) check_pre_metadata_envelope(length, token_count);

  // 4-5: the raw observation arrays, located through the top-level key map, which is then released.
  RawObservationArrayRanges ranges;
  {
    // The key map lives only in this block, so its memory is gone before the metadata is copied
    // and parsed; only four offsets survive.
    RawEvidenceKeyMap top_level;
    try {
      top_level = read_raw_evidence_key_map(document);
    } catch (const JsonReadError& error) {
      evidence_driver::fail_not_json(error);
    }
    const auto [candidate_start, candidate_end] =
        locate_raw_capture_observations(top_level, document, "candidate_capture");
    const auto [verification_start, verification_end] =
        locate_raw_capture_observations(top_level, document, "verification_capture");
    // The candidate array must end before the verification array starts. With candidate 100 to 400
    // and verification 380 to 900, 400 > 380 fails; two captures in swapped order fail in the same
    // way. Later steps take the ranges in this order.
    if (candidate_end > verification_start) {
      fail(ErrorKind::InvalidArgument, "raw numerical observation arrays overlap or are not canonical");
    }
    ranges = {candidate_start, candidate_end, verification_start, verification_end};
  }

  // 6-9: the metadata document, bounded, parsed and proven canonical.
  const std::uint64_t metadata_length = raw_metadata_size(length, ranges);
  // The token count is not known yet, so 0 stands in for it here; the same check is repeated with
  // the real count once the text has been scanned.
  if (compressed) check_pre_shape_envelope(length, *transport_length, metadata_length, 0);
  JsonValue metadata;
  std::uint64_t metadata_token_count = 0;
  {
    // The text is needed only for the token scan, the parse and the canonical comparison, and is
    // released at the end of this block. The parsed tree outlives it.
    const std::string metadata_text = materialize_raw_metadata(document, ranges);
    metadata_token_count = check_evidence_json_bounds(metadata_text, kEvidenceMetadataTokenBudget);
    if (compressed) check_pre_shape_envelope(length, *transport_length, metadata_length, metadata_token_count);
    try {
      metadata = parse_json_document(metadata_text);
    } catch (const JsonReadError& error) {
      evidence_driver::fail_not_json(error);
    }
    // Compares the parsed tree with the text it came from, so this must happen while that text
    // still exists.
    check_canonical_metadata(metadata, metadata_text, "numerical relation evidence metadata");
  }

  // 10-12: the field set, the ABI and the mode.
  const JsonObject& object = json_as_object(metadata, kLabel);
  // The field set is checked before any single field is read, so a document with a wrong set fails
  // here and not at whichever field is reached first.
  check_direct_template_fields(object, std::span<const std::string_view>(evidence_driver::kFields),
                               std::span<const std::string_view>(), kLabel);
  json_expect_str(object, "abi", kNumericalRelationEvidenceAbi, kLabel);
  const RelationDiscoveryMode mode =
      parse_relation_discovery_mode(json_required_str(object, "requested_mode", "numerical relation evidence mode"));
  // Off is a mode the parser can return, but it contradicts the presence of evidence, so it needs
  // its own refusal.
  if (mode == RelationDiscoveryMode::Off) {
    fail(ErrorKind::InvalidArgument, "off mode cannot carry numerical relation evidence");
  }

  // 13: the source semantics under their three digests.
  std::string schedule_semantic_digest =
      required_digest_text(object, "schedule_semantic_digest", "numerical relation schedule digest");
  std::string baseline_runtime_layout_digest =
      required_digest_text(object, "baseline_runtime_layout_digest", "numerical relation baseline layout digest");
  std::string source_semantics_sha256 =
      required_digest_text(object, "source_semantics_sha256", "numerical relation source semantics");
  // The three digests are read first because the semantics are checked against them. The resulting
  // current count feeds the memory shape below.
  const NumericalSourceSemantics semantics =
      read_numerical_source_semantics(json_required_field(object, "source_semantics", kLabel), source_semantics_sha256,
                                      schedule_semantic_digest, baseline_runtime_layout_digest, context);

  // 14-16: the runtime-parameter schema, the certificate algorithm and the probe geometry.
  std::string runtime_parameter_schema_sha256 =
      required_digest_text(object, "runtime_parameter_schema_sha256", "recurrence runtime parameter schema");
  const std::uint64_t parameter_count = check_runtime_parameter_schema(
      json_required_field(object, "runtime_parameter_schema", kLabel), runtime_parameter_schema_sha256, context);
  const std::string_view algorithm =
      json_required_nonempty_str(object, "certificate_algorithm", "numerical relation certificate algorithm");
  // A single algorithm is supported, so the record can later store the constant in place of the
  // supplied text.
  if (algorithm != kNumericalCertificateAlgorithm) {
    fail(ErrorKind::InvalidArgument, "numerical relation evidence uses an unsupported certificate algorithm");
  }
  const std::uint32_t precision_digits = json_required_u32(object, "precision_digits", "numerical relation precision");
  const std::uint32_t probe_count = json_required_u32(object, "probe_count", "numerical relation candidate probe count");
  const std::uint32_t verification_probe_count =
      json_required_u32(object, "verification_probe_count", "numerical relation verification probe count");

  // 17: the memory shape, before any capture is read.
  if (compressed) {
    // Nothing is taken from this call, so it matters here only for the failure it may raise. The
    // compressed form has no wire boundary to compare with.
    sequential_spool_geometry(semantics.currents, probe_count, verification_probe_count, parameter_count);
  } else {
    const std::uint64_t wire_boundary =
        shape_dependent_wire_boundary(semantics.currents, probe_count, verification_probe_count, parameter_count);
    // Probe counts come from the document, so the permitted length is computed from them together
    // with the current and parameter counts. A length equal to the boundary passes.
    if (length > wire_boundary) {
      fail(ErrorKind::InvalidArgument,
           "numerical relation evidence exceeds its authenticated {}-byte shape-dependent wire boundary", wire_boundary);
    }
  }
  // Both forms pass this check, and it has to precede the capture validation, which is where the
  // observations are first read.
  check_streaming_envelope(length, transport_length, metadata_length, metadata_token_count, semantics.currents,
                           probe_count, verification_probe_count, parameter_count);

  // 18-19: the tolerances and the seed.
  constexpr std::string_view relative_label = "numerical relation relative tolerance encoding";
  constexpr std::string_view absolute_label = "numerical relation absolute tolerance encoding";
  const std::string_view relative_text = json_required_str(object, "relative_tolerance_binary64", relative_label);
  // The parse yields both a double and an exact value: the replay uses the exact one together with
  // the original text, and the record keeps the double.
  const CanonicalBinary64 relative = parse_canonical_nonnegative_binary64(relative_label, relative_text);
  const std::string_view absolute_text = json_required_str(object, "absolute_tolerance_binary64", absolute_label);
  const CanonicalBinary64 absolute = parse_canonical_nonnegative_binary64(absolute_label, absolute_text);
  // One tolerance may be zero, for example relative 0 with a positive absolute tolerance. Each
  // zero is well formed by itself, so the pair is refused as Integrity and not as InvalidArgument.
  if (relative.value == 0.0 && absolute.value == 0.0) {
    fail(ErrorKind::Integrity, "numerical relation tolerances cannot both be zero");
  }
  // One seed serves both captures; they are told apart by their probe domains.
  const std::uint64_t seed = read_evidence_seed(object, "numerical relation seed");

  // 20-22: both captures, their independence and their parameter probes.
  const ValidatedNumericalCapture candidate = validate_raw_numerical_capture(
      document, ranges.candidate_start, ranges.candidate_end, json_required_field(object, "candidate_capture", kLabel),
      "candidate", kCandidateProbeDomain, precision_digits, probe_count, semantics, source_semantics_sha256,
      runtime_parameter_schema_sha256, parameter_count, seed);
  // Takes the same semantics, schema digest, precision and seed as the candidate, but its own byte
  // range, probe domain and probe count.
  const ValidatedNumericalCapture verification = validate_raw_numerical_capture(
      document, ranges.verification_start, ranges.verification_end,
      json_required_field(object, "verification_capture", kLabel), "verification", kVerificationProbeDomain,
      precision_digits, verification_probe_count, semantics, source_semantics_sha256, runtime_parameter_schema_sha256,
      parameter_count, seed);
  // Needs both captures, so it follows their separate validation and comes before the replay uses
  // either of them.
  verify_capture_independence_and_parameter_probes(candidate, verification, context.runtime_parameter_defaults, seed);

  // 23: the decision chain.
  NumericalDecisionReplay replay = replay_numerical_decision_chain(
      semantics, candidate, verification, precision_digits, seed, relative.exact, absolute.exact, relative_text,
      absolute_text, runtime_parameter_schema_sha256, algorithm, counters);

  // 24-29: every claim against the replay.
  const std::string decision_sha256 = required_digest_text(object, "decision_sha256", "numerical relation decision chain");
  // The supplied digest is compared with the one the replay computed, never used as an input to
  // it. The message shows both values, which helps to find where two chains diverge.
  if (decision_sha256 != replay.census_sha256) {
    fail(ErrorKind::Integrity,
         "numerical relation decision digest was not derived from every raw hypothesis: supplied {}, derived {}",
         decision_sha256, replay.census_sha256);
  }
  const std::string rejection_sha256 =
      required_digest_text(object, "rejection_decision_sha256", "numerical relation rejection decision chain");
  if (rejection_sha256 != replay.rejection_tail_sha256) {
    fail(ErrorKind::Integrity, "numerical relation rejection digest was not derived from every rejected raw hypothesis");
  }
  // Each name serves both as the JSON key to read and as the text in the error, so the pairing
  // with the derived count is stated once.
  const std::pair<std::string_view, std::uint64_t> counts[] = {
      {"numerical_candidate_count", replay.numerical_candidate_count},
      {"verification_rejected_count", replay.verification_rejected_count},
      {"tested_hypothesis_count", replay.tested_hypothesis_count},
      {"rejected_hypothesis_count", replay.rejected_hypothesis_count}};
  for (const auto& [name, derived] : counts) {
    if (json_required_count(object, name, "numerical relation evidence counter") != derived) {
      fail(ErrorKind::Integrity, "numerical relation evidence {} was not derived from raw observations", name);
    }
  }
  check_candidate_index_record(json_required_field(object, "candidate_index", kLabel), replay);
  const JsonArray& certificates = json_required_array(object, "certificates", "numerical relation certificates");
  const JsonArray& mappings = json_required_array(object, "mappings", "numerical relation mappings");
  // The flag selects the row type: false compares certificate rows, true mapping rows. Both lists
  // must be as long as the replay's certificate list.
  if (!evidence_driver::rows_match(certificates, replay, false) || !evidence_driver::rows_match(mappings, replay, true)) {
    fail(ErrorKind::Integrity, "numerical relation certificates or mappings were not derived from raw observations");
  }
  // The set is built from the replay's rows, not from the supplied ones, so the digest depends on
  // derived data alone. The ABI string is hashed with the rows, which binds the digest to this set
  // format.
  JsonObject relation_set;
  relation_set.emplace_back("abi", JsonValue(std::string(kNumericalRelationSetAbi)));
  relation_set.emplace_back("certificates", evidence_driver::replayed_rows(replay, false));
  relation_set.emplace_back("mappings", evidence_driver::replayed_rows(replay, true));
  constexpr std::string_view set_label = "numerical relation certificate set";
  const std::string derived_set_sha256 = canonical_json_sha256_hex(key_ordered_object(std::move(relation_set)), set_label);
  std::string certificate_set_sha256 = required_digest_text(object, "certificate_set_sha256", set_label);
  // Matching rows do not make this check redundant: the supplied digest is a separate claim and is
  // copied into the record.
  if (certificate_set_sha256 != derived_set_sha256) {
    fail(ErrorKind::Integrity, "numerical relation certificate-set digest does not match native raw-evidence replay");
  }

  // 30: the record.
  NumericalRelationEvidence evidence;
  // Moving starts only here, after the last comparison, because these strings and the replay's
  // digests are emptied or left unspecified by it.
  evidence.schedule_semantic_digest = std::move(schedule_semantic_digest);
  evidence.baseline_runtime_layout_digest = std::move(baseline_runtime_layout_digest);
  evidence.source_semantics_sha256 = std::move(source_semantics_sha256);
  evidence.runtime_parameter_schema_sha256 = std::move(runtime_parameter_schema_sha256);
  // The captures are const, so their batch digests are copied.
  evidence.candidate_observation_batch_sha256 = candidate.observation_batch_sha256;
  evidence.verification_observation_batch_sha256 = verification.observation_batch_sha256;
  evidence.decision_sha256 = std::move(replay.census_sha256);
  evidence.rejection_decision_sha256 = std::move(replay.rejection_tail_sha256);
  evidence.certificate_algorithm = std::string(kNumericalCertificateAlgorithm);
  evidence.certificate_set_sha256 = std::move(certificate_set_sha256);
  evidence.relations.reserve(replay.certificates.size());
  for (NumericalRelationCertificate& certificate : replay.certificates) {
    // Takes only the relation out of each certificate; its two rows have already been compared and
    // hashed. The relations keep the replay's order.
    evidence.relations.push_back(std::move(certificate.relation));
  }
  evidence.relative_tolerance = relative.value;
  evidence.absolute_tolerance = absolute.value;
  evidence.seed = seed;
  // The counters are plain integers taken from the replay, so the moves above do not affect them,
  // and they equal the supplied counts already checked.
  evidence.numerical_candidate_count = replay.numerical_candidate_count;
  evidence.verification_rejected_count = replay.verification_rejected_count;
  evidence.rejected_hypothesis_count = replay.rejected_hypothesis_count;
  evidence.tested_hypothesis_count = replay.tested_hypothesis_count;
  evidence.precision_digits = precision_digits;
  evidence.probe_count = probe_count;
  evidence.verification_probe_count = verification_probe_count;
  // The mode is stored as its numeric value; Off cannot occur here because it was refused earlier.
  evidence.requested_mode = static_cast<std::uint8_t>(mode);
  return evidence;
}

}  // namespace trindle
