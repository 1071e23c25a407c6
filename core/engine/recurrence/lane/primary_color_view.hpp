// The primary colour view of a persisted-helicity companion: the proof, made once when a
// contracted-colour lane is built, that the companion plan's dense auxiliary physical sectors and
// the lane's colour contraction describe one colour domain, and the two maps through which the
// persisted path reads the companion's amplitudes with the primary contraction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

struct PersistedPrimaryColorView {
  // Per local group ℓ, the companion amplitude-destination ID that serves it.
  std::vector<std::uint32_t> local_group_destinations;
  // Per Direct-Arena destination of the contraction, the local group owning it; all ones for none.
  std::vector<std::uint32_t> destination_owner;
};

// Builds the view from the companion plan's amplitude destinations (table order) and the primary
// contraction. Compatibility "expanded persisted helicity color view must contain exactly one
// component"; Artifact "primary color owner rank exceeds u32"; every other refusal is Integrity.
PersistedPrimaryColorView bind_primary_color_view(std::span<const DirectAmplitudeDestination> companion_destinations,
                                                  const RecurrenceColorContraction& contraction);

// The contraction of a contracted-colour plan; Integrity "contracted recurrence has no
// color-contraction payload" when there is none.
const RecurrenceColorContraction& require_color_contraction(const RecurrenceColorContraction* contraction);

// What a helicity-selector companion must share with the primary plan it serves, in order:
// Integrity "recurrence helicity-selector companion requires contracted-color-union" (the primary
// strategy), the primary contraction (`require_color_contraction`), Integrity "persisted selector
// prepared-parameter layout disagrees with the primary recurrence plan" (parameter value count,
// prepared-pack and direct-template catalog digests), then `bind_primary_color_view` of the
// companion's amplitude destinations. Gives that view.
PersistedPrimaryColorView bind_companion_to_primary(const DirectRecurrencePlan& companion,
                                                    const DirectRecurrencePlan& primary,
                                                    const RecurrenceColorContraction* contraction);

// The local group of a primary entry of the direct (unfactorized) reducer: for expanded storage
// the owner of the entry's destination, for repeated storage the entry itself. Integrity
// "expanded primary color entry references an absent group", "expanded primary color destination
// is out of bounds", "expanded primary color destination has no local owner", "repeated primary
// color entry is outside its local group domain"; Internal "factorized primary color reached the
// direct reducer" for any other storage.
std::uint32_t resolve_primary_color_lane(const RecurrenceColorContraction& contraction,
                                         const PersistedPrimaryColorView& view, std::uint32_t primary_entry);

}  // namespace trindle
