#pragma once
// The maps an eager plan's model parameters give to source decoding and the runtime.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace trindle {

// A logical parameter's real value slot and, for a complex one, its imaginary slot.
using EagerLogicalParameterSlot = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
// Logical parameter name (the runtime name when there is one, else the name) to its slots.
using EagerLogicalParameterSlots = std::map<std::string, EagerLogicalParameterSlot, std::less<>>;
// Model-parameter name to its parameter index.
using EagerParameterIndexByName = std::map<std::string, std::uint64_t, std::less<>>;
// PDG code to the default of its mass parameter, and to that parameter's name.
using EagerParticleMassValues = std::map<std::int32_t, double>;
using EagerParticleMassNames = std::map<std::int32_t, std::string>;

}  // namespace trindle
