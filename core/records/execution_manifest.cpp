#include "records/execution_manifest.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const CompiledColorContractionPayloadManifest*) {
  static const RecordSpec spec =
      make_record_spec<CompiledColorContractionPayloadManifest>("CompiledColorContractionPayloadManifest", kManifestRecords, {
          field<&CompiledColorContractionPayloadManifest::path>("path"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const ExecutionManifest*) {
  static const RecordSpec spec = make_record_spec<ExecutionManifest>("ExecutionManifest", kManifestRecords, {
      field<&ExecutionManifest::schema_version>("schema_version"),
      field<&ExecutionManifest::kind>("kind"),
      field<&ExecutionManifest::required_runtime_capabilities>("required_runtime_capabilities", Presence::Defaulted),
      field<&ExecutionManifest::process>("process"),
      field<&ExecutionManifest::key>("key"),
      field<&ExecutionManifest::color_accuracy>("color_accuracy"),
      field<&ExecutionManifest::external_pdg_order>("external_pdg_order"),
      field<&ExecutionManifest::compiled>("compiled"),
      field<&ExecutionManifest::dag_summary>("dag_summary"),
      field<&ExecutionManifest::materialization_census>("materialization_census"),
      field<&ExecutionManifest::runtime_schema>("runtime_schema"),
      field<&ExecutionManifest::color_contraction_payload>("color_contraction_payload", Presence::OptionalDefaulted),
      field<&ExecutionManifest::physics_reduction>("physics_reduction", Presence::OptionalDefaulted),
      field<&ExecutionManifest::helicity_sum_execution, OptionalOwnedExecutionManifest>("helicity_sum_execution",
                                                                                        Presence::OptionalDefaulted),
      field<&ExecutionManifest::helicity_selector_executions>("helicity_selector_executions", Presence::Defaulted),
      field<&ExecutionManifest::color_selector_executions>("color_selector_executions", Presence::Defaulted),
  });
  return spec;
}

void OwnedExecutionManifest::read(JsonTextReader& reader, value_type& out) {
  auto manifest = std::make_unique<ExecutionManifest>();
  RecordCodec<ExecutionManifest>::read(reader, *manifest);
  out = std::move(manifest);
}

void OwnedExecutionManifest::read(const JsonValue& value, JsonValueContext& context, value_type& out) {
  auto manifest = std::make_unique<ExecutionManifest>();
  RecordCodec<ExecutionManifest>::read(value, context, *manifest);
  out = std::move(manifest);
}

void OptionalOwnedExecutionManifest::read(JsonTextReader& reader, value_type& out) {
  if (reader.peek() == 'n') {
    reader.read_null();
    out.reset();
    return;
  }
  OwnedExecutionManifest::read(reader, out);
}

void OptionalOwnedExecutionManifest::read(const JsonValue& value, JsonValueContext& context, value_type& out) {
  if (value.is_null()) {
    out.reset();
    return;
  }
  OwnedExecutionManifest::read(value, context, out);
}

std::optional<CompiledColorContractionPayloadManifest> CompiledColorContractionPayloadManifest::deserialize(
    JsonTextReader& reader) {
  std::optional<CompiledColorContractionPayloadManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

ExecutionManifest ExecutionManifest::deserialize(JsonTextReader& reader) {
  ExecutionManifest out;
  RecordCodec<ExecutionManifest>::read(reader, out);
  return out;
}

}  // namespace trindle
