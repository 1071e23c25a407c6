// The `current_states` section: every particle state a recurrence current can carry, with its
// colour shape, its tensor components and its mass and width parameters.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/error.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kCurrentStateLabel = "current state";

// A parameter row, or none.
void current_state_optional_parameter(std::uint32_t id, std::size_t parameter_count, std::string_view label) {
  if (id != kTemplateNone) template_index_check(id, parameter_count, label);
}

}  // namespace

// Checks the rows where they stand and stores nothing but claims in the registers. The position of
// a row is the ID by which propagators, evaluator bindings and quantum flows refer to a state, so
// reordering rows changes what those records mean.
void read_current_states(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                         TemplateRegisters& registers) {
  const std::span<const TemplateCurrentStateRecord> states(input.current_states);
  const std::span<const std::string_view> strings(catalogs.strings);
  check_record_section_order(kCurrentStateLabel, states);
  for (std::size_t k = 0; k < states.size(); ++k) {
    const TemplateCurrentStateRecord& state = states[k];
    claim_template_string(registers, state.template_string_id, TemplateStringOwner::CurrentState, kCurrentStateLabel);
    claim_semantic_digest(registers, state.semantic_digest_id, kCurrentStateLabel);

    // The returned text is not used here; these calls are made for the lookup itself, so that each
    // ID has to resolve.
    template_string_get(strings, state.template_string_id, "current-state template");
    template_string_get(strings, state.species_string_id, "current-state species");
    template_string_get(strings, state.basis_string_id, "current-state basis");
    const std::string_view shape =
        template_string_get(strings, state.lc_color_shape_string_id, "current-state LC color shape");
    // The shape name and the colour representation are stored separately, so they are checked
    // against each other here.
    check_lc_shape_representation(shape, state.color_representation, fmt::format("current state {}", k));
    if (state.auxiliary_kind_string_id != kTemplateNone) {
      template_string_get(strings, state.auxiliary_kind_string_id, "current-state auxiliary kind");
    }

    if (state.orientation > 2) {
      fail(ErrorKind::InvalidArgument, "unsupported current orientation {}", unsigned{state.orientation});
    }
    if (state.statistics > 1) {
      fail(ErrorKind::InvalidArgument, "unsupported particle statistics {}", unsigned{state.statistics});
    }
    // Zero is refused before the length comparison, because a zero dimension with an empty
    // ordering would match and pass.
    if (state.dimension == 0) fail(ErrorKind::InvalidArgument, "current state {} has zero dimension", k);
    const std::span<const std::uint32_t> ordering =
        template_sequence_get(input, state.tensor_ordering_sequence_id, "current tensor ordering");
    // There is one tensor label per component, so a state of dimension 4 needs four ordering
    // entries. Evaluator bindings that output this state are held to the same dimension through
    // their output layouts.
    if (ordering.size() != state.dimension) {
      fail(ErrorKind::InvalidArgument, "current state {} dimension {} does not match tensor ordering length {}", k,
           state.dimension, ordering.size());
    }
    // The ordering entries are string IDs, which is why the bound is the size of the string
    // catalog.
    check_column_references("current tensor label", ordering, strings.size());

    // Mass and width are independent of each other: a state may name both, one or neither.
    current_state_optional_parameter(state.mass_parameter_id, input.parameters.size(), "current mass parameter");
    current_state_optional_parameter(state.width_parameter_id, input.parameters.size(), "current width parameter");
    template_digest_get(catalogs.digests, state.semantic_digest_id, "current-state semantic digest");
  }
}

}  // namespace trindle
