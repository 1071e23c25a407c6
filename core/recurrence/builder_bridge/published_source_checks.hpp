// The load's checks of a plan's legs and sources that the lowering can decide before it publishes,
// from the plan, its builder input and the model template alone: what the load would refuse under
// every execution manifest and physics a producer could write for the process. The messages are
// the load's.
#pragma once

#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/process/builder_input.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The external legs as the execution manifest's runtime metadata copies them (slot, physical and
// outgoing PDG, side; the physical PDGs also its PDG order), checked with the load's
// `check_recurrence_external_legs` against the particles of every source template of the model:
// Integrity "recurrence external outgoing PDG {} has no source template", Artifact "recurrence
// initial-state legs must precede final-state legs", and the load's other leg refusals. The public
// labels are not the manifest's (its producer writes its own), so the load's label rule is not
// applied: the builder input's own (each label once) was applied when the input was read.
void check_published_external_legs(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view);

// Each source template of the rows (a plan with fixed sources) or runtime source variants (the
// all-flow union) must give the outgoing particle of the row's leg, else Integrity "recurrence
// SourceIR particle disagrees with its external leg"; and its spin states must be what one crossed
// source template gives, one value on the final legs and one on the initial legs, the two equal or
// opposite (a crossing may flip the spin state); else Integrity "recurrence direct source spin class
// disagrees with crossed SourceIR metadata", or for a variant (which must also name its row's
// template as its dispatch domain) "recurrence union source variant disagrees with its dispatch
// domain or crossed SourceIR state". The public helicities are names the physics a producer writes
// must repeat, whatever their values, and are not checked here.
void check_published_plan_sources(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view,
                                  const DirectRecurrencePlan& plan, RecurrenceStrategy strategy);

}  // namespace trindle
