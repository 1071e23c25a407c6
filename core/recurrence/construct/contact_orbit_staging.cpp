/*
 * Decides, at the end of a stage, which contributions survive when several enter through owning
 * transitions and compete for one orbit. The witness table is built first from the prepared
 * transitions. The stage pass then snapshots every contribution of the stage's currents, fills in
 * a staged record for those with an owning transition, and lets the shared selection compare them
 * through the rank functions defined here. What comes back are positions (current, ordinal) in the
 * contribution containers, so those containers must keep their contents and order until the keep
 * plan made from the selection has been applied.
 */
#include "recurrence/construct/contact_orbit_staging.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/contact_orbit_selection.hpp"

namespace trindle {

namespace {

// The owning transition a contribution entered through, or null for an ordinary contribution.
const PreparedTransition* owning_transition(const PreparedTransitionTable& transitions, std::uint32_t id) {
  // The binary search needs `locations` in ascending transition ID order; an unsorted table would
  // make owned contributions look ordinary.
  const auto row = std::lower_bound(transitions.locations.begin(), transitions.locations.end(), id,
                                    [](const TransitionLocation& l, std::uint32_t value) { return l.transition_id < value; });
  if (row == transitions.locations.end() || row->transition_id != id) return nullptr;
  const auto group = transitions.groups.find({row->lower_input_state, row->upper_input_state});
  if (group == transitions.groups.end() || row->group_position >= group->second.size()) return nullptr;
  const PreparedTransition& transition = group->second[row->group_position];
  // The location row is only an index, so the ID is compared again with the transition it leads
  // to. A mismatch, like a transition without an owner binding, yields null and the contribution
  // is then treated as ordinary.
  if (transition.template_transition.id != id || !transition.contact_orbit) return nullptr;
  return &transition;
}

// One snapshot entry. A staged contribution contests its orbit (destination current, owner
// certificate and colour witness) and ranks by its canonical sides; an ordinary one is unranked.
struct StagedOwnerCandidate {
  ContactOrbitOwnerToken slot{};  // (current, contribution)
  std::optional<ContactOrbitStagedContribution> staged;

  ContactOrbitOwnerToken token() const noexcept { return slot; }
  bool ranked() const noexcept { return staged.has_value(); }
  // Dereferences `staged`, so it may be called only on a ranked candidate. The selection keeps to
  // this: it tests `ranked()` on both sides before it calls any of the comparisons below.
  auto orbit() const noexcept { return std::tuple(slot[0], staged->owner->certificate_id, staged->witness->key); }
};

// Lexicographic over the two sides: side 1 counts only when side 0 ties in both directions. Equal
// pairs give false, which the sort needs from a strict order.
bool sides_before(const ContactOrbitStagedContribution& a, const ContactOrbitStagedContribution& b) {
  for (std::size_t s = 0; s < 2; ++s) {
    if (contact_orbit_side_before(a.sides[s], b.sides[s])) return true;
    if (contact_orbit_side_before(b.sides[s], a.sides[s])) return false;
  }
  return false;
}

// The orbit is compared before the sides so that sorting puts all candidates of one orbit next to
// each other. The selection only compares a run's leader with the entries that follow it, so a
// split run would keep two owners.
bool rank_before(const StagedOwnerCandidate& a, const StagedOwnerCandidate& b) {
  if (a.orbit() != b.orbit()) return a.orbit() < b.orbit();
  return sides_before(*a.staged, *b.staged);
}

bool competes(const StagedOwnerCandidate& a, const StagedOwnerCandidate& b) { return a.orbit() == b.orbit(); }

// Every snapshot entry has its own slot, so two entries that tie here also differ in token. If {5,
// 0} leads an orbit and {5, 1} has equal sides, the selection throws rather than pick one by
// position.
bool same_exact_rank(const StagedOwnerCandidate& a, const StagedOwnerCandidate& b) {
  return competes(a, b) && !sides_before(*a.staged, *b.staged) && !sides_before(*b.staged, *a.staged);
}

}  // namespace

std::vector<CertifiedColorWitness> certify_contact_orbit_witnesses(const PreparedTransition& transition) {
  std::vector<CertifiedColorWitness> witnesses;
  if (!transition.contact_orbit) return witnesses;
  const ContactOrbitTransitionBinding& binding = *transition.contact_orbit;
  witnesses.reserve(binding.applications.size());
  for (const ContactOrbitApplication& application : binding.applications) {
    CertifiedColorWitness& w = witnesses.emplace_back();
    w.key = {application.color_contraction_id, application.witness_ordinal};
    w.owner_candidate = binding.owner.certificate_id;
    w.reconstruction_factors = {binding.owner.certificate_reconstruction, binding.owner.step_reconstruction,
                                application.witness_factor};
    w.carried_factor = application.exact_factor;
    w.carried_words = w.key;
  }
  return witnesses;
}

// A transition without an owner gets no entry at all, while an owner whose binding has no
// applications gets an empty vector.
CertifiedWitnessTable certify_contact_orbit_witness_table(const PreparedTransitionTable& transitions) {
  CertifiedWitnessTable table;
  for (const auto& [inputs, group] : transitions.groups) {
    for (const PreparedTransition& t : group) {
      if (t.contact_orbit) table.emplace(t.template_transition.id, certify_contact_orbit_witnesses(t));
    }
  }
  return table;
}

std::optional<StageContactOrbitSelection> stage_contact_orbit_contributions(
    std::size_t first_current, const PreparedTransitionTable& transitions, const CertifiedWitnessTable& witnesses,
    std::span<const PendingCurrent> currents, std::uint64_t resident_contribution_count) {
  // A boundary equal to the size passes and gives an empty stage, which then returns nothing.
  if (first_current > currents.size()) {
    throw invalid_argument_error("contact-orbit stage current boundary exceeds current storage");
  }
  const std::span<const PendingCurrent> stage = currents.subspan(first_current);
  // This scan comes before any counting or allocation, so a stage with ordinary contributions only
  // costs lookups and no snapshot.
  const bool contested = std::any_of(stage.begin(), stage.end(), [&](const PendingCurrent& current) {
    return std::any_of(current.contributions.begin(), current.contributions.end(), [&](const auto& entry) {
      return owning_transition(transitions, entry.first.second.template_transition()) != nullptr;
    });
  });
  if (!contested) return std::nullopt;

  std::uint64_t staged_count = 0;
  for (const PendingCurrent& current : stage) {
    if (!checked_add(staged_count, std::uint64_t{current.contributions.size()}, staged_count)) {
      throw invalid_argument_error("contact-orbit staged contribution count exceeds usize");
    }
  }
  std::vector<StagedOwnerCandidate> snapshot;
  if (const std::string_view reason = allocation_failure([&] { snapshot.reserve(staged_count); }); !reason.empty()) {
    fail(ErrorKind::Internal, "established contact-orbit candidate allocation failed: {}", reason);
  }
  for (std::size_t c = first_current; c < currents.size(); ++c) {
    // The ordinal restarts at each current and also advances over ordinary contributions, while
    // `c` indexes the whole current storage and not the stage. Slot {7, 2} is thus the third
    // contribution of current 7, whatever the first two are.
    std::uint64_t ordinal = 0;
    for (const auto& [key, factor] : currents[c].contributions) {
      StagedOwnerCandidate& entry = snapshot.emplace_back();
      entry.slot = {c, ordinal++};
      const ContributionParentColumns& columns = key.second;
      const PreparedTransition* transition = owning_transition(transitions, columns.template_transition());
      // Leaving `staged` empty makes the entry unranked, so the selection keeps it without a
      // contest.
      if (transition == nullptr) continue;
      const std::vector<std::uint32_t>& parents = key.first;
      if (parents.size() != 2) throw invalid_argument_error("certified contact-orbit contribution is not binary");
      // Parents are checked against all currents, not just the stage, because they may lie before
      // `first_current`.
      if (parents[0] >= currents.size()) throw invalid_argument_error("contact-orbit left parent is absent");
      if (parents[1] >= currents.size()) throw invalid_argument_error("contact-orbit right parent is absent");
      const auto certified = witnesses.find(columns.template_transition());
      const std::span<const CertifiedColorWitness> certified_witnesses =
          certified == witnesses.end() ? std::span<const CertifiedColorWitness>{} : certified->second;
      entry.staged = contact_orbit_owner_contributions(
          transition->contact_orbit->owner, transition->contact_orbit->input_states, certified_witnesses,
          currents[c].key, currents[parents[0]].key, currents[parents[1]].key,
          {columns.color_contraction(), columns.lc_witness_ordinal()});
    }
  }
  if (snapshot.size() != staged_count) {
    throw invalid_argument_error("contact-orbit staged contribution snapshot changed length");
  }

  // The snapshot is passed as an lvalue, so the selection sorts its own copy and the order here
  // stays as it was built.
  const std::vector<ContactOrbitOwnerToken> tokens = select_contact_orbit_owners(snapshot, snapshot.size());
  StageContactOrbitSelection selection;
  selection.first_current = first_current;
  selection.staged_count = staged_count;
  selection.retained_count = tokens.size();
  selection.resident_contribution_count =
      contact_orbit_resident_after_pruning(staged_count, selection.retained_count, resident_contribution_count);
  selection.retained.reserve(tokens.size());
  for (const ContactOrbitOwnerToken& token : tokens) selection.retained.emplace_back(token[0], token[1]);
  return selection;
}

// Both checks come before their subtraction because the counts are unsigned and would wrap. With
// 10 staged, 7 retained and 100 resident, 3 are pruned and 97 remain.
std::uint64_t contact_orbit_resident_after_pruning(std::uint64_t staged, std::uint64_t retained,
                                                  std::uint64_t resident) {
  if (retained > staged) throw invalid_argument_error("contact-orbit retained contribution count exceeds snapshot");
  const std::uint64_t pruned = staged - retained;
  if (pruned > resident) throw invalid_argument_error("contact-orbit resident contribution count underflows");
  return resident - pruned;
}

ContactOrbitKeepPlan contact_orbit_keep_plan(StageContactOrbitSelection selection) {
  ContactOrbitKeepPlan plan;
  // Guards the narrowing below, which would otherwise silently name a different current.
  TRINDLE_INVARIANT(selection.first_current <= std::numeric_limits<std::uint32_t>::max(), "contact-orbit keep plan");
  plan.first_current = static_cast<std::uint32_t>(selection.first_current);
  plan.keep = std::move(selection.retained);
  plan.resident_contribution_count = selection.resident_contribution_count;
  return plan;
}

}  // namespace trindle
