// The model and normalization records of the execution plan. Both are lenient: every field has
// a default, and each record is optional where it stands (null and a left-out member are absent).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "records/gauge.hpp"
#include "records/plan_particles.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// The particles of the process's model.
struct GenericRuntimeModelManifest {
  std::vector<GenericRuntimeParticleManifest> particles;

  bool operator==(const GenericRuntimeModelManifest&) const = default;

  static std::optional<GenericRuntimeModelManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const GenericRuntimeModelManifest*);

// The constant factors and coupling powers by which the process's results are normalized. Null
// is refused for every field.
struct GenericRuntimeNormalizationManifest {
  double color_factor = 1.0;
  double global_coupling_factor = 1.0;
  double average_factor = 1.0;
  double identical_factor = 1.0;
  std::uint64_t qcd_coupling_power = 0;
  std::uint64_t electroweak_coupling_power = 0;

  bool operator==(const GenericRuntimeNormalizationManifest&) const = default;

  static std::optional<GenericRuntimeNormalizationManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const GenericRuntimeNormalizationManifest*);

}  // namespace trindle
