/*
 * Declares how the parts of an on-the-fly manifest map between JSON and their structs, and offers
 * a strict reader for each part. A spec function returns a table that is built on first use and
 * then shared, and the readers funnel through one template that lets the codec for the type do the
 * parsing. Nested parts, such as the census inside the selector policy, have specs of their own.
 */
#include "recurrence/on_the_fly/execution_manifest_parts.hpp"

#include "json/json_reader.hpp"
#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const OnTheFlyKernelPackReference*) {
  using R = OnTheFlyKernelPackReference;
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyKernelPackReference", kArtifactRecords, {
      field<&R::manifest_path>("manifest_path"),
      field<&R::payload_root>("payload_root"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const OnTheFlyRuntimeOptions*) {
  using R = OnTheFlyRuntimeOptions;
  // No range is stated here, so a zero tile size or thread count is left to the checks that use
  // the record.
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyRuntimeOptions", kArtifactRecords, {
      field<&R::point_tile_size>("point_tile_size"),
      field<&R::query_construction_threads>("query_construction_threads"),
  });
  return spec;
}

const EnumSpec& json_enum_spec(const OnTheFlyColorCoverage*) {
  // The names are tied to the enumerators by position alone: "complete" is entry 0, as Complete is
  // 0, and "contracted" is entry 1. Reordering either list without the other would swap the
  // meanings.
  static const EnumSpec spec = make_enum_spec("OnTheFlyColorCoverage", {"complete", "contracted"});
  return spec;
}

const RecordSpec& json_record_spec(const OnTheFlySelectorCensus*) {
  using R = OnTheFlySelectorCensus;
  static const RecordSpec spec = make_record_spec<R>("OnTheFlySelectorCensus", kArtifactRecords, {
      field<&R::physical_helicity_count>("physical_helicity_count"),
      field<&R::physical_color_flow_count>("physical_color_flow_count"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const OnTheFlySelectorPolicy*) {
  using R = OnTheFlySelectorPolicy;
  // A missing reference_color_word may be left out of the object form, but the array form still
  // needs its place: four values, with null as the second.
  static const RecordSpec spec = make_record_spec<R>("OnTheFlySelectorPolicy", kArtifactRecords, {
      field<&R::color_coverage>("color_coverage"),
      field<&R::reference_color_word>("reference_color_word", Presence::Optional),
      field<&R::trace_reflections_folded>("trace_reflections_folded"),
      field<&R::selector_census>("selector_census"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const OnTheFlyRuntimeMetadata*) {
  using R = OnTheFlyRuntimeMetadata;
  // color_contraction has to stay last, since the shorter array form works by dropping the final
  // value; a field added after it would take that place.
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyRuntimeMetadata", kArtifactRecords, {
      field<&R::runtime_parameters>("runtime_parameters"),
      field<&R::prepared_parameter_defaults>("prepared_parameter_defaults"),
      field<&R::parameter_projection>("parameter_projection"),
      field<&R::external_legs>("external_legs"),
      field<&R::particle_masses>("particle_masses"),
      field<&R::normalization>("normalization"),
      field<&R::process_seed_identity>("process_seed_identity"),
      // Absent, null, or an array form of seven elements: no colour-contraction companion.
      field<&R::color_contraction>("color_contraction", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const OnTheFlyRuntimeContainer*) {
  using R = OnTheFlyRuntimeContainer;
  // This kind and schema_version belong to the container, apart from the manifest's own members of
  // the same names; the version is 16 bits wide here and 32 bits there.
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyRuntimeContainer", kArtifactRecords, {
      field<&R::kind>("kind"),
      field<&R::schema_version>("schema_version"),
      field<&R::storage_abi>("storage_abi"),
      field<&R::path>("path"),
      field<&R::seed_member_path>("seed_member_path"),
  });
  return spec;
}

namespace on_the_fly_manifest_parts {

// Starts from a value-initialised T and lets the codec fill it. An error thrown by the codec
// passes straight through, so a half-read value does not reach the caller.
template <typename T>
T read_value(JsonTextReader& reader) {
  T out{};
  DefaultCodec<T>::read(reader, out);
  return out;
}

}  // namespace on_the_fly_manifest_parts

OnTheFlyKernelPackReference read_on_the_fly_kernel_pack_reference(JsonTextReader& reader) {
  return on_the_fly_manifest_parts::read_value<OnTheFlyKernelPackReference>(reader);
}
OnTheFlyRuntimeOptions read_on_the_fly_runtime_options(JsonTextReader& reader) {
  return on_the_fly_manifest_parts::read_value<OnTheFlyRuntimeOptions>(reader);
}
// The enum takes the same path as the records, because the codec is chosen by type.
OnTheFlyColorCoverage read_on_the_fly_color_coverage(JsonTextReader& reader) {
  return on_the_fly_manifest_parts::read_value<OnTheFlyColorCoverage>(reader);
}
OnTheFlySelectorCensus read_on_the_fly_selector_census(JsonTextReader& reader) {
  return on_the_fly_manifest_parts::read_value<OnTheFlySelectorCensus>(reader);
}
OnTheFlySelectorPolicy read_on_the_fly_selector_policy(JsonTextReader& reader) {
  return on_the_fly_manifest_parts::read_value<OnTheFlySelectorPolicy>(reader);
}
OnTheFlyRuntimeMetadata read_on_the_fly_runtime_metadata(JsonTextReader& reader) {
  return on_the_fly_manifest_parts::read_value<OnTheFlyRuntimeMetadata>(reader);
}
OnTheFlyRuntimeContainer read_on_the_fly_runtime_container(JsonTextReader& reader) {
  return on_the_fly_manifest_parts::read_value<OnTheFlyRuntimeContainer>(reader);
}

}  // namespace trindle
