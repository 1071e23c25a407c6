/*
 * Maps the plan summary and the references nested in it to JSON keys, one static spec per record
 * type, selected by the type of an unread pointer argument. The summary holds the container,
 * dispatch reference and process binding as members, so reading or writing a summary also depends
 * on the specs of those types. No value is judged here: a digest or path of the right JSON type
 * passes, and its meaning is left to the manifest checks.
 */
#include "recurrence/manifest/plan_summary.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const RecurrenceRuntimeContainer*) {
  using R = RecurrenceRuntimeContainer;
  // `size_bytes` with `sha256` and `unpacked_size_bytes` with `index_sha256` are separate entries
  // of the same types, so swapping two of them would still read without a type error in array form
  // while giving the values the wrong meaning.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRuntimeContainer", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::schema_version>("schema_version"),
      field<&R::storage_abi>("storage_abi"),
      field<&R::path>("path"),
      field<&R::plan_member_path>("plan_member_path"),
      field<&R::size_bytes>("size_bytes"),
      field<&R::sha256>("sha256"),
      field<&R::member_count>("member_count"),
      field<&R::unpacked_size_bytes>("unpacked_size_bytes"),
      field<&R::index_sha256>("index_sha256"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceHelicityDispatchReference*) {
  using R = RecurrenceHelicityDispatchReference;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceHelicityDispatchReference", kManifestRecords, {
      field<&R::abi>("abi"),
      field<&R::path>("path"),
      field<&R::size_bytes>("size_bytes"),
      field<&R::sha256>("sha256"),
      field<&R::base_runtime_layout_digest>("base_runtime_layout_digest"),
      field<&R::resolved_helicity_count>("resolved_helicity_count"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceProcessBinding*) {
  using R = RecurrenceProcessBinding;
  // `remap` and `process_support_words` are nested values, an inner record and an array of
  // integers; the remap's own fields are described where its type is defined, not here.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceProcessBinding", kManifestRecords, {
      field<&R::abi>("abi"),
      field<&R::process_id>("process_id"),
      field<&R::schedule_digest>("schedule_digest"),
      field<&R::native_schedule_semantic_digest>("native_schedule_semantic_digest"),
      field<&R::process_digest>("process_digest"),
      field<&R::process_semantic_digest>("process_semantic_digest"),
      field<&R::process_support_words>("process_support_words"),
      field<&R::remap>("remap"),
      field<&R::path>("path"),
      field<&R::size_bytes>("size_bytes"),
      field<&R::sha256>("sha256"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrencePlanSummary*) {
  using R = RecurrencePlanSummary;
  // `helicity_dispatch` is the one entry that may be missing, and its member is then an empty
  // optional. In array form it is the twelfth of fourteen elements, so a plan without a dispatch
  // holds null there to keep `process_binding` and `inspection_summary` at positions thirteen and
  // fourteen. Moving an entry therefore changes the array form, even though the object form would
  // still read.
  static const RecordSpec spec = make_record_spec<R>("RecurrencePlanSummary", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::builder_input_abi>("builder_input_abi"),
      field<&R::recurrence_plan_abi>("recurrence_plan_abi"),
      field<&R::runtime_layout_abi>("runtime_layout_abi"),
      field<&R::direct_template_abi>("direct_template_abi"),
      field<&R::direct_backend_abi>("direct_backend_abi"),
      field<&R::builder_input_sha256>("builder_input_sha256"),
      field<&R::prepared_kernel_pack_digest>("prepared_kernel_pack_digest"),
      field<&R::direct_template_catalog_digest>("direct_template_catalog_digest"),
      field<&R::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&R::runtime_schedule>("runtime_schedule"),
      field<&R::helicity_dispatch>("helicity_dispatch", Presence::OptionalDefaulted),
      field<&R::process_binding>("process_binding"),
      field<&R::inspection_summary>("inspection_summary"),
  });
  return spec;
}

}  // namespace trindle
