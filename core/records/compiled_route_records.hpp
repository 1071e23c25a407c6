// The records of the compiled route that the serialized stage evaluators and the model-parameter
// evaluator hold in lists: where a stage evaluator's outputs land, which runtime input feeds each
// of its local inputs, and which evaluator output yields each derived model parameter.
//
// Reading checks shape and value types only; the runtime loader relates the values to the stage
// and the plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

// A range of a stage evaluator's outputs and the current components it fills. In a stage of kind
// "amplitude-roots" every slot has `value_slot_id` and `current_id` -1 and `variant`
// "amplitude-root".
struct GenericStageOutputSlotManifest {
  std::int64_t value_slot_id = 0;  // signed size
  std::int64_t current_id = 0;     // signed size
  std::string variant;
  std::uint64_t component_start = 0;  // size
  std::uint64_t component_stop = 0;   // size
  std::uint64_t output_start = 0;     // size
  std::uint64_t output_stop = 0;      // size
  std::vector<std::int64_t> color_selector_domain_ids;  // may be left off

  bool operator==(const GenericStageOutputSlotManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericStageOutputSlotManifest*);

// The runtime input ("value", "momentum" or "model_parameter") feeding one local input.
struct GenericStageInputComponentManifest {
  std::string kind;
  std::uint64_t source_id = 0;         // size
  std::uint64_t component = 0;         // size
  std::uint64_t global_component = 0;  // size
  std::uint64_t parameter_index = 0;   // size
  bool real_valued = false;            // may be left off

  bool operator==(const GenericStageInputComponentManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericStageInputComponentManifest*);

// A derived model parameter: the complex output at `output_index`, its real part stored in
// `real_parameter_index` and its imaginary part in `imag_parameter_index`.
struct GenericDerivedParameterOutputManifest {
  std::string runtime_name;
  std::uint64_t output_index = 0;          // size
  std::uint64_t real_parameter_index = 0;  // size
  std::uint64_t imag_parameter_index = 0;  // size

  bool operator==(const GenericDerivedParameterOutputManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericDerivedParameterOutputManifest*);

}  // namespace trindle
