/*
 * Compares a helicity dispatch table with a direct plan and throws at the first disagreement; a
 * normal return means they agree. Cheap identity checks on strategy, digest and counts come first,
 * then the split groups, the momentum forms and last the per-helicity runs, so the later steps
 * work on tables of matching size. Neither argument is changed.
 */
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"

#include "common/error.hpp"
#include "recurrence/construct/momentum_terms.hpp"
#include "recurrence/direct_helicity_dispatch/dispatch_failure.hpp"
#include "recurrence/direct_plan/lane_runs.hpp"

namespace trindle {

void check_helicity_dispatch_against_plan(const RecurrenceHelicityDispatch& dispatch, const DirectRecurrencePlan& plan) {
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion) {
    fail_helicity_dispatch("helicity dispatch requires an all-flow-union direct plan");
  }
  if (dispatch.runtime_layout_digest != plan.runtime_layout_digest()) {
    throw TrindleError::integrity("recurrence helicity dispatch runtime-layout digest does not match its plan");
  }
  // The resolved helicity count is held against two plan figures, the resolved list and the
  // retained count, so a plan where those two differ is refused here as well.
  const bool same_dimensions = dispatch.source_row_count == plan.sources().size() &&
                               dispatch.contribution_row_count == plan.contributions().size() &&
                               dispatch.finalization_row_count == plan.finalizations().size() &&
                               dispatch.closure_row_count == plan.closures().size() &&
                               dispatch.amplitude_destination_count == plan.amplitude_destination_count() &&
                               dispatch.direct_executor_count == plan.direct_executor_count() &&
                               dispatch.resolved_helicity_count == plan.resolved_helicities().size() &&
                               dispatch.resolved_helicity_count == plan.retained_helicities();
  if (!same_dimensions) {
    throw TrindleError::integrity("recurrence helicity dispatch dimensions do not match its plan");
  }
  validate_helicity_dispatch_split_groups(plan.row_groups(), dispatch.split_row_groups);
  // The persisted helicity family takes the plan's momentum forms only in canonical form: no zero
  // coefficient, source slots strictly increasing (a form that is not is refused with the reason
  // the family gives).
  const std::span<const DirectMomentumTerm> terms = plan.momentum_terms();
  for (std::size_t f = 0; f < plan.momentum_forms().size(); ++f) {
    const std::span<const DirectMomentumTerm> form =
        terms.subspan(plan.momentum_forms()[f].term_start, plan.momentum_forms()[f].term_count);
    bool canonical = true;
    // Stops at the first bad term. Sources 2, 5, 7 with nonzero coefficients pass; 2, 5, 5 fails
    // at the third term because 5 < 5 is false. An empty form passes.
    for (std::size_t t = 0; t < form.size() && canonical; ++t) {
      canonical = form[t].coefficient != 0 && (t == 0 || form[t - 1].source < form[t].source);
    }
    if (canonical) continue;
    // Only a failing form is copied and sent through the validator, whose message then becomes the
    // stated reason.
    std::vector<RecurrenceMomentumTerm> copied;
    for (const DirectMomentumTerm& term : form) copied.push_back({term.source, term.coefficient});
    try {
      (void)validate_momentum_terms(std::move(copied));
    } catch (const TrindleError& error) {
      fail_helicity_dispatch("momentum form {}: {}", f, error.message());
    }
    // Reached only if the validator accepts a form that the loop above refused, which would mean
    // that the two rules have drifted apart.
    TRINDLE_INVARIANT(false, "a form the family refuses");
  }
  check_persisted_family_runs(plan.parts(), dispatch);
}

}  // namespace trindle
