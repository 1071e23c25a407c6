// The bindings and leaves of a compiled plane arena stage: which runtime input feeds each input
// parameter of the stage, which arena component receives each output, and the compiled leaf
// applications with the inputs they read and the output range they write.
//
// Reading checks shape and value types only; the Direct-Arena stage builder checks the values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

struct CompiledPlaneInputBindingManifest {
  std::uint64_t parameter_index = 0;   // size
  std::string kind;                    // "value", "momentum" or "model_parameter"
  std::uint64_t source_id = 0;         // size
  std::uint64_t component = 0;         // size
  std::uint64_t global_component = 0;  // size
  bool real_valued = false;            // may be left off

  bool operator==(const CompiledPlaneInputBindingManifest&) const = default;
};
const RecordSpec& json_record_spec(const CompiledPlaneInputBindingManifest*);

struct CompiledPlaneOutputBindingManifest {
  std::uint64_t output_index = 0;  // size
  std::string arena;               // "current" or "amplitude"
  std::uint64_t component = 0;     // size

  bool operator==(const CompiledPlaneOutputBindingManifest&) const = default;
};
const RecordSpec& json_record_spec(const CompiledPlaneOutputBindingManifest*);

// One compiled application of the stage; the leaves follow the leaves of the stage evaluator's
// manifest tree in order.
struct CompiledPlaneLeafManifest {
  std::string application_path;
  std::string source_application_abi;
  std::uint8_t optimization_level = 0;
  std::uint8_t direct_codegen_optimization_level = 0;
  std::uint64_t input_len = 0;                // size
  std::uint64_t output_len = 0;               // size
  std::vector<std::uint64_t> input_indices;   // sizes
  std::uint64_t output_start = 0;             // size
  std::uint64_t output_stop = 0;              // size

  bool operator==(const CompiledPlaneLeafManifest&) const = default;
};
const RecordSpec& json_record_spec(const CompiledPlaneLeafManifest*);

}  // namespace trindle
