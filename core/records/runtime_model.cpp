/*
 * Describes the runtime model, its normalization and the gauge names as tables for the JSON
 * reader, and reads an optional value of each type from a reader's position. The tables are local
 * statics, so the returned references stay valid after the call.
 */
#include "records/runtime_model.hpp"

#include "json/record.hpp"

namespace trindle {

const EnumSpec& json_enum_spec(const Gauge*) {
  // Texts are tied to enumerators by position alone, so this order must follow the declaration of
  // `Gauge`; "de-donder", for example, is ordinal 2.
  static const EnumSpec spec =
      make_enum_spec("Gauge", {"feynman", "unitary", "de-donder", "fierz-pauli", "model-supplied"});
  return spec;
}

std::optional<Gauge> deserialize_optional_gauge(JsonTextReader& reader) {
  std::optional<Gauge> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

const RecordSpec& json_record_spec(const GenericRuntimeModelManifest*) {
  // `particles` may be left off, so a model without it is still a model, distinct from an empty
  // optional.
  static const RecordSpec spec = make_record_spec<GenericRuntimeModelManifest>("GenericRuntimeModelManifest", kManifestRecords, {
      field<&GenericRuntimeModelManifest::particles>("particles", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericRuntimeNormalizationManifest*) {
  using N = GenericRuntimeNormalizationManifest;
  // No field is required here; the two coupling powers are read as sizes, unlike the four factors.
  static const RecordSpec spec = make_record_spec<N>("GenericRuntimeNormalizationManifest", kManifestRecords, {
      field<&N::color_factor>("color_factor", Presence::Defaulted),
      field<&N::global_coupling_factor>("global_coupling_factor", Presence::Defaulted),
      field<&N::average_factor>("average_factor", Presence::Defaulted),
      field<&N::identical_factor>("identical_factor", Presence::Defaulted),
      field<&N::qcd_coupling_power, Usize>("qcd_coupling_power", Presence::Defaulted),
      field<&N::electroweak_coupling_power, Usize>("electroweak_coupling_power", Presence::Defaulted),
  });
  return spec;
}

std::optional<GenericRuntimeModelManifest> GenericRuntimeModelManifest::deserialize(JsonTextReader& reader) {
  // Starts empty; `decltype(out)` selects the codec of the optional, not of the bare record, so
  // absence can be expressed.
  std::optional<GenericRuntimeModelManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

std::optional<GenericRuntimeNormalizationManifest> GenericRuntimeNormalizationManifest::deserialize(
    JsonTextReader& reader) {
  std::optional<GenericRuntimeNormalizationManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

}  // namespace trindle
