/*
 * Ties a source record, and the states it holds as a list, to their JSON keys. Both tables are
 * static locals, initialised once even when first calls run concurrently.
 */
#include "records/source_ir.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericSourceStateIrManifest*) {
  using R = GenericSourceStateIrManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericSourceStateIrManifest", kManifestRecords, {
      field<&R::helicity>("helicity"),
      field<&R::chirality>("chirality"),
      field<&R::spin_state>("spin_state"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericSourceIrManifest*) {
  using R = GenericSourceIrManifest;
  // No entry names a presence, so a left-out key is refused; NullableText lets the two parameters
  // hold null without making their keys optional.
  static const RecordSpec spec = make_record_spec<R>("GenericSourceIrManifest", kManifestRecords, {
      field<&R::identity>("identity"),
      field<&R::statistics>("statistics"),
      field<&R::wavefunction_family>("wavefunction_family"),
      field<&R::component_dimension, Usize>("component_dimension"),
      field<&R::states>("states"),
      field<&R::crossing>("crossing"),
      field<&R::basis>("basis"),
      field<&R::mass_parameter, NullableText>("mass_parameter"),
      field<&R::width_parameter, NullableText>("width_parameter"),
  });
  return spec;
}

}  // namespace trindle
