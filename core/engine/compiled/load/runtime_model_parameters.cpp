/*
 * Builds the parameter table in two passes, the first placing real parameters and collecting the
 * components of complex ones, the second adding each pair once both halves are known.
 */
#include "engine/compiled/load/runtime_model_parameters.hpp"

#include <optional>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/plan_particles.hpp"

namespace trindle {
namespace {

// Optionals keep a component that sits in slot 0 distinct from one not yet seen.
struct PendingComplexParameter {
  std::optional<std::uint64_t> real;
  std::optional<std::uint64_t> imag;
};

}  // namespace

RuntimeModelParameterTable build_runtime_model_parameters(std::span<const GenericRuntimeModelParameterManifest> parameters) {
  RuntimeModelParameterTable table;
  // The keys are views of the records' runtime_name strings, so the records must outlive this map;
  // the table gets its own copies.
  std::map<std::string_view, PendingComplexParameter> pending;
  for (const GenericRuntimeModelParameterManifest& p : parameters) {
    if (p.kind == "derived_parameter_component") continue;
    if (!p.runtime_name) {
      if (!table.emplace(p.name, RealModelParameterSlot{p.parameter_index}).second) {
        fail(ErrorKind::InvalidArgument, "duplicate runtime model parameter name {}", trindle::quoted(p.name));
      }
      continue;
    }
    const std::string& name = *p.runtime_name;
    PendingComplexParameter& entry = pending[name];
    if (!p.complex_component) {
      fail(ErrorKind::InvalidArgument, "runtime model parameter {} is missing component metadata", trindle::quoted(name));
    }
    const std::string& component = *p.complex_component;
    // An unknown component yields null and a filled slot means a repeat. Both fail before the
    // assignment, so an earlier index is not overwritten.
    std::optional<std::uint64_t>* slot = component == "real" ? &entry.real : component == "imag" ? &entry.imag : nullptr;
    if (slot == nullptr || slot->has_value()) {
      fail(ErrorKind::InvalidArgument, "runtime model parameter {} has duplicate or invalid component {}",
           trindle::quoted(name), trindle::quoted(component));
    }
    *slot = p.parameter_index;
  }
  for (const auto& [name, entry] : pending) {
    if (!entry.real || !entry.imag) {
      fail(ErrorKind::InvalidArgument, "runtime model parameter {} requires real and imaginary slots", trindle::quoted(name));
    }
    // Runtime names are unique in `pending`, so a clash here is with a real parameter of the same
    // name.
    if (!table.emplace(std::string(name), ComplexModelParameterSlots{*entry.real, *entry.imag}).second) {
      fail(ErrorKind::InvalidArgument, "duplicate runtime model parameter name {}", trindle::quoted(name));
    }
  }
  return table;
}

}  // namespace trindle
