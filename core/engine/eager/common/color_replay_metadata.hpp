#pragma once
// The amplitude side of an eager process's colour topology replay and the colour contraction of
// its physical groups, kept in the eight "color_replay_" retained tables, rebuilt at load as the
// two records an amplitude stage carries for the other execution kinds; and the colour topology
// replay runtime that an eager lane builds from them.
//
// Under colour topology replay only representative amplitudes are computed: each replay mapping
// (a permutation of external labels) routes coherent groups of them, times a complex factor, onto
// physical amplitude groups, and the physical groups are contracted over colour, either entry by
// entry (expanded) or as one block repeated over colour components. Factor ids index the plan's
// exact-factor catalog, sequence ids its i32 and u32 sequence catalogs; ids are widened to 64 bits.

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "eager/plan/plan_v3.hpp"
#include "records/color_contraction.hpp"
#include "records/topology_replay.hpp"
#include "engine/physics/lc_topology_replay.hpp"  // CoherentAmplitudeGroup
#include "evaluator/amplitude/color_topology_replay_gather.hpp"

namespace trindle {

// A row of "color_replay_physical_groups".
struct EagerColorReplayPhysicalGroupRow {
  std::uint32_t group_id = 0;
  std::uint32_t color_sector_id = 0;
  std::uint32_t color_word_sequence_id = 0;       // u32 sequence
  std::uint32_t helicity_values_sequence_id = 0;  // i32 sequence
  std::uint32_t helicity_weight_factor_id = 0;
  bool operator==(const EagerColorReplayPhysicalGroupRow&) const = default;
};

// A row of "color_replay_routes".
struct EagerColorReplayRouteRow {
  std::uint32_t source_group_id = 0;
  std::uint32_t target_group_id = 0;
  std::uint32_t factor_id = 0;
  bool operator==(const EagerColorReplayRouteRow&) const = default;
};

// A row of "color_replay_contraction_entries": an expanded entry names physical groups and leaves
// the local indices `kEagerMissingId`; a repeated one the other way round.
struct EagerColorContractionEntryRow {
  std::uint32_t left_group_id = kEagerMissingId;
  std::uint32_t right_group_id = kEagerMissingId;
  std::uint32_t left_group_index = kEagerMissingId;
  std::uint32_t right_group_index = kEagerMissingId;
  std::uint32_t weight_factor_id = 0;
  std::uint32_t symmetry_factor_id = 0;
  bool operator==(const EagerColorContractionEntryRow&) const = default;
};

// The decoded colour replay: the amplitude manifest and the contraction of its physical groups.
using EagerColorReplayMetadata =
    std::pair<GenericColorTopologyReplayAmplitudeManifest, GenericColorContractionManifest>;

// Exact factor `id` as [real, imaginary]: Integrity "eager color replay {} is absent" (the label)
// unless `id` is below the catalog's length, "eager color replay {} is not finite" when a part is
// infinite or NaN.
std::vector<double> eager_color_replay_factor(std::span<const EagerExactFactorRow> factors, std::uint32_t id,
                                              std::string_view label);

// The real part of exact factor `id`: the errors above, then Integrity "eager color replay {} is
// not real" unless the imaginary part compares equal to 0.0 (-0.0 passes).
double eager_color_replay_real_factor(std::span<const EagerExactFactorRow> factors, std::uint32_t id,
                                      std::string_view label);

// The label pairs of permutation rows [start, end) of the two columns, in row order. The range
// lies inside both columns.
std::vector<LcTopologyReplayLabelPermutationManifest> color_replay_mapping_label_permutation(
    std::span<const std::uint32_t> representative_labels, std::span<const std::uint32_t> sector_labels,
    std::uint64_t start, std::uint64_t end);

// The per-row builders; each reads its factors first ("helicity weight", "route factor";
// "contraction weight", then "contraction symmetry"). A physical group then takes its helicities
// (`eager_i32_sequence`) and its colour word (`eager_u32_sequence`, "color replay word"); their
// errors pass on.
GenericColorTopologyReplayPhysicalGroupManifest decode_color_replay_physical_group(
    const EagerColorReplayPhysicalGroupRow& row, const EagerPlanV3& plan);
GenericColorTopologyReplayGroupRouteManifest decode_color_replay_group_route(
    const EagerColorReplayRouteRow& row, std::span<const EagerExactFactorRow> factors);
GenericColorContractionEntryManifest decode_expanded_color_contraction_entry(
    const EagerColorContractionEntryRow& row, std::span<const EagerExactFactorRow> factors);
GenericRepeatedColorContractionEntryManifest decode_repeated_color_contraction_entry(
    const EagerColorContractionEntryRow& row, std::span<const EagerExactFactorRow> factors);

// The colour replay of the plan's retained tables, or none when they declare none ("present" 0
// with every scalar 0 and no payload rows).
//
// Integrity "absent eager color replay contains retained payload rows", "eager color replay
// amplitude metadata is inconsistent", "eager color replay mappings are not canonical and
// contiguous", "eager color replay mapping range is out of bounds", "eager color replay retained
// tables contain unreachable rows", "eager color replay physical contraction is empty", "repeated
// eager color replay contraction contains physical group IDs", "expanded eager color replay
// contraction contains local indices"; Artifact "color replay permutation range overflows",
// "color replay route range overflows"; and the errors of the retained lookups, the sequences and
// the factors above.
std::optional<EagerColorReplayMetadata> decode_color_replay_metadata(const EagerPlanV3& plan);

// The checked replay an eager lane evaluates with: the gather over the physical groups (their
// contraction, the mappings with their group routes, the per-batch physical scratch and marks),
// and its own copy of the amplitude manifest it was built from.
struct ColorTopologyReplayReducer {
  ColorTopologyReplayGather gather;
  GenericColorTopologyReplayAmplitudeManifest amplitude_manifest;
};

// The colour topology replay state of an eager lane, built at load and kept by the lane for its
// lifetime (the replay evaluation moves it out for a call and back).
struct ColorTopologyReplayRuntime {
  ColorTopologyReplayReducer reducer;
  std::vector<CoherentAmplitudeGroup> coherent_groups;  // the lane's, in lane order
  std::uint64_t amplitude_count = 0;                    // A, representative amplitudes per point
  // Per representative amplitude (A entries each): two real factors, starting at 1.0, and one
  // complex value, starting at 0.0.
  std::vector<double> amplitude_scales;
  std::vector<double> amplitude_weights;
  std::vector<std::complex<double>> amplitude_values;
};

// The runtime of the plan's colour replay over the lane's coherent groups, with `amplitude_count`
// representative amplitudes per point; none without a colour replay. The decoding's errors, then
// those of `build_color_topology_replay_gather`, pass on; Integrity "color topology replay reducer
// lost its amplitude manifest" when the gather comes back without the replay.
std::optional<ColorTopologyReplayRuntime> build_color_topology_replay_runtime(
    const EagerPlanV3& plan, std::span<const CoherentAmplitudeGroup> coherent_groups, std::uint32_t amplitude_count);

}  // namespace trindle
