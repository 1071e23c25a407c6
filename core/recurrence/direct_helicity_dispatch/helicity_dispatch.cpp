/*
 * Checks that a helicity dispatch table is consistent in itself and that its row groups match the
 * base plan. The table states one relation twice: a split row group names a support domain, a bit
 * mask of helicities, and each helicity lists the IDs of its groups. Validation runs four passes,
 * from counts through masks and groups to the comparison of the two statements, and the later
 * passes build on what the earlier ones established. A separate check walks the base plan's groups
 * and the split groups side by side. The first failure throws.
 */
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <set>
#include <utility>

#include "common/error.hpp"
#include "recurrence/direct_helicity_dispatch/dispatch_failure.hpp"

namespace trindle {
namespace {

// A count equal to this limit still passes, so the IDs below it end at 4294967294.
constexpr std::uint64_t kDispatchIdDomain = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kSplitGroupWithoutExecutor = std::numeric_limits<std::uint32_t>::max();

// Masks ordered word by word, then by length.
struct DispatchMaskLess {
  bool operator()(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

std::size_t dispatch_role_index(DirectExecutorRole role) noexcept { return static_cast<std::size_t>(role); }

void check_dispatch_id_domains(const RecurrenceHelicityDispatch& d) {
  const std::pair<std::string_view, std::uint64_t> counts[] = {
      {"source row", d.source_row_count},
      {"contribution row", d.contribution_row_count},
      {"finalization row", d.finalization_row_count},
      {"closure row", d.closure_row_count},
      {"support domain", d.support_domains.size()},
      {"support word", d.support_words.size()},
      {"split row group", d.split_row_groups.size()},
      {"dispatch group ID", d.group_ids.size()},
  };
  for (const auto& [name, count] : counts) {
    if (count > kDispatchIdDomain) fail_helicity_dispatch("{} count exceeds the u32 ID domain", name);
  }
  // The finalization row count is not in this list: a dispatch without finalization rows is
  // accepted.
  if (d.source_row_count == 0 || d.contribution_row_count == 0 || d.closure_row_count == 0 ||
      d.amplitude_destination_count == 0 || d.direct_executor_count == 0 || d.split_row_groups.empty() ||
      d.support_domains.empty() || d.resolved_helicity_count == 0) {
    fail_helicity_dispatch(
        "dispatch requires nonempty source, contribution, closure, destination, executor, helicity, "
        "support-domain, and row-group tables");
  }
  if (d.dispatches.size() != d.resolved_helicity_count) {
    fail_helicity_dispatch("dispatch descriptor table does not cover every resolved helicity");
  }
}

void check_dispatch_support_domains(const RecurrenceHelicityDispatch& d) {
  const std::uint32_t helicities = d.resolved_helicity_count;
  // For 70 helicities this gives 2 words and 6 tail bits, so the second word may use bits 0 to 5
  // only.
  const std::uint64_t max_words = (std::uint64_t{helicities} + 63) / 64;
  const unsigned tail_bits = helicities % 64;
  // Holds spans into the word table, not copies, so the table must stay unchanged while the set is
  // in use.
  std::set<std::span<const std::uint64_t>, DispatchMaskLess> interned;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < d.support_domains.size(); ++i) {
    const HelicitySupportDomain& domain = d.support_domains[i];
    // Each domain has to start where the previous one ended, which rules out gaps and overlaps
    // between masks.
    if (domain.word_start != offset) {
      fail_helicity_dispatch("support domain {} does not continue the packed word table", i);
    }
    const std::span<const std::uint64_t> words = helicity_support_domain_words(d, i);
    // Banning a zero last word gives each helicity set a single spelling, so that comparing words
    // is enough to find duplicates below. A mask with no words is allowed, but only once.
    if (words.size() > max_words || (!words.empty() && words.back() == 0)) {
      fail_helicity_dispatch("support domain {} is not a canonical compact helicity mask", i);
    }
    // A shorter mask cannot reach the tail. With zero tail bits the last word is fully used, and
    // shifting by 0 would reject any valid full-length mask.
    if (tail_bits != 0 && words.size() == max_words && (words.back() >> tail_bits) != 0) {
      fail_helicity_dispatch("support domain {} sets bits outside the resolved-helicity axis", i);
    }
    if (!interned.insert(words).second) {
      fail_helicity_dispatch("support domain {} duplicates an earlier interned mask", i);
    }
    if (!checked_add(offset, domain.word_count, offset)) {
      fail_helicity_dispatch("support-domain word partition overflows u64");
    }
  }
  // Catches words left over after the last domain.
  if (offset != d.support_words.size()) {
    fail_helicity_dispatch("support domains do not partition the support-word table");
  }
}

void check_dispatch_split_groups(const RecurrenceHelicityDispatch& d) {
  // Rows are numbered separately for each role and continue across stages: a contribution group
  // with rows 0 to 3 in one stage is followed by a contribution group starting at row 4, whatever
  // finalization or closure groups stand between them.
  std::array<std::uint64_t, 4> cursors{};  // by role; the source slot stays unused
  const SplitRowGroup* previous = nullptr;
  for (std::size_t g = 0; g < d.split_row_groups.size(); ++g) {
    const SplitRowGroup& group = d.split_row_groups[g];
    // An empty group would leave its cursor where it was and so slip through the continuity test
    // below.
    if (group.row_count == 0) fail_helicity_dispatch("split row group {} is empty", g);
    if (group.role == DirectExecutorRole::Source) {
      fail_helicity_dispatch("static source groups must not appear in helicity dispatch");
    }
    // The marker is handled before the bounds test, which would otherwise reject it as an executor
    // index.
    if (group.executor == kSplitGroupWithoutExecutor) {
      if (group.role != DirectExecutorRole::Contribution) {
        fail_helicity_dispatch("split row group {} has a missing non-contribution executor", g);
      }
    } else if (group.executor >= d.direct_executor_count) {
      fail_helicity_dispatch("split row group {} executor is out of bounds", g);
    }
    if (group.support_domain >= d.support_domains.size()) {
      fail_helicity_dispatch("split row group {} support domain is out of bounds", g);
    }
    // Equal stage and role are allowed, since one base row group may be split into several
    // neighbours.
    if (previous != nullptr && (group.stage < previous->stage ||
                                (group.stage == previous->stage && group.role < previous->role))) {
      fail_helicity_dispatch("split row groups are not in canonical schedule order");
    }
    const std::size_t role = dispatch_role_index(group.role);
    TRINDLE_INVARIANT(role < cursors.size(), "helicity dispatch split-group role");
    std::uint64_t& cursor = cursors[role];
    if (group.row_start != cursor) {
      fail_helicity_dispatch("split row group {} does not continue its role's row table", g);
    }
    if (!checked_add(cursor, group.row_count, cursor)) fail_helicity_dispatch("split row-group range overflows u64");
    previous = &group;
  }
  // The continuity test excludes gaps and overlaps; reaching the full row counts shows that no
  // rows are missing at the end.
  if (cursors[dispatch_role_index(DirectExecutorRole::Contribution)] != d.contribution_row_count ||
      cursors[dispatch_role_index(DirectExecutorRole::Finalization)] != d.finalization_row_count ||
      cursors[dispatch_role_index(DirectExecutorRole::Closure)] != d.closure_row_count) {
    fail_helicity_dispatch("split row groups do not partition every non-source base-plan row");
  }
}

// The dispatch lists, then their agreement with the masks. `cursors` and `ends` hold, per
// helicity, the next unmatched and the end position of its run in the ID table.
void check_dispatch_transpose(const RecurrenceHelicityDispatch& d) {
  const std::size_t entry_count = d.dispatches.size();
  std::vector<std::uint64_t> cursors(entry_count);
  std::vector<std::uint64_t> ends(entry_count);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < entry_count; ++i) {
    const ResolvedHelicityDispatch& entry = d.dispatches[i];
    if (entry.helicity_id != i || entry.group_start != offset) {
      fail_helicity_dispatch("resolved-helicity dispatch {} is not canonical", i);
    }
    std::uint64_t end = 0;
    if (!checked_add(entry.group_start, entry.group_count, end)) {
      fail_helicity_dispatch("dispatch group-ID range overflows usize");
    }
    if (end > d.group_ids.size()) fail_helicity_dispatch("dispatch group-ID range is out of bounds");
    for (std::uint64_t k = entry.group_start; k < end; ++k) {
      const std::uint32_t id = d.group_ids[k];
      // Strictly ascending IDs exclude duplicates, and the matching below depends on them: it
      // visits groups in ascending order and consumes each helicity's run from front to back.
      if (id >= d.split_row_groups.size() || (k > entry.group_start && id <= d.group_ids[k - 1])) {
        fail_helicity_dispatch("resolved-helicity dispatch {} has invalid or unordered group IDs", i);
      }
    }
    cursors[i] = entry.group_start;
    ends[i] = end;
    offset = end;
  }
  if (offset != d.group_ids.size()) {
    fail_helicity_dispatch("resolved-helicity dispatches do not partition the group-ID table");
  }

  // Replays the masks against the lists. If group 0 has mask 0b101 and group 1 has 0b100, helicity
  // 0 must list {0}, helicity 1 nothing and helicity 2 {0, 1}. Group 0 advances the cursors of
  // helicities 0 and 2, group 1 that of helicity 2, and all cursors then stand at their ends.
  for (std::size_t g = 0; g < d.split_row_groups.size(); ++g) {
    const std::span<const std::uint64_t> mask = helicity_support_domain_words(d, d.split_row_groups[g].support_domain);
    for (std::size_t w = 0; w < mask.size(); ++w) {
      // Clearing the lowest set bit each round visits just the set bits: 0b101, 0b100, then done.
      // Bit 5 of word 1 is helicity 69.
      for (std::uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) {
        const std::uint64_t h = 64 * std::uint64_t{w} + static_cast<unsigned>(std::countr_zero(bits));
        if (h >= entry_count) fail_helicity_dispatch("support mask exceeds the helicity axis");
        // The run's end is tested first because an exhausted cursor may already equal the size of
        // the ID table.
        if (cursors[h] >= ends[h] || d.group_ids[cursors[h]] != g) {
          fail_helicity_dispatch("resolved-helicity dispatch {} disagrees with support masks at group {}", h, g);
        }
        ++cursors[h];
      }
    }
  }
  // A cursor short of its end means that a helicity lists a group whose mask does not include it.
  if (cursors != ends) {
    fail_helicity_dispatch("resolved-helicity dispatch contains groups absent from its support masks");
  }
}

}  // namespace

std::span<const std::uint64_t> helicity_support_domain_words(const RecurrenceHelicityDispatch& dispatch,
                                                             std::uint64_t domain) {
  if (domain >= dispatch.support_domains.size()) fail_helicity_dispatch("support-domain ID is out of bounds");
  const HelicitySupportDomain& d = dispatch.support_domains[domain];
  std::uint64_t end = 0;
  // The sum is checked before it is compared, as a wrapped end could look in bounds. The returned
  // span borrows from `dispatch`.
  if (!checked_add(d.word_start, d.word_count, end)) {
    fail_helicity_dispatch("support-domain word range overflows usize");
  }
  if (end > dispatch.support_words.size()) fail_helicity_dispatch("support-domain word range is out of bounds");
  return std::span<const std::uint64_t>(dispatch.support_words).subspan(d.word_start, d.word_count);
}

RecurrenceHelicityDispatch RecurrenceHelicityDispatch::validate(RecurrenceHelicityDispatch dispatch) {
  // The order matters: the transpose pass reads masks through the groups' domain IDs, which the
  // two passes before it have checked.
  check_dispatch_id_domains(dispatch);
  check_dispatch_support_domains(dispatch);
  check_dispatch_split_groups(dispatch);
  check_dispatch_transpose(dispatch);
  return dispatch;
}

void validate_helicity_dispatch_split_groups(std::span<const DirectRowGroup> base_groups,
                                             std::span<const SplitRowGroup> split_groups) {
  // `j` runs once through the split groups across all base groups. A base group with rows 10 to 14
  // may be covered by splits 10+2 and 12+3, moving the cursor 10, 12, 15; a split 12+4 would end
  // at 16 and cross the boundary.
  std::size_t j = 0;
  for (const DirectRowGroup& base : base_groups) {
    // Source groups have no split counterpart, so they must not consume one.
    if (base.role == DirectExecutorRole::Source) continue;
    std::uint64_t base_end = 0;
    if (!checked_add(base.row_start, base.row_count, base_end)) {
      fail_helicity_dispatch("base row-group range overflows u64");
    }
    if (base.row_count == 0) continue;
    std::uint64_t cursor = base.row_start;
    while (cursor != base_end) {
      if (j == split_groups.size()) {
        fail(ErrorKind::Integrity, "recurrence helicity dispatch omits a base-plan row-group suffix");
      }
      const SplitRowGroup& split = split_groups[j];
      if (split.stage != base.stage || split.role != base.role || split.executor != base.executor ||
          split.row_start != cursor) {
        fail(ErrorKind::Integrity, "recurrence helicity dispatch split group does not match its base row group");
      }
      if (!checked_add(cursor, split.row_count, cursor)) fail_helicity_dispatch("split row-group range overflows u64");
      // Advances even for a split with no rows, so the loop ends although the cursor did not move.
      ++j;
      if (cursor > base_end) {
        fail(ErrorKind::Integrity, "recurrence helicity dispatch split group crosses a base row-group boundary");
      }
    }
  }
  // Split groups remaining after the last base group have no base rows to belong to.
  if (j != split_groups.size()) {
    fail(ErrorKind::Integrity, "recurrence helicity dispatch has groups beyond the base-plan schedule");
  }
}

}  // namespace trindle
