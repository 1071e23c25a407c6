// The generated gluon plans the recurrence benchmarks run, by road: one MHV helicity replayed from
// its representative ordering, the all-flow union over every ordering and helicity, or contracted
// colour over every helicity; cut into tiles of a given size, with a workspace of 256 MiB.
#pragma once

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "support/gluon_direct_plan.hpp"

namespace trindle::bench {

enum class GluonRoad { Replay, Union, Contracted };

// Spins (+, -, -, +, ..., +) on legs 0 and 1 incoming: the labels of legs 0 and 2 are negative.
inline std::uint32_t gluon_mhv_mask(std::uint32_t legs) { return 1U | (((1U << legs) - 1U) & ~0b111U); }

inline DirectRecurrencePlan gluon_road_plan(GluonRoad road, std::uint32_t legs, std::uint32_t tile) {
  DirectRecurrencePlanParts parts;
  if (road == GluonRoad::Replay) {
    parts = test::gluon_replay_plan_parts(test::gluon_helicity_states(legs, gluon_mhv_mask(legs)));
  } else if (road == GluonRoad::Union) {
    parts = test::gluon_union_plan_parts(legs);
  } else {
    std::vector<std::uint32_t> masks(1U << legs);
    std::iota(masks.begin(), masks.end(), 0U);
    parts = test::gluon_contracted_plan_parts(legs, masks);
  }
  parts.point_tile_size = tile;
  parts.workspace_mib = 256;
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

}  // namespace trindle::bench
