/*
 * Builds the gather that carries amplitudes of materialized coherent groups over to the full set
 * of physical groups, by routes that each hold a source, a target and a complex factor. The public
 * builder checks the header, indexes the materialized groups by id, creates the physical groups
 * with their colour contraction, and then converts each mapping. Conversion replaces manifest ids
 * by positions and one-based labels by zero-based moves, so later use needs no lookups. Any
 * inconsistency throws an Artifact error and no partial gather is returned.
 */
#include "evaluator/amplitude/color_topology_replay_gather.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/error.hpp"
#include "evaluator/amplitude/generic_color_contraction.hpp"

namespace trindle {
namespace {

[[noreturn]] void refuse_replay_gather(const char* message) { throw TrindleError::artifact(message); }

// A group's id must equal its position in the list, which is what lets a route's target id serve
// directly as an index. The weight must be finite and strictly positive, so NaN and zero are both
// refused.
bool physical_group_metadata_valid(const GenericColorTopologyReplayPhysicalGroupManifest& group, std::uint64_t position) {
  return group.group_id >= 0 && static_cast<std::uint64_t>(group.group_id) == position && group.color_sector_id >= 0 &&
         !group.helicities.empty() && !group.color_word.empty() && std::isfinite(group.helicity_weight) &&
         group.helicity_weight > 0.0;
}

// `covered` collects the targets of every mapping: each mapping materializes only some physical
// groups, and together the mappings must reach all of them.
ColorReplayMapping build_replay_mapping(const GenericColorTopologyReplayMappingManifest& mapping,
                                        const std::map<std::int64_t, std::uint64_t>& sources, std::uint64_t physical_count,
                                        std::vector<std::uint8_t>& covered) {
  ColorReplayMapping out;
  out.label_moves = validate_replay_label_permutation(mapping.label_permutation);
  if (mapping.group_routes.empty()) refuse_replay_gather("color topology replay mapping contains no amplitude routes");
  // These flags are fresh for each mapping, so different mappings may reuse a source or reach the
  // same target; only covered outlives the call.
  std::vector<std::uint8_t> source_used(sources.size(), 0), target_used(physical_count, 0);
  out.routes.reserve(mapping.group_routes.size());
  for (const GenericColorTopologyReplayGroupRouteManifest& route : mapping.group_routes) {
    const auto source = sources.find(route.source_group_id);
    if (source == sources.end()) refuse_replay_gather("color topology replay route names an unknown materialized group");
    // The sign is tested before the cast, which would turn a negative id into a huge unsigned one.
    if (route.target_group_id < 0 || static_cast<std::uint64_t>(route.target_group_id) >= physical_count) {
      refuse_replay_gather("color topology replay route names an unknown physical group");
    }
    if (route.factor.size() != 2 || !std::isfinite(route.factor[0]) || !std::isfinite(route.factor[1])) {
      refuse_replay_gather("color topology replay amplitude factor must be finite complex data");
    }
    const std::uint64_t target = static_cast<std::uint64_t>(route.target_group_id);
    // Within one mapping a source feeds at most one target and a target has at most one source. A
    // zero factor is refused as well, because its target would count as covered yet receive
    // nothing.
    if ((route.factor[0] == 0.0 && route.factor[1] == 0.0) || source_used[source->second] != 0 || target_used[target] != 0) {
      refuse_replay_gather("color topology replay amplitude routes are not a bijection");
    }
    source_used[source->second] = 1;
    target_used[target] = 1;
    covered[target] = 1;
    out.routes.push_back({{route.factor[0], route.factor[1]}, source->second, target});
  }
  // Routes end up in ascending target order. With materialized ids 10 and 20 at positions 0 and 1,
  // routes 10 to 1 and 20 to 0 are stored as source 1 to target 0, then source 0 to target 1.
  std::stable_sort(out.routes.begin(), out.routes.end(),
                   [](const ColorReplayRoute& a, const ColorReplayRoute& b) { return a.target < b.target; });
  return out;
}

}  // namespace

// Returns only the labels that move, zero-based and sorted. Entries 1 to 2, 2 to 1 and 3 to 3 give
// {0, 1} and {1, 0}; an empty list yields no moves, which is the identity.
LcLabelPermutation validate_replay_label_permutation(std::span<const LcTopologyReplayLabelPermutationManifest> entries) {
  std::set<std::uint64_t> representatives, sectors;
  LcLabelPermutation moves;
  for (const LcTopologyReplayLabelPermutationManifest& e : entries) {
    // Zero has to be refused before the subtraction below, where it would wrap around.
    if (e.representative_label == 0 || e.sector_label == 0) {
      refuse_replay_gather("color topology replay label permutations use one-based labels");
    }
    if (!representatives.insert(e.representative_label).second || !sectors.insert(e.sector_label).second) {
      refuse_replay_gather("color topology replay label permutation is not one-to-one");
    }
    if (e.representative_label != e.sector_label) moves.emplace_back(e.representative_label - 1, e.sector_label - 1);
  }
  // One-to-one is not sufficient: 1 to 2 with 2 to 3 passes the checks above, but {1, 2} and {2,
  // 3} differ, so the labels do not map onto themselves. Fixed labels take part in this comparison
  // too.
  if (representatives != sectors) refuse_replay_gather("color topology replay label permutation is not a permutation");
  std::sort(moves.begin(), moves.end());
  return moves;
}

std::optional<ColorTopologyReplayGather> build_color_topology_replay_gather(
    const std::optional<GenericColorContractionManifest>& contraction,
    const std::optional<GenericColorTopologyReplayAmplitudeManifest>& replay, std::span<const CoherentAmplitudeGroup> groups) {
  if (!replay) return std::nullopt;
  const GenericColorTopologyReplayAmplitudeManifest& r = *replay;
  if (r.contract_version != 1 || r.physical_groups.empty() || r.physical_groups.size() != r.physical_group_count ||
      r.mappings.empty()) {
    refuse_replay_gather("color topology replay amplitude gather has an invalid header");
  }
  // Routes name materialized groups by id, while the gather stores their positions in groups. A
  // repeated id would make that lookup ambiguous.
  std::map<std::int64_t, std::uint64_t> sources;
  for (std::uint64_t i = 0; i < groups.size(); ++i) {
    if (!sources.emplace(groups[i].group_id, i).second) {
      refuse_replay_gather("color topology replay materialized coherent-group ids are not unique");
    }
  }
  ColorTopologyReplayGather gather;
  const std::uint64_t physical_count = r.physical_groups.size();
  gather.physical_groups.reserve(physical_count);
  gather.physical_helicities.reserve(physical_count);
  gather.physical_color_words.reserve(physical_count);
  for (std::uint64_t i = 0; i < physical_count; ++i) {
    const GenericColorTopologyReplayPhysicalGroupManifest& group = r.physical_groups[i];
    if (!physical_group_metadata_valid(group, i)) refuse_replay_gather("color topology replay physical coherent-group metadata is invalid");
    // The sole root position of each physical group is its own index, so the contraction addresses
    // gathered physical amplitudes and not the stage's roots. Both raw-sum weights take the same
    // helicity weight.
    gather.physical_groups.push_back({{i}, {group.color_sector_id}, group.group_id, group.helicity_weight, group.helicity_weight});
    gather.physical_helicities.push_back(group.helicities);
    gather.physical_color_words.push_back(group.color_word);
  }
  // Built over the physical groups, not the materialized ones passed in. A replay without a
  // contraction is an error here, whereas a stage without replay may lack one.
  std::optional<GenericColorContraction> built = build_generic_color_contraction(contraction, gather.physical_groups);
  if (!built) refuse_replay_gather("color topology replay requires a complete NLC/full color contraction");
  gather.contraction = std::move(*built);
  gather.mappings.reserve(r.mappings.size());
  // Shared by all mappings, as a single mapping may reach only part of the physical groups; the
  // check after the loop looks at their union.
  std::vector<std::uint8_t> covered(physical_count, 0);
  for (const GenericColorTopologyReplayMappingManifest& mapping : r.mappings) {
    gather.mappings.push_back(build_replay_mapping(mapping, sources, physical_count, covered));
  }
  if (std::find(covered.begin(), covered.end(), 0) != covered.end()) {
    refuse_replay_gather("color topology replay amplitude routes do not cover every physical group");
  }
  return gather;
}

// Copies just the label moves, one list per mapping in mapping order, so the result does not
// depend on the gather's lifetime. A null gather gives no value, which stays distinct from a list
// of empty moves.
std::optional<std::vector<LcLabelPermutation>> clone_optional_complex_vectors(const ColorTopologyReplayGather* gather) {
  if (gather == nullptr) return std::nullopt;
  std::vector<LcLabelPermutation> mappings;
  mappings.reserve(gather->mappings.size());
  for (const ColorReplayMapping& mapping : gather->mappings) mappings.push_back(mapping.label_moves);
  return mappings;
}

}  // namespace trindle
