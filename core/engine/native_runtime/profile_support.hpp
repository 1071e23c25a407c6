// What the profile entries share: their clock, the batch selections and crossing map as the entries
// hand them on (shared with the evaluation entries), the native input figures of a report, and the
// router of the eager lane's profiled evaluations.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "direct_arena/profile.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "engine/point_selectors/point_selectors.hpp"
#include "evaluator/crossing/crossing.hpp"

namespace trindle {

class NativeRuntime;

using ProfileEntryClock = std::chrono::steady_clock;

// Whole seconds plus nanoseconds / 1e9 since `start`; 0 when the clock went back.
double profile_entry_seconds_since(ProfileEntryClock::time_point start);

// The runtime's input crossing map as `apply_input_crossing` reads it (evaluation_entries.cpp).
OptionalCrossingMap crossing_view(const std::optional<std::vector<InputCrossingEntry>>& crossing);

// The selection as a route takes it, or null without one (evaluation_entries.cpp).
RouteSelection route_selection(const std::optional<CheckedSelection>& selection);

// The ids a request lists, none without a selection (evaluation_entries.cpp).
std::span<const std::string> listed_ids(RequestedSelection requested);

// The ids of a batch selection as a route takes them (ascending, without duplicates), or none.
std::optional<CheckedSelection> batch_route_ids(RequestedSelection requested, std::string_view label);

// The ids of a route selection as the on-the-fly lane takes them, or none.
OnTheFlyIdSet route_id_set(RouteSelection selection);

// The native input figures of a report: the pack and crossing durations of `crossed`, the value
// count received, 8 bytes a value packed, as many crossed when the runtime has an input crossing,
// and the one output allocation.
void record_native_input(NativeProfileReport& report, const CrossedInputMomenta& crossed, std::uint64_t value_count,
                         bool has_crossing);

// The figures of a per-point selector plan over `point_count` points at `lane_width` (positive):
// the plan's kind text; one group of every point for a homogeneous plan, the groups' sizes for a
// grouped one (written to `sizes`, which the figures then view); the positions of the point-order
// table of a stable-grouped plan that hold another point; and the points over the lanes their
// groups fill (1 without points, 0 without groups).
SelectorPlanFigures selector_plan_figures(const PointSelectorPlan& plan, const PointSelectors& selectors,
                                          std::uint64_t point_count, std::uint64_t lane_width,
                                          std::vector<std::uint64_t>& sizes);

// The eager lane's profiled evaluation: the colour replay when the level has colour topology replay,
// else the LC topology replay when it has that, else the plain route; the lane's result unchanged.
ProfiledResolvedValues route_eager_profiled_evaluation(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                       RouteSelection helicities, RouteSelection colors);

}  // namespace trindle
