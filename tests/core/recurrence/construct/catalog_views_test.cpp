/*
 * Pins the values and exact error texts of the small readers that recurrence construction relies
 * on. Ids select ranges out of shared pools, byte ranges and string ids become strings and exact
 * rationals, and raw witness integers become port bindings or enum values. Refusals pass through
 * outcome_of, which makes them comparable, so a reworded message or a changed order of checks
 * fails here. Most cases use tiny hand-made tables, and a few run on whole parsed builder inputs
 * to tie the same lookups to real data.
 */
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/lc_witness_steps.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// A row type of the test's own is enough for the lookup, which is not bound to one catalog's rows
// and works from a start and a count.
struct CatalogSequenceRow {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

TEST(ConstructionLookups, SequencesAndCatalogEntries) {
  // Row 0 covers 7 and 8. Row 2 starts at 3, one past the last value, which is allowed because it
  // takes nothing. Row 3 would end at 1 + 3 = 4 in a pool of three.
  const std::vector<CatalogSequenceRow> rows{{0, 2}, {2, 0}, {3, 0}, {1, 3}};
  const std::vector<std::uint32_t> values{7, 8, 9};
  const auto get = [&](std::uint32_t id) {
    return sequence_slice_get(std::span<const CatalogSequenceRow>(rows), std::span<const std::uint32_t>(values),
                              "quantum input spins", id);
  };
  EXPECT_EQ(std::vector<std::uint32_t>(get(0).begin(), get(0).end()), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_TRUE(get(1).empty());
  EXPECT_TRUE(get(2).empty());  // a count of 0 at the pool's end
  EXPECT_EQ(outcome_of([&] { (void)get(3); }),
            test::invalid_argument("quantum input spins range 1..4 exceeds table length 3"));
  // Id 4 equals the number of rows and is the first absent one, so the bound is exclusive.
  EXPECT_EQ(outcome_of([&] { (void)get(4); }), test::invalid_argument("quantum input spins sequence 4 is absent"));
  EXPECT_EQ(outcome_of([&] { (void)get(7); }), test::invalid_argument("quantum input spins sequence 7 is absent"));

  // The caller's label leads each message, and the lookup adds its own noun: digest, string or
  // factor.
  const std::vector<Sha256Digest> digests(1);
  const std::vector<std::string_view> strings{"a"};
  const std::vector<ExactComplexRational> factors(1);
  EXPECT_EQ(outcome_of([&] { (void)digest_catalog_get(digests, "LC witness proof", 1); }),
            test::invalid_argument("LC witness proof digest 1 is absent"));
  EXPECT_EQ(outcome_of([&] { (void)string_catalog_get(strings, "coupling-order name", 3); }),
            test::invalid_argument("coupling-order name string 3 is absent"));
  EXPECT_EQ(outcome_of([&] { (void)exact_factor_catalog_get(factors, "closure exact", 2); }),
            test::invalid_argument("closure exact factor 2 is absent"));
  EXPECT_EQ(string_catalog_get(strings, "x", 0), "a");
  EXPECT_EQ(err_transition_color_contraction_is_absent().message(), "transition color contraction is absent");
  EXPECT_EQ(integrity_error("fixed").kind(), ErrorKind::Integrity);

  // The builder input's sequences.
  const RecurrenceProcess process = parse_recurrence_builder_input(test::gluon_sample_builder_input());
  EXPECT_EQ(construction_sequence_get(process, "sector word", 1).size(), 3u);
  EXPECT_EQ(outcome_of([&] { (void)construction_sequence_get(process, "sector word", 3); }),
            test::invalid_argument("sector word sequence 3 is absent"));
}

TEST(ConstructionCatalogViews, StringsAndFactors) {
  // The last byte, 0xFF, can never occur in UTF-8. The first view stops before it, so the range
  // 1..4 fails on length; the four-byte view further down lets the same range through to the
  // encoding check.
  const std::string pool = "abc\xFF";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pool.data()), 3);
  const std::vector<ColumnRange> ranges{{0, 1}, {1, 2}};
  EXPECT_EQ(decode_string_catalog(ranges, bytes, "recurrence template string"), (std::vector<std::string_view>{"a", "bc"}));
  EXPECT_TRUE(decode_string_catalog({}, bytes, "recurrence template string").empty());
  EXPECT_EQ(outcome_of([&] { (void)decode_string_catalog(std::vector<ColumnRange>{{1, 3}}, bytes, "recurrence process string"); }),
            test::invalid_argument("recurrence process string 0 range 1..4 exceeds table length 3"));
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(pool.data()), 4);
  // The reported index counts within the string, not the pool: "bc\xFF" starts at pool byte 1, so
  // its bad byte is at index 2.
  EXPECT_EQ(outcome_of([&] { (void)decode_string_catalog(std::vector<ColumnRange>{{0, 1}, {1, 3}}, all, "recurrence template string"); }),
            test::invalid_argument("recurrence template string 1 is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2"));

  // The four ids are real numerator, real denominator, imaginary numerator and imaginary
  // denominator. Ids 0, 3, 1, 2 therefore read -3/4 and 0/1.
  const std::vector<std::string_view> texts{"-3", "0", "1", "4"};
  EXPECT_EQ(parse_template_exact_factor(texts, 0, 3, 1, 2),
            (ExactComplexRational{ExactRational(-3, 4), ExactRational(0, 1)}));
  // The real part parses; the missing imaginary denominator is reported by its label.
  EXPECT_EQ(outcome_of([&] { (void)parse_template_exact_factor(texts, 0, 3, 1, 9); }),
            test::invalid_argument("factor denominator string 9 is absent"));
  // Id 1 as real denominator selects the text "0", giving -3/0.
  EXPECT_EQ(outcome_of([&] { (void)parse_template_exact_factor(texts, 0, 1, 1, 2); }),
            test::invalid_argument("exact rational denominator must be positive"));

  const RecurrenceProcess process = parse_recurrence_builder_input(test::quark_gluon_builder_input(1, RecurrenceStrategy::AllFlowUnion));
  const ProcessCatalogView view = decode_process_catalogs(process);
  EXPECT_EQ(view.strings.size(), process.input.string_ranges.size());
  EXPECT_EQ(view.exact_factors.size(), process.input.exact_factors.size());
  // The view keeps the address of the process, so the process must outlive it.
  EXPECT_EQ(view.process, &process);
}

TEST(ConstructionWitnessSteps, PortsAndCodes) {
  const auto pairing = [](std::array<std::uint32_t, 2> chunk) {
    return outcome_of([&] { (void)next_lc_witness_port_pairing(std::span<const std::uint32_t, 2>(chunk)); });
  };
  EXPECT_EQ(next_lc_witness_port_pairing(std::array<std::uint32_t, 2>{0, 255}), (LCPortBinding{0, 255}));
  EXPECT_EQ(pairing({1, 256}), test::invalid_argument("LC witness local port index exceeds u8"));
  EXPECT_EQ(pairing({256, 0}), test::invalid_argument("LC witness parent index exceeds u8"));
  // With both values too large the parent index is reported, so it is checked first.
  EXPECT_EQ(pairing({300, 300}), test::invalid_argument("LC witness parent index exceeds u8"));
  // The value 2 fits in u8 but names no parent. The width check runs before this one, as the 256
  // case above shows.
  EXPECT_EQ(pairing({2, 5}), test::invalid_argument("LC color parent-port parent index must be zero or one"));
  // Four integers are two (parent, port) pairs, here (1, 2) and (0, 3). In the refused call the
  // second pair, (2, 3), is the bad one.
  EXPECT_EQ(next_lc_witness_port_pair(std::array<std::uint32_t, 4>{1, 2, 0, 3}), (LCPortPairing{1, 2, 0, 3}));
  EXPECT_EQ(outcome_of([] { (void)next_lc_witness_port_pair(std::array<std::uint32_t, 4>{0, 1, 2, 3}); }),
            test::invalid_argument("LC color parent-port parent index must be zero or one"));
  // Despite its prefix the function returns the decoded value for a known code; the refusal comes
  // for an unknown one such as 6.
  EXPECT_EQ(err_unsupported_lc_color_component_operation(5), LCComponentOperation::Close);
  EXPECT_EQ(outcome_of([] { (void)err_unsupported_lc_color_component_operation(6); }),
            test::invalid_argument("unsupported LC color component operation 6"));
  EXPECT_EQ(err_unsupported_lc_color_component_role(2), LCComponentRole::None);
  EXPECT_EQ(outcome_of([] { (void)err_unsupported_lc_color_component_role(3); }),
            test::invalid_argument("unsupported LC color component role 3"));
}

}  // namespace
}  // namespace trindle
