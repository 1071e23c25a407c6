// The typed intermediate representation of the external sources of a recurrence process, as
// the runtime metadata's source templates carry it: the particle identity, statistics,
// wavefunction family and dimension, declared states, crossing, basis, mass and width names.
//
// Reading checks shape and value types only (family `kManifestRecords`, object or array form of
// exactly the field count). The physics consistency of a source is `check_recurrence_source_template`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/particle_identity.hpp"  // the enumerations
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;
class JsonValue;
struct JsonValueContext;

struct RecurrenceGenericParticleIdentityIr {
  std::string canonical_id;
  std::string species_id;
  std::string anti_canonical_id;
  std::string display_name;
  std::string anti_display_name;
  std::int32_t pdg_label = 0;
  std::int32_t anti_pdg_label = 0;
  ParticleOrientation orientation = ParticleOrientation::Particle;
  bool self_conjugate = false;

  bool operator==(const RecurrenceGenericParticleIdentityIr&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceGenericParticleIdentityIr*);

// `phase` is read by the crossing-phase reader: [real, imaginary], or an object of exact
// numerator and denominator texts.
struct RecurrenceGenericCrossingIr {
  MomentumTransform momentum_transform = MomentumTransform::Identity;
  std::int32_t helicity_factor = 0;
  std::int32_t chirality_factor = 0;
  std::int32_t spin_state_factor = 0;
  std::array<double, 2> phase{};

  bool operator==(const RecurrenceGenericCrossingIr&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceGenericCrossingIr*);

// A spin state without a tag: one signed 32-bit integer, or a list of them (possibly empty).
// The whole value is read first and the forms are tried in that order; a value that fits
// neither fails with "data did not match any variant of untagged enum RecurrenceSourceSpinState".
struct RecurrenceSourceSpinState {
  std::variant<std::int32_t, std::vector<std::int32_t>> value;

  bool is_single() const noexcept { return value.index() == 0; }
  bool operator==(const RecurrenceSourceSpinState&) const = default;
};
void json_from_value(const JsonValue& value, JsonValueContext& context, RecurrenceSourceSpinState& out);

struct RecurrenceGenericSourceStateIr {
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  RecurrenceSourceSpinState spin_state;

  bool operator==(const RecurrenceGenericSourceStateIr&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceGenericSourceStateIr*);

// Every key required; `mass_parameter` and `width_parameter` hold a string or null ("expected a
// string or null" otherwise).
struct RecurrenceGenericSourceIr {
  RecurrenceGenericParticleIdentityIr identity;
  ParticleStatistics statistics = ParticleStatistics::Boson;
  WavefunctionFamily wavefunction_family = WavefunctionFamily::Scalar;
  std::uint64_t component_dimension = 0;
  std::vector<RecurrenceGenericSourceStateIr> states;
  RecurrenceGenericCrossingIr crossing;
  std::string basis;
  std::optional<std::string> mass_parameter;
  std::optional<std::string> width_parameter;

  bool operator==(const RecurrenceGenericSourceIr&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceGenericSourceIr*);

// One source template; its own `spin_state` is a plain integer.
struct RecurrenceSourceTemplate {
  std::uint32_t source_template_id = 0;
  std::uint32_t current_state_template_id = 0;
  std::uint64_t dimension = 0;
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  std::int32_t spin_state = 0;
  RecurrenceGenericSourceIr source_ir;
  RecurrenceGenericCrossingIr crossing;

  bool operator==(const RecurrenceSourceTemplate&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceSourceTemplate*);

// The list readers of `source_templates` and of a source's `states`.
std::vector<RecurrenceSourceTemplate> deserialize_source_templates(JsonTextReader& reader);
std::vector<RecurrenceGenericSourceStateIr> deserialize_source_states(JsonTextReader& reader);

}  // namespace trindle
