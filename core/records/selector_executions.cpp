/*
 * Describes the auxiliary executions and the recurrence counts to the JSON layer as tables that
 * pair a member with its key. Each overload of json_record_spec is chosen by the type of its
 * unnamed pointer, which it cannot read, and returns a table built on the first call and shared
 * from then on. The order of the entries is also the element order of a record's array form.
 */
#include "records/selector_executions.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const ColorSelectorExecutionManifest*) {
  using R = ColorSelectorExecutionManifest;
  static const RecordSpec spec = make_record_spec<R>("ColorSelectorExecutionManifest", kManifestRecords, {
      field<&R::materialized_sector_id>("materialized_sector_id"),
      field<&R::execution, OwnedExecutionManifest>("execution"),
  });
  // The table is a function-local static, so the returned reference stays valid after the call.
  return spec;
}

const RecordSpec& json_record_spec(const HelicitySelectorExecutionManifest*) {
  using R = HelicitySelectorExecutionManifest;
  static const RecordSpec spec = make_record_spec<R>("HelicitySelectorExecutionManifest", kManifestRecords, {
      field<&R::selector_domain_ids, ListOf<Usize>>("selector_domain_ids"),
      field<&R::schedule_mode>("schedule_mode", Presence::Defaulted),
      field<&R::execution, OwnedExecutionManifest>("execution"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicityRecurrenceProofCountsManifest*) {
  using R = HelicityRecurrenceProofCountsManifest;
  // The ten members share one type, so two swapped entries would still read without an error and
  // exchange their counts.
  static const RecordSpec spec = make_record_spec<R>("HelicityRecurrenceProofCountsManifest", kManifestRecords, {
      field<&R::recurrence_class_count, Usize>("recurrence_class_count"),
      field<&R::optimized_recurrence_class_count, Usize>("optimized_recurrence_class_count"),
      field<&R::optimized_current_count, Usize>("optimized_current_count"),
      field<&R::residual_current_count, Usize>("residual_current_count"),
      field<&R::amplitude_class_count, Usize>("amplitude_class_count"),
      field<&R::optimized_amplitude_class_count, Usize>("optimized_amplitude_class_count"),
      field<&R::residual_amplitude_count, Usize>("residual_amplitude_count"),
      field<&R::source_state_mapping_count, Usize>("source_state_mapping_count"),
      field<&R::physical_helicity_count, Usize>("physical_helicity_count"),
      field<&R::structural_zero_helicity_count, Usize>("structural_zero_helicity_count"),
  });
  return spec;
}

}  // namespace trindle
