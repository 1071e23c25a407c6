// The topology replays of a compiled execution level: the colour topology replay (contracted
// colour; the amplitude stage runs once per external-label mapping on permuted momenta and its
// representative rows are gathered into the physical groups), and the LC topology replay (each
// selected source group of LC colour flows evaluated through its materialized sector, route by
// route, resolved or directly on the compiled Direct-Arena planes).
//
// Every route runs on the calling thread with exclusive access to the level and its nested
// levels; the level's replay buffers are lent to a call and put back on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/compiled/lane/compiled_route.hpp"

namespace trindle {

struct ReplaySelectionEntry;
struct LcTopologyReplaySelection;

// The metadata and the replay selection of one LC replay call, held for the call.
struct LcReplayCall {
  std::shared_ptr<const ResolvedPhysicsMetadata> metadata;
  std::shared_ptr<const LcTopologyReplaySelection> selection;
};

// The level's resolved metadata and its LC topology replay selection for `helicities` and
// `colors`; InvalidArgument `kMissingResolvedPhysicsText` without metadata, then the replay's own
// preparation and selection failures.
LcReplayCall begin_lc_replay_call(CompiledExecution& execution, RouteSelection helicities, RouteSelection colors);

// The label permutation of mapping `mapping`; Integrity "LC topology replay selection references an
// unknown mapping" past the level's table.
const LcLabelPermutation& lc_replay_mapping(const CompiledExecution& execution, std::uint64_t mapping);

// Runs the level on `view` (the generic DAG, or the compiled Direct-Arena route tile by tile) and
// gathers its representative rows through mapping `mapping`. The gather's and the runs' failures
// pass on; Integrity "compiled color replay selected an incomplete Direct-Arena runtime",
// "color topology replay direct amplitude width is inconsistent".
void evaluate_compiled_direct_arena_routed(CompiledExecution& execution, const ValidatedMomentumView& view,
                                           std::uint64_t mapping);

// One total per point of the colour topology replay. InvalidArgument "color topology replay output
// shape is inconsistent"; Integrity "color topology replay has no executable amplitude stage".
void evaluate_color_topology_replay_total(CompiledExecution& execution, const ValidatedMomentumView& view,
                                          std::span<double> totals);

// The resolved values of the colour topology replay. Artifact "color topology replay requires
// resolved physics metadata".
ResolvedValues evaluate_color_topology_replay_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                       RouteSelection helicities, RouteSelection colors);

// The resolved values of the LC topology replay: every selected source group evaluated on its
// routes' permuted momenta, in chunks of max(1, 2048 / P) routes, and projected onto the selection.
ResolvedValues evaluate_lc_topology_replay_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                    RouteSelection helicities, RouteSelection colors);

// The per-point totals of the LC topology replay computed on compiled Direct-Arena routes: true
// with every total written, or false (declined, nothing written) when a source of the selection
// has no compiled Direct-Arena to run on. Integrity "routed replay totals length {} differs from
// {}" when `totals` does not hold one value per point.
bool evaluate_compiled_topology_replay_routed(CompiledExecution& execution, const ValidatedMomentumView& view,
                                              RouteSelection helicities, RouteSelection colors, std::span<double> totals);

// Adds the routed values of one mapping of one source into `routed` (P × `width` values): the
// source's `components` resolved slots (helicities × colours of the source's selections) computed
// on `execution`'s compiled Direct-Arena planes, restricted to `sectors` when given, and added
// through `routes` with their weights.
void evaluate_routed_replay_source(CompiledExecution& execution, const ValidatedMomentumView& view,
                                   RouteSelection helicities, RouteSelection colors, const SectorIdSet* sectors,
                                   std::span<const ReplaySelectionEntry> routes, std::uint64_t components,
                                   std::uint64_t width, std::uint64_t points, std::span<double> routed);

}  // namespace trindle
