/*
 * Two passes over one stage, the currents from `stage_start` to the end of `currents`, which they
 * edit in place. The first ranks the contributions that entered through contact-orbit transitions
 * and erases those not kept, leaving the currents at their positions. The second pairs currents
 * whose colors are each other's reverse, keeps one of each proven pair with a folded certificate,
 * and closes the gaps, so that positions and the key index change together. It relies on the
 * parents of a stage's contributions lying before the stage, where nothing moves.
 */
#include "recurrence/on_the_fly/stage_passes.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/construct/contact_orbit_selection.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/contact_orbit_owner/staged_contributions.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"

namespace trindle {
namespace stage_pass_detail {

// The owner transition a contribution entered through: the index entry of `id` (by binary search,
// a single entry compared directly) must locate a transition of that ID with a contact orbit.
const OnTheFlyTransitionTemplate* owner_transition(const OnTheFlyTemplateTables& tables, std::uint32_t id) {
  // The index must be sorted by transition ID for the binary search to find its entry. The pointer
  // returned leads into `tables` and lives no longer than they do.
  const std::vector<ContactOrbitTransitionRef>& index = tables.contact_orbit_transition_index;
  const ContactOrbitTransitionRef* entry = nullptr;
  if (index.size() == 1) {
    if (index.front().transition_id == id) entry = &index.front();
  } else {
    const auto found = std::ranges::lower_bound(index, id, {}, &ContactOrbitTransitionRef::transition_id);
    if (found != index.end() && found->transition_id == id) entry = &*found;
  }
  if (entry == nullptr) return nullptr;
  // An entry gives an input pair and a position in that pair's group. Both are checked, and then
  // the ID of the transition found, so an entry that leads elsewhere yields null, the same answer
  // as for a transition without a contact orbit.
  const auto group = tables.transitions_by_input_pair.find(entry->input_pair);
  if (group == tables.transitions_by_input_pair.end() || entry->position >= group->second.size()) return nullptr;
  const OnTheFlyTransitionTemplate& transition = group->second[entry->position];
  if (transition.row.id != id || !transition.contact_orbit) return nullptr;
  return &transition;
}

// The certified colour witnesses of an owner transition, one per LC witness: key (colour
// contraction, witness ordinal), the owner's certificate as candidate, the reconstruction factors
// (certificate, step, witness) and the transition's exact factor carried through.
std::vector<CertifiedColorWitness> certified_witnesses(const OnTheFlyTransitionTemplate& transition) {
  // The transition must have a contact orbit, which holds for whatever owner_transition returns
  // other than null.
  const ContactOrbitOwner& owner = *transition.contact_orbit;
  std::vector<CertifiedColorWitness> witnesses;
  witnesses.reserve(transition.lc_witnesses.size());
  for (const DecodedLcWitness& w : transition.lc_witnesses) {
    CertifiedColorWitness& certified = witnesses.emplace_back();
    // The same pair, in the same order, is later built from a contribution's color contraction and
    // witness ordinal to name its witness.
    certified.key = {transition.row.color_contraction_template_id, w.row.ordinal};
    certified.owner_candidate = owner.certificate_id;
    certified.color = w.witness;
    certified.reconstruction_factors = {owner.certificate_reconstruction, owner.step_reconstruction,
                                        w.witness.exact_factor};
    certified.carried_factor = transition.exact_factor;
    certified.carried_words = certified.key;
  }
  return witnesses;
}

// One contribution of the stage. A staged candidate belongs to the owner identified by its
// destination current, owner certificate and colour witness, and ranks by its canonical sides; a
// plain one contests nothing.
struct OwnerCandidate {
  ContactOrbitOwnerToken slot{};  // (current ID, position in its contributions)
  std::optional<ContactOrbitStagedContribution> staged;

  ContactOrbitOwnerToken token() const noexcept { return slot; }
  bool ranked() const noexcept { return staged.has_value(); }
  // Reads through `staged`, so it may be called only when ranked() is true. The tuple holds
  // copies, not references into the candidate.
  auto owner_identity() const noexcept {
    return std::tuple(slot[0], staged->owner->certificate_id, staged->witness->key);
  }
};

// Compares side 0 first and looks at side 1 only when neither side 0 comes before the other. Two
// candidates that tie on both sides give false in either direction, as a strict order must.
bool sides_before(const ContactOrbitStagedContribution& a, const ContactOrbitStagedContribution& b) {
  for (std::size_t side = 0; side < 2; ++side) {
    if (contact_orbit_side_before(a.sides[side], b.sides[side])) return true;
    if (contact_orbit_side_before(b.sides[side], a.sides[side])) return false;
  }
  return false;
}

// Identity is compared before sides, so candidates for the same owner stand next to each other
// once sorted. Both candidates must be ranked, as for the two predicates below.
bool rank_before(const OwnerCandidate& a, const OwnerCandidate& b) {
  if (a.owner_identity() != b.owner_identity()) return a.owner_identity() < b.owner_identity();
  return sides_before(*a.staged, *b.staged);
}

bool competes(const OwnerCandidate& a, const OwnerCandidate& b) { return a.owner_identity() == b.owner_identity(); }

// A tie: the same owner, and neither candidate's sides come before the other's.
bool same_exact_rank(const OwnerCandidate& a, const OwnerCandidate& b) {
  return competes(a, b) && !sides_before(*a.staged, *b.staged) && !sides_before(*b.staged, *a.staged);
}

// The positions of the first smallest and the last largest slot of the word: whether the smallest
// comes first.
bool smallest_slot_comes_first(const LCColorState& state) noexcept {
  // The state needs at least one component; the callers check has_reflectable_color_shape first.
  // For the word 3 1 2 the smallest slot is at 1 and the largest at 0, giving false; its reverse 2
  // 1 3 has them at 1 and 2, giving true. With distinct slots exactly one of a word and its
  // reverse gives true.
  const std::span<const std::uint32_t> word = state.components()[0].source_slots();
  std::size_t smallest = 0;
  std::size_t largest = 0;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] < word[smallest]) smallest = i;
    if (word[i] >= word[largest]) largest = i;
  }
  return smallest < largest;
}

// Null for an ID that was never interned. The pointer may dangle after the next interning call, so
// it has to be fetched again then.
const LCColorState* interned_color(const DynamicLcColorStateInterner& color_states, std::uint32_t id) noexcept {
  return id < color_states.size() ? &color_states.states()[id] : nullptr;
}

}  // namespace stage_pass_detail

bool has_reflectable_color_shape(const LCColorState& state) noexcept {
  // The word test comes first because the slot count reads component 0. A word of a single slot
  // equals its own reverse and has no twin to fold with.
  return is_lc_adjoint_word(state) && state.components()[0].source_slots().size() >= 2;
}

void select_stage_contact_orbit_owners(std::size_t stage_start, const OnTheFlyTemplateTables& tables,
                                       std::vector<QueryLocalCurrent>& currents) {
  // A boundary equal to the size is allowed and means an empty stage, which returns below without
  // change.
  if (stage_start > currents.size()) {
    fail(ErrorKind::InvalidArgument,
         "on-the-fly recurrence: contact-orbit stage current boundary exceeds current storage");
  }
  const std::span<const QueryLocalCurrent> stage = std::span<const QueryLocalCurrent>(currents).subspan(stage_start);
  // Without a contact-orbit contribution there is nothing to contest, so the stage is left as it
  // is and no candidates are built.
  const bool has_owner_contribution = std::ranges::any_of(stage, [&](const QueryLocalCurrent& current) {
    return std::ranges::any_of(current.contributions, [&](const auto& entry) {
      return stage_pass_detail::owner_transition(tables, entry.first.columns.template_transition()) != nullptr;
    });
  });
  if (!has_owner_contribution) return;

  std::uint64_t count = 0;
  for (const QueryLocalCurrent& current : stage) {
    // The sum is checked since it sizes the reservation and is compared with the number of
    // candidates afterwards.
    if (!checked_add(count, current.contributions.size(), count)) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: contact-orbit staged contribution count exceeds usize");
    }
  }
  std::vector<stage_pass_detail::OwnerCandidate> candidates;
  if (const std::string_view reason = allocation_failure([&] { candidates.reserve(count); }); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: contact-orbit candidate allocation failed: {}", reason);
  }
  // The certified witnesses of each owner transition met; the staged candidates point into them.
  std::map<std::uint32_t, std::vector<CertifiedColorWitness>> witnesses;
  for (std::size_t id = stage_start; id < currents.size(); ++id) {
    std::uint64_t position = 0;
    for (const auto& [contribution, coefficient] : currents[id].contributions) {
      stage_pass_detail::OwnerCandidate& candidate = candidates.emplace_back();
      // The token is the current's ID and the contribution's place in iteration order. The erasing
      // walk at the end counts the same way, so the maps must not change in between.
      candidate.slot = {id, position++};
      const std::uint32_t transition_id = contribution.columns.template_transition();
      const OnTheFlyTransitionTemplate* transition = stage_pass_detail::owner_transition(tables, transition_id);
      // A plain contribution stays in the list with its token but without staged data, so it is
      // unranked.
      if (transition == nullptr) continue;
      const auto [left, right] = contribution.parents;
      // Parent IDs index `currents` directly below, so both are checked against the whole storage
      // before their keys are read.
      if (left >= currents.size()) {
        fail(ErrorKind::Integrity, "on-the-fly recurrence: contact-orbit left parent is absent");
      }
      if (right >= currents.size()) {
        fail(ErrorKind::Integrity, "on-the-fly recurrence: contact-orbit right parent is absent");
      }
      // Witnesses are built once per transition and shared by its contributions. Map nodes do not
      // move when others are added, so pointers into earlier vectors stay valid; a container that
      // relocates its values would break the candidates.
      auto certified = witnesses.find(transition_id);
      if (certified == witnesses.end()) {
        certified = witnesses.emplace(transition_id, stage_pass_detail::certified_witnesses(*transition)).first;
      }
      // The last argument names this contribution's witness among the certified ones, by the key
      // that certified_witnesses gave it.
      candidate.staged = contact_orbit_owner_contributions(
          *transition->contact_orbit, transition->input_pair, certified->second, currents[id].key,
          currents[left].key, currents[right].key,
          {contribution.columns.color_contraction(), contribution.columns.lc_witness_ordinal()});
    }
  }
  if (candidates.size() != count) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: contact-orbit staged contribution snapshot changed length");
  }

  const std::vector<ContactOrbitOwnerToken> kept = select_contact_orbit_owners(candidates, candidates.size());
  // Only neighbours are compared, which finds every repeat as long as the tokens come in ascending
  // order. The walk below needs that order too.
  if (has_adjacent_duplicate_token(kept)) {
    throw TrindleError::integrity("contact-orbit owner selection produced duplicate tokens");
  }
  if (kept.size() > count) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: contact-orbit retained contribution count exceeds snapshot");
  }
  // Walks the kept tokens and the contributions side by side. `position` counts original places,
  // advancing after an erasure as well: with {7, 0} and {7, 2} kept out of three, the entry at 1
  // is erased and the next one is still compared as {7, 2}. A current that loses its last
  // contribution stays in `currents`.
  auto next_kept = kept.begin();
  for (std::size_t id = stage_start; id < currents.size(); ++id) {
    QueryLocalContributionMap& contributions = currents[id].contributions;
    std::uint64_t position = 0;
    for (auto entry = contributions.begin(); entry != contributions.end(); ++position) {
      if (next_kept != kept.end() && *next_kept == ContactOrbitOwnerToken{id, position}) {
        ++next_kept;
        ++entry;
      } else {
        entry = contributions.erase(entry);
      }
    }
  }
}

void reconcile_query_local_reflections(std::size_t stage_start, std::uint64_t source_count,
                                       DynamicLcColorStateInterner& color_states,
                                       std::vector<QueryLocalCurrent>& currents, QueryLocalKeyIndex& keys) {
  const std::size_t end = currents.size();
  if (stage_start > end) {
    fail(ErrorKind::InvalidArgument,
         "on-the-fly recurrence: query-local reflection stage starts beyond current storage");
  }
  // Both flag lists are indexed from the start of the stage, so current x has its flag at x -
  // stage_start.
  std::vector<bool> visited(end - stage_start, false);
  std::vector<bool> removed(end - stage_start, false);
  for (std::size_t x = stage_start; x < end; ++x) {
    // A current already handled as the twin of an earlier one is skipped, so a pair is folded
    // once.
    if (visited[x - stage_start]) continue;
    const RecurrenceKey& key = currents[x].key;
    const LCColorState* own = stage_pass_detail::interned_color(color_states, key.color_state());
    if (own == nullptr) fail(ErrorKind::Integrity, "on-the-fly recurrence: query-local reflection color disappeared");
    if (!has_reflectable_color_shape(*own)) continue;
    // Interning may move the stored states.
    const std::uint32_t reversed = intern_dynamic_lc_color_state(color_states, own->reversed());
    // A color equal to its own reverse would be paired with itself; it keeps its place and only
    // loses its proof.
    if (reversed == key.color_state()) {
      currents[x].reflection_proof.reset();
      continue;
    }
    // The twin has the same key except for the reversed color, and it must lie in this stage: a
    // match in an earlier stage does not count, since only this stage is rebuilt. Without a twin
    // the proof has no use and is dropped.
    const std::optional<std::uint32_t> twin = keys.find(key.derive(reversed));
    if (!twin || *twin < stage_start || *twin >= end) {
      currents[x].reflection_proof.reset();
      continue;
    }
    const std::size_t y = *twin;
    visited[x - stage_start] = true;
    visited[y - stage_start] = true;
    // Colors are fetched anew here and below because the interning above may have moved them;
    // `own` must not be used past that call.
    const LCColorState* twin_color = stage_pass_detail::interned_color(color_states, reversed);
    if (twin_color == nullptr) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: query-local reversed reflection color disappeared");
    }
    std::optional<CurrentReflectionProof>& x_proof = currents[x].reflection_proof;
    std::optional<CurrentReflectionProof>& y_proof = currents[y].reflection_proof;
    const auto drop_both = [&] {
      x_proof.reset();
      y_proof.reset();
    };
    // Reflecting twice must give back the original, so the two phases have to multiply to one: -1
    // with -1 or i with -i passes, while i with i gives -1 and fails. On failure both proofs go
    // and both currents stay unfolded. The proofs are tested before their phases are read.
    if (!has_reflectable_color_shape(*twin_color) || !x_proof || !y_proof ||
        !ExactComplexRational::checked_mul(x_proof->phase, y_proof->phase).is_one()) {
      drop_both();
      continue;
    }
    const LCColorState& x_color = color_states.states()[key.color_state()];
    const bool x_forward = stage_pass_detail::smallest_slot_comes_first(x_color);
    // The canonical member is the one whose smallest slot comes before its largest. If both answer
    // alike there is no unique choice and the pair stays unfolded. Only repeated slots can cause
    // this: 1 3 2 1 and its reverse 1 2 3 1 both give true.
    if (x_forward == stage_pass_detail::smallest_slot_comes_first(*twin_color)) {
      drop_both();
      continue;
    }
    const std::size_t canonical = x_forward ? x : y;
    const std::size_t reflected = x_forward ? y : x;
    if (!currents[canonical].reflection_proof) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: canonical query-local reflection proof disappeared");
    }
    if (!currents[reflected].reflection_proof) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: reflected query-local reflection proof disappeared");
    }
    const std::pair<std::size_t, std::string_view> members[] = {{canonical, "canonical"}, {reflected, "reflected"}};
    for (const auto& [member, label] : members) {
      const LCColorState* color = stage_pass_detail::interned_color(color_states, currents[member].key.color_state());
      if (color == nullptr) {
        fail(ErrorKind::Integrity, "on-the-fly recurrence: {} query-local color disappeared", label);
      }
      // The proof carries the digest of the color it was made for. Recomputing it from the
      // current's present color stops a proof made for another color from entering the
      // certificate.
      if (dynamic_lc_color_identity_digest(*color) != currents[member].reflection_proof->color_identity_digest) {
        fail(ErrorKind::Integrity, "on-the-fly recurrence: {} query-local reflection proof has a stale color identity",
             label);
      }
    }
    const LCColorState* canonical_color =
        stage_pass_detail::interned_color(color_states, currents[canonical].key.color_state());
    if (canonical_color == nullptr) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: canonical query-local reflection color disappeared");
    }
    const LCColorState* reflected_color =
        stage_pass_detail::interned_color(color_states, currents[reflected].key.color_state());
    if (reflected_color == nullptr) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: reflected query-local reflection color disappeared");
    }
    // The canonical position serves as certificate ID as well, so the pairs of a stage get
    // distinct ones. Each conversion to u32 carries its own label for the error text.
    const std::uint32_t certificate_id = on_the_fly_u32(canonical, "query-local reflection certificate ID");
    const std::uint32_t canonical_id = on_the_fly_u32(canonical, "canonical query-local reflection current ID");
    const std::uint32_t reflected_id = on_the_fly_u32(reflected, "reflected query-local reflection current ID");
    currents[canonical].reflection_certificate = build_folded_reflection_certificate(
        certificate_id, canonical_id, reflected_id, *currents[canonical].reflection_proof,
        *currents[reflected].reflection_proof, *canonical_color, *reflected_color, source_count);
    // The reflected current is only marked here. Erasing it at once would shift the positions that
    // the loop, the flags and the key index still use.
    removed[reflected - stage_start] = true;
  }

  // Reconciliation: the stage is taken out and its survivors put back in their old order.
  for (std::size_t id = stage_start; id < end; ++id) (void)keys.erase(currents[id].key);
  // The index entries had to go first, while the keys were still in place; otherwise the survivors
  // would collide with their own old entries when inserted again.
  const auto first = currents.begin() + static_cast<std::ptrdiff_t>(stage_start);
  std::vector<QueryLocalCurrent> stage(std::make_move_iterator(first), std::make_move_iterator(currents.end()));
  currents.erase(first, currents.end());
  for (std::size_t k = 0; k < stage.size(); ++k) {
    if (removed[k]) continue;
    QueryLocalCurrent& current = stage[k];
    // Survivors may move down, so a parent inside the stage would end up naming the wrong current.
    // Parents below `stage_start` keep their IDs, and anything else is refused.
    for (const auto& [contribution, coefficient] : current.contributions) {
      if (contribution.parents[0] >= stage_start || contribution.parents[1] >= stage_start) {
        fail(ErrorKind::Integrity,
             "on-the-fly recurrence: query-local reflection stage depends on another current in the same stage");
      }
    }
    // The next free position is the new ID. With a stage starting at 10 and current 11 removed,
    // current 10 keeps its ID and current 12 becomes 11.
    const std::uint32_t id = on_the_fly_u32(currents.size(), "query-local reflected current ID");
    if (!keys.insert(current.key, id)) {
      fail(ErrorKind::Integrity,
           "on-the-fly recurrence: query-local reflection reconciliation produced a duplicate current");
    }
    // The move comes last because the insertion above still reads the key from `current`.
    currents.push_back(std::move(current));
  }
}

}  // namespace trindle
