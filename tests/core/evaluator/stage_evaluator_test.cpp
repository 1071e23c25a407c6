/*
 * Binds stage manifests to small backends of native and scripted JIT leaves, runs them over a
 * state buffer and compares the result with the leaves' formulas. A manifest gives the output
 * slots and, optionally, the state column feeding each parameter; binding turns these into index
 * pairs and runs, and evaluation then rewrites the state in place. For that reason the run tests
 * copy the state first and compute their expectations from the copy. Call counters on the scripted
 * leaves and the returned profiles show which route a run took, which the values alone could not
 * tell.
 */
#include "evaluator/stage/stage_evaluator.hpp"

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/stage_evaluators.hpp"
#include "evaluator/evaluator_leaf_fixture.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::cplx;
using StageColumns = std::optional<std::vector<std::uint64_t>>;

// Both ranges are half-open and pair up element by element: `stage_slot(2, 4, 10, 12)` sends
// output 2 to state column 10 and output 3 to column 11. Nothing is checked here, so the tests can
// also build reversed or unequal ranges.
GenericStageOutputSlotManifest stage_slot(std::uint64_t output_start, std::uint64_t output_stop,
                                          std::uint64_t component_start, std::uint64_t component_stop) {
  GenericStageOutputSlotManifest slot;
  slot.output_start = output_start;
  slot.output_stop = output_stop;
  slot.component_start = component_start;
  slot.component_stop = component_stop;
  return slot;
}

// A stage labelled "s7" with these slots and, given global components, the momentum layout whose
// parameter p is fed by globals[p].
GenericSerializedStageEvaluatorManifest stage_manifest(std::vector<GenericStageOutputSlotManifest> slots,
                                                       std::vector<std::uint64_t> globals = {},
                                                       std::string layout = std::string(kStageLocalValueMomentumLayout)) {
  GenericSerializedStageEvaluatorManifest stage;
  stage.evaluator_label = "s7";
  stage.output_slots = std::move(slots);
  // Without globals the `layout` argument is ignored, the parameter count is 0 and no input
  // components are added, which leaves the bound stage without an input map.
  stage.parameter_layout = globals.empty() ? "stage-local-value" : std::move(layout);
  stage.parameter_count = globals.size();
  for (std::uint64_t p = 0; p < globals.size(); ++p) {
    GenericStageInputComponentManifest component;
    component.kind = "momentum";
    component.global_component = globals[p];
    component.parameter_index = p;
    stage.input_components.push_back(component);
  }
  return stage;
}

// The state is row-major, one row of `width` values per point: with width 30, point 2 and column
// 12 the first value compared is at index 72. The length of `expected` decides how many columns
// are checked, so an empty vector would check nothing.
void expect_stage_values(const std::vector<cplx>& state, std::size_t width, std::size_t p, std::size_t column,
                         const std::vector<cplx>& expected) {
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_TRUE(test::close_to(state[p * width + column + k], expected[k]))
        << "point " << p << " column " << column + k << ": " << state[p * width + column + k] << " vs " << expected[k];
  }
}

// Fixture for stages whose leaves need a C compiler. The skip covers each test of the fixture,
// including those that use scripted leaves alone.
class StageEvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  }

  // mix reads parameters 0..2, lift reads parameter 1: four outputs.
  static BackendEvaluator mix_and_lift() {
    // Outputs are numbered in leaf order: mix gives stage outputs 0 and 1, lift gives 2 and 3. The
    // slots in the tests below count on this order.
    std::vector<EvaluatorLeaf> leaves;
    leaves.push_back(test::native_leaf("mix", 3, 2));
    leaves.push_back(test::native_leaf("lift", 1, 2));
    // An empty column list lets mix take the three-wide parameter row as it is, while lift has to
    // pick parameter 1 out of it.
    return test::backend_of(std::move(leaves), {std::nullopt, StageColumns{{1}}}, 3);
  }
};

TEST_F(StageEvaluatorTest, OutputLayouts) {
  // Both leaves together give four outputs, so the slots must cover outputs 0..3 once each, in
  // whatever order. The two contiguity cases do supply four pairs, on outputs 0, 1, 0, 1 and 0, 1,
  // 2, 4, and so pass the length check and fail on the numbering; the last case supplies only
  // three. Where both slots are bad, the reversed output range of the first is the one reported.
  const struct {
    const char* name;
    std::vector<GenericStageOutputSlotManifest> slots;
    test::Outcome expected;
  } cases[] = {
      {"slots out of column order", {stage_slot(2, 4, 10, 12), stage_slot(0, 2, 20, 22)}, test::ok()},
      {"two slots on column 0", {stage_slot(0, 2, 10, 12), stage_slot(0, 2, 20, 22)},
       test::invalid_argument("stage output columns are not contiguous in evaluator order")},
      {"a column past the leaves", {stage_slot(0, 3, 10, 13), stage_slot(4, 5, 20, 21)},
       test::invalid_argument("stage output columns are not contiguous in evaluator order")},
      {"a reversed output range before a bad component range",
       {stage_slot(3, 1, 10, 12), stage_slot(0, 2, 5, 1)},
       test::invalid_argument("generic stage s7 has an invalid output slot range")},
      {"a reversed component range", {stage_slot(0, 2, 5, 1)},
       test::invalid_argument("generic stage s7 has an invalid component slot range")},
      {"unequal lengths", {stage_slot(0, 2, 10, 11)},
       test::invalid_argument("generic stage s7 output slot length does not match component length")},
      {"fewer pairs than outputs", {stage_slot(0, 3, 10, 13)},
       test::invalid_argument("stage output layout length does not match evaluator output length")},
  };
  for (const auto& c : cases) {
    // Binding consumes the backend, so each case builds a new one.
    EXPECT_EQ(test::outcome_of([&] { bind_stage_evaluator(stage_manifest(c.slots), mix_and_lift()); }), c.expected)
        << c.name;
  }

  const StageEvaluator stage =
      bind_stage_evaluator(stage_manifest({stage_slot(2, 4, 10, 12), stage_slot(0, 2, 20, 22)}), mix_and_lift());
  // The pairs come out sorted by output column, although the manifest lists the slot for outputs
  // 2..3 first.
  EXPECT_EQ(std::vector<IndexPair>(stage.output_pairs().begin(), stage.output_pairs().end()),
            (std::vector<IndexPair>{{0, 20}, {1, 21}, {2, 10}, {3, 11}}));
  // A run is first output, first state column, length. Outputs 0 and 1 go to 20 and 21 and merge;
  // output 2 goes to 10 rather than 22, which starts a second run.
  EXPECT_EQ(std::vector<IndexRun>(stage.output_runs().begin(), stage.output_runs().end()),
            (std::vector<IndexRun>{{0, 20, 2}, {2, 10, 2}}));
  ASSERT_EQ(stage.leaf_output_pairs().size(), 2u);
  // Per-leaf tables count outputs from the leaf's own start: stage outputs 2 and 3 are lift's
  // outputs 0 and 1, while the state columns 10 and 11 stay as they are.
  EXPECT_EQ(stage.leaf_output_pairs()[1], (std::vector<IndexPair>{{0, 10}, {1, 11}}));
  EXPECT_EQ(stage.leaf_output_runs()[1], (std::vector<IndexRun>{{0, 10, 2}}));
  EXPECT_FALSE(stage.input_component_map().has_value());
}

// The input map exists only when the layout string matches exactly. The third case differs from
// the constant in its letters' case alone and gets no map, even though its manifest still lists
// three input components.
TEST_F(StageEvaluatorTest, MomentumLayoutParameterMaps) {
  const std::vector<GenericStageOutputSlotManifest> slots = {stage_slot(0, 4, 0, 4)};
  const struct {
    std::vector<std::uint64_t> globals;
    std::string layout;
    StageColumns map;
    // Filled only when the columns can be copied as blocks: 7, 8, 9 becomes one run from parameter
    // 0, column 7, length 3. The order 7, 9, 8 has no neighbours that ascend by one, and the list
    // stays empty instead of holding three runs of length one.
    std::vector<IndexRun> runs;
  } cases[] = {
      {{7, 8, 9}, std::string(kStageLocalValueMomentumLayout), StageColumns{{7, 8, 9}}, {{0, 7, 3}}},
      {{7, 9, 8}, std::string(kStageLocalValueMomentumLayout), StageColumns{{7, 9, 8}}, {}},
      {{7, 8, 9}, "Stage-Local-Value-Momentum", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const StageEvaluator stage = bind_stage_evaluator(stage_manifest(slots, c.globals, c.layout), mix_and_lift());
    EXPECT_EQ(stage.input_component_map(), c.map) << c.layout;
    EXPECT_EQ(std::vector<IndexRun>(stage.input_copy_runs().begin(), stage.input_copy_runs().end()), c.runs) << c.layout;
  }
}

// Takes the other way in: the manifest carries its evaluator and the stage is built from the
// artifact's root directory, not from a ready backend.
TEST_F(StageEvaluatorTest, BuiltFromAnArtifactAndRunOverTheState) {
  test::LeafArtifact art;
  // Parameters 0, 1, 2 come from state columns 4, 1, 2, and the two outputs go to columns 5 and 6.
  // The scattered order would expose a stage that read columns 0..2 directly.
  GenericSerializedStageEvaluatorManifest manifest = stage_manifest({stage_slot(0, 2, 5, 7)}, {4, 1, 2});
  manifest.evaluator = test::LeafArtifact::native("mix", 3, 2);
  StageEvaluator stage = build_stage_evaluator(manifest, art.root());

  const std::uint64_t width = 8;
  const std::uint64_t points = 5;
  std::vector<cplx> state = test::leaf_fixture_rows(points, width, 21);
  const std::vector<cplx> before = state;
  const StageEvaluationProfile profile = stage.evaluate_profiled(points, width, state);
  for (std::size_t p = 0; p < points; ++p) {
    const cplx* x = &before[p * width];
    expect_stage_values(state, width, p, 5, test::mix_formula(x[4], x[1], x[2]));
    // Compared exactly, not with a tolerance: the columns outside the output slot, inputs
    // included, must keep their very values.
    for (const std::size_t untouched : {0, 1, 2, 3, 4, 7}) EXPECT_EQ(state[p * width + untouched], x[untouched]);
  }
  // The counts are per value over the batch: 5 points with 3 parameters make 15 copied, with 2
  // outputs 10 assigned. The leaf itself is called once for the five points together.
  EXPECT_EQ(profile.input_copy_component_count, points * 3);
  EXPECT_EQ(profile.output_assignment_component_count, points * 2);
  EXPECT_EQ(profile.backend.backend_call_count, 1u);
}

TEST_F(StageEvaluatorTest, WithoutAMapTheStateRowIsTheParameterRow) {
  // A single native leaf reading the whole three-wide state row; its outputs land in columns 2, 0.
  StageEvaluator stage = bind_stage_evaluator(stage_manifest({stage_slot(0, 1, 2, 3), stage_slot(1, 2, 0, 1)}),
                                              test::single_leaf_backend(test::native_leaf("mix", 3, 2)));
  std::vector<cplx> state = test::leaf_fixture_rows(4, 3, 22);
  const std::vector<cplx> before = state;
  stage.evaluate(4, 3, state);
  // Columns 2 and 0 are inputs as well as targets, so both outputs must be computed from the old
  // row before either is stored. Column 1 is read but not written and has to stay equal.
  for (std::size_t p = 0; p < 4; ++p) {
    const std::vector<cplx> out = test::mix_formula(before[p * 3], before[p * 3 + 1], before[p * 3 + 2]);
    EXPECT_TRUE(test::close_to(state[p * 3 + 2], out[0]));
    EXPECT_TRUE(test::close_to(state[p * 3], out[1]));
    EXPECT_EQ(state[p * 3 + 1], before[p * 3 + 1]);
  }
}

// A stage of one leaf over a 32-wide state leaves the same values whether it runs straight on the
// state rows (plain `evaluate`, when it writes none of the columns it reads) or through the packed
// parameters (the profiled twin, and every stage that writes its own inputs).
TEST_F(StageEvaluatorTest, ASingleLeafStageGivesTheSameStateOnEveryRoute) {
  constexpr std::uint64_t kRouteWidth = 32;
  constexpr std::uint64_t kRoutePoints = 200;
  // Columns 0..19 feed the 20 inputs of the chain leaf. With its 12 outputs at column 20 the row
  // is filled exactly to 32 and nothing overlaps; at column 8 the outputs cover inputs 8..19.
  std::vector<std::uint64_t> first_twenty(20);
  for (std::uint64_t k = 0; k < 20; ++k) first_twenty[k] = k;
  const struct {
    const char* name;
    bool jit;
    std::vector<std::uint64_t> globals;
    // First state column written. The range ends 2 columns further for the native leaf and 12
    // further for the chain leaf.
    std::uint64_t output_column;
    bool packed;  // the packed route: the lane entry runs once over the whole batch
  } cases[] = {
      {"native, one run of inputs and one of outputs", false, {0, 1, 2}, 3, true},
      {"native, scattered inputs", false, {4, 1, 2}, 5, true},
      {"native, writing its own inputs", false, {0, 1, 2}, 1, true},
      {"lanes, apart", true, first_twenty, 20, false},
      {"lanes, writing their own inputs", true, first_twenty, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t outputs = c.jit ? 12 : 2;
    // Points at the script behind the JIT leaf, which the backend takes over, and is used only to
    // read counters. It stays null in the native cases, which have no counters to check.
    test::ScriptedJitLeaf* scripted = nullptr;
    BackendEvaluator backend = [&] {
      if (!c.jit) return test::single_leaf_backend(test::native_leaf("mix", 3, 2));
      auto [leaf, application] = test::chain_jit_leaf(20, 12);
      scripted = application;
      return test::single_leaf_backend(std::move(leaf));
    }();
    StageEvaluator stage = bind_stage_evaluator(
        stage_manifest({stage_slot(0, outputs, c.output_column, c.output_column + outputs)}, c.globals),
        std::move(backend));
    const std::vector<cplx> before = test::leaf_fixture_rows(kRoutePoints, kRouteWidth, 29);
    std::vector<cplx> state = before;
    stage.evaluate(kRoutePoints, kRouteWidth, state);
    for (std::size_t p = 0; p < kRoutePoints; ++p) {
      std::vector<cplx> x;
      // Inputs are gathered from the copy, because in the self-writing cases the state no longer
      // holds them after the run.
      for (const std::uint64_t g : c.globals) x.push_back(before[p * kRouteWidth + g]);
      expect_stage_values(state, kRouteWidth, p, c.output_column,
                          c.jit ? test::chain_formula(x, 12) : test::mix_formula(x[0], x[1], x[2]));
      for (std::size_t k = 0; k < kRouteWidth; ++k) {
        // Everything outside the output range must be untouched. In the case that writes at column
        // 8, these are columns 0..7 and 20..31.
        if (k < c.output_column || k >= c.output_column + outputs) {
          EXPECT_EQ(state[p * kRouteWidth + k], before[p * kRouteWidth + k]);
        }
      }
    }
    if (scripted != nullptr) {
      // On the direct route the lane entry runs once per tile, so the count differs from 1. A
      // count of 0 could not slip through: with no row calls either, nothing would have produced
      // the outputs checked above.
      EXPECT_EQ(scripted->lane_calls == 1, c.packed) << scripted->lane_calls;
      EXPECT_EQ(scripted->row_calls, 0);
    }
    // The profiled run starts from the same input and must match the plain run exactly, value for
    // value, whichever route the plain run took.
    std::vector<cplx> packed = before;
    stage.evaluate_profiled(kRoutePoints, kRouteWidth, packed);
    EXPECT_EQ(packed, state);
  }

  // A lane run that fails after the first tile was written back is done again on rows, from
  // inputs that the tile left unchanged.
  auto [leaf, scripted] = test::chain_jit_leaf(20, 12);
  // Inputs in columns 0..19 and outputs in 20..31 do not overlap, so this stage takes the tiled
  // route, the one where a failure can leave part of the output already written.
  StageEvaluator stage = bind_stage_evaluator(stage_manifest({stage_slot(0, 12, 20, 32)}, first_twenty),
                                              test::single_leaf_backend(std::move(leaf)));
  const std::vector<cplx> before = test::leaf_fixture_rows(kRoutePoints, kRouteWidth, 30);
  std::vector<cplx> expected = before;
  stage.evaluate_profiled(kRoutePoints, kRouteWidth, expected);
  // The reference run above has already raised the counter, so it is cleared before the failure is
  // set up. The reference must also come first, while the lanes still succeed.
  scripted->lane_calls = 0;
  scripted->lane_status = 1;
  // Counted from zero: call 0 succeeds and its tile is stored, call 1 reports the failure. This
  // gives the two lane calls expected below, followed by one row call.
  scripted->failing_lane_call = 1;
  std::vector<cplx> state = before;
  stage.evaluate(kRoutePoints, kRouteWidth, state);
  EXPECT_EQ(scripted->lane_calls, 2);
  EXPECT_EQ(scripted->row_calls, 1);
  // The reference came from the lanes and this result from rows, so the two are compared with a
  // tolerance over the whole buffer.
  for (std::size_t i = 0; i < state.size(); ++i) EXPECT_TRUE(test::close_to(state[i], expected[i])) << i;
}

// A three-leaf stage over a 30-wide state: the chain leaf (20 in, 12 out) reads parameters 4..23,
// mix reads 0, 2, 4 and lift reads 3; parameter k is state column 29 - k; outputs go to columns 0..15.
class SeveralLeafStageTest : public StageEvaluatorTest {
 protected:
  static constexpr std::uint64_t kWidth = 30;

  void SetUp() override {
    StageEvaluatorTest::SetUp();
    // A skip in the base `SetUp` only returns from that function. Without this test the code below
    // would go on to build native leaves with no compiler.
    if (IsSkipped()) return;
    auto [chain, scripted] = test::chain_jit_leaf(20, 12);
    scripted_ = scripted;
    std::vector<EvaluatorLeaf> leaves;
    leaves.push_back(std::move(chain));
    leaves.push_back(test::native_leaf("mix", 3, 2));
    leaves.push_back(test::native_leaf("lift", 1, 2));
    std::vector<std::uint64_t> chain_columns;
    for (std::uint64_t k = 4; k < 24; ++k) chain_columns.push_back(k);
    // The column lists name positions in the 24-wide parameter row, not state columns; the stage's
    // own map translates those afterwards.
    BackendEvaluator backend =
        test::backend_of(std::move(leaves), {chain_columns, StageColumns{{0, 2, 4}}, StageColumns{{3}}}, 24);
    std::vector<std::uint64_t> globals;
    // Parameter 0 is column 29 and parameter 23 is column 6, so the inputs lie in columns 6..29 in
    // descending order. The outputs fill 0..15, which makes 6..15 both read and written: the chain
    // leaf overwrites some of its own inputs in columns 6..11.
    for (std::uint64_t k = 0; k < 24; ++k) globals.push_back(29 - k);
    stage_.emplace(bind_stage_evaluator(stage_manifest({stage_slot(0, 16, 0, 16)}, globals), std::move(backend)));
  }

  // Two full sets of lanes and one point over, whatever the lane count: with 4 lanes it would be 9
  // points. The odd point makes the run handle an incomplete last set.
  std::uint64_t points() const { return 2 * scripted_->lanes() + 1; }

  // Leaf c's expected outputs for point p of the state before the call.
  static std::vector<cplx> leaf_values(const std::vector<cplx>& before, std::size_t p, std::size_t c) {
    // Repeats the reversed mapping from `SetUp`, and the two must change together. For point 1 and
    // parameter 3 the index is 30 + 29 - 3 = 56.
    auto parameter = [&](std::uint64_t k) { return before[p * kWidth + 29 - k]; };
    if (c == 1) return test::mix_formula(parameter(0), parameter(2), parameter(4));
    if (c == 2) return test::lift_formula(parameter(3));
    std::vector<cplx> x;
    for (std::uint64_t k = 4; k < 24; ++k) x.push_back(parameter(k));
    return test::chain_formula(x, 12);
  }

  // First state column of each leaf, from the output counts 12, 2 and 2 added up. It holds because
  // the stage's single slot sends output k to column k.
  static constexpr std::size_t kLeafColumn[] = {0, 12, 14};

  // Does not own its target: the leaf is moved into the backend that `stage_` holds, and the tests
  // use this pointer to read counters and to script failures.
  test::ScriptedJitLeaf* scripted_ = nullptr;
  // Optional because a stage can only be made by binding, which happens in `SetUp` and not at all
  // when the test is skipped.
  std::optional<StageEvaluator> stage_;
};

TEST_F(SeveralLeafStageTest, EveryLeafWritesStraightIntoTheState) {
  std::vector<cplx> state = test::leaf_fixture_rows(points(), kWidth, 23);
  const std::vector<cplx> before = state;
  stage_->evaluate(points(), kWidth, state);
  // One lane call serves the entire batch, although it has more points than lanes.
  EXPECT_EQ(scripted_->lane_calls, 1);
  for (std::size_t p = 0; p < points(); ++p) {
    for (std::size_t c = 0; c < 3; ++c) expect_stage_values(state, kWidth, p, kLeafColumn[c], leaf_values(before, p, c));
    for (std::size_t column = 16; column < kWidth; ++column) EXPECT_EQ(state[p * kWidth + column], before[p * kWidth + column]);
  }

  // A lane run that reports a nonzero status is done again on rows, to the same values.
  std::vector<cplx> again = before;
  scripted_->lane_status = 1;
  const StageEvaluationProfile profile = stage_->evaluate_profiled(points(), kWidth, again);
  EXPECT_EQ(again, state);
  // The counter runs on from the first evaluation: one call there and the failed one here.
  EXPECT_EQ(scripted_->lane_calls, 2);
  EXPECT_EQ(scripted_->row_calls, 1);
  EXPECT_EQ(profile.backend.backend_call_count, 4u);  // lanes and rows for the chain leaf, one call each other leaf
}

TEST_F(SeveralLeafStageTest, ComponentMappedRunsOnlyTheActiveLeaves) {
  std::vector<cplx> state = test::leaf_fixture_rows(points(), kWidth, 24);
  const std::vector<cplx> before = state;
  // Indices into the leaf list: chain and lift run, mix is left out.
  const std::vector<std::uint64_t> active = {0, 2};
  const StageEvaluationProfile profile = stage_->evaluate_component_mapped_profiled(points(), kWidth, state, active);
  EXPECT_EQ(scripted_->lane_calls, 1);
  for (std::size_t p = 0; p < points(); ++p) {
    expect_stage_values(state, kWidth, p, 0, leaf_values(before, p, 0));
    // The columns of the inactive leaf must keep their old values, not be cleared or filled from
    // scratch memory.
    expect_stage_values(state, kWidth, p, 12, {before[p * kWidth + 12], before[p * kWidth + 13]});
    expect_stage_values(state, kWidth, p, 14, leaf_values(before, p, 2));
  }
  // Only the active leaves count: 12 outputs of chain and 2 of lift for each point.
  EXPECT_EQ(profile.output_assignment_component_count, points() * 14);
  // The stage adds no packing time of its own here; its figure is exactly what the backend
  // measured for packing the leaves' inputs.
  EXPECT_EQ(profile.input_pack_seconds, profile.backend.leaf_input_pack_seconds);

  std::vector<cplx> unchanged = before;
  // An empty list is valid and changes nothing.
  stage_->evaluate_component_mapped(points(), kWidth, unchanged, {});
  EXPECT_EQ(unchanged, before);

  auto mapped = [&](std::vector<std::uint64_t> list) {
    // Each call gets its own copy of the state, so one outcome cannot affect the next.
    std::vector<cplx> s = before;
    return test::outcome_of([&] { stage_->evaluate_component_mapped(points(), kWidth, s, list); });
  };
  // A repeated index is refused even though the list never descends.
  EXPECT_EQ(mapped({0, 2, 2}), test::invalid_argument("active evaluator chunk indices must be strictly increasing"));
  EXPECT_EQ(mapped({0, 5}), test::invalid_argument("active evaluator chunk index 5 is outside chunk count 3"));
  // The length fits a width of 20, so the size check has no objection; the call fails because
  // parameter 0 needs column 29. Passing the same buffer with width 30 below hits the length check
  // instead.
  std::vector<cplx> narrow(points() * 20);
  EXPECT_EQ(test::outcome_of([&] { stage_->evaluate_component_mapped(points(), 20, narrow, std::vector<std::uint64_t>{0}); }),
            test::invalid_argument("stage input-component map references state outside the parameter layout"));
  EXPECT_EQ(test::outcome_of([&] { stage_->evaluate_component_mapped(points(), kWidth, narrow, std::vector<std::uint64_t>{0}); }),
            test::invalid_argument(fmt::format("stage state has length {}, expected {}", points() * 20, points() * kWidth)));
}

TEST_F(SeveralLeafStageTest, ASecondSmallerCallReallocatesNothing) {
  std::vector<cplx> state = test::leaf_fixture_rows(40, kWidth, 25);
  const StageEvaluationProfile first = stage_->evaluate_profiled(40, kWidth, state);
  // The first run has to allocate, in the stage and in the backend. Checking this first gives the
  // zeros of the second run a meaning.
  EXPECT_EQ(first.scratch_reallocation_count, 1u);
  EXPECT_GT(first.backend.scratch_reallocation_count, 0u);
  std::vector<cplx> fewer = test::leaf_fixture_rows(13, kWidth, 26);
  // Scratch sized for 40 points is enough for 13, so neither level may allocate again.
  const StageEvaluationProfile second = stage_->evaluate_profiled(13, kWidth, fewer);
  EXPECT_EQ(second.scratch_reallocation_count, 0u);
  EXPECT_EQ(second.backend.scratch_reallocation_count, 0u);

  const std::vector<std::uint64_t> all = {0, 1, 2};
  // The component-mapped run still allocates although a 40-point run came before, so it needs
  // scratch that the full run had not sized. Its own second, smaller call must then be free of
  // allocations.
  EXPECT_GT(stage_->evaluate_component_mapped_profiled(40, kWidth, state, all).backend.scratch_reallocation_count, 0u);
  EXPECT_EQ(stage_->evaluate_component_mapped_profiled(13, kWidth, fewer, all).backend.scratch_reallocation_count, 0u);
}

TEST_F(StageEvaluatorTest, SeveralJitLeavesTakeTheLanePathWhateverTheirWidth) {
  // Two small chain leaves (3 in, 2 out): alone they would run on rows.
  auto [first, first_scripted] = test::chain_jit_leaf(3, 2);
  auto [second, second_scripted] = test::chain_jit_leaf(3, 2);
  std::vector<EvaluatorLeaf> leaves;
  leaves.push_back(std::move(first));
  leaves.push_back(std::move(second));
  StageEvaluator stage = bind_stage_evaluator(stage_manifest({stage_slot(0, 4, 3, 7)}),
                                              test::backend_of(std::move(leaves), {std::nullopt, std::nullopt}, 3));
  const std::uint64_t points = first_scripted->lanes();
  std::vector<cplx> state(points * 7);
  const std::vector<cplx> inputs = test::leaf_fixture_rows(points, 3, 27);
  // Puts the three inputs at the start of each 7-wide row; columns 3..6 stay zero until a run
  // writes them.
  for (std::size_t p = 0; p < points; ++p) std::copy_n(&inputs[p * 3], 3, &state[p * 7]);
  // Without an input-component map the state row is the parameter row, so it must be 3 wide: a
  // 7-wide state is refused by the several-leaf checks.
  EXPECT_EQ(test::outcome_of([&] { stage.evaluate(points, 7, state); }),
            test::invalid_argument(fmt::format("parameter buffer has length {}, expected {}", points * 7, points * 3)));
  const std::vector<std::uint64_t> both = {0, 1};
  // The component-mapped entry refuses the same width with its own message, comparing the 3
  // parameters of the leaves with the 7 columns of the row.
  EXPECT_EQ(test::outcome_of([&] { stage.evaluate_component_mapped(points, 7, state, both); }),
            test::invalid_argument("evaluator input length 3 does not match stage state parameter count 7"));
  // Both refusals come before a leaf runs, so the state still holds the inputs and can be used
  // again for the mapped stage.
  EXPECT_EQ(first_scripted->lane_calls + second_scripted->lane_calls, 0);

  // A mapped stage reads its parameters from the wide state.
  auto [third, third_scripted] = test::chain_jit_leaf(3, 2);
  auto [fourth, fourth_scripted] = test::chain_jit_leaf(3, 2);
  // The vector was moved from, and its contents are unspecified until it is cleared.
  leaves.clear();
  leaves.push_back(std::move(third));
  leaves.push_back(std::move(fourth));
  // The same slots, now with parameters 0..2 mapped to columns 0..2. The map separates parameter
  // width from state width, and the 7-wide row is accepted.
  StageEvaluator mapped = bind_stage_evaluator(stage_manifest({stage_slot(0, 4, 3, 7)}, {0, 1, 2}),
                                               test::backend_of(std::move(leaves), {std::nullopt, std::nullopt}, 3));
  mapped.evaluate(points, 7, state);
  EXPECT_EQ(third_scripted->lane_calls, 1);
  EXPECT_EQ(fourth_scripted->lane_calls, 1);
  for (std::size_t p = 0; p < points; ++p) {
    // Neither leaf has a column list, so both see the same three parameters and give the same two
    // values, once at column 3 and once at column 5.
    const std::vector<cplx> out = test::chain_formula(std::span<const cplx>(&inputs[p * 3], 3), 2);
    expect_stage_values(state, 7, p, 3, out);
    expect_stage_values(state, 7, p, 5, out);
  }
}

// What an empty batch does depends on the leaf: the native one refuses a batch size of zero, the
// JIT one treats it as nothing to do. The empty state is the right length in both cases, since 0
// points of width 5 need no values.
TEST_F(StageEvaluatorTest, ZeroPoints) {
  StageEvaluator native = bind_stage_evaluator(stage_manifest({stage_slot(0, 2, 3, 5)}, {0, 1, 2}),
                                               test::single_leaf_backend(test::native_leaf("mix", 3, 2)));
  std::vector<cplx> empty;
  EXPECT_EQ(test::outcome_of([&] { native.evaluate(0, 5, empty); }),
            test::invalid_argument("compiled evaluator batch_size must be positive"));
  StageEvaluator jit = bind_stage_evaluator(stage_manifest({stage_slot(0, 2, 3, 5)}, {0, 1, 2}),
                                            test::single_leaf_backend(test::chain_jit_leaf(3, 2).first));
  EXPECT_EQ(test::outcome_of([&] { jit.evaluate(0, 5, empty); }), test::ok());
}

TEST_F(StageEvaluatorTest, InconsistentTablesAreRefused) {
  // Per-leaf output lists one short: refused by `evaluate` only with several leaves, by the
  // component-mapped run always.
  auto short_lists = [](BackendEvaluator backend) {
    const std::size_t leaves = backend.leaves().size();
    // Only the pair lists are one short; the run lists have the right count. For a single leaf
    // this means no pair list at all.
    std::vector<std::vector<IndexPair>> pairs(leaves - 1);
    std::vector<std::vector<IndexRun>> runs(leaves);
    std::vector<IndexPair> all;
    // The table for the whole stage is complete and maps each output to the column of the same
    // number, so the per-leaf lists are the only inconsistency.
    for (std::uint64_t k = 0; k < backend.output_len(); ++k) all.push_back({k, k});
    return StageEvaluator(std::move(backend), std::nullopt, {}, all, {}, std::move(pairs), std::move(runs));
  };
  const test::Outcome chunk_layout = test::invalid_argument("stage chunk-output layout does not match evaluator chunks");
  StageEvaluator single = short_lists(test::single_leaf_backend(test::native_leaf("mix", 3, 2)));
  std::vector<cplx> state = test::leaf_fixture_rows(2, 3, 28);
  // With one leaf, plain `evaluate` gets by on the whole-stage pairs and does not need the
  // per-leaf lists.
  EXPECT_EQ(test::outcome_of([&] { single.evaluate(2, 3, state); }), test::ok());
  // The layout is checked even though the active list is empty and no leaf would run.
  EXPECT_EQ(test::outcome_of([&] { single.evaluate_component_mapped(2, 3, state, {}); }), chunk_layout);
  StageEvaluator several = short_lists(mix_and_lift());
  EXPECT_EQ(test::outcome_of([&] { several.evaluate(2, 3, state); }), chunk_layout);

  // Backend tables one short: the second leaf must not be skipped silently.
  std::vector<EvaluatorLeaf> leaves;
  leaves.push_back(test::native_leaf("mix", 3, 2));
  leaves.push_back(test::native_leaf("lift", 1, 2));
  // Two leaves and two input maps, but `{{}}` is a single run list. Binding accepts this backend,
  // and the mismatch is reported when the stage is run.
  BackendEvaluator short_backend(std::move(leaves), {std::nullopt, StageColumns{{1}}}, {{}}, 3, 4);
  StageEvaluator stage = bind_stage_evaluator(stage_manifest({stage_slot(0, 4, 3, 7)}, {0, 1, 2}), std::move(short_backend));
  std::vector<cplx> wide(2 * 7);
  // Reported as an integrity error, unlike the invalid arguments above, and both entry points must
  // give the same message with the three counts.
  const test::Outcome tables = test::integrity("stage evaluator leaf tables disagree: 2 leaves, 2 input maps, 1 run lists");
  EXPECT_EQ(test::outcome_of([&] { stage.evaluate(2, 7, wide); }), tables);
  EXPECT_EQ(test::outcome_of([&] { stage.evaluate_component_mapped(2, 7, wide, std::vector<std::uint64_t>{0, 1}); }),
            tables);
}

}  // namespace
}  // namespace trindle
