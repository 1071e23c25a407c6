/*
 * Supplies the field tables of the replay proof, the two replay contracts and the amplitude-level
 * gather, and reads each of them from a token stream. The deserialize methods share one pattern:
 * they hand an empty optional to its codec and return what it holds afterwards. Values pass
 * through without being related to each other; for the two contracts that happens later, in the
 * loaders that build a LcTopologyReplayContract.
 */
#include "records/topology_replay.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const LcTopologyReplayProofManifest*) {
  using P = LcTopologyReplayProofManifest;
  // A proof without algorithm or digest reads here, and check_lc_topology_replay_proof turns it
  // down when a version 2 contract is loaded.
  static const RecordSpec spec = make_record_spec<P>("LcTopologyReplayProofManifest", kManifestRecords, {
      field<&P::status>("status", Presence::Defaulted),
      field<&P::algorithm>("algorithm", Presence::OptionalDefaulted),
      field<&P::digest>("digest", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const LcTopologyReplayManifest*) {
  using M = LcTopologyReplayManifest;
  // A left-out version stays absent instead of becoming a number. The leading-colour loader then
  // takes it as 1, while the colour loader refuses it in an enabled contract.
  static const RecordSpec spec = make_record_spec<M>("LcTopologyReplayManifest", kManifestRecords, {
      field<&M::enabled>("enabled", Presence::Defaulted),
      field<&M::mode>("mode", Presence::Defaulted),
      field<&M::contract_version>("contract_version", Presence::OptionalDefaulted),
      field<&M::physical_sector_count, OptionalOf<Usize>>("physical_sector_count", Presence::OptionalDefaulted),
      field<&M::replayed_sector_count, Usize>("replayed_sector_count", Presence::Defaulted),
      field<&M::materialized_sector_ids>("materialized_sector_ids", Presence::Defaulted),
      field<&M::residual_sector_ids>("residual_sector_ids", Presence::Defaulted),
      field<&M::groups>("groups", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ColorTopologyReplayManifest*) {
  using M = ColorTopologyReplayManifest;
  // `color_accuracy` is element 3, which moves everything after it one place on from the
  // leading-colour table: `physical_sector_count` is element 4 here and element 3 there.
  static const RecordSpec spec = make_record_spec<M>("ColorTopologyReplayManifest", kManifestRecords, {
      field<&M::enabled>("enabled", Presence::Defaulted),
      field<&M::mode>("mode", Presence::Defaulted),
      field<&M::contract_version>("contract_version", Presence::OptionalDefaulted),
      field<&M::color_accuracy>("color_accuracy", Presence::Defaulted),
      field<&M::physical_sector_count, OptionalOf<Usize>>("physical_sector_count", Presence::OptionalDefaulted),
      field<&M::replayed_sector_count, Usize>("replayed_sector_count", Presence::Defaulted),
      field<&M::materialized_sector_ids>("materialized_sector_ids", Presence::Defaulted),
      field<&M::residual_sector_ids>("residual_sector_ids", Presence::Defaulted),
      field<&M::groups>("groups", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericColorTopologyReplayAmplitudeManifest*) {
  using M = GenericColorTopologyReplayAmplitudeManifest;
  // No entry has a default, so unlike the contracts above a shorter array is refused.
  static const RecordSpec spec = make_record_spec<M>("GenericColorTopologyReplayAmplitudeManifest", kManifestRecords, {
      field<&M::contract_version>("contract_version"),
      field<&M::physical_group_count, Usize>("physical_group_count"),
      field<&M::physical_groups>("physical_groups"),
      field<&M::mappings>("mappings"),
  });
  return spec;
}

std::optional<LcTopologyReplayProofManifest> LcTopologyReplayProofManifest::deserialize(JsonTextReader& reader) {
  std::optional<LcTopologyReplayProofManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

std::optional<LcTopologyReplayManifest> LcTopologyReplayManifest::deserialize(JsonTextReader& reader) {
  // Null leaves the optional empty, whereas an empty object gives a record full of defaults. The
  // loader treats both alike, since a default record is disabled and covers nothing.
  std::optional<LcTopologyReplayManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

std::optional<ColorTopologyReplayManifest> ColorTopologyReplayManifest::deserialize(JsonTextReader& reader) {
  std::optional<ColorTopologyReplayManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

std::optional<GenericColorTopologyReplayAmplitudeManifest> GenericColorTopologyReplayAmplitudeManifest::deserialize(
    JsonTextReader& reader) {
  std::optional<GenericColorTopologyReplayAmplitudeManifest> out;
  DefaultCodec<decltype(out)>::read(reader, out);
  return out;
}

}  // namespace trindle
