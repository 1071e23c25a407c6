/*
 * Lays out the header of the stage evaluators for the JSON layer and reads it from a token stream.
 * json_record_spec supplies the field table, and deserialize reads a record or a null at the
 * reader's position.
 */
#include "records/stage_artifacts.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericStageEvaluatorArtifactsManifest*) {
  using A = GenericStageEvaluatorArtifactsManifest;
  // The last entry, `amplitude_stage`, is required, so the array form cannot make use of the
  // defaults: it needs all thirteen elements, with null in element 3 when there is no message.
  // Only the object form can leave members out.
  static const RecordSpec spec = make_record_spec<A>("GenericStageEvaluatorArtifactsManifest", kManifestRecords, {
      field<&A::kind>("kind"),
      field<&A::required_runtime_capabilities>("required_runtime_capabilities", Presence::Defaulted),
      field<&A::runtime_available>("runtime_available"),
      field<&A::runtime_unavailable_message>("runtime_unavailable_message", Presence::OptionalDefaulted),
      field<&A::parameter_count, Usize>("parameter_count"),
      field<&A::value_parameter_count, Usize>("value_parameter_count"),
      field<&A::momentum_parameter_count, Usize>("momentum_parameter_count"),
      field<&A::model_parameter_count, Usize>("model_parameter_count", Presence::Defaulted),
      field<&A::real_valued_inputs, ListOf<Usize>>("real_valued_inputs"),
      field<&A::parameter_layout>("parameter_layout"),
      field<&A::stage_count, Usize>("stage_count"),
      field<&A::stages>("stages"),
      field<&A::amplitude_stage>("amplitude_stage"),
  });
  return spec;
}

std::optional<GenericStageEvaluatorArtifactsManifest> GenericStageEvaluatorArtifactsManifest::deserialize(
    JsonTextReader& reader) {
  std::optional<GenericStageEvaluatorArtifactsManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

}  // namespace trindle
