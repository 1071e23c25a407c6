// The compiled route of evaluate and of evaluate-resolved: the walk over the nested levels, the
// choice of route on the level where the walk stops, and the routes object of this build.
#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/compiled/lane/helicity_lane.hpp"
#include "engine/compiled/lane/topology_replay_routes.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/physics/runtime_replay.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"

namespace trindle {

// A level without generic stages yields null and counts as not using the FFT, so the reducer is
// read only after the null check.
bool level_reduces_through_symmetric_group(CompiledExecution& level) {
  const CompiledGenericStages* stages = compiled_generic_stages(level);
  return stages != nullptr && std::holds_alternative<AmplitudeReducer::SymmetricGroupFft>(stages->stage.reducer.value);
}

void refuse_symmetric_group_selection(std::string_view what) {
  fail(ErrorKind::Compatibility, "compiled symmetric-group FFT diagnostic does not support {}; use unselected f64 total evaluation",
       what);
}

// A level without resolved metadata answers false, which stops a helicity selection from
// descending past it in both walks below.
bool single_contracted_color_axis(const CompiledExecution& level) {
  return level.resolved_physics != nullptr && single_contracted_color_axis(*level.resolved_physics);
}

bool single_contracted_color_axis(const ResolvedPhysicsMetadata& metadata) {
  const std::vector<ColorComponent>& rows = metadata.physics.color_components;
  return rows.size() == 1 && std::holds_alternative<ContractedColor>(rows[0]);
}

void err_route_missing_resolved_physics() { throw TrindleError::invalid_argument(std::string(kMissingResolvedPhysicsText)); }

LcSectorParameterOverride::LcSectorParameterOverride(CompiledExecution& level) {
  // Without the parameter, `slot_` stays null and the guard does nothing, neither here nor in its
  // destructor.
  const auto found = level.runtime_parameter_index.find(std::string_view("runtime.lc_sector_id"));
  if (found == level.runtime_parameter_index.end()) return;
  TRINDLE_INVARIANT(found->second < level.model_parameter_values.size(), "runtime.lc_sector_id parameter index");
  // The guard keeps a pointer into the vector's storage, so `model_parameter_values` must not be
  // resized or replaced while the guard lives.
  slot_ = &level.model_parameter_values[found->second];
  saved_ = *slot_;
  *slot_ = -1.0;
}

void evaluate_compiled(CompiledExecution& execution, const ValidatedMomentumView& view, RouteSelection helicities,
                       RouteSelection colors, std::span<double> output) {
  if (output.size() != view.point_count()) {
    fail(ErrorKind::InvalidArgument, "evaluation output has length {}, expected {}", output.size(), view.point_count());
  }
  // The walk keeps one current level and goes down the helicity-sum chain until a lane has written
  // the totals or no further descent is allowed. The route is then chosen on that last level.
  CompiledExecution* level = &execution;
  for (;;) {
    // Tested before full selections are dropped, so on this level even a selection naming every id
    // is refused.
    if ((helicities != nullptr || colors != nullptr) && level_reduces_through_symmetric_group(*level)) {
      refuse_symmetric_group_selection("runtime selectors");
    }
    // With four helicity ids, a selection of all four becomes null here and can take the cheaper
    // unselected routes. The reduced selection also carries over to the nested levels. A level
    // without metadata leaves both selections as they are.
    if (level->resolved_physics != nullptr) {
      helicities = drop_full_selection(helicities, level->resolved_physics->helicity_index_by_id);
      colors = drop_full_selection(colors, level->resolved_physics->color_index_by_id);
    }
    // Two conditions in order: the lane must serve the single selected helicity, and the totals
    // call must accept the request. If the call returns false, the walk simply goes on.
    if (select_materialized_helicity(*level, helicities) &&
        evaluate_materialized_helicity_totals(*level, view, helicities, colors, output)) {
      return;
    }
    if (level->helicity_sum_execution == nullptr) break;
    // A selected helicity may descend only when the colour axis is the single contracted colour. A
    // colour selection alone does not stop the descent.
    if (helicities != nullptr && !single_contracted_color_axis(*level)) break;
    level = level->helicity_sum_execution.get();
  }
  // From here the order of the tests sets the precedence: colour topology replay, LC topology
  // replay, helicity schedules, then the plain level.
  if (level->color_topology_replay_enabled) {
    if (helicities == nullptr && colors == nullptr) {
      evaluate_color_topology_replay_total(*level, view, output);
    } else {
      sum_resolved_components(evaluate_color_topology_replay_resolved(*level, view, helicities, colors), output);
    }
    return;
  }
  if (level->lc_topology_replay_enabled) {
    // Three attempts from the most specific to the most general: the direct total for one selected
    // colour, the routed replay, and finally the resolved values summed per point. The first two
    // report by their return value whether they wrote the output.
    if (colors != nullptr && colors->size() == 1 && try_lc_topology_replay_direct_total(*level, view, helicities, colors, output)) {
      return;
    }
    if (evaluate_compiled_topology_replay_routed(*level, view, helicities, colors, output)) return;
    sum_resolved_components(evaluate_lc_topology_replay_resolved(*level, view, helicities, colors), output);
    return;
  }
  if (level->helicity_schedules) {
    // Unlike the attempt inside the walk, this one does not require a single selected helicity.
    // When it declines, the schedule's resolved values are summed instead.
    if (evaluate_materialized_helicity_totals(*level, view, helicities, colors, output)) return;
    sum_resolved_components(run_materialized_helicity_schedule_resolved(*level, view, helicities, colors, nullptr), output);
    return;
  }
  if (helicities == nullptr && colors == nullptr) {
    // The guard must be a named object: a temporary would put the old parameter value back before
    // the evaluation below runs.
    const LcSectorParameterOverride sector_override(*level);
    evaluate_compiled_direct_arena_total(*level, view, output);
    return;
  }
  // The resolved walk restarts at this level but does not descend from it, since the conditions
  // that ended the loop above end that walk too.
  const ResolvedValues resolved = evaluate_generic_resolved(*level, view, helicities, colors);
  sum_resolved_components(resolved, output);
}

ResolvedValues evaluate_generic_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                         RouteSelection helicities, RouteSelection colors) {
  CompiledExecution* level = &execution;
  for (;;) {
    // Refused even without selections, because this reducer serves no resolved values. The test is
    // repeated on each level the walk reaches.
    if (level_reduces_through_symmetric_group(*level)) refuse_symmetric_group_selection("resolved evaluation");
    if (helicities != nullptr) {
      if (select_materialized_helicity(*level, helicities)) {
        return run_materialized_helicity_schedule_resolved(*level, view, helicities, colors, nullptr);
      }
      if (level->helicity_sum_execution == nullptr || !single_contracted_color_axis(*level)) break;
    } else if (level->helicity_sum_execution == nullptr) {
      break;
    }
    level = level->helicity_sum_execution.get();
  }
  if (level->color_topology_replay_enabled) return evaluate_color_topology_replay_resolved(*level, view, helicities, colors);
  if (level->lc_topology_replay_enabled) return evaluate_lc_topology_replay_resolved(*level, view, helicities, colors);
  if (level->helicity_schedules) return run_materialized_helicity_schedule_resolved(*level, view, helicities, colors, nullptr);
  if (level->resolved_physics == nullptr) err_route_missing_resolved_physics();
  // The local shared_ptr keeps the metadata alive for the rest of the call, since references to it
  // are handed on below.
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = level->resolved_physics;
  // A single colour can be served by the nested level of its materialized sector. The set is
  // ordered, so sectors {2, 5} look up only 2; if no execution exists for it, this level evaluates
  // the request itself.
  if (colors != nullptr && colors->size() == 1 && !level->color_selector_executions.empty()) {
    const std::set<std::int64_t> sectors = topology_replay_materialized_sectors(*level, *metadata, *colors);
    if (!sectors.empty()) {
      const auto nested = level->color_selector_executions.find(*sectors.begin());
      if (nested != level->color_selector_executions.end()) {
        TRINDLE_INVARIANT(nested->second != nullptr, "colour selector execution");
        // The recursion repeats the whole choice of route on the nested level, with that level's
        // own metadata and normalization.
        return evaluate_generic_resolved(*nested->second, view, helicities, colors);
      }
    }
  }
  if (compiled_direct_arena_engine(*level) != nullptr) {
    return evaluate_compiled_direct_arena_resolved(*level, view, *metadata, helicities, colors, nullptr);
  }
  // The stages must run first: they leave the amplitude roots in the amplitude stage, which the
  // call below reads. The empty optional means no restriction to colour sectors.
  evaluate_generic_dag_stages(*level, view, std::nullopt);
  CompiledGenericStages* stages = compiled_generic_stages(*level);
  TRINDLE_INVARIANT(stages != nullptr, "generic amplitude stage");
  return evaluate_generic_amplitude_outputs(stages->stage, view.point_count(), *metadata, helicities, colors,
                                            level->normalization.overall_factor);
}

// ---------------------------------------------------------------------------------------------
// The routes object.

void CompiledEvaluationRoutes::evaluate_compiled(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                 RouteSelection helicities, RouteSelection colors, std::span<double> output) {
  trindle::evaluate_compiled(runtime.execution(), view, helicities, colors, output);
}

ResolvedValues CompiledEvaluationRoutes::evaluate_generic_resolved(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                                   RouteSelection helicities, RouteSelection colors) {
  return trindle::evaluate_generic_resolved(runtime.execution(), view, helicities, colors);
}

namespace {

// Visits a level before its nested levels. The same visitor object is passed down by reference, so
// what it accumulates covers the whole tree.
template <typename Visit>
void visit_execution_tree(const CompiledExecution& execution, Visit&& visit) {
  visit(execution);
  for_each_nested_execution(execution, [&](const CompiledExecution& nested) { visit_execution_tree(nested, visit); });
}

}  // namespace

void CompiledEvaluationRoutes::materialize_helicity_schedules(CompiledExecution& execution,
                                                              std::optional<std::span<const std::uint64_t>> permutation) {
  // The qualification is essential: the unqualified name would find this member, whose parameters
  // are the same, and recurse without end.
  trindle::materialize_helicity_schedules(execution, permutation);
}

// Stays empty when no level of the tree has a Direct-Arena engine; the first engine found creates
// the summary.
std::optional<ArenaMetadataSummary> CompiledEvaluationRoutes::arena_profile_summary(const CompiledExecution& execution) {
  std::optional<ArenaMetadataSummary> summary;
  visit_execution_tree(execution, [&](const CompiledExecution& level) {
    if (compiled_direct_arena_engine(level) == nullptr) return;
    const DirectArenaEngineFigures f = compiled_direct_arena_engine(level)->figures();
    if (!summary) summary.emplace();
    ArenaMetadataSummary& s = *summary;
    ++s.engine_count;
    // Zero stands for "no value yet" in the summary and is skipped as an engine's figure, so
    // capacities 0, 64 and 32 give a minimum of 32.
    if (f.effective_tile_capacity != 0 &&
        (s.minimum_effective_tile_capacity == 0 || f.effective_tile_capacity < s.minimum_effective_tile_capacity)) {
      s.minimum_effective_tile_capacity = f.effective_tile_capacity;
    }
    // Each maximum is taken on its own, so the figures may come from different engines: 100
    // physical and 10 hot values on one, 80 and 30 on another, give 100 and 30.
    s.maximum_physical_scalar_values_per_point =
        std::max(s.maximum_physical_scalar_values_per_point, f.physical_scalar_values_per_point);
    s.maximum_hot_scalar_values_per_point = std::max(s.maximum_hot_scalar_values_per_point, f.hot_scalar_values_per_point);
    s.maximum_source_scalar_values_per_point =
        std::max(s.maximum_source_scalar_values_per_point, f.source_scalar_values_per_point);
    s.maximum_reduction_scalar_values_per_point =
        std::max(s.maximum_reduction_scalar_values_per_point, f.reduction_scalar_values_per_point);
  });
  return summary;
}

bool CompiledEvaluationRoutes::runtime_uses_ostrel_kernels(const CompiledExecution& execution) {
  const auto any_ostrel_leaf = [](const BackendEvaluator& backend) {
    return std::any_of(backend.leaves().begin(), backend.leaves().end(),
                       [](const EvaluatorLeaf& leaf) { return leaf.jit() != nullptr; });
  };
  bool uses = false;
  visit_execution_tree(execution, [&](const CompiledExecution& level) {
    // An engine on a level settles the answer without looking at its leaves. The tree walk cannot
    // be cut short, so once the answer is true the remaining visits return at once.
    if (uses || compiled_direct_arena_engine(level) != nullptr) {
      uses = true;
      return;
    }
    // The cast yields null both for a level without evaluators and for evaluators of another type;
    // such a level adds nothing to the answer.
    const auto* stages = dynamic_cast<const CompiledGenericStages*>(level.amplitude_evaluators.get());
    if (stages == nullptr) return;
    for (const StageEvaluator& stage : stages->stage_evaluators) uses = uses || any_ostrel_leaf(stage.backend());
    if (stages->stage.dense.amplitude_evaluator) uses = uses || any_ostrel_leaf(*stages->stage.dense.amplitude_evaluator);
  });
  return uses;
}

// The function-local static is built on the first call, with initialization that is thread-safe by
// the language, and each call returns the same object.
CompiledEvaluationRoutes& compiled_evaluation_routes() noexcept {
  static CompiledEvaluationRoutes routes;
  return routes;
}

}  // namespace trindle
