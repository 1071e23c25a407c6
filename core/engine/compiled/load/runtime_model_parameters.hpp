// The model parameters a compiled process exposes by runtime name: a real parameter through one
// slot of the evaluator parameter vector, a complex one through a real and an imaginary slot. The
// plan lists every component as its own record; the table groups them by name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <variant>

namespace trindle {

struct GenericRuntimeModelParameterManifest;

struct RealModelParameterSlot {
  std::uint64_t slot = 0;

  bool operator==(const RealModelParameterSlot&) const = default;
};

struct ComplexModelParameterSlots {
  std::uint64_t real = 0;
  std::uint64_t imag = 0;

  bool operator==(const ComplexModelParameterSlots&) const = default;
};

using RuntimeModelParameterSlots = std::variant<RealModelParameterSlot, ComplexModelParameterSlots>;
using RuntimeModelParameterTable = std::map<std::string, RuntimeModelParameterSlots, std::less<>>;

// From the plan's model parameters in ascending parameter index. Records of kind
// "derived_parameter_component" take no part; a record without `runtime_name` is a real
// parameter under its `name`; the records of one `runtime_name` are its "real" and "imag"
// components, in any order and not necessarily adjacent. InvalidArgument "duplicate runtime model
// parameter name {}", "runtime model parameter {} is missing component metadata", "runtime model
// parameter {} has duplicate or invalid component {}", "runtime model parameter {} requires real
// and imaginary slots".
RuntimeModelParameterTable build_runtime_model_parameters(std::span<const GenericRuntimeModelParameterManifest> parameters);

}  // namespace trindle
