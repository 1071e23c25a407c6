/*
 * Runs evaluators built from native leaves and a scripted JIT leaf, compares their outputs with
 * closed formulas and reads call counters to learn whether a batch went through lanes or rows.
 * Data is laid out as one row per point: an input map picks the columns a leaf reads, and the
 * leaves' outputs stand side by side in leaf order. The same evaluators are driven whole through
 * the mapped calls and in part through the amplitude evaluator's chunk calls. Scratch space and
 * the scripted leaf's counters persist between calls, so the order of calls within a test matters.
 */
#include "evaluator/backend/backend_evaluator.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "evaluator/evaluator_leaf_fixture.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::cplx;
using MappedColumns = std::optional<std::vector<std::uint64_t>>;

// Yields `count` consecutive columns, so (4, 20) means columns 4 to 23. A count of 0 gives an
// empty list.
std::vector<std::uint64_t> column_range(std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint64_t> columns(count);
  std::iota(columns.begin(), columns.end(), first);
  return columns;
}

// Row p of `rows` (width `width`) at `columns`.
std::vector<cplx> picked(const std::vector<cplx>& rows, std::size_t width, std::size_t p,
                         const std::vector<std::uint64_t>& columns) {
  std::vector<cplx> out;
  // The order of `columns` is kept. With width 24, point 2 and column 4 the value read is
  // rows[52].
  for (const std::uint64_t column : columns) out.push_back(rows[p * width + column]);
  return out;
}

// Compares only as many columns as `expected` has, starting at `offset`. With width 16, point 2
// and offset 12, k = 1 reads outputs[45]. The indexing is unchecked, so callers make sure of the
// buffer size first.
void expect_row(const std::vector<cplx>& outputs, std::size_t width, std::size_t p, std::size_t offset,
                const std::vector<cplx>& expected) {
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_TRUE(test::close_to(outputs[p * width + offset + k], expected[k]))
        << "point " << p << " column " << offset + k << ": " << outputs[p * width + offset + k] << " vs " << expected[k];
  }
}

class BackendEvaluatorTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test bodies from running at all, so they can build leaves without
  // checking again.
  void SetUp() override {
    if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  }

  // Inputs (24 per point): the lane leaf (20 in, 12 out) reads columns 4..23, mix reads 0, 2, 4
  // and lift reads 3. Outputs: 12 chain values, then mix, then lift.
  BackendEvaluator three_leaves(test::ScriptedJitLeaf** scripted = nullptr) {
    auto [chain, application] = test::chain_jit_leaf(20, 12);
    // The pointer does not own the leaf, which moves into the evaluator below. Use it only while
    // that evaluator is alive.
    if (scripted != nullptr) *scripted = application;
    std::vector<EvaluatorLeaf> leaves;
    leaves.push_back(std::move(chain));
    leaves.push_back(test::native_leaf("mix", 3, 2));
    leaves.push_back(test::native_leaf("lift", 1, 2));
    // The maps stand in leaf order, one per leaf. Column 4 is read by both the chain and mix, and
    // column 1 by none, so the maps neither split the input row nor cover it.
    return test::backend_of(std::move(leaves), {column_range(4, 20), MappedColumns{{0, 2, 4}}, MappedColumns{{3}}}, 24);
  }

  static void expect_three_leaves(const std::vector<cplx>& inputs, const std::vector<cplx>& outputs,
                                  std::size_t points) {
    // The row width is 12 + 2 + 2 = 16. Checking the size here is what makes the unchecked
    // indexing below valid.
    ASSERT_EQ(outputs.size(), points * 16);
    for (std::size_t p = 0; p < points; ++p) {
      expect_row(outputs, 16, p, 0, test::chain_formula(picked(inputs, 24, p, column_range(4, 20)), 12));
      const cplx* x = &inputs[p * 24];
      expect_row(outputs, 16, p, 12, test::mix_formula(x[0], x[2], x[4]));
      expect_row(outputs, 16, p, 14, test::lift_formula(x[3]));
    }
  }
};

TEST_F(BackendEvaluatorTest, ASingleJitLeafTakesTheLanePathFromThirtyTwoValues) {
  const struct {
    std::uint64_t inputs;
    std::uint64_t outputs;
    bool short_batch;  // fewer points than the lane width
    bool lanes;
  } cases[] = {{20, 12, false, true}, {20, 11, false, false}, {20, 12, true, false}};
  // The first case has 20 + 12 = 32 values and just reaches the threshold, the second has 31 and
  // misses it. The third has the 32 values but one point too few to fill a block.
  for (const auto& c : cases) {
    auto [leaf, scripted] = test::chain_jit_leaf(c.inputs, c.outputs);
    // With a single lane the short batch below would be lanes - 1 = 0 points, so at least two are
    // required.
    ASSERT_GE(scripted->lanes(), 2u);
    // The long batch is two full blocks and one point over: 4 lanes would give 9 points in three
    // blocks.
    const std::uint64_t points = c.short_batch ? scripted->lanes() - 1 : 2 * scripted->lanes() + 1;
    BackendEvaluator backend = test::single_leaf_backend(std::move(leaf));
    const std::vector<cplx> inputs = test::leaf_fixture_rows(points, c.inputs, 5);
    std::vector<cplx> outputs;
    backend.evaluate_mapped(points, inputs, outputs);
    // One lane call covers the whole batch, the incomplete last block included. The zero row calls
    // show that the leftover point is not sent through the rows.
    EXPECT_EQ(scripted->lane_calls, c.lanes ? 1 : 0) << c.inputs << "+" << c.outputs;
    EXPECT_EQ(scripted->row_calls, c.lanes ? 0 : 1) << c.inputs << "+" << c.outputs;
    ASSERT_EQ(outputs.size(), points * c.outputs);
    for (std::size_t p = 0; p < points; ++p) {
      expect_row(outputs, c.outputs, p, 0, test::chain_formula(picked(inputs, c.inputs, p, column_range(0, c.inputs)), c.outputs));
    }
  }
}

TEST_F(BackendEvaluatorTest, ALaneRunWithANonzeroStatusIsDoneAgainOnRows) {
  auto [leaf, scripted] = test::chain_jit_leaf(20, 12);
  BackendEvaluator backend = test::single_leaf_backend(std::move(leaf));
  const std::uint64_t points = 2 * scripted->lanes() + 1;
  const std::vector<cplx> inputs = test::leaf_fixture_rows(points, 20, 6);
  std::vector<cplx> by_lanes;
  backend.evaluate_mapped(points, inputs, by_lanes);

  // From here on the scripted leaf reports a failure for its lane runs, while its row runs still
  // succeed.
  scripted->lane_status = 1;
  std::vector<cplx> by_rows;
  const BackendCallProfile profile = backend.evaluate_mapped_profiled(points, inputs, by_rows);
  // Exact equality: falling back to rows must not change a single value.
  EXPECT_EQ(by_rows, by_lanes);
  // The counters run over both evaluations: one successful lane call from the first and one failed
  // attempt from the second.
  EXPECT_EQ(scripted->lane_calls, 2);
  EXPECT_EQ(scripted->row_calls, 1);
  // This profile covers the second evaluation alone, and the failed lane attempt counts as a call
  // beside the row call.
  EXPECT_EQ(profile.backend_call_count, 2u);
  // The lane attempt packed every block; the rows were read in place.
  EXPECT_EQ(profile.leaf_input_copy_component_count, 3 * 20 * scripted->lanes());
  EXPECT_EQ(profile.output_gather_component_count, 0u);
}

TEST_F(BackendEvaluatorTest, RowParallelLeavesNeverTakeTheLanePath) {
  auto [leaf, scripted] = test::chain_jit_leaf(20, 12, true);
  ASSERT_TRUE(scripted->row_parallel());
  BackendEvaluator backend = test::single_leaf_backend(std::move(leaf));
  // The leaf has the 32 values the lane path asks for, so it is the row-parallel property that
  // keeps it on rows.
  const std::vector<cplx> inputs = test::leaf_fixture_rows(300, 20, 7);
  std::vector<cplx> outputs;
  backend.evaluate_mapped(300, inputs, outputs);
  EXPECT_EQ(scripted->lane_calls, 0);
  EXPECT_EQ(scripted->row_calls, 1);
  // Checks a sample of nine points, 0, 37 and so on up to 296, instead of all 300.
  for (std::size_t p = 0; p < 300; p += 37) {
    expect_row(outputs, 12, p, 0, test::chain_formula(picked(inputs, 20, p, column_range(0, 20)), 12));
  }
}

TEST_F(BackendEvaluatorTest, SeveralLeavesFillTheirColumnsOfTheOutputRow) {
  test::ScriptedJitLeaf* scripted = nullptr;
  BackendEvaluator backend = three_leaves(&scripted);
  const std::uint64_t points = 2 * scripted->lanes() + 1;
  const std::vector<cplx> inputs = test::leaf_fixture_rows(points, 24, 8);
  // The buffer starts with the wrong size and a recognizable filler, so the call has to resize it
  // and overwrite what it held.
  std::vector<cplx> outputs(1000, cplx(9, 9));
  const BackendCallProfile profile = backend.evaluate_mapped_profiled(points, inputs, outputs);
  expect_three_leaves(inputs, outputs, points);
  EXPECT_EQ(scripted->lane_calls, 1);
  // One call per leaf: the chain on lanes, mix and lift on rows.
  EXPECT_EQ(profile.backend_call_count, 3u);
  EXPECT_EQ(profile.output_gather_component_count, points * 16);
  // Lane blocks of the chain leaf, then the mapped rows of mix and lift.
  EXPECT_EQ(profile.leaf_input_copy_component_count, 3 * 20 * scripted->lanes() + points * 4);
}

TEST_F(BackendEvaluatorTest, ASecondSmallerCallReallocatesNothing) {
  test::ScriptedJitLeaf* scripted = nullptr;
  BackendEvaluator backend = three_leaves(&scripted);
  const std::vector<cplx> inputs = test::leaf_fixture_rows(40, 24, 9);
  std::vector<cplx> outputs;
  const BackendCallProfile first = backend.evaluate_mapped_profiled(40, inputs, outputs);
  EXPECT_GT(first.scratch_reallocation_count, 0u);
  // The first 13 rows of the same inputs, so the second call fits in what the first one allocated
  // for 40 points.
  const std::vector<cplx> fewer(inputs.begin(), inputs.begin() + 24 * 13);
  const BackendCallProfile second = backend.evaluate_mapped_profiled(13, fewer, outputs);
  EXPECT_EQ(second.scratch_reallocation_count, 0u);
  expect_three_leaves(fewer, outputs, 13);

  std::vector<cplx> chunk_outputs;
  const std::vector<std::uint64_t> all = {0, 1, 2};
  // The mapped calls above do not spare the chunk path its own start: its first call, with a new
  // output vector, still allocates. The smaller one after it must not.
  EXPECT_GT(AmplitudeEvaluator::evaluate_chunks_profiled(backend, 40, inputs, std::nullopt, {}, chunk_outputs, all)
                .scratch_reallocation_count,
            0u);
  EXPECT_EQ(AmplitudeEvaluator::evaluate_chunks_profiled(backend, 13, fewer, std::nullopt, {}, chunk_outputs, all)
                .scratch_reallocation_count,
            0u);
  expect_three_leaves(fewer, chunk_outputs, 13);
}

TEST_F(BackendEvaluatorTest, ZeroPoints) {
  BackendEvaluator native = test::single_leaf_backend(test::native_leaf("mix", 3, 2));
  std::vector<cplx> outputs;
  // The two kinds of leaf differ here: a native leaf refuses an empty batch, while a JIT leaf
  // accepts it and leaves the output empty.
  EXPECT_EQ(test::outcome_of([&] { native.evaluate_mapped(0, {}, outputs); }),
            test::invalid_argument("compiled evaluator batch_size must be positive"));
  BackendEvaluator jit = test::single_leaf_backend(test::chain_jit_leaf(3, 2).first);
  EXPECT_EQ(test::outcome_of([&] { jit.evaluate_mapped(0, {}, outputs); }), test::ok());
  EXPECT_TRUE(outputs.empty());
}

TEST_F(BackendEvaluatorTest, SelectedChunksReadTheStateThroughComposedMaps) {
  test::ScriptedJitLeaf* scripted = nullptr;
  BackendEvaluator backend = three_leaves(&scripted);
  // The evaluator's parameter k is state column 29 - k of a 30-wide state.
  std::vector<std::uint64_t> component_map(24);
  // The reversed order makes a skipped or misapplied map show up in the values. The chain's first
  // input is parameter 4, so it has to come from state column 25, and lift's parameter 3 comes
  // from column 26.
  for (std::uint64_t k = 0; k < 24; ++k) component_map[k] = 29 - k;
  const std::uint64_t points = 2 * scripted->lanes() + 1;
  const std::vector<cplx> state = test::leaf_fixture_rows(points, 30, 10);
  std::vector<cplx> parameters;
  // Lays the state out as the evaluator should see it. These rows serve only to compute the
  // expected values and are never passed to the call.
  for (std::size_t p = 0; p < points; ++p) {
    for (const cplx z : picked(state, 30, p, component_map)) parameters.push_back(z);
  }
  std::vector<cplx> outputs;
  const std::vector<std::uint64_t> first_and_last = {0, 2};
  AmplitudeEvaluator::evaluate_chunks(backend, points, state, std::span<const std::uint64_t>(component_map), {}, outputs,
                                      first_and_last);
  EXPECT_EQ(scripted->lane_calls, 1);
  ASSERT_EQ(outputs.size(), points * 16);
  for (std::size_t p = 0; p < points; ++p) {
    expect_row(outputs, 16, p, 0, test::chain_formula(picked(parameters, 24, p, column_range(4, 20)), 12));
    // Mix was not selected, yet the row keeps its width: its two columns are zero and lift stays
    // at offset 14.
    EXPECT_EQ(outputs[p * 16 + 12], cplx());
    EXPECT_EQ(outputs[p * 16 + 13], cplx());
    expect_row(outputs, 16, p, 14, test::lift_formula(parameters[p * 24 + 3]));
  }
  // An empty list leaves every column zero, after the checks.
  AmplitudeEvaluator::evaluate_chunks(backend, points, state, std::span<const std::uint64_t>(component_map), {}, outputs,
                                      {});
  // `outputs` still held the results of the previous call, so the zeros show that old values are
  // cleared.
  EXPECT_EQ(outputs, std::vector<cplx>(points * 16));
}

TEST_F(BackendEvaluatorTest, SelectedChunkRefusals) {
  BackendEvaluator backend = three_leaves();
  const std::vector<cplx> state(3 * 24);
  std::vector<cplx> outputs;
  const std::vector<std::uint64_t> short_map(23);
  std::vector<std::uint64_t> outside(24);
  // The state is 24 columns wide, so 24 is the first index out of range. The other entries are 0
  // and valid, which leaves this one to be found.
  outside[5] = 24;
  auto chunks = [&](std::uint64_t points, std::span<const cplx> s, IndexMapView map, std::vector<std::uint64_t> active) {
    return test::outcome_of([&] { AmplitudeEvaluator::evaluate_chunks(backend, points, s, map, {}, outputs, active); });
  };
  const test::Outcome batch = test::invalid_argument("amplitude evaluator parameter buffer has an inconsistent batch size");
  const test::Outcome map = test::invalid_argument("amplitude input-component map is inconsistent with runtime state");
  // A repeated index counts as not increasing, so a chunk cannot be run twice in one call.
  EXPECT_EQ(chunks(3, state, std::nullopt, {0, 2, 2}),
            test::invalid_argument("active evaluator chunk indices must be strictly increasing"));
  EXPECT_EQ(chunks(3, state, std::nullopt, {0, 5}),
            test::invalid_argument("active evaluator chunk index 5 is outside chunk count 3"));
  // 10 values cannot be split into rows for 3 points. Zero points are refused with the same
  // message.
  EXPECT_EQ(chunks(3, std::vector<cplx>(10), std::nullopt, {0}), batch);
  EXPECT_EQ(chunks(0, state, std::nullopt, {0}), batch);
  EXPECT_EQ(chunks(3, state, std::span<const std::uint64_t>(short_map), {0}), map);
  EXPECT_EQ(chunks(3, state, std::span<const std::uint64_t>(outside), {0}), map);
  // 72 values do split evenly over 4 points, so the batch check passes and the row width of 18 is
  // what gets refused.
  EXPECT_EQ(chunks(4, std::vector<cplx>(4 * 18), std::nullopt, {0}),
            test::invalid_argument("evaluator input length 24 does not match amplitude state parameter count 18"));

  // Leaves whose outputs do not add up to the declared length: found before any leaf runs.
  std::vector<EvaluatorLeaf> leaves;
  leaves.push_back(test::native_leaf("mix", 3, 2));
  // The single leaf gives 2 outputs where 3 are declared, while its tables have one entry each and
  // so agree with each other.
  BackendEvaluator uncovered(std::move(leaves), {std::nullopt}, {{}}, 3, 3);
  EXPECT_EQ(test::outcome_of([&] {
              AmplitudeEvaluator::evaluate_chunks_profiled(uncovered, 1, std::vector<cplx>(3), std::nullopt, {}, outputs,
                                                           std::vector<std::uint64_t>{0});
            }),
            test::integrity("amplitude evaluator chunk outputs do not cover the declared output length"));
}

TEST_F(BackendEvaluatorTest, LeafTablesOneShortAreRefused) {
  // Two leaves, but one input map: the second leaf must not be skipped silently.
  std::vector<EvaluatorLeaf> leaves;
  leaves.push_back(test::native_leaf("mix", 3, 2));
  leaves.push_back(test::native_leaf("mix", 3, 2));
  // The declared output length of 4 matches two leaves of 2 outputs, so the missing input map is
  // the only inconsistency.
  BackendEvaluator backend(std::move(leaves), {std::nullopt}, {{}, {}}, 3, 4);
  const std::vector<cplx> parameters(6);
  std::vector<cplx> outputs;
  const test::Outcome refused =
      test::integrity("stage evaluator leaf tables disagree: 2 leaves, 1 input maps, 2 run lists");
  // Both ways into the evaluator, whole and by chunks, have to notice the mismatch with the same
  // error.
  EXPECT_EQ(test::outcome_of([&] { backend.evaluate_mapped(2, parameters, outputs); }), refused);
  EXPECT_EQ(test::outcome_of([&] {
              AmplitudeEvaluator::evaluate_chunks(backend, 2, parameters, std::nullopt, {}, outputs,
                                                  std::vector<std::uint64_t>{0, 1});
            }),
            refused);
}

}  // namespace
}  // namespace trindle
