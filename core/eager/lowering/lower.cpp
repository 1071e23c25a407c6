/*
 * Turns a lowering input into a finished plan by running the lowering steps in a fixed order over
 * one plan object. The layout, schedule and closure steps share a working state that lives only as
 * long as they and the consumption check need it. Selector rows, reductions and exact factors then
 * work from the input, and the catalogs are moved out of it last.
 */
#include "eager/lowering/lower.hpp"

#include <utility>

#include "eager/container/retained.hpp"
#include "eager/lowering/lowering_steps.hpp"
#include "eager/lowering/rules.hpp"
#include "eager/lowering/selector_domains.hpp"

namespace trindle {

namespace {

std::vector<EagerRange> range_rows(std::span<const InputSequenceRange> ranges) {
  std::vector<EagerRange> rows = eager_lowering::reserve_rows<EagerRange>("sequence ranges", ranges.size());
  for (const InputSequenceRange& range : ranges) rows.push_back({range.start, range.count});
  return rows;
}

// The catalogs move from the input into the plan; the bitset rows split into ranges and populations.
void move_catalogs(EagerLoweringInput& input, EagerPlanV3& plan) {
  plan.bitsets.ranges = eager_lowering::reserve_rows<EagerRange>("bitset ranges", input.bitset_ranges.size());
  plan.bitsets.populations =
      eager_lowering::reserve_rows<std::uint64_t>("bitset populations", input.bitset_ranges.size());
  // One input row feeds both vectors, so a bitset's range and its population share the same index.
  for (const InputBitsetRange& range : input.bitset_ranges) {
    plan.bitsets.ranges.push_back({range.start, range.count});
    plan.bitsets.populations.push_back(range.bit_count);
  }
  plan.u32_sequences.ranges = range_rows(input.u32_sequence_ranges);
  plan.i32_sequences.ranges = range_rows(input.i32_sequence_ranges);
  plan.retained = eager_retained_layout(input.retained_tables);

  // From here on the input's catalogs are moved from, so nothing may read them afterwards.
  plan.bitsets.words = std::move(input.bitset_words);
  plan.u32_sequences.values = std::move(input.u32_sequence_values);
  plan.i32_sequences.values = std::move(input.i32_sequence_values);
  plan.process_key = std::move(input.process_key);
  plan.model_name = std::move(input.model_name);
  plan.strings = std::move(input.string_catalog);
  plan.exact_ir = std::move(input.canonical_ir_catalog);
  plan.semantic_limitations = std::move(input.semantic_limitations);
}

}  // namespace

EagerPlanV3 lower_eager_plan_v3(EagerLoweringInput input) {
  EagerPlanV3 plan;
  {
    // The inner scope frees the working tables before the selector rows and reductions are built.
    eager_lowering::LoweringState state;
    eager_lowering::lower_layouts(input, state, plan);
    eager_lowering::lower_stage_schedule(input, state, plan);
    eager_lowering::lower_closures(input, state, plan);
    eager::assign_eager_selector_domains(plan);
    eager_lowering::check_consumption_order(input, state);
  }
  eager_lowering::lower_selector_rows(input, plan);
  EagerReductions reductions = build_eager_reductions(input);
  plan.reduction_groups = std::move(reductions.groups);
  plan.reduction_entries = std::move(reductions.entries);
  plan.color_contraction_entries = reductions.color_contraction_entries;
  plan.exact_factors = lower_exact_factors(input.exact_factors);
  // Must stay last: the earlier steps still read the input, for example the coupling layout its
  // u32 sequences.
  move_catalogs(input, plan);
  return plan;
}

}  // namespace trindle
