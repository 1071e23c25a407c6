// The shapes a direct plan binds its intrinsic executors to, read off the plan itself: the widths
// of the currents each row of an executor's row groups reads and writes, against the fixed shape of
// the executor's intrinsic. A load that reads executor records and not the catalog checks the
// records' executors this way; the lowering checks the plan it publishes the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "arena_plan/abi.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

struct RecurrenceDirectTemplateCatalogManifest;

// What an executor record declares of an executor: its role, its intrinsic (empty for any other
// binding) and its destination component count.
struct DirectExecutorShapeRecord {
  DirectExecutorRole role = DirectExecutorRole::Source;
  std::string_view runtime_template;
  std::uint32_t destination_components = 0;
};

// For every executor that the plan's row groups of its role name and whose record (by executor
// index; none for an executor without a record) names an intrinsic of a fixed shape: the declared
// destination count, then each row of those groups in order (its parents' widths, those of the
// currents it reads: the last current written at each parent base before the group's stage,
// whatever liveness it declares; its destination's width, the current of the group's stage at that
// base; a finalization row reads and writes its own components) must be the intrinsic's shape.
// Executors are taken in index order, each one's rows in plan order. A failure is
// `check_direct_intrinsic_shape`'s, naming the executor's first row's parent widths with the
// declared count, or the failing row's shape; a contribution row whose parent base no current was
// written at before its stage fails with Integrity "recurrence plan contribution {row} reads arena
// base {base} at stage {stage}, where no current was written before that stage".
void check_plan_intrinsic_shapes(const DirectRecurrencePlan& plan,
                                 std::span<const std::optional<DirectExecutorShapeRecord>> records);

// What every load refuses of the executors a plan binds, on the catalog the plan was lowered
// against and whose templates the executor records are copied from, in order: each bound template
// against its intrinsic's shape (`check_bound_template_intrinsic_shapes`), the plan's rows against
// the same (`check_plan_intrinsic_shapes` over records copied from the templates), then the
// contribution executors (`check_bound_contribution_executors`).
void check_plan_catalog_executors(const DirectRecurrencePlan& plan,
                                  const RecurrenceDirectTemplateCatalogManifest& catalog);

}  // namespace trindle
