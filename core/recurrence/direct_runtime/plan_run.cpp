// Running a direct plan over the runtime's arena for one tile: the whole plan through the backend,
// or a replay selector's rows through the walk below.
#include <limits>

#include "arena_plan/executor_status.hpp"
#include "recurrence/direct_plan/stage_clear.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/direct_runtime/runtime_counters.hpp"

namespace trindle {
namespace {

using direct_runtime_detail::add_elapsed;
using direct_runtime_detail::add_saturating;
using direct_runtime_detail::RuntimeClock;

// The selector's row groups in order, each contribution stage cleared (within the sector) before
// its first group.
void walk_selected_row_groups(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                              const DirectBackend& backend, const DirectReplaySelector& selector,
                              const DirectBackendViews& views, std::uint32_t point_count,
                              DirectRuntimeProfile* profile) {
  // Under the all-flow union a source group without an executor is passed over further down; under
  // another strategy it goes on to the executor lookup like the rest.
  const bool skip_sourceless = plan.strategy() == RecurrenceStrategy::AllFlowUnion;
  const std::span<const DirectContributionRow> contributions = plan.contributions();
  // Does nothing without a profile. Groups and rows are counted for the role in any case, while
  // the executor counters move only when a kernel was called, so reuse rows show up as role work
  // but not as calls. Points go up by the tile's point count per call, not by rows times points.
  const auto count = [profile, point_count](DirectExecutorRole role, std::uint64_t rows, bool call) {
    if (profile == nullptr) return;
    DirectRoleCounters& pair = profile->role_counters.roles[static_cast<std::size_t>(role)];
    add_saturating(pair.groups, 1);
    add_saturating(pair.rows, rows);
    if (!call) return;
    add_saturating(profile->executor_calls.calls, 1);
    add_saturating(profile->executor_calls.rows, rows);
    add_saturating(profile->executor_points, point_count);
  };
  const auto timed = [profile](DirectExecutorRole role, RuntimeClock::time_point since) {
    if (profile != nullptr) add_elapsed(profile->roles.roles[static_cast<std::size_t>(role)], since);
  };
  // Holds the stage of the latest clear and nothing older, so the contribution groups of a stage
  // must follow one another. Stages 3, 3, 4 clear twice; an order of 3, 4, 3 would clear stage 3
  // again and wipe the currents its first groups had summed. Groups of other roles in between
  // leave it unchanged.
  std::optional<std::uint16_t> last_cleared;
  for (const DirectRowGroup& group : selector.selected_rows()) {
    if (group.role == DirectExecutorRole::Contribution && (!last_cleared || *last_cleared != group.stage)) {
      clear_direct_stage_currents(views.workspace, plan, group.stage, point_count, true, selector.representative());
      last_cleared = group.stage;
    }
    if (group.role == DirectExecutorRole::Source && group.executor == kDirectRowAbsent && skip_sourceless) continue;
    // The end is formed with an overflow check because a wrapped sum would be a small number and
    // pass the bounds tests below.
    std::uint64_t end = 0;
    if (__builtin_add_overflow(group.row_start, std::uint64_t{group.row_count}, &end)) {
      fail(ErrorKind::Integrity, "direct recurrence row-group range overflows usize");
    }
    const RuntimeClock::time_point started = profile != nullptr ? RuntimeClock::now() : RuntimeClock::time_point{};
    // A contribution group without an executor calls no kernel: its rows are applied directly to
    // the workspace with the factor views. It is timed and counted under the contribution role,
    // with the call flag off.
    if (group.role == DirectExecutorRole::Contribution && group.executor == kDirectRowAbsent) {
      // The rows are handed over as a bare pointer and a count, so the range has to be checked
      // against the table here.
      if (end > contributions.size()) fail(ErrorKind::Integrity, "certified-reuse contribution row group is out of bounds");
      apply_certified_reuse_rows(contributions.data() + group.row_start, group.row_count, views.workspace,
                                 views.factors, point_count);
      timed(DirectExecutorRole::Contribution, started);
      count(DirectExecutorRole::Contribution, group.row_count, false);
      continue;
    }
    if (group.role == DirectExecutorRole::Contribution) {
      const DirectKernelHandle& handle =
          direct_executor_with_role(executors, group.executor, DirectExecutorRole::Contribution);
      // Not every executor has a fanout capability; a null pointer tells the bundle so. The
      // optional is a local that outlives the call, which keeps the pointer into it valid.
      const std::optional<DirectFanoutCapability> capability = direct_fanout_capability(executors, group.executor);
      // Takes the whole contribution table together with the group, unlike the other two paths,
      // which pass a pointer to the group's first row. The result is a byte count that goes into
      // the profile alone.
      const std::uint64_t scatter = run_direct_fanout_bundle(
          contributions, plan.current_arena_components(), group, backend.fanout, handle.entry, handle.context,
          capability ? &*capability : nullptr, views.workspace, views.momenta, views.parameters, views.factors,
          point_count);
      timed(DirectExecutorRole::Contribution, started);
      count(DirectExecutorRole::Contribution, group.row_count, true);
      if (profile != nullptr) add_saturating(profile->role_counters.fanout_scatter_bytes, scatter);
      continue;
    }
    // The roles other than contribution share this path: the role picks the handle and the row
    // table, and the kernel gets the address of the group's first row.
    const DirectKernelHandle& handle = direct_executor_with_role(executors, group.executor, group.role);
    const DirectRoleTable table = direct_role_table(plan, group.role);
    if (end > table.size) fail(ErrorKind::Integrity, "{}", direct_role_bounds_message(group.role));
    const void* rows = table.row(group.row_start);
    // A fresh clock reading, so that the lookup of handle and table is left out of the role's
    // time.
    const RuntimeClock::time_point called = profile != nullptr ? RuntimeClock::now() : RuntimeClock::time_point{};
    const std::int32_t status =
        call_direct_executor(handle.entry, handle.context, rows, group.row_count, point_count, views.workspace,
                             views.momenta, views.parameters, views.factors);
    // Time and counters are recorded ahead of the status check, so a call that reports an error
    // still appears in the profile.
    timed(group.role, called);
    count(group.role, group.row_count, true);
    check_direct_executor_status(group.role, group.executor, status);
  }
}

}  // namespace

// Runs the plan on momenta that must already be filled; nothing here fills them. Without a
// selector the backend executes the whole plan, with one the walk above runs its rows. The
// amplitudes left behind have no replay phase yet, which is why the callers in the replay code
// rotate them afterwards.
template <bool kProfiled>
void run_direct_plan_for(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                         const DirectReplaySelector* binding) {
  if (binding != nullptr) {
    // A selector of another plan would run its rows over this plan's tables.
    clear_direct_executor_error();
    if (binding->plan_digest() != runtime.plan_.runtime_layout_digest()) {
      fail(ErrorKind::Integrity, "direct recurrence replay selector belongs to a different plan");
    }
  }
  check_point_count_against_tile(runtime, point_count);
  runtime.prepare_layout_for_point_count(point_count);
  DirectArenaWorkspace& workspace = runtime.active_.workspace;
  workspace.activate(point_count);
  // The record of the last output is dropped before the work starts, so a run that stops midway
  // leaves zero points instead of the previous run's count. The replay evaluations set it again
  // after the phase.
  runtime.last_run_point_count_ = 0;
  runtime.last_output_flow_.reset();
  runtime.last_output_representative_.reset();

  // With a selector just its own amplitude ranges are cleared; this loop leaves the planes of
  // other sectors as they were.
  const std::span<const DirectClearRange> clears =
      binding != nullptr ? binding->selected_amplitude_clear_map() : std::span<const DirectClearRange>(
                                                                         runtime.amplitude_clear_map_);
  const DirectArenaWorkspace::Planes planes = workspace.planes_mut();
  for (const DirectClearRange& range : clears) {
    // The clear takes 32-bit values, so base and count are tested before they are narrowed. A base
    // of 2^32 + 5 would otherwise become 5 and clear the wrong components.
    if (range.start > 0xFFFFFFFFULL) fail(ErrorKind::Integrity, "direct recurrence amplitude clear base exceeds u32");
    if (range.end - range.start > 0xFFFFFFFFULL) {
      fail(ErrorKind::Integrity, "direct recurrence amplitude clear count exceeds u32");
    }
    clear_direct_plane_range(planes.amplitude_real, planes.amplitude_imag, workspace.amplitude_component_count(),
                             workspace.point_pitch(), workspace.active_point_count(),
                             static_cast<std::uint32_t>(range.start), static_cast<std::uint32_t>(range.end - range.start),
                             "amplitude arena");
  }
  const DirectBackendArena arena = runtime.backend_arena();
  DirectRuntimeProfile* profile = kProfiled ? &runtime.profile_ : nullptr;
  const RuntimeClock::time_point started = kProfiled ? RuntimeClock::now() : RuntimeClock::time_point{};
  // Adds the elapsed time when the scope is left, also when an exception passes through. It is set
  // up after the amplitude clears, so these are not part of the schedule time.
  struct ScheduleTimer {
    DirectRuntimeProfile* profile;
    RuntimeClock::time_point started;
    ~ScheduleTimer() {
      if (profile != nullptr) add_elapsed(profile->schedule, started);
    }
  } schedule_timer{profile, started};

  if (binding == nullptr) {
    if constexpr (kProfiled) {
      // The call counter runs on across runs, so this run's calls are the difference around the
      // backend call. With 12 calls on 256 points, 3072 executor points are added; a product too
      // large for 64 bits counts as the maximum.
      const std::uint64_t calls_before = runtime.profile_.executor_calls.calls;
      runtime.backend_.execute_profiled(runtime.plan_, runtime.executor_binding_, runtime.plan_.row_groups(), arena,
                                        point_count, runtime.profile_.role_counters, runtime.profile_.roles,
                                        runtime.profile_.executor_calls);
      std::uint64_t calls = runtime.profile_.executor_calls.calls - calls_before, points = 0;
      if (!checked_mul(calls, point_count, points)) points = std::numeric_limits<std::uint64_t>::max();
      add_saturating(runtime.profile_.executor_points, points);
    } else {
      runtime.backend_.execute(runtime.plan_, runtime.executor_binding_, arena, point_count);
    }
  } else {
    clear_direct_executor_error();
    // Arena shapes and the match of plan, executors and backend are checked once, before the first
    // selected row runs.
    check_direct_arena_shapes(arena, point_count);
    check_direct_walk_identity(runtime.plan_, runtime.executor_binding_, runtime.backend_);
    walk_selected_row_groups(runtime.plan_, runtime.executor_binding_, runtime.backend_, *binding,
                             direct_backend_views(arena), point_count, profile);
  }
  // Reached after a completed run, so a failed one leaves its partial counters but is not counted
  // here.
  if constexpr (kProfiled) add_saturating(runtime.profile_.profiled_runs, 1);
}

void run_direct_plan(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                     const DirectReplaySelector* binding) {
  run_direct_plan_for<false>(runtime, point_count, binding);
}

void run_direct_plan_profiled(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                              const DirectReplaySelector* binding) {
  run_direct_plan_for<true>(runtime, point_count, binding);
}

}  // namespace trindle
