// The two per-row readers of the template catalog that prepare the direct lowering: the exact
// component coefficients of a closure template, and the kind and default factor of a parameter
// template. Errors are InvalidArgument, unprefixed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The coefficients of the closure template at `position`, in the order of its coefficient sequence
// (label "closure component coefficients"): "closure template count exceeds u32", "closure
// template {} has noncanonical ID {}", the sequence lookup's messages, "closure component factor
// ID is out of range".
std::vector<ExactComplexRational> build_closure_component_coefficients(const RecurrenceTemplateView& view,
                                                                       std::size_t position);

struct TemplateParameterDefault {
  std::uint8_t kind = 0;
  std::optional<ExactComplexRational> default_factor;
  friend bool operator==(const TemplateParameterDefault&, const TemplateParameterDefault&) = default;
};

// The parameter template at `position`: "unsupported parameter kind {}", "parameter default id {}
// exceeds target length {}".
TemplateParameterDefault find_template_parameter_default(const RecurrenceTemplateView& view, std::size_t position);

}  // namespace trindle
