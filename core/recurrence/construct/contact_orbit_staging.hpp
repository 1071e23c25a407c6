// The end of a construction stage for transitions with a contact-orbit owner: every contribution
// of the stage's currents is snapshotted, each one through an owning transition certified into a
// staged contribution, and owner selection keeps one candidate per contested orbit. The result is
// the tokens kept and the counts the stage needs to prune the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/stage_helpers.hpp"
#include "recurrence/contact_orbit_owner/staged_contributions.hpp"

namespace trindle {

// The certified colour witnesses of an owning transition, one per application of its binding:
// key (colour contraction, witness ordinal), the owner's certificate as candidate, the three
// reconstruction factors (certificate, step, witness) and the application's exact factor and key
// carried through. Empty for a transition without an owner.
std::vector<CertifiedColorWitness> certify_contact_orbit_witnesses(const PreparedTransition& transition);

// The certified witnesses of every owning transition of a table, by transition ID.
using CertifiedWitnessTable = std::map<std::uint32_t, std::vector<CertifiedColorWitness>>;
CertifiedWitnessTable certify_contact_orbit_witness_table(const PreparedTransitionTable& transitions);

struct StageContactOrbitSelection {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> retained;  // (current, contribution), ascending
  std::size_t first_current = 0;
  std::uint64_t staged_count = 0;
  std::uint64_t retained_count = 0;
  std::uint64_t resident_contribution_count = 0;  // after pruning
};

// The selection of the stage whose currents start at `first_current`, or nothing when none of
// their contributions enters through an owning transition (owner selection is then never asked).
// InvalidArgument: "contact-orbit stage current boundary exceeds current storage", "contact-orbit
// staged contribution count exceeds usize", "certified contact-orbit contribution is not binary",
// "contact-orbit left parent is absent", "contact-orbit right parent is absent", "contact-orbit
// staged contribution snapshot changed length", "contact-orbit retained contribution count exceeds
// snapshot", "contact-orbit resident contribution count underflows"; Internal "established
// contact-orbit candidate allocation failed: {}". The staging's and the selection's errors pass
// through.
std::optional<StageContactOrbitSelection> stage_contact_orbit_contributions(
    std::size_t first_current, const PreparedTransitionTable& transitions, const CertifiedWitnessTable& witnesses,
    std::span<const PendingCurrent> currents, std::uint64_t resident_contribution_count);

// The resident count once `staged - retained` contributions are pruned: "contact-orbit retained
// contribution count exceeds snapshot", "contact-orbit resident contribution count underflows".
std::uint64_t contact_orbit_resident_after_pruning(std::uint64_t staged, std::uint64_t retained, std::uint64_t resident);

// The keep plan of a selection, for `retain_staged_contributions`.
ContactOrbitKeepPlan contact_orbit_keep_plan(StageContactOrbitSelection selection);

}  // namespace trindle
