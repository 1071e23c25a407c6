/*
 * Checks three fused fanout kernels, each of which applies one contribution to many destinations,
 * against the plain row executors and against their own baseline instruction set. A run names a
 * range of rows and a range of bundles, and a bundle names a range of rows together with the
 * factor they take. The first two tests fill an arena with random values, copy it so that both
 * sides start from equal contents, run both and compare the current components. The last two pass
 * bad references, momenta, scales or destinations and pin down which error is reported.
 */
#include "direct_arena/fused_fanout.hpp"

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/lane_isa.hpp"
#include "direct_arena/executor_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Cx;
using test::ExecutorArena;
using test::failure;
using test::ok;
using test::Outcome;

// Pairs a fused kernel with the row executor that serves as its reference. parent0 is the
// component where the first parent starts; the second parent is fixed at 4 by fanout_row.
struct FusedCase {
  const char* name;
  FusedFanoutKernel kernel;
  DirectExecutorFn rows;
  std::uint32_t parent0;
  // Also the number of components compared for exact negation, 4 for a vector result and 6 for a
  // tensor.
  std::uint32_t destination_components;
};

// A single point: vectors at 0 and 4, a tensor at 8, destinations from 14 in steps of 6.
std::vector<FusedCase> fused_cases() {
  // The tensor fills components 8 to 13. Five destinations of 6 end at 14 + 5 * 6 = 44, the
  // component count of the arenas in the first two tests. A four-component result leaves the last
  // two components of its slot untouched.
  return {{"color-ordered three-vector", fused_color_ordered_three_vector_fanout,
           execute_color_ordered_three_vector_rows, 0, 4},
          {"antisymmetric tensor-vector", fused_antisymmetric_tensor_vector_fanout,
           execute_antisymmetric_tensor_vector_rows, 8, 4},
          {"vector wedge vector", fused_vector_wedge_vector_fanout, execute_vector_wedge_vector_rows, 0, 6}};
}

// Rows use momentum planes 0 and 1 and carry factor index 0. For the fused kernels the factor
// comes from the bundle, so the row's own index matters only to the row executor. A flag of 1
// overwrites the destination, 0 adds to it.
DirectContributionRow fanout_row(std::uint32_t parent0, std::uint32_t destination, std::uint32_t flags) {
  return {parent0, 4, 0, 1, destination, 0, 0, flags};
}

// The complex scale 0.5 + 1.25i; with both parts nonzero, a mix-up of real and imaginary terms
// changes the result.
constexpr DirectIntrinsicScale kFusedScale{1, 0, 0.5, 1.25};

TEST(FusedFanout, EqualsTheRowExecutorOnEveryDestination) {
  for (const FusedCase& c : fused_cases()) {
    SCOPED_TRACE(c.name);
    ExecutorArena initial(1, 44, 1, 2);
    initial.randomize(41);
    initial.set_factor(0, 1.0);
    initial.set_factor(1, -1.0);
    initial.set_factor(2, Cx(0.0, 2.5));
    initial.set_factor(3, Cx(-0.75, 0.0));
    // One run of six rows in four bundles (factors 1, -1, 2.5 i, -0.75 + 0.3 i); the last bundle's two
    // rows add into one destination.
    initial.set_factor(4, Cx(-0.75, 0.3));
    const std::vector<DirectContributionRow> rows = {
        fanout_row(c.parent0, 14, 1), fanout_row(c.parent0, 20, 0), fanout_row(c.parent0, 26, 1),
        fanout_row(c.parent0, 32, 0), fanout_row(c.parent0, 38, 0), fanout_row(c.parent0, 38, 0)};
    const std::vector<FusedFanoutBundle> bundles = {{0, 2, 0}, {2, 1, 1}, {3, 1, 2}, {4, 2, 4}};
    // The run starts at row 0 and bundle 0 and spans 6 rows and 4 bundles.
    const std::vector<FusedFanoutRun> runs = {{0, 0, 6, 0, 4}};
    ExecutorArena fused = initial;
    c.kernel(kFusedScale, fused.workspace(), fused.momentum_view(), fused.parameters(), fused.factors(),
             {rows.data(), rows.size(), runs.data(), runs.size(), bundles.data(), bundles.size()});

    // The row executor with each row carrying its bundle's factor.
    ExecutorArena by_rows = initial;
    std::vector<DirectContributionRow> factored = rows;
    // The bundles written out per row: rows 0 and 1 take factor 0, row 2 factor 1, row 3 factor 2,
    // rows 4 and 5 factor 4. Keep this in step with the bundle list.
    const std::uint32_t row_factors[] = {0, 0, 1, 2, 4, 4};
    for (std::size_t r = 0; r < rows.size(); ++r) factored[r].exact_factor = row_factors[r];
    ASSERT_EQ(c.rows(const_cast<DirectIntrinsicScale*>(&kFusedScale), factored.data(), factored.size(), 1,
                     by_rows.workspace(), by_rows.momentum_view(), by_rows.parameters(), by_rows.factors()),
              0);
    // Covers the whole arena, so a changed parent or a write past a four-component result fails
    // too.
    for (std::uint32_t comp = 0; comp < 44; ++comp) {
      EXPECT_TRUE(test::near_complex(fused.current(comp, 0), by_rows.current(comp, 0))) << comp;
    }
    // Factor 1 writes scale x V itself; -1 its exact negation.
    for (std::uint32_t d = 0; d < c.destination_components; ++d) {
      // Exact equality holds only because the rows at 14 and 26 both overwrite; an adding row
      // would keep its random starting value.
      EXPECT_EQ(fused.current(26 + d, 0), -fused.current(14 + d, 0)) << d;
    }
  }
}

TEST(FusedFanout, EveryInstructionSetGivesTheBaselineBitsAtEveryPitch) {
  // Two runs, the second reading what the first wrote, through every factor case, at pitch 1 (the
  // packed layout) and at a wider pitch.
  for (const FusedCase& c : fused_cases()) {
    for (const std::uint32_t pitch : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pitch " << pitch);
      ExecutorArena initial(pitch, 44, 1, 2);
      initial.randomize(43);
      const Cx factor_values[] = {1.0, -1.0, Cx(0.0, 2.5), Cx(-0.75, 0.0), Cx(-0.75, 0.3)};
      for (std::uint32_t f = 0; f < 5; ++f) initial.set_factor(f, factor_values[f]);
      // The last two rows read parent 14, the destination of the first row, so they belong to a
      // different run from the first four.
      const std::vector<DirectContributionRow> rows = {
          fanout_row(c.parent0, 14, 1), fanout_row(c.parent0, 20, 0), fanout_row(c.parent0, 26, 1),
          fanout_row(c.parent0, 32, 0), fanout_row(14, 38, 0),        fanout_row(14, 38, 0)};
      const std::vector<FusedFanoutBundle> bundles = {{0, 2, 0}, {2, 1, 1}, {3, 1, 2}, {4, 2, 4}};
      // Bundle row starts count from the beginning of the row list, not of the run: the second
      // run's only bundle starts at row 4.
      const std::vector<FusedFanoutRun> runs = {{0, 0, 4, 0, 3}, {4, 3, 2, 0, 1}};
      const FusedFanoutView view{rows.data(), rows.size(), runs.data(), runs.size(), bundles.data(), bundles.size()};
      ExecutorArena baseline = initial;
      {
        // The forced set lasts until the end of this block, so the loop below starts without it.
        const ScopedLaneIsa forced(LaneIsa::baseline);
        c.kernel(kFusedScale, baseline.workspace(), baseline.momentum_view(), baseline.parameters(),
                 baseline.factors(), view);
      }
      for (const LaneIsa isa : {LaneIsa::avx2, LaneIsa::avx512}) {
        // Sets the machine lacks are passed over, so the comparisons made depend on the host.
        if (!lane_isa_available(isa)) continue;
        ExecutorArena arena = initial;
        {
          const ScopedLaneIsa forced(isa);
          c.kernel(kFusedScale, arena.workspace(), arena.momentum_view(), arena.parameters(), arena.factors(), view);
        }
        for (std::size_t i = 0; i < arena.current_re.size(); ++i) {
          // Comparing bit patterns tells 0.0 from -0.0, which == would treat as equal. The loop
          // runs over the full storage, including the slots a wider pitch adds.
          ASSERT_EQ(std::bit_cast<std::uint64_t>(arena.current_re[i]),
                    std::bit_cast<std::uint64_t>(baseline.current_re[i]))
              << "set " << static_cast<int>(isa) << " real " << i;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(arena.current_im[i]),
                    std::bit_cast<std::uint64_t>(baseline.current_im[i]))
              << "set " << static_cast<int>(isa) << " imaginary " << i;
        }
      }
    }
  }
}

TEST(FusedFanout, RunAndBundleReferencesAreChecked) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // With six components each, the destinations end at 20 + 6 = 26, exactly the arena size below.
  const std::vector<DirectContributionRow> rows = {fanout_row(0, 14, 1), fanout_row(0, 20, 1)};
  struct ReferenceCase {
    const char* what;
    std::vector<FusedFanoutRun> runs;
    std::vector<FusedFanoutBundle> bundles;
    Outcome outcome;
  };
  // Each failing entry breaks one rule. Starting at kMax with 2 rows wraps past 64 bits, while
  // starting at row 1 with 2 rows ends at 3, beyond the 2 present. Entries marked "even without"
  // fix the order of checks: an empty row range is refused before a run without bundles is
  // skipped, and an absent factor before the bundle's row count matters.
  const ReferenceCase cases[] = {
      {"valid", {{0, 0, 2, 0, 1}}, {{0, 2, 0}}, ok()},
      {"no runs", {}, {}, ok()},
      {"a run without bundles is skipped", {{0, 0, 2, 0, 0}}, {}, ok()},
      {"row range overflowing", {{kMax, 0, 2, 0, 1}}, {{0, 2, 0}},
       failure(ErrorKind::Integrity, "fused fanout row range overflows usize")},
      {"row range outside", {{1, 0, 2, 0, 1}}, {{0, 2, 0}},
       failure(ErrorKind::Integrity, "fused fanout row range is out of bounds")},
      {"a run without rows, even without bundles", {{0, 0, 0, 0, 0}}, {},
       failure(ErrorKind::Integrity, "fused fanout run has no representative row")},
      {"bundle range overflowing", {{0, kMax, 2, 0, 1}}, {{0, 2, 0}},
       failure(ErrorKind::Integrity, "fused fanout bundle range overflows usize")},
      {"bundle range outside", {{0, 0, 2, 0, 2}}, {{0, 2, 0}},
       failure(ErrorKind::Integrity, "fused fanout bundle range is out of bounds")},
      {"an absent factor, even without rows", {{0, 0, 2, 0, 1}}, {{0, 0, kDirectRowAbsent}},
       failure(ErrorKind::Integrity, "fused contribution fanout requires an explicit destination factor")},
      {"factor equal to the count", {{0, 0, 2, 0, 1}}, {{0, 2, 8}},
       failure(ErrorKind::Integrity, "fused contribution fanout factor is out of bounds")},
      {"bundle rows overflowing", {{0, 0, 2, 0, 1}}, {{kMax, 2, 0}},
       failure(ErrorKind::Integrity, "fused fanout bundle row range overflows usize")},
      {"bundle rows outside", {{0, 0, 2, 0, 1}}, {{1, 2, 0}},
       failure(ErrorKind::Integrity, "fused fanout bundle row range is out of bounds")},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExecutorArena arena(1, 26, 1, 2);
    arena.randomize(12);
    const ExecutorArena initial = arena;
    EXPECT_EQ(test::outcome_of([&] {
                fused_vector_wedge_vector_fanout(kFusedScale, arena.workspace(), arena.momentum_view(),
                                                 arena.parameters(), arena.factors(),
                                                 {rows.data(), rows.size(), c.runs.data(), c.runs.size(),
                                                  c.bundles.data(), c.bundles.size()});
              }),
              c.outcome);
    // A refused call must leave the real parts of the currents as they were, so a bad reference
    // has to be found before anything is written.
    if (c.outcome != ok()) {
      EXPECT_EQ(arena.current_re, initial.current_re);
    }
  }
}

TEST(FusedFanout, MomentaAreCheckedBeforeTheScaleAndIndicesAreInvariants) {
  ExecutorArena arena(1, 26, 1, 2);
  arena.randomize(13);
  const std::vector<DirectContributionRow> rows = {fanout_row(0, 14, 1)};
  const std::vector<FusedFanoutRun> runs = {{0, 0, 1, 0, 1}};
  const std::vector<FusedFanoutBundle> bundles = {{0, 1, 0}};
  const FusedFanoutView view{rows.data(), rows.size(), runs.data(), runs.size(), bundles.data(), bundles.size()};
  // The nonzero second field marks the scale as unavailable; its value would otherwise be an
  // ordinary 1.
  const DirectIntrinsicScale unavailable{1, 2, 1.0, 0.0};
  DirectMomentumView three = arena.momentum_view();
  three.lorentz_component_count = 3;
  // Both the momenta and the scale are bad here, so the error returned shows which check comes
  // first.
  EXPECT_EQ(test::outcome_of([&] {
              fused_color_ordered_three_vector_fanout(unavailable, arena.workspace(), three, arena.parameters(),
                                                      arena.factors(), view);
            }),
            failure(ErrorKind::Evaluation,
                    "color-ordered fused fanout requires four-component momenta at the arena point stride"));
  // The other kernels do not read momenta; the scale is then refused.
  EXPECT_EQ(test::outcome_of([&] {
              fused_vector_wedge_vector_fanout(unavailable, arena.workspace(), three, arena.parameters(),
                                               arena.factors(), view);
            }),
            failure(ErrorKind::Evaluation, "fused contribution fanout scale is unavailable"));
  // A destination the compiled group promised inside the arena, but is not.
  const std::vector<DirectContributionRow> outside = {fanout_row(0, 22, 1)};
  // Destination 22 lies inside the 26 components, but the wedge needs six and would end at 28. A
  // four-component result would just fit, so the case depends on this kernel. The error kind is
  // Internal, unlike the Integrity errors for bad runs and bundles.
  EXPECT_EQ(test::outcome_of([&] {
              fused_vector_wedge_vector_fanout(kFusedScale, arena.workspace(), arena.momentum_view(),
                                               arena.parameters(), arena.factors(),
                                               {outside.data(), 1, runs.data(), 1, bundles.data(), 1});
            }),
            failure(ErrorKind::Internal, "fused fanout destination components: internal invariant violated"));
}

}  // namespace
}  // namespace trindle
