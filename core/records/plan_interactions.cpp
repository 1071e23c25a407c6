/*
 * Gives the field tables for an interaction and for the momentum slots nested in it; the slot
 * references and the lowering bring their own tables from other headers.
 */
#include "records/plan_interactions.hpp"

#include "json/record.hpp"

namespace trindle {

// In array form [3, 5, 8] means left 3, right 5 and result 8, so the order of these lines carries
// the meaning.
const RecordSpec& json_record_spec(const GenericInteractionMomentumSlotsManifest*) {
  using R = GenericInteractionMomentumSlotsManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericInteractionMomentumSlotsManifest", kManifestRecords, {
      field<&R::left, Usize>("left"),
      field<&R::right, Usize>("right"),
      field<&R::result, Usize>("result"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericInteractionManifest*) {
  using R = GenericInteractionManifest;
  // Neighbours of equal type are told apart only by position in array form: coupling is the
  // sixteenth element and color_weight the seventeenth, both lists of doubles, so swapping them
  // would go unnoticed. The last flag is separate from the one of the same name inside lowering.
  static const RecordSpec spec = make_record_spec<R>("GenericInteractionManifest", kManifestRecords, {
      field<&R::interaction_id, Usize>("interaction_id"),
      field<&R::vertex_kind>("vertex_kind"),
      field<&R::vertex_particles>("vertex_particles"),
      field<&R::left_current_id, Usize>("left_current_id"),
      field<&R::right_current_id, Usize>("right_current_id"),
      field<&R::result_current_id, Usize>("result_current_id"),
      field<&R::left_slot>("left_slot"),
      field<&R::right_slot>("right_slot"),
      field<&R::result_slot>("result_slot"),
      field<&R::left_value_slot>("left_value_slot"),
      field<&R::right_value_slot>("right_value_slot"),
      field<&R::result_value_slots>("result_value_slots"),
      field<&R::result_requires_propagated_value>("result_requires_propagated_value"),
      field<&R::result_requires_unpropagated_value>("result_requires_unpropagated_value"),
      field<&R::momentum_slots>("momentum_slots"),
      field<&R::coupling>("coupling"),
      field<&R::color_weight>("color_weight"),
      field<&R::accumulation>("accumulation"),
      field<&R::lowering>("lowering"),
      field<&R::full_tensor_network_ready>("full_tensor_network_ready"),
  });
  return spec;
}

}  // namespace trindle
