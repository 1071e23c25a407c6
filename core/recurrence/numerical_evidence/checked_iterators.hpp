// Checked list iterators: each step yields the next checked value of a JSON array or a table of
// rows, or stores the first bad element's error in its caller's slot and ends the iteration. The
// caller collects the values and, when the slot holds an error afterwards, fails with it instead.
// The running index counts every element taken, the failing one included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "json/json_value.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

// Over the elements of a JSON array. `label` names the elements in messages; `member` is the
// array's member name where a step names it too (`sha256_hex_array_next`).
struct JsonElementIterator {
  std::span<const JsonValue> elements{};  // still to visit
  std::uint64_t index = 0;                // of the next element
  std::string_view label{};
  std::string_view member{};
  std::optional<TrindleError>* error_slot = nullptr;  // the caller's; holds at most the first error
};

// Over direct resolved-helicity rows, each an ID and a range (`public_value_start`,
// `public_value_count`) of the flat list of helicity entries held beside them.
struct ResolvedHelicityIterator {
  std::span<const DirectResolvedHelicity> rows{};  // still to visit
  std::span<const std::int32_t> entries{};
  std::uint64_t index = 0;
  std::optional<TrindleError>* error_slot = nullptr;
};

// A nonnegative integer up to 4294967295: "{label} parent component {i} must be a nonnegative u32".
std::optional<std::uint32_t> direct_template_parent_components_next(JsonElementIterator& iterator);
// A string holding a canonical finite decimal, as its exact value: "{label} parameter {i} is not a
// string", or the decimal's error under the name "{label} parameter {i}".
std::optional<UnboundedRational> evidence_parameter_rationals_next(JsonElementIterator& iterator);
// A copy of the row's range of entries. The row's ID must be i: "direct resolved helicity {i} has
// non-canonical ID {id}"; "direct resolved-helicity range exceeds usize"; "direct resolved-helicity
// range is out of bounds".
std::optional<std::vector<std::int32_t>> direct_resolved_helicities_next(ResolvedHelicityIterator& iterator);
// A copy of a nonzero lowercase SHA-256 digest text: "{label} {member}[{i}] is not a string", or
// the digest parser's error under the name "{label} {member}[{i}]".
std::optional<std::string> sha256_hex_array_next(JsonElementIterator& iterator);

// InvalidArgument "direct resolved-helicity range exceeds usize".
TrindleError err_direct_resolved_helicity_range_overflow();

// Collects the values `step` yields from `iterator` (whose error slot must be `slot`, initially
// empty) and fails with the stored error, if any.
template <typename Iterator, typename Step>
auto collect_checked_list(Iterator& iterator, std::optional<TrindleError>& slot, Step step) {
  TRINDLE_INVARIANT(iterator.error_slot == &slot && !slot, "checked list iterator error slot");
  std::vector<typename decltype(step(iterator))::value_type> values;
  while (auto value = step(iterator)) values.push_back(std::move(*value));
  if (slot) throw *slot;
  return values;
}

// One exact value per entry of an evidence context's parameter array, in order, or the first
// error of `evidence_parameter_rationals_next` (entries counted from 0).
std::vector<UnboundedRational> collect_evidence_parameter_rationals(std::span<const JsonValue> entries,
                                                                    std::string_view label);

}  // namespace trindle
