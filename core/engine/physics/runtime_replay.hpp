// The LC topology replay of a loaded compiled execution level, and the rebinding of a loaded
// execution tree for a process alias.
//
// A level caches its resolved replay and its most recent selection; both are built on first use
// and shared by reference count, so a holder keeps its copy when the level's cache is emptied.
// Every rebinding that can change the replay (new resolved physics, relabelled mappings, remapped
// reduction overrides) empties both caches. A level is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/selections.hpp"

namespace trindle {

struct CompiledExecution;

// The level's cached replay, or the replay built from its contract, the metadata and its amplitude
// stage's coherent groups with the mappings in force, then cached. Artifact "LC topology replay
// requires a loaded compiled amplitude stage" without an amplitude stage; the builders' errors pass
// on and nothing is cached.
std::shared_ptr<const ResolvedLcTopologyReplay> prepare_lc_topology_replay(CompiledExecution& execution,
                                                                           const ResolvedPhysicsMetadata& metadata);

// The selection of the checked helicity and colour ids (none: the whole axis) over `replay`, with
// the materialized sectors and, where the sector's own runtime can compute the group's totals, a
// direct total plan for every source group; answered from the level's cache when the request is
// the cached one. The id resolution's errors pass on; Artifact "LC topology replay requires a
// loaded compiled amplitude stage", InvalidArgument "resolved shape overflows usize", Integrity "LC
// topology replay selected unknown materialized color {}", "LC topology replay has no materialized
// sector for color {}". A failure leaves the cache as it was.
std::shared_ptr<const LcTopologyReplaySelection> select_lc_topology_replay(
    CompiledExecution& execution, const ResolvedPhysicsMetadata& metadata, const ResolvedLcTopologyReplay& replay,
    const std::optional<CheckedSelection>& helicity_ids, const std::optional<CheckedSelection>& color_ids);

// The materialized sectors that compute the given colours. Artifact "LC topology replay requires a
// loaded compiled amplitude stage"; Integrity "LC topology replay selected unknown materialized
// color {}", "LC topology replay color {} has no materialized sector".
std::set<std::int64_t> topology_replay_materialized_sectors(CompiledExecution& execution,
                                                            const ResolvedPhysicsMetadata& metadata,
                                                            const CheckedSelection& color_ids);

// ---------------------------------------------------------------------------------------------
// Rebinding for a process alias, in the order runtime assembly applies it.

// Old id to new id.
using AliasIdMap = std::map<std::string, std::string, std::less<>>;

// Binds `metadata` to the level and, recursively, to every nested level without a reduction
// override; a nested level with one gets metadata of its own, built from a copy of the physics with
// the override as its reduction (the build's errors pass on).
void bind_runtime_physics_metadata(CompiledExecution& execution, std::shared_ptr<const ResolvedPhysicsMetadata> metadata);

// Relabels the level's LC replay mappings through the alias permutation `permutation` (each pair
// (r, s) of the base permutations becomes (π[r], π[s])), after the helicity-sum and helicity-
// selector levels; a level without LC replay only checks. Artifact "process alias has an invalid
// public-label permutation for LC topology replay" unless π is a permutation of the level's legs.
void apply_alias_label_permutation(CompiledExecution& execution, std::span<const std::uint64_t> permutation);

// Renames the ids of the reduction overrides of the level and every nested level. Integrity
// "reduction override representative helicity {} is absent from alias remapping", "... representative
// color {} ...", "... physical helicity {} ...", "... physical color {} ...".
void remap_runtime_reduction_overrides(CompiledExecution& execution, const AliasIdMap& helicity_ids,
                                       const AliasIdMap& color_ids);

// Installs the PDG codes as the external PDG order of the level and every nested level.
void set_runtime_external_pdg_order(CompiledExecution& execution, std::span<const std::int32_t> codes);

}  // namespace trindle
