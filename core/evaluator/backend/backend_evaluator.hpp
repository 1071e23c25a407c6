// Backend evaluators: the runtime form of one evaluator manifest, a flat list of evaluator leaves
// with the maps that route the evaluator's parameter row to each leaf, evaluated over batches of
// points held in point-major row buffers of complex values. A leaf runs on its lane path (a JIT
// leaf with a lane entry, in lane blocks) or its row path (native leaves point by point, JIT
// leaves through the row entry); a lane run that does not complete is done again on the row path.
//
// Every buffer a backend needs per call (mapped parameters, leaf outputs, lane parameters, lane
// outputs, composed columns) is kept between calls and only grows; a call sets its length for the
// batch, so steady-state evaluation allocates nothing. The caller gives exclusive use for a call.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "evaluator/backend/evaluator_buffers.hpp"
#include "evaluator/backend/evaluator_leaf.hpp"
#include "evaluator/backend/index_runs.hpp"
#include "evaluator/backend/profile_clock.hpp"
#include "evaluator/evaluator_shape.hpp"

namespace trindle {

struct EvaluatorManifest;
struct EvaluatorPayloadRoot;

// What a profiled backend call measured (seconds) and counted.
struct BackendCallProfile {
  double leaf_input_pack_seconds = 0.0;
  double evaluator_call_seconds = 0.0;
  double backend_call_seconds = 0.0;
  double output_gather_seconds = 0.0;
  std::uint64_t leaf_input_copy_component_count = 0;
  std::uint64_t output_gather_component_count = 0;
  std::uint64_t backend_call_count = 0;
  std::uint64_t scratch_reallocation_count = 0;

  bool operator==(const BackendCallProfile&) const = default;
};

// The running sums of a profiled call, turned into a `BackendCallProfile` at its end.
struct BackendCallTally {
  ElapsedSum pack;
  ElapsedSum call;
  ElapsedSum gather;
  std::uint64_t copied_components = 0;
  std::uint64_t gathered_components = 0;
  std::uint64_t calls = 0;
  std::uint64_t reallocations = 0;

  // Evaluator call seconds as pack + call + gather (or as chosen by the caller).
  BackendCallProfile profile(bool with_pack, bool with_gather) const;
};

// A leaf's parameter rows, and whether they were copied (false: read in place).
struct LeafParameterRows {
  std::span<const EvaluatorComplex> rows;
  bool copied = false;
};

class BackendEvaluator {
 public:
  using LeafInputMap = std::optional<std::vector<std::uint64_t>>;

  // The tables are taken as given; an evaluation checks that they agree with each other.
  BackendEvaluator(std::vector<EvaluatorLeaf> leaves, std::vector<LeafInputMap> leaf_input_maps,
                   std::vector<std::vector<IndexRun>> leaf_input_runs, std::uint64_t input_len,
                   std::uint64_t output_len);

  BackendEvaluator(BackendEvaluator&&) noexcept = default;
  BackendEvaluator& operator=(BackendEvaluator&&) noexcept = default;

  std::uint64_t input_len() const noexcept { return input_len_; }
  std::uint64_t output_len() const noexcept { return output_len_; }
  std::span<EvaluatorLeaf> leaves() noexcept { return leaves_; }
  std::span<const EvaluatorLeaf> leaves() const noexcept { return leaves_; }
  std::span<const LeafInputMap> leaf_input_maps() const noexcept { return leaf_input_maps_; }
  std::span<const std::vector<IndexRun>> leaf_input_runs() const noexcept { return leaf_input_runs_; }

  // Every leaf over `points` parameter rows of input_len() values into `outputs`, resized to
  // points x output_len() (new values zero). InvalidArgument "parameter buffer has length {},
  // expected {}"; Integrity "stage evaluator leaf tables disagree: {} leaves, {} input maps, {}
  // run lists"; Artifact "mapped evaluator parameter buffer has length {}, expected {}" for a
  // leaf's rows; then the errors of the lane packing, the leaf calls and the write-backs. Values
  // written before an error are not to be used.
  void evaluate_mapped(std::uint64_t points, std::span<const EvaluatorComplex> parameters,
                       std::vector<EvaluatorComplex>& outputs);
  BackendCallProfile evaluate_mapped_profiled(std::uint64_t points, std::span<const EvaluatorComplex> parameters,
                                              std::vector<EvaluatorComplex>& outputs);

  // ---------------------------------------------------------------------------------------------
  // Leaf steps, for the evaluators built on a backend (stage and amplitude evaluators). `tally` is
  // null outside profiled calls.

  // Integrity "stage evaluator leaf tables disagree: ..." unless there are as many input maps and
  // run lists as leaves.
  void check_leaf_tables() const;

  // Whether leaf c takes the lane path for `points`: a JIT leaf with a lane entry of width 2 or
  // more, not row-parallel, and at least one block of points; with `wide_only`, also only when
  // its input and output counts add up to 32 or more.
  bool takes_lane_path(std::size_t c, std::uint64_t points, bool wide_only) const;

  // Packs leaf c's inputs from `source` (rows of `source_width`) through `columns` into the lane
  // parameters, sizes the lane outputs and runs the lane entry; true when every block completed.
  bool run_leaf_lanes(std::size_t c, std::span<const EvaluatorComplex> source, std::uint64_t points,
                      std::uint64_t source_width, IndexMapView columns, BackendCallTally* tally);
  std::span<const double> lane_outputs() const noexcept { return lane_outputs_; }
  std::uint64_t leaf_lanes(std::size_t c) const;

  // Leaf c's parameter rows taken from parameter rows of `source_width` through its input map (in
  // place without one), checked to be points x Il long.
  LeafParameterRows leaf_rows_from_parameters(std::size_t c, std::span<const EvaluatorComplex> parameters,
                                              std::uint64_t points, std::uint64_t source_width,
                                              BackendCallTally* tally);

  // Leaf c's parameter rows taken straight from state rows of `state_width`, through the state's
  // input-component map (with its copy runs) composed with the leaf's input map; checked likewise.
  LeafParameterRows leaf_rows_from_state(std::size_t c, std::span<const EvaluatorComplex> state, std::uint64_t points,
                                         std::uint64_t state_width, IndexMapView component_map,
                                         std::span<const IndexRun> component_runs, BackendCallTally* tally);

  // The lane columns of leaf c read from state rows: the leaf's input map composed with the
  // component map, in the composed-columns scratch.
  std::span<const std::uint64_t> compose_leaf_columns(std::size_t c, IndexMapView component_map,
                                                      BackendCallTally* tally);

  // The leaf-output scratch sized to points x Ol; `overflow_message` (InvalidArgument) when the
  // product overflows, or an internal fault without a message (the product cannot overflow where
  // the leaves tile a row that fits).
  std::span<EvaluatorComplex> leaf_output_rows(std::size_t c, std::uint64_t points, std::string_view overflow_message);

  // Runs leaf c over its parameter rows into `outputs` (points x Ol): a native leaf point by point,
  // a JIT leaf after its row-buffer check through its row entry.
  void call_leaf_rows(std::size_t c, std::uint64_t points, std::span<const EvaluatorComplex> rows,
                      std::span<EvaluatorComplex> outputs, BackendCallTally* tally);

  // The capacities of the scratch buffers, to count the ones a step grew.
  struct ScratchCapacities {
    std::size_t mapped_parameters = 0;
    std::size_t leaf_outputs = 0;
    std::size_t lane_parameters = 0;
    std::size_t lane_outputs = 0;
    std::size_t composed_columns = 0;
  };
  ScratchCapacities scratch_capacities() const noexcept;
  // Adds to the tally one reallocation per scratch buffer whose capacity differs from `before`.
  void count_reallocations(const ScratchCapacities& before, BackendCallTally* tally) const noexcept;

 private:
  void evaluate_mapped_leaves(std::uint64_t points, std::span<const EvaluatorComplex> parameters,
                              std::vector<EvaluatorComplex>& outputs, BackendCallTally* tally);

  std::vector<EvaluatorLeaf> leaves_;
  std::vector<LeafInputMap> leaf_input_maps_;
  std::vector<std::vector<IndexRun>> leaf_input_runs_;
  std::uint64_t input_len_ = 0;
  std::uint64_t output_len_ = 0;

  std::vector<EvaluatorComplex> mapped_parameters_;
  std::vector<EvaluatorComplex> leaf_outputs_;
  std::vector<double> lane_parameters_;
  std::vector<double> lane_outputs_;
  std::vector<std::uint64_t> composed_columns_;
};

// Loads an evaluator manifest in its canonical leaf layout: its runtime capabilities checked, its
// shape and leaf mapping computed, and every listed leaf loaded (Integrity "canonical evaluator
// leaf layout did not load exactly one evaluator" when a leaf does not load as exactly one). A
// leaf reading the evaluator's inputs in order gets no input map; the others keep theirs with its
// copy runs. The first error is returned and releases what was loaded.
BackendEvaluator load_canonical_evaluator_leaf(const EvaluatorManifest& manifest, const EvaluatorPayloadRoot& root);

// What that load checks of the manifest before it loads a leaf, in its order: the runtime
// capabilities, the shape (its input length kept) and the leaves' output mapping.
struct CanonicalEvaluatorLayout {
  std::uint64_t input_length = 0;
  std::vector<EvaluatorLeafMapping> leaves;
};
CanonicalEvaluatorLayout check_canonical_evaluator_layout(const EvaluatorManifest& manifest);

// A backend evaluated for a selected list of its leaves (chunks), reading a state buffer directly
// through an optional input-component map.
struct AmplitudeEvaluator {
  // Resizes `outputs` to points x O, zeroes it and fills the columns of the active leaves; the
  // columns of the other leaves stay zero. The active indices must be below the leaf count and
  // strictly increasing ("active evaluator chunk index {} is outside chunk count {}", "active
  // evaluator chunk indices must be strictly increasing"); `points` must be positive and divide
  // the state length ("amplitude evaluator parameter buffer has an inconsistent batch size");
  // the map must be input_len() long with entries below the state width ("amplitude
  // input-component map is inconsistent with runtime state"), or without one the state width
  // must be input_len() ("evaluator input length {} does not match amplitude state parameter
  // count {}"); "amplitude output length overflows"; "amplitude chunk output range overflows";
  // Integrity "amplitude evaluator chunk outputs do not cover the declared output length", found
  // before any leaf runs.
  static void evaluate_chunks(BackendEvaluator& backend, std::uint64_t points, std::span<const EvaluatorComplex> state,
                              IndexMapView input_component_map, std::span<const IndexRun> input_copy_runs,
                              std::vector<EvaluatorComplex>& outputs, std::span<const std::uint64_t> active_chunks);
  static BackendCallProfile evaluate_chunks_profiled(BackendEvaluator& backend, std::uint64_t points,
                                                     std::span<const EvaluatorComplex> state,
                                                     IndexMapView input_component_map,
                                                     std::span<const IndexRun> input_copy_runs,
                                                     std::vector<EvaluatorComplex>& outputs,
                                                     std::span<const std::uint64_t> active_chunks);
};

// InvalidArgument "active evaluator chunk index {} is outside chunk count {}" and "active evaluator
// chunk indices must be strictly increasing", checked index by index, the bound first.
void check_active_chunks(std::span<const std::uint64_t> active_chunks, std::uint64_t chunk_count);

}  // namespace trindle
