/*
 * Finds, for an all-flow program, in which external helicity combinations each current,
 * contribution, closure and finalization can take part. Every helicity is one bit of a mask, and
 * the passes combine masks with AND and OR. Source choices first define the helicity numbering; a
 * forward pass then finds where each current can be produced, and closures select the helicities
 * that reach an amplitude. A backward pass carries that demand from the closures towards the
 * sources and narrows contributions to what is used. The passes share the builder's tables and
 * rely on parents having lower indices than the currents they produce.
 */
#include "recurrence/helicity_support/all_flow_helicity_support.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {
namespace {

constexpr std::string_view kAllFlowSupportPrefix = "recurrence all-flow helicity support: ";
// Marks two things: a current with no source slot, and a slot that no source current has claimed
// yet.
constexpr std::uint32_t kNoSupportSlot = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNoSupportProofGroup = std::numeric_limits<std::uint64_t>::max();

template <typename... Args>
[[noreturn]] void fail_all_flow_support(fmt::format_string<Args...> format, Args&&... args) {
  throw TrindleError(ErrorKind::InvalidArgument,
                     std::string(kAllFlowSupportPrefix) + fmt::format(format, std::forward<Args>(args)...));
}

// The loop length comes from the target, so the mask must have at least as many words. The builder
// gives all its masks the same word count.
void and_mask_into(std::span<std::uint64_t> target, std::span<const std::uint64_t> mask) noexcept {
  for (std::size_t w = 0; w < target.size(); ++w) target[w] &= mask[w];
}
void or_mask_into(std::span<std::uint64_t> target, std::span<const std::uint64_t> mask) noexcept {
  for (std::size_t w = 0; w < target.size(); ++w) target[w] |= mask[w];
}
void copy_mask_into(std::span<std::uint64_t> target, std::span<const std::uint64_t> mask) noexcept {
  std::copy(mask.begin(), mask.end(), target.begin());
}
void clear_mask(std::span<std::uint64_t> target) noexcept { std::fill(target.begin(), target.end(), 0); }

// One source slot of the axis: its choices sorted by source state, the current owning it, and the
// mask of helicities in which it takes each crossed spin (spins ascending).
struct SupportSourceSlot {
  std::uint32_t current = kNoSupportSlot;
  std::vector<RuntimeSourceChoiceView> choices;
  std::vector<std::int32_t> spins;
  std::vector<std::uint32_t> choice_spin;  // per choice: its spin's index in `spins`
  HelicityMaskTable spin_masks;
};

// Holds the shared working state of the passes. It keeps references to the program and template,
// so both must outlive it, and it serves a single build because the result is moved out at the
// end.
class AllFlowSupportBuilder {
 public:
  AllFlowSupportBuilder(const AllFlowProgramView& program, const AllFlowTemplateView& recurrence_template)
      : program_(program), template_(recurrence_template) {}

  // The order matters: the slots fix the helicity count, the count fixes the mask width, and the
  // spin masks feed the forward pass. Closures read the forward masks, the backward pass reads the
  // closures' demand, and finalizations copy its result.
  AllFlowHelicitySupport build() {
    check_program_shape();
    build_source_slots();
    build_axis();
    build_slot_spin_masks();
    forward_pass();
    closure_pass();
    backward_pass();
    finalization_pass();
    out_.resolved_helicity_count = static_cast<std::uint32_t>(helicity_count_);
    return std::move(out_);
  }

 private:
  void check_program_shape() {
    if (program_.layout != RecurrenceLcFlowLayout::AllFlowUnion) {
      fail_all_flow_support("projection requires an all-flow-union program");
    }
    if (program_.topology_replay_target_count != 0 || program_.fixed_helicity_destination_count != 0) {
      fail_all_flow_support("physical all-flow support must not use topology replay or fixed-helicity destinations");
    }
    for (const std::optional<std::uint32_t>& fixed : program_.destination_fixed_helicities) {
      if (fixed) fail_all_flow_support("physical all-flow amplitude destinations must remain helicity-parametric");
    }
    // Later code uses a current's ID and its position interchangeably when indexing masks and
    // slot_of_current_, so the two must agree.
    for (std::size_t i = 0; i < program_.currents.size(); ++i) {
      TRINDLE_INVARIANT(program_.currents[i].id == i, "all-flow helicity support current ID");
    }
    const auto sources = std::count_if(program_.currents.begin(), program_.currents.end(),
                                       [](const SupportCurrentView& current) { return current.is_source; });
    if (sources == 0) fail_all_flow_support("all-flow program has no source currents");
    // There is one slot per source current, so three sources must use exactly the slots 0, 1 and
    // 2.
    slots_.resize(static_cast<std::size_t>(sources));
  }

  void build_source_slots() {
    slot_of_current_.assign(program_.currents.size(), kNoSupportSlot);
    for (const SupportCurrentView& current : program_.currents) {
      if (!current.is_source) continue;
      if (current.source_slots.size() != 1) {
        fail_all_flow_support("source current {} does not own exactly one source slot", current.id);
      }
      const std::uint32_t slot = current.source_slots[0];
      if (slot >= slots_.size()) {
        fail_all_flow_support("source current {} uses non-dense source slot {}", current.id, slot);
      }
      SupportSourceSlot& axis = slots_[slot];
      if (axis.current != kNoSupportSlot) {
        fail_all_flow_support("source slot {} has more than one all-flow dispatch current", slot);
      }
      if (!current.runtime_dispatch_binding) {
        fail_all_flow_support("source current {} has no runtime dispatch binding", current.id);
      }
      if (current.runtime_source_choices.empty()) {
        fail_all_flow_support("source current {} has no runtime source choices", current.id);
      }
      // The spin masks group helicities by the spin value of each choice, so a choice whose spin
      // is still open could not be placed in any group.
      for (const RuntimeSourceChoiceView& choice : current.runtime_source_choices) {
        if (choice.crossed_spin == kRuntimeChosenSpin) {
          fail_all_flow_support("source slot {} has a non-concrete crossed-spin choice", slot);
        }
      }
      // Sorting by source state fixes each choice's digit in the helicity numbering, whatever
      // order the program lists them in. It also brings equal states together, so comparing
      // neighbours finds every repeat.
      axis.choices.assign(current.runtime_source_choices.begin(), current.runtime_source_choices.end());
      std::stable_sort(axis.choices.begin(), axis.choices.end(),
                       [](const RuntimeSourceChoiceView& a, const RuntimeSourceChoiceView& b) {
                         return a.source_state < b.source_state;
                       });
      for (std::size_t k = 1; k < axis.choices.size(); ++k) {
        if (axis.choices[k].source_state == axis.choices[k - 1].source_state) {
          fail_all_flow_support("source slot {} repeats a source-state choice", slot);
        }
      }
      axis.current = current.id;
      slot_of_current_[current.id] = slot;
    }
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (slots_[slot].current == kNoSupportSlot) fail_all_flow_support("source slot {} is absent", slot);
    }
  }

  void build_axis() {
    // The helicity count is the product of the slots' choice counts: two slots with 2 and 3
    // choices give 6. It cannot be zero, because a source without choices has already been
    // rejected.
    std::uint64_t product = 1;
    for (const SupportSourceSlot& slot : slots_) {
      if (!checked_mul(product, slot.choices.size(), product)) {
        fail_all_flow_support("resolved-helicity Cartesian product exceeds u64");
      }
    }
    if (product != program_.expected_resolved_helicity_count) {
      fail_all_flow_support("runtime source choices span {} helicities, expected {}", product,
                            program_.expected_resolved_helicity_count);
    }
    // This bound is what makes the narrowing of the count to 32 bits in build lossless.
    if (product > std::numeric_limits<std::uint32_t>::max()) {
      fail_all_flow_support("resolved-helicity count exceeds the u32 sidecar domain");
    }
    helicity_count_ = product;
    // Rounds up to whole 64-bit words: 64 helicities need one word and 65 need two.
    words_ = static_cast<std::size_t>((product + 63) / 64);
    full_.assign(words_, 0);
    // Only bits of existing helicities are set. With 70 helicities the second word has just its
    // six lowest bits set, and masks that start from this one keep the unused bits zero.
    for (std::uint64_t h = 0; h < product; ++h) full_[h / 64] |= std::uint64_t{1} << (h % 64);
  }

  void build_slot_spin_masks() {
    for (SupportSourceSlot& slot : slots_) {
      // Choices may share a spin, so the distinct values are collected and each choice then
      // records its position among them. Spins 1, -1, 1 become the list {-1, 1} with choice
      // indices 1, 0, 1.
      for (const RuntimeSourceChoiceView& choice : slot.choices) slot.spins.push_back(choice.crossed_spin);
      std::sort(slot.spins.begin(), slot.spins.end());
      slot.spins.erase(std::unique(slot.spins.begin(), slot.spins.end()), slot.spins.end());
      for (const RuntimeSourceChoiceView& choice : slot.choices) {
        // The search always lands on an exact match, since the list was built from these same
        // choices.
        const auto at = std::lower_bound(slot.spins.begin(), slot.spins.end(), choice.crossed_spin);
        slot.choice_spin.push_back(static_cast<std::uint32_t>(at - slot.spins.begin()));
      }
      slot.spin_masks = HelicityMaskTable(slot.spins.size(), words_);
    }
    // The odometer: one choice index per slot, the last slot fastest.
    std::vector<std::size_t> choice(slots_.size(), 0);
    // The helicity number follows the odometer: with slots of 2 and 3 choices, h is 3 times the
    // first index plus the second, so h = 4 means choices (1, 1).
    for (std::uint64_t h = 0; h < helicity_count_; ++h) {
      for (std::size_t s = 0; s < slots_.size(); ++s) {
        SupportSourceSlot& slot = slots_[s];
        TRINDLE_INVARIANT(choice[s] < slot.choices.size(), "all-flow helicity support slot choice index");
        // Each helicity sets one bit per slot, in the row of the spin chosen there. Choices with
        // equal spin add to the same row.
        slot.spin_masks.mutable_mask(slot.choice_spin[choice[s]])[h / 64] |= std::uint64_t{1} << (h % 64);
      }
      // Advances the last slot and carries leftwards: a slot that runs out returns to 0 and lets
      // the one before it step. The decrement inside the condition lets the unsigned index reach 0
      // without wrapping.
      for (std::size_t s = slots_.size(); s-- > 0;) {
        if (++choice[s] < slots_[s].choices.size()) break;
        choice[s] = 0;
      }
    }
  }

  // The message is a runtime format string, so it is not checked at compile time and must suit a
  // single ID argument.
  const SupportCurrentView& current_or_fail(std::uint32_t id, std::string_view absent_format) const {
    if (id >= program_.currents.size()) {
      fail_all_flow_support(fmt::runtime(absent_format), id);
    }
    return program_.currents[id];
  }

  std::span<const std::uint32_t> state_sequence(std::uint32_t id, std::string_view name) const {
    return support_sequence(template_.state_sequences, template_.state_sequence_values, id, name);
  }
  std::span<const std::int32_t> spin_sequence(std::uint32_t id, std::string_view name) const {
    return support_sequence(template_.spin_sequences, template_.spin_sequence_values, id, name);
  }
  // Resolves a sequence ID to a view of its values. The row at that index must carry the same ID,
  // and its range is checked before slicing. The view points into the template's storage.
  template <typename T>
  static std::span<const T> support_sequence(std::span<const SupportSequenceView> sequences, std::span<const T> values,
                                             std::uint32_t id, std::string_view name) {
    if (id >= sequences.size() || sequences[id].id != id) fail_all_flow_support("{} sequence {} is absent", name, id);
    const TableRange range = checked_table_range(sequences[id].start, sequences[id].count, values.size(), name);
    return values.subspan(range.start, range.size());
  }

  // Fills the two output spans with the states and spins the flow expects on its inputs. Both must
  // have exactly two entries, which flow_mask depends on when it indexes them.
  const SupportQuantumFlowView& quantum_flow(std::uint32_t id, std::span<const std::uint32_t>& states,
                                             std::span<const std::int32_t>& spins) const {
    if (id >= template_.quantum_flows.size() || template_.quantum_flows[id].id != id) {
      fail_all_flow_support("quantum flow {} is absent", id);
    }
    const SupportQuantumFlowView& flow = template_.quantum_flows[id];
    states = state_sequence(flow.input_state_sequence, "quantum-flow input state");
    spins = spin_sequence(flow.input_spin_sequence, "quantum-flow input spin");
    if (states.size() != 2 || spins.size() != 2) fail_all_flow_support("quantum flow {} is not binary", id);
    return flow;
  }

  // The helicities in which currents x and y can fill the flow's two inputs, into `out`.
  void flow_mask(std::span<const std::uint32_t> states, std::span<const std::int32_t> spins, std::uint32_t x,
                 std::uint32_t y, std::span<std::uint64_t> out) const {
    // Starts from every helicity and lets each input remove some. Say two slots each offer spins
    // -1 and 1 in that order: requiring 1 on slot 0 leaves helicities 2 and 3, requiring -1 on
    // slot 1 leaves 0 and 2, so only helicity 2 remains.
    copy_mask_into(out, full_);
    const std::uint32_t inputs[2] = {x, y};
    for (std::size_t k = 0; k < 2; ++k) {
      const SupportCurrentView& current = current_or_fail(inputs[k], "flow parent current {} is absent");
      if (current.state != states[k]) return clear_mask(out);
      // A source whose spin is chosen at run time matches in only part of the helicities, so its
      // precomputed spin mask is applied. Any other current has one spin and either matches in all
      // helicities or in none.
      if (current.is_source && current.spin == kRuntimeChosenSpin) {
        const std::uint32_t slot = slot_of_current_[current.id];
        if (slot == kNoSupportSlot) fail_all_flow_support("source current {} has no source axis", current.id);
        const SupportSourceSlot& axis = slots_[slot];
        const auto at = std::lower_bound(axis.spins.begin(), axis.spins.end(), spins[k]);
        // A spin this source does not offer is no error; it means the flow is possible in no
        // helicity.
        if (at == axis.spins.end() || *at != spins[k]) return clear_mask(out);
        and_mask_into(out, axis.spin_masks[static_cast<std::size_t>(at - axis.spins.begin())]);
      } else if (current.spin != spins[k]) {
        return clear_mask(out);
      }
    }
  }

  // The support of one contribution of current `result`, into `out`.
  void contribution_mask(std::uint64_t id, std::size_t result, std::span<std::uint64_t> out) {
    if (id >= program_.contributions.size()) fail_all_flow_support("contribution {} is absent", id);
    const SupportContributionView& contribution = program_.contributions[id];
    TRINDLE_INVARIANT(contribution.id == id, "all-flow helicity support contribution ID");
    if (contribution.parents.size() != 2) fail_all_flow_support("contribution {} is not binary", id);
    const std::uint32_t p0 = contribution.parents[0];
    const std::uint32_t p1 = contribution.parents[1];
    const std::uint32_t t = contribution.transition;
    if (t >= template_.transitions.size() || template_.transitions[t].id != t) {
      fail_all_flow_support("transition {} is absent", t);
    }
    const SupportTransitionView& transition = template_.transitions[t];
    if (transition.quantum_flow != contribution.quantum_flow) {
      fail_all_flow_support("contribution {} quantum-flow witness disagrees with transition {}", id, t);
    }
    const std::span<const std::uint32_t> inputs =
        state_sequence(transition.input_state_sequence, "transition input state");
    if (inputs.size() != 2) fail_all_flow_support("transition {} is not binary", t);
    const std::span<const std::uint32_t> order =
        state_sequence(transition.canonical_input_order_sequence, "transition canonical input order");
    // The order must be a permutation of 0 and 1, since its entries index the two-element array of
    // oriented parents below.
    if (order.size() != 2 || !((order[0] == 0 && order[1] == 1) || (order[0] == 1 && order[1] == 0))) {
      fail_all_flow_support("transition {} canonical input order is not binary", t);
    }
    const SupportCurrentView& parent0 = current_or_fail(p0, "parent current {} is absent");
    const SupportCurrentView& parent1 = current_or_fail(p1, "parent current {} is absent");
    // Parents must precede their result. The forward masks read at the end of this method are then
    // already complete, and the descending backward pass depends on the same order.
    TRINDLE_INVARIANT(p0 < result && p1 < result, "all-flow helicity support parent order");

    // Candidate orientations (x, y): x fills input 0, y input 1.
    std::pair<std::uint32_t, std::uint32_t> candidates[2];
    std::size_t candidate_count = 0;
    const std::pair<std::uint32_t, std::uint32_t> tries[2] = {{p0, p1}, {p1, p0}};
    for (std::size_t k = 0; k < 2; ++k) {
      const auto [x, y] = tries[k];
      // When one current fills both inputs the swapped attempt is identical, so it is left out.
      if (k == 1 && tries[1] == tries[0]) break;
      const std::uint32_t state_x = x == p0 ? parent0.state : parent1.state;
      const std::uint32_t state_y = y == p0 ? parent0.state : parent1.state;
      if (state_x != inputs[0] || state_y != inputs[1]) continue;
      const std::uint32_t oriented[2] = {x, y};
      // Undoes the canonical ordering to see which parent order this orientation would have
      // recorded. With order {1, 0}, the attempt (3, 5) gives first 5 and second 3, which matches
      // recorded parents (5, 3) but not (3, 5).
      std::uint32_t first = oriented[order[0]];
      std::uint32_t second = oriented[order[1]];
      // With an exchange factor the pair is put in ascending ID order before comparing. Both
      // orientations of parents (3, 5) can then match, provided both parents have the states the
      // inputs ask for.
      if (transition.input_exchange_factor != kNoInputExchangeFactor && second < first) std::swap(first, second);
      if (first == p0 && second == p1) candidates[candidate_count++] = tries[k];
    }
    if (candidate_count == 0) {
      fail_all_flow_support("contribution {} parents cannot reconstruct transition {} input order", id, t);
    }
    std::span<const std::uint32_t> flow_states;
    std::span<const std::int32_t> flow_spins;
    quantum_flow(contribution.quantum_flow, flow_states, flow_spins);

    scratch_.assign(words_, 0);
    clear_mask(out);
    // One workable orientation is enough, so the candidates' masks are united. The scratch mask is
    // overwritten on each turn and has to be merged before the next.
    for (std::size_t k = 0; k < candidate_count; ++k) {
      flow_mask(flow_states, flow_spins, candidates[k].first, candidates[k].second, scratch_);
      or_mask_into(out, scratch_);
    }
    // The contribution exists only where both parents can be produced, so their forward masks
    // limit the union.
    and_mask_into(out, out_.current_forward[p0]);
    and_mask_into(out, out_.current_forward[p1]);
  }

  TableRange contribution_run(const SupportCurrentView& current, std::string_view label) const {
    return checked_table_range(current.contribution_start, current.contribution_count, program_.contributions.size(),
                               label);
  }

  // Visits currents in ascending order so that parents are finished first. A source is available
  // in every helicity, and any other current wherever at least one of its contributions is. The
  // contribution masks are provisional here; the backward pass narrows them.
  void forward_pass() {
    out_.current_forward = HelicityMaskTable(program_.currents.size(), words_);
    out_.contribution_support = HelicityMaskTable(program_.contributions.size(), words_);
    for (std::size_t i = 0; i < program_.currents.size(); ++i) {
      const SupportCurrentView& current = program_.currents[i];
      const std::span<std::uint64_t> forward = out_.current_forward.mutable_mask(i);
      if (current.is_source) {
        copy_mask_into(forward, full_);
        continue;
      }
      const TableRange run = contribution_run(current, "current helicity-support contribution");
      for (std::uint64_t k = run.start; k < run.end; ++k) {
        const std::span<std::uint64_t> support = out_.contribution_support.mutable_mask(k);
        // The position within the run is also the contribution's ID, and the current's index lets
        // the method check that both parents come earlier.
        contribution_mask(k, i, support);
        or_mask_into(forward, support);
      }
    }
  }

  // The (first, second) runtime parents of closure term `term`'s proof contributions, in order,
  // into `proof_pairs_`, all checked before any is used. Repeats are kept: the union of their flow
  // masks is the same.
  void closure_proof_pairs(std::uint32_t term) {
    // The lookup from closure term to proof group is built on first use and reused by later
    // closures. If several groups name one term, the first is kept; groups with no term or one out
    // of range are passed over.
    if (proof_group_of_term_.empty() && !program_.closures.empty()) {
      proof_group_of_term_.assign(program_.closures.size(), kNoSupportProofGroup);
      for (std::size_t g = 0; g < program_.closure_proof_groups.size(); ++g) {
        const std::optional<std::uint32_t>& t = program_.closure_proof_groups[g].runtime_term;
        if (t && *t < proof_group_of_term_.size() && proof_group_of_term_[*t] == kNoSupportProofGroup) {
          proof_group_of_term_[*t] = g;
        }
      }
    }
    if (term >= proof_group_of_term_.size() || proof_group_of_term_[term] == kNoSupportProofGroup) {
      fail_all_flow_support("closure term {} has no proof group", term);
    }
    const SupportProofGroupView& group = program_.closure_proof_groups[proof_group_of_term_[term]];
    const TableRange run =
        checked_table_range(group.contribution_start, group.contribution_count, program_.proof_contributions.size(),
                            "closure support proof contribution");
    if (run.empty()) fail_all_flow_support("closure term {} proof group is empty", term);
    // The pair list is reused between closures, so it is emptied before the new pairs are added.
    proof_pairs_.clear();
    for (std::uint64_t k = run.start; k < run.end; ++k) {
      const std::span<const std::optional<std::uint32_t>> parents = program_.proof_contributions[k].runtime_parents;
      if (parents.size() != 2) fail_all_flow_support("closure term {} has a non-binary construction proof", term);
      if (!parents[0] || !parents[1]) fail_all_flow_support("closure term {} proof lacks runtime parents", term);
      proof_pairs_.emplace_back(*parents[0], *parents[1]);
    }
  }

  // A closure is supported where all its parents can be produced and, if it names a quantum flow,
  // where at least one of its proof pairs fits that flow. Without a flow the parents alone decide.
  void closure_pass() {
    need_ = HelicityMaskTable(program_.currents.size(), words_);
    out_.closure_support = HelicityMaskTable(program_.closures.size(), words_);
    for (std::size_t c = 0; c < program_.closures.size(); ++c) {
      const SupportClosureView& closure = program_.closures[c];
      TRINDLE_INVARIANT(closure.id == c, "all-flow helicity support closure ID");
      const std::span<std::uint64_t> mask = out_.closure_support.mutable_mask(c);
      copy_mask_into(mask, full_);
      for (const std::uint32_t parent : closure.parents) {
        // Called for its bounds check, which must come before the parent's mask is read.
        current_or_fail(parent, "parent current {} is absent");
        and_mask_into(mask, out_.current_forward[parent]);
      }
      if (closure.quantum_flow) {
        std::span<const std::uint32_t> flow_states;
        std::span<const std::int32_t> flow_spins;
        quantum_flow(*closure.quantum_flow, flow_states, flow_spins);
        closure_proof_pairs(closure.id);
        // The union needs its own buffer, because flow_mask overwrites the scratch mask for every
        // pair.
        flows_.assign(words_, 0);
        scratch_.assign(words_, 0);
        for (const auto& [first, second] : proof_pairs_) {
          flow_mask(flow_states, flow_spins, first, second, scratch_);
          or_mask_into(flows_, scratch_);
        }
        and_mask_into(mask, flows_);
      }
      // Records the demand on each parent. Demands from several closures add up by OR, and this is
      // what starts the backward pass.
      for (const std::uint32_t parent : closure.parents) or_mask_into(need_.mutable_mask(parent), mask);
    }
  }

  // Goes through the currents in descending order. Whatever consumes a current has a higher index,
  // so its demand has been added by the time the current is reached.
  void backward_pass() {
    out_.current_support = HelicityMaskTable(program_.currents.size(), words_);
    for (std::size_t i = program_.currents.size(); i-- > 0;) {
      const SupportCurrentView& current = program_.currents[i];
      const std::span<std::uint64_t> support = out_.current_support.mutable_mask(i);
      // A current's final support is where it is both demanded and producible: demand 0110 and
      // forward mask 1110 give 0110.
      copy_mask_into(support, need_[i]);
      and_mask_into(support, out_.current_forward[i]);
      if (current.is_source) continue;
      const TableRange run = contribution_run(current, "backward helicity-support contribution");
      for (std::uint64_t k = run.start; k < run.end; ++k) {
        const std::span<std::uint64_t> contribution = out_.contribution_support.mutable_mask(k);
        // Cuts the contribution to the helicities in which its result is used, then passes that on
        // as demand on both parents. A result support of 0110 and a provisional 1100 leave 0100,
        // so the parents are asked for that helicity alone.
        and_mask_into(contribution, support);
        const std::span<const std::uint32_t> parents = program_.contributions[k].parents;
        TRINDLE_INVARIANT(parents.size() == 2, "all-flow helicity support contribution parents");
        or_mask_into(need_.mutable_mask(parents[0]), contribution);
        or_mask_into(need_.mutable_mask(parents[1]), contribution);
      }
    }
  }

  // Must follow the backward pass, since it copies the final support of the finalized current
  // rather than the forward mask.
  void finalization_pass() {
    out_.finalization_support = HelicityMaskTable(program_.finalizations.size(), words_);
    for (std::size_t f = 0; f < program_.finalizations.size(); ++f) {
      const SupportFinalizationView& finalization = program_.finalizations[f];
      TRINDLE_INVARIANT(finalization.id == f && finalization.current < program_.currents.size(),
                        "all-flow helicity support finalization");
      copy_mask_into(out_.finalization_support.mutable_mask(f), out_.current_support[finalization.current]);
    }
  }

  const AllFlowProgramView& program_;
  const AllFlowTemplateView& template_;
  // Indexed by source slot, not by current; slot_of_current_ leads from a current to its entry.
  std::vector<SupportSourceSlot> slots_;
  std::vector<std::uint32_t> slot_of_current_;
  std::uint64_t helicity_count_ = 0;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> full_;
  // Overwritten by flow_mask, in both contribution_mask and closure_pass, so it carries nothing
  // from one call to the next.
  std::vector<std::uint64_t> scratch_;
  std::vector<std::uint64_t> flows_;
  // The helicities in which each current is demanded by closures or by contributions already
  // visited. An entry is complete only when the backward pass reaches that current.
  HelicityMaskTable need_;
  std::vector<std::uint64_t> proof_group_of_term_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> proof_pairs_;
  AllFlowHelicitySupport out_;
};

}  // namespace

// Uses a fresh builder for each call, so no working state passes from one program to another.
AllFlowHelicitySupport build_all_flow_helicity_support(const AllFlowProgramView& program,
                                                       const AllFlowTemplateView& recurrence_template) {
  return AllFlowSupportBuilder(program, recurrence_template).build();
}

}  // namespace trindle
