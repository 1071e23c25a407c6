// The shapes a direct plan binds its executors to, read off the plan itself: the widths of the
// currents each row of an executor's row groups reads and writes, against the shape the executor's
// kernel reads and writes (a fixed intrinsic's, or a prepared call's declared one). A load that
// reads executor records and not the catalog checks the records' intrinsics this way; the
// lowering, and a load that reads the catalog, check the plan's intrinsics and prepared calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "arena_plan/abi.hpp"
#include "arena_plan/direct_rows.hpp"
#include "direct_arena/intrinsic_shapes.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

struct RecurrenceDirectTemplateCatalogManifest;

// What a record declares of an executor: its role, its intrinsic (empty for any other binding),
// its destination component count, where the record carries it a prepared call's declared shape (a
// catalog's template does; a process-executor record has no parent counts), and the prepared
// parameter an in-process contribution's scale reads (0xFFFFFFFF: a constant scale).
struct DirectExecutorShapeRecord {
  DirectExecutorRole role = DirectExecutorRole::Source;
  std::string_view runtime_template;
  std::uint32_t destination_components = 0;
  std::optional<DirectExecutorShape> prepared;
  std::uint32_t scale_parameter = kDirectRowAbsent;
};

// For every executor that the plan's row groups of its role name, by its record (by executor
// index; none for an executor without a record), in executor index order: a contribution's scale
// parameter against the plan's prepared parameters (`check_contribution_scale_parameter`); the
// closure reduction's rows in plan order, each of two parents (Integrity "Direct-Arena template {}
// has closure row {} of one parent, but its intrinsic {} contracts two"); for a contribution or
// finalization with a shape (its intrinsic's fixed one, or its prepared call's), an intrinsic's
// declared destination count, then each row of those groups in plan order (its parents' widths and
// its destination's, those of the currents live at the group's stage that start at the bases it
// names; a finalization row reads and writes its own components) must be that shape, a failure
// `check_direct_executor_shape`'s, naming the executor's first row's parent widths with an
// intrinsic's declared count, or the failing row's shape. What is refused here fails every call of
// the executor at every point, or computes wrong values.
void check_plan_executor_shapes(const DirectRecurrencePlan& plan,
                                std::span<const std::optional<DirectExecutorShapeRecord>> records);

// What every load of records copied from the templates refuses of the executors a plan binds, on
// the catalog the plan was lowered against, and what a load of the catalog refuses besides, in
// order: each bound template against its intrinsic's shape (`check_bound_template_intrinsic_shapes`);
// each bound contribution intrinsic's scale as its template gives it (`contribution_intrinsic_scale`);
// the plan's rows and prepared parameters against the intrinsics (`check_plan_executor_shapes`); the
// contribution executors' fused fanouts (`check_bound_contribution_executors`) and the fanout
// program the load's backend builds of them (`analyze_direct_fanout`: "direct contribution executor
// {} declares {} destination components, expected {}" among its checks); then the plan's rows
// against the prepared calls' declared shapes, which the records do not carry.
void check_plan_catalog_executors(const DirectRecurrencePlan& plan,
                                  const RecurrenceDirectTemplateCatalogManifest& catalog);

}  // namespace trindle
