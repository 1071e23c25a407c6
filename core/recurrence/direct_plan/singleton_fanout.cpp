/*
 * Splits each contribution row group into ordered steps, then replays them. The builder scans a
 * group's rows for neighbours of the same class: runs of two or more wait in a pending list until
 * a flush turns them into one fused step, while lone rows gather in direct steps. Groups share the
 * program's step, run and bundle vectors; a group holds a range of steps and a fused step a range
 * of runs. Steps must cover the group's rows in order from row 0 without gaps, which the runner
 * checks again as it goes.
 */
#include "recurrence/direct_plan/singleton_fanout.hpp"

#include <limits>

#include "common/error.hpp"
#include "arena_plan/executor_status.hpp"
#include "recurrence/direct_plan/fanout_program.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kSingletonU32Max = std::numeric_limits<std::uint32_t>::max();
// Upper limit on the runs in one fused step: 130 adjacent runs become steps of 64, 64 and 2.
constexpr std::size_t kSingletonBatchRuns = 64;

[[noreturn]] void singleton_integrity(std::string_view message) { fail(ErrorKind::Integrity, "{}", message); }

// Widened before adding, since a u32 sum such as 4294967295 + 2 would wrap to 1 and pass. A span
// may end exactly at the arena's end: first 6, width 2, arena 8 fits.
bool singleton_span_fits(std::uint32_t first, std::uint32_t width, std::uint32_t arena) {
  return static_cast<std::uint64_t>(first) + width <= arena;
}

// A false result makes the builder skip the group quietly, unlike the parent and momentum checks
// there, which throw.
bool singleton_record_eligible(const SingletonFanoutRecord& record, std::uint32_t arena, std::uint32_t parameter_count,
                               std::uint32_t exact_factor_count) {
  if (record.handle_kind != SingletonHandleKind::Contribution || !record.fused.present) return false;
  if (record.row_count == 0 || record.row_count > kSingletonU32Max) return false;
  // References are index + 1, so with 3 parameters the value 3 names the last one and is valid;
  // hence > and not >=.
  if (record.fused.parameter_reference > parameter_count) return false;
  for (std::uint64_t r = 0; r < record.row_count; ++r) {
    const DirectContributionRow& row = record.rows[r];
    // One certified-reuse row, or one bad factor or destination, rules out the whole group.
    if ((row.flags & kDirectContributionCertifiedReuse) != 0 || row.exact_factor >= exact_factor_count ||
        !singleton_span_fits(row.destination, record.fused.destination_components, arena)) {
      return false;
    }
  }
  return true;
}

// Destination and exact factor may differ within a class. The reuse flag is tested on b alone; in
// the builder, eligibility has already turned away groups holding a flagged row.
bool singleton_same_class(const DirectContributionRow& a, const DirectContributionRow& b) {
  return a.parent0 == b.parent0 && a.parent1 == b.parent1 && a.momentum0 == b.momentum0 &&
         a.momentum1 == b.momentum1 && a.selector_domain == b.selector_domain &&
         (b.flags & kDirectContributionCertifiedReuse) == 0;
}

}  // namespace

void flush_singleton_fanout_runs(std::span<const DirectContributionRow> rows, std::vector<PendingSingletonRun>& pending,
                                 std::vector<SingletonFanoutStep>& steps, std::vector<FusedFanoutRun>& runs,
                                 std::vector<FusedFanoutBundle>& bundles) {
  // An empty list adds no step, so the builder can flush without checking first.
  if (pending.empty()) return;
  // Taken before the loop appends. The step claims pending.size() runs from here, so it relies on
  // each push_fanout_class_bundles call adding one run.
  const std::uint64_t run_start = runs.size();
  std::uint64_t batch_rows = 0;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const PendingSingletonRun& run = pending[k];
    // The step stores just a first row and a total, so the runs must touch: {4, 3} and {7, 2} give
    // offset 4, 5 rows and 2 runs.
    if (run.count < 2 || (k > 0 && run.start != pending[k - 1].start + pending[k - 1].count)) {
      singleton_integrity("singleton fanout pending runs are not contiguous reusable classes");
    }
    if (run.count > kSingletonU32Max) singleton_integrity("singleton fanout batch row count exceeds u32");
    push_fanout_class_bundles(rows, run.start, static_cast<std::uint32_t>(run.count), 0, runs, bundles);
    batch_rows += run.count;
    if (batch_rows > kSingletonU32Max) singleton_integrity("singleton fanout batch row count exceeds u32");
    if (pending.front().start + batch_rows > kSingletonU32Max) {
      singleton_integrity("singleton fanout pending-run coverage exceeds u32");
    }
  }
  if (pending.size() > kSingletonU32Max) singleton_integrity("singleton fanout batch run count exceeds u32");
  steps.push_back({true, static_cast<std::uint32_t>(pending.front().start), static_cast<std::uint32_t>(batch_rows),
                   static_cast<std::uint32_t>(pending.size()), run_start});
  pending.clear();
}

SingletonFanoutProgram build_singleton_fanout_groups(std::span<const SingletonFanoutRecord> records,
                                                     std::uint32_t current_arena_components,
                                                     std::uint32_t momentum_form_count, std::uint32_t parameter_count,
                                                     std::uint32_t exact_factor_count) {
  SingletonFanoutProgram program;
  // Entries start empty and keep the record's index, so skipped records, and those after the scan
  // stops, simply have no group.
  program.groups.resize(records.size());
  std::vector<PendingSingletonRun> pending;
  for (std::size_t g = 0; g < records.size(); ++g) {
    const SingletonFanoutRecord& record = records[g];
    if (record.handle_kind == SingletonHandleKind::Absent) break;
    if (!singleton_record_eligible(record, current_arena_components, parameter_count, exact_factor_count)) continue;
    const std::span<const DirectContributionRow> rows(record.rows, record.row_count);
    for (const DirectContributionRow& row : rows) {
      if (row.parent0 == kDirectRowAbsent || row.parent1 == kDirectRowAbsent ||
          !singleton_span_fits(row.parent0, record.fused.left_width, current_arena_components) ||
          !singleton_span_fits(row.parent1, record.fused.right_width, current_arena_components)) {
        singleton_integrity("direct fused fanout parent component span is incompatible with its intrinsic");
      }
      // Momentum forms matter only to a kernel that reads them; for others, out-of-range values
      // are accepted.
      if (record.fused.reads_momenta && (row.momentum0 >= momentum_form_count || row.momentum1 >= momentum_form_count)) {
        singleton_integrity("direct fused fanout momentum forms are incompatible with its intrinsic");
      }
    }
    // Marks for rolling the shared vectors back if the group yields no run.
    const std::size_t step_start = program.steps.size();
    const std::size_t run_mark = program.runs.size();
    const std::size_t bundle_mark = program.bundles.size();
    bool any_fused = false;
    std::uint64_t row = 0;
    while (row < rows.size()) {
      std::uint64_t end = row + 1;
      while (end < rows.size() && singleton_same_class(rows[row], rows[end])) ++end;
      if (end - row == 1) {
        // Flushing first keeps steps in row order and the pending runs contiguous. It must also
        // precede taking the pointer below, because it can grow the steps vector.
        flush_singleton_fanout_runs(rows, pending, program.steps, program.runs, program.bundles);
        // The step_start test keeps a lone row from extending the previous group's last step.
        SingletonFanoutStep* last = program.steps.size() > step_start ? &program.steps.back() : nullptr;
        // Adjacent lone rows share a step. With rows 0 and 1 alone, a run at 2 to 4 and row 5
        // alone, the steps are direct {0, 2}, fused {2, 3}, direct {5, 1}.
        if (last != nullptr && !last->fused && last->row_offset + static_cast<std::uint64_t>(last->row_count) == row) {
          if (last->row_count == kSingletonU32Max) singleton_integrity("singleton fanout direct-step count exceeds u32");
          ++last->row_count;
        } else {
          program.steps.push_back({false, static_cast<std::uint32_t>(row), 1, 0, 0});
        }
      } else {
        if (end - row > kSingletonU32Max) singleton_integrity("singleton fanout run count exceeds u32");
        pending.push_back({row, end - row});
        any_fused = true;
        if (pending.size() == kSingletonBatchRuns) {
          flush_singleton_fanout_runs(rows, pending, program.steps, program.runs, program.bundles);
        }
      }
      row = end;
    }
    // Emits runs that reach the group's end; left pending, they would mix with the next group's
    // rows.
    flush_singleton_fanout_runs(rows, pending, program.steps, program.runs, program.bundles);
    if (!any_fused) {
      program.steps.resize(step_start);
      program.runs.resize(run_mark);
      program.bundles.resize(bundle_mark);
      continue;
    }
    if (record.raw_handle_kind == SingletonHandleKind::Absent) {
      singleton_integrity("singleton fanout group has no raw contribution handle");
    }
    if (record.raw_handle_kind != SingletonHandleKind::Contribution) {
      singleton_integrity("singleton fanout group has a non-contribution raw handle");
    }
    const std::size_t step_count = program.steps.size() - step_start;
    if (step_count > kSingletonU32Max) singleton_integrity("singleton fanout group step count exceeds u32");
    // Context and scale stay borrowed pointers, so they must outlive the program's use. The rows
    // are not kept; the runner receives them again.
    program.groups[g] = SingletonFanoutGroup{record.context,
                                             record.entry,
                                             record.fused,
                                             record.raw_handle_kind,
                                             step_start,
                                             record.executor,
                                             static_cast<std::uint32_t>(record.row_count),
                                             static_cast<std::uint32_t>(step_count)};
  }
  return program;
}

bool run_singleton_fanout_group(const SingletonFanoutProgram& program, std::size_t group_index,
                                const DirectContributionRow* rows, std::uint64_t row_count,
                                const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) {
  // False means no step ran, also for an index past the table.
  if (group_index >= program.groups.size() || !program.groups[group_index]) return false;
  const SingletonFanoutGroup& group = *program.groups[group_index];
  // Steps hold offsets only, so the caller must pass the same rows the group was compiled from.
  if (row_count != group.row_count) singleton_integrity("singleton fanout rows changed after cold compilation");
  std::uint64_t steps_end = 0;
  if (__builtin_add_overflow(group.step_start, std::uint64_t{group.step_count}, &steps_end)) {
    singleton_integrity("singleton fanout step range overflows");
  }
  if (steps_end > program.steps.size()) singleton_integrity("singleton fanout step range is out of bounds");
  if (group.raw_handle_kind != SingletonHandleKind::Contribution) {
    singleton_integrity("singleton fanout raw handle changed role");
  }
  std::uint64_t coverage = 0;
  for (std::uint64_t s = group.step_start; s < steps_end; ++s) {
    const SingletonFanoutStep& step = program.steps[s];
    // Checked step by step, so an integrity error can come after earlier steps have already run.
    if (step.row_offset != coverage) singleton_integrity("singleton fanout steps do not continuously cover their row group");
    if (!step.fused) {
      if (static_cast<std::uint64_t>(step.row_offset) + step.row_count > row_count) {
        singleton_integrity("singleton fanout direct range is out of bounds");
      }
      const std::int32_t status = call_direct_executor(group.entry, group.context, rows + step.row_offset,
                                                       step.row_count, 1, workspace, momenta, parameters, factors);
      check_direct_executor_status(DirectExecutorRole::Contribution, group.executor, status);
    } else {
      std::uint64_t runs_end = 0;
      if (__builtin_add_overflow(step.run_start, std::uint64_t{step.run_count}, &runs_end)) {
        singleton_integrity("singleton fanout run range overflows");
      }
      if (runs_end > program.runs.size()) singleton_integrity("singleton fanout run range is out of bounds");
      // Runs are narrowed to this step, but rows and bundles are passed whole, so positions in
      // them count from the start of the group's rows and of the program's bundles.
      const FusedFanoutView view{rows, row_count, program.runs.data() + step.run_start, step.run_count,
                                 program.bundles.data(), program.bundles.size()};
      group.fused.kernel(*group.fused.scale, workspace, momenta, parameters, factors, view);
    }
    coverage += step.row_count;
    if (coverage > kSingletonU32Max) singleton_integrity("singleton fanout step coverage overflows u32");
  }
  if (coverage != group.row_count) singleton_integrity("singleton fanout steps do not cover their row group");
  return true;
}

}  // namespace trindle
