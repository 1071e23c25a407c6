/*
 * Checks each external leg together with the source states it owns. The legs' state ranges are
 * first shown to pack the state table exactly, so the later walk over the legs visits each state
 * row once, under one owner. A leg's position in the table is its source slot: its momentum mask
 * and its states must both name that slot. Public labels are compared across all legs, helicities
 * and source templates only within one leg.
 */
#include "recurrence/input/external_legs.hpp"

#include <bit>
#include <set>
#include <vector>

#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/input/deferred_checks.hpp"
#include "recurrence/input/multiword_mask.hpp"

namespace trindle {

namespace {

// Population 1 with bit `slot` set.
bool mask_is_single_slot(std::span<const std::uint64_t> words, std::uint64_t slot) noexcept {
  // Bits are counted over all words, so a stray bit in another word also fails. Slot 70 lies in
  // word 1 at bit 6; a mask of one word fails the size test before that word would be read.
  std::uint64_t population = 0;
  for (const std::uint64_t word : words) population += static_cast<std::uint64_t>(std::popcount(word));
  const std::uint64_t word = slot / 64;
  return population == 1 && word < words.size() && ((words[word] >> (slot % 64)) & 1u) != 0;
}

void check_leg_source_states(const RecurrenceBuilderInputView& input, const BuilderExternalLegRow& leg, std::uint32_t k,
                             std::span<const SemanticTemplateReference> references) {
  const TableRange range = checked_table_range_with(leg.source_state_start, leg.source_state_count,
                                                    input.source_states.size(), deferred_label("external leg {} source states", k));
  // Both sets start empty for each leg, so two legs may use the same helicity or source template.
  std::set<std::int32_t> helicities;
  std::set<std::uint32_t> source_templates;
  for (std::uint64_t g = range.start; g < range.end; ++g) {
    const BuilderSourceStateRow& state = input.source_states[g];
    // `g` is the row in the shared table and `j` the position within the leg. A leg whose range
    // starts at 4 with 3 states needs local indices 0, 1, 2 on rows 4, 5, 6.
    const std::uint64_t j = g - range.start;
    if (state.source_slot != k) {
      fail(ErrorKind::InvalidArgument, "source-state row {} belongs to source slot {}, expected {}", g, state.source_slot, k);
    }
    if (j > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "source-state index exceeds u32");
    if (state.state_index != j) {
      fail(ErrorKind::InvalidArgument, "source-state row {} has local index {}, expected {}", g, state.state_index, j);
    }
    if (!helicities.insert(state.public_helicity).second) {
      fail(ErrorKind::InvalidArgument, "external leg {} repeats public helicity {}", k, state.public_helicity);
    }
    if (!source_templates.insert(state.source_template_id).second) {
      fail(ErrorKind::InvalidArgument, "external leg {} repeats source template {}", k, state.source_template_id);
    }
    // INT32_MIN is also the value of `kRuntimeChosenSpin`, so a concrete state carrying it could
    // not be told from a spin chosen at run time.
    if (state.spin_state == INT32_MIN) {
      fail(ErrorKind::InvalidArgument, "{} uses the reserved dynamic-union source-spin sentinel",
           fmt::format("source-state row {} spin state", g));
    }
    if (state.momentum_sign != -1 && state.momentum_sign != 1) {
      fail(ErrorKind::InvalidArgument, "source-state row {} momentum sign must be -1 or 1", g);
    }
    // The lookup takes the kind as well as the ID, so an ID listed only under another kind does
    // not satisfy this reference.
    if (!has_semantic_template(references, SemanticTemplateKind::CurrentState, state.current_state_template_id)) {
      fail(ErrorKind::InvalidArgument, "{} references absent semantic template ({}, {})",
           fmt::format("source-state row {} current state", g), "current-state", state.current_state_template_id);
    }
    if (!has_semantic_template(references, SemanticTemplateKind::Source, state.source_template_id)) {
      fail(ErrorKind::InvalidArgument, "{} references absent semantic template ({}, {})",
           fmt::format("source-state row {} source template", g), "source", state.source_template_id);
    }
  }
}

}  // namespace

void validate_external_legs(const RecurrenceBuilderInputView& input, const MultiwordMaskCatalog& bitsets,
                            std::span<const SemanticTemplateReference> references) {
  if (input.external_legs.empty()) fail(ErrorKind::InvalidArgument, "recurrence process input requires at least one external leg");
  std::vector<ColumnRange> ranges;
  ranges.reserve(input.external_legs.size());
  for (const BuilderExternalLegRow& leg : input.external_legs) ranges.push_back({leg.source_state_start, leg.source_state_count});
  // Packing in leg order leaves no state row unowned or shared. The per-leg check would not notice
  // a trailing row that no leg claims.
  check_packed_ranges("external source states", ranges, input.source_states.size());

  std::set<std::uint32_t> labels;
  for (std::size_t k = 0; k < input.external_legs.size(); ++k) {
    const BuilderExternalLegRow& leg = input.external_legs[k];
    // The flags are parsed only for their range check; the returned values are not used here.
    parse_zero_or_one_flag("external_legs.is_initial", leg.is_initial);
    parse_external_leg_is_fermionic(leg.is_fermionic);
    if (!labels.insert(leg.public_label).second) {
      fail(ErrorKind::InvalidArgument, "external leg {} repeats public label {}", k, leg.public_label);
    }
    // Packed ranges may be empty, so a leg without states passes the check above and has to be
    // refused here.
    if (leg.source_state_count == 0) fail(ErrorKind::InvalidArgument, "external leg {} retains no source states", k);
    if (k > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "external source slot exceeds u32");
    if (!mask_is_single_slot(multiword_mask(bitsets, leg.momentum_mask_id), k)) {
      fail(ErrorKind::InvalidArgument, "external leg {} momentum mask must contain exactly its source slot", k);
    }
    // `k` was shown to fit u32 just above, so the cast keeps its value.
    check_leg_source_states(input, leg, static_cast<std::uint32_t>(k), references);
  }
}

}  // namespace trindle
