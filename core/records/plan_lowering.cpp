/*
 * Gives the field table by which an interaction's nested lowering is read.
 */
#include "records/plan_lowering.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericLoweringManifest*) {
  using R = GenericLoweringManifest;
  // tensor_names and input_roles are both string lists, the third and eighth elements of the array
  // form, so a reordering here would mix them up without a type error.
  static const RecordSpec spec = make_record_spec<R>("GenericLoweringManifest", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::backend>("backend"),
      field<&R::tensor_names>("tensor_names"),
      field<&R::expression_head>("expression_head"),
      field<&R::full_tensor_network_ready>("full_tensor_network_ready"),
      field<&R::description>("description"),
      field<&R::kernel>("kernel"),
      field<&R::input_roles>("input_roles"),
      field<&R::output_role>("output_role"),
      field<&R::coupling_mode>("coupling_mode"),
  });
  return spec;
}

}  // namespace trindle
