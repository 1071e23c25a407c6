// The lanes and routes a runtime object evaluates through, as the runtime sees them.
//
// The "compiled" kind evaluates through the compiled routes over its root `CompiledExecution`; the
// other kinds own a lane: an `EagerLane`, a `RecurrenceLane` or an `OnTheFlyRuntime`. Each is an
// interface here; the parts of the engine that execute a kind implement it. A lane or route that
// this build does not have is refused where a call needs it (`refuse_unbuilt_capability`, with the
// lane's capability, or "compiled" for the compiled routes).
//
// A selection handed to a route is either absent (nullptr: every row of the axis) or a checked set
// of ids in ascending byte order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/loading/kind_loaders.hpp"
#include "momentum/momenta.hpp"
#include "engine/native_profile/native_profile.hpp"
#include "engine/physics/selections.hpp"
#include "recurrence/on_the_fly/selected_ordinals.hpp"

namespace trindle {

class NativeRuntime;
struct CompiledExecution;

// A checked selection of one axis, or nullptr for the whole axis.
using RouteSelection = const CheckedSelection*;

// The id sets of an on-the-fly resolved evaluation; none is the whole axis.
using OnTheFlyIdSet = std::optional<std::set<std::string, std::less<>>>;

// The values of a resolved route: value (p, h, c) at (p × H + h) × C + c, with the selected
// helicity and colour positions (rows of the resolved physics metadata) and the point count.
struct ResolvedValues {
  std::vector<double> values;
  std::vector<std::uint64_t> helicity_positions;
  std::vector<std::uint64_t> color_positions;
  std::uint64_t point_count = 0;

  bool operator==(const ResolvedValues&) const = default;
};

// The result of a profiled route: one total per point, or the resolved values, with the route's
// profile.
struct ProfiledTotals {
  std::vector<double> totals;
  NativeProfile profile;
};
struct ProfiledResolvedValues {
  ResolvedValues values;
  NativeProfile profile;
};

// The axis sizes of an on-the-fly runtime's compact selectors: its public helicities, and its
// colour components (1 when the lane treats colour as contracted).
struct CompactSelectorCounts {
  std::uint64_t helicities = 0;
  std::uint64_t colors = 0;

  bool operator==(const CompactSelectorCounts&) const = default;
};

// The figures of the compiled Direct-Arena engines of an execution tree, for the runtime metadata.
struct ArenaMetadataSummary {
  std::uint64_t engine_count = 0;
  std::uint64_t minimum_effective_tile_capacity = 0;
  std::uint64_t maximum_physical_scalar_values_per_point = 0;
  std::uint64_t maximum_hot_scalar_values_per_point = 0;
  std::uint64_t maximum_source_scalar_values_per_point = 0;
  std::uint64_t maximum_reduction_scalar_values_per_point = 0;

  bool operator==(const ArenaMetadataSummary&) const = default;
};

// The batch arguments of an evaluation entry.
struct EvaluateRequest {
  std::span<const double> momenta;  // point-major: point, external leg in the caller's order, 4 components
  std::uint64_t point_count = 0;
  RequestedSelection helicities;
  RequestedSelection color_flows;
  std::optional<std::span<const std::uint32_t>> helicity_by_point;
  std::optional<std::span<const std::uint32_t>> color_flow_by_point;
};

// The routes of the "compiled" kind and the walks over a compiled execution tree that runtime
// assembly and the runtime metadata need.
class CompiledRoutes {
 public:
  virtual ~CompiledRoutes() = default;

  // One total per point, with optional batch selections.
  virtual void evaluate_compiled(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                                 RouteSelection colors, std::span<double> output) = 0;
  // The resolved values of the selected components.
  virtual ResolvedValues evaluate_generic_resolved(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                   RouteSelection helicities, RouteSelection colors) = 0;
  // Fills the helicity schedules of every level that has a helicity lane, once at assembly, given
  // the alias permutation of an alias process.
  virtual void materialize_helicity_schedules(CompiledExecution& execution,
                                              std::optional<std::span<const std::uint64_t>> permutation) = 0;
  // Present when some level of the tree has a compiled Direct-Arena engine.
  virtual std::optional<ArenaMetadataSummary> arena_profile_summary(const CompiledExecution& execution) = 0;
  // True when some level holds a compiled Direct-Arena engine, or an OstRel stage or amplitude
  // evaluator.
  virtual bool runtime_uses_ostrel_kernels(const CompiledExecution& execution) = 0;

  // The profiled twins over per-point momenta, timed phase by phase on the generic DAG: the totals
  // with optional selections, and the totals without. Routes that do not profile refuse as not
  // built.
  virtual ProfiledTotals evaluate_compiled_profiled(NativeRuntime& runtime, std::span<const PointLegs> points,
                                                    RouteSelection helicities, RouteSelection colors);
  virtual ProfiledTotals profile_compiled_totals(NativeRuntime& runtime, std::span<const PointLegs> points);
};

class EagerLane : public KindLaneState {
 public:
  virtual std::string_view prepared_backend() const = 0;
  virtual std::uint64_t effective_point_tile_size() const = 0;
  virtual std::uint64_t workspace_bytes() const = 0;

  // One total per point, without selections; the route reads the runtime's parameter values,
  // scale factor and replay flags.
  virtual void evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view, std::span<double> output) = 0;
  // One total per point with at least one batch selection: the colour replay, LC topology replay
  // or selected plain route of the lane.
  virtual void evaluate_eager_selection(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                        RouteSelection helicities, RouteSelection colors, std::span<double> output) = 0;
  // The resolved values of the colour replay, of the LC topology replay and of the plain route,
  // each with the positions it resolved.
  virtual ResolvedValues run_color_replay(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                          RouteSelection helicities, RouteSelection colors) = 0;
  virtual ResolvedValues run_topology_replay(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                             RouteSelection helicities, RouteSelection colors) = 0;
  virtual ResolvedValues resolve_amplitude_buffer(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                  RouteSelection helicities, RouteSelection colors) = 0;

  // The profiled twins of the plain route, the colour replay and the LC topology replay: the
  // resolved values with the lane's profile. A lane that does not profile refuses as not built.
  virtual ProfiledResolvedValues evaluate_profiled(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                   RouteSelection helicities, RouteSelection colors);
  virtual ProfiledResolvedValues evaluate_color_replay_profiled(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                                RouteSelection helicities, RouteSelection colors);
  virtual ProfiledResolvedValues evaluate_topology_replay_profiled(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                                   RouteSelection helicities, RouteSelection colors);

  // The evaluation of a batch that carries selections, for every execution kind: the compiled
  // route, the eager routes (InvalidArgument "eager evaluation output has length {}, expected {}"
  // unless the output has one value per point; without selections the plain `evaluate`), the
  // recurrence lane or the on-the-fly route. Each route's failure is returned unchanged.
  static void evaluate_selected(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                                RouteSelection colors, std::span<double> output);
};

class RecurrenceLane : public KindLaneState {
 public:
  virtual std::string_view prepared_backend() const = 0;
  virtual std::uint64_t effective_point_tile_size() const = 0;

  virtual void evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                        RouteSelection colors, std::span<double> output) = 0;
  // One momentum array per point (the legs in the runtime's order).
  virtual ResolvedValues evaluate_resolved(NativeRuntime& runtime, std::span<const PointLegs> momenta,
                                           std::uint64_t point_count, RouteSelection helicities, RouteSelection colors) = 0;
  // Invalidates and releases the prepared row tables and the per-call caches; refused while a call
  // holds the row tables (its error returned, nothing changed).
  virtual void clear() = 0;

  // The profiled recurrence routes of a batch without selections: one total per point, with the
  // lane's record (its Direct-Arena traffic counters included); and the profiled form of
  // `evaluate_resolved`. A lane that does not profile refuses as not built.
  virtual ProfiledTotals profile_totals(NativeRuntime& runtime, std::span<const PointLegs> momenta, std::uint64_t point_count);
  virtual ProfiledResolvedValues evaluate_resolved_profiled(NativeRuntime& runtime, std::span<const PointLegs> momenta,
                                                            std::uint64_t point_count, RouteSelection helicities,
                                                            RouteSelection colors);
};

class OnTheFlyRuntime : public KindLaneState {
 public:
  virtual std::uint64_t requested_query_construction_threads() const = 0;
  virtual std::uint64_t effective_query_construction_threads() const = 0;

  // The whole evaluate call of an on-the-fly runtime, after the entry's shared checks.
  virtual void evaluate_direct(NativeRuntime& runtime, const EvaluateRequest& request, std::span<double> output) = 0;
  // One total per point with optional batch selections.
  virtual void evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                        RouteSelection colors, std::span<double> output) = 0;
  // The resolved values of the selected public ids, and the id texts of the selection that the
  // lane prepared for them (Internal "on-the-fly selection was not retained" without one).
  virtual ResolvedValues evaluate_resolved(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                           const OnTheFlyIdSet& helicities, const OnTheFlyIdSet& colors) = 0;
  virtual std::pair<std::vector<std::string>, std::vector<std::string>> selection_ids() const = 0;
  // Drops every retained query family of both lanes and the lane's selections and scratch; its
  // error returned with nothing changed.
  virtual void clear() = 0;

  // The profiled evaluation of the selected public ids into `output` (one total per point), and
  // the sizes of the lane's compact selector axes. A lane that does not profile refuses as not
  // built.
  virtual NativeProfile profile_on_the_fly(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                           const OnTheFlyIdSet& helicities, const OnTheFlyIdSet& colors,
                                           std::span<double> output);
  virtual CompactSelectorCounts compact_selector_counts() const;

  // The per-point routes: batch ID sets as the compact ordinal lists of the per-point route
  // (Internal "compact selector ordinals require an on-the-fly execution lane" unless `kind` is
  // on-the-fly), and the profiled evaluation of one group of per-point momentum entries under
  // compact ordinals (each list optional), one total per point. A lane that does not have them
  // refuses as not built.
  virtual SelectedOrdinals compact_selector_ordinals(ExecutionKind kind, RouteSelection helicities,
                                                     RouteSelection colors) const;
  virtual ProfiledTotals profile_on_the_fly_group(NativeRuntime& runtime, std::span<const PointLegs> points,
                                                  const std::optional<std::vector<std::uint64_t>>& helicities,
                                                  const std::optional<std::vector<std::uint64_t>>& colors);

  // The runtime-level documents: the runtime state census, the benchmark context of the given
  // colour selectors and the public ordinals of the given IDs, as JSON text. A lane that does not
  // have them refuses as not built.
  virtual std::string runtime_state_census_json(const NativeRuntime& runtime) const;
  virtual std::string benchmark_context_json(const NativeRuntime& runtime, RequestedSelection color_selectors) const;
  virtual std::string selector_ordinals_json(RequestedSelection helicity_ids, RequestedSelection color_ids) const;
};

}  // namespace trindle
