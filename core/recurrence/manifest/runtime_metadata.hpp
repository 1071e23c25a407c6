// The runtime metadata of a recurrence execution manifest: the public colour flows, the runtime
// parameters with the prepared defaults and the projection between them, the source templates,
// the external legs, the particle masses, the normalization and, for contracted colour, the
// colour-contraction reference. The member records and the normalization are shared with the
// runtime metadata of on-the-fly processes.
//
// Reading checks shape and value types only (family `kManifestRecords`); every list is a JSON
// array ("a sequence") kept in order. The rules are `check_recurrence_runtime_metadata`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/manifest/color_reference.hpp"
#include "recurrence/manifest/source_ir.hpp"

namespace trindle {

class JsonTextReader;

struct RecurrencePublicColorFlow {
  std::string public_id;
  std::uint32_t construction_sector_id = 0;
  std::uint32_t target_sector_id = 0;

  bool operator==(const RecurrencePublicColorFlow&) const = default;
};
const RecordSpec& json_record_spec(const RecurrencePublicColorFlow*);

// `runtime_name` and `complex_component` name the complex parameter a component belongs to; each
// may be absent, null, or left off the end of the array form (4, 5 or 6 elements).
struct RecurrenceRuntimeParameter {
  std::string name;
  std::string kind;
  std::uint32_t parameter_index = 0;
  double default_value = 0;  // `default`
  std::optional<std::string> runtime_name;
  std::optional<std::string> complex_component;

  bool operator==(const RecurrenceRuntimeParameter&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRuntimeParameter*);

// `prepared_parameter_id` must be given; null is none.
struct RecurrenceParameterProjection {
  std::uint32_t runtime_slot = 0;
  std::string runtime_name;
  std::uint32_t parameter_template_id = 0;
  std::optional<std::uint32_t> prepared_parameter_id;
  std::uint32_t component = 0;  // 0 real part, 1 imaginary part

  bool operator==(const RecurrenceParameterProjection&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceParameterProjection*);

struct RecurrenceExternalLeg {
  std::uint32_t source_slot = 0;
  std::uint32_t public_label = 0;
  std::int32_t physical_pdg = 0;
  std::int32_t outgoing_pdg = 0;
  bool is_initial = false;

  bool operator==(const RecurrenceExternalLeg&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceExternalLeg*);

struct RecurrenceParticleMass {
  std::int32_t outgoing_pdg = 0;
  double mass = 0;

  bool operator==(const RecurrenceParticleMass&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceParticleMass*);

// The coupling powers, when written, are plain u64 (null refused); absent, or cut off the end of
// the array form, they are none. `couplings_in_stage_evaluators` and `coupling_policy` are
// required after them, so the array form has nine elements.
struct RecurrenceNormalization {
  std::string color_accuracy;
  double color_factor = 0;
  double average_factor = 0;
  double identical_factor = 0;
  double global_coupling_factor = 0;
  std::optional<std::uint64_t> qcd_coupling_power;
  std::optional<std::uint64_t> electroweak_coupling_power;
  bool couplings_in_stage_evaluators = false;
  std::string coupling_policy;

  bool operator==(const RecurrenceNormalization&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceNormalization*);

// `color_contraction` may be absent or null in the object form; the array form gives all nine.
struct RecurrenceRuntimeMetadata {
  std::vector<RecurrencePublicColorFlow> public_color_flows;
  std::vector<RecurrenceRuntimeParameter> runtime_parameters;
  std::vector<std::array<double, 2>> prepared_parameter_defaults;  // (real, imaginary)
  std::vector<RecurrenceParameterProjection> parameter_projection;
  std::vector<RecurrenceSourceTemplate> source_templates;
  std::vector<RecurrenceExternalLeg> external_legs;
  std::vector<RecurrenceParticleMass> particle_masses;
  RecurrenceNormalization normalization;
  std::optional<RecurrenceColorContractionReference> color_contraction;

  bool operator==(const RecurrenceRuntimeMetadata&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceRuntimeMetadata*);

// The list readers of the member records.
std::vector<RecurrenceExternalLeg> deserialize_external_legs(JsonTextReader& reader);
std::vector<RecurrenceParticleMass> deserialize_particle_masses(JsonTextReader& reader);
std::vector<RecurrencePublicColorFlow> deserialize_public_color_flows(JsonTextReader& reader);
std::vector<RecurrenceRuntimeParameter> deserialize_runtime_parameters(JsonTextReader& reader);
std::vector<RecurrenceParameterProjection> deserialize_parameter_projections(JsonTextReader& reader);

}  // namespace trindle
