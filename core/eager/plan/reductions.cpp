// The coherent reduction groups and the colour contraction of an eager plan: every amplitude owned
// by exactly one group, every reduction entry claimed by exactly one range (a group's amplitude
// range, its selector range, or the plan's colour-contraction range), each range holding only
// entries of its kind owned by its group.
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "eager/plan/direct_plan_phases.hpp"

namespace trindle::eager_direct {
namespace {

// The largest group position that fits the u32 group indices of a contraction; the limit itself is
// still accepted.
constexpr std::uint64_t kReductionGroupLimit = std::numeric_limits<std::uint32_t>::max();

// One ownership flag per reduction entry, and how many are set.
class ReductionEntryClaims {
 public:
  // Holds a view of the caller's entries, which must outlive this object.
  explicit ReductionEntryClaims(std::span<const EagerReductionEntryRow> entries)
      : entries_(entries), owned_(entries.size(), 0) {}

  // The entries of a range, each of kind `kind` owned by `owner`, claimed.
  std::span<const EagerReductionEntryRow> claim_reduction_entries(std::uint64_t start, std::uint64_t count,
                                                                  EagerReductionEntryKind kind, std::uint32_t owner,
                                                                  std::string_view label) {
    // Computed against the table size before the loop, which indexes entries_ without a bound
    // check of its own.
    const std::uint64_t end = checked_range_end(start, count, entries_.size(), label);
    for (std::uint64_t row = start; row < end; ++row) {
      const EagerReductionEntryRow& entry = entries_[row];
      // Compares the raw stored byte, so a value outside the enum mismatches too. The owner test
      // keeps groups with different IDs from claiming the same row.
      if (entry.entry_kind != static_cast<std::uint8_t>(kind) || entry.owner_group_id != owner) {
        fail(ErrorKind::Artifact, "{} have inconsistent tags/owners", label);
      }
      claim_reduction_entry(row);
    }
    // An empty range yields an empty span, and the caller decides whether that is acceptable:
    // amplitude ranges must have rows, selector ranges need not.
    return entries_.subspan(start, count);
  }

  // A row passes the kind and owner checks of one range at most, so it is never claimed twice.
  void claim_reduction_entry(std::uint64_t row) {
    // Each flag goes from 0 to 1 once, which keeps claimed_ equal to the number of owned rows.
    TRINDLE_INVARIANT(row < owned_.size() && owned_[row] == 0, "claim_reduction_entry");
    owned_[row] = 1;
    ++claimed_;
  }

  // The counter alone is enough, with no scan of the flags, because no row is counted twice.
  bool all_claimed() const noexcept { return claimed_ == owned_.size(); }

 private:
  std::span<const EagerReductionEntryRow> entries_;
  std::vector<std::uint8_t> owned_;
  std::uint64_t claimed_ = 0;
};

std::uint32_t reduction_group_index_u32(std::uint64_t position) {
  if (position > kReductionGroupLimit) fail(ErrorKind::Artifact, "eager reduction group exceeds u32");
  return static_cast<std::uint32_t>(position);
}

// Needed even when both factors are finite, as their product can overflow: 1e200 times 1e200 is
// infinite in a double.
void check_contraction_coefficient(std::complex<double> coefficient) {
  if (!finite(coefficient)) fail(ErrorKind::Artifact, "eager color contraction coefficient is not finite");
}

}  // namespace

// Works in two passes that share one claims object. The first walks the groups, claims their
// entries and records each group's position; the second resolves the contraction entries against
// those positions, so it cannot run earlier. The result keeps groups in plan order, and
// contractions refer to them by position, not by coherent group ID.
ReductionPhase build_reductions(const EagerPlanV3& plan, const EagerPlanDerivations& derivations) {
  const std::span<const EagerReductionEntryRow> entries = plan.reduction_entries;
  const std::span<const std::complex<double>> factors = derivations.factor_values;
  const std::uint64_t amplitude_count = derivations.amplitude_count;

  if (plan.reduction_groups.empty()) fail(ErrorKind::Artifact, "eager reduction requires nonempty groups");

  ReductionEntryClaims claims(entries);
  // One flag per amplitude across all groups; covered_count tracks how many are set.
  std::vector<std::uint8_t> covered(amplitude_count, 0);
  std::uint64_t covered_count = 0;
  std::unordered_map<std::uint32_t, std::uint64_t> group_positions;
  group_positions.reserve(plan.reduction_groups.size());

  ReductionPhase result;
  result.reduction_groups.reserve(plan.reduction_groups.size());
  for (std::uint64_t i = 0; i < plan.reduction_groups.size(); ++i) {
    const EagerReductionGroupRow& group = plan.reduction_groups[i];
    const std::uint32_t id = group.coherent_group_id;
    // Unique IDs make the later lookup unambiguous. Testing before the claims also stops a second
    // group with the same ID from claiming the first one's rows and tripping the claim invariant.
    if (!group_positions.try_emplace(id, i).second) fail(ErrorKind::Artifact, "duplicate eager coherent group {}", id);
    // The returned weights are not kept: the direct group built below receives only its ID and
    // amplitudes.
    lookup_exact_factor("eager reduction helicity weight", group.helicity_weight_factor_id, factors);
    lookup_exact_factor("eager reduction all-sector weight", group.all_sector_weight_factor_id, factors);

    const std::span<const EagerReductionEntryRow> amplitude_entries =
        claims.claim_reduction_entries(group.amplitude_entry_start, group.amplitude_entry_count,
                                       EagerReductionEntryKind::Amplitude, id, "eager amplitude reduction entries");
    if (amplitude_entries.empty()) fail(ErrorKind::Artifact, "eager reduction group {} has no amplitudes", i);
    EagerDirectReductionGroup direct;
    direct.coherent_group_id = id;
    direct.amplitudes.reserve(amplitude_entries.size());
    for (const EagerReductionEntryRow& entry : amplitude_entries) {
      const std::uint32_t amplitude = entry.first;
      // Tested ahead of the range check so that a missing reference gets its own message.
      if (amplitude == kEagerMissingId) {
        fail(ErrorKind::Artifact, "eager reduction amplitude uses the reserved missing ID");
      }
      if (amplitude >= amplitude_count) {
        fail(ErrorKind::Artifact, "eager reduction amplitude index {} is outside 0..{}", amplitude, amplitude_count);
      }
      // The flags span the whole plan, so a repeat is refused whether it comes from another group
      // or from this one.
      if (covered[amplitude] != 0) {
        fail(ErrorKind::Artifact, "eager amplitude {} belongs to multiple groups", amplitude);
      }
      covered[amplitude] = 1;
      ++covered_count;
      direct.amplitudes.push_back(amplitude);
    }

    // Claimed for the ownership account only: the returned rows are not read, and a group may have
    // none.
    claims.claim_reduction_entries(group.selector_entry_start, group.selector_entry_count,
                                   EagerReductionEntryKind::Selector, id, "eager selector reduction entries");
    result.reduction_groups.push_back(std::move(direct));
  }
  // Since every counted amplitude is distinct and in range, equal counts mean full coverage. With
  // three amplitudes and a single group holding 0 and 2, the count is 2 and the plan is refused.
  if (covered_count != amplitude_count) {
    fail(ErrorKind::Artifact, "eager reduction groups cover {} of {} amplitudes", covered_count, amplitude_count);
  }

  const EagerRange contraction = plan.color_contraction_entries;
  const std::uint64_t contraction_end =
      checked_range_end(contraction.start, contraction.count, entries.size(), "eager color contraction entries");
  if (contraction.count == 0) fail(ErrorKind::Artifact, "eager reduction requires contraction entries");
  result.color_contractions.reserve(contraction.count);
  for (std::uint64_t row = contraction.start; row < contraction_end; ++row) {
    const EagerReductionEntryRow& entry = entries[row];
    // Checked before claiming, so a range that overlaps a group's amplitude or selector rows ends
    // in an artifact error, not in the claim invariant.
    if (entry.entry_kind != static_cast<std::uint8_t>(EagerReductionEntryKind::ColorContraction)) {
      fail(ErrorKind::Artifact, "eager color contraction range contains another entry kind");
    }
    claims.claim_reduction_entry(row);
    // Translates a coherent group ID into the group's row position: with groups 7 and 3 in that
    // order, an entry naming 3 resolves to 1.
    const auto left = group_positions.find(entry.first);
    if (left == group_positions.end()) {
      fail(ErrorKind::Artifact, "eager contraction references unknown left group {}", entry.first);
    }
    const auto right = group_positions.find(entry.second);
    if (right == group_positions.end()) {
      fail(ErrorKind::Artifact, "eager contraction references unknown right group {}", entry.second);
    }
    // The coefficient is the contraction factor, multiplied by the symmetry factor only when the
    // entry names one.
    std::complex<double> coefficient = lookup_exact_factor("eager color contraction factor", entry.third, factors);
    if (entry.fourth != kEagerMissingId) {
      coefficient =
          product(coefficient, lookup_exact_factor("eager color contraction symmetry factor", entry.fourth, factors));
    }
    check_contraction_coefficient(coefficient);
    // Narrows the position of the group, not its ID, to the u32 index stored in the contraction.
    const std::uint32_t left_group = reduction_group_index_u32(left->second);
    const std::uint32_t right_group = reduction_group_index_u32(right->second);
    result.color_contractions.push_back({coefficient, left_group, right_group});
  }

  // Meaningful only after both passes: with ten entries, seven claimed by groups and two by the
  // contraction range, one row has no owner and the plan is refused.
  if (!claims.all_claimed()) fail(ErrorKind::Artifact, "eager reduction entry catalog contains unowned rows");
  return result;
}

}  // namespace trindle::eager_direct
