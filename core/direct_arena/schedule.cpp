/*
 * Checks and plans the work of an arena from the liveness records of its leaves, without running a
 * kernel. One part proves that a chosen subset of leaves finds every current component it reads, a
 * second packs current components into reusable physical planes and verifies the packing, and a
 * third turns plane and scalar counts into tile capacities. The first two share one rule: leaves
 * of the same stage cannot feed each other, so a stage's outputs become readable only in later
 * stages. Inconsistent input ends in an Integrity failure.
 */
#include "direct_arena/schedule.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/error.hpp"
#include "direct_arena/tiling.hpp"

namespace trindle {

namespace {

// Strictly ascending order gives uniqueness for free: 0, 2, 2 fails at the third entry because 2
// is not greater than 2. An empty schedule passes.
void check_sorted_schedule(std::span<const std::uint64_t> schedule, std::uint64_t leaf_count, std::string_view what) {
  for (std::size_t k = 0; k < schedule.size(); ++k) {
    if (schedule[k] >= leaf_count || (k > 0 && schedule[k] <= schedule[k - 1])) {
      fail(ErrorKind::Integrity, "{} is not sorted, unique, and in bounds", what);
    }
  }
}

// Returns the missing components in the order of `live_inputs`, so that the caller can list them
// all in one message.
std::vector<std::uint64_t> missing_prerequisites(const CompiledLeafLiveness& leaf, const std::set<std::uint64_t>& available) {
  std::vector<std::uint64_t> missing;
  for (const std::uint64_t c : leaf.live_inputs) {
    if (!available.contains(c)) missing.push_back(c);
  }
  return missing;
}

}  // namespace

// Walks the schedule as a run would, keeping the set of components available so far. It starts
// with the sources, grows by the outputs of each stage's scheduled leaves, and must cover the
// inputs of every scheduled leaf. A leaf left out of the schedule therefore makes its dependents
// fail, unless they are left out as well.
CompiledScheduleCheck check_compiled_schedule(std::span<const CompiledStageLeaves> stages,
                                              CompiledStageLeaves amplitude_leaves,
                                              std::uint64_t current_component_count,
                                              std::span<const std::uint64_t> source_components,
                                              std::uint64_t amplitude_plane_count,
                                              std::span<const std::vector<std::uint64_t>> stage_schedules,
                                              std::span<const std::uint64_t> amplitude_schedule) {
  if (stage_schedules.size() != stages.size()) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena schedule has the wrong stage count");
  }
  // Covers all leaves, scheduled or not, so two producers of one component are rejected even when
  // the schedule picks just one of them.
  std::set<std::uint64_t> produced;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    for (std::size_t k = 0; k < stages[i].size(); ++k) {
      for (const std::uint64_t c : stages[i][k].current_outputs) {
        if (!produced.insert(c).second) {
          fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} leaf {} duplicates producer for current component {}",
               i, k, c);
        }
      }
    }
  }
  std::set<std::uint64_t> available;
  for (const std::uint64_t c : source_components) {
    // A source component must be listed once, lie within the current storage and have no stage
    // leaf that also writes it.
    if (!available.insert(c).second || c >= current_component_count || produced.contains(c)) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena source ownership aliases or exceeds produced current storage");
    }
  }
  for (std::size_t i = 0; i < stages.size(); ++i) {
    check_sorted_schedule(stage_schedules[i], stages[i].size(), fmt::format("compiled Direct-Arena stage {} schedule", i));
    // Outputs are held back until the whole stage has been checked. If leaf 0 writes component 5
    // and leaf 1 of the same stage reads it, leaf 1 fails; the same reader one stage later passes.
    std::set<std::uint64_t> outputs;
    for (const std::uint64_t k : stage_schedules[i]) {
      const CompiledLeafLiveness& leaf = stages[i][k];
      const std::vector<std::uint64_t> missing = missing_prerequisites(leaf, available);
      if (!missing.empty()) {
        fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} leaf {} is missing prerequisite current components [{}]",
             i, k, fmt::join(missing, ", "));
      }
      outputs.insert(leaf.current_outputs.begin(), leaf.current_outputs.end());
    }
    available.merge(outputs);
  }
  check_sorted_schedule(amplitude_schedule, amplitude_leaves.size(), "compiled Direct-Arena amplitude schedule");
  // A set, so two amplitude leaves may write the same component without a failure here, unlike
  // current components.
  std::set<std::uint64_t> written;
  for (const std::uint64_t k : amplitude_schedule) {
    const CompiledLeafLiveness& leaf = amplitude_leaves[k];
    const std::vector<std::uint64_t> missing = missing_prerequisites(leaf, available);
    if (!missing.empty()) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena amplitude leaf {} is missing prerequisite current components [{}]",
           k, fmt::join(missing, ", "));
    }
    written.insert(leaf.amplitude_outputs.begin(), leaf.amplitude_outputs.end());
  }
  // The set is ordered, so testing its largest element bounds all of them.
  if (!written.empty() && *written.rbegin() >= amplitude_plane_count) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena amplitude schedule exceeds canonical output planes");
  }
  CompiledScheduleCheck check;
  check.stage_schedules.assign(stage_schedules.begin(), stage_schedules.end());
  check.amplitude_schedule.assign(amplitude_schedule.begin(), amplitude_schedule.end());
  // Every written plane is below the count, so this walk is bounded by the planes written.
  auto next_written = written.begin();
  // Collects the gaps by stepping through both sequences together. With 4 planes and 1 and 3
  // written, the result is 0 and 2.
  for (std::uint64_t plane = 0; plane < amplitude_plane_count; ++plane) {
    if (next_written != written.end() && *next_written == plane) {
      ++next_written;
    } else {
      check.unwritten_amplitude_planes.push_back(plane);
    }
  }
  return check;
}

// ---------------------------------------------------------------------------------------------
// Liveness.

namespace {

// Producer stage and last reading stage per canonical component. An empty `definition` means that
// nothing has produced the component yet, an empty `last_use` that nothing has read it yet. Calls
// must follow stage order, since `use` looks only at what `define` has recorded so far.
struct LivenessTables {
  std::vector<std::optional<std::uint64_t>> definition;
  std::vector<std::optional<std::uint64_t>> last_use;

  void define(std::uint64_t component, std::uint64_t stage, std::string_view label) {
    if (component >= definition.size()) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena {} component {} is out of bounds", label, component);
    }
    if (definition[component]) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena {} component {} has multiple producers", label, component);
    }
    definition[component] = stage;
  }
  void use(std::uint64_t component, std::uint64_t stage, std::string_view label) {
    if (component >= definition.size() || !definition[component]) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena {} component {} is absent or used before its producer", label,
           component);
    }
    if (stage < *definition[component]) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena {} component {} precedes its producer", label, component);
    }
    // Keeps the latest reader; the fallback of 0 merely lets the first read set the value.
    last_use[component] = std::max(last_use[component].value_or(0), stage);
  }
};

// Turns the "no plane" marker into a failure, so callers can use the result as a real plane
// number.
std::uint32_t plane_of_component(const CurrentLivenessAssignment& assignment, std::uint64_t component) {
  if (component >= assignment.physical_planes.size() || assignment.physical_planes[component] == kNoPhysicalCurrent) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena canonical current component {} has no physical liveness assignment",
         component);
  }
  return assignment.physical_planes[component];
}

}  // namespace

// Gives each component a lifetime from its producing stage to its last reading stage, then hands
// out planes greedily in order of definition, reusing those whose lifetime is over. For lifetimes
// 0-1, 1-2 and 2-3 the first gets plane 0, the second plane 1 because plane 0 is still read in
// stage 1, and the third plane 0 again: two planes for three components.
CurrentLivenessAssignment assign_compiled_current_liveness(std::span<const CompiledStageLeaves> stages,
                                                           CompiledStageLeaves amplitude_leaves,
                                                           std::span<const std::uint64_t> source_components,
                                                           std::uint64_t current_component_count) {
  // The tables hold one entry per canonical component; the component count was bounded by the
  // source builder before any stage was built.
  LivenessTables tables;
  tables.definition.resize(current_component_count);
  tables.last_use.resize(current_component_count);
  for (const std::uint64_t c : source_components) tables.define(c, 0, "source fill");
  for (std::size_t i = 0; i < stages.size(); ++i) {
    // Stage 0 is the source fill, so the evaluator stages count from 1 here, while the messages of
    // the aliasing checks count them from 0.
    const std::uint64_t stage = i + 1;
    // All inputs of the stage are recorded before any of its outputs. A leaf that reads its own or
    // a sibling's output thus finds no producer and fails.
    for (const CompiledLeafLiveness& leaf : stages[i]) {
      for (const std::uint64_t c : leaf.live_inputs) tables.use(c, stage, "current stage input");
    }
    for (const CompiledLeafLiveness& leaf : stages[i]) {
      for (const std::uint64_t c : leaf.current_outputs) tables.define(c, stage, "current stage output");
    }
  }
  for (const CompiledLeafLiveness& leaf : amplitude_leaves) {
    // The amplitude stage comes after the last current stage: with 3 current stages it is number
    // 4.
    for (const std::uint64_t c : leaf.live_inputs) tables.use(c, stages.size() + 1, "amplitude stage input");
  }
  std::vector<CurrentLifetime> lifetimes;
  for (std::uint64_t c = 0; c < current_component_count; ++c) {
    // A component without a producer gets no plane. Nothing reads it either, because `use` would
    // already have failed.
    if (!tables.definition[c]) continue;
    // A component that is produced but never read is an error and not a lifetime of length zero.
    if (!tables.last_use[c]) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena current component {} has a definition but no lifetime end", c);
    }
    lifetimes.push_back({c, *tables.definition[c], *tables.last_use[c]});
  }
  if (lifetimes.empty()) fail(ErrorKind::Integrity, "compiled Direct-Arena stage liveness has no live current components");

  std::vector<const CurrentLifetime*> order;
  order.reserve(lifetimes.size());
  // Pointers into `lifetimes` stay valid because the vector no longer grows from here on.
  for (const CurrentLifetime& lifetime : lifetimes) order.push_back(&lifetime);
  // The component number breaks ties, which makes the plane assignment the same for the same
  // input.
  std::sort(order.begin(), order.end(), [](const CurrentLifetime* a, const CurrentLifetime* b) {
    return std::pair(a->definition_stage, a->component) < std::pair(b->definition_stage, b->component);
  });
  using ActiveEntry = std::pair<std::uint64_t, std::uint32_t>;  // (last-use stage, plane)
  // Both queues yield their smallest entry first: `active` the plane that falls idle earliest,
  // `free` the lowest plane number.
  std::priority_queue<ActiveEntry, std::vector<ActiveEntry>, std::greater<>> active;
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free;
  CurrentLivenessAssignment assignment;
  assignment.physical_planes.assign(current_component_count, kNoPhysicalCurrent);
  std::uint32_t next_plane = 0;
  for (const CurrentLifetime* lifetime : order) {
    // The comparison must stay strict. A plane last read in stage 2 may not go to a component
    // defined in stage 2, since that stage would overwrite an input it still needs.
    while (!active.empty() && active.top().first < lifetime->definition_stage) {
      free.push(active.top().second);
      active.pop();
    }
    std::uint32_t plane = 0;
    if (!free.empty()) {
      plane = free.top();
      free.pop();
    } else {
      // Stops before the increment could wrap to 0 and hand out plane 0 a second time.
      if (next_plane == std::numeric_limits<std::uint32_t>::max()) {
        fail(ErrorKind::Integrity, "compiled Direct-Arena physical current plane count exceeds u32");
      }
      plane = next_plane++;
    }
    assignment.physical_planes[lifetime->component] = plane;
    active.emplace(lifetime->last_use_stage, plane);
  }
  assignment.physical_plane_count = next_plane;
  assignment.lifetime_count = lifetimes.size();
  // Checks the result from the lifetimes and leaves alone, so a mistake in the greedy loop fails
  // here before the assignment is returned.
  verify_compiled_liveness_assignment(assignment, lifetimes, stages, amplitude_leaves);
  return assignment;
}

// Tests the assignment in two ways: lifetimes that share a plane must not overlap, and within each
// stage the components read and written must sit on distinct planes. It does not depend on how the
// planes were chosen.
void verify_compiled_liveness_assignment(const CurrentLivenessAssignment& assignment,
                                         std::span<const CurrentLifetime> lifetimes,
                                         std::span<const CompiledStageLeaves> stages,
                                         CompiledStageLeaves amplitude_leaves) {
  if (lifetimes.size() != assignment.lifetime_count || assignment.physical_plane_count == 0 ||
      assignment.physical_planes.empty()) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena current-liveness accounting is inconsistent");
  }
  std::vector<std::vector<const CurrentLifetime*>> per_plane(assignment.physical_plane_count);
  for (const CurrentLifetime& lifetime : lifetimes) {
    // The neighbour comparison below needs every lifetime to run forwards.
    if (lifetime.last_use_stage < lifetime.definition_stage) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena current component {} has a reversed lifetime", lifetime.component);
    }
    const std::uint32_t plane = plane_of_component(assignment, lifetime.component);
    if (plane >= assignment.physical_plane_count) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena liveness assignment exceeds physical storage");
    }
    per_plane[plane].push_back(&lifetime);
  }
  for (std::vector<const CurrentLifetime*>& sharing : per_plane) {
    std::sort(sharing.begin(), sharing.end(), [](const CurrentLifetime* a, const CurrentLifetime* b) {
      return std::pair(a->definition_stage, a->component) < std::pair(b->definition_stage, b->component);
    });
    // After sorting by definition stage, comparing neighbours is enough: if each lifetime ends
    // before the next begins, no two on the plane overlap.
    for (std::size_t k = 1; k < sharing.size(); ++k) {
      // Equality counts as overlap: lifetimes 0-2 and 2-3 collide in stage 2, while 0-1 and 2-3
      // may share the plane.
      if (sharing[k - 1]->last_use_stage >= sharing[k]->definition_stage) {
        fail(ErrorKind::Integrity, "compiled Direct-Arena live current components {} and {} alias physical plane",
             sharing[k - 1]->component, sharing[k]->component);
      }
    }
  }
  for (std::size_t i = 0; i < stages.size(); ++i) {
    check_stage_plane_aliasing(assignment, stages[i], fmt::format("compiled Direct-Arena stage {}", i));
  }
  check_stage_plane_aliasing(assignment, amplitude_leaves, "compiled Direct-Arena amplitude stage");
}

// Looks at the stage as a whole, so a clash between an input of one leaf and an output of another
// is found as well. Several leaves may read the same component, but each output may appear only
// once. Amplitude leaves have no current outputs, which leaves just the input half to check for
// them.
void check_stage_plane_aliasing(const CurrentLivenessAssignment& assignment, CompiledStageLeaves leaves,
                                std::string_view label) {
  std::set<std::uint64_t> inputs;
  std::set<std::uint64_t> outputs;
  for (const CompiledLeafLiveness& leaf : leaves) {
    inputs.insert(leaf.live_inputs.begin(), leaf.live_inputs.end());
    for (const std::uint64_t c : leaf.current_outputs) {
      if (!outputs.insert(c).second) fail(ErrorKind::Integrity, "{} repeats an output current component", label);
    }
  }
  std::unordered_map<std::uint32_t, std::uint64_t> input_planes;
  std::unordered_map<std::uint32_t, std::uint64_t> output_planes;
  for (const std::uint64_t c : inputs) {
    // `emplace` keeps the first component on a plane. The set holds each component once, so
    // finding the plane taken means that a different component sits there.
    const auto [at, fresh] = input_planes.emplace(plane_of_component(assignment, c), c);
    if (!fresh && at->second != c) fail(ErrorKind::Integrity, "{} aliases distinct live input current components", label);
  }
  for (const std::uint64_t c : outputs) {
    const std::uint32_t plane = plane_of_component(assignment, c);
    const auto [at, fresh] = output_planes.emplace(plane, c);
    if (!fresh && at->second != c) fail(ErrorKind::Integrity, "{} aliases distinct output current components", label);
    // Also fails when a single component is both read and written in the stage, because it maps to
    // the same plane on both sides.
    if (input_planes.contains(plane)) fail(ErrorKind::Integrity, "{} aliases an input and output current component", label);
  }
}

// ---------------------------------------------------------------------------------------------
// Production schedule.

namespace {

[[noreturn]] void fail_physical_shape() {
  fail(ErrorKind::Integrity, "compiled Direct-Arena physical per-point shape overflows");
}

}  // namespace

// Derives the per-point scalar counts first and the tile capacities from them. The physical count
// is the momentum scalars plus two per current plane and per amplitude component, plus the
// persistent scalars, plus one. With 8 momentum scalars, 10 planes, 4 amplitude components and 6
// persistent scalars that is 8 + 20 + 8 + 6 + 1 = 43.
CompiledProductionSchedule plan_compiled_production_schedule(std::span<const CompiledStageLeaves> stages,
                                                             CompiledStageLeaves amplitude_leaves,
                                                             std::uint64_t physical_planes,
                                                             std::uint64_t current_component_count,
                                                             std::uint64_t momentum_scalars,
                                                             std::uint64_t amplitude_components, bool single_point,
                                                             std::uint64_t reduction_scalars) {
  CompiledProductionSchedule schedule;
  std::uint64_t largest_footprint = 0;
  bool any_leaf = false;
  const auto visit = [&](CompiledStageLeaves leaves) {
    for (const CompiledLeafLiveness& leaf : leaves) {
      any_leaf = true;
      // The leaf-local footprint enters as the maximum over the leaves, the persistent scalars as
      // their sum.
      largest_footprint = std::max(largest_footprint, leaf.leaf_local_footprint);
      if (!checked_add(schedule.persistent_scalar_count, leaf.persistent_scalar_count, schedule.persistent_scalar_count)) {
        fail(ErrorKind::Integrity, "compiled Direct-Arena persistent scalar footprint overflows");
      }
    }
  };
  for (const CompiledStageLeaves leaves : stages) visit(leaves);
  visit(amplitude_leaves);
  std::uint64_t physical = 0;
  std::uint64_t doubled = 0;
  if (!checked_mul(physical_planes, 2, doubled) || !checked_add(momentum_scalars, doubled, physical)) fail_physical_shape();
  if (!checked_mul(amplitude_components, 2, doubled) || !checked_add(physical, doubled, physical)) fail_physical_shape();
  if (!checked_add(physical, schedule.persistent_scalar_count, physical) || !checked_add(physical, 1, physical)) {
    fail_physical_shape();
  }
  std::uint64_t source = 0;
  // Counts canonical components, not the reused physical planes: 8 momentum scalars and 30
  // components give 8 + 60 + 1 = 69, however few planes the packing needs.
  if (!checked_mul(current_component_count, 2, doubled) || !checked_add(momentum_scalars, doubled, source) ||
      !checked_add(source, 1, source)) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena source working set overflows");
  }
  if (!any_leaf) fail(ErrorKind::Integrity, "compiled Direct-Arena production schedule has no evaluator leaves");
  const std::uint64_t working_set = std::max(largest_footprint, source);
  // A single point leaves the reduction out, so its hot count equals the working set.
  const std::uint64_t reduction = single_point ? 0 : reduction_scalars;
  const std::uint64_t hot = std::max(working_set, reduction);
  schedule.physical_scalar_values_per_point = physical;
  schedule.hot_scalar_values_per_point = hot;
  schedule.source_scalar_values_per_point = source;
  schedule.reduction_scalar_values_per_point = reduction;
  if (single_point) {
    // A requested maximum of 1 and no byte limits; both capacities take the one result.
    const std::uint32_t tile = derive_direct_arena_tile(1, kNoDirectArenaByteLimit, kNoDirectArenaByteLimit, physical, hot);
    schedule.effective_tile_capacity = tile;
    schedule.full_tile_capacity = tile;
  } else {
    // The two capacities differ only in the last argument. The effective one uses the working set,
    // the full one the larger of working set and reduction: with 69 and 200 they are derived from
    // 69 and 200, with 69 and 50 both from 69.
    schedule.effective_tile_capacity = derive_direct_arena_tile(kCompiledDirectArenaMaximumTile, kNoDirectArenaByteLimit,
                                                                kCompiledDirectArenaCacheBudget, physical, working_set);
    schedule.full_tile_capacity = derive_direct_arena_tile(kCompiledDirectArenaMaximumTile, kNoDirectArenaByteLimit,
                                                           kCompiledDirectArenaCacheBudget, physical, hot);
  }
  return schedule;
}

}  // namespace trindle
