// The colour maps a recurrence lane derives from its plan and colour contraction when it is
// built, proving on the way that plan, contraction and public axes agree:
//
// - the union destination map: the amplitude destination serving each public colour flow of an
//   all-flow-union plan;
// - the contracted destination map: the public helicity of each Direct-Arena destination of the
//   colour contraction (all ones where no colour group lands);
// - the contracted replay routes: per replay target of a contracted-colour plan, the pairs
//   (representative amplitude destination, contraction destination) that copy a replayed flow's
//   amplitudes into the layout t = flow × K + helicity that the contraction reads.
//
// Every refusal is Integrity; the selector binder's own errors pass through.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

inline constexpr std::uint64_t kNoPublicHelicity = std::numeric_limits<std::uint64_t>::max();

// What the colour maps read of a direct plan.
struct DirectPlanColorFacts {
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  std::span<const DirectAmplitudeDestination> amplitude_destinations;
  std::uint32_t amplitude_destination_count = 0;
  std::span<const DirectReplayTarget> replay_targets;
  std::uint32_t physical_lc_sectors = 0;
  std::uint64_t resolved_helicity_count = 0;
};

DirectPlanColorFacts direct_plan_color_facts(const DirectRecurrencePlan& plan) noexcept;

// One amplitude-destination ID per public colour flow (the plan sector of each flow, in public
// colour order). Two flows may share a destination; every destination must be reached.
std::vector<std::uint32_t> build_union_destination_map(const DirectPlanColorFacts& plan,
                                                       std::span<const std::uint32_t> public_flow_sectors);

// One public helicity per Direct-Arena destination of the contraction, from the public helicity
// of each resolved helicity (component).
std::vector<std::uint64_t> build_contracted_destination_map(const RecurrenceColorContraction& contraction,
                                                            std::span<const std::uint64_t> resolved_public_helicity);

// A replay target's selector and the (source amplitude-destination ID, target contraction
// destination) pairs its replayed amplitudes are copied along.
template <typename Selector>
struct BasicContractedReplayRoute {
  Selector selector;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
};

namespace color_maps_detail {
bool symmetric_group_reduced(const RecurrenceColorContraction& contraction) noexcept;
// Steps before the first selector is bound; false when the plan has no replay targets.
bool check_replay_route_domain(const DirectPlanColorFacts& plan, const RecurrenceColorContraction& contraction);
// Checks one representative destination against the selector's flow and helicity map and takes
// its contraction destination.
std::uint32_t take_replay_destination(const RecurrenceColorContraction& contraction, bool symmetric_group,
                                      std::uint32_t flow, std::span<const std::uint32_t> helicity_map,
                                      const DirectAmplitudeDestination& destination, std::vector<bool>& taken);
[[noreturn]] void fail_incomplete_replay_route();
[[noreturn]] void fail_uncovered_replay_routes();
}  // namespace color_maps_detail

// The routes of a contracted-colour plan, one per replay target in table order; `bind(flow)`
// returns the replay selector of a public flow (its `public_flow()`, `representative()` and
// `helicity_map()` are read).
template <typename Selector, typename Bind>
std::vector<BasicContractedReplayRoute<Selector>> build_contracted_replay_routes(
    const DirectPlanColorFacts& plan, const RecurrenceColorContraction& contraction, Bind&& bind) {
  namespace detail = color_maps_detail;
  std::vector<BasicContractedReplayRoute<Selector>> routes;
  if (!detail::check_replay_route_domain(plan, contraction)) return routes;
  const bool symmetric_group = detail::symmetric_group_reduced(contraction);
  std::vector<bool> taken(contraction.destination_count, false);
  routes.reserve(plan.replay_targets.size());
  for (const DirectReplayTarget& target : plan.replay_targets) {
    BasicContractedReplayRoute<Selector> route{bind(target.public_flow), {}};
    const std::span<const std::uint32_t> helicity_map = route.selector.helicity_map();
    for (const DirectAmplitudeDestination& destination : plan.amplitude_destinations) {
      if (destination.sector != route.selector.representative()) continue;
      const std::uint32_t t = detail::take_replay_destination(contraction, symmetric_group, route.selector.public_flow(),
                                                              helicity_map, destination, taken);
      route.pairs.emplace_back(destination.id, t);
    }
    if (route.pairs.size() != contraction.component_count) detail::fail_incomplete_replay_route();
    routes.push_back(std::move(route));
  }
  for (const bool t : taken) {
    if (!t) detail::fail_uncovered_replay_routes();
  }
  return routes;
}

}  // namespace trindle
