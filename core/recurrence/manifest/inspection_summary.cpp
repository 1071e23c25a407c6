/*
 * Tells the JSON record layer how the inspection summary, its nested records and its two enums are
 * spelled in a manifest. Each spec function takes an unnamed pointer that it cannot read: the
 * pointer's type picks the overload, so a spec can be fetched without an object. The spec is built
 * on the first call and handed out by reference from then on. The root record at the end names the
 * smaller records as members, so a read of the summary runs down through their specs. Rules that
 * compare values with each other lie outside these tables, in the check functions that run after
 * parsing.
 */
#include "recurrence/manifest/inspection_summary.hpp"

#include "json/record.hpp"

namespace trindle {

// The two texts are paired with the enumerators by position, since no enumerator is passed along:
// the first stands for SelectorActiveMaxV1 (0), the second for PersistedArenaV1 (1). Reordering
// either list alone would silently swap the meaning of stored manifests.
const EnumSpec& json_enum_spec(const RecurrenceCacheFootprintPolicy*) {
  // A function-local static is initialised once, even when several threads make the first call
  // together, and lives until program exit, so callers may keep the returned reference.
  static const EnumSpec spec =
      make_enum_spec("RecurrenceCacheFootprintPolicy", {"selector-active-max-v1", "persisted-arena-v1"});
  return spec;
}

// One text for one enumerator, value 0. A further counting rule needs a new enumerator and its
// text at the same position in both lists.
const EnumSpec& json_enum_spec(const RecurrencePeakContributionCountSemantics*) {
  static const EnumSpec spec =
      make_enum_spec("RecurrencePeakContributionCountSemantics", {"resident-pending-contributions-v1"});
  return spec;
}

// None of the ten counters is marked optional, so a manifest has to give them all. Three of them,
// current_count, contribution_count and closure_term_count, are later compared with the recurrence
// summary by parse_recurrence_execution_manifest.
const RecordSpec& json_record_spec(const RecurrenceScheduleSummary*) {
  using R = RecurrenceScheduleSummary;
  // The member pointer is checked by the compiler but the key text beside it is not: a misspelt
  // key still builds and changes the accepted format. The list follows the member order of the
  // struct, and since the array form has no keys, moving an entry would change which element fills
  // which member.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceScheduleSummary", kManifestRecords, {
      field<&R::current_count>("current_count"),
      field<&R::source_row_count>("source_row_count"),
      field<&R::contribution_count>("contribution_count"),
      field<&R::finalization_count>("finalization_count"),
      field<&R::amplitude_destination_count>("amplitude_destination_count"),
      field<&R::closure_term_count>("closure_term_count"),
      field<&R::replay_target_count>("replay_target_count"),
      field<&R::retained_helicity_count>("retained_helicity_count"),
      field<&R::resolved_helicity_count>("resolved_helicity_count"),
      field<&R::exact_factor_count>("exact_factor_count"),
  });
  return spec;
}

// The optional policy is the sixth of ten entries, not the last. In the array form its place must
// therefore be held by null when there is no policy, or the four byte and row-group figures after
// it would shift by one.
const RecordSpec& json_record_spec(const RecurrenceDirectArenaSummary*) {
  using R = RecurrenceDirectArenaSummary;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceDirectArenaSummary", kManifestRecords, {
      field<&R::semantic_component_count>("semantic_component_count"),
      field<&R::current_arena_components>("current_arena_components"),
      field<&R::arena_component_reuse_count>("arena_component_reuse_count"),
      field<&R::momentum_form_count>("momentum_form_count"),
      field<&R::selector_domain_count>("selector_domain_count"),
      field<&R::cache_footprint_policy>("cache_footprint_policy", Presence::Optional),
      field<&R::row_group_count>("row_group_count"),
      field<&R::packed_input_bytes>("packed_input_bytes"),
      field<&R::packed_output_bytes>("packed_output_bytes"),
      field<&R::scatter_bytes>("scatter_bytes"),
  });
  return spec;
}

// The semantics tag is optional and follows the count it qualifies, so a manifest without it still
// reads. The two ratios are the only floating-point members; they are read as stored and not
// computed from the peaks here.
const RecordSpec& json_record_spec(const RecurrenceConstructionSummary*) {
  using R = RecurrenceConstructionSummary;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceConstructionSummary", kManifestRecords, {
      field<&R::peak_current_count>("peak_current_count"),
      field<&R::peak_contribution_count>("peak_contribution_count"),
      field<&R::peak_contribution_count_semantics>("peak_contribution_count_semantics", Presence::Optional),
      field<&R::peak_dynamic_color_state_count>("peak_dynamic_color_state_count"),
      field<&R::color_target_prune_count>("color_target_prune_count"),
      field<&R::candidate_parent_pair_count>("candidate_parent_pair_count"),
      field<&R::peak_to_final_current_ratio>("peak_to_final_current_ratio"),
      field<&R::peak_to_final_contribution_ratio>("peak_to_final_contribution_ratio"),
  });
  return spec;
}

// The digest is read as plain text, so its length and alphabet are not settled by this spec. The
// two sizes share one type, which means that swapping their keys would still compile.
const RecordSpec& json_record_spec(const RecurrenceRuntimeContainerMember*) {
  using R = RecurrenceRuntimeContainerMember;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRuntimeContainerMember", kManifestRecords, {
      field<&R::path>("path"),
      field<&R::size_bytes>("size_bytes"),
      field<&R::sha256>("sha256"),
      field<&R::container_size_bytes>("container_size_bytes"),
  });
  return spec;
}

// All six members are needed once the certificate is present. Whether it may be missing altogether
// is decided by the owner, which marks the whole record optional.
const RecordSpec& json_record_spec(const RecurrenceColorProjectionCertificate*) {
  using R = RecurrenceColorProjectionCertificate;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceColorProjectionCertificate", kManifestRecords, {
      field<&R::path>("path"),
      field<&R::schema_version>("schema_version"),
      field<&R::proof_kind>("proof_kind"),
      field<&R::publishable>("publishable"),
      field<&R::size_bytes>("size_bytes"),
      field<&R::sha256>("sha256"),
  });
  return spec;
}

// These seven keys recur in RecurrenceSelectorRepresentative, in the same relative order. The key
// here is closure_count, while the schedule uses closure_term_count, so the two records cannot
// share one field list.
const RecordSpec& json_record_spec(const RecurrenceSelectorPersistedUnion*) {
  using R = RecurrenceSelectorPersistedUnion;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceSelectorPersistedUnion", kManifestRecords, {
      field<&R::current_count>("current_count"),
      field<&R::semantic_component_count>("semantic_component_count"),
      field<&R::source_row_count>("source_row_count"),
      field<&R::contribution_count>("contribution_count"),
      field<&R::finalization_count>("finalization_count"),
      field<&R::closure_count>("closure_count"),
      field<&R::row_count>("row_count"),
  });
  return spec;
}

// Holds the seven counters of the persisted union plus three of its own: the sector id, the public
// flow count and the amplitude destination count. A counter added to one of the two records
// usually has to be weighed for the other.
const RecordSpec& json_record_spec(const RecurrenceSelectorRepresentative*) {
  using R = RecurrenceSelectorRepresentative;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceSelectorRepresentative", kManifestRecords, {
      field<&R::representative_sector_id>("representative_sector_id"),
      field<&R::public_flow_count>("public_flow_count"),
      field<&R::current_count>("current_count"),
      field<&R::semantic_component_count>("semantic_component_count"),
      field<&R::source_row_count>("source_row_count"),
      field<&R::contribution_count>("contribution_count"),
      field<&R::finalization_count>("finalization_count"),
      field<&R::closure_count>("closure_count"),
      field<&R::amplitude_destination_count>("amplitude_destination_count"),
      field<&R::row_count>("row_count"),
  });
  return spec;
}

// Nests one record and one list of records, so its accepted form also depends on the two specs
// above; a change to either alters what this certificate reads.
const RecordSpec& json_record_spec(const RecurrenceSelectorWorkCertificate*) {
  using R = RecurrenceSelectorWorkCertificate;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceSelectorWorkCertificate", kManifestRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::binding>("binding"),
      field<&R::persisted_union>("persisted_union"),
      field<&R::representatives>("representatives"),
  });
  return spec;
}

// The sector and resolved-helicity counts repeat figures held by the enclosing summary. Reading
// does not compare them; check_structural_zero_sector_certificate takes the outer values as
// arguments for that.
const RecordSpec& json_record_spec(const RecurrenceStructuralZeroPhysicalSectorCertificate*) {
  using R = RecurrenceStructuralZeroPhysicalSectorCertificate;
  static const RecordSpec spec =
      make_record_spec<R>("RecurrenceStructuralZeroPhysicalSectorCertificate", kManifestRecords, {
          field<&R::proof_kind>("proof_kind"),
          field<&R::semantic_digest>("semantic_digest"),
          field<&R::sector_count>("sector_count"),
          field<&R::resolved_helicity_count>("resolved_helicity_count"),
          field<&R::certified_structural_zero_sector_count>("certified_structural_zero_sector_count"),
      });
  return spec;
}

// Reads from the caller's reader, so the reader has to stand at the list when this is called.
// Nothing is caught here, so a read error goes straight to the caller.
std::vector<RecurrenceSelectorRepresentative> deserialize_selector_representatives(JsonTextReader& reader) {
  return read_json_list<RecurrenceSelectorRepresentative>(reader);
}

// Four of the 22 members are optional: the three certificates and the relation discovery. Timings
// are required although they come last. A new member needs an entry here as well as in the struct,
// since nothing ties the two lists together at compile time.
const RecordSpec& json_record_spec(const RecurrenceInspectionSummary*) {
  using R = RecurrenceInspectionSummary;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceInspectionSummary", kManifestRecords, {
      field<&R::execution_mode>("execution_mode"),
      field<&R::recurrence_plan_abi>("recurrence_plan_abi"),
      field<&R::runtime_layout_abi>("runtime_layout_abi"),
      field<&R::direct_template_abi>("direct_template_abi"),
      field<&R::process_id>("process_id"),
      field<&R::lc_flow_layout>("lc_flow_layout"),
      field<&R::parameter_count>("parameter_count"),
      field<&R::sector_count>("sector_count"),
      field<&R::prepared_kernel_count>("prepared_kernel_count"),
      field<&R::direct_executor_count>("direct_executor_count"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::schedule_digest>("schedule_digest"),
      field<&R::runtime_layout_digest>("runtime_layout_digest"),
      field<&R::schedule>("schedule"),
      field<&R::selector_work_certificate>("selector_work_certificate", Presence::Optional),
      field<&R::construction>("construction"),
      field<&R::direct_arena>("direct_arena"),
      field<&R::runtime_container_member>("runtime_container_member"),
      field<&R::color_projection_certificate>("color_projection_certificate", Presence::Optional),
      field<&R::relation_discovery>("relation_discovery", Presence::Optional),
      field<&R::structural_zero_physical_sector_certificate>("structural_zero_physical_sector_certificate",
                                                             Presence::Optional),
      field<&R::generation_timings_seconds>("generation_timings_seconds"),
  });
  return spec;
}

}  // namespace trindle
