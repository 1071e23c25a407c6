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

// A source run at once, while every group it covers still has the binding the walk was built
// with; false when a binding changed or a row was refused, and nothing else happened: each row
// writes its own destination from the momenta alone, so the groups may then run one by one and
// meet the failure in their own group.
bool run_source_run(const QueryFamily& family, const OnePointGroupStep& run, const QueryFamilyViews& views) {
  for (std::uint64_t g = run.index; g < run.index + run.covered; ++g) {
    const PreparedExecutorBinding& binding = family.bindings[g];
    if (binding.entry != run.entry || binding.context != run.context || binding.role != DirectExecutorRole::Source) {
      return false;
    }
  }
  return run_source_rows_at_one_point(*static_cast<const OnTheFlySourceDomainBinding*>(run.context), *run.sources,
                                      views.workspace, views.momenta, views.parameters,
                                      views.factors) == kDirectStatusOk;
}

// The groups of a one-point tile, each as `run_tile` meets it; an executor step takes its group's
// binding as it stands (the bindings and groups are equally many).
void walk_one_point(QueryFamily& family, const QueryFamilyViews& views) {
  const std::vector<OnePointGroupStep>& steps = family.one_point_walk.steps;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const OnePointGroupStep& step = steps[s];
    switch (step.kind) {
      case OnePointGroupStep::Kind::skip:
        continue;
      case OnePointGroupStep::Kind::source_run:
        if (run_source_run(family, step, views)) s += step.covered;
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
    // A built-in executor takes the views by reference (a contribution, propagator or closure
    // executor the bound of its rows too); the walk's steps hold at most 2^32 - 1 rows.
    const bool built_in = binding.entry == step.entry;
    const std::int32_t status =
        step.at_one_point != nullptr && built_in
            ? step.at_one_point(binding.context, step.rows, step.row_count, step.bound, views.workspace, views.momenta,
                                views.parameters, views.factors)
        : step.by_reference != nullptr && built_in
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

// A source group's step the walk may fold into a run: the built-in source executor's call, with a
// binding, on the group's own rows.
bool runs_with_sources(const OnePointGroupStep& step, const QueryFamilyRowGroup& group,
                       const PreparedExecutorBinding& binding) noexcept {
  return step.kind == OnePointGroupStep::Kind::executor && step.role == DirectExecutorRole::Source &&
         step.entry == &execute_source_rows && binding.context != nullptr &&
         std::holds_alternative<std::vector<DirectSourceRow>>(group.rows);
}

// `steps` into `walk`, with a source run before each stretch of two or more consecutive source
// steps of one executor entry and context: their rows are called at once, each call costing a
// point alone as much as its rows do.
void with_source_runs(const std::vector<QueryFamilyRowGroup>& groups,
                      const std::vector<PreparedExecutorBinding>& bindings, std::vector<OnePointGroupStep> steps,
                      OnePointWalk& walk) {
  std::vector<OnePointGroupStep>& walked = walk.steps;
  walked.reserve(steps.size());
  std::vector<OnePointSourceRows>& runs = walk.source_runs;
  runs.reserve(steps.size());  // (the steps point at the runs: they do not move)
  for (std::size_t s = 0; s < steps.size();) {
    const OnePointGroupStep& first = steps[s];
    void* const context = bindings[first.index].context;
    std::size_t end = s + 1;
    if (runs_with_sources(first, groups[first.index], bindings[first.index])) {
      std::uint64_t rows = first.row_count;
      while (end < steps.size() &&
             runs_with_sources(steps[end], groups[steps[end].index], bindings[steps[end].index]) &&
             bindings[steps[end].index].context == context && steps[end].row_count <= kU32Max - rows) {
        rows += steps[end].row_count;
        ++end;
      }
    }
    if (end - s >= 2) {
      std::vector<DirectSourceRow> rows;
      for (std::size_t k = s; k < end; ++k) {
        const auto& group_rows = std::get<std::vector<DirectSourceRow>>(groups[steps[k].index].rows);
        rows.insert(rows.end(), group_rows.begin(), group_rows.end());
      }
      OnePointGroupStep run = first;
      run.kind = OnePointGroupStep::Kind::source_run;
      run.covered = end - s;
      run.context = context;
      run.sources = &runs.emplace_back(
          resolve_source_rows_at_one_point(*static_cast<const OnTheFlySourceDomainBinding*>(context), rows));
      run.rows = run.sources->rows.data();
      run.row_count = run.sources->rows.size();
      walked.push_back(run);
    }
    walked.insert(walked.end(), steps.begin() + static_cast<std::ptrdiff_t>(s),
                  steps.begin() + static_cast<std::ptrdiff_t>(end));
    s = end;
  }
}

}  // namespace query_family_execution_rules

OnePointWalk build_one_point_walk(const std::vector<QueryFamilyRowGroup>& groups,
                                  const std::vector<PreparedExecutorBinding>& bindings,
                                  const DirectInteractionStages& plan, const SingletonFanoutProgram& fanout) {
  using namespace query_family_execution_rules;
  if (groups.size() != bindings.size()) return {};
  OnePointWalk walk;
  walk.contribution_bounds.reserve(groups.size());
  walk.finalization_bounds.reserve(groups.size());
  walk.closure_bounds.reserve(groups.size());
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
      const auto* contributions = std::get_if<std::vector<DirectContributionRow>>(&group.rows);
      const auto* finalizations = std::get_if<std::vector<DirectFinalizationRow>>(&group.rows);
      const auto* closures = std::get_if<std::vector<DirectClosureRow>>(&group.rows);
      // (The bounds' vectors hold a place for every group: their rows do not move.)
      if (group.role == DirectExecutorRole::Contribution && contributions != nullptr) {
        step.at_one_point = contribution_executor_at_one_point(step.entry);
        step.bound = &walk.contribution_bounds.emplace_back(contribution_rows_bound(*contributions));
      } else if (group.role == DirectExecutorRole::Finalization && finalizations != nullptr) {
        step.at_one_point = finalization_executor_at_one_point(step.entry);
        step.bound = &walk.finalization_bounds.emplace_back(finalization_rows_bound(*finalizations));
      } else if (group.role == DirectExecutorRole::Closure && closures != nullptr) {
        step.at_one_point = finalization_executor_at_one_point(step.entry);
        step.bound = &walk.closure_bounds.emplace_back(closure_rows_bound(*closures));
      }
    }
    steps.push_back(step);
  }
  with_source_runs(groups, bindings, std::move(steps), walk);
  return walk;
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
