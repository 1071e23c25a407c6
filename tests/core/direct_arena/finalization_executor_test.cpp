#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/executor_fixture.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/kernel_targets.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {
namespace {

using test::Cx;
using test::CxVec;
using test::ExecutorArena;

constexpr std::uint32_t kFinalizationPitch = 16;
constexpr std::uint32_t kFinalizationPoints = 9;

struct FinalizationCase {
  const char* name;
  DirectExecutorFn executor;
  DirectFinalizationRow row;
  // The new value of the row's components at a point.
  std::function<std::vector<Cx>(const ExecutorArena&, std::uint32_t)> value;
};

// f / p^2 at a point of momentum plane 1.
Cx propagator_factor(const ExecutorArena& a, std::uint32_t j) {
  const test::RealVec p = a.momentum(1, j);
  return a.factor(2) / test::minkowski(p, p);
}

std::vector<FinalizationCase> finalization_cases() {
  const auto weyl = [](double sign) {
    return [sign](const ExecutorArena& a, std::uint32_t j) {
      const test::RealVec p = a.momentum(1, j);
      const auto chi = test::textbook_weyl({p[0], p[1], p[2], p[3]}, a.object<2>(4, j), sign);
      return std::vector<Cx>{propagator_factor(a, j) * chi[0], propagator_factor(a, j) * chi[1]};
    };
  };
  return {
      {"identity", execute_identity_finalize_in_place_rows, {3, 5, 0, 0, 2, 0, 0},
       [](const ExecutorArena& a, std::uint32_t j) {
         std::vector<Cx> out;
         for (int c = 0; c < 5; ++c) out.push_back(a.factor(2) * a.current(3 + c, j));
         return out;
       }},
      {"vector propagator feynman", execute_vector_propagator_feynman_rows, {4, 4, 0, 1, 2, 0, 0},
       [](const ExecutorArena& a, std::uint32_t j) {
         std::vector<Cx> out;
         for (int c = 0; c < 4; ++c) out.push_back(Cx(0, -1) * propagator_factor(a, j) * a.current(4 + c, j));
         return out;
       }},
      {"weyl propagator a", execute_weyl_propagator_a_rows, {4, 2, 0, 1, 2, 0, 0}, weyl(-1.0)},
      {"weyl propagator b", execute_weyl_propagator_b_rows, {4, 2, 0, 1, 2, 0, 0}, weyl(+1.0)},
  };
}

std::int32_t run_finalization(DirectExecutorFn executor, ExecutorArena& arena, const void* rows, std::uint64_t count,
                              std::uint64_t points) {
  return executor(nullptr, rows, count, points, arena.workspace(), arena.momentum_view(), arena.parameters(),
                  arena.factors());
}

// `check(rows, status)` under every lane set the host has, for `rows` (status 0) and for `failing`
// (status 4).
template <class Row, class Check>
void for_each_lane_set(const std::vector<Row>& rows, const std::vector<Row>& failing, Check check) {
  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    if (!lane_isa_available(isa)) continue;
    const ScopedLaneIsa scoped(isa);
    for (const auto& [list, status] : {std::pair{&rows, 0}, std::pair{&failing, 4}}) {
      SCOPED_TRACE("lane set " + std::to_string(static_cast<int>(isa)) + ", status " + std::to_string(status));
      check(*list, status);
    }
  }
}

TEST(FinalizationExecutors, EachFinalizationEqualsItsTextbookValueInPlace) {
  for (const FinalizationCase& c : finalization_cases()) {
    SCOPED_TRACE(c.name);
    ExecutorArena initial(kFinalizationPitch, 10, 1, 2);
    initial.randomize(23);
    ExecutorArena whole = initial;
    ASSERT_EQ(run_finalization(c.executor, whole, &c.row, 1, kFinalizationPoints), 0);
    for (std::uint32_t j = 0; j < kFinalizationPitch; ++j) {
      const std::vector<Cx> v = c.value(initial, j);
      for (std::uint32_t comp = 0; comp < 10; ++comp) {
        const bool written = j < kFinalizationPoints && comp >= c.row.component_base &&
                             comp < std::uint32_t(c.row.component_base) + c.row.component_count;
        if (written) {
          EXPECT_TRUE(test::near_complex(whole.current(comp, j), v[comp - c.row.component_base])) << j << " " << comp;
        } else {
          EXPECT_EQ(whole.current(comp, j), initial.current(comp, j)) << j << " " << comp;
        }
      }
    }
    for (std::uint32_t points : {1u, 2u, 3u}) {
      ExecutorArena tile = initial;
      ASSERT_EQ(run_finalization(c.executor, tile, &c.row, 1, points), 0);
      for (std::uint32_t comp = 0; comp < 10; ++comp) {
        for (std::uint32_t j = 0; j < kFinalizationPitch; ++j) {
          EXPECT_EQ(tile.current(comp, j), (j < points ? whole : initial).current(comp, j)) << points << " " << j;
        }
      }
    }
  }
}

// Propagators at a point alone on the packed layout have the bits they have at a wider pitch,
// under every lane set the host has, called as executors or in their form given the rows' largest
// row: rows on components apart and a row again on components an earlier row propagated; a row
// with its momentum plane outside leaves the rows before it applied, the rest not, with its status.
TEST(FinalizationExecutors, PropagatorsAtAPointAloneHaveTheBitsTheyHaveAtAWiderPitch) {
  struct Kind {
    const char* name;
    DirectExecutorFn propagate;
    std::uint16_t components;
    std::uint32_t again;  // the last row's base, components an earlier row propagated
  };
  const Kind kinds[] = {{"vector", execute_vector_propagator_feynman_rows, 4, 2},
                        {"weyl a", execute_weyl_propagator_a_rows, 2, 4},
                        {"weyl b", execute_weyl_propagator_b_rows, 2, 4}};
  ExecutorArena initial(kFinalizationPitch, 16, 1, 3);
  initial.randomize(43);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::uint16_t n = kind.components;
    // {base, count, reserved, momentum form, exact factor, domain, flags}
    std::vector<DirectFinalizationRow> rows = {
        {0, n, 0, 1, 2, 0, 0},  {8, n, 0, 0, 5, 0, 0},  {4, n, 0, 2, 7, 0, 0},
        {10, n, 0, 1, 0, 0, 0}, {12, n, 0, 2, 3, 0, 0}, {kind.again, n, 0, 0, 1, 0, 0},
    };
    std::vector<DirectFinalizationRow> failing = rows;
    failing[3].momentum_form = 3;
    for_each_lane_set(rows, failing, [&](const std::vector<DirectFinalizationRow>& list, std::int32_t status) {
      ExecutorArena wide = initial;
      ExecutorArena packed = initial.point_alone(0);
      ExecutorArena bounded = initial.point_alone(0);
      ASSERT_EQ(run_finalization(kind.propagate, wide, list.data(), list.size(), 1), status);
      ASSERT_EQ(run_finalization(kind.propagate, packed, list.data(), list.size(), 1), status);
      const DirectFinalizationRow bound = finalization_rows_bound(list);
      ASSERT_EQ(finalization_executor_at_one_point(kind.propagate)(nullptr, list.data(), list.size(), &bound,
                                                                   bounded.workspace(), bounded.momentum_view(),
                                                                   bounded.parameters(), bounded.factors()),
                status);
      // The components the rows before the failing one (or all the rows) propagated.
      std::vector<bool> written(16, false);
      for (std::size_t r = 0; r < (status != 0 ? 3 : list.size()); ++r) {
        for (std::uint32_t c = 0; c < n; ++c) written[list[r].component_base + c] = true;
      }
      for (std::uint32_t comp = 0; comp < 16; ++comp) {
        EXPECT_EQ(packed.current(comp, 0), wide.current(comp, 0)) << comp;
        EXPECT_EQ(bounded.current(comp, 0), wide.current(comp, 0)) << comp;
        EXPECT_EQ(packed.current(comp, 0) == initial.current(comp, 0), !written[comp]) << comp;
      }
    });
  }
}

// The largest row of finalization rows, field by field; rows of unequal component counts have the
// count 0, which every propagator refuses, so that their form given it checks each row.
TEST(FinalizationExecutors, TheLargestRowOfRowsIsFieldByField) {
  // {base, count, reserved, momentum form, exact factor, domain, flags}
  std::vector<DirectFinalizationRow> rows = {{8, 4, 0, 1, 9, 0, 2}, {12, 4, 0, 3, 2, 1, 0}, {4, 4, 0, 0, 5, 0, 0}};
  const auto fields = [](const DirectFinalizationRow& r) {
    return std::vector<std::uint32_t>{r.component_base, r.component_count, r.reserved, r.momentum_form,
                                      r.exact_factor,   r.selector_domain, r.flags};
  };
  EXPECT_EQ(fields(finalization_rows_bound(rows)), (std::vector<std::uint32_t>{12, 4, 0, 3, 9, 1, 2}));
  rows[1].component_count = 2;
  EXPECT_EQ(finalization_rows_bound(rows).component_count, 0u);
  EXPECT_EQ(fields(finalization_rows_bound({})), fields(DirectFinalizationRow{}));
  EXPECT_EQ(finalization_executor_at_one_point(execute_identity_finalize_in_place_rows), nullptr);

  // Rows of two and of four components: the vector propagator refuses the first row of two.
  ExecutorArena initial(kFinalizationPitch, 16, 1, 3);
  initial.randomize(47);
  rows = {{0, 4, 0, 1, 2, 0, 0}, {8, 2, 0, 0, 1, 0, 0}};
  const DirectFinalizationRow bound = finalization_rows_bound(rows);
  ExecutorArena packed = initial.point_alone(0), bounded = initial.point_alone(0);
  EXPECT_EQ(run_finalization(execute_vector_propagator_feynman_rows, packed, rows.data(), rows.size(), 1), 4);
  EXPECT_EQ(finalization_executor_at_one_point(execute_vector_propagator_feynman_rows)(
                nullptr, rows.data(), rows.size(), &bound, bounded.workspace(), bounded.momentum_view(),
                bounded.parameters(), bounded.factors()),
            4);
  for (std::uint32_t comp = 0; comp < 16; ++comp) {
    EXPECT_EQ(bounded.current(comp, 0), packed.current(comp, 0)) << comp;
    EXPECT_EQ(bounded.current(comp, 0) == initial.current(comp, 0), comp >= 4) << comp;
  }
}

TEST(FinalizationExecutors, IdentityWithUnitFactorKeepsEveryBit) {
  ExecutorArena arena(8, 4, 1, 1);
  arena.randomize(2);
  const ExecutorArena initial = arena;
  arena.set_factor(0, 1.0);
  const DirectFinalizationRow row{0, 4, 0, 0, 0, 0, 0};
  ASSERT_EQ(run_finalization(execute_identity_finalize_in_place_rows, arena, &row, 1, 8), 0);
  EXPECT_EQ(arena.current_re, initial.current_re);
  EXPECT_EQ(arena.current_im, initial.current_im);
}

TEST(FinalizationExecutors, ALightLikeMomentumGivesInfinitiesWithStatusZero) {
  ExecutorArena arena(8, 4, 1, 1);
  arena.randomize(4);
  arena.set_momentum(0, 0, {2.0, 0.0, 2.0, 0.0});
  const std::uint64_t counted = direct_nonfinite_output_count();
  const DirectFinalizationRow row{0, 4, 0, 0, 0, 0, 0};
  ASSERT_EQ(run_finalization(execute_vector_propagator_feynman_rows, arena, &row, 1, 2), 0);
  for (int c = 0; c < 4; ++c) {
    EXPECT_FALSE(std::isfinite(arena.current_re[c * 8]) && std::isfinite(arena.current_im[c * 8])) << c;
    EXPECT_TRUE(std::isfinite(arena.current_re[c * 8 + 1]) && std::isfinite(arena.current_im[c * 8 + 1])) << c;
  }
#ifdef NDEBUG
  EXPECT_EQ(direct_nonfinite_output_count(), 0u);
#else
  EXPECT_EQ(direct_nonfinite_output_count() - counted, 8u);
#endif
  (void)counted;
}

TEST(FinalizationExecutors, StatusesInTheirOrder) {
  const DirectFinalizationRow identity{0, 4, 0, 0, 0, 0, 0};
  const DirectFinalizationRow vector{0, 4, 0, 1, 0, 0, 0};
  const DirectFinalizationRow weyl{2, 2, 0, 1, 0, 0, 0};
  const auto with = [](DirectFinalizationRow row, auto edit) {
    edit(row);
    return row;
  };
  using ViewEdit = std::function<void(DirectWorkspaceView&, DirectMomentumView&, DirectSplitPlanes&)>;
  const ViewEdit keep = [](auto&, auto&, auto&) {};
  struct StatusCase {
    const char* what;
    DirectExecutorFn executor;
    DirectFinalizationRow row;
    std::uint64_t points;
    ViewEdit edit;
    std::int32_t status;
  };
  const auto feynman = execute_vector_propagator_feynman_rows;
  const auto weyl_a = execute_weyl_propagator_a_rows;
  const auto identity_executor = execute_identity_finalize_in_place_rows;
  const StatusCase cases[] = {
      {"identity", identity_executor, identity, 9, keep, 0},
      {"identity without components", identity_executor, with(identity, [](auto& r) { r.component_count = 0; }), 9,
       keep, 4},
      {"identity does not read momenta", identity_executor, identity, 9,
       [](auto&, auto& m, auto&) { m.momenta = nullptr; }, 0},
      {"identity component outside", identity_executor, with(identity, [](auto& r) { r.component_count = 7; }), 9,
       keep, 4},
      {"no points", identity_executor, identity, 0, keep, 2},
      {"above the pitch", identity_executor, identity, 17, keep, 2},
      {"null factor plane", identity_executor, identity, 9, [](auto&, auto&, auto& f) { f.im = nullptr; }, 2},
      {"vector", feynman, vector, 9, keep, 0},
      {"vector with two components", feynman, with(vector, [](auto& r) { r.component_count = 2; }), 9, keep, 4},
      {"weyl with four components", weyl_a, with(weyl, [](auto& r) { r.component_count = 4; }), 9, keep, 4},
      {"factor index equal to the count", feynman, with(vector, [](auto& r) { r.exact_factor = 8; }), 9, keep, 4},
      {"absent base", weyl_a, with(weyl, [](auto& r) { r.component_base = kDirectRowAbsent; }), 9, keep, 4},
      {"base past the arena", weyl_a, with(weyl, [](auto& r) { r.component_base = 5; }), 9, keep, 4},
      {"momentum plane equal to the count", feynman, with(vector, [](auto& r) { r.momentum_form = 2; }), 9, keep, 4},
      {"three Lorentz components", feynman, vector, 9, [](auto&, auto& m, auto&) { m.lorentz_component_count = 3; },
       2},
      {"null momenta", weyl_a, weyl, 9, [](auto&, auto& m, auto&) { m.momenta = nullptr; }, 2},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExecutorArena arena(kFinalizationPitch, 6, 1, 2);
    arena.randomize(8);
    DirectWorkspaceView workspace = arena.workspace();
    DirectMomentumView momenta = arena.momentum_view();
    DirectSplitPlanes factors = arena.factors();
    c.edit(workspace, momenta, factors);
    EXPECT_EQ(c.executor(nullptr, &c.row, 1, c.points, workspace, momenta, arena.parameters(), factors), c.status);
  }
}

// Parents at components 0 and 4, destination amplitude 1, exact factor 2, component factors from 4.
constexpr DirectClosureRow kClosureRow{0, 4, 0, 0, 1, 2, 4, 4, 0, 0, 0};

TEST(ClosureReduce, AddsTheWeightedComponentProducts) {
  ExecutorArena initial(kFinalizationPitch, 8, 2, 1);
  initial.randomize(31);
  ExecutorArena whole = initial;
  ASSERT_EQ(run_finalization(execute_closure_reduce_rows, whole, &kClosureRow, 1, kFinalizationPoints), 0);
  for (std::uint32_t j = 0; j < kFinalizationPitch; ++j) {
    Cx sum = initial.amplitude(1, j);
    for (std::uint32_t c = 0; c < 4; ++c) {
      sum += initial.factor(4 + c) * initial.factor(2) * initial.current(c, j) * initial.current(4 + c, j);
    }
    EXPECT_TRUE(test::near_complex(whole.amplitude(1, j), j < kFinalizationPoints ? sum : initial.amplitude(1, j)));
    EXPECT_EQ(whole.amplitude(0, j), initial.amplitude(0, j));
  }
  for (std::uint32_t points : {1u, 2u, 3u}) {
    ExecutorArena tile = initial;
    ASSERT_EQ(run_finalization(execute_closure_reduce_rows, tile, &kClosureRow, 1, points), 0);
    for (std::uint32_t j = 0; j < kFinalizationPitch; ++j) {
      EXPECT_EQ(tile.amplitude(1, j), (j < points ? whole : initial).amplitude(1, j)) << points << " " << j;
    }
  }
  EXPECT_EQ(whole.current_re, initial.current_re);
}

// A point alone on the packed layout has the bits it has at a wider pitch, under every lane set the
// host has: with every component inside, and with the last one outside (the components before it
// added, the failing row's status).
TEST(ClosureReduce, APointAloneOnThePackedLayoutAddsAsAtAWiderPitch) {
  ExecutorArena initial(kFinalizationPitch, 8, 2, 1);
  initial.randomize(37);
  DirectClosureRow last_outside = kClosureRow;
  last_outside.parent1 = 5;
  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    if (!lane_isa_available(isa)) continue;
    const ScopedLaneIsa scoped(isa);
    for (const auto& [row, status] : {std::pair{kClosureRow, 0}, std::pair{last_outside, 4}}) {
      SCOPED_TRACE("lane set " + std::to_string(static_cast<int>(isa)) + ", status " + std::to_string(status));
      ExecutorArena wide = initial;
      ExecutorArena packed = initial.point_alone(0);
      ASSERT_EQ(run_finalization(execute_closure_reduce_rows, wide, &row, 1, 1), status);
      ASSERT_EQ(run_finalization(execute_closure_reduce_rows, packed, &row, 1, 1), status);
      for (std::uint32_t d = 0; d < 2; ++d) EXPECT_EQ(packed.amplitude(d, 0), wide.amplitude(d, 0)) << d;
      EXPECT_NE(packed.amplitude(1, 0), initial.amplitude(1, 0));
    }
  }
}

// Rows of four components, and rows of two, into amplitudes side by side, one amplitude each, as a
// closure stage and an on-the-fly family have them: a point alone on the packed layout has the bits
// it has at a wider pitch (called as the executor or in its form given what the rows reach), in
// runs of such rows broken by a row of one component fewer and by two rows into one amplitude, and
// with a row among them with components outside (the rows before it added, the rest not, its
// status), and in an amplitude view that ends before a row's amplitude (the rows before it added,
// the rest not, none past the view, its status).
TEST(ClosureReduce, RowsIntoAmplitudesSideBySideAtAPointAloneAddAsAtAWiderPitch) {
  constexpr std::uint32_t kComponents = 24, kAmplitudes = 16, kFactors = 24;
  ExecutorArena initial(kFinalizationPitch, kComponents, kAmplitudes, 1, 2, kFactors);
  initial.randomize(41);
  for (const std::uint16_t width : {std::uint16_t{4}, std::uint16_t{2}}) {
    SCOPED_TRACE("components " + std::to_string(width));
    std::vector<DirectClosureRow> rows;
    // Destinations 1 .. 12, then 12 and 13 .. 15; the row into 6 has one component fewer.
    for (std::uint32_t d : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 12u, 13u, 14u, 15u}) {
      const std::uint32_t n = static_cast<std::uint32_t>(rows.size());
      DirectClosureRow row = kClosureRow;
      row.parent0 = (5 * n) % (kComponents - 3);
      row.parent1 = (7 * n + 3) % (kComponents - 3);
      row.destination = d;
      row.exact_factor = n % 5;
      row.component_factor_start = (3 * n) % (kFactors - 3);
      row.component_count = d == 6 ? width - 1 : width;
      rows.push_back(row);
    }
    // The row into 10 fails: with its last components outside, it adds those inside; in a view of
    // 10 amplitudes, it adds nothing.
    constexpr std::size_t kFailing = 9;
    std::vector<DirectClosureRow> failing = rows;
    failing[kFailing].parent1 = kComponents - width / 2;
    const auto check = [&](std::uint32_t view, bool failing_adds) {
      return [&, view, failing_adds](const std::vector<DirectClosureRow>& list, std::int32_t status) {
        const auto in_view = [view](ExecutorArena& arena) {
          DirectWorkspaceView workspace = arena.workspace();
          workspace.amplitude_len = std::uint64_t{view} * workspace.point_pitch;
          return workspace;
        };
        ExecutorArena wide = initial;
        ExecutorArena packed = initial.point_alone(0);
        ExecutorArena bounded = initial.point_alone(0);
        for (ExecutorArena* arena : {&wide, &packed}) {
          ASSERT_EQ(execute_closure_reduce_rows(nullptr, list.data(), list.size(), 1, in_view(*arena),
                                                arena->momentum_view(), arena->parameters(), arena->factors()),
                    status);
        }
        const DirectClosureRowsBound bound = closure_rows_bound(list);
        ASSERT_EQ(finalization_executor_at_one_point(execute_closure_reduce_rows)(
                      nullptr, list.data(), list.size(), &bound, in_view(bounded), bounded.momentum_view(),
                      bounded.parameters(), bounded.factors()),
                  status);
        // The amplitudes of the rows before the failing one (or of all the rows), and the failing
        // row's where it adds.
        std::vector<bool> added(kAmplitudes, false);
        const std::size_t applied = status != 0 ? kFailing + (failing_adds ? 1 : 0) : list.size();
        for (std::size_t r = 0; r < applied; ++r) added[list[r].destination] = true;
        for (std::uint32_t d = 0; d < kAmplitudes; ++d) {
          EXPECT_EQ(packed.amplitude(d, 0), wide.amplitude(d, 0)) << d;
          EXPECT_EQ(bounded.amplitude(d, 0), wide.amplitude(d, 0)) << d;
          EXPECT_EQ(packed.amplitude(d, 0) == initial.amplitude(d, 0), !added[d]) << d;
        }
      };
    };
    for_each_lane_set(rows, failing, check(kAmplitudes, true));
    // In a view of 10 amplitudes: the rows into 1 .. 9 add; all the rows add as they do and are
    // refused at the row into 10.
    const std::vector<DirectClosureRow> inside(rows.begin(), rows.begin() + kFailing);
    for_each_lane_set(inside, rows, check(10, false));
  }
}

// What closure rows reach: the ends of their parents' components, of their component and exact
// factors and of their amplitudes; a row without a second parent or without components leaves them
// incomplete.
TEST(ClosureReduce, WhatRowsReachIsTheirLargestEnds) {
  std::vector<DirectClosureRow> rows(2, kClosureRow);
  rows[0].parent0 = 10, rows[0].parent1 = 2, rows[0].component_count = 4, rows[0].component_factor_start = 3;
  rows[0].exact_factor = 9, rows[0].destination = 1;
  rows[1].parent0 = 0, rows[1].parent1 = 12, rows[1].component_count = 2, rows[1].component_factor_start = 11;
  rows[1].exact_factor = 1, rows[1].destination = 7;
  const auto ends = [](const DirectClosureRowsBound& b) {
    return std::vector<std::uint64_t>{b.parent_end, b.factor_end, b.amplitude_end, b.complete ? 1u : 0u};
  };
  EXPECT_EQ(ends(closure_rows_bound(rows)), (std::vector<std::uint64_t>{14, 13, 8, 1}));
  EXPECT_EQ(ends(closure_rows_bound({})), (std::vector<std::uint64_t>{0, 0, 0, 1}));
  rows[1].component_count = 0;
  EXPECT_FALSE(closure_rows_bound(rows).complete);
  rows[1].component_count = 2, rows[1].parent1 = kDirectRowAbsent;
  EXPECT_FALSE(closure_rows_bound(rows).complete);
}

TEST(ClosureReduce, StatusesInTheirOrder) {
  const auto with = [](auto edit) {
    DirectClosureRow row = kClosureRow;
    edit(row);
    return row;
  };
  struct StatusCase {
    const char* what;
    std::vector<DirectClosureRow> rows;
    bool null_rows;
    std::function<void(DirectWorkspaceView&, DirectSplitPlanes&)> edit;
    std::int32_t status;
  };
  const auto keep = [](auto&, auto&) {};
  const StatusCase cases[] = {
      {"valid", {kClosureRow}, false, keep, 0},
      {"no rows", {}, false, keep, 0},
      {"no rows, none given", {}, true, keep, 0},
      {"rows null", {kClosureRow}, true, keep, 2},
      {"null amplitude plane", {kClosureRow}, false, [](auto& w, auto&) { w.amplitude_im = nullptr; }, 2},
      {"absent parent 1", {with([](auto& r) { r.parent1 = kDirectRowAbsent; })}, false, keep, 2},
      {"no components", {with([](auto& r) { r.component_count = 0; })}, false, keep, 2},
      {"exact factor equal to the count", {with([](auto& r) { r.exact_factor = 8; })}, false, keep, 2},
      {"component factors ending at the count", {with([](auto& r) { r.component_factor_start = 4; })}, false, keep,
       0},
      {"one component factor more", {with([](auto& r) { r.component_factor_start = 5; })}, false, keep, 4},
      {"component factor range overflowing", {with([](auto& r) { r.component_factor_start = 0xFFFFFFFE; })}, false,
       keep, 4},
      {"destination outside", {with([](auto& r) { r.destination = 2; })}, false, keep, 4},
      {"parent 1 outside", {with([](auto& r) { r.parent1 = 8; })}, false, keep, 4},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExecutorArena arena(kFinalizationPitch, 8, 2, 1);
    arena.randomize(6);
    const ExecutorArena initial = arena;
    DirectWorkspaceView workspace = arena.workspace();
    DirectSplitPlanes factors = arena.factors();
    c.edit(workspace, factors);
    EXPECT_EQ(execute_closure_reduce_rows(nullptr, c.null_rows ? nullptr : c.rows.data(), c.rows.size(), 9,
                                          workspace, arena.momentum_view(), arena.parameters(), factors),
              c.status);
    if (c.status != 0 || c.rows.empty()) {
      EXPECT_EQ(arena.amplitude_re, initial.amplitude_re);
    }
  }
}

}  // namespace
}  // namespace trindle
