// The steps of the eager plan lowering and the working state they share; `lower_eager_plan_v3`
// runs them in order. Each step fills its plan tables in one pass, reserved at their final size.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "eager/lowering/input.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle::eager_lowering {

// The value slots of one current; `input` is the one its consuming interactions read.
struct CurrentValueSlots {
  std::uint32_t source = kEagerMissingId;
  std::uint32_t unpropagated = kEagerMissingId;
  std::uint32_t propagated = kEagerMissingId;
  std::uint32_t input = kEagerMissingId;
};

inline constexpr std::uint8_t kConsumedByInteraction = 1;
inline constexpr std::uint8_t kConsumedByRoot = 2;

struct LoweringState {
  std::vector<std::uint32_t> momentum_slot_by_bitset;  // per bitset, its momentum slot
  std::vector<std::uint8_t> consumption;               // per current, the kConsumedBy* bits
  std::vector<CurrentValueSlots> value_slots;          // per current
  std::vector<std::uint32_t> stage_keys;               // ascending
  std::vector<std::uint32_t> producer_stage;           // per current, the position of its producing stage
};

// Row `index` of a table whose references the input validation has checked.
template <typename Rows>
decltype(auto) trusted_row(Rows& rows, std::uint64_t index) {
  TRINDLE_INVARIANT(index < rows.size(), "eager lowering reference in range");
  return rows[static_cast<std::size_t>(index)];
}

// Momentum-slot binding, the current, value and momentum layouts, sources, parameters, couplings.
void lower_layouts(const EagerLoweringInput& input, LoweringState& state, EagerPlanV3& plan);

// Stage keys, group lists, produced sets and producer stages, then the stage schedule.
void lower_stage_schedule(const EagerLoweringInput& input, LoweringState& state, EagerPlanV3& plan);

// No interaction reads a non-source current before a strictly earlier stage has finalized it.
void check_consumption_order(const EagerLoweringInput& input, const LoweringState& state);

// The direct closure coefficients and the closures, one per root.
void lower_closures(const EagerLoweringInput& input, const LoweringState& state, EagerPlanV3& plan);

// The helicity and colour selector rows.
void lower_selector_rows(const EagerLoweringInput& input, EagerPlanV3& plan);

// Whether the exact factor `id` is exactly zero (either sign of zero in both parts).
bool exact_factor_is_zero(const EagerLoweringInput& input, std::uint32_t id);

}  // namespace trindle::eager_lowering
