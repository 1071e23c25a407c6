/*
 * Checks how analyze_direct_fanout cuts a group of contribution rows into steps: neighbouring rows
 * that share their inputs become one class of a fanout step, while rows left on their own go to
 * direct steps. Each test builds a FanoutAnalysisFixture, may edit its tables, and then calls
 * analyze(), which assembles the input again so that the edits count. step_shapes reduces a
 * program to pairs that compare in one assertion, and outcome_of turns a refusal into a value
 * comparable with integrity(message). The cases cover class splitting, batch size, domain
 * boundaries and rejected input.
 */
#include "recurrence/direct_plan/fanout_analysis.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::outcome_of;

// One contribution group of executor 0 over `rows`, writing two-component currents of stage 1
// at bases 100, 102, ...
struct FanoutAnalysisFixture {
  std::vector<DirectCurrentRow> currents;
  std::vector<DirectContributionRow> rows;
  std::vector<DirectRowGroup> groups;
  // Indexed by executor: executor 0 writes 2 destination components and has kind 0, the kind that
  // lets rows with different exact factors share a class.
  std::vector<DirectContributionMetadata> metadata{{2, 0}};
  std::vector<FusedContributionDescriptor> fused;

  explicit FanoutAnalysisFixture(std::vector<DirectContributionRow> contribution_rows)
      : rows(std::move(contribution_rows)) {
    for (std::uint32_t k = 0; k < 200; ++k) {
      DirectCurrentRow current;
      current.node_kind = DirectNodeKind::Propagated;
      current.stage = 1;
      // Bases run from 100 to 498 in steps of 2, so an odd destination such as 101 matches no
      // current.
      current.component_base = 100 + 2 * k;
      current.component_count = 2;
      currents.push_back(current);
    }
    DirectRowGroup group;
    group.stage = 1;
    group.role = DirectExecutorRole::Contribution;
    group.executor = 0;
    // The count is taken once, here. A test may edit rows in place afterwards, but rows added
    // later would stay outside the group.
    group.row_count = static_cast<std::uint32_t>(rows.size());
    groups.push_back(group);
  }

  // The trailing numbers are limits that the tests rely on: 600 is the first private row and so
  // the end of the parent components, 8 bounds the momentum forms, and 5 is the exact factor given
  // to private rows.
  DirectFanoutAnalysisInput input() const {
    return {currents, rows, groups, metadata, fused, 600, 8, 5};
  }
  DirectFanoutProgram analyze() const { return analyze_direct_fanout(input()); }
};

// Fixes parent1 at 2 and the momenta at 0 and 1, so two rows fall into different classes only
// through the arguments given here or a later edit.
DirectContributionRow analysis_row(std::uint32_t parent0, std::uint32_t destination, std::uint32_t factor = 0,
                                   std::uint32_t domain = 0, std::uint32_t flags = 0) {
  return {parent0, 2, 0, 1, destination, factor, domain, flags};
}

// The second number depends on the kind: classes for a fanout step, covered rows for a direct
// step. {Fanout, 1} may therefore stand for two or more rows.
std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>> step_shapes(const DirectFanoutProgram& program) {
  std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>> shapes;
  for (const DirectFanoutStep& step : program.steps) {
    shapes.emplace_back(step.kind, step.kind == DirectFanoutStepKind::Fanout ? step.class_count : step.covered_row_count);
  }
  return shapes;
}

constexpr auto kFanoutStep = DirectFanoutStepKind::Fanout;
constexpr auto kDirectStep = DirectFanoutStepKind::Direct;

TEST(DirectFanoutAnalysis, ClassesFollowParentsMomentaReuseFlagsAndFactorKind) {
  // Rows 0 and 1 differ only in destination; row 2 has another parent.
  FanoutAnalysisFixture split({analysis_row(0, 100), analysis_row(0, 102), analysis_row(4, 104)});
  const DirectFanoutProgram program = split.analyze();
  EXPECT_EQ(step_shapes(program), (std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>>{{kFanoutStep, 1},
                                                                                                {kDirectStep, 1}}));
  EXPECT_EQ(program.steps[0].covered_row_count, 2u);
  EXPECT_EQ(program.steps[1].covered_row_start, 2u);
  ASSERT_EQ(program.groups.size(), 1u);
  // In order: first row 0, first step 0, executor 0, 3 rows, 2 steps, stage 1.
  EXPECT_EQ(program.groups[0], (DirectFanoutGroup{0, 0, 0, 3, 2, 1}));
  EXPECT_EQ(program.private_first_row, 600u);
  // One class times two components needs two scratch rows; the direct step needs none.
  EXPECT_EQ(program.private_row_count, 2u);
  EXPECT_EQ(program.private_exact_factor, std::optional<std::uint32_t>(5));

  // A certified-reuse row never joins, even with identical parents and momenta.
  FanoutAnalysisFixture reuse({analysis_row(0, 100), analysis_row(0, 102, 0, 0, kDirectContributionCertifiedReuse)});
  EXPECT_EQ(step_shapes(reuse.analyze()),
            (std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>>{{kDirectStep, 2}}));

  // Kind 1 splits by exact factor (and keeps the representative's); kind 0 does not.
  FanoutAnalysisFixture factors({analysis_row(0, 100, 1), analysis_row(0, 102, 3)});
  EXPECT_EQ(step_shapes(factors.analyze()),
            (std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>>{{kFanoutStep, 1}}));
  factors.metadata[0].kind = 1;
  const DirectFanoutProgram kind1 = factors.analyze();
  EXPECT_EQ(step_shapes(kind1), (std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>>{{kDirectStep, 2}}));
  // With no fanout step left, nothing is computed with the private factor, so none is reported.
  EXPECT_FALSE(kind1.private_exact_factor.has_value());
}

TEST(DirectFanoutAnalysis, SingleRowClassesMergeAndBatchesHoldSixtyFourClasses) {
  FanoutAnalysisFixture singles({analysis_row(0, 100), analysis_row(2, 102), analysis_row(4, 104)});
  EXPECT_EQ(step_shapes(singles.analyze()),
            (std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>>{{kDirectStep, 3}}));

  std::vector<DirectContributionRow> rows;
  for (std::uint32_t k = 0; k < 65; ++k) {
    // Each pair shares parent0 = 2k and so forms a class of two rows. The last pair, k = 64,
    // writes bases 356 and 358, still inside the fixture's currents.
    rows.push_back(analysis_row(2 * k, 100 + 4 * k));
    rows.push_back(analysis_row(2 * k, 102 + 4 * k));
  }
  FanoutAnalysisFixture batches(rows);
  const DirectFanoutProgram program = batches.analyze();
  EXPECT_EQ(step_shapes(program), (std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>>{{kFanoutStep, 64},
                                                                                                {kFanoutStep, 1}}));
  // The first step takes 64 classes of 2 rows, rows 0 to 127, so the 65th class starts at row 128.
  EXPECT_EQ(program.steps[1].covered_row_start, 128u);
  // Scratch is sized for the largest step, 64 classes x 2 components = 128, and reused by the next
  // one; adding up the steps would give 130.
  EXPECT_EQ(program.private_row_count, 128u);
}

TEST(DirectFanoutAnalysis, StepsEndAtSelectorDomainSegmentEnds) {
  // Single-row classes in domains 3 and 4: one direct step per domain, so the rows of domain 3
  // alone select whole steps.
  FanoutAnalysisFixture fixture({analysis_row(0, 100, 0, 3), analysis_row(2, 102, 0, 3), analysis_row(4, 104, 0, 4),
                                 analysis_row(4, 106, 0, 4)});
  // Rows 2 and 3 have the same parents, so without a different momentum they would form a class
  // and give a fanout step.
  fixture.rows[3].momentum0 = 2;
  const DirectFanoutProgram program = fixture.analyze();
  EXPECT_EQ(step_shapes(program), (std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>>{{kDirectStep, 2},
                                                                                                {kDirectStep, 2}}));
  DirectRowGroup sector_d = fixture.groups[0];
  sector_d.row_count = 2;
  // The span points into program.steps, so program has to outlive it.
  const std::span<const DirectFanoutStep> selected = select_fanout_steps(program, sector_d);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].covered_row_count, 2u);

  // A class never crosses a segment end either.
  FanoutAnalysisFixture classes({analysis_row(0, 100, 0, 3), analysis_row(0, 102, 0, 3), analysis_row(0, 104, 0, 4),
                                 analysis_row(0, 106, 0, 4)});
  EXPECT_EQ(step_shapes(classes.analyze()),
            (std::vector<std::pair<DirectFanoutStepKind, std::uint32_t>>{{kFanoutStep, 1}, {kFanoutStep, 1}}));
}

TEST(DirectFanoutAnalysis, RefusesRowsTheExecutorCannotServe) {
  FanoutAnalysisFixture absent({analysis_row(0, 100), analysis_row(0, 101)});
  EXPECT_EQ(outcome_of([&] { absent.analyze(); }), integrity("direct fanout contribution destination current is absent"));

  FanoutAnalysisFixture other_stage({analysis_row(0, 100)});
  // The base 100 exists, but in stage 1; the lookup has to match the stage as well as the base.
  other_stage.groups[0].stage = 2;
  EXPECT_EQ(outcome_of([&] { other_stage.analyze(); }),
            integrity("direct fanout contribution destination current is absent"));

  FanoutAnalysisFixture width({analysis_row(0, 100)});
  width.metadata[0].destination_components = 4;
  EXPECT_EQ(outcome_of([&] { width.analyze(); }),
            integrity("direct contribution executor 0 declares 4 destination components, expected 2"));

  FanoutAnalysisFixture unauthenticated({analysis_row(0, 100)});
  unauthenticated.metadata[0].kind = DirectContributionMetadata::kNone;
  EXPECT_EQ(outcome_of([&] { unauthenticated.analyze(); }),
            integrity("direct contribution executor 0 has no authenticated execution metadata"));

  FanoutAnalysisFixture beyond({analysis_row(0, 100)});
  beyond.groups[0].row_count = 2;
  EXPECT_EQ(outcome_of([&] { beyond.analyze(); }), integrity("direct fanout row-group range is out of bounds"));

  FanoutAnalysisFixture fused({analysis_row(0, 100)});
  // A descriptor for executor 0 switches on the extra checks of parent spans and momentum forms.
  // Both parents are 4 components wide here, so parent1 = 2 reads components 2 to 5.
  fused.fused.resize(1);
  fused.fused[0].kind = FusedContributionDescriptor::kColorOrdered;
  fused.fused[0].left_width = 4;
  fused.fused[0].right_width = 4;
  EXPECT_NO_THROW(fused.analyze());
  // 597 + 4 = 601 runs one component past the limit of 600.
  fused.rows[0].parent1 = 597;
  EXPECT_EQ(outcome_of([&] { fused.analyze(); }),
            integrity("direct fused fanout parent component span is incompatible with its intrinsic"));
  fused.rows[0].parent1 = 2;
  // Valid forms are 0 to 7, so 8 is the first one refused. Parent1 goes back to 2 first, or the
  // span check would still fail.
  fused.rows[0].momentum1 = 8;
  EXPECT_EQ(outcome_of([&] { fused.analyze(); }),
            integrity("direct fused fanout momentum forms are incompatible with its intrinsic"));
  // momentum1 is still 8: the fused-pair kind accepts a row whose momentum form the color-ordered
  // kind refuses.
  fused.fused[0].kind = FusedContributionDescriptor::kFusedPair;
  EXPECT_NO_THROW(fused.analyze());
}

}  // namespace
}  // namespace trindle
