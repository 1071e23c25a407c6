/*
 * Turns per-row helicity masks into a table that gives, for each resolved helicity, the row groups
 * to run. A first pass cuts the plan's groups into runs of equal masks and interns each trimmed
 * mask as a domain. A second pass counts the groups of each helicity and fills one flat ID array
 * from those counts. The split groups and split_masks grow in step, so a position in either is the
 * group's ID. split_masks points into the support, which must stay unchanged until the table is
 * filled.
 */
#include "recurrence/direct_lowering/lowered_helicity_dispatch.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <vector>

namespace trindle {
namespace {

using DispatchMask = std::vector<std::uint64_t>;

// Compares stored masks and trimmed views of row masks alike, so a lookup copies nothing.
struct DispatchMaskLess {
  using is_transparent = void;
  // This order serves lookup alone; domain IDs follow first appearance, not this comparison.
  bool operator()(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

// Null marks a role without support masks, whose groups the caller leaves out of the split.
const std::vector<DispatchMask>* dispatch_role_masks(const LoweredHelicitySupport& support, DirectExecutorRole role) {
  switch (role) {
    case DirectExecutorRole::Contribution:
      return &support.contribution_masks;
    case DirectExecutorRole::Finalization:
      return &support.finalization_masks;
    case DirectExecutorRole::Closure:
      return &support.closure_masks;
    default:
      return nullptr;
  }
}

void check_dispatch_role_rows(std::string_view role, std::size_t support_rows, std::size_t plan_rows) {
  if (support_rows != plan_rows) {
    fail_direct_lowering("helicity {} support has {} rows, expected {}", role, support_rows, plan_rows);
  }
}

}  // namespace

RecurrenceHelicityDispatch lower_helicity_dispatch(const DirectRecurrencePlan& plan,
                                                   const LoweredHelicitySupport& support) {
  const std::size_t resolved = support.resolved_helicity_count;
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion || resolved != plan.resolved_helicities().size()) {
    fail_direct_lowering("helicity dispatch lowering requires one matching all-flow resolved axis");
  }
  // Masks are indexed by the plan's row numbers, so each role's table must match its row table in
  // length before any group is read.
  check_dispatch_role_rows("contribution", support.contribution_masks.size(), plan.contributions().size());
  check_dispatch_role_rows("finalization", support.finalization_masks.size(), plan.finalizations().size());
  check_dispatch_role_rows("closure", support.closure_masks.size(), plan.closures().size());

  RecurrenceHelicityDispatch dispatch;
  std::map<DispatchMask, std::uint32_t, DispatchMaskLess> domains;
  std::vector<const DispatchMask*> split_masks;  // the untrimmed mask of each split group
  for (const DirectRowGroup& group : plan.row_groups()) {
    const std::vector<DispatchMask>* masks = dispatch_role_masks(support, group.role);
    if (masks == nullptr) continue;
    // Comparing by subtraction cannot wrap, and it makes the sum in the next check exact.
    if (group.row_start > std::numeric_limits<std::uint64_t>::max() - group.row_count) {
      fail_direct_lowering("base helicity row-group range overflows usize");
    }
    if (group.row_start + group.row_count > masks->size()) {
      fail_direct_lowering("base helicity row-group range is out of bounds");
    }
    const std::size_t start = static_cast<std::size_t>(group.row_start);
    const std::size_t end = start + group.row_count;
    // Runs stay inside one group, since stage, role and executor are copied from it. Rows 4 to 8
    // with masks A, A, B, B, A give (4, 2), (6, 2) and (8, 1); the last run reuses the domain of
    // the first but remains a separate group.
    for (std::size_t run = start; run < end;) {
      const DispatchMask& mask = (*masks)[run];
      std::size_t run_end = run + 1;
      while (run_end < end && (*masks)[run_end] == mask) ++run_end;
      // Only trailing zero words go, so {5, 0} and {5} share a domain, while {0, 5} keeps its
      // leading zero because a word's position sets its helicity numbers. An all-zero mask becomes
      // an empty domain; its group is kept, but no helicity lists it.
      std::size_t trimmed = mask.size();
      while (trimmed > 0 && mask[trimmed - 1] == 0) --trimmed;
      const std::span<const std::uint64_t> key(mask.data(), trimmed);
      auto found = domains.find(key);
      if (found == domains.end()) {
        const auto id = checked_u32_count("helicity support domain", dispatch.support_domains.size());
        const auto words = checked_u32_count("helicity support word", trimmed);
        // The offset must be read before the words are appended, as it marks where this domain
        // begins.
        dispatch.support_domains.push_back({dispatch.support_words.size(), words});
        dispatch.support_words.insert(dispatch.support_words.end(), key.begin(), key.end());
        // The key only views the support's mask, so the map stores a copy of its own.
        found = domains.emplace(DispatchMask(key.begin(), key.end()), id).first;
      }
      SplitRowGroup split;
      split.stage = group.stage;
      split.role = group.role;
      split.executor = group.executor;
      split.row_start = run;  // base start plus the run's offset, within the row table
      split.row_count = checked_u32_count("split helicity row-group row", run_end - run);
      split.support_domain = found->second;
      dispatch.split_row_groups.push_back(split);
      split_masks.push_back(&mask);
      run = run_end;
    }
  }

  // The transpose of the split masks, by counting: each helicity's groups in split order.
  std::vector<std::uint64_t> group_starts(resolved + 1, 0);
  const auto for_each_helicity = [&](const DispatchMask& mask, auto&& visit) {
    for (std::size_t k = 0; k < mask.size(); ++k) {
      // Each step takes the lowest set bit and clears it, giving helicities in ascending order:
      // bit 3 of word 1 is helicity 67.
      for (std::uint64_t bits = mask[k]; bits != 0; bits &= bits - 1) {
        const std::size_t h = 64 * k + static_cast<std::size_t>(__builtin_ctzll(bits));
        // Checked before the visit, since both visitors index arrays sized by the axis. With 70
        // helicities, bit 6 of word 1 would be number 70 and is refused.
        if (h >= resolved) fail_direct_lowering("helicity support mask exceeds the resolved axis");
        visit(h);
      }
    }
  };
  // Counts go one slot up, so the running sum turns them into start offsets. Over two helicities,
  // group 0 with both and group 1 with only helicity 1 give counts 0, 1, 2, starts 0, 1, 3 and IDs
  // 0, 0, 1.
  for (const DispatchMask* mask : split_masks) for_each_helicity(*mask, [&](std::size_t h) { ++group_starts[h + 1]; });
  for (std::size_t h = 0; h < resolved; ++h) group_starts[h + 1] += group_starts[h];
  dispatch.group_ids.resize(group_starts[resolved]);
  // A separate write cursor per helicity leaves group_starts intact for the ranges built below.
  std::vector<std::uint64_t> next(group_starts.begin(), group_starts.end() - 1);
  for (std::size_t index = 0; index < split_masks.size(); ++index) {
    const std::uint32_t id = checked_u32_count("split helicity row-group", index);
    for_each_helicity(*split_masks[index], [&](std::size_t h) { dispatch.group_ids[next[h]++] = id; });
  }
  dispatch.dispatches.reserve(resolved);
  // A helicity without groups still gets its entry, with count 0, so entries line up with helicity
  // numbers.
  for (std::size_t h = 0; h < resolved; ++h) {
    const auto count = checked_u32_count("helicity dispatch group ID", group_starts[h + 1] - group_starts[h]);
    dispatch.dispatches.push_back({checked_u32_count("resolved helicity", h), group_starts[h], count});
  }

  dispatch.runtime_layout_digest = plan.runtime_layout_digest();
  dispatch.source_row_count = plan.sources().size();
  dispatch.contribution_row_count = plan.contributions().size();
  dispatch.finalization_row_count = plan.finalizations().size();
  dispatch.closure_row_count = plan.closures().size();
  dispatch.amplitude_destination_count = plan.amplitude_destination_count();
  dispatch.direct_executor_count = plan.direct_executor_count();
  dispatch.resolved_helicity_count = support.resolved_helicity_count;
  return RecurrenceHelicityDispatch::validate(std::move(dispatch));
}

}  // namespace trindle
