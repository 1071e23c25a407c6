/*
 * Builds fanout batches, finds the steps that cover a row group and runs them, and applies
 * certified-reuse rows. For each class a flush writes a representative row that targets scratch, a
 * run that names this scratch, and bundles of member rows that share a factor. At run time the
 * executor evaluates the representatives and the scatter carries the scratch to the members; with
 * a single point and a fused kernel, one kernel call per step replaces both. Steps share the same
 * scratch rows, so one step must be scattered before the next is evaluated.
 */
#include "recurrence/direct_plan/fanout_program.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error.hpp"
#include "direct_arena/intrinsic_values.hpp"
#include "arena_plan/executor_status.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kFanoutU32Max = std::numeric_limits<std::uint32_t>::max();

// The message is passed as an argument, not as the format string, so braces in it would be printed
// as they are.
[[noreturn]] void fanout_integrity(std::string_view message) { fail(ErrorKind::Integrity, "{}", message); }

// On overflow `sum` holds the wrapped value, so callers must test the result before using it.
bool fanout_add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  return __builtin_add_overflow(a, b, &sum);
}

}  // namespace

// Cuts a class wherever the factor changes between neighbouring rows. Factors 7 7 9 7 give three
// bundles of 2, 1 and 1 rows: equal factors that are apart are not merged, which keeps the members
// in row order. The bundles are appended first, then the run records where they begin and how many
// there are.
void push_fanout_class_bundles(std::span<const DirectContributionRow> rows, std::uint64_t class_first_row,
                               std::uint32_t member_count, std::uint32_t scratch_component,
                               std::vector<FusedFanoutRun>& runs, std::vector<FusedFanoutBundle>& bundles) {
  std::uint64_t end = 0;
  if (fanout_add_overflows(class_first_row, member_count, end)) fanout_integrity("direct fanout row range overflows usize");
  if (end > rows.size()) fanout_integrity("direct fanout row range is out of bounds");
  const std::uint64_t first_bundle = bundles.size();
  std::uint64_t bundle_row = class_first_row;
  for (std::uint64_t row = class_first_row; row < end; ++row) {
    // The end test comes first, so `rows[row + 1]` is never read beyond the class.
    const bool cut = row + 1 == end || rows[row + 1].exact_factor != rows[row].exact_factor;
    if (!cut) continue;
    const std::uint64_t count = row + 1 - bundle_row;
    if (count > kFanoutU32Max) fanout_integrity("direct fanout factor bundle exceeds u32");
    bundles.push_back({bundle_row, static_cast<std::uint32_t>(count), rows[bundle_row].exact_factor});
    bundle_row = row + 1;
  }
  const std::uint64_t added = bundles.size() - first_bundle;
  if (added > kFanoutU32Max) fanout_integrity("direct fanout run bundle count exceeds u32");
  runs.push_back({class_first_row, first_bundle, member_count, scratch_component, static_cast<std::uint32_t>(added)});
}

// Pending offsets are relative to the group, while `rows` is indexed from the group's absolute
// first row. The classes must be adjacent and in row order, because the step stores just the first
// covered row and the total count.
void flush_fanout_batch(std::vector<PendingFanoutClass>& pending, std::uint64_t group_first_row,
                        std::span<const DirectContributionRow> rows, std::uint32_t component_count,
                        bool keep_representative_factor, std::uint32_t scratch_base,
                        std::uint32_t private_exact_factor, DirectFanoutProgram& program,
                        FanoutBatchTotals& totals) {
  // Lets the analysis flush at any boundary without adding an empty step.
  if (pending.empty()) return;
  std::uint64_t covered_start = 0;
  if (fanout_add_overflows(group_first_row, pending.front().offset, covered_start)) {
    fanout_integrity("direct fanout row start overflows u64");
  }
  const std::uint64_t fanout_row_start = program.fanout_rows.size();
  const std::uint64_t run_start = program.runs.size();
  std::uint64_t covered = 0;
  for (std::uint64_t k = 0; k < pending.size(); ++k) {
    const PendingFanoutClass& cls = pending[k];
    std::uint64_t representative = 0;
    if (fanout_add_overflows(group_first_row, cls.offset, representative)) {
      fanout_integrity("direct fanout row index overflows usize");
    }
    if (representative >= rows.size()) fanout_integrity("direct fanout representative row is out of bounds");
    // Classes get consecutive scratch blocks: with base 100 and 4 components, the third class (k =
    // 2) starts at component row 108.
    const std::uint64_t scratch = k * component_count + scratch_base;
    if (scratch > kFanoutU32Max) fanout_integrity("direct fanout scratch component base exceeds u32");
    const auto scratch_row = static_cast<std::uint32_t>(scratch);
    DirectContributionRow fanout_row = rows[representative];
    fanout_row.destination = scratch_row;
    // Overwriting discards what an earlier step left in the shared scratch. The other flag bits of
    // the copied row are dropped.
    fanout_row.flags = kDirectContributionOverwrite;
    if (!keep_representative_factor) {
      // With a unity factor the scratch holds the interaction without any member's factor, so each
      // bundle can apply its own afterwards.
      fanout_row.exact_factor = private_exact_factor;
      totals.private_factor_used = true;
    }
    program.fanout_rows.push_back(fanout_row);
    if (cls.member_count > kFanoutU32Max) fanout_integrity("direct fanout run exceeds u32");
    const auto members = static_cast<std::uint32_t>(cls.member_count);
    if (keep_representative_factor) {
      // The representative already carries the shared factor, so a single bundle with an absent
      // factor covers the class. The run is pushed first, while `bundles.size()` is still the
      // index that bundle will get.
      program.runs.push_back({representative, program.bundles.size(), members, scratch_row, 1});
      program.bundles.push_back({representative, members, kDirectRowAbsent});
    } else {
      push_fanout_class_bundles(rows, representative, members, scratch_row, program.runs, program.bundles);
    }
    covered += members;
    if (covered > kFanoutU32Max) fanout_integrity("direct fanout batch row count exceeds u32");
  }
  if (pending.size() > kFanoutU32Max) fanout_integrity("direct fanout batch exceeds u32");
  const std::uint64_t scratch_size = pending.size() * static_cast<std::uint64_t>(component_count);
  if (scratch_size > kFanoutU32Max) fanout_integrity("direct fanout scratch size exceeds u32");
  // Batches share one scratch area, so the largest decides: batches of 12 and 8 component rows
  // need 12.
  totals.largest_scratch = std::max(totals.largest_scratch, static_cast<std::uint32_t>(scratch_size));
  const auto classes = static_cast<std::uint32_t>(pending.size());
  // Each class added exactly one representative row and one run, so the same number serves as both
  // counts.
  program.steps.push_back({DirectFanoutStepKind::Fanout, static_cast<std::uint32_t>(covered), classes, classes,
                           component_count, covered_start, fanout_row_start, run_start});
  pending.clear();
}

// The requested group may be a part of a group in the program, provided it starts and ends on step
// boundaries. If steps cover rows 10-13, 14 and 15-19, a request for 14-19 returns the last two,
// while one for 14-17 fails. The span points into `program.steps` and is valid while that vector
// is unchanged.
std::span<const DirectFanoutStep> select_fanout_steps(const DirectFanoutProgram& program, const DirectRowGroup& group) {
  if (group.role != DirectExecutorRole::Contribution || group.executor == kDirectRowAbsent) {
    fanout_integrity("direct fanout requested for a non-callable contribution group");
  }
  std::uint64_t group_end = 0;
  if (fanout_add_overflows(group.row_start, group.row_count, group_end)) {
    fanout_integrity("direct fanout row range overflows u64");
  }
  // Needs `program.groups` sorted by `row_start`. The last group that starts at or before the
  // requested row is the candidate owner, which the next test confirms.
  const auto after = std::upper_bound(program.groups.begin(), program.groups.end(), group.row_start,
                                      [](std::uint64_t start, const DirectFanoutGroup& g) { return start < g.row_start; });
  if (after == program.groups.begin()) fanout_integrity("direct contribution row group is absent from its fanout program");
  const DirectFanoutGroup& owner = *(after - 1);
  if (owner.stage != group.stage || owner.executor != group.executor ||
      owner.row_start + owner.row_count < group_end) {
    fanout_integrity("direct contribution row group is absent from its fanout program");
  }
  std::uint64_t steps_end = 0;
  if (fanout_add_overflows(owner.step_start, owner.step_count, steps_end)) {
    fanout_integrity("direct fanout step range overflows usize");
  }
  if (steps_end > program.steps.size()) fanout_integrity("direct fanout group step range is out of bounds");
  std::uint64_t first = owner.step_start;
  while (first < steps_end && program.steps[first].covered_row_start != group.row_start) ++first;
  if (first == steps_end) fanout_integrity("selected direct fanout range does not begin on a step boundary");
  std::uint64_t covered_end = group.row_start;
  std::uint64_t last = first;
  // Passing `group_end` is a failure, not an end, so a step that straddles the boundary is
  // refused. An empty group that starts on a step yields an empty span.
  while (covered_end != group_end) {
    if (last == steps_end || covered_end > group_end) {
      fanout_integrity("selected direct fanout range does not end on a step boundary");
    }
    const DirectFanoutStep& step = program.steps[last];
    // A gap or overlap between steps would leave rows out or run them twice.
    if (step.covered_row_start != covered_end) fanout_integrity("direct fanout steps do not continuously cover their row group");
    if (fanout_add_overflows(covered_end, step.covered_row_count, covered_end)) {
      fanout_integrity("direct fanout step coverage overflows u64");
    }
    ++last;
  }
  return std::span<const DirectFanoutStep>(program.steps).subspan(first, last - first);
}

namespace {

// A failure does not return, so the result is always true and callers ignore it. An empty range
// passes even when `start` equals `length`.
bool fanout_range_fits(std::uint64_t start, std::uint64_t count, std::uint64_t length, std::string_view overflow,
                       std::string_view out_of_bounds) {
  std::uint64_t end = 0;
  if (fanout_add_overflows(start, count, end)) fanout_integrity(overflow);
  if (end > length) fanout_integrity(out_of_bounds);
  return true;
}

void call_fanout_executor(DirectExecutorFn entry, void* context, const DirectContributionRow* rows, std::uint64_t count,
                          std::uint32_t executor, std::uint32_t point_count, const DirectWorkspaceView& workspace,
                          const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                          const DirectSplitPlanes& factors) {
  const std::int32_t status =
      call_direct_executor(entry, context, rows, count, point_count, workspace, momenta, parameters, factors);
  check_direct_executor_status(DirectExecutorRole::Contribution, executor, status);
}

// Scatters one bundle: every member row receives factor x scratch component by component,
// overwritten or added by its flags bit 0.
void scatter_fanout_bundle(std::span<const DirectContributionRow> contributions, const FusedFanoutBundle& bundle,
                           std::uint32_t scratch_row, std::uint32_t component_count,
                           const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors,
                           std::uint32_t point_count) {
  // An absent factor means the executor has already applied it to the scratch, so the scatter
  // multiplies by 1.
  intrinsic::Complex f{1.0, 0.0};
  if (bundle.exact_factor != kDirectRowAbsent) f = {factors.re[bundle.exact_factor], factors.im[bundle.exact_factor]};
  const std::uint64_t pitch = workspace.point_pitch;
  for (std::uint32_t c = 0; c < component_count; ++c) {
    // `scratch_row + c` cannot wrap in 32 bits, because the caller has checked the end of the
    // source range against the u32 limit.
    const double* s_re = workspace.current_re + (scratch_row + c) * pitch;
    const double* s_im = workspace.current_im + (scratch_row + c) * pitch;
    // Members are handled in row order, so a row that overwrites a destination takes effect before
    // a later row that adds to it.
    for (std::uint64_t r = bundle.row_start; r < bundle.row_start + bundle.row_count; ++r) {
      const DirectContributionRow& row = contributions[r];
      const std::uint64_t destination = (static_cast<std::uint64_t>(row.destination) + c) * pitch;
      if (destination + point_count > workspace.current_len) fail_invariant("direct fanout scatter destination");
      double* d_re = workspace.current_re + destination;
      double* d_im = workspace.current_im + destination;
      if ((row.flags & kDirectContributionOverwrite) != 0) {
        for (std::uint32_t p = 0; p < point_count; ++p) {
          const intrinsic::Complex v = intrinsic::apply_factor(f, {s_re[p], s_im[p]});
          d_re[p] = v.re;
          d_im[p] = v.im;
        }
      } else {
        for (std::uint32_t p = 0; p < point_count; ++p) {
          const intrinsic::Complex v = intrinsic::apply_factor(f, {s_re[p], s_im[p]});
          d_re[p] += v.re;
          d_im[p] += v.im;
        }
      }
    }
  }
}

}  // namespace

// Runs the selected steps in order: direct steps pass the plan's rows straight to the executor,
// fanout steps evaluate one row per class and scatter it. Returns a traffic figure for the
// scatters, or 0 when the fused kernel was used.
std::uint64_t run_direct_fanout_bundle(std::span<const DirectContributionRow> contributions,
                                       std::uint32_t current_arena_components, const DirectRowGroup& group,
                                       const DirectFanoutProgram& program, DirectExecutorFn entry, void* context,
                                       const DirectFanoutCapability* capability,
                                       const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                       const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors,
                                       std::uint32_t point_count) {
  // Component rows lie `point_pitch` elements apart, so more points than that would run into the
  // next row.
  if (point_count > workspace.point_pitch) fail_invariant("direct fanout point count");
  const std::uint64_t planes = workspace.current_len / workspace.point_pitch;
  if (planes > kFanoutU32Max) fanout_integrity("direct fanout current plane count exceeds u32");
  const std::uint64_t private_end =
      static_cast<std::uint64_t>(program.private_first_row) + program.private_row_count;
  if (private_end > kFanoutU32Max) fanout_integrity("direct fanout scratch range overflows u32");
  // The workspace must hold the arena and the scratch behind it: 100 arena components and 12
  // scratch rows need at least 112 planes. Scratch that began elsewhere could overlap the plan's
  // currents or leave a gap.
  if (private_end > planes || program.private_first_row != current_arena_components) {
    fanout_integrity("direct fanout scratch range is outside its private current arena");
  }
  if (program.private_exact_factor) {
    const std::uint32_t index = *program.private_exact_factor;
    // Representatives are evaluated with this factor, so any other value would end up in the
    // members. Negative zero compares equal to 0.0, hence the separate sign test.
    if (index >= factors.count || factors.re[index] != 1.0 || factors.im[index] != 0.0 ||
        std::signbit(factors.im[index])) {
      fanout_integrity("direct fanout private exact factor is not complex unity");
    }
  }
  const std::span<const DirectFanoutStep> steps = select_fanout_steps(program, group);
  const bool fused = point_count == 1 && capability != nullptr && capability->kernel != nullptr;
  std::uint64_t traffic = 0;
  for (const DirectFanoutStep& step : steps) {
    if (step.kind == DirectFanoutStepKind::Direct) {
      fanout_range_fits(step.covered_row_start, step.covered_row_count, contributions.size(),
                        "direct fanout direct-row range overflows usize", "direct fanout direct-row range is out of bounds");
      call_fanout_executor(entry, context, contributions.data() + step.covered_row_start, step.covered_row_count,
                           group.executor, point_count, workspace, momenta, parameters, factors);
      continue;
    }
    // The fused kernel is given no representative rows; its view holds the contributions, runs and
    // bundles. The executor fills the scratch just for the scatter below.
    if (!fused) {
      fanout_range_fits(step.fanout_row_start, step.class_count, program.fanout_rows.size(),
                        "direct fanout representative range overflows usize",
                        "direct fanout representative range is out of bounds");
      call_fanout_executor(entry, context, program.fanout_rows.data() + step.fanout_row_start, step.class_count,
                           group.executor, point_count, workspace, momenta, parameters, factors);
    }
    fanout_range_fits(step.run_start, step.run_count, program.runs.size(), "direct fanout run range overflows usize",
                      "direct fanout run range is out of bounds");
    const FusedFanoutRun* runs = program.runs.data() + step.run_start;
    if (fused) {
      const FusedFanoutView view{contributions.data(), contributions.size(), runs, step.run_count,
                                 program.bundles.data(), program.bundles.size()};
      capability->kernel(*capability->scale, workspace, momenta, parameters, factors, view);
      continue;
    }
    for (std::uint32_t k = 0; k < step.run_count; ++k) {
      const FusedFanoutRun& run = runs[k];
      const std::uint64_t source_end = static_cast<std::uint64_t>(run.scratch_component_row) + step.component_count;
      if (source_end > kFanoutU32Max) fanout_integrity("direct fanout source range overflows u32");
      // Keeps the scatter from reading a plan current, or a row behind the scratch, as its source.
      if (run.scratch_component_row < program.private_first_row || source_end > private_end) {
        fanout_integrity("direct fanout source range is outside its private current arena");
      }
      fanout_range_fits(run.bundle_start, run.bundle_count, program.bundles.size(),
                        "direct fanout bundle range overflows usize", "direct fanout bundle range is out of bounds");
      for (std::uint32_t b = 0; b < run.bundle_count; ++b) {
        const FusedFanoutBundle& bundle = program.bundles[run.bundle_start + b];
        fanout_range_fits(bundle.row_start, bundle.row_count, contributions.size(),
                          "direct fanout bundle row range overflows usize",
                          "direct fanout bundle row range is out of bounds");
        // The absent marker is exempt because the scatter does not use it as an index.
        if (bundle.exact_factor != kDirectRowAbsent && bundle.exact_factor >= factors.count) {
          fanout_integrity("direct fanout scatter factor is out of bounds");
        }
        scatter_fanout_bundle(contributions, bundle, run.scratch_component_row, step.component_count, workspace,
                              factors, point_count);
      }
    }
    std::uint64_t step_traffic = 0;
    // For 8 points, 4 components and 5 covered rows this adds 8 x 4 x 5 x 32 = 5120; direct steps
    // add nothing. On overflow the total is pinned to the u64 maximum, and it stays there because
    // any further nonzero addition overflows again.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(point_count) * step.component_count,
                               static_cast<std::uint64_t>(step.covered_row_count) * 32, &step_traffic) ||
        __builtin_add_overflow(traffic, step_traffic, &traffic)) {
      traffic = std::numeric_limits<std::uint64_t>::max();
    }
  }
  return fused ? 0 : traffic;
}

// Writes factor times source into the destination, replacing its content whatever the overwrite
// bit says. In these rows `parent0` is the source base and `momentum0` is the number of
// components, not a momentum. Rows run in order, so a later row can read what an earlier one
// wrote.
void apply_certified_reuse_rows(const DirectContributionRow* rows, std::uint64_t row_count,
                                const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors,
                                std::uint32_t point_count) {
  const std::uint64_t pitch = workspace.point_pitch;
  const std::uint64_t length = workspace.current_len;
  // The elements of component row `row` for the active points lie within both current planes.
  const auto fits = [&](std::uint64_t row) { return row * pitch + point_count <= length; };
  for (std::uint64_t r = 0; r < row_count; ++r) {
    const DirectContributionRow& row = rows[r];
    if ((row.flags & kDirectContributionCertifiedReuse) == 0 || row.parent1 != kDirectRowAbsent ||
        row.momentum1 != kDirectRowAbsent) {
      fail(ErrorKind::Integrity, "certified-reuse row {} has an invalid relation encoding", r);
    }
    const std::uint32_t n = row.momentum0;
    if (n == 0) fail(ErrorKind::Integrity, "certified-reuse row {} has zero components", r);
    if (row.exact_factor >= factors.count) fanout_integrity("certified-reuse factor is out of bounds");
    const double f_re = factors.re[row.exact_factor];
    const double f_im = factors.im[row.exact_factor];
    // A zero factor stores +0.0 without reading the source, since multiplying would turn an
    // infinite or NaN source into NaN and could leave negative zeros. The source range is still
    // checked.
    const bool zero = f_re == 0.0 && f_im == 0.0;
    for (std::uint64_t c = 0; c < n; ++c) {
      const std::uint64_t source = row.parent0 + c;
      const std::uint64_t destination = row.destination + c;
      if (zero) {
        if (!fits(source) || !fits(destination)) {
          fanout_integrity("certified-reuse source or destination range is out of bounds");
        }
      } else {
        if (!fits(source)) fanout_integrity("certified-reuse source real range is out of bounds");
        if (!fits(destination)) fanout_integrity("certified-reuse destination real range is out of bounds");
      }
      double* d_re = workspace.current_re + destination * pitch;
      double* d_im = workspace.current_im + destination * pitch;
      if (zero) {
        std::fill_n(d_re, point_count, 0.0);
        std::fill_n(d_im, point_count, 0.0);
        continue;
      }
      const double* s_re = workspace.current_re + source * pitch;
      const double* s_im = workspace.current_im + source * pitch;
      for (std::uint32_t p = 0; p < point_count; ++p) {
        // Both parts are loaded before either is written, so a row whose source and destination
        // coincide still uses the old real part for the imaginary result. Factor 0 + 1i on 2 + 3i
        // gives -3 + 2i.
        const double re = s_re[p];
        const double im = s_im[p];
        d_re[p] = f_re * re - f_im * im;
        d_im[p] = re * f_im + im * f_re;
      }
    }
  }
}

}  // namespace trindle
