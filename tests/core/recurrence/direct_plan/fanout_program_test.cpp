/*
 * Tests how a fanout program is built, selected from and run, and the separate path for
 * certified-reuse rows. flush_fanout_batch turns pending classes into steps, runs, bundles and
 * representative rows, and select_fanout_steps finds the steps of a row group.
 * run_direct_fanout_bundle evaluates a class once into a scratch row and scatters it to the
 * destinations with their own factors. The run tests supply a small product executor and a
 * counting kernel, so that results can be compared with running the rows one by one. Current
 * planes are addressed as component row times point pitch plus point.
 */
#include "recurrence/direct_plan/fanout_program.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/intrinsic_values.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::ok;
using test::outcome_of;

// Parents 4 and 5 and the momenta are fixed, so the rows differ in destination, factor and flags
// alone, as the members of one class may.
DirectContributionRow fanout_member_row(std::uint32_t destination, std::uint32_t factor, std::uint32_t flags = 0) {
  return {4, 5, 0, 1, destination, factor, 0, flags};
}

TEST(DirectFanoutBuilder, ClassesBecomeOneStepWithFactorBundlesOrTheRepresentativeFactor) {
  // Group from row 2: class A at offset 0 (rows 2..4, factors 5, 5, 6), class B at offset 3 (row 5).
  const std::vector<DirectContributionRow> rows = {fanout_member_row(0, 0), fanout_member_row(0, 0),
                                                   fanout_member_row(10, 5), fanout_member_row(12, 5),
                                                   fanout_member_row(14, 6), fanout_member_row(16, 7)};
  DirectFanoutProgram program;
  FanoutBatchTotals totals;
  // Each entry is an offset from the group's first row and a row count, not an absolute row: {3,
  // 1} with group start 2 means row 5.
  std::vector<PendingFanoutClass> pending = {{0, 3}, {3, 1}};
  // The arguments after the list are the group's first row 2, the table, 2 components per class,
  // whether to keep the representative's factor, the first scratch row 40 and the private factor
  // 9.
  flush_fanout_batch(pending, 2, rows, 2, false, 40, 9, program, totals);
  EXPECT_TRUE(pending.empty());
  ASSERT_EQ(program.steps.size(), 1u);
  // The step covers 3 + 1 = 4 rows, starting at row 2.
  EXPECT_EQ(program.steps[0], (DirectFanoutStep{DirectFanoutStepKind::Fanout, 4, 2, 2, 2, 2, 0, 0}));
  ASSERT_EQ(program.fanout_rows.size(), 2u);
  EXPECT_EQ(program.fanout_rows[0].destination, 40u);
  // Scratch is handed out by component count, so class A gets rows 40 and 41 and class B starts at
  // 42.
  EXPECT_EQ(program.fanout_rows[1].destination, 42u);
  // The representative is evaluated with the private factor in place of its own 7, which is left
  // to the bundle. Overwrite is set so that old scratch contents do not leak into the result.
  EXPECT_EQ(program.fanout_rows[1].exact_factor, 9u);
  EXPECT_EQ(program.fanout_rows[1].flags, kDirectContributionOverwrite);
  EXPECT_EQ(program.fanout_rows[1].parent1, 5u);
  ASSERT_EQ(program.runs.size(), 2u);
  EXPECT_EQ(program.runs[0].row_start, 2u);
  EXPECT_EQ(program.runs[0].bundle_count, 2u);
  // Bundles lie in one shared list. Class A used two of them, one for the equal factors 5, 5 and
  // one for 6, so class B begins at index 2.
  EXPECT_EQ(program.runs[1].bundle_start, 2u);
  EXPECT_EQ(program.runs[1].scratch_component_row, 42u);
  ASSERT_EQ(program.bundles.size(), 3u);
  EXPECT_EQ(program.bundles[0].row_count, 2u);
  EXPECT_EQ(program.bundles[0].exact_factor, 5u);
  EXPECT_EQ(program.bundles[1].row_start, 4u);
  EXPECT_EQ(program.bundles[1].exact_factor, 6u);
  // Two classes x two components; this total sizes the private arena.
  EXPECT_EQ(totals.largest_scratch, 4u);
  EXPECT_TRUE(totals.private_factor_used);

  // Keeping the representative's factor: one bundle per class without a factor.
  DirectFanoutProgram kept;
  FanoutBatchTotals kept_totals;
  // The flush above emptied the list, so it is filled again: offset 1 from group start 2 selects
  // rows 3 and 4, whose factors are 5 and 6.
  pending = {{1, 2}};
  flush_fanout_batch(pending, 2, rows, 3, true, 40, 9, kept, kept_totals);
  ASSERT_EQ(kept.bundles.size(), 1u);
  // The factor is already applied when the representative runs, so the scatter must not apply one
  // again. That is also why rows 3 and 4 share a bundle despite different factors.
  EXPECT_EQ(kept.bundles[0].exact_factor, kDirectRowAbsent);
  EXPECT_EQ(kept.bundles[0].row_count, 2u);
  EXPECT_EQ(kept.fanout_rows[0].exact_factor, 5u);
  EXPECT_EQ(kept.steps[0].covered_row_start, 3u);
  EXPECT_FALSE(kept_totals.private_factor_used);
  // One class x three components, the count passed in this call.
  EXPECT_EQ(kept_totals.largest_scratch, 3u);

  // An empty list adds nothing; a representative past the table is refused.
  flush_fanout_batch(pending, 2, rows, 3, true, 40, 9, kept, kept_totals);
  EXPECT_EQ(kept.steps.size(), 1u);
  EXPECT_EQ(outcome_of([&] {
              // Group start 2 + offset 4 = row 6, one past the six-row table.
              std::vector<PendingFanoutClass> far = {{4, 1}};
              flush_fanout_batch(far, 2, rows, 3, true, 40, 9, kept, kept_totals);
            }),
            integrity("direct fanout representative row is out of bounds"));
  // Start 5 with 2 rows would need rows 5 and 6, and the table ends at row 5.
  EXPECT_EQ(outcome_of([&] { push_fanout_class_bundles(rows, 5, 2, 0, kept.runs, kept.bundles); }),
            integrity("direct fanout row range is out of bounds"));
}

TEST(DirectFanoutSelection, StepsCoverTheGroupExactlyAndSectorRunsStartAndEndOnSteps) {
  // Rows 10..15 of executor 3 in stage 1: single-row classes of domain d (rows 10, 11) closed at the
  // domain's end, a fanout class of domain e (rows 12..14), a direct row of domain e (row 15).
  DirectFanoutProgram program;
  // Each entry lists first row, first step, executor, row count, step count and stage. The second
  // group therefore owns steps 1 to 3, and step 0 belongs to executor 2.
  program.groups = {{0, 0, 2, 4, 1, 0}, {10, 1, 3, 6, 3, 1}};
  program.steps = {{DirectFanoutStepKind::Direct, 4, 0, 0, 0, 0, 0, 0},
                   {DirectFanoutStepKind::Direct, 2, 0, 0, 0, 10, 0, 0},
                   {DirectFanoutStepKind::Fanout, 3, 1, 1, 4, 12, 0, 0},
                   {DirectFanoutStepKind::Direct, 1, 0, 0, 0, 15, 0, 0}};
  const auto group = [](std::uint64_t start, std::uint32_t count, std::uint32_t executor = 3,
                        DirectExecutorRole role = DirectExecutorRole::Contribution) {
    return DirectRowGroup{1, role, DirectDestinationOperation::Add, executor, start, count};
  };
  // Turns the returned span into its first index in program.steps and its length. The pointer
  // subtraction works because the span points into that vector.
  const auto selected = [&](const DirectRowGroup& g) {
    const std::span<const DirectFanoutStep> steps = select_fanout_steps(program, g);
    return std::pair<std::size_t, std::size_t>(steps.data() - program.steps.data(), steps.size());
  };
  EXPECT_EQ(selected(group(10, 6)), (std::pair<std::size_t, std::size_t>(1, 3)));
  EXPECT_EQ(selected(group(10, 2)), (std::pair<std::size_t, std::size_t>(1, 1)));  // the sector of d only
  EXPECT_EQ(selected(group(12, 4)), (std::pair<std::size_t, std::size_t>(2, 2)));

  const struct {
    DirectRowGroup group;
    const char* message;
  } fanout_selection_refusals[] = {
      {group(11, 1), "selected direct fanout range does not begin on a step boundary"},
      {group(10, 3), "selected direct fanout range does not end on a step boundary"},
      {group(10, 6, 4), "direct contribution row group is absent from its fanout program"},
      {group(10, 7), "direct contribution row group is absent from its fanout program"},
      {group(10, 6, kDirectRowAbsent), "direct fanout requested for a non-callable contribution group"},
      {group(10, 6, 3, DirectExecutorRole::Closure), "direct fanout requested for a non-callable contribution group"},
  };
  for (const auto& refusal : fanout_selection_refusals) {
    EXPECT_EQ(outcome_of([&] { select_fanout_steps(program, refusal.group); }), integrity(refusal.message))
        << refusal.message;
  }
  // First step 1 plus 9 steps passes the end of the four-step list.
  program.groups[1].step_count = 9;
  EXPECT_EQ(outcome_of([&] { select_fanout_steps(program, group(10, 6)); }),
            integrity("direct fanout group step range is out of bounds"));
  // The step count is put back first, or the range check would hide the gap tested next: rows 10
  // and 11 are followed by a step that starts at 13, leaving row 12 uncovered.
  program.groups[1].step_count = 3;
  program.steps[2].covered_row_start = 13;
  EXPECT_EQ(outcome_of([&] { select_fanout_steps(program, group(10, 6)); }),
            integrity("direct fanout steps do not continuously cover their row group"));
}

class CertifiedReuseRows : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kReusePitch = 8;
  std::vector<double> current_re = std::vector<double>(4 * kReusePitch);
  std::vector<double> current_im = std::vector<double>(4 * kReusePitch);
  std::vector<double> factor_re = {0.0, -1.0, 2.0};
  // The imaginary part of factor 0 is negative zero, which still has to count as a zero factor.
  std::vector<double> factor_im = {-0.0, 0.0, 3.0};

  void SetUp() override {
    // The values differ from one cell to the next, so a copy from the wrong row or point shows up
    // in the comparison.
    for (std::size_t i = 0; i < current_re.size(); ++i) {
      current_re[i] = 1.0 + static_cast<double>(i);
      current_im[i] = 0.5 - static_cast<double>(i);
    }
  }
  DirectWorkspaceView workspace() {
    return {current_re.data(), current_im.data(), current_re.size(), nullptr, nullptr, 0, kReusePitch};
  }
  DirectSplitPlanes factors() const { return {factor_re.data(), factor_im.data(), 3}; }
  // A reuse row has a single parent and no momenta: parent1 and momentum1 hold kDirectRowAbsent,
  // and the momentum0 field carries the number of components to copy.
  static DirectContributionRow reuse_row(std::uint32_t source, std::uint32_t count, std::uint32_t destination,
                                         std::uint32_t factor) {
    return {source, kDirectRowAbsent, count, kDirectRowAbsent, destination, factor, 0, kDirectContributionCertifiedReuse};
  }
};

TEST_F(CertifiedReuseRows, ZeroFactorClearsTheActivePointsAndOtherFactorsScaleTheSource) {
  const std::vector<double> before_re = current_re;
  const std::vector<double> before_im = current_im;
  // Order matters: the first row reads components 0 and 1 into 2 and 3 with factor -1, and then
  // the second clears component 0. Swapped, component 2 would receive zeros.
  const DirectContributionRow rows[] = {reuse_row(0, 2, 2, 1), reuse_row(0, 1, 0, 0)};
  apply_certified_reuse_rows(rows, 2, workspace(), factors(), 3);
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (std::uint32_t p = 0; p < kReusePitch; ++p) {
      const std::size_t d = (2 + c) * kReusePitch + p;
      const std::size_t s = c * kReusePitch + p;
      // With 3 active points in a pitch of 8, points 3 to 7 are padding and must keep their old
      // values.
      EXPECT_EQ(current_re[d], p < 3 ? -before_re[s] : before_re[d]);
      EXPECT_EQ(current_im[d], p < 3 ? -before_im[s] : before_im[d]);
    }
  }
  for (std::uint32_t p = 0; p < kReusePitch; ++p) {
    EXPECT_EQ(current_re[p], p < 3 ? 0.0 : before_re[p]);
    EXPECT_EQ(current_im[p], p < 3 ? 0.0 : before_im[p]);
  }
  // A general factor: the complex product.
  const DirectContributionRow general = reuse_row(3, 1, 1, 2);
  apply_certified_reuse_rows(&general, 1, workspace(), factors(), 1);
  const double s_re = current_re[3 * kReusePitch];
  const double s_im = current_im[3 * kReusePitch];
  // At point 0, component 3 now holds -9 + 7.5i, so times 2 + 3i the result is -40.5 - 12i. These
  // values are exact in binary, which allows EXPECT_EQ.
  EXPECT_EQ(current_re[kReusePitch], 2.0 * s_re - 3.0 * s_im);
  EXPECT_EQ(current_im[kReusePitch], s_re * 3.0 + s_im * 2.0);
}

TEST_F(CertifiedReuseRows, MalformedRowsAndRangesAreRefused) {
  DirectContributionRow not_flagged = reuse_row(0, 1, 1, 1);
  not_flagged.flags = 0;
  DirectContributionRow with_parent = reuse_row(0, 1, 1, 1);
  with_parent.parent1 = 0;
  const struct {
    DirectContributionRow row;
    const char* message;
  } certified_reuse_refusals[] = {
      {not_flagged, "certified-reuse row 1 has an invalid relation encoding"},
      {with_parent, "certified-reuse row 1 has an invalid relation encoding"},
      {reuse_row(0, 0, 1, 1), "certified-reuse row 1 has zero components"},
      {reuse_row(0, 1, 1, 3), "certified-reuse factor is out of bounds"},
      {reuse_row(3, 2, 0, 1), "certified-reuse source real range is out of bounds"},
      {reuse_row(0, 1, 4, 1), "certified-reuse destination real range is out of bounds"},
      {reuse_row(0, 1, 4, 0), "certified-reuse source or destination range is out of bounds"},
  };
  for (const auto& refusal : certified_reuse_refusals) {
    // The faulty row comes second, after a valid one, so the index in the message must be 1 and
    // not simply the first row.
    const DirectContributionRow rows[] = {reuse_row(0, 1, 1, 1), refusal.row};
    EXPECT_EQ(outcome_of([&] { apply_certified_reuse_rows(rows, 2, workspace(), factors(), 8); }),
              integrity(refusal.message))
        << refusal.message;
  }
  const DirectContributionRow fine = reuse_row(0, 1, 1, 1);
  EXPECT_EQ(outcome_of([&] { apply_certified_reuse_rows(&fine, 1, workspace(), factors(), 8); }), ok());
}

}  // namespace
}  // namespace trindle

namespace trindle {
namespace {

// A one-component test executor: destination (+)= factor x parent 0 x parent 1 per point; a row
// with parent 0 = 99 fails with status 5.
extern "C" std::int32_t fanout_test_product_executor(void*, const void* rows, std::uint64_t row_count,
                                                     std::uint64_t point_count, DirectWorkspaceView w,
                                                     DirectMomentumView, DirectSplitPlanes, DirectSplitPlanes f) {
  const auto* row = static_cast<const DirectContributionRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    // The check comes before the row's writes, but rows earlier in the same call have already been
    // written when the status is returned.
    if (row->parent0 == 99) return 5;
    const intrinsic::Complex factor{f.re[row->exact_factor], f.im[row->exact_factor]};
    for (std::uint64_t p = 0; p < point_count; ++p) {
      const std::uint64_t a = row->parent0 * w.point_pitch + p;
      const std::uint64_t b = row->parent1 * w.point_pitch + p;
      const std::uint64_t d = row->destination * w.point_pitch + p;
      const intrinsic::Complex v =
          intrinsic::multiply(factor, intrinsic::multiply({w.current_re[a], w.current_im[a]}, {w.current_re[b], w.current_im[b]}));
      // Overwrite ignores what the destination held; without the flag the value is added. Rows
      // that share a destination therefore depend on their order.
      if ((row->flags & kDirectContributionOverwrite) != 0) {
        w.current_re[d] = v.re;
        w.current_im[d] = v.im;
      } else {
        w.current_re[d] += v.re;
        w.current_im[d] += v.im;
      }
    }
  }
  return 0;
}

// Shared by the whole test process, so a test that reads it has to reset it first.
int fanout_test_fused_calls = 0;
void fanout_test_fused_kernel(const DirectIntrinsicScale&, const DirectWorkspaceView&, const DirectMomentumView&,
                              const DirectSplitPlanes&, const DirectSplitPlanes&, const FusedFanoutView& view) {
  ++fanout_test_fused_calls;
  EXPECT_EQ(view.run_count, 1u);
  // The view shows all four contribution rows, although the class covers just rows 0 to 2. The
  // kernel writes no currents, which lets a test see whether scratch was touched.
  EXPECT_EQ(view.row_count, 4u);
}

// Rows 0..2 share parents (0, 1): overwrite into 2 by factor 2, overwrite into 3 by 1.5i, add into 2
// by -1. Row 3 (parents 1, 1 into 4) stays a direct step. The private arena is row 5; factor 4 is 1.
class DirectFanoutRun : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kRunPitch = 8;
  std::vector<DirectContributionRow> rows = {{0, 1, 0, 1, 2, 1, 0, 1},
                                             {0, 1, 0, 1, 3, 2, 0, 1},
                                             {0, 1, 0, 1, 2, 3, 0, 0},
                                             {1, 1, 0, 1, 4, 1, 0, 1}};
  std::vector<double> factor_re = {0.5, 2.0, 0.0, -1.0, 1.0};
  std::vector<double> factor_im = {0.25, 0.0, 1.5, 0.0, 0.0};
  // Filled with 7 and -7 so that untouched destination, scratch and padding cells can be
  // recognised.
  std::vector<double> current_re = std::vector<double>(6 * kRunPitch, 7.0);
  std::vector<double> current_im = std::vector<double>(6 * kRunPitch, -7.0);
  DirectFanoutProgram program;
  DirectRowGroup group{0, DirectExecutorRole::Contribution, DirectDestinationOperation::Add, 0, 0, 4};

  // Rebuilds the parent currents and the program, and leaves components 2 to 5 as they are. Tests
  // may call it again within one test.
  void SetUp() override {
    for (std::uint32_t p = 0; p < kRunPitch; ++p) {
      current_re[p] = 0.25 + p;
      current_im[p] = -1.5 + 0.5 * p;
      current_re[kRunPitch + p] = 3.0 - p;
      current_im[kRunPitch + p] = 0.125 * p;
    }
    program = {};
    std::vector<PendingFanoutClass> pending = {{0, 3}};
    FanoutBatchTotals totals;
    // One class of one component, starting at row 0, with scratch in component 5 and factor 4 for
    // the private evaluation. The factors 2, 1.5i and -1 differ, so the class gets three bundles.
    flush_fanout_batch(pending, 0, rows, 1, false, 5, 4, program, totals);
    // Row 3 is added by hand, so that the steps cover the group's four rows without a gap.
    program.steps.push_back({DirectFanoutStepKind::Direct, 1, 0, 0, 0, 3, 0, 0});
    program.groups = {{0, 0, 0, 4, 2, 0}};
    program.private_first_row = 5;
    // One class x one component gives a private arena of just component 5.
    program.private_row_count = totals.largest_scratch;
    program.private_exact_factor = 4;
  }
  DirectWorkspaceView workspace(std::vector<double>& re, std::vector<double>& im) {
    return {re.data(), im.data(), re.size(), nullptr, nullptr, 0, kRunPitch};
  }
  DirectSplitPlanes factors() const { return {factor_re.data(), factor_im.data(), 5}; }
  // Without a capability the class goes through scratch and scatter at any point count.
  std::uint64_t run(std::uint32_t points, const DirectFanoutCapability* capability = nullptr) {
    return run_direct_fanout_bundle(rows, 5, group, program, fanout_test_product_executor, nullptr, capability,
                                    workspace(current_re, current_im), {}, {}, factors(), points);
  }
};

TEST_F(DirectFanoutRun, ScatteredClassesEqualRunningEveryRowAndOverwriteOrAddByFlag) {
  for (const std::uint32_t points : {1u, 3u}) {
    // Puts the parents and the program back before each point count. The destinations keep earlier
    // results, which does no harm because the reference is copied from the same state.
    SetUp();
    std::vector<double> want_re = current_re;
    std::vector<double> want_im = current_im;
    ASSERT_EQ(fanout_test_product_executor(nullptr, rows.data(), rows.size(), points, workspace(want_re, want_im), {},
                                           {}, factors()),
              0);
    // The return value counts 32 per scattered row and point, so 96 for one point and 288 for
    // three. The direct step adds nothing.
    EXPECT_EQ(run(points), points * 3u * 32u);
    // Component 5 is left out because the reference run never writes scratch. The loop covers the
    // full pitch, so a write past the active points is caught too.
    for (std::uint32_t row = 2; row < 5; ++row) {
      for (std::uint32_t p = 0; p < kRunPitch; ++p) {
        const std::size_t i = row * kRunPitch + p;
        // The tolerance is relative because factor times product is rounded differently when the
        // product is stored first. Where the expected value is 0, it demands equality.
        EXPECT_NEAR(current_re[i], want_re[i], 1e-12 * std::abs(want_re[i])) << row << " " << p;
        EXPECT_NEAR(current_im[i], want_im[i], 1e-12 * std::abs(want_im[i])) << row << " " << p;
      }
    }
  }
  // Row 2 received 2 x (a b), then -1 x (a b) added: a b = 0.25 x 3 at point 0.
  EXPECT_EQ(current_re[2 * kRunPitch], 0.75);
}

TEST_F(DirectFanoutRun, OnePointWithACapabilityRunsTheFusedKernelAndOthersTheGenericPath) {
  const DirectIntrinsicScale scale{};
  const DirectFanoutCapability capability{fanout_test_fused_kernel, &scale};
  fanout_test_fused_calls = 0;
  // The kernel replaces scratch and scatter for the class, so the count of scattered data is 0.
  EXPECT_EQ(run(1, &capability), 0u);
  EXPECT_EQ(fanout_test_fused_calls, 1);
  EXPECT_EQ(current_re[5 * kRunPitch], 7.0);  // no scratch row written
  // Two points fall back to the generic path even though a capability is given, and the call
  // counter stays at 1.
  EXPECT_EQ(run(2, &capability), 2u * 3u * 32u);
  EXPECT_EQ(fanout_test_fused_calls, 1);
}

TEST_F(DirectFanoutRun, BrokenProgramsAndFailingExecutorsAreRefused) {
  // -0.0 == 0.0 holds in C++, so this refusal shows that unity is checked down to the sign of the
  // zero.
  factor_im[4] = -0.0;
  EXPECT_EQ(outcome_of([&] { run(2); }), integrity("direct fanout private exact factor is not complex unity"));
  factor_im[4] = 0.0;
  // With one private row, first row 4 describes component 4 alone, while the program still writes
  // its scratch to component 5.
  program.private_first_row = 4;
  EXPECT_EQ(outcome_of([&] { run(2); }),
            integrity("direct fanout scratch range is outside its private current arena"));
  program.private_first_row = 5;
  // The table has factors 0 to 4, so 5 is one past its end. Each fault in this test is undone
  // before the next, so that an earlier check does not answer for a later one.
  program.bundles[0].exact_factor = 5;
  EXPECT_EQ(outcome_of([&] { run(2); }), integrity("direct fanout scatter factor is out of bounds"));
  program.bundles[0].exact_factor = 1;
  // Nine points do not fit a pitch of 8 and would run into the next component.
  EXPECT_EQ(outcome_of([&] { run(kRunPitch + 1); }),
            test::failure(ErrorKind::Internal, "direct fanout point count: internal invariant violated"));
  // Row 3 belongs to the direct step, so the class is evaluated without trouble and the status
  // comes from the step after it.
  rows[3].parent0 = 99;
  EXPECT_EQ(outcome_of([&] { run(2); }),
            test::failure(ErrorKind::Evaluation, "direct recurrence Contribution executor 0 returned status 5"));
}

}  // namespace
}  // namespace trindle
