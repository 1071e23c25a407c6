// The one gate of recurrence templates: the envelope, the catalogs, the header, the parameters with
// their dependency graph and every record section, in a fixed order, the first violation refused;
// and the validated template, which owns its input and gives the read-only view its users read.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "recurrence/direct_lowering/closure_coefficients.hpp"
#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_input.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

class RecurrenceTemplate {
 public:
  // The validation alone: the summary of `input`, or its first violation. Nothing is kept.
  static RecurrenceTemplateSummary from_input(const RecurrenceTemplateInput& input);

  const RecurrenceTemplateInput& input() const noexcept { return *input_; }
  const RecurrenceTemplateSummary& summary() const noexcept { return summary_; }
  // The view over the template's own tables, exact factors resolved.
  const RecurrenceTemplateView& view() const noexcept { return view_; }

 private:
  friend RecurrenceTemplate validate_recurrence_template_input(RecurrenceTemplateInput input);
  struct Projections;

  std::unique_ptr<const RecurrenceTemplateInput> input_;
  RecurrenceTemplateSummary summary_;
  std::shared_ptr<const Projections> projections_;
  RecurrenceTemplateView view_;
};

// The validated template owning `input`; on failure the input is released with the error.
RecurrenceTemplate validate_recurrence_template_input(RecurrenceTemplateInput input);

// The kind and default of every parameter in ID order (no default where `default_factor_id` is
// 0xFFFFFFFF), through the per-row step of the direct lowering.
std::vector<TemplateParameterDefault> collect_template_parameter_defaults(const RecurrenceTemplate& validated);

// The exact component coefficients of every closure, through the view.
std::vector<std::vector<ExactComplexRational>> collect_template_closure_coefficients(const RecurrenceTemplate& validated);

}  // namespace trindle
