/*
 * Checks one capture against inputs the caller supplies: the source semantics, the schema and
 * semantics digests, the seed and the probe geometry. Control runs from the outside in: key set
 * and header members first, then list lengths, then each point with its contexts, then the census
 * of currents, the raw observation text and finally the two digests that cover the whole. Later
 * steps lean on earlier ones, since list lengths are settled before any index is used and the
 * closing digests are built from lists whose entries were already matched to raw values. The first
 * failure throws, so a result is returned only when every step has passed.
 */
#include "recurrence/numerical_evidence/raw_capture.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/direct_template_fields.hpp"
#include "recurrence/builder_bridge/json_fields.hpp"
#include "recurrence/numerical_evidence/checked_iterators.hpp"
#include "recurrence/numerical_evidence/raw_array_digests.hpp"
#include "recurrence/numerical_evidence/selector_contexts.hpp"
#include "recurrence/numerical_evidence/validation_points.hpp"

namespace trindle {
namespace raw_capture {

using namespace builder_bridge;

// A capture naming any other evaluator is refused.
constexpr std::string_view kEvaluator = "recurrence-direct-plan-decimal-quillara-exact";
// Part of the hashed parameter context, so changing this text changes every parameter-context
// digest.
constexpr std::string_view kParameterContextAbi = "velmorra-recurrence-parameter-context-v1";

// The context policy each source strategy's captures are taken under, or none.
std::optional<std::string_view> context_policy_of(std::string_view strategy) {
  // Matching is on the exact strategy text. For any other text the result is empty, which the
  // caller turns into the unsupported-strategy failure.
  if (strategy == "all-flow-union") return "seeded-helicity-per-selector-domain-and-physical-point-v1";
  if (strategy == "topology-replay") return "seeded-replay-target-per-physical-point-v1";
  if (strategy == "contracted-color-union") return "fixed-contracted-source-schedule-v1";
  return std::nullopt;
}

JsonValue text(std::string_view value) { return JsonValue(std::string(value)); }

// Keeps the order of `texts`. The lists built here are hashed as part of the contract, where a
// different order would give a different digest.
JsonValue text_array(const std::vector<std::string>& texts) {
  JsonArray elements;
  elements.reserve(texts.size());
  for (const std::string& t : texts) elements.emplace_back(t);
  return JsonValue(std::move(elements));
}

// Sorts views rather than the strings, so the caller's list keeps its point order. Sorting brings
// equal texts next to each other, where one pass over neighbours finds them; an empty or
// one-element list counts as distinct.
bool all_distinct(const std::vector<std::string>& texts) {
  std::vector<std::string_view> sorted(texts.begin(), texts.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

}  // namespace raw_capture

// The parse is called only for its check and its result is dropped; what is returned is a copy of
// the text itself, ready for comparison with recomputed hex digests.
std::string required_digest_text(const JsonObject& object, std::string_view key, std::string_view label) {
  const std::string_view text = builder_bridge::json_required_str(object, key, label);
  builder_bridge::parse_nonzero_sha256_hex(text, label);
  return std::string(text);
}

// The iterator holds the address of `slot`, and the collector is given the same slot, so `slot`
// has to be declared first and live through the call.
std::vector<std::string> required_digest_list(const JsonObject& object, std::string_view key, std::string_view label) {
  const JsonArray& elements = builder_bridge::json_required_array(object, key, label);
  std::optional<TrindleError> slot;
  JsonElementIterator iterator{.elements = elements, .index = 0, .label = label, .member = key, .error_slot = &slot};
  return collect_checked_list(iterator, slot, sha256_hex_array_next);
}

// `capture` supplies the parsed members, while the observations are read straight from the given
// byte range of `raw_evidence`.
ValidatedNumericalCapture validate_raw_numerical_capture(
    std::string_view raw_evidence, std::uint32_t observation_start, std::uint32_t observation_end,
    const JsonValue& capture, std::string_view role, std::string_view probe_domain, std::uint32_t precision_digits,
    std::uint32_t point_count, const NumericalSourceSemantics& semantics, std::string_view source_semantics_sha256,
    std::string_view runtime_parameter_schema_sha256, std::size_t runtime_parameter_count, std::uint64_t seed) {
  using namespace builder_bridge;
  const std::string L = fmt::format("{} raw numerical capture", role);

  const JsonObject& object = json_as_object(capture, L);
  // "observations" must be present as a key, but its value is never read from this object; the
  // rows come from the raw byte range further down.
  check_direct_template_fields(object,
                        {"abi", "precision_digits", "point_count", "point_sha256s", "kinematic_sha256s",
                         "parameter_contexts", "parameter_context_sha256s", "context_sha256s", "points", "current_count",
                         "runtime_parameter_schema_sha256", "source_semantics_sha256", "observation_batch_sha256",
                         "capture_contract_sha256", "context_policy", "complete_current_components", "point_major",
                         "current_dimensions_sha256", "evaluator", "kinematic_binary64", "selector_contexts",
                         "current_dimensions", "observations"},
                        L);
  json_expect_str(object, "abi", kRawCaptureAbi, L);
  if (json_required_u32(object, "precision_digits", L) != precision_digits) {
    fail(ErrorKind::InvalidArgument, "{} probe geometry is inconsistent", L);
  }
  // Agreement with the caller is not enough: a count of 1 is refused even when both sides say 1.
  if (json_required_u32(object, "point_count", L) != point_count || point_count < 2) {
    fail(ErrorKind::InvalidArgument, "{} probe geometry is inconsistent", L);
  }
  json_expect_str(object, "runtime_parameter_schema_sha256", runtime_parameter_schema_sha256, L);
  json_expect_str(object, "source_semantics_sha256", source_semantics_sha256, L);
  json_expect_str(object, "evaluator", raw_capture::kEvaluator, L);
  const bool complete = json_required_bool(object, "complete_current_components", L);
  const bool point_major = json_required_bool(object, "point_major", L);
  if (!complete || !point_major) {
    fail(ErrorKind::InvalidArgument, "{} does not contain complete point-major current components", L);
  }
  // The policy follows from the source strategy, not from the capture, and the same value goes
  // into the contract digest at the end.
  const std::optional<std::string_view> policy = raw_capture::context_policy_of(semantics.strategy);
  if (!policy) fail(ErrorKind::InvalidArgument, "raw recurrence source strategy is unsupported");
  json_expect_str(object, "context_policy", *policy, L);

  const JsonArray& points = json_required_array(object, "points", L);
  std::vector<std::string> point_sha256s = required_digest_list(object, "point_sha256s", L);
  const JsonArray& kinematics = json_required_array(object, "kinematic_binary64", L);
  std::vector<std::string> kinematic_sha256s = required_digest_list(object, "kinematic_sha256s", L);
  const JsonArray& selector_contexts = json_required_array(object, "selector_contexts", L);
  const std::vector<std::string> context_sha256s = required_digest_list(object, "context_sha256s", L);
  const JsonArray& parameter_contexts = json_required_array(object, "parameter_contexts", L);
  std::vector<std::string> parameter_context_sha256s = required_digest_list(object, "parameter_context_sha256s", L);
  const std::size_t n = point_count;
  // These lists run in parallel, entry i of each describing point i. Settling all eight lengths
  // here is what keeps the indexing in the loop below within bounds.
  if (points.size() != n || point_sha256s.size() != n || kinematics.size() != n || kinematic_sha256s.size() != n ||
      selector_contexts.size() != n || context_sha256s.size() != n || parameter_contexts.size() != n ||
      parameter_context_sha256s.size() != n) {
    fail(ErrorKind::InvalidArgument, "{} does not cover every ordered probe slot", L);
  }
  // Compares the declared digests; the loop then ties each one to its raw value, which carries the
  // distinctness over to the points themselves. Kinematics are tested separately, because two
  // different point records could still share the same binary64 values. Selector and parameter
  // contexts may repeat.
  if (!raw_capture::all_distinct(point_sha256s) || !raw_capture::all_distinct(kinematic_sha256s)) {
    fail(ErrorKind::InvalidArgument, "{} physical probes are not distinct", L);
  }

  ValidatedNumericalCapture result;
  result.parameter_values.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string P = fmt::format("{} point {}", L, i);
    if (canonical_json_sha256_hex(points[i], fmt::format("{} record", P)) != point_sha256s[i]) {
      fail(ErrorKind::Integrity, "{} digest does not match its raw point", P);
    }
    // The expected draw depends on the seed, the probe domain and the index, so a valid point
    // moved to another slot is still held to that slot's own draw.
    validate_validation_point(points[i], kinematics[i], semantics, seeded_point_draw(seed, probe_domain, i), P);
    if (canonical_json_sha256_hex(kinematics[i], fmt::format("{} binary64 kinematics", P)) != kinematic_sha256s[i]) {
      fail(ErrorKind::Integrity, "{} kinematic digest does not match its raw binary64 values", P);
    }
    // Two conditions share one message: the selector must equal the one rebuilt for this slot, and
    // its declared digest must match it.
    const JsonValue expected_selector = resolve_point_selector_context(semantics, seed, probe_domain, i);
    if (selector_contexts[i] != expected_selector ||
        canonical_json_sha256_hex(selector_contexts[i], fmt::format("{} selector", P)) != context_sha256s[i]) {
      fail(ErrorKind::Integrity, "{} selector context is stale or non-deterministic", P);
    }
    const JsonValue& parameters = parameter_contexts[i];
    if (!parameters.is_array()) fail(ErrorKind::InvalidArgument, "{} parameters are not an array", P);
    if (parameters.as_array().size() != runtime_parameter_count) {
      fail(ErrorKind::InvalidArgument, "{} parameters do not cover every runtime slot", P);
    }
    // These exact values are for the result. The digest below is taken over the parameter array as
    // supplied, not over the rationals.
    std::vector<UnboundedRational> values = collect_evidence_parameter_rationals(parameters.as_array(), P);
    // Hashing the values together with the domain, index, point digest and schema digest binds
    // them to one slot: the same values at point 0 and point 1 have different digests.
    JsonObject context;
    context.emplace_back("abi", raw_capture::text(raw_capture::kParameterContextAbi));
    context.emplace_back("domain", raw_capture::text(probe_domain));
    context.emplace_back("point_index", JsonValue(std::uint64_t{i}));
    context.emplace_back("point_sha256", raw_capture::text(point_sha256s[i]));
    context.emplace_back("runtime_parameter_schema_sha256", raw_capture::text(runtime_parameter_schema_sha256));
    context.emplace_back("values", parameters);
    if (canonical_json_sha256_hex(key_ordered_object(std::move(context)), fmt::format("{} parameter context", P)) !=
        parameter_context_sha256s[i]) {
      fail(ErrorKind::Integrity, "{} parameter-context digest does not match its raw values", P);
    }
    result.parameter_values.push_back(std::move(values));
  }

  const std::size_t current_count = semantics.currents.size();
  const JsonArray& census = json_required_array(object, "current_dimensions", L);
  // The size comparison has to come before the loop below, which uses one index for both the
  // census and the source currents.
  if (census.size() != current_count || json_required_u32(object, "current_count", L) != current_count) {
    fail(ErrorKind::InvalidArgument, "{} current census does not match source semantics", L);
  }
  // The expected row texts come from the source semantics, so the rows are held to the source
  // currents independently of the census entries checked next.
  result.observation_rows = parse_raw_observation_array(raw_evidence, observation_start, observation_end,
                                                        semantics.currents, current_count, point_count, L);
  result.current_dimensions.reserve(current_count);
  JsonObject census_object;
  census_object.reserve(current_count);
  for (std::size_t j = 0; j < current_count; ++j) {
    const std::string C = fmt::format("{} current {}", L, j);
    const JsonObject& entry = json_as_object(census[j], C);
    check_direct_template_fields(entry, {"current_id", "dimension"}, C);
    const std::uint32_t id = json_required_u32(entry, "current_id", C);
    const std::uint32_t dimension = json_required_u32(entry, "dimension", C);
    const NumericalSourceCurrent& current = semantics.currents[j];
    if (id != current.current_id || dimension != current.dimension) {
      fail(ErrorKind::InvalidArgument, "{} dimension or ID disagrees with source semantics", C);
    }
    // Stores the dimension from the semantics; the check above has just shown it equal to the one
    // read.
    result.current_dimensions.push_back(current.dimension);
    // The name is the position j, not the current ID. Currents with IDs 4 and 9 and dimensions 2
    // and 4 are hashed as {"0":2,"1":4}. From eleven currents on, text order differs from position
    // order ("10" sorts before "2"), hence the key ordering before hashing.
    census_object.emplace_back(fmt::format_int(j).str(), JsonValue(std::uint64_t{dimension}));
  }
  const std::string census_sha256 = required_digest_text(object, "current_dimensions_sha256", L);
  if (canonical_json_sha256_hex(key_ordered_object(std::move(census_object)), fmt::format("{} dimensions", L)) !=
      census_sha256) {
    fail(ErrorKind::Integrity, "{} dimension digest does not match the raw census", L);
  }

  result.observation_batch_sha256 = required_digest_text(object, "observation_batch_sha256", L);
  // Covers the raw bytes of the observation array together with the point, selector and parameter
  // digests, so the same observations under other contexts do not match.
  if (observation_batch_sha256_hex(raw_evidence, observation_start, observation_end, source_semantics_sha256,
                                   runtime_parameter_schema_sha256, point_sha256s, context_sha256s,
                                   parameter_context_sha256s, fmt::format("{} observation batch", L)) !=
      result.observation_batch_sha256) {
    fail(ErrorKind::Integrity, "{} observation-batch digest does not match raw observations", L);
  }

  result.capture_contract_sha256 = required_digest_text(object, "capture_contract_sha256", L);
  // The contract is rebuilt from the caller's values and the lists verified above. The selector
  // digests go in as "selector_context_sha256s", although the capture calls them
  // "context_sha256s"; the names are hashed too, so both spellings must stay.
  JsonObject contract;
  contract.emplace_back("abi", raw_capture::text(kRawCaptureAbi));
  contract.emplace_back("precision_digits", JsonValue(std::uint64_t{precision_digits}));
  contract.emplace_back("source_semantics_sha256", raw_capture::text(source_semantics_sha256));
  contract.emplace_back("runtime_parameter_schema_sha256", raw_capture::text(runtime_parameter_schema_sha256));
  contract.emplace_back("point_sha256s", raw_capture::text_array(point_sha256s));
  contract.emplace_back("kinematic_sha256s", raw_capture::text_array(kinematic_sha256s));
  contract.emplace_back("selector_context_sha256s", raw_capture::text_array(context_sha256s));
  contract.emplace_back("parameter_context_sha256s", raw_capture::text_array(parameter_context_sha256s));
  // A copy of the whole census array with its IDs, unlike the position-keyed object hashed for the
  // dimension digest.
  contract.emplace_back("current_dimensions", JsonValue(census));
  contract.emplace_back("observation_batch_sha256", raw_capture::text(result.observation_batch_sha256));
  contract.emplace_back("context_policy", raw_capture::text(*policy));
  if (canonical_json_sha256_hex(key_ordered_object(std::move(contract)), fmt::format("{} contract", L)) !=
      result.capture_contract_sha256) {
    fail(ErrorKind::Integrity, "{} contract digest does not match raw capture", L);
  }

  // The moves come last because the batch and contract digests above still read these lists.
  result.point_sha256s = std::move(point_sha256s);
  result.kinematic_sha256s = std::move(kinematic_sha256s);
  result.parameter_context_sha256s = std::move(parameter_context_sha256s);
  // Only a view: the evidence text must outlive the result, and the offsets in `observation_rows`
  // count from its first byte.
  result.raw_evidence = raw_evidence;
  result.point_count = n;
  return result;
}

}  // namespace trindle
