// Every catalog ID of a recurrence builder input's sections names an existing row, and the
// selected public-flow and source coverage agree with the process.
#pragma once

#include "recurrence/input/process_catalogs.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {

// Seven column-reference checks over the concatenated ID lists of the sections.
void check_process_references(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs);

// Strictly ascending flow coverage within the flows; strictly ascending (slot, state) coverage of
// existing states, covering every source when the source mode is on.
void check_selected_coverage(const RecurrenceBuilderInputView& input, bool selected_source_mode);

}  // namespace trindle
