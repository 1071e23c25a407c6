// The eight catalogs of a template input, checked in strict canonical order, and the string,
// digest and exact-factor lists that every later check reads.
#pragma once

#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_input.hpp"

namespace trindle {

// Strings, digests, u32 and i32 sequences, flavour flows, coupling orders, quantum-number flows and
// exact factors, in this order; the first violation.
TemplateCatalogs read_template_catalogs(const RecurrenceTemplateInput& input);

}  // namespace trindle
