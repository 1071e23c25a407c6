// The load's checks of a plan's sources that the lowering can decide before it publishes, from
// the plan and its builder input alone: what the load would refuse under every execution manifest
// and physics a producer could write for the process. The messages are the load's.
#pragma once

#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/process/builder_input.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// Two checks, in the load's order:
// - the spin states of each source template's rows (a plan with fixed sources) or runtime source
//   variants (the all-flow union) must be what one crossed source template gives, one value on
//   the final legs and one on the initial legs, the two equal or opposite (a crossing may flip the
//   spin state); else Integrity "recurrence direct source spin class disagrees with crossed SourceIR
//   metadata", or for a variant (which must also name its row's template as its dispatch domain)
//   "recurrence union source variant disagrees with its dispatch domain or crossed SourceIR state";
// - every public helicity a resolved helicity lists must be one that a state of its source can
//   have, its magnitude that of the helicity of a source template of the leg's states; else, for
//   the first resolved helicity i listing another, Integrity "recurrence resolved helicity {i} maps
//   to 0 physics helicities".
void check_published_plan_sources(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view,
                                  const DirectRecurrencePlan& plan, RecurrenceStrategy strategy);

}  // namespace trindle
