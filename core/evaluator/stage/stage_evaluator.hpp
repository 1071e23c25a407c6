// Stage evaluators: one generic stage of a "compiled" process, its backend evaluator together
// with the maps that take the evaluator's parameters out of the stage state and put its outputs
// back into it. The stage state holds points x W complex values, point-major (W, the state width,
// given per call).
//
// Built once when the runtime is loaded and immutable afterwards but for the scratch buffers that
// evaluation reuses; an evaluation mutates those and the stage state, under exclusive use.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "evaluator/backend/backend_evaluator.hpp"

namespace trindle {

struct EvaluatorPayloadRoot;
struct GenericSerializedStageEvaluatorManifest;

// What a profiled stage evaluation measured (seconds) and counted. The backend profile's fields
// are accumulated over the leaves when the backend has several.
struct StageEvaluationProfile {
  BackendCallProfile backend;
  double input_pack_seconds = 0.0;
  double output_assignment_seconds = 0.0;
  std::uint64_t input_copy_component_count = 0;
  std::uint64_t output_assignment_component_count = 0;
  std::uint64_t scratch_reallocation_count = 0;

  bool operator==(const StageEvaluationProfile&) const = default;
};

class StageEvaluator {
 public:
  // The layout as given; `bind_stage_evaluator` builds a consistent one.
  StageEvaluator(BackendEvaluator backend, std::optional<std::vector<std::uint64_t>> input_component_map,
                 std::vector<IndexRun> input_copy_runs, std::vector<IndexPair> output_pairs,
                 std::vector<IndexRun> output_runs, std::vector<std::vector<IndexPair>> leaf_output_pairs,
                 std::vector<std::vector<IndexRun>> leaf_output_runs);

  StageEvaluator(StageEvaluator&&) noexcept = default;
  StageEvaluator& operator=(StageEvaluator&&) noexcept = default;

  // Every leaf. With an input-component map the parameter rows are first packed from the state;
  // without one the state rows are the parameter rows. A backend of at most one leaf is run by
  // `BackendEvaluator::evaluate_mapped` and its outputs assigned through the output runs (or
  // pairs); several leaves write straight into the state, each through its own runs (or pairs).
  // Several leaves: InvalidArgument "stage chunk-output layout does not match evaluator chunks",
  // "stage state length overflows usize", "stage state has length {}, expected {}", "parameter
  // buffer has length {}, expected {}"; Integrity "stage evaluator leaf tables disagree: {}
  // leaves, {} input maps, {} run lists"; then the leaves' own errors. Values written before an
  // error stay written.
  void evaluate(std::uint64_t points, std::uint64_t state_width, std::span<EvaluatorComplex> state);
  StageEvaluationProfile evaluate_profiled(std::uint64_t points, std::uint64_t state_width,
                                           std::span<EvaluatorComplex> state);

  // Only the listed leaves (strictly increasing indices), each reading the state directly through
  // the input-component map composed with its own input map. InvalidArgument "stage chunk-output
  // layout does not match evaluator chunks", the active-index errors, the state length errors,
  // "stage input-component map has length {}, expected {}", "stage input-component map references
  // state outside the parameter layout" or "evaluator input length {} does not match stage state
  // parameter count {}"; Integrity on disagreeing leaf tables; then the leaves' errors. An empty
  // list only checks.
  void evaluate_component_mapped(std::uint64_t points, std::uint64_t state_width, std::span<EvaluatorComplex> state,
                                 std::span<const std::uint64_t> active_chunks);
  StageEvaluationProfile evaluate_component_mapped_profiled(std::uint64_t points, std::uint64_t state_width,
                                                            std::span<EvaluatorComplex> state,
                                                            std::span<const std::uint64_t> active_chunks);

  BackendEvaluator& backend() noexcept { return backend_; }
  const BackendEvaluator& backend() const noexcept { return backend_; }
  const std::optional<std::vector<std::uint64_t>>& input_component_map() const noexcept { return input_component_map_; }
  std::span<const IndexRun> input_copy_runs() const noexcept { return input_copy_runs_; }
  std::span<const IndexPair> output_pairs() const noexcept { return output_pairs_; }
  std::span<const IndexRun> output_runs() const noexcept { return output_runs_; }
  std::span<const std::vector<IndexPair>> leaf_output_pairs() const noexcept { return leaf_output_pairs_; }
  std::span<const std::vector<IndexRun>> leaf_output_runs() const noexcept { return leaf_output_runs_; }

 private:
  struct Tally;
  void run_stage(std::uint64_t points, std::uint64_t state_width, std::span<EvaluatorComplex> state, Tally* tally);
  void run_component_mapped(std::uint64_t points, std::uint64_t state_width, std::span<EvaluatorComplex> state,
                            std::span<const std::uint64_t> active_chunks, Tally* tally);
  void write_leaf_outputs(std::size_t c, bool from_lanes, std::uint64_t points, std::uint64_t state_width,
                          std::span<EvaluatorComplex> state, std::span<const EvaluatorComplex> leaf_rows, Tally* tally);

  // A stage of one leaf whose state columns are known when it is built can run straight on the
  // state rows, without the packed parameters and the outputs buffer: a lane leaf packs tiles of
  // state rows into lane blocks and scatters each tile back, a native leaf reading one run of
  // columns and writing another is called on the rows in place. Taken by the plain `evaluate`
  // only, when the outputs it writes are none of the columns it reads (a lane run that does not
  // complete is then done again on rows from unchanged inputs); the values and the error texts are
  // those of the packed route, except that tiles before an error may already have been written.
  struct DirectLeafPlan {
    bool usable = false;
    std::vector<std::uint64_t> input_columns;  // the state column of each leaf input
    std::uint64_t column_bound = 0;            // one past the largest state column read or written
    bool contiguous = false;                   // inputs and outputs are each one run of columns
  };
  static DirectLeafPlan plan_direct_leaf(const BackendEvaluator& backend,
                                         const std::optional<std::vector<std::uint64_t>>& input_component_map,
                                         std::span<const IndexPair> output_pairs, std::span<const IndexRun> output_runs);
  bool evaluate_direct(std::uint64_t points, std::uint64_t state_width, std::span<EvaluatorComplex> state);
  void evaluate_single_leaf_rows(std::uint64_t points, std::uint64_t state_width, std::span<EvaluatorComplex> state);

  BackendEvaluator backend_;
  std::optional<std::vector<std::uint64_t>> input_component_map_;
  std::vector<IndexRun> input_copy_runs_;
  std::vector<EvaluatorComplex> packed_parameters_;
  std::vector<EvaluatorComplex> outputs_;
  std::vector<IndexPair> output_pairs_;
  std::vector<IndexRun> output_runs_;
  std::vector<std::vector<IndexPair>> leaf_output_pairs_;
  std::vector<std::vector<IndexRun>> leaf_output_runs_;
  DirectLeafPlan direct_;
};

// The parameter layout whose stages read their parameters through a map of global components.
inline constexpr std::string_view kStageLocalValueMomentumLayout = "stage-local-value-momentum";

// Binds a loaded backend to a stage's layout: the output pairs of the output slots sorted by
// column, the per-leaf pairs and all their runs, and, for the "stage-local-value-momentum"
// parameter layout, the parameter map of global components with its runs. InvalidArgument "generic
// stage {label} has an invalid output slot range", "... has an invalid component slot range",
// "generic stage {label} output slot length does not match component length" (slot by slot),
// "stage output layout length does not match evaluator output length" and "stage output columns
// are not contiguous in evaluator order".
StageEvaluator bind_stage_evaluator(const GenericSerializedStageEvaluatorManifest& stage, BackendEvaluator backend);

// Loads the stage's evaluator (`load_canonical_evaluator_leaf`) and binds it to the stage.
StageEvaluator build_stage_evaluator(const GenericSerializedStageEvaluatorManifest& stage,
                                     const EvaluatorPayloadRoot& root);

}  // namespace trindle
