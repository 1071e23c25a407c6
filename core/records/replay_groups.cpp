/*
 * Maps topology replay JSON onto nested structs through three tables: a group holds sector
 * permutations, which in turn hold label pairs. The unnamed pointer argument only selects the
 * overload by type.
 */
#include "records/replay_groups.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const LcTopologyReplayLabelPermutationManifest*) {
  using R = LcTopologyReplayLabelPermutationManifest;
  static const RecordSpec spec = make_record_spec<R>("LcTopologyReplayLabelPermutationManifest", kManifestRecords, {
      field<&R::representative_label, Usize>("representative_label"),
      field<&R::sector_label, Usize>("sector_label"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const LcTopologyReplaySectorPermutationManifest*) {
  using R = LcTopologyReplaySectorPermutationManifest;
  // An entry giving just `sector_id` 7 reads as weight 1, sign 1, no factor and an empty
  // permutation. `factor` is optional as well as defaulted, so one left off stays distinct from an
  // empty list.
  static const RecordSpec spec = make_record_spec<R>("LcTopologyReplaySectorPermutationManifest", kManifestRecords, {
      field<&R::sector_id>("sector_id"),
      field<&R::weight>("weight", Presence::Defaulted),
      field<&R::sign>("sign", Presence::Defaulted),
      field<&R::factor>("factor", Presence::OptionalDefaulted),
      field<&R::label_permutation>("label_permutation", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const LcTopologyReplayGroupManifest*) {
  using R = LcTopologyReplayGroupManifest;
  // Only the two sector ids are required; a group without the rest has empty lists and no `proof`.
  static const RecordSpec spec = make_record_spec<R>("LcTopologyReplayGroupManifest", kManifestRecords, {
      field<&R::representative_sector_id>("representative_sector_id"),
      field<&R::materialized_sector_id>("materialized_sector_id"),
      field<&R::active_sector_ids>("active_sector_ids", Presence::Defaulted),
      field<&R::proof>("proof", Presence::OptionalDefaulted),
      field<&R::sector_permutations>("sector_permutations", Presence::Defaulted),
  });
  return spec;
}

}  // namespace trindle
