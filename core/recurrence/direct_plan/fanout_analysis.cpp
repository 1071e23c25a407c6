/*
 * Turns the contribution rows of a plan into fanout steps and direct steps, one row group after
 * another. The currents are first sorted into a lookup table, and a group's rows are checked
 * against it before any step is emitted for that group. The group is then cut into selector-domain
 * segments and these into classes; multi-row classes wait in a pending batch that
 * `flush_fanout_batch` turns into one step. The batch is flushed before a direct step opens, so
 * steps are appended in row order without gaps.
 */
#include "recurrence/direct_plan/fanout_analysis.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "common/error.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kAnalysisU32Max = std::numeric_limits<std::uint32_t>::max();
// Bounds the private scratch of one step: with 4 components per class, a full batch takes 64 x 4 =
// 256 component rows.
constexpr std::size_t kFanoutBatchClasses = 64;

// (stage, component base) -> component count of every propagated current, sorted by key.
struct FanoutCurrentSpan {
  std::uint16_t stage = 0;
  std::uint32_t component_base = 0;
  std::uint16_t component_count = 0;
};

std::vector<FanoutCurrentSpan> fanout_current_spans(std::span<const DirectCurrentRow> currents) {
  std::vector<FanoutCurrentSpan> spans;
  spans.reserve(currents.size());
  for (const DirectCurrentRow& current : currents) {
    // Sources stay out of the table, so a contribution that targets one is reported as having no
    // destination current.
    if (current.node_kind == DirectNodeKind::Source) continue;
    spans.push_back({current.stage, current.component_base, current.component_count});
  }
  // The binary search in `find_fanout_current_span` needs this exact key order.
  std::sort(spans.begin(), spans.end(), [](const FanoutCurrentSpan& a, const FanoutCurrentSpan& b) {
    return std::tie(a.stage, a.component_base) < std::tie(b.stage, b.component_base);
  });
  return spans;
}

// Returns a pointer into `spans`, valid while that storage lives, or null when no current starts
// exactly at the key. A base in the middle of a current is not a match.
const FanoutCurrentSpan* find_fanout_current_span(std::span<const FanoutCurrentSpan> spans, std::uint16_t stage,
                                                  std::uint32_t component_base) {
  const auto it = std::lower_bound(spans.begin(), spans.end(), std::make_pair(stage, component_base),
                                   [](const FanoutCurrentSpan& span, const std::pair<std::uint16_t, std::uint32_t>& key) {
                                     return std::tie(span.stage, span.component_base) < std::tie(key.first, key.second);
                                   });
  // The search yields the first key not below the wanted one: among (1,0), (1,8), (2,0), a lookup
  // of (1,4) lands on (1,8) and is refused here.
  if (it == spans.end() || it->stage != stage || it->component_base != component_base) return nullptr;
  return &*it;
}

bool fanout_parent_span_fits(std::uint32_t parent, std::uint32_t width, std::uint32_t arena_components) {
  if (parent == kDirectRowAbsent) return false;
  // The sum is taken in 64 bits so a large parent cannot wrap. In an arena of 10, parent 6 with
  // width 4 ends at 10 and fits; parent 7 does not.
  return static_cast<std::uint64_t>(parent) + width <= arena_components;
}

void check_fanout_group_rows(const DirectFanoutAnalysisInput& input, std::span<const FanoutCurrentSpan> spans,
                             const DirectRowGroup& group, std::span<const DirectContributionRow> rows,
                             std::uint32_t declared, const FusedContributionDescriptor* fused) {
  for (const DirectContributionRow& row : rows) {
    const FanoutCurrentSpan* destination = find_fanout_current_span(spans, group.stage, row.destination);
    if (destination == nullptr) fail(ErrorKind::Integrity, "direct fanout contribution destination current is absent");
    if (destination->component_count != declared) {
      fail(ErrorKind::Integrity, "direct contribution executor {} declares {} destination components, expected {}",
           group.executor, declared, destination->component_count);
    }
    // Parent widths come from the fused descriptor. With one, both parents must be present, since
    // an absent reference fails the span test.
    if (fused == nullptr) continue;
    if (!fanout_parent_span_fits(row.parent0, fused->left_width, input.current_arena_components) ||
        !fanout_parent_span_fits(row.parent1, fused->right_width, input.current_arena_components)) {
      fail(ErrorKind::Integrity, "direct fused fanout parent component span is incompatible with its intrinsic");
    }
    // An absent momentum is the largest u32, so it fails this comparison too.
    if (fused->kind == FusedContributionDescriptor::kColorOrdered &&
        (row.momentum0 >= input.momentum_form_count || row.momentum1 >= input.momentum_form_count)) {
      fail(ErrorKind::Integrity, "direct fused fanout momentum forms are incompatible with its intrinsic");
    }
  }
}

bool joins_fanout_class(const DirectContributionRow& first, const DirectContributionRow& row, bool compare_factor) {
  // Testing the flags of both rows keeps a certified-reuse row from starting a shared class as
  // well as from joining one.
  if (((first.flags | row.flags) & kDirectContributionCertifiedReuse) != 0) return false;
  return first.parent0 == row.parent0 && first.parent1 == row.parent1 && first.momentum0 == row.momentum0 &&
         first.momentum1 == row.momentum1 && first.selector_domain == row.selector_domain &&
         (!compare_factor || first.exact_factor == row.exact_factor);
}

}  // namespace

DirectFanoutProgram analyze_direct_fanout(const DirectFanoutAnalysisInput& input) {
  const std::vector<FanoutCurrentSpan> spans = fanout_current_spans(input.currents);
  DirectFanoutProgram program;
  FanoutBatchTotals totals;
  std::vector<PendingFanoutClass> pending;
  pending.reserve(kFanoutBatchClasses);

  for (const DirectRowGroup& group : input.row_groups) {
    if (group.role != DirectExecutorRole::Contribution || group.executor == kDirectRowAbsent) continue;
    if (group.executor >= input.contribution_metadata.size() ||
        input.contribution_metadata[group.executor].kind == DirectContributionMetadata::kNone) {
      fail(ErrorKind::Integrity, "direct contribution executor {} has no authenticated execution metadata",
           group.executor);
    }
    const DirectContributionMetadata& metadata = input.contribution_metadata[group.executor];
    const FusedContributionDescriptor* fused = nullptr;
    if (group.executor < input.fused_descriptors.size() &&
        input.fused_descriptors[group.executor].kind != FusedContributionDescriptor::kNone) {
      fused = &input.fused_descriptors[group.executor];
    }
    std::uint64_t group_end = 0;
    if (__builtin_add_overflow(group.row_start, std::uint64_t{group.row_count}, &group_end)) {
      fail(ErrorKind::Integrity, "direct fanout row-group range overflows usize");
    }
    if (group_end > input.contributions.size()) fail(ErrorKind::Integrity, "direct fanout row-group range is out of bounds");
    const std::span<const DirectContributionRow> rows = input.contributions.subspan(group.row_start, group.row_count);
    check_fanout_group_rows(input, spans, group, rows, metadata.destination_components, fused);

    // For kind 1 the factor is part of the class key and stays on the representative row.
    // Otherwise the factors within a class may differ and are applied while scattering.
    const bool keep_factor = metadata.kind == 1;
    const std::uint64_t first_step = program.steps.size();
    const auto flush = [&] {
      flush_fanout_batch(pending, group.row_start, input.contributions, metadata.destination_components, keep_factor,
                         input.current_arena_components, input.exact_factor_count, program, totals);
    };
    std::uint64_t offset = 0;
    while (offset < rows.size()) {
      // One selector-domain segment: [offset, segment_end).
      std::uint64_t segment_end = offset + 1;
      while (segment_end < rows.size() && rows[segment_end].selector_domain == rows[offset].selector_domain) {
        ++segment_end;
      }
      bool direct_open = false;  // the last step is a direct step of this segment ending at `class_start`
      for (std::uint64_t class_start = offset; class_start < segment_end;) {
        std::uint64_t class_end = class_start + 1;
        while (class_end < segment_end && joins_fanout_class(rows[class_start], rows[class_end], keep_factor)) {
          ++class_end;
        }
        if (class_end - class_start >= 2) {
          // The offset is relative to the group; the flush adds `group.row_start`.
          pending.push_back({class_start, class_end - class_start});
          // This batch will become a step after the open direct step, so a later single row must
          // not extend that one.
          direct_open = false;
          if (pending.size() == kFanoutBatchClasses) flush();
        } else {
          // Rows A A B C D D give a fanout step for A A, one direct step for B C and a fanout step
          // for D D. While a direct step is open the batch is empty, so this flush adds nothing
          // and `steps.back()` is still that direct step.
          flush();
          if (direct_open) {
            DirectFanoutStep& step = program.steps.back();
            if (step.covered_row_count == kAnalysisU32Max) {
              fail(ErrorKind::Integrity, "direct fanout direct-step row count exceeds u32");
            }
            ++step.covered_row_count;
          } else {
            DirectFanoutStep step;
            step.kind = DirectFanoutStepKind::Direct;
            step.covered_row_count = 1;
            step.covered_row_start = group.row_start + class_start;
            program.steps.push_back(step);
            direct_open = true;
          }
        }
        class_start = class_end;
      }
      flush();
      offset = segment_end;
    }
    const std::uint64_t step_count = program.steps.size() - first_step;
    if (step_count > kAnalysisU32Max) fail(ErrorKind::Integrity, "direct fanout group step count exceeds u32");
    program.groups.push_back({group.row_start, first_step, group.executor, group.row_count,
                              static_cast<std::uint32_t>(step_count), group.stage});
  }

  // Scratch rows lie right behind the plan's own components. Steps reuse them, so the largest
  // batch sets the size, not the sum of all batches.
  program.private_first_row = input.current_arena_components;
  program.private_row_count = totals.largest_scratch;
  // This index is one past the plan's own factors; `run_direct_fanout_bundle` requires the factor
  // table to hold 1 + 0i there.
  if (totals.private_factor_used) program.private_exact_factor = input.exact_factor_count;
  program.groups.shrink_to_fit();
  program.steps.shrink_to_fit();
  program.fanout_rows.shrink_to_fit();
  program.runs.shrink_to_fit();
  program.bundles.shrink_to_fit();
  return program;
}

}  // namespace trindle
