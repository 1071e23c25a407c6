/*
 * Turns a family's row groups into executor bindings, one group per call. Each call checks the
 * front group's operation keys and its representative key against the pool's table, then either
 * returns a binding and shortens the span, or stores the error and empties the span. A caller that
 * gets nothing back must look at the error slot to tell a finished walk from a failed one.
 */
#include "recurrence/on_the_fly/query_family_executors.hpp"

#include <string_view>

namespace trindle {
namespace query_family_executor_rules {

[[noreturn]] void refuse(std::string_view text) { fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", text); }

// The prepared executor of `key`: its error when its preparation failed.
const PreparedExecutorBinding& prepared_entry(const PreparedExecutorTable& pool, const PreparedOperationKey& key) {
  const auto found = pool.find(key);
  if (found == pool.end()) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly operation has no exact authenticated prepared executor");
  }
  if (const auto* error = std::get_if<TrindleError>(&found->second)) throw *error;
  return std::get<PreparedExecutorBinding>(found->second);
}

PreparedExecutorBinding bind_group(const PreparedExecutorTable& pool, const QueryFamilyRowGroup& group) {
  bool single_point = true;
  // One key without the flag clears it for the whole group: true, false, true gives false. With no
  // keys, the representative's flag alone decides.
  for (const QueryFamilyOperationKey& operation : group.operation_keys) {
    const PreparedExecutorBinding& entry = prepared_entry(pool, operation.key);
    if (entry.executor != group.executor || entry.role != group.role || entry.parent_order != operation.parent_order) {
      refuse("query-family prepared executor binding changed after row materialization");
    }
    single_point = single_point && entry.single_point;
  }
  // Taken by copy, so narrowing the flag below leaves the pool's entry as it was for other groups.
  PreparedExecutorBinding binding = prepared_entry(pool, group.representative_key);
  if (binding.executor != group.executor || binding.role != group.role) {
    refuse("query-family representative executor differs from its row group");
  }
  binding.single_point = single_point && binding.single_point;
  return binding;
}

}  // namespace query_family_executor_rules

std::optional<PreparedExecutorBinding> next_group_prepared_executor(PreparedExecutorWalk& walk) {
  if (walk.groups.empty()) return std::nullopt;
  const QueryFamilyRowGroup& group = walk.groups.front();
  // Only a TrindleError ends the walk this way; any other exception reaches the caller with the
  // groups still in place.
  try {
    PreparedExecutorBinding binding = query_family_executor_rules::bind_group(*walk.pool, group);
    walk.groups = walk.groups.subspan(1);
    return binding;
  } catch (const TrindleError& error) {
    walk.error = error;
    walk.groups = {};
    return std::nullopt;
  }
}

}  // namespace trindle
