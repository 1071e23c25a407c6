// The primary colour view of a persisted-helicity companion: the proof, made once when a
// contracted-colour lane is built, that the companion plan's dense auxiliary physical sectors and
// the lane's colour contraction describe one colour domain, and the two maps through which the
// persisted path reads the companion's amplitudes with the primary contraction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/manifest/color_reference.hpp"

namespace trindle {

struct PersistedPrimaryColorView {
  // Per local group ℓ, the companion amplitude-destination ID that serves it.
  std::vector<std::uint32_t> local_group_destinations;
  // Per Direct-Arena destination of the contraction, the local group owning it; all ones for none.
  std::vector<std::uint32_t> destination_owner;
};

// What a companion's view reads of the primary local colour domain: whether its storage is
// expanded, its component count, its local group count and its number of canonical active sector
// owners; of the contraction, or of the summary execution.json keeps of it (which every load
// checks the contraction against).
struct PrimaryLocalColorShape {
  bool expanded = false;
  std::uint64_t components = 0;
  std::uint64_t locals = 0;
  std::uint64_t owners = 0;

  bool operator==(const PrimaryLocalColorShape&) const = default;
};
PrimaryLocalColorShape primary_local_color_shape(const RecurrenceColorContraction& contraction);
PrimaryLocalColorShape primary_local_color_shape(const RecurrenceColorContractionReference& reference);

// The companion plan's amplitude destinations (table order) against the primary local colour
// domain of `shape`, in order: Compatibility "expanded persisted helicity color view must contain
// exactly one component"; Integrity "persisted selector physical destinations disagree with the
// primary local color domain", "primary local color groups do not match its canonical active
// owners"; Artifact "primary color owner rank exceeds u32"; per destination Integrity "persisted
// selector auxiliary destination fixes a numerical helicity", "... has a non-dense physical
// sector", "persisted selector repeats an auxiliary physical sector"; then "persisted selector
// does not cover every dense auxiliary physical sector". Gives per dense sector the destination
// ID that serves it.
std::vector<std::uint32_t> check_companion_color_domain(
    std::span<const DirectAmplitudeDestination> companion_destinations, const PrimaryLocalColorShape& shape);

// Builds the view from the companion plan's amplitude destinations (table order) and the primary
// contraction: `check_companion_color_domain` against the contraction's shape, then its ordered
// groups block by block (Integrity).
PersistedPrimaryColorView bind_primary_color_view(std::span<const DirectAmplitudeDestination> companion_destinations,
                                                  const RecurrenceColorContraction& contraction);

// The contraction of a contracted-colour plan; Integrity "contracted recurrence has no
// color-contraction payload" when there is none.
const RecurrenceColorContraction& require_color_contraction(const RecurrenceColorContraction* contraction);

// What a helicity-selector companion must share with the primary plan it serves, in order:
// Integrity "recurrence helicity-selector companion requires contracted-color-union" (the primary
// strategy); a contraction or its summary (`require_color_contraction` when neither is given);
// Integrity "persisted selector prepared-parameter layout disagrees with the primary recurrence
// plan" (parameter value count, prepared-pack and direct-template catalog digests); then, with
// the contraction, `bind_primary_color_view` of the companion's amplitude destinations, giving
// that view, or with its summary alone (the companion's check, made before the contraction is
// read) the companion's destinations against the summary's shape (`check_companion_color_domain`),
// giving none.
std::optional<PersistedPrimaryColorView> bind_companion_to_primary(
    const DirectRecurrencePlan& companion, const DirectRecurrencePlan& primary,
    const RecurrenceColorContraction* contraction, const RecurrenceColorContractionReference* reference = nullptr);

// The local group of a primary entry of the direct (unfactorized) reducer: for expanded storage
// the owner of the entry's destination, for repeated storage the entry itself. Integrity
// "expanded primary color entry references an absent group", "expanded primary color destination
// is out of bounds", "expanded primary color destination has no local owner", "repeated primary
// color entry is outside its local group domain"; Internal "factorized primary color reached the
// direct reducer" for any other storage.
std::uint32_t resolve_primary_color_lane(const RecurrenceColorContraction& contraction,
                                         const PersistedPrimaryColorView& view, std::uint32_t primary_entry);

}  // namespace trindle
