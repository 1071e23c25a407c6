// The reader of a source spin state over a parsed value, and the name-to-position lookups of the
// execution manifest's enumerations and generic IR records whose types cannot carry them as
// members (enumerations, and records declared in other headers).
//
// Each lookup's table is the declaration the mechanism reads the type with: a name is compared
// byte for byte, with no aliases; an unknown name fails with the unknown-variant or unknown-field
// error listing the table in order. Defined for:
//   variant_index<E>: Gauge, GoldstonePolicy, ParticleStatistics, WavefunctionFamily, PropagatorKind
//   field_index<R>:   GenericParticleIdentityIrManifest, GenericSourceIrManifest
#pragma once

#include <cstddef>
#include <string_view>

namespace trindle {

class JsonValue;
struct GenericSourceSpinStateManifest;

// A source spin state from a parsed value: one signed 32-bit integer, or a list of them. Any
// other value fails with "data did not match any variant of untagged enum
// GenericSourceSpinStateManifest"; the error carries no position.
GenericSourceSpinStateManifest deserialize_spin_state_from_value(const JsonValue& value);

template <typename E>
std::size_t variant_index(std::string_view name);

template <typename R>
std::size_t field_index(std::string_view key);

}  // namespace trindle
