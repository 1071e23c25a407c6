/*
 * Decides whether a process seed admits a cyclic anchor and, if so, which source slot it is; a
 * separate helper parses exact complex factors. The search first narrows the seed to a single
 * current state shared by all adjoint, non-fermion sources, then looks for a closure template that
 * contracts two copies of that state directly. A property that does not fit means no anchor, while
 * a catalog reference that leads nowhere is an Integrity error.
 */
#include "recurrence/on_the_fly/template_codes.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"

namespace trindle {
namespace template_code_rules {

[[noreturn]] void cyclic_anchor_integrity(std::string_view text) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", text);
}

// Whether closure template `closure` closes two copies of current state `state` through a direct
// colour contraction. A test that fails answers false; a reference to a missing record fails.
bool closes_direct_adjoint_pair(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                const TemplateClosureRecord& closure, std::uint32_t state) {
  // The closure and its evaluator must both list exactly this sequence: for state 5, {5, 5}. A
  // longer or shorter list does not match.
  const std::array<std::uint32_t, 2> pair{state, state};
  // Checked ahead of the tests, so a closure with a bad coupling-order reference fails even if its
  // input states would have ruled it out.
  if (closure.coupling_order_set_id >= view.coupling_order_ranges.size()) {
    cyclic_anchor_integrity("cyclic-anchor coupling-order set is absent");
  }
  if (!std::ranges::equal(
          u32_sequence_catalog_get(view, "cyclic-anchor closure input states", closure.input_state_sequence_id),
          pair) ||
      closure.result_state_template_id != kTemplateNone) {
    return false;
  }
  // The contraction must be free of couplings: no coupling parameters and an empty coupling-order
  // range.
  if (!u32_sequence_catalog_get(view, "cyclic-anchor closure coupling parameters",
                                closure.coupling_parameter_sequence_id)
           .empty() ||
      view.coupling_order_ranges[closure.coupling_order_set_id].count != 0) {
    return false;
  }
  if (!u32_sequence_catalog_get(view, "cyclic-anchor closure quantum flows", closure.eligible_quantum_flow_sequence_id)
           .empty()) {
    return false;
  }
  if (decode_output_factor_source(closure.output_factor_source) != OutputFactorSource::None) return false;
  if (string_catalog_get(catalogs.strings, "cyclic-anchor closure equivalence class",
                         closure.equivalence_class_string_id) != "direct-contraction") {
    return false;
  }

  // Reached only by closures that passed the tests above. One already rejected returns false
  // without its evaluator reference being examined.
  if (closure.evaluator_binding_id >= view.evaluator_binding_records.size()) {
    cyclic_anchor_integrity("cyclic-anchor closure evaluator is absent");
  }
  const TemplateEvaluatorBindingRecord& evaluator = view.evaluator_binding_records[closure.evaluator_binding_id];
  // A record must carry the ID equal to its index; a mismatch rejects the closure instead of
  // failing. The colour contraction is held to the same rule.
  if (evaluator.id != closure.evaluator_binding_id) return false;
  if (decode_evaluator_callable_kind(evaluator.callable_kind) != EvaluatorCallableKind::RuntimeTemplate) return false;
  if (decode_evaluator_contract_kind(evaluator.contract_kind) != EvaluatorContractKind::Closure) return false;
  // The evaluator's signature is compared separately from the closure's, so a closure bound to an
  // evaluator for other states, or to one with an output state, is rejected.
  if (!std::ranges::equal(
          u32_sequence_catalog_get(view, "cyclic-anchor evaluator input states", evaluator.input_state_sequence_id),
          pair) ||
      evaluator.output_state_template_id != kTemplateNone) {
    return false;
  }

  if (closure.color_contraction_template_id >= view.color_contraction_records.size()) {
    cyclic_anchor_integrity("cyclic-anchor color contraction is absent");
  }
  const TemplateColorContractionRecord& contraction =
      view.color_contraction_records[closure.color_contraction_template_id];
  if (contraction.id != closure.color_contraction_template_id) return false;
  // Two colour octets, the adjoint representation. With no output representation allowed either,
  // the contraction must end in a colour singlet.
  constexpr std::array<std::int32_t, 2> kAdjointPair{8, 8};
  return std::ranges::equal(sequence_slice_get(view.i32_sequence_ranges, view.i32_sequence_values,
                                               "cyclic-anchor color input representations",
                                               contraction.input_representation_sequence_id),
                            kAdjointPair) &&
         contraction.has_output_representation == 0;
}

}  // namespace template_code_rules

TemplateParticleStatistics decode_particle_statistics(std::uint8_t code) {
  return static_cast<TemplateParticleStatistics>(err_unsupported_particle_statistics(code));
}

EvaluatorContractKind decode_evaluator_contract_kind(std::uint8_t code) {
  return static_cast<EvaluatorContractKind>(err_unsupported_evaluator_contract_kind(code));
}

EvaluatorCallableKind decode_evaluator_callable_kind(std::uint8_t code) {
  return static_cast<EvaluatorCallableKind>(err_unsupported_evaluator_callable_kind(code));
}

OutputFactorSource decode_output_factor_source(std::uint8_t code) {
  return static_cast<OutputFactorSource>(err_unsupported_output_factor_source(code));
}

// Returns the smallest source slot when the seed qualifies, else nothing. The tests on the seed
// alone come first, so a seed they reject never touches the catalogs.
std::optional<std::uint32_t> find_cyclic_anchor(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                                const OnTheFlyProcessSeed& seed) {
  if (!seed.pairing_classes.empty()) return std::nullopt;
  for (const SourceAnchor& anchor : seed.source_anchors) {
    if (anchor.is_fermion || anchor.color_role != SourceColorRole::Adjoint) return std::nullopt;
  }
  // Collects the state of every source in every one of its source states, since a single differing
  // state rules the anchor out.
  std::vector<std::uint32_t> states;
  for (const SourceAnchor& anchor : seed.source_anchors) {
    for (const SourceState& state : anchor.states) states.push_back(state.current_state_template_id);
  }
  // `unique` removes only neighbouring duplicates, so the sort is required: {4, 6, 4} becomes {4,
  // 6} and is rejected, while {4, 4, 4} becomes {4}.
  std::ranges::sort(states);
  const auto [last, end] = std::ranges::unique(states);
  states.erase(last, end);
  // Also rejects a seed without sources or source states, whose list is empty. The later `front()`
  // on the source anchors relies on this.
  if (states.size() != 1) return std::nullopt;
  const std::uint32_t a = states.front();

  if (a >= view.current_state_records.size()) {
    template_code_rules::cyclic_anchor_integrity("cyclic-anchor current-state template is absent");
  }
  const TemplateCurrentStateRecord& current = view.current_state_records[a];
  if (current.id != a) return std::nullopt;
  if (decode_current_orientation(current.orientation) != ParticleOrientation::SelfConjugate) return std::nullopt;
  if (decode_particle_statistics(current.statistics) != TemplateParticleStatistics::Boson) return std::nullopt;
  // The particle must be its own antiparticle and a colour octet, in line with the {8, 8}
  // contraction required of the closure.
  if (current.particle_id != current.anti_particle_id || current.color_representation != 8) return std::nullopt;
  if (string_catalog_get(catalogs.strings, "cyclic-anchor current-state color shape",
                         current.lc_color_shape_string_id) != "adjoint-segment") {
    return std::nullopt;
  }
  if (current.auxiliary_kind_string_id != kTemplateNone) return std::nullopt;

  // One fitting closure is enough, and which one fits does not affect the result, because the slot
  // comes from the seed alone.
  for (const TemplateClosureRecord& closure : view.closure_records) {
    if (!template_code_rules::closes_direct_adjoint_pair(view, catalogs, closure, a)) continue;
    // Takes the minimum instead of trusting the order of the anchors: slots 3, 1, 2 give 1.
    std::uint32_t anchor_slot = seed.source_anchors.front().source_slot;
    for (const SourceAnchor& anchor : seed.source_anchors) anchor_slot = std::min(anchor_slot, anchor.source_slot);
    return anchor_slot;
  }
  return std::nullopt;
}

// Takes the real and imaginary parts as separate fractions, so 1/2 and 0/1 give exactly one half
// with no rounding. A parse error is reworded as InvalidArgument with `label` naming the factor
// and the original message kept at the end; exceptions other than TrindleError pass through.
ExactComplexRational parse_exact_complex_factor(const ExactFactorProjection& factor, std::string_view label) {
  try {
    return ExactComplexRational::parse_decimal_parts(factor.real_numerator, factor.real_denominator,
                                                     factor.imag_numerator, factor.imag_denominator);
  } catch (const TrindleError& error) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} is invalid: {}", label, error.message());
  }
}

}  // namespace trindle
