/*
 * Checks how topology replay contracts, their proofs and the amplitude gather are read from JSON,
 * covering both the resulting values and the exact wording of refusals. The fuller accepted
 * documents go through read_both_ways, so text and parsed value must yield equal records. Refusals
 * sit in tables of document and message, read as an optional of the record: a null document is
 * then ok, while a wrong type is still reported under the record's own name. Line and column are
 * part of the compared text, so changing the spacing inside a test document moves its expected
 * column.
 */
#include <optional>

#include <gtest/gtest.h>

#include "records/topology_replay.hpp"
#include "manifest3_support.hpp"

namespace trindle {
namespace {

using manifest3::Case;
using manifest3::read_both_ways;
using manifest3::text_result;
using manifest3::value_result;

using OptionalLc = std::optional<LcTopologyReplayManifest>;
using OptionalColor = std::optional<ColorTopologyReplayManifest>;
using OptionalProof = std::optional<LcTopologyReplayProofManifest>;
using OptionalGather = std::optional<GenericColorTopologyReplayAmplitudeManifest>;

TEST(Manifest3TopologyReplay, DefaultedContractsInEveryForm) {
  // Null gives an empty optional, and the blanks around it are skipped. An empty object or array
  // below gives a present record with default values, so the two states must stay distinct.
  EXPECT_FALSE(read_json_document<OptionalLc>(" null ").has_value());
  for (const std::string_view text : {"{}", "[]"}) {
    const OptionalLc lc = read_json_document<OptionalLc>(text);
    ASSERT_TRUE(lc.has_value()) << text;
    EXPECT_EQ(*lc, LcTopologyReplayManifest{}) << text;
    EXPECT_FALSE(lc->enabled);
    EXPECT_TRUE(lc->mode.empty());
    EXPECT_FALSE(lc->contract_version.has_value());
    EXPECT_FALSE(lc->physical_sector_count.has_value());
  }
  // An array may stop early in this record: the one element fills enabled and the remaining fields
  // keep their defaults.
  const LcTopologyReplayManifest enabled = read_json_document<LcTopologyReplayManifest>("[true]");
  EXPECT_TRUE(enabled.enabled);
  EXPECT_EQ(enabled.replayed_sector_count, 0u);

  // Every field in order, a group with its proof included; the text and the parsed value agree.
  const auto full = read_both_ways<LcTopologyReplayManifest>(
      R"([true, "external-label-permutation", 2, 4, 1, [0, -1], [3],)"
      R"( [{"representative_sector_id": 0, "materialized_sector_id": 0, "active_sector_ids": [0, 2],)"
      R"(   "proof": {"status": "proven"}, "sector_permutations": []}]])");
  EXPECT_EQ(full.mode, "external-label-permutation");
  EXPECT_EQ(full.contract_version, 2u);
  EXPECT_EQ(full.physical_sector_count, 4u);
  EXPECT_EQ(full.replayed_sector_count, 1u);
  EXPECT_EQ(full.materialized_sector_ids, (std::vector<std::int64_t>{0, -1}));  // -1 is for loading to refuse
  EXPECT_EQ(full.residual_sector_ids, (std::vector<std::int64_t>{3}));
  ASSERT_EQ(full.groups.size(), 1u);
  // Stops the test before the proof is dereferenced on the next line, which would be undefined on
  // an empty optional.
  ASSERT_TRUE(full.groups[0].proof.has_value());
  EXPECT_EQ(full.groups[0].proof->status, "proven");

  // The keys are deliberately not in declaration order, since object members are matched by name.
  // The null contract_version reads as absent, the same as leaving the key out.
  const ColorTopologyReplayManifest color =
      read_both_ways<ColorTopologyReplayManifest>(R"({"color_accuracy": "full", "contract_version": null, "enabled": true})");
  EXPECT_TRUE(color.enabled);
  EXPECT_EQ(color.color_accuracy, "full");
  EXPECT_FALSE(color.contract_version.has_value());
  // Positions differ from the LC contract: color_accuracy is the fourth element here, so "nlc"
  // lands there and 9, the fifth, becomes physical_sector_count. In the LC array the fourth
  // element is already the count.
  EXPECT_EQ(read_json_document<ColorTopologyReplayManifest>(R"([false, "m", 3, "nlc", 9])").physical_sector_count, 9u);
}

TEST(Manifest3TopologyReplay, ContractErrors) {
  // A wrong value is reported at its first character: in {"enabled": null} the null starts at
  // column 13. Unknown and duplicate keys are reported at the opening quote of the offending key,
  // and a surplus array element at the element itself, here the ninth of an eight-field record.
  // Null suits the two optional counts but not replayed_sector_count or the lists, although those
  // may be left out.
  const Case lc_cases[] = {
      {R"({"contract_version": null, "physical_sector_count": null})", "ok"},
      {R"([true, "", null, null, 0, [], [], [], 1])", "trailing characters at line 1 column 39"},
      {R"({"enabled": null})", "invalid type: null, expected a boolean at line 1 column 13"},
      {R"({"replayed_sector_count": null})", "invalid type: null, expected usize at line 1 column 27"},
      {R"({"replayed_sector_count": 1.0})", "invalid type: floating point `1.0`, expected usize at line 1 column 27"},
      {R"({"contract_version": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"materialized_sector_ids": null})", "invalid type: null, expected a sequence at line 1 column 29"},
      {R"({"color_accuracy": "nlc"})",
       "unknown field `color_accuracy`, expected one of `enabled`, `mode`, `contract_version`, "
       "`physical_sector_count`, `replayed_sector_count`, `materialized_sector_ids`, `residual_sector_ids`, `groups` "
       "at line 1 column 2"},
      {R"({"contract_version": null, "contract_version": 1})", "duplicate field `contract_version` at line 1 column 28"},
      {R"(nux)", "expected ident at line 1 column 3"},
      {R"("on")", "invalid type: string \"on\", expected struct LcTopologyReplayManifest at line 1 column 1"},
  };
  for (const Case& c : lc_cases) EXPECT_EQ(text_result<OptionalLc>(c.text), c.message) << c.text;

  // This record has nine fields, so the tenth element is the surplus one. Key matching is
  // case-sensitive, which makes Enabled an unknown field.
  const Case color_cases[] = {
      {R"({"Enabled": true})",
       "unknown field `Enabled`, expected one of `enabled`, `mode`, `contract_version`, `color_accuracy`, "
       "`physical_sector_count`, `replayed_sector_count`, `materialized_sector_ids`, `residual_sector_ids`, `groups` "
       "at line 1 column 2"},
      {R"([true, "", null, "", null, 0, [], [], [], 1])", "trailing characters at line 1 column 43"},
      {R"(7)", "invalid type: integer `7`, expected struct ColorTopologyReplayManifest at line 1 column 1"},
  };
  for (const Case& c : color_cases) EXPECT_EQ(text_result<OptionalColor>(c.text), c.message) << c.text;
}

TEST(Manifest3TopologyReplay, Proofs) {
  const LcTopologyReplayProofManifest status_only = read_json_document<LcTopologyReplayProofManifest>(R"({"status": "proven"})");
  EXPECT_EQ(status_only.status, "proven");
  EXPECT_FALSE(status_only.algorithm.has_value());
  EXPECT_FALSE(status_only.digest.has_value());
  // Trailing nulls in the array form equal missing keys in the object form, because algorithm and
  // digest are optional.
  EXPECT_EQ(read_json_document<LcTopologyReplayProofManifest>(R"(["proven", null, null])"), status_only);
  EXPECT_EQ(read_json_document<LcTopologyReplayProofManifest>(R"(["", "walk", "ab"])").digest, "ab");

  // Status has a default, so an empty array reads, yet it is a plain string and refuses an
  // explicit null. The other two fields accept one.
  const Case cases[] = {
      {R"(null)", "ok"},
      {R"([])", "ok"},
      {R"({"algorithm": 5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"({"status": null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"(["proven", null, null, null])", "trailing characters at line 1 column 24"},
      {R"({"digest": "", "Digest": ""})", "unknown field `Digest`, expected one of `status`, `algorithm`, `digest` at line 1 column 16"},
      {R"(true)", "invalid type: boolean `true`, expected struct LcTopologyReplayProofManifest at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalProof>(c.text), c.message) << c.text;
}

TEST(Manifest3TopologyReplay, AmplitudeGather) {
  // Objects and arrays are mixed on purpose: the mapping is an object, while its label pairs, its
  // route and the physical group are positional arrays. The group count says 3 although one group
  // is listed.
  const auto gather = read_both_ways<GenericColorTopologyReplayAmplitudeManifest>(
      R"({"mappings": [{"label_permutation": [[1, 2], [2, 1]], "group_routes": [[0, 1, [1, 0]]]}],)"
      R"( "physical_groups": [[0, [1, -1], 0, [1, 2], 0.5]], "physical_group_count": 3, "contract_version": 7})");
  // Counts that disagree with the lists and an unknown version still read: loading decides.
  EXPECT_EQ(gather.contract_version, 7u);
  EXPECT_EQ(gather.physical_group_count, 3u);
  ASSERT_EQ(gather.physical_groups.size(), 1u);
  ASSERT_EQ(gather.mappings.size(), 1u);
  EXPECT_EQ(gather.mappings[0].group_routes[0].target_group_id, 1);

  // Unlike the replay contracts, the gather has no defaults for its four fields, so {} style
  // omissions and short arrays fail. The first absent field in declaration order is named, which
  // is why {"mappings": []} reports contract_version. Missing fields and short arrays are placed
  // at the closing bracket, for example column 10 in [1, 1, []].
  const Case cases[] = {
      {R"(null)", "ok"},
      {R"([1, 1, [], []])", "ok"},
      {R"({"contract_version": 1, "physical_group_count": 1, "physical_groups": []})",
       "missing field `mappings` at line 1 column 73"},
      {R"({"mappings": []})", "missing field `contract_version` at line 1 column 16"},
      {R"([1, 1, []])", "invalid length 3, expected struct GenericColorTopologyReplayAmplitudeManifest with 4 elements at line 1 column 10"},
      {R"([])", "invalid length 0, expected struct GenericColorTopologyReplayAmplitudeManifest with 4 elements at line 1 column 2"},
      {R"([1, 1, [], [], null])", "trailing characters at line 1 column 16"},
      {R"({"physical_group_count": -1})", "invalid value: integer `-1`, expected usize at line 1 column 26"},
      {R"({"contract_version": 1, "physical_group_count": 1, "physical_groups": null, "mappings": []})",
       "invalid type: null, expected a sequence at line 1 column 71"},
      {R"("gather")", "invalid type: string \"gather\", expected struct GenericColorTopologyReplayAmplitudeManifest at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalGather>(c.text), c.message) << c.text;

  // From a parsed value: no positions, and members are visited in ascending key order.
  const Case value_cases[] = {
      {R"([1, 1, [], [], null])", "invalid length 5, expected fewer elements in array"},
      {R"({"physical_group_count": -1, "contract_version": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"physical_groups": []})", "missing field `contract_version`"},
  };
  // The second case shows the visiting order: -1 is written first, but contract_version sorts
  // before physical_group_count, so the 1.5 is what gets reported. A surplus element gives a
  // length message here instead of the trailing characters seen when reading text.
  for (const Case& c : value_cases) {
    EXPECT_EQ(value_result<GenericColorTopologyReplayAmplitudeManifest>(c.text), c.message) << c.text;
  }
}

}  // namespace
}  // namespace trindle
