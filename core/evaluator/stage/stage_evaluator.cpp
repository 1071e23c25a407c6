/*
 * Runs one stage over a point-major state: each state row supplies the evaluator's parameters from
 * some of its columns and takes the results back into others. `bind_stage_evaluator` checks the
 * manifest's slots and turns them into index pairs and runs, from which the constructor derives a
 * shortcut plan for single-leaf stages. A plain `evaluate` tries that shortcut and falls back to
 * the packed route, while the component-mapped calls run chosen leaves straight on the state.
 * Plain and profiled calls share one body, where a null `Tally` pointer means that nothing is
 * measured. Leaves reuse the backend's scratch buffers, so each leaf's outputs must reach the
 * state before the next leaf runs.
 */
#include "evaluator/stage/stage_evaluator.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "records/stage_evaluators.hpp"

namespace trindle {

// Measurements of a single profiled call. It lives on the stack of the profiled entry point, so
// every call starts from zero and nothing carries over in the evaluator.
struct StageEvaluator::Tally {
  BackendCallTally backend;
  ElapsedSum input_pack;
  ElapsedSum output_assignment;
  std::uint64_t input_copy_components = 0;
  std::uint64_t output_assignment_components = 0;
  // Tells only whether `packed_parameters_` changed capacity, so it is 0 or 1 per call; the
  // leaves' scratch buffers are accounted for through the backend tally.
  std::uint64_t reallocations = 0;
  // Set when the backend's profile comes whole from `evaluate_mapped_profiled`.
  std::optional<BackendCallProfile> backend_profile;

  // A backend profile that came whole, as on the single-leaf route of `run_stage`, takes
  // precedence; otherwise the sums gathered leaf by leaf in `backend` are converted. The two are
  // never added together.
  StageEvaluationProfile profile(bool evaluator_with_pack) const {
    StageEvaluationProfile out;
    out.backend = backend_profile ? *backend_profile : backend.profile(evaluator_with_pack, false);
    out.input_pack_seconds = input_pack.seconds();
    out.output_assignment_seconds = output_assignment.seconds();
    out.input_copy_component_count = input_copy_components;
    out.output_assignment_component_count = output_assignment_components;
    out.scratch_reallocation_count = reallocations;
    return out;
  }
};

namespace {

// Points per tile of a stage run straight on its state rows (rounded to whole lane blocks).
constexpr std::uint64_t kDirectTilePoints = 64;

// The state must hold exactly points x state_width values: 3 points of width 4 need 12, and zero
// points need an empty span. The product is checked for overflow first, because a wrapped product
// could match a span that is far too short.
void check_stage_state(std::uint64_t points, std::uint64_t state_width, std::size_t length) {
  std::uint64_t expected = 0;
  if (!checked_mul(points, state_width, expected)) fail(ErrorKind::InvalidArgument, "stage state length overflows usize");
  if (length != expected) fail(ErrorKind::InvalidArgument, "stage state has length {}, expected {}", length, expected);
}

}  // namespace

// `direct_` is planned from the members, not the parameters, since those have been moved from by
// then. This relies on `direct_` being declared after the members it reads, because members are
// initialised in declaration order.
StageEvaluator::StageEvaluator(BackendEvaluator backend, std::optional<std::vector<std::uint64_t>> input_component_map,
                               std::vector<IndexRun> input_copy_runs, std::vector<IndexPair> output_pairs,
                               std::vector<IndexRun> output_runs, std::vector<std::vector<IndexPair>> leaf_output_pairs,
                               std::vector<std::vector<IndexRun>> leaf_output_runs)
    : backend_(std::move(backend)),
      input_component_map_(std::move(input_component_map)),
      input_copy_runs_(std::move(input_copy_runs)),
      output_pairs_(std::move(output_pairs)),
      output_runs_(std::move(output_runs)),
      leaf_output_pairs_(std::move(leaf_output_pairs)),
      leaf_output_runs_(std::move(leaf_output_runs)),
      direct_(plan_direct_leaf(backend_, input_component_map_, output_pairs_, output_runs_)) {}

// Decides once whether a single-leaf stage may bypass the packed buffers. An early return is not
// an error: the plan merely stays unusable and evaluation takes the packed route, which reports
// whatever is wrong. A rejected plan may hold a partly filled `input_columns`, so `usable` must be
// tested before the other fields are read.
StageEvaluator::DirectLeafPlan StageEvaluator::plan_direct_leaf(
    const BackendEvaluator& backend, const std::optional<std::vector<std::uint64_t>>& input_component_map,
    std::span<const IndexPair> output_pairs, std::span<const IndexRun> output_runs) {
  DirectLeafPlan plan;
  // The accesses to element 0 of the leaf, map and run tables below need all three to have exactly
  // one entry.
  if (backend.leaves().size() != 1 || backend.leaf_input_maps().size() != 1 || backend.leaf_input_runs().size() != 1) {
    return plan;
  }
  const EvaluatorLeaf& leaf = backend.leaves()[0];
  const std::uint64_t inputs = backend.input_len();
  const std::uint64_t outputs = backend.output_len();
  // Besides matching the leaf to the whole backend, this keeps both column lists non-empty, which
  // the `front()` and `back()` calls further down depend on.
  if (leaf.output_len != outputs || leaf.input_len == 0 || outputs == 0) return plan;
  if (input_component_map && input_component_map->size() != inputs) return plan;
  const BackendEvaluator::LeafInputMap& leaf_map = backend.leaf_input_maps()[0];
  if (leaf_map ? leaf_map->size() != leaf.input_len : leaf.input_len != inputs) return plan;
  // The outputs as the builder lays them out: pair k places output k, the runs are the pairs'.
  if (output_pairs.size() != outputs) return plan;
  // With pair k holding output k, `output_pairs[k].right` can be read directly as the state column
  // of output k.
  for (std::uint64_t k = 0; k < outputs; ++k) {
    if (output_pairs[k].left != k) return plan;
  }
  // The public constructor accepts any runs, and the scatter is handed both pairs and runs, so the
  // two must describe the same assignment. The four-iterator `std::equal` also rejects lists of
  // different lengths.
  const std::vector<IndexRun> runs = compress_pair_runs(output_pairs);
  if (!std::equal(runs.begin(), runs.end(), output_runs.begin(), output_runs.end())) return plan;

  plan.input_columns.reserve(leaf.input_len);
  // Composes the two maps, from leaf input to backend input to state column. With a leaf map {2,
  // 0} and a component map {5, 7, 9}, leaf input 0 goes through 2 to column 9 and input 1 goes
  // through 0 to column 5, giving {9, 5}.
  for (std::uint64_t k = 0; k < leaf.input_len; ++k) {
    const std::uint64_t j = leaf_map ? (*leaf_map)[k] : k;
    if (j >= inputs) return plan;
    plan.input_columns.push_back(input_component_map ? (*input_component_map)[j] : j);
  }
  // The copy is sorted for the overlap test; `plan.input_columns` must itself stay in leaf input
  // order.
  std::vector<std::uint64_t> read = plan.input_columns;
  std::vector<std::uint64_t> written;
  written.reserve(outputs);
  for (const IndexPair& pair : output_pairs) written.push_back(pair.right);
  std::sort(read.begin(), read.end());
  std::sort(written.begin(), written.end());
  // A column both read and written: only the packed route reads every input before it writes.
  for (auto r = read.begin(), w = written.begin(); r != read.end() && w != written.end();) {
    // Both lists are sorted, so stepping past the smaller head finds any common column in one
    // pass. For reads {2, 5} and writes {3, 5}, it passes 2, then 3, then meets 5 in both and
    // rejects the plan.
    if (*r == *w) return plan;
    if (*r < *w) {
      ++r;
    } else {
      ++w;
    }
  }
  const std::uint64_t largest = std::max(read.back(), written.back());
  // Adding one to the largest value would wrap the bound to 0, which would then pass the width
  // test in `evaluate_direct` for any state.
  if (largest == std::numeric_limits<std::uint64_t>::max()) return plan;
  plan.column_bound = largest + 1;
  // A span as wide as its count is necessary but not sufficient: columns {4, 4, 6} give 6 - 4 + 1
  // = 3, which equals their count although 5 is absent. The two loops below settle it by checking
  // every step.
  plan.contiguous = read.back() - read.front() + 1 == read.size() && written.back() - written.front() + 1 == written.size();
  // Order matters too, because the native call receives only the first column. Inputs {5, 4} fill
  // a span of two, yet fail here since the second is not 5 + 1.
  for (std::uint64_t k = 0; plan.contiguous && k < leaf.input_len; ++k) {
    plan.contiguous = plan.input_columns[k] == plan.input_columns[0] + k;
  }
  for (std::uint64_t k = 0; plan.contiguous && k < outputs; ++k) {
    plan.contiguous = output_pairs[k].right == output_pairs[0].right + k;
  }
  // Set only after all checks have passed. A plan that is not contiguous is still usable, but only
  // by a lane leaf.
  plan.usable = true;
  return plan;
}

// ---------------------------------------------------------------------------------------------
// The layout.

StageEvaluator bind_stage_evaluator(const GenericSerializedStageEvaluatorManifest& stage, BackendEvaluator backend) {
  // The slots' lengths first, so that no pair is made before the total is known to fit the leaves.
  std::uint64_t pair_count = 0;
  // An overflowing total is remembered instead of raised at once, so that a malformed slot later
  // in the list is still reported with its own message. Once the flag is set, the short-circuit
  // stops further additions.
  bool pair_count_overflows = false;
  for (const GenericStageOutputSlotManifest& slot : stage.output_slots) {
    // Ranges are half-open, so equal start and stop make an empty slot that adds no pairs. A
    // reversed range has to be refused before the subtraction below, which would wrap on unsigned
    // values.
    if (slot.output_stop < slot.output_start) {
      fail(ErrorKind::InvalidArgument, "generic stage {} has an invalid output slot range", stage.evaluator_label);
    }
    if (slot.component_stop < slot.component_start) {
      fail(ErrorKind::InvalidArgument, "generic stage {} has an invalid component slot range", stage.evaluator_label);
    }
    const std::uint64_t length = slot.output_stop - slot.output_start;
    if (length != slot.component_stop - slot.component_start) {
      fail(ErrorKind::InvalidArgument, "generic stage {} output slot length does not match component length",
           stage.evaluator_label);
    }
    pair_count_overflows = pair_count_overflows || !checked_add(pair_count, length, pair_count);
  }

  std::optional<std::vector<std::uint64_t>> parameter_map;
  std::vector<IndexRun> parameter_runs;
  if (stage.parameter_layout == kStageLocalValueMomentumLayout) {
    // Bounds the manifest's count by sizes already in memory before a map of that length is
    // allocated.
    TRINDLE_INVARIANT(stage.parameter_count <= std::max<std::uint64_t>(stage.input_components.size(), backend.input_len()),
                      "stage parameter count");
    // Parameters that no input component names keep column 0, and if two components name the same
    // parameter the later one wins. With a count of 3 and entries 0 to 7 and 2 to 4, the map
    // becomes {7, 0, 4}.
    std::vector<std::uint64_t>& map = parameter_map.emplace(stage.parameter_count, 0);
    for (const GenericStageInputComponentManifest& component : stage.input_components) {
      TRINDLE_INVARIANT(component.parameter_index < map.size(), "stage input component parameter index");
      map[component.parameter_index] = component.global_component;
    }
    parameter_runs = compress_index_runs(map);
  }

  std::uint64_t leaf_outputs = 0;
  for (const EvaluatorLeaf& leaf : backend.leaves()) {
    TRINDLE_INVARIANT(checked_add(leaf_outputs, leaf.output_len, leaf_outputs), "stage evaluator output length");
  }
  // This equality also keeps `pairs[cursor + j]` in bounds when the pairs are split among the
  // leaves below.
  if (pair_count_overflows || pair_count != leaf_outputs) {
    throw TrindleError::invalid_argument("stage output layout length does not match evaluator output length");
  }

  // Sorted by column, the columns must be exactly 0 .. count - 1: placing each pair at its column
  // sorts them, and a column outside the range or met twice breaks the order.
  std::vector<IndexPair> pairs(pair_count);
  std::vector<bool> placed(pair_count, false);
  // Slots may come in any order. Outputs 2..4 placed at components from 10 and outputs 0..2 at
  // components from 20 give the right-hand sides {20, 21, 10, 11}. If the second slot covered 1..3
  // instead, column 2 would be met twice and refused.
  for (const GenericStageOutputSlotManifest& slot : stage.output_slots) {
    for (std::uint64_t i = 0; i < slot.output_stop - slot.output_start; ++i) {
      const std::uint64_t column = slot.output_start + i;
      if (column >= pair_count || placed[column]) {
        throw TrindleError::invalid_argument("stage output columns are not contiguous in evaluator order");
      }
      placed[column] = true;
      pairs[column] = {column, slot.component_start + i};
    }
  }
  std::vector<IndexRun> output_runs = compress_pair_runs(pairs);

  std::vector<std::vector<IndexPair>> leaf_pairs;
  std::vector<std::vector<IndexRun>> leaf_runs;
  leaf_pairs.reserve(backend.leaves().size());
  leaf_runs.reserve(backend.leaves().size());
  std::uint64_t cursor = 0;
  // Leaves own consecutive stretches of the output columns, and each leaf's pairs are renumbered
  // from 0. With leaves of 2 and 3 outputs the cursor is 2 for the second leaf, so its output 1
  // goes to the component of `pairs[3]`.
  for (const EvaluatorLeaf& leaf : backend.leaves()) {
    std::vector<IndexPair>& own = leaf_pairs.emplace_back();
    own.reserve(leaf.output_len);
    for (std::uint64_t j = 0; j < leaf.output_len; ++j) own.push_back({j, pairs[cursor + j].right});
    leaf_runs.push_back(compress_pair_runs(own));
    cursor += leaf.output_len;
  }
  return StageEvaluator(std::move(backend), std::move(parameter_map), std::move(parameter_runs), std::move(pairs),
                        std::move(output_runs), std::move(leaf_pairs), std::move(leaf_runs));
}

StageEvaluator build_stage_evaluator(const GenericSerializedStageEvaluatorManifest& stage,
                                     const EvaluatorPayloadRoot& root) {
  return bind_stage_evaluator(stage, load_canonical_evaluator_leaf(stage.evaluator, root));
}

// ---------------------------------------------------------------------------------------------
// Evaluation.

void StageEvaluator::evaluate(std::uint64_t points, std::uint64_t state_width, std::span<EvaluatorComplex> state) {
  run_stage(points, state_width, state, nullptr);
}

// Passing a tally keeps `run_stage` off the direct route, so the figures describe the packed route
// even for a stage that plain `evaluate` would run directly.
StageEvaluationProfile StageEvaluator::evaluate_profiled(std::uint64_t points, std::uint64_t state_width,
                                                         std::span<EvaluatorComplex> state) {
  Tally tally;
  run_stage(points, state_width, state, &tally);
  return tally.profile(true);
}

void StageEvaluator::evaluate_component_mapped(std::uint64_t points, std::uint64_t state_width,
                                               std::span<EvaluatorComplex> state,
                                               std::span<const std::uint64_t> active_chunks) {
  run_component_mapped(points, state_width, state, active_chunks, nullptr);
}

StageEvaluationProfile StageEvaluator::evaluate_component_mapped_profiled(std::uint64_t points,
                                                                          std::uint64_t state_width,
                                                                          std::span<EvaluatorComplex> state,
                                                                          std::span<const std::uint64_t> active_chunks) {
  Tally tally;
  run_component_mapped(points, state_width, state, active_chunks, &tally);
  StageEvaluationProfile profile = tally.profile(false);
  // This route has no stage-wide pack, so the tally's own `input_pack` stays untouched and the
  // packing time measured within the leaves is reported in its place.
  profile.input_pack_seconds = profile.backend.leaf_input_pack_seconds;
  return profile;
}

// Stores the results of leaf `c` in the state, from the backend's lane outputs or from
// `leaf_rows`, which is ignored when `from_lanes` is set. The lane outputs are not kept per leaf,
// so this must run before another leaf is evaluated.
void StageEvaluator::write_leaf_outputs(std::size_t c, bool from_lanes, std::uint64_t points, std::uint64_t state_width,
                                        std::span<EvaluatorComplex> state, std::span<const EvaluatorComplex> leaf_rows,
                                        Tally* tally) {
  ProfileInterval interval(tally != nullptr);
  const std::uint64_t leaf_outputs = backend_.leaves()[c].output_len;
  if (from_lanes) {
    scatter_aosoa_to_stage_state(backend_.lane_outputs(), points, leaf_outputs, backend_.leaf_lanes(c), state_width,
                                 state, leaf_output_pairs_[c], leaf_output_runs_[c]);
  } else {
    assign_rows_to_state(leaf_rows, points, leaf_outputs, state_width, state, leaf_output_pairs_[c],
                         leaf_output_runs_[c]);
  }
  if (tally != nullptr) interval.add_to(tally->output_assignment);
}

void StageEvaluator::run_stage(std::uint64_t points, std::uint64_t state_width, std::span<EvaluatorComplex> state,
                               Tally* tally) {
  // A false return means that the direct route declined before writing anything, so the packed
  // route below starts from an untouched state.
  if (tally == nullptr && evaluate_direct(points, state_width, state)) return;
  BackendCallTally* backend_tally = tally != nullptr ? &tally->backend : nullptr;
  std::span<const EvaluatorComplex> parameters = state;
  // With a map, all parameters are copied out before any leaf writes. Without one, `parameters`
  // views the live state, so a leaf sees the columns that earlier leaves of the same call have
  // already written.
  if (input_component_map_) {
    ProfileInterval interval(tally != nullptr);
    const std::size_t capacity = packed_parameters_.capacity();
    parameters = gather_mapped_inputs(state, points, state_width, *input_component_map_, input_copy_runs_,
                                      packed_parameters_);
    if (tally != nullptr) {
      interval.add_to(tally->input_pack);
      tally->input_copy_components = packed_parameters_.size();
      if (packed_parameters_.capacity() != capacity) tally->reallocations = 1;
    }
  }
  if (tally != nullptr) tally->output_assignment_components = points * output_pairs_.size();

  const std::span<const EvaluatorLeaf> leaves = backend_.leaves();
  if (leaves.size() <= 1) {
    if (tally != nullptr) {
      tally->backend_profile = backend_.evaluate_mapped_profiled(points, parameters, outputs_);
    } else {
      backend_.evaluate_mapped(points, parameters, outputs_);
    }
    ProfileInterval interval(tally != nullptr);
    assign_rows_to_state(outputs_, points, backend_.output_len(), state_width, state, output_pairs_, output_runs_);
    if (tally != nullptr) interval.add_to(tally->output_assignment);
    return;
  }

  // The loop below indexes both tables by leaf, and the constructor does not check that their
  // sizes match the backend.
  if (leaf_output_pairs_.size() != leaves.size() || leaf_output_runs_.size() != leaves.size()) {
    throw TrindleError::invalid_argument("stage chunk-output layout does not match evaluator chunks");
  }
  check_stage_state(points, state_width, state.size());
  std::uint64_t expected = 0;
  TRINDLE_INVARIANT(checked_mul(points, backend_.input_len(), expected), "stage parameter length");
  // Binding does not require the parameter map to be as long as the backend's input, so a packed
  // buffer of another length is caught here, before any leaf runs.
  if (parameters.size() != expected) {
    fail(ErrorKind::InvalidArgument, "parameter buffer has length {}, expected {}", parameters.size(), expected);
  }
  backend_.check_leaf_tables();
  for (std::size_t c = 0; c < leaves.size(); ++c) {
    const BackendEvaluator::ScratchCapacities before = backend_.scratch_capacities();
    // A lane run may also report that it did not complete. Nothing has been scattered for this
    // leaf at that point, so the row route can evaluate it again from the same parameters.
    if (backend_.takes_lane_path(c, points, false) &&
        backend_.run_leaf_lanes(c, parameters, points, backend_.input_len(),
                                index_map_view(backend_.leaf_input_maps()[c]), backend_tally)) {
      write_leaf_outputs(c, true, points, state_width, state, {}, tally);
    } else {
      const LeafParameterRows rows =
          backend_.leaf_rows_from_parameters(c, parameters, points, backend_.input_len(), backend_tally);
      const std::span<EvaluatorComplex> leaf_rows = backend_.leaf_output_rows(c, points, {});
      backend_.call_leaf_rows(c, points, rows.rows, leaf_rows, backend_tally);
      write_leaf_outputs(c, false, points, state_width, state, leaf_rows, tally);
    }
    backend_.count_reallocations(before, backend_tally);
  }
}

// Returns true when the stage has been fully evaluated, and false only when nothing has been
// written, which leaves the caller free to take the packed route. Failed preconditions are not
// reported here, so that the packed route raises the error.
bool StageEvaluator::evaluate_direct(std::uint64_t points, std::uint64_t state_width,
                                     std::span<EvaluatorComplex> state) {
  // One comparison covers every column of the plan, since the state width is known only per call.
  // With columns up to 9 the bound is 10, so a width of 10 passes and a width of 9 declines.
  if (!direct_.usable || points == 0 || direct_.column_bound > state_width) return false;
  // Without a component map the packed route treats a state row as a parameter row, so a differing
  // width is left for that route to deal with.
  if (!input_component_map_ && state_width != backend_.input_len()) return false;
  std::uint64_t length = 0;
  if (!checked_mul(points, state_width, length) || state.size() != length) return false;

  EvaluatorLeaf& leaf = backend_.leaves()[0];
  if (NativeCompiledEvaluator* native = leaf.native()) {
    if (!direct_.contiguous || native->input_len() != leaf.input_len || native->output_len() != leaf.output_len) {
      return false;
    }
    // Both spans start inside the first row and advance by the state width. With inputs in columns
    // 3 and 4 and an output in column 8, point p reads from p x W + 3 and writes at p x W + 8. The
    // spans overlap in memory, but the plan guarantees that the columns do not.
    native->evaluate_strided_points(points, state.subspan(direct_.input_columns[0]), state_width,
                                    state.subspan(output_pairs_[0].right), state_width);
    return true;
  }
  if (!backend_.takes_lane_path(0, points, true)) return false;
  // Tiles of whole lane blocks, small enough for the blocks to stay in the first-level cache.
  const std::uint64_t lanes = backend_.leaf_lanes(0);
  // Rounds down to whole blocks but keeps at least one: 8 lanes give 64 points, 6 lanes give 10
  // blocks or 60 points, and 128 lanes give a single block of 128.
  const std::uint64_t tile = lanes * std::max<std::uint64_t>(1, kDirectTilePoints / lanes);
  for (std::uint64_t first = 0; first < points; first += tile) {
    // The last tile may be short: 150 points in tiles of 64 run as 64, 64 and 22.
    const std::uint64_t count = std::min(tile, points - first);
    const std::span<EvaluatorComplex> rows = state.subspan(first * state_width, count * state_width);
    // If any tile does not complete, the whole stage is redone on rows from the first point,
    // including the tiles already scattered, whose outputs are simply overwritten.
    if (!backend_.run_leaf_lanes(0, rows, count, state_width, std::span<const std::uint64_t>(direct_.input_columns),
                                 nullptr)) {
      // Earlier tiles wrote none of the columns the rows read.
      evaluate_single_leaf_rows(points, state_width, state);
      return true;
    }
    // Each tile must be scattered before the next one reuses the lane outputs.
    scatter_aosoa_to_stage_state(backend_.lane_outputs(), count, leaf.output_len, lanes, state_width, rows,
                                 output_pairs_, output_runs_);
  }
  return true;
}

// Finishes a direct evaluation whose lane run gave up: the packed route for leaf 0, without trying
// lanes again. It can gather from a partly updated state only because the plan ruled out any
// column that is both read and written.
void StageEvaluator::evaluate_single_leaf_rows(std::uint64_t points, std::uint64_t state_width,
                                               std::span<EvaluatorComplex> state) {
  std::span<const EvaluatorComplex> parameters = state;
  if (input_component_map_) {
    parameters = gather_mapped_inputs(state, points, state_width, *input_component_map_, input_copy_runs_,
                                      packed_parameters_);
  }
  std::uint64_t length = 0;
  TRINDLE_INVARIANT(checked_mul(points, backend_.output_len(), length), "stage output length");
  outputs_.resize(length);
  const LeafParameterRows rows = backend_.leaf_rows_from_parameters(0, parameters, points, backend_.input_len(), nullptr);
  backend_.call_leaf_rows(0, points, rows.rows, outputs_, nullptr);
  assign_rows_to_state(outputs_, points, backend_.output_len(), state_width, state, output_pairs_, output_runs_);
}

// Evaluates the chosen leaves in list order, with no stage-wide gather, so each leaf reads the
// state as the leaves before it left it. All layout checks come before the first leaf, so a
// failure there leaves the state unchanged.
void StageEvaluator::run_component_mapped(std::uint64_t points, std::uint64_t state_width,
                                          std::span<EvaluatorComplex> state,
                                          std::span<const std::uint64_t> active_chunks, Tally* tally) {
  BackendCallTally* backend_tally = tally != nullptr ? &tally->backend : nullptr;
  const std::span<const EvaluatorLeaf> leaves = backend_.leaves();
  if (leaf_output_pairs_.size() != leaves.size() || leaf_output_runs_.size() != leaves.size()) {
    throw TrindleError::invalid_argument("stage chunk-output layout does not match evaluator chunks");
  }
  check_active_chunks(active_chunks, leaves.size());
  check_stage_state(points, state_width, state.size());
  const std::uint64_t inputs = backend_.input_len();
  if (input_component_map_) {
    if (input_component_map_->size() != inputs) {
      fail(ErrorKind::InvalidArgument, "stage input-component map has length {}, expected {}",
           input_component_map_->size(), inputs);
    }
    // The map is fixed when the stage is built but the state width arrives with each call, so the
    // columns have to be checked against it every time.
    for (const std::uint64_t column : *input_component_map_) {
      if (column >= state_width) {
        throw TrindleError::invalid_argument("stage input-component map references state outside the parameter layout");
      }
    }
  } else if (inputs != state_width) {
    fail(ErrorKind::InvalidArgument, "evaluator input length {} does not match stage state parameter count {}", inputs,
         state_width);
  }
  backend_.check_leaf_tables();

  const IndexMapView component_map = index_map_view(input_component_map_);
  for (const std::uint64_t chunk : active_chunks) {
    const std::size_t c = chunk;
    const BackendEvaluator::ScratchCapacities before = backend_.scratch_capacities();
    // The composed columns are built only once the lane path has been chosen; the row route below
    // is given the component map and its copy runs instead.
    if (backend_.takes_lane_path(c, points, false) &&
        backend_.run_leaf_lanes(c, state, points, state_width,
                                backend_.compose_leaf_columns(c, component_map, backend_tally), backend_tally)) {
      write_leaf_outputs(c, true, points, state_width, state, {}, tally);
    } else {
      const LeafParameterRows rows =
          backend_.leaf_rows_from_state(c, state, points, state_width, component_map, input_copy_runs_, backend_tally);
      const std::span<EvaluatorComplex> leaf_rows =
          backend_.leaf_output_rows(c, points, "stage chunk output length overflows usize");
      backend_.call_leaf_rows(c, points, rows.rows, leaf_rows, backend_tally);
      write_leaf_outputs(c, false, points, state_width, state, leaf_rows, tally);
    }
    backend_.count_reallocations(before, backend_tally);
    // Summed over the active leaves only: for 10 points, active leaves with 2 and 3 pairs add 20
    // and 30, making 50. `run_stage` instead sets the total for the whole stage once.
    if (tally != nullptr) tally->output_assignment_components += points * leaf_output_pairs_[c].size();
  }
}

}  // namespace trindle
