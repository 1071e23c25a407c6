#include "records/compiled_route_records.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericStageOutputSlotManifest*) {
  using R = GenericStageOutputSlotManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericStageOutputSlotManifest", kManifestRecords, {
      field<&R::value_slot_id, Isize>("value_slot_id"),
      field<&R::current_id, Isize>("current_id"),
      field<&R::variant>("variant"),
      field<&R::component_start, Usize>("component_start"),
      field<&R::component_stop, Usize>("component_stop"),
      field<&R::output_start, Usize>("output_start"),
      field<&R::output_stop, Usize>("output_stop"),
      field<&R::color_selector_domain_ids>("color_selector_domain_ids", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericStageInputComponentManifest*) {
  using R = GenericStageInputComponentManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericStageInputComponentManifest", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::source_id, Usize>("source_id"),
      field<&R::component, Usize>("component"),
      field<&R::global_component, Usize>("global_component"),
      field<&R::parameter_index, Usize>("parameter_index"),
      field<&R::real_valued>("real_valued", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericDerivedParameterOutputManifest*) {
  using R = GenericDerivedParameterOutputManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericDerivedParameterOutputManifest", kManifestRecords, {
      field<&R::runtime_name>("runtime_name"),
      field<&R::output_index, Usize>("output_index"),
      field<&R::real_parameter_index, Usize>("real_parameter_index"),
      field<&R::imag_parameter_index, Usize>("imag_parameter_index"),
  });
  return spec;
}

}  // namespace trindle
