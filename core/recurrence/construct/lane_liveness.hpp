// Lane liveness: with several construction lanes, a lane's currents and contributions that none
// of its closures reaches are dropped once its closures are known, as are contributions whose
// exact factor summed to zero; a lane never reaches into another lane's currents.
#pragma once

#include <span>

#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/closure_phase.hpp"
#include "recurrence/construct/pending_state.hpp"

namespace trindle {

// Marks live every current reachable from a closure of non-zero factor through contributions of
// non-zero factor, then strips the lane's own currents [lane_start, lane_end): a live one of its
// zero-factor contributions, a dead one of all; `resident` drops by the number removed.
// InvalidArgument: "recurrence lane contribution compaction has an invalid domain", "recurrence
// lane closure references another construction lane", "recurrence lane liveness references an
// absent current", "recurrence lane contribution references another construction lane",
// "recurrence lane current ID exceeds u32", "recurrence lane contribution compaction underflowed",
// "resident recurrence contribution count underflowed".
void compact_lane_liveness(std::span<PendingCurrent> currents, const ConstructionLaneDomain& domain,
                           const PendingClosureMap& closures, ResidentContributionCount& resident);

}  // namespace trindle
