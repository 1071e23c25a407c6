// The compiled evaluator of one stage of the generic execution plan, as serialized under the
// compiled route of the execution manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/compiled_route_records.hpp"  // output slots, input components
#include "records/evaluator_manifest.hpp"
#include "records/plane_arena_stage.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// Twenty fields. Absent: no subset size, no input components, the four counts 0, no real-valued
// inputs, no compiled plane arena. In the array form `subset_size` must be present (null for
// none) and elements 10 to 15 and 19 may be left off the end. `parameter_layout` here is the
// name of the layout the evaluator expects, not the plan's layout record.
struct GenericSerializedStageEvaluatorManifest {
  std::uint64_t stage_index = 0;
  std::string stage_kind;
  std::optional<std::uint64_t> subset_size;
  std::string evaluator_label;
  std::string parameter_layout;
  std::uint64_t output_length = 0;
  std::vector<GenericStageOutputSlotManifest> output_slots;
  std::vector<std::uint64_t> input_value_slot_ids;
  std::vector<std::uint64_t> output_value_slot_ids;
  std::vector<std::uint64_t> interaction_ids;
  std::vector<GenericStageInputComponentManifest> input_components;
  std::uint64_t parameter_count = 0;
  std::uint64_t value_parameter_count = 0;
  std::uint64_t momentum_parameter_count = 0;
  std::uint64_t model_parameter_count = 0;
  std::vector<std::uint64_t> real_valued_inputs;
  bool expression_ready = false;
  std::vector<std::string> blockers;
  EvaluatorManifest evaluator;
  std::optional<CompiledPlaneArenaStageManifest> compiled_plane_arena;
};
const RecordSpec& json_record_spec(const GenericSerializedStageEvaluatorManifest*);

}  // namespace trindle
