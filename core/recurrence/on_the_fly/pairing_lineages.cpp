/*
 * Builds and filters sets of ways to close fermion lines. Combining crosses the left lineages with
 * the right ones, decides from the two open endpoints whether a candidate survives, closes a line
 * through the seed's anchors and classes where needed, then sorts and removes duplicates. Sorted
 * pairs inside a lineage and sorted lineages inside a set are what make equality, duplicate
 * removal and the binary search in merging work, so combining and merging both end with a sort.
 * The completeness test, the liveness walk and the fermion flags are separate passes over borrowed
 * inputs.
 */
#include "recurrence/on_the_fly/pairing_lineages.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string_view>
#include <utility>

#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"

namespace trindle {
namespace lineage_rules {

// Callers dereference pointers and optionals right after their checks, so they depend on this
// never returning.
[[noreturn]] void refuse(ErrorKind kind, std::string_view message) {
  fail(kind, "on-the-fly recurrence: {}", message);
}

// Runs `allocate`; a refused allocation fails with "{what} allocation failed: {reason}".
template <typename Allocate>
void allocate_or_fail(std::string_view what, Allocate&& allocate) {
  if (const std::string_view reason = allocation_failure(std::forward<Allocate>(allocate)); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} allocation failed: {}", what, reason);
  }
}

// Shared by `combine_pairing_lineages` and `clone_endpoint_pairs`, so that a refused allocation in
// either reads the same.
constexpr std::string_view kLineageAllocation = "pairing-lineage";

// The endpoint listing `slot` in the first class that lists it, fundamentals first.
struct ClassEndpoint {
  // Both pointers are set together or both stay null, so testing one is enough. They point into
  // the searched classes and are valid only as long as those are.
  const PairingClass* pairing_class = nullptr;
  const PairingEndpoint* endpoint = nullptr;
};

ClassEndpoint find_class_endpoint(std::span<const PairingClass> classes, std::uint32_t slot) {
  for (const PairingClass& pairing_class : classes) {
    for (const auto* endpoints : {&pairing_class.fundamental_endpoints, &pairing_class.antifundamental_endpoints}) {
      const auto found = std::ranges::find(*endpoints, slot, &PairingEndpoint::source_slot);
      if (found != endpoints->end()) return {&pairing_class, &*found};
    }
  }
  return {};
}

// Compares all four slot combinations, so a slot that is fundamental in one pair and
// antifundamental in the other counts as shared too: (0, 1) and (2, 0) share slot 0.
bool shares_a_slot(const EndpointPair& a, const EndpointPair& b) noexcept {
  return a.fundamental_slot == b.fundamental_slot || a.fundamental_slot == b.antifundamental_slot ||
         a.antifundamental_slot == b.fundamental_slot || a.antifundamental_slot == b.antifundamental_slot;
}

// The kept candidate's open endpoint, nothing for a dropped one, and whether the two open
// endpoints must complete a line first.
struct CandidateOpening {
  bool kept = false;
  bool completes_line = false;
  std::optional<std::uint32_t> open_endpoint;
};

// Looks only at which sides are open, never at the slots. With `open_result`, a closed left and a
// right open at slot 5 give a kept candidate open at 5, while two open or two closed sides are
// dropped. Without it, two open sides are kept but must first complete a line.
CandidateOpening candidate_opening(const PairingLineage& left, const PairingLineage& right, bool open_result) {
  const bool left_open = left.open_endpoint.has_value();
  const bool right_open = right.open_endpoint.has_value();
  if (open_result) {
    if (left_open == right_open) return {};
    return {true, false, left_open ? left.open_endpoint : right.open_endpoint};
  }
  if (left_open != right_open) return {};
  return {true, left_open, std::nullopt};
}

// Both parents' pairs and `joined` (a line the combination closes), in ascending order.
std::vector<EndpointPair> candidate_pairs(const PairingLineage& left, const PairingLineage& right,
                                          const std::optional<EndpointPair>& joined) {
  std::vector<EndpointPair> pairs;
  pairs.reserve(left.pairs.size() + right.pairs.size() + (joined ? 1 : 0));
  pairs.insert(pairs.end(), left.pairs.begin(), left.pairs.end());
  pairs.insert(pairs.end(), right.pairs.begin(), right.pairs.end());
  if (joined) pairs.push_back(*joined);
  // Sorting gives one spelling per set of pairs, whichever parent supplied them, and puts equal
  // pairs side by side for the repeat check in `combine_pairing_lineages`.
  std::ranges::sort(pairs);
  return pairs;
}

void sort_unique(PairingLineageSet& lineages) {
  if (lineages.size() < 2) return;
  std::ranges::sort(lineages);
  const auto [first, last] = std::ranges::unique(lineages);
  lineages.erase(first, last);
}

}  // namespace lineage_rules

// A merge of two sorted lists: {0, 3} and {1, 4} give {0, 1, 3, 4}. Both inputs must be ascending,
// because a shared slot is noticed only when it stands at the front of both lists at once.
std::vector<std::uint32_t> union_parent_supports(std::span<const std::uint32_t> left,
                                                 std::span<const std::uint32_t> right) {
  std::vector<std::uint32_t> slots;
  slots.reserve(left.size() + right.size());
  auto l = left.begin();
  auto r = right.begin();
  while (l != left.end() && r != right.end()) {
    if (*l == *r) {
      lineage_rules::refuse(ErrorKind::InvalidArgument, "query-local parents have overlapping source support");
    }
    slots.push_back(*l < *r ? *l++ : *r++);
  }
  slots.insert(slots.end(), l, left.end());
  slots.insert(slots.end(), r, right.end());
  return slots;
}

ResolvedPairingEndpoint resolve_pairing_endpoint(const OnTheFlyProcessSeed& seed, std::uint32_t source_slot) {
  // Bounds come first, since the slot indexes the anchors next. The contract must then be present
  // before the digest comparison further down dereferences it.
  if (source_slot >= seed.source_anchors.size()) {
    lineage_rules::refuse(ErrorKind::Integrity, "pairing-lineage endpoint is outside the source domain");
  }
  const SourceAnchor& anchor = seed.source_anchors[source_slot];
  if (!anchor.pairing_contract_digest) {
    lineage_rules::refuse(ErrorKind::Integrity, "pairing-lineage endpoint lacks its source contract");
  }
  const lineage_rules::ClassEndpoint found = lineage_rules::find_class_endpoint(seed.pairing_classes, source_slot);
  if (found.pairing_class == nullptr) {
    lineage_rules::refuse(ErrorKind::Integrity, "pairing-lineage endpoint lacks its compact class");
  }
  if (found.endpoint->contract_digest != *anchor.pairing_contract_digest) {
    lineage_rules::refuse(ErrorKind::Integrity, "pairing-lineage endpoint source contract differs from its class");
  }
  return {anchor.color_role, found.pairing_class->class_digest};
}

// Equal classes are required before the roles are looked at. The result does not depend on
// argument order: with slot 2 antifundamental and slot 7 fundamental, both (2, 7) and (7, 2) yield
// the pair {7, 2}. Passing one slot twice yields nothing, as its role cannot be both.
std::optional<EndpointPair> complete_endpoint_pair(const OnTheFlyProcessSeed& seed, std::uint32_t a, std::uint32_t b) {
  const ResolvedPairingEndpoint first = resolve_pairing_endpoint(seed, a);
  const ResolvedPairingEndpoint second = resolve_pairing_endpoint(seed, b);
  if (first.class_digest != second.class_digest) return std::nullopt;
  if (first.color_role == SourceColorRole::Fundamental && second.color_role == SourceColorRole::Antifundamental) {
    return EndpointPair{a, b};
  }
  if (first.color_role == SourceColorRole::Antifundamental && second.color_role == SourceColorRole::Fundamental) {
    return EndpointPair{b, a};
  }
  return std::nullopt;
}

bool pairing_lineage_is_complete(const OnTheFlyProcessSeed& seed, const PairingLineage& lineage) {
  if (lineage.open_endpoint) return false;
  const auto endpoint_count = static_cast<std::uint64_t>(std::ranges::count_if(
      seed.source_anchors, [](const SourceAnchor& anchor) { return is_open_line_endpoint(anchor.color_role); }));
  std::uint64_t paired_endpoints = 0;
  // With four endpoints, exactly two pairs are needed. This count, together with the checks below
  // that each pair is valid and reuses no slot, proves that no endpoint is left out, so no
  // separate coverage scan is needed.
  if (!checked_mul(lineage.pairs.size(), 2, paired_endpoints) || paired_endpoints != endpoint_count) return false;
  for (auto pair = lineage.pairs.begin(); pair != lineage.pairs.end(); ++pair) {
    // An empty optional compares unequal to any pair, so this rejects pairs that cannot join as
    // well as pairs stored with the antifundamental slot first.
    if (complete_endpoint_pair(seed, pair->fundamental_slot, pair->antifundamental_slot) != *pair) return false;
    const auto reused = [&](const EndpointPair& earlier) { return lineage_rules::shares_a_slot(earlier, *pair); };
    // Only earlier pairs are searched, which still compares each two pairs once.
    if (std::any_of(lineage.pairs.begin(), pair, reused)) return false;
  }
  return true;
}

// The left lineages form the outer loop, so when several candidates would raise errors, the first
// in that order decides which one is reported.
PairingLineageSet combine_pairing_lineages(const OnTheFlyProcessSeed& seed, std::span<const PairingLineage> left,
                                           std::span<const PairingLineage> right, bool open_result) {
  std::uint64_t product = 0;
  if (!checked_mul(left.size(), right.size(), product)) {
    lineage_rules::refuse(ErrorKind::InvalidArgument, "pairing-lineage product exceeds usize");
  }
  PairingLineageSet combined;
  lineage_rules::allocate_or_fail(lineage_rules::kLineageAllocation, [&] {
    // The product is an upper bound, as dropped candidates add nothing. Two left and three right
    // lineages reserve six places.
    combined.reserve(product);
    for (const PairingLineage& l : left) {
      for (const PairingLineage& r : right) {
        const lineage_rules::CandidateOpening opening = lineage_rules::candidate_opening(l, r, open_result);
        if (!opening.kept) continue;
        std::optional<EndpointPair> joined;
        if (opening.completes_line) {
          joined = complete_endpoint_pair(seed, *l.open_endpoint, *r.open_endpoint);
          // Endpoints that cannot form a line rule out this candidate only; the other combinations
          // are still tried.
          if (!joined) continue;
        }
        std::vector<EndpointPair> pairs = lineage_rules::candidate_pairs(l, r, joined);
        // Compares whole pairs, so (0, 1) twice is refused here, whereas (0, 1) beside (0, 3) is
        // caught by the slot check in `pairing_lineage_is_complete`.
        if (std::ranges::adjacent_find(pairs) != pairs.end()) {
          lineage_rules::refuse(ErrorKind::Integrity, "pairing lineage repeats a completed endpoint pair");
        }
        combined.push_back(PairingLineage{std::move(pairs), opening.open_endpoint});
      }
    }
  });
  lineage_rules::sort_unique(combined);
  return combined;
}

void merge_pairing_lineages(PairingLineageSet& target, std::span<const PairingLineage> other) {
  // The common case: `target` is a set that already holds every member of `other`, and the
  // merge leaves it as it is.
  const bool target_is_set = std::ranges::adjacent_find(target, std::ranges::greater_equal{}) == target.end();
  const auto held = [&](const PairingLineage& lineage) { return std::ranges::binary_search(target, lineage); };
  // The order test has to come first, because a binary search means something only on sorted data.
  // Equal neighbours fail it as well, so a target holding a duplicate goes on to `sort_unique`
  // even when `other` adds nothing.
  if (target_is_set && std::ranges::all_of(other, held)) return;
  // The copy must be made before `target` is touched: `other` may view its elements, and the
  // reserve below can move them.
  PairingLineageSet copies = pairing_lineage_set(other);
  std::uint64_t length = 0;
  if (!checked_add(target.size(), copies.size(), length)) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: pairing-lineage merge allocation failed: {}",
         kCapacityOverflowText);
  }
  lineage_rules::allocate_or_fail("pairing-lineage merge", [&] { target.reserve(length); });
  std::ranges::move(copies, std::back_inserter(target));
  lineage_rules::sort_unique(target);
}

// Keeps the input order and any duplicates, so the result is a proper set only if the input was
// one.
PairingLineageSet pairing_lineage_set(std::span<const PairingLineage> lineages) {
  PairingLineageSet copies;
  lineage_rules::allocate_or_fail("pairing-lineage set", [&] { copies.reserve(lineages.size()); });
  for (const PairingLineage& lineage : lineages) {
    copies.push_back(PairingLineage{clone_endpoint_pairs(lineage.pairs), lineage.open_endpoint});
  }
  return copies;
}

std::vector<EndpointPair> clone_endpoint_pairs(std::span<const EndpointPair> pairs) {
  std::vector<EndpointPair> copy;
  lineage_rules::allocate_or_fail(lineage_rules::kLineageAllocation, [&] { copy.assign(pairs.begin(), pairs.end()); });
  return copy;
}

// Marks currents as seen when they are queued, not when they are visited, so each enters `pending`
// at most once and the walk ends even if contributions form a cycle. With no closures nothing is
// queued and the result is empty.
std::vector<std::uint32_t> live_current_ids(std::span<const QueryLocalCurrent> currents,
                                            const std::map<QueryLocalClosureIdentity, QueryLocalClosure>& closures) {
  // An ID outside the table, once queued, ends the walk with the same error whenever it leaves the
  // queue, so it is refused on arrival. The set does not depend on the visiting order: a stack
  // serves as the queue.
  std::vector<bool> seen(currents.size(), false);
  std::vector<std::uint32_t> pending;
  std::size_t live_count = 0;
  const auto reach = [&](std::uint32_t id) {
    if (id >= currents.size()) {
      lineage_rules::refuse(ErrorKind::Integrity, "liveness queue references an absent current");
    }
    if (seen[id]) return;
    seen[id] = true;
    ++live_count;
    pending.push_back(id);
  };
  for (const auto& [identity, closure] : closures) {
    reach(identity.currents[0]);
    reach(identity.currents[1]);
  }
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    for (const auto& [contribution, coefficient] : currents[id].contributions) {
      // A zero coefficient does not keep the parents alive; they can still be reached through
      // another contribution or a closure.
      if (coefficient.is_zero()) continue;
      reach(contribution.parents[0]);
      reach(contribution.parents[1]);
    }
  }
  std::vector<std::uint32_t> live;
  live.reserve(live_count);
  // Scanning by index gives ascending IDs without a sort. The loop needs no bound on `id`, because
  // `live_count` equals the number of marks in `seen`: for live IDs 1 and 4 it stops right after
  // 4.
  for (std::uint32_t id = 0; live.size() < live_count; ++id) {
    if (seen[id]) live.push_back(id);
  }
  return live;
}

// Anchors are checked in slot order, so the first bad one decides the error. A singlet fermion, a
// fundamental fermion and an adjoint boson give the flags 1, 0, 0.
ExternalFermionOrdering check_fermion_ordering(std::span<const SourceAnchor> anchors) {
  std::vector<std::uint8_t> flags;
  flags.reserve(anchors.size());
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const std::uint32_t slot = on_the_fly_u32(i, "fermion-ordering source slot");
    const SourceAnchor& anchor = anchors[i];
    if (anchor.source_slot != slot) {
      lineage_rules::refuse(ErrorKind::Integrity, "fermion-ordering source anchor disagrees with its slot");
    }
    const SourceColorRole role = anchor.color_role;
    if (anchor.is_fermion && role == SourceColorRole::Adjoint) {
      lineage_rules::refuse(ErrorKind::InvalidArgument,
                            "external-fermion ordering does not support adjoint fermion sources");
    }
    if (!anchor.is_fermion && is_open_line_endpoint(role)) {
      lineage_rules::refuse(ErrorKind::Integrity, "fermion-ordering endpoint role belongs to a bosonic source");
    }
    flags.push_back(anchor.is_fermion && role == SourceColorRole::Singlet ? 1 : 0);
  }
  return ExternalFermionOrdering::from_flags(std::move(flags));
}

}  // namespace trindle
