/*
 * Checks how a tree of chunked evaluators is flattened into its leaves, each with a range of the
 * root's outputs and a map to the root's inputs. Two helpers build leaves and chunk lists, and the
 * tests nest them and compare the flattened list with ranges and maps worked out by hand.
 */
#include <gtest/gtest.h>

#include "records/evaluator_manifest.hpp"
#include "evaluator/evaluator_shape.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

EvaluatorManifest leaf_mapping_leaf(std::uint64_t inputs, std::uint64_t outputs) {
  EvaluatorManifest::Jit jit;
  jit.input_len = inputs;
  jit.output_len = outputs;
  return EvaluatorManifest(jit);
}

// Without `maps` the chunks carry no index lists; with them, entry i lists the parent inputs that
// chunk i reads.
EvaluatorManifest leaf_mapping_chunked(std::optional<std::uint64_t> inputs, std::vector<EvaluatorManifest> chunks,
                                       std::optional<std::vector<std::vector<std::uint64_t>>> maps = std::nullopt) {
  EvaluatorManifest::Chunked chunked;
  chunked.input_len = inputs;
  chunked.chunks = std::move(chunks);
  chunked.chunk_input_indices = std::move(maps);
  return EvaluatorManifest(chunked);
}

TEST(EvaluatorLeafMapping, ListsLeavesInOutputOrderWithComposedInputMaps) {
  // Outer chunk 0 reads root inputs [1, 3] and splits them over two leaves; outer chunk 1 is a
  // legacy chunk list reading the whole root input.
  const EvaluatorManifest inner = leaf_mapping_chunked(2, {leaf_mapping_leaf(1, 2), leaf_mapping_leaf(1, 1)}, {{{1}, {0}}});
  const EvaluatorManifest legacy = leaf_mapping_chunked(std::nullopt, {leaf_mapping_leaf(4, 1), leaf_mapping_leaf(4, 3)});
  // Maps compose from the inside out: the first inner leaf reads inner input 1, which is root
  // input [1, 3][1] = 3, and the second reads inner input 0, which is root input 1.
  const EvaluatorManifest root = leaf_mapping_chunked(4, {inner, legacy}, {{{1, 3}, {0, 1, 2, 3}}});

  const std::vector<EvaluatorLeafMapping> leaves = map_evaluator_leaf_outputs(root);
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(leaves[0].input_map, std::vector<std::uint64_t>{3});
  EXPECT_EQ(leaves[1].input_map, std::vector<std::uint64_t>{1});
  EXPECT_EQ(leaves[2].input_map, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  // The ends are exclusive and each range starts where the last one stopped: output lengths 2, 1,
  // 1, 3 give 0, 2, 3, 4 and the total 7.
  const std::uint64_t ranges[][2] = {{0, 2}, {2, 3}, {3, 4}, {4, 7}};
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    EXPECT_EQ(leaves[i].output_start, ranges[i][0]) << i;
    EXPECT_EQ(leaves[i].output_end, ranges[i][1]) << i;
  }
  // The mapping points at the leaf inside `root` itself, not at a copy, so `root` has to outlive
  // the mappings.
  EXPECT_EQ(leaves[3].manifest, &std::get<EvaluatorManifest::Chunked>(
                                     std::get<EvaluatorManifest::Chunked>(root).chunks[1])
                                     .chunks[1]);

  // A plain leaf reads the root's inputs in order, without a map of its own.
  const std::vector<EvaluatorLeafMapping> single = map_evaluator_leaf_outputs(leaf_mapping_leaf(3, 2));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_FALSE(single[0].input_map.has_value());
  EXPECT_EQ(single[0].input_index(2), 2u);
}

// The first leaf is valid, so the refusal comes from the second one, whose range would be 1 to 1.
TEST(EvaluatorLeafMapping, RefusesALeafWithoutOutputs) {
  const EvaluatorManifest evaluator = leaf_mapping_chunked(std::nullopt, {leaf_mapping_leaf(2, 1), leaf_mapping_leaf(2, 0)});
  EXPECT_EQ(test::outcome_of([&] { map_evaluator_leaf_outputs(evaluator); }),
            test::artifact("evaluator leaf has an empty output range"));
}

}  // namespace
}  // namespace trindle
