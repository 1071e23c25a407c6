// The relation between the chiralities of the two sides of an amplitude contraction. Kept apart
// from the amplitude root record: the contraction metadata holds it, and the amplitude stage
// that holds the roots sits beside that metadata.
#pragma once

#include <cstdint>

#include "json/record_fwd.hpp"

namespace trindle {

// "any", "equal", "opposite".
enum class ChiralityRelation : std::uint8_t { Any, Equal, Opposite };
const EnumSpec& json_enum_spec(const ChiralityRelation*);

}  // namespace trindle
