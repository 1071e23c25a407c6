/*
 * Runs a plan's row groups over split real and imaginary arenas, by one of two paths. Assembly
 * prepares the fanout program, the interaction stages with their dispatch table, and a flat list
 * of steps whose handles are already looked up. A plain single-point run of a plan that is not
 * all-flow-union replays that list; other runs walk the row groups and look handles up as they go.
 * Before a kernel is called, a run clears the executor error, checks the arena shapes and requires
 * plan, executors and backend to carry the same layout digest.
 */
#include "recurrence/direct_plan/direct_backend.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

#include "common/error.hpp"
#include "recurrence/direct_plan/capability_records.hpp"
#include "arena_plan/executor_status.hpp"
#include "recurrence/direct_plan/fanout_analysis.hpp"
#include "recurrence/direct_plan/stage_clear.hpp"

namespace trindle {
namespace {

// Reduces typed rows to a byte pointer, a row count and a row size, so that one call path can
// address rows of different types by index.
template <typename Row>
DirectRoleTable direct_role_table_of(std::span<const Row> rows) {
  return {reinterpret_cast<const std::byte*>(rows.data()), rows.size(), sizeof(Row)};
}

}  // namespace

DirectRoleTable direct_role_table(const DirectRecurrencePlan& plan, DirectExecutorRole role) {
  switch (role) {
    case DirectExecutorRole::Source: return direct_role_table_of(plan.sources());
    case DirectExecutorRole::Contribution: return direct_role_table_of(plan.contributions());
    case DirectExecutorRole::Finalization: return direct_role_table_of(plan.finalizations());
    case DirectExecutorRole::Closure: return direct_role_table_of(plan.closures());
  }
  fail_invariant("direct executor role");
}

// Pairs with direct_role_table: the walk reports this text when a group's end passes the size of
// the table for the same role.
std::string_view direct_role_bounds_message(DirectExecutorRole role) {
  switch (role) {
    case DirectExecutorRole::Source: return "direct recurrence source row group is out of bounds";
    case DirectExecutorRole::Contribution: return "direct recurrence contribution row group is out of bounds";
    case DirectExecutorRole::Finalization: return "direct recurrence finalization row group is out of bounds";
    case DirectExecutorRole::Closure: return "direct recurrence closure row group is out of bounds";
  }
  fail_invariant("direct executor role");
}

namespace {

constexpr std::uint64_t kBackendU32Max = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// The views hold pointers into the arena's storage, which must therefore stay in place for the
// whole run. Sizes are taken from the real halves alone, because check_direct_arena_shapes, which
// the execute methods call first, has already required the imaginary halves to be equally long.
DirectBackendViews direct_backend_views(const DirectBackendArena& arena) {
  // Both catalog sizes are narrowed to u32 further down, where 4294967296 entries would turn into
  // 0.
  if (arena.parameter_real.size() > kBackendU32Max) {
    fail(ErrorKind::InvalidArgument, "direct recurrence parameter catalog exceeds u32");
  }
  if (arena.factor_real.size() > kBackendU32Max) {
    fail(ErrorKind::InvalidArgument, "direct recurrence factor catalog exceeds u32");
  }
  DirectBackendViews views;
  views.workspace = {arena.current_real.data(), arena.current_imag.data(), arena.current_real.size(),
                     arena.amplitude_real.data(), arena.amplitude_imag.data(), arena.amplitude_real.size(),
                     arena.point_pitch};
  views.momenta = {arena.momenta.data(), arena.momenta.size(), arena.momentum_plane_count,
                   arena.lorentz_component_count, arena.point_pitch};
  views.parameters = {arena.parameter_real.data(), arena.parameter_imag.data(),
                      static_cast<std::uint32_t>(arena.parameter_real.size())};
  views.factors = {arena.factor_real.data(), arena.factor_imag.data(),
                   static_cast<std::uint32_t>(arena.factor_real.size())};
  return views;
}

namespace {

// On overflow the builtin leaves the wrapped sum in `total`, which is then replaced by the u64
// maximum. A counter that is full stays full instead of restarting from a small number.
void backend_add_saturating(std::uint64_t& total, std::uint64_t more) noexcept {
  if (__builtin_add_overflow(total, more, &total)) total = std::numeric_limits<std::uint64_t>::max();
}

using DirectBackendClock = std::chrono::steady_clock;

// The profile records of a profiled run.
struct DirectBackendProfileSink {
  // These refer to the caller's records. The sink adds to them and does not reset them, so passing
  // the same objects to several runs gives totals over those runs.
  DirectBackendCounters& counters;
  DirectBackendTimers& timers;
  DirectBackendTraffic& traffic;
  // Bytes charged for one executed call, whatever number of rows it has.
  std::uint64_t per_call_traffic = 0;

  void count(DirectExecutorRole role, std::uint64_t groups, std::uint64_t rows) noexcept {
    DirectRoleCounters& pair = counters.roles[static_cast<std::size_t>(role)];
    backend_add_saturating(pair.groups, groups);
    backend_add_saturating(pair.rows, rows);
  }
  void executed(std::uint64_t rows) noexcept {
    backend_add_saturating(traffic.calls, 1);
    backend_add_saturating(traffic.rows, rows);
    backend_add_saturating(traffic.bytes, per_call_traffic);
  }
  void time(DirectExecutorRole role, DirectBackendClock::time_point since) noexcept {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(DirectBackendClock::now() - since);
    std::chrono::nanoseconds& total = timers.roles[static_cast<std::size_t>(role)];
    // The room left is worked out before adding, since the signed sum itself must not overflow.
    // With 5 ns of room, an elapsed time of 8 ns sets the total to the maximum, while 3 ns is
    // added normally. A negative elapsed time adds zero.
    const auto room = std::chrono::nanoseconds::max() - total;
    total = elapsed.count() > 0 && elapsed > room ? std::chrono::nanoseconds::max()
                                                  : total + std::max(elapsed, std::chrono::nanoseconds{0});
  }
};

// Without a profile the clock is not read. The default time point returned then is never used,
// because the walk calls `time` behind the same null test.
DirectBackendClock::time_point direct_backend_now(const DirectBackendProfileSink* profile) {
  return profile != nullptr ? DirectBackendClock::now() : DirectBackendClock::time_point{};
}

// Returns the exclusive end row. The sum is checked because a wrapped end would slip through the
// later comparison with the table size: a start of 2^64 - 1 with 2 rows would give an end of 1.
std::uint64_t direct_row_group_end(const DirectRowGroup& group) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(group.row_start, std::uint64_t{group.row_count}, &end)) {
    fail(ErrorKind::Integrity, "direct recurrence row-group range overflows usize");
  }
  return end;
}

// One interaction stage in a profiled walk: its kernel counts as contribution time, its terminal
// closures as closure time.
void run_profiled_direct_stage(const DirectRecurrencePlan& plan, const DirectBackend& backend, std::uint32_t index,
                               const DirectBackendViews& views, DirectBackendProfileSink& profile) {
  if (index >= backend.stages.size()) fail(ErrorKind::Integrity, "direct interaction stage index is out of bounds");
  const DirectInteractionStage& stage = backend.stages[index];
  TRINDLE_INVARIANT(stage.kernel != nullptr, "direct interaction stage kernel");
  const auto started = DirectBackendClock::now();
  stage.kernel(stage.bundle, views.workspace, views.momenta, views.parameters, views.factors, stage.program);
  profile.time(DirectExecutorRole::Contribution, started);
  if (stage.terminal) {
    const auto closing = DirectBackendClock::now();
    apply_terminal_interaction_closures(views.workspace, views.factors, stage.terminal->entries,
                                        stage.terminal->amplitude_components);
    profile.time(DirectExecutorRole::Closure, closing);
  }
  const std::span<const DirectRowGroup> groups = plan.row_groups();
  // The role counters take the stage's groups in one lump, while the traffic takes them one by
  // one. A stage with three members thus adds three calls to the traffic although its kernel ran
  // once.
  profile.count(DirectExecutorRole::Contribution, stage.members.size(), stage.total_rows);
  for (const std::uint32_t member : stage.members) {
    TRINDLE_INVARIANT(member < groups.size(), "direct interaction stage member");
    profile.executed(groups[member].row_count);
  }
  // The walk counts nothing for a group it finds absorbed, so the closure rows that the stage
  // stands for are entered here.
  if (stage.terminal_closure_present != 0) {
    TRINDLE_INVARIANT(stage.terminal_closure_group < groups.size(), "direct terminal closure group");
    profile.count(DirectExecutorRole::Closure, 1, groups[stage.terminal_closure_group].row_count);
  }
}

// The row-group walk over `groups`; `consult_dispatch` lets stages stand in for their groups.
void walk_direct_row_groups(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                            const DirectBackend& backend, std::span<const DirectRowGroup> groups,
                            const DirectBackendViews& views, std::uint32_t point_count, bool consult_dispatch,
                            DirectBackendProfileSink* profile) {
  const bool union_plan = plan.strategy() == RecurrenceStrategy::AllFlowUnion;
  const std::span<const DirectContributionRow> contributions = plan.contributions();
  // Empty until the first clear, so that a plan starting at stage 0 is not taken as already
  // cleared.
  std::optional<std::uint16_t> last_cleared;
  for (std::size_t position = 0; position < groups.size(); ++position) {
    const DirectRowGroup& group = groups[position];
    // The dispatch table is indexed by position in the plan's full list of groups, so consulting
    // it for a partial list would pick entries of other groups. Positions past the end of the
    // table run as ordinary groups.
    if (consult_dispatch && position < backend.dispatch.size()) {
      const DirectRowGroupDispatch dispatch = backend.dispatch[position];
      // The work of an absorbed group belongs to a stage that runs at another position; running
      // the group as well would apply its rows twice.
      if (dispatch.kind == DirectRowGroupDispatch::kAbsorbed) continue;
      if (dispatch.kind == DirectRowGroupDispatch::kRunStage) {
        if (profile != nullptr) {
          run_profiled_direct_stage(plan, backend, dispatch.index, views, *profile);
        } else {
          run_direct_interaction_stage(backend.stages, dispatch.index, views.workspace, views.momenta,
                                       views.parameters, views.factors);
        }
        continue;
      }
    }
    // Such a group has nothing to call, since the sources of an all-flow-union plan are filled
    // before the walk starts. Without this test the handle lookup further down would be asked for
    // the absent marker.
    if (union_plan && group.role == DirectExecutorRole::Source && group.executor == kDirectRowAbsent) continue;
    // Contributions may add into their destinations, so the stage's currents are zeroed once,
    // ahead of its first contribution group. With contribution groups of stages 1, 1, 2 the clear
    // happens at the first and the third; clearing at the second too would wipe what the first had
    // added. This depends on the contribution groups of a stage not being split by those of
    // another stage.
    if (union_plan && group.role == DirectExecutorRole::Contribution &&
        (!last_cleared || *last_cleared != group.stage)) {
      clear_direct_stage_currents(views.workspace, plan, group.stage, point_count, false, 0);
      last_cleared = group.stage;
    }
    const std::uint64_t end = direct_row_group_end(group);
    // Taken before the handle lookup, so contribution time includes that lookup. For the other
    // roles `called` is used instead, which covers the executor call alone.
    const auto started = direct_backend_now(profile);

    if (group.role == DirectExecutorRole::Contribution && group.executor == kDirectRowAbsent) {
      // Testing the end is enough: the sum did not wrap, so the start cannot lie beyond the end.
      if (end > contributions.size()) fail(ErrorKind::Integrity, "certified-reuse contribution row group is out of bounds");
      apply_certified_reuse_rows(contributions.data() + group.row_start, group.row_count, views.workspace,
                                 views.factors, point_count);
      if (profile != nullptr) {
        profile->time(DirectExecutorRole::Contribution, started);
        profile->count(DirectExecutorRole::Contribution, 1, group.row_count);
        profile->executed(group.row_count);
      }
      continue;
    }
    if (group.role == DirectExecutorRole::Contribution) {
      const DirectKernelHandle& handle =
          direct_executor_with_role(executors, group.executor, DirectExecutorRole::Contribution);
      // The bundle is given a pointer into this local, or null when the executor has no fused
      // entry, so the local has to live until the call returns.
      const std::optional<DirectFanoutCapability> capability = direct_fanout_capability(executors, group.executor);
      const std::uint64_t scatter = run_direct_fanout_bundle(
          contributions, plan.current_arena_components(), group, backend.fanout, handle.entry, handle.context,
          capability ? &*capability : nullptr, views.workspace, views.momenta, views.parameters, views.factors,
          point_count);
      if (profile != nullptr) {
        profile->time(DirectExecutorRole::Contribution, started);
        profile->count(DirectExecutorRole::Contribution, 1, group.row_count);
        backend_add_saturating(profile->counters.fanout_scatter_bytes, scatter);
        profile->executed(group.row_count);
      }
      continue;
    }
    const DirectKernelHandle& handle = direct_executor_with_role(executors, group.executor, group.role);
    const DirectRoleTable table = direct_role_table(plan, group.role);
    if (end > table.size) fail(ErrorKind::Integrity, "{}", direct_role_bounds_message(group.role));
    // Counters and time are both recorded before the status check, so a call whose status is
    // refused still appears in the profile.
    if (profile != nullptr) {
      profile->count(group.role, 1, group.row_count);
      profile->executed(group.row_count);
    }
    const auto called = direct_backend_now(profile);
    const std::int32_t status =
        call_direct_executor(handle.entry, handle.context, table.row(group.row_start), group.row_count, point_count,
                             views.workspace, views.momenta, views.parameters, views.factors);
    if (profile != nullptr) profile->time(group.role, called);
    check_direct_executor_status(group.role, group.executor, status);
  }
}

}  // namespace

// Rows, handles and the fanout program refer to one another by index. Parts of two different plans
// could have indices that are all in range and still run the wrong kernel, which the digests rule
// out before a group runs. The executors are compared first, so their message is the one reported
// when both differ.
void check_direct_walk_identity(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                                const DirectBackend& backend) {
  if (executors.runtime_layout_digest != plan.runtime_layout_digest()) {
    fail(ErrorKind::Integrity, "direct recurrence executor catalog belongs to a different plan");
  }
  if (backend.runtime_layout_digest != plan.runtime_layout_digest()) {
    fail(ErrorKind::Integrity, "direct contribution fanout program belongs to a different plan");
  }
}

namespace {

// Replays the assembled steps in order for one point. It contains no clearing of currents, which
// is why `execute` must keep all-flow-union plans away from it.
void run_direct_flat_steps(const DirectRecurrencePlan& plan, const DirectBackend& backend,
                           const DirectBackendViews& views) {
  const std::span<const DirectContributionRow> contributions = plan.contributions();
  for (const DirectFlatStep& step : backend.flat_steps) {
    // The meaning of `step.index` follows the kind: a stage index for an interaction stage, an
    // executor index for an executor call, a row-group position for a fanout bundle. Certified
    // reuse does not use it.
    switch (step.kind) {
      case DirectFlatStepKind::InteractionStage:
        run_direct_interaction_stage(backend.stages, step.index, views.workspace, views.momenta, views.parameters,
                                     views.factors);
        break;
      case DirectFlatStepKind::ExecutorCall: {
        const DirectRoleTable table = direct_role_table(plan, step.role);
        // Written as a subtraction so that it cannot wrap: in a table of 10 rows a start of 8
        // leaves room for 2. The first half of the test keeps the difference from going below
        // zero.
        TRINDLE_INVARIANT(step.row_start <= table.size && step.row_count <= table.size - step.row_start,
                          "flattened direct executor call");
        const std::int32_t status =
            call_direct_executor(step.entry, step.context, table.row(step.row_start), step.row_count, 1,
                                 views.workspace, views.momenta, views.parameters, views.factors);
        check_direct_executor_status(step.role, step.index, status);
        break;
      }
      case DirectFlatStepKind::CertifiedReuse:
        TRINDLE_INVARIANT(step.row_start <= contributions.size() && step.row_count <= contributions.size() - step.row_start,
                          "flattened certified reuse");
        apply_certified_reuse_rows(contributions.data() + step.row_start, step.row_count, views.workspace,
                                   views.factors, 1);
        break;
      case DirectFlatStepKind::FanoutBundle:
        TRINDLE_INVARIANT(step.index < plan.row_groups().size(), "flattened fanout bundle");
        run_direct_fanout_bundle(contributions, plan.current_arena_components(), plan.row_groups()[step.index],
                                 backend.fanout, step.entry, step.context,
                                 step.capability ? &*step.capability : nullptr, views.workspace, views.momenta,
                                 views.parameters, views.factors, 1);
        break;
    }
  }
}

}  // namespace

void check_direct_arena_shapes(const DirectBackendArena& arena, std::uint32_t point_count) {
  const std::uint64_t pitch = arena.point_pitch;
  // These two conditions together also refuse a pitch of zero, which the remainders below would
  // otherwise divide by. The call must therefore stay ahead of them.
  if (point_count == 0 || point_count > pitch) {
    fail(ErrorKind::InvalidArgument, "direct recurrence point count must be within the workspace stride");
  }
  if (arena.current_real.size() != arena.current_imag.size()) {
    fail(ErrorKind::InvalidArgument, "direct recurrence current real and imaginary arenas differ in length");
  }
  if (arena.amplitude_real.size() != arena.amplitude_imag.size()) {
    fail(ErrorKind::InvalidArgument, "direct recurrence amplitude real and imaginary arenas differ in length");
  }
  // A plane is a full pitch long even when fewer points are in use. At pitch 8 with 5 points, 24
  // scalars are three planes and are accepted, while 20 leave a remainder of 4 and are refused.
  if (arena.current_real.size() % pitch != 0 || arena.amplitude_real.size() % pitch != 0) {
    fail(ErrorKind::InvalidArgument, "direct recurrence arena does not contain whole point-stride planes");
  }
  if (arena.parameter_real.size() != arena.parameter_imag.size() ||
      arena.factor_real.size() != arena.factor_imag.size()) {
    fail(ErrorKind::InvalidArgument, "direct recurrence split-complex catalogs differ in length");
  }
  // The momentum arena must match exactly, because its plane and component counts are known: 3
  // planes of 4 components at pitch 8 need 96 scalars, neither more nor fewer.
  std::uint64_t momentum_scalars = 0;
  if (!checked_mul(std::uint64_t{arena.momentum_plane_count} * arena.lorentz_component_count, pitch,
                   momentum_scalars)) {
    fail(ErrorKind::InvalidArgument, "direct recurrence momentum arena overflows");
  }
  if (momentum_scalars != arena.momenta.size()) {
    fail(ErrorKind::InvalidArgument, "direct recurrence momentum arena has an inconsistent length");
  }
}

// An index past the descriptors, a descriptor of kind kNone and a null fused entry all mean no
// capability and raise no error. The contribution bundle then receives a null pointer in its
// place.
std::optional<DirectFanoutCapability> direct_fanout_capability(const DirectExecutorBinding& executors,
                                                               std::uint32_t executor) {
  if (executor >= executors.fused_descriptors.size()) return std::nullopt;
  const FusedContributionDescriptor& descriptor = executors.fused_descriptors[executor];
  if (descriptor.kind == FusedContributionDescriptor::kNone || descriptor.fused == nullptr) return std::nullopt;
  return DirectFanoutCapability{descriptor.fused, descriptor.intrinsic};
}

void DirectBackend::execute(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                            const DirectBackendArena& arena, std::uint32_t point_count) const {
  // The flat steps pass a point count of 1 to their executors and clear nothing between stages, so
  // a run with more points or an all-flow-union plan has to take the walk.
  if (point_count != 1 || plan.strategy() == RecurrenceStrategy::AllFlowUnion) {
    execute_walk(plan, executors, arena, point_count);
    return;
  }
  clear_direct_executor_error();
  check_direct_arena_shapes(arena, 1);
  if (executors.runtime_layout_digest != plan.runtime_layout_digest() ||
      runtime_layout_digest != plan.runtime_layout_digest()) {
    fail(ErrorKind::Integrity, "flattened direct execution belongs to a different plan");
  }
  run_direct_flat_steps(plan, *this, direct_backend_views(arena));
}

void DirectBackend::execute_walk(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                                 const DirectBackendArena& arena, std::uint32_t point_count) const {
  clear_direct_executor_error();
  check_direct_arena_shapes(arena, point_count);
  check_direct_walk_identity(plan, executors, *this);
  // The dispatch table is left out here: a stage kernel is given no point count, whereas this walk
  // may carry several points, so each group runs by itself.
  walk_direct_row_groups(plan, executors, *this, plan.row_groups(), direct_backend_views(arena), point_count, false,
                         nullptr);
}

void DirectBackend::execute_profiled(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                                     std::span<const DirectRowGroup> row_groups, const DirectBackendArena& arena,
                                     std::uint32_t point_count, DirectBackendCounters& counters,
                                     DirectBackendTimers& timers, DirectBackendTraffic& traffic,
                                     std::uint64_t per_call_traffic) const {
  clear_direct_executor_error();
  check_direct_arena_shapes(arena, point_count);
  check_direct_walk_identity(plan, executors, *this);
  const std::span<const DirectRowGroup> whole = plan.row_groups();
  // Stages may replace groups under the conditions for which `execute` replays the flat steps, and
  // just for the plan's own list. That is tested by address and length, so an equal copy of the
  // list held elsewhere is walked group by group.
  const bool consult_dispatch = point_count == 1 && plan.strategy() != RecurrenceStrategy::AllFlowUnion &&
                                row_groups.data() == whole.data() && row_groups.size() == whole.size();
  DirectBackendProfileSink profile{counters, timers, traffic, per_call_traffic};
  walk_direct_row_groups(plan, executors, *this, row_groups, direct_backend_views(arena), point_count,
                         consult_dispatch, &profile);
}

DirectBackend assemble_direct_backend(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors) {
  // Both counts are narrowed to u32 for the fanout analysis below.
  TRINDLE_INVARIANT(plan.momentum_forms().size() <= kBackendU32Max && plan.exact_factors().size() <= kBackendU32Max,
                    "direct backend plan counts");
  DirectBackend backend;
  DirectFanoutAnalysisInput fanout_input;
  fanout_input.currents = plan.currents();
  fanout_input.contributions = plan.contributions();
  fanout_input.row_groups = plan.row_groups();
  fanout_input.contribution_metadata = executors.contribution_metadata;
  fanout_input.fused_descriptors = executors.fused_descriptors;
  fanout_input.current_arena_components = plan.current_arena_components();
  fanout_input.momentum_form_count = static_cast<std::uint32_t>(plan.momentum_forms().size());
  fanout_input.exact_factor_count = static_cast<std::uint32_t>(plan.exact_factors().size());
  backend.fanout = analyze_direct_fanout(fanout_input);

  const std::vector<DirectExecutorCapabilityRecord> records =
      build_direct_capability_records({plan.contributions(), plan.closures(), plan.row_groups()}, executors);
  DirectInteractionStages stages =
      build_interaction_stages(records, plan.currents(), plan.contributions().size(), plan.strategy());
  // Kept in the backend after assembly because a profiled run reads it again, by group position,
  // while the loop below uses it to lay out the flat steps.
  backend.dispatch = std::move(stages.dispatch);
  backend.stages = std::move(stages.stages);

  const std::span<const DirectRowGroup> groups = plan.row_groups();
  const bool union_plan = plan.strategy() == RecurrenceStrategy::AllFlowUnion;
  // Steps follow plan order but can be fewer than the groups. If group 0 runs a stage, groups 1
  // and 2 are absorbed and group 3 is an executor call, the list holds two steps.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const DirectRowGroup& group = groups[g];
    const DirectRowGroupDispatch dispatch = g < backend.dispatch.size() ? backend.dispatch[g] : DirectRowGroupDispatch{};
    if (dispatch.kind == DirectRowGroupDispatch::kAbsorbed) continue;
    DirectFlatStep step;
    if (dispatch.kind == DirectRowGroupDispatch::kRunStage) {
      step.kind = DirectFlatStepKind::InteractionStage;
      step.index = dispatch.index;
      backend.flat_steps.push_back(step);
      continue;
    }
    // Must skip the same groups as the walk does, since the handle lookup below needs an executor.
    if (union_plan && group.role == DirectExecutorRole::Source && group.executor == kDirectRowAbsent) continue;
    // A bad range is reported here as an integrity error, at assembly. The replay can then treat
    // one as a broken invariant.
    std::uint64_t end = 0;
    if (__builtin_add_overflow(group.row_start, std::uint64_t{group.row_count}, &end)) {
      fail(ErrorKind::Integrity, "flattened direct row-group range overflows usize");
    }
    if (end > direct_role_table(plan, group.role).size) {
      fail(ErrorKind::Integrity, "flattened direct row-group range is out of bounds");
    }
    step.row_count = group.row_count;
    step.row_start = group.row_start;
    step.role = group.role;
    if (group.role == DirectExecutorRole::Contribution && group.executor == kDirectRowAbsent) {
      step.kind = DirectFlatStepKind::CertifiedReuse;
      backend.flat_steps.push_back(step);
      continue;
    }
    // Storing the entry and context in the step is what lets the replay do without the executor
    // binding, whose digest `execute` still compares.
    const DirectKernelHandle& handle = direct_executor_with_role(executors, group.executor, group.role);
    step.context = handle.context;
    step.entry = handle.entry;
    bool fanout = false;
    if (group.role == DirectExecutorRole::Contribution) {
      // One selected step of kind Fanout is enough to send the whole group through the bundle. A
      // group with none becomes a direct executor call over all its rows.
      for (const DirectFanoutStep& selected : select_fanout_steps(backend.fanout, group)) {
        fanout = fanout || selected.kind == DirectFanoutStepKind::Fanout;
      }
    }
    if (fanout) {
      if (handle.role != DirectExecutorRole::Contribution) {
        fail(ErrorKind::Integrity, "flattened direct contribution handle changed role");
      }
      if (g > kBackendU32Max) fail(ErrorKind::Integrity, "flattened direct group index exceeds u32");
      // A bundle step names its group and leaves the row range at zero, because the replay passes
      // the plan's row group itself to the bundle and reads the rows from there.
      step.kind = DirectFlatStepKind::FanoutBundle;
      step.index = static_cast<std::uint32_t>(g);
      step.row_count = 0;
      step.row_start = 0;
      step.capability = direct_fanout_capability(executors, group.executor);
    } else {
      step.kind = DirectFlatStepKind::ExecutorCall;
      step.index = group.executor;
    }
    backend.flat_steps.push_back(step);
  }
  backend.flat_steps.shrink_to_fit();
  // Ties the finished backend to this plan; both execution paths refuse a plan with another
  // digest.
  backend.runtime_layout_digest = plan.runtime_layout_digest();
  return backend;
}

}  // namespace trindle
