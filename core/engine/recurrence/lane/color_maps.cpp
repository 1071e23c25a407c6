/*
 * Derives the index maps that tie a plan's amplitude destinations to public colour flows and
 * helicities, and refuses inputs that do not fit together. The union and contracted maps are each
 * built in one call. The replay routes are driven by the template in the header, which calls the
 * detail functions here in a fixed order: the domain check once, then one take per matching
 * destination, then the coverage failures. The `taken` flags, shared by the takes of all replay
 * targets, are what prove that no contraction destination is used twice.
 */
#include "engine/recurrence/lane/color_maps.hpp"

#include <map>
#include <variant>

#include "recurrence/color_contraction/contraction_entries.hpp"

namespace trindle {

// The spans are views of the plan's tables, so the facts must not outlive the plan. Of the
// resolved helicities only their number is carried.
DirectPlanColorFacts direct_plan_color_facts(const DirectRecurrencePlan& plan) noexcept {
  return {plan.strategy(),         plan.amplitude_destinations(), plan.amplitude_destination_count(),
          plan.replay_targets(),   plan.physical_lc_sectors(),    plan.resolved_helicities().size()};
}

// Goes from flow to sector to destination ID. With destinations (sector 0, ID 0) and (sector 2, ID
// 1), the flows {2, 0, 2} give {1, 0, 1}, while {2, 2} is refused because ID 0 is never reached.
std::vector<std::uint32_t> build_union_destination_map(const DirectPlanColorFacts& plan,
                                                       std::span<const std::uint32_t> public_flow_sectors) {
  if (plan.strategy != RecurrenceStrategy::AllFlowUnion) {
    fail(ErrorKind::Integrity, "union destination mapping requires an all-flow-union plan");
  }
  std::map<std::uint32_t, std::uint32_t> id_by_sector;
  for (const DirectAmplitudeDestination& destination : plan.amplitude_destinations) {
    // The result has one entry per flow and no helicity index, so a destination tied to one
    // helicity could not be expressed in it.
    if (destination.helicity != kDirectRowAbsent) {
      fail(ErrorKind::Integrity, "all-flow-union amplitude destination fixes a numerical helicity");
    }
    // `emplace` leaves an existing key alone and reports false, so a second destination for a
    // sector is caught rather than silently dropped.
    if (!id_by_sector.emplace(destination.sector, destination.id).second) {
      fail(ErrorKind::Integrity, "all-flow-union repeats a physical-flow destination");
    }
  }
  std::vector<std::uint32_t> destinations;
  destinations.reserve(public_flow_sectors.size());
  for (const std::uint32_t sector : public_flow_sectors) {
    const auto found = id_by_sector.find(sector);
    if (found == id_by_sector.end()) fail(ErrorKind::Integrity, "all-flow-union public flow has no amplitude destination");
    destinations.push_back(found->second);
  }
  // Every recorded destination must be reached (the IDs of distinct sectors may coincide).
  std::map<std::uint32_t, bool> reached;
  // Keyed by ID, not by sector: if sectors 0 and 1 both have ID 5, a flow on either one is enough
  // to reach it.
  for (const auto& [sector, id] : id_by_sector) reached.emplace(id, false);
  for (const std::uint32_t id : destinations) reached[id] = true;
  for (const auto& [id, hit] : reached) {
    if (!hit) fail(ErrorKind::Integrity, "all-flow-union amplitude destinations do not match the public flow axis");
  }
  return destinations;
}

// Each colour group writes the public helicity of its component at its destination. With group
// components {0, 1}, destinations {1, 0} and public helicities {4, 7}, the map is {7, 4}.
std::vector<std::uint64_t> build_contracted_destination_map(const RecurrenceColorContraction& contraction,
                                                            std::span<const std::uint64_t> resolved_public_helicity) {
  const std::size_t groups = contraction.group_count;
  const bool symmetric_group = color_maps_detail::symmetric_group_reduced(contraction);
  // These sizes make the per-group reads in the loop valid. Without a symmetric-group reduction
  // there must also be exactly one group per destination.
  if (resolved_public_helicity.size() != contraction.component_count || contraction.destinations.size() != groups ||
      contraction.group_sectors.size() != groups || contraction.group_components.size() != groups ||
      (!symmetric_group && groups != contraction.destination_count)) {
    fail(ErrorKind::Integrity, "contracted color dimensions disagree with the public helicity map");
  }
  std::vector<std::uint64_t> map(contraction.destination_count, kNoPublicHelicity);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint32_t r = contraction.group_components[g];
    if (r >= resolved_public_helicity.size()) {
      fail(ErrorKind::Integrity, "contracted destination has no public helicity mapping");
    }
    const std::uint32_t d = contraction.destinations[g];
    if (d >= map.size()) fail(ErrorKind::Integrity, "contracted destination mapping exceeds its authenticated range");
    // The initial fill value doubles as the mark of a free slot, so a slot holding anything else
    // has already been claimed by an earlier group.
    if (map[d] != kNoPublicHelicity) fail(ErrorKind::Integrity, "contracted color map repeats an amplitude destination");
    map[d] = resolved_public_helicity[r];
  }
  // A symmetric-group reduction may have fewer groups than destinations, so its unclaimed slots
  // keep the marker, and the coverage and entry checks below do not apply to it.
  if (symmetric_group) return map;
  for (const std::uint64_t h : map) {
    if (h == kNoPublicHelicity) fail(ErrorKind::Integrity, "contracted color map does not cover every amplitude destination");
  }
  RecurrenceColorContractionEntries entries(contraction, 0, contraction.logical_entry_count);
  // Walks the whole logical entry range: each entry pairs two groups, and both must belong to the
  // same helicity component.
  while (const std::optional<RecurrenceColorContractionEntry> entry = entries.next()) {
    if (contraction.group_components[entry->left_group] != contraction.group_components[entry->right_group]) {
      fail(ErrorKind::Integrity, "contracted color entry mixes different helicity components");
    }
  }
  return map;
}

namespace color_maps_detail {

// The factorization is optional, so its presence is tested before the variant inside it is read.
bool symmetric_group_reduced(const RecurrenceColorContraction& contraction) noexcept {
  return contraction.runtime_factorization &&
         std::holds_alternative<SymmetricGroupColorReduction>(*contraction.runtime_factorization);
}

bool check_replay_route_domain(const DirectPlanColorFacts& plan, const RecurrenceColorContraction& contraction) {
  if (plan.strategy != RecurrenceStrategy::ContractedColorUnion) {
    fail(ErrorKind::Integrity, "contracted replay routes require a contracted-color plan");
  }
  // Without replay targets the caller returns no routes, so the plan's destinations must already
  // equal the contraction's in number.
  if (plan.replay_targets.empty()) {
    if (plan.amplitude_destination_count != contraction.destination_count) {
      fail(ErrorKind::Integrity, "non-replayed contracted color destinations disagree with the Direct plan");
    }
    return false;
  }
  // Replay fills a grid of flows by resolved helicities, so both of its dimensions have to agree
  // before any route is built.
  if (contraction.sector_count != plan.physical_lc_sectors ||
      contraction.component_count != plan.resolved_helicity_count) {
    fail(ErrorKind::Integrity, "contracted replay domain disagrees with the Direct plan");
  }
  return true;
}

// Places one representative amplitude in the replayed flow's row. With 4 components, flow 2 and
// mapped helicity 3, t = 2 × 4 + 3 = 11. `taken` must be the same vector for every target of a
// plan, or a destination claimed by two routes would go unnoticed.
std::uint32_t take_replay_destination(const RecurrenceColorContraction& contraction, bool symmetric_group,
                                      std::uint32_t flow, std::span<const std::uint32_t> helicity_map,
                                      const DirectAmplitudeDestination& destination, std::vector<bool>& taken) {
  if (destination.helicity == kDirectRowAbsent) {
    fail(ErrorKind::Integrity, "contracted replay destination lacks a resolved helicity");
  }
  if (destination.helicity >= helicity_map.size()) {
    fail(ErrorKind::Integrity, "contracted replay destination helicity is not mapped");
  }
  const std::uint32_t k = helicity_map[destination.helicity];
  std::uint64_t row = 0;
  std::uint64_t t = 0;
  // The order of the tests matters: overflow is excluded first, then the range, and only then is
  // `taken[t]` read.
  if (!checked_mul(flow, contraction.component_count, row) || !checked_add(row, k, t) || t >= taken.size() ||
      taken[t]) {
    fail(ErrorKind::Integrity, "contracted replay route is not a dense physical color/helicity bijection");
  }
  if (!symmetric_group) {
    // Without a symmetric-group reduction, group t must itself describe this flow and component
    // and write to destination t. The size tests come first because they guard the indexed reads.
    const bool described = t < contraction.group_sectors.size() && t < contraction.group_components.size() &&
                           t < contraction.destinations.size() && contraction.group_sectors[t] == flow &&
                           contraction.group_components[t] == k && contraction.destinations[t] == t;
    if (!described) fail(ErrorKind::Integrity, "contracted replay route disagrees with the direct color projection");
  }
  // Marked only after every check has passed; the caller later requires each flag to be set.
  taken[t] = true;
  return static_cast<std::uint32_t>(t);
}

// Raised when a route's pair count differs from the component count, for example 3 matching
// destinations for 4 components.
void fail_incomplete_replay_route() {
  fail(ErrorKind::Integrity, "contracted replay representative lacks complete helicity coverage");
}

// Raised after the last target if a flag in `taken` is still unset. Together with the refusal of
// repeats, this makes the routes a one-to-one cover of the destinations.
void fail_uncovered_replay_routes() {
  fail(ErrorKind::Integrity, "contracted replay routes do not cover every physical color/helicity destination");
}

}  // namespace color_maps_detail

}  // namespace trindle
