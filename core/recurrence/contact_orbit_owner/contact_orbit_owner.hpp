// Contact-orbit ownership: a four- or five-leg contact vertex of the model, which the recurrence
// builds from binary steps. A template transition certified as one step of the vertex (a partial
// step joining two single legs, or the final step joining two sides into the result leg) binds
// exactly one contact-orbit step and is that step's owner.
//
// Resolution turns such a transition into its binding (the checked owner, the transition's two
// input states and one application per colour witness); the owner table checks an owner; the side
// mapping places a pair of parent currents on the owner's left and right sides, using the
// physical-leg equivalence classes to tell one physical assignment in two orientations from an
// ambiguity. Failures are Integrity unless said otherwise; the catalog lookups' are InvalidArgument
// and pass through unchanged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

enum class ContactOrbitStage : std::uint8_t { Partial = 0, Final = 1 };

// The contact-orbit resolution of one certified transition.
struct ContactOrbitOwner {
  ExactComplexRational certificate_reconstruction;  // must be exactly 1
  ExactComplexRational step_reconstruction;         // must be exactly 1
  Sha256Digest certificate_semantic_digest{};
  Sha256Digest step_semantic_digest{};
  std::vector<std::uint32_t> physical_leg_classes;  // the class of every leg; its length is the arity
  std::string evaluator_class;
  std::uint32_t certificate_id = 0;
  std::uint32_t result_leg = 0;
  std::vector<std::uint32_t> left_covered_legs;   // one or two, ascending
  std::vector<std::uint32_t> right_covered_legs;  // one or two, ascending
  // The lineage: the leg each side and the output stand for, -1 for none (an intermediate).
  std::int32_t left_source_particle_leg = -1;
  std::int32_t right_source_particle_leg = -1;
  std::int32_t output_source_particle_leg = -1;
  ContactOrbitStage stage = ContactOrbitStage::Partial;

  friend bool operator==(const ContactOrbitOwner&, const ContactOrbitOwner&) = default;
};

// The physical signature of one side: how many legs it covers, their classes (smaller, larger;
// (class, 0) for one leg, (0, 0) for none) and the class of its source particle leg.
struct ContactOrbitSideKey {
  std::uint8_t count = 0;
  std::array<std::uint32_t, 2> covered_classes{};
  std::optional<std::uint32_t> source_class;

  friend bool operator==(const ContactOrbitSideKey&, const ContactOrbitSideKey&) = default;
  friend auto operator<=>(const ContactOrbitSideKey&, const ContactOrbitSideKey&) = default;
};

// What a caller tells about one parent current. Only the number of covered legs is used: a parent
// covering none matches no side. A single parent may stand for a side with a source particle leg;
// a composite one for any side.
struct ContactOrbitParentView {
  std::span<const std::uint32_t> covered_legs;
  std::uint32_t state = 0;
  bool single = false;
  bool composite = false;
};

// One side of a mapping: its key, the state it expects (the transition's first input state on the
// left, the second on the right), the owner's covered legs and source particle leg of that side.
struct ContactOrbitMappedSide {
  ContactOrbitSideKey key;
  std::uint32_t expected_state = 0;
  std::span<const std::uint32_t> covered_legs;
  std::int32_t source_particle_leg = -1;

  friend bool operator==(const ContactOrbitMappedSide& a, const ContactOrbitMappedSide& b) {
    return a.key == b.key && a.expected_state == b.expected_state &&
           std::equal(a.covered_legs.begin(), a.covered_legs.end(), b.covered_legs.begin(), b.covered_legs.end()) &&
           a.source_particle_leg == b.source_particle_leg;
  }
};

// The left and right sides, and the parent filling each: (0, 1) direct, (1, 0) swapped.
struct ContactOrbitSideMapping {
  ContactOrbitMappedSide left;
  ContactOrbitMappedSide right;
  std::uint8_t parent_of_left = 0;
  std::uint8_t parent_of_right = 1;

  friend bool operator==(const ContactOrbitSideMapping&, const ContactOrbitSideMapping&) = default;
};

// One colour witness of a certified transition, with everything its evaluation needs, owned.
struct ContactOrbitApplication {
  // From the caller, unchanged.
  Sha256Digest quantum_flow_semantic_digest{};
  ExactComplexRational binding_coupling_factor;
  ExactComplexRational exact_factor;
  ExactComplexRational color_coefficient;
  std::optional<ExactComplexRational> input_exchange_factor;
  std::vector<std::uint32_t> local_coupling_orders;
  // From the colour contraction and the witness.
  std::uint32_t color_contraction_id = 0;
  Sha256Digest color_contraction_semantic_digest{};
  std::uint32_t witness_ordinal = 0;
  Sha256Digest witness_proof_digest{};
  ExactComplexRational witness_factor;
  // From the evaluator binding (its contract kind is always vertex).
  Sha256Digest callable_signature_digest{};
  std::uint8_t contract_kind = 1;
  std::uint8_t callable_kind = 0;
  std::vector<std::uint32_t> input_layout;
  std::vector<std::uint32_t> output_layout;
  std::vector<Sha256Digest> exact_expression_digests;
  std::optional<std::string> runtime_template;
  // From the transition.
  std::string equivalence_class;
  std::vector<std::uint32_t> coupling_parameters;
  std::vector<std::uint32_t> momentum_convention;
  std::uint8_t output_factor_source = 0;
  std::uint32_t output_projection_string_id = 0;

  friend bool operator==(const ContactOrbitApplication&, const ContactOrbitApplication&) = default;
};

struct ContactOrbitTransitionBinding {
  Sha256Digest transition_semantic_digest{};
  ContactOrbitOwner owner;
  std::array<std::uint32_t, 2> input_states{};      // the transition's, in row order
  std::vector<ContactOrbitApplication> applications;  // one per witness, in the caller's order

  friend bool operator==(const ContactOrbitTransitionBinding&, const ContactOrbitTransitionBinding&) = default;
};

// What the caller knows of the transition beyond its row.
struct ContactOrbitTransitionContext {
  Sha256Digest quantum_flow_semantic_digest{};
  std::span<const std::uint32_t> local_coupling_orders;
  ExactComplexRational binding_coupling_factor;
  ExactComplexRational exact_factor;
  ExactComplexRational color_coefficient;
  std::optional<ExactComplexRational> input_exchange_factor;
  // The witnesses of the transition's colour contraction.
  std::span<const TemplateLcColorTransitionWitnessRecord> witnesses;
};

// The binding of `transition`, or none when it binds no contact-orbit step.
std::optional<ContactOrbitTransitionBinding> resolve_transition_contact_orbit_steps(
    const RecurrenceTemplateView& view, const TemplateTransitionRecord& transition,
    const ContactOrbitTransitionContext& context);

// The owner's certificate, sides and lineage.
void contact_orbit_owner_table(const ContactOrbitOwner& owner);

std::optional<ContactOrbitSideMapping> contact_orbit_parent_side_mapping(const ContactOrbitOwner& owner,
                                                                         const ContactOrbitParentView& parent0,
                                                                         const ContactOrbitParentView& parent1,
                                                                         std::array<std::uint32_t, 2> input_states);

// Which orientations of a parent pair fit the owner's sides, states and source legs (direct:
// parent 0 on the left), before any side key is looked at: what the mapping and the owner lookup
// share. When both fit, the sides' keys decide: `check_one_physical_assignment` fails with the
// ambiguity unless they are equal.
struct ContactOrbitOrientations {
  bool direct = false;
  bool swapped = false;
};
inline ContactOrbitOrientations contact_orbit_orientations(const ContactOrbitOwner& owner,
                                                           const ContactOrbitParentView& parent0,
                                                           const ContactOrbitParentView& parent1,
                                                           std::array<std::uint32_t, 2> input_states) noexcept {
  // A parent covering legs takes a side with a source particle leg when single or composite, a
  // side without one only when composite.
  const auto accepts = [](const ContactOrbitParentView& parent, std::int32_t source_particle_leg) {
    return !parent.covered_legs.empty() && (parent.composite || (source_particle_leg != -1 && parent.single));
  };
  const auto fits = [&](const ContactOrbitParentView& on_left, const ContactOrbitParentView& on_right) {
    return on_left.state == input_states[0] && accepts(on_left, owner.left_source_particle_leg) &&
           on_right.state == input_states[1] && accepts(on_right, owner.right_source_particle_leg);
  };
  return {fits(parent0, parent1), fits(parent1, parent0)};
}
void check_one_physical_assignment(const ContactOrbitSideKey& left, const ContactOrbitSideKey& right);

ContactOrbitSideKey contact_orbit_side_key(std::span<const std::uint32_t> covered_legs,
                                           std::span<const std::uint32_t> classes, std::int32_t source_particle_leg);

// The class of the output's source particle leg; none for -1.
std::optional<std::uint32_t> contact_orbit_output_source_class(std::int32_t output_source_particle_leg,
                                                               std::span<const std::uint32_t> classes);

// Copies made with a checked reservation: Internal "{label} allocation failed: {reason}".
std::vector<std::uint32_t> copy_u32_list(std::span<const std::uint32_t> values, std::string_view label);
std::string copy_text(std::string_view text, std::string_view label);
std::vector<Sha256Digest> copy_exact_expression_digests(std::span<const Sha256Digest> digests, std::string_view label);
// The digests of `ids` in order: "{label} digest {id} is absent" (InvalidArgument).
std::vector<Sha256Digest> resolve_digest_list(std::span<const Sha256Digest> digests, std::span<const std::uint32_t> ids,
                                              std::string_view label);

}  // namespace trindle
