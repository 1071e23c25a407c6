/*
 * Walks the transition, quantum-flow and closure records of a template view and throws at the
 * first one whose input-state sequence is not exactly two entries long.
 */
#include "recurrence/on_the_fly/binary_templates.hpp"

#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {
namespace {

[[noreturn]] void refuse_non_binary(std::string_view kind, const RecurrenceTemplateView& view,
                                    std::uint32_t string_id) {
  // A string id outside the table gives an empty name, so the arity error is still the one
  // reported and nothing is read out of bounds.
  const std::string_view name = string_id < view.strings.size() ? view.strings[string_id] : std::string_view();
  fail(ErrorKind::Integrity, "on-the-fly recurrence {} template {} is not binary", kind, quoted(name));
}

}  // namespace

void check_binary_on_the_fly_templates(const RecurrenceTemplateView& view) {
  // The length comes from the catalog's sequence table; a sequence of one entry is refused just as
  // one of three is.
  const auto inputs = [&](std::uint32_t sequence) {
    return u32_sequence_catalog_get(view, "on-the-fly template input states", sequence).size();
  };
  for (const TemplateTransitionRecord& row : view.transition_records) {
    if (inputs(row.input_state_sequence_id) != 2) refuse_non_binary("transition", view, row.template_string_id);
  }
  for (const TemplateQuantumFlowRecord& row : view.quantum_flow_records) {
    if (inputs(row.input_state_sequence_id) != 2) refuse_non_binary("quantum-flow", view, row.template_string_id);
  }
  for (const TemplateClosureRecord& row : view.closure_records) {
    if (inputs(row.input_state_sequence_id) != 2) refuse_non_binary("closure", view, row.template_string_id);
  }
}

}  // namespace trindle
