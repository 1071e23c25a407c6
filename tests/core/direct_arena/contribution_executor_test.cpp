/*
 * Checks the direct-arena contribution executors against textbook formulas computed from the same
 * random arena, and checks which status each bad call returns. A table of five intrinsic cases
 * drives most tests: each case pairs an executor with a function giving its expected value, and
 * the tests run rows through it on copies of one starting arena so results can be compared point
 * by point. Textbook values are compared within a tolerance, while two ways of running the same
 * rows must agree exactly. Later tests replay longer row lists at one point under each available
 * lane set, where rows read and add to what earlier rows wrote, so row order matters. The last
 * test runs contribution, finalization, closure, source, fused and interaction-program calls
 * together and requires no heap use.
 */
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/executor_fixture.hpp"
#include "direct_arena/fused_fanout.hpp"
#include "direct_arena/interaction_program.hpp"
#include "direct_arena/source_executors.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/kernel_targets.hpp"
#include "arena_plan/direct_rows.hpp"
#include "support/heap_meter.hpp"

namespace trindle {
namespace {

using test::Cx;
using test::CxVec;
using test::ExecutorArena;

// Parent 0 at component 0 (up to 6 components), parent 1 at 6, the destination at 10; two momentum
// planes; 9 points on a pitch of 16.
constexpr std::uint32_t kContributionPitch = 16;
constexpr std::uint32_t kContributionPoints = 9;
constexpr std::uint32_t kParent0 = 0, kParent1 = 6, kDestination = 10;

// One row of the table the tests loop over. A test must call prepare on the arena before it
// compares with value, because a case may compute its value from the vectors that prepare used and
// not from the arena.
struct IntrinsicCase {
  const char* name;
  DirectExecutorFn executor;
  // How many components are written from the destination on: 4 for vectors, 6 for the wedge, 2 for
  // Weyl spinors. The tests use it both to compare results and to know where nothing may change.
  int destination_components;
  // The value V of the parents at a point, from the textbook formula.
  std::function<std::vector<Cx>(const ExecutorArena&, std::uint32_t)> value;
  // Prepares parent 0 (the tensor-vector parent is the wedge of two random vectors).
  std::function<void(ExecutorArena&)> prepare = [](ExecutorArena&) {};
};

// The tensor-vector cases build parent 0 as W(X, Y) from these vectors at each point.
CxVec wedge_x(std::uint32_t point) { return {Cx(0.3, point), Cx(-1, 0.2), Cx(0.5, -0.7), Cx(point * 0.1, 1)}; }
CxVec wedge_y(std::uint32_t point) { return {Cx(1, -0.4), Cx(0.2, point * 0.3), Cx(-0.9, 0.1), Cx(0.6, -point)}; }

// Adding an entry here puts an executor through the textbook, one-point and status tests that loop
// over the table. An entry has to work with parents of up to 6 components at 0 and 4 at 6, and
// with at most 6 destination components, since 10 + 6 fills the 16-component arena.
std::vector<IntrinsicCase> intrinsic_cases() {
  return {
      {"color-ordered three-vector", execute_color_ordered_three_vector_rows, 4,
       [](const ExecutorArena& a, std::uint32_t j) {
         const CxVec v = test::textbook_three_vector(a.object<4>(kParent0, j), a.object<4>(kParent1, j),
                                                     a.momentum(0, j), a.momentum(1, j));
         return std::vector<Cx>(v.begin(), v.end());
       }},
      {"antisymmetric tensor-vector", execute_antisymmetric_tensor_vector_rows, 4,
       [](const ExecutorArena& a, std::uint32_t j) {
         // Parent 0 is rebuilt from wedge_x and wedge_y, not read from the arena, so this holds
         // only once the prepare step below has stored their wedge. Parent 1 does come from the
         // arena.
         const CxVec v = test::textbook_wedge_contraction(wedge_x(j), wedge_y(j), a.object<4>(kParent1, j));
         return std::vector<Cx>(v.begin(), v.end());
       },
       [](ExecutorArena& a) {
         // Fills the whole pitch, not just the 9 points in use, so that no point is left with a
         // random tensor. Components 0 to 5 are replaced and parent 1, starting at 6, keeps its
         // random values.
         for (std::uint32_t j = 0; j < a.pitch; ++j) {
           const auto w = test::textbook_wedge(wedge_x(j), wedge_y(j));
           for (int c = 0; c < 6; ++c) a.set_current(kParent0 + c, j, w[c]);
         }
       }},
      {"vector wedge vector", execute_vector_wedge_vector_rows, 6,
       [](const ExecutorArena& a, std::uint32_t j) {
         const auto w = test::textbook_wedge(a.object<4>(kParent0, j), a.object<4>(kParent1, j));
         return std::vector<Cx>(w.begin(), w.end());
       }},
      {"weyl vector to weyl a", execute_weyl_vector_to_weyl_a_rows, 2,
       [](const ExecutorArena& a, std::uint32_t j) {
         // The vector is parent 1 and the two-component spinor is parent 0, so the arguments swap
         // places here. The a and b forms differ only in the last argument, -1 here and +1 below.
         const auto chi = test::textbook_weyl(a.object<4>(kParent1, j), a.object<2>(kParent0, j), -1.0);
         return std::vector<Cx>(chi.begin(), chi.end());
       }},
      {"weyl vector to weyl b", execute_weyl_vector_to_weyl_b_rows, 2,
       [](const ExecutorArena& a, std::uint32_t j) {
         const auto chi = test::textbook_weyl(a.object<4>(kParent1, j), a.object<2>(kParent0, j), +1.0);
         return std::vector<Cx>(chi.begin(), chi.end());
       }},
  };
}

// Reads components from 0 and from 6 with momentum planes 0 and 1, writes from 10 and multiplies
// by factor 3. Expected values elsewhere use factor(3) for that reason, so a change to the index
// here must be made there too.
DirectContributionRow contribution_row(std::uint32_t flags) {
  return {kParent0, kParent1, 0, 1, kDestination, 3, 0, flags};
}

// Kind 1: the constant times parameter 1.
constexpr DirectIntrinsicScale kParameterScale{1, 1, 0.7, -0.3};

// Applies a single row to the arena in place and returns the status. The executor signature takes
// a mutable context pointer, hence the const_cast on a scale that is declared const.
std::int32_t run_rows(const IntrinsicCase& c, ExecutorArena& arena, const DirectContributionRow& row,
                      std::uint64_t points, const DirectIntrinsicScale& scale = kParameterScale) {
  return c.executor(const_cast<DirectIntrinsicScale*>(&scale), &row, 1, points, arena.workspace(),
                    arena.momentum_view(), arena.parameters(), arena.factors());
}

TEST(ContributionExecutors, EachIntrinsicEqualsItsTextbookValue) {
  for (const IntrinsicCase& c : intrinsic_cases()) {
    SCOPED_TRACE(c.name);
    ExecutorArena initial(kContributionPitch, 16, 1, 2);
    initial.randomize(17);
    c.prepare(initial);
    // The whole prefactor in front of V: parameter 1 times the constant 0.7 - 0.3i from
    // kParameterScale, times factor 3 from the row. It is taken from the untouched arena.
    const Cx k = Cx(initial.parameter_re[1], initial.parameter_im[1]) * Cx(0.7, -0.3) * initial.factor(3);

    // Flags bit 0 clear adds k V to what the destination holds; set, it writes k V.
    ExecutorArena added = initial, written = initial;
    // An ASSERT stops the test at a bad status, since comparing planes after a refused call would
    // only bury the real failure under many more.
    ASSERT_EQ(run_rows(c, added, contribution_row(0), kContributionPoints), 0);
    ASSERT_EQ(run_rows(c, written, contribution_row(kDirectContributionOverwrite), kContributionPoints), 0);
    for (std::uint32_t j = 0; j < kContributionPoints; ++j) {
      // The parents are read from the initial arena, so the expected value does not depend on
      // anything the executor wrote.
      const std::vector<Cx> v = c.value(initial, j);
      for (int d = 0; d < c.destination_components; ++d) {
        EXPECT_TRUE(test::near_complex(written.current(kDestination + d, j), k * v[d])) << "point " << j << " " << d;
        EXPECT_TRUE(test::near_complex(added.current(kDestination + d, j), initial.current(kDestination + d, j) + k * v[d]))
            << "point " << j << " " << d;
      }
    }
    // Points past the count and every other component are untouched.
    for (std::uint32_t comp = 0; comp < 16; ++comp) {
      for (std::uint32_t j = 0; j < kContributionPitch; ++j) {
        // For a four-component case this is components 10 to 13 at points 0 to 8, so component 14
        // at point 0 and component 10 at point 9 must both be unchanged.
        const bool written_here = comp >= kDestination && comp < kDestination + std::uint32_t(c.destination_components) &&
                                  j < kContributionPoints;
        if (!written_here) {
          // Exact equality is right here, because an untouched value is a plain copy of the
          // initial one.
          EXPECT_EQ(written.current(comp, j), initial.current(comp, j));
        }
      }
    }
    // Tiles of 1, 2 and 3 points give each point the bits of the 9-point tile.
    for (std::uint32_t points : {1u, 2u, 3u}) {
      ExecutorArena tile = initial;
      ASSERT_EQ(run_rows(c, tile, contribution_row(kDirectContributionOverwrite), points), 0);
      for (int d = 0; d < c.destination_components; ++d) {
        for (std::uint32_t j = 0; j < kContributionPitch; ++j) {
          // With 2 points, points 0 and 1 must equal the 9-point result exactly and points 2 to 15
          // must still hold the initial values. This catches a remainder loop that rounds
          // differently or writes past its count.
          const ExecutorArena& expected = j < points ? written : initial;
          EXPECT_EQ(tile.current(kDestination + d, j), expected.current(kDestination + d, j)) << points << " " << j;
        }
      }
    }
  }
}

// Chains two executors on one arena: the first call's destination at 10 is the second call's
// tensor parent. The zero has to be exact, so the two products in each wedge component must cancel
// without a rounding residue.
TEST(ContributionExecutors, AWedgeOfAVectorWithItselfIsZeroAndContractsToZero) {
  ExecutorArena arena(8, 16, 1, 1);
  arena.randomize(5);
  // Kind 0 uses the constant alone, with no parameter. With constant 1 and factor 0 set to 1, the
  // rows write V itself.
  const DirectIntrinsicScale scale{0, 0, 1.0, 0.0};
  arena.set_factor(0, 1.0);
  // W(X, X) at 10, then C(W, V) with V at 6 written to 0.
  const DirectContributionRow wedge{kParent1, kParent1, 0, 0, kDestination, 0, 0, kDirectContributionOverwrite};
  ASSERT_EQ(execute_vector_wedge_vector_rows(const_cast<DirectIntrinsicScale*>(&scale), &wedge, 1, 8,
                                             arena.workspace(), arena.momentum_view(), arena.parameters(),
                                             arena.factors()),
            0);
  // Components 10 to 15 hold the tensor, 6 to 9 the vector and 0 to 3 the result, so nothing that
  // is read is overwritten.
  const DirectContributionRow contraction{kDestination, kParent1, 0, 0, 0, 0, 0, kDirectContributionOverwrite};
  ASSERT_EQ(execute_antisymmetric_tensor_vector_rows(const_cast<DirectIntrinsicScale*>(&scale), &contraction, 1, 8,
                                                     arena.workspace(), arena.momentum_view(), arena.parameters(),
                                                     arena.factors()),
            0);
  for (std::uint32_t j = 0; j < 8; ++j) {
    for (int c = 0; c < 6; ++c) EXPECT_EQ(arena.current(kDestination + c, j), Cx(0.0)) << j << " " << c;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(std::abs(arena.current(c, j)), 0.0) << j << " " << c;
  }
}

// Each case changes one thing in a valid call, apart from the one that pairs a bad scale with a
// bad row to show which check comes first. The statuses are 0 for success, 1 for a null context, 2
// for an invalid call and 4 for an index out of range.
TEST(ContributionExecutors, StatusesInTheirOrder) {
  const DirectIntrinsicScale constant{0, 0, 1.0, 0.0};
  const DirectIntrinsicScale beyond{1, 2, 1.0, 0.0};  // the index equals the parameter count
  const DirectContributionRow good = contribution_row(kDirectContributionOverwrite);
  // Copies the valid row and applies one edit to the copy, so the cases cannot affect each other.
  const auto with = [&](auto edit) {
    DirectContributionRow row = good;
    edit(row);
    return row;
  };
  struct StatusCase {
    const char* what;
    DirectExecutorFn executor;
    const DirectIntrinsicScale* scale;
    std::vector<DirectContributionRow> rows;
    std::uint64_t points;
    // Changes the views after the arena has built them, which makes it possible to pass a null
    // plane or a mismatched pitch while the arena stays intact.
    std::function<void(DirectWorkspaceView&, DirectMomentumView&, DirectSplitPlanes&)> edit;
    std::int32_t status;
  };
  const auto views = [](DirectWorkspaceView&, DirectMomentumView&, DirectSplitPlanes&) {};
  const auto three_vector = execute_color_ordered_three_vector_rows;
  // The range limits follow from 16 components, 8 factors and 2 momentum planes. A four-component
  // parent at 12 covers 12 to 15 and fits, while one at 13 would need component 16. The
  // six-component wedge destination at 11 would also reach 16. Momentum checks belong to the
  // executors that use momenta, so the wedge accepts a view or row that the three-vector refuses.
  const StatusCase cases[] = {
      {"valid", three_vector, &constant, {good}, 9, views, 0},
      {"point count equal to the pitch", three_vector, &constant, {good}, 16, views, 0},
      {"null context", three_vector, nullptr, {good}, 9, views, 1},
      {"no rows", three_vector, &constant, {}, 9, views, 2},
      {"no points", three_vector, &constant, {good}, 0, views, 2},
      {"point count above the pitch", three_vector, &constant, {good}, 17, views, 2},
      {"null current plane", three_vector, &constant, {good}, 9,
       [](auto& w, auto&, auto&) { w.current_im = nullptr; }, 2},
      {"three Lorentz components", three_vector, &constant, {good}, 9,
       [](auto&, auto& m, auto&) { m.lorentz_component_count = 3; }, 2},
      {"momentum pitch differs", three_vector, &constant, {good}, 9,
       [](auto&, auto& m, auto&) { m.point_pitch = 8; }, 2},
      {"the wedge does not read momenta", execute_vector_wedge_vector_rows, &constant, {good}, 9,
       [](auto&, auto& m, auto&) { m.lorentz_component_count = 3; }, 0},
      {"null factor plane", three_vector, &constant, {good}, 9, [](auto&, auto&, auto& f) { f.re = nullptr; }, 2},
      // The scale fails before any row is looked at, even one that would give 2.
      {"parameter index equal to the count", three_vector, &beyond,
       {with([](auto& r) { r.parent1 = kDirectRowAbsent; })}, 9, views, 4},
      {"absent parent 1", three_vector, &constant, {with([](auto& r) { r.parent1 = kDirectRowAbsent; })}, 9, views, 2},
      {"absent momentum 1", three_vector, &constant, {with([](auto& r) { r.momentum1 = kDirectRowAbsent; })}, 9, views,
       2},
      {"the wedge takes any momentum", execute_vector_wedge_vector_rows, &constant,
       {with([](auto& r) { r.momentum1 = kDirectRowAbsent; })}, 9, views, 0},
      {"parent 0 outside", three_vector, &constant, {with([](auto& r) { r.parent0 = 13; })}, 9, views, 4},
      {"parent 0 at the last fit", three_vector, &constant, {with([](auto& r) { r.parent0 = 12; })}, 9, views, 0},
      {"parent 0 overflowing", three_vector, &constant, {with([](auto& r) { r.parent0 = 0xFFFFFFF0; })}, 9, views, 4},
      {"destination outside", execute_vector_wedge_vector_rows, &constant,
       {with([](auto& r) { r.destination = 11; })}, 9, views, 4},
      {"factor index equal to the count", three_vector, &constant, {with([](auto& r) { r.exact_factor = 8; })}, 9,
       views, 4},
      {"momentum plane equal to the count", three_vector, &constant, {with([](auto& r) { r.momentum0 = 2; })}, 9,
       views, 4},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh arena for each case, because the valid cases write to it.
    ExecutorArena arena(kContributionPitch, 16, 1, 2);
    arena.randomize(3);
    // Local copies of the views, so that an edit changes only what is passed to this call.
    DirectWorkspaceView workspace = arena.workspace();
    DirectMomentumView momenta = arena.momentum_view();
    DirectSplitPlanes factors = arena.factors();
    c.edit(workspace, momenta, factors);
    EXPECT_EQ(c.executor(const_cast<DirectIntrinsicScale*>(c.scale), c.rows.data(), c.rows.size(), c.points,
                         workspace, momenta, arena.parameters(), factors),
              c.status);
  }
}

// Rows are applied in order and there is no rollback: a caller that gets status 2 from the second
// row still finds the first row's result in the arena.
TEST(ContributionExecutors, RowsBeforeAFailingRowStayApplied) {
  ExecutorArena arena(kContributionPitch, 16, 1, 2);
  arena.randomize(9);
  // Kept for the expected value and taken before the call, which changes the arena.
  const ExecutorArena initial = arena;
  const DirectIntrinsicScale constant{0, 0, 1.0, 0.0};
  DirectContributionRow rows[2] = {contribution_row(kDirectContributionOverwrite), contribution_row(0)};
  rows[1].parent1 = kDirectRowAbsent;
  EXPECT_EQ(execute_color_ordered_three_vector_rows(const_cast<DirectIntrinsicScale*>(&constant), rows, 2,
                                                    kContributionPoints, arena.workspace(), arena.momentum_view(),
                                                    arena.parameters(), arena.factors()),
            2);
  // Point 4 stands for the 9 points. The scale is the constant 1, so only factor 3 multiplies the
  // textbook value, and the second row, which would have added to the same destination, must have
  // left no trace.
  const CxVec expected = test::textbook_three_vector(initial.object<4>(kParent0, 4), initial.object<4>(kParent1, 4),
                                                     initial.momentum(0, 4), initial.momentum(1, 4));
  for (int d = 0; d < 4; ++d) {
    EXPECT_TRUE(test::near_complex(arena.current(kDestination + d, 4), initial.factor(3) * expected[d]));
  }
}

// `count` rows over 64 components, parents below 40 and destinations from 40 on: rows 0 .. 3 write
// destinations 40, 46, 52, 58 and the later rows add to them again; factors and momentum planes
// vary by row.
std::vector<DirectContributionRow> rows_over_64_components(std::uint32_t count) {
  // Starting components stay at or below 30, so even a six-component parent ends by 35, below the
  // first destination. Destinations are 6 apart to fit the widest result, the last ending at 63.
  // Row 5, for example, reads 15 and 1 with momentum planes 1 and 0, adds to 46 and uses factor 5.
  std::vector<DirectContributionRow> rows;
  for (std::uint32_t r = 0; r < count; ++r) {
    // The first write to each of the four destinations replaces the random start value; rows from
    // 4 on must then add in order.
    const std::uint32_t flags = r < 4 ? kDirectContributionOverwrite : 0;
    rows.push_back({(3 * r) % 31, (5 * r + 7) % 31, r % 2, (r + 1) % 2, 40 + (r % 4) * 6, r % 8, 0, flags});
  }
  return rows;
}

// 19 such rows; rows 9 and 18 read a destination that the row before them wrote.
std::vector<DirectContributionRow> one_point_rows() {
  std::vector<DirectContributionRow> rows = rows_over_64_components(19);
  // Row 8 writes from 40 and row 9 now reads there while adding to 46; row 18 likewise reads 46,
  // written by row 17, and adds to 52. Running either pair side by side from the old values would
  // give a wrong result.
  rows[9].parent0 = rows[8].destination;
  rows[18].parent1 = rows[17].destination;
  return rows;
}

// How `point_zero_after` calls the rows: as the executor, or at a single point on the packed
// layout (pitch 1) as the executor or in its form given the rows' largest row.
enum class Call { executor, packed, bounded };

// The current planes at point 0 after `rows` at `points` points: in one call, or one call per row.
std::vector<double> point_zero_after(const IntrinsicCase& c, std::span<const DirectContributionRow> rows,
                                     std::uint32_t points, bool row_by_row, std::int32_t status = 0,
                                     Call how = Call::executor) {
  ExecutorArena arena(kContributionPitch, 64, 1, 2);
  // The fixed seed gives each call the same starting planes, which is what makes the returned
  // vectors comparable between calls.
  arena.randomize(29);
  // From here the arena holds a single point, so the packed and bounded forms must be called with
  // points equal to 1.
  if (how != Call::executor) arena = arena.point_alone(0);
  auto* scale = const_cast<DirectIntrinsicScale*>(&kParameterScale);
  const auto call = [&](std::span<const DirectContributionRow> some) {
    if (how == Call::bounded) {
      // The bound covers exactly the rows passed in this call, including a spoiled one, so it
      // changes with the span.
      const DirectContributionRow bound = contribution_rows_bound(some);
      // This form has no point count, since it is for one point, and takes the bound row after the
      // row count. The lookup returns null for executors without such a form, so it may be used
      // only with the built-in contribution executors.
      return contribution_executor_at_one_point(c.executor)(scale, some.data(), some.size(), &bound, arena.workspace(),
                                                            arena.momentum_view(), arena.parameters(),
                                                            arena.factors());
    }
    return c.executor(scale, some.data(), some.size(), points, arena.workspace(), arena.momentum_view(),
                      arena.parameters(), arena.factors());
  };
  if (row_by_row) {
    // Each single-row call must succeed, so the status argument is ignored in this mode and
    // callers pass only valid rows.
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(call(rows.subspan(r, 1)), 0);
  } else {
    EXPECT_EQ(call(rows), status);
  }
  // Real and imaginary parts alternate, giving 128 numbers for the 64 components. Parents are
  // included, so a stray write outside the destinations also shows up in a comparison.
  std::vector<double> planes;
  for (std::uint32_t comp = 0; comp < 64; ++comp) {
    planes.push_back(arena.current(comp, 0).real());
    planes.push_back(arena.current(comp, 0).imag());
  }
  return planes;
}

// A point alone has the bits it has among 9 points, whether its rows come in one call (several
// side by side under the wide sets, or one by one with the components as lanes on the packed
// layout, given the rows' largest row or not) or one call each, through shared destinations and
// rows that read what the row before wrote; a failing row, whichever check it fails, leaves the
// rows before it applied, the rest not.
TEST(ContributionExecutors, ManyRowsAtOnePointHaveTheBitsTheyHaveAmongOtherPoints) {
  const std::vector<DirectContributionRow> rows = one_point_rows();
  struct Failure {
    const char* name;
    void (*spoil)(DirectContributionRow&);
    std::int32_t status;
  };
  // Start component 63 fails for each of the executors, because even the narrowest operand, a
  // two-component spinor, would need component 64. Factor 8 is one past the last of the 8 factors.
  const Failure failures[] = {
      {"absent parent", [](DirectContributionRow& r) { r.parent1 = kDirectRowAbsent; }, kDirectStatusInvalidCall},
      {"parent past the planes", [](DirectContributionRow& r) { r.parent0 = 63; }, kDirectStatusOutOfRange},
      {"destination past the planes", [](DirectContributionRow& r) { r.destination = 63; }, kDirectStatusOutOfRange},
      {"factor past the factors", [](DirectContributionRow& r) { r.exact_factor = 8; }, kDirectStatusOutOfRange},
  };
  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    // Sets the machine does not support are skipped silently, so a pass covers only the sets
    // available where the test ran.
    if (!lane_isa_available(isa)) continue;
    const ScopedLaneIsa scoped(isa);
    for (const IntrinsicCase& c : intrinsic_cases()) {
      SCOPED_TRACE(std::string(c.name) + ", lane set " + std::to_string(static_cast<int>(isa)));
      // The reference is computed again under each lane set: the exact agreement is between ways
      // of calling within one set, not between different sets.
      const std::vector<double> batch = point_zero_after(c, rows, kContributionPoints, false);
      EXPECT_EQ(point_zero_after(c, rows, 1, false), batch);
      EXPECT_EQ(point_zero_after(c, rows, 1, true), batch);
      EXPECT_EQ(point_zero_after(c, rows, 1, false, 0, Call::packed), batch);
      EXPECT_EQ(point_zero_after(c, rows, 1, false, 0, Call::bounded), batch);
      for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // Twelve rows leave six valid ones after the spoiled row 5. If any of them were applied,
        // or if an earlier row were dropped, the planes would differ from those after rows 0 to 4.
        std::vector<DirectContributionRow> failing(rows.begin(), rows.begin() + 12);
        f.spoil(failing[5]);
        // The state to expect is built from the five good rows one call at a time, which does not
        // rely on the failure handling under test.
        const std::vector<double> before = point_zero_after(c, std::span(failing).first(5), 1, true);
        EXPECT_EQ(point_zero_after(c, failing, 1, false, f.status), before);
        EXPECT_EQ(point_zero_after(c, failing, 1, false, f.status, Call::packed), before);
        EXPECT_EQ(point_zero_after(c, failing, 1, false, f.status, Call::bounded), before);
      }
    }
  }
}

// More rows than the packed layout checks together: a point alone keeps the bits it has among other
// points across the boundaries between the rows checked together, with a row reading what the row
// before it wrote across a boundary; a failing row past the first boundary leaves the rows before
// it applied, the rest not.
TEST(ContributionExecutors, RowsPastTheFirstFewAtOnePointHaveTheBitsTheyHaveAmongOtherPoints) {
  std::vector<DirectContributionRow> rows = rows_over_64_components(70);
  // Rows 31 and 63 both write from 58, and rows 32 and 64 read it, so a dependent pair straddles
  // each of the indices 32 and 64.
  rows[32].parent0 = rows[31].destination;
  rows[64].parent1 = rows[63].destination;
  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    if (!lane_isa_available(isa)) continue;
    const ScopedLaneIsa scoped(isa);
    for (const IntrinsicCase& c : intrinsic_cases()) {
      SCOPED_TRACE(std::string(c.name) + ", lane set " + std::to_string(static_cast<int>(isa)));
      const std::vector<double> batch = point_zero_after(c, rows, kContributionPoints, false);
      EXPECT_EQ(point_zero_after(c, rows, 1, false, 0, Call::packed), batch);
      EXPECT_EQ(point_zero_after(c, rows, 1, false, 0, Call::bounded), batch);
      // Row 33 and row 45 fail in the stretch from 32 to 63, and row 64 fails as the first row
      // after it, which is also a row that reads its predecessor's output.
      for (const std::size_t at : {33u, 45u, 64u}) {
        SCOPED_TRACE("failing row " + std::to_string(at));
        std::vector<DirectContributionRow> failing = rows;
        failing[at].parent1 = kDirectRowAbsent;
        // Rows 0 up to but not including the failing one, applied singly; for 33 that is 33 rows,
        // one of them past index 32.
        const std::vector<double> before = point_zero_after(c, std::span(failing).first(at), 1, true);
        EXPECT_EQ(point_zero_after(c, failing, 1, false, kDirectStatusInvalidCall, Call::packed), before);
        EXPECT_EQ(point_zero_after(c, failing, 1, false, kDirectStatusInvalidCall, Call::bounded), before);
      }
    }
  }
}

// The largest row of contribution rows is field by field, zero where there are none; only the
// built-in contribution executors have the form that takes it.
TEST(ContributionExecutors, TheLargestRowOfRowsIsFieldByField) {
  // The maxima come from both rows: 7, 5, 8 and 3 from the second, 9, 4, 20 and 1 from the first.
  // The bound therefore equals neither row, and returning one of the inputs would fail.
  const std::vector<DirectContributionRow> rows = {{3, 9, 1, 4, 20, 2, 0, 1}, {7, 2, 5, 0, 12, 8, 3, 0}};
  // Flattens a row into a vector in field order, so that a single comparison covers all eight
  // fields.
  const auto fields = [](const DirectContributionRow& r) {
    return std::vector<std::uint32_t>{r.parent0,     r.parent1,      r.momentum0,       r.momentum1,
                                      r.destination, r.exact_factor, r.selector_domain, r.flags};
  };
  EXPECT_EQ(fields(contribution_rows_bound(rows)), (std::vector<std::uint32_t>{7, 9, 5, 4, 20, 8, 3, 1}));
  EXPECT_EQ(fields(contribution_rows_bound({})), std::vector<std::uint32_t>(8, 0));
  for (const IntrinsicCase& c : intrinsic_cases()) EXPECT_NE(contribution_executor_at_one_point(c.executor), nullptr);
  EXPECT_EQ(contribution_executor_at_one_point(execute_source_rows), nullptr);
}

// Everything that owns memory, such as the program's vectors and the source binding, is built
// before the measured lambda, which captures it by reference. Moving such a construction into the
// lambda would count its allocations against the executors.
TEST(InProcessExecutors, AllocateNothingPerCall) {
  ExecutorArena arena(kContributionPitch, 16, 2, 2);
  arena.randomize(4);
  for (std::uint32_t j = 0; j < kContributionPitch; ++j) arena.set_momentum(1, j, {5.0, 1.0, 2.0, -1.5});
  const DirectIntrinsicScale scale{1, 0, 0.5, 0.5};
  const DirectContributionRow contribution = contribution_row(0);
  const DirectFinalizationRow finalization{4, 4, 0, 1, 2, 0, 0};
  const DirectClosureRow closure{0, 4, 0, 0, 1, 2, 0, 4, 0, 0, 0};
  const OnTheFlySourceDomainBinding binding({{{DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}}}});
  const DirectSourceRow source{0, 12, 1, 0, 1, 1, 0};
  const FusedFanoutRun run{0, 0, 1, 0, 1};
  const FusedFanoutBundle bundle{0, 1, 3};
  InteractionProgram program;
  program.entries = {InteractionEntry{8, 2, 8, 0, 0, 4, 0, 1, 0, 1, 0, 0}};
  program.vector_targets = {{12, 0, 0, 0, 1}};
  // These match the arena built above: 16 components, 2 momentum planes and 8 factors.
  program.required_components = 16, program.required_momentum_planes = 2, program.required_factors = 8;
  const InteractionBundle stage{&scale, nullptr, &scale};
  const auto all_calls = [&] {
    void* context = const_cast<DirectIntrinsicScale*>(&scale);
    for (DirectExecutorFn executor :
         {execute_color_ordered_three_vector_rows, execute_antisymmetric_tensor_vector_rows,
          execute_vector_wedge_vector_rows, execute_weyl_vector_to_weyl_a_rows, execute_weyl_vector_to_weyl_b_rows}) {
      EXPECT_EQ(executor(context, &contribution, 1, 9, arena.workspace(), arena.momentum_view(), arena.parameters(),
                         arena.factors()),
                0);
    }
    for (DirectExecutorFn executor : {execute_identity_finalize_in_place_rows, execute_vector_propagator_feynman_rows}) {
      // The finalizers are called with a null context and must return 0, unlike the contribution
      // executors, which answer null with status 1.
      EXPECT_EQ(executor(nullptr, &finalization, 1, 9, arena.workspace(), arena.momentum_view(), arena.parameters(),
                         arena.factors()),
                0);
    }
    EXPECT_EQ(execute_closure_reduce_rows(nullptr, &closure, 1, 9, arena.workspace(), arena.momentum_view(),
                                          arena.parameters(), arena.factors()),
              0);
    EXPECT_EQ(execute_source_rows(const_cast<OnTheFlySourceDomainBinding*>(&binding), &source, 1, 9, arena.workspace(),
                                  arena.momentum_view(), arena.parameters(), arena.factors()),
              0);
    // Neither this call nor the next has its result checked here; they are included for their heap
    // use alone.
    fused_color_ordered_three_vector_fanout(scale, arena.workspace(), arena.momentum_view(), arena.parameters(),
                                            arena.factors(), {&contribution, 1, &run, 1, &bundle, 1});
    run_color_ordered_interaction_program(stage, arena.workspace(), arena.momentum_view(), arena.parameters(),
                                          arena.factors(), program);
  };
  all_calls();  // anything lazily made on a first call is made here
  // The second run must reach a heap peak of zero. A failing EXPECT_EQ inside the lambda builds
  // its message on the heap, so look at any status failures first.
  EXPECT_EQ(test::heap_peak_of(all_calls), 0u);
}

}  // namespace
}  // namespace trindle
