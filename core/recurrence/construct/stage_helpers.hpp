// Small stateless steps that stage construction applies to each candidate contribution: the
// colour reversals offered for a parent pair, the merged support, the summed coupling orders and
// the merged helicity ancestry; and the retention of a stage's contact-orbit contributions.
// Errors are InvalidArgument, unprefixed, unless said otherwise. The exact folds of a stage are
// ExactComplexRational::checked_add_assign and exact_complex_product.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"

namespace trindle {

// Bit 1 of a reversal mask reverses the left parent's colour state, bit 2 the right parent's.
inline constexpr std::uint8_t kReverseLeftParent = 1;
inline constexpr std::uint8_t kReverseRightParent = 2;

// The masks offered for a parent pair: 0, then 1 when the left parent has a proof and its state is
// an adjoint word of at least two slots, then each mask so far plus 2 when the right one does:
// [0], [0, 1], [0, 2] or [0, 1, 2, 3].
std::vector<std::uint8_t> parent_reversal_masks(bool left_has_proof, bool right_has_proof, const LCColorState& left,
                                                const LCColorState& right);

// The union of two disjoint, strictly increasing slot lists, strictly increasing. A slot in both
// is Internal "candidate parent supports are disjoint: internal invariant violated".
std::vector<std::uint32_t> merge_support_source_slots(std::span<const std::uint32_t> left,
                                                      std::span<const std::uint32_t> right);

// The coupling orders of a composite current, kind by kind left + right + transition, or nothing
// when a sum exceeds its kind's limit (an absent limit bounds nothing): "coupling-order vectors
// have inconsistent dimensions", "coupling order exceeds u32".
std::optional<std::vector<std::uint32_t>> sum_coupling_orders_within_limits(
    std::span<const std::uint32_t> left, std::span<const std::uint32_t> right, std::span<const std::uint32_t> transition,
    std::span<const std::optional<std::uint32_t>> limits);

// The ancestry of a composite current of spin state `spin_state`: all-flow union carries the spin
// state alone; topology replay and contracted colour union the parents' pairs, sorted by slot then
// state index, checked by the ancestry constructor. "cannot merge recurrence helicity identities
// from different strategies" for parents of different layouts.
HelicityAncestry merge_helicity_identities(const HelicityAncestry& left, const HelicityAncestry& right,
                                           std::int32_t spin_state);

// The contributions of a stage's contact-orbit currents to keep: each listed by its current's ID
// and its ordinal in that current's contribution map, ascending.
struct ContactOrbitKeepPlan {
  std::uint32_t first_current = 0;  // the first pending current to scan
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keep;
  std::uint64_t resident_contribution_count = 0;  // once the others are removed
};

// Removes every contribution of the currents from the plan's first on that the plan does not keep
// (a current may be left without any) and sets the resident count to the plan's. A plan starting
// beyond the currents or keeping a contribution that is not there is Internal "contact-orbit keep
// plan: internal invariant violated".
void retain_staged_contributions(ContactOrbitKeepPlan plan, std::span<PendingCurrent> currents,
                                 ResidentContributionCount& resident_contributions);

}  // namespace trindle
