/*
 * Checks the reading of replay groups, color contraction entries, amplitude replay records and
 * factorized color blocks, mostly as elements of a list. Each test first reads valid documents,
 * comparing object and array spellings or the defaults they leave, and then runs tables of
 * documents against expected messages. The messages go through text_message and carry no position,
 * so spacing in these documents does not matter. Reading checks shape, type and integer range; odd
 * but well-typed values, such as negative ids or a factor of unusual length, are expected to pass.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/color_contraction.hpp"
#include "records/contraction_records.hpp"
#include "records/replay_groups.hpp"
#include "manifest4_reading.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using manifest4::text_message;

using Groups = std::vector<LcTopologyReplayGroupManifest>;
using Block = GenericFactorizedColorContractionBlockManifest;

TEST(Manifest4ReplayGroups, ReadsGroupsWithTheirDefaults) {
  // The first three elements spell one group in three ways: an object with its two required ids,
  // an array cut after them, and an array with the defaults written out. The fourth fills each
  // field and holds two sector permutations, one bare and one complete.
  const Groups groups = read_json_document<Groups>(
      R"([{"representative_sector_id": 7, "materialized_sector_id": 7}, [7, 7], [7, 7, [], null, []],)"
      R"( [1, 2, [1, 3], {"status": "proven"}, [[4], {"sector_id": 3, "weight": 2, "sign": -1,)"
      R"( "factor": [1.5], "label_permutation": [[1, 2], {"sector_label": 1, "representative_label": 2}]}]]])");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_TRUE(groups[0].active_sector_ids.empty());
  EXPECT_FALSE(groups[0].proof.has_value());
  EXPECT_TRUE(groups[0].sector_permutations.empty());
  // Comparing whole records covers the defaults of the short array and the written-out array at
  // once, so the field checks above need not be repeated for them.
  EXPECT_EQ(groups[1], groups[0]);
  EXPECT_EQ(groups[2], groups[0]);
  const LcTopologyReplayGroupManifest& full = groups[3];
  EXPECT_EQ(full.active_sector_ids, (std::vector<std::int64_t>{1, 3}));
  ASSERT_TRUE(full.proof.has_value());
  EXPECT_EQ(full.proof->status, "proven");
  ASSERT_EQ(full.sector_permutations.size(), 2u);
  // Came from the one-element array [4]: the sector id is required, and the rest falls back to
  // weight 1, sign 1, no factor and no label pairs.
  const LcTopologyReplaySectorPermutationManifest& bare = full.sector_permutations[0];
  EXPECT_EQ(bare.sector_id, 4);
  EXPECT_EQ(bare.weight, 1.0);
  EXPECT_EQ(bare.sign, 1);
  EXPECT_FALSE(bare.factor.has_value());
  EXPECT_TRUE(bare.label_permutation.empty());
  const LcTopologyReplaySectorPermutationManifest& given = full.sector_permutations[1];
  EXPECT_EQ(given.weight, 2.0);
  EXPECT_EQ(given.sign, -1);
  EXPECT_EQ(given.factor, (std::vector<double>{1.5}));  // its length is the loader's business
  ASSERT_EQ(given.label_permutation.size(), 2u);
  // The second pair is an object with its keys in reverse order, so 2 must be matched by name. In
  // the array form the representative label comes first, so the pair [1, 2] before it means
  // representative 1 and sector label 2.
  EXPECT_EQ(given.label_permutation[1].representative_label, 2u);

  // A default covers a field that is left out, not one given as null: the lists refuse null, while
  // proof and factor accept it. Sign must be an integer from -128 to 127, so 200 and -129 are out
  // of range and 1.0 has the wrong type. Length messages quote the full field count even where
  // fewer would do: [7] is told 5 elements, although [7, 7] reads.
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected a sequence"},
      {"[[7]]", "invalid length 1, expected struct LcTopologyReplayGroupManifest with 5 elements"},
      {"[[7, 7, [], null, [], 0]]", "trailing characters"},
      {"[[7, 7, null]]", "invalid type: null, expected a sequence"},
      {"[[7, 7, [], null, null]]", "invalid type: null, expected a sequence"},
      {"[[7, 7, [], 3]]", "invalid type: integer `3`, expected struct LcTopologyReplayProofManifest"},
      {"[[7, 7, [], null, [[]]]]",
       "invalid length 0, expected struct LcTopologyReplaySectorPermutationManifest with 5 elements"},
      {"[[7, 7, [], null, [[4, 1, 200]]]]", "invalid value: integer `200`, expected i8"},
      {"[[7, 7, [], null, [[4, 1, -129]]]]", "invalid value: integer `-129`, expected i8"},
      {"[[7, 7, [], null, [[4, 1, 1.0]]]]", "invalid type: floating point `1.0`, expected i8"},
      {R"([[7, 7, [], null, [{"sector_id": 4, "weight": 1, "weight": 1}]]])", "duplicate field `weight`"},
      {"[[7, 7, [], null, [[4, 1, 1, null, null]]]]", "invalid type: null, expected a sequence"},
      {"[[7, 7, [], null, [[4, 1, 1, null, [[1, -1]]]]]]", "invalid value: integer `-1`, expected usize"},
      {R"([[7, 7, [], null, [[4, 1, 1, null, [{"representative_label": 1}]]]]])", "missing field `sector_label`"},
      {R"([[7, 7, [], null, [[4, 1, 1, null, [{"representative_label": 1, "sector_label": 2, "x": 0}]]]]])",
       "unknown field `x`, expected `representative_label` or `sector_label`"},
      {R"([{"materialized_sector_id": 7}])", "missing field `representative_sector_id`"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<Groups>(c.text), c.message) << c.text;
  // Weight and sign are only typed here: zero, negative and 127 read.
  EXPECT_EQ(text_message<Groups>("[[7, 7, [], null, [[4, -1, 127, [1, 0, 0]], [5, 0]]]]"), "ok");
}

TEST(Manifest4ColorRecords, ReadsContractionEntriesAndReplayRecords) {
  using Entries = std::vector<GenericColorContractionEntryManifest>;
  // The first two entries are the same record as object and as array, both without the fourth
  // field. The third shows that a negative group id and an empty weight list are accepted.
  const Entries entries = read_json_document<Entries>(
      R"([{"left_group_id": 0, "right_group_id": 1, "weight": [0.5, 0]}, [0, 1, [0.5, 0]], [-3, 2, [], 0.5]])");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], entries[1]);
  // Leaving out symmetry_factor means 1.0, so an entry without it is not scaled to zero by a
  // default of 0.
  EXPECT_EQ(entries[0].symmetry_factor, 1.0);
  EXPECT_TRUE(entries[2].weight.empty());
  EXPECT_EQ(entries[2].symmetry_factor, 0.5);

  // A separate record from the one above: it refers to groups by unsigned index rather than signed
  // id, which is why -1 is refused in its error table below while -3 was read as an id.
  const auto repeated = read_json_document<std::vector<GenericRepeatedColorContractionEntryManifest>>(
      "[[0, 3, [1, 2, 3]]]");
  EXPECT_EQ(repeated.at(0).weight, (std::vector<double>{1, 2, 3}));

  // Helicities and the color sector id are signed, so -1 and -2 read. Integer 2 is accepted for
  // the floating-point helicity_weight.
  const auto groups = read_json_document<std::vector<GenericColorTopologyReplayPhysicalGroupManifest>>(
      R"([{"group_id": 0, "helicities": [-1, 1], "color_sector_id": -2, "color_word": [1, 2], "helicity_weight": 2}])");
  EXPECT_EQ(groups.at(0).helicity_weight, 2.0);
  EXPECT_EQ(groups.at(0).color_sector_id, -2);

  // The mapping is an object while its label pairs and route are arrays. The route array holds
  // source, target and factor in that order.
  const auto mappings = read_json_document<std::vector<GenericColorTopologyReplayMappingManifest>>(
      R"([{"label_permutation": [[1, 2], [2, 1]], "group_routes": [[0, 2, [1, 0]]]}])");
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_EQ(mappings[0].label_permutation.at(1).sector_label, 1u);
  const GenericColorTopologyReplayGroupRouteManifest& route = mappings[0].group_routes.at(0);
  EXPECT_EQ(route.source_group_id, 0);
  EXPECT_EQ(route.target_group_id, 2);
  EXPECT_EQ(route.factor, (std::vector<double>{1.0, 0.0}));

  // Two elements are too few because weight is required as the third. The fourth may be omitted
  // but not null, and a fifth is surplus.
  const std::vector<Case> entry_cases = {
      {"[[0, 1]]", "invalid length 2, expected struct GenericColorContractionEntryManifest with 4 elements"},
      {"[[0, 1, [0.5, 0], 1, 2]]", "trailing characters"},
      {"[[0, 1, [0.5, 0], null]]", "invalid type: null, expected f64"},
      {"[[0, 1, null]]", "invalid type: null, expected a sequence"},
      {"[true]", "invalid type: boolean `true`, expected struct GenericColorContractionEntryManifest"},
  };
  for (const Case& c : entry_cases) EXPECT_EQ(text_message<Entries>(c.text), c.message) << c.text;
  const std::vector<Case> repeated_cases = {
      {"[[-1, 0, [1, 0]]]", "invalid value: integer `-1`, expected usize"},
      {R"([{"left_group_id": 0}])",
       "unknown field `left_group_id`, expected one of `left_group_index`, `right_group_index`, `weight`, "
       "`symmetry_factor`"},
  };
  for (const Case& c : repeated_cases) {
    EXPECT_EQ(text_message<std::vector<GenericRepeatedColorContractionEntryManifest>>(c.text), c.message) << c.text;
  }
  // From here on the records have no field to spare: the physical group, the mapping and the route
  // each refuse a document that lacks its last or first field.
  EXPECT_EQ(text_message<std::vector<GenericColorTopologyReplayPhysicalGroupManifest>>(
                R"([{"group_id": 0, "helicities": [], "color_sector_id": 0, "color_word": []}])"),
            "missing field `helicity_weight`");
  // One above the largest 32-bit signed integer, so the helicity fails on range and not on type.
  EXPECT_EQ(text_message<std::vector<GenericColorTopologyReplayPhysicalGroupManifest>>(
                "[[0, [2147483648], 0, [], 1]]"),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(text_message<std::vector<GenericColorTopologyReplayPhysicalGroupManifest>>("[[0, [], 0, []]]"),
            "invalid length 4, expected struct GenericColorTopologyReplayPhysicalGroupManifest with 5 elements");
  EXPECT_EQ(text_message<std::vector<GenericColorTopologyReplayMappingManifest>>(R"([{"group_routes": []}])"),
            "missing field `label_permutation`");
  // The outer brackets are the list and the next pair the mapping, whose single element is an
  // empty label list. The mapping thus has length 1 of 2.
  EXPECT_EQ(text_message<std::vector<GenericColorTopologyReplayMappingManifest>>("[[[]]]"),
            "invalid length 1, expected struct GenericColorTopologyReplayMappingManifest with 2 elements");
  EXPECT_EQ(text_message<std::vector<GenericColorTopologyReplayMappingManifest>>("[[[], [[0, 2]]]]"),
            "invalid length 2, expected struct GenericColorTopologyReplayGroupRouteManifest with 3 elements");
}

TEST(Manifest4ColorRecords, ReadsFactorizedBlockBodies) {
  // The kind comes after the cosets here, so the cosets cannot be interpreted until the whole
  // object has been seen. The reader must accept the tag in any position.
  const Block klein =
      read_json_document<Block>(R"({"cosets": [[0, 1, 2, 3], [4, 5, 6, 7]], "kind": "klein-four-walsh"})");
  // Guards the std::get below, which throws if another alternative is held.
  ASSERT_EQ(klein.index(), 0u);
  EXPECT_EQ(std::get<KleinFourWalshColorBlockManifest>(klein).cosets.at(1),
            (std::array<std::uint64_t, 4>{4, 5, 6, 7}));
  // In the array form the kind is the first element and the fields of that variant follow in
  // order, here rank and then cosets. These cosets may differ in length, unlike the fixed
  // quadruples of the other kind.
  const Block walsh = read_json_document<Block>(R"(["elementary-abelian-walsh", 3, [[0], [1, 2, 3]]])");
  const auto& body = std::get<ElementaryAbelianWalshColorBlockManifest>(walsh);
  EXPECT_EQ(body.rank, 3u);
  EXPECT_EQ(body.cosets, (std::vector<std::vector<std::uint64_t>>{{0}, {1, 2, 3}}));

  // Lengths count what follows the kind: ["klein-four-walsh"] alone has length 0, and rank 3
  // without cosets has length 1. Surplus elements, in the body or in a quadruple, give a length
  // message rather than the trailing characters of the other records. The fields allowed depend on
  // the kind, so rank is unknown to the first variant and required by the second.
  const std::vector<Case> cases = {
      {R"({"kind": "klein-four-walsh", "cosets": [[0, 1, 2]]})", "invalid length 3, expected an array of length 4"},
      {R"({"kind": "klein-four-walsh", "cosets": [[0, 1, 2, 3, 4]]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"kind": "klein-four-walsh", "cosets": [[0, 1, 2, -3]]})", "invalid value: integer `-3`, expected usize"},
      // Entries are read in order, as from text: the bad entry fails before the short quadruple.
      {R"({"kind": "klein-four-walsh", "cosets": [[0, -1, 2]]})", "invalid value: integer `-1`, expected usize"},
      {R"({"kind": "klein-four-walsh", "cosets": [5]})", "invalid type: integer `5`, expected an array of length 4"},
      {R"({"kind": "klein-four-walsh", "cosets": {}})", "invalid type: map, expected a sequence"},
      {R"({"kind": "klein-four-walsh", "cosets": [], "rank": 2})", "unknown field `rank`, expected `cosets`"},
      {R"(["klein-four-walsh"])",
       "invalid length 0, expected struct variant GenericFactorizedColorContractionBlockManifest::KleinFourWalsh "
       "with 1 element"},
      {R"(["klein-four-walsh", [], []])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind": "elementary-abelian-walsh", "cosets": []})", "missing field `rank`"},
      {R"({"kind": "elementary-abelian-walsh", "rank": 3})", "missing field `cosets`"},
      {R"({"kind": "elementary-abelian-walsh", "rank": 3, "cosets": [[0], 1]})",
       "invalid type: integer `1`, expected a sequence"},
      {R"({"kind": "elementary-abelian-walsh", "rank": -3, "cosets": []})",
       "invalid value: integer `-3`, expected usize"},
      {R"({"kind": "elementary-abelian-walsh", "rank": 3, "cosets": [], "rank": 3})", "duplicate field `rank`"},
      {R"({"kind": "elementary-abelian-walsh", "size": 3})", "unknown field `size`, expected `rank` or `cosets`"},
      {R"(["elementary-abelian-walsh", 3])",
       "invalid length 1, expected struct variant "
       "GenericFactorizedColorContractionBlockManifest::ElementaryAbelianWalsh with 2 elements"},
      {R"(["elementary-abelian-walsh", 3, [], 0])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<Block>(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace trindle
