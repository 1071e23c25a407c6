/*
 * Works out, for one candidate parent pair, the pieces a composite current is made of: which
 * colour words may be reversed, the joined support, the coupling orders and the helicity ancestry.
 * These steps only read the parents and return fresh values, and none needs another's result. The
 * retention step is different: it runs over a stage's currents, erases contributions in place and
 * resets the resident count.
 */
#include "recurrence/construct/stage_helpers.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"

namespace trindle {

namespace {

// The word test must come before the slot count, as it guards the access to component 0. A
// one-slot word reads the same both ways, so reversing it would offer nothing new.
bool stage_helpers_reversible(bool has_proof, const LCColorState& state) noexcept {
  return has_proof && is_lc_adjoint_word(state) && state.components()[0].source_slots().size() >= 2;
}

}  // namespace

std::vector<std::uint8_t> parent_reversal_masks(bool left_has_proof, bool right_has_proof, const LCColorState& left,
                                                const LCColorState& right) {
  std::vector<std::uint8_t> masks{0};
  if (stage_helpers_reversible(left_has_proof, left)) masks.push_back(kReverseLeftParent);
  if (stage_helpers_reversible(right_has_proof, right)) {
    // The count is fixed before the loop because the loop appends to the vector it reads: with
    // both parents reversible, [0, 1] has count 2 and gains 2 and 3.
    const std::size_t count = masks.size();
    for (std::size_t i = 0; i < count; ++i) masks.push_back(static_cast<std::uint8_t>(masks[i] + kReverseRightParent));
  }
  return masks;
}

std::vector<std::uint32_t> merge_support_source_slots(std::span<const std::uint32_t> left,
                                                      std::span<const std::uint32_t> right) {
  std::vector<std::uint32_t> merged;
  merged.reserve(left.size() + right.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < left.size() && j < right.size()) {
    // With both lists strictly increasing, a shared slot reaches both heads at the same time, so
    // comparing heads is enough to find an overlap.
    TRINDLE_INVARIANT(left[i] != right[j], "candidate parent supports are disjoint");
    merged.push_back(right[j] < left[i] ? right[j++] : left[i++]);
  }
  merged.insert(merged.end(), left.begin() + static_cast<std::ptrdiff_t>(i), left.end());
  merged.insert(merged.end(), right.begin() + static_cast<std::ptrdiff_t>(j), right.end());
  return merged;
}

std::optional<std::vector<std::uint32_t>> sum_coupling_orders_within_limits(
    std::span<const std::uint32_t> left, std::span<const std::uint32_t> right, std::span<const std::uint32_t> transition,
    std::span<const std::optional<std::uint32_t>> limits) {
  if (right.size() != left.size() || transition.size() != left.size() || limits.size() != left.size()) {
    fail(ErrorKind::InvalidArgument, "coupling-order vectors have inconsistent dimensions");
  }
  std::vector<std::uint32_t> sums;
  sums.reserve(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Summed in 64 bits, where three u32 values cannot wrap. The limit is inclusive: under a limit
    // of 2, orders 1 + 0 + 1 pass while 1 + 1 + 1 return nothing.
    const std::uint64_t sum = std::uint64_t{left[i]} + right[i] + transition[i];
    if (sum > std::numeric_limits<std::uint32_t>::max()) fail(ErrorKind::InvalidArgument, "coupling order exceeds u32");
    if (limits[i] && sum > *limits[i]) return std::nullopt;
    sums.push_back(static_cast<std::uint32_t>(sum));
  }
  return sums;
}

HelicityAncestry merge_helicity_identities(const HelicityAncestry& left, const HelicityAncestry& right,
                                           std::int32_t spin_state) {
  if (left.layout != right.layout) {
    fail(ErrorKind::InvalidArgument, "cannot merge recurrence helicity identities from different strategies");
  }
  if (left.layout == RecurrenceStrategy::AllFlowUnion) return HelicityAncestry::all_flow_union(spin_state);
  std::vector<RecurrenceSourceState> pairs;
  pairs.reserve(left.pairs.size() + right.pairs.size());
  pairs.insert(pairs.end(), left.pairs.begin(), left.pairs.end());
  pairs.insert(pairs.end(), right.pairs.begin(), right.pairs.end());
  // Sorting the joined pairs gives the same ancestry whichever parent stood on the left.
  std::sort(pairs.begin(), pairs.end());
  return left.layout == RecurrenceStrategy::TopologyReplay
             ? HelicityAncestry::topology_replay(spin_state, std::move(pairs))
             : HelicityAncestry::contracted_color_union(spin_state, std::move(pairs));
}

void retain_staged_contributions(ContactOrbitKeepPlan plan, std::span<PendingCurrent> currents,
                                 ResidentContributionCount& resident_contributions) {
  TRINDLE_INVARIANT(plan.first_current <= currents.size(), "contact-orbit keep plan");
  // A single cursor follows the walk, so the plan must be ascending. Ordinals count positions
  // before any removal: keeping 0 and 2 of three contributions erases only the middle one.
  auto next = plan.keep.begin();
  for (std::size_t id = plan.first_current; id < currents.size(); ++id) {
    auto& contributions = currents[id].contributions;
    std::uint64_t ordinal = 0;
    for (auto it = contributions.begin(); it != contributions.end(); ++ordinal) {
      if (next != plan.keep.end() && next->first == id && next->second == ordinal) {
        ++next;
        ++it;
      } else {
        it = contributions.erase(it);
      }
    }
  }
  // An entry that is out of order or names an absent contribution stops the cursor, which shows up
  // here, after the erasures.
  TRINDLE_INVARIANT(next == plan.keep.end(), "contact-orbit keep plan");
  resident_contributions.remove(resident_contributions.value());
  resident_contributions.add(plan.resident_contribution_count);
}

}  // namespace trindle
