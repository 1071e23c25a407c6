// The selector-work census of a lowered eager plan: how much of the plan a single colour selector
// or a single helicity selector keeps (materialized currents, evaluated invocations, selected
// attachments, each the largest over the selectors of that kind), against the whole plan.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "eager/plan/plan_v3.hpp"

namespace trindle {

// The eleven counts, in record order, and the ABI text of their record in an execution manifest
// (always "velmorra-eager-selector-work-v1"; it stands first in the record's JSON forms).
struct EagerV3SelectorWork {
  std::uint64_t selected_flow_selector_count = 0;
  std::uint64_t selected_flow_current_count = 0;
  std::uint64_t selected_flow_evaluation_count = 0;
  std::uint64_t selected_flow_attachment_count = 0;
  std::uint64_t all_flow_selector_count = 0;
  std::uint64_t all_flow_current_count = 0;
  std::uint64_t all_flow_evaluation_count = 0;
  std::uint64_t all_flow_attachment_count = 0;
  std::uint64_t contracted_current_count = 0;
  std::uint64_t contracted_evaluation_count = 0;
  std::uint64_t contracted_attachment_count = 0;
  std::string abi = "velmorra-eager-selector-work-v1";
  bool operator==(const EagerV3SelectorWork&) const = default;
};

// The counts of `plan`; InvalidArgument "eager selector-work census has no physical selector
// memberships" without selector entries, and `census_selector_kind`'s errors.
EagerV3SelectorWork lower_eager_selectors(const EagerPlanV3& plan);

// The largest materialized-current, evaluation and attachment counts over the selectors of
// `selectors` (selector ID to its coherent groups), `label` naming the kind in "eager
// selector-work census has no {}". Other errors: "eager selector-work census references an unknown
// domain", "selector-work {domain memberships|invocation attachments} range exceeds u64" / "...
// exceeds table bounds", "selector-work {attachment|evaluation} count exceeds u64".
struct EagerSelectorCensus {
  std::uint64_t currents = 0;
  std::uint64_t evaluations = 0;
  std::uint64_t attachments = 0;
  bool operator==(const EagerSelectorCensus&) const = default;
};
EagerSelectorCensus census_selector_kind(const EagerPlanV3& plan,
                                         const std::map<std::uint32_t, std::set<std::uint32_t>>& selectors,
                                         std::string_view label);

}  // namespace trindle
