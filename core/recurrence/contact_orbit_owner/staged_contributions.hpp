// What a construction stage does with a contact-orbit owner: decide whether a candidate pair of
// parent currents may enter the owner's transition at all, and turn an accepted contribution into
// the certified staged contribution from which the stage keeps exactly one candidate per owner.
// Also the stage-byte decoder of template steps, the covered-leg error of the owner table and the
// duplicate test of the tokens that owner selection retains. Failures are Integrity unless said
// otherwise; those of called operations pass through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "common/error.hpp"
#include "recurrence/color/lc_witness.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/contact_orbit_owner/contact_orbit_owner.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// A colour witness of an owning transition, certified by construction: its key, its owner
// candidate (none, a candidate, or the error its certification stored, reported only when the
// witness is used), its colour data, the three reconstruction factors (multiplied in this order)
// and what the staged contribution carries through.
struct CertifiedColorWitness {
  std::array<std::uint32_t, 2> key{};
  std::variant<std::monostate, std::uint32_t, TrindleError> owner_candidate;
  std::optional<LCColorWitness> color;  // the decoded witness, when construction has one
  std::array<ExactComplexRational, 3> reconstruction_factors;
  ExactComplexRational carried_factor;
  std::array<std::uint32_t, 2> carried_words{};
};

// One side of a staged contribution: the parent's key and what the side mapping gave that side.
// Sides are ordered by the key's fields (identity digest, non-source flag, state, colour state,
// quantum-number flow, spin, flavour flow, ancestry layout, coupling orders, source binding,
// template tag, support), then by the side's physical assignment.
struct ContactOrbitSide {
  const RecurrenceKey* key = nullptr;
  ContactOrbitMappedSide side;
};
bool contact_orbit_side_before(const ContactOrbitSide& a, const ContactOrbitSide& b);

// A certified contribution of an owning transition. It refers to the owner, the witness and the
// keys, which must outlive it (they live as long as the construction stage that made it).
struct ContactOrbitStagedContribution {
  std::uint32_t owner_candidate = 0;
  const CertifiedColorWitness* witness = nullptr;  // and its colour data
  std::array<ContactOrbitSide, 2> sides;           // in canonical order
  const ContactOrbitOwner* owner = nullptr;         // identity, evaluator and certificate data
  std::uint32_t result_leg_class = 0;               // the class of the result leg
  std::optional<std::uint32_t> output_source_class;
  ExactComplexRational reconstruction;              // the product of the witness's three factors
  ExactComplexRational carried_factor;
  std::array<std::uint32_t, 2> carried_words{};
  const RecurrenceKey* destination = nullptr;
  std::array<const RecurrenceKey*, 2> parents{};  // in the caller's order
};

// The parent view of a current: its support slots, its state, single when it is a source key with
// a source binding, composite when it is a non-source key without one.
ContactOrbitParentView contact_orbit_parent_view(const RecurrenceKey& key);

// Whether the pair (`left`, `right`) fits a side assignment of the owner whose transition has
// the input states `input_states`.
bool contact_orbit_owner_lookup(const ContactOrbitOwner& owner, std::array<std::uint32_t, 2> input_states,
                                const RecurrenceKey& left, const RecurrenceKey& right);

// The staged contribution of the destination built from `left` and `right` under the witness of
// key `witness_key`.
ContactOrbitStagedContribution contact_orbit_owner_contributions(const ContactOrbitOwner& owner,
                                                                 std::array<std::uint32_t, 2> input_states,
                                                                 std::span<const CertifiedColorWitness> witnesses,
                                                                 const RecurrenceKey& destination,
                                                                 const RecurrenceKey& left, const RecurrenceKey& right,
                                                                 std::array<std::uint32_t, 2> witness_key);

// The stage byte of a template step: 0 partial (false), 1 final (true), else InvalidArgument
// "unsupported contact-orbit stage {}".
bool err_unsupported_contact_orbit_stage(std::uint8_t stage);

// "contact-orbit covered leg is outside arity".
TrindleError err_contact_orbit_covered_leg_outside_arity();

// Whether two neighbours of the sorted tokens are equal in both words.
bool has_adjacent_duplicate_token(std::span<const std::array<std::uint64_t, 2>> tokens) noexcept;

}  // namespace trindle
