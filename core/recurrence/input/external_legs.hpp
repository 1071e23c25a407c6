// The external sources of a recurrence process and the source states each may start a current in.
#pragma once

#include <span>

#include "recurrence/input/process_catalogs.hpp"
#include "recurrence/process/builder_input.hpp"
#include "recurrence/process/recurrence_process.hpp"

namespace trindle {

// Flags, unique public labels, momentum masks holding exactly the leg's slot, and per leg its
// states: owned and numbered in order, unique helicities and source templates, no dynamic-union
// spin, momentum signs of ±1 and templates among the process's references.
void validate_external_legs(const RecurrenceBuilderInputView& input, const MultiwordMaskCatalog& bitsets,
                            std::span<const SemanticTemplateReference> references);

}  // namespace trindle
