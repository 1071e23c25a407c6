// Steps 11, 12, 15, 16 and 17 of the eager plan lowering: the direct closure coefficients, one
// closure per amplitude root, the selector rows, the reductions and the exact factors.
#include <unordered_map>

#include "eager/lowering/lower.hpp"
#include "eager/lowering/lowering_steps.hpp"
#include "eager/lowering/rules.hpp"

namespace trindle {

using eager_lowering::reserve_rows;
using eager_lowering::trusted_row;

namespace eager_lowering {

// Builds the coefficient table first, because direct roots refer to it by range. Roots then become
// closures in input order, each operand current resolved to the value slot recorded in `state`.
void lower_closures(const EagerLoweringInput& input, const LoweringState& state, EagerPlanV3& plan) {
  // The coefficients, and the range of each contraction IR's run of rows.
  plan.direct_coefficients =
      reserve_rows<EagerDirectCoefficientRow>("direct closure coefficients", input.contraction_coefficients.size());
  // Keyed by contraction IR. Rows of one IR must be adjacent, since a second separate run would
  // replace the range of the first. IR IDs 7, 7, 9 give 7 the range {0, 2} and 9 the range {2, 1}.
  std::unordered_map<std::uint32_t, EagerRange> coefficients_of;
  for (std::size_t i = 0; i < input.contraction_coefficients.size(); ++i) {
    const InputContractionCoefficient& row = input.contraction_coefficients[i];
    plan.direct_coefficients.push_back({row.contraction_ir_id, row.component_index, row.factor_id});
    if (i > 0 && input.contraction_coefficients[i - 1].contraction_ir_id == row.contraction_ir_id) {
      ++coefficients_of[row.contraction_ir_id].count;
    } else {
      coefficients_of[row.contraction_ir_id] = {i, 1};
    }
  }

  plan.closures = reserve_rows<EagerClosureRow>("closures", input.roots.size());
  for (const InputRoot& root : input.roots) {
    // The order (1, 0) makes the right current the closure's first operand. Both order bytes index
    // this two-element array, hence the bound check before use.
    const std::uint32_t pair[2] = {root.left_current_id, root.right_current_id};
    const auto [o0, o1] = root.canonical_input_order;
    TRINDLE_INVARIANT(o0 <= 1 && o1 <= 1, "eager lowering root input order indexes its pair");
    EagerRange coefficients;
    // Only a direct root, one without a kernel, needs coefficients; a kernel root keeps the
    // default range and is never looked up.
    if (root.kernel_id == kEagerMissingId) {
      const auto found = coefficients_of.find(root.contraction_ir_id);
      if (found == coefficients_of.end()) {
        fail(ErrorKind::InvalidArgument, "direct root {} has no contraction coefficients", root.id);
      }
      coefficients = found->second;
    }
    // A source current is read from its source slot, any other from its unpropagated slot, so the
    // propagator is not applied to a root's operands. A current without the slot its kind needs
    // fails the lowering.
    const auto amplitude_slot = [&](std::uint32_t current) {
      const CurrentValueSlots& slots = trusted_row(state.value_slots, current);
      const std::uint32_t slot = trusted_row(input.currents, current).is_source ? slots.source : slots.unpropagated;
      if (slot == kEagerMissingId) {
        fail(ErrorKind::InvalidArgument, "root current {} has no amplitude value slot", current);
      }
      return slot;
    };
    const std::uint32_t left = amplitude_slot(pair[o0]);
    const std::uint32_t right = amplitude_slot(pair[o1]);
    plan.closures.push_back({root.id, root.kernel_id, left, right, root.id, root.coherent_group_id, root.coupling_id,
                             root.coupling_factor_id, root.output_factor_source, root.color_factor_id,
                             root.kernel_normalization_factor_id, coefficients.start, coefficients.count,
                             kEagerMissingId});
  }
}

// Selector input rows carry no ID of their own, so the row position becomes the ID and the input
// order must be kept. Other tables, such as the reduction members, refer to selectors by these
// IDs.
void lower_selector_rows(const EagerLoweringInput& input, EagerPlanV3& plan) {
  plan.helicity_selectors = reserve_rows<EagerHelicitySelectorRow>("helicity selectors", input.helicity_selectors.size());
  for (std::uint64_t i = 0; i < input.helicity_selectors.size(); ++i) {
    // Checked before the narrowing cast, which would turn position 4294967296 into ID 0.
    if (i > UINT32_MAX) fail(ErrorKind::InvalidArgument, "helicity selector ID exceeds u32");
    const InputHelicitySelector& row = input.helicity_selectors[i];
    plan.helicity_selectors.push_back({static_cast<std::uint32_t>(i), row.values_sequence_id,
                                       row.representative_sequence_id, row.coefficient_factor_id,
                                       std::uint8_t{row.computed}, std::uint8_t{row.structural_zero}});
  }
  plan.color_selectors = reserve_rows<EagerColorSelectorRow>("color selectors", input.color_selectors.size());
  for (std::uint64_t i = 0; i < input.color_selectors.size(); ++i) {
    if (i > UINT32_MAX) fail(ErrorKind::InvalidArgument, "color selector ID exceeds u32");
    const InputColorSelector& row = input.color_selectors[i];
    plan.color_selectors.push_back({static_cast<std::uint32_t>(i), row.word_sequence_id,
                                    row.representative_word_sequence_id, row.coefficient_factor_id,
                                    std::uint8_t{row.computed}});
  }
}

}  // namespace eager_lowering

// Lays all entries out in one table: for each group its amplitude entries, then its selector
// entries, and after the last group the colour contraction entries. Roots and members are first
// bucketed by group with a counting sort, so neither table has to arrive sorted by group.
EagerReductions build_eager_reductions(const EagerLoweringInput& input) {
  const std::size_t group_count = input.coherent_groups.size();
  // The roots and the reduction members of each group, in input order, as lists per group.
  std::vector<std::uint64_t> root_start(group_count + 1, 0);
  std::vector<std::uint64_t> member_start(group_count + 1, 0);
  // Counts go one place past the group's index, so that the running sum below turns them into
  // start offsets, with the end of group g at g + 1.
  for (const InputRoot& root : input.roots) ++trusted_row(root_start, std::uint64_t{root.coherent_group_id} + 1);
  for (const InputReductionMember& member : input.reduction_members) {
    ++trusted_row(member_start, std::uint64_t{member.coherent_group_id} + 1);
  }
  for (std::size_t g = 0; g < group_count; ++g) {
    // Tested before the sum is added, while slot g + 1 still holds the group's own count. Root
    // counts 2 and 1 turn {0, 2, 1} into {0, 2, 3}. Groups without reduction members are accepted.
    if (root_start[g + 1] == 0) fail(ErrorKind::InvalidArgument, "every coherent group must own an amplitude root");
    root_start[g + 1] += root_start[g];
    member_start[g + 1] += member_start[g];
  }
  std::vector<std::uint32_t> roots(input.roots.size());
  std::vector<std::uint32_t> members(input.reduction_members.size());
  {
    // A separate cursor per group, because the start offsets are needed unchanged when the entries
    // are emitted. Filling in input order keeps the roots of a group in that order.
    std::vector<std::uint64_t> next(root_start.begin(), root_start.end() - 1);
    for (const InputRoot& root : input.roots) roots[next[root.coherent_group_id]++] = root.id;
    next.assign(member_start.begin(), member_start.end() - 1);
    for (std::size_t m = 0; m < input.reduction_members.size(); ++m) {
      // Stores the member's row index, not an ID, since the row is looked up again below.
      members[next[input.reduction_members[m].coherent_group_id]++] = static_cast<std::uint32_t>(m);
    }
  }

  const bool contraction = input.color_contraction.present == 1;
  std::uint64_t entry_count = 0;
  // The exact final size: 3 roots, 4 members and 2 groups without a contraction table reserve 9
  // entries. Each sum is checked for overflow before it is used.
  if (!checked_add(roots.size(), members.size(), entry_count) ||
      !checked_add(entry_count, contraction ? input.color_contraction_entries.size() : group_count, entry_count) ||
      entry_count > SIZE_MAX) {
    fail(ErrorKind::InvalidArgument, "reduction entry count exceeds usize");
  }
  EagerReductions out;
  out.groups = reserve_rows<EagerReductionGroupRow>("reduction groups", group_count);
  out.entries = reserve_rows<EagerReductionEntryRow>("reduction entries", entry_count);

  constexpr std::uint32_t M = kEagerMissingId;
  for (const InputCoherentGroup& group : input.coherent_groups) {
    const std::uint32_t g = group.id;
    TRINDLE_INVARIANT(g < group_count, "eager lowering coherent group ID in range");
    // The table size before and after each run yields its start and count, so the pushes must stay
    // contiguous per group. A group without members gets a selector count of 0.
    const std::uint64_t amplitude_start = out.entries.size();
    for (std::uint64_t r = root_start[g]; r < root_start[g + 1]; ++r) {
      out.entries.push_back({static_cast<std::uint8_t>(EagerReductionEntryKind::Amplitude), g, roots[r], M, M, M});
    }
    const std::uint64_t selector_start = out.entries.size();
    for (std::uint64_t m = member_start[g]; m < member_start[g + 1]; ++m) {
      const InputReductionMember& member = input.reduction_members[members[m]];
      out.entries.push_back({static_cast<std::uint8_t>(EagerReductionEntryKind::Selector), g,
                             member.helicity_selector_id, member.color_selector_id, M, M});
    }
    out.groups.push_back({g, amplitude_start, selector_start - amplitude_start, selector_start,
                          out.entries.size() - selector_start, group.helicity_weight_factor_id,
                          group.all_sector_weight_factor_id});
  }

  const std::uint64_t contraction_start = out.entries.size();
  constexpr auto kContraction = static_cast<std::uint8_t>(EagerReductionEntryKind::ColorContraction);
  if (contraction) {
    for (const InputColorContractionEntry& entry : input.color_contraction_entries) {
      out.entries.push_back({kContraction, M, entry.left_group_id, entry.right_group_id, entry.weight_factor_id,
                             entry.symmetry_factor_id});
    }
  } else {
    // Without a contraction table each group is paired with itself, weighted by its all-sector
    // factor and with no symmetry factor. Consumers thus find contraction entries in either case.
    for (const InputCoherentGroup& group : input.coherent_groups) {
      out.entries.push_back({kContraction, M, group.id, group.id, group.all_sector_weight_factor_id, M});
    }
  }
  if (out.entries.size() < contraction_start) fail(ErrorKind::InvalidArgument, "color contraction range underflow");
  out.color_contraction_entries = {contraction_start, out.entries.size() - contraction_start};
  return out;
}

// The position becomes the factor ID that other tables refer to, so no row may be dropped, merged
// or reordered. An absent `source_ir_id` passes through as `kEagerMissingId`.
std::vector<EagerExactFactorRow> lower_exact_factors(std::span<const InputExactFactor> factors) {
  std::vector<EagerExactFactorRow> rows = reserve_rows<EagerExactFactorRow>("exact factors", factors.size());
  for (std::uint64_t i = 0; i < factors.size(); ++i) {
    if (i > UINT32_MAX) fail(ErrorKind::InvalidArgument, "exact factor ID exceeds u32");
    const InputExactFactor& factor = factors[i];
    rows.push_back({static_cast<std::uint32_t>(i), factor.real, factor.imaginary, factor.canonical_string_id,
                    factor.exact_source, factor.exact_ir_id, factor.source_ir_id});
  }
  return rows;
}

}  // namespace trindle
