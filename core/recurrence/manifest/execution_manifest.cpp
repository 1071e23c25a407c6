/*
 * Lays out how the execution manifest, its helicity-selector companion and the companion's colour
 * view are read from JSON. The manifest's table reaches the companion through its member type, and
 * the companion's table reaches the colour view the same way, so one read descends through all
 * three. These tables settle names, order and presence; accepted values and agreement between
 * records are left to the check functions.
 */
#include "recurrence/manifest/execution_manifest.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const RecurrenceHelicitySelectorColorView*) {
  using R = RecurrenceHelicitySelectorColorView;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceHelicitySelectorColorView", kManifestRecords, {
      field<&R::source>("source"),
      field<&R::view>("view"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceHelicitySelectorCompanionManifest*) {
  using R = RecurrenceHelicitySelectorCompanionManifest;
  // All five fields are required, including the process digest that the enclosing manifest may
  // omit. Version and kind are taken as they come and compared in
  // `check_helicity_selector_companion`.
  static const RecordSpec spec =
      make_record_spec<R>("RecurrenceHelicitySelectorCompanionManifest", kManifestRecords, {
          field<&R::schema_version>("schema_version"),
          field<&R::kind>("kind"),
          field<&R::process_digest>("process_digest"),
          field<&R::plan>("plan"),
          field<&R::color_contraction>("color_contraction"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceExecutionManifest*) {
  using R = RecurrenceExecutionManifest;
  // Entry order is the element order of the array form, so a new field in the middle shifts the
  // ones after it. The two Optional entries keep their place in the array and are given as null
  // there, unlike a defaulted tail that can be cut off.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceExecutionManifest", kManifestRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::kind>("kind"),
      field<&R::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&R::process>("process"),
      field<&R::key>("key"),
      field<&R::color_accuracy>("color_accuracy"),
      field<&R::external_pdg_order>("external_pdg_order"),
      field<&R::process_digest>("process_digest", Presence::Optional),
      field<&R::builder_input_abi>("builder_input_abi"),
      field<&R::recurrence_plan_abi>("recurrence_plan_abi"),
      field<&R::runtime_layout_abi>("runtime_layout_abi"),
      field<&R::direct_template_abi>("direct_template_abi"),
      field<&R::direct_backend_abi>("direct_backend_abi"),
      field<&R::compiled_model_digest>("compiled_model_digest"),
      field<&R::recurrence_template_catalog_digest>("recurrence_template_catalog_digest"),
      field<&R::prepared_kernel_pack_digest>("prepared_kernel_pack_digest"),
      field<&R::direct_template_catalog_digest>("direct_template_catalog_digest"),
      field<&R::kernel_pack>("kernel_pack"),
      field<&R::runtime_options>("runtime_options"),
      field<&R::runtime_metadata>("runtime_metadata"),
      field<&R::helicity_selector_companion>("helicity_selector_companion", Presence::Optional),
      field<&R::plan>("plan"),
      field<&R::recurrence_summary>("recurrence_summary"),
  });
  return spec;
}

}  // namespace trindle
