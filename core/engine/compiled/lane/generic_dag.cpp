// Selections of the compiled routes and the generic DAG run over a level's state rows.
#include <algorithm>
#include <complex>
#include <string>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "momentum/input_fills.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"

namespace trindle {

// Resolves selections of ids and colour sectors into ascending index lists, and evaluates the
// generic DAG for a batch of points. Each point owns one row of complex values in the execution's
// state buffer: value components first, then momentum parameters, then model parameters. A run
// fills the source wavefunctions, momenta and parameters of the rows, then applies the stage
// evaluators in order and finally the dense amplitude evaluator, all on that same buffer. A sector
// selection narrows the stages and amplitudes to the merged chunks of its sectors. The buffer
// outlives a call, and a stale flag tells the next run whether to clear it.
void resolve_selected_id_positions(RouteSelection selection, const IdPositionIndex& ids, std::string_view label,
                                   std::vector<std::uint64_t>& positions) {
  positions.clear();
  // A null selection means every id, so the result is simply 0 up to size - 1, already ascending.
  if (selection == nullptr) {
    positions.reserve(ids.size());
    for (std::uint64_t i = 0; i < ids.size(); ++i) positions.push_back(i);
    return;
  }
  positions.reserve(selection->size());
  for (const std::string& id : *selection) {
    const auto found = ids.find(id);
    if (found == ids.end()) fail(ErrorKind::Selector, "unknown resolved {} id {}", label, id);
    positions.push_back(found->second);
  }
  // Positions follow the selection's iteration order until here. Ids resolving to 5, 0 and 2 come
  // out as 0, 2, 5.
  if (positions.size() > 1) std::sort(positions.begin(), positions.end());
}

namespace {

// Appends `more` into the ascending list `into`, keeping it ascending without duplicates.
void merge_ascending_chunks(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& more,
                            std::vector<std::uint64_t>& merged) {
  merged.clear();
  std::vector<std::uint64_t> sorted_more(more);
  std::sort(sorted_more.begin(), sorted_more.end());
  // set_union needs both inputs sorted, hence the sorted copy of the new chunks; the target list
  // is ascending by the function's own rule.
  std::set_union(into.begin(), into.end(), sorted_more.begin(), sorted_more.end(), std::back_inserter(merged));
  // set_union drops values shared by both lists but keeps repeats within one. Merging 4, 2, 2 into
  // 1, 4 gives 1, 2, 2, 4, and this step reduces it to 1, 2, 4.
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  // The old list ends up in the scratch vector, whose storage is reused after the clear at the
  // next call.
  into.swap(merged);
}

}  // namespace

// Forms the union of the chunks needed by the given sectors, per stage and for the amplitudes, so
// work shared by several sectors is listed once. Returns nullopt when the execution has no colour
// selector, and that is tested before the sector set is looked at.
std::optional<CompiledColorSectorCoverage> select_compiled_color_sector_coverage(const CompiledExecution& execution,
                                                                                 const SectorIdSet& sectors) {
  if (!execution.compiled_color_selector) return std::nullopt;
  if (sectors.empty()) {
    throw TrindleError::invalid_argument("compiled color selection requires at least one materialized sector");
  }
  CompiledColorSectorCoverage coverage;
  coverage.stage_closures.resize(execution.counts.stages);
  std::vector<std::uint64_t> merged;
  for (const std::int64_t sector : sectors) {
    const auto found = execution.compiled_color_selector->find(sector);
    if (found == execution.compiled_color_selector->end() || found->second == nullptr) {
      fail(ErrorKind::Integrity, "compiled color selector has no schedule for materialized sector {}", sector);
    }
    const ColorSelectorSchedule& schedule = *found->second;
    // The closures were sized by the execution's stage count and are indexed by the schedule's
    // stages below, so both counts must agree.
    if (schedule.stage_chunks.size() != execution.counts.stages) {
      fail(ErrorKind::Integrity, "compiled color selector sector {} has inconsistent stage coverage", sector);
    }
    for (std::size_t s = 0; s < schedule.stage_chunks.size(); ++s) {
      merge_ascending_chunks(coverage.stage_closures[s], schedule.stage_chunks[s], merged);
    }
    merge_ascending_chunks(coverage.amplitude_outputs, schedule.amplitude_chunks, merged);
  }
  return coverage;
}

// Replaces a selection that covers everything by null, the form that stands for no restriction.
// For distinct ids, an equal size plus every id being known proves full coverage; one unknown id
// leaves the selection untouched, so that resolving it can still report the error.
RouteSelection drop_full_selection(RouteSelection selection, const IdPositionIndex& ids) {
  if (selection == nullptr || selection->size() != ids.size()) return selection;
  for (const std::string& id : *selection) {
    if (ids.find(id) == ids.end()) return selection;
  }
  return nullptr;
}

CompiledGenericStages* compiled_generic_stages(CompiledExecution& execution) {
  return dynamic_cast<CompiledGenericStages*>(execution.amplitude_evaluators.get());
}

// Distance between the rows of neighbouring points in the state buffer: point p starts at p *
// width.
std::uint64_t generic_state_row_width(const CompiledExecution& execution) { return execution.counts.stage_local_parameters; }

// Finds the first state whose helicity and chirality match the source after crossing, so the
// comparison is made on crossed values, not on those stored in the SourceIR. States that cannot be
// crossed are skipped, and finding no match is an error.
CrossedSpinState generic_source_default_state(const GenericSourceRecordManifest& source) {
  for (const GenericSourceStateIrManifest& state : source.source_ir.states) {
    const SpinStateCrossing crossed = cross_source_spin_state(state, source.applied_crossing);
    if (!crossed.ok()) continue;
    if (crossed.state.helicity == source.source_helicity && crossed.state.chirality == source.chirality) {
      return crossed.state;
    }
  }
  fail(ErrorKind::InvalidArgument, "generic source {} default state is absent from its SourceIR", source.source_id);
}

void fill_generic_dag_point_sources(const CompiledExecution& execution, std::span<std::complex<double>> row,
                                    const PointMomenta& momenta) {
  const std::uint64_t width = row.size();
  for (const GenericSourceRecordManifest& source : execution.sources) {
    const std::uint64_t start = source.value_slot.component_start, stop = source.value_slot.component_stop;
    // Must precede subspan, which does not check its range. A slot from 4 to 8 fills row values 4
    // to 7.
    if (start > stop || stop > width) {
      fail(ErrorKind::InvalidArgument, "generic source {} has an invalid value-slot range", source.source_id);
    }
    const CrossedSpinState initial = generic_source_default_state(source);
    fill_generic_source_wavefunctions(source, initial.helicity, initial.chirality, execution.external_leg_count,
                                      execution.particle_masses, momenta, row.subspan(start, stop - start));
  }
}

// Copies the model parameters into every point's row, behind the value and momentum blocks. With
// 20 value components, 8 momentum parameters and 3 model parameters they occupy 28 to 30, so the
// row width must be at least 31.
void fill_generic_dag_parameters(const CompiledExecution& execution, std::span<std::complex<double>> state,
                                 std::uint64_t points, std::uint64_t width) {
  const std::span<const double> parameters = execution.model_parameter_values;
  std::uint64_t parameter_start = 0, parameter_end = 0;
  // The checked additions stop at the first overflow, so a wrapped end cannot pass the width test.
  const bool block_fits = checked_add(execution.counts.value_components, execution.counts.momentum_parameters, parameter_start) &&
                          checked_add(parameter_start, parameters.size(), parameter_end) && parameter_end <= width;
  if (points > 0 && !block_fits) {
    throw TrindleError::invalid_argument("generic model-parameter block exceeds runtime row length");
  }
  // Bounds the last write: the final row has to reach just past its parameter block.
  TRINDLE_INVARIANT(points == 0 || (points - 1) * width + parameter_end <= state.size(), "generic state rows");
  for (std::uint64_t p = 0; p < points; ++p) {
    std::complex<double>* block = state.data() + p * width + parameter_start;
    for (std::size_t k = 0; k < parameters.size(); ++k) block[k] = {parameters[k], 0.0};
  }
}

// Runs the whole DAG for the points of the view and leaves the results with the stage's dense
// amplitude evaluator. Without sectors, or when no colour selector exists, coverage stays empty
// and the full evaluators run.
void evaluate_generic_dag_stages(CompiledExecution& execution, const ValidatedMomentumView& view,
                                 const std::optional<SectorIdSet>& sectors) {
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  if (stages == nullptr) {
    fail(ErrorKind::InvalidArgument,
         "generic DAG schema-v3 artifact for {} loaded successfully, but it has no serialized generic stage evaluators",
         execution.process);
  }
  std::optional<CompiledColorSectorCoverage> coverage;
  if (sectors) coverage = select_compiled_color_sector_coverage(execution, *sectors);

  const std::uint64_t points = view.point_count();
  const std::uint64_t width = generic_state_row_width(execution);
  std::uint64_t state_length = 0;
  if (!checked_mul(points, width, state_length)) err_generic_amplitude_output_dimensions_overflow();
  std::vector<std::complex<double>>& state = execution.state_buffer;
  // Decided before the resize, which zeroes only the elements it adds. Older elements keep their
  // values and need the explicit fill if the last run left them stale.
  const bool clear = execution.state_stale && !state.empty();
  state.resize(state_length);
  if (clear) std::fill(state.begin(), state.end(), std::complex<double>());
  // Set before any work, so a run that throws midway leaves the buffer marked and the next one
  // clears it.
  execution.state_stale = true;

  for (std::uint64_t p = 0; p < points; ++p) {
    fill_generic_dag_point_sources(execution, std::span<std::complex<double>>(state.data() + p * width, width),
                                   PointMomenta(view, p));
  }
  // The momentum block starts right behind the value components, matching the offset computed in
  // fill_generic_dag_parameters.
  const std::uint64_t momentum_offset = execution.counts.value_components;
  for (std::uint64_t p = 0; p < points; ++p) {
    const PointMomenta momenta(view, p);
    fill_generic_momentum_slots(execution.momentum_slots, momentum_offset, execution.external_leg_count,
                                execution.incoming, std::span<std::complex<double>>(state.data() + p * width, width),
                                momenta);
  }
  fill_generic_dag_parameters(execution, state, points, width);

  // Stages run in index order because they share the state rows, and the amplitudes are evaluated
  // after the last one.
  for (std::size_t s = 0; s < stages->stage_evaluators.size(); ++s) {
    StageEvaluator& stage = stages->stage_evaluators[s];
    if (coverage) {
      TRINDLE_INVARIANT(s < coverage->stage_closures.size(), "generic DAG stage coverage");
      stage.evaluate_component_mapped(points, width, state, coverage->stage_closures[s]);
    } else {
      stage.evaluate(points, width, state);
    }
  }
  if (coverage) {
    execute_selected_dense_amplitude_chunks(stages->stage.dense, points, state, coverage->amplitude_outputs);
  } else {
    execute_dense_amplitude_evaluator(stages->stage.dense, points, state);
    // Only a completed full run lifts the mark. A selected run covers just part of the chunks, so
    // it stays stale and the next run starts from zeroed rows.
    execution.state_stale = false;
  }
}

}  // namespace trindle
