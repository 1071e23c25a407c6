// Steps 9, 10 and 14 of the eager plan lowering: the interaction groups gathered into stages by
// their representative's subset size, each stage's invocations, attachments and finalizations, and
// the check that no interaction reads a current before an earlier stage has finalized it.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "eager/lowering/lowering_steps.hpp"
#include "eager/lowering/rules.hpp"

namespace trindle::eager_lowering {

namespace {

// The position of `key` among the ascending stage keys.
std::uint32_t stage_position(const std::vector<std::uint32_t>& keys, std::uint32_t key) {
  // Binary search, so the keys must be sorted. Both callers look up sizes taken from the
  // interactions the keys were built from, which is why a miss is an invariant failure rather than
  // an input error.
  const auto found = std::lower_bound(keys.begin(), keys.end(), key);
  TRINDLE_INVARIANT(found != keys.end() && *found == key, "eager lowering stage key known");
  return static_cast<std::uint32_t>(found - keys.begin());
}

// Rows grouped by stage position: the rows of position p are rows[start[p] .. start[p + 1]).
struct ByStage {
  // Holds one entry more than there are stages; the last is the total row count, so of() works for
  // the last position without a special case.
  std::vector<std::uint64_t> start;
  std::vector<std::uint32_t> rows;
  std::span<const std::uint32_t> of(std::size_t p) const {
    return std::span<const std::uint32_t>(rows).subspan(start[p], start[p + 1] - start[p]);
  }
};

// `rows` (stage position, value) pairs as lists per position, values in pair order.
ByStage group_by_stage(std::size_t stages, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  ByStage grouped;
  grouped.start.assign(stages + 1, 0);
  // Counting at p + 1 lets the running sum below turn counts into starts. Positions 1, 0, 1 over
  // two stages count to {0, 1, 2} and sum to {0, 1, 3}: stage 0 owns row 0, stage 1 owns rows 1
  // and 2.
  for (const auto& [p, value] : pairs) ++grouped.start[p + 1];
  for (std::size_t p = 0; p < stages; ++p) grouped.start[p + 1] += grouped.start[p];
  grouped.rows.resize(pairs.size());
  // A separate write cursor per stage keeps start intact while rows are placed. Walking the pairs
  // in order makes the sort stable, which the produced sets below depend on.
  std::vector<std::uint64_t> next(grouped.start.begin(), grouped.start.end() - 1);
  for (const auto& [p, value] : pairs) grouped.rows[next[p]++] = value;
  return grouped;
}

// Both operands are unsigned, so without the check a reversed range would wrap to a huge count.
std::uint64_t range_count(std::uint64_t end, std::uint64_t start, const char* message) {
  if (end < start) fail(ErrorKind::InvalidArgument, "{}", message);
  return end - start;
}

}  // namespace

// The comparison is exact, with no tolerance: a tiny factor still counts as nonzero. The schedule
// uses this to leave out whole groups and single members.
bool exact_factor_is_zero(const EagerLoweringInput& input, std::uint32_t id) {
  const InputExactFactor& factor = trusted_row(input.exact_factors, id);
  return factor.real == 0.0 && factor.imaginary == 0.0;
}

// Needs the value slots and momentum slots in the state to be filled already. It leaves behind the
// stage keys and producer stages that check_consumption_order reads, and writes the plan's stage,
// invocation, attachment and finalization rows.
void lower_stage_schedule(const EagerLoweringInput& input, LoweringState& state, EagerPlanV3& plan) {
  // Step 9: the stage keys, the groups of each stage, the currents each stage produces.
  std::vector<std::uint32_t>& keys = state.stage_keys;
  {
    // Few distinct keys, mostly in runs.
    std::unordered_set<std::uint32_t> distinct;
    std::uint32_t previous = 0;
    for (const InputInteraction& interaction : input.interactions) {
      // The empty test makes the first interaction insert its key even when that key is 0, the
      // starting value of previous. After that, a run of equal sizes costs one hash insert.
      if (distinct.empty() || interaction.stage_subset_size != previous) {
        previous = interaction.stage_subset_size;
        distinct.insert(previous);
      }
    }
    keys.assign(distinct.begin(), distinct.end());
    // The set yields its keys in no particular order, while stage_position and the ascending
    // schedule both need them sorted.
    std::sort(keys.begin(), keys.end());
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(input.interaction_groups.size());
  for (std::size_t g = 0; g < input.interaction_groups.size(); ++g) {
    // A group is placed by its representative alone; the sizes of its other members are not
    // consulted. Pairs are added in ascending group ID, so each stage lists its groups in that
    // order.
    const InputInteraction& rep =
        trusted_row(input.interactions, input.interaction_groups[g].representative_interaction_id);
    pairs.emplace_back(stage_position(keys, rep.stage_subset_size), static_cast<std::uint32_t>(g));
  }
  const ByStage groups = group_by_stage(keys.size(), pairs);

  // A current that no interaction produces keeps the missing ID, which check_consumption_order
  // relies on.
  state.producer_stage.assign(input.currents.size(), kEagerMissingId);
  pairs.clear();
  pairs.reserve(input.interactions.size());
  for (const InputInteraction& interaction : input.interactions) {
    const std::uint64_t p = stage_position(keys, interaction.stage_subset_size);
    if (p > UINT32_MAX) fail(ErrorKind::InvalidArgument, "producer stage exceeds u32");
    // When several interactions produce the same current, the last one in input order sets its
    // stage.
    trusted_row(state.producer_stage, interaction.result_current_id) = static_cast<std::uint32_t>(p);
    // Interactions with a zero factor are recorded too, so a current can get a finalization even
    // if none of its attachments reach the plan.
    pairs.emplace_back(static_cast<std::uint32_t>(p), interaction.result_current_id);
  }
  // Each stage's produced set, in ascending current ID: the pairs ordered by current, then
  // grouped by stage (both stable counting sorts), repeats dropped.
  {
    // The extra entry gives pair.second + 1 a place for the highest current ID. After the sums,
    // next[c] is the first free row for current c and doubles as its cursor. Three currents with
    // results 2, 0, 2 give starts 0, 1, 1 and the order 0, 2, 2.
    std::vector<std::uint64_t> next(input.currents.size() + 1, 0);
    for (const auto& pair : pairs) ++next[pair.second + 1];
    for (std::size_t c = 0; c < input.currents.size(); ++c) next[c + 1] += next[c];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_current(pairs.size());
    for (const auto& pair : pairs) by_current[next[pair.second]++] = pair;
    pairs = std::move(by_current);
  }
  ByStage produced = group_by_stage(keys.size(), pairs);
  pairs = {};
  {
    // Compacts in place: kept never passes r, so no unread row is overwritten. Starts {0, 3, 4}
    // with rows 0, 2, 2, 2 become starts {0, 2, 3} with rows 0, 2, 2, because current 2 is kept
    // once in each stage.
    std::uint64_t kept = 0;
    for (std::size_t p = 0; p < keys.size(); ++p) {
      const std::uint64_t begin = produced.start[p];
      // Both bounds must be read before start[p] is overwritten. start[p + 1] still holds its old
      // value here, since it is only replaced in the next round.
      const std::uint64_t end = produced.start[p + 1];
      produced.start[p] = kept;
      for (std::uint64_t r = begin; r < end; ++r) {
        // Repeats are adjacent because the rows ascend within a stage. The r == begin case stops a
        // comparison with the last row of the previous stage.
        if (r == begin || produced.rows[r] != produced.rows[r - 1]) produced.rows[kept++] = produced.rows[r];
      }
    }
    produced.start[keys.size()] = kept;
    produced.rows.resize(kept);
  }

  plan.stages = reserve_rows<EagerStageRow>("stages", keys.size());
  // Group and interaction counts are upper bounds, as zero factors drop rows; the finalization
  // count is exact.
  plan.invocations = reserve_rows<EagerInvocationRow>("invocations", input.interaction_groups.size());
  plan.attachments = reserve_rows<EagerAttachmentRow>("attachments", input.interactions.size());
  plan.finalizations = reserve_rows<EagerFinalizationRow>("finalizations", produced.rows.size());

  // Step 10: the schedule, stage by stage in ascending key.
  const auto momentum_slot = [&](std::uint32_t current) {
    return trusted_row(state.momentum_slot_by_bitset,
                       trusted_row(input.currents, current).momentum_mask_bitset_id);
  };
  for (std::size_t p = 0; p < keys.size(); ++p) {
    // The three sizes before the stage adds anything are its range starts, so the ranges of
    // successive stages adjoin without gaps.
    const std::uint64_t invocation_start = plan.invocations.size();
    const std::uint64_t attachment_start = plan.attachments.size();
    const std::uint64_t finalization_start = plan.finalizations.size();

    for (const std::uint32_t g : groups.of(p)) {
      const InputInteractionGroup& group = input.interaction_groups[g];
      const InputInteraction& rep = trusted_row(input.interactions, group.representative_interaction_id);
      // A zero factor on the representative drops the entire group, including members whose own
      // factor is nonzero.
      if (exact_factor_is_zero(input, rep.evaluation_factor_id)) continue;
      const std::uint64_t members_end = checked_range_end(group.member_start, group.member_count,
                                                          input.interaction_group_members.size(),
                                                          "interaction group members");
      TRINDLE_INVARIANT((rep.canonical_input_order == CanonicalInputOrder{0, 1} ||
                         rep.canonical_input_order == CanonicalInputOrder{1, 0}),
                        "eager lowering canonical input order is a permutation");
      // Order {1, 0} with left current 5 and right current 9 gives first = 9 and second = 5. Slots
      // and momenta below follow this swapped order, so they must be taken from first and second,
      // not from the interaction's own left and right.
      const bool swapped = rep.canonical_input_order[0] == 1;
      const std::uint32_t first = swapped ? rep.right_current_id : rep.left_current_id;
      const std::uint32_t second = swapped ? rep.left_current_id : rep.right_current_id;

      const std::uint64_t own_attachments = plan.attachments.size();
      for (std::uint64_t k = group.member_start; k < members_end; ++k) {
        const InputInteraction& member = trusted_row(input.interactions, input.interaction_group_members[k]);
        if (exact_factor_is_zero(input, member.evaluation_factor_id)) continue;
        // The member supplies its ID, result current, color factor and evaluation factor; the
        // normalization and the second evaluation factor come from the representative, whose
        // evaluation all members share.
        plan.attachments.push_back({member.id, member.result_current_id, member.color_factor_id,
                                    member.evaluation_factor_id, rep.kernel_normalization_factor_id,
                                    rep.evaluation_factor_id, kEagerMissingId});
      }
      const std::uint32_t left_slot = trusted_row(state.value_slots, first).input;
      // Checked here because the sentinel would otherwise be stored in the invocation as if it
      // were a slot number.
      if (left_slot == kEagerMissingId) {
        fail(ErrorKind::InvalidArgument, "invocation left current has no input value slot");
      }
      const std::uint32_t right_slot = trusted_row(state.value_slots, second).input;
      if (right_slot == kEagerMissingId) {
        fail(ErrorKind::InvalidArgument, "invocation right current has no input value slot");
      }
      // The group ID is stored explicitly because skipped groups make it differ from the row's
      // position. The attachment range covers just the members pushed above, counted from
      // own_attachments.
      plan.invocations.push_back({g, rep.kernel_id, left_slot, right_slot, momentum_slot(first),
                                  momentum_slot(second), rep.coupling_id, rep.output_factor_source,
                                  own_attachments, plan.attachments.size() - own_attachments, kEagerMissingId});
    }

    for (const std::uint32_t c : produced.of(p)) {
      const CurrentValueSlots& slots = trusted_row(state.value_slots, c);
      const InputCurrent& current = trusted_row(input.currents, c);
      // One of the two output slots is enough; a current may be stored unpropagated, propagated or
      // both.
      if (slots.unpropagated == kEagerMissingId && slots.propagated == kEagerMissingId) {
        fail(ErrorKind::InvalidArgument, "stage output current {} has no output value slot", c);
      }
      if (slots.propagated != kEagerMissingId && current.propagator_kernel_id == kEagerMissingId) {
        fail(ErrorKind::InvalidArgument, "propagated current {} has no prepared propagator kernel", c);
      }
      // The kernel is recorded only with a propagated slot, even if the current names one. The two
      // trailing missing IDs stand until assign_eager_selector_domains writes the row's domains.
      plan.finalizations.push_back(
          {slots.propagated != kEagerMissingId ? current.propagator_kernel_id : kEagerMissingId, c,
           slots.unpropagated, slots.propagated, momentum_slot(c), kEagerMissingId, kEagerMissingId});
    }

    if (std::uint64_t{p} + 1 > UINT32_MAX) fail(ErrorKind::InvalidArgument, "stage index exceeds u32");
    // Stage numbers start at 1 while positions start at 0: with keys {2, 3}, position 0 becomes
    // stage 1 with key 2.
    plan.stages.push_back(
        {static_cast<std::uint32_t>(p + 1), keys[p], invocation_start,
         range_count(plan.invocations.size(), invocation_start, "invocation range underflow"), attachment_start,
         range_count(plan.attachments.size(), attachment_start, "attachment range underflow"), finalization_start,
         range_count(plan.finalizations.size(), finalization_start, "finalization range underflow")});
  }
}

// Must run after lower_stage_schedule, whose stage keys and producer stages it compares. It covers
// interactions with zero factors as well.
void check_consumption_order(const EagerLoweringInput& input, const LoweringState& state) {
  const std::vector<std::uint32_t>& keys = state.stage_keys;
  if (keys.size() > std::uint64_t{UINT32_MAX} + 1) fail(ErrorKind::InvalidArgument, "stage position exceeds u32");
  for (const InputInteraction& interaction : input.interactions) {
    const std::uint32_t p = stage_position(keys, interaction.stage_subset_size);
    for (const std::uint32_t operand : {interaction.left_current_id, interaction.right_current_id}) {
      // Sources are exempt because they need no producing stage.
      if (trusted_row(input.currents, operand).is_source) continue;
      const std::uint32_t producer = trusted_row(state.producer_stage, operand);
      // An equal stage fails too, since a stage finalizes its currents after its invocations. With
      // keys {2, 3}, an interaction of size 3 sits at position 1 and may read a current produced
      // at position 0, but not one produced at 1.
      if (producer == kEagerMissingId || producer >= p) {
        fail(ErrorKind::InvalidArgument, "interaction {} consumes current {} before it is finalized", interaction.id,
             operand);
      }
    }
  }
}

}  // namespace trindle::eager_lowering
