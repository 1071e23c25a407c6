// The shape of an evaluator tree: how many complex inputs it reads and outputs it writes.
#pragma once

#include <cstdint>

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

}  // namespace trindle
