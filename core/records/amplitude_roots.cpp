#include "records/amplitude_roots.hpp"

#include "json/record.hpp"

namespace trindle {

const EnumSpec& json_enum_spec(const ChiralityRelation*) {
  static const EnumSpec spec = make_enum_spec("ChiralityRelation", {"any", "equal", "opposite"});
  return spec;
}

const RecordSpec& json_record_spec(const GenericAmplitudeRootManifest*) {
  using R = GenericAmplitudeRootManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericAmplitudeRootManifest", kManifestRecords, {
      field<&R::output_index, Usize>("output_index"),
      field<&R::root_id, Usize>("root_id"),
      field<&R::kind>("kind"),
      field<&R::left_current_id, Usize>("left_current_id"),
      field<&R::right_current_id, Usize>("right_current_id"),
      field<&R::left_slot>("left_slot"),
      field<&R::right_slot>("right_slot"),
      field<&R::left_value_slot>("left_value_slot"),
      field<&R::right_value_slot>("right_value_slot"),
      field<&R::vertex_kind>("vertex_kind", Presence::Optional),
      field<&R::vertex_particles>("vertex_particles", Presence::Optional),
      field<&R::coupling>("coupling"),
      field<&R::color_weight>("color_weight"),
      field<&R::color_sector_id>("color_sector_id", Presence::OptionalDefaulted),
      field<&R::contraction>("contraction"),
      field<&R::contraction_ir>("contraction_ir"),
      field<&R::coherent_group_id>("coherent_group_id", Presence::Optional),
      field<&R::helicity_weight>("helicity_weight"),
      field<&R::all_sector_weight>("all_sector_weight", Presence::OptionalDefaulted),
  });
  return spec;
}

}  // namespace trindle
