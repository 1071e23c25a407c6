#include "records/contraction_records.hpp"

#include <algorithm>

#include "json/record.hpp"

namespace trindle {
namespace {
constexpr std::string_view kQuadruple = "an array of length 4";
}  // namespace

void IndexQuadrupleCodec::read(JsonTextReader& reader, value_type& out) {
  if (reader.peek() != '[') reader.fail_invalid_type(kQuadruple, reader.null_text());
  reader.begin_array();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!reader.next_element(i == 0)) reader.fail_at(reader.offset() - 1, msg_invalid_length(i, kQuadruple));
    Usize::read(reader, out[i]);
  }
  if (reader.next_element(false)) reader.fail("trailing characters");
}

void IndexQuadrupleCodec::read(const JsonValue& value, JsonValueContext& context, value_type& out) {
  if (!value.is_array()) fail_value_type(value, context, kQuadruple);
  // Entries are read in order, as from text: a bad entry fails before a short array does.
  const JsonArray& elements = value.as_array();
  const std::size_t present = std::min(elements.size(), out.size());
  for (std::size_t i = 0; i < present; ++i) Usize::read(elements[i], context, out[i]);
  if (elements.size() < out.size()) throw JsonReadError(msg_invalid_length(elements.size(), kQuadruple));
  if (elements.size() > out.size()) fail_surplus_elements(context, elements.size(), out.size());
}

const RecordSpec& json_record_spec(const GenericColorContractionEntryManifest*) {
  using R = GenericColorContractionEntryManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericColorContractionEntryManifest", kManifestRecords, {
      field<&R::left_group_id>("left_group_id"),
      field<&R::right_group_id>("right_group_id"),
      field<&R::weight>("weight"),
      field<&R::symmetry_factor>("symmetry_factor", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericRepeatedColorContractionEntryManifest*) {
  using R = GenericRepeatedColorContractionEntryManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericRepeatedColorContractionEntryManifest", kManifestRecords, {
      field<&R::left_group_index, Usize>("left_group_index"),
      field<&R::right_group_index, Usize>("right_group_index"),
      field<&R::weight>("weight"),
      field<&R::symmetry_factor>("symmetry_factor", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const KleinFourWalshColorBlockManifest*) {
  using R = KleinFourWalshColorBlockManifest;
  static const RecordSpec spec = make_variant_spec_untyped(
      "GenericFactorizedColorContractionBlockManifest::KleinFourWalsh", kManifestRecords, {
          field<&R::cosets, ListOf<IndexQuadrupleCodec>>("cosets"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const ElementaryAbelianWalshColorBlockManifest*) {
  using R = ElementaryAbelianWalshColorBlockManifest;
  static const RecordSpec spec = make_variant_spec_untyped(
      "GenericFactorizedColorContractionBlockManifest::ElementaryAbelianWalsh", kManifestRecords, {
          field<&R::rank, Usize>("rank"),
          field<&R::cosets, ListOf<ListOf<Usize>>>("cosets"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const GenericColorTopologyReplayPhysicalGroupManifest*) {
  using R = GenericColorTopologyReplayPhysicalGroupManifest;
  static const RecordSpec spec =
      make_record_spec<R>("GenericColorTopologyReplayPhysicalGroupManifest", kManifestRecords, {
          field<&R::group_id>("group_id"),
          field<&R::helicities>("helicities"),
          field<&R::color_sector_id>("color_sector_id"),
          field<&R::color_word, ListOf<Usize>>("color_word"),
          field<&R::helicity_weight>("helicity_weight"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const GenericColorTopologyReplayGroupRouteManifest*) {
  using R = GenericColorTopologyReplayGroupRouteManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericColorTopologyReplayGroupRouteManifest", kManifestRecords, {
      field<&R::source_group_id>("source_group_id"),
      field<&R::target_group_id>("target_group_id"),
      field<&R::factor>("factor"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericColorTopologyReplayMappingManifest*) {
  using R = GenericColorTopologyReplayMappingManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericColorTopologyReplayMappingManifest", kManifestRecords, {
      field<&R::label_permutation>("label_permutation"),
      field<&R::group_routes>("group_routes"),
  });
  return spec;
}

}  // namespace trindle
