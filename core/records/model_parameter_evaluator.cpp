/*
 * Describes the evaluator record to the JSON reader and offers a direct entry point for reading an
 * optional one.
 */
#include "records/model_parameter_evaluator.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericModelParameterEvaluatorManifest*) {
  using E = GenericModelParameterEvaluatorManifest;
  static const RecordSpec spec = make_record_spec<E>("GenericModelParameterEvaluatorManifest", kManifestRecords, {
      field<&E::kind>("kind"),
      field<&E::required_runtime_capabilities>("required_runtime_capabilities", Presence::Defaulted),
      field<&E::input_parameter_indices, ListOf<Usize>>("input_parameter_indices"),
      field<&E::outputs>("outputs"),
      field<&E::evaluator>("evaluator"),
  });
  return spec;
}

// Naming the codec by the type of out selects the optional's reading, so a null yields none, where
// the plain record's codec would expect a record.
std::optional<GenericModelParameterEvaluatorManifest> GenericModelParameterEvaluatorManifest::deserialize(
    JsonTextReader& reader) {
  std::optional<GenericModelParameterEvaluatorManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

}  // namespace trindle
