#include "records/crossing_ir.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericCrossingIrManifest*) {
  using R = GenericCrossingIrManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericCrossingIrManifest", kManifestRecords, {
      field<&R::momentum_transform>("momentum_transform"),
      field<&R::helicity_factor>("helicity_factor"),
      field<&R::chirality_factor>("chirality_factor"),
      field<&R::spin_state_factor>("spin_state_factor"),
      field<&R::phase>("phase"),
  });
  return spec;
}

GenericCrossingIrManifest GenericCrossingIrManifest::deserialize_from_str(JsonTextReader& reader) {
  GenericCrossingIrManifest out;
  RecordCodec<GenericCrossingIrManifest>::read(reader, out);
  return out;
}

std::size_t GenericCrossingIrManifest::field_index(std::string_view key) {
  return lookup_field(json_record_spec(static_cast<const GenericCrossingIrManifest*>(nullptr)), key);
}

}  // namespace trindle
