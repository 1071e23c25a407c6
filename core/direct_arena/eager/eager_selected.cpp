// Per-point selector groups and profiled evaluation of an eager arena.
//
// A per-point selection gathers the points with the same group set into one work group, which runs
// tile by tile on the schedule built for that set; the gathering plan and the schedules stay in the
// arena, so a repeated selection (new weights allowed) plans nothing. The profiled entry evaluates
// all points like the amplitude entry, or the amplitude members of the schedule of one active-group
// list, timing each phase of each tile.
//
// Names at namespace scope carry a "selected" prefix: the folder's sources share unity batches.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "direct_arena/eager/eager_evaluation.hpp"
#include "evaluator/allocation_failure.hpp"

namespace trindle {
namespace {

using SelectedClock = std::chrono::steady_clock;

// Both evaluation entries go through this first, so the rest of their code can use the arena
// without a null test. The arena stays owned by the state, and the reference is good only while
// the state keeps it.
EagerDirectInvocationArena& selected_arena(EagerDirectEvaluationState& state) {
  if (!state.arena) fail(ErrorKind::Internal, "production eager runtime has no Direct-Arena scheduler");
  return *state.arena;
}

// The coherent group ids selections may name; none when the plan has no selector domains.
std::optional<std::span<const std::uint32_t>> selected_known_groups(const EagerDirectPlan& plan) {
  // Missing domains give nullopt rather than an empty list, so the per-point check can report a
  // plan without selector metadata as Compatibility instead of calling each named group unknown.
  // The span views the plan's own vector.
  if (plan.selector_domains.empty()) return std::nullopt;
  return std::span<const std::uint32_t>(plan.coherent_group_ids);
}

// The schedule of `active`, with its calls prepared for the full tile.
EagerDirectSchedule selected_prepared_schedule(EagerDirectInvocationArena& arena,
                                               std::span<const std::uint32_t> active) {
  EagerDirectSchedule schedule = build_eager_direct_schedule(arena.schedule_source(), active);
  DirectArenaWorkspace& workspace = arena.table.workspace;
  const std::uint32_t tile = workspace.tile_capacity();
  // The workspace is activated at full capacity before the calls are prepared, with the same
  // `tile` for both. Cached schedules therefore do not depend on any point count; the evaluation
  // loops call prepare_eager_direct_tile with their own `n` before each run, so a short last tile
  // reuses the same schedule.
  workspace.activate(tile);
  prepare_eager_direct_calls(schedule, arena.table, arena.zero_plane_enabled, arena.zero_plane_id, tile);
  return schedule;
}

// The per-point selector checks, in order: shape, selector-domain metadata, each point's groups
// (sorted and unique, then known), finite weights.
void selected_check_selector(const EagerDirectPlan& plan, std::span<const std::uint64_t> offsets,
                             std::span<const std::uint32_t> groups, std::span<const double> weights,
                             std::uint64_t points) {
  // The size test runs first, so front() and back() see at least one offset. Equal neighbours are
  // allowed and mean a point without groups: with 3 points and offsets 0, 2, 2, 3, point 0 owns
  // entries 0 and 1, point 1 none and point 2 entry 2. Only a decrease is rejected.
  const bool shaped = offsets.size() == points + 1 && offsets.front() == 0 && weights.size() == groups.size() &&
                      offsets.back() == groups.size() &&
                      std::adjacent_find(offsets.begin(), offsets.end(), std::greater<>()) == offsets.end();
  if (!shaped) fail(ErrorKind::InvalidArgument, "eager direct per-point selector shape is invalid");
  const std::optional<std::span<const std::uint32_t>> known = selected_known_groups(plan);
  if (!known) {
    fail(ErrorKind::Compatibility, "eager direct per-point selectors require selector-domain metadata");
  }
  for (std::uint64_t p = 0; p < points; ++p) {
    // The shape check has shown the offsets to be non-decreasing and to end at groups.size(), so
    // this range cannot leave `groups`.
    const std::span<const std::uint32_t> own = groups.subspan(offsets[p], offsets[p + 1] - offsets[p]);
    // greater_equal also catches duplicates: 4, 4 is refused as well as 5, 4. The strict order
    // lets equal sets be compared element by element and lets selected_reduce_tile find a weight
    // by binary search.
    if (std::adjacent_find(own.begin(), own.end(), std::greater_equal<>()) != own.end()) {
      fail(ErrorKind::InvalidArgument, "eager direct selector groups for point {} are not sorted and unique", p);
    }
    for (const std::uint32_t group : own) {
      // The search needs the plan's coherent group ids in ascending order.
      if (!std::binary_search(known->begin(), known->end(), group)) {
        fail(ErrorKind::InvalidArgument, "eager direct point {} references unknown group {}", p, group);
      }
    }
  }
  // With NaN ruled out here, the bitwise weight comparison in selected_reduce_tile only ever
  // compares ordinary numbers.
  if (!std::all_of(weights.begin(), weights.end(), [](double w) { return std::isfinite(w); })) {
    fail(ErrorKind::InvalidArgument, "eager direct selector weights must be finite");
  }
}

// Rebuilds the point plan for a selector. The key is emptied first and written last, so a plan
// left behind by a failure is never taken for a complete one.
void selected_rebuild_point_plan(EagerDirectInvocationArena& arena, std::span<const std::uint64_t> offsets,
                                 std::span<const std::uint32_t> groups, std::uint64_t points) {
  EagerDirectPointPlan& plan = arena.point_plan;
  // A well-shaped selector has at least one offset, even for zero points, so an empty offset key
  // matches no selector and the next call rebuilds.
  plan.key_offsets.clear();
  plan.key_groups.clear();
  plan.point_work.clear();
  plan.work_groups.clear();
  // The callback's allocation failure comes back as text, empty on success, and is reported as an
  // error of this request. The push_back calls below then stay within the reserved capacity.
  const std::string_view failure = allocation_failure([&] { plan.point_work.reserve(points); });
  if (!failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve eager direct point selector work: {}", failure);
  }

  // While the points are assigned, the cursors serve as the work group (plus one, 0 for none) of
  // each entry of the group-set cache; they get their real content once the groups are known.
  std::vector<std::uint64_t>& work_of_schedule = plan.cursors;
  // In this role the vector is indexed by cache entry, not by work group, and must keep the same
  // length as arena.group_set_schedules. Resetting it to 0 forgets the work groups of the previous
  // plan while the schedules themselves are kept.
  work_of_schedule.assign(arena.group_set_schedules.size(), 0);
  std::optional<std::uint64_t> empty_work;
  std::span<const std::uint32_t> previous_set;
  std::uint64_t previous_schedule = 0;
  bool have_previous = false;
  for (std::uint64_t p = 0; p < points; ++p) {
    const std::span<const std::uint32_t> set = groups.subspan(offsets[p], offsets[p + 1] - offsets[p]);
    // Counts the point for its work group and records the assignment. The starts can only be
    // computed after the last point, because any group may still grow until then.
    const auto add_point = [&](std::uint64_t work) {
      ++plan.work_groups[work].count;
      plan.point_work.push_back(work);
    };
    // Points without groups share one work group of kind 0, created at the first such point. No
    // schedule is built for them, and the evaluation skips the group, leaving their results at
    // zero.
    if (set.empty()) {
      if (!empty_work) {
        empty_work = plan.work_groups.size();
        plan.work_groups.push_back({0, 0, 0, 0});
      }
      add_point(*empty_work);
      continue;
    }
    // Neighbouring points mostly share their set: only a different one searches the cache.
    std::uint64_t schedule = previous_schedule;
    // `previous_set` views the caller's `groups`, which outlives the loop, so no copy is needed.
    // Empty sets do not touch it: for the sets {1}, {}, {1} the third point still skips the
    // search.
    if (!have_previous || !std::ranges::equal(set, previous_set)) {
      const std::vector<EagerDirectGroupSetSchedule>& cache = arena.group_set_schedules;
      const auto found = std::find_if(cache.begin(), cache.end(), [&](const EagerDirectGroupSetSchedule& entry) {
        return std::ranges::equal(entry.groups, set);
      });
      // The entry is kept as an index because the push_back below may move the cache's storage. On
      // a miss the distance equals the old cache size, which is exactly the index the new entry
      // will get.
      schedule = static_cast<std::uint64_t>(found - cache.begin());
      if (found == cache.end()) {
        // The schedule is built completely before anything is appended, so a failure while
        // building adds no half-made entry to the cache.
        EagerDirectSchedule built = selected_prepared_schedule(arena, set);
        arena.group_set_schedules.push_back({std::vector<std::uint32_t>(set.begin(), set.end()), std::move(built)});
        // Keeps the lookup as long as the cache; without it the test of
        // `work_of_schedule[schedule]` below would read past the end for a new set.
        work_of_schedule.push_back(0);
      }
      previous_set = set;
      previous_schedule = schedule;
      have_previous = true;
    }
    // Work groups are numbered in order of first appearance, and the size after push_back is the
    // index plus one. The second work group has index 1, is stored as 2, and add_point gets 2 - 1
    // = 1.
    if (work_of_schedule[schedule] == 0) {
      plan.work_groups.push_back({1, schedule, 0, 0});
      work_of_schedule[schedule] = plan.work_groups.size();
    }
    add_point(work_of_schedule[schedule] - 1);
  }

  // From here the same storage holds the next free position in `point_order` for each work group,
  // starting at the group's running total.
  plan.cursors.clear();
  std::uint64_t total = 0;
  for (EagerDirectPointPlan::WorkGroup& work : plan.work_groups) {
    work.start = total;
    plan.cursors.push_back(total);
    if (!checked_add(total, work.count, total)) {
      fail(ErrorKind::InvalidArgument, "eager direct grouped point count overflows");
    }
  }
  TRINDLE_INVARIANT(total == points, "eager direct point plan covers every point");
  plan.point_order.resize(total);
  // A stable counting sort: points of one work group become adjacent and keep ascending order. For
  // the sets {1}, {2}, {1}, {} the counts are 2, 1, 1 and the starts 0, 2, 3, so the order becomes
  // 0, 2, 1, 3. The cursors advance as they are used, while `work.start` keeps the beginning.
  for (std::uint64_t p = 0; p < points; ++p) plan.point_order[plan.cursors[plan.point_work[p]]++] = p;

  plan.key_offsets.assign(offsets.begin(), offsets.end());
  plan.key_groups.assign(groups.begin(), groups.end());
}

// The tile's selected value of each gathered point `tile_points[i]` into `arena.tile_reduced`: the
// selected groups' amplitude sums, then each selected pair weighted by the point's weight of its
// groups. Every point of the tile has the group set `set`, so a group's weight sits at the same
// position among each point's entries.
void selected_reduce_tile(EagerDirectInvocationArena& arena, const EagerDirectGroupSetSchedule& entry,
                          std::span<const std::uint64_t> tile_points, std::span<const std::uint64_t> offsets,
                          std::span<const double> weights, std::uint32_t n) {
  const EagerDirectSchedule& schedule = entry.schedule;
  const std::span<const std::uint32_t> set = entry.groups;
  const DirectArenaWorkspace::ConstPlanes planes = arena.table.workspace.planes();
  const std::size_t pitch = arena.table.workspace.point_pitch();
  const double* amp_re = planes.amplitude_real.data();
  const double* amp_im = planes.amplitude_imag.data();
  std::complex<double>* scratch = arena.group_scratch.data();
  double* reduced = arena.tile_reduced.data();

  // The pairs below add into this buffer, so values of the previous tile must go first.
  std::fill_n(reduced, n, 0.0);
  // Row g of the scratch starts at g * pitch, so it is addressed by reduction group, not by
  // position in the selection. Rows of unselected groups are not written here and may hold older
  // data, which is why each pair's groups are looked up in the selection first.
  for (const std::uint64_t g : schedule.selected_groups) {
    const std::span<const std::uint32_t> members = arena.plan.reduction_groups[g].amplitudes;
    std::complex<double>* row = scratch + g * pitch;
    const std::size_t first = std::size_t{members.front()} * pitch;
    // The first member assigns and the others add, so the row needs no clearing. This relies on a
    // non-empty member list, which selected_check_schedule verifies before the tiles run.
    for (std::uint32_t i = 0; i < n; ++i) row[i] = {amp_re[first + i], amp_im[first + i]};
    for (std::size_t k = 1; k < members.size(); ++k) {
      const std::size_t c = std::size_t{members[k]} * pitch;
      for (std::uint32_t i = 0; i < n; ++i) row[i] += std::complex<double>(amp_re[c + i], amp_im[c + i]);
    }
  }

  const std::span<const std::uint64_t> selected = schedule.selected_groups;
  // Where the weight of reduction group `index` sits among a point's entries: the position in the
  // set of the group id the schedule selected it for.
  const auto weight_position = [&](std::uint32_t index, const char* lost, const char* absent) -> std::size_t {
    // Both searches need ascending lists: `selected_groups` from the schedule and the set from the
    // selector check. If the set is {3, 7, 9} and the group was selected for id 7, the result is
    // 1, and a point's weight is at its offset plus 1.
    const auto at = std::lower_bound(selected.begin(), selected.end(), std::uint64_t{index});
    if (at == selected.end() || *at != index) fail(ErrorKind::Internal, "{}", lost);
    const std::uint32_t id = schedule.selected_group_ids[static_cast<std::size_t>(at - selected.begin())];
    const auto in_set = std::lower_bound(set.begin(), set.end(), id);
    if (in_set == set.end() || *in_set != id) fail(ErrorKind::Integrity, "{}", absent);
    return static_cast<std::size_t>(in_set - set.begin());
  };
  for (const std::uint64_t p : schedule.selected_pairs) {
    const EagerDirectColorContraction& pair = arena.plan.color_contractions[p];
    // The positions are resolved once per pair and tile. Inside the point loop only each point's
    // own offset changes.
    const std::size_t left = weight_position(pair.left_group, "eager direct reduction lost left group",
                                             "eager direct left weight is absent");
    const std::size_t right = weight_position(pair.right_group, "eager direct reduction lost right group",
                                              "eager direct right weight is absent");
    const double w_re = pair.coefficient.real();
    const double w_im = pair.coefficient.imag();
    const std::complex<double>* a_row = scratch + std::size_t{pair.left_group} * pitch;
    const std::complex<double>* b_row = scratch + std::size_t{pair.right_group} * pitch;
    // Collected over the whole tile and tested after the loop, so the arithmetic loop has no early
    // exit. On a failure the tile's values stay in `tile_reduced` and are not copied to the
    // results.
    bool disagree = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::size_t base = offsets[tile_points[i]];
      const double weight = weights[base + left];
      // A pair may join groups of two different ids, but it has only one weight, so both entries
      // must be identical bit for bit. Even 0.0 and -0.0 count as different.
      disagree |= std::bit_cast<std::uint64_t>(weight) != std::bit_cast<std::uint64_t>(weights[base + right]);
      const std::complex<double> a = a_row[i];
      const std::complex<double> b = b_row[i];
      const double t_re = w_re * a.real() - w_im * a.imag();
      const double t_im = w_re * a.imag() + w_im * a.real();
      // Adds the weight times the real part of coefficient * a * conj(b). With coefficient i, a =
      // 1+2i and b = 3+4i, t is -2+i and the sum is -2*3 + 1*4 = -2; a weight of 0.5 adds -1. The
      // imaginary part is not computed.
      reduced[i] += weight * (t_re * b.real() + t_im * b.imag());
    }
    if (disagree) fail(ErrorKind::Integrity, "eager direct selected contraction weights disagree");
  }
}

// What the arena's builder guarantees about a schedule's groups and pairs, checked once per work
// group rather than per point.
void selected_check_schedule(const EagerDirectInvocationArena& arena, const EagerDirectSchedule& schedule) {
  // selected_reduce_tile indexes planes and scratch rows through raw pointers and relies on these
  // conditions. They depend only on the schedule and the plan, not on the points.
  const EagerDirectPlan& plan = arena.plan;
  const std::uint64_t amplitudes = arena.table.workspace.amplitude_component_count();
  for (const std::uint64_t g : schedule.selected_groups) {
    TRINDLE_INVARIANT(g < plan.reduction_groups.size(), "eager direct selected group in range");
    const std::vector<std::uint32_t>& members = plan.reduction_groups[g].amplitudes;
    TRINDLE_INVARIANT(!members.empty(), "eager direct reduction group has an amplitude");
    TRINDLE_INVARIANT(std::all_of(members.begin(), members.end(), [&](std::uint32_t a) { return a < amplitudes; }),
                      "eager direct reduction group amplitudes in range");
  }
  TRINDLE_INVARIANT(schedule.selected_group_ids.size() == schedule.selected_groups.size(),
                    "eager direct selected group ids match their groups");
  for (const std::uint64_t p : schedule.selected_pairs) {
    TRINDLE_INVARIANT(p < plan.color_contractions.size(), "eager direct selected pair in range");
  }
}

}  // namespace

// Keeps a single schedule for the last active list, apart from the per-point cache, which holds
// one for each group set met. The list is checked before the comparison, so an invalid one fails
// whatever is cached.
void ensure_eager_direct_selected_schedule(EagerDirectInvocationArena& arena, std::span<const std::uint32_t> active) {
  check_eager_selector_specialization(active, selected_known_groups(arena.plan));
  if (arena.selected_schedule && std::ranges::equal(arena.selected_schedule->groups, active)) return;
  EagerDirectSchedule schedule = selected_prepared_schedule(arena, active);
  // The old entry is replaced only after the new schedule is ready, so a failed build leaves it in
  // place. Pointers into the old schedule must not be used after this.
  arena.selected_schedule = EagerDirectSelectedSchedule{std::vector<std::uint32_t>(active.begin(), active.end()),
                                                        std::move(schedule)};
}

void eager_direct_evaluate_selected(EagerDirectEvaluationState& state, std::span<const std::uint64_t> offsets,
                                    std::span<const std::uint32_t> groups, std::span<const double> weights,
                                    std::uint64_t points) {
  EagerDirectInvocationArena& arena = selected_arena(state);
  // Inputs and selector are checked before the plan or the results are touched. This entry
  // produces no amplitudes, so no amplitude length is passed.
  validate_eager_direct_inputs(arena, points, state.initial_values.size(), state.momenta.size(), state.parameters,
                               std::nullopt, state.reduced.size());
  selected_check_selector(arena.plan, offsets, groups, weights, points);

  const EagerDirectPointPlan& plan = arena.point_plan;
  // The weights are not part of the key, as they affect only the reduction. The point count needs
  // no test of its own, because the offsets hold one entry more than there are points.
  if (!std::ranges::equal(plan.key_offsets, offsets) || !std::ranges::equal(plan.key_groups, groups)) {
    selected_rebuild_point_plan(arena, offsets, groups, points);
  }
  bind_eager_direct_couplings(arena, state.parameters);
  // Gives points without groups their final value; the others are overwritten tile by tile.
  std::fill(state.reduced.begin(), state.reduced.end(), 0.0);

  const std::uint32_t tile = arena.table.workspace.tile_capacity();
  const std::uint64_t pitch = arena.table.workspace.point_pitch();
  // Scratch rows are addressed by reduction group index, so there must be room for all of the
  // plan's groups, even if few are selected.
  TRINDLE_INVARIANT(arena.group_scratch.size() >= arena.plan.reduction_groups.size() * pitch &&
                        arena.tile_reduced.size() >= pitch,
                    "eager direct group scratch and tile buffer hold a tile");
  const std::span<const std::uint64_t> order = plan.point_order;
  for (const EagerDirectPointPlan::WorkGroup& work : plan.work_groups) {
    if (work.kind == 0) continue;
    TRINDLE_INVARIANT(work.schedule < arena.group_set_schedules.size(), "eager direct work group schedule in range");
    const EagerDirectGroupSetSchedule& entry = arena.group_set_schedules[work.schedule];
    selected_check_schedule(arena, entry.schedule);
    std::uint64_t end = 0;
    if (!checked_add(work.start, work.count, end)) {
      fail(ErrorKind::InvalidArgument, "eager direct point work range overflows");
    }
    if (end > order.size()) fail(ErrorKind::InvalidArgument, "eager direct point work range is invalid");
    for (std::uint64_t first = work.start; first < end;) {
      // The minimum is at most `tile`, so the narrowing loses nothing. A work group of 10 points
      // with a tile of 4 runs as 4, 4 and 2; tiles do not mix work groups, since each uses its own
      // schedule.
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - first, tile));
      const std::span<const std::uint64_t> tile_points = order.subspan(first, n);
      prepare_eager_direct_tile(arena, n);
      // The tile's points are generally not adjacent in the caller's arrays, so slot i is loaded
      // from point `tile_points[i]`, and the result is written back through the same list below.
      load_eager_direct_initial_state(arena, points, EagerDirectTilePoints{.gathered = tile_points}, n,
                                      state.initial_values, state.momenta);
      load_eager_direct_factors(arena, entry.schedule.factors, arena.table, state.parameters);
      run_eager_direct_schedule(entry.schedule, arena.table, arena.group_scratch, n);
      selected_reduce_tile(arena, entry, tile_points, offsets, weights, n);
      for (std::uint32_t i = 0; i < n; ++i) state.reduced[tile_points[i]] = arena.tile_reduced[i];
      first += n;
    }
  }
}

EagerDirectProfile eager_direct_evaluate_profiled(EagerDirectEvaluationState& state,
                                                  const std::optional<std::span<const std::uint32_t>>& active,
                                                  std::uint64_t points) {
  EagerDirectInvocationArena& arena = selected_arena(state);
  // Only the evaluation without an active list writes `state.reduced`, so its length is checked
  // only then.
  std::optional<std::uint64_t> reduced_length;
  if (!active) reduced_length = state.reduced.size();
  validate_eager_direct_inputs(arena, points, state.initial_values.size(), state.momenta.size(), state.parameters,
                               state.amplitudes.size(), reduced_length);

  // Validation is outside the measured time. The two byte counters belong to the arena and run on
  // across calls, so their starting values are kept to report this call's share.
  const SelectedClock::time_point wall_start = SelectedClock::now();
  const std::uint64_t traffic_start = arena.table.scratch_traffic;
  const std::uint64_t binding_start = arena.parameter_binding_bytes;
  EagerDirectProfile profile;

  const EagerDirectSchedule* schedule = &arena.schedule;
  SelectedClock::time_point mark = SelectedClock::now();
  if (active) {
    ensure_eager_direct_selected_schedule(arena, *active);
    bind_eager_direct_couplings(arena, state.parameters);
    if (!arena.selected_schedule) fail(ErrorKind::Internal, "eager direct selected schedule is absent");
    schedule = &arena.selected_schedule->schedule;
  } else {
    bind_eager_direct_couplings(arena, state.parameters);
  }
  // Each phase ends where the next begins: one clock reading between two phases.
  const auto lap = [&mark](EagerDirectDuration& phase) {
    const SelectedClock::time_point now = SelectedClock::now();
    phase.add(mark, now);
    mark = now;
  };
  // With an active list this first phase includes finding or building its schedule and counts as
  // tile preparation; otherwise it is just the coupling binding and counts as input setup.
  lap(active ? profile.tile_preparation : profile.input_setup);

  const std::uint32_t tile = arena.table.workspace.tile_capacity();
  const std::span<std::complex<double>> amplitudes = state.amplitudes;
  for (std::uint64_t first = 0; first < points;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(points - first, tile));
    prepare_eager_direct_tile(arena, n);
    lap(profile.tile_preparation);
    load_eager_direct_initial_state(arena, points, EagerDirectTilePoints{.first = first}, n, state.initial_values,
                                    state.momenta);
    load_eager_direct_factors(arena, schedule->factors, arena.table, state.parameters);
    lap(profile.input_setup);
    run_eager_direct_schedule_profiled(*schedule, arena.table, arena.group_scratch, n, profile);
    // The run is handed the profile itself, so the mark is moved past it; otherwise its time would
    // also be charged to the next phase.
    mark = SelectedClock::now();
    if (active) {
      // An active list gives only the amplitude members of its schedule. No reduction takes place,
      // and `state.reduced` is left alone.
      copy_eager_direct_amplitudes_out(arena.table.workspace, schedule->amplitude_members, points, first, n,
                                       amplitudes);
    } else {
      reduce_eager_direct_tile(arena, n);
      lap(profile.reduction);
      copy_eager_direct_tile_amplitudes(arena.table.workspace, arena.plan.amplitude_count, points, first, n,
                                        amplitudes);
      // Placed after the reduction lap, so copying the reduced values counts as output copy.
      std::copy_n(arena.tile_reduced.begin(), n, state.reduced.begin() + static_cast<std::ptrdiff_t>(first));
    }
    lap(profile.output_copy);
    first += n;
  }

  profile.wall_time.add(wall_start, SelectedClock::now());
  const std::uint64_t traffic = arena.table.scratch_traffic;
  const std::uint64_t binding = arena.parameter_binding_bytes;
  // The scratch traffic counter saturates, so it may stop growing during a call; the comparison
  // gives 0 when it has not advanced and keeps the unsigned subtraction from wrapping.
  profile.kernel_staging_bytes = traffic > traffic_start ? traffic - traffic_start : 0;
  profile.parameter_binding_bytes = binding > binding_start ? binding - binding_start : 0;
  return profile;
}

}  // namespace trindle
