// The element records of the amplitude stage's colour contraction and colour topology replay,
// and the bodies of the two variants of a factorized colour contraction block.
//
// Reading checks shape and value types only; the colour assembly checks the values when it builds
// the amplitude evaluators.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "records/replay_groups.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;
class JsonValue;
struct JsonValueContext;

// One expanded contraction entry between two coherent amplitude groups. `weight` is kept as a
// list of any length: element 0 the real part, element 1 the imaginary part.
struct GenericColorContractionEntryManifest {
  std::int64_t left_group_id = 0;
  std::int64_t right_group_id = 0;
  std::vector<double> weight;
  double symmetry_factor = 1.0;  // may be left off

  bool operator==(const GenericColorContractionEntryManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericColorContractionEntryManifest*);

// One entry of a repeated block, between two of the block's local groups.
struct GenericRepeatedColorContractionEntryManifest {
  std::uint64_t left_group_index = 0;   // size
  std::uint64_t right_group_index = 0;  // size
  std::vector<double> weight;
  double symmetry_factor = 1.0;  // may be left off

  bool operator==(const GenericRepeatedColorContractionEntryManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericRepeatedColorContractionEntryManifest*);

// Four local-group indices: an array of exactly four sizes ("an array of length 4").
struct IndexQuadrupleCodec {
  using value_type = std::array<std::uint64_t, 4>;
  static void read(JsonTextReader& reader, value_type& out);
  static void read(const JsonValue& value, JsonValueContext& context, value_type& out);
};

// Body of "klein-four-walsh": the cosets of the Klein four-group on the block's local groups.
struct KleinFourWalshColorBlockManifest {
  std::vector<std::array<std::uint64_t, 4>> cosets;

  bool operator==(const KleinFourWalshColorBlockManifest&) const = default;
};
const RecordSpec& json_record_spec(const KleinFourWalshColorBlockManifest*);

// Body of "elementary-abelian-walsh": the rank of the group and its cosets of any lengths.
struct ElementaryAbelianWalshColorBlockManifest {
  std::uint64_t rank = 0;                           // size
  std::vector<std::vector<std::uint64_t>> cosets;   // sizes

  bool operator==(const ElementaryAbelianWalshColorBlockManifest&) const = default;
};
const RecordSpec& json_record_spec(const ElementaryAbelianWalshColorBlockManifest*);

// One physical amplitude group of a colour topology replay.
struct GenericColorTopologyReplayPhysicalGroupManifest {
  std::int64_t group_id = 0;
  std::vector<std::int32_t> helicities;
  std::int64_t color_sector_id = 0;
  std::vector<std::uint64_t> color_word;  // sizes
  double helicity_weight = 0;

  bool operator==(const GenericColorTopologyReplayPhysicalGroupManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericColorTopologyReplayPhysicalGroupManifest*);

// One route of a materialized group onto the physical group it fills; `factor` is kept as a list
// of any length.
struct GenericColorTopologyReplayGroupRouteManifest {
  std::int64_t source_group_id = 0;
  std::int64_t target_group_id = 0;
  std::vector<double> factor;

  bool operator==(const GenericColorTopologyReplayGroupRouteManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericColorTopologyReplayGroupRouteManifest*);

// One replay mapping: an external-label permutation and the group routes under it.
struct GenericColorTopologyReplayMappingManifest {
  std::vector<LcTopologyReplayLabelPermutationManifest> label_permutation;
  std::vector<GenericColorTopologyReplayGroupRouteManifest> group_routes;

  bool operator==(const GenericColorTopologyReplayMappingManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericColorTopologyReplayMappingManifest*);

}  // namespace trindle
