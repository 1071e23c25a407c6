/*
 * Recomputes the prepared mass slot of each source state from its template rows and the given
 * parameter projections, and refuses the first state whose recorded slot differs. It calls the
 * same slot rules as the seed's source builder, through the overload for runtime-metadata
 * projections, so both sides derive the slot in one way.
 */
#include "recurrence/on_the_fly/source_mass_parameters.hpp"

#include <optional>

#include "common/error.hpp"
#include "recurrence/on_the_fly/source_mass_slot.hpp"

namespace trindle {
namespace source_mass_parameter_rules {

[[noreturn]] void mass_check_refused(std::string_view text) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", text);
}

// The IDs come from the seed, so they are range-checked before they index the template, then
// matched with the record's own ID.
template <typename Record>
const Record& canonical_mass_record(std::span<const Record> records, std::uint32_t id, std::string_view absent,
                                    std::string_view not_canonical) {
  if (id >= records.size()) mass_check_refused(absent);
  if (records[id].id != id) mass_check_refused(not_canonical);
  return records[id];
}

}  // namespace source_mass_parameter_rules

void validate_source_mass_parameters(std::span<const SourceAnchor> anchors, const RecurrenceTemplateView& view,
                                     std::span<const RecurrenceParameterProjection> projections) {
  using source_mass_parameter_rules::canonical_mass_record;
  for (const SourceAnchor& anchor : anchors) {
    for (const SourceState& state : anchor.states) {
      const TemplateSourceRecord& source =
          canonical_mass_record(view.source_records, state.source_template_id, "source template is absent",
                                "source-template catalog is not canonical");
      const TemplateCurrentStateRecord& current =
          canonical_mass_record(view.current_state_records, state.current_state_template_id,
                                "current-state template is absent", "current-state catalog is not canonical");
      const std::optional<std::uint32_t> slot =
          source_mass_parameter_slot(source, current, view.parameter_records, view.strings, projections);
      // Compares optionals, so presence counts too: a computed slot 0 does not match a state that
      // records no slot.
      if (slot != state.prepared_mass_parameter_slot) {
        source_mass_parameter_rules::mass_check_refused(
            "on-the-fly source prepared mass slot disagrees with the authenticated recurrence template");
      }
    }
  }
}

}  // namespace trindle
