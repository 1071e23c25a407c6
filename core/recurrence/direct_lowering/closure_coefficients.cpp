/*
 * Resolves the factor IDs stored in template catalog rows into the exact values they name. Both
 * readers take a row by position and bound-check a factor ID before it indexes the view's factor
 * table; one follows a whole sequence of IDs, the other a single optional one.
 */
#include "recurrence/direct_lowering/closure_coefficients.hpp"

#include <limits>

#include "common/error.hpp"

namespace trindle {

std::vector<ExactComplexRational> build_closure_component_coefficients(const RecurrenceTemplateView& view,
                                                                       std::size_t position) {
  TRINDLE_INVARIANT(position < view.closure_templates.size(), "closure template position");
  if (position > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "closure template count exceeds u32");
  }
  const TemplateClosureView& closure = view.closure_templates[position];
  // A row must sit at its own ID, because closure terms later use their template ID as an index: a
  // row at position 3 that carries ID 4 is refused.
  if (closure.id != position) {
    fail(ErrorKind::InvalidArgument, "closure template {} has noncanonical ID {}", position, closure.id);
  }
  const std::span<const std::uint32_t> factor_ids =
      template_sequence_get(view, closure.component_coefficient_sequence, "closure component coefficients");
  std::vector<ExactComplexRational> coefficients;
  coefficients.reserve(factor_ids.size());
  for (const std::uint32_t factor : factor_ids) {
    if (factor >= view.exact_factors.size()) {
      fail(ErrorKind::InvalidArgument, "closure component factor ID is out of range");
    }
    coefficients.push_back(view.exact_factors[factor]);
  }
  return coefficients;
}

TemplateParameterDefault find_template_parameter_default(const RecurrenceTemplateView& view, std::size_t position) {
  TRINDLE_INVARIANT(position < view.parameter_templates.size(), "parameter template position");
  const TemplateParameterView& parameter = view.parameter_templates[position];
  // Kinds 0, 1 and 2 pass. This test comes first, so an unknown kind is reported even when the
  // default ID is also out of range.
  if (parameter.kind > 2) fail(ErrorKind::InvalidArgument, "unsupported parameter kind {}", parameter.kind);
  TemplateParameterDefault entry{parameter.kind, std::nullopt};
  // kTemplateNone leaves the default empty, which stays distinct from a default whose value is
  // zero.
  if (parameter.default_factor != kTemplateNone) {
    if (parameter.default_factor >= view.exact_factors.size()) {
      fail(ErrorKind::InvalidArgument, "parameter default id {} exceeds target length {}", parameter.default_factor,
           view.exact_factors.size());
    }
    entry.default_factor = view.exact_factors[parameter.default_factor];
  }
  return entry;
}

}  // namespace trindle
