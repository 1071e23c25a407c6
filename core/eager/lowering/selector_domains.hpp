// Selector domain IDs of the eager plan lowering: each distinct list of coherent-group members gets
// a dense 32-bit ID, in first-seen order, so that selectors name their domains compactly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "eager/plan/plan_v3.hpp"

namespace trindle::eager {

// The domains seen so far: their member lists in ID order, and the ID of each list (lists ordered
// lexicographically, a prefix first).
struct SelectorDomainTable {
  // Lexicographic order over member lists, which also looks up a borrowed list.
  struct MembersLess {
    using is_transparent = void;
    bool operator()(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) const noexcept {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
  };
  std::vector<std::vector<std::uint32_t>> domains;
  std::map<std::vector<std::uint32_t>, std::uint32_t, MembersLess> ids;
  // The IDs of the empty list and of the one-member lists again, the latter by member: most lookups
  // are of these.
  std::uint32_t empty_id = kEagerMissingId;
  std::unordered_map<std::uint32_t, std::uint32_t> single_member_ids;
};

// The ID of `members`: its existing one, or the next free one, after which the table holds the list.
// InvalidArgument "selector domain ID exceeds u32", "selector domain ID collides with the missing-ID
// sentinel", "could not reserve selector domain members ({} rows): {}"; a failure leaves the table as
// it was.
std::uint32_t intern_selector_domain(SelectorDomainTable& table, std::span<const std::uint32_t> members);

// Replaces `target` (ascending, no repeats) by the ascending union of it and `addition` (likewise):
// InvalidArgument "could not reserve selector domain: {}" when an empty target cannot take a copy,
// "could not reserve selector domain union ({} rows): {}" when the merged list cannot be reserved.
void union_selector_domain(std::vector<std::uint32_t>& target, std::span<const std::uint32_t> addition);

// Gives every closure, invocation, attachment and finalization of `plan` the domain of the coherent
// groups its work feeds: seeded from the closures' groups, carried backwards from the last stage to
// the first, interned, numbered in canonical order (fewer members first, then by members from the
// largest down; the empty domain is 0) and stored as the plan's selector domains and memberships.
// Errors (InvalidArgument) as documented in the implementation.
void assign_eager_selector_domains(EagerPlanV3& plan);

// The canonical order of domains: fewer members first; lists of one length by their members from
// the largest down, the smaller first.
bool selector_domain_canonical_before(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) noexcept;

// The ID a new domain gets when the table holds `count` of them, checked as above.
std::uint32_t selector_domain_candidate_id(std::uint64_t count);

}  // namespace trindle::eager
