#include "records/color_contraction.hpp"

#include "json/record.hpp"

namespace trindle {

// The tag is matched as it is met while the rest of the block is read ahead, so that a bad,
// repeated or ill-typed tag is reported where it stands.
const UnionSpec& json_union_spec(const GenericFactorizedColorContractionBlockManifest*) {
  static const UnionSpec spec = [] {
    UnionSpec made = make_union_spec<GenericFactorizedColorContractionBlockManifest>(
        "GenericFactorizedColorContractionBlockManifest", "kind", kManifestRecords,
        {"klein-four-walsh", "elementary-abelian-walsh"});
    made.tag_checked_in_place = true;
    return made;
  }();
  return spec;
}

const RecordSpec& json_record_spec(const GenericRepeatedColorContractionBlockManifest*) {
  using B = GenericRepeatedColorContractionBlockManifest;
  static const RecordSpec spec = make_record_spec<B>("GenericRepeatedColorContractionBlockManifest", kManifestRecords, {
      field<&B::component_count, Usize>("component_count"),
      field<&B::component_group_ids>("component_group_ids"),
      field<&B::entries>("entries"),
      field<&B::factorized_block>("factorized_block", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericColorContractionManifest*) {
  using C = GenericColorContractionManifest;
  static const RecordSpec spec = make_record_spec<C>("GenericColorContractionManifest", kManifestRecords, {
      field<&C::supported>("supported"),
      field<&C::reason>("reason", Presence::OptionalDefaulted),
      field<&C::group_count, Usize>("group_count"),
      field<&C::includes_color_factor>("includes_color_factor", Presence::Defaulted),
      field<&C::entries>("entries"),
      field<&C::repeated_block>("repeated_block", Presence::OptionalDefaulted),
  });
  return spec;
}

std::optional<GenericFactorizedColorContractionBlockManifest> deserialize_factorized_color_contraction_block(
    JsonTextReader& reader) {
  std::optional<GenericFactorizedColorContractionBlockManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

std::optional<GenericRepeatedColorContractionBlockManifest> GenericRepeatedColorContractionBlockManifest::deserialize(
    JsonTextReader& reader) {
  std::optional<GenericRepeatedColorContractionBlockManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

std::optional<GenericColorContractionManifest> GenericColorContractionManifest::deserialize(JsonTextReader& reader) {
  std::optional<GenericColorContractionManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

}  // namespace trindle
