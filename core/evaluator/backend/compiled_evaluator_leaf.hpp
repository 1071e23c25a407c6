// A backend evaluator as the compiled runtime load holds a loaded evaluator leaf (the
// model-parameter evaluator): the stage-building services hand this out for
// `load_canonical_evaluator_leaf`.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/compiled/load/compiled_stage_services.hpp"
#include "evaluator/backend/backend_evaluator.hpp"

namespace trindle {

class BackendEvaluatorLeaf final : public CompiledEvaluatorLeaf {
 public:
  explicit BackendEvaluatorLeaf(BackendEvaluator evaluator) noexcept : evaluator_(std::move(evaluator)) {}

  std::uint64_t output_count() const override { return evaluator_.output_len(); }
  // `BackendEvaluator::evaluate_mapped` into the caller's buffer, which must hold point_count x
  // output_count() values (InvalidArgument "output buffer has length {}, expected {}").
  void evaluate_mapped(std::uint64_t point_count, std::span<const std::complex<double>> inputs,
                       std::span<std::complex<double>> outputs) override;

  BackendEvaluator& evaluator() noexcept { return evaluator_; }

 private:
  BackendEvaluator evaluator_;
  std::vector<EvaluatorComplex> outputs_;
};

// `load_canonical_evaluator_leaf`, held behind the load's interface.
std::unique_ptr<CompiledEvaluatorLeaf> load_compiled_evaluator_leaf(const EvaluatorManifest& manifest,
                                                                    const EvaluatorPayloadRoot& root);

}  // namespace trindle
