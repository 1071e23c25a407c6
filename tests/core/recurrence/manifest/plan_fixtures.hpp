// Valid recurrence plan summaries as JSON text, for the reading and rule tests: a primary plan
// ("lc", topology replay, with a colour-projection certificate, selector-work certificate and
// relation-discovery summary) and a helicity-selector plan ("nlc", all-flow union, with its
// helicity dispatch). Digests are 64 repeats of one hexadecimal character (`hex64`), except the
// ones the rules derive, which are computed here from their definitions.
#pragma once

#include <string>
#include <string_view>

#include "recurrence/manifest/manifest_checks.hpp"

namespace trindle::test::recurrence {

// 64 repeats of `c`.
std::string hex64(char c);
// The lowercase hexadecimal SHA-256 of `text`.
std::string sha256_hex(std::string_view text);

inline constexpr std::string_view kProcessKey = "uu_uu";

// The primary plan, and the context it passes in ("lc", no companion).
std::string primary_plan_json();
RecurrencePlanContext primary_plan_context();

// The helicity-selector plan, and the context it passes in ("nlc" with the symmetric-group FFT
// capability, companion, selector plan).
std::string selector_plan_json();
RecurrencePlanContext selector_plan_context();

// The relation-discovery summary inside the primary plan, at this path, and the two
// commitments of its diagnostics, recomputed from the contract texts.
inline constexpr std::string_view kRelationPath = "inspection_summary.relation_discovery";
std::string retained_commitment_text(std::string_view rows_json);

}  // namespace trindle::test::recurrence
