/*
 * Gives the JSON layer the field table of one serialized stage evaluator. The table is built once,
 * on first use, and its order fixes the element positions of the array form.
 */
#include "records/stage_evaluators.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericSerializedStageEvaluatorManifest*) {
  using R = GenericSerializedStageEvaluatorManifest;
  // Presence::Optional on `subset_size`, against OptionalDefaulted on the arena, is what makes the
  // array form insist on an explicit null; changing one to the other changes which arrays read.
  // Elements 16 to 18 are required, so a complete array has at least 19 elements.
  static const RecordSpec spec = make_record_spec<R>("GenericSerializedStageEvaluatorManifest", kManifestRecords, {
      field<&R::stage_index, Usize>("stage_index"),
      field<&R::stage_kind>("stage_kind"),
      field<&R::subset_size, OptionalOf<Usize>>("subset_size", Presence::Optional),
      field<&R::evaluator_label>("evaluator_label"),
      field<&R::parameter_layout>("parameter_layout"),
      field<&R::output_length, Usize>("output_length"),
      field<&R::output_slots>("output_slots"),
      field<&R::input_value_slot_ids, ListOf<Usize>>("input_value_slot_ids"),
      field<&R::output_value_slot_ids, ListOf<Usize>>("output_value_slot_ids"),
      field<&R::interaction_ids, ListOf<Usize>>("interaction_ids"),
      field<&R::input_components>("input_components", Presence::Defaulted),
      field<&R::parameter_count, Usize>("parameter_count", Presence::Defaulted),
      field<&R::value_parameter_count, Usize>("value_parameter_count", Presence::Defaulted),
      field<&R::momentum_parameter_count, Usize>("momentum_parameter_count", Presence::Defaulted),
      field<&R::model_parameter_count, Usize>("model_parameter_count", Presence::Defaulted),
      field<&R::real_valued_inputs, ListOf<Usize>>("real_valued_inputs", Presence::Defaulted),
      field<&R::expression_ready>("expression_ready"),
      field<&R::blockers>("blockers"),
      field<&R::evaluator>("evaluator"),
      field<&R::compiled_plane_arena>("compiled_plane_arena", Presence::OptionalDefaulted),
  });
  return spec;
}

}  // namespace trindle
