/*
 * Runs the direct recurrence backend on tiny plans whose executors do simple complex arithmetic,
 * so that results can be checked against a plain walk over the row groups and a closed product.
 * The fixture builds plan, binding, backend and split real and imaginary planes, in that order. A
 * topology plan with one point runs a flattened step list, while more points or an all-flow-union
 * plan walk the groups. Executor errors travel through a slot that outlives a run, so some tests
 * leave stale errors there on purpose.
 */
#include "recurrence/direct_plan/direct_backend.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/executor_status.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::integrity;
using test::invalid_argument;
using test::ok;
using test::outcome_of;
using BackendCx = std::complex<double>;

// Executors of the tiny plans (one-component currents): a source writes (slot + 1 + p / 4) +
// i spin / 2 at point p, a contribution adds factor x parent 0 x parent 1, a finalization doubles
// its current, a closure adds parent 0 x parent 1 into its amplitude. The status executor returns
// the status its context points to, parking its error first when that is not 0 and the context's
// second word is set.
BackendCx backend_current(const DirectWorkspaceView& w, std::uint64_t c, std::uint64_t p) {
  // Planes are laid out by component, then by point: component c at point p sits at c times the
  // pitch plus p. With pitch 8, component 4 starts at index 32, whatever number of points is
  // active.
  return {w.current_re[c * w.point_pitch + p], w.current_im[c * w.point_pitch + p]};
}
void backend_store(double* re, double* im, std::uint64_t index, BackendCx value) {
  re[index] = value.real();
  im[index] = value.imag();
}

extern "C" std::int32_t backend_source_rows(void*, const void* rows, std::uint64_t row_count, std::uint64_t points,
                                            DirectWorkspaceView w, DirectMomentumView, DirectSplitPlanes,
                                            DirectSplitPlanes) {
  const auto* row = static_cast<const DirectSourceRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    for (std::uint64_t p = 0; p < points; ++p) {
      // This overwrites the destination and does not add to it, so a source current needs no
      // clearing. For slot 0 with spin +1 at point 2 the value is 1.5 + 0.5i.
      backend_store(w.current_re, w.current_im, row->destination * w.point_pitch + p,
                    {row->external_slot + 1.0 + 0.25 * static_cast<double>(p), 0.5 * row->spin_state});
    }
  }
  return 0;
}

extern "C" std::int32_t backend_contribution_rows(void*, const void* rows, std::uint64_t row_count,
                                                  std::uint64_t points, DirectWorkspaceView w, DirectMomentumView,
                                                  DirectSplitPlanes, DirectSplitPlanes f) {
  const auto* row = static_cast<const DirectContributionRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    // The factor is looked up by the row's own index in the last argument, the factor planes. The
    // planes before it go unused.
    const BackendCx factor(f.re[row->exact_factor], f.im[row->exact_factor]);
    for (std::uint64_t p = 0; p < points; ++p) {
      const BackendCx value = factor * backend_current(w, row->parent0, p) * backend_current(w, row->parent1, p);
      // The product is added to what the destination already holds. The result is right only if
      // the current was cleared when its stage began, and running a row twice counts it twice.
      backend_store(w.current_re, w.current_im, row->destination * w.point_pitch + p,
                    backend_current(w, row->destination, p) + value);
    }
  }
  return 0;
}

extern "C" std::int32_t backend_finalization_rows(void*, const void* rows, std::uint64_t row_count,
                                                  std::uint64_t points, DirectWorkspaceView w, DirectMomentumView,
                                                  DirectSplitPlanes, DirectSplitPlanes) {
  const auto* row = static_cast<const DirectFinalizationRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    for (std::uint64_t p = 0; p < points; ++p) {
      // The current is read and written in place, so a second call on the same row would multiply
      // it by four in total.
      backend_store(w.current_re, w.current_im, row->component_base * w.point_pitch + p,
                    2.0 * backend_current(w, row->component_base, p));
    }
  }
  return 0;
}

extern "C" std::int32_t backend_closure_rows(void*, const void* rows, std::uint64_t row_count, std::uint64_t points,
                                             DirectWorkspaceView w, DirectMomentumView, DirectSplitPlanes,
                                             DirectSplitPlanes) {
  const auto* row = static_cast<const DirectClosureRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    for (std::uint64_t p = 0; p < points; ++p) {
      const std::uint64_t index = row->destination * w.point_pitch + p;
      const BackendCx value = backend_current(w, row->parent0, p) * backend_current(w, row->parent1, p);
      // The destination indexes the amplitude planes here, while the parents index the current
      // planes. Adding keeps what earlier closure rows left in the amplitude.
      backend_store(w.amplitude_re, w.amplitude_im, index, BackendCx(w.amplitude_re[index], w.amplitude_im[index]) + value);
    }
  }
  return 0;
}

struct BackendStatusContext {
  std::int32_t status = 0;
  bool park = false;
};

extern "C" std::int32_t backend_status_rows(void* context, const void*, std::uint64_t, std::uint64_t,
                                            DirectWorkspaceView, DirectMomentumView, DirectSplitPlanes,
                                            DirectSplitPlanes) {
  const auto* c = static_cast<const BackendStatusContext*>(context);
  // The error is only recorded here; nothing is thrown through the C entry. The backend has to
  // notice the nonzero status and then fetch the error.
  if (c->park) record_direct_executor_error(TrindleError::integrity("plane application refused its rows"));
  return c->status;
}

// The stride between components and also the largest point count a run accepts. Tests use fewer
// points to see that the rest of each plane stays untouched.
constexpr std::uint32_t kBackendPitch = 8;

// A tiny plan of `legs` legs, its binding to the executors above and a tile for it.
struct BackendFixture {
  DirectRecurrencePlan plan;
  DirectExecutorBinding binding;
  DirectBackend backend;
  // Storage behind the views that arena() and workspace() hand out. Resizing one of these vectors
  // may invalidate a view taken earlier. The parameter planes stay empty, as none of the executors
  // here reads them.
  std::vector<double> current_re, current_im, amplitude_re, amplitude_im, momenta, parameter_re, parameter_im,
      factor_re, factor_im;

  // The steps depend on each other: the binding takes the plan's layout digest, assembly needs
  // both, and the current planes can be sized only once the backend has reported its private rows.
  explicit BackendFixture(RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay, std::uint32_t legs = 4)
      : plan(DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(strategy, legs))) {
    binding.handles = {{DirectExecutorRole::Source, nullptr, backend_source_rows},
                       {DirectExecutorRole::Contribution, nullptr, backend_contribution_rows},
                       {DirectExecutorRole::Finalization, nullptr, backend_finalization_rows},
                       {DirectExecutorRole::Closure, nullptr, backend_closure_rows}};
    // The executors are numbered 0 source, 1 contribution, 2 finalization and 3 closure. Only slot
    // 1 has metadata, with one destination component to suit the one-component currents. The fused
    // descriptors stay at their defaults.
    binding.contribution_metadata = {{}, {1, 0}, {}, {}};
    binding.fused_descriptors.resize(4);
    // A run compares this digest with the plan's and refuses a binding made for another plan.
    binding.runtime_layout_digest = plan.runtime_layout_digest();
    backend = assemble_direct_backend(plan, binding);
    // Private fanout rows share the current planes with the plan's own components, so both counts
    // go into the size.
    const std::uint32_t components = plan.current_arena_components() + backend.fanout.private_row_count;
    current_re.assign(std::size_t{components} * kBackendPitch, 0.0);
    current_im = current_re;
    amplitude_re.assign(kBackendPitch, 0.0);
    amplitude_im = amplitude_re;
    // Four components for each momentum form, at the full pitch. The arena passes the same three
    // numbers, and a run checks their product against this length.
    momenta.assign(plan.momentum_forms().size() * 4 * kBackendPitch, 0.0);
    // All factors are 1 + 0i, so a contribution row reduces to the plain product of its parents.
    factor_re.assign(plan.exact_factors().size() + 1, 1.0);
    factor_im.assign(factor_re.size(), 0.0);
  }

  DirectBackendArena arena() {
    return {current_re,   current_im,   amplitude_re, amplitude_im,
            momenta,      parameter_re, parameter_im, factor_re,
            factor_im,    static_cast<std::uint32_t>(plan.momentum_forms().size()),
            kBackendPitch, 4};
  }
  DirectWorkspaceView workspace() {
    return {current_re.data(), current_im.data(), current_re.size(), amplitude_re.data(), amplitude_im.data(),
            amplitude_re.size(), kBackendPitch};
  }

  void execute(std::uint32_t points) { backend.execute(plan, binding, arena(), points); }

  BackendCx amplitude(std::uint32_t p) const { return {amplitude_re[p], amplitude_im[p]}; }
  // Joins the real and imaginary current planes and then the amplitude planes into one vector, so
  // that a single comparison also catches stray writes at inactive points or in private rows.
  std::vector<double> planes() const {
    std::vector<double> all = current_re;
    for (const auto* plane : {&current_im, &amplitude_re, &amplitude_im}) all.insert(all.end(), plane->begin(), plane->end());
    return all;
  }

  // The reference: every row group in plan order, its executor called on its rows as they stand.
  std::vector<double> reference(std::uint32_t points) {
    // A separate fixture of the same shape receives the writes, so computing the reference leaves
    // the tested fixture untouched.
    BackendFixture copy(plan.strategy(), static_cast<std::uint32_t>(plan.sources().size()));
    // The currents are carried over because an all-flow-union plan has its sources written before
    // the run. The amplitudes are not, so the reference always starts from zero amplitudes.
    copy.current_re = current_re, copy.current_im = current_im;
    const DirectWorkspaceView w = copy.workspace();
    const DirectSplitPlanes factors{copy.factor_re.data(), copy.factor_im.data(),
                                    static_cast<std::uint32_t>(copy.factor_re.size())};
    EXPECT_EQ(test::call_plan_row_groups(plan, binding, points, w, {}, {}, factors), 0);
    return copy.planes();
  }
};

// s_i(p) of the source executor for the tiny plans' spins (+1 for even legs, -1 for odd ones).
BackendCx backend_source_value(std::uint32_t leg, std::uint32_t p) {
  return {leg + 1.0 + 0.25 * p, leg % 2 == 0 ? 0.5 : -0.5};
}

TEST(DirectBackend, AssemblyGivesOneResolvedStepPerExecutableRowGroup) {
  BackendFixture topology;
  // Reduces each step to kind, executor or stage index, row count and first row, the parts that
  // can be written out as an expected list.
  const auto steps = [](const DirectBackend& backend) {
    std::vector<std::tuple<DirectFlatStepKind, std::uint32_t, std::uint32_t, std::uint64_t>> out;
    for (const DirectFlatStep& s : backend.flat_steps) out.emplace_back(s.kind, s.index, s.row_count, s.row_start);
    return out;
  };
  using K = DirectFlatStepKind;
  // The steps follow group order: four source rows, a contribution row, the finalization, the
  // second contribution row and the closure. Executor 1 appears twice with first rows 0 and 1,
  // because its two groups lie in different stages with the finalization between them.
  EXPECT_EQ(steps(topology.backend), (std::vector<std::tuple<K, std::uint32_t, std::uint32_t, std::uint64_t>>{
                                         {K::ExecutorCall, 0, 4, 0},
                                         {K::ExecutorCall, 1, 1, 0},
                                         {K::ExecutorCall, 2, 1, 0},
                                         {K::ExecutorCall, 1, 1, 1},
                                         {K::ExecutorCall, 3, 1, 0}}));
  // The step already holds its resolved entry, so a handle replaced later is not seen in it until
  // the backend is assembled again.
  EXPECT_EQ(topology.backend.flat_steps[2].entry, &backend_finalization_rows);
  EXPECT_EQ(topology.backend.flat_steps[2].role, DirectExecutorRole::Finalization);
  // Five default entries, one for each row group, mean that no group is taken over by an
  // interaction stage.
  EXPECT_EQ(topology.backend.dispatch, std::vector<DirectRowGroupDispatch>(5));
  EXPECT_TRUE(topology.backend.stages.empty());
  EXPECT_EQ(topology.backend.runtime_layout_digest, topology.plan.runtime_layout_digest());
  EXPECT_EQ(topology.backend.fanout.groups.size(), 2u);

  // Under all-flow-union the executor-less source group gets no step.
  BackendFixture union_plan(RecurrenceStrategy::AllFlowUnion);
  ASSERT_EQ(union_plan.backend.flat_steps.size(), 4u);
  // The list now opens with executor 1, the first contribution group, so the remaining four steps
  // moved up.
  EXPECT_EQ(union_plan.backend.flat_steps[0].index, 1u);

  // A group whose executor has another role is refused.
  BackendFixture swapped;
  // The constructor has already assembled a valid backend. The swap puts a closure in slot 2, and
  // the new assembly must refuse it before anything runs.
  std::swap(swapped.binding.handles[2], swapped.binding.handles[3]);
  EXPECT_EQ(outcome_of([&] { assemble_direct_backend(swapped.plan, swapped.binding); }),
            integrity("direct recurrence executor 2 has role Closure, expected Finalization"));
}

TEST(DirectBackend, RunsEqualTheReferenceWalkAtEveryPointCount) {
  for (const RecurrenceStrategy strategy : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion}) {
    for (const std::uint32_t points : {1u, 2u, 3u, kBackendPitch}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(strategy) << " " << points);
      BackendFixture fixture(strategy);
      if (strategy == RecurrenceStrategy::AllFlowUnion) {
        // The union source fill writes the sources before a run.
        backend_source_rows(nullptr, fixture.plan.sources().data(), 4, points, fixture.workspace(), {}, {}, {});
      }
      // This has to come before the run. It copies the currents as they are now, and after a run
      // the reference would add its contributions on top of finished values.
      const std::vector<double> expected = fixture.reference(points);
      fixture.execute(points);
      const std::vector<double> actual = fixture.planes();
      ASSERT_EQ(actual.size(), expected.size());
      for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << i;
      for (std::uint32_t p = 0; p < points; ++p) {
        // The amplitude is the product of the four sources, doubled once by the finalization. At
        // point 0 the sources are 1 + 0.5i, 2 - 0.5i, 3 + 0.5i and 4 - 0.5i. The first two give
        // 2.25 + 0.5i, the last two 12.25 + 0.5i, and twice their product is 54.625 + 14.5i.
        const BackendCx closed = 2.0 * backend_source_value(0, p) * backend_source_value(1, p) *
                                 backend_source_value(2, p) * backend_source_value(3, p);
        EXPECT_NEAR(std::abs(fixture.amplitude(p) - closed), 0.0, 1e-12) << p;
      }
      // The walk of the same groups agrees with the flattened form.
      if (points == 1) {
        BackendFixture walked(strategy);
        if (strategy == RecurrenceStrategy::AllFlowUnion) {
          backend_source_rows(nullptr, walked.plan.sources().data(), 4, 1, walked.workspace(), {}, {}, {});
        }
        walked.backend.execute_walk(walked.plan, walked.binding, walked.arena(), 1);
        // The comparison is exact and has no tolerance, so for the topology plan the step list and
        // the walk must arrive at identical doubles.
        EXPECT_EQ(walked.planes(), actual);
      }
    }
  }
}

TEST(DirectBackend, OnePointTakesTheStepsExceptUnderAllFlowUnion) {
  // With the step list emptied, a single point of a topology plan touches nothing; an all-flow-union
  // plan still walks its groups, and so do two points.
  BackendFixture topology;
  topology.backend.flat_steps.clear();
  // A nonzero fill makes a run visible: the source executor would replace 0.5 + 0i in current 0 by
  // 1 + 0.5i.
  topology.current_re.assign(topology.current_re.size(), 0.5);
  const std::vector<double> before = topology.planes();
  topology.execute(1);
  EXPECT_EQ(topology.planes(), before);
  topology.execute(2);
  EXPECT_NE(topology.planes(), before);

  BackendFixture union_plan(RecurrenceStrategy::AllFlowUnion);
  union_plan.backend.flat_steps.clear();
  // The sources have to be in place first. The walk skips their group, and with zero parents the
  // amplitude would stay zero even if the walk ran.
  backend_source_rows(nullptr, union_plan.plan.sources().data(), 4, 1, union_plan.workspace(), {}, {}, {});
  union_plan.execute(1);
  EXPECT_NE(union_plan.amplitude(0), BackendCx(0.0, 0.0));
}

TEST(DirectBackend, ArenaShapesAndPlanIdentityAreCheckedFirst) {
  struct ShapeCase {
    const char* what;
    std::function<void(BackendFixture&, DirectBackendArena&)> edit;
    std::uint32_t points;
    test::Outcome outcome;
  };
  // Each case is valid up to the one thing it breaks, so the message shows which check fired.
  // Eight points fill the pitch exactly and pass, while nine do not. The digest cases appear at
  // two points and at one because the walk and the step list make their own identity checks, with
  // different messages.
  const ShapeCase cases[] = {
      {"the pitch", [](auto&, auto&) {}, kBackendPitch, ok()},
      {"no point", [](auto&, auto&) {}, 0, invalid_argument("direct recurrence point count must be within the workspace stride")},
      {"pitch + 1", [](auto&, auto&) {}, kBackendPitch + 1,
       invalid_argument("direct recurrence point count must be within the workspace stride")},
      {"current planes differ", [](auto&, auto& a) { a.current_imag = a.current_imag.first(8); }, 2,
       invalid_argument("direct recurrence current real and imaginary arenas differ in length")},
      {"amplitude planes differ", [](auto&, auto& a) { a.amplitude_imag = {}; }, 2,
       invalid_argument("direct recurrence amplitude real and imaginary arenas differ in length")},
      {"partial plane",
       [](auto&, auto& a) {
         // Both planes are cut to 12 values, which keeps them equal in length and passes that
         // check. Twelve is not a multiple of the pitch 8, so the planes are not whole.
         a.current_real = a.current_real.first(12), a.current_imag = a.current_imag.first(12);
       },
       2, invalid_argument("direct recurrence arena does not contain whole point-stride planes")},
      {"factor planes differ", [](auto&, auto& a) { a.factor_imag = a.factor_imag.first(1); }, 2,
       invalid_argument("direct recurrence split-complex catalogs differ in length")},
      {"momentum planes", [](auto&, auto& a) { a.momentum_plane_count = 5; }, 2,
       invalid_argument("direct recurrence momentum arena has an inconsistent length")},
      {"momentum overflow",
       [](auto&, auto& a) {
         // The pitch set next is far longer than these planes, so they would fail the whole-plane
         // check. Empty planes pass it, and the run gets as far as the momentum size.
         a.current_real = a.current_imag = a.amplitude_real = a.amplitude_imag = {};
         // The product of the three counts is close to 2^79, which does not fit in 64 bits.
         a.momentum_plane_count = 0xFFFFFFFF, a.lorentz_component_count = 0xFFFF, a.point_pitch = 0x80000000;
       },
       2,
       invalid_argument("direct recurrence momentum arena overflows")},
      {"catalog of another plan (walk)", [](auto& f, auto&) { f.binding.runtime_layout_digest[3] ^= 1; }, 2,
       integrity("direct recurrence executor catalog belongs to a different plan")},
      {"backend of another plan (walk)", [](auto& f, auto&) { f.backend.runtime_layout_digest[3] ^= 1; }, 2,
       integrity("direct contribution fanout program belongs to a different plan")},
      {"catalog of another plan (steps)", [](auto& f, auto&) { f.binding.runtime_layout_digest[3] ^= 1; }, 1,
       integrity("flattened direct execution belongs to a different plan")},
      {"backend of another plan (steps)", [](auto& f, auto&) { f.backend.runtime_layout_digest[3] ^= 1; }, 1,
       integrity("flattened direct execution belongs to a different plan")},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    BackendFixture fixture;
    // The views are taken before the edit, so a case can shorten a view or change its counts
    // without touching the vectors. The run below therefore gets this arena directly, since the
    // fixture's own helper would build a new one.
    DirectBackendArena arena = fixture.arena();
    c.edit(fixture, arena);
    EXPECT_EQ(outcome_of([&] { fixture.backend.execute(fixture.plan, fixture.binding, arena, c.points); }), c.outcome);
  }
}

TEST(DirectBackend, ExecutorLookupAndStatusWithAnEmptiedSlot) {
  // A message parked before the run is dropped: the failing status is reported as it is.
  BackendStatusContext status{7, false};
  for (const std::uint32_t points : {1u, 2u}) {
    BackendFixture fixture;
    fixture.binding.handles[1] = {DirectExecutorRole::Contribution, &status, backend_status_rows};
    // Assembling again puts the replaced entry and its context into the flattened steps, which the
    // one-point run uses.
    fixture.backend = assemble_direct_backend(fixture.plan, fixture.binding);
    record_direct_executor_error(TrindleError::internal("left by an earlier run"));
    EXPECT_EQ(outcome_of([&] { fixture.execute(points); }),
              failure(ErrorKind::Evaluation, "direct recurrence Contribution executor 1 returned status 7"));
    // The slot is filled again so that the profiled run also starts with a stale error. If it were
    // not dropped, the stale internal error would be reported in place of status 7.
    record_direct_executor_error(TrindleError::internal("left by an earlier run"));
    DirectBackendCounters counters;
    DirectBackendTimers timers;
    DirectBackendTraffic traffic;
    EXPECT_EQ(outcome_of([&] {
                fixture.backend.execute_profiled(fixture.plan, fixture.binding, fixture.plan.row_groups(),
                                                 fixture.arena(), points, counters, timers, traffic);
              }),
              failure(ErrorKind::Evaluation, "direct recurrence Contribution executor 1 returned status 7"));
  }
  // A parked error keeps its kind.
  BackendStatusContext parking{-1, true};
  BackendFixture fixture;
  // The backend is not assembled again here. At two points the walk takes the handle from the
  // binding, so the replacement takes effect at once.
  fixture.binding.handles[2] = {DirectExecutorRole::Finalization, &parking, backend_status_rows};
  // The parked error's integrity kind replaces the evaluation kind that a bare status gets, and
  // its message is added after the executor's role and number.
  EXPECT_EQ(outcome_of([&] { fixture.execute(2); }),
            integrity("direct recurrence Finalization executor 2 failed: plane application refused its rows"));
  // Reporting the failure also empties the slot, so the next run cannot pick the error up.
  EXPECT_FALSE(take_direct_executor_error());

  // Lookup: executor 7 of 7 slots is not loaded; a source slot is not a contribution executor.
  fixture.binding.handles.resize(7);
  // After the resize the valid indices are 0 to 6, which makes 7 the first one past the end.
  fixture.binding.handles[2] = {DirectExecutorRole::Source, nullptr, backend_source_rows};
  EXPECT_EQ(outcome_of([&] { direct_executor_with_role(fixture.binding, 7, DirectExecutorRole::Source); }),
            failure(ErrorKind::Evaluation, "direct recurrence executor 7 is not loaded"));
  EXPECT_EQ(outcome_of([&] { direct_executor_with_role(fixture.binding, 2, DirectExecutorRole::Contribution); }),
            integrity("direct recurrence executor 2 has role Source, expected Contribution"));
}

TEST(DirectBackend, WalkSkipsUnionSourcesAndClearsEachStageOnEntry) {
  DirectBackendCounters counters;
  DirectBackendTimers timers;
  DirectBackendTraffic traffic;
  // The profiled entry accepts any list of groups, which lets the test repeat or reorder stages.
  // The plain run takes its groups from the plan.
  const auto run = [&](BackendFixture& f, const std::vector<DirectRowGroup>& groups, std::uint32_t points) {
    f.backend.execute_profiled(f.plan, f.binding, groups, f.arena(), points, counters, timers, traffic);
  };
  // A source group without executor is skipped only under all-flow-union.
  DirectRowGroup sourceless = BackendFixture().plan.row_groups()[0];
  sourceless.executor = kDirectRowAbsent;
  BackendFixture topology;
  // The number in the message is the absent marker itself, 2^32 - 1. Outside all-flow-union it is
  // looked up like any other executor index.
  EXPECT_EQ(outcome_of([&] { run(topology, {sourceless}, 2); }),
            failure(ErrorKind::Evaluation, "direct recurrence executor 4294967295 is not loaded"));
  BackendFixture union_plan(RecurrenceStrategy::AllFlowUnion);
  EXPECT_EQ(outcome_of([&] { run(union_plan, {sourceless}, 2); }), ok());

  // Stage 1's group twice accumulates into current 4 once cleared; a return after stage 2 clears
  // it again. Sources hold (1 + p/4) + i/2 and (2 + p/4) - i/2.
  backend_source_rows(nullptr, union_plan.plan.sources().data(), 4, 2, union_plan.workspace(), {}, {}, {});
  // Leftover data in current 4 at point 0. If the stage did not clear its destination on entry,
  // the 99 would show up in the sum.
  union_plan.current_re[4 * kBackendPitch] = 99.0;
  const DirectRowGroup stage1 = union_plan.plan.row_groups()[1];
  const DirectRowGroup stage2 = union_plan.plan.row_groups()[3];
  ASSERT_EQ(stage1.stage, 1u);
  ASSERT_EQ(stage2.stage, 2u);
  // At point 0 this is (1 + 0.5i)(2 - 0.5i) = 2.25 + 0.5i.
  const BackendCx once = backend_source_value(0, 0) * backend_source_value(1, 0);
  // Two groups of the same stage in a row cause one clearing, on entry to the stage, so the second
  // adds to the first and current 4 ends at 4.5 + 1i.
  run(union_plan, {stage1, stage1}, 2);
  EXPECT_NEAR(std::abs(BackendCx(union_plan.current_re[32], union_plan.current_im[32]) - 2.0 * once), 0.0, 1e-12);
  // Coming back to stage 1 after stage 2 is a new entry. Current 4 is cleared again and ends at
  // one product, 2.25 + 0.5i, instead of two.
  run(union_plan, {stage1, stage2, stage1}, 2);
  EXPECT_NEAR(std::abs(BackendCx(union_plan.current_re[32], union_plan.current_im[32]) - once), 0.0, 1e-12);
  // Only the active points are cleared.
  union_plan.current_re[4 * kBackendPitch + 5] = 7.0;
  // Two points are active, so point 5 of current 4 lies outside the range that is cleared and
  // keeps its 7.
  run(union_plan, {stage1}, 2);
  EXPECT_EQ(union_plan.current_re[4 * kBackendPitch + 5], 7.0);
}

extern "C" std::int32_t backend_noop_rows(void*, const void*, std::uint64_t, std::uint64_t, DirectWorkspaceView,
                                          DirectMomentumView, DirectSplitPlanes, DirectSplitPlanes) {
  return 0;
}

// The kernel's arguments carry no context of the caller's, so calls are counted in a global. A
// test has to reset it before it relies on the count.
int backend_stage_kernel_calls = 0;

void backend_counting_stage_kernel(const InteractionBundle&, const DirectWorkspaceView&, const DirectMomentumView&,
                                   const DirectSplitPlanes&, const DirectSplitPlanes&, const InteractionProgram&) {
  ++backend_stage_kernel_calls;
}

TEST(DirectBackend, ProfiledTwinGivesTheSameValuesAndCountsWhatRan) {
  for (const std::uint32_t points : {1u, 3u}) {
    SCOPED_TRACE(points);
    BackendFixture plain;
    plain.execute(points);
    BackendFixture profiled;
    DirectBackendCounters counters;
    DirectBackendTimers timers;
    DirectBackendTraffic traffic;
    // The final argument is the traffic charged for each executor call. The groups here make five
    // calls over 4 + 1 + 1 + 1 + 1 = 8 rows, so a charge of 40 gives 200 bytes. Charging by row
    // would give 320.
    profiled.backend.execute_profiled(profiled.plan, profiled.binding, profiled.plan.row_groups(), profiled.arena(),
                                      points, counters, timers, traffic, 40);
    // At one point the plain run uses the step list and the profiled run walks the groups, yet the
    // planes must match exactly.
    EXPECT_EQ(profiled.planes(), plain.planes());
    const auto pair = [&](DirectExecutorRole role) {
      const DirectRoleCounters& c = counters.roles[static_cast<std::size_t>(role)];
      return std::make_pair(c.groups, c.rows);
    };
    EXPECT_EQ(pair(DirectExecutorRole::Source), std::make_pair(std::uint64_t{1}, std::uint64_t{4}));
    EXPECT_EQ(pair(DirectExecutorRole::Contribution), std::make_pair(std::uint64_t{2}, std::uint64_t{2}));
    EXPECT_EQ(pair(DirectExecutorRole::Finalization), std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
    EXPECT_EQ(pair(DirectExecutorRole::Closure), std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
    EXPECT_EQ(counters.fanout_scatter_bytes, 0u);
    EXPECT_EQ(std::make_tuple(traffic.calls, traffic.rows, traffic.bytes),
              std::make_tuple(std::uint64_t{5}, std::uint64_t{8}, std::uint64_t{200}));
    // A call this short may measure as zero, so only a negative duration counts as wrong.
    for (const auto duration : timers.roles) EXPECT_GE(duration.count(), 0);
  }

  // A stage standing at group 1 with members 1 and 3 and group 4 as terminal closure: one kernel
  // call counted as two contribution groups and one closure call.
  BackendFixture staged;
  // The kernel is a stub that only counts calls, so this part checks dispatch and counters, not
  // values. The row total of 2 is one row from each member group.
  DirectInteractionStage stage;
  stage.members = {1, 3};
  stage.kernel = backend_counting_stage_kernel;
  stage.total_rows = 2;
  stage.terminal_closure_present = 1;
  stage.terminal_closure_group = 4;
  stage.terminal = DirectTerminalClosureBinding{};
  staged.backend.stages = {stage};
  // One entry for each row group. Group 1 is where the stage runs, groups 3 and 4 are covered by
  // it and skipped, and the source and the finalization keep their ordinary calls.
  staged.backend.dispatch = {{0, 0}, {1, 0}, {0, 0}, {2, 0}, {2, 0}};
  // Runs that bypass the stage call this executor directly. It now does nothing, so they leave the
  // contributions out.
  staged.binding.handles[1].entry = backend_noop_rows;
  DirectBackendCounters counters;
  DirectBackendTimers timers;
  DirectBackendTraffic traffic;
  backend_stage_kernel_calls = 0;
  staged.backend.execute_profiled(staged.plan, staged.binding, staged.plan.row_groups(), staged.arena(), 1, counters,
                                  timers, traffic, 1);
  EXPECT_EQ(backend_stage_kernel_calls, 1);
  EXPECT_EQ(counters.roles[1].groups, 2u);
  EXPECT_EQ(counters.roles[1].rows, 2u);
  EXPECT_EQ(counters.roles[3].groups, 1u);
  EXPECT_EQ(counters.roles[3].rows, 1u);
  EXPECT_EQ(traffic.calls, 4u);  // the source, both members and the finalization
  // Over a sub-list, or at two points, the dispatch is not consulted.
  const std::span<const DirectRowGroup> first_two = staged.plan.row_groups().first(2);
  // Group 1, where the stage stands, is part of this sub-list. A count that stays at 1 afterwards
  // therefore shows that the stage entry was ignored.
  staged.backend.execute_profiled(staged.plan, staged.binding, first_two, staged.arena(), 1, counters, timers,
                                  traffic, 1);
  staged.backend.execute_profiled(staged.plan, staged.binding, staged.plan.row_groups(), staged.arena(), 2, counters,
                                  timers, traffic, 1);
  EXPECT_EQ(backend_stage_kernel_calls, 1);
  // The plain run takes the stage through its step list only.
  DirectFlatStep stage_step;
  stage_step.kind = DirectFlatStepKind::InteractionStage;
  // The list now holds this one step, so the plain run does nothing but call the stage, which
  // raises the kernel count from 1 to 2.
  staged.backend.flat_steps = {stage_step};
  staged.execute(1);
  EXPECT_EQ(backend_stage_kernel_calls, 2);
  // There is a single stage, at index 0, so index 1 is the first one out of bounds and must be
  // refused before it is used.
  staged.backend.flat_steps[0].index = 1;
  EXPECT_EQ(outcome_of([&] { staged.execute(1); }), integrity("direct interaction stage index is out of bounds"));
}

}  // namespace
}  // namespace trindle
