// The check of plan validation that follows the plan as the backend runs it: the row groups in
// plan order (stage by stage: sources, contributions, finalizations, closures), over the state of
// every current, so that each row finds the currents it uses where they live and as its operation
// needs them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// The current each source row and each finalization row is bound to (by the currents' rows).
struct DirectCurrentBindings {
  std::vector<std::uint32_t> source_current;
  std::vector<std::uint32_t> finalization_current;
};

// Each momentum form's class: the lowest index of the forms that are the same linear combination
// of external momenta (terms of one source summed, zero sums dropped, in any order).
std::vector<std::uint32_t> direct_momentum_form_classes(const DirectRecurrencePlanParts& parts);

// Walks the row groups in plan order over the state of every current, the first fault refused as
// InvalidArgument "recurrence direct plan: {}". `targets` holds the current each contribution row
// writes and `contribution_counts` how many rows write each current (from the contribution-target
// check, which runs first). Where it is used, a current must be live (within its declared
// liveness), and:
//   - every current is written at a stage within its liveness;
//   - a source row fills its current (all-flow-union sources are filled before the first row
//     group, whatever their group's stage);
//   - a contribution of a group with an executor (which runs every row of its group alike) reads
//     its parents as its stage's contributions begin (the backend may run a stage's contribution
//     groups together): each must be finished, and finalized where it has a finalization row; each
//     is named with its momentum form (compared by value);
//   - a row of a group without executor, a certified reuse, copies its source as it stands when
//     the row runs: finished, and its destination ends as the source does, finalized exactly when
//     the source is finalized after the copy (a copy by zero reads nothing, and its zero is the
//     same finalized or not);
//   - a row that initializes its destination (and a certified reuse, which always overwrites) is
//     its first writer, and a row that adds finds it initialized;
//   - a finalization row finalizes a finished current of its group's stage;
//   - a closure reads finished, and where they have a finalization row finalized, parents.
void check_current_schedule(const DirectRecurrencePlanParts& parts, const DirectCurrentBindings& bindings,
                            std::span<const std::uint32_t> targets, std::span<const std::uint32_t> contribution_counts);

}  // namespace trindle
