/*
 * Works out, for every leaf evaluator (chunk) of the compiled stages, which currents it reads and
 * which currents or amplitude roots it computes. The plan builder first turns the plan's value
 * slots into an ownership table, then passes each stage through it, and the amplitude stage last.
 * Reads are resolved from leaf inputs through the stage's input components to owning currents,
 * while outputs are resolved by matching slot ranges against chunk output ranges. A chunk is
 * identified by its leaf's position, so the per-chunk lists of a stage share one index.
 * Inconsistent metadata ends the build with an Artifact error.
 */
#include "engine/compiled/load/chunk_plan.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/execution_plan.hpp"
#include "records/stage_artifacts.hpp"
#include "evaluator/evaluator_shape.hpp"

namespace trindle {
namespace {

// Whether [start, stop) meets a range of `ranges` (keyed by start, disjoint).
template <typename Value, typename StopOf>
bool overlaps_any(const std::map<std::uint64_t, Value>& ranges, std::uint64_t start, std::uint64_t stop, StopOf stop_of) {
  // Only two neighbours need testing. The first range starting at or after `start` overlaps if it
  // begins before `stop`; otherwise only the predecessor can reach in, since earlier ranges end
  // before it starts. With ranges [0,4) and [8,12), the query [4,8) overlaps neither, so touching
  // ends are accepted.
  const auto next = ranges.lower_bound(start);
  if (next != ranges.end() && next->first < stop) return true;
  return next != ranges.begin() && stop_of(std::prev(next)->second) > start;
}

// Keeps the leaf order, so entry k describes the same chunk as leaf k.
std::vector<ChunkRange> ranges_of(std::span<const EvaluatorLeafMapping> leaves) {
  std::vector<ChunkRange> ranges;
  ranges.reserve(leaves.size());
  for (const EvaluatorLeafMapping& leaf : leaves) ranges.push_back({leaf.output_start, leaf.output_end});
  return ranges;
}

// The first chunk whose range ends after `position` (ranges are consecutive).
std::size_t first_chunk_ending_after(std::span<const ChunkRange> ranges, std::uint64_t position) {
  // The binary search needs ends in ascending order. It yields `ranges.size()` when every range
  // ends at or before `position`, so callers must test for that before indexing.
  return static_cast<std::size_t>(
      std::partition_point(ranges.begin(), ranges.end(), [&](const ChunkRange& r) { return r.end <= position; }) -
      ranges.begin());
}

// Which input component feeds each stage input: checked steps 1 to 3 of the ancestor collection.
std::vector<std::size_t> input_component_table(const GenericSerializedStageEvaluatorManifest& e, std::string_view label) {
  // Builds the inverse of the component list: entry p is the position in `input_components` of the
  // component bound to parameter p.
  if (e.parameter_layout != "stage-local-value-momentum") {
    fail(ErrorKind::Artifact, "compiled selector stage {} requires stage-local input metadata", label);
  }
  const std::uint64_t inputs = evaluator_manifest_shape(e.evaluator).input_length;
  if (inputs != e.parameter_count) {
    fail(ErrorKind::Artifact, "compiled selector stage {} evaluator input count does not match its parameter layout", label);
  }
  auto duplicate_or_stale = [&] {
    fail(ErrorKind::Artifact, "compiled selector stage {} has duplicate or stale input-component metadata", label);
  };
  auto incomplete = [&] {
    fail(ErrorKind::Artifact, "compiled selector stage {} has incomplete input-component metadata", label);
  };
  const std::size_t components = e.input_components.size();
  // This branch walks the listed components with a set, so no table is allocated for a declared
  // input count larger than the component list.
  if (inputs > components) {
    // Some input is bound to no component; only a duplicate or stale index may be reported first.
    std::set<std::uint64_t> used;
    for (const GenericStageInputComponentManifest& c : e.input_components) {
      if (c.parameter_index >= inputs || !used.insert(c.parameter_index).second) duplicate_or_stale();
    }
    incomplete();
  }
  constexpr std::size_t kUnbound = static_cast<std::size_t>(-1);
  std::vector<std::size_t> table(static_cast<std::size_t>(inputs), kUnbound);
  for (std::size_t i = 0; i < components; ++i) {
    const std::uint64_t index = e.input_components[i].parameter_index;
    // The bound test comes first because it guards the table access. As there are at least as many
    // components as inputs here, acceptance means a one-to-one match: 3 inputs with 4 components
    // must repeat an index or run past 2.
    if (index >= inputs || table[index] != kUnbound) duplicate_or_stale();
    table[index] = i;
  }
  if (std::find(table.begin(), table.end(), kUnbound) != table.end()) incomplete();
  return table;
}

// Lists, per chunk, the currents whose values its leaf reads, sorted and without repeats. A leaf
// input goes through its stage parameter to a component: if input k maps to parameter 5 and
// `table[5]` is 2, then `input_components[2]` describes what is read.
std::vector<IdList> chunk_ancestors(const GenericSerializedStageEvaluatorManifest& e,
                                    std::span<const EvaluatorLeafMapping> leaves, const ValueComponentOwners& owners) {
  const std::string label = trindle::quoted(e.evaluator_label);
  const std::vector<std::size_t> table = input_component_table(e, label);
  std::vector<IdList> ancestors(leaves.size());
  for (std::size_t chunk = 0; chunk < leaves.size(); ++chunk) {
    const EvaluatorLeafMapping& leaf = leaves[chunk];
    IdList& reads = ancestors[chunk];
    for (std::uint64_t k = 0; k < leaf.input_length; ++k) {
      const std::uint64_t index = leaf.input_index(k);
      if (index >= table.size()) {
        fail(ErrorKind::Artifact, "compiled selector stage {} chunk references an absent input component", label);
      }
      const GenericStageInputComponentManifest& c = e.input_components[table[index]];
      // Momenta and model parameters are not produced by any current, so they add no ancestor. A
      // kind other than these and "value" is rejected rather than skipped, as skipping it could
      // hide a dependency.
      if (c.kind == "momentum" || c.kind == "model_parameter") continue;
      if (c.kind != "value") {
        fail(ErrorKind::Artifact, "compiled selector stage {} has unsupported input kind {}", label, trindle::quoted(c.kind));
      }
      // The current is looked up twice, by value slot and by global component, and both must agree
      // before it is recorded.
      const std::uint64_t* slot_current = owners.current_of_value_slot(c.source_id);
      if (slot_current == nullptr) {
        fail(ErrorKind::Artifact, "compiled selector stage {} references absent value slot {}", label, c.source_id);
      }
      const std::uint64_t* owner = owners.owner_of_component(c.global_component);
      if (owner == nullptr) {
        fail(ErrorKind::Artifact, "compiled selector stage {} references unowned global value component {}", label,
             c.global_component);
      }
      if (*owner != *slot_current) {
        fail(ErrorKind::Artifact, "compiled selector stage {} value-slot and global-component dependencies disagree", label);
      }
      reads.push_back(*owner);
    }
    // A leaf reading several components of one current records it each time: 7, 3, 7 becomes 3, 7.
    normalize_id_list(reads);
  }
  return ancestors;
}

CompiledStageChunks chunks_of_stage(const GenericSerializedStageEvaluatorManifest& e, const ValueComponentOwners& owners) {
  const std::vector<EvaluatorLeafMapping> leaves = map_evaluator_leaf_outputs(e.evaluator);
  const std::vector<ChunkRange> ranges = ranges_of(leaves);
  // The range check has to precede the slot loop, because the overlap search relies on consecutive
  // chunks.
  check_chunk_output_ranges(ranges, e.output_length, e.evaluator_label);
  CompiledStageChunks chunks;
  chunks.chunk_ancestors = chunk_ancestors(e, leaves, owners);
  chunks.chunk_outputs.resize(ranges.size());
  for (const GenericStageOutputSlotManifest& slot : e.output_slots) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned id.
    if (slot.current_id < 0) fail(ErrorKind::Artifact, "helicity recurrence stage {} has a non-current output slot", e.stage_index);
    const auto current = static_cast<std::uint64_t>(slot.current_id);
    if (current >= owners.current_slot_count() || slot.output_start >= slot.output_stop ||
        slot.output_stop > e.output_length) {
      fail(ErrorKind::Artifact, "helicity recurrence stage {} has a stale current or output range", e.stage_index);
    }
    // One slot may span several chunks, and each of them then lists the current. With chunks [0,4)
    // and [4,10), a slot covering [2,6) is recorded in both.
    const ChunkSpan touched = chunks_overlapping(ranges, slot.output_start, slot.output_stop);
    for (std::size_t k = touched.first; k < touched.last; ++k) chunks.chunk_outputs[k].push_back(current);
    if (touched.first == touched.last) {
      fail(ErrorKind::Artifact, "helicity recurrence stage {} output for current {} is not covered by an evaluator chunk",
           e.stage_index, current);
    }
  }
  // Two slots of the same current can fall in one chunk, so repeats are removed after all slots
  // are placed.
  for (IdList& outputs : chunks.chunk_outputs) normalize_id_list(outputs);
  return chunks;
}

// The amplitude stage: which root each chunk computes, through the output slots' map from
// amplitude output indices to evaluator outputs.
std::vector<IdList> amplitude_chunk_roots(const GenericSerializedStageEvaluatorManifest& e,
                                          std::span<const ChunkRange> ranges, const ExecutionPlan& plan) {
  struct MappedRange {
    std::uint64_t stop = 0;
    std::uint64_t output_start = 0;
  };
  std::map<std::uint64_t, std::uint64_t> used_outputs;  // output start -> output stop
  std::map<std::uint64_t, MappedRange> mapped;          // amplitude index start -> range
  for (const GenericStageOutputSlotManifest& slot : e.output_slots) {
    // Amplitude slots must carry the id -1, the reverse of the other stages, where a negative id
    // is refused.
    if (slot.current_id != -1 || slot.output_start >= slot.output_stop || slot.output_stop > e.output_length) {
      throw TrindleError::artifact("helicity recurrence amplitude evaluator has an invalid output slot");
    }
    // The order test comes first so that the unsigned subtraction cannot wrap. Equal lengths let
    // an index be translated by a plain offset later.
    if (slot.component_stop < slot.component_start ||
        slot.component_stop - slot.component_start != slot.output_stop - slot.output_start) {
      throw TrindleError::artifact("helicity recurrence amplitude evaluator has inconsistent output mapping");
    }
    // Ranges must be disjoint on both sides, so no two amplitude indices share an evaluator output
    // and no index has two. Both maps are extended only after these tests pass.
    const bool overlapping =
        slot.component_stop > e.output_length ||
        overlaps_any(used_outputs, slot.output_start, slot.output_stop, [](std::uint64_t stop) { return stop; }) ||
        overlaps_any(mapped, slot.component_start, slot.component_stop, [](const MappedRange& r) { return r.stop; });
    if (overlapping) throw TrindleError::artifact("helicity recurrence amplitude evaluator has overlapping output slots");
    used_outputs.emplace(slot.output_start, slot.output_stop);
    mapped.emplace(slot.component_start, MappedRange{slot.component_stop, slot.output_start});
  }
  std::vector<IdList> roots(ranges.size());
  const auto& plan_roots = plan.amplitude_stage.roots;
  for (std::uint64_t root = 0; root < plan_roots.size(); ++root) {
    const std::uint64_t index = plan_roots[root].output_index;
    // The candidate is the last range starting at or before `index`, which is the one before the
    // upper bound. The `begin()` test must run before `std::prev`.
    auto range = mapped.upper_bound(index);
    if (range == mapped.begin() || std::prev(range)->second.stop <= index) {
      fail(ErrorKind::Artifact, "helicity recurrence amplitude root {} is not covered by an evaluator output slot", root);
    }
    --range;
    // Carries the offset within the index range over to the output range. For a slot mapping
    // indices [4,8) to outputs [0,4), root index 6 gives position 0 + (6 - 4) = 2, and the chunk
    // holding output 2 computes the root.
    const std::uint64_t position = range->second.output_start + (index - range->first);
    const std::size_t k = first_chunk_ending_after(ranges, position);
    // The search only ensures that the chunk ends after `position`; its start must be tested too.
    if (k == ranges.size() || ranges[k].start > position) {
      fail(ErrorKind::Artifact, "helicity recurrence amplitude root {} is not covered by an evaluator chunk", root);
    }
    roots[k].push_back(root);  // roots come in ascending order
  }
  return roots;
}

}  // namespace

// Indexes the value slots by id and by component range. Ranges must be non-empty, within the
// component count and disjoint, so a component has at most one owner. Gaps are allowed, and one
// current may own several slots.
ValueComponentOwners::ValueComponentOwners(const ExecutionPlan& plan)
    : current_slot_count_(plan.current_storage.current_slots.size()), component_count_(plan.value_storage.component_count) {
  for (const GenericValueSlotManifest& slot : plan.value_storage.value_slots) {
    if (slot.current_id >= current_slot_count_ || slot.component_start >= slot.component_stop ||
        slot.component_stop > component_count_) {
      fail(ErrorKind::Artifact, "value slot {} has stale current {} or component coverage", slot.value_slot_id,
           slot.current_id);
    }
    if (!value_slots_.emplace(slot.value_slot_id, slot.current_id).second) {
      fail(ErrorKind::Artifact, "runtime schema repeats value slot {}", slot.value_slot_id);
    }
    if (overlaps_any(ranges_, slot.component_start, slot.component_stop, [](const OwnedRange& r) { return r.stop; })) {
      fail(ErrorKind::Artifact, "value slot {} overlaps another global value component range", slot.value_slot_id);
    }
    ranges_.emplace(slot.component_start, OwnedRange{slot.component_stop, slot.current_id});
  }
}

// Returns null for an unknown slot. The pointer refers to an entry of this object, so it must not
// outlive it.
const std::uint64_t* ValueComponentOwners::current_of_value_slot(std::uint64_t value_slot_id) const {
  const auto found = value_slots_.find(value_slot_id);
  return found == value_slots_.end() ? nullptr : &found->second;
}

// Null means the component is out of bounds or lies in a gap. With ranges [0,4) and [8,12),
// component 5 finds [0,4) as its predecessor, which stops too early. The pointer has the same
// lifetime limit as the slot lookup.
const std::uint64_t* ValueComponentOwners::owner_of_component(std::uint64_t component) const {
  if (component >= component_count_) return nullptr;
  auto range = ranges_.upper_bound(component);
  if (range == ranges_.begin()) return nullptr;
  --range;
  return component < range->second.stop ? &range->second.current : nullptr;
}

// Returns a half-open span of chunk indices, with `first == last` when nothing overlaps. For
// chunks [0,4), [4,10), [10,12), the query [4,10) gives first 1 and last 2. Callers should pass a
// non-empty range, since [2,2) would still report the chunk [0,4).
ChunkSpan chunks_overlapping(std::span<const ChunkRange> ranges, std::uint64_t start, std::uint64_t stop) {
  ChunkSpan span{first_chunk_ending_after(ranges, start), 0};
  span.last = span.first;
  while (span.last < ranges.size() && ranges[span.last].start < stop) ++span.last;
  return span;
}

void check_chunk_output_ranges(std::span<const ChunkRange> ranges, std::uint64_t output_length,
                               std::string_view evaluator_label) {
  // The emptiness test must come first, as `front()` and `back()` need an element. An evaluator
  // without chunks is therefore rejected.
  bool consistent = !ranges.empty() && ranges.front().start == 0 && ranges.back().end == output_length;
  for (std::size_t k = 0; consistent && k < ranges.size(); ++k) {
    // Each chunk must begin exactly where the previous one ends, so [0,4), [5,9) fails for its gap
    // and [0,4), [3,9) for its overlap.
    if (k + 1 < ranges.size()) consistent = ranges[k].start < ranges[k].end && ranges[k].end == ranges[k + 1].start;
  }
  if (!consistent) {
    fail(ErrorKind::Artifact, "helicity recurrence evaluator {} has inconsistent chunk output ranges",
         trindle::quoted(evaluator_label));
  }
}

std::vector<ChunkRange> evaluator_chunk_ranges(const GenericSerializedStageEvaluatorManifest& evaluator) {
  std::vector<ChunkRange> ranges = ranges_of(map_evaluator_leaf_outputs(evaluator.evaluator));
  check_chunk_output_ranges(ranges, evaluator.output_length, evaluator.evaluator_label);
  return ranges;
}

// Output ranges are not checked here, since ancestors depend only on the leaf inputs.
std::vector<IdList> collect_stage_chunk_ancestors(const GenericSerializedStageEvaluatorManifest& evaluator,
                                                  const ValueComponentOwners& owners) {
  return chunk_ancestors(evaluator, map_evaluator_leaf_outputs(evaluator.evaluator), owners);
}

CompiledChunkPlan build_compiled_chunk_plan(const GenericStageEvaluatorArtifactsManifest& artifacts,
                                            const ExecutionPlan& plan) {
  // Built once and shared by all stages, so bad value slots are reported before any stage is
  // examined.
  const ValueComponentOwners owners(plan);
  CompiledChunkPlan chunk_plan;
  chunk_plan.stages.reserve(artifacts.stages.size());
  for (const GenericSerializedStageEvaluatorManifest& stage : artifacts.stages) {
    // Appending in artifact order keeps plan stage i matched to artifact stage i.
    chunk_plan.stages.push_back(chunks_of_stage(stage, owners));
  }
  const GenericSerializedStageEvaluatorManifest& amplitude = artifacts.amplitude_stage;
  const std::vector<EvaluatorLeafMapping> leaves = map_evaluator_leaf_outputs(amplitude.evaluator);
  const std::vector<ChunkRange> ranges = ranges_of(leaves);
  // Must run before the roots are assigned, because that step binary-searches these ranges.
  check_chunk_output_ranges(ranges, amplitude.output_length, amplitude.evaluator_label);
  chunk_plan.amplitude_chunk_ancestors = chunk_ancestors(amplitude, leaves, owners);
  chunk_plan.amplitude_chunk_roots = amplitude_chunk_roots(amplitude, ranges, plan);
  return chunk_plan;
}

// Sorting comes first because `std::unique` drops only adjacent repeats.
void normalize_id_list(IdList& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Gives "[3, 7]" for two ids and "[]" for an empty list.
std::string id_list_text(std::span<const std::uint64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

}  // namespace trindle
