// The evidence's "candidate_index" record: how the relation candidates were searched, and five
// counts that must equal what the replay of the decision chain derived on its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/decision_replay.hpp"

namespace trindle {

// The member `name` of `object` as a nonnegative 64-bit integer: InvalidArgument "{label} has no
// "{name}" field" (the name quoted), "{label} must be a nonnegative usize".
std::uint64_t json_required_count(const JsonObject& object, std::string_view name, std::string_view label);

// The record's ten members, its four fixed texts and its six counts against the replay's (the
// budget against 1000000). InvalidArgument under the label "raw numerical candidate index": the
// object, key-set and text checks', and `json_required_count`'s; Integrity "raw numerical candidate
// index {member} was not independently derived" for the first count that differs.
void check_candidate_index_record(const JsonValue& record, const NumericalDecisionReplay& replay);

}  // namespace trindle
