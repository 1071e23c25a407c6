// On-the-fly tables join current states in pairs only, while template validation accepts
// interactions of any arity: the on-the-fly load refuses a template catalog holding any other, and
// the seed builders refuse to publish a seed over one.
#pragma once

#include "recurrence/template/template_view.hpp"

namespace trindle {

// Integrity "on-the-fly recurrence {kind} template {name} is not binary" for the first transition,
// quantum flow or closure (in that order) of the validated template's `view` whose input-state
// sequence does not have exactly two entries.
void check_binary_on_the_fly_templates(const RecurrenceTemplateView& view);

}  // namespace trindle
