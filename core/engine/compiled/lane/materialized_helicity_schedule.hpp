// The helicity lane's schedules: one per complete helicity selector domain of a level's helicity
// recurrence, built once at assembly. A schedule fixes the crossed state and factor of every
// generic source, the stage chunks (closures) and amplitude chunks to evaluate and the factor each
// amplitude root enters its helicity with; every physical helicity is bound to the schedule of the
// domain that executes it, so helicities proven equal share one schedule.
//
// A stage run evaluates a level's generic DAG for one schedule over all points and leaves the
// amplitude roots in the level's amplitude stage.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/compiled/lane/materialized_helicity_reduction.hpp"  // MaterializedRootFactor
#include "evaluator/crossing/crossing.hpp"                         // CrossedSourceState

namespace trindle {

struct MaterializedHelicitySchedule {
  // One per generic source, in source order; the phase is the source's factor for this helicity,
  // exactly zero for a source the helicity does not use. Empty for a structural zero.
  std::vector<CrossedSourceState> source_states;
  std::vector<std::vector<std::uint64_t>> stage_closures;  // per stage, ascending chunk indices
  std::vector<std::uint64_t> amplitude_outputs;            // ascending amplitude chunk indices
  std::vector<MaterializedRootFactor> root_factors;        // per materialized root
  std::uint64_t selector_domain_id = 0;
  std::uint64_t physical_helicity = 0;  // resolved helicity position
  CheckedSelection helicity_selection;  // the one resolved id of `physical_helicity`
  bool structural_zero = false;
  // The source states as the compiled Direct-Arena fill takes them: the crossed states and, apart,
  // their factors.
  std::vector<CrossedSpinState> engine_states;
  std::vector<std::complex<double>> engine_weights;
};

// Builds the helicity lane of `execution` and of its helicity-sum and helicity-selector levels
// (those first, in that order), `permutation` being the process alias's label permutation. A level
// without selector domains or without a materialization gets no lane. A level with a compiled
// Direct-Arena route binds the cold schedule of every domain whose schedule serves a helicity
// (structural zeros apart). The failures are those of the load (Artifact, InvalidArgument,
// Integrity) and of the binding; index bounds that load guarantees are checked as Internal
// invariants.
void materialize_helicity_schedules(CompiledExecution& execution, std::optional<std::span<const std::uint64_t>> permutation);

// The level's generic DAG for `schedule` over every point of `view`: the schedule's source states
// and factors, the momenta and the model parameters into the state rows, then the stages and the
// amplitude evaluator. With `parent_schedule` (a parent's schedule run by a helicity selector
// level) every chunk runs; otherwise only the schedule's closures and amplitude outputs,
// intersected with the chunks of the selected materialized colour `sectors` when given.
void run_helicity_schedule_stages(CompiledExecution& execution, const ValidatedMomentumView& view, const SectorIdSet* sectors,
                                  const MaterializedHelicitySchedule& schedule, bool parent_schedule);

// The stage run over a list of points (one leg list each, in the level's leg order; InvalidArgument
// "point_count must be positive" without points, "momentum point contains {} external legs,
// expected {}" for a point of another leg count), timed phase by phase, then the schedule's amplitude roots reduced (`reduce_materialized_helicity`) as
// helicity `schedule.physical_helicity` with the level's normalization. The profile holds the
// state preparation, source, momentum and model-parameter fills, the stage and amplitude
// evaluators and the reduction (also as resolved-reduction materialization), their counters and
// the run's wall time; the rest stays zero.
ProfiledResolvedValues run_helicity_schedule_stages_profiled(CompiledExecution& execution, std::span<const PointLegs> points,
                                                             const ResolvedPhysicsMetadata& metadata, RouteSelection colors,
                                                             const SectorIdSet* sectors,
                                                             const MaterializedHelicitySchedule& schedule,
                                                             bool parent_schedule);

}  // namespace trindle
