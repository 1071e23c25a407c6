// The executable row groups of a query family. The union builder files every source,
// contribution, finalization and closure of the family as a row under the executor that runs it;
// the rows of one (family digest, executor) and, except for sources, one support stage form a
// group. The groups come out in schedule order: every source group, then stage by stage the
// contribution groups followed by the finalization groups, then the closure groups stage by stage.
// Each group holds its rows in a fixed order in the layout of the direct plan's row tables and
// lists the distinct (key, parent order) pairs its rows were resolved through.
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"
#include "arena_plan/direct_rows.hpp"
#include "recurrence/on_the_fly/prepared_operation_key.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"

namespace trindle {

// The rows of one group, by role: source (0), contribution (1), finalization (2), closure (3).
using QueryFamilyRowTable = std::variant<std::vector<DirectSourceRow>, std::vector<DirectContributionRow>,
                                         std::vector<DirectFinalizationRow>, std::vector<DirectClosureRow>>;

struct QueryFamilyOperationKey {
  PreparedOperationKey key;
  ParentOrder parent_order;
};

struct QueryFamilyRowGroup {
  QueryFamilyRowTable rows;
  // The distinct (key, parent order) pairs of the rows, by key order, then parent order.
  std::vector<QueryFamilyOperationKey> operation_keys;
  Sha256Digest family_digest{};
  PreparedOperationKey representative_key;  // the first row's
  std::uint32_t stage = 0;                  // 0 for sources
  std::uint32_t executor = 0;
  DirectExecutorRole role = DirectExecutorRole::Source;

  std::size_t row_count() const noexcept;

  // Field by field; rows and keys entry by entry, each field by field.
  friend bool operator==(const QueryFamilyRowGroup& a, const QueryFamilyRowGroup& b) noexcept;
};

// A row as the union builder files it: the final row with the family digest, stage, executor and
// key it was filed under; a contribution also with its union current and the parent order its
// executor takes.
struct FamilySourceRow {
  DirectSourceRow row;
  Sha256Digest family_digest{};
  std::uint32_t stage = 0;
  std::uint32_t executor = 0;
  PreparedOperationKey key;
};

struct FamilyContributionRow {
  DirectContributionRow row;
  Sha256Digest family_digest{};
  std::uint32_t stage = 0;
  std::uint32_t current = 0;  // union current ID of the destination
  std::uint32_t executor = 0;
  PreparedOperationKey key;
  ParentOrder parent_order;
};

struct FamilyFinalizationRow {
  DirectFinalizationRow row;
  Sha256Digest family_digest{};
  std::uint32_t stage = 0;
  std::uint32_t executor = 0;
  PreparedOperationKey key;
};

struct FamilyClosureRow {
  DirectClosureRow row;
  Sha256Digest family_digest{};
  std::uint32_t stage = 0;
  std::uint32_t executor = 0;
  PreparedOperationKey key;
};

// (family digest, executor), the key of a group within its role and stage.
using FamilyGroupKey = std::pair<Sha256Digest, std::uint32_t>;

template <typename Row>
using FamilyGroupRows = std::map<FamilyGroupKey, std::vector<Row>>;

// Rows in insertion order per group; all but sources filed by stage first.
struct FamilyRowMaps {
  FamilyGroupRows<FamilySourceRow> sources;
  std::map<std::uint32_t, FamilyGroupRows<FamilyContributionRow>> contributions;
  std::map<std::uint32_t, FamilyGroupRows<FamilyFinalizationRow>> finalizations;
  std::map<std::uint32_t, FamilyGroupRows<FamilyClosureRow>> closures;
};

// The in-group order of union rows. A row carries a grouping key of seven words (leading parts
// P1, P2, P3, where P2 all ones means absent, then Q1 to Q4), a flag word, two further words R1
// and R2, and its binding key. The counts hold, per grouping key, the rows of the group that have
// it, rows with P2 absent or flag bit 1 set not counted. A row is single when P2 is absent, flag
// bit 1 is set or its grouping key was counted fewer than twice. A row precedes another by the
// first difference in P1, P2, P3, then a shared row before a single one, then Q1 to Q4, R1, R2,
// then the binding key.
//
// For a family's contribution rows the grouping key is (stage, executor, selector domain, parent
// 0, parent 1, momentum 0, momentum 1), R1 the exact factor and R2 the union current ID.
struct UnionGroupRowOrderKey {
  std::array<std::uint32_t, 7> grouping{};
  std::uint32_t flags = 0;
  std::uint32_t r1 = 0;
  std::uint32_t r2 = 0;
  const PreparedOperationKey* binding = nullptr;
};

// Rows per grouping key, found by hash.
struct UnionGroupingHash {
  std::size_t operator()(const std::array<std::uint32_t, 7>& grouping) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const std::uint32_t part : grouping) h = (h ^ part) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};
using UnionGroupingCounts = std::unordered_map<std::array<std::uint32_t, 7>, std::uint32_t, UnionGroupingHash>;

void count_union_group_row(UnionGroupingCounts& counts, const UnionGroupRowOrderKey& row);
bool order_union_group_rows(const UnionGroupingCounts& counts, const UnionGroupRowOrderKey& a,
                            const UnionGroupRowOrderKey& b);
// Whether `row` stands alone in its grouping under `counts`, and the same order as above with
// that already known for both rows.
bool union_group_row_is_single(const UnionGroupingCounts& counts, const UnionGroupRowOrderKey& row);
bool order_union_group_rows(const UnionGroupRowOrderKey& a, bool single_a, const UnionGroupRowOrderKey& b,
                            bool single_b);

UnionGroupRowOrderKey union_group_row_order_key(const FamilyContributionRow& row) noexcept;

// The groups of the four maps, consumed, in schedule order. Sources sorted by destination, slot,
// key; contributions by the union row order, then each row's flags set to 1 for the first row of
// the whole build into its union current and 0 for every later one; finalizations by component
// base, key; closures by destination, parent 0, parent 1, key (all sorts stable). Integrity, the
// first ending the build: "query-family {role} group is empty", "query-family {role} group key is
// inconsistent" (a row of another family digest, stage or executor), "query-family stage schedule
// did not consume every row group".
std::vector<QueryFamilyRowGroup> build_family_row_groups(FamilyRowMaps maps);

}  // namespace trindle
