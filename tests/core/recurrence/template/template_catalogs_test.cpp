/*
 * Checks that packed catalogs pass only in canonical form, and that the small checks used while
 * reading template sections fail with the expected text. The helpers write strings, integer lists
 * and exact factors into a RecurrenceTemplateInput as flat value tables plus ranges, and leave bad
 * order as it is, so malformed catalogs are as easy to build as good ones. A table of cases fills
 * a fresh input, runs read_template_catalogs and compares the outcome, message included. The
 * second test calls the support functions directly and looks mainly at limits, with an accepted
 * value next to the first rejected one.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_catalogs.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Packs the texts back to back without separators, so only the ranges tell where one ends: {"a",
// "ab"} gives the bytes "aab" with ranges {0, 1} and {1, 2}. Order and duplicates stay as given.
void catalog_strings(RecurrenceTemplateInput& input, const std::vector<std::string>& texts) {
  input.string_ranges.clear();
  input.string_bytes.clear();
  for (const std::string& text : texts) {
    // The range must be taken before the bytes are appended, while the table size is still the
    // start of this text.
    input.string_ranges.push_back({input.string_bytes.size(), text.size()});
    input.string_bytes.insert(input.string_bytes.end(), text.begin(), text.end());
  }
}

// Does the same for integer lists, whose ranges also carry their row number as ID. {{0}, {}} gives
// {0, 0, 1} and {1, 1, 0}: an empty list still takes a row, starting where the values so far end.
template <typename Value>
void catalog_sequences(std::vector<TemplateIdentifiedRange>& ranges, std::vector<Value>& values,
                       const std::vector<std::vector<Value>>& sequences) {
  ranges.clear();
  values.clear();
  for (const auto& sequence : sequences) {
    ranges.push_back({static_cast<std::uint32_t>(ranges.size()), values.size(), sequence.size()});
    values.insert(values.end(), sequence.begin(), sequence.end());
  }
}

// Factors written as four texts each, the texts interned into a sorted string catalog.
void catalog_factors(RecurrenceTemplateInput& input, const std::vector<std::array<std::string, 4>>& factors) {
  std::vector<std::string> texts;
  for (const auto& factor : factors) texts.insert(texts.end(), factor.begin(), factor.end());
  // Sorting and then dropping repeats gives the strict order a string catalog needs, so a factor
  // case can fail only on its factors. For {"2", "4", "0", "1"} the catalog is "0", "1", "2", "4"
  // and the factor refers to rows 2, 3, 0 and 1.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  catalog_strings(input, texts);
  // The lower bound is an exact match only because each factor text was collected above; an
  // unknown text would silently get a neighbour's row.
  const auto id = [&](const std::string& text) {
    return static_cast<std::uint32_t>(std::lower_bound(texts.begin(), texts.end(), text) - texts.begin());
  };
  input.exact_factors.clear();
  for (const auto& f : factors) {
    input.exact_factors.push_back(
        {static_cast<std::uint32_t>(input.exact_factors.size()), id(f[0]), id(f[1]), id(f[2]), id(f[3])});
  }
}

// One input and the exact outcome it must produce. fill starts from a default-constructed input
// and sets only the tables it is about.
struct CatalogCase {
  std::string name;
  std::function<void(RecurrenceTemplateInput&)> fill;
  test::Outcome expected;
};

// Strict order rules out equal neighbours as well as descending ones. An empty sequence sorts
// before the others, so it passes in row 0 and fails later, while strings and flavour flows may
// not be empty at all. Factors are ordered by their parts and not by value: 1/2 comes before 1/3
// although it is larger.
TEST(TemplateCatalogs, CanonicalCatalogs) {
  const CatalogCase cases[] = {
      {"empty catalogs", [](auto&) {}, test::ok()},
      {"a before ab", [](auto& in) { catalog_strings(in, {"a", "ab", "b"}); }, test::ok()},
      {"equal strings", [](auto& in) { catalog_strings(in, {"a", "a"}); },
       test::invalid_argument("string catalog is not in strict canonical order at row 1")},
      {"b before a", [](auto& in) { catalog_strings(in, {"b", "a"}); },
       test::invalid_argument("string catalog is not in strict canonical order at row 1")},
      {"empty string", [](auto& in) { catalog_strings(in, {""}); },
       test::invalid_argument("string catalog row 0 is empty")},
      {"lone zero digest", [](auto& in) { in.digest_catalog = {{0, Sha256Digest{}}}; },
       test::invalid_argument("digest catalog row 0 is invalid: semantic digest must not be all zero")},
      {"empty sequence first", [](auto& in) { catalog_sequences(in.u32_sequence_ranges, in.u32_sequence_values, {{}, {0}, {4294967295u}}); },
       test::ok()},
      {"empty sequence later", [](auto& in) { catalog_sequences(in.u32_sequence_ranges, in.u32_sequence_values, {{0}, {}}); },
       test::invalid_argument("u32 sequence catalog is not in strict canonical order at row 1")},
      {"i32 -1 before 0", [](auto& in) { catalog_sequences(in.i32_sequence_ranges, in.i32_sequence_values, {{-1}, {0}}); },
       test::ok()},
      {"i32 0 before -1", [](auto& in) { catalog_sequences(in.i32_sequence_ranges, in.i32_sequence_values, {{0}, {-1}}); },
       test::invalid_argument("i32 sequence catalog is not in strict canonical order at row 1")},
      {"empty flavour flow", [](auto& in) { catalog_sequences(in.flavour_flow_ranges, in.flavour_flow_values, {{}}); },
       test::invalid_argument("flavour-flow catalog row 0 is empty")},
      {"coupling names out of order",
       [](auto& in) {
         catalog_strings(in, {"QCD", "QED"});
         in.coupling_order_ranges = {{0, 0, 2}};
         // Both terms belong to set 0, but they name string 1 ("QED") before string 0 ("QCD").
         in.coupling_order_terms = {{0, 1, 1}, {0, 0, 2}};
       },
       test::invalid_argument("coupling-order set 0 is not strictly name ordered")},
      {"coupling term of another set",
       [](auto& in) {
         catalog_strings(in, {"QCD"});
         in.coupling_order_ranges = {{0, 0, 1}};
         // The first field is the owning set. The range of set 0 covers this term, so the 1
         // contradicts it.
         in.coupling_order_terms = {{1, 0, 1}};
       },
       test::invalid_argument("coupling-order term names set 1, expected 0")},
      {"factor 2/4", [](auto& in) { catalog_factors(in, {{"2", "4", "0", "1"}}); },
       test::invalid_argument("exact factor 0 is not reduced canonically")},
      {"factor 0/2", [](auto& in) { catalog_factors(in, {{"0", "2", "0", "1"}}); },
       test::invalid_argument("exact factor 0 is not reduced canonically")},
      {"factor +1", [](auto& in) { catalog_factors(in, {{"+1", "1", "0", "1"}}); },
       test::invalid_argument("exact real numerator \"+1\" is not a canonical decimal integer")},
      {"factor 01", [](auto& in) { catalog_factors(in, {{"01", "1", "0", "1"}}); },
       test::invalid_argument("exact real numerator \"01\" is not a canonical decimal integer")},
      {"denominator -1", [](auto& in) { catalog_factors(in, {{"1", "-1", "0", "1"}}); },
       test::invalid_argument("exact real denominator must be positive")},
      {"1/2 before 1/3", [](auto& in) { catalog_factors(in, {{"1", "2", "0", "1"}, {"1", "3", "0", "1"}}); }, test::ok()},
      {"1/3 before 1/2", [](auto& in) { catalog_factors(in, {{"1", "3", "0", "1"}, {"1", "2", "0", "1"}}); },
       test::invalid_argument("exact-factor catalog is not in strict canonical order at row 1")},
  };
  for (const CatalogCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new input for each case keeps the tables of one from leaking into the next.
    RecurrenceTemplateInput input;
    c.fill(input);
    EXPECT_EQ(outcome_of([&] { (void)read_template_catalogs(input); }), c.expected);
  }
}

// Each support function gets its own label, such as "exact" or "state", which must come back at
// the front of the message.
TEST(TemplateSectionSupport, DecimalsShapesPermutationsAndPairs) {
  const auto decimal = [](std::string_view text, bool positive) {
    return outcome_of([&] { (void)parse_exact_decimal_i128(text, positive, "exact"); });
  };
  EXPECT_EQ(parse_exact_decimal_i128("0", false, "exact"), 0);
  // This is -(2^127 - 1), the lowest value accepted. The expected number is built in unsigned
  // arithmetic because 2^127 itself does not fit the signed type.
  EXPECT_EQ(parse_exact_decimal_i128("-170141183460469231731687303715884105727", false, "exact"),
            -static_cast<ExactInteger>((static_cast<unsigned __int128>(1) << 127) - 1));
  // These would read as plain integers, but each number may have just one spelling: no plus sign,
  // no leading zero and no negative zero.
  for (const char* text : {"-0", "+0", "00", "+7"}) {
    EXPECT_EQ(decimal(text, false), test::invalid_argument(fmt::format("exact \"{}\" is not a canonical decimal integer", text)));
  }
  // Text that is no integer shares its message with 2^127, the first positive value that is too
  // large.
  for (const char* text : {"", "-", "170141183460469231731687303715884105728", "1e3"}) {
    EXPECT_EQ(decimal(text, false), test::invalid_argument(fmt::format("exact \"{}\" is outside the i128 domain", text)));
  }
  // -2^127 fits the type but has no positive counterpart, so it gets a message of its own.
  EXPECT_EQ(decimal("-170141183460469231731687303715884105728", false),
            test::invalid_argument("exact cannot use i128::MIN in the symmetric exact-rational domain"));
  EXPECT_EQ(decimal("0", true), test::invalid_argument("exact must be positive"));
  EXPECT_EQ(decimal("-1", true), test::invalid_argument("exact must be positive"));

  EXPECT_EQ(outcome_of([] { check_lc_shape_representation("adjoint-segment", 8, "state"); }), test::ok());
  EXPECT_EQ(outcome_of([] { check_lc_shape_representation("singlet-forest", 8, "state"); }),
            test::invalid_argument("state maps LC representation 8 to \"singlet-forest\", expected \"adjoint-segment\""));
  EXPECT_EQ(outcome_of([] { check_lc_shape_representation("adjoint-segment", 6, "state"); }),
            test::invalid_argument("state uses unsupported LC representation 6"));
  // Shape and representation are both unsupported here, and the shape is the one reported, so it
  // is checked first.
  EXPECT_EQ(outcome_of([] { check_lc_shape_representation("octet", 6, "state"); }),
            test::invalid_argument("state has unsupported LC color shape \"octet\""));

  using List = std::vector<std::uint32_t>;
  EXPECT_EQ(outcome_of([] { check_permutation(List{1, 0, 2}, 3, "order"); }), test::ok());
  EXPECT_EQ(outcome_of([] { check_permutation(List{}, 0, "order"); }), test::ok());
  // The length is right but 0 appears twice and 2 is absent. The range in the message excludes its
  // upper end.
  EXPECT_EQ(outcome_of([] { check_permutation(List{0, 0, 1}, 3, "order"); }),
            test::invalid_argument("order is not a permutation of 0..3"));
  // {0, 1} is a permutation in itself, so only the comparison with the arity can reject it.
  EXPECT_EQ(outcome_of([] { check_permutation(List{0, 1}, 3, "order"); }),
            test::invalid_argument("order length 2 does not match arity 3"));

  const std::vector<std::string_view> strings{"a", "ab", "x"};
  // Even positions are keys and odd ones values. The keys "a" and "ab" ascend, while both values
  // are "x": only keys have to be unique.
  EXPECT_EQ(outcome_of([&] { check_key_value_pairs(strings, List{0, 2, 1, 2}, "attributes"); }), test::ok());
  EXPECT_EQ(outcome_of([&] { check_key_value_pairs(strings, List{0, 2, 1}, "attributes"); }),
            test::invalid_argument("attributes must contain key/value pairs"));
  EXPECT_EQ(outcome_of([&] { check_key_value_pairs(strings, List{1, 2, 0, 2}, "attributes"); }),
            test::invalid_argument("attributes keys must be sorted and unique"));
  EXPECT_EQ(outcome_of([&] { check_key_value_pairs(strings, List{0, 2, 0, 2}, "attributes"); }),
            test::invalid_argument("attributes keys must be sorted and unique"));
  EXPECT_EQ(outcome_of([&] { check_key_value_pairs(strings, List{0, 7}, "attributes"); }),
            test::invalid_argument("attributes value id 7 exceeds target length 3"));

  TemplateRegisters registers;
  claim_template_string(registers, 4, TemplateStringOwner::Parameter, "parameter");
  // The first claim stays in force, and the message names its owner beside the label of the late
  // claimant.
  EXPECT_EQ(outcome_of([&] { claim_template_string(registers, 4, TemplateStringOwner::CurrentState, "current state"); }),
            test::invalid_argument("current state reuses global template string id 4 already owned by Parameter"));
  claim_semantic_digest(registers, 2, "parameter");
  EXPECT_EQ(outcome_of([&] { claim_semantic_digest(registers, 2, "source"); }),
            test::invalid_argument("source reuses semantic digest id 2"));

  RecurrenceTemplateInput input;
  catalog_sequences(input.u32_sequence_ranges, input.u32_sequence_values, {{}, {5}});
  // An empty list is a valid result and not a failed lookup; ID 2 below is one past the last of
  // the two rows.
  EXPECT_TRUE(template_sequence_get(input, 0, "list").empty());
  EXPECT_EQ(outcome_of([&] { (void)template_sequence_get(input, 2, "list"); }),
            test::invalid_argument("list id 2 exceeds target length 2"));
  // 2^32 is the smallest count that no longer fits in 32 bits.
  EXPECT_EQ(outcome_of([] { (void)template_count_u32(std::uint64_t{1} << 32, "sources"); }),
            test::invalid_argument("sources count 4294967296 exceeds u32"));
}

}  // namespace
}  // namespace trindle
