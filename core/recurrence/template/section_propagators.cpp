// The `propagators` section: for every current state exactly one row, either an active
// propagator evaluated by a binding from a numerator and a denominator, or the identity.
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kPropagatorLabel = "propagator";

// An ID into a table of `length` rows, or none; true when given.
bool propagator_optional_reference(std::uint32_t id, std::size_t length, std::string_view label) {
  if (id == kTemplateNone) return false;
  template_index_check(id, length, label);
  return true;
}

}  // namespace

// Keeps a table from state to row while reading. The table catches a second row for a state at
// once, and a final pass over it finds states that no row served.
void read_propagators(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                      TemplateRegisters& registers) {
  const std::span<const TemplatePropagatorRecord> propagators(input.propagators);
  check_record_section_order(kPropagatorLabel, propagators);

  // The propagator row serving each current state.
  constexpr std::size_t kNoPropagatorRow = std::numeric_limits<std::size_t>::max();
  // Row 0 is a valid entry, so the largest size_t value marks a state that has no row yet.
  std::vector<std::size_t> rows_of_states(input.current_states.size(), kNoPropagatorRow);
  for (std::size_t k = 0; k < propagators.size(); ++k) {
    const TemplatePropagatorRecord& propagator = propagators[k];
    claim_template_string(registers, propagator.template_string_id, TemplateStringOwner::Propagator, kPropagatorLabel);
    claim_semantic_digest(registers, propagator.semantic_digest_id, kPropagatorLabel);
    template_string_get(catalogs.strings, propagator.template_string_id, "propagator template");

    const std::size_t state =
        template_index_check(propagator.state_template_id, input.current_states.size(), "propagator state");
    // If rows 2 and 5 both name state 3, the second is refused while k is 5, and the message can
    // still give both row numbers because the entry has not been overwritten.
    if (rows_of_states[state] != kNoPropagatorRow) {
      fail(ErrorKind::InvalidArgument, "current state {} has propagator rows {} and {}", state, rows_of_states[state],
           k);
    }
    rows_of_states[state] = k;

    // Values above 1 have to be refused here, because the two consistency tests below cover only 1
    // and 0 and a 2 would slip past both.
    if (propagator.applies_propagator > 1) {
      fail(ErrorKind::InvalidArgument, "{} must be encoded as 0 or 1, found {}", "applies_propagator",
           unsigned{propagator.applies_propagator});
    }
    // The three references are resolved before the flag is consulted, so an ID outside its table
    // is reported as such for active and identity rows alike.
    const bool has_evaluator = propagator_optional_reference(propagator.evaluator_binding_id,
                                                             input.evaluator_bindings.size(), "propagator evaluator");
    const bool has_numerator = propagator_optional_reference(propagator.numerator_expression_digest_id,
                                                             catalogs.digests.size(), "propagator numerator");
    const bool has_denominator = propagator_optional_reference(propagator.denominator_expression_digest_id,
                                                               catalogs.digests.size(), "propagator denominator");
    // The three references go together: an active row has all of them and an identity row has
    // none. A row with a numerator but no denominator is therefore refused whichever flag it
    // carries.
    if (propagator.applies_propagator == 1 && !(has_evaluator && has_numerator && has_denominator)) {
      fail(ErrorKind::InvalidArgument, "active propagator {} requires evaluator, numerator, and denominator", k);
    }
    if (propagator.applies_propagator == 0 && (has_evaluator || has_numerator || has_denominator)) {
      fail(ErrorKind::InvalidArgument, "identity propagator {} carries evaluator or expression metadata", k);
    }

    // The results are ignored on purpose: these references may be present or absent in both kinds
    // of row, and only their range matters when given.
    propagator_optional_reference(propagator.mass_parameter_id, input.parameters.size(), "propagator mass parameter");
    propagator_optional_reference(propagator.width_parameter_id, input.parameters.size(), "propagator width parameter");
    propagator_optional_reference(propagator.gauge_string_id, catalogs.strings.size(), "propagator gauge");
    propagator_optional_reference(propagator.linearity_proof_template_id, input.symmetry_proofs.size(),
                                  "propagator linearity proof");
    template_digest_get(catalogs.digests, propagator.semantic_digest_id, "propagator semantic digest");
  }
  // Duplicates were refused above, so finding no empty entry here proves exactly one row per
  // state. With three states and rows for 0 and 2 only, state 1 is reported.
  for (std::size_t state = 0; state < rows_of_states.size(); ++state) {
    if (rows_of_states[state] == kNoPropagatorRow) {
      fail(ErrorKind::InvalidArgument, "current state {} has no active or identity propagator", state);
    }
  }
}

}  // namespace trindle
