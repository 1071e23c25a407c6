#pragma once
// The topology replay contract an eager runtime container keeps in its five "lc_replay_" retained
// tables (which colour sectors are computed, which are replayed from a representative sector
// through a permutation of external labels, with which signed factor), rebuilt at load as the
// replay manifest records that execution manifests carry for the other execution kinds, so that
// one contract loader serves every kind.
//
// The tables hold one replay, of one kind: LC topology replay or colour topology replay. A decoder
// asked for the other kind finds nothing; so does every decoder when the tables declare no replay.

#include <cstdint>
#include <optional>
#include <string_view>

#include "eager/plan/plan_v3.hpp"
#include "records/topology_replay.hpp"

namespace trindle {

// The "replay_kind" scalar of "lc_replay_metadata" (0 goes with an absent replay).
enum class EagerReplayKind : std::uint8_t { Lc = 1, Color = 2 };

// The replay of `kind` that `tables` (the plan's retained tables) declare, or none: none when they
// declare no replay ("present" 0, with no payload), or a replay of the other known kind. The
// sequences, exact factors and proof strings come from the plan's catalogs.
//
// Integrity "eager topology replay has an unknown replay kind", "eager LC topology replay metadata
// has an invalid presence contract", "absent eager topology replay has a nonzero replay kind",
// "absent eager LC topology replay has retained payload rows", "eager LC replay partition members
// are not canonical and contiguous", "eager LC replay member range is out of bounds", "eager LC
// replay permutations are not canonical and contiguous", "eager LC replay permutation range is out
// of bounds", "eager LC replay sign does not fit i8", "eager LC replay factor is absent", "eager LC
// replay retained tables contain unreachable rows"; Artifact "LC replay member range overflows",
// "LC replay permutation range overflows"; and the errors of the retained lookups, the u32
// sequences ("LC physical sectors", "LC materialized sectors") and the proof strings ("LC replay
// proof algorithm", "LC replay proof digest").
std::optional<LcTopologyReplayManifest> decode_lc_replay_metadata(const EagerPlanV3& plan,
                                                                  const EagerRetainedTables& tables,
                                                                  EagerReplayKind kind);

// The colour topology replay of the tables: the decoding above for the colour kind, as a contract
// of version 3 bound to `color_accuracy` (the execution manifest's colour accuracy, copied).
std::optional<ColorTopologyReplayManifest> decode_color_topology_replay_metadata(const EagerPlanV3& plan,
                                                                                 const EagerRetainedTables& tables,
                                                                                 std::string_view color_accuracy);

}  // namespace trindle
