// One tile of a query family: parameters reloaded when their version changed, the tile's momenta
// filled, the row groups run in schedule order on the Direct-Arena executors (one-point tiles
// through the fused interaction stages and the singleton fanout where the family has them), the
// amplitudes copied out; the first success of a pending family commits it, a failure discards it.
#include <array>
#include <limits>
#include <string_view>

#include "common/error.hpp"
#include "arena_plan/executor_status.hpp"
#include "arena_plan/lane_isa.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/source_executors.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"

namespace trindle {
namespace query_family_execution_rules {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

constexpr std::array<std::string_view, 4> kCallLabels = {"executed source calls", "executed contribution calls",
                                                         "executed finalization calls", "executed closure calls"};
constexpr std::array<std::string_view, 4> kRowLabels = {"executed source rows", "executed contribution rows",
                                                        "executed finalization rows", "executed closure rows"};

void add_executed(std::uint32_t& counter, std::uint64_t amount, std::string_view label) {
  if (amount > kU32Max - counter) fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} exceeds u32", label);
  counter += static_cast<std::uint32_t>(amount);
}

// Counts one walked group under its role.
void count_group(QueryFamilyExecutionProfile& profile, DirectExecutorRole role, std::uint64_t rows) {
  std::uint32_t* calls[] = {&profile.source_calls, &profile.contribution_calls, &profile.finalization_calls,
                            &profile.closure_calls};
  std::uint32_t* counted[] = {&profile.source_rows, &profile.contribution_rows, &profile.finalization_rows,
                              &profile.closure_rows};
  const auto r = static_cast<std::size_t>(role);
  TRINDLE_INVARIANT(r < 4, "query-family row-group role");
  add_executed(*calls[r], 1, kCallLabels[r]);
  add_executed(*counted[r], rows, kRowLabels[r]);
}

// The by-reference form of a built-in executor's entry; nothing for any other entry.
DirectExecutorByReference built_in_executor_by_reference(DirectExecutorFn entry) noexcept {
  if (entry == nullptr) return nullptr;
  if (const DirectExecutorByReference found = source_executor_by_reference(entry)) return found;
  if (const DirectExecutorByReference found = contribution_executor_by_reference(entry)) return found;
  return finalization_executor_by_reference(entry);
}

const void* group_rows(const QueryFamilyRowGroup& group) noexcept {
  return std::visit([](const auto& rows) -> const void* { return rows.data(); }, group.rows);
}

// The groups of a one-point tile, each as `run_tile` meets it; an executor step takes its group's
// binding as it stands (the bindings and groups are equally many).
void walk_one_point(QueryFamily& family, const QueryFamilyViews& views) {
  for (const OnePointGroupStep& step : family.one_point_walk.steps) {
    switch (step.kind) {
      case OnePointGroupStep::Kind::skip:
        continue;
      case OnePointGroupStep::Kind::stage:
        run_direct_interaction_stage(family.interaction_plan.stages, step.index, views.workspace, views.momenta,
                                     views.parameters, views.factors);
        continue;
      case OnePointGroupStep::Kind::fanout: {
        const bool ran = run_singleton_fanout_group(
            family.fanout_groups, step.index, static_cast<const DirectContributionRow*>(step.rows), step.row_count,
            views.workspace, views.momenta, views.parameters, views.factors);
        TRINDLE_INVARIANT(ran, "one-point walk fanout group");
        continue;
      }
      case OnePointGroupStep::Kind::executor:
        break;
    }
    const PreparedExecutorBinding& binding = family.bindings[step.index];
    if (binding.role != step.role) refuse(ErrorKind::Integrity, "query-family resolved handle differs from its row storage");
    // A built-in executor takes the views by reference; the walk's steps hold at most 2^32 - 1 rows.
    const std::int32_t status =
        step.by_reference != nullptr && binding.entry == step.entry
            ? step.by_reference(binding.context, step.rows, step.row_count, 1, views.workspace, views.momenta,
                                views.parameters, views.factors)
            : call_direct_executor(binding.entry, binding.context, step.rows, step.row_count, 1, views.workspace,
                                   views.momenta, views.parameters, views.factors);
    check_direct_executor_status(step.role, step.executor, status);
  }
}

// Steps 2 to 10 of a tile on `family`.
void run_tile(QueryFamilyArena& arena, QueryFamily& family, std::span<const double> momenta, std::uint32_t points,
              std::span<std::complex<double>> output, QueryFamilyExecutionProfile* profile) {
  const DenseQueryFamilyRecord& record = family.record;
  check_query_family_output_shape(record.amplitude_destination_count, points, output.size());
  if (family.bound_parameter_version != arena.parameter_version) {
    bind_query_family_parameters(family.workspace, arena.parameters);
    family.bound_parameter_version = arena.parameter_version;
  }
  family.workspace.begin_tile(record.momentum_forms, momenta, points);
  family.row_tables_touched = true;
  // The family computes in its own workspace: there is no per-thread scratch to release.
  const QueryFamilyViews views = query_family_views(family.workspace);

  const std::vector<QueryFamilyRowGroup>& groups = record.row_groups;
  const std::vector<PreparedExecutorBinding>& bindings = family.bindings;
  if (groups.size() != bindings.size()) {
    refuse(ErrorKind::Integrity, "query-family row groups and bindings differ in length");
  }
  const std::vector<DirectRowGroupDispatch>& plan = family.interaction_plan.dispatch;
  // A point alone without an interaction stage keeps its row kernels to 256-bit instructions.
  const NarrowPointScope narrow(points == 1 && family.interaction_plan.stages.empty());
  clear_direct_executor_error();
  const bool walk = points == 1 && profile == nullptr && !family.one_point_walk.steps.empty();
  if (walk) walk_one_point(family, views);
  for (std::size_t i = 0; !walk && i < groups.size(); ++i) {
    const QueryFamilyRowGroup& group = groups[i];
    const std::size_t row_count = group.row_count();
    if (row_count > kU32Max) {
      refuse(ErrorKind::InvalidArgument, "query-family row-group count exceeds u32");
    }
    if (profile != nullptr) count_group(*profile, group.role, row_count);
    const void* rows = group_rows(group);
    if (points == 1) {
      if (i < plan.size() && plan[i].kind != DirectRowGroupDispatch::kRunGroup) {
        if (plan[i].kind != DirectRowGroupDispatch::kAbsorbed) {
          run_direct_interaction_stage(family.interaction_plan.stages, plan[i].index, views.workspace, views.momenta,
                                       views.parameters, views.factors);
        }
        continue;
      }
      if (group.role == DirectExecutorRole::Contribution &&
          run_singleton_fanout_group(family.fanout_groups, i, static_cast<const DirectContributionRow*>(rows),
                                     row_count, views.workspace, views.momenta, views.parameters, views.factors)) {
        continue;
      }
    }
    const PreparedExecutorBinding& binding = bindings[i];
    if (binding.role != group.role) refuse(ErrorKind::Integrity, "query-family resolved handle differs from its row storage");
    const std::int32_t status = call_direct_executor(binding.entry, binding.context, rows, row_count, points,
                                                     views.workspace, views.momenta, views.parameters, views.factors);
    check_direct_executor_status(group.role, group.executor, status);
  }
  family.workspace.executed_point_count = points;
  copy_query_family_outputs(family.workspace, record.amplitude_destination_count, points, output);
}

void execute_tile(QueryFamilyArena& arena, std::span<const double> momenta, std::uint32_t points,
                  std::span<std::complex<double>> output, QueryFamilyExecutionProfile* profile,
                  QueryFamilyCommit commit) {
  QueryFamily* family = nullptr;
  const bool cold = arena.pending.has_value();
  if (cold) {
    family = &*arena.pending;
  } else if (arena.current && *arena.current < arena.slots.size()) {
    family = &arena.slots[*arena.current];
  } else {
    refuse(ErrorKind::InvalidArgument, "query-family execute requires a cold prepare");
  }
  if (profile != nullptr) profile->warm = !cold;
  try {
    run_tile(arena, *family, momenta, points, output, profile);
  } catch (const TrindleError&) {
    // A failed first tile discards its family; the invalidation's refusal replaces the error.
    if (cold && arena.pending) arena.discard_pending();
    throw;
  }
  if (cold && commit == QueryFamilyCommit::on_success) arena.commit_pending();
}

}  // namespace query_family_execution_rules

OnePointWalk build_one_point_walk(const std::vector<QueryFamilyRowGroup>& groups,
                                  const std::vector<PreparedExecutorBinding>& bindings,
                                  const DirectInteractionStages& plan, const SingletonFanoutProgram& fanout) {
  using namespace query_family_execution_rules;
  if (groups.size() != bindings.size()) return {};
  std::vector<OnePointGroupStep> steps;
  steps.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const QueryFamilyRowGroup& group = groups[i];
    OnePointGroupStep step;
    step.role = group.role;
    step.executor = group.executor;
    step.index = i;
    step.rows = group_rows(group);
    step.row_count = group.row_count();
    if (step.row_count > kU32Max) return {};
    if (i < plan.dispatch.size() && plan.dispatch[i].kind != DirectRowGroupDispatch::kRunGroup) {
      const bool absorbed = plan.dispatch[i].kind == DirectRowGroupDispatch::kAbsorbed;
      step.kind = absorbed ? OnePointGroupStep::Kind::skip : OnePointGroupStep::Kind::stage;
      if (!absorbed) step.index = plan.dispatch[i].index;
    } else if (group.role == DirectExecutorRole::Contribution && i < fanout.groups.size() && fanout.groups[i]) {
      step.kind = OnePointGroupStep::Kind::fanout;
    } else {
      step.entry = bindings[i].entry;
      step.by_reference = built_in_executor_by_reference(step.entry);
    }
    steps.push_back(step);
  }
  return OnePointWalk(std::move(steps));
}

void QueryFamily::execute(QueryFamilyArena& arena, std::span<const double> momenta, std::uint32_t points,
                          std::span<std::complex<double>> output, QueryFamilyCommit commit) {
  query_family_execution_rules::execute_tile(arena, momenta, points, output, nullptr, commit);
}

QueryFamilyExecutionProfile QueryFamily::execute_profiled(QueryFamilyArena& arena, std::span<const double> momenta,
                                                          std::uint32_t points,
                                                          std::span<std::complex<double>> output) {
  QueryFamilyExecutionProfile profile;
  query_family_execution_rules::execute_tile(arena, momenta, points, output, &profile, QueryFamilyCommit::on_success);
  return profile;
}

}  // namespace trindle
