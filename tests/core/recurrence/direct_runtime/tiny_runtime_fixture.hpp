// Small direct recurrence plans bound to arithmetic executors written here, for the runtime's
// construction, layout, fill, replay and run tests.
//
// The executors compute real values only: a source writes its momentum form's component 0 (the
// energy) into its current; a contribution adds parent 0 times parent 1 (parent 0 alone without a
// second parent) to its destination; a finalization doubles its current; a closure adds parent 0
// times parent 1 to its amplitude destination. Each call is logged (role, rows, points).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "direct_arena/catalog_binding.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle::test {

struct TinyRuntimeCall {
  DirectExecutorRole role = DirectExecutorRole::Source;
  std::uint64_t rows = 0;
  std::uint64_t points = 0;
  friend bool operator==(const TinyRuntimeCall&, const TinyRuntimeCall&) = default;
};

struct TinyRuntimeLog {
  std::vector<TinyRuntimeCall> calls;
  // A status the next call returns instead of running (0: run).
  std::int32_t fail_with = 0;
};

// The four executors (0 source, 1 contribution, 2 finalization, 3 closure) of a tiny plan, logging
// into `log`.
DirectExecutorBinding tiny_runtime_binding(const DirectRecurrencePlan& plan, TinyRuntimeLog& log,
                                           bool single_point_layout = false);

// A topology-replay plan of 3 legs over physical sectors 0 and 1 (and an empty sector 2): current 3 = leg 0 x leg 1 (stage 1,
// finalized), closures 3 x leg 2 into destination 0 (sector 0, phase factor 1) and, through
// another closure, into destination 1 (sector 1). Exact factors: 1, then `phase`. Replay targets:
// flow 0 of sector 0 (identity, phase 1 x 1), flow 1 of sector 0 (legs 1, 0, 2 with signs
// (-1, 1, 1), phase x 2), flow 2 of sector 1 (identity).
DirectRecurrencePlanParts tiny_two_sector_plan_parts(ExactComplexRational phase);

}  // namespace trindle::test
