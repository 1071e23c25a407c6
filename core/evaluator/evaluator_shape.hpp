// The shape of an evaluator tree: how many complex inputs it reads and outputs it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace trindle {

struct EvaluatorManifest;

struct EvaluatorShape {
  std::uint64_t input_length = 0;
  std::uint64_t output_length = 0;

  bool operator==(const EvaluatorShape&) const = default;
};

// A leaf's own lengths (a native leaf's direct application checked against it first); a chunked
// evaluator's input length with its chunks' maps checked against their inputs, or the common input
// length of legacy chunks without maps, and the sum of the chunks' outputs. Inconsistent trees are
// Artifact; the direct application's check keeps its own kinds.
EvaluatorShape evaluator_manifest_shape(const EvaluatorManifest& evaluator);

// One leaf of an evaluator tree: the root inputs it reads and the root outputs it writes.
struct EvaluatorLeafMapping {
  // Root input k of the leaf's inputs is `input_map[k]`; none when the leaf reads the root's inputs
  // in order (entry k is k), as leaves under no input map do.
  std::optional<std::vector<std::uint64_t>> input_map;
  std::uint64_t input_length = 0;
  const EvaluatorManifest* manifest = nullptr;  // the leaf inside the root
  std::uint64_t output_start = 0;
  std::uint64_t output_end = 0;

  std::uint64_t input_index(std::uint64_t k) const noexcept { return input_map ? (*input_map)[k] : k; }
};

// The leaves of the tree, depth first (which is output order), each with its input map and its
// output range; the ranges tile the root's outputs. Shape failures pass on; a chunk map naming an
// input its parent does not have, a leaf reading another number of inputs than it is handed, a
// leaf without outputs, an overflowing range or ranges that do not end at the root's output length
// are Artifact.
std::vector<EvaluatorLeafMapping> map_evaluator_leaf_outputs(const EvaluatorManifest& evaluator);

}  // namespace trindle
