#include "engine/physics/lc_topology_replay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/error.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "json/json_value.hpp"

namespace trindle {
namespace {

constexpr double kReplayWeightTolerance = 1e-12;

bool is_computed_color(const ColorComponent& component) {
  const auto* flow = std::get_if<LcColorFlow>(&component);
  return flow == nullptr || flow->computed;
}

bool finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

std::uint64_t replay_color_position(const ResolvedPhysicsMetadata& metadata, const std::string& id) {
  const auto position = metadata.color_position(id);
  TRINDLE_INVARIANT(position.has_value(), "colour id of a validated reduction group");
  return *position;
}

std::uint64_t replay_helicity_position(const ResolvedPhysicsMetadata& metadata, const std::string& id) {
  const auto position = metadata.helicity_position(id);
  TRINDLE_INVARIANT(position.has_value(), "helicity id of a validated reduction group");
  return *position;
}

template <typename T>
std::string bracketed(const std::vector<T>& values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}

// The helicity member set of every reduction group, ascending; fails when a group list or either
// member set is empty.
std::set<std::uint64_t> replay_helicity_members(const ResolvedPhysicsMetadata& metadata) {
  std::set<std::uint64_t> helicities;
  std::set<std::uint64_t> colors;
  for (const auto& [id, group] : metadata.groups_by_evaluator_id) {
    for (const std::string& h : group.physical_helicity_ids) helicities.insert(replay_helicity_position(metadata, h));
    for (const std::string& c : group.physical_color_ids) colors.insert(replay_color_position(metadata, c));
  }
  if (helicities.empty() || colors.empty()) {
    throw TrindleError::artifact("LC topology replay has no materialized resolved members");
  }
  return helicities;
}

}  // namespace

ReplaySectorBindings build_topology_replay_coherent_groups(const LcTopologyReplayContract& contract,
                                                           const ResolvedPhysicsMetadata& metadata,
                                                           std::span<const CoherentAmplitudeGroup> groups) {
  ReplaySectorBindings bindings;
  const ProcessPhysics& physics = metadata.physics;
  for (const CoherentAmplitudeGroup& group : groups) {
    if (group.color_sector_ids.empty()) continue;
    const ReductionGroup* reduction = metadata.reduction_group(group.group_id);
    if (reduction == nullptr) fail(ErrorKind::Artifact, "LC topology replay is missing physics reduction group {}", group.group_id);
    std::set<std::uint64_t> kept;
    for (const std::string& id : reduction->physical_color_ids) {
      const std::uint64_t position = replay_color_position(metadata, id);
      if (is_computed_color(physics.color_components[position])) kept.insert(position);
    }
    if (kept.size() != 1) {
      fail(ErrorKind::Artifact, "LC topology replay coherent group {} has {} computed color representatives, expected one",
           group.group_id, kept.size());
    }
    if (!finite_positive(group.helicity_raw_sum_weight) || !finite_positive(group.all_sector_raw_sum_weight)) {
      fail(ErrorKind::Artifact, "LC topology replay coherent group {} has no positive helicity/color weight", group.group_id);
    }
    const double weight = group.all_sector_raw_sum_weight / group.helicity_raw_sum_weight;
    if (weight == 0.0 || std::isinf(weight)) {
      fail(ErrorKind::Artifact, "LC topology replay coherent group {} has no positive color-only weight", group.group_id);
    }
    const ReplaySectorBinding binding{*kept.begin(), weight};
    for (const std::int64_t sector : group.color_sector_ids) {
      const auto [it, inserted] = bindings.emplace(sector, binding);
      if (inserted) continue;
      const bool same = it->second.color_position == binding.color_position &&
                        std::bit_cast<std::uint64_t>(it->second.color_weight) == std::bit_cast<std::uint64_t>(weight);
      if (!same) {
        fail(ErrorKind::Artifact, "LC topology replay materialized sector {} maps to inconsistent computed colors or weights",
             sector);
      }
    }
  }
  for (const std::int64_t sector : contract.materialized_sector_ids) {
    if (!bindings.contains(sector)) {
      fail(ErrorKind::Artifact, "LC topology replay materialized sector {} is absent from the amplitude groups", sector);
    }
  }
  return bindings;
}

ResolvedLcTopologyReplay resolve_lc_topology_replay(const ResolvedPhysicsMetadata& metadata,
                                                    std::span<const LcLabelPermutation> mappings,
                                                    std::span<const std::vector<LcTopologyReplayEntry>> routes,
                                                    const ReplaySectorBindings& bindings) {
  const ProcessPhysics& physics = metadata.physics;
  if (physics.color_accuracy != ColorAccuracy::Lc) {
    throw TrindleError::artifact("LC topology replay requires LC resolved physics metadata");
  }
  if (mappings.size() != routes.size()) {
    throw TrindleError::artifact("LC topology replay mappings and sector routes have inconsistent lengths");
  }
  const std::uint64_t helicity_count = physics.helicities.size();
  const std::uint64_t color_count = physics.color_components.size();
  const std::uint64_t leg_count = physics.external_particles.size();
  const std::set<std::uint64_t> members = replay_helicity_members(metadata);

  std::map<std::vector<std::int32_t>, std::uint64_t> helicity_lookup;
  for (std::uint64_t h = 0; h < helicity_count; ++h) helicity_lookup.emplace(physics.helicities[h].values, h);
  if (helicity_lookup.size() < helicity_count) throw TrindleError::artifact("resolved physics contains duplicate helicity vectors");

  std::map<std::vector<std::uint64_t>, std::uint64_t> flow_lookup;
  for (std::uint64_t k = 0; k < color_count; ++k) {
    const auto* flow = std::get_if<LcColorFlow>(&physics.color_components[k]);
    if (flow == nullptr) throw TrindleError::artifact("LC topology replay encountered a contracted color component");
    if (!flow_lookup.emplace(flow->word, k).second) throw TrindleError::artifact("resolved physics contains duplicate LC flow words");
  }

  struct MappingEntry {
    std::uint64_t source = 0;
    std::uint64_t target = 0;
    double factor = 0;
  };
  std::vector<std::vector<MappingEntry>> entries_by_mapping(mappings.size());
  std::map<std::uint64_t, std::int64_t> claims;  // colour position -> physical sector
  std::vector<std::pair<std::uint64_t, std::uint64_t>> helicity_map;
  std::vector<std::int32_t> replayed;
  for (std::uint64_t m = 0; m < mappings.size(); ++m) {
    const LcLabelPermutation& permutation = mappings[m];
    check_public_label_mapping(permutation, leg_count);

    helicity_map.clear();
    for (const std::uint64_t h : members) {
      const std::vector<std::int32_t>& values = physics.helicities[h].values;
      replayed = values;
      for (const auto& [r, s] : permutation) replayed[s] = values[r];
      const auto found = helicity_lookup.find(replayed);
      if (found == helicity_lookup.end()) {
        fail(ErrorKind::Compatibility,
             "resolved physics is missing replayed helicity vector {}; regenerate the artifact with complete "
             "topology-replay reductions",
             bracketed(replayed));
      }
      const Helicity& from = physics.helicities[h];
      const Helicity& to = physics.helicities[found->second];
      if (std::bit_cast<std::uint64_t>(from.coefficient) != std::bit_cast<std::uint64_t>(to.coefficient)) {
        fail(ErrorKind::Artifact, "LC topology replay maps helicity {} to {} with a different reduction coefficient", from.id,
             to.id);
      }
      helicity_map.emplace_back(h, found->second);
    }

    if (routes[m].empty()) throw TrindleError::artifact("LC topology replay mapping contains no resolved component routes");
    std::vector<MappingEntry>& entries = entries_by_mapping[m];
    for (const LcTopologyReplayEntry& route : routes[m]) {
      const auto bound = bindings.find(route.materialized_sector_id);
      if (bound == bindings.end()) {
        fail(ErrorKind::Artifact, "LC topology replay materialized sector {} has no computed physics component",
             route.materialized_sector_id);
      }
      const std::uint64_t c = bound->second.color_position;
      const auto* source = std::get_if<LcColorFlow>(&physics.color_components[c]);
      if (source == nullptr) throw TrindleError::artifact("LC topology replay encountered a contracted materialized color component");
      if (!source->computed || source->representative_id != source->id) {
        fail(ErrorKind::Artifact, "LC topology replay sector {} is not bound to a self-representing computed color component",
             route.materialized_sector_id);
      }
      const double weight = route.residual ? bound->second.color_weight : static_cast<double>(route.sign) * route.factor[0];
      const std::vector<std::vector<std::uint64_t>> words =
          expand_public_flow_words(relabel_lc_flow_word(source->word, permutation), weight);

      std::map<std::uint64_t, double> targets;
      for (const std::vector<std::uint64_t>& word : words) {
        const auto found = flow_lookup.find(word);
        if (found == flow_lookup.end()) {
          fail(ErrorKind::Compatibility,
               "resolved physics is missing replayed LC flow word {}; regenerate the artifact with "
               "replay-to-public-flow reductions",
               bracketed(word));
        }
        const std::uint64_t k = found->second;
        const auto& target = std::get<LcColorFlow>(physics.color_components[k]);
        if (!finite_positive(target.coefficient)) {
          fail(ErrorKind::Artifact, "replayed LC flow {} has no positive reduction coefficient", target.id);
        }
        if (target.representative_id != source->id) {
          fail(ErrorKind::Artifact, "LC topology replay physical sector {} targets color {} represented by {}, expected {}",
               route.sector_id, target.id, target.representative_id, source->id);
        }
        const auto [claim, claimed] = claims.emplace(k, route.sector_id);
        if (!claimed && claim->second != route.sector_id) {
          fail(ErrorKind::Artifact, "LC topology replay physical sectors {} and {} overlap color {}", claim->second,
               route.sector_id, target.id);
        }
        targets.emplace(k, target.coefficient);
      }

      double sum = -0.0;
      for (const auto& [k, q] : targets) sum += q;
      if (!finite_positive(sum)) throw TrindleError::artifact("LC topology replay has no positive public-flow reduction weight");
      for (const auto& [h, replayed_h] : helicity_map) {
        for (const auto& [k, q] : targets) {
          entries.push_back({h * color_count + c, replayed_h * color_count + k, q * weight / sum});
        }
      }
    }
    if (entries.empty()) throw TrindleError::artifact("LC topology replay mapping contains no resolved component routes");
  }
  if (claims.size() != color_count) {
    fail(ErrorKind::Artifact, "LC topology replay covers {} of {} physical color components", claims.size(), color_count);
  }

  std::uint64_t resolved_count = 0;
  if (!checked_mul(helicity_count, color_count, resolved_count)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }
  ResolvedLcTopologyReplay replay;
  replay.color_count = color_count;
  replay.routes_by_target.resize(resolved_count);
  for (std::uint64_t m = 0; m < entries_by_mapping.size(); ++m) {
    for (const MappingEntry& entry : entries_by_mapping[m]) {
      replay.routes_by_target[entry.target].push_back({m, entry.source, entry.factor});
    }
  }
  return replay;
}

void check_public_label_mapping(const LcLabelPermutation& permutation, std::uint64_t leg_count) {
  std::set<std::uint64_t> representatives;
  std::set<std::uint64_t> sectors;
  for (const auto& [r, s] : permutation) {
    if (r >= leg_count || s >= leg_count) {
      throw TrindleError::artifact("LC topology replay public-label mapping references an out-of-range external leg");
    }
    if (!representatives.insert(r).second || !sectors.insert(s).second) {
      throw TrindleError::artifact("LC topology replay public-label mapping is not one-to-one");
    }
  }
  if (representatives != sectors) {
    throw TrindleError::artifact("LC topology replay public-label mapping is not a permutation of its support");
  }
}

std::vector<std::uint64_t> relabel_lc_flow_word(std::span<const std::uint64_t> word, const LcLabelPermutation& permutation) {
  std::vector<std::uint64_t> out(word.begin(), word.end());
  for (std::uint64_t& label : out) {
    if (label == 0) continue;
    for (const auto& [r, s] : permutation) {
      if (r == label - 1) {
        label = s + 1;
        break;
      }
    }
  }
  return out;
}

std::vector<std::vector<std::uint64_t>> expand_public_flow_words(std::span<const std::uint64_t> word, double weight) {
  std::vector<std::vector<std::uint64_t>> out;
  out.emplace_back(word.begin(), word.end());
  if (std::fabs(weight - 1.0) <= kReplayWeightTolerance) return out;
  if (!(std::fabs(weight - 2.0) <= kReplayWeightTolerance)) {
    fail(ErrorKind::Compatibility,
         "resolved LC topology replay cannot expand sector weight {}; schema-v3 replay metadata defines public-flow "
         "expansion only for unit sectors and folded trace-reflection weight two",
         message_real_text(weight));
  }
  if (word.size() < 2) return out;
  std::vector<std::uint64_t> reflection(word.begin(), word.end());
  std::reverse(reflection.begin() + 1, reflection.end());
  if (reflection != out.front()) out.push_back(std::move(reflection));
  return out;
}

}  // namespace trindle
