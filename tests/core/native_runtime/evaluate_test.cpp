/*
 * Drives evaluation through fake lanes that log their calls and return recognizable numbers. A
 * request is checked first, then per-point selectors are split into groups of equal selection, and
 * each group goes to the branch for the runtime's kind; an on-the-fly runtime takes the whole
 * request instead. Around a call the runtime lends out its context and crossing and takes them
 * back, even after an error. Coverage warnings, absent lanes and the benchmark loop are covered as
 * well.
 */
#include "engine/native_runtime/native_runtime.hpp"

#include <gtest/gtest.h>

#include "native_runtime/runtime_fakes.hpp"
#include "physics/physics_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::RouteCall;

using test::RecordedRuntime;
using test::with_alias;
using test::with_physics;
using test::CallArguments;

// The output length comes from the arguments, not from the point count, so a row can pass a buffer
// of the wrong size. The buffer is lost when evaluate throws; a test that needs it afterwards must
// own it.
std::vector<double> evaluate_call(NativeRuntime& runtime, const CallArguments& arguments) {
  std::vector<double> output(arguments.output_length, -1.0);
  runtime.evaluate(arguments.request(), output);
  return output;
}

// Rows with several faults show which check comes first: the first has no points, no momenta and
// empty selectors yet reports the point count, and the fourth combines both conflicts with
// contracted colours yet reports the helicities.
TEST(RuntimeEvaluate, ChecksInOrder) {
  // Edits a default request, which is one point with four legs of four components; dropping one of
  // its 16 values gives the 15 reported below.
  const auto with = [](std::function<void(CallArguments&)> edit) {
    CallArguments a;
    edit(a);
    return a;
  };
  const std::string contracted = "LC color-flow selection is unavailable for NLC/full artifacts; their resolved color axis is contracted";
  const struct {
    const char* name;
    CallArguments arguments;
    ExecutionKind kind;
    bool nlc;
    test::Outcome expected;
  } cases[] = {
      {"no points before anything else",
       with([](CallArguments& a) {
         a.points = 0;
         a.momenta.clear();
         a.helicities = std::vector<std::string>{};
         a.helicity_by_point = std::vector<std::uint32_t>{};
       }),
       ExecutionKind::Compiled, false, test::invalid_argument("point_count must be positive")},
      {"a short batch", with([](CallArguments& a) { a.momenta.pop_back(); }), ExecutionKind::Compiled, false,
       test::invalid_argument("momenta contain 15 values, expected 16 for shape (1, 4, 4)")},
      {"an output one element too long", with([](CallArguments& a) { a.output_length = 2; }), ExecutionKind::Compiled, false,
       test::invalid_argument("evaluation output has length 2, expected 1")},
      {"both helicity forms before both colour forms",
       with([](CallArguments& a) {
         a.helicities = std::vector<std::string>{"h0"};
         a.helicity_by_point = std::vector<std::uint32_t>{0};
         a.color_flows = std::vector<std::string>{"c1"};
         a.color_flow_by_point = std::vector<std::uint32_t>{0};
       }),
       ExecutionKind::Compiled, true, test::failure(ErrorKind::Selector, "helicities and helicity_by_point are mutually exclusive")},
      {"both colour forms",
       with([](CallArguments& a) {
         a.color_flows = std::vector<std::string>{"c1"};
         a.color_flow_by_point = std::vector<std::uint32_t>{0};
       }),
       ExecutionKind::Compiled, false, test::failure(ErrorKind::Selector, "color_flows and color_flow_by_point are mutually exclusive")},
      {"a batch colour selection on NLC", with([](CallArguments& a) { a.color_flows = std::vector<std::string>{"contracted"}; }),
       ExecutionKind::Compiled, true, test::failure(ErrorKind::Selector, contracted)},
      {"a per-point colour selection on NLC", with([](CallArguments& a) { a.color_flow_by_point = std::vector<std::uint32_t>{0}; }),
       ExecutionKind::Compiled, true, test::failure(ErrorKind::Selector, contracted)},
      {"a colour selection of an on-the-fly NLC artifact",
       with([](CallArguments& a) { a.color_flows = std::vector<std::string>{"contracted"}; }), ExecutionKind::OnTheFly, true,
       test::failure(ErrorKind::Selector, "on-the-fly color selection is available only for LC artifacts")},
      {"an empty batch selection", with([](CallArguments& a) { a.helicities = std::vector<std::string>{}; }),
       ExecutionKind::Compiled, false, test::failure(ErrorKind::Selector, "resolved helicity selection must not be empty")},
      {"a per-point selector beyond its axis", with([](CallArguments& a) { a.helicity_by_point = std::vector<std::uint32_t>{5}; }),
       ExecutionKind::Compiled, false,
       test::failure(ErrorKind::Selector, "helicity_by_point[0]=5 is out of range; the artifact exposes 2 selectors on this axis")},
  };
  for (const auto& c : cases) {
    RecordedRuntime r(c.kind, with_physics(c.nlc ? test::contracted_physics(test::runtime_physics()) : test::runtime_physics()));
    EXPECT_EQ(test::outcome_of([&] { evaluate_call(*r.runtime, c.arguments); }), c.expected) << c.name;
    // An empty log shows that the checks finish before a lane is called.
    EXPECT_TRUE(r.recorder().calls.empty()) << c.name;
  }

  ProcessPhysics without_helicity_selection = test::runtime_physics();
  without_helicity_selection.selectors.helicity = false;
  RecordedRuntime helicity_less(ExecutionKind::Compiled, with_physics(without_helicity_selection));
  EXPECT_EQ(test::outcome_of([&] {
              evaluate_call(*helicity_less.runtime, with([](CallArguments& a) { a.helicity_by_point = std::vector<std::uint32_t>{0}; }));
            }),
            test::failure(ErrorKind::Selector, "this artifact does not support physical helicity selection"));

  RecordedRuntime unresolved(ExecutionKind::Compiled);
  unresolved.runtime->execution().resolved_physics.reset();
  EXPECT_EQ(test::outcome_of([&] { evaluate_call(*unresolved.runtime, CallArguments{}); }),
            test::artifact("schema-v3 artifact is missing resolved physics metadata; regenerate it with VelMorra 0.1.0 or newer"));
}

// The fake route's values can be read back: 1000 for h0 or 2000 for h1, 100 for singlet or 300 for
// c2, plus the first leg's energy, which is 10 times the point index; an axis without a selection
// adds 0. A logged call lists the route, point count, helicities, colours and the energy at its
// first point, with "-" for no selection.
TEST(RuntimeEvaluate, PerPointSelectorsRunGroupByGroup) {
  // One common selector: one call with its single-id set.
  RecordedRuntime common(ExecutionKind::Compiled);
  CallArguments a = CallArguments::of_points(3);
  a.helicity_by_point = std::vector<std::uint32_t>{1, 1, 1};
  EXPECT_EQ(evaluate_call(*common.runtime, a), (std::vector<double>{2000, 2010, 2020}));
  EXPECT_EQ(common.routes.recorder.calls, (std::vector<RouteCall>{{"compiled", 3, "h1", "-", 0}}));

  // On an axis of one row the common selector selects nothing.
  RecordedRuntime single(ExecutionKind::Compiled, with_physics(test::toy_physics()));
  CallArguments b = CallArguments::of_points(2);
  b.helicity_by_point = std::vector<std::uint32_t>{0, 0};
  b.color_flow_by_point = std::vector<std::uint32_t>{0, 0};
  evaluate_call(*single.runtime, b);
  EXPECT_EQ(single.routes.recorder.calls, (std::vector<RouteCall>{{"compiled", 2, "-", "-", 0}}));

  // Alternating selectors: gathered groups, each value at its own point.
  RecordedRuntime alternating(ExecutionKind::Compiled);
  CallArguments c = CallArguments::of_points(4);
  // Points 0 and 2 form the h0 group and points 1 and 3 the h1 group, whose log entry therefore
  // starts at energy 10. Point 3 then reads 2000 + 300 + 30 = 2330, so each result has been
  // scattered back to its own place.
  c.helicity_by_point = std::vector<std::uint32_t>{0, 1, 0, 1};
  c.color_flows = std::vector<std::string>{"c2"};
  EXPECT_EQ(evaluate_call(*alternating.runtime, c), (std::vector<double>{1300, 2310, 1320, 2330}));
  EXPECT_EQ(alternating.routes.recorder.calls,
            (std::vector<RouteCall>{{"compiled", 2, "h0", "c2", 0}, {"compiled", 2, "h1", "c2", 10}}));

  // Runs: contiguous groups on subviews.
  RecordedRuntime runs(ExecutionKind::Compiled);
  CallArguments d = CallArguments::of_points(4);
  // Index 2 is c2; its group starts at point 2, hence the logged energy 20 and the value 300 + 20
  // = 320.
  d.color_flow_by_point = std::vector<std::uint32_t>{0, 0, 2, 2};
  EXPECT_EQ(evaluate_call(*runs.runtime, d), (std::vector<double>{100, 110, 320, 330}));
  EXPECT_EQ(runs.routes.recorder.calls,
            (std::vector<RouteCall>{{"compiled", 2, "-", "singlet", 0}, {"compiled", 2, "-", "c2", 20}}));

  // A failure in the second group leaves the caller's output untouched.
  RecordedRuntime failing(ExecutionKind::Compiled);
  // c runs h0 first and h1 second, so the h0 results already exist when the error comes. They must
  // be kept aside until the last group succeeds, or the -1 fill would be partly overwritten.
  failing.routes.recorder.fail_on_helicities = "h1";
  std::vector<double> output(4, -1.0);
  EXPECT_EQ(test::outcome_of([&] { failing.runtime->evaluate(c.request(), output); }),
            test::failure(ErrorKind::Evaluation, "fake route failure"));
  EXPECT_EQ(output, std::vector<double>(4, -1.0));
  EXPECT_EQ(failing.routes.recorder.calls.size(), 2u);
}

// The warning depends on the form of the selection: a batch list of ids stays silent, while
// per-point indices warn.
TEST(RuntimeEvaluate, CoverageWarningsOnlyWithPerPointArraysOncePerCode) {
  ProcessPhysics selected = test::runtime_physics();
  selected.coverage.helicities = "selected";
  const std::string note = "resolved evaluation contains only the helicities represented by this artifact";
  RecordedRuntime r(ExecutionKind::Compiled, with_physics(selected));
  CallArguments batch;
  batch.helicities = std::vector<std::string>{"h1"};
  evaluate_call(*r.runtime, batch);
  EXPECT_TRUE(r.runtime->pending_warnings().empty());
  CallArguments per_point;
  per_point.helicity_by_point = std::vector<std::uint32_t>{1};
  evaluate_call(*r.runtime, per_point);
  evaluate_call(*r.runtime, per_point);
  // Reading the list leaves it in place, as the equal result of take_pending_warnings() shows;
  // taking empties it.
  EXPECT_EQ(r.runtime->pending_warnings(), std::vector<std::string>{note});
  EXPECT_EQ(r.runtime->take_pending_warnings(), std::vector<std::string>{note});
  evaluate_call(*r.runtime, per_point);
  EXPECT_TRUE(r.runtime->pending_warnings().empty());  // the code was issued already

  RecordedRuntime muted(ExecutionKind::Compiled, with_physics(selected));
  muted.runtime->set_warnings_muted(true);
  evaluate_call(*muted.runtime, per_point);
  EXPECT_TRUE(muted.runtime->pending_warnings().empty());
}

// While a route runs, the runtime holds an empty context and no crossing, and one extra handle
// refers to the resolved physics. All of this must be undone on the error path too, so the first
// call is made to fail.
TEST(RuntimeEvaluate, ACallLendsTheContextAndTheCrossingAndPutsThemBack) {
  RecordedRuntime r(ExecutionKind::Compiled, with_alias({1, 0, 2, 3}));
  NativeRuntime& runtime = *r.runtime;
  const std::optional<std::vector<InputCrossingEntry>> crossing = runtime.input_crossing();
  ASSERT_TRUE(crossing.has_value());
  const long handles = runtime.execution().resolved_physics.use_count();
  int inside = 0;
  // Runs inside the fake route and stays installed, so the two later calls pass the same checks.
  // The counter is asserted below because a hook that never ran would check nothing.
  r.routes.recorder.during_call = [&] {
    ++inside;
    EXPECT_FALSE(runtime.input_crossing().has_value());
    EXPECT_EQ(runtime.call_context().helicity_selection_cache.size(), 0u);
    EXPECT_EQ(runtime.execution().resolved_physics.use_count(), handles + 1);
  };
  r.routes.recorder.fail_on_helicities = "h:+0,+1,+0,+0";
  CallArguments a;
  a.helicities = std::vector<std::string>{"h:+0,+1,+0,+0"};
  EXPECT_EQ(test::outcome_of([&] { evaluate_call(runtime, a); }), test::failure(ErrorKind::Evaluation, "fake route failure"));
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(runtime.input_crossing(), crossing);
  EXPECT_EQ(runtime.execution().resolved_physics.use_count(), handles);
  // The selection was resolved and cached before the route threw, so the failed call still leaves
  // one entry.
  EXPECT_EQ(runtime.call_context().helicity_selection_cache.size(), 1u);  // the detached context came back
  // The route saw the momenta crossed: leg 0 of the runtime is the caller's leg 1.
  EXPECT_EQ(r.routes.recorder.calls.back().first_leg_energy, 1.0);

  r.routes.recorder.fail_on_helicities.reset();
  evaluate_call(runtime, a);  // the same request: a hit of the context's selection cache
  EXPECT_EQ(runtime.call_context().helicity_selection_cache.size(), 1u);
  a.helicities = std::vector<std::string>{"h:+0,+0,+0,+0"};
  evaluate_call(runtime, a);
  EXPECT_EQ(runtime.call_context().helicity_selection_cache.size(), 2u);
}

TEST(RuntimeEvaluate, RoutesByKindAndSelection) {
  CallArguments none = CallArguments::of_points(2);
  CallArguments batch = none;
  batch.helicities = std::vector<std::string>{"h1"};
  CallArguments per_point = none;
  // Groups follow first appearance, not index order: h1 runs first at energy 0, then h0 at energy
  // 10.
  per_point.helicity_by_point = std::vector<std::uint32_t>{1, 0};
  const struct {
    ExecutionKind kind;
    // Expected logs for a request without selectors, with a batch list and with per-point indices.
    // Only the eager kind switches to another entry point once something is selected.
    std::vector<RouteCall> none, batch, per_point;
  } cases[] = {
      {ExecutionKind::Compiled,
       {{"compiled", 2, "-", "-", 0}},
       {{"compiled", 2, "h1", "-", 0}},
       {{"compiled", 1, "h1", "-", 0}, {"compiled", 1, "h0", "-", 10}}},
      {ExecutionKind::Eager,
       {{"eager", 2, "-", "-", 0}},
       {{"eager.selected", 2, "h1", "-", 0}},
       {{"eager.selected", 1, "h1", "-", 0}, {"eager.selected", 1, "h0", "-", 10}}},
      {ExecutionKind::Recurrence,
       {{"recurrence", 2, "-", "-", 0}},
       {{"recurrence", 2, "h1", "-", 0}},
       {{"recurrence", 1, "h1", "-", 0}, {"recurrence", 1, "h0", "-", 10}}},
  };
  for (const auto& c : cases) {
    // The first element fixes the pair type that the plain braces after it are converted to;
    // pointers avoid copying the requests and logs.
    for (const auto& [arguments, expected] : {std::pair{&none, &c.none}, {&batch, &c.batch}, {&per_point, &c.per_point}}) {
      RecordedRuntime r(c.kind);
      evaluate_call(*r.runtime, *arguments);
      EXPECT_EQ(r.recorder().calls, *expected) << execution_kind_name(c.kind);
    }
  }
  // An on-the-fly runtime takes the whole call, whatever it selects.
  RecordedRuntime on_the_fly(ExecutionKind::OnTheFly);
  for (const CallArguments* arguments : {&none, &batch, &per_point}) {
    EXPECT_EQ(evaluate_call(*on_the_fly.runtime, *arguments), std::vector<double>(2, 7.0));
  }
  EXPECT_EQ(on_the_fly.on_the_fly->direct_calls, std::vector<std::string>(3, "points:2"));
  EXPECT_TRUE(on_the_fly.recorder().calls.empty());

  // With a selection, the eager branch needs one value per point.
  RecordedRuntime eager(ExecutionKind::Eager);
  const ValidatedMomentumView view = MomentumBatch::validated_view(none.momenta, 2, 4, std::nullopt);
  std::vector<double> short_output(1);
  // Called directly, since evaluate() would refuse the length first with its own message.
  EXPECT_EQ(test::outcome_of([&] { EagerLane::evaluate_selected(*eager.runtime, view, nullptr, nullptr, short_output); }),
            test::invalid_argument("eager evaluation output has length 1, expected 2"));
}

// Assembly accepts a runtime given neither lane nor routes; evaluation is what fails, naming the
// capability that its kind needs. That is why toy_runtime stays outside outcome_of.
TEST(RuntimeEvaluate, EveryMissingLaneGivesItsError) {
  const struct {
    ExecutionKind kind;
    std::string capability;
  } cases[] = {
      {ExecutionKind::Compiled, "compiled"},
      {ExecutionKind::Eager, "trindle.eager-runtime-layout.complex-f64.v1"},
      {ExecutionKind::Recurrence, "trindle.recurrence-direct-arena.complex-f64.v1"},
      {ExecutionKind::OnTheFly, "trindle.on-the-fly.complex-f64.v1"},
  };
  for (const auto& c : cases) {
    test::ToyRuntimeOptions options;
    options.kind = c.kind;
    const auto runtime = test::toy_runtime(std::move(options));
    EXPECT_EQ(test::outcome_of([&] { evaluate_call(*runtime, CallArguments{}); }),
              test::failure(ErrorKind::UnsupportedRuntimeCapability,
                            fmt::format("unsupported runtime capability \"{}\": not part of this build yet", c.capability)))
        << c.capability;
  }
}

// The repetition count is checked before the request, so the empty momenta are reported only once
// the count is positive. Three repetitions then give exactly three route calls, with no warm-up
// run added; the time is only required not to be negative, as its size depends on the machine.
TEST(RuntimeEvaluate, BenchmarksRepeatedCalls) {
  RecordedRuntime r(ExecutionKind::Compiled);
  CallArguments bad;
  bad.momenta.clear();
  EXPECT_EQ(test::outcome_of([&] { r.runtime->benchmark_f64_wall_time(bad.request(), 0); }),
            test::invalid_argument("benchmark repetitions must be positive"));
  EXPECT_EQ(test::outcome_of([&] { r.runtime->benchmark_f64_wall_time(bad.request(), 1); }),
            test::invalid_argument("momenta contain 0 values, expected 16 for shape (1, 4, 4)"));
  const CallArguments two = CallArguments::of_points(2);
  EXPECT_GE(r.runtime->benchmark_f64_wall_time(two.request(), 3), 0.0);
  EXPECT_EQ(r.routes.recorder.calls.size(), 3u);
}

}  // namespace
}  // namespace trindle
