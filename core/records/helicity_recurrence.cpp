/*
 * Describes the helicity recurrence and its optional materialization to the record reader, and
 * offers an entry point for reading either one where null may stand in its place. The recurrence
 * table refers to the materialization as its last field, so one read of a recurrence fills both.
 * The entry points add no checks of their own: they hand an empty optional to the default codec
 * and return what it leaves there.
 */
#include "records/helicity_recurrence.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const HelicityRecurrenceMaterializationManifest*) {
  using M = HelicityRecurrenceMaterializationManifest;
  // When `strategy` is missing, the member keeps its initializer, `Quotient`; changing that
  // initializer would change how such manifests are read. `contract_version` is a 32-bit version
  // and not a size, so it takes no `Usize`.
  static const RecordSpec spec = make_record_spec<M>("HelicityRecurrenceMaterializationManifest", kManifestRecords, {
      field<&M::kind>("kind"),
      field<&M::contract_version>("contract_version"),
      field<&M::strategy>("strategy", Presence::Defaulted),
      field<&M::proof_current_count, Usize>("proof_current_count"),
      field<&M::proof_root_count, Usize>("proof_root_count"),
      field<&M::materialized_current_count, Usize>("materialized_current_count"),
      field<&M::materialized_root_count, Usize>("materialized_root_count"),
      field<&M::proof_to_materialized_current, ListOf<Usize>>("proof_to_materialized_current"),
      field<&M::source_routes>("source_routes"),
      field<&M::amplitude_routes>("amplitude_routes"),
      field<&M::selector_schedules>("selector_schedules"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicityRecurrenceManifest*) {
  using M = HelicityRecurrenceManifest;
  // `materialization` is the one field that may be missing or null, and both give an empty
  // optional. Keep it last: in the array form only trailing fields can be left off.
  static const RecordSpec spec = make_record_spec<M>("HelicityRecurrenceManifest", kManifestRecords, {
      field<&M::kind>("kind"),
      field<&M::contract_version>("contract_version"),
      field<&M::proof_algorithm>("proof_algorithm"),
      field<&M::current_count, Usize>("current_count"),
      field<&M::amplitude_root_count, Usize>("amplitude_root_count"),
      field<&M::proof_counts>("proof_counts"),
      field<&M::selector_domains>("selector_domains"),
      field<&M::source_state_mappings>("source_state_mappings"),
      field<&M::recurrence_classes>("recurrence_classes"),
      field<&M::amplitude_classes>("amplitude_classes"),
      field<&M::residual_current_ids, ListOf<Usize>>("residual_current_ids"),
      field<&M::residual_root_ids, ListOf<Usize>>("residual_root_ids"),
      field<&M::structural_zero_selector_domain_ids, ListOf<Usize>>("structural_zero_selector_domain_ids"),
      field<&M::diagnostics>("diagnostics"),
      field<&M::materialization>("materialization", Presence::OptionalDefaulted),
  });
  return spec;
}

std::optional<HelicityRecurrenceMaterializationManifest> HelicityRecurrenceMaterializationManifest::deserialize(
    JsonTextReader& reader) {
  std::optional<HelicityRecurrenceMaterializationManifest> out;
  // The codec is chosen for the optional type, not for the record inside it, because that is what
  // lets null through as an empty result.
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

std::optional<HelicityRecurrenceManifest> HelicityRecurrenceManifest::deserialize(JsonTextReader& reader) {
  std::optional<HelicityRecurrenceManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

}  // namespace trindle
