// The compiled route of the "compiled" execution kind: the walk over a level's nested executions,
// the generic DAG run of its stage evaluators, the compiled Direct-Arena totals and resolved
// values over the level's engine, the resolved values of the generic amplitude outputs, and the
// summation of resolved values into per-point totals.
//
// Every route runs on the calling thread with exclusive access to the execution tree; per-call
// scratch lives in the level (state buffer, plane scratch, contraction scratch) and only grows.
// Index bounds that load guarantees are still checked: Internal "{}: internal invariant violated".
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "direct_arena/compiled_engine.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/native_profile/native_profile.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "records/topology_replay_contract.hpp"  // SectorIdSet
#include "evaluator/crossing/crossing.hpp"                // CrossedSpinState

namespace trindle {

class CompiledGenericStages;
struct ReplaySelectionEntry;
struct ReplaySourceGroup;
class GenericColorContractionEntries;
struct GenericAmplitudeStage;
struct GenericColorContraction;

// ---------------------------------------------------------------------------------------------
// Selections.

// `positions` cleared, then: all positions 0..n-1 of `ids` without a selection; nothing for an
// empty one; else the position of every id (Selector "unknown resolved {} id {}" with `label`),
// sorted ascending.
void resolve_selected_id_positions(RouteSelection selection, const IdPositionIndex& ids, std::string_view label,
                                   std::vector<std::uint64_t>& positions);

// The chunks a set of materialized colour sectors keeps active: per stage and of the amplitude
// evaluator, each ascending without duplicates.
struct CompiledColorSectorCoverage {
  std::vector<std::vector<std::uint64_t>> stage_closures;
  std::vector<std::uint64_t> amplitude_outputs;
};

// None when the level has no compiled colour selector. InvalidArgument "compiled color selection
// requires at least one materialized sector"; Integrity "compiled color selector has no schedule
// for materialized sector {}", "compiled color selector sector {} has inconsistent stage
// coverage".
std::optional<CompiledColorSectorCoverage> select_compiled_color_sector_coverage(const CompiledExecution& execution,
                                                                                 const SectorIdSet& sectors);

// Whether a single selected helicity is served by the level's helicity lane: false without a
// singleton selection or without a lane.
bool select_materialized_helicity(const CompiledExecution& execution, RouteSelection helicities);

// A selection naming every id of `ids` is none; any other stays as it is.
RouteSelection drop_full_selection(RouteSelection selection, const IdPositionIndex& ids);

// Whether the level's amplitude stage reduces through the symmetric-group FFT, which serves no
// selection: Compatibility "compiled symmetric-group FFT diagnostic does not support {what}; use
// unselected f64 total evaluation".
bool level_reduces_through_symmetric_group(CompiledExecution& level);
[[noreturn]] void refuse_symmetric_group_selection(std::string_view what);

// Whether the level's resolved colour axis is the one contracted colour.
bool single_contracted_color_axis(const CompiledExecution& level);
// Whether the metadata's colour axis is the one contracted colour.
bool single_contracted_color_axis(const ResolvedPhysicsMetadata& metadata);

// ---------------------------------------------------------------------------------------------
// Generic DAG.

// The level's stage evaluators and amplitude stage, or null when it has none.
CompiledGenericStages* compiled_generic_stages(CompiledExecution& execution);

// Complex values per point of the level's state rows: value components, then the momentum block,
// then the model-parameter block.
std::uint64_t generic_state_row_width(const CompiledExecution& execution);

// The first SourceIR state whose crossed helicity and chirality are the source's declared ones,
// with its crossed spin state. InvalidArgument "generic source {} default state is absent from its
// SourceIR".
CrossedSpinState generic_source_default_state(const GenericSourceRecordManifest& source);

// The sources of one point into its state row (InvalidArgument "generic source {} has an invalid
// value-slot range", then the default state's and the fill's failures).
void fill_generic_dag_point_sources(const CompiledExecution& execution, std::span<std::complex<double>> row,
                                    const PointMomenta& momenta);
// The runtime parameter values, as (v, 0), into the model-parameter block of every state row
// (InvalidArgument "generic model-parameter block exceeds runtime row length" when it ends past
// the row, with at least one point).
void fill_generic_dag_parameters(const CompiledExecution& execution, std::span<std::complex<double>> state,
                                 std::uint64_t points, std::uint64_t width);

// Fills sources, momenta and parameters of every point into the state rows and runs the stages
// and the dense amplitude evaluator; the amplitude roots are left in the amplitude stage.
void evaluate_generic_dag_stages(CompiledExecution& execution, const ValidatedMomentumView& view,
                                 const std::optional<SectorIdSet>& sectors);

// The fills of one point given as its leg momenta: the momentum slots into `row` (the first
// `row_width` values) and one source's wavefunction into `destination`, with the checks and
// messages of `fill_generic_momentum_slots` and `fill_generic_source_wavefunctions`.
void fill_external_wavefunction_momenta(std::span<const GenericMomentumSlotManifest> slots, std::uint64_t block_offset,
                                        std::uint64_t leg_count, std::span<const std::uint8_t> sign_flags,
                                        std::span<std::complex<double>> row, std::uint64_t row_width, const PointLegs& point);
void fill_external_leg_wavefunctions(const GenericSourceRecordManifest& source, std::int32_t helicity,
                                     std::int32_t chirality, std::uint64_t leg_count,
                                     const std::map<std::int32_t, double>& particle_masses, const PointLegs& point,
                                     std::span<std::complex<double>> destination);

// The generic DAG run over a list of points, timed and counted stage by stage, its amplitudes
// reduced to per-point totals in the level's retained totals buffer and copied out.
ProfiledTotals profile_generic_dag_totals(CompiledExecution& execution, std::span<const PointLegs> points,
                                          const std::optional<SectorIdSet>& sectors);

// ---------------------------------------------------------------------------------------------
// Compiled Direct-Arena.

// The validated view of one tile's amplitude planes.
class DirectAmplitudePlanes {
 public:
  // Checks in order, each InvalidArgument: unequal lengths, the active count against the pitch,
  // whole planes, the pitch a multiple of 8, 64-byte aligned non-empty bases, a plane count within
  // 32 bits.
  static DirectAmplitudePlanes create(std::span<const double> real, std::span<const double> imag, std::uint32_t pitch,
                                      std::uint32_t active);

  std::span<const double> real() const noexcept { return real_; }
  std::span<const double> imag() const noexcept { return imag_; }
  std::uint64_t scalar_length() const noexcept { return real_.size(); }
  std::uint32_t pitch() const noexcept { return pitch_; }
  std::uint32_t active() const noexcept { return active_; }
  std::uint64_t plane_count() const noexcept { return real_.size() / pitch_; }

 private:
  DirectAmplitudePlanes() = default;
  std::span<const double> real_;
  std::span<const double> imag_;
  std::uint32_t pitch_ = 1;
  std::uint32_t active_ = 0;
};

// The walk over a contraction's entries: its expanded entries, or its repeated block when it has no
// expanded entries.
GenericColorContractionEntries contraction_entry_walk(const GenericColorContraction& contraction) noexcept;

// The level's compiled Direct-Arena route: its Direct-Arena sources when they are an engine; null
// on the generic DAG.
CompiledDirectArenaEngine* compiled_direct_arena_engine(const CompiledExecution& execution);

// Runs the engine's full schedule over the active tile of `point_count` points.
void run_compiled_direct_arena_tile(CompiledDirectArenaEngine& engine, std::uint64_t point_count);

// The totals of every point: the compiled Direct-Arena route tile by tile, or the generic DAG and
// its reduction when the level has no route.
void evaluate_compiled_direct_arena_total(CompiledExecution& execution, const ValidatedMomentumView& view,
                                          std::span<double> totals);

// Reduces one tile of planes into `totals` (n values, zeroed by the caller) by the stage's reducer;
// the two plane-native scratch arrays grow on demand.
void reduce_direct_amplitude_tile(GenericAmplitudeStage& stage, const DirectAmplitudePlanes& planes, std::span<double> totals,
                                  std::vector<double>& scratch_re, std::vector<double>& scratch_im);

// What `fill_compiled_direct_arena_inputs` takes from the level, with the engine's default source
// states.
CompiledDirectArenaInputs compiled_direct_arena_inputs(const CompiledExecution& execution);

// Fills the inputs of points [start, end) of `view`, runs the tile (the whole schedule, or the
// sectors' schedules through `execute_compiled_direct_arena_sector` when `whole_tile` is false) and
// returns the amplitude planes, whose count must be `expected_planes`.
DirectAmplitudePlanes fill_and_view_direct_tile(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                std::uint64_t start, std::uint64_t end, const SectorIdSet* sectors,
                                                bool whole_tile, std::uint64_t expected_planes);

ResolvedValues evaluate_compiled_direct_arena_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                       const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                                       RouteSelection colors, const SectorIdSet* sectors);

// ---------------------------------------------------------------------------------------------
// Resolved values.

// The resolved values of the amplitude stage's outputs for `points` points.
ResolvedValues evaluate_generic_amplitude_outputs(GenericAmplitudeStage& stage, std::uint64_t points,
                                                  const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                                  RouteSelection colors, double normalization);

// output[p] = the sum, from -0, of the components of point p in storage order (zeros without
// components).
void sum_resolved_components(const ResolvedValues& resolved, std::span<double> output);
std::vector<double> resolved_point_totals(const ResolvedValues& resolved);

// ---------------------------------------------------------------------------------------------
// LC topology replay direct totals.

// Lends one of the level's replay buffers to a call and puts it back whatever happens, so that its
// storage serves the next call.
class ReplayBufferLoan {
 public:
  explicit ReplayBufferLoan(std::vector<double>& home) : home_(home), buffer_(std::move(home)) {}
  ~ReplayBufferLoan() { home_ = std::move(buffer_); }
  ReplayBufferLoan(const ReplayBufferLoan&) = delete;
  ReplayBufferLoan& operator=(const ReplayBufferLoan&) = delete;
  std::vector<double>& buffer() noexcept { return buffer_; }

 private:
  std::vector<double>& home_;
  std::vector<double> buffer_;
};

// The totals of one replay source group on the level of its materialized `sector` (one of
// `executions`): the momenta replayed through `mapping` (into `replay_momenta`) unless it is
// empty, then the group's direct-total plan (the sector's own totals times the plan's factor), or
// the sector's resolved sources routed onto the `shape` targets of the group's single entry and
// summed per point.
void evaluate_lc_topology_replay_direct_total(const LcLabelPermutation& mapping, const ValidatedMomentumView& view,
                                              std::uint64_t leg_count,
                                              std::map<std::int64_t, std::unique_ptr<CompiledExecution>>& executions,
                                              std::vector<double>& replay_momenta, const ReplaySourceGroup& group,
                                              std::int64_t sector, std::span<double> output, std::uint64_t shape);

// One selected member of a coherent group as a replay source's resolved slot.
struct RoutedTriple {
  std::uint64_t source = 0;  // helicity slot × C + colour slot
  double weight = 0;
};

// The resolved slots a replay source fills on a level: per coherent group of the stage the
// (slot, weight) pairs of its members whose helicity and colour are selected.
struct RoutedSourcePlan {
  std::vector<RoutedTriple> triples;
  std::vector<std::uint64_t> offsets;  // per coherent group, one past its last triple
  std::uint64_t width = 0;             // the source's component count
};

// The plan of a leading-colour grouped stage for the selections, which must select `components`
// slots. InvalidArgument "LC topology replay does not support contracted color reduction",
// "resolved evaluation requires coherent amplitude-group metadata", "resolved shape overflows
// usize", "resolved metadata is missing coherent group {}"; Integrity "topology replay source has
// {} components, expected {}"; the selections' own errors.
RoutedSourcePlan plan_routed_sources(const GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata,
                                     RouteSelection helicities, RouteSelection colors, std::uint64_t components);

// For a singleton colour selection: true when the selection's replay reduces to one group of one
// mapping and one entry on a materialized sector whose plain leading-colour level exists, the
// output then written; false otherwise.
bool try_lc_topology_replay_direct_total(CompiledExecution& level, const ValidatedMomentumView& view,
                                         RouteSelection helicities, RouteSelection colors, std::span<double> output);

// Adds the replayed batch's resolved values (B points for each route list, `group_width` values a
// point) through each route list onto `target` (B × `target_width` values).
void project_lc_topology_replay_result(std::span<double> target, std::uint64_t batch_size, const ResolvedValues& batch,
                                       std::span<const std::vector<ReplaySelectionEntry>> routes, std::uint64_t group_width,
                                       std::uint64_t target_width);

// ---------------------------------------------------------------------------------------------
// The route.

// InvalidArgument `kMissingResolvedPhysicsText`: the routes' form of the missing-metadata failure.
[[noreturn]] void err_route_missing_resolved_physics();

// Sets "runtime.lc_sector_id", when the level has it, to -1 for the life of the guard and puts the
// previous value back on every path.
class LcSectorParameterOverride {
 public:
  explicit LcSectorParameterOverride(CompiledExecution& level);
  ~LcSectorParameterOverride() {
    if (slot_ != nullptr) *slot_ = saved_;
  }
  LcSectorParameterOverride(const LcSectorParameterOverride&) = delete;
  LcSectorParameterOverride& operator=(const LcSectorParameterOverride&) = delete;

 private:
  double* slot_ = nullptr;
  double saved_ = 0.0;
};

void evaluate_compiled(CompiledExecution& execution, const ValidatedMomentumView& view, RouteSelection helicities,
                       RouteSelection colors, std::span<double> output);
ResolvedValues evaluate_generic_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                         RouteSelection helicities, RouteSelection colors);

// The compiled routes a runtime of the "compiled" kind evaluates through.
class CompiledEvaluationRoutes final : public CompiledRoutes {
 public:
  void evaluate_compiled(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                         RouteSelection colors, std::span<double> output) override;
  ResolvedValues evaluate_generic_resolved(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                           RouteSelection helicities, RouteSelection colors) override;
  // Builds the helicity lanes of the tree (`trindle::materialize_helicity_schedules`).
  void materialize_helicity_schedules(CompiledExecution& execution,
                                      std::optional<std::span<const std::uint64_t>> permutation) override;
  std::optional<ArenaMetadataSummary> arena_profile_summary(const CompiledExecution& execution) override;
  bool runtime_uses_ostrel_kernels(const CompiledExecution& execution) override;
  // The profiled route (profiled_route.hpp).
  ProfiledTotals evaluate_compiled_profiled(NativeRuntime& runtime, std::span<const PointLegs> points,
                                            RouteSelection helicities, RouteSelection colors) override;
  ProfiledTotals profile_compiled_totals(NativeRuntime& runtime, std::span<const PointLegs> points) override;
};

// The routes object of this build, shared by every compiled runtime.
CompiledEvaluationRoutes& compiled_evaluation_routes() noexcept;

}  // namespace trindle
