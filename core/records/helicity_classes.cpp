/*
 * Maps the JSON of selector domains, source-state mappings and replay classes onto their structs,
 * one static field table per record. The tables nest: a class holds members and a proof, and a
 * domain holds source states, so reading an outer record leads into the tables of the inner ones.
 * The pointer parameter is never read; its type alone picks the overload. No identifier is
 * compared with another here, so a record that reads well may still refer to something that does
 * not exist.
 */
#include "records/helicity_classes.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const HelicitySelectorSourceStateManifest*) {
  using R = HelicitySelectorSourceStateManifest;
  // `helicity` stays on the default signed codec because it can be negative, unlike the label
  // beside it.
  static const RecordSpec spec = make_record_spec<R>("HelicitySelectorSourceStateManifest", kManifestRecords, {
      field<&R::external_label, Usize>("external_label"),
      field<&R::helicity>("helicity"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicitySelectorDomainManifest*) {
  using R = HelicitySelectorDomainManifest;
  static const RecordSpec spec = make_record_spec<R>("HelicitySelectorDomainManifest", kManifestRecords, {
      field<&R::id, Usize>("id"),
      field<&R::complete>("complete"),
      field<&R::source_states>("source_states"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicityCurrentReplayMemberManifest*) {
  using R = HelicityCurrentReplayMemberManifest;
  // `factor` is an array of two numbers, real part first: [0, -1] makes the member minus i times
  // its representative.
  static const RecordSpec spec = make_record_spec<R>("HelicityCurrentReplayMemberManifest", kManifestRecords, {
      field<&R::current_id, Usize>("current_id"),
      field<&R::selector_domain_id, Usize>("selector_domain_id"),
      field<&R::factor>("factor"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicityRecurrenceClassManifest*) {
  using R = HelicityRecurrenceClassManifest;
  // `ListOf<Usize>` applies the size codec to the elements of the list; `members` needs no codec
  // named, since its element type has a table of its own.
  static const RecordSpec spec = make_record_spec<R>("HelicityRecurrenceClassManifest", kManifestRecords, {
      field<&R::class_id>("class_id"),
      field<&R::representative_current_id, Usize>("representative_current_id"),
      field<&R::external_labels, ListOf<Usize>>("external_labels"),
      field<&R::source_class>("source_class"),
      field<&R::members>("members"),
      field<&R::proof>("proof"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicitySourceStateMappingManifest*) {
  using R = HelicitySourceStateMappingManifest;
  // `spin_state` has no field table. It is read by `json_from_value` in helicity_proofs.cpp, so
  // both 1 and [1, -1] are accepted here.
  static const RecordSpec spec = make_record_spec<R>("HelicitySourceStateMappingManifest", kManifestRecords, {
      field<&R::current_id, Usize>("current_id"),
      field<&R::external_label, Usize>("external_label"),
      field<&R::helicity>("helicity"),
      field<&R::chirality>("chirality"),
      field<&R::spin_state>("spin_state"),
      field<&R::declared_state_index, Usize>("declared_state_index"),
      field<&R::selector_domain_id, Usize>("selector_domain_id"),
      field<&R::recurrence_class_id>("recurrence_class_id"),
      field<&R::representative_current_id, Usize>("representative_current_id"),
      field<&R::source_contract_digest>("source_contract_digest"),
      field<&R::factor>("factor"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicityAmplitudeReplayMemberManifest*) {
  using R = HelicityAmplitudeReplayMemberManifest;
  // A root lists several selector domains, where a current member names just one, hence the list
  // codec.
  static const RecordSpec spec = make_record_spec<R>("HelicityAmplitudeReplayMemberManifest", kManifestRecords, {
      field<&R::root_id, Usize>("root_id"),
      field<&R::selector_domain_ids, ListOf<Usize>>("selector_domain_ids"),
      field<&R::factor>("factor"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const HelicityAmplitudeReplayClassManifest*) {
  using R = HelicityAmplitudeReplayClassManifest;
  // `class_id` and `proof` are read independently; the digest inside the identifier is not matched
  // against the proof at this point.
  static const RecordSpec spec = make_record_spec<R>("HelicityAmplitudeReplayClassManifest", kManifestRecords, {
      field<&R::class_id>("class_id"),
      field<&R::representative_root_id, Usize>("representative_root_id"),
      field<&R::members>("members"),
      field<&R::proof>("proof"),
  });
  return spec;
}

}  // namespace trindle
