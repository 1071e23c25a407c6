/*
 * Turns names into positions by searching the same tables the JSON reader uses, so lookups and
 * reading cannot drift apart.
 */
#include "records/manifest_names.hpp"

#include "records/gauge.hpp"
#include "records/helicity_proofs.hpp"
#include "records/particle_identity.hpp"
#include "records/source_ir.hpp"
#include "json/record.hpp"

namespace trindle {

GenericSourceSpinStateManifest deserialize_spin_state_from_value(const JsonValue& value) {
  return read_json_value<GenericSourceSpinStateManifest>(value);
}

// The typed null picks the enumeration's table; "vector" in PropagatorKind gives 4.
template <typename E>
std::size_t variant_index(std::string_view name) {
  return lookup_variant(json_enum_spec(static_cast<const E*>(nullptr)).names, name);
}

template <typename R>
std::size_t field_index(std::string_view key) {
  return lookup_field(json_record_spec(static_cast<const R*>(nullptr)), key);
}

// The template bodies live in this source file, so a further type needs its own instantiation line
// here or its callers will not link.
template std::size_t variant_index<Gauge>(std::string_view);
template std::size_t variant_index<GoldstonePolicy>(std::string_view);
template std::size_t variant_index<ParticleStatistics>(std::string_view);
template std::size_t variant_index<WavefunctionFamily>(std::string_view);
template std::size_t variant_index<PropagatorKind>(std::string_view);

template std::size_t field_index<GenericParticleIdentityIrManifest>(std::string_view);
template std::size_t field_index<GenericSourceIrManifest>(std::string_view);

}  // namespace trindle
