// The colour topology replay of a compiled amplitude stage: amplitudes are evaluated for the
// materialized coherent groups only, and every physical colour group is obtained by relabelling.
// Each mapping names a permutation of external-leg labels and routes every physical group to one
// materialized source group with a complex factor; the contracted colour sum runs over the
// physical groups.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/color_contraction.hpp"
#include "records/topology_replay.hpp"
#include "records/topology_replay_contract.hpp"  // LcLabelPermutation
#include "evaluator/amplitude/contraction_blocks.hpp"

namespace trindle {

// One physical group filled from a materialized coherent group.
struct ColorReplayRoute {
  std::complex<double> factor;
  std::uint64_t source = 0;  // coherent group position
  std::uint64_t target = 0;  // physical group position

  bool operator==(const ColorReplayRoute&) const = default;
};

struct ColorReplayMapping {
  LcLabelPermutation label_moves;         // zero-based (representative, sector) pairs, not fixed points
  std::vector<ColorReplayRoute> routes;   // by target

  bool operator==(const ColorReplayMapping&) const = default;
};

struct ColorTopologyReplayGather {
  // One group per physical group: its position as identifier and only member, its colour sector
  // and its helicity weight as both raw-sum weights.
  std::vector<CoherentAmplitudeGroup> physical_groups;
  std::vector<std::vector<std::int32_t>> physical_helicities;
  std::vector<std::vector<std::uint64_t>> physical_color_words;
  GenericColorContraction contraction;  // over the physical groups
  std::vector<ColorReplayMapping> mappings;
  // Per-batch scratch: P × R physical amplitudes, point-major, and one flag per physical group.
  std::vector<std::complex<double>> physical_amplitudes;
  std::vector<std::uint8_t> materialized;

  std::uint64_t physical_group_count() const noexcept { return physical_groups.size(); }
};

// None without a replay. Artifact for every refusal of the replay itself; the contraction's own
// errors pass on.
std::optional<ColorTopologyReplayGather> build_color_topology_replay_gather(
    const std::optional<GenericColorContractionManifest>& contraction,
    const std::optional<GenericColorTopologyReplayAmplitudeManifest>& replay, std::span<const CoherentAmplitudeGroup> groups);

// The label moves of every mapping of the replay `gather`, in mapping order (an empty list stays
// empty); none without a replay. The loaders compare them with the amplitude gather mappings.
std::optional<std::vector<LcLabelPermutation>> clone_optional_complex_vectors(const ColorTopologyReplayGather* gather);

// The moves of a label permutation of one-based labels, ascending. Artifact "color topology replay
// label permutations use one-based labels", "... label permutation is not one-to-one", "... label
// permutation is not a permutation".
LcLabelPermutation validate_replay_label_permutation(std::span<const LcTopologyReplayLabelPermutationManifest> entries);

}  // namespace trindle
