/*
 * Evaluates a function split into leaves over a batch of points and places the leaf results in
 * adjacent column ranges of one output row per point. Loading builds parallel tables of leaves,
 * input maps and copy runs. A leaf then takes the lane path, which packs points into blocks for a
 * JIT application, or the row path, which works on plain rows and also takes over when a lane run
 * does not complete. Scratch buffers are reused from leaf to leaf, so a result must be moved out
 * before the next leaf runs. An optional tally collects timings and counts.
 */
#include "evaluator/backend/backend_evaluator.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/evaluator_manifest.hpp"
#include "evaluator/evaluator_shape.hpp"

namespace trindle {
namespace {

// Leaves whose input and output counts add up to less than this take the row path in a plain
// backend or amplitude evaluation: lane packing would cost more than it saves.
constexpr std::uint64_t kLanePathMinimumWidth = 32;

// The sum is only compared with a threshold, so one that overflows may stay at the maximum and
// still count as large.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = 0;
  return checked_add(a, b, sum) ? sum : std::numeric_limits<std::uint64_t>::max();
}

// Stands between gathering and the leaf call: the rows must hold exactly points times leaf inputs,
// for instance 12 values for 4 points of a 3-input leaf. An overflowing product breaks an
// invariant, while a wrong length is reported as an artifact error.
void check_leaf_rows(std::span<const EvaluatorComplex> rows, std::uint64_t points, std::uint64_t leaf_inputs) {
  std::uint64_t expected = 0;
  TRINDLE_INVARIANT(checked_mul(points, leaf_inputs, expected), "leaf parameter length");
  if (rows.size() != expected) {
    fail(ErrorKind::Artifact, "mapped evaluator parameter buffer has length {}, expected {}", rows.size(), expected);
  }
}

// Resizes the caller's output buffer and counts a change of its capacity.
void resize_counted(std::vector<EvaluatorComplex>& buffer, std::uint64_t length, BackendCallTally* tally) {
  // Capacity, not length, is compared: shrinking, or growing within memory already held, is not
  // counted.
  const std::size_t capacity = buffer.capacity();
  buffer.resize(length);
  if (tally != nullptr && buffer.capacity() != capacity) ++tally->reallocations;
}

}  // namespace

// Builds the evaluator time from the call time and, by flag, the packing and gathering times. With
// 1 s of packing, 5 s of calls and 2 s of gathering, the mapped path reports 8 s and the amplitude
// path, which leaves packing out, 7 s. The separate fields are filled whichever flags are set, so
// adding them to the evaluator time can count a part twice.
BackendCallProfile BackendCallTally::profile(bool with_pack, bool with_gather) const {
  ElapsedSum evaluator = call;
  if (with_pack) evaluator.add(pack);
  if (with_gather) evaluator.add(gather);
  BackendCallProfile out;
  out.leaf_input_pack_seconds = pack.seconds();
  out.evaluator_call_seconds = evaluator.seconds();
  out.backend_call_seconds = call.seconds();
  out.output_gather_seconds = gather.seconds();
  out.leaf_input_copy_component_count = copied_components;
  out.output_gather_component_count = gathered_components;
  out.backend_call_count = calls;
  out.scratch_reallocation_count = reallocations;
  return out;
}

// The strict order lets evaluate_amplitude_chunks walk the leaves and the active indices together
// with one cursor. It also rules out duplicates: {0, 2, 2} is refused at its third index. An empty
// list passes and selects nothing.
void check_active_chunks(std::span<const std::uint64_t> active_chunks, std::uint64_t chunk_count) {
  for (std::size_t i = 0; i < active_chunks.size(); ++i) {
    if (active_chunks[i] >= chunk_count) {
      fail(ErrorKind::InvalidArgument, "active evaluator chunk index {} is outside chunk count {}", active_chunks[i],
           chunk_count);
    }
    if (i != 0 && active_chunks[i] <= active_chunks[i - 1]) {
      throw TrindleError::invalid_argument("active evaluator chunk indices must be strictly increasing");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Loading.

CanonicalEvaluatorLayout check_canonical_evaluator_layout(const EvaluatorManifest& manifest) {
  // Capabilities are checked before the shape and the leaf mappings are derived, so a failure
  // there ends the load first.
  check_evaluator_runtime_capabilities(manifest);
  CanonicalEvaluatorLayout layout;
  layout.input_length = evaluator_manifest_shape(manifest).input_length;
  layout.leaves = map_evaluator_leaf_outputs(manifest);
  return layout;
}

// Fills the leaf, map and run tables side by side, so that index c means the same leaf in each of
// them. The evaluation steps rely on this pairing.
BackendEvaluator load_canonical_evaluator_leaf(const EvaluatorManifest& manifest, const EvaluatorPayloadRoot& root) {
  const CanonicalEvaluatorLayout layout = check_canonical_evaluator_layout(manifest);
  const std::uint64_t inputs = layout.input_length;
  const std::vector<EvaluatorLeafMapping>& mappings = layout.leaves;
  std::vector<EvaluatorLeaf> leaves;
  std::vector<BackendEvaluator::LeafInputMap> maps;
  std::vector<std::vector<IndexRun>> runs;
  leaves.reserve(mappings.size());
  maps.reserve(mappings.size());
  runs.reserve(mappings.size());
  for (const EvaluatorLeafMapping& mapping : mappings) {
    const std::size_t before = leaves.size();
    EvaluatorLeaf::load(*mapping.manifest, root, leaves);
    // Loading appends to the shared vector. Any count but one would shift the later leaves away
    // from their maps.
    if (leaves.size() != before + 1) {
      throw TrindleError::integrity("canonical evaluator leaf layout did not load exactly one evaluator");
    }
    BackendEvaluator::LeafInputMap& map = maps.emplace_back();
    if (mapping.input_map) {
      const std::vector<std::uint64_t>& columns = *mapping.input_map;
      // An identity map is dropped so that the row path can read the caller's buffer without a
      // copy. The length must match as well: {0, 1} out of three inputs keeps its map, because the
      // source rows are wider than the leaf's.
      bool identity = columns.size() == inputs;
      for (std::size_t k = 0; identity && k < columns.size(); ++k) identity = columns[k] == k;
      if (!identity) map = columns;
    } else {
      TRINDLE_INVARIANT(mapping.input_length == inputs, "unmapped evaluator leaf input length");
    }
    // An unmapped leaf still gets an empty run list, which keeps the tables equally long.
    runs.push_back(map ? compress_index_runs(*map) : std::vector<IndexRun>());
  }
  // The end of the last mapping serves as the output row width, and a layout without leaves has
  // width 0.
  const std::uint64_t outputs = mappings.empty() ? 0 : mappings.back().output_end;
  return BackendEvaluator(std::move(leaves), std::move(maps), std::move(runs), inputs, outputs);
}

// Takes ownership of the tables without comparing their lengths; check_leaf_tables does that in
// each evaluation before the first leaf runs.
BackendEvaluator::BackendEvaluator(std::vector<EvaluatorLeaf> leaves, std::vector<LeafInputMap> leaf_input_maps,
                                   std::vector<std::vector<IndexRun>> leaf_input_runs, std::uint64_t input_len,
                                   std::uint64_t output_len)
    : leaves_(std::move(leaves)),
      leaf_input_maps_(std::move(leaf_input_maps)),
      leaf_input_runs_(std::move(leaf_input_runs)),
      input_len_(input_len),
      output_len_(output_len) {}

// ---------------------------------------------------------------------------------------------
// Leaf steps.

void BackendEvaluator::check_leaf_tables() const {
  // The leaf steps index the map and run tables by leaf number without a bounds check, so unequal
  // lengths must be caught before them.
  if (leaf_input_maps_.size() != leaves_.size() || leaf_input_runs_.size() != leaves_.size()) {
    fail(ErrorKind::Integrity, "stage evaluator leaf tables disagree: {} leaves, {} input maps, {} run lists",
         leaves_.size(), leaf_input_maps_.size(), leaf_input_runs_.size());
  }
}

// Lane evaluation needs a JIT application with at least two lanes that is not row-parallel, and
// enough points to fill one block. With wide_only set, a leaf of 20 inputs and 11 outputs stays on
// the row path, while 20 and 12 reach the minimum of 32. A true answer does not promise success,
// since run_leaf_lanes can still return false.
bool BackendEvaluator::takes_lane_path(std::size_t c, std::uint64_t points, bool wide_only) const {
  const EvaluatorLeaf& leaf = leaves_[c];
  const JitLeafApplication* jit = leaf.jit();
  if (jit == nullptr || jit->lanes() < 2 || jit->row_parallel() || points < jit->lanes()) return false;
  return !wide_only || saturating_sum(leaf.input_len, leaf.output_len) >= kLanePathMinimumWidth;
}

// Zero marks a leaf without a JIT application.
std::uint64_t BackendEvaluator::leaf_lanes(std::size_t c) const {
  const JitLeafApplication* jit = leaves_[c].jit();
  return jit != nullptr ? jit->lanes() : 0;
}

// Packs the selected columns into lane blocks, evaluates them and leaves the result in
// lane_outputs_, which the next lane run overwrites. On false the callers ignore that buffer and
// run the leaf again by rows.
bool BackendEvaluator::run_leaf_lanes(std::size_t c, std::span<const EvaluatorComplex> source, std::uint64_t points,
                                      std::uint64_t source_width, IndexMapView columns, BackendCallTally* tally) {
  const EvaluatorLeaf& leaf = leaves_[c];
  const JitLeafApplication* jit = leaf.jit();
  TRINDLE_INVARIANT(jit != nullptr && jit->lanes() != 0, "lane path of a leaf without a lane entry");
  const std::uint64_t lanes = jit->lanes();
  ProfileInterval interval(tally != nullptr);
  const std::uint64_t blocks =
      pack_aosoa_parameters(source, points, source_width, leaf.input_len, lanes, columns, lane_parameters_);
  if (tally != nullptr) {
    interval.add_to(tally->pack);
    // Real and imaginary parts are separate numbers in the packed buffer, hence the half.
    tally->copied_components += lane_parameters_.size() / 2;
  }
  lane_outputs_.resize(aosoa_buffer_length(points, leaf.output_len, lanes, "output"));
  const bool completed = jit->evaluate_chunks(blocks, lane_parameters_, lane_outputs_);
  if (tally != nullptr) {
    // The call is counted even when it did not complete, so a leaf that falls back to rows adds
    // two calls.
    interval.add_to(tally->call);
    ++tally->calls;
  }
  return completed;
}

// Without a map the result is the caller's own buffer and nothing is copied. With one, the
// selected columns go into mapped_parameters_, and the returned rows stay valid only until that
// buffer is filled again.
LeafParameterRows BackendEvaluator::leaf_rows_from_parameters(std::size_t c, std::span<const EvaluatorComplex> parameters,
                                                              std::uint64_t points, std::uint64_t source_width,
                                                              BackendCallTally* tally) {
  ProfileInterval interval(tally != nullptr);
  LeafParameterRows out{parameters, false};
  if (const LeafInputMap& map = leaf_input_maps_[c]) {
    out = {gather_mapped_inputs(parameters, points, source_width, *map, leaf_input_runs_[c], mapped_parameters_), true};
  }
  // Unmapped rows are checked too, which catches a leaf whose width differs from that of the
  // source.
  check_leaf_rows(out.rows, points, leaves_[c].input_len);
  if (tally != nullptr) {
    interval.add_to(tally->pack);
    if (out.copied) tally->copied_components += out.rows.size();
  }
  return out;
}

// Two maps may apply: the leaf map takes leaf inputs to evaluator inputs, and the component map
// takes evaluator inputs to state columns. Without a component map the state is already laid out
// as evaluator inputs, so the parameter version does the work.
LeafParameterRows BackendEvaluator::leaf_rows_from_state(std::size_t c, std::span<const EvaluatorComplex> state,
                                                         std::uint64_t points, std::uint64_t state_width,
                                                         IndexMapView component_map,
                                                         std::span<const IndexRun> component_runs,
                                                         BackendCallTally* tally) {
  if (!component_map) return leaf_rows_from_parameters(c, state, points, state_width, tally);
  ProfileInterval interval(tally != nullptr);
  const IndexMapView leaf_map = index_map_view(leaf_input_maps_[c]);
  // The runs describe the component map alone. Once a leaf map picks from it they no longer fit,
  // so an empty list is passed instead.
  const LeafParameterRows out{gather_selected_inputs(state, points, state_width, component_map, leaf_map,
                                                     leaf_map ? std::span<const IndexRun>() : component_runs,
                                                     mapped_parameters_),
                              true};
  check_leaf_rows(out.rows, points, leaves_[c].input_len);
  if (tally != nullptr) {
    interval.add_to(tally->pack);
    tally->copied_components += out.rows.size();
  }
  return out;
}

// Folds both maps into one list of source columns for the lane packer. Leaf map {2, 0} over
// component map {5, 7, 9} gives {9, 5}; with neither map the list simply counts up from 0. It
// lives in a scratch buffer that the next call replaces, and its time counts as packing.
std::span<const std::uint64_t> BackendEvaluator::compose_leaf_columns(std::size_t c, IndexMapView component_map,
                                                                      BackendCallTally* tally) {
  ProfileInterval interval(tally != nullptr);
  const std::uint64_t width = leaves_[c].input_len;
  const LeafInputMap& leaf_map = leaf_input_maps_[c];
  TRINDLE_INVARIANT(!leaf_map || leaf_map->size() == width, "leaf input map length");
  composed_columns_.clear();
  composed_columns_.reserve(width);
  for (std::uint64_t k = 0; k < width; ++k) {
    const std::uint64_t j = leaf_map ? (*leaf_map)[k] : k;
    if (component_map) {
      TRINDLE_INVARIANT(j < component_map->size(), "composed leaf column");
      composed_columns_.push_back((*component_map)[j]);
    } else {
      composed_columns_.push_back(j);
    }
  }
  if (tally != nullptr) interval.add_to(tally->pack);
  return composed_columns_;
}

// Sizes the shared row buffer for one leaf; the previous leaf's rows are lost. An empty message
// makes an overflow an invariant failure, as the mapped path wants it, while a given message makes
// it an invalid argument.
std::span<EvaluatorComplex> BackendEvaluator::leaf_output_rows(std::size_t c, std::uint64_t points,
                                                               std::string_view overflow_message) {
  std::uint64_t length = 0;
  if (!checked_mul(points, leaves_[c].output_len, length)) {
    if (overflow_message.empty()) fail_invariant("leaf output length");
    throw TrindleError::invalid_argument(std::string(overflow_message));
  }
  leaf_outputs_.resize(length);
  return leaf_outputs_;
}

// Runs one leaf on rows that are already gathered. A native evaluator takes precedence, and a leaf
// without one must have a JIT application, since that pointer is followed directly. For the JIT
// branch the buffer lengths are checked here, before the call.
void BackendEvaluator::call_leaf_rows(std::size_t c, std::uint64_t points, std::span<const EvaluatorComplex> rows,
                                      std::span<EvaluatorComplex> outputs, BackendCallTally* tally) {
  ProfileInterval interval(tally != nullptr);
  EvaluatorLeaf& leaf = leaves_[c];
  if (NativeCompiledEvaluator* native = leaf.native()) {
    native->evaluate_points(points, rows, outputs);
  } else {
    const JitLeafApplication& jit = *leaf.jit();
    check_evaluator_buffer_lengths(points, jit.input_len(), jit.output_len(), rows.size(), outputs.size());
    jit.evaluate_rows(points, rows, outputs);
  }
  if (tally != nullptr) {
    interval.add_to(tally->call);
    ++tally->calls;
  }
}

BackendEvaluator::ScratchCapacities BackendEvaluator::scratch_capacities() const noexcept {
  return {mapped_parameters_.capacity(), leaf_outputs_.capacity(), lane_parameters_.capacity(),
          lane_outputs_.capacity(), composed_columns_.capacity()};
}

// Adds one for each scratch buffer whose capacity differs from the earlier snapshot. A buffer that
// grew more than once in between still adds only one, so the callers take a new snapshot for each
// leaf.
void BackendEvaluator::count_reallocations(const ScratchCapacities& before, BackendCallTally* tally) const noexcept {
  if (tally == nullptr) return;
  const ScratchCapacities now = scratch_capacities();
  tally->reallocations += (now.mapped_parameters != before.mapped_parameters) +
                          (now.leaf_outputs != before.leaf_outputs) +
                          (now.lane_parameters != before.lane_parameters) +
                          (now.lane_outputs != before.lane_outputs) +
                          (now.composed_columns != before.composed_columns);
}

// ---------------------------------------------------------------------------------------------
// Mapped evaluation.

void BackendEvaluator::evaluate_mapped(std::uint64_t points, std::span<const EvaluatorComplex> parameters,
                                       std::vector<EvaluatorComplex>& outputs) {
  evaluate_mapped_leaves(points, parameters, outputs, nullptr);
}

BackendCallProfile BackendEvaluator::evaluate_mapped_profiled(std::uint64_t points,
                                                              std::span<const EvaluatorComplex> parameters,
                                                              std::vector<EvaluatorComplex>& outputs) {
  // A fresh tally makes the profile cover this call alone.
  BackendCallTally tally;
  evaluate_mapped_leaves(points, parameters, outputs, &tally);
  return tally.profile(true, true);
}

// Runs all leaves in table order on one parameter buffer. The outputs get their length before the
// parameters are checked, so a refused call may already have resized them.
void BackendEvaluator::evaluate_mapped_leaves(std::uint64_t points, std::span<const EvaluatorComplex> parameters,
                                              std::vector<EvaluatorComplex>& outputs, BackendCallTally* tally) {
  std::uint64_t output_length = 0;
  std::uint64_t expected = 0;
  TRINDLE_INVARIANT(checked_mul(points, output_len_, output_length), "mapped evaluator output length");
  resize_counted(outputs, output_length, tally);
  TRINDLE_INVARIANT(checked_mul(points, input_len_, expected), "mapped evaluator parameter length");
  if (parameters.size() != expected) {
    fail(ErrorKind::InvalidArgument, "parameter buffer has length {}, expected {}", parameters.size(), expected);
  }
  check_leaf_tables();

  // A single leaf fills the whole output row, so its row path writes straight into outputs and
  // skips leaf_outputs_. Nothing is gathered then, and the gather counters stay at zero.
  if (leaves_.size() == 1) {
    const ScratchCapacities before = scratch_capacities();
    const EvaluatorLeaf& leaf = leaves_[0];
    // The lane run starts only if the leaf qualifies, and a false from either call leads to the
    // row path.
    if (takes_lane_path(0, points, true) &&
        run_leaf_lanes(0, parameters, points, input_len_, index_map_view(leaf_input_maps_[0]), tally)) {
      ProfileInterval interval(tally != nullptr);
      unpack_aosoa_to_amplitude_rows(lane_outputs_, points, leaf.output_len, leaf_lanes(0), output_len_, 0, outputs);
      if (tally != nullptr) {
        interval.add_to(tally->gather);
        tally->gathered_components += points * leaf.output_len;
      }
    } else {
      const LeafParameterRows rows = leaf_rows_from_parameters(0, parameters, points, input_len_, tally);
      call_leaf_rows(0, points, rows.rows, outputs, tally);
    }
    count_reallocations(before, tally);
    return;
  }

  // The first output column of the current leaf: leaves with 2 and 3 outputs start at columns 0
  // and 2 of a row 5 wide.
  std::uint64_t offset = 0;
  for (std::size_t c = 0; c < leaves_.size(); ++c) {
    const ScratchCapacities before = scratch_capacities();
    const std::uint64_t leaf_outputs = leaves_[c].output_len;
    if (takes_lane_path(c, points, true) &&
        run_leaf_lanes(c, parameters, points, input_len_, index_map_view(leaf_input_maps_[c]), tally)) {
      ProfileInterval interval(tally != nullptr);
      unpack_aosoa_to_amplitude_rows(lane_outputs_, points, leaf_outputs, leaf_lanes(c), output_len_, offset, outputs);
      if (tally != nullptr) interval.add_to(tally->gather);
    } else {
      const LeafParameterRows rows = leaf_rows_from_parameters(c, parameters, points, input_len_, tally);
      const std::span<EvaluatorComplex> leaf_rows = leaf_output_rows(c, points, {});
      call_leaf_rows(c, points, rows.rows, leaf_rows, tally);
      // Opened only after the leaf call, so that gathering does not include the packing and call
      // times the tally already holds.
      ProfileInterval interval(tally != nullptr);
      copy_rows_into_columns(leaf_rows, points, leaf_outputs, outputs, output_len_, offset);
      if (tally != nullptr) interval.add_to(tally->gather);
    }
    if (tally != nullptr) tally->gathered_components += points * leaf_outputs;
    TRINDLE_INVARIANT(checked_add(offset, leaf_outputs, offset), "mapped evaluator leaf offset");
    count_reallocations(before, tally);
  }
}

// ---------------------------------------------------------------------------------------------
// Selected chunks.

namespace {

// Evaluates only the active leaves but keeps the full row width, so a column has the same place
// whichever chunks are selected. The state may be wider than the evaluator input when a component
// map picks the columns; without one the two widths must agree. All shape checks come before the
// first leaf runs.
void evaluate_amplitude_chunks(BackendEvaluator& backend, std::uint64_t points, std::span<const EvaluatorComplex> state,
                               IndexMapView component_map, std::span<const IndexRun> component_runs,
                               std::vector<EvaluatorComplex>& outputs, std::span<const std::uint64_t> active_chunks,
                               BackendCallTally* tally) {
  const std::span<const EvaluatorLeaf> leaves = backend.leaves();
  check_active_chunks(active_chunks, leaves.size());
  // The zero test comes first because points is the divisor. A state of 12 values for 3 points
  // gives a width of 4.
  if (points == 0 || state.size() % points != 0) {
    throw TrindleError::invalid_argument("amplitude evaluator parameter buffer has an inconsistent batch size");
  }
  const std::uint64_t width = state.size() / points;
  const std::uint64_t inputs = backend.input_len();
  // Each entry must lie below the state width, because the gathering and composing steps use the
  // entries as column numbers within a point's row.
  if (component_map) {
    const bool consistent = component_map->size() == inputs &&
                            std::all_of(component_map->begin(), component_map->end(),
                                        [&](std::uint64_t column) { return column < width; });
    if (!consistent) throw TrindleError::invalid_argument("amplitude input-component map is inconsistent with runtime state");
  } else if (inputs != width) {
    fail(ErrorKind::InvalidArgument, "evaluator input length {} does not match amplitude state parameter count {}",
         inputs, width);
  }
  const std::uint64_t row_width = backend.output_len();
  std::uint64_t output_length = 0;
  if (!checked_mul(points, row_width, output_length)) throw TrindleError::invalid_argument("amplitude output length overflows");
  {
    ProfileInterval interval(tally != nullptr);
    const std::size_t capacity = outputs.capacity();
    // A plain resize would not do: a reused buffer may hold results of a chunk that is inactive
    // now, and the loop below does not write those columns.
    outputs.assign(output_length, EvaluatorComplex());
    if (tally != nullptr) {
      interval.add_to(tally->gather);
      if (outputs.capacity() != capacity) ++tally->reallocations;
    }
  }
  // The column offsets of the leaves, checked before any leaf runs.
  std::uint64_t covered = 0;
  for (const EvaluatorLeaf& leaf : leaves) {
    if (!checked_add(covered, leaf.output_len, covered)) {
      throw TrindleError::invalid_argument("amplitude chunk output range overflows");
    }
  }
  // Equality also bounds the running offset in the loop below, which is advanced without an
  // overflow check.
  if (covered != row_width) {
    throw TrindleError::integrity("amplitude evaluator chunk outputs do not cover the declared output length");
  }
  backend.check_leaf_tables();

  std::uint64_t offset = 0;
  std::size_t next = 0;
  // With leaves of 2, 3 and 4 outputs and active chunks {0, 2}, columns 0 to 1 and 5 to 8 are
  // written, and 2 to 4 keep their default value. The offset therefore moves past skipped leaves
  // too. The loop ends early once the last active chunk is done.
  for (std::size_t c = 0; c < leaves.size() && next < active_chunks.size(); ++c) {
    const std::uint64_t leaf_outputs = leaves[c].output_len;
    if (active_chunks[next] == c) {
      ++next;
      const BackendEvaluator::ScratchCapacities before = backend.scratch_capacities();
      // The columns are composed only if the leaf qualifies for lanes; the row path applies the
      // two maps itself while gathering.
      const bool lanes_completed =
          backend.takes_lane_path(c, points, true) &&
          backend.run_leaf_lanes(c, state, points, width, backend.compose_leaf_columns(c, component_map, tally), tally);
      ProfileInterval interval(tally != nullptr);
      if (lanes_completed) {
        unpack_aosoa_to_amplitude_rows(backend.lane_outputs(), points, leaf_outputs, backend.leaf_lanes(c), row_width,
                                       offset, outputs);
      } else {
        const LeafParameterRows rows =
            backend.leaf_rows_from_state(c, state, points, width, component_map, component_runs, tally);
        const std::span<EvaluatorComplex> leaf_rows =
            backend.leaf_output_rows(c, points, "amplitude chunk output length overflows usize");
        backend.call_leaf_rows(c, points, rows.rows, leaf_rows, tally);
        // The interval was opened before the branch, and packing and calling have added their own
        // times since then. Without the restart they would count again as gathering.
        interval.restart();
        copy_rows_into_columns(leaf_rows, points, leaf_outputs, outputs, row_width, offset);
      }
      if (tally != nullptr) {
        interval.add_to(tally->gather);
        tally->gathered_components += points * leaf_outputs;
      }
      backend.count_reallocations(before, tally);
    }
    offset += leaf_outputs;
  }
}

}  // namespace

// Passes no tally, so the same evaluation runs without collecting a profile.
void AmplitudeEvaluator::evaluate_chunks(BackendEvaluator& backend, std::uint64_t points,
                                         std::span<const EvaluatorComplex> state, IndexMapView input_component_map,
                                         std::span<const IndexRun> input_copy_runs,
                                         std::vector<EvaluatorComplex>& outputs,
                                         std::span<const std::uint64_t> active_chunks) {
  evaluate_amplitude_chunks(backend, points, state, input_component_map, input_copy_runs, outputs, active_chunks,
                            nullptr);
}

BackendCallProfile AmplitudeEvaluator::evaluate_chunks_profiled(BackendEvaluator& backend, std::uint64_t points,
                                                                std::span<const EvaluatorComplex> state,
                                                                IndexMapView input_component_map,
                                                                std::span<const IndexRun> input_copy_runs,
                                                                std::vector<EvaluatorComplex>& outputs,
                                                                std::span<const std::uint64_t> active_chunks) {
  BackendCallTally tally;
  evaluate_amplitude_chunks(backend, points, state, input_component_map, input_copy_runs, outputs, active_chunks,
                            &tally);
  return tally.profile(false, true);
}

}  // namespace trindle
