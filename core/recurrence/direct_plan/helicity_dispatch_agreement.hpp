// The proof that a helicity dispatch table belongs to a direct recurrence plan, made before the
// two are used together.
#pragma once

#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// In order: the plan is all-flow-union (else InvalidArgument "recurrence helicity dispatch:
// helicity dispatch requires an all-flow-union direct plan"); the runtime-layout digests are equal
// (Integrity "recurrence helicity dispatch runtime-layout digest does not match its plan"); the
// dispatch's row, destination, executor and resolved-helicity counts are the plan's, the last
// also its retained helicities (Integrity "recurrence helicity dispatch dimensions do not match
// its plan"); the split groups subdivide the plan's non-source row groups exactly
// (validate_helicity_dispatch_split_groups); then what the persisted helicity family runs of the
// two: every momentum form is in canonical form (InvalidArgument "recurrence helicity dispatch:
// momentum form {}: {}" with the reason of validate_momentum_terms), and each resolved helicity's
// rows find, in that helicity's run, the currents they read written and finalized
// (check_persisted_family_runs). Changes nothing.
void check_helicity_dispatch_against_plan(const RecurrenceHelicityDispatch& dispatch, const DirectRecurrencePlan& plan);

}  // namespace trindle
