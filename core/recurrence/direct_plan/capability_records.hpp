// The executor-capability records of a plan's row groups, as the backend's interaction stages are
// built from them: which handle each group holds, its rows, and the fused capability of its
// contribution executor.
#pragma once

#include <span>
#include <vector>

#include "direct_arena/catalog_binding.hpp"
#include "recurrence/direct_plan/interaction_stages.hpp"

namespace trindle {

// What the records read of a plan.
struct DirectCapabilityRecordInput {
  std::span<const DirectContributionRow> contributions;
  std::span<const DirectClosureRow> closures;
  std::span<const DirectRowGroup> row_groups;
};

// The fused capability of a contribution executor's descriptor; none for a descriptor of kind
// kNone.
std::optional<DirectFusedCapability> direct_fused_capability(const FusedContributionDescriptor& descriptor);

// What the singleton fanout compilation reads of a group's record: its handle, rows, raw handle
// (by the executor's own role), executor reference and fused capability.
SingletonFanoutRecord singleton_fanout_record(const DirectExecutorCapabilityRecord& record);

// One record per row group in plan order. Closure groups and contribution groups carry their rows;
// contribution groups with an executor hold the contribution handle, closure groups and source or
// finalization groups with an executor another handle (taken by `direct_executor_with_role`, whose
// errors are returned); a contribution executor's fused descriptor becomes the record's capability
// once it agrees with the executor's authenticated metadata. Integrity "direct interaction row range
// overflows usize", "direct interaction closure rows are absent", "direct interaction contribution
// rows are absent", "direct interaction capability has no contribution handle", "direct contribution
// executor {} has no authenticated execution metadata", "direct interaction capability is attached
// to a non-contribution executor", "direct interaction capability conflicts with authenticated
// contribution metadata".
std::vector<DirectExecutorCapabilityRecord> build_direct_capability_records(const DirectCapabilityRecordInput& input,
                                                                            const DirectExecutorBinding& binding);

}  // namespace trindle
