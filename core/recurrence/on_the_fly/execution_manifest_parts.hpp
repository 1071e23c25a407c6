// The records an on-the-fly execution manifest holds beside the process identity: the prepared
// kernel pack, the lane's runtime options, the selector policy with its census and colour
// coverage, the runtime metadata (the recurrence parameter, leg, mass, normalization and
// colour-contraction records and the process-seed identity) and the runtime container.
//
// Every record is read strictly (json/record.hpp, family `kArtifactRecords`): the object form with
// each listed key once and no other, or the array form with the values in declared order. Only
// `reference_color_word` and `color_contraction` are optional: null or an absent key is none,
// and `color_contraction` alone may also be left off the end of the array form. Reading checks
// form and type only; the values are judged by the checks that use each record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/manifest/color_reference.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"
#include "recurrence/on_the_fly/seed_identity.hpp"

namespace trindle {

class JsonTextReader;

// Artifact-relative paths of the process's prepared kernel-pack manifest and kernel payloads.
struct OnTheFlyKernelPackReference {
  std::string manifest_path;
  std::string payload_root;

  bool operator==(const OnTheFlyKernelPackReference&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyKernelPackReference*);

struct OnTheFlyRuntimeOptions {
  std::uint32_t point_tile_size = 0;
  std::uint32_t query_construction_threads = 0;

  bool operator==(const OnTheFlyRuntimeOptions&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyRuntimeOptions*);

// "complete" or "contracted"; {"complete": null} reads as "complete".
enum class OnTheFlyColorCoverage : std::uint8_t { Complete, Contracted };
const EnumSpec& json_enum_spec(const OnTheFlyColorCoverage*);

struct OnTheFlySelectorCensus {
  std::uint64_t physical_helicity_count = 0;
  std::uint64_t physical_color_flow_count = 0;

  bool operator==(const OnTheFlySelectorCensus&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlySelectorCensus*);

struct OnTheFlySelectorPolicy {
  OnTheFlyColorCoverage color_coverage = OnTheFlyColorCoverage::Complete;
  std::optional<std::vector<std::uint32_t>> reference_color_word;  // external labels
  bool trace_reflections_folded = false;
  OnTheFlySelectorCensus selector_census;

  bool operator==(const OnTheFlySelectorPolicy&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlySelectorPolicy*);

struct OnTheFlyRuntimeMetadata {
  std::vector<RecurrenceRuntimeParameter> runtime_parameters;
  std::vector<std::array<double, 2>> prepared_parameter_defaults;  // (real, imaginary) per prepared parameter
  std::vector<RecurrenceParameterProjection> parameter_projection;
  std::vector<RecurrenceExternalLeg> external_legs;
  std::vector<RecurrenceParticleMass> particle_masses;
  RecurrenceNormalization normalization;
  OnTheFlyProcessSeedIdentityV1 process_seed_identity;
  std::optional<RecurrenceColorContractionReference> color_contraction;

  bool operator==(const OnTheFlyRuntimeMetadata&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyRuntimeMetadata*);

struct OnTheFlyRuntimeContainer {
  std::string kind;
  std::uint16_t schema_version = 0;
  std::string storage_abi;
  std::string path;  // relative to the process directory
  std::string seed_member_path;

  bool operator==(const OnTheFlyRuntimeContainer&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyRuntimeContainer*);

// The strict readers, from the reader's position: the value, or the reader's `JsonReadError`.
OnTheFlyKernelPackReference read_on_the_fly_kernel_pack_reference(JsonTextReader& reader);
OnTheFlyRuntimeOptions read_on_the_fly_runtime_options(JsonTextReader& reader);
OnTheFlyColorCoverage read_on_the_fly_color_coverage(JsonTextReader& reader);
OnTheFlySelectorCensus read_on_the_fly_selector_census(JsonTextReader& reader);
OnTheFlySelectorPolicy read_on_the_fly_selector_policy(JsonTextReader& reader);
OnTheFlyRuntimeMetadata read_on_the_fly_runtime_metadata(JsonTextReader& reader);
OnTheFlyRuntimeContainer read_on_the_fly_runtime_container(JsonTextReader& reader);

}  // namespace trindle
