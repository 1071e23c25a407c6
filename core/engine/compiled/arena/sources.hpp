// The compiled Direct-Arena prototype of a "compiled" process: its stages bound to persistent
// split-complex planes, built once at load (`build_compiled_direct_arena_sources`), filled tile by
// tile (`fill_compiled_direct_arena_inputs`) and run by its schedules. It is the compiled
// Direct-Arena engine the compiled evaluation routes call.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "direct_arena/compiled_engine.hpp"
#include "direct_arena/runs.hpp"
#include "engine/compiled/load/compiled_stage_services.hpp"
#include "evaluator/crossing/crossing.hpp"

namespace trindle {

class ValidatedMomentumView;
struct GenericMomentumSlotManifest;

// The prototype. Its workspace, buffers and bound kernels never move once built: the kernels hold
// addresses into them.
class CompiledDirectArenaPrototype final : public CompiledDirectArenaSources, public CompiledDirectArenaEngine {
 public:
  CompiledDirectArenaPrototype() = default;
  CompiledDirectArenaPrototype(const CompiledDirectArenaPrototype&) = delete;
  CompiledDirectArenaPrototype& operator=(const CompiledDirectArenaPrototype&) = delete;

  // The bound kernels and the leaf records of every stage.
  CompiledBoundStages kernels;
  std::vector<std::vector<CompiledLeafLiveness>> stage_leaves;
  std::vector<CompiledLeafLiveness> amplitude_leaves;
  std::vector<std::complex<double>> source_scratch;
  DirectArenaWorkspace arena;
  DirectArenaBuffer momenta;
  DirectArenaBuffer parameter_real;
  DirectArenaBuffer parameter_imag;
  DirectArenaBuffer shared_zero_plane;
  CompiledScheduleCheck full_schedule_check;
  CompiledRunSchedule full_schedule;
  std::vector<std::uint64_t> source_components;
  std::vector<CrossedSpinState> default_states;
  CurrentLivenessAssignment liveness;
  std::uint64_t current_component_count = 0;
  std::uint64_t momentum_component_count = 0;
  std::uint64_t model_parameter_count = 0;
  std::uint64_t amplitude_plane_count = 0;
  DirectArenaProfile profile;  // the production schedule's figures and the run counters
  std::uint64_t allocation_request_count = 0;
  std::uint64_t requested_byte_count = 0;
  // The cold-bound schedules of the materialized colour sectors (`adopt_compiled_direct_arena_engines`).
  CompiledSectorSchedules sector_schedules;
  // The cold-bound schedules of the helicity selector domains (`bind_cold_helicity_schedule`).
  std::map<std::uint64_t, CompiledRunSchedule> helicity_schedules;

  // The engine interface of the compiled routes.
  void fill_compiled_direct_arena_inputs(const ValidatedMomentumView& tile, const CompiledDirectArenaInputs& inputs) override;
  void check_no_forbidden_direct_traffic(std::uint32_t active_point_count) override;
  void execute_compiled_direct_arena_sector(const std::set<std::int64_t>* sectors, std::uint64_t point_count) override;
  void bind_cold_helicity_schedule(std::uint64_t selector_domain, std::span<const std::vector<std::uint64_t>> stage_chunks,
                                   std::span<const std::uint64_t> amplitude_chunks) override;
  void run_cold_helicity_schedule(std::uint64_t selector_domain, std::uint64_t point_count) override;
  DirectArenaWorkspaceState workspace() const override;
  std::uint64_t point_tile_size() const override { return profile.schedule.full_tile_capacity; }
  DirectArenaEngineFigures figures() const override;
  const DirectArenaProfile& production_profile() const override { return profile; }
};

// What the builder reads besides the stages.
struct CompiledDirectArenaCounts {
  std::uint64_t current_components = 0;
  std::uint64_t momentum_components = 0;
  std::uint64_t model_parameters = 0;
  std::uint64_t amplitude_planes = 0;
  // From the runtime's amplitude reducer: a runtime without the symmetric-group reducer runs one
  // point at a time and reserves no reduction scalars.
  bool single_point = true;
  std::uint64_t reduction_scalars = 0;
};

std::unique_ptr<CompiledDirectArenaPrototype> build_compiled_direct_arena_sources(
    std::span<const GenericSerializedStageEvaluatorManifest> stages,
    const GenericSerializedStageEvaluatorManifest& amplitude_stage, const EvaluatorPayloadRoot& payloads,
    std::span<const GenericSourceRecordManifest> sources, const CompiledDirectArenaCounts& counts);

// Construction from stages already turned into leaves (the builder's steps 1 to 4 and 8 to 18):
// the schedule check, liveness, tiling, storage and binding.
std::unique_ptr<CompiledDirectArenaPrototype> assemble_compiled_direct_arena_prototype(
    std::vector<CompiledStagePrototype> stages, CompiledStagePrototype amplitude,
    std::span<const GenericSourceRecordManifest> sources, const CompiledDirectArenaCounts& counts);

// One tile's inputs. `states` (one per source) replaces the default states; `weights`, when not
// empty, multiplies each source's wavefunction (a zero weight skips it).
struct CompiledTileInputs {
  std::span<const GenericSourceRecordManifest> sources;
  std::span<const CrossedSpinState> states;  // empty: the default states
  bool explicit_states = false;
  std::span<const std::complex<double>> weights;
  std::uint64_t expected_leg_count = 0;
  const std::map<std::int32_t, double>* particle_masses = nullptr;
  std::span<const GenericMomentumSlotManifest> momentum_slots;
  std::span<const std::uint8_t> side_flags;
  std::span<const double> model_scalars;
};

void fill_compiled_direct_arena_inputs(CompiledDirectArenaPrototype& prototype, const ValidatedMomentumView& momenta,
                                       const CompiledTileInputs& inputs);

// The schedule check of an alternative schedule against a prototype.
CompiledScheduleCheck check_compiled_direct_source_ownership(const CompiledDirectArenaPrototype& prototype,
                                                             const CompiledRunSchedule& schedule);
CompiledScheduleCheck check_compiled_source_ownership(const CompiledDirectArenaPrototype& prototype,
                                                      const CompiledRunSchedule& schedule);

// The ownership check of one colour sector: its cold-bound schedule, which clears the amplitude
// planes the schedule does not write.
struct CompiledSectorOwnership final : CompiledSourceOwnership {
  explicit CompiledSectorOwnership(CompiledSectorSchedule schedule) : schedule(std::move(schedule)) {}
  CompiledSectorSchedule schedule;
};

// The Direct-Arena services of the compiled runtime load: the sources builder and the ownership
// check per colour sector. The other stage-building services belong to the amplitude stages and
// are refused here (Internal).
class CompiledDirectArenaServices final : public CompiledStageServices {
 public:
  std::unique_ptr<CompiledAmplitudeEvaluators> build_amplitude_evaluators(
      const GenericAmplitudeStageManifest& amplitude_stage, const GenericStageEvaluatorArtifactsManifest& artifacts,
      std::shared_ptr<const RecurrenceColorContraction> diagnostic) override;
  std::unique_ptr<CompiledEvaluatorLeaf> load_canonical_evaluator_leaf(const EvaluatorManifest& evaluator,
                                                                      const EvaluatorPayloadRoot& payload_root) override;
  std::shared_ptr<const SymmetricGroupRuntimeReducer> symmetric_group_runtime_reducer(
      const CompiledAmplitudeEvaluators& evaluators, std::uint64_t resolved_footprint, std::uint64_t bound_a,
      std::uint64_t bound_b) override;
  std::unique_ptr<CompiledDirectArenaSources> build_compiled_direct_arena_sources(
      const CompiledDirectArenaSourceInputs& inputs) override;
  void prepare_symmetric_group_workspace(CompiledAmplitudeEvaluators& evaluators,
                                         const CompiledDirectArenaSources& sources) override;
  std::unique_ptr<CompiledSourceOwnership> check_compiled_direct_source_ownership(
      const CompiledDirectArenaSources& sources, const ColorSelectorSchedule& schedule) override;
};

}  // namespace trindle
