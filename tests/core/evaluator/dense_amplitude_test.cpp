/*
 * Runs a dense amplitude stage over batches of state rows and compares the amplitudes with
 * formulas evaluated directly on the same rows. The fixture puts a native leaf and a JIT leaf into
 * one backend behind a column gather, so a state row passes through the gather, the two leaves and
 * an optional output permutation before it lands in amplitude_outputs. The profiling calls fill
 * the same buffer and also return counters, from which the tests read whether inputs were copied,
 * outputs reassigned or the backend called. Refused calls are compared by error kind and message.
 */
#include "evaluator/stage/dense_amplitude_evaluator.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "evaluator/evaluator_leaf_fixture.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::cplx;

// Amplitude (a, b, c) of a point: (a, b) from mix and c from the one-output chain program, both
// over the parameters (x0, x1, x2), which the gather takes from state columns 5, 1, 3.
class DenseAmplitudeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
    std::vector<EvaluatorLeaf> leaves;
    leaves.push_back(test::native_leaf("mix", 3, 2));
    leaves.push_back(test::chain_jit_leaf(3, 1).first);
    // Neither leaf has a column map, so both read the whole gathered row of three parameters;
    // their outputs are joined in leaf order, two from mix and then one from the chain.
    stage_.amplitude_evaluator.emplace(test::backend_of(std::move(leaves), {std::nullopt, std::nullopt}, 3));
    stage_.parameter_gather = std::vector<std::uint64_t>{5, 1, 3};
    stage_.output_count = 3;
  }

  // The evaluator row (a, b, c) of point p of `state`.
  static std::vector<cplx> evaluator_row(const std::vector<cplx>& state, std::size_t p) {
    // Indexes the state columns directly instead of using the stage's gather, so a wrong gather
    // order shows up as a mismatch.
    const cplx* x = &state[p * kDenseWidth];
    std::vector<cplx> row = test::mix_formula(x[5], x[1], x[3]);
    const cplx parameters[] = {x[5], x[1], x[3]};
    row.push_back(test::chain_formula(parameters, 1)[0]);
    return row;
  }

  static constexpr std::size_t kDenseWidth = 6;
  DenseAmplitudeEvaluator stage_;
};

TEST_F(DenseAmplitudeTest, TheOutputPermutationPlacesEachEvaluatorOutput) {
  const std::vector<cplx> state = test::leaf_fixture_rows(4, kDenseWidth, 31);
  execute_dense_amplitude_evaluator(stage_, 4, state);
  // Fatal on purpose: the loop below indexes 4 x 3 values and would read past a shorter buffer.
  ASSERT_EQ(stage_.amplitude_outputs.size(), 12u);
  for (std::size_t p = 0; p < 4; ++p) {
    const std::vector<cplx> row = evaluator_row(state, p);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(test::close_to(stage_.amplitude_outputs[p * 3 + k], row[k]));
  }
  const StageEvaluationProfile plain = profile_dense_amplitude_evaluator(stage_, 4, state);
  EXPECT_EQ(plain.output_assignment_component_count, 0u);
  // Four points times three gathered parameters; the output counter above stays at zero because no
  // permutation is set.
  EXPECT_EQ(plain.input_copy_component_count, 12u);

  // [2, 0, 1]: evaluator row (a, b, c) becomes amplitude row (b, c, a).
  stage_.output_permutation = std::vector<std::uint64_t>{2, 0, 1};
  const StageEvaluationProfile permuted = profile_dense_amplitude_evaluator(stage_, 4, state);
  for (std::size_t p = 0; p < 4; ++p) {
    const std::vector<cplx> row = evaluator_row(state, p);
    const cplx expected[] = {row[1], row[2], row[0]};
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(test::close_to(stage_.amplitude_outputs[p * 3 + k], expected[k]));
  }
  EXPECT_EQ(permuted.output_assignment_component_count, 12u);
  EXPECT_EQ(permuted.scratch_reallocation_count, 0u);  // the packed parameters kept their storage
}

TEST_F(DenseAmplitudeTest, SelectedChunksLeaveTheOthersZero) {
  stage_.output_permutation = std::vector<std::uint64_t>{2, 0, 1};
  const std::vector<cplx> state = test::leaf_fixture_rows(3, kDenseWidth, 32);
  // Chunk 1 is the chain leaf, whose output c is evaluator column 2. Entry 2 of the permutation is
  // 1, so c lands in amplitude column 1, and columns 0 and 2, which belong to the unselected mix
  // leaf, must read zero.
  execute_selected_dense_amplitude_chunks(stage_, 3, state, std::vector<std::uint64_t>{1});
  ASSERT_EQ(stage_.amplitude_outputs.size(), 9u);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(stage_.amplitude_outputs[p * 3 + 0], cplx());
    EXPECT_TRUE(test::close_to(stage_.amplitude_outputs[p * 3 + 1], evaluator_row(state, p)[2]));
    EXPECT_EQ(stage_.amplitude_outputs[p * 3 + 2], cplx());
  }
  // An empty selection gathers nothing and calls no backend, yet the 3 x 3 outputs are still
  // assigned, which clears the values left by the previous call.
  const StageEvaluationProfile profile = profile_selected_dense_amplitude_chunks(stage_, 3, state, {});
  EXPECT_EQ(stage_.amplitude_outputs, std::vector<cplx>(9));
  EXPECT_EQ(profile.input_copy_component_count, 0u);
  EXPECT_EQ(profile.output_assignment_component_count, 9u);
  EXPECT_EQ(profile.backend.backend_call_count, 0u);
}

TEST_F(DenseAmplitudeTest, RefusedStages) {
  // Two rows of six columns, so the state length fits the batch of 2 used below.
  const std::vector<cplx> state(12);
  EXPECT_EQ(test::outcome_of([&] { execute_dense_amplitude_evaluator(stage_, 0, state); }),
            test::invalid_argument("generic amplitude batch size is zero"));

  DenseAmplitudeEvaluator reducer;  // a compiled plane-arena reducer: no dense evaluator
  const std::vector<std::uint64_t> none;
  const struct {
    std::function<void()> body;
    const char* message;
  } cases[] = {
      {[&] { execute_dense_amplitude_evaluator(reducer, 2, state); },
       "compiled plane-arena reducer cannot execute a dense amplitude evaluator"},
      {[&] { execute_selected_dense_amplitude_chunks(reducer, 2, state, none); },
       "compiled plane-arena reducer cannot execute selected dense amplitude chunks"},
      {[&] { profile_dense_amplitude_evaluator(reducer, 2, state); },
       "compiled plane-arena reducer cannot profile a dense amplitude evaluator"},
      {[&] { profile_selected_dense_amplitude_chunks(reducer, 2, state, none); },
       "compiled plane-arena reducer cannot profile selected dense amplitude chunks"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::outcome_of(c.body), test::integrity(c.message));

  const std::vector<cplx> three(3);
  std::vector<cplx> amplitudes;
  // Two points with a two-entry permutation need four values, and three are given.
  EXPECT_EQ(test::outcome_of([&] { remap_amplitude_outputs(2, std::vector<std::uint64_t>{1, 0}, three, amplitudes); }),
            test::integrity("amplitude evaluator output mapping has an inconsistent buffer length"));
}

}  // namespace
}  // namespace trindle
