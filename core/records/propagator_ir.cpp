/*
 * Maps the JSON keys of a generic propagator onto struct members through one table, built on the
 * first call and shared by later ones.
 */
#include "records/propagator_ir.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericPropagatorIrManifest*) {
  using R = GenericPropagatorIrManifest;
  // List order is also the position order of the array form, so moving a line changes which member
  // a value lands in. Two required fields follow the seven optional ones: `goldstone_policy` stays
  // at position 18 even when `gauge`, at position 11, is null.
  static const RecordSpec spec = make_record_spec<R>("GenericPropagatorIrManifest", kManifestRecords, {
      field<&R::identity>("identity"),
      field<&R::particle_id>("particle_id"),
      field<&R::chirality>("chirality"),
      field<&R::kind>("kind"),
      field<&R::backend>("backend"),
      field<&R::basis>("basis"),
      field<&R::applies_propagator>("applies_propagator"),
      field<&R::kernel>("kernel"),
      field<&R::full_tensor_network_ready>("full_tensor_network_ready"),
      field<&R::mass_class>("mass_class"),
      field<&R::gauge>("gauge", Presence::Optional),
      field<&R::numerator>("numerator", Presence::Optional),
      field<&R::denominator>("denominator", Presence::Optional),
      field<&R::mass_parameter>("mass_parameter", Presence::Optional),
      field<&R::width_parameter>("width_parameter", Presence::Optional),
      field<&R::custom_source>("custom_source", Presence::Optional),
      field<&R::auxiliary_policy>("auxiliary_policy", Presence::Optional),
      field<&R::goldstone_policy>("goldstone_policy"),
      field<&R::description>("description"),
  });
  return spec;
}

}  // namespace trindle
