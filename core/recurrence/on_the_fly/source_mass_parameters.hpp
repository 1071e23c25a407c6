// The load-time check of a process seed's prepared mass slots: every source state's slot is
// recomputed from the authenticated template and the runtime metadata's parameter projections and
// must equal the one the seed records.
#pragma once

#include <span>

#include "recurrence/manifest/runtime_metadata.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// For each anchor and state in order, the first failure ending the check: Integrity, prefixed
// "on-the-fly recurrence: ", "source template is absent", "source-template catalog is not
// canonical", "current-state template is absent", "current-state catalog is not canonical"; the
// failures of source_mass_parameter_slot (source_mass_slot.hpp); then "on-the-fly source prepared
// mass slot disagrees with the authenticated recurrence template" when the computed slot differs
// from the recorded one. `view` is the validated template's, whose strings are decoded.
void validate_source_mass_parameters(std::span<const SourceAnchor> anchors, const RecurrenceTemplateView& view,
                                     std::span<const RecurrenceParameterProjection> projections);

}  // namespace trindle
