/*
 * Gives the field tables for the plan's current storage, its parameter layout and the
 * materialization census. Counts go through the Usize codec, on its own or wrapped in ListOf or
 * MapOf for the elements of a container.
 */
#include "records/plan_census.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericCurrentStorageManifest*) {
  using R = GenericCurrentStorageManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericCurrentStorageManifest", kManifestRecords, {
      field<&R::component_count, Usize>("component_count"),
      field<&R::number_type>("number_type"),
      field<&R::metadata_compacted>("metadata_compacted", Presence::Defaulted),
      field<&R::current_slots>("current_slots"),
  });
  return spec;
}

// model_parameter_count may be missing from an object, but required fields follow it, so an array
// needs all eight elements. With 12 source and 20 momentum parameters, the model parameters begin
// at index 32 of the flattened vector.
const RecordSpec& json_record_spec(const GenericParameterLayoutManifest*) {
  using R = GenericParameterLayoutManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericParameterLayoutManifest", kManifestRecords, {
      field<&R::source_component_parameter_count, Usize>("source_component_parameter_count"),
      field<&R::momentum_parameter_count, Usize>("momentum_parameter_count"),
      field<&R::model_parameter_count, Usize>("model_parameter_count", Presence::Defaulted),
      field<&R::parameter_count_if_flattened, Usize>("parameter_count_if_flattened"),
      field<&R::value_component_count, Usize>("value_component_count"),
      field<&R::source_components_complex>("source_components_complex"),
      field<&R::momentum_components_real>("momentum_components_real"),
      field<&R::real_valued_inputs, ListOf<Usize>>("real_valued_inputs"),
  });
  return spec;
}

// final is a keyword only in certain places in C++, so it can name a member here.
// final_equals_peak is stored as read and is not worked out from the two maps.
const RecordSpec& json_record_spec(const ExecutionMaterializationCensus*) {
  using R = ExecutionMaterializationCensus;
  static const RecordSpec spec = make_record_spec<R>("ExecutionMaterializationCensus", kManifestRecords, {
      field<&R::abi>("abi"),
      field<&R::basis>("basis"),
      field<&R::final, MapOf<Usize>>("final"),
      field<&R::peak, MapOf<Usize>>("peak"),
      field<&R::final_equals_peak>("final_equals_peak"),
  });
  return spec;
}

}  // namespace trindle
