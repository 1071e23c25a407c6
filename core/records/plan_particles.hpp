// The external legs of a process's plan, the particles of its model and its model parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record_fwd.hpp"

namespace trindle {

// One external leg; entry i has `label` i + 1, `index` i and `momentum_slot` i.
struct GenericExternalParticleManifest {
  std::uint64_t label = 0;  // size
  std::uint64_t index = 0;  // size
  std::int32_t pdg = 0;
  std::int32_t outgoing_pdg = 0;
  std::string role;                 // "initial" or "final"
  std::uint64_t momentum_slot = 0;  // size

  bool operator==(const GenericExternalParticleManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericExternalParticleManifest*);

struct GenericRuntimeParticleManifest {
  std::int32_t pdg = 0;
  double mass = 0.0;                          // may be left off
  std::optional<std::string> mass_parameter;  // may be left off

  bool operator==(const GenericRuntimeParticleManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericRuntimeParticleManifest*);

// Entries of kind "derived_parameter_component" are not runtime parameters. A complex runtime
// parameter is exposed under `runtime_name` by one "real" and one "imag" entry.
struct GenericRuntimeModelParameterManifest {
  std::string name;
  std::string kind;
  std::uint64_t parameter_index = 0;  // size
  double default_value = 0.0;         // "default"; may be left off
  std::optional<std::int32_t> pdg;                  // may be left off
  std::optional<std::string> runtime_name;          // may be left off
  std::optional<std::string> complex_component;     // may be left off

  bool operator==(const GenericRuntimeModelParameterManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericRuntimeModelParameterManifest*);

}  // namespace trindle
