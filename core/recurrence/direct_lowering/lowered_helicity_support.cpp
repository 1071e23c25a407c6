/*
 * Carries masks keyed by the program's own IDs over to lowered rows, keyed by position: mask i
 * belongs to draft i, so the drafts must already be in final row order. An ordinary contribution
 * and a closure look up their ID directly, while a finalization is reached through its current. A
 * certified-reuse contribution has its mask computed from two current masks instead. The result
 * holds its own masks and does not refer back to the support.
 */
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"

#include <optional>

namespace trindle {
namespace {

// The mask of row `id` of a support table, absent beyond the table. A table of zero-word masks
// cannot count its rows: over the empty axis every row the program has is present (and empty).
std::optional<std::span<const std::uint64_t>> lowered_support_row(const HelicityMaskTable& table, std::uint64_t id,
                                                                   std::size_t program_rows, std::size_t words) {
  if (table.words_per_mask() == 0) {
    // A zero-word table against a nonzero width counts as a missing row, so the caller refuses it
    // instead of taking an empty mask.
    if (words != 0 || id >= program_rows) return std::nullopt;
    return std::span<const std::uint64_t>();
  }
  if (id >= table.size()) return std::nullopt;
  return table[static_cast<std::size_t>(id)];
}

// A reuse row is supported where both its result current and the representative current are, so
// the two masks are intersected: 0110 and 0011 give 0010.
std::vector<std::uint64_t> certified_reuse_mask(const RecurrenceProgram& program, const AllFlowHelicitySupport& support,
                                                const DirectContributionDraft& draft, std::size_t words) {
  const auto result =
      lowered_support_row(support.current_support, draft.result_current, program.currents.size(), words);
  if (!result) fail_direct_lowering("certified-reuse result current support is absent");
  const std::uint32_t representative = draft.parent_currents[0];
  // The representative sits in the first parent slot. The absent marker is tested before the
  // lookup so that it gets its own message and is not reported as missing support.
  if (representative == kDirectRowAbsent) {
    fail_direct_lowering("certified-reuse contribution has no representative current");
  }
  const auto source = lowered_support_row(support.current_support, representative, program.currents.size(), words);
  if (!source) fail_direct_lowering("certified-reuse representative current support is absent");
  // The loop below indexes both masks up to words, so neither may be shorter.
  if (result->size() != words || source->size() != words) {
    fail_direct_lowering("certified-reuse current support mask has the wrong width");
  }
  std::vector<std::uint64_t> mask(words);
  for (std::size_t w = 0; w < words; ++w) mask[w] = (*result)[w] & (*source)[w];
  return mask;
}

}  // namespace

LoweredHelicitySupport lower_helicity_support(const RecurrenceProgram& program, const AllFlowHelicitySupport& support,
                                              std::span<const DirectContributionDraft> contributions,
                                              std::span<const DirectFinalizationDraft> finalizations,
                                              std::span<const DirectClosureDraft> closures) {
  // The mask width below comes from the support's count; this equality makes it the width of the
  // program's axis too.
  if (program.strategy != RecurrenceStrategy::AllFlowUnion ||
      support.resolved_helicity_count != program.public_helicity_count) {
    fail_direct_lowering("semantic helicity support does not match the all-flow program axis");
  }
  LoweredHelicitySupport out;
  out.resolved_helicity_count = support.resolved_helicity_count;
  // Rounds up to whole words: 0 helicities need 0 words, 64 need 1 and 65 need 2.
  out.mask_words = (support.resolved_helicity_count + 63) / 64;
  const std::size_t words = out.mask_words;

  out.contribution_masks.reserve(contributions.size());
  for (const DirectContributionDraft& draft : contributions) {
    // The flag is tested first because a reuse row takes its support from currents; its
    // contribution ID is not consulted.
    if ((draft.row.flags & kDirectContributionCertifiedReuse) != 0) {
      out.contribution_masks.push_back(certified_reuse_mask(program, support, draft, words));
      continue;
    }
    const auto mask =
        lowered_support_row(support.contribution_support, draft.contribution_id, program.contributions.size(), words);
    if (!mask) fail_direct_lowering("semantic contribution support is absent");
    out.contribution_masks.push_back(copy_support_mask("contribution", *mask, words));
  }

  out.finalization_masks.reserve(finalizations.size());
  for (const DirectFinalizationDraft& draft : finalizations) {
    if (draft.semantic_current >= program.currents.size()) fail_direct_lowering("finalization current is absent");
    // The support table is indexed by finalization ID, not by current, hence this extra step; a
    // current without a finalization cannot own such a row.
    const std::optional<std::uint32_t>& finalization = program.currents[draft.semantic_current].finalization;
    if (!finalization) fail_direct_lowering("finalization current has no semantic finalization");
    const auto mask =
        lowered_support_row(support.finalization_support, *finalization, program.finalizations.size(), words);
    if (!mask) fail_direct_lowering("semantic finalization support is absent");
    out.finalization_masks.push_back(copy_support_mask("finalization", *mask, words));
  }

  out.closure_masks.reserve(closures.size());
  for (const DirectClosureDraft& draft : closures) {
    // The term ID selects the mask, not the draft's position, so drafts sharing a term would each
    // receive a copy of the same mask.
    const auto mask =
        lowered_support_row(support.closure_support, draft.semantic_term, program.closure_terms.size(), words);
    if (!mask) fail_direct_lowering("semantic closure support is absent");
    out.closure_masks.push_back(copy_support_mask("closure", *mask, words));
  }
  return out;
}

}  // namespace trindle
