/*
 * Ties a direct plan's colour flows and resolved helicities to the positions of the physics axes.
 * Each tie comes in two forms: one derives the mapping from the manifest bindings or the helicity
 * values, the other takes a mapping already made, checks it against plan and physics and returns a
 * copy. The flow functions share the target set and the bookkeeping of taken sectors, and the
 * helicity functions share an index from values to positions. The plan is only read, and a
 * disagreement throws.
 */
#include "engine/recurrence/load/public_mappings.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <variant>

#include "common/error.hpp"
#include "engine/physics/resolved_metadata.hpp"

namespace trindle {
namespace {

bool is_lc_flow(const ColorComponent& component) noexcept { return std::holds_alternative<LcColorFlow>(component); }

bool is_single_contracted_axis(std::span<const ColorComponent> components) noexcept {
  return components.size() == 1 && std::holds_alternative<ContractedColor>(components[0]);
}

// Physics configurations by their values: the first position and the number with those values.
using PhysicsHelicityIndex = std::map<std::vector<std::int32_t>, std::pair<std::uint64_t, std::uint64_t>>;

// try_emplace leaves an existing entry alone, so the first position stays while the count grows.
// Configurations A, B, A give A the pair (0, 2) and B the pair (1, 1). Duplicates are not refused
// here, only once a plan row asks for them.
PhysicsHelicityIndex index_physics_helicities(std::span<const Helicity> helicities) {
  PhysicsHelicityIndex configurations;
  for (std::size_t h = 0; h < helicities.size(); ++h) {
    const auto [entry, inserted] = configurations.try_emplace(helicities[h].values, h, 0);
    ++entry->second.second;
  }
  return configurations;
}

// The position of the one physics configuration of resolved helicity `row`'s public `values`.
std::uint64_t unique_physics_helicity(const PhysicsHelicityIndex& configurations, std::span<const std::int32_t> values,
                                      std::size_t row) {
  const auto found = configurations.find(std::vector<std::int32_t>(values.begin(), values.end()));
  // A missing configuration counts as zero matches, so one test and one message cover both the
  // absent and the ambiguous case.
  const std::uint64_t matches = found == configurations.end() ? 0 : found->second.second;
  if (matches != 1) fail(ErrorKind::Integrity, "recurrence resolved helicity {} maps to {} physics helicities", row, matches);
  return found->second.first;
}

// The plan's public targets: replay flows (topology replay) or destination sectors (all-flow
// union), each once.
std::unordered_set<std::uint32_t> plan_flow_targets(const DirectRecurrencePlan& plan) {
  // The callers return early for contracted colour, since whatever is not topology replay is read
  // here by its amplitude destinations.
  std::unordered_set<std::uint32_t> targets;
  if (plan.strategy() == RecurrenceStrategy::TopologyReplay) {
    targets.reserve(plan.replay_targets().size());
    for (const DirectReplayTarget& target : plan.replay_targets()) {
      if (!targets.insert(target.public_flow).second) {
        throw TrindleError::integrity("recurrence direct plan repeats a public replay target");
      }
    }
  } else {
    targets.reserve(plan.amplitude_destinations().size());
    for (const DirectAmplitudeDestination& destination : plan.amplitude_destinations()) {
      if (!targets.insert(destination.sector).second) {
        throw TrindleError::integrity("all-flow-union direct plan repeats a physical-flow destination");
      }
    }
  }
  return targets;
}

// Whether `target` may serve one more public flow: a plan sector, not yet taken under topology
// replay. Marks it taken; `used_count` counts distinct targets.
bool take_flow_target(const DirectRecurrencePlan& plan, const std::unordered_set<std::uint32_t>& targets,
                      std::vector<std::uint8_t>& used, std::size_t& used_count, std::uint32_t target) {
  // `used` has one entry per physical sector, so the bound must be tested before it is indexed.
  if (target >= plan.physical_lc_sectors() || !targets.contains(target)) return false;
  // Outside topology replay several public flows may share a sector, and a repeat leaves the count
  // unchanged. Flows on sectors 0, 2, 0 end with a count of 2; under topology replay the third is
  // refused.
  if (used[target] != 0) return plan.strategy() != RecurrenceStrategy::TopologyReplay;
  used[target] = 1;
  ++used_count;
  return true;
}

}  // namespace

// Entry i of the result is the plan target of colour component i. A contracted plan has no
// separate flows, so its mapping is empty.
std::vector<std::uint32_t> map_public_color_flows_to_plan(const DirectRecurrencePlan& plan,
                                                          std::span<const RecurrencePublicColorFlow> bindings,
                                                          std::span<const ColorComponent> color_components) {
  const RecurrenceStrategy strategy = plan.strategy();
  if (strategy != RecurrenceStrategy::TopologyReplay && strategy != RecurrenceStrategy::AllFlowUnion) {
    if (!bindings.empty() || !is_single_contracted_axis(color_components)) {
      throw TrindleError::integrity(
          "contracted recurrence must expose exactly one contracted color component and no public flow bindings");
    }
    return {};
  }
  const std::unordered_set<std::uint32_t> targets = plan_flow_targets(plan);
  // Equal lengths are needed before the loop, which reads both lists with one index.
  if (bindings.size() != color_components.size()) {
    throw TrindleError::integrity("recurrence public color-flow bindings do not cover the physics axis");
  }
  std::vector<std::uint8_t> used(plan.physical_lc_sectors(), 0);
  std::size_t used_count = 0;
  std::vector<std::uint32_t> mapping;
  mapping.reserve(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const RecurrencePublicColorFlow& binding = bindings[i];
    // Ids are compared position by position, so the same set of flows in another order is refused;
    // the result is indexed by the physics axis and depends on that order.
    if (color_component_id(color_components[i]) != binding.public_id) {
      throw TrindleError::integrity("recurrence public color-flow binding order disagrees with physics.json");
    }
    if (!is_lc_flow(color_components[i])) {
      throw TrindleError::integrity("recurrence public color-flow binding references a non-LC component");
    }
    // The field has to match what plan_flow_targets collected: public flows of the replay targets
    // under topology replay, destination sectors under the all-flow union.
    const std::uint32_t target = strategy == RecurrenceStrategy::TopologyReplay ? binding.target_sector_id
                                                                                : binding.construction_sector_id;
    if (!take_flow_target(plan, targets, used, used_count, target)) {
      throw TrindleError::integrity("recurrence public color-flow target is absent or repeated in the direct plan");
    }
    mapping.push_back(target);
  }
  // Only members of `targets` are counted, each once, so equal numbers mean that no plan target is
  // left without a public flow.
  if (used_count != targets.size()) {
    throw TrindleError::integrity("recurrence direct-plan flow destinations do not match the public color-flow axis");
  }
  return mapping;
}

// Entry i of the result is the position in the physics helicities of the configuration with row
// i's values. Physics configurations that no row names are allowed; the plan need not cover the
// axis.
std::vector<std::uint64_t> resolve_plan_helicities_against_physics(const DirectRecurrencePlan& plan,
                                                                   const ProcessPhysics& physics) {
  const std::span<const DirectResolvedHelicity> rows = plan.resolved_helicities();
  const std::span<const std::int32_t> values = plan.public_helicities();
  const std::size_t legs = physics.external_particles.size();
  // Without rows nothing is looked up, so the index is not built.
  const PhysicsHelicityIndex configurations =
      rows.empty() ? PhysicsHelicityIndex{} : index_physics_helicities(physics.helicities);
  std::vector<std::uint8_t> matched(physics.helicities.size(), 0);
  std::vector<std::uint64_t> mapping;
  mapping.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DirectResolvedHelicity& row = rows[i];
    // An id equal to its position lets the result be read by row id as well as by row order.
    if (row.id != i) throw TrindleError::integrity("recurrence resolved-helicity IDs are not dense and ordered");
    std::uint64_t end = 0;
    // The builtin returns true when the 64-bit sum wraps. The wrapped end would be small and could
    // pass the size test below.
    if (__builtin_add_overflow(row.public_value_start, std::uint64_t{row.public_value_count}, &end)) {
      throw TrindleError::artifact("recurrence public-helicity range overflows");
    }
    // This has to hold before subspan is taken, which does not check its range. An end equal to
    // the size is fine.
    if (end > values.size()) {
      throw TrindleError::integrity("recurrence resolved-helicity public vector is outside the direct plan");
    }
    if (row.public_value_count != legs) {
      throw TrindleError::integrity("recurrence resolved-helicity width disagrees with the physics axis");
    }
    const std::uint64_t position =
        unique_physics_helicity(configurations, values.subspan(row.public_value_start, row.public_value_count), i);
    // Two rows with equal values find the same position, so this catches repeated rows in the
    // plan, while a repeated physics configuration has already failed in the lookup.
    if (matched[position] != 0) throw TrindleError::integrity("recurrence resolved helicities repeat a physics helicity");
    matched[position] = 1;
    mapping.push_back(position);
  }
  return mapping;
}

// Checks a finished flow mapping by the rules map_public_color_flows_to_plan applies when deriving
// one: ids in axis order, LC components only, and every plan target served.
std::vector<std::uint32_t> map_public_flows_to_plan_sectors(const DirectRecurrencePlan& plan,
                                                            std::span<const std::uint32_t> flow_mapping,
                                                            std::span<const std::string> flow_ids,
                                                            std::span<const ColorComponent> color_components) {
  const RecurrenceStrategy strategy = plan.strategy();
  if (strategy == RecurrenceStrategy::ContractedColorUnion) {
    if (!flow_ids.empty() || !flow_mapping.empty() || !is_single_contracted_axis(color_components)) {
      throw TrindleError::integrity("process-ready contracted recurrence has an invalid public color axis");
    }
    return {};
  }
  const std::unordered_set<std::uint32_t> targets = plan_flow_targets(plan);
  const bool all_lc = std::all_of(color_components.begin(), color_components.end(), is_lc_flow);
  // The three lists are read by a common index or returned as one axis, so their lengths must
  // agree first. Two components with two ids but one mapped sector are refused here.
  if (color_components.size() != flow_ids.size() || flow_ids.size() != flow_mapping.size() || !all_lc) {
    throw TrindleError::integrity("process-ready recurrence flow mapping does not cover the LC physics axis");
  }
  for (std::size_t i = 0; i < flow_ids.size(); ++i) {
    if (flow_ids[i] != color_component_id(color_components[i])) {
      throw TrindleError::integrity("process-ready recurrence flow IDs disagree with the physics axis");
    }
  }
  std::vector<std::uint8_t> used(plan.physical_lc_sectors(), 0);
  std::size_t used_count = 0;
  // The same bookkeeping as in the deriving function, so a sector repeated under topology replay
  // fails here too, with this same message.
  for (const std::uint32_t sector : flow_mapping) {
    if (!take_flow_target(plan, targets, used, used_count, sector)) {
      throw TrindleError::integrity("process-ready recurrence flow mapping references an absent plan sector");
    }
  }
  if (used_count != targets.size()) {
    throw TrindleError::integrity("process-ready recurrence flow mapping does not cover the plan destinations");
  }
  return {flow_mapping.begin(), flow_mapping.end()};
}

// Checks a finished helicity mapping row by row, comparing the values at the mapped physics
// position with the row's own; the deriving function searches for that position instead.
std::vector<std::uint64_t> map_resolved_helicities_to_physics(const DirectRecurrencePlan& plan,
                                                              std::span<const std::uint64_t> helicity_mapping,
                                                              std::span<const Helicity> helicities) {
  const std::span<const DirectResolvedHelicity> rows = plan.resolved_helicities();
  const std::span<const std::int32_t> values = plan.public_helicities();
  if (helicity_mapping.size() != rows.size()) {
    throw TrindleError::integrity("process-ready helicity mapping has the wrong size");
  }
  const PhysicsHelicityIndex configurations =
      rows.empty() ? PhysicsHelicityIndex{} : index_physics_helicities(helicities);
  std::vector<std::uint8_t> used(helicities.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DirectResolvedHelicity& row = rows[i];
    const std::uint64_t r = helicity_mapping[i];
    if (row.id != i) throw TrindleError::integrity("recurrence resolved-helicity IDs are not dense and ordered");
    // The bound in this condition only protects the lookup in `used`; a position beyond the axis
    // falls through to the next test and gets its own message.
    if (r < used.size() && used[r] != 0) {
      throw TrindleError::integrity("process-ready recurrence helicity mapping repeats a physics row");
    }
    if (r >= helicities.size()) {
      throw TrindleError::integrity("process-ready recurrence helicity mapping is outside the physics axis");
    }
    used[r] = 1;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(row.public_value_start, std::uint64_t{row.public_value_count}, &end)) {
      throw TrindleError::artifact("public-helicity range overflows");
    }
    const std::vector<std::int32_t>& expected = helicities[r].values;
    // The order matters: std::equal takes no end for the second range, so the end must lie inside
    // the plan's values and the widths must match before it runs.
    const bool agrees = end <= values.size() && expected.size() == row.public_value_count &&
                        std::equal(expected.begin(), expected.end(),
                                   values.begin() + static_cast<std::ptrdiff_t>(row.public_value_start));
    if (!agrees) throw TrindleError::integrity("process-ready recurrence helicity mapping disagrees with the direct plan");
    // As the manifest route, the row's values name one physics configuration alone.
    (void)unique_physics_helicity(configurations, expected, i);
  }
  // The arguments are views, so the checked mapping is returned as a vector that owns its copy.
  return {helicity_mapping.begin(), helicity_mapping.end()};
}

}  // namespace trindle
