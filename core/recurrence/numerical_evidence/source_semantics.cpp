/*
 * Turns the evidence's source-semantics JSON into a NumericalSourceSemantics, throwing at the
 * first check that fails. The object's form, its digest and its agreement with the caller's values
 * come first, and only then are the currents read, one by one, through read_current. The selector
 * schedule is copied out without being interpreted, because its form depends on the strategy and
 * the selector-context code checks it when a point is resolved.
 */
#include "recurrence/numerical_evidence/source_semantics.hpp"

#include <limits>

#include "common/error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/direct_template_fields.hpp"
#include "recurrence/builder_bridge/json_fields.hpp"

namespace trindle {
namespace source_semantics {

using namespace builder_bridge;

constexpr std::string_view kLabel = "recurrence numerical source semantics";
constexpr std::size_t kContractWidth = 9;
// The contract is a positional array, and these are zero-based positions in it. Only the two
// elements named here are interpreted; the other seven matter through the canonical text kept for
// the whole array.
constexpr std::size_t kDimensionElement = 3;
constexpr std::size_t kSelectorDomainElement = 5;

// resolve_point_selector_context branches on the same three strings, so a strategy added here also
// needs a branch there, or its points fail as unsupported.
bool is_supported_strategy(std::string_view strategy) {
  return strategy == "all-flow-union" || strategy == "contracted-color-union" || strategy == "topology-replay";
}

NumericalSourceCurrent read_current(const JsonValue& value, std::uint64_t position) {
  const std::string label = fmt::format("recurrence numerical source current {}", position);
  const JsonObject& object = json_as_object(value, label);
  check_direct_template_fields(object, {"current_id", "is_source", "contract"}, label);
  NumericalSourceCurrent current;
  current.current_id = json_required_u32(object, "current_id", label);
  // IDs must run 0, 1, 2 and so on in list order, so a gap, a duplicate or a reordering fails
  // here. This lets a current ID serve directly as an index into the currents vector.
  if (current.current_id != position) {
    fail(ErrorKind::InvalidArgument, "{} has non-canonical current ID {}", label, current.current_id);
  }
  const JsonValue& is_source = json_required_field(object, "is_source", label);
  if (!is_source.is_bool()) fail(ErrorKind::InvalidArgument, "{} source flag is not boolean", label);
  current.is_source = is_source.as_bool();
  const JsonValue& contract = json_required_field(object, "contract", label);
  if (!contract.is_array()) fail(ErrorKind::InvalidArgument, "{} contract is not an array", label);
  const JsonArray& elements = contract.as_array();
  if (elements.size() != kContractWidth) fail(ErrorKind::InvalidArgument, "{} contract width is not nine", label);
  const JsonValue& dimension = elements[kDimensionElement];
  if (!dimension.is_unsigned()) fail(ErrorKind::InvalidArgument, "{} dimension is not unsigned", label);
  // The range is tested on the wide value before the cast below. Cast first, 65536 would turn into
  // 0 and 65537 into 1, and the latter would pass as a valid dimension.
  if (dimension.as_unsigned() > std::numeric_limits<std::uint16_t>::max()) {
    fail(ErrorKind::InvalidArgument, "{} dimension exceeds u16", label);
  }
  if (dimension.as_unsigned() == 0) fail(ErrorKind::InvalidArgument, "{} dimension is zero", label);
  current.dimension = static_cast<std::uint16_t>(dimension.as_unsigned());
  const JsonValue& domain = elements[kSelectorDomainElement];
  // One message covers both a wrong type and a value too large. Unlike the dimension, a selector
  // domain of zero is accepted.
  if (!domain.is_unsigned() || domain.as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "{} selector domain is not u32", label);
  }
  current.selector_domain = static_cast<std::uint32_t>(domain.as_unsigned());
  // The text covers all nine elements, including those not interpreted above, so whole contracts
  // can be compared as strings.
  current.contract_canonical_json = canonical_json_bytes(contract, label);
  return current;
}

}  // namespace source_semantics

NumericalSourceSemantics read_numerical_source_semantics(const JsonValue& value, std::string_view source_semantics_sha256,
                                                         std::string_view schedule_semantic_digest,
                                                         std::string_view baseline_runtime_layout_digest,
                                                         const NativeTemplateEvidenceContext& context) {
  using namespace builder_bridge;
  constexpr std::string_view label = source_semantics::kLabel;
  const JsonObject& object = json_as_object(value, label);
  check_direct_template_fields(object,
                        {"abi", "process_id", "strategy", "schedule_semantic_digest", "baseline_runtime_layout_digest",
                         "selector_schedule", "currents"},
                        label);
  json_expect_str(object, "abi", "velmorra-recurrence-numerical-current-source-v3", label);
  // The digest covers the whole object, so a change in any field alters it, even in one this
  // function does not interpret. The comparison is textual, so the expected digest must use the
  // same hex form. Key set and abi are checked earlier, so an object of the wrong form reports
  // InvalidArgument rather than Integrity.
  if (canonical_json_sha256_hex(value, label) != source_semantics_sha256) {
    fail(ErrorKind::Integrity, "recurrence numerical source-semantics digest does not match its raw payload");
  }
  json_expect_str(object, "schedule_semantic_digest", schedule_semantic_digest, label);
  json_expect_str(object, "baseline_runtime_layout_digest", baseline_runtime_layout_digest, label);
  json_expect_str(object, "process_id", context.process_id, label);
  // validate_validation_point needs a nonempty particle list as long as this leg list, so with no
  // legs no validation point could pass.
  if (context.physical_external_legs.empty()) {
    fail(ErrorKind::InvalidArgument, "authenticated recurrence process has no physical external particles");
  }
  const std::string_view strategy = json_required_nonempty_str(object, "strategy", label);
  if (!source_semantics::is_supported_strategy(strategy)) {
    fail(ErrorKind::InvalidArgument, "raw recurrence source has an unsupported strategy");
  }
  const JsonArray& currents = json_required_array(object, "currents", "recurrence numerical source currents");
  NumericalSourceSemantics semantics;
  semantics.currents.reserve(currents.size());
  for (std::size_t i = 0; i < currents.size(); ++i) {
    semantics.currents.push_back(source_semantics::read_current(currents[i], i));
  }
  semantics.selector_schedule = json_required_field(object, "selector_schedule", label);
  semantics.process_id = context.process_id;
  semantics.physical_external_legs = context.physical_external_legs;
  // The local strategy is only a view, so the result takes its own copy of the characters.
  semantics.strategy = std::string(strategy);
  semantics.document = value;
  return semantics;
}

}  // namespace trindle
