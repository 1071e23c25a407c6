/*
 * Prepares one execution schedule per physical helicity for a compiled execution and its nested
 * ones, and runs the stages with a chosen schedule. Preparation turns each selector domain into
 * source states, root factors and chunk lists, matches it to a row of the physics metadata, and
 * lets helicities with the same execution domain share a schedule. A run fills the execution's
 * state buffer with source wavefunctions, momenta and model parameters, then evaluates the stages
 * in stored order and the dense amplitude last. The profiled run takes the same path with timers
 * and reduces the amplitude outputs straight afterwards.
 */
#include "engine/compiled/lane/materialized_helicity_schedule.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "common/error.hpp"
#include "engine/compiled/lane/generic_dag_profile.hpp"
#include "engine/compiled/lane/helicity_execution_domains.hpp"
#include "records/plan_source_records.hpp"
#include "momentum/input_fills.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/backend/profile_clock.hpp"
#include "evaluator/stage/dense_amplitude_evaluator.hpp"

namespace trindle {
namespace {

// Being noreturn, it lets callers use the stages pointer directly after their null test.
[[noreturn]] void fail_no_serialized_stage_evaluators(const CompiledExecution& execution) {
  fail(ErrorKind::InvalidArgument,
       "generic DAG schema-v3 artifact for {} loaded successfully, but it has no serialized generic stage evaluators",
       execution.key);
}

// The helicity of every external label of a complete domain, by label (`label_count` labels).
std::vector<std::int32_t> selector_domain_helicities(const CompiledSelectorDomain& domain, std::uint64_t label_count) {
  // Optionals keep an unset label apart from a genuine helicity of 0. With two labels, the states
  // (1, -1) and (0, +1) give {+1, -1}; with three labels the same states are refused as
  // incomplete.
  std::vector<std::optional<std::int32_t>> by_label(static_cast<std::size_t>(label_count));
  for (const auto& [label, helicity] : domain.source_states) {
    if (label >= label_count) fail(ErrorKind::Integrity, "helicity selector domain has a stale external label");
    if (by_label[label]) fail(ErrorKind::Integrity, "helicity selector domain repeats an external label");
    by_label[label] = helicity;
  }
  std::vector<std::int32_t> values;
  values.reserve(by_label.size());
  for (const std::optional<std::int32_t>& value : by_label) {
    if (!value) fail(ErrorKind::Integrity, "helicity selector domain is incomplete");
    values.push_back(*value);
  }
  return values;
}

// The vector with the value of label i moved to position permutation[i].
std::vector<std::int32_t> permute_helicity_labels(const std::vector<std::int32_t>& values,
                                                  std::span<const std::uint64_t> permutation) {
  const auto refuse = [] {
    throw TrindleError::integrity("process alias does not define a complete helicity-label permutation");
  };
  // Equal length, targets in range and no repeated target together make the map a bijection, so
  // each slot of the result is written exactly once. For example, values {1, -1, 0} with
  // permutation {2, 0, 1} become {-1, 0, 1}.
  if (permutation.size() != values.size()) refuse();
  std::vector<std::uint8_t> seen(values.size(), 0);
  std::vector<std::int32_t> permuted(values.size());
  for (std::size_t i = 0; i < permutation.size(); ++i) {
    const std::uint64_t target = permutation[i];
    if (target >= values.size() || seen[target] != 0) refuse();
    seen[target] = 1;
    permuted[target] = values[i];
  }
  return permuted;
}

// The level's materialization inputs, indexed once: source routes by (materialized current,
// zero-based leg, helicity), amplitude routes by selector domain.
struct MaterializationIndex {
  // Both tables hold pointers into the materialization's own route lists, so those lists must
  // outlive the index and stay unmodified while it is used.
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::int32_t>, std::vector<const HelicityMaterializedSourceRoute*>> sources;
  std::vector<std::vector<const HelicityMaterializedAmplitudeRoute*>> roots_by_domain;
};

MaterializationIndex index_materialization(const HelicityRecurrenceMaterialization& materialization,
                                           std::uint64_t domain_count) {
  MaterializationIndex index;
  for (const HelicityMaterializedSourceRoute& route : materialization.source_routes) {
    index.sources[{route.materialized_current_id, route.leg, route.helicity}].push_back(&route);
  }
  index.roots_by_domain.resize(static_cast<std::size_t>(domain_count));
  for (const HelicityMaterializedAmplitudeRoute& route : materialization.amplitude_routes) {
    for (const std::uint64_t domain : route.selector_domain_ids) {
      // A route is listed under each domain it names. If it names one domain twice it is listed
      // twice, and schedule_root_factors then refuses it as a duplicate. Ids outside the domain
      // range get no entry.
      if (domain < domain_count) index.roots_by_domain[domain].push_back(&route);
    }
  }
  return index;
}

// Whether every (leg, helicity) of `domain` holds in `helicities` (by label).
bool domain_states_within(const CompiledSelectorDomain& domain, const std::vector<std::int32_t>& helicities) {
  // The domain may fix only some of the legs, and legs it doesn't mention place no demand. A
  // domain with no states therefore matches any helicities.
  return std::all_of(domain.source_states.begin(), domain.source_states.end(), [&](const auto& state) {
    return state.first < helicities.size() && helicities[state.first] == state.second;
  });
}

// The crossed state of one generic source for a schedule whose domain gives `helicities` (by
// label).
CrossedSourceState resolve_schedule_source_state(const GenericSourceRecordManifest& source,
                                                 const HelicityMaterializedSelectorSchedule& selector,
                                                 const std::vector<std::int32_t>& helicities,
                                                 const CompiledHelicityRecurrence& recurrence,
                                                 const MaterializationIndex& index) {
  const IdList& active = selector.active_current_ids;
  // An inactive source keeps its default spin state but gets a zero phase. The stage run takes
  // that phase as the signal to zero the source's slot without computing a wavefunction.
  if (std::find(active.begin(), active.end(), source.current_id) == active.end()) {
    const CrossedSpinState initial = generic_source_default_state(source);
    return CrossedSourceState{initial.spin_state, initial.helicity, initial.chirality, {0.0, 0.0}};
  }
  // Subtracting one from an unsigned zero would wrap to a huge leg index, so a zero label is
  // refused first.
  if (source.leg_label == 0) throw TrindleError::integrity("runtime source labels must be one-based");
  const std::uint64_t leg = source.leg_label - 1;
  if (leg >= helicities.size()) {
    fail(ErrorKind::Integrity, "active materialized source {} has no state in its complete helicity domain", source.source_id);
  }
  const std::int32_t h = helicities[leg];

  const HelicityMaterializedSourceRoute* chosen = nullptr;
  const auto routes = index.sources.find({source.current_id, leg, h});
  if (routes != index.sources.end()) {
    // The map key fixes only the source's own leg and helicity, so each candidate's domain must
    // also agree with the other legs. The scan goes on after a match because a second matching
    // route is an error, not a tie to be settled by order.
    for (const HelicityMaterializedSourceRoute* route : routes->second) {
      TRINDLE_INVARIANT(route->selector_domain_id < recurrence.selector_domains.size(), "source route selector domain");
      if (!domain_states_within(recurrence.selector_domains[route->selector_domain_id], helicities)) continue;
      if (chosen != nullptr) {
        fail(ErrorKind::Artifact, "active materialized source {} has multiple routes for helicity {}", source.source_id, h);
      }
      chosen = route;
    }
  }
  // A matching recurrence route takes precedence and supplies its own factor. Only without one
  // does the search below fall back to the source's declared states, with a factor of 1.
  if (chosen != nullptr) return cross_generic_source_states(source, chosen->declared_state_index, chosen->factor);

  std::optional<std::uint64_t> match;
  for (std::uint64_t s = 0; s < source.source_ir.states.size(); ++s) {
    // Declared states are compared after the crossing has been applied, because h is the helicity
    // the schedule needs at run time. States that can't be crossed are passed over, and two states
    // that reach the same h are ambiguous and refused.
    const SpinStateCrossing crossed = cross_source_spin_state(source.source_ir.states[s], source.applied_crossing);
    if (!crossed.ok() || crossed.state.helicity != h) continue;
    if (match) fail(ErrorKind::Artifact, "generic source {} declares multiple runtime states for helicity {}", source.source_id, h);
    match = s;
  }
  if (!match) {
    fail(ErrorKind::Artifact, "active materialized source {} has neither a recurrence route nor a declared state for helicity {}",
         source.source_id, h);
  }
  return cross_generic_source_states(source, *match, {1.0, 0.0});
}

// The factor of every materialized root routed to `domain`; the routed roots must be the
// schedule's active roots.
std::vector<MaterializedRootFactor> schedule_root_factors(const HelicityMaterializedSelectorSchedule& selector,
                                                          std::uint64_t root_count, const MaterializationIndex& index) {
  const std::uint64_t domain = selector.selector_domain_id;
  // Roots without a route stay empty, which the reduction reads as not entering this helicity.
  // That differs from a route whose factor happens to be zero.
  std::vector<MaterializedRootFactor> factors(static_cast<std::size_t>(root_count));
  std::vector<std::uint64_t> routed;
  // The domain index is not checked here; materialize_level has already compared it with the
  // domain count that sized this table.
  for (const HelicityMaterializedAmplitudeRoute* route : index.roots_by_domain[domain]) {
    const std::uint64_t root = route->materialized_root_id;
    if (root >= root_count) throw TrindleError::integrity("helicity amplitude route has a stale materialized root");
    if (factors[root]) {
      fail(ErrorKind::Artifact, "materialized amplitude root {} has multiple routes for selector domain {}", root, domain);
    }
    factors[root] = std::complex<double>(route->factor[0], route->factor[1]);
    routed.push_back(root);
  }
  // Both lists are brought to sorted, unique form before comparing. The routed roots are already
  // unique because a repeat fails above, so only the active list needs the erase: routed {3, 1}
  // and active {1, 3, 3} both become {1, 3}.
  std::sort(routed.begin(), routed.end());
  IdList active = selector.active_root_ids;
  std::sort(active.begin(), active.end());
  active.erase(std::unique(active.begin(), active.end()), active.end());
  if (routed != active) fail(ErrorKind::Artifact, "selector domain {} amplitude routes do not match its active-root closure", domain);
  return factors;
}

// Works through the execution tree depth first, applying the same label permutation at each level.
// A level without recurrence materialization ends with no schedules, which is not an error.
void materialize_level(CompiledExecution& execution, std::optional<std::span<const std::uint64_t>> permutation) {
  if (execution.helicity_sum_execution) materialize_level(*execution.helicity_sum_execution, permutation);
  for (const std::unique_ptr<CompiledExecution>& nested : execution.helicity_selector_executions) {
    TRINDLE_INVARIANT(nested != nullptr, "helicity selector execution");
    materialize_level(*nested, permutation);
  }
  // The nested levels come first, so if one of them throws, this level still has its earlier
  // schedules. From here on a failure leaves this level with none, because the new table is stored
  // only at the very end.
  execution.helicity_schedules.reset();
  if (!execution.helicity_recurrence || execution.helicity_recurrence->selector_domains.empty() ||
      !execution.helicity_recurrence->materialization) {
    return;
  }
  if (execution.resolved_physics == nullptr) {
    throw TrindleError::artifact("helicity recurrence materialization requires resolved physics metadata");
  }
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (stages == nullptr) fail_no_serialized_stage_evaluators(execution);

  const CompiledHelicityRecurrence& recurrence = *execution.helicity_recurrence;
  const HelicityRecurrenceMaterialization& materialization = *recurrence.materialization;
  const ResolvedPhysicsMetadata& metadata = *execution.resolved_physics;
  const std::vector<Helicity>& rows = metadata.physics.helicities;
  const std::uint64_t domain_count = recurrence.selector_domains.size();
  const MaterializationIndex index = index_materialization(materialization, domain_count);

  // by_helicity is indexed by the row position in the physics metadata, the other two by selector
  // domain id.
  std::vector<std::shared_ptr<const MaterializedHelicitySchedule>> by_helicity(rows.size());
  std::vector<std::shared_ptr<const MaterializedHelicitySchedule>> by_domain(static_cast<std::size_t>(domain_count));
  std::vector<std::optional<std::uint64_t>> physical_of_domain(static_cast<std::size_t>(domain_count));
  // The position of every physical helicity row by its values; the first of equal rows is kept.
  std::map<std::vector<std::int32_t>, std::uint64_t> row_by_values;
  for (std::uint64_t i = 0; i < rows.size(); ++i) row_by_values.emplace(rows[i].values, i);

  for (const HelicityMaterializedSelectorSchedule& selector : materialization.selector_schedules) {
    const std::uint64_t d = selector.selector_domain_id;
    if (d >= domain_count) fail(ErrorKind::Integrity, "helicity schedule references unknown selector domain {}", d);
    const CompiledSelectorDomain& domain = recurrence.selector_domains[d];
    if (!domain.complete) fail(ErrorKind::Integrity, "helicity schedule domain {} is not complete", d);
    if (rows.empty()) throw TrindleError::artifact("physics metadata has no helicity axis");
    // Two label orders are in play. The metadata row is looked up with the permuted helicities,
    // while the sources below are resolved with the unpermuted ones, which follow the labels of
    // this execution's own recurrence. Swapping them would pick wrong source states whenever a
    // permutation is given.
    const std::vector<std::int32_t> by_label = selector_domain_helicities(domain, rows.front().values.size());
    const std::vector<std::int32_t> physical = permutation ? permute_helicity_labels(by_label, *permutation) : by_label;
    const auto found = row_by_values.find(physical);
    if (found == row_by_values.end()) {
      fail(ErrorKind::Artifact, "helicity selector domain {} has no physical metadata entry", physical);
    }
    if (physical_of_domain[d]) fail(ErrorKind::Integrity, "helicity selector domain {} has multiple recurrence schedules", d);
    const std::uint64_t position = found->second;
    const Helicity* const row = &rows[position];
    physical_of_domain[d] = position;

    auto schedule = std::make_shared<MaterializedHelicitySchedule>();
    // A structural zero gets no source states, so the stage run refuses it for one or more points
    // if the execution has sources. Its root factors are still built and checked against its
    // active roots.
    if (!selector.structural_zero) {
      schedule->source_states.reserve(execution.sources.size());
      for (const GenericSourceRecordManifest& source : execution.sources) {
        schedule->source_states.push_back(resolve_schedule_source_state(source, selector, by_label, recurrence, index));
      }
    }
    schedule->root_factors = schedule_root_factors(selector, stages->stage.output_count, index);
    schedule->stage_closures = selector.stage_chunks;
    schedule->amplitude_outputs = selector.amplitude_chunks;
    schedule->selector_domain_id = d;
    schedule->physical_helicity = position;
    schedule->helicity_selection = {row->id};
    schedule->structural_zero = selector.structural_zero;
    // The same states again as two parallel lists, in the order of execution.sources; both stay
    // empty for a structural zero.
    for (const CrossedSourceState& state : schedule->source_states) {
      schedule->engine_states.push_back(CrossedSpinState{state.spin_state, state.helicity, state.chirality});
      schedule->engine_weights.emplace_back(state.phase[0], state.phase[1]);
    }
    by_domain[d] = std::move(schedule);
  }

  const std::vector<std::uint64_t> executing = build_helicity_execution_domains(domain_count, materialization.amplitude_routes);
  TRINDLE_INVARIANT(executing.size() == domain_count, "helicity execution domains");
  // This needs its own pass: a domain may execute through one with a higher id, so the whole
  // by_domain table has to be filled before it can be followed.
  for (std::uint64_t d = 0; d < domain_count; ++d) {
    if (by_domain[d] == nullptr) continue;
    if (!physical_of_domain[d]) fail(ErrorKind::Integrity, "helicity selector domain {} has no physical-helicity mapping", d);
    const std::uint64_t e = executing[d];
    if (e >= domain_count || by_domain[e] == nullptr) {
      fail(ErrorKind::Integrity, "helicity selector domain {} maps to absent execution domain {}", d, e);
    }
    const std::uint64_t h = *physical_of_domain[d];
    if (by_helicity[h] != nullptr) fail(ErrorKind::Integrity, "physical helicity {} has multiple recurrence schedules", rows[h].id);
    // Helicities can share a schedule, and its physical_helicity is then the executing domain's
    // row, not necessarily h. If domains 0 and 1 belong to rows 2 and 5 and both execute as domain
    // 0, then by_helicity[2] and by_helicity[5] point to one schedule whose physical_helicity is
    // 2.
    by_helicity[h] = by_domain[e];
  }
  // Rows with equal values also end here, because only the first of them can be found by value and
  // the later ones stay without a schedule. Past this check the entries can be dereferenced
  // without a null test.
  if (std::any_of(by_helicity.begin(), by_helicity.end(), [](const auto& s) { return s == nullptr; })) {
    throw TrindleError::integrity("helicity recurrence schedules do not cover every physical helicity");
  }
  if (CompiledDirectArenaEngine* engine = compiled_direct_arena_engine(execution)) {
    // The loop goes by helicity, so a shared schedule is bound once for each helicity that uses
    // it. Structural zeros are left out.
    for (const std::shared_ptr<const MaterializedHelicitySchedule>& schedule : by_helicity) {
      if (schedule->structural_zero) continue;
      engine->bind_cold_helicity_schedule(schedule->selector_domain_id, schedule->stage_closures, schedule->amplitude_outputs);
    }
  }
  execution.helicity_schedules = std::move(by_helicity);
}

}  // namespace

void materialize_helicity_schedules(CompiledExecution& execution, std::optional<std::span<const std::uint64_t>> permutation) {
  materialize_level(execution, permutation);
}

namespace {

// The stage run of `run_helicity_schedule_stages`; with `profile` its phases are timed and its
// evaluators' figures recorded there.
void run_schedule_stage_phases(CompiledExecution& execution, const ValidatedMomentumView& view, const SectorIdSet* sectors,
                               const MaterializedHelicitySchedule& schedule, bool parent_schedule, NativeProfile* profile) {
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (stages == nullptr) fail_no_serialized_stage_evaluators(execution);
  // Without a sector set the coverage stays empty, and the chunk lists come from the helicity
  // schedule alone.
  std::optional<CompiledColorSectorCoverage> coverage;
  if (sectors != nullptr) coverage = select_compiled_color_sector_coverage(execution, *sectors);

  ProfileInterval lap(profile != nullptr);
  ElapsedSum state_time, source_time, momentum_time, parameter_time;
  const std::uint64_t points = view.point_count();
  const std::uint64_t width = generic_state_row_width(execution);
  std::uint64_t state_length = 0;
  if (!checked_mul(points, width, state_length)) throw TrindleError::invalid_argument("runtime state length overflows");
  std::vector<std::complex<double>>& state = execution.state_buffer;
  // This is decided before the resize, which would make an empty buffer look filled. Resizing
  // zeroes only newly added elements, so a stale buffer needs the explicit fill or values of an
  // earlier run would remain in it.
  const bool clear = execution.state_stale && !state.empty();
  const std::size_t state_capacity = state.capacity();
  state.resize(state_length);
  if (clear) std::fill(state.begin(), state.end(), std::complex<double>());
  // Marked before anything is written, so a run that throws halfway still makes the next one clear
  // the buffer.
  execution.state_stale = true;
  lap.add_to(state_time);

  const std::span<const GenericSourceRecordManifest> sources = execution.sources;
  if (points > 0 && schedule.source_states.size() != sources.size()) {
    fail(ErrorKind::InvalidArgument, "runtime source-state count {} does not match source count {}",
         schedule.source_states.size(), sources.size());
  }
  std::uint64_t source_components = 0;
  for (std::uint64_t p = 0; p < points; ++p) {
    // The state is laid out point by point: component c of point p sits at p * width + c. With a
    // width of 10, a slot covering components 4 up to 6 occupies elements 24 and 25 for point 2.
    const std::span<std::complex<double>> row(state.data() + p * width, width);
    const PointMomenta momenta(view, p);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const GenericSourceRecordManifest& source = sources[i];
      const std::uint64_t start = source.value_slot.component_start, stop = source.value_slot.component_stop;
      if (start > stop || stop > width) {
        fail(ErrorKind::InvalidArgument, "generic source {} has an invalid value-slot range", source.source_id);
      }
      const std::span<std::complex<double>> slot = row.subspan(start, stop - start);
      // Counted ahead of the zero-phase shortcut, so the profile includes slots that are merely
      // cleared.
      source_components += slot.size();
      const CrossedSourceState& source_state = schedule.source_states[i];
      const double re = source_state.phase[0], im = source_state.phase[1];
      if (re == 0.0 && im == 0.0) {
        std::fill(slot.begin(), slot.end(), std::complex<double>());
        continue;
      }
      fill_generic_source_wavefunctions(source, source_state.helicity, source_state.chirality, execution.external_leg_count,
                                        execution.particle_masses, momenta, slot);
      // A phase of exactly 1 leaves the wavefunction as filled and saves the multiplication.
      if (re == 1.0 && im == 0.0) continue;
      const std::complex<double> factor(re, im);
      for (std::complex<double>& value : slot) value *= factor;
    }
  }
  lap.add_to(source_time);
  // A second pass over the points, kept apart from the source loop so that the two phases can be
  // timed separately.
  for (std::uint64_t p = 0; p < points; ++p) {
    fill_generic_momentum_slots(execution.momentum_slots, execution.counts.value_components, execution.external_leg_count,
                                execution.incoming, std::span<std::complex<double>>(state.data() + p * width, width),
                                PointMomenta(view, p));
  }
  lap.add_to(momentum_time);
  fill_generic_dag_parameters(execution, state, points, width);
  lap.add_to(parameter_time);
  if (profile != nullptr) {
    // A changed capacity means that the resize had to allocate; the counter is raised for that and
    // otherwise left alone.
    if (state.capacity() != state_capacity) ++profile->observed_scratch_reallocation_count;
    profile->state_prepare_time_s = state_time.seconds();
    profile->state_component_count = state_length;
    profile->source_fill_time_s = source_time.seconds();
    profile->source_component_count = source_components;
    profile->momentum_input_setup_time_s = momentum_time.seconds();
    profile->momentum_component_count = points * execution.counts.momentum_parameters;
    profile->model_parameter_setup_time_s = parameter_time.seconds();
    profile->model_parameter_component_count = points * execution.model_parameter_values.size();
    profile->momentum_setup_time_s = profile->momentum_input_setup_time_s + profile->model_parameter_setup_time_s;
  }

  const std::size_t stage_count = stages->stage_evaluators.size();
  // Checked for a parent schedule too, although that path doesn't read the closures.
  if (schedule.stage_closures.size() != stage_count) {
    fail(ErrorKind::Integrity, "helicity schedule {} has {} stage closures, expected {}", schedule.selector_domain_id,
         schedule.stage_closures.size(), stage_count);
  }
  // Declared outside the loop because `active` is only a view of it and must stay valid through
  // the evaluation call; its value is replaced for each stage.
  std::vector<std::uint64_t> covered;
  for (std::size_t s = 0; s < stage_count; ++s) {
    StageEvaluator& stage = stages->stage_evaluators[s];
    // A parent schedule evaluates each stage in full, ignoring both the helicity closures and any
    // colour-sector coverage.
    if (parent_schedule) {
      if (profile == nullptr) {
        stage.evaluate(points, width, state);
      } else {
        add_stage_evaluation_profile(*profile, stage.evaluate_profiled(points, width, state));
      }
      continue;
    }
    std::span<const std::uint64_t> active = schedule.stage_closures[s];
    if (coverage) {
      TRINDLE_INVARIANT(s < coverage->stage_closures.size(), "helicity schedule stage coverage");
      // A chunk runs only if both the helicity and the selected colour sectors need it: closures
      // {0, 2, 5} and {2, 3, 5} leave {2, 5}.
      covered = intersect_sorted_ids(schedule.stage_closures[s], coverage->stage_closures[s]);
      active = covered;
    }
    if (profile == nullptr) {
      stage.evaluate_component_mapped(points, width, state, active);
    } else {
      add_stage_evaluation_profile(*profile, stage.evaluate_component_mapped_profiled(points, width, state, active));
    }
  }
  // The totals are formed once, after the figures of the last stage have been added.
  if (profile != nullptr) total_stage_evaluation_profiles(*profile);

  DenseAmplitudeEvaluator& dense = stages->stage.dense;
  if (parent_schedule) {
    if (profile == nullptr) {
      execute_dense_amplitude_evaluator(dense, points, state);
    } else {
      record_amplitude_evaluation_profile(*profile, profile_dense_amplitude_evaluator(dense, points, state));
    }
    return;
  }
  std::span<const std::uint64_t> outputs = schedule.amplitude_outputs;
  if (coverage) {
    // `covered` can be reused here, since the stage evaluations that viewed its earlier contents
    // are finished.
    covered = intersect_sorted_ids(schedule.amplitude_outputs, coverage->amplitude_outputs);
    outputs = covered;
  }
  if (profile == nullptr) {
    execute_selected_dense_amplitude_chunks(dense, points, state, outputs);
  } else {
    record_amplitude_evaluation_profile(*profile, profile_selected_dense_amplitude_chunks(dense, points, state, outputs));
  }
}

}  // namespace

// A null profile selects the untimed evaluator calls in the shared routine, so both entry points
// prepare the state in the same way.
void run_helicity_schedule_stages(CompiledExecution& execution, const ValidatedMomentumView& view, const SectorIdSet* sectors,
                                  const MaterializedHelicitySchedule& schedule, bool parent_schedule) {
  run_schedule_stage_phases(execution, view, sectors, schedule, parent_schedule, nullptr);
}

ProfiledResolvedValues run_helicity_schedule_stages_profiled(CompiledExecution& execution, std::span<const PointLegs> points,
                                                             const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                                             const SectorIdSet* sectors,
                                                             const MaterializedHelicitySchedule& schedule,
                                                             bool parent_schedule) {
  // Taken before the leg-count check, so the wall time also covers validation and the setup
  // between the timed phases.
  const std::chrono::steady_clock::time_point entry = std::chrono::steady_clock::now();
  ProfiledResolvedValues out;
  NativeProfile& profile = out.profile;
  const ValidatedMomentumView view = check_point_leg_count(points, execution.external_leg_count);
  run_schedule_stage_phases(execution, view, sectors, schedule, parent_schedule, &profile);
  ElapsedSum reduction;
  ProfileInterval lap(true);
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  TRINDLE_INVARIANT(stages != nullptr, "helicity schedule amplitude stage");
  // Reads the amplitude outputs held in the stage, so it has to follow the stage run directly,
  // before another run on this execution replaces them. The values are reported for the schedule's
  // own physical_helicity, and the execution's overall factor is applied here.
  out.values = reduce_materialized_helicity(stages->stage, points.size(), metadata, schedule.physical_helicity,
                                            schedule.root_factors, colors, execution.normalization.overall_factor);
  lap.add_to(reduction);
  profile.reduction_time_s = reduction.seconds();
  // The reduction and its materialization are timed as one interval, so both fields carry the same
  // figure.
  profile.resolved_reduction_materialization_inclusive_time_s = reduction.seconds();
  ElapsedSum wall;
  wall.add(std::chrono::steady_clock::now() - entry);
  profile.wall_time_s = wall.seconds();
  return out;
}

}  // namespace trindle
