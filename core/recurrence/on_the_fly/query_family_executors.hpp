// The prepared executors of a query family's row groups. The lane's prepared executor pool keeps a
// live table from prepared operation key to the executor prepared for it, or to the error its
// preparation failed with; binding a family walks its row groups and authenticates each against
// that table, yielding one binding per group.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <variant>

#include "common/error.hpp"
#include "arena_plan/abi.hpp"
#include "recurrence/on_the_fly/prepared_operation_key.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/on_the_fly/query_family_row_groups.hpp"

namespace trindle {

struct FusedContributionDescriptor;

// A prepared executor as the pool holds it, and as a row group is bound to it: its role, ID and
// parent order, whether it runs on the single-point layout, and what runs it.
struct PreparedExecutorBinding {
  DirectExecutorRole role = DirectExecutorRole::Source;
  std::uint32_t executor = 0;
  ParentOrder parent_order;
  bool single_point = false;
  DirectExecutorFn entry = nullptr;
  void* context = nullptr;
  const FusedContributionDescriptor* fused = nullptr;  // contribution executors only
};

// The pool's live table. Under the family key order a generic identity-finalizer key finds the
// generic entry of its catalog.
using PreparedExecutorEntry = std::variant<PreparedExecutorBinding, TrindleError>;
using PreparedExecutorTable = std::map<PreparedOperationKey, PreparedExecutorEntry, PreparedOperationKeyLess>;

// A walk over a family's row groups: the groups still to bind, the pool's table, and the slot that
// receives the error that ends the walk.
struct PreparedExecutorWalk {
  std::span<const QueryFamilyRowGroup> groups;
  const PreparedExecutorTable* pool = nullptr;
  std::optional<TrindleError> error;
};

// The binding of the next group, or nothing when the walk is over or has just failed (the error
// then sits in the walk's slot, the groups are dropped). Every (key, parent order) of the group
// must find an entry: none is Integrity "on-the-fly operation has no exact authenticated prepared
// executor" (no prefix); an error entry fails with its error; an entry of another executor, role
// or parent order than the group's and the pair's is Integrity "on-the-fly recurrence:
// query-family prepared executor binding changed after row materialization". The representative
// key likewise, except that another executor or role is "on-the-fly recurrence: query-family
// representative executor differs from its row group". The binding is the representative's entry
// with its single-point flag the AND of every key's and the representative's.
std::optional<PreparedExecutorBinding> next_group_prepared_executor(PreparedExecutorWalk& walk);

}  // namespace trindle
