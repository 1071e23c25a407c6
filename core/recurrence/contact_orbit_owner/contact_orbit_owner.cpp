/*
 * Resolves the contact-orbit step bound to a template transition into an owner plus one
 * application per colour witness, and decides which of two parents feeds which side of such an
 * owner. The resolver follows the transition to its step and the step to its certificate, fills
 * the owner, has its leg partition checked, and only then builds the applications. These start as
 * copies of one shared record and differ in their witness fields. The parent mapping works later
 * from a finished owner, reducing each side to a key of leg classes. Broken template data raises
 * integrity errors, while a failed reservation raises an Internal error naming the list concerned.
 */
#include "recurrence/contact_orbit_owner/contact_orbit_owner.hpp"

#include <algorithm>

#include "evaluator/allocation_failure.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/contact_orbit_selection.hpp"
#include "recurrence/contact_orbit_owner/staged_contributions.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"

namespace trindle {
namespace {

// Marks the side's legs in `met`: false for a leg already met; throws for a leg outside the arity.
bool meet_legs(const std::vector<std::uint32_t>& side, std::size_t arity, std::uint32_t& met) {
  // `met` carries over from one call to the next, which is how an overlap between the two sides,
  // or with the result leg, is noticed. With arity 4 and result leg 3 it starts as 8; side {0}
  // makes it 9 and side {1, 2} makes it 15.
  for (const std::uint32_t leg : side) {
    // The range test must come before the shift, since shifting a 32-bit value by 32 or more is
    // undefined.
    if (leg >= arity) throw err_contact_orbit_covered_leg_outside_arity();
    const std::uint32_t bit = 1u << leg;
    if ((met & bit) != 0) return false;
    met |= bit;
  }
  return true;
}

// The caller names the result type and the source type is deduced, so one body serves number
// lists, digest lists and text. The guarded reserve asks for the room before any element is
// copied, so a shortage is reported under the caller's label.
template <typename Copy>
Copy checked_copy(const auto& source, std::string_view label) {
  Copy copy;
  const std::string_view reason = allocation_failure([&] { copy.reserve(source.size()); });
  if (!reason.empty()) fail(ErrorKind::Internal, "{} allocation failed: {}", label, reason);
  copy.assign(source.begin(), source.end());
  return copy;
}

// A side's covered legs: one or two distinct legs, two stored ascending.
std::vector<std::uint32_t> covered_leg_pair(std::span<const std::uint32_t> legs, std::string_view label) {
  // The sorted legs come back in fixed storage with a count, so only the first `count` entries are
  // copied. Legs given as {2, 1} are stored as {1, 2}.
  const ContactOrbitCoveredLegs covered = sorted_contact_orbit_covered_legs(legs);
  return copy_u32_list(std::span<const std::uint32_t>(covered.legs.data(), covered.count), label);
}

// The row `id` of a record section whose own ID is `id`, or `absent`.
template <typename Row>
const Row& named_row(std::span<const Row> rows, std::uint32_t id, std::string_view absent) {
  // A row is found by position, and its stored ID must then agree with that position. In a section
  // with IDs 0, 1, 3, asking for 2 fails because position 2 holds ID 3. The reference returned
  // points into the section itself, so it lasts no longer than the section's storage.
  if (id >= rows.size() || rows[id].id != id) throw integrity_error(absent);
  return rows[id];
}

// A fresh copy of every list and text of `shared`, each reserved under its label.
ContactOrbitApplication copy_application(const ContactOrbitApplication& shared);

}  // namespace

// This and the next two functions fix the result type of checked_copy, which is itself local to
// this translation unit.
std::vector<std::uint32_t> copy_u32_list(std::span<const std::uint32_t> values, std::string_view label) {
  return checked_copy<std::vector<std::uint32_t>>(values, label);
}

std::string copy_text(std::string_view text, std::string_view label) { return checked_copy<std::string>(text, label); }

std::vector<Sha256Digest> copy_exact_expression_digests(std::span<const Sha256Digest> digests, std::string_view label) {
  return checked_copy<std::vector<Sha256Digest>>(digests, label);
}

namespace {

// Copies field by field so that each list is reserved under its own label. The witness ordinal,
// proof digest and factor are left at their defaults for the resolver to fill in. A new shared
// field must be added here as well, or the applications will lack it.
ContactOrbitApplication copy_application(const ContactOrbitApplication& shared) {
  ContactOrbitApplication copy;
  copy.quantum_flow_semantic_digest = shared.quantum_flow_semantic_digest;
  copy.binding_coupling_factor = shared.binding_coupling_factor;
  copy.exact_factor = shared.exact_factor;
  copy.color_coefficient = shared.color_coefficient;
  copy.input_exchange_factor = shared.input_exchange_factor;
  copy.local_coupling_orders = copy_u32_list(shared.local_coupling_orders, "contact-orbit local coupling orders");
  copy.color_contraction_id = shared.color_contraction_id;
  copy.color_contraction_semantic_digest = shared.color_contraction_semantic_digest;
  copy.callable_signature_digest = shared.callable_signature_digest;
  copy.contract_kind = shared.contract_kind;
  copy.callable_kind = shared.callable_kind;
  copy.input_layout = copy_u32_list(shared.input_layout, "contact-orbit evaluator input layout");
  copy.output_layout = copy_u32_list(shared.output_layout, "contact-orbit evaluator output layout");
  copy.exact_expression_digests =
      copy_exact_expression_digests(shared.exact_expression_digests, "contact-orbit evaluator exact expressions");
  // An absent runtime template stays absent instead of becoming an empty text.
  if (shared.runtime_template) {
    copy.runtime_template = copy_text(*shared.runtime_template, "contact-orbit evaluator runtime template");
  }
  copy.equivalence_class = copy_text(shared.equivalence_class, "contact-orbit transition equivalence class");
  copy.coupling_parameters = copy_u32_list(shared.coupling_parameters, "contact-orbit coupling parameters");
  copy.momentum_convention = copy_u32_list(shared.momentum_convention, "contact-orbit momentum convention");
  copy.output_factor_source = shared.output_factor_source;
  copy.output_projection_string_id = shared.output_projection_string_id;
  return copy;
}

}  // namespace

// Keeps the order and the repeats of `ids`: {4, 4} gives the same digest twice. The space is
// reserved up front, so the appends never reallocate.
std::vector<Sha256Digest> resolve_digest_list(std::span<const Sha256Digest> digests, std::span<const std::uint32_t> ids,
                                              std::string_view label) {
  std::vector<Sha256Digest> resolved;
  const std::string_view reason = allocation_failure([&] { resolved.reserve(ids.size()); });
  if (!reason.empty()) fail(ErrorKind::Internal, "{} allocation failed: {}", label, reason);
  for (const std::uint32_t id : ids) resolved.push_back(digest_catalog_get(digests, label, id));
  return resolved;
}

// Checks a filled owner without changing it and throws at the first contradiction. The order
// matters: the arity is settled first, then the result leg, and only then are legs turned into
// bits.
void contact_orbit_owner_table(const ContactOrbitOwner& owner) {
  if (!owner.certificate_reconstruction.is_one() || !owner.step_reconstruction.is_one()) {
    throw integrity_error("contact-orbit owner requires exact unit reconstruction");
  }
  // Limits legs to 0 through 4, so the later shifts stay well within 32 bits.
  const std::size_t arity = owner.physical_leg_classes.size();
  if (arity != 4 && arity != 5) throw integrity_error("contact-orbit certificate does not describe four or five legs");
  if (owner.result_leg >= arity) throw integrity_error("contact-orbit result leg is outside arity");
  // The legs met so far, one bit each; the result leg counts as met.
  const std::uint32_t result_bit = 1u << owner.result_leg;
  // Starting from the result leg's bit means that a side containing the result leg is refused in
  // the same way as a leg covered twice.
  std::uint32_t met = result_bit;
  if (!meet_legs(owner.left_covered_legs, arity, met) || !meet_legs(owner.right_covered_legs, arity, met)) {
    throw integrity_error("contact-orbit covered-leg partition is invalid");
  }
  const auto& left = owner.left_covered_legs;
  const auto& right = owner.right_covered_legs;
  // A partial step joins two single legs and yields no source particle. For arity 4 with result
  // leg 3, sides {0} and {1} need the sources 0, 1 and -1. Leg 2 is still uncovered, which is
  // allowed because this branch returns before the full-coverage test.
  if (owner.stage == ContactOrbitStage::Partial) {
    const bool consistent = left.size() == 1 && right.size() == 1 &&
                            owner.left_source_particle_leg == static_cast<std::int32_t>(left[0]) &&
                            owner.right_source_particle_leg == static_cast<std::int32_t>(right[0]) &&
                            owner.output_source_particle_leg == -1;
    if (!consistent) throw integrity_error("contact-orbit partial owner lineage is inconsistent");
    return;
  }
  // A side of one leg must name that leg as its source; a side of two legs has no single source
  // and must hold -1.
  const auto expected_source = [](const std::vector<std::uint32_t>& side) {
    return side.size() == 1 ? static_cast<std::int32_t>(side[0]) : std::int32_t{-1};
  };
  // A final step must also cover every leg. For arity 4 with result leg 3, sides {0, 1} and {2}
  // need the sources -1, 2 and 3, and the bits 8, 3 and 4 add up to 15, which is (1 << 4) - 1.
  const bool consistent = owner.left_source_particle_leg == expected_source(left) &&
                          owner.right_source_particle_leg == expected_source(right) &&
                          owner.output_source_particle_leg == static_cast<std::int32_t>(owner.result_leg) &&
                          met == (1u << arity) - 1;
  if (!consistent) throw integrity_error("contact-orbit final owner lineage is inconsistent");
}

// Describes a side by the equivalence classes of its legs instead of the legs themselves, so two
// sides with different legs of the same classes get equal keys.
ContactOrbitSideKey contact_orbit_side_key(std::span<const std::uint32_t> covered_legs,
                                           std::span<const std::uint32_t> classes, std::int32_t source_particle_leg) {
  ContactOrbitSideKey key;
  // Every leg is checked before any is used as an index, including those beyond the second, whose
  // classes the key does not keep.
  for (const std::uint32_t leg : covered_legs) {
    if (leg >= classes.size()) throw err_contact_orbit_covered_leg_outside_arity();
  }
  // Capped at 255 so that a longer list cannot wrap around to a small count in the 8-bit field.
  key.count = static_cast<std::uint8_t>(std::min<std::size_t>(covered_legs.size(), 255));
  if (covered_legs.size() == 1) key.covered_classes = {classes[covered_legs[0]], 0};
  if (covered_legs.size() >= 2) {
    // Ordering the two classes makes the key independent of the leg order. With classes {7, 7, 3,
    // 5}, legs {1, 2} and {2, 1} both give {3, 7}.
    const std::uint32_t a = classes[covered_legs[0]];
    const std::uint32_t b = classes[covered_legs[1]];
    key.covered_classes = {std::min(a, b), std::max(a, b)};
  }
  // Only -1 means that there is no source, and it leaves the key's source class at its default.
  // Lower values are refused here because the range test below runs only for legs from 0 up.
  if (source_particle_leg < -1) throw integrity_error("contact-orbit source particle leg uses an unknown sentinel");
  if (source_particle_leg >= 0) {
    if (static_cast<std::uint32_t>(source_particle_leg) >= classes.size()) {
      throw integrity_error("contact-orbit source particle leg is outside arity");
    }
    key.source_class = classes[static_cast<std::uint32_t>(source_particle_leg)];
  }
  return key;
}

std::optional<std::uint32_t> contact_orbit_output_source_class(std::int32_t output_source_particle_leg,
                                                               std::span<const std::uint32_t> classes) {
  if (output_source_particle_leg == -1) return std::nullopt;
  // Rejected before the cast to unsigned, which would turn a negative leg into a huge one and
  // report it as outside the arity instead.
  if (output_source_particle_leg < -1) throw integrity_error("contact-orbit output source particle leg uses an unknown sentinel");
  if (static_cast<std::uint32_t>(output_source_particle_leg) >= classes.size()) {
    throw integrity_error("contact-orbit output source particle leg is outside arity");
  }
  return classes[static_cast<std::uint32_t>(output_source_particle_leg)];
}

// When both orientations fit, the choice is harmless only if the two sides have the same key. A
// left side of class 5 and a right side of class 6 would be two distinct assignments, so that case
// throws.
void check_one_physical_assignment(const ContactOrbitSideKey& left, const ContactOrbitSideKey& right) {
  if (!(left == right)) {
    throw integrity_error("contact-orbit parent-to-side mapping is ambiguous across distinct physical assignments");
  }
}

// Finds which parent feeds the left side and which the right. No fitting orientation is an
// ordinary outcome and gives an empty result, whereas two fitting orientations with unequal side
// keys are an error.
std::optional<ContactOrbitSideMapping> contact_orbit_parent_side_mapping(const ContactOrbitOwner& owner,
                                                                         const ContactOrbitParentView& parent0,
                                                                         const ContactOrbitParentView& parent1,
                                                                         std::array<std::uint32_t, 2> input_states) {
  const std::span<const std::uint32_t> classes = owner.physical_leg_classes;
  // Both keys are built before the parents are compared, so an invalid leg in the owner throws
  // even when neither orientation fits.
  const ContactOrbitSideKey left_key =
      contact_orbit_side_key(owner.left_covered_legs, classes, owner.left_source_particle_leg);
  const ContactOrbitSideKey right_key =
      contact_orbit_side_key(owner.right_covered_legs, classes, owner.right_source_particle_leg);
  const ContactOrbitOrientations fit = contact_orbit_orientations(owner, parent0, parent1, input_states);
  if (!fit.direct && !fit.swapped) return std::nullopt;
  if (fit.direct && fit.swapped) check_one_physical_assignment(left_key, right_key);
  ContactOrbitSideMapping mapping;
  // Input states belong to sides, not to parents: state 0 goes with the left side in either
  // orientation.
  mapping.left = {left_key, input_states[0], owner.left_covered_legs, owner.left_source_particle_leg};
  mapping.right = {right_key, input_states[1], owner.right_covered_legs, owner.right_source_particle_leg};
  // Only the purely swapped case changes the parent indices. If both orientations fit, the direct
  // one is kept.
  if (!fit.direct) {
    mapping.parent_of_left = 1;
    mapping.parent_of_right = 0;
  }
  return mapping;
}

// Gives an empty result for a transition without a contact-orbit step, and otherwise a complete
// binding or an exception. The binding is a local value, so a failure halfway leaves nothing
// behind for the caller.
std::optional<ContactOrbitTransitionBinding> resolve_transition_contact_orbit_steps(
    const RecurrenceTemplateView& view, const TemplateTransitionRecord& transition,
    const ContactOrbitTransitionContext& context) {
  const auto steps = u32_sequence_catalog_get(view, "transition contact-orbit steps",
                                              transition.contact_orbit_step_sequence_id);
  const auto step_digests = u32_sequence_catalog_get(view, "transition contact-orbit step digests",
                                                     transition.contact_orbit_step_semantic_digest_sequence_id);
  // Lengths are compared before the empty case is accepted, so a transition with a step digest but
  // no step is refused, not treated as unbound.
  if (steps.size() != step_digests.size()) throw integrity_error("transition contact-orbit step bindings are incomplete");
  if (steps.empty()) return std::nullopt;
  if (steps.size() > 1) throw integrity_error("certified transition must bind exactly one contact-orbit step");
  const TemplateContactOrbitStepRecord& step =
      named_row(view.contact_orbit_step_records, steps[0], "transition contact-orbit step is absent");
  // Compares digest IDs, not digest bytes: the transition must name the same catalog entry as the
  // step.
  if (step.semantic_digest_id != step_digests[0]) throw integrity_error("transition contact-orbit step digest binding is stale");
  const TemplateContactOrbitCertificateRecord& certificate =
      named_row(view.contact_orbit_certificate_records, step.certificate_id, "contact-orbit certificate is absent");

  ContactOrbitTransitionBinding binding;
  ContactOrbitOwner& owner = binding.owner;
  constexpr std::string_view classes_label = "contact-orbit physical-leg equivalence classes";
  owner.physical_leg_classes = copy_u32_list(
      u32_sequence_catalog_get(view, classes_label, certificate.physical_leg_equivalence_sequence_id), classes_label);
  // The owner check further down repeats this test; doing it here reports a wrong arity ahead of
  // any failure in the lookups that follow.
  if (owner.physical_leg_classes.size() != 4 && owner.physical_leg_classes.size() != 5) {
    throw integrity_error("contact-orbit certificate does not describe four or five legs");
  }
  // Read from the signed sequences because -1 stands for no source. The three entries are the
  // left, right and output source, in that order, and are indexed below without another size
  // check.
  const auto sources = sequence_slice_get(view.i32_sequence_ranges, view.i32_sequence_values,
                                          "contact-orbit source-particle legs", step.source_particle_leg_sequence_id);
  if (sources.size() != 3) throw integrity_error("contact-orbit step does not describe three source legs");
  owner.certificate_semantic_digest =
      digest_catalog_get(view.digests, "contact-orbit certificate semantic", certificate.semantic_digest_id);
  owner.step_semantic_digest = digest_catalog_get(view.digests, "contact-orbit step semantic", step.semantic_digest_id);
  // A nonzero result selects the final stage, zero the partial one.
  owner.stage = err_unsupported_contact_orbit_stage(step.stage) ? ContactOrbitStage::Final : ContactOrbitStage::Partial;
  constexpr std::string_view left_label = "contact-orbit left covered legs";
  constexpr std::string_view right_label = "contact-orbit right covered legs";
  owner.left_covered_legs =
      covered_leg_pair(u32_sequence_catalog_get(view, left_label, step.left_covered_leg_sequence_id), left_label);
  owner.right_covered_legs =
      covered_leg_pair(u32_sequence_catalog_get(view, right_label, step.right_covered_leg_sequence_id), right_label);
  owner.certificate_reconstruction = exact_factor_catalog_get(view.exact_factors, "contact-orbit certificate reconstruction",
                                                              certificate.reconstruction_factor_id);
  owner.step_reconstruction =
      exact_factor_catalog_get(view.exact_factors, "contact-orbit step reconstruction", step.reconstruction_factor_id);
  constexpr std::string_view class_label = "contact-orbit evaluator class";
  owner.evaluator_class =
      copy_text(string_catalog_get(view.strings, class_label, certificate.evaluator_class_string_id), class_label);
  owner.certificate_id = certificate.id;
  owner.result_leg = step.result_leg;
  owner.left_source_particle_leg = sources[0];
  owner.right_source_particle_leg = sources[1];
  owner.output_source_particle_leg = sources[2];
  // Has to wait until every owner field it reads is set. It throws on a contradiction, so no
  // application is built for an inconsistent owner.
  contact_orbit_owner_table(owner);

  const auto inputs =
      u32_sequence_catalog_get(view, "contact-orbit transition input states", transition.input_state_sequence_id);
  // Needed before the two entries are read. Their order is kept, since the side mapping pairs the
  // first input state with the left side.
  if (inputs.size() != 2) throw integrity_error("certified contact-orbit transition is not binary");
  binding.input_states = {inputs[0], inputs[1]};
  const TemplateColorContractionRecord& contraction = named_row(
      view.color_contraction_records, transition.color_contraction_template_id, "contact-orbit color contraction is absent");
  const TemplateEvaluatorBindingRecord& evaluator =
      named_row(view.evaluator_binding_records, transition.evaluator_binding_id, "contact-orbit evaluator binding is absent");
  // A result of 1 is the vertex kind, the only one accepted here.
  if (err_unsupported_evaluator_contract_kind(evaluator.contract_kind) != 1) {
    throw integrity_error("contact-orbit evaluator binding is not a vertex");
  }
  (void)err_unsupported_evaluator_callable_kind(evaluator.callable_kind);

  // Everything the applications share; each application gets its own copies.
  ContactOrbitApplication shared;
  constexpr std::string_view input_layout = "contact-orbit evaluator input layout";
  constexpr std::string_view output_layout = "contact-orbit evaluator output layout";
  shared.input_layout =
      copy_u32_list(u32_sequence_catalog_get(view, input_layout, evaluator.input_layout_sequence_id), input_layout);
  shared.output_layout =
      copy_u32_list(u32_sequence_catalog_get(view, output_layout, evaluator.output_layout_sequence_id), output_layout);
  // The plural label names a failure to find the ID sequence, the singular one a failure to
  // resolve a digest in it.
  shared.exact_expression_digests = resolve_digest_list(
      view.digests,
      u32_sequence_catalog_get(view, "contact-orbit evaluator exact expressions",
                               evaluator.exact_expression_digest_sequence_id),
      "contact-orbit evaluator exact expression");
  shared.local_coupling_orders = copy_u32_list(context.local_coupling_orders, "contact-orbit local coupling orders");
  constexpr std::string_view parameters = "contact-orbit coupling parameters";
  constexpr std::string_view convention = "contact-orbit momentum convention";
  constexpr std::string_view equivalence = "contact-orbit transition equivalence class";
  shared.coupling_parameters =
      copy_u32_list(u32_sequence_catalog_get(view, parameters, transition.coupling_parameter_sequence_id), parameters);
  shared.momentum_convention =
      copy_u32_list(u32_sequence_catalog_get(view, convention, transition.momentum_convention_sequence_id), convention);
  shared.equivalence_class =
      copy_text(string_catalog_get(view.strings, equivalence, transition.equivalence_class_string_id), equivalence);
  // The sentinel has to be tested before the lookup because it marks an absent string and is not a
  // catalog ID.
  if (evaluator.runtime_template_string_id != kTemplateNone) {
    constexpr std::string_view runtime = "contact-orbit evaluator runtime template";
    shared.runtime_template =
        copy_text(string_catalog_get(view.strings, runtime, evaluator.runtime_template_string_id), runtime);
  }
  shared.color_contraction_id = contraction.id;
  shared.color_contraction_semantic_digest =
      digest_catalog_get(view.digests, "contact-orbit color-contraction semantic", contraction.semantic_digest_id);
  shared.callable_signature_digest =
      digest_catalog_get(view.digests, "contact-orbit evaluator callable signature", evaluator.callable_signature_digest_id);
  shared.contract_kind = evaluator.contract_kind;
  shared.callable_kind = evaluator.callable_kind;
  shared.output_factor_source = transition.output_factor_source;
  shared.output_projection_string_id = transition.output_projection_string_id;
  // These five values come from the caller's context, not from the template view.
  shared.quantum_flow_semantic_digest = context.quantum_flow_semantic_digest;
  shared.binding_coupling_factor = context.binding_coupling_factor;
  shared.exact_factor = context.exact_factor;
  shared.color_coefficient = context.color_coefficient;
  shared.input_exchange_factor = context.input_exchange_factor;

  // One slot per witness is reserved under the guard, so the appends below never reallocate.
  // Without witnesses, the binding is still returned, with no applications.
  const std::string_view reason =
      allocation_failure([&] { binding.applications.reserve(context.witnesses.size()); });
  if (!reason.empty()) fail(ErrorKind::Internal, "contact-orbit application allocation failed: {}", reason);
  for (const TemplateLcColorTransitionWitnessRecord& witness : context.witnesses) {
    // Each witness must belong to the transition's own contraction, whose ID and digest are
    // already in the shared record. One mismatch rejects the whole binding.
    if (witness.color_contraction_id != transition.color_contraction_template_id) {
      throw integrity_error("contact-orbit witness belongs to another color contraction");
    }
    ContactOrbitApplication application = copy_application(shared);
    // Fills the three fields that copy_application leaves out and that tell the applications of
    // one transition apart.
    application.witness_ordinal = witness.ordinal;
    application.witness_proof_digest =
        digest_catalog_get(view.digests, "contact-orbit color witness proof", witness.proof_digest_id);
    application.witness_factor =
        exact_factor_catalog_get(view.exact_factors, "contact-orbit color witness", witness.exact_factor_id);
    // Moving hands over the lists just copied; a second copy would allocate outside the labelled
    // checks.
    binding.applications.push_back(std::move(application));
  }
  binding.transition_semantic_digest =
      digest_catalog_get(view.digests, "contact-orbit transition semantic", transition.semantic_digest_id);
  return binding;
}

}  // namespace trindle
