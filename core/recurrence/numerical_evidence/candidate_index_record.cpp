/*
 * Compares a JSON record describing the candidate search with the counts a replay produced. The
 * key set and the fixed texts are checked first, then each count is read and compared in table
 * order. Problems of form are reported as InvalidArgument, while a well-formed count that
 * disagrees is an Integrity error.
 */
#include "recurrence/numerical_evidence/candidate_index_record.hpp"

#include <algorithm>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/builder_bridge/direct_template_fields.hpp"
#include "recurrence/builder_bridge/json_fields.hpp"

namespace trindle {

// Scans the members in order and takes the first with this name. The type error carries only the
// label, not the field name, so callers needing to tell fields apart must do so through `label`.
std::uint64_t json_required_count(const JsonObject& object, std::string_view name, std::string_view label) {
  const auto member =
      std::find_if(object.begin(), object.end(), [&](const JsonMember& candidate) { return candidate.first == name; });
  if (member == object.end()) fail(ErrorKind::InvalidArgument, "{} has no {} field", label, quoted(name));
  if (!member->second.is_unsigned()) fail(ErrorKind::InvalidArgument, "{} must be a nonnegative usize", label);
  return member->second.as_unsigned();
}

void check_candidate_index_record(const JsonValue& record, const NumericalDecisionReplay& replay) {
  using namespace builder_bridge;
  constexpr std::string_view label = "raw numerical candidate index";
  const JsonObject& object = json_as_object(record, label);
  check_direct_template_fields(object,
                               {"algorithm", "completeness", "contract_count", "exhaustive_fallback_contract_count",
                                "theoretical_pair_hypothesis_count", "screened_pair_hypothesis_count",
                                "zero_hypothesis_count", "screened_hypothesis_budget", "budget_classification",
                                "nearest_rejected_scope"},
                               label);
  json_expect_str(object, "algorithm", "complete-contract-anchor-tolerance-window-v1", label);
  json_expect_str(object, "completeness", "complete-within-configured-tolerance", label);
  json_expect_str(object, "budget_classification", "within-authenticated-budget", label);
  json_expect_str(object, "nearest_rejected_scope", "zero-and-tolerance-window-screened-hypotheses", label);
  // Each name here must also be in the field list above, so a new count has to be added in both
  // places. The budget is the one entry compared with a constant instead of a replay result.
  const std::pair<std::string_view, std::uint64_t> counts[] = {
      {"contract_count", replay.contract_count},
      {"exhaustive_fallback_contract_count", replay.exhaustive_fallback_contract_count},
      {"theoretical_pair_hypothesis_count", replay.theoretical_pair_hypothesis_count},
      {"screened_pair_hypothesis_count", replay.screened_pair_hypothesis_count},
      {"zero_hypothesis_count", replay.zero_hypothesis_count},
      {"screened_hypothesis_budget", kScreenedHypothesisBudget}};
  for (const auto& [name, derived] : counts) {
    // Reading and comparing happen together per entry, so a wrong contract_count is reported
    // before a malformed value in a later field.
    if (json_required_count(object, name, label) != derived) {
      fail(ErrorKind::Integrity, "raw numerical candidate index {} was not independently derived", name);
    }
  }
}

}  // namespace trindle
