/*
 * Admits pairs of parent currents to a contact-orbit owner and turns an admitted pair into a
 * staged contribution. Both entry points reduce each parent key to a parent view and check the
 * owner's table before they trust its sides. The lookup needs just the orientation flags and
 * answers yes or no, while building a contribution needs the full side mapping and throws when
 * there is none. The contribution borrows the owner, the witness and the keys, and its two sides
 * are put in an order fixed by a field-by-field comparison of the keys.
 */
#include "recurrence/contact_orbit_owner/staged_contributions.hpp"

#include <algorithm>
#include <compare>

#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {
namespace {

template <typename Value>
std::strong_ordering compare_lists(std::span<const Value> a, std::span<const Value> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Orders the words by their signed reading, so 0xFFFFFFFF counts as -1 and sorts before 0; an
// unsigned comparison would put it last. A list that is a prefix of another comes first.
std::strong_ordering compare_signed(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  const auto as_signed = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                [&](std::uint32_t x, std::uint32_t y) {
                                                  return as_signed(x) <=> as_signed(y);
                                                });
}

std::strong_ordering compare_bindings(const SourceBinding& a, const SourceBinding& b) {
  // Once the indices agree both variants hold the same alternative, so the std::get calls on `b`
  // below cannot throw. Two bindings that are neither fixed nor a dispatch domain compare equal.
  if (const auto order = a.index() <=> b.index(); order != 0) return order;
  if (const auto* fixed = std::get_if<FixedSourceTemplate>(&a)) {
    return fixed->source_template <=> std::get<FixedSourceTemplate>(b).source_template;
  }
  if (const auto* domain = std::get_if<RuntimeSourceDispatchDomain>(&a)) {
    const auto& other = std::get<RuntimeSourceDispatchDomain>(b);
    if (const auto order = domain->domain_id <=> other.domain_id; order != 0) return order;
    return compare_lists<std::uint32_t>(domain->source_templates, other.source_templates);
  }
  return std::strong_ordering::equal;
}

std::strong_ordering compare_keys(const RecurrenceKey& a, const RecurrenceKey& b) {
  // The first differing field decides, so the sequence of these tests is itself the canonical
  // order: moving one changes which side of a contribution comes first.
  if (const auto o = a.context_digest() <=> b.context_digest(); o != 0) return o;
  if (const auto o = a.is_composite() <=> b.is_composite(); o != 0) return o;
  if (const auto o = a.current_state_template() <=> b.current_state_template(); o != 0) return o;
  if (const auto o = a.color_state() <=> b.color_state(); o != 0) return o;
  if (const auto o = a.quantum_number_flow() <=> b.quantum_number_flow(); o != 0) return o;
  if (const auto o = a.helicity_ancestry().spin_state <=> b.helicity_ancestry().spin_state; o != 0) return o;
  if (const auto o = compare_signed(a.flavour_flow(), b.flavour_flow()); o != 0) return o;
  if (const auto o = static_cast<std::uint32_t>(a.helicity_ancestry().layout) <=>
                     static_cast<std::uint32_t>(b.helicity_ancestry().layout);
      o != 0) {
    return o;
  }
  if (const auto o = compare_lists(a.coupling_orders(), b.coupling_orders()); o != 0) return o;
  if (const auto o = compare_bindings(a.source_binding(), b.source_binding()); o != 0) return o;
  if (const auto o = a.template_tag() <=> b.template_tag(); o != 0) return o;
  return compare_lists(a.support_source_slots(), b.support_source_slots());
}

// The destination's support is the disjoint union of the parents' supports.
void check_support_partition(std::span<const std::uint32_t> destination, std::span<const std::uint32_t> left,
                             std::span<const std::uint32_t> right) {
  // With the sizes matched up front, each destination slot consumes exactly one parent slot and
  // none is left over after the loop.
  std::uint64_t total = 0;
  if (!checked_add(left.size(), right.size(), total) || total != destination.size()) {
    throw integrity_error("contact-orbit parent supports do not reproduce the destination");
  }
  std::size_t l = 0;
  std::size_t r = 0;
  // A merge of two ascending lists, compared slot by slot with the destination. For left {0, 3},
  // right {1} and destination {0, 1, 3} it takes 0 from the left, 1 from the right, then 3. A list
  // out of ascending order can fail here even if the sets agree.
  for (const std::uint32_t slot : destination) {
    std::uint32_t taken = 0;
    if (l < left.size() && r < right.size()) {
      // In ascending lists a shared slot ends up at both heads at once. Without this test {1} and
      // {1} would pass against a destination {1, 1}.
      if (left[l] == right[r]) throw integrity_error("contact-orbit parent supports are not disjoint");
      taken = left[l] < right[r] ? left[l++] : right[r++];
    } else if (l < left.size()) {
      taken = left[l++];
    } else if (r < right.size()) {
      taken = right[r++];
    } else {
      throw integrity_error("contact-orbit parent supports do not reproduce the destination");
    }
    if (taken != slot) throw integrity_error("contact-orbit parent supports do not reproduce the destination");
  }
}

}  // namespace

bool contact_orbit_side_before(const ContactOrbitSide& a, const ContactOrbitSide& b) {
  if (const auto o = compare_keys(*a.key, *b.key); o != 0) return o < 0;
  // Reached when the parents' keys tie. If the side keys tie as well, neither side is before the
  // other.
  return a.side.key < b.side.key;
}

ContactOrbitParentView contact_orbit_parent_view(const RecurrenceKey& key) {
  // A source key without a binding, or a composite key with one, gets both flags false, and such a
  // parent is accepted on no side. The view's leg span borrows from `key`, so the key must outlive
  // the view.
  const bool bound = !std::holds_alternative<NoSourceBinding>(key.source_binding());
  return {key.support_source_slots(), key.current_state_template(), !key.is_composite() && bound,
          key.is_composite() && !bound};
}

bool contact_orbit_owner_lookup(const ContactOrbitOwner& owner, std::array<std::uint32_t, 2> input_states,
                                const RecurrenceKey& left, const RecurrenceKey& right) {
  const ContactOrbitParentView parent0 = contact_orbit_parent_view(left);
  const ContactOrbitParentView parent1 = contact_orbit_parent_view(right);
  contact_orbit_owner_table(owner);
  // The mapping's answer without assembling it: an owner that passed its table has valid side
  // keys, so they are only needed when both orientations fit.
  const ContactOrbitOrientations fit = contact_orbit_orientations(owner, parent0, parent1, input_states);
  // Both can fit when, for example, two composite parents are in state 7 and the input states are
  // {7, 7}. The pair then counts as one assignment only if the sides have equal keys; otherwise
  // this throws instead of returning false.
  if (fit.direct && fit.swapped) {
    const std::span<const std::uint32_t> classes = owner.physical_leg_classes;
    check_one_physical_assignment(
        contact_orbit_side_key(owner.left_covered_legs, classes, owner.left_source_particle_leg),
        contact_orbit_side_key(owner.right_covered_legs, classes, owner.right_source_particle_leg));
  }
  return fit.direct || fit.swapped;
}

ContactOrbitStagedContribution contact_orbit_owner_contributions(const ContactOrbitOwner& owner,
                                                                 std::array<std::uint32_t, 2> input_states,
                                                                 std::span<const CertifiedColorWitness> witnesses,
                                                                 const RecurrenceKey& destination,
                                                                 const RecurrenceKey& left, const RecurrenceKey& right,
                                                                 std::array<std::uint32_t, 2> witness_key) {
  const CertifiedColorWitness* witness = nullptr;
  // The scan goes on after a match, because a second witness with the same key must be reported
  // rather than silently losing to the first.
  for (const CertifiedColorWitness& candidate : witnesses) {
    if (candidate.key != witness_key) continue;
    if (witness != nullptr) throw integrity_error("certified contact-orbit color witness is ambiguous");
    witness = &candidate;
  }
  if (witness == nullptr) throw integrity_error("certified contact-orbit color witness is absent");
  contact_orbit_owner_table(owner);
  check_support_partition(destination.support_source_slots(), left.support_source_slots(),
                          right.support_source_slots());
  const std::optional<ContactOrbitSideMapping> mapping = contact_orbit_parent_side_mapping(
      owner, contact_orbit_parent_view(left), contact_orbit_parent_view(right), input_states);
  // Here a pair that fits neither orientation is an error, whereas contact_orbit_owner_lookup just
  // answers false for it.
  if (!mapping) throw integrity_error("contact-orbit parent-to-side mapping is absent");

  ContactOrbitStagedContribution staged;
  const std::array<const RecurrenceKey*, 2> parents{&left, &right};
  TRINDLE_INVARIANT(mapping->parent_of_left < 2 && mapping->parent_of_right < 2, "contact-orbit side parent");
  TRINDLE_INVARIANT(owner.result_leg < owner.physical_leg_classes.size(), "contact-orbit result leg");
  // A swapped mapping, (1, 0), gives the owner's left side to the caller's `right` parent.
  staged.sides = {ContactOrbitSide{parents[mapping->parent_of_left], mapping->left},
                  ContactOrbitSide{parents[mapping->parent_of_right], mapping->right}};
  // After this, sides[0] may be the owner's right side. Code that needs the caller's order must
  // read staged.parents, which is not sorted.
  if (contact_orbit_side_before(staged.sides[1], staged.sides[0])) std::swap(staged.sides[0], staged.sides[1]);
  staged.result_leg_class = owner.physical_leg_classes[owner.result_leg];
  staged.reconstruction = ExactComplexRational::checked_mul(
      ExactComplexRational::checked_mul(witness->reconstruction_factors[0], witness->reconstruction_factors[1]),
      witness->reconstruction_factors[2]);
  staged.output_source_class =
      contact_orbit_output_source_class(owner.output_source_particle_leg, owner.physical_leg_classes);
  // An error stored at certification surfaces only now, so a bad support or a missing mapping is
  // reported ahead of it. An empty candidate fails on the next test.
  if (const auto* stored = std::get_if<TrindleError>(&witness->owner_candidate)) throw *stored;
  const auto* candidate = std::get_if<std::uint32_t>(&witness->owner_candidate);
  if (candidate == nullptr) throw integrity_error("certified contact-orbit owner candidate disappeared");
  staged.owner_candidate = *candidate;
  // Points into the caller's `witnesses`, so reallocating that array leaves the contribution
  // dangling.
  staged.witness = witness;
  staged.owner = &owner;
  staged.carried_factor = witness->carried_factor;
  staged.carried_words = witness->carried_words;
  staged.destination = &destination;
  staged.parents = parents;
  return staged;
}

bool err_unsupported_contact_orbit_stage(std::uint8_t stage) {
  // The accepted bytes are the values of ContactOrbitStage, so true corresponds to Final.
  if (stage > 1) fail(ErrorKind::InvalidArgument, "unsupported contact-orbit stage {}", stage);
  return stage == 1;
}

// Builds the error without throwing it; the throw is up to the caller.
TrindleError err_contact_orbit_covered_leg_outside_arity() {
  return TrindleError::integrity("contact-orbit covered leg is outside arity");
}

bool has_adjacent_duplicate_token(std::span<const std::array<std::uint64_t, 2>> tokens) noexcept {
  // Only neighbours are compared: {1, 2}, {3, 4}, {1, 2} yields false unless sorted first. Empty
  // and one-token lists yield false.
  return std::adjacent_find(tokens.begin(), tokens.end()) != tokens.end();
}

}  // namespace trindle
