/*
 * Adapts a backend evaluator to the loader's leaf interface: the leaf owns the loaded evaluator,
 * and a call runs it and copies its results into the caller's buffer.
 */
#include "evaluator/backend/compiled_evaluator_leaf.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {

void BackendEvaluatorLeaf::evaluate_mapped(std::uint64_t point_count, std::span<const std::complex<double>> inputs,
                                           std::span<std::complex<double>> outputs) {
  std::uint64_t expected = 0;
  if (!checked_mul(point_count, evaluator_.output_len(), expected) || outputs.size() != expected) {
    fail(ErrorKind::InvalidArgument, "output buffer has length {}, expected {}", outputs.size(), expected);
  }
  // The backend resizes a vector, which a span cannot do, so results land in outputs_ first; its
  // capacity serves later calls.
  evaluator_.evaluate_mapped(point_count, inputs, outputs_);
  std::copy(outputs_.begin(), outputs_.end(), outputs.begin());
}

std::unique_ptr<CompiledEvaluatorLeaf> load_compiled_evaluator_leaf(const EvaluatorManifest& manifest,
                                                                    const EvaluatorPayloadRoot& root) {
  return std::make_unique<BackendEvaluatorLeaf>(load_canonical_evaluator_leaf(manifest, root));
}

}  // namespace trindle
