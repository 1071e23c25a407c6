/*
 * Describes one fused arena stage in JSON and reads it from text as an optional value. The nested
 * bindings and leaves are described by their own specs.
 */
#include "records/plane_arena_stage.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const CompiledPlaneArenaStageManifest*) {
  using S = CompiledPlaneArenaStageManifest;
  static const RecordSpec spec = make_record_spec<S>("CompiledPlaneArenaStageManifest", kManifestRecords, {
      field<&S::schema_version>("schema_version"),
      field<&S::kind>("kind"),
      field<&S::application_abi>("application_abi"),
      field<&S::source_application_abi>("source_application_abi"),
      field<&S::element_layout>("element_layout"),
      field<&S::output_operation>("output_operation"),
      field<&S::output_factor>("output_factor"),
      field<&S::input_output_aliasing>("input_output_aliasing"),
      field<&S::output_output_aliasing>("output_output_aliasing"),
      field<&S::input_bindings>("input_bindings"),
      field<&S::output_bindings>("output_bindings"),
      field<&S::leaves>("leaves"),
  });
  return spec;
}

// Reads at the reader's current position; the caller must have placed it on the value.
std::optional<CompiledPlaneArenaStageManifest> CompiledPlaneArenaStageManifest::deserialize(JsonTextReader& reader) {
  std::optional<CompiledPlaneArenaStageManifest> out;
  // `decltype(out)` is the `std::optional` type, so the optional codec runs and can leave `out`
  // empty; naming the bare struct would demand a record here.
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

}  // namespace trindle
