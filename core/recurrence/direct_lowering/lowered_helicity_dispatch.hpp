// The helicity dispatch of a freshly lowered all-flow-union plan: its non-source row groups split
// into runs of rows with equal helicity support, each support interned once as a trimmed mask (a
// domain), and for every resolved helicity the split groups that run for it.
#pragma once

#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// Refusals are InvalidArgument "recurrence direct lowering: {}" ("helicity dispatch lowering
// requires one matching all-flow resolved axis", "helicity {role} support has {} rows, expected {}",
// "helicity support mask exceeds the resolved axis", ...); the table's own checks keep the dispatch
// prefix.
RecurrenceHelicityDispatch lower_helicity_dispatch(const DirectRecurrencePlan& plan,
                                                   const LoweredHelicitySupport& support);

}  // namespace trindle
