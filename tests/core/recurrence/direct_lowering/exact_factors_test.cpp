/*
 * Tests the table of exact factors and the steps that depend on exact values or on closure order.
 * The table is seeded from a program's factors, then grows as single factors and blocks of
 * component factors are interned, and rows refer to it by position. Other cases give each
 * amplitude destination its run of sorted closure rows, and read closure coefficients and
 * parameter defaults out of the template tables.
 */
#include <gtest/gtest.h>

#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

TEST(DirectExactFactors, SeedStartsWithOneThenAscendingExactOrder) {
  RecurrenceProgram program = three_leg_lowering_program();
  // The value 3 is used by both the contribution and the finalization but takes one entry. One
  // keeps position 0 although -1/2 is smaller; only the values after it are in ascending order.
  program.contributions[0].factor = lowering_exact(3);
  program.closure_terms[0].factor = {ExactRational(-1, 2), ExactRational()};
  program.finalizations[0].factor = lowering_exact(3);
  const ExactFactorTable table = seed_exact_factor_table(program);
  const std::vector<ExactComplexRational> expected{lowering_exact(1), {ExactRational(-1, 2), ExactRational()},
                                                   lowering_exact(3)};
  EXPECT_EQ(table.values, expected);
  EXPECT_EQ(exact_factor_id(table, lowering_exact(3)), 2u);
}

TEST(DirectExactFactors, SingleFactorsAndBlocksAreInternedByExactValue) {
  ExactFactorTable table = seed_exact_factor_table(three_leg_lowering_program());
  const ExactComplexRational half{ExactRational(1, 2), ExactRational(1, 3)};
  // The seed holds just the value one, since the three-leg program uses no other factor, so this
  // new value gets ID 1 and the table grows to 2.
  const std::uint32_t first = intern_exact_factor(half, table);
  EXPECT_EQ(intern_exact_factor(half, table), first);
  EXPECT_EQ(table.values.size(), 2u);

  ComponentFactorBlockMap blocks;
  const std::vector<ExactComplexRational> block{half, lowering_exact(2)};
  const ComponentFactorBlock placed = intern_component_factor_block(block, table, blocks);
  // A block is a start and a count. Its values must lie side by side, so the block is appended at
  // 2 even though its first value is already in the table at 1.
  EXPECT_EQ(placed, (ComponentFactorBlock{2, 2}));
  EXPECT_EQ(intern_component_factor_block(block, table, blocks), placed);
  // A prefix of a block is its own key; block values are not single factors.
  const std::vector<ExactComplexRational> prefix{half};
  // The prefix is not matched to the start of the longer block but appended at 4, which brings the
  // table to 5 values.
  EXPECT_EQ(intern_component_factor_block(prefix, table, blocks), (ComponentFactorBlock{4, 1}));
  EXPECT_EQ(table.values.size(), 5u);
  // The value 2 does sit in the table at position 3, but only as part of a block, so looking it up
  // as a single factor fails.
  EXPECT_EQ(failure_of([&] { exact_factor_id(table, lowering_exact(2)); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: semantic exact factor was not interned"}));
  EXPECT_EQ(failure_of([&] { intern_component_factor_block({}, table, blocks); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: closure component-factor block is empty"}));
}

TEST(DirectAmplitudeDestinations, EachDestinationOwnsItsRunOfClosureRows) {
  std::vector<DirectClosureDraft> closures(2);
  // Both rows belong to destination 1, so destination 0 gets an empty run that starts at 0 and
  // destination 1 gets start 0 and count 2.
  closures[0].amplitude_destination = closures[1].amplitude_destination = 1;
  std::vector<RecurrenceAmplitudeDestination> destinations{{0, 4, std::nullopt, 0, 0}, {1, 5, 2u, 0, 2}};
  const std::vector<std::uint32_t> domains{7, 8};
  const std::vector<DirectAmplitudeDestination> expected{{0, 0, 0, 4, kDirectRowAbsent, 7}, {0, 2, 1, 5, 2, 8}};
  EXPECT_EQ(lower_amplitude_destinations(destinations, closures, domains), expected);

  closures[1].amplitude_destination = 3;  // named by no destination
  // Lowering the expected count to 1 lets destination 1 pass its own check, so that the row left
  // over for destination 3 is what fails.
  destinations[1].closure_count = 1;
  EXPECT_EQ(failure_of([&] { lower_amplitude_destinations(destinations, closures, domains); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: closure rows are not fully owned by amplitude destinations"}));
  // The stray row is still there, but the wrong count of destination 1 is now reported ahead of
  // it.
  destinations[1].closure_count = 2;
  EXPECT_EQ(failure_of([&] { lower_amplitude_destinations(destinations, closures, domains); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: amplitude destination 1 lowered 1 closure rows, "
                                        "expected 2"}));
}

TEST(DirectClosureCoefficients, TemplatesReadTheirCoefficientSequences) {
  LoweringTemplate tmpl;
  tmpl.sequences.push_back({4, 4, 0});  // empty coefficients
  // The last field names the coefficient sequence, here the empty one just added; an empty
  // sequence gives an empty list and no error.
  tmpl.closures.push_back({1, 0, 1, 3, 2, 4});
  const auto coefficients = collect_closure_component_coefficients(tmpl.view());
  ASSERT_EQ(coefficients.size(), 2u);
  EXPECT_EQ(coefficients[0], std::vector<ExactComplexRational>(4, lowering_exact(2)));
  EXPECT_TRUE(coefficients[1].empty());

  // A template's ID must equal its position, and this one sits at position 2 with ID 3.
  tmpl.closures.push_back({3, 0, 1, 3, 2, 3});
  EXPECT_EQ(failure_of([&] { collect_closure_component_coefficients(tmpl.view()); }),
            (Failure{"InvalidArgument", "closure template 2 has noncanonical ID 3"}));
  tmpl.closures.pop_back();
  // The template has two factors, IDs 0 and 1, so 2 is the first one out of range.
  tmpl.values.back() = 2;
  EXPECT_EQ(failure_of([&] { collect_closure_component_coefficients(tmpl.view()); }),
            (Failure{"InvalidArgument", "closure component factor ID is out of range"}));
  // The bad factor ID is still in place, but only template 1 is asked for, and it fails on its
  // missing sequence.
  tmpl.closures[1].component_coefficient_sequence = 9;
  EXPECT_EQ(failure_of([&] { build_closure_component_coefficients(tmpl.view(), 1); }),
            (Failure{"InvalidArgument", "closure component coefficients sequence 9 is absent"}));
}

TEST(DirectClosureCoefficients, ParameterDefaultsReadKindAndFactor) {
  LoweringTemplate tmpl;
  // Each row is ID, prepared slot, kind and default factor. Row 0 has no default, row 1 points at
  // factor 1, whose value is 2, row 2 has an unsupported kind, and row 3 names factor 2 where only
  // two exist.
  tmpl.parameters = {{0, kTemplateNone, 1, kTemplateNone}, {1, 0, 2, 1}, {2, 1, 3, kTemplateNone}, {3, 2, 0, 2}};
  EXPECT_EQ(find_template_parameter_default(tmpl.view(), 0), (TemplateParameterDefault{1, std::nullopt}));
  EXPECT_EQ(find_template_parameter_default(tmpl.view(), 1), (TemplateParameterDefault{2, lowering_exact(2)}));
  EXPECT_EQ(failure_of([&] { find_template_parameter_default(tmpl.view(), 2); }),
            (Failure{"InvalidArgument", "unsupported parameter kind 3"}));
  EXPECT_EQ(failure_of([&] { find_template_parameter_default(tmpl.view(), 3); }),
            (Failure{"InvalidArgument", "parameter default id 2 exceeds target length 2"}));
}

}  // namespace
}  // namespace trindle::test
