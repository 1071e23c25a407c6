/*
 * Folds mirror-image currents of one finished stage in two passes. The first looks up each
 * current's mirror through the key table, tests the two proofs against each other and, for a
 * proven pair, appends a certificate and marks the reflected member. The second takes the stage
 * off the end of the current list and puts the survivors back, rebuilding their keys, IDs and size
 * list and lowering the resident count. Nothing is erased during the first pass, so its indices
 * hold throughout.
 */
#include "recurrence/construct/stage_reflections.hpp"

#include <algorithm>
#include <limits>

#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/color_identity_digest.hpp"

namespace trindle {
namespace {

// An adjoint word of at least two slots, and whether it reads forward: its smallest slot before its
// largest.
bool pairable_adjoint_word(const LCColorState& state) noexcept {
  return is_lc_adjoint_word(state) && state.components()[0].source_slots().size() >= 2;
}

// Compares positions, not slot values. In [2, 0, 3, 1] the smallest slot stands at 1 and the
// largest at 2, so it reads forward; its reversal [1, 3, 0, 2] has them at 2 and 1 and does not.
// With distinct slots, exactly one of a word and its reversal reads forward, which is what lets
// the pair choose its canonical member.
bool reads_forward(const LCColorState& word) noexcept {
  const std::span<const std::uint32_t> slots = word.components()[0].source_slots();
  if (slots.size() < 2) return true;
  const auto [smallest, largest] = std::minmax_element(slots.begin(), slots.end());
  return smallest < largest;
}

// Ties a proof to the colour word it was made for: a digest that differs means the proof does not
// speak for the state the current now has.
void check_member_identity(const LCColorState& interned_state, const CurrentReflectionProof& proof,
                           std::string_view label) {
  if (dynamic_lc_color_identity_digest(interned_state) != proof.color_identity_digest) {
    fail(ErrorKind::InvalidArgument, "{} reflection proof carries a stale dynamic color identity", label);
  }
}

}  // namespace

// Goes from current to key to interned state. The result refers into the interned storage, so it
// must not be held across anything that can move that storage.
const LCColorState& reflection_current_color_state(std::span<const LCColorState> interned,
                                                   std::span<const PendingCurrent> currents, std::size_t id) {
  if (id >= currents.size()) throw invalid_argument_error("reflection current index is absent");
  const std::uint32_t color = currents[id].key.color_state();
  if (color >= interned.size()) throw invalid_argument_error("reflection current color disappeared");
  return interned[color];
}

void reconcile_stage_reflections(std::size_t stage_start, PendingConstructionState& state,
                                 std::vector<std::uint32_t>& stage_size_list,
                                 std::vector<PendingReflectionCertificate>& certificates, std::uint64_t source_count) {
  std::vector<PendingCurrent>& currents = state.currents;
  if (stage_start > currents.size()) throw invalid_argument_error("recurrence reflection stage starts beyond current storage");
  const std::size_t end = currents.size();
  // Both flag lists are indexed from the start of the stage, not by current ID.
  std::vector<bool> visited(end - stage_start, false);
  std::vector<bool> removed(end - stage_start, false);
  for (std::size_t i = stage_start; i < end; ++i) {
    if (visited[i - stage_start]) continue;
    const RecurrenceKey key = currents[i].key;
    if (key.color_state() >= state.color_states.size()) {
      throw invalid_argument_error("reflection current color state disappeared");
    }
    // Held as a copy because interning the reversed word below can add to the storage it came
    // from.
    const LCColorState color = state.color_states.states()[key.color_state()];
    // A current without such a word is passed over, and any proof it holds stays as it is.
    if (!pairable_adjoint_word(color)) continue;
    const bool forward = reads_forward(color);
    const std::uint32_t reversed = intern_dynamic_lc_color_state(state.color_states, color.reversed());
    // A word equal to its own reversal would be its own mirror, so there is no second current to
    // fold.
    if (reversed == key.color_state()) {
      currents[i].reflection_proof.reset();
      continue;
    }
    const std::optional<std::uint32_t> mirror = state.keys.find(key.derive(reversed));
    // The mirror must lie inside this stage: the flag lists cover no other index, and the second
    // pass removes only stage currents.
    if (!mirror || *mirror < stage_start || *mirror >= end) {
      currents[i].reflection_proof.reset();
      continue;
    }
    const std::size_t j = *mirror;
    // Marked before the remaining tests, so a pair that fails them is not examined again from its
    // other member.
    visited[i - stage_start] = true;
    visited[j - stage_start] = true;
    if (reversed >= state.color_states.size()) throw invalid_argument_error("reversed reflection color state disappeared");
    const LCColorState& mirror_color = state.color_states.states()[reversed];
    const auto drop_both = [&] {
      currents[i].reflection_proof.reset();
      currents[j].reflection_proof.reset();
    };
    if (!is_lc_adjoint_word(mirror_color)) {
      drop_both();
      continue;
    }
    const bool mirror_forward = reads_forward(mirror_color);
    if (!currents[i].reflection_proof || !currents[j].reflection_proof) {
      drop_both();
      continue;
    }
    // Reflecting twice must give back the original, so the two phases have to multiply to exactly
    // one: -1 and -1 qualify, i and i give -1 and lose both proofs.
    const ExactComplexRational product =
        ExactComplexRational::checked_mul(currents[i].reflection_proof->phase, currents[j].reflection_proof->phase);
    if (forward == mirror_forward || !product.is_one()) {
      drop_both();
      continue;
    }
    // The direction of the word decides, not the ID: if current 7 reads backward and its mirror 9
    // forward, 9 is canonical and 7 is dropped.
    const std::size_t canonical = forward ? i : j;
    const std::size_t reflected = forward ? j : i;
    if (!currents[canonical].reflection_proof) throw invalid_argument_error("canonical reflection proof disappeared");
    if (!currents[reflected].reflection_proof) throw invalid_argument_error("reflected reflection proof disappeared");
    const CurrentReflectionProof canonical_proof = *currents[canonical].reflection_proof;
    const CurrentReflectionProof reflected_proof = *currents[reflected].reflection_proof;
    const std::pair<std::size_t, std::string_view> members[] = {{canonical, "canonical"}, {reflected, "reflected"}};
    for (const auto& [member, label] : members) {
      const std::uint32_t member_color = currents[member].key.color_state();
      if (member_color >= state.color_states.size()) {
        fail(ErrorKind::InvalidArgument, "{} reflection color disappeared", label);
      }
      check_member_identity(state.color_states.states()[member_color],
                            member == canonical ? canonical_proof : reflected_proof, label);
    }
    if (certificates.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw invalid_argument_error("pending reflection certificate count exceeds u32");
    }
    if (canonical > std::numeric_limits<std::uint32_t>::max()) {
      throw invalid_argument_error("canonical reflection current ID exceeds u32");
    }
    if (reflected > std::numeric_limits<std::uint32_t>::max()) {
      throw invalid_argument_error("reflected reflection current ID exceeds u32");
    }
    const auto certificate_id = static_cast<std::uint32_t>(certificates.size());
    const LCColorState& canonical_color = reflection_current_color_state(state.color_states.states(), currents, canonical);
    const LCColorState& reflected_color = reflection_current_color_state(state.color_states.states(), currents, reflected);
    // The two current IDs handed over are positions from before the second pass renumbers the
    // survivors.
    certificates.push_back(build_folded_reflection_certificate(
        certificate_id, static_cast<std::uint32_t>(canonical), static_cast<std::uint32_t>(reflected), canonical_proof,
        reflected_proof, canonical_color, reflected_color, source_count));
    currents[canonical].reflection_certificate = certificate_id;
    // Only marked here, since erasing now would shift the indices still to be visited.
    removed[reflected - stage_start] = true;
  }

  // The old keys must go while the currents still hold them, before the move below, and before
  // survivors are inserted again under new IDs. The key of a reflected current is not put back.
  for (std::size_t i = stage_start; i < end; ++i) (void)state.keys.erase(currents[i].key);
  std::vector<PendingCurrent> stage(std::make_move_iterator(currents.begin() + static_cast<std::ptrdiff_t>(stage_start)),
                                    std::make_move_iterator(currents.end()));
  currents.erase(currents.begin() + static_cast<std::ptrdiff_t>(stage_start), currents.end());
  stage_size_list.clear();
  for (std::size_t k = 0; k < stage.size(); ++k) {
    PendingCurrent& current = stage[k];
    if (removed[k]) {
      // The contributions of a dropped current disappear with it, so the resident count has to
      // fall by the same number.
      state.resident_contributions.remove(current.contributions.size());
      continue;
    }
    // Renumbering changes no ID below the stage start, so parent IDs stay valid only if they all
    // lie below it.
    for (const auto& [contribution, factor] : current.contributions) {
      for (const std::uint32_t parent : contribution.first) {
        if (parent >= stage_start) {
          throw invalid_argument_error("recurrence stage current depends on another current in the same stage");
        }
      }
    }
    if (currents.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw invalid_argument_error("recurrence current count exceeds u32");
    }
    // IDs close up over the gaps: with a stage of 10 to 13 and 11 dropped, 12 becomes 11 and 13
    // becomes 12.
    const auto id = static_cast<std::uint32_t>(currents.size());
    if (!state.keys.insert(current.key, id)) {
      throw invalid_argument_error("recurrence reflection reconciliation produced a duplicate current");
    }
    stage_size_list.push_back(id);
    currents.push_back(std::move(current));
  }
}

}  // namespace trindle
