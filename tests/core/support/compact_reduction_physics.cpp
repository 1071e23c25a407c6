/*
 * Turns a physics record into the form that describes its reduction groups instead of listing
 * them: the inline list is emptied, and a descriptor giving the container path, its two member
 * names and the row count goes in under one extension key.
 */
#include "support/compact_reduction_physics.hpp"

#include <string>
#include <utility>

#include "eager/plan/plan_v3.hpp"
#include "engine/eager/load/native_reduction_groups.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"

namespace trindle::test {

JsonValue native_reduction_groups_descriptor(std::uint64_t group_count) {
  auto text = [](std::string_view value) { return JsonValue(std::string(value)); };
  return key_ordered_object({
      {"kind", text(kNativeReductionGroupsKind)},
      {"schema_version", JsonValue(std::uint64_t{kNativeReductionGroupsSchemaVersion})},
      {"storage_abi", text(kEagerRuntimeStorageAbi)},
      {"runtime_layout_abi", text(kEagerRuntimeLayoutAbi)},
      {"container_path", text(kEagerRuntimeContainerPath)},
      {"group_member", text(kNativeReductionGroupMember)},
      {"entry_member", text(kNativeReductionEntryMember)},
      {"group_count", JsonValue(group_count)},
  });
}

// The record is taken by value, so a caller who passes an lvalue keeps its groups.
ProcessPhysics compact_reduction_physics(ProcessPhysics physics, std::uint64_t group_count) {
  physics.reduction.groups.clear();
  // A descriptor already under this key is replaced, so the row count is the one given here.
  physics.extensions.insert_or_assign(std::string(kNativeReductionGroupsKey),
                                      native_reduction_groups_descriptor(group_count));
  return physics;
}

}  // namespace trindle::test
