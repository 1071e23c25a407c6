// The crossing of an external source: how crossing transforms its four-momentum and its state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/particle_identity.hpp"  // MomentumTransform
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// The identity crossing is ("identity", 1, 1, 1, [1.0, 0.0]).
struct GenericCrossingIrManifest {
  MomentumTransform momentum_transform = MomentumTransform::Identity;
  std::int32_t helicity_factor = 0;
  std::int32_t chirality_factor = 0;
  std::int32_t spin_state_factor = 0;
  std::array<double, 2> phase{};

  bool operator==(const GenericCrossingIrManifest&) const = default;

  // Reads one record at the reader's position (a text held in memory); the caller checks what
  // follows. Errors carry the offset in that text.
  static GenericCrossingIrManifest deserialize_from_str(JsonTextReader& reader);
  // The field's position in declaration order, or the unknown-field error.
  static std::size_t field_index(std::string_view key);
};
const RecordSpec& json_record_spec(const GenericCrossingIrManifest*);

}  // namespace trindle
