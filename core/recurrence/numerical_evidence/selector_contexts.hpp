// The selector context in force at each probe point of the evidence, derived from the source
// semantics' strategy and selector schedule, the evidence seed, the probe domain and the point
// index: one resolved helicity per selector domain ("all-flow-union"), one replay target
// ("topology-replay"), or the fixed contracted schedule ("contracted-color-union").
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"

namespace trindle {

// The first 8 bytes, big-endian, of the SHA-256 of the text "{seed}:{domain}:{index}".
std::uint64_t seeded_point_draw(std::uint64_t seed, std::string_view domain, std::uint64_t index);

struct ResolvedHelicityChoice {
  std::uint32_t helicity_index = 0;  // the position in "resolved_helicities"
  std::uint32_t helicity_id = 0;

  friend bool operator==(const ResolvedHelicityChoice&, const ResolvedHelicityChoice&) = default;
};

// Selector domain ID to its resolved helicities (never none), in schedule order.
using UnionSelectorGrouping = std::map<std::uint32_t, std::vector<ResolvedHelicityChoice>>;

// The "all-flow-union" schedule {"policy": "seeded-helicity-per-selector-domain-and-physical-point-v1",
// "resolved_helicities": [...]} grouped by domain. InvalidArgument: the readers' messages (labels
// "recurrence numerical selector schedule", "recurrence union selector schedule", "recurrence
// resolved helicity"), "recurrence union selector schedule is empty", "recurrence resolved-helicity
// index is not canonical".
UnionSelectorGrouping read_union_selector_schedule(const NumericalSourceSemantics& semantics);

// The selector context object of the point (one draw per point). InvalidArgument: "recurrence
// selector strategy is unsupported", "recurrence contracted source schedule is not fixed",
// "recurrence topology selector schedule is empty", "recurrence replay target index is not
// canonical", those of the union schedule, and the readers' messages (labels as above and
// "recurrence contracted selector schedule", "recurrence topology selector schedule", "recurrence
// replay target"). Only the drawn replay target is examined.
JsonValue resolve_point_selector_context(const NumericalSourceSemantics& semantics, std::uint64_t seed,
                                         std::string_view domain, std::uint64_t point_index);

}  // namespace trindle
