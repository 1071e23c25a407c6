/*
 * Turns the rows filed per executor into the ordered, checked groups a query family runs.
 * build_family_row_groups sorts each bucket, passes it to finish_group for the key check and the
 * copy into the plan's row layout, and appends the groups in schedule order. Contribution buckets
 * take a longer path: order keys are built, groupings counted and lone rows marked before the
 * order is settled and the overwrite flag given out. That flag depends on state carried across
 * groups and stages, so the sequence of groups matters as much as the order inside them.
 */
#include "recurrence/on_the_fly/query_family_row_groups.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>
#include <tuple>

#include "common/error.hpp"

namespace trindle {
namespace query_family_row_group_rules {

// Compared with the second grouping word, which for contribution rows holds the executor. A row
// with this value is neither counted nor treated as shared.
constexpr std::uint32_t kAbsentPart = 0xFFFFFFFF;
constexpr std::uint32_t kSingleRowFlag = 2;  // flag bit 1

[[noreturn]] void refuse(std::string_view role, std::string_view what) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: query-family {} group {}", role, what);
}

// The tied tuples drive same_rows, so a field added to a row type but not listed here would be
// ignored when two groups are compared. They hold references into the row and must not outlive it.
auto fields(const DirectSourceRow& r) {
  return std::tie(r.external_slot, r.destination, r.momentum_form, r.template_index, r.spin_state, r.exact_factor,
                  r.selector_domain);
}
auto fields(const DirectContributionRow& r) {
  return std::tie(r.parent0, r.parent1, r.momentum0, r.momentum1, r.destination, r.exact_factor, r.selector_domain,
                  r.flags);
}
auto fields(const DirectFinalizationRow& r) {
  return std::tie(r.component_base, r.component_count, r.reserved, r.momentum_form, r.exact_factor, r.selector_domain,
                  r.flags);
}
auto fields(const DirectClosureRow& r) {
  return std::tie(r.parent0, r.parent1, r.momentum0, r.momentum1, r.destination, r.exact_factor,
                  r.component_factor_start, r.component_count, r.reserved, r.selector_domain, r.flags);
}

template <typename Row>
bool same_rows(const std::vector<Row>& a, const std::vector<Row>& b) {
  // Tables of different length are unequal, and position counts: the same rows in another order
  // make a different table.
  return std::ranges::equal(a, b, [](const Row& x, const Row& y) { return fields(x) == fields(y); });
}

bool key_less(const PreparedOperationKey& a, const PreparedOperationKey& b) noexcept {
  return prepared_operation_key_order(a, b) < 0;
}

bool operation_key_less(const QueryFamilyOperationKey& a, const QueryFamilyOperationKey& b) noexcept {
  if (const auto c = prepared_operation_key_order(a.key, b.key); c != 0) return c < 0;
  return a.parent_order < b.parent_order;
}

// The distinct (key, parent order) pairs of `rows`, ascending. A group's rows name few distinct
// pairs: each row is looked up among those met so far, and of equivalent pairs the first met is
// kept.
template <typename Row, typename OrderOf>
std::vector<QueryFamilyOperationKey> distinct_operation_keys(const std::vector<Row>& rows, OrderOf order_of) {
  // Equivalence is taken from the ordering itself, so the pairs kept are exactly those the sort
  // below can tell apart.
  const auto equivalent = [](const QueryFamilyOperationKey& a, const QueryFamilyOperationKey& b) {
    return !operation_key_less(a, b) && !operation_key_less(b, a);
  };
  std::vector<QueryFamilyOperationKey> keys;
  // The entry the previous row matched. An append can move the vector's storage, but the same
  // statement then points last at the new entry, so no stale pointer is read.
  const QueryFamilyOperationKey* last = nullptr;
  for (const Row& row : rows) {
    const QueryFamilyOperationKey key{row.key, order_of(row)};
    // A run of rows with the same pair is settled by one comparison instead of a scan. For pairs
    // A, A, B, A the second row stops here, the third and fourth are searched for, and the list
    // ends as A, B.
    if (last != nullptr && last->parent_order == key.parent_order && last->key == key.key) continue;
    const auto found = std::ranges::find_if(keys, [&](const QueryFamilyOperationKey& k) { return equivalent(k, key); });
    last = found != keys.end() ? &*found : &keys.emplace_back(key);
  }
  std::ranges::stable_sort(keys, operation_key_less);
  return keys;
}

// Passed for the roles whose rows carry no parent order: all their rows get the same default
// value, so their distinct pairs are decided by key alone.
const auto kIdentityOrder = [](const auto&) { return ParentOrder{}; };

// Checks the sorted rows of one group and makes the group of them.
template <typename Row, typename OrderOf>
QueryFamilyRowGroup finish_group(std::vector<Row>& rows, const FamilyGroupKey& key, std::uint32_t stage,
                                 DirectExecutorRole role, std::string_view role_name, OrderOf order_of) {
  // A row in the wrong bucket would be scheduled on another executor or in another stage, so one
  // mismatch ends the build. An empty bucket passes through this loop and is caught by the check
  // after it.
  for (const Row& row : rows) {
    if (row.family_digest != key.first || row.stage != stage || row.executor != key.second) {
      refuse(role_name, "key is inconsistent");
    }
  }
  if (rows.empty()) refuse(role_name, "is empty");
  QueryFamilyRowGroup group;
  group.operation_keys = distinct_operation_keys(rows, order_of);
  group.family_digest = key.first;
  // The rows are sorted by now, so this key follows from the role's sort order and not from the
  // order of filing.
  group.representative_key = rows.front().key;
  group.stage = stage;
  group.executor = key.second;
  group.role = role;
  // The type of Row::row selects the variant alternative, which keeps the table in step with the
  // row type. The filing data around each row is dropped here.
  std::vector<decltype(Row::row)> table;
  table.reserve(rows.size());
  for (const Row& row : rows) table.push_back(row.row);
  group.rows = std::move(table);
  return group;
}

}  // namespace query_family_row_group_rules

std::size_t QueryFamilyRowGroup::row_count() const noexcept {
  return std::visit([](const auto& table) { return table.size(); }, rows);
}

bool operator==(const QueryFamilyRowGroup& a, const QueryFamilyRowGroup& b) noexcept {
  using namespace query_family_row_group_rules;
  // std::get below needs both variants to hold the same alternative; a mismatch would throw, and
  // in a noexcept function that ends the program.
  if (a.rows.index() != b.rows.index()) return false;
  const bool same_table = std::visit(
      [&](const auto& table) { return same_rows(table, std::get<std::decay_t<decltype(table)>>(b.rows)); }, a.rows);
  const auto same_keys = [](const QueryFamilyOperationKey& x, const QueryFamilyOperationKey& y) {
    return x.key == y.key && x.parent_order == y.parent_order;
  };
  return same_table && std::ranges::equal(a.operation_keys, b.operation_keys, same_keys) &&
         a.family_digest == b.family_digest && a.representative_key == b.representative_key && a.stage == b.stage &&
         a.executor == b.executor && a.role == b.role;
}

void count_union_group_row(UnionGroupingCounts& counts, const UnionGroupRowOrderKey& row) {
  using namespace query_family_row_group_rules;
  // Rows that are single whatever the counts say are left out, so they cannot make another row
  // look shared. One flagged and one plain row with equal grouping give a count of 1, and both are
  // single.
  if (row.grouping[1] == kAbsentPart || (row.flags & kSingleRowFlag) != 0) return;
  ++counts[row.grouping];
}

bool union_group_row_is_single(const UnionGroupingCounts& counts, const UnionGroupRowOrderKey& row) {
  using namespace query_family_row_group_rules;
  if (row.grouping[1] == kAbsentPart || (row.flags & kSingleRowFlag) != 0) return true;
  const auto found = counts.find(row.grouping);
  // The counts must be complete before this is asked: with only the first of two equal groupings
  // counted, that row would still pass as single.
  return found == counts.end() || found->second < 2;
}

bool order_union_group_rows(const UnionGroupingCounts& counts, const UnionGroupRowOrderKey& a,
                            const UnionGroupRowOrderKey& b) {
  return order_union_group_rows(a, union_group_row_is_single(counts, a), b, union_group_row_is_single(counts, b));
}

bool order_union_group_rows(const UnionGroupRowOrderKey& a, bool single_a, const UnionGroupRowOrderKey& b,
                            bool single_b) {
  using namespace query_family_row_group_rules;
  // finish_group requires stage and executor to be equal across a group of contribution rows, so
  // there the selector domain is the first word that can differ.
  for (std::size_t part = 0; part < 3; ++part) {
    if (a.grouping[part] != b.grouping[part]) return a.grouping[part] < b.grouping[part];
  }
  // Shared rows go first even if their parents are larger: with parents (10, 20) occurring once
  // and (30, 40) twice, all else equal, both (30, 40) rows come before the (10, 20) row.
  if (single_a != single_b) return single_b;
  // Parents and momenta come next, which brings the shared rows of one grouping together as a run.
  for (std::size_t part = 3; part < 7; ++part) {
    if (a.grouping[part] != b.grouping[part]) return a.grouping[part] < b.grouping[part];
  }
  if (a.r1 != b.r1) return a.r1 < b.r1;
  if (a.r2 != b.r2) return a.r2 < b.r2;
  // Rows that tie here as well are equivalent, and the stable sort in build_family_row_groups
  // leaves them in filing order.
  return key_less(*a.binding, *b.binding);
}

// Borrows the row's key by address, so the row must not move or go away while the order key is in
// use.
UnionGroupRowOrderKey union_group_row_order_key(const FamilyContributionRow& row) noexcept {
  const DirectContributionRow& r = row.row;
  return {{row.stage, row.executor, r.selector_domain, r.parent0, r.parent1, r.momentum0, r.momentum1},
          r.flags,
          r.exact_factor,
          row.current,
          &row.key};
}

// The maps are taken by value because rows are moved and nodes extracted. Within a role and stage
// the groups follow map order: family digest, then executor.
std::vector<QueryFamilyRowGroup> build_family_row_groups(FamilyRowMaps maps) {
  using namespace query_family_row_group_rules;
  std::vector<QueryFamilyRowGroup> groups;

  for (auto& [key, rows] : maps.sources) {
    std::ranges::stable_sort(rows, [](const FamilySourceRow& a, const FamilySourceRow& b) {
      if (a.row.destination != b.row.destination) return a.row.destination < b.row.destination;
      if (a.row.external_slot != b.row.external_slot) return a.row.external_slot < b.row.external_slot;
      return key_less(a.key, b.key);
    });
    groups.push_back(finish_group(rows, key, 0, DirectExecutorRole::Source, "source", kIdentityOrder));
  }

  // A stage may have finalizations without contributions or the reverse, so the stages of both
  // maps are merged; the set visits them in ascending order.
  std::set<std::uint32_t> stages;
  for (const auto& entry : maps.contributions) stages.insert(entry.first);
  for (const auto& entry : maps.finalizations) stages.insert(entry.first);
  std::vector<char> initialized;  // by union current: it already has its first contribution row
  for (const std::uint32_t stage : stages) {
    // extract gives an empty handle for a stage this map lacks, and otherwise frees the stage's
    // rows once its groups are made.
    if (auto node = maps.contributions.extract(stage)) {
      for (auto& [key, rows] : node.mapped()) {
        // Each row's order key and whether it stands alone in its grouping, found once per row
        // rather than once per comparison; the rows are then put in the order of their keys.
        std::vector<UnionGroupRowOrderKey> order_keys;
        order_keys.reserve(rows.size());
        UnionGroupingCounts counts;
        for (const FamilyContributionRow& row : rows) {
          order_keys.push_back(union_group_row_order_key(row));
          count_union_group_row(counts, order_keys.back());
        }
        std::vector<char> single(rows.size());
        // A second pass, because the answer for one row depends on rows after it.
        for (std::size_t i = 0; i < rows.size(); ++i) single[i] = union_group_row_is_single(counts, order_keys[i]);
        std::vector<std::size_t> order(rows.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Sorts indices and leaves the rows alone: the order keys point at keys inside the rows,
        // which must stay in place until the order is known.
        std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
          return order_union_group_rows(order_keys[a], single[a] != 0, order_keys[b], single[b] != 0);
        });
        std::vector<FamilyContributionRow> sorted;
        sorted.reserve(rows.size());
        for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
        rows = std::move(sorted);
        for (FamilyContributionRow& row : rows) {
          // The addition is done in size_t, so the largest u32 ID does not wrap to 0.
          if (row.current >= initialized.size()) initialized.resize(std::size_t{row.current} + 1, 0);
          // Has to follow the sort, since it marks whichever row comes first. If current 5 gets
          // two rows in one group and one in the next, their flags are overwrite, 0, 0.
          row.row.flags = initialized[row.current] == 0 ? kDirectContributionOverwrite : 0;
          initialized[row.current] = 1;
        }
        groups.push_back(finish_group(rows, key, stage, DirectExecutorRole::Contribution, "contribution",
                                      [](const FamilyContributionRow& row) { return row.parent_order; }));
      }
    }
    // Coming after the stage's contribution groups, a finalization is scheduled when its current's
    // contributions are in and before any later stage.
    if (auto node = maps.finalizations.extract(stage)) {
      for (auto& [key, rows] : node.mapped()) {
        std::ranges::stable_sort(rows, [](const FamilyFinalizationRow& a, const FamilyFinalizationRow& b) {
          if (a.row.component_base != b.row.component_base) return a.row.component_base < b.row.component_base;
          return key_less(a.key, b.key);
        });
        groups.push_back(
            finish_group(rows, key, stage, DirectExecutorRole::Finalization, "finalization", kIdentityOrder));
      }
    }
  }
  if (!maps.contributions.empty() || !maps.finalizations.empty()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {}",
         "query-family stage schedule did not consume every row group");
  }

  // Closures wait until all stages are through, as their parents may lie in different ones.
  for (auto& [stage, by_key] : maps.closures) {
    for (auto& [key, rows] : by_key) {
      std::ranges::stable_sort(rows, [](const FamilyClosureRow& a, const FamilyClosureRow& b) {
        if (a.row.destination != b.row.destination) return a.row.destination < b.row.destination;
        if (a.row.parent0 != b.row.parent0) return a.row.parent0 < b.row.parent0;
        if (a.row.parent1 != b.row.parent1) return a.row.parent1 < b.row.parent1;
        return key_less(a.key, b.key);
      });
      groups.push_back(finish_group(rows, key, stage, DirectExecutorRole::Closure, "closure", kIdentityOrder));
    }
  }
  return groups;
}

}  // namespace trindle
