// The gauge that a propagator names: a small header of its own, so that the propagator records of
// the execution plan can hold it without taking in the model records.
#pragma once

#include <cstdint>
#include <optional>

#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// "feynman", "unitary", "de-donder", "fierz-pauli", "model-supplied", held as one byte in this
// order. Read from a string, or from an object whose one key is the name and whose value is null.
enum class Gauge : std::uint8_t { Feynman, Unitary, DeDonder, FierzPauli, ModelSupplied };
const EnumSpec& json_enum_spec(const Gauge*);

// The gauge at the reader's position: null is none.
std::optional<Gauge> deserialize_optional_gauge(JsonTextReader& reader);

}  // namespace trindle
