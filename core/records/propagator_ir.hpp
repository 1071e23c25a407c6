// The typed propagator of one value slot of the generic execution plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/gauge.hpp"
#include "records/particle_identity.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// Nineteen fields, object or array form; the array form always has all nineteen positions, null
// standing for an absent optional value. Text fields take any string, the empty one included.
struct GenericPropagatorIrManifest {
  GenericParticleIdentityIrManifest identity;
  std::int32_t particle_id = 0;
  std::int32_t chirality = 0;
  PropagatorKind kind = PropagatorKind::Identity;
  std::string backend;
  std::string basis;
  bool applies_propagator = false;
  std::string kernel;
  bool full_tensor_network_ready = false;
  MassClass mass_class = MassClass::Massless;
  std::optional<Gauge> gauge;
  std::optional<std::string> numerator;
  std::optional<std::string> denominator;
  std::optional<std::string> mass_parameter;
  std::optional<std::string> width_parameter;
  std::optional<std::string> custom_source;
  std::optional<std::string> auxiliary_policy;
  GoldstonePolicy goldstone_policy = GoldstonePolicy::NotApplicable;
  std::string description;

  bool operator==(const GenericPropagatorIrManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericPropagatorIrManifest*);

}  // namespace trindle
