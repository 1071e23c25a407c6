// The chunks of a compiled process's serialized stage evaluators: each leaf of a stage evaluator's
// tree computes a contiguous range of the evaluator's outputs, and running only the chunks a
// selection needs requires knowing which currents and amplitude roots each chunk produces and which
// currents it reads. The plan is checked against the runtime schema's value storage; its sets are
// ascending id lists without repeats.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trindle {

struct ExecutionPlan;
struct GenericSerializedStageEvaluatorManifest;
struct GenericStageEvaluatorArtifactsManifest;

// Ascending ids, each once.
using IdList = std::vector<std::uint64_t>;

struct CompiledStageChunks {
  std::vector<IdList> chunk_outputs;    // per chunk: the currents whose outputs overlap it
  std::vector<IdList> chunk_ancestors;  // per chunk: the currents it reads through value inputs
};

struct CompiledChunkPlan {
  std::vector<CompiledStageChunks> stages;      // one per serialized stage evaluator, in order
  std::vector<IdList> amplitude_chunk_roots;    // per amplitude chunk: the roots it computes
  std::vector<IdList> amplitude_chunk_ancestors;
};

// The global value components owned by the value slots' currents, and the value slots' currents,
// as `build_compiled_chunk_plan` checks them. Components are held as ranges, never one by one.
class ValueComponentOwners {
 public:
  // Artifact "value slot {} has stale current {} or component coverage", "runtime schema repeats
  // value slot {}", "value slot {} overlaps another global value component range".
  explicit ValueComponentOwners(const ExecutionPlan& plan);

  std::uint64_t current_slot_count() const noexcept { return current_slot_count_; }
  std::uint64_t component_count() const noexcept { return component_count_; }
  // The current of a value slot, or nullptr.
  const std::uint64_t* current_of_value_slot(std::uint64_t value_slot_id) const;
  // The current owning a global component, or nullptr.
  const std::uint64_t* owner_of_component(std::uint64_t component) const;

 private:
  struct OwnedRange {
    std::uint64_t stop = 0;
    std::uint64_t current = 0;
  };
  std::uint64_t current_slot_count_ = 0;
  std::uint64_t component_count_ = 0;
  std::map<std::uint64_t, std::uint64_t> value_slots_;  // value slot id -> current
  std::map<std::uint64_t, OwnedRange> ranges_;          // component start -> range
};

// The leaves' output ranges as consecutive [start, end) pairs.
struct ChunkRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The chunks [first, last) whose ranges meet [start, stop), of consecutive ranges.
struct ChunkSpan {
  std::size_t first = 0;
  std::size_t last = 0;
};
ChunkSpan chunks_overlapping(std::span<const ChunkRange> ranges, std::uint64_t start, std::uint64_t stop);

// At least one range, the first from 0, the last to `output_length`, each ending where the next
// begins, all but the last non-empty; else Artifact "helicity recurrence evaluator {label} has
// inconsistent chunk output ranges".
void check_chunk_output_ranges(std::span<const ChunkRange> ranges, std::uint64_t output_length,
                               std::string_view evaluator_label);

// The checked ranges of an evaluator's chunks (the leaf mapping's failures pass on unchanged).
std::vector<ChunkRange> evaluator_chunk_ranges(const GenericSerializedStageEvaluatorManifest& evaluator);

// One stage evaluator's input metadata checked against the owners, and the currents each chunk
// reads through its value inputs, in chunk order. Artifact messages name "compiled selector stage
// {label}".
std::vector<IdList> collect_stage_chunk_ancestors(const GenericSerializedStageEvaluatorManifest& evaluator,
                                                  const ValueComponentOwners& owners);

// The plan of the stage evaluators `artifacts` over the runtime schema `plan`.
CompiledChunkPlan build_compiled_chunk_plan(const GenericStageEvaluatorArtifactsManifest& artifacts,
                                            const ExecutionPlan& plan);

// Sorts and removes repeats.
void normalize_id_list(IdList& ids);

// "[a, b, c]".
std::string id_list_text(std::span<const std::uint64_t> ids);

}  // namespace trindle
