// The colour contraction of the execution plan's amplitude stage: expanded entries, or one
// repeated block with an optional Walsh factorization.
//
// Read by shape only (the Klein-four coset length aside, which the coset reader checks); the
// amplitude assembly checks the values when it builds the contraction. Each record is optional
// where it stands: null and a left-out member are absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/contraction_records.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// Tagged by "kind": "klein-four-walsh" or "elementary-abelian-walsh", in this variant order.
using GenericFactorizedColorContractionBlockManifest =
    std::variant<KleinFourWalshColorBlockManifest, ElementaryAbelianWalshColorBlockManifest>;
const UnionSpec& json_union_spec(const GenericFactorizedColorContractionBlockManifest*);

// The factorized block at the reader's position: null is absent.
std::optional<GenericFactorizedColorContractionBlockManifest> deserialize_factorized_color_contraction_block(
    JsonTextReader& reader);

// Components of equal size that share one table of entries over local group indices.
struct GenericRepeatedColorContractionBlockManifest {
  std::uint64_t component_count = 0;
  std::vector<std::int64_t> component_group_ids;
  std::vector<GenericRepeatedColorContractionEntryManifest> entries;
  std::optional<GenericFactorizedColorContractionBlockManifest> factorized_block;  // may be left out

  bool operator==(const GenericRepeatedColorContractionBlockManifest&) const = default;

  static std::optional<GenericRepeatedColorContractionBlockManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const GenericRepeatedColorContractionBlockManifest*);

struct GenericColorContractionManifest {
  bool supported = false;
  std::optional<std::string> reason;  // may be left out
  std::uint64_t group_count = 0;
  bool includes_color_factor = false;  // may be left out
  std::vector<GenericColorContractionEntryManifest> entries;
  std::optional<GenericRepeatedColorContractionBlockManifest> repeated_block;  // may be left out

  bool operator==(const GenericColorContractionManifest&) const = default;

  static std::optional<GenericColorContractionManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const GenericColorContractionManifest*);

}  // namespace trindle
