// The fanout analysis of a direct plan: which contribution rows of each executor-bearing row group
// share their parents and momenta (classes, evaluated once and scattered), and which stay direct
// steps the executor runs as they stand.
#pragma once

#include <cstdint>
#include <span>

#include "direct_arena/catalog_binding.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/direct_plan/fanout_program.hpp"

namespace trindle {

// What the analysis reads of a plan and its executor binding.
struct DirectFanoutAnalysisInput {
  std::span<const DirectCurrentRow> currents;
  std::span<const DirectContributionRow> contributions;
  std::span<const DirectRowGroup> row_groups;
  std::span<const DirectContributionMetadata> contribution_metadata;  // by executor
  std::span<const FusedContributionDescriptor> fused_descriptors;     // by executor; may be shorter
  std::uint32_t current_arena_components = 0;
  std::uint32_t momentum_form_count = 0;
  std::uint32_t exact_factor_count = 0;
};

// The fanout program of every contribution row group with an executor, in plan order. Classes are
// maximal runs of consecutive rows of one selector-domain segment that match their first row
// (parents, momenta, selector domain; the exact factor too for executors of kind 1; never a
// certified-reuse row). Classes of two or more rows are batched, at most 64 per fanout step; a
// single-row class extends the direct step ending right before it. Both batches and direct steps
// end at every segment end, so the rows of one selector domain always start and end on steps.
// Integrity errors: "direct contribution executor {} has no authenticated execution metadata",
// "direct fanout row-group range overflows usize|is out of bounds", "direct fanout contribution
// destination current is absent", "direct contribution executor {} declares {} destination
// components, expected {}", "direct fused fanout parent component span is incompatible with its
// intrinsic", "direct fused fanout momentum forms are incompatible with its intrinsic", "direct
// fanout direct-step row count exceeds u32", "direct fanout group step count exceeds u32", and
// those of `flush_fanout_batch`.
DirectFanoutProgram analyze_direct_fanout(const DirectFanoutAnalysisInput& input);

}  // namespace trindle
