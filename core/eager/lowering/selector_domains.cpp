/*
 * Works out which coherent groups each row of an eager plan contributes to and stores the distinct
 * group lists as numbered domains. Closures seed the value slots they read; stages are then
 * visited from the highest key down, where finalizations collect what their slots feed,
 * attachments take the domain of their result current, and invocations pass the union on to their
 * input slots. Lists are interned under provisional IDs during this pass. Only when all are known
 * are they sorted into canonical order and every row renumbered.
 */
#include "eager/lowering/selector_domains.hpp"

#include "common/error.hpp"
#include "eager/plan/plan_v3.hpp"
#include "eager/lowering/lowering_steps.hpp"
#include "eager/lowering/rules.hpp"
#include "evaluator/allocation_failure.hpp"

#include <algorithm>
#include <numeric>

namespace trindle::eager {

using eager_lowering::checked_range_end;
using eager_lowering::trusted_row;
using eager_lowering::reserve_rows;

// The count of domains held is the next ID. The sentinel is refused because a domain with that ID
// would read as missing.
std::uint32_t selector_domain_candidate_id(std::uint64_t count) {
  if (count > UINT32_MAX) fail(ErrorKind::InvalidArgument, "{} exceeds u32", "selector domain ID");
  if (count == kEagerMissingId) {
    fail(ErrorKind::InvalidArgument, "{} collides with the missing-ID sentinel", "selector domain ID");
  }
  return static_cast<std::uint32_t>(count);
}

// Lists are compared element by element, so {1, 2} and {2, 1} would get separate IDs; callers pass
// ascending lists without repeats.
std::uint32_t intern_selector_domain(SelectorDomainTable& table, std::span<const std::uint32_t> members) {
  const bool single = members.size() == 1;
  // Empty and one-member lists are looked up in their own indexes; a miss there means the list is
  // new, since each insertion below also fills the matching index.
  if (members.empty()) {
    if (table.empty_id != kEagerMissingId) return table.empty_id;
  } else if (single) {
    if (const auto found = table.single_member_ids.find(members[0]); found != table.single_member_ids.end()) {
      return found->second;
    }
  } else if (const auto found = table.ids.find(members); found != table.ids.end()) {
    return found->second;
  }
  // The ID check and the copy of the members come before the first change to the table, so a
  // failure in either needs no undoing.
  const std::uint32_t id = selector_domain_candidate_id(table.domains.size());
  std::vector<std::uint32_t> owned = reserve_rows<std::uint32_t>("selector domain members", members.size());
  owned.assign(members.begin(), members.end());
  // Every container takes the list, or none does.
  table.domains.push_back(owned);
  try {
    // The iterator is kept so that this entry can be erased if the one-member index fails to grow.
    const auto at = table.ids.emplace(std::move(owned), id).first;
    try {
      if (single) table.single_member_ids.emplace(members[0], id);
    } catch (...) {
      table.ids.erase(at);
      throw;
    }
    // A plain assignment cannot throw, so it needs no undo of its own.
    if (members.empty()) table.empty_id = id;
  } catch (...) {
    table.domains.pop_back();
    throw;
  }
  return id;
}

void union_selector_domain(std::vector<std::uint32_t>& target, std::span<const std::uint32_t> addition) {
  if (addition.empty()) return;
  if (target.empty()) {
    const std::string_view failure = allocation_failure([&] { target.reserve(addition.size()); });
    if (!failure.empty()) fail(ErrorKind::InvalidArgument, "could not reserve selector domain: {}", failure);
    target.assign(addition.begin(), addition.end());
    return;
  }
  // The sum of both sizes is the most the union can hold, so the merge does not reallocate.
  std::vector<std::uint32_t> merged =
      reserve_rows<std::uint32_t>("selector domain union", target.size() + addition.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < target.size() && j < addition.size()) {
    if (target[i] < addition[j]) {
      merged.push_back(target[i++]);
    } else if (addition[j] < target[i]) {
      merged.push_back(addition[j++]);
    } else {
      // An equal member is taken once and both sides advance: {1, 4} with {2, 4, 7} gives 1, 2, 4
      // in the loop and 7 from the tail.
      merged.push_back(target[i++]);
      ++j;
    }
  }
  // At most one of these two tails is nonempty, because the loop ends when one side runs out.
  merged.insert(merged.end(), target.begin() + static_cast<std::ptrdiff_t>(i), target.end());
  merged.insert(merged.end(), addition.begin() + static_cast<std::ptrdiff_t>(j), addition.end());
  target = std::move(merged);
}

bool selector_domain_canonical_before(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) noexcept {
  if (a.size() != b.size()) return a.size() < b.size();
  // Compares from the back, where the largest member of an ascending list is: {3, 4} comes before
  // {1, 5} because 4 < 5, and {9} comes before both for its length.
  return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

namespace {

// A domain being gathered: member lists are appended as they come and settled (sorted, repeats
// dropped) when read, and whenever the list has grown to twice its settled length, so that a slot
// many rows feed costs a sort of what it holds rather than a merge per row.
class DomainAccumulator {
 public:
  // The groups must not point into this accumulator's own list, since the insert may move it.
  void add(std::span<const std::uint32_t> groups) {
    if (groups.empty()) return;
    const std::uint64_t wanted = members_.size() + groups.size();
    const std::string_view failure =
        allocation_failure([&] { members_.insert(members_.end(), groups.begin(), groups.end()); });
    if (!failure.empty()) {
      fail(ErrorKind::InvalidArgument, "could not reserve selector domain union ({} rows): {}", wanted, failure);
    }
    // With 100 settled members the list is sorted again once it passes 264. The constant 64 keeps
    // small lists from being sorted at each addition.
    if (members_.size() > 2 * settled_ + 64) settle();
  }

  const std::vector<std::uint32_t>& settle() {
    // Every nonempty addition makes the list longer than its settled length, so equal sizes mean
    // nothing is pending. The returned reference holds until the list is next changed.
    if (members_.size() != settled_) {
      std::sort(members_.begin(), members_.end());
      members_.erase(std::unique(members_.begin(), members_.end()), members_.end());
      settled_ = members_.size();
    }
    return members_;
  }

  // Empties the list; `release` also gives its memory back.
  void reset() noexcept {
    // Clearing keeps the capacity, which the accumulator shared by all invocations reuses.
    members_.clear();
    settled_ = 0;
  }
  void release() noexcept {
    members_ = {};
    settled_ = 0;
  }

 private:
  std::vector<std::uint32_t> members_;
  std::size_t settled_ = 0;
};

}  // namespace

void assign_eager_selector_domains(EagerPlanV3& plan) {
  SelectorDomainTable table;
  // Interned first so that the empty domain exists in every plan, even one without closures; being
  // the shortest list, it sorts to final ID 0.
  intern_selector_domain(table, {});
  // The groups each value slot feeds. Source slots are never finalized, so nothing reads theirs.
  std::vector<DomainAccumulator> values(plan.values.size());
  std::vector<std::vector<std::uint32_t>> currents(plan.currents.size());
  const auto feed = [&](std::uint32_t slot, std::span<const std::uint32_t> groups) {
    // The checked lookup in plan.values also covers values[slot], as both have the same length.
    const EagerValueSlotRow& row = trusted_row(plan.values, slot);
    if (row.kind != static_cast<std::uint8_t>(EagerValueSlotKind::Source)) values[slot].add(groups);
  };

  for (EagerClosureRow& closure : plan.closures) {
    const std::uint32_t group[] = {closure.coherent_group_id};
    closure.selector_domain_id = intern_selector_domain(table, group);
    feed(closure.left_value_slot_id, group);
    feed(closure.right_value_slot_id, group);
  }

  // From the last stage to the first.
  std::vector<std::size_t> stage_order(plan.stages.size());
  std::iota(stage_order.begin(), stage_order.end(), std::size_t{0});
  // Later stages must feed a slot before the stage that finalizes it reads the slot, hence
  // descending keys. Sorting an index list leaves the plan's own stage order untouched.
  std::stable_sort(stage_order.begin(), stage_order.end(), [&](std::size_t a, std::size_t b) {
    return plan.stages[a].stage_key > plan.stages[b].stage_key;
  });
  const std::vector<std::uint32_t> none;
  DomainAccumulator invocation_domain;
  for (const std::size_t s : stage_order) {
    const EagerStageRow& stage = plan.stages[s];
    const std::uint64_t finalizations_end = checked_range_end(stage.finalization_start, stage.finalization_count,
                                                              plan.finalizations.size(), "stage finalizations");
    // The order within a stage matters: finalizations fill currents, attachments and invocations
    // read them, and invocations then feed slots that earlier stages finalize.
    for (std::uint64_t f = stage.finalization_start; f < finalizations_end; ++f) {
      EagerFinalizationRow& row = plan.finalizations[f];
      const auto settled = [&](std::uint32_t slot) -> const std::vector<std::uint32_t>& {
        return slot == kEagerMissingId ? none : trusted_row(values, slot).settle();
      };
      const std::vector<std::uint32_t>& a = settled(row.unpropagated_value_slot_id);
      const std::vector<std::uint32_t>& b = settled(row.propagated_value_slot_id);
      row.unpropagated_selector_domain_id = intern_selector_domain(table, a);
      row.propagated_selector_domain_id = intern_selector_domain(table, b);
      // Starts as a copy of the unpropagated list, so the union with the propagated one leaves the
      // accumulator unchanged.
      std::vector<std::uint32_t> current = a;
      union_selector_domain(current, b);
      trusted_row(currents, row.current_id) = std::move(current);
      // Must follow the interning and the union, because a and b refer into these accumulators.
      if (row.unpropagated_value_slot_id != kEagerMissingId) values[row.unpropagated_value_slot_id].release();
      if (row.propagated_value_slot_id != kEagerMissingId) values[row.propagated_value_slot_id].release();
    }
    const std::uint64_t attachments_end = checked_range_end(stage.attachment_start, stage.attachment_count,
                                                            plan.attachments.size(), "stage attachments");
    for (std::uint64_t a = stage.attachment_start; a < attachments_end; ++a) {
      EagerAttachmentRow& row = plan.attachments[a];
      // Relies on the result current being finalized in this same stage; otherwise its entry is
      // empty and the row gets the empty domain.
      row.selector_domain_id = intern_selector_domain(table, trusted_row(currents, row.result_current_id));
    }
    const std::uint64_t invocations_end = checked_range_end(stage.invocation_start, stage.invocation_count,
                                                            plan.invocations.size(), "stage invocations");
    for (std::uint64_t i = stage.invocation_start; i < invocations_end; ++i) {
      EagerInvocationRow& row = plan.invocations[i];
      const std::uint64_t end = checked_range_end(row.attachment_start, row.attachment_count, plan.attachments.size(),
                                                  "invocation attachments");
      invocation_domain.reset();
      for (std::uint64_t a = row.attachment_start; a < end; ++a) {
        invocation_domain.add(trusted_row(currents, plan.attachments[a].result_current_id));
      }
      // The reference stays valid through both feeds, since they change only the value slot
      // accumulators.
      const std::vector<std::uint32_t>& domain = invocation_domain.settle();
      row.selector_domain_id = intern_selector_domain(table, domain);
      feed(row.left_value_slot_id, domain);
      feed(row.right_value_slot_id, domain);
    }
    for (std::uint64_t f = stage.finalization_start; f < finalizations_end; ++f) {
      // Emptied so that the next stage visited sees only currents it finalizes itself.
      trusted_row(currents, plan.finalizations[f].current_id) = {};
    }
  }

  // Canonical numbering; no two lists are equal, so the order is total.
  std::vector<std::uint32_t> order(table.domains.size());
  std::iota(order.begin(), order.end(), 0u);
  if (order.size() > 1) {
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return selector_domain_canonical_before(table.domains[a], table.domains[b]);
    });
  }
  std::vector<EagerSelectorDomainRow> domains =
      reserve_rows<EagerSelectorDomainRow>("selector domains", order.size());
  std::uint64_t members = 0;
  for (const std::vector<std::uint32_t>& list : table.domains) {
    // The builtin returns true when the sum wraps, which would make the reservation below too
    // small.
    if (__builtin_add_overflow(members, list.size(), &members)) {
      fail(ErrorKind::InvalidArgument, "selector membership count exceeds usize");
    }
  }
  std::vector<std::uint32_t> memberships = reserve_rows<std::uint32_t>("selector memberships", members);
  std::vector<std::uint32_t> final_id(order.size());
  for (std::uint64_t p = 0; p < order.size(); ++p) {
    if (p > UINT32_MAX) fail(ErrorKind::InvalidArgument, "final selector domain ID exceeds u32");
    if (p == kEagerMissingId) fail(ErrorKind::InvalidArgument, "final selector domain ID collides with the missing-ID sentinel");
    const std::vector<std::uint32_t>& list = table.domains[order[p]];
    // Stores the inverse of order. If the empty list, {3, 5}, {4} and {7} were seen in that order,
    // order is {0, 2, 3, 1} and final_id is {0, 3, 1, 2}.
    final_id[order[p]] = static_cast<std::uint32_t>(p);
    // The start is the membership count before this list is appended, so the row must be pushed
    // first. In the same example the rows are (0, 0), (0, 1), (1, 1), (2, 2) over memberships 4,
    // 7, 3, 5.
    domains.push_back({memberships.size(), list.size()});
    memberships.insert(memberships.end(), list.begin(), list.end());
  }
  // To be applied exactly once per field: a second pass would treat a final ID as a provisional
  // one.
  const auto renumber = [&](std::uint32_t& id) { id = trusted_row(final_id, id); };
  for (EagerClosureRow& row : plan.closures) renumber(row.selector_domain_id);
  for (EagerInvocationRow& row : plan.invocations) renumber(row.selector_domain_id);
  for (EagerAttachmentRow& row : plan.attachments) renumber(row.selector_domain_id);
  for (EagerFinalizationRow& row : plan.finalizations) {
    renumber(row.unpropagated_selector_domain_id);
    renumber(row.propagated_selector_domain_id);
  }
  plan.selector_domains = std::move(domains);
  plan.selector_memberships = std::move(memberships);
}

}  // namespace trindle::eager
