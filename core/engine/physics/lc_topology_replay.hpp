// LC topology replay bound to the resolved physics of a process.
//
// A leading-colour artifact may evaluate only its materialized colour sectors and obtain every
// other physical sector by replay: the materialized sector's amplitude at momenta whose legs are
// permuted by a label permutation stands for the sector that the permutation reaches. The replay
// contract (records/topology_replay_contract.hpp) says which sector is replayed by which
// permutation; this header binds that contract to the process's helicities and LC colour flows:
// for every resolved component (helicity position h, colour position k; resolved index h × C + k)
// from which materialized component, under which mapping and with which real factor its value
// comes. Every failure is a TrindleError; nothing is cached when a build fails.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "records/topology_replay_contract.hpp"

namespace trindle {

struct ResolvedPhysicsMetadata;

// One coherent group of amplitude roots, as the amplitude stage builds it: the sectors it
// evaluates, the physics reduction group it realizes and its two raw-sum weights.
struct CoherentAmplitudeGroup {
  std::vector<std::uint64_t> root_positions;
  std::vector<std::int64_t> color_sector_ids;  // ascending
  std::int64_t group_id = 0;
  double helicity_raw_sum_weight = 0;
  double all_sector_raw_sum_weight = 0;

  bool operator==(const CoherentAmplitudeGroup&) const = default;
};

// The computed colour a materialized sector evaluates and its colour-only weight.
struct ReplaySectorBinding {
  std::uint64_t color_position = 0;
  double color_weight = 0;

  bool operator==(const ReplaySectorBinding&) const = default;
};
using ReplaySectorBindings = std::map<std::int64_t, ReplaySectorBinding>;

// One contribution to a target resolved component: the value of resolved component `source`,
// evaluated under mapping `mapping`, times `factor`.
struct ReplayRouteEntry {
  std::uint64_t mapping = 0;
  std::uint64_t source = 0;
  double factor = 0;

  bool operator==(const ReplayRouteEntry&) const = default;
};

// The routes of every resolved component, indexed by its resolved index h × C + k. Immutable once
// built; shared by reference count.
struct ResolvedLcTopologyReplay {
  std::vector<std::vector<ReplayRouteEntry>> routes_by_target;
  std::uint64_t color_count = 0;  // C

  bool operator==(const ResolvedLcTopologyReplay&) const = default;
};

// Which computed colour each materialized sector of `contract` evaluates, from the reduction
// groups that the coherent groups realize. Only the contract's materialized sector ids are read.
// Artifact "LC topology replay is missing physics reduction group {}", "LC topology replay coherent
// group {} has {} computed color representatives, expected one", "LC topology replay coherent group
// {} has no positive helicity/color weight", "... has no positive color-only weight", "LC topology
// replay materialized sector {} maps to inconsistent computed colors or weights", "LC topology
// replay materialized sector {} is absent from the amplitude groups".
ReplaySectorBindings build_topology_replay_coherent_groups(const LcTopologyReplayContract& contract,
                                                           const ResolvedPhysicsMetadata& metadata,
                                                           std::span<const CoherentAmplitudeGroup> groups);

// The routes by target of the replay given by the parallel lists `mappings` and `routes` of a
// contract, over the bindings just built: helicity replay, relabelled and expanded LC flow words,
// and the check that the physical sectors cover every colour component exactly once. The
// messages are those of the contract's resolution (Artifact, and Compatibility for a replayed
// helicity vector or LC flow word that the physics lacks).
ResolvedLcTopologyReplay resolve_lc_topology_replay(const ResolvedPhysicsMetadata& metadata,
                                                    std::span<const LcLabelPermutation> mappings,
                                                    std::span<const std::vector<LcTopologyReplayEntry>> routes,
                                                    const ReplaySectorBindings& bindings);

// A label permutation whose pairs are in range and one-to-one on each side, and whose
// representative labels are its sector labels. Artifact "LC topology replay public-label mapping
// references an out-of-range external leg", "... is not one-to-one", "... is not a permutation of
// its support".
void check_public_label_mapping(const LcLabelPermutation& permutation, std::uint64_t leg_count);

// The word with every one-based label x that the permutation names as representative x − 1
// replaced by its sector label + 1; 0 and unnamed labels stay.
std::vector<std::uint64_t> relabel_lc_flow_word(std::span<const std::uint64_t> word, const LcLabelPermutation& permutation);

// The public flow words a replayed sector of weight `weight` stands for: the word for weight 1,
// the word and its trace reflection (the first label kept, the rest reversed) for the folded
// weight 2 when they differ (tolerance 1e-12 both). Compatibility "resolved LC topology replay
// cannot expand sector weight {}; ..." for any other weight.
std::vector<std::vector<std::uint64_t>> expand_public_flow_words(std::span<const std::uint64_t> word, double weight);

}  // namespace trindle
