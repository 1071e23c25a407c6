/*
 * Lays out the JSON form of the combining stages and of the amplitude stage that ends the plan.
 * Both specs mix required members with ones that may be left off.
 */
#include "records/plan_stages.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericStageManifest*) {
  using R = GenericStageManifest;
  // `interaction_count` is required in both the compacted and the full form, while either list may
  // be missing. A stage without `interactions_compacted` keeps the member's initial false and so
  // counts as giving its interactions in full.
  static const RecordSpec spec = make_record_spec<R>("GenericStageManifest", kManifestRecords, {
      field<&R::stage_index, Usize>("stage_index"),
      field<&R::stage_kind>("stage_kind"),
      field<&R::subset_size, Usize>("subset_size"),
      field<&R::input_current_ids, ListOf<Usize>>("input_current_ids"),
      field<&R::output_current_ids, ListOf<Usize>>("output_current_ids"),
      field<&R::input_value_slot_ids, ListOf<Usize>>("input_value_slot_ids"),
      field<&R::output_value_slot_ids, ListOf<Usize>>("output_value_slot_ids"),
      field<&R::interaction_count, Usize>("interaction_count"),
      field<&R::interactions_compacted>("interactions_compacted", Presence::Defaulted),
      field<&R::interaction_ids, ListOf<Usize>>("interaction_ids", Presence::Defaulted),
      field<&R::interactions>("interactions", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericAmplitudeStageManifest*) {
  using R = GenericAmplitudeStageManifest;
  // The two colour members are `std::optional` and take `OptionalDefaulted`, which keeps "not
  // given" distinct from a given but empty record.
  static const RecordSpec spec = make_record_spec<R>("GenericAmplitudeStageManifest", kManifestRecords, {
      field<&R::stage_kind>("stage_kind"),
      field<&R::output_count, Usize>("output_count"),
      field<&R::color_contraction>("color_contraction", Presence::OptionalDefaulted),
      field<&R::color_topology_replay>("color_topology_replay", Presence::OptionalDefaulted),
      field<&R::roots>("roots"),
  });
  return spec;
}

}  // namespace trindle
