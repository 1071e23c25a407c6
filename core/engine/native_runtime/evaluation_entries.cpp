// The evaluation entries of the runtime object: evaluate with its per-point grouping, the kind
// switches, evaluate-resolved and the wall-time benchmark.
#include <chrono>
#include <utility>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/selection_ids.hpp"
#include "engine/native_runtime/call_scope.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/native_runtime/profile_support.hpp"

namespace trindle {

// The returned view borrows the vector's elements, so the optional must outlive every use of it.
// In evaluate that owner is the CallScope; in the on-the-fly branch of evaluate_resolved it is the
// runtime's own input_crossing_.
OptionalCrossingMap crossing_view(const std::optional<std::vector<InputCrossingEntry>>& crossing) {
  if (!crossing) return std::nullopt;
  return std::span<const InputCrossingEntry>(*crossing);
}

// The pointer aims into the optional itself, so callers keep that optional in a local until the
// route has returned. An engaged selection without ids still gives a non-null pointer and is
// therefore not taken for the whole axis.
RouteSelection route_selection(const std::optional<CheckedSelection>& selection) {
  return selection ? &*selection : nullptr;
}

// An absent request and an empty list both come out as an empty span, so this form suits the
// coverage notes but not routing, where the two differ.
std::span<const std::string> listed_ids(RequestedSelection requested) {
  return requested ? *requested : std::span<const std::string>();
}

namespace {

// The single-id selections of one axis, one per row, rebuilt only when the row count changed.
template <typename IdOf>
void refresh_single_selections(std::vector<CheckedSelection>& table, std::uint64_t rows, IdOf id_of) {
  // Only the size is compared, not the ids, so a context must keep serving the same axis ids while
  // the count stays equal. Skipping the rebuild spares the per-row string copies on repeated
  // calls.
  if (table.size() == rows) return;
  table.clear();
  table.reserve(rows);
  for (std::uint64_t row = 0; row < rows; ++row) table.push_back(CheckedSelection{id_of(row)});
}

// The selection of a per-point selector index on one axis.
RouteSelection single_selection(const std::vector<CheckedSelection>& table, std::uint32_t index) {
  // The index comes from caller data after parsing, and the bound is checked before the address is
  // taken. The address stays good until the table is next rebuilt, which evaluate_prepared does
  // only before it takes any.
  TRINDLE_INVARIANT(index < table.size(), "per-point selector index of its axis");
  return &table[index];
}

// Whole seconds and the remaining nanoseconds are converted separately, so a long run does not
// push one large nanosecond count through a double. For 2.5 s the parts are 2 and 500000000,
// giving 2 + 0.5. An end before the start gives zero, not a negative time.
double elapsed_seconds(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
  if (end < start) return 0.0;
  const auto elapsed = end - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9;
}

}  // namespace

// Returns the number of values per point after the shape check, for example 20 for 5 legs of 4
// components. The entries in this file call it for the check and ignore the result.
std::uint64_t check_momenta_shape(std::uint64_t value_count, std::uint64_t point_count, std::uint64_t leg_count) {
  check_momentum_batch_shape(value_count, point_count, leg_count);
  return leg_count * 4;
}

// Ids are tried in request order, so the error names the first unknown one. An absent request
// stands for the whole axis and passes.
void err_unknown_resolved_id(RequestedSelection requested, const IdPositionIndex& index, std::string_view label) {
  if (!requested) return;
  for (const std::string& id : *requested) {
    if (!index.contains(id)) fail(ErrorKind::Selector, "unknown resolved {} id {}", label, id);
  }
}

// The ids keep the order of the positions, so entry h of the result labels helicity index h in the
// resolved values.
std::vector<std::string> resolved_helicity_ids(std::span<const std::uint64_t> positions, const ResolvedPhysicsMetadata& metadata) {
  std::vector<std::string> ids;
  ids.reserve(positions.size());
  for (const std::uint64_t p : positions) {
    TRINDLE_INVARIANT(p < metadata.physics.helicities.size(), "resolved helicity position");
    ids.push_back(metadata.physics.helicities[p].id);
  }
  return ids;
}

// Works like resolved_helicity_ids for the colour axis, except that the id comes from
// color_component_id and not from a field of the row.
std::vector<std::string> resolved_color_ids(std::span<const std::uint64_t> positions, const ResolvedPhysicsMetadata& metadata) {
  std::vector<std::string> ids;
  ids.reserve(positions.size());
  for (const std::uint64_t p : positions) {
    TRINDLE_INVARIANT(p < metadata.physics.color_components.size(), "resolved colour position");
    ids.push_back(color_component_id(metadata.physics.color_components[p]));
  }
  return ids;
}

// Sums each point's helicity and colour components into one total. With 2 helicities and 3 colours
// a block is 6 values, so 12 values give two totals, from values 0 to 5 and 6 to 11.
std::vector<double> resolved_totals(std::span<const double> values, std::uint64_t helicity_count, std::uint64_t color_count) {
  std::uint64_t block = 0;
  // A zero block would divide by zero below and never advance the loop, and an overflowed product
  // would cut the points at wrong places, so both stop here.
  TRINDLE_INVARIANT(checked_mul(helicity_count, color_count, block) && block > 0, "resolved component count");
  std::vector<double> totals;
  // Rounds up because a short last block also gets a total: 13 values in blocks of 6 reserve (13 +
  // 5) / 6 = 3 entries.
  totals.reserve((values.size() + block - 1) / block);
  for (std::uint64_t start = 0; start < values.size(); start += block) {
    // Negative zero is the neutral start for floating-point addition: a block holding only
    // negative zeros keeps its sign, which a start of positive zero would lose.
    double sum = -0.0;
    const std::uint64_t end = std::min<std::uint64_t>(values.size(), start + block);
    for (std::uint64_t i = start; i < end; ++i) sum += values[i];
    totals.push_back(sum);
  }
  return totals;
}

// ---------------------------------------------------------------------------------------------
// Checks shared by the entries.

void NativeRuntime::check_color_flow_selection_support(bool helicity_selected, bool color_selected) const {
  // On-the-fly runtimes are judged by colour accuracy alone and return before the process physics
  // is fetched. A helicity selection is not refused here for them.
  if (kind_ == ExecutionKind::OnTheFly) {
    if (color_selected && execution_->color_accuracy != "lc") {
      throw TrindleError::selector("on-the-fly color selection is available only for LC artifacts");
    }
    return;
  }
  const std::shared_ptr<const ProcessPhysics> physics = process_physics();
  if (helicity_selected && !physics->selectors.helicity) {
    throw TrindleError::selector("this artifact does not support physical helicity selection");
  }
  if (!color_selected) return;
  // Accuracy is tested before the artifact's colour-flow flag, so a non-LC artifact gets the
  // message that explains its contracted colour axis.
  if (execution_->color_accuracy != "lc") {
    throw TrindleError::selector(
        "LC color-flow selection is unavailable for NLC/full artifacts; their resolved color axis is contracted");
  }
  if (!physics->selectors.color_flow) throw TrindleError::selector("this artifact does not support physical color-flow selection");
}

// The exclusion holds within one axis only. A helicity list together with colour flows by point is
// accepted, and evaluate_prepared then applies the list to every group.
void NativeRuntime::check_request_selections(const EvaluateRequest& request) const {
  if (request.helicities && request.helicity_by_point) {
    throw TrindleError::selector("helicities and helicity_by_point are mutually exclusive");
  }
  if (request.color_flows && request.color_flow_by_point) {
    throw TrindleError::selector("color_flows and color_flow_by_point are mutually exclusive");
  }
  // Both forms of a selection need the same support, so a list and a per-point array count alike.
  check_color_flow_selection_support(request.helicities || request.helicity_by_point,
                                     request.color_flows || request.color_flow_by_point);
}

// ---------------------------------------------------------------------------------------------
// Routing.

void NativeRuntime::dispatch_execution_kind(const ValidatedMomentumView& view, std::span<double> output) {
  // The eager call has no selection arguments, while the other lanes receive two null selections,
  // meaning both whole axes.
  switch (kind_) {
    case ExecutionKind::Compiled: return compiled_routes().evaluate_compiled(*this, view, nullptr, nullptr, output);
    case ExecutionKind::Eager: return eager_lane().evaluate(*this, view, output);
    case ExecutionKind::Recurrence: return recurrence_lane().evaluate(*this, view, nullptr, nullptr, output);
    case ExecutionKind::OnTheFly: return on_the_fly_runtime().evaluate(*this, view, nullptr, nullptr, output);
  }
}

void EagerLane::evaluate_selected(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                                  RouteSelection colors, std::span<double> output) {
  switch (runtime.kind()) {
    case ExecutionKind::Compiled:
      return runtime.compiled_routes().evaluate_compiled(runtime, view, helicities, colors, output);
    case ExecutionKind::Eager: {
      EagerLane& lane = runtime.eager_lane();
      // The length is checked ahead of both eager routes, so a wrong output buffer gives the same
      // error with or without selections.
      if (output.size() != view.point_count()) {
        fail(ErrorKind::InvalidArgument, "eager evaluation output has length {}, expected {}", output.size(), view.point_count());
      }
      // evaluate_eager_selection expects at least one selection, so a call with none goes to the
      // plain route.
      if (helicities == nullptr && colors == nullptr) return lane.evaluate(runtime, view, output);
      return lane.evaluate_eager_selection(runtime, view, helicities, colors, output);
    }
    case ExecutionKind::Recurrence: return runtime.recurrence_lane().evaluate(runtime, view, helicities, colors, output);
    case ExecutionKind::OnTheFly: return runtime.on_the_fly_runtime().evaluate(runtime, view, helicities, colors, output);
  }
}

// ---------------------------------------------------------------------------------------------
// Evaluate.

void NativeRuntime::evaluate(const EvaluateRequest& request, std::span<double> output) {
  // Shape, output length and selections are checked before the kinds part ways, so the on-the-fly
  // route gets the same checks and no route starts on a mismatched batch.
  check_momenta_shape(request.momenta.size(), request.point_count, execution_->external_leg_count);
  if (output.size() != request.point_count) {
    fail(ErrorKind::InvalidArgument, "evaluation output has length {}, expected {}", output.size(), request.point_count);
  }
  check_request_selections(request);
  if (kind_ == ExecutionKind::OnTheFly) return on_the_fly_runtime().evaluate_direct(*this, request, output);
  // The local shared pointer keeps the metadata alive for the whole call, since evaluate_prepared
  // works with plain references into it.
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = execution_->resolved_physics;
  if (metadata == nullptr) throw err_missing_resolved_physics();
  // The scope owns the context and crossing that the next call borrows, and its destructor hands
  // them back even when evaluation throws. While it lives, the runtime itself holds a fresh
  // context and no crossing.
  CallScope scope(*this);
  evaluate_prepared(output, scope.context(), *metadata, request, scope.crossing());
}

// Takes one of three paths: no per-point selectors runs the batch once with the listed selections,
// a homogeneous plan runs it once with the shared selectors, and a mixed plan runs group by group.
void NativeRuntime::evaluate_prepared(std::span<double> output, EvaluationCallContext& context,
                                      const ResolvedPhysicsMetadata& metadata, const EvaluateRequest& request,
                                      const std::optional<std::vector<InputCrossingEntry>>& crossing) {
  const ProcessPhysics& physics = metadata.physics;
  const std::uint64_t helicity_rows = physics.helicities.size();
  const std::uint64_t color_rows = physics.color_components.size();
  const bool per_point = request.helicity_by_point || request.color_flow_by_point;
  // Both tables are refreshed even if only one axis is selected by point. This comes before any
  // pointer into them is taken, because a rebuild would leave such pointers dangling.
  if (per_point) {
    refresh_single_selections(context.single_helicity_selections, helicity_rows,
                              [&](std::uint64_t row) { return physics.helicities[row].id; });
    refresh_single_selections(context.single_color_selections, color_rows,
                              [&](std::uint64_t row) { return color_component_id(physics.color_components[row]); });
  }
  const std::optional<CheckedSelection> helicities =
      check_resolved_selection(context.helicity_selection_cache, request.helicities, kHelicityAxisLabel);
  const std::optional<CheckedSelection> colors =
      check_resolved_selection(context.color_selection_cache, request.color_flows, kColorComponentAxisLabel);
  const std::uint64_t legs = execution_->external_leg_count;
  const ValidatedMomentumView view =
      MomentumBatch::validated_view(request.momenta, request.point_count, legs, crossing_view(crossing));
  // Besides returning the plan, parsing leaves the groups and their postings in context.selectors,
  // which the grouped path reads further down.
  const PointSelectorPlan plan = parse_point_selectors(context.selectors, request.point_count, request.helicity_by_point,
                                                       request.color_flow_by_point, helicity_rows, color_rows);
  RouteSelection helicity = route_selection(helicities);
  RouteSelection color = route_selection(colors);
  // The lambda captures by reference, so it sees the selections as they stand when it is called,
  // including those the homogeneous branch replaces.
  const auto run_whole_batch = [&] {
    if (helicity == nullptr && color == nullptr) return dispatch_execution_kind(view, output);
    EagerLane::evaluate_selected(*this, view, helicity, color, output);
  };
  if (plan.kind == PointSelectorPlan::Kind::None) return run_whole_batch();

  resolved_coverage_warnings(coverage_notes_, warnings_muted_, kind_ == ExecutionKind::OnTheFly, &metadata,
                             listed_ids(request.helicities), listed_ids(request.color_flows));
  if (plan.kind == PointSelectorPlan::Kind::Homogeneous) {
    // On an axis with one row, that row is the whole axis, so null is passed and the plain route
    // stays reachable. With 1 helicity row, 4 colour rows and colour index 2, helicity becomes
    // null and colour points to table entry 2. An axis without a per-point selector keeps its
    // listed selection.
    if (plan.pair.helicity) helicity = helicity_rows == 1 ? nullptr : single_selection(context.single_helicity_selections, *plan.pair.helicity);
    if (plan.pair.color) color = color_rows == 1 ? nullptr : single_selection(context.single_color_selections, *plan.pair.color);
    return run_whole_batch();
  }

  // Groups write into this scratch buffer and not into the caller's output, so a group that throws
  // leaves the output unchanged.
  std::vector<double>& point_outputs = context.point_outputs;
  point_outputs.assign(request.point_count, 0.0);
  const std::span<const std::uint64_t> postings = context.selectors.postings();
  for (const PointSelectorGroup& group : context.selectors.groups()) {
    // An axis that the group does not select by point falls back to the batch-wide list, or to the
    // whole axis when there is no list.
    const RouteSelection group_helicity =
        group.pair.helicity ? single_selection(context.single_helicity_selections, *group.pair.helicity) : route_selection(helicities);
    const RouteSelection group_color =
        group.pair.color ? single_selection(context.single_color_selections, *group.pair.color) : route_selection(colors);
    // Points scattered over the batch are packed together, evaluated as a small batch and copied
    // back to their places. For points 0, 2 and 5, group results 0, 1 and 2 end up at those three
    // positions.
    if (group.placement == PointSelectorGroup::Placement::Gathered) {
      const std::span<const std::uint64_t> points = selector_range(postings, group);
      gather_group_momenta(context.gathered_momenta, view, points);
      // The buffer is reused between groups, so it is resized to exactly this group's point count;
      // the eager route refuses any other length.
      context.group_outputs.assign(group.point_count(), 0.0);
      const ValidatedMomentumView gathered = check_point_leg_count(context.gathered_momenta, legs);
      EagerLane::evaluate_selected(*this, gathered, group_helicity, group_color, context.group_outputs);
      copy_selector_entries(point_outputs, context.group_outputs, group, postings);
    } else {
      // subspan does not check its range, so the group's end must be known to lie within the batch
      // first.
      TRINDLE_INVARIANT(group.end <= point_outputs.size(), "contiguous selector group of the batch");
      // Neighbouring points need no copying in or out. A group from 4 to 10 evaluates that range
      // of the view and writes straight into entries 4 to 9.
      const ValidatedMomentumView range = MomentumBatch::subview(view, group.start, group.end);
      EagerLane::evaluate_selected(*this, range, group_helicity, group_color,
                                   std::span<double>(point_outputs).subspan(group.start, group.point_count()));
    }
  }
  // The lengths agree because evaluate has already required one output value per point.
  std::copy(point_outputs.begin(), point_outputs.end(), output.begin());
}

// Returns the total time of all repetitions, not an average. The time includes the checks inside
// each evaluate call and the callbacks between repetitions.
double NativeRuntime::benchmark_f64_wall_time(const EvaluateRequest& request, std::uint64_t repetitions,
                                              const RepetitionCheck& between_repetitions) {
  if (repetitions == 0) throw TrindleError::invalid_argument("benchmark repetitions must be positive");
  check_momenta_shape(request.momenta.size(), request.point_count, execution_->external_leg_count);
  // Allocated before the clock starts, and reused, so the buffer's setup is not measured.
  std::vector<double> output(request.point_count, 0.0);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t r = 0; r < repetitions; ++r) {
    // The callback runs before every repetition but the first, so 3 repetitions call it twice. If
    // it throws, the benchmark ends without a result.
    if (r != 0 && between_repetitions) between_repetitions();
    evaluate(request, output);
  }
  return elapsed_seconds(start, std::chrono::steady_clock::now());
}

// ---------------------------------------------------------------------------------------------
// Evaluate-resolved.

ResolvedEvaluationRecord NativeRuntime::evaluate_resolved(std::span<const double> momenta, std::uint64_t point_count,
                                                          RequestedSelection helicities, RequestedSelection color_flows) {
  check_color_flow_selection_support(helicities.has_value(), color_flows.has_value());
  resolved_coverage_warnings(coverage_notes_, warnings_muted_, kind_ == ExecutionKind::OnTheFly,
                             execution_->resolved_physics.get(), listed_ids(helicities), listed_ids(color_flows));
  const std::uint64_t legs = execution_->external_leg_count;
  check_momenta_shape(momenta.size(), point_count, legs);
  ResolvedEvaluationRecord record;
  if (kind_ == ExecutionKind::OnTheFly) {
    // This branch opens no CallScope: the crossing is read in place and stays in the runtime.
    const OnTheFlyIdSet helicity_ids = unique_resolved_selection(helicities, kHelicityAxisLabel);
    const OnTheFlyIdSet color_ids = unique_resolved_selection(color_flows, kColorComponentAxisLabel);
    const ValidatedMomentumView view = MomentumBatch::validated_view(momenta, point_count, legs, crossing_view(input_crossing_));
    OnTheFlyRuntime& lane = on_the_fly_runtime();
    ResolvedValues values = lane.evaluate_resolved(*this, view, helicity_ids, color_ids);
    // The lane reports the ids of the selection it prepared during the evaluation just above, so
    // this call must follow that one.
    auto [helicity_texts, color_texts] = lane.selection_ids();
    record.values = std::move(values.values);
    record.point_count = values.point_count;
    record.helicity_ids = std::move(helicity_texts);
    record.color_ids = std::move(color_texts);
    return record;
  }
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = execution_->resolved_physics;
  if (metadata == nullptr) throw err_missing_resolved_physics();
  // Declared outside the block so that the values survive it, while the context and crossing
  // return to the runtime before the ids are built.
  ResolvedValues values;
  {
    CallScope scope(*this);
    values = prepare_resolved_evaluation(*metadata, helicities, color_flows, scope.context(), momenta, point_count,
                                         scope.crossing());
  }
  // Ids are derived from the positions the route resolved and not from the request, so they match
  // the layout of the values even when the whole axis was asked for.
  record.helicity_ids = resolved_helicity_ids(values.helicity_positions, *metadata);
  record.color_ids = resolved_color_ids(values.color_positions, *metadata);
  record.values = std::move(values.values);
  record.point_count = values.point_count;
  return record;
}

ResolvedValues NativeRuntime::prepare_resolved_evaluation(const ResolvedPhysicsMetadata& metadata,
                                                          RequestedSelection helicities, RequestedSelection color_flows,
                                                          EvaluationCallContext& context, std::span<const double> momenta,
                                                          std::uint64_t point_count,
                                                          const std::optional<std::vector<InputCrossingEntry>>& crossing) {
  // Unknown ids on either axis are refused before the selection caches are used, helicities first.
  err_unknown_resolved_id(helicities, metadata.helicity_index_by_id, kHelicityAxisLabel);
  err_unknown_resolved_id(color_flows, metadata.color_index_by_id, kColorComponentAxisLabel);
  const std::optional<CheckedSelection> helicity_ids =
      check_resolved_selection(context.helicity_selection_cache, helicities, kHelicityAxisLabel);
  const std::optional<CheckedSelection> color_ids =
      check_resolved_selection(context.color_selection_cache, color_flows, kColorComponentAxisLabel);
  const ValidatedMomentumView view =
      MomentumBatch::validated_view(momenta, point_count, execution_->external_leg_count, crossing_view(crossing));
  // The two selections must stay in this frame until the call returns, since the routes receive
  // only pointers to them.
  return evaluate_resolved_view(view, route_selection(helicity_ids), route_selection(color_ids));
}

ResolvedValues NativeRuntime::evaluate_resolved_view(const ValidatedMomentumView& view, RouteSelection helicities,
                                                     RouteSelection colors) {
  switch (kind_) {
    case ExecutionKind::Compiled: return compiled_routes().evaluate_generic_resolved(*this, view, helicities, colors);
    case ExecutionKind::Eager: {
      EagerLane& lane = eager_lane();
      // Colour replay takes precedence when both replay flags are set; the plain route runs only
      // with both off.
      ResolvedValues values = execution_->color_topology_replay_enabled ? lane.run_color_replay(*this, view, helicities, colors)
                              : execution_->lc_topology_replay_enabled
                                  ? lane.run_topology_replay(*this, view, helicities, colors)
                                  : lane.resolve_amplitude_buffer(*this, view, helicities, colors);
      // The count is set here from the view, so it is right whichever of the three eager routes
      // produced the values.
      values.point_count = view.point_count();
      return values;
    }
    case ExecutionKind::Recurrence: {
      RecurrenceLane& lane = recurrence_lane();
      // This lane takes one leg array per point and not the batch view, so the momenta are
      // unpacked first.
      std::vector<PointLegs> points(view.point_count());
      for (std::uint64_t p = 0; p < view.point_count(); ++p) point_momenta(view, p, points[p]);
      return lane.evaluate_resolved(*this, points, view.point_count(), helicities, colors);
    }
    case ExecutionKind::OnTheFly: {
      // Null becomes no set, meaning the whole axis; otherwise the ids are copied into an ordered
      // set, and an empty selection stays an empty set.
      const auto as_set = [](RouteSelection selection) -> OnTheFlyIdSet {
        if (selection == nullptr) return std::nullopt;
        return std::set<std::string, std::less<>>(selection->begin(), selection->end());
      };
      return on_the_fly_runtime().evaluate_resolved(*this, view, as_set(helicities), as_set(colors));
    }
  }
  // Each case above returns, so this is reached only when the kind matches none of them.
  fail_invariant("execution kind of a runtime");
}

}  // namespace trindle
