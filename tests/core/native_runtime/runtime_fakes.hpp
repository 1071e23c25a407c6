// Recording stand-ins for the lanes and routes a runtime object evaluates through, and runtimes of
// the toy process assembled over them.
//
// Every fake evaluation records the route it reached with its arguments and writes, for point p,
// the energy of leg 0 of p (as the route sees it, after the input crossing) + 1000 × the code of
// the helicity selection + 100 × the code of the colour selection, where the code of a selection is
// 0 when absent, else the sum over its ids of (the id's last digit + 1, or 1 without a digit).
#pragma once

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "loading/loading_support.hpp"
#include "runtime_load/runtime_load_support.hpp"
#include "runtime_load/toy_replay.hpp"

namespace trindle::test {

// What a route was handed.
struct RouteCall {
  // The name each fake method passes in, such as "eager.color_replay"; tests compare it to learn
  // which way a call went.
  std::string route;
  std::uint64_t points = 0;
  std::string helicities;  // the ids joined by ",", or "-" for none
  std::string colors;
  double first_leg_energy = 0;  // of point 0, leg 0

  bool operator==(const RouteCall&) const = default;
  // GoogleTest finds this friend by argument-dependent lookup and uses it to print a call when a
  // comparison fails.
  friend void PrintTo(const RouteCall& c, std::ostream* os) {
    *os << c.route << "(" << c.points << ", " << c.helicities << ", " << c.colors << ", " << c.first_leg_energy << ")";
  }
};

// No selection gives "-", while a selection without ids gives an empty string, so the two remain
// distinguishable in a recorded call. Ids are joined in the order the selection iterates.
inline std::string selection_text(RouteSelection selection) {
  return selection == nullptr ? std::string("-") : fmt::format("{}", fmt::join(*selection, ","));
}

inline double selection_code(RouteSelection selection) {
  if (selection == nullptr) return 0.0;
  double code = 0.0;
  for (const std::string& id : *selection) {
    // Only the last character counts: "h1" adds 2, "c2" adds 3, "singlet" adds 1, and "h12" would
    // add the same as "h2". The emptiness test comes first because back() needs a character, and
    // the cast is there because isdigit is undefined for negative char values.
    code += !id.empty() && std::isdigit(static_cast<unsigned char>(id.back())) ? (id.back() - '0') + 1.0 : 1.0;
  }
  return code;
}

// The routes' shared behaviour: record, optionally act inside the call, fail on request, fill.
struct RouteRecorder {
  std::vector<RouteCall> calls;
  std::optional<std::string> fail_on_helicities;      // fails a call whose helicity text is this
  std::function<void()> during_call;                   // runs inside every call
  // Must not be empty, because the cycling index is taken modulo its size.
  std::vector<double> values_per_component = {0.5};   // resolved values are these, cycled

  void evaluate(std::string route, const ValidatedMomentumView& view, RouteSelection helicities, RouteSelection colors,
                std::span<double> output) {
    record(std::move(route), view, helicities, colors);
    // The loop stops at the shorter of view and output, so surplus output entries keep what the
    // caller put there.
    for (std::uint64_t p = 0; p < view.point_count() && p < output.size(); ++p) {
      // With the toy momenta, point 1 has leg 0 energy 10; selecting "h1" and "c1" (code 2 each)
      // gives 10 + 2000 + 200 = 2210. The crossing and both selections can be read back from the
      // one number.
      output[p] = leg_momentum(view, p, 0)[0] + 1000.0 * selection_code(helicities) + 100.0 * selection_code(colors);
    }
  }

  // Takes row positions instead of ids and logs both selections as "-", whatever the caller asked
  // for. Tests have to judge a resolved selection by the returned positions.
  ResolvedValues resolve(std::string route, const ValidatedMomentumView& view, std::vector<std::uint64_t> helicity_positions,
                         std::vector<std::uint64_t> color_positions) {
    record(std::move(route), view, nullptr, nullptr);
    ResolvedValues values;
    // Computed before the position lists are moved into the result below, after which their sizes
    // could no longer be relied on.
    const std::uint64_t count = view.point_count() * helicity_positions.size() * color_positions.size();
    // The running index is added to the cycled value, so the default gives 0.5, 1.5, 2.5, ... and
    // each cell can be told from its neighbours.
    for (std::uint64_t i = 0; i < count; ++i) values.values.push_back(values_per_component[i % values_per_component.size()] + static_cast<double>(i));
    values.helicity_positions = std::move(helicity_positions);
    values.color_positions = std::move(color_positions);
    values.point_count = view.point_count();
    return values;
  }

  // The profiled routes: the values of `evaluate` plus the number of profiled calls so far (1 for
  // the first), `profiled_value_count` values when set, and a profile counting 7 state components
  // and 1 backend call per point, `profile_reduction_s` of reduction and `profile_traffic` applied.
  std::optional<std::uint64_t> profiled_value_count;
  double profile_reduction_s = 0.0;
  std::function<void(NativeProfile&)> profile_traffic;
  std::uint64_t profiled_calls = 0;

  ProfiledTotals profile(std::string route, std::span<const PointLegs> points, RouteSelection helicities,
                         RouteSelection colors) {
    // The first point's leg count sets the requirement for the rest, so legs may be of any number
    // as long as they are equal across the points.
    const ValidatedMomentumView view = check_point_leg_count(points, points.empty() ? 0 : points[0].size());
    ProfiledTotals out;
    out.totals.assign(profiled_value_count.value_or(points.size()), 0.0);
    evaluate(std::move(route), view, helicities, colors, out.totals);
    // Raised after the evaluation, so a call that throws is not counted. The count is then added
    // to each total: with energy 0 and no selections the first call yields 1 and the second 2,
    // which shows which profiled run a value came from.
    ++profiled_calls;
    for (double& v : out.totals) v += static_cast<double>(profiled_calls);
    // Counters follow the number of points, even when profiled_value_count changes the number of
    // totals.
    out.profile = fake_profile(points.size());
    return out;
  }

  // The plain counterpart of `profile` for resolved routes: one value per point under helicity row
  // 0 and colour row 0. It neither adds the call count nor looks at profiled_value_count.
  ProfiledResolvedValues profile_resolved(std::string route, const ValidatedMomentumView& view, RouteSelection helicities,
                                          RouteSelection colors) {
    ProfiledResolvedValues out;
    out.values.values.assign(view.point_count(), 0.0);
    evaluate(std::move(route), view, helicities, colors, out.values.values);
    out.values.helicity_positions = {0};
    out.values.color_positions = {0};
    out.values.point_count = view.point_count();
    out.profile = fake_profile(view.point_count());
    return out;
  }

  // Three points report 21 state components and 3 backend calls. The hook is applied last, so a
  // test can overwrite the fixed counters as well as add to the others.
  NativeProfile fake_profile(std::uint64_t points) const {
    NativeProfile profile;
    profile.state_component_count = 7 * points;
    profile.evaluator_backend_call_count = points;
    profile.reduction_time_s = profile_reduction_s;
    if (profile_traffic) profile_traffic(profile);
    return profile;
  }

  // Shared first step of the evaluating and resolving paths. It reads leg 0 of point 0
  // unconditionally, so the view must hold at least one point with one leg.
  void record(std::string route, const ValidatedMomentumView& view, RouteSelection helicities, RouteSelection colors) {
    calls.push_back({std::move(route), view.point_count(), selection_text(helicities), selection_text(colors),
                     leg_momentum(view, 0, 0)[0]});
    // Runs after the call was logged, so the hook already finds the current call at the end of
    // `calls`; it may also throw or call back into the runtime.
    if (during_call) during_call();
    // The match is on the joined text, so "-" makes calls without a helicity selection fail, and a
    // selection of several ids needs its whole comma-separated list.
    if (fail_on_helicities && calls.back().helicities == *fail_on_helicities) {
      throw TrindleError::evaluation("fake route failure");
    }
  }
};

// The positions a selection names in the metadata (all rows when absent).
inline std::vector<std::uint64_t> selected_positions_of(RouteSelection selection, const IdPositionIndex& index) {
  std::vector<std::uint64_t> out;
  if (selection == nullptr) {
    for (std::uint64_t i = 0; i < index.size(); ++i) out.push_back(i);
    return out;
  }
  for (const std::string& id : *selection) out.push_back(index.at(id));
  return out;
}

// Replaces the compiled evaluation for a runtime that has no lane of its own. A runtime is given
// only a pointer to it, so a test can change `arena` or `ostrel` between calls and see the effect.
class FakeCompiledRoutes : public CompiledRoutes {
 public:
  RouteRecorder recorder;
  std::optional<ArenaMetadataSummary> arena;
  bool ostrel = false;
  std::vector<std::optional<std::vector<std::uint64_t>>> materialized;  // the permutation of each call

  void evaluate_compiled(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection helicities, RouteSelection colors,
                         std::span<double> output) override {
    recorder.evaluate("compiled", view, helicities, colors, output);
  }
  ResolvedValues evaluate_generic_resolved(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                                           RouteSelection colors) override {
    // Turns ids into rows through the execution's resolved metadata, which therefore has to be
    // present before this route is reached.
    const ResolvedPhysicsMetadata& m = *runtime.execution().resolved_physics;
    return recorder.resolve("compiled.resolved", view, selected_positions_of(helicities, m.helicity_index_by_id),
                            selected_positions_of(colors, m.color_index_by_id));
  }
  void materialize_helicity_schedules(CompiledExecution&, std::optional<std::span<const std::uint64_t>> permutation) override {
    // The span belongs to the caller, so its contents are copied. A missing permutation is stored
    // as nullopt, apart from a given one that happens to be empty.
    if (permutation) {
      materialized.emplace_back(std::vector<std::uint64_t>(permutation->begin(), permutation->end()));
    } else {
      materialized.emplace_back(std::nullopt);
    }
  }
  std::optional<ArenaMetadataSummary> arena_profile_summary(const CompiledExecution&) override { return arena; }
  bool runtime_uses_ostrel_kernels(const CompiledExecution&) override { return ostrel; }
  ProfiledTotals evaluate_compiled_profiled(NativeRuntime&, std::span<const PointLegs> points, RouteSelection helicities,
                                            RouteSelection colors) override {
    return recorder.profile("compiled.profiled", points, helicities, colors);
  }
  // Takes no selections, so the log shows "-" for both axes, and the route name sets it apart from
  // the profiled evaluation above.
  ProfiledTotals profile_compiled_totals(NativeRuntime&, std::span<const PointLegs> points) override {
    return recorder.profile("compiled.profile_totals", points, nullptr, nullptr);
  }
};

// The tile size 64 and workspace of 4096 bytes are what the metadata tests expect back. Its
// resolved routes ignore the requested selections and return fixed rows that differ from route to
// route.
class FakeEagerLane : public EagerLane {
 public:
  RouteRecorder recorder;
  std::string backend = "direct-arena";
  // The flag is written from the destructor, so it has to outlive the lane, and with it the
  // runtime that owns the lane.
  bool* destroyed = nullptr;  // set when the lane is released

  ~FakeEagerLane() override {
    if (destroyed != nullptr) *destroyed = true;
  }
  std::string_view prepared_backend() const override { return backend; }
  std::uint64_t effective_point_tile_size() const override { return 64; }
  std::uint64_t workspace_bytes() const override { return 4096; }
  // The eager interface has a separate entry for selections; this one logs none, so "eager" and
  // "eager.selected" show whether the runtime chose the right one.
  void evaluate(NativeRuntime&, const ValidatedMomentumView& view, std::span<double> output) override {
    recorder.evaluate("eager", view, nullptr, nullptr, output);
  }
  void evaluate_eager_selection(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection helicities,
                                RouteSelection colors, std::span<double> output) override {
    recorder.evaluate("eager.selected", view, helicities, colors, output);
  }
  // Row 0 here, row 1 for topology replay and rows 0 and 1 for the amplitude buffer: the helicity
  // ids in a resolved record are enough to identify the route.
  ResolvedValues run_color_replay(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection, RouteSelection) override {
    return recorder.resolve("eager.color_replay", view, {0}, {0});
  }
  ResolvedValues run_topology_replay(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection, RouteSelection) override {
    return recorder.resolve("eager.topology_replay", view, {1}, {0});
  }
  ResolvedValues resolve_amplitude_buffer(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection,
                                          RouteSelection) override {
    return recorder.resolve("eager.amplitude_buffer", view, {0, 1}, {0});
  }
  ProfiledResolvedValues evaluate_profiled(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection helicities,
                                           RouteSelection colors) override {
    return recorder.profile_resolved("eager.profiled", view, helicities, colors);
  }
  ProfiledResolvedValues evaluate_color_replay_profiled(NativeRuntime&, const ValidatedMomentumView& view,
                                                        RouteSelection helicities, RouteSelection colors) override {
    return recorder.profile_resolved("eager.color_replay_profiled", view, helicities, colors);
  }
  ProfiledResolvedValues evaluate_topology_replay_profiled(NativeRuntime&, const ValidatedMomentumView& view,
                                                           RouteSelection helicities, RouteSelection colors) override {
    return recorder.profile_resolved("eager.topology_replay_profiled", view, helicities, colors);
  }
};

// Reports backend "jit" and a tile of 128 points, unlike the eager fake, so metadata taken from
// the wrong lane would show.
class FakeRecurrenceLane : public RecurrenceLane {
 public:
  RouteRecorder recorder;
  std::string backend = "jit";
  bool active_call = false;  // the row tables are held by a call: `clear` refuses
  int clears = 0;
  std::vector<PointLegs> resolved_momenta;

  std::string_view prepared_backend() const override { return backend; }
  std::uint64_t effective_point_tile_size() const override { return 128; }
  void evaluate(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection helicities, RouteSelection colors,
                std::span<double> output) override {
    recorder.evaluate("recurrence", view, helicities, colors, output);
  }
  // Bypasses the recorder: no call is logged, and neither the hook nor the requested failure
  // applies. What it keeps is a copy of the per-point leg arrays, taken because the span is only a
  // view; tests use it to check the leg order after an alias.
  ResolvedValues evaluate_resolved(NativeRuntime&, std::span<const PointLegs> momenta, std::uint64_t point_count,
                                   RouteSelection, RouteSelection) override {
    resolved_momenta.assign(momenta.begin(), momenta.end());
    ResolvedValues values;
    values.values.assign(point_count, 1.0);
    values.helicity_positions = {0};
    values.color_positions = {0};
    values.point_count = point_count;
    return values;
  }
  void clear() override {
    // The check comes before the increment, so `clears` counts successful clears and a refused one
    // leaves it alone.
    if (active_call) throw TrindleError::internal("cannot invalidate recurrence OstRel row tables during an active call");
    ++clears;
  }
  ProfiledTotals profile_totals(NativeRuntime&, std::span<const PointLegs> momenta, std::uint64_t) override {
    return recorder.profile("recurrence.profile_totals", momenta, nullptr, nullptr);
  }
  ProfiledResolvedValues evaluate_resolved_profiled(NativeRuntime&, std::span<const PointLegs> momenta, std::uint64_t,
                                                    RouteSelection helicities, RouteSelection colors) override {
    // Insists on four legs per point, while the totals route above accepts whatever the first
    // point has.
    return recorder.profile_resolved("recurrence.resolved_profiled", check_point_leg_count(momenta, 4), helicities, colors);
  }
};

// Two evaluation entries are kept apart here: calls handed over whole go to `direct_calls` and
// never to the recorder, and calls with a validated view are logged like those of other lanes.
class FakeOnTheFlyRuntime : public OnTheFlyRuntime {
 public:
  RouteRecorder recorder;
  std::vector<std::string> direct_calls;  // "points:<n>" of every whole call handed over
  int clears = 0;

  std::uint64_t requested_query_construction_threads() const override { return 64; }
  std::uint64_t effective_query_construction_threads() const override { return 8; }
  void evaluate_direct(NativeRuntime&, const EvaluateRequest& request, std::span<double> output) override {
    direct_calls.push_back(fmt::format("points:{}", request.point_count));
    // A constant 7.0 with no energy or selection code in it marks output that came from the direct
    // entry.
    std::fill(output.begin(), output.end(), 7.0);
  }
  void evaluate(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection helicities, RouteSelection colors,
                std::span<double> output) override {
    recorder.evaluate("on-the-fly", view, helicities, colors, output);
  }
  ResolvedValues evaluate_resolved(NativeRuntime&, const ValidatedMomentumView& view, const OnTheFlyIdSet&,
                                   const OnTheFlyIdSet&) override {
    return recorder.resolve("on-the-fly.resolved", view, {0}, {0});
  }
  // One helicity and one colour id, matching the single row of each axis that evaluate_resolved
  // returns.
  std::pair<std::vector<std::string>, std::vector<std::string>> selection_ids() const override {
    return {{"h:0,0,0,0"}, {"color:contracted"}};
  }
  void clear() override { ++clears; }
  NativeProfile profile_on_the_fly(NativeRuntime&, const ValidatedMomentumView& view, const OnTheFlyIdSet& helicities,
                                   const OnTheFlyIdSet& colors, std::span<double> output) override {
    // The recorder expects a pointer to a checked selection or null, while this entry receives
    // optional id sets. The converted copies are held in `h` and `c` because the pointers passed
    // on must stay valid during the call.
    const auto as_selection = [](const OnTheFlyIdSet& ids) {
      return ids ? std::optional<CheckedSelection>(CheckedSelection(ids->begin(), ids->end())) : std::nullopt;
    };
    const std::optional<CheckedSelection> h = as_selection(helicities), c = as_selection(colors);
    recorder.evaluate("on-the-fly.profiled", view, h ? &*h : nullptr, c ? &*c : nullptr, output);
    return recorder.fake_profile(view.point_count());
  }
  CompactSelectorCounts compact_selector_counts() const override { return {2, 1}; }
};

// ---------------------------------------------------------------------------------------------
// Runtimes of the toy process.

// The toy physics with a second helicity "h1" ([1, 0, 0, 0]) and two more LC flows, "c1" (computed)
// and "c2" (reduced onto c1): 2 helicity rows and 3 colour rows.
inline ProcessPhysics runtime_physics() {
  ProcessPhysics physics = toy_physics();
  // Starts from a copy of the toy's first helicity, so h1 differs only in the fields set below.
  Helicity h1 = physics.helicities[0];
  h1.id = "h1";
  h1.representative_id = "h1";
  h1.index = 1;
  h1.values = {1, 0, 0, 0};
  physics.helicities.push_back(h1);
  LcColorFlow c1 = toy_flow("c1", {1, 2, 3, 4}, true, "c1");
  // Index 0 belongs to the flow already in the toy physics; the added flows continue from there,
  // and their index must equal their position in the list.
  c1.index = 1;
  LcColorFlow c2 = toy_flow("c2", {1, 3, 2, 4}, false, "c1");
  c2.index = 2;
  physics.color_components.emplace_back(c1);
  physics.color_components.emplace_back(c2);
  return physics;
}

// The record of the toy process selected directly (`permutation` empty) or as an alias with that
// external permutation.
inline ProcessSelection toy_selection(std::vector<std::uint64_t> permutation = {}) {
  // An empty permutation means a direct selection. Passing {0, 1, 2, 3} explicitly still produces
  // an alias, with the alias id and permutation_match set, so the identity is not a shorthand for
  // "no alias".
  ProcessSelection selection;
  selection.process = toy_outer_process();
  selection.selected_id = "hh_hh";
  selection.expression = "h h > h h";
  selection.external_pdgs = {25, 25, 25, 25};
  if (permutation.empty()) {
    selection.external_permutation = {0, 1, 2, 3};
  } else {
    selection.external_permutation = std::move(permutation);
    selection.selected_id = "hh_hh_alias";
    selection.permutation_match = true;
  }
  return selection;
}

// Holds unique pointers, so it can be moved but not copied. `kind` and the type of `lane` have to
// agree; toy_runtime passes both on without comparing them.
struct ToyRuntimeOptions {
  ExecutionKind kind = ExecutionKind::Compiled;
  std::unique_ptr<KindLaneState> lane;
  // Not owned: the routes have to outlive the runtime built from these options.
  CompiledRoutes* routes = nullptr;
  ProcessPhysics physics = runtime_physics();
  std::vector<std::uint64_t> alias_permutation;  // empty: no alias
  std::unique_ptr<CompiledExecution> execution;  // default: the toy's four-leg root
};

inline std::unique_ptr<NativeRuntime> toy_runtime(ToyRuntimeOptions options) {
  NativeRuntimeAssembly assembly;
  assembly.process = toy_selection(std::move(options.alias_permutation));
  // The physics has to be moved into the assembly before the default execution is made, because
  // the colour accuracy text is derived from assembly.physics below.
  assembly.physics = std::move(options.physics);
  assembly.representative_process_id = "hh_hh";
  // The defaults apply only when no execution was given. A caller who supplies one is responsible
  // for its process text, accuracy, particle codes and counts.
  if (!options.execution) {
    options.execution = toy_root_execution("hh_hh");
    options.execution->process = "h h > h h";
    options.execution->color_accuracy = assembly.physics.color_accuracy == ColorAccuracy::Lc ? "lc" : "nlc";
    options.execution->external_pdg_order = {25, 25, 25, 25};
    // The 5 and 4 reappear as current_count and source_count in the metadata document, so changing
    // them here changes the text expected there.
    options.execution->counts = {1, 1, 5, 4, 1, 20, 6, 27};
  }
  assembly.execution = std::move(options.execution);
  assembly.kind = options.kind;
  assembly.lane = std::move(options.lane);
  assembly.artifact_id = "5d1c0e7a";
  assembly.loader_text = "/artifact";
  assembly.compiled_routes = options.routes;
  return assemble_native_runtime(std::move(assembly));
}

// `points` points of four legs, leg l of point p with energy 10 p + l (momentum (E, 0, 0, E)).
inline std::vector<double> toy_momenta(std::uint64_t points) {
  std::vector<double> values;
  for (std::uint64_t p = 0; p < points; ++p) {
    for (std::uint64_t l = 0; l < 4; ++l) {
      const double e = 10.0 * static_cast<double>(p) + static_cast<double>(l);
      values.insert(values.end(), {e, 0.0, 0.0, e});
    }
  }
  return values;
}

// The arguments of one call, owning what the request views.
struct CallArguments {
  std::uint64_t points = 1;
  std::vector<double> momenta = toy_momenta(1);
  std::optional<std::vector<std::string>> helicities;
  std::optional<std::vector<std::string>> color_flows;
  std::optional<std::vector<std::uint32_t>> helicity_by_point;
  std::optional<std::vector<std::uint32_t>> color_flow_by_point;
  // Not part of the request; it is there for callers that size an output buffer from it.
  std::uint64_t output_length = 1;

  static CallArguments of_points(std::uint64_t points) {
    CallArguments a;
    a.points = points;
    a.momenta = toy_momenta(points);
    a.output_length = points;
    return a;
  }

  // The request only views this object, so the object must outlive it, and its vectors must not be
  // reassigned in between. Absent options are left unset, while an engaged empty list becomes an
  // empty selection.
  EvaluateRequest request() const {
    EvaluateRequest r;
    r.momenta = momenta;
    r.point_count = points;
    if (helicities) r.helicities = std::span<const std::string>(*helicities);
    if (color_flows) r.color_flows = std::span<const std::string>(*color_flows);
    if (helicity_by_point) r.helicity_by_point = std::span<const std::uint32_t>(*helicity_by_point);
    if (color_flow_by_point) r.color_flow_by_point = std::span<const std::uint32_t>(*color_flow_by_point);
    return r;
  }
  RequestedSelection requested_helicities() const { return helicities ? RequestedSelection(*helicities) : std::nullopt; }
};

// A toy runtime of `kind` over recording fakes: the compiled routes, or the kind's lane, reachable.
struct RecordedRuntime {
  // Declared before `runtime`, and members are destroyed in reverse order, so the routes still
  // exist while the runtime is torn down. The runtime holds their address, which means this object
  // has to stay where it was constructed.
  FakeCompiledRoutes routes;
  FakeEagerLane* eager = nullptr;
  FakeRecurrenceLane* recurrence = nullptr;
  FakeOnTheFlyRuntime* on_the_fly = nullptr;
  std::unique_ptr<NativeRuntime> runtime;

  // Overrides kind and routes in the given options, and for the three kinds with a lane the lane
  // as well. A compiled runtime keeps all three lane pointers null.
  explicit RecordedRuntime(ExecutionKind kind, ToyRuntimeOptions options = {}) {
    options.kind = kind;
    options.routes = &routes;
    if (kind == ExecutionKind::Eager) {
      auto lane = std::make_unique<FakeEagerLane>();
      // The raw pointer is taken before ownership passes on through the options into the runtime,
      // and is valid for as long as the runtime lives.
      eager = lane.get();
      options.lane = std::move(lane);
    } else if (kind == ExecutionKind::Recurrence) {
      auto lane = std::make_unique<FakeRecurrenceLane>();
      recurrence = lane.get();
      options.lane = std::move(lane);
    } else if (kind == ExecutionKind::OnTheFly) {
      auto lane = std::make_unique<FakeOnTheFlyRuntime>();
      on_the_fly = lane.get();
      options.lane = std::move(lane);
    }
    runtime = toy_runtime(std::move(options));
  }

  // At most one lane pointer is set, so the order of the tests doesn't matter; with none set, the
  // compiled routes did the recording.
  RouteRecorder& recorder() {
    if (eager != nullptr) return eager->recorder;
    if (recurrence != nullptr) return recurrence->recorder;
    if (on_the_fly != nullptr) return on_the_fly->recorder;
    return routes.recorder;
  }
};

inline ToyRuntimeOptions with_physics(ProcessPhysics physics) {
  ToyRuntimeOptions options;
  options.physics = std::move(physics);
  return options;
}

// Used where the leg order matters: the runtime is then selected as an alias with this
// permutation, and its routes see the reordered legs.
inline ToyRuntimeOptions with_alias(std::vector<std::uint64_t> permutation) {
  ToyRuntimeOptions options;
  options.alias_permutation = std::move(permutation);
  return options;
}

}  // namespace trindle::test
