/*
 * Feeds small JSON documents to the readers of the color contraction records and checks either the
 * fields that come out or the exact error text. Each record is written as an object with named
 * members and as an array with members in fixed order, and both forms must give the same record.
 * The error tables read into std::optional targets, so that a bare null passes as an absent
 * record, and they pin the column as well as the wording. The contraction holds an optional
 * repeated block, which holds an optional factorized block, so the tests go from the outer record
 * inwards.
 */
#include <optional>
#include <variant>

#include <gtest/gtest.h>

#include "records/color_contraction.hpp"
#include "manifest3_support.hpp"

namespace trindle {
namespace {

using manifest3::Case;
using manifest3::read_both_ways;
using manifest3::text_result;
using manifest3::value_result;

using OptionalContraction = std::optional<GenericColorContractionManifest>;
using OptionalRepeated = std::optional<GenericRepeatedColorContractionBlockManifest>;
using OptionalFactorized = std::optional<GenericFactorizedColorContractionBlockManifest>;

TEST(Manifest3ColorContraction, ContractionForms) {
  const auto minimal =
      read_both_ways<GenericColorContractionManifest>(R"({"supported": false, "group_count": 0, "entries": []})");
  // Of the six members only `supported`, `group_count` and `entries` are written, so the other
  // three must come out absent or false.
  EXPECT_FALSE(minimal.supported);
  EXPECT_FALSE(minimal.reason.has_value());
  EXPECT_FALSE(minimal.includes_color_factor);
  EXPECT_FALSE(minimal.repeated_block.has_value());
  // The array form goes by position, so `reason` and `includes_color_factor` need placeholders
  // before `entries`. Only the trailing `repeated_block` can be dropped, and an explicit null in
  // its place gives an equal record.
  EXPECT_EQ(read_json_document<GenericColorContractionManifest>("[false, null, 0, false, []]"), minimal);
  EXPECT_EQ(read_json_document<GenericColorContractionManifest>("[false, null, 0, false, [], null]"), minimal);

  // Expanded entries next to a repeated block, and weights of the wrong length, still read: the
  // amplitude assembly refuses them.
  const auto both = read_both_ways<GenericColorContractionManifest>(
      R"({"supported": true, "reason": "r", "group_count": 4, "includes_color_factor": true,)"
      R"( "entries": [[0, 1, []], {"left_group_id": 1, "right_group_id": 0, "weight": [1, 2, 3]}],)"
      R"( "repeated_block": [2, [0, 1, 2, 3], [[0, 1, [0.5, 0], 2]], {"kind": "klein-four-walsh", "cosets": []}]})");
  EXPECT_EQ(both.reason, "r");
  EXPECT_TRUE(both.includes_color_factor);
  // The size is asserted, not just expected, because the next lines index into `entries`. The
  // first entry is written as an array and the second as an object, so one list may mix both
  // forms.
  ASSERT_EQ(both.entries.size(), 2u);
  EXPECT_TRUE(both.entries[0].weight.empty());
  EXPECT_EQ(both.entries[1].weight.size(), 3u);
  ASSERT_TRUE(both.repeated_block.has_value());
  EXPECT_EQ(both.repeated_block->component_count, 2u);
  EXPECT_EQ(both.repeated_block->entries[0].symmetry_factor, 2.0);
  ASSERT_TRUE(both.repeated_block->factorized_block.has_value());
  // The variant's index is the only trace of the tag: 0 stands for `klein-four-walsh`, and 1 for
  // `elementary-abelian-walsh`. Reordering the alternatives would break these checks.
  EXPECT_EQ(both.repeated_block->factorized_block->index(), 0u);

  // The length in an error is the index of the first missing element that has no default, not the
  // number of elements present. `[true]` gives 2, since `reason` at index 1 may be absent but
  // `group_count` at index 2 may not. `[true, null, 3]` gives 4, because `includes_color_factor`
  // at index 3 defaults and `entries` does not. That flag may be left out, yet an explicit null is
  // refused.
  const Case cases[] = {
      {R"(null)", "ok"},
      {R"([true])", "invalid length 2, expected struct GenericColorContractionManifest with 6 elements at line 1 column 6"},
      {R"([true, null, 3])", "invalid length 4, expected struct GenericColorContractionManifest with 6 elements at line 1 column 15"},
      {R"([true, null, 3, false, [], null, 0])", "trailing characters at line 1 column 34"},
      {R"({"supported": true, "group_count": 1, "entries": [], "includes_color_factor": null})",
       "invalid type: null, expected a boolean at line 1 column 79"},
      {R"({"supported": true, "group_count": 1, "reason": 3, "entries": []})",
       "invalid type: integer `3`, expected a string at line 1 column 49"},
      {R"({"supported": true, "entries": []})", "missing field `group_count` at line 1 column 34"},
      {R"({"group_count": -1})", "invalid value: integer `-1`, expected usize at line 1 column 17"},
      {R"({"supported": true, "supported": true})", "duplicate field `supported` at line 1 column 21"},
      {R"({"entry": []})",
       "unknown field `entry`, expected one of `supported`, `reason`, `group_count`, `includes_color_factor`, "
       "`entries`, `repeated_block` at line 1 column 2"},
      {R"(false)", "invalid type: boolean `false`, expected struct GenericColorContractionManifest at line 1 column 1"},
  };
  // The streamed text names the failing document, as the loop reports the same source line for
  // every row.
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalContraction>(c.text), c.message) << c.text;
}

TEST(Manifest3ColorContraction, RepeatedBlocks) {
  // Group ids are signed, so -6 reads here, while counts such as `group_count` refuse negatives.
  // The fourth element is left out and the block is absent.
  const auto block = read_json_document<GenericRepeatedColorContractionBlockManifest>("[2, [5, -6], []]");
  EXPECT_EQ(block.component_group_ids, (std::vector<std::int64_t>{5, -6}));
  EXPECT_FALSE(block.factorized_block.has_value());

  // `[2, [0, 1]]` stops at index 2 because `entries` has no default, hence length 2. An unknown
  // key is reported at its opening quote, column 2, before its value is looked at, so the null
  // after it plays no part.
  const Case cases[] = {
      {R"(null)", "ok"},
      {R"({"component_count": 2, "component_group_ids": [], "entries": [], "factorized_block": null})", "ok"},
      {R"([2, [0, 1]])",
       "invalid length 2, expected struct GenericRepeatedColorContractionBlockManifest with 4 elements at line 1 column 11"},
      {R"({"component_count": 2, "entries": []})", "missing field `component_group_ids` at line 1 column 37"},
      {R"({"component_count": 1, "component_group_ids": [1.5]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 48"},
      {R"({"factorised_block": null})",
       "unknown field `factorised_block`, expected one of `component_count`, `component_group_ids`, `entries`, "
       "`factorized_block` at line 1 column 2"},
      {R"("block")", "invalid type: string \"block\", expected struct GenericRepeatedColorContractionBlockManifest at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalRepeated>(c.text), c.message) << c.text;
}

TEST(Manifest3ColorContraction, FactorizedBlocks) {
  // The tag may stand after the body's members.
  const auto klein = read_both_ways<GenericFactorizedColorContractionBlockManifest>(
      R"({"cosets": [[0, 1, 2, 3], [4, 5, 6, 7]], "kind": "klein-four-walsh"})");
  // The index is asserted first because std::get throws when the variant holds another
  // alternative.
  ASSERT_EQ(klein.index(), 0u);
  EXPECT_EQ(std::get<0>(klein).cosets.size(), 2u);

  // A coset of seven where the rank asks for eight reads: the evaluator builder checks it.
  const auto abelian = read_both_ways<GenericFactorizedColorContractionBlockManifest>(
      R"(["elementary-abelian-walsh", 3, [[0, 1, 2, 3, 4, 5, 6]]])");
  // In the array form the tag is the first element and the body's members follow in order, here
  // `rank` and then `cosets`. Rank 3 asks for 2^3 = 8 members in a coset.
  ASSERT_EQ(abelian.index(), 1u);
  EXPECT_EQ(std::get<1>(abelian).rank, 3u);
  EXPECT_EQ(std::get<1>(abelian).cosets[0].size(), 7u);

  EXPECT_FALSE(read_json_document<OptionalFactorized>("null").has_value());

  // The tag is matched as it is met, so a bad, ill-typed or repeated tag is reported where it
  // stands, before the rest of the block is read. Body errors are found in the value read ahead:
  // their position is the end of the block.
  const Case cases[] = {
      {R"({"kind": "Klein-four-walsh", "cosets": []})",
       "unknown variant `Klein-four-walsh`, expected `klein-four-walsh` or `elementary-abelian-walsh` at line 1 column 10"},
      {R"({"kind": "walsh", "cosets": })",
       "unknown variant `walsh`, expected `klein-four-walsh` or `elementary-abelian-walsh` at line 1 column 10"},
      {R"(["walsh", [[0, 1, 2, 3]]])",
       "unknown variant `walsh`, expected `klein-four-walsh` or `elementary-abelian-walsh` at line 1 column 2"},
      {R"({"kind": 4, "cosets": []})", "invalid type: integer `4`, expected variant identifier at line 1 column 10"},
      {R"({"kind": "klein-four-walsh", "cosets": [], "kind": "klein-four-walsh"})",
       "duplicate field `kind` at line 1 column 44"},
      {R"({"cosets": []})", "missing field `kind` at line 1 column 15"},
      {R"([])", "missing field `kind` at line 1 column 3"},
      {R"({"kind": "klein-four-walsh", "cosets": [], "rank": 3})",
       "unknown field `rank`, expected `cosets` at line 1 column 54"},
      {R"({"kind": "elementary-abelian-walsh", "cosets": []})", "missing field `rank` at line 1 column 51"},
      {R"(["klein-four-walsh"])",
       "invalid length 0, expected struct variant GenericFactorizedColorContractionBlockManifest::KleinFourWalsh "
       "with 1 element at line 1 column 21"},
      {R"(["elementary-abelian-walsh", 3, [], 0])", "invalid length 3, expected 2 elements in sequence at line 1 column 39"},
      {R"(["klein-four-walsh", [[0, 1, 2]]])", "invalid length 3, expected an array of length 4 at line 1 column 34"},
      {R"(["klein-four-walsh", [[0, 1, 2, 3, 4]]])", "invalid length 5, expected 4 elements in sequence at line 1 column 40"},
      {R"(["klein-four-walsh", [[0, 1, 2, -3]]])", "invalid value: integer `-3`, expected usize at line 1 column 38"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum GenericFactorizedColorContractionBlockManifest at line 1 column 1"},
      {R"(nux)", "expected ident at line 1 column 3"},
  };
  // Lengths here count the body without its tag: `["klein-four-walsh"]` has length 0. Errors found
  // after reading ahead point one column past the closing bracket, so the two characters of `[]`
  // give column 3. A `klein-four-walsh` coset must have exactly four members, unlike the other
  // variant's cosets, whose length the reader leaves open.
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalFactorized>(c.text), c.message) << c.text;

  // A document parsed into a value first has lost its text positions, so the same message comes
  // without line and column.
  EXPECT_EQ(value_result<GenericFactorizedColorContractionBlockManifest>(R"({"kind": "walsh"})"),
            "unknown variant `walsh`, expected `klein-four-walsh` or `elementary-abelian-walsh`");
}

}  // namespace
}  // namespace trindle
