/*
 * Holds the field tables for an execution-set entry and for the graph summary, each built once on
 * first use and then shared.
 */
#include "records/execution_summary.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const ExecutionSetEntry*) {
  using R = ExecutionSetEntry;
  // A missing `required_runtime_capabilities` leaves the list empty, while the other two keys must
  // be present.
  static const RecordSpec spec = make_record_spec<R>("ExecutionSetEntry", kManifestRecords, {
      field<&R::process_id>("process_id"),
      field<&R::manifest_path>("manifest_path"),
      field<&R::required_runtime_capabilities>("required_runtime_capabilities", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ExecutionSummary*) {
  using R = ExecutionSummary;
  // The counts name `Usize` because their plain std::uint64_t type would otherwise pick the
  // default codec; a new count needs it too.
  static const RecordSpec spec = make_record_spec<R>("ExecutionSummary", kManifestRecords, {
      field<&R::current_count, Usize>("current_count"),
      field<&R::source_count, Usize>("source_count"),
      field<&R::interaction_count, Usize>("interaction_count"),
      field<&R::interaction_evaluation_count, Usize>("interaction_evaluation_count"),
      field<&R::amplitude_root_count, Usize>("amplitude_root_count"),
      field<&R::truncated>("truncated"),
  });
  return spec;
}

}  // namespace trindle
