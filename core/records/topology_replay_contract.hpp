// LC and colour topology replay contracts: a replay evaluates one representative colour sector per
// group and obtains every other sector of the group by permuting the external legs and multiplying
// by a fixed real factor; sectors outside every group are evaluated directly as residual sectors.
// These operations turn the manifests into the checked, regrouped contract the runtime uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace trindle {

struct ColorTopologyReplayManifest;
struct LcTopologyReplayManifest;
struct LcTopologyReplayProofManifest;

struct LcTopologyReplayEntry {
  std::array<double, 2> factor{};  // real, imaginary
  std::int64_t sector_id = 0;
  std::int64_t materialized_sector_id = 0;
  double weight = 0;
  std::int8_t sign = 1;
  bool residual = false;

  bool operator==(const LcTopologyReplayEntry&) const = default;
};

// Pairs (representative leg, sector leg) of zero-based external-leg positions, ascending, without
// the pairs whose legs are equal; empty for the identity.
using LcLabelPermutation = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

using SectorIdSet = std::set<std::int64_t>;

struct LcTopologyReplayContract {
  // One mapping per distinct label permutation, ascending; entries[i] belong to
  // label_permutations[i], sorted by sector id.
  std::vector<LcLabelPermutation> label_permutations;
  std::vector<std::vector<LcTopologyReplayEntry>> entries;
  // The groups' materialized sectors and the residual sectors.
  SectorIdSet materialized_sector_ids;

  bool enabled() const noexcept { return !label_permutations.empty(); }
};

// The contract of an LC replay; none, or a disabled version 1 manifest, is the empty contract.
// Compatibility for an unsupported contract version, InvalidArgument for every other refusal.
LcTopologyReplayContract load_lc_topology_replay_contract(const std::optional<LcTopologyReplayManifest>& manifest);

// The contract of a colour replay of an artifact of `color_accuracy`: bound to "nlc" or "full"
// and contract version 3 (Artifact), then loaded as an LC replay of version 2.
LcTopologyReplayContract load_color_topology_replay_contract(const std::optional<ColorTopologyReplayManifest>& manifest,
                                                             std::string_view color_accuracy);

// The ids as a set: InvalidArgument "{label} contain duplicates or negative ids" otherwise.
SectorIdSet collect_sector_id_set(std::span<const std::int64_t> ids, std::string_view label);

// A version 2 group's proof: present, "proven", with a non-empty algorithm and a lowercase
// SHA-256 digest text (InvalidArgument).
void check_lc_topology_replay_proof(const std::optional<LcTopologyReplayProofManifest>& proof);

}  // namespace trindle
