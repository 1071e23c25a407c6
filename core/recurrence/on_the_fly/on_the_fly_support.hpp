// The small toolkit the on-the-fly code shares: the streams that begin the live trace's digests,
// the narrowing of counts and indices to u32 with its standard message, the permutation check,
// and the stage-by-stage walk over a query's selected currents.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

// Semantic digest streams that have absorbed their domain tag and its zero byte, and nothing
// else: the owner, structural trace and structural proof digests of a query's live trace.
SemanticDigestStream hash_on_the_fly_owner_tag();
SemanticDigestStream hash_structural_trace_tag();
SemanticDigestStream hash_structural_proof_tag();

// `value` when below 2^32; otherwise InvalidArgument "on-the-fly recurrence: {label} exceeds u32".
// Every count and index that enters a digest, a u32 identifier domain or a stored record is
// narrowed through here, each under its own label.
std::uint32_t on_the_fly_u32(std::uint64_t value, std::string_view label);

// Refuses, with InvalidArgument prefixed "on-the-fly recurrence: ", a `permutation` that is not a
// bijection of 0, ..., `expected_length` - 1: "{label} has length {n}, expected {expected}",
// "{label} exceeds u32" (more entries than u32 indices) or "{label} is not a bijection". An empty
// permutation of expected length 0 passes.
void validate_permutation(std::span<const std::uint32_t> permutation, std::uint64_t expected_length,
                          std::string_view label);

// A position in an ascending set of query-local current IDs and the set's end.
template <std::input_iterator Iterator>
struct SelectedCurrentWalk {
  Iterator next;
  Iterator end;
};

// A fresh walk from the first ID of `ids` (a set or sorted list of u32, ascending).
template <std::ranges::common_range Ids>
SelectedCurrentWalk<std::ranges::iterator_t<const Ids>> walk_selected_currents(const Ids& ids) {
  return {std::ranges::begin(ids), std::ranges::end(ids)};
}

// Advances `walk` to the next ID whose current in `currents` (indexed by ID) has `stage`, and
// returns it, the walk left just after it; nothing once the set is exhausted. The IDs always
// index `currents`; one that does not is an internal invariant failure.
template <typename Iterator, typename CurrentTable>
std::optional<std::uint32_t> next_selected_current_at_stage(SelectedCurrentWalk<Iterator>& walk,
                                                            const CurrentTable& currents, std::uint32_t stage) {
  while (walk.next != walk.end) {
    const std::uint32_t id = *walk.next;
    ++walk.next;
    TRINDLE_INVARIANT(id < std::size(currents), "selected on-the-fly current ID");
    if (currents[id].stage == stage) return id;
  }
  return std::nullopt;
}

}  // namespace trindle
