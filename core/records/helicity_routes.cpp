/*
 * Supplies the field tables for the three records that drive a materialized recurrence: source
 * routes, amplitude routes and selector schedules. They share selector domain identifiers, which
 * are read here as plain sizes and not resolved. Each table is a static built on first use.
 */
#include "records/helicity_routes.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const HelicityMaterializedSourceRouteManifest*) {
  using R = HelicityMaterializedSourceRouteManifest;
  // These identifiers count materialized currents, not those of the proof, so they are not
  // interchangeable with `current_id` in the source-state mappings.
  static const RecordSpec spec = make_record_spec<R>("HelicityMaterializedSourceRouteManifest", kManifestRecords, {
      field<&R::materialized_current_id, Usize>("materialized_current_id"),
      field<&R::external_label, Usize>("external_label"),
      field<&R::helicity>("helicity"),
      field<&R::chirality>("chirality"),
      field<&R::spin_state>("spin_state"),
      field<&R::declared_state_index, Usize>("declared_state_index"),
      field<&R::selector_domain_id, Usize>("selector_domain_id"),
      field<&R::factor>("factor"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicityMaterializedAmplitudeRouteManifest*) {
  using R = HelicityMaterializedAmplitudeRouteManifest;
  // `residual` has to be written out even when false, since no entry here is marked as optional.
  static const RecordSpec spec = make_record_spec<R>("HelicityMaterializedAmplitudeRouteManifest", kManifestRecords, {
      field<&R::materialized_root_id, Usize>("materialized_root_id"),
      field<&R::selector_domain_ids, ListOf<Usize>>("selector_domain_ids"),
      field<&R::factor>("factor"),
      field<&R::residual>("residual"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicityMaterializedSelectorScheduleManifest*) {
  using R = HelicityMaterializedSelectorScheduleManifest;
  // A schedule with nothing active still needs both lists, written as [], and its
  // `structural_zero` flag is not derived from them.
  static const RecordSpec spec = make_record_spec<R>("HelicityMaterializedSelectorScheduleManifest", kManifestRecords, {
      field<&R::selector_domain_id, Usize>("selector_domain_id"),
      field<&R::active_current_ids, ListOf<Usize>>("active_current_ids"),
      field<&R::active_root_ids, ListOf<Usize>>("active_root_ids"),
      field<&R::structural_zero>("structural_zero"),
  });
  return spec;
}

}  // namespace trindle
