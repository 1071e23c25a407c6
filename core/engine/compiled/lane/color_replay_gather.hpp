// The colour topology replay gather of an amplitude stage at run time: the preparation of its
// physical amplitude scratch for a batch, the gather of one evaluation of the representative rows
// into the physical groups that a mapping routes them to, and the resolved reduction of the
// materialized physical groups per helicity. Nothing here depends on the compiled execution level,
// so every lane that evaluates representative rows can drive the same gather.
//
// Calling order for one batch: `check_color_topology_replay_gather`, one gather per mapping in
// mapping order, then a total reduction over the physical buffer or
// `reduce_color_topology_replay`. A failed gather leaves the flags set so far; the batch is then
// abandoned.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/native_runtime/execution_lanes.hpp"  // ResolvedValues, RouteSelection
#include "engine/physics/resolved_metadata.hpp"
#include "evaluator/amplitude/amplitude_stage.hpp"

namespace trindle {

// Integrity "color topology replay was requested without its amplitude gather".
[[noreturn]] void err_color_replay_without_gather();

// The stage's gather, or the failure above.
ColorTopologyReplayGather& color_replay_gather_of(GenericAmplitudeStage& stage);

// Sizes the physical buffer to P × R zeros and clears every materialized flag. InvalidArgument
// "color topology replay physical amplitude shape overflows usize".
void check_color_topology_replay_gather(GenericAmplitudeStage& stage, std::uint64_t points);

// Gathers `rows` (P × output count values, point-major) through mapping `mapping` into the
// physical groups. InvalidArgument "eager amplitude output dimensions overflow", "eager amplitude
// output buffer has length {}, expected {}"; then as `gather_color_topology_replay_rows`.
void gather_color_topology_replay(GenericAmplitudeStage& stage, std::span<const std::complex<double>> rows,
                                  std::uint64_t points, std::uint64_t mapping);

// The gather of rows whose shape the caller has checked. Integrity "color topology replay requested
// an unknown external-label mapping", "color topology replay physical amplitude scratch is invalid",
// "color topology replay target row range exceeds its physical scratch", "color topology replay
// attempted to materialize a physical group twice". With no points the targets are still marked.
void gather_color_topology_replay_rows(GenericAmplitudeStage& stage, std::span<const std::complex<double>> rows,
                                       std::uint64_t points, std::uint64_t mapping);

// The gather of one tile of split amplitude planes (plane m of tile point k at m × pitch + k) into
// the physical rows [first_row, first_row + n), with the checks above. The tile at row 0 marks
// each target; a later tile requires it marked (Integrity "color topology replay direct tiles
// arrived out of order").
void gather_color_topology_replay_planes(GenericAmplitudeStage& stage, std::span<const double> real,
                                         std::span<const double> imag, std::uint64_t pitch, std::uint64_t first_row,
                                         std::uint64_t n, std::uint64_t mapping);

// Integrity "color topology replay did not materialize every physical amplitude group" unless
// every flag is set (after the gather check).
void check_color_replay_materialized(GenericAmplitudeStage& stage);

// The colour component positions of a selection (`resolve_selected_id_positions`, "color
// component").
void resolve_selected_color_positions(RouteSelection colors, const ResolvedPhysicsMetadata& metadata,
                                      std::vector<std::uint64_t>& positions);

// The helicity rows physical group `group` stands for, with weights normalized to sum 1: its own
// configuration and, for a reuse weight of 2, the negated one when that differs. Artifact "color
// topology replay has an unsupported helicity reuse weight", "color topology replay physical
// helicity is absent from public metadata", "color topology replay physical helicity has no
// positive weight".
void assign_physical_helicities(const ColorTopologyReplayGather& gather, std::uint64_t group,
                                const ResolvedPhysicsMetadata& metadata, std::vector<PositionWeight>& out);

// The resolved values (P × H × C, C at most the one contracted component) of the materialized
// physical groups: every contraction entry's real part weighted onto the helicity rows of its left
// group. The failures of the physical helicity assignments and of the contraction are Artifact or
// Integrity as documented at their checks; Selector "color topology replay exposes one contracted
// color component" for another colour position.
ResolvedValues reduce_color_topology_replay(GenericAmplitudeStage& stage, std::uint64_t points,
                                            const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                            RouteSelection colors, double normalization);

}  // namespace trindle
