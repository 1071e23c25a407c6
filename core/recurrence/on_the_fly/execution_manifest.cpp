/*
 * Ties the manifest's JSON keys to the members of its struct and parses a complete document
 * through that table.
 */
#include "recurrence/on_the_fly/execution_manifest.hpp"

#include "json/json_reader.hpp"
#include "json/record.hpp"

namespace trindle {

// The pointer argument is unnamed and unread; its type alone selects the overload.
const RecordSpec& json_record_spec(const OnTheFlyExecutionManifest*) {
  using R = OnTheFlyExecutionManifest;
  // Built on the first call and shared by reference afterwards. The order of the entries is part
  // of the format, because the array form is matched to them by position.
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyExecutionManifest", kArtifactRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::kind>("kind"),
      field<&R::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&R::process>("process"),
      field<&R::key>("key"),
      field<&R::color_accuracy>("color_accuracy"),
      field<&R::external_pdg_order>("external_pdg_order"),
      field<&R::kernel_pack>("kernel_pack"),
      field<&R::runtime_options>("runtime_options"),
      field<&R::selector_policy>("selector_policy"),
      field<&R::runtime_metadata>("runtime_metadata"),
      field<&R::runtime_container>("runtime_container"),
  });
  return spec;
}

OnTheFlyExecutionManifest read_on_the_fly_execution_manifest(std::string_view text) {
  return read_json_document<OnTheFlyExecutionManifest>(text);
}

}  // namespace trindle
