// The compiled plane-arena stage of one serialized stage evaluator: how it runs as one fused
// stage directly over arena planes. Optional where it stands (null and a left-out member are
// absent); every field is required and refuses null. The loader compares the texts with the
// values it accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/plane_arena_bindings.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

struct CompiledPlaneArenaStageManifest {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::string application_abi;
  std::string source_application_abi;
  std::string element_layout;
  std::string output_operation;
  std::string output_factor;
  std::string input_output_aliasing;
  std::string output_output_aliasing;
  std::vector<CompiledPlaneInputBindingManifest> input_bindings;
  std::vector<CompiledPlaneOutputBindingManifest> output_bindings;
  std::vector<CompiledPlaneLeafManifest> leaves;

  bool operator==(const CompiledPlaneArenaStageManifest&) const = default;

  static std::optional<CompiledPlaneArenaStageManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const CompiledPlaneArenaStageManifest*);

}  // namespace trindle
