// The compiled Direct-Arena engine of one compiled execution level, as the compiled evaluation
// routes use it: a prototype of bound stages over a persistent workspace of split-complex planes.
// An evaluation fills the input planes of one tile of points, runs the bound stages over the tile
// and reads the amplitude planes back in place.
//
// The workspace's amplitude planes are plane-major and point-contiguous: the value of amplitude
// plane j at tile point k is at j × pitch + k of the real and of the imaginary plane, both based
// on a 64-byte boundary, the pitch a multiple of 8.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "direct_arena/profile.hpp"

namespace trindle {

class ValidatedMomentumView;
struct CrossedSpinState;
struct GenericMomentumSlotManifest;
struct GenericSourceRecordManifest;

// The amplitude planes of the workspace and its tile figures, as the last fill left them.
struct DirectArenaWorkspaceState {
  std::span<const double> amplitude_real;  // the planes' current ranges
  std::span<const double> amplitude_imag;
  std::uint32_t point_pitch = 0;
  std::uint32_t active_point_count = 0;
  std::uint32_t tile_capacity = 0;
};

// The figures of an engine that the runtime metadata reports.
struct DirectArenaEngineFigures {
  std::uint64_t effective_tile_capacity = 0;
  std::uint64_t physical_scalar_values_per_point = 0;
  std::uint64_t hot_scalar_values_per_point = 0;
  std::uint64_t source_scalar_values_per_point = 0;
  std::uint64_t reduction_scalar_values_per_point = 0;
};

// What `fill_compiled_direct_arena_inputs` takes from the execution level besides the tile.
struct CompiledDirectArenaInputs {
  std::span<const GenericSourceRecordManifest> sources;
  // One state per source for this call; null: the engine's default source states.
  const std::span<const CrossedSpinState>* source_states = nullptr;
  // With per-call states: one factor per source multiplying its wavefunction (zero: not written);
  // empty: none.
  std::span<const std::complex<double>> source_weights;
  std::uint64_t external_leg_count = 0;
  const std::map<std::int32_t, double>* particle_masses = nullptr;  // by PDG code
  std::span<const GenericMomentumSlotManifest> momentum_slots;
  std::span<const std::uint8_t> momentum_sign_flags;  // one per leg; set: the leg is subtracted
  std::span<const double> model_scalars;              // the level's runtime parameter values
};

class CompiledDirectArenaEngine {
 public:
  virtual ~CompiledDirectArenaEngine() = default;

  // Checks, in this order, all InvalidArgument: "compiled Direct-Arena input tile has {} points,
  // expected 1..={}", "compiled Direct-Arena input has {} external legs, expected {}", "compiled
  // Direct-Arena source-state count {} does not match source count {}" (per-call states) or
  // "compiled Direct-Arena default source-state count {} does not match source count {}",
  // "compiled Direct-Arena model-scalar count {} does not match {}"; then makes the tile active and
  // writes the source wavefunctions, the momentum slots and the model scalars into the input
  // planes.
  virtual void fill_compiled_direct_arena_inputs(const ValidatedMomentumView& tile, const CompiledDirectArenaInputs& inputs) = 0;

  // Runs the full schedule (stage by stage the listed leaves, then the listed final leaves) over
  // the active points; Integrity "Direct-Arena execution recorded forbidden packet/gather/scatter/remap
  // traffic" when the profile recorded such traffic.
  virtual void check_no_forbidden_direct_traffic(std::uint32_t active_point_count) = 0;

  // Without a sector set the whole tile, as `check_no_forbidden_direct_traffic`; with one the
  // cold-bound schedules of the selected materialized sectors (InvalidArgument "compiled Direct-Arena
  // color selection cannot be empty", Integrity "compiled Direct-Arena has no cold-bound schedule
  // for materialized sector {}").
  virtual void execute_compiled_direct_arena_sector(const std::set<std::int64_t>* sectors, std::uint64_t point_count) = 0;

  // The cold-bound schedule of one helicity selector domain: the listed chunks of every stage and
  // of the amplitude stage, checked against the engine's source ownership at load. A domain that
  // already has one keeps it. An engine without helicity schedules refuses (Internal).
  virtual void bind_cold_helicity_schedule(std::uint64_t selector_domain, std::span<const std::vector<std::uint64_t>> stage_chunks,
                                           std::span<const std::uint64_t> amplitude_chunks);
  // Runs the domain's cold-bound schedule over the active tile of `point_count` points: Integrity
  // "compiled Direct-Arena has no cold-bound helicity schedule for selector domain {}", the point
  // checks of the full schedule, then its forbidden-traffic check.
  virtual void run_cold_helicity_schedule(std::uint64_t selector_domain, std::uint64_t point_count);

  virtual DirectArenaWorkspaceState workspace() const = 0;
  // The points per tile of the symmetric-group totals and of the resolved and routed evaluations.
  virtual std::uint64_t point_tile_size() const = 0;
  virtual DirectArenaEngineFigures figures() const = 0;
  // The production schedule's figures and the counters of every fill and run so far, which the
  // production traffic check reads.
  virtual const DirectArenaProfile& production_profile() const = 0;
};

}  // namespace trindle
