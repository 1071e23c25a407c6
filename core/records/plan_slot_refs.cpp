/*
 * Describes how two kinds of slot reference are laid out in JSON, by binding struct members to
 * member names in a spec that is built once and then shared.
 */
#include "records/plan_slot_refs.hpp"

#include "json/record.hpp"

namespace trindle {

// The pointer is unnamed and never read; its type alone picks the overload, so a caller needs no
// instance.
const RecordSpec& json_record_spec(const GenericSlotRefManifest*) {
  using R = GenericSlotRefManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericSlotRefManifest", kManifestRecords, {
      field<&R::current_id, Usize>("current_id"),
      field<&R::component_start, Usize>("component_start"),
      field<&R::component_stop, Usize>("component_stop"),
      field<&R::dimension, Usize>("dimension"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericValueSlotRefManifest*) {
  using R = GenericValueSlotRefManifest;
  // No entry carries a `Presence` argument, whereas the optional entries of the other plan records
  // do.
  static const RecordSpec spec = make_record_spec<R>("GenericValueSlotRefManifest", kManifestRecords, {
      field<&R::value_slot_id, Usize>("value_slot_id"),
      field<&R::current_id, Usize>("current_id"),
      field<&R::variant>("variant"),
      field<&R::component_start, Usize>("component_start"),
      field<&R::component_stop, Usize>("component_stop"),
      field<&R::dimension, Usize>("dimension"),
  });
  return spec;
}

}  // namespace trindle
