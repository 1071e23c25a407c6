/*
 * Resolves sequence IDs into spans over a template view's tables and gathers the coefficients of
 * its closures. A returned span borrows the view's arrays and must not outlive them.
 */
#include "recurrence/template/template_view.hpp"

#include "common/error.hpp"
#include "recurrence/direct_lowering/closure_coefficients.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

std::span<const std::uint32_t> template_sequence_get(const RecurrenceTemplateView& view, std::uint32_t id,
                                                     std::string_view label) {
  const std::span<const SupportSequenceView> sequences = view.support.state_sequences;
  if (id >= sequences.size()) fail(ErrorKind::InvalidArgument, "{} sequence {} is absent", label, id);
  const SupportSequenceView& sequence = sequences[id];
  // Rows are found by position, so a row stored out of ID order would silently yield another
  // sequence's values.
  if (sequence.id != id) {
    fail(ErrorKind::InvalidArgument, "{} sequence {} has noncanonical ID {}", label, id, sequence.id);
  }
  // subspan checks no bounds itself, so the range is checked first: start 4 and count 3 need at
  // least 7 values.
  const TableRange range =
      checked_table_range(sequence.start, sequence.count, view.support.state_sequence_values.size(), label);
  return view.support.state_sequence_values.subspan(range.start, range.size());
}

std::vector<std::vector<ExactComplexRational>> collect_closure_component_coefficients(
    const RecurrenceTemplateView& view) {
  std::vector<std::vector<ExactComplexRational>> coefficients;
  coefficients.reserve(view.closure_templates.size());
  for (std::size_t position = 0; position < view.closure_templates.size(); ++position) {
    coefficients.push_back(build_closure_component_coefficients(view, position));
  }
  return coefficients;
}

}  // namespace trindle
