// The all-flow helicity support of a program carried over to the lowered rows: one mask per final
// contribution, finalization and closure row, in final row order, each over the resolved-helicity
// axis (bit h of word h / 64 for resolved helicity h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/direct_lowering/direct_row_drafts.hpp"
#include "recurrence/helicity_support/all_flow_helicity_support.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

struct LoweredHelicitySupport {
  std::uint32_t resolved_helicity_count = 0;
  std::uint32_t mask_words = 0;  // ceil(resolved_helicity_count / 64)
  std::vector<std::vector<std::uint64_t>> contribution_masks;
  std::vector<std::vector<std::uint64_t>> finalization_masks;
  std::vector<std::vector<std::uint64_t>> closure_masks;
};

// Refusals (InvalidArgument "recurrence direct lowering: {}"): "semantic helicity support does not
// match the all-flow program axis" before any row; then the first row without a support or with a
// mask of the wrong width.
LoweredHelicitySupport lower_helicity_support(const RecurrenceProgram& program, const AllFlowHelicitySupport& support,
                                              std::span<const DirectContributionDraft> contributions,
                                              std::span<const DirectFinalizationDraft> finalizations,
                                              std::span<const DirectClosureDraft> closures);

}  // namespace trindle
