// Replay targets: under topology replay, construction builds amplitudes only for some colour
// sectors and every selected public LC flow is obtained at run time by replaying one of them,
// its external sources permuted, their momenta signed and its amplitude multiplied by an exact
// phase. Also the per-slot momentum sign every source enters with, and the selection of public
// LC flows. Failures are InvalidArgument; the lookups' messages carry the labels named below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "recurrence/construct/catalog_views.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// How one construction sector is replayed: the permutation of external source slots, the
// materialized sector of its partition (the sector itself when implicit) and the phase.
struct ConstructionReplayEntry {
  std::vector<std::uint32_t> source_permutation;
  std::uint32_t materialized_sector = 0;
  ExactComplexRational phase;
  friend bool operator==(const ConstructionReplayEntry&, const ConstructionReplayEntry&) = default;
};

// One replay target per selected public LC flow, in their order; none under all-flow union, nor
// under contracted colour union without replay partitions.
std::vector<RecurrenceReplayTarget> build_replay_targets(RecurrenceStrategy layout, const RecurrenceProcess& process,
                                                         const ProcessCatalogView& catalogs);

// Every public LC flow, or under `selected_flow_mode` 1 those whose IDs are selected, in row order:
// "header.selected_flow_mode must be zero or one, found {}".
std::vector<std::reference_wrapper<const BuilderPublicFlowRow>> select_public_lc_flows(const RecurrenceProcess& process);

// The one momentum sign of the states of external source `slot`: "source slot {} has an invalid
// momentum-sign contract", "source slot {} has helicity-dependent momentum crossing".
std::int32_t external_source_momentum_signs(const BuilderExternalLegRow& source, std::uint32_t slot,
                                            std::span<const BuilderSourceStateRow> source_states);

// The replay target `index` of `flow`: its construction sector's replay re-expressed in the flow's
// source order (Q[i] = P[C[i]]) with the relative momentum sign of every position.
RecurrenceReplayTarget public_lc_flow_replay_permutation(const BuilderPublicFlowRow& flow, std::uint64_t index,
                                                         const std::map<std::uint32_t, ConstructionReplayEntry>& entries,
                                                         const RecurrenceProcess& process,
                                                         std::span<const std::int32_t> momentum_signs);

// sign[i] x sign[permutation[i]]: "representative source momentum sign is absent", "public source
// momentum sign is absent".
std::int32_t next_relative_source_sign(std::size_t i, std::span<const std::uint32_t> permutation,
                                       std::span<const std::int32_t> momentum_signs);

}  // namespace trindle
