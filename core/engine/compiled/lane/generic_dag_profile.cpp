// The fills of one point given as a list of leg momenta, and the profiled generic DAG run that
// reduces the amplitudes to per-point totals.
#include <algorithm>
#include <chrono>
#include <complex>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/compiled/lane/generic_dag_profile.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "momentum/input_fills.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"
#include "evaluator/backend/profile_clock.hpp"

namespace trindle {

namespace {

// The momenta of one point as a view of one point in the per-point form.
ValidatedMomentumView single_point_view(const PointLegs& point) {
  // A span of length one over the caller's object serves as the batch, so the two fill functions
  // and the source loop below read it at point index 0.
  return check_point_leg_count(std::span<const PointLegs>(&point, 1), point.size());
}

using ProfileClock = std::chrono::steady_clock;

double profile_seconds_since(ProfileClock::time_point start) {
  ElapsedSum sum;
  sum.add(ProfileClock::now() - start);
  return sum.seconds();
}

// The sum starts at -0.0 because that is the exact additive identity in IEEE arithmetic: -0.0 + x
// keeps every x, a negative zero included, while 0.0 + -0.0 would give 0.0. An empty list
// therefore totals -0.0, which still compares equal to zero.
double stage_sum(const std::vector<double>& by_stage) {
  double total = -0.0;
  for (const double seconds : by_stage) total += seconds;
  return total;
}

}  // namespace

// Each call appends one entry to all six per-stage lists, so the lists stay equally long and index
// s means the same stage in each, provided stages are recorded in run order. The component and
// call counters have no per-stage form and accumulate directly.
void add_stage_evaluation_profile(NativeProfile& profile, const StageEvaluationProfile& stage) {
  profile.stage_input_pack_by_stage_time_s.push_back(stage.input_pack_seconds);
  profile.stage_leaf_input_pack_by_stage_time_s.push_back(stage.backend.leaf_input_pack_seconds);
  profile.stage_evaluator_call_by_stage_time_s.push_back(stage.backend.evaluator_call_seconds);
  profile.stage_backend_call_by_stage_time_s.push_back(stage.backend.backend_call_seconds);
  profile.stage_evaluator_output_gather_by_stage_time_s.push_back(stage.backend.output_gather_seconds);
  profile.stage_output_assign_by_stage_time_s.push_back(stage.output_assignment_seconds);
  profile.stage_input_copy_component_count += stage.input_copy_component_count;
  profile.stage_leaf_input_copy_component_count += stage.backend.leaf_input_copy_component_count;
  profile.stage_evaluator_output_gather_component_count += stage.backend.output_gather_component_count;
  profile.stage_output_assign_component_count += stage.output_assignment_component_count;
  profile.evaluator_backend_call_count += stage.backend.backend_call_count;
  // Growth of the stage's own scratch and growth inside the backend go into one counter, which the
  // state and totals buffers of the run also feed.
  profile.observed_scratch_reallocation_count += stage.scratch_reallocation_count + stage.backend.scratch_reallocation_count;
}

// The totals are assigned from the lists, not accumulated, so a second call gives the same values,
// but a call before the last stage leaves the later stages out.
void total_stage_evaluation_profiles(NativeProfile& profile) {
  profile.stage_input_pack_time_s = stage_sum(profile.stage_input_pack_by_stage_time_s);
  profile.stage_leaf_input_pack_time_s = stage_sum(profile.stage_leaf_input_pack_by_stage_time_s);
  profile.stage_evaluator_call_time_s = stage_sum(profile.stage_evaluator_call_by_stage_time_s);
  profile.stage_backend_call_time_s = stage_sum(profile.stage_backend_call_by_stage_time_s);
  profile.stage_evaluator_output_gather_time_s = stage_sum(profile.stage_evaluator_output_gather_by_stage_time_s);
  profile.output_assign_time_s = stage_sum(profile.stage_output_assign_by_stage_time_s);
  // Only packing and the evaluator call enter this figure. Leaf packing, backend call, output
  // gather and output assignment are reported separately and are not added here.
  profile.stage_evaluator_time_s = profile.stage_input_pack_time_s + profile.stage_evaluator_call_time_s;
}

// The dense evaluator is recorded once per run, so its own timings and counters are assigned. The
// two shared counters at the end are added to, because the stages have already contributed to
// them.
void record_amplitude_evaluation_profile(NativeProfile& profile, const StageEvaluationProfile& dense) {
  profile.amplitude_input_pack_time_s = dense.input_pack_seconds;
  profile.amplitude_leaf_input_pack_time_s = dense.backend.leaf_input_pack_seconds;
  profile.amplitude_backend_call_time_s = dense.backend.backend_call_seconds;
  profile.amplitude_evaluator_output_gather_time_s = dense.backend.output_gather_seconds;
  profile.amplitude_output_remap_time_s = dense.output_assignment_seconds;
  // The remap is counted inside the amplitude call time, while the stage totals keep output
  // assignment apart. With 1 s packing, 5 s evaluator call and 2 s remap, the call time is 7 s and
  // the evaluator time 8 s, so adding the remap field again would count it twice.
  profile.amplitude_evaluator_call_time_s = dense.backend.evaluator_call_seconds + dense.output_assignment_seconds;
  profile.amplitude_evaluator_time_s = profile.amplitude_input_pack_time_s + profile.amplitude_evaluator_call_time_s;
  profile.amplitude_input_copy_component_count = dense.input_copy_component_count;
  profile.amplitude_leaf_input_copy_component_count = dense.backend.leaf_input_copy_component_count;
  profile.amplitude_evaluator_output_gather_component_count = dense.backend.output_gather_component_count;
  profile.amplitude_output_remap_component_count = dense.output_assignment_component_count;
  profile.evaluator_backend_call_count += dense.backend.backend_call_count;
  profile.observed_scratch_reallocation_count += dense.scratch_reallocation_count + dense.backend.scratch_reallocation_count;
}

void fill_external_wavefunction_momenta(std::span<const GenericMomentumSlotManifest> slots, std::uint64_t block_offset,
                                        std::uint64_t leg_count, std::span<const std::uint8_t> sign_flags,
                                        std::span<std::complex<double>> row, std::uint64_t row_width, const PointLegs& point) {
  // `span::first` has undefined behaviour for a count above the span's size, so the width is
  // checked before the row is cut.
  TRINDLE_INVARIANT(row_width <= row.size(), "generic momentum row width");
  const ValidatedMomentumView view = single_point_view(point);
  fill_generic_momentum_slots(slots, block_offset, leg_count, sign_flags, row.first(row_width), PointMomenta(view, 0));
}

void fill_external_leg_wavefunctions(const GenericSourceRecordManifest& source, std::int32_t helicity,
                                     std::int32_t chirality, std::uint64_t leg_count,
                                     const std::map<std::int32_t, double>& particle_masses, const PointLegs& point,
                                     std::span<std::complex<double>> destination) {
  const ValidatedMomentumView view = single_point_view(point);
  fill_generic_source_wavefunctions(source, helicity, chirality, leg_count, particle_masses, PointMomenta(view, 0),
                                    destination);
}

// Every phase works on one row-major state buffer in which point p owns the components [p * width,
// (p + 1) * width). Sources, momenta and model parameters are written first, then the stages and
// the dense amplitude evaluator run over it, and the reduction turns the amplitudes into one total
// per point. A sector selection restricts the stages, the amplitude outputs and the reduction
// alike.
ProfiledTotals profile_generic_dag_totals(CompiledExecution& execution, std::span<const PointLegs> points,
                                          const std::optional<SectorIdSet>& sectors) {
  // The wall time starts here and so includes the work between laps; it need not equal the sum of
  // the phase times.
  const ProfileClock::time_point entry = ProfileClock::now();
  ProfiledTotals out;
  NativeProfile& profile = out.profile;
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (stages == nullptr) {
    fail(ErrorKind::InvalidArgument,
         "generic DAG schema-v3 artifact for {} loaded successfully, but it has no serialized generic stage evaluators",
         execution.process);
  }
  const std::uint64_t count = points.size();
  const std::uint64_t width = generic_state_row_width(execution);

  ProfileClock::time_point lap = ProfileClock::now();
  std::optional<CompiledColorSectorCoverage> coverage;
  if (sectors) coverage = select_compiled_color_sector_coverage(execution, *sectors);
  std::uint64_t state_length = 0;
  // The product is checked before the resize, since a wrapped length would give a buffer too small
  // for the row offsets used below.
  if (!checked_mul(count, width, state_length)) err_generic_amplitude_output_dimensions_overflow();
  std::vector<std::complex<double>>& state = execution.state_buffer;
  // This is decided before the resize, while an empty buffer can still be recognised: resizing
  // from empty already yields zeros, so only a stale buffer that holds old entries needs clearing.
  const bool clear = execution.state_stale && !state.empty();
  const std::size_t state_capacity = state.capacity();
  state.resize(state_length);
  // A changed capacity is taken as the sign of a reallocation; a resize within the capacity is not
  // counted.
  if (state.capacity() != state_capacity) ++profile.observed_scratch_reallocation_count;
  profile.state_prepare_time_s = profile_seconds_since(lap);
  lap = ProfileClock::now();
  if (clear) {
    std::fill(state.begin(), state.end(), std::complex<double>());
    profile.state_clear_component_count = state.size();
  }
  profile.state_clear_time_s = profile_seconds_since(lap);
  // The flag is raised before the first write, so an exception in any later fill or evaluation
  // leaves it set and the next run clears the buffer.
  execution.state_stale = true;
  profile.state_component_count = state_length;

  lap = ProfileClock::now();
  std::uint64_t source_components = 0;
  for (const GenericSourceRecordManifest& source : execution.sources) {
    // The clamp keeps the unsigned subtraction from wrapping. A slot from 2 to 6 counts 4
    // components, and one with start 7 and stop 4 gives 4 - 4 = 0.
    source_components += source.value_slot.component_stop - std::min(source.value_slot.component_start,
                                                                      source.value_slot.component_stop);
  }
  for (std::uint64_t p = 0; p < count; ++p) {
    fill_generic_dag_point_sources(execution, std::span<std::complex<double>>(state.data() + p * width, width),
                                   PointMomenta(single_point_view(points[p]), 0));
  }
  profile.source_fill_time_s = profile_seconds_since(lap);
  profile.source_component_count = count * source_components;

  lap = ProfileClock::now();
  // Within each row the momentum block starts right after the value components, hence the same
  // offset for all points.
  const std::uint64_t momentum_offset = execution.counts.value_components;
  for (std::uint64_t p = 0; p < count; ++p) {
    fill_external_wavefunction_momenta(execution.momentum_slots, momentum_offset, execution.external_leg_count,
                                       execution.incoming, std::span<std::complex<double>>(state.data() + p * width, width),
                                       width, points[p]);
  }
  profile.momentum_input_setup_time_s = profile_seconds_since(lap);
  profile.momentum_component_count = count * execution.counts.momentum_parameters;

  lap = ProfileClock::now();
  fill_generic_dag_parameters(execution, state, count, width);
  profile.model_parameter_setup_time_s = profile_seconds_since(lap);
  profile.model_parameter_component_count = count * execution.model_parameter_values.size();
  // Despite its name this sum also includes the model parameter lap.
  profile.momentum_setup_time_s = profile.momentum_input_setup_time_s + profile.model_parameter_setup_time_s;

  for (std::size_t s = 0; s < stages->stage_evaluators.size(); ++s) {
    StageEvaluator& stage = stages->stage_evaluators[s];
    if (coverage) {
      // The closure list is indexed by stage number, so the bound is checked before each selected
      // stage is evaluated.
      TRINDLE_INVARIANT(s < coverage->stage_closures.size(), "generic DAG stage coverage");
      add_stage_evaluation_profile(profile,
                                   stage.evaluate_component_mapped_profiled(count, width, state, coverage->stage_closures[s]));
    } else {
      add_stage_evaluation_profile(profile, stage.evaluate_profiled(count, width, state));
    }
  }
  // The lists are complete only after the loop, and the dense evaluator does not append to them.
  total_stage_evaluation_profiles(profile);

  GenericAmplitudeStage& amplitude = stages->stage;
  const StageEvaluationProfile dense =
      coverage ? profile_selected_dense_amplitude_chunks(amplitude.dense, count, state, coverage->amplitude_outputs)
               : profile_dense_amplitude_evaluator(amplitude.dense, count, state);
  // Only a run over all stages and outputs lowers the flag. A selected run evaluates just the
  // covered closures, so the buffer stays marked and the next run zeroes it first.
  if (!coverage) execution.state_stale = false;
  record_amplitude_evaluation_profile(profile, dense);

  lap = ProfileClock::now();
  std::vector<double>& totals = execution.retained_totals;
  const std::size_t totals_capacity = totals.capacity();
  totals.clear();
  // Clearing first makes the resize write 0.0 to every entry; a resize alone would keep totals of
  // the previous run. The capacity survives the clear, so repeated runs of the same size do not
  // allocate.
  totals.resize(count, 0.0);
  if (totals.capacity() != totals_capacity) ++profile.observed_scratch_reallocation_count;
  reduce_generic_amplitude_output(amplitude, count, totals, sectors);
  profile.reduction_time_s = profile_seconds_since(lap);
  // The full output width is counted here, also when a sector selection reduces only part of it.
  profile.reduction_input_component_count = count * amplitude.output_count;

  lap = ProfileClock::now();
  // The result gets its own copy, which leaves the retained buffer and its capacity with the
  // execution for the next run.
  out.totals.assign(totals.begin(), totals.end());
  profile.final_output_copy_time_s = profile_seconds_since(lap);
  profile.final_output_copy_value_count = count;
  profile.total_materialized_value_count = count;
  profile.wall_time_s = profile_seconds_since(entry);
  return out;
}

}  // namespace trindle
