// The eager plan lowering: one validated lowering input becomes one `EagerPlanV3`.
//
// The steps run in a fixed order, each seeing the results of the earlier ones: momentum-slot
// binding, the current, value and momentum layouts, the sources, parameters and couplings; the
// stage schedule (invocations, attachments, finalizations, stages); direct closure coefficients and
// closures; selector domains; the consumption-order check; the selector rows, the reductions, the
// exact factors; and finally the catalogs, moved from the input into the plan.
//
// Every error of the lowering is InvalidArgument; the first one ends it and nothing is returned
// but the error. The lowering trusts the cross-table validation of the input for every reference
// it follows; a reference that validation should have refused is Internal "{}: internal invariant
// violated", never an out-of-bounds read.
#pragma once

#include <span>
#include <vector>

#include "eager/lowering/input.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

// Lowers `input`, which must have passed `validate_eager_lowering_input`. The input is consumed:
// its catalogs move into the plan, and whatever is left is released when the call ends.
EagerPlanV3 lower_eager_plan_v3(EagerLoweringInput input);

// The reduction groups (one per coherent group, in input order), their amplitude and selector
// entries and, after all of them, the colour-contraction entries: the input's entries when colour
// contraction is present, else one diagonal entry per group.
struct EagerReductions {
  std::vector<EagerReductionGroupRow> groups;
  std::vector<EagerReductionEntryRow> entries;
  EagerRange color_contraction_entries;
};
EagerReductions build_eager_reductions(const EagerLoweringInput& input);

// The plan's exact factor rows: the input's values bit for bit, with factor ID = row index.
std::vector<EagerExactFactorRow> lower_exact_factors(std::span<const InputExactFactor> factors);

}  // namespace trindle
