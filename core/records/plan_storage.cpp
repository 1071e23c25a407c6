/*
 * Maps the plan's storage layouts to JSON: value slots and the storage that holds them, current
 * slots and momentum slots. The slots are tied together by numbers only, such as `current_id` and
 * component ranges, so each record can be read without the others. Nothing here resolves those
 * numbers.
 */
#include "records/plan_storage.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericValueSlotManifest*) {
  using R = GenericValueSlotManifest;
  // A value slot carries two ranges: its own place in the value storage and the range of its
  // current. Stops are exclusive: a slot with start 8 and dimension 4 has stop 12, and the next
  // slot can start at 12.
  static const RecordSpec spec = make_record_spec<R>("GenericValueSlotManifest", kManifestRecords, {
      field<&R::value_slot_id, Usize>("value_slot_id"),
      field<&R::current_id, Usize>("current_id"),
      field<&R::variant>("variant"),
      field<&R::component_start, Usize>("component_start"),
      field<&R::component_stop, Usize>("component_stop"),
      field<&R::dimension, Usize>("dimension"),
      field<&R::current_component_start, Usize>("current_component_start"),
      field<&R::current_component_stop, Usize>("current_component_stop"),
      field<&R::is_source>("is_source"),
      field<&R::applies_propagator>("applies_propagator"),
      field<&R::particle_id>("particle_id"),
      field<&R::external_mask>("external_mask"),
      field<&R::external_labels, ListOf<Usize>>("external_labels", Presence::Defaulted),
      field<&R::momentum_mask>("momentum_mask"),
      field<&R::chirality>("chirality"),
      field<&R::propagator>("propagator", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericValueStorageManifest*) {
  using R = GenericValueStorageManifest;
  // A missing `metadata_compacted` leaves the flag false. `value_slots` itself stays required,
  // even when the slots in it omit their labels.
  static const RecordSpec spec = make_record_spec<R>("GenericValueStorageManifest", kManifestRecords, {
      field<&R::component_count, Usize>("component_count"),
      field<&R::number_type>("number_type"),
      field<&R::metadata_compacted>("metadata_compacted", Presence::Defaulted),
      field<&R::value_slots>("value_slots"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericCurrentSlotManifest*) {
  using R = GenericCurrentSlotManifest;
  // `auxiliary_kind` is the one entry here with `Presence::Optional`, not `Defaulted`, matching
  // its `std::optional` member; the other omissible entries are plain members that start out
  // empty.
  static const RecordSpec spec = make_record_spec<R>("GenericCurrentSlotManifest", kManifestRecords, {
      field<&R::current_id, Usize>("current_id"),
      field<&R::component_start, Usize>("component_start"),
      field<&R::component_stop, Usize>("component_stop"),
      field<&R::dimension, Usize>("dimension"),
      field<&R::is_source>("is_source"),
      field<&R::particle_id>("particle_id"),
      field<&R::external_mask>("external_mask"),
      field<&R::external_labels, ListOf<Usize>>("external_labels", Presence::Defaulted),
      field<&R::helicity_ancestry>("helicity_ancestry", Presence::Defaulted),
      field<&R::chirality>("chirality"),
      field<&R::spin_state>("spin_state", Presence::Defaulted),
      field<&R::flavour_flow>("flavour_flow", Presence::Defaulted),
      field<&R::color_state>("color_state", Presence::Defaulted),
      field<&R::momentum_mask>("momentum_mask"),
      field<&R::auxiliary_kind>("auxiliary_kind", Presence::Optional),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericMomentumSlotManifest*) {
  using R = GenericMomentumSlotManifest;
  // Unlike in value and current slots, `external_labels` is required here, because the labels say
  // which momenta are summed. There is no dimension member, so the width comes from stop minus
  // start.
  static const RecordSpec spec = make_record_spec<R>("GenericMomentumSlotManifest", kManifestRecords, {
      field<&R::momentum_slot_id, Usize>("momentum_slot_id"),
      field<&R::momentum_mask>("momentum_mask"),
      field<&R::external_labels, ListOf<Usize>>("external_labels"),
      field<&R::component_start, Usize>("component_start"),
      field<&R::component_stop, Usize>("component_stop"),
      field<&R::real_valued>("real_valued"),
  });
  return spec;
}

}  // namespace trindle
