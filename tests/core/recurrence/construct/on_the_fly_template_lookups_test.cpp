// The lookup rules of the on-the-fly template tables: optional factors, signed sequences and
// flavour flows, the canonical input order, the exact product, evaluator bindings in their roles and
// the decoded LC witness list.
#include "recurrence/construct/on_the_fly_template_lookups.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/on_the_fly_template_test_model.hpp"
#include "support/outcome.hpp"

namespace trindle::on_the_fly_template_lookups_test {

using test::outcome_of;

// A purely real value; the imaginary part is 0/1.
ExactComplexRational lookup_exact(ExactInteger real_numerator, ExactInteger real_denominator = 1) {
  return {ExactRational(real_numerator, real_denominator), ExactRational(0, 1)};
}

// The ID 0xFFFFFFFF means that there is no factor and is answered before the table is consulted,
// so even an empty table gives no error. The next lower value, 0xFFFFFFFE, is an ordinary ID and
// is refused as absent. The text argument only labels the message.
TEST(OnTheFlyTemplateLookups, OptionalFactorsUseTheSentinelWithoutALookup) {
  EXPECT_EQ(optional_exact_factor_get({}, "transition input exchange", 0xFFFFFFFFu), std::nullopt);
  EXPECT_EQ(outcome_of([] { optional_exact_factor_get({}, "transition input exchange", 0xFFFFFFFEu); }),
            test::invalid_argument("transition input exchange factor 4294967294 is absent"));
  const std::vector<ExactComplexRational> factors{lookup_exact(3), lookup_exact(2)};
  EXPECT_EQ(optional_exact_factor_get(factors, "closure input exchange", 1), lookup_exact(2));
}

TEST(OnTheFlyTemplateLookups, SignedSequencesAndFlavourFlowsAreRangeChecked) {
  // Each row holds an ID, a first position and a length. Row 0 covers -1 and 22, row 1 is empty,
  // and row 2 would run from 1 to 1 + 5 = 6, past the three values.
  const std::vector<TemplateIdentifiedRange> ranges{{0, 0, 2}, {1, 2, 0}, {2, 1, 5}};
  const std::vector<std::int32_t> values{-1, 22, 7};
  RecurrenceTemplateView view;
  view.i32_sequence_ranges = ranges;
  view.i32_sequence_values = values;
  // The flavour table gets the same data as the signed sequences, so one set of expectations
  // serves both look-ups.
  view.flavour_flow_ranges = ranges;
  view.flavour_flow_values = values;
  using Get = std::span<const std::int32_t> (*)(const RecurrenceTemplateView&, std::string_view, std::uint32_t);
  for (const Get get : {Get{on_the_fly_i32_sequence_get}, Get{on_the_fly_flavour_flow_get}}) {
    const std::span<const std::int32_t> first = get(view, "quantum input spins", 0);
    EXPECT_EQ(std::vector<std::int32_t>(first.begin(), first.end()), (std::vector<std::int32_t>{-1, 22}));
    EXPECT_TRUE(get(view, "quantum input spins", 1).empty());
    // ID 3 is the first one past the three ranges. The flavour look-up words this error as a
    // sequence too, so the message is the same for both.
    EXPECT_EQ(outcome_of([&] { get(view, "quantum input spins", 3); }),
              test::invalid_argument("quantum input spins sequence 3 is absent"));
    // The range is checked when it is asked for: the broken row 2 did not disturb the look-ups of
    // rows 0 and 1 in the same table.
    EXPECT_EQ(outcome_of([&] { get(view, "quantum result flavour", 2); }),
              test::invalid_argument("quantum result flavour range 1..6 exceeds table length 3"));
  }
}

TEST(OnTheFlyTemplateLookups, CanonicalInputOrderIsAPermutationOfTwo) {
  EXPECT_EQ(decode_canonical_input_order(std::vector<std::uint32_t>{0, 1}, "unused"), (CanonicalInputOrder{0, 1}));
  EXPECT_EQ(decode_canonical_input_order(std::vector<std::uint32_t>{1, 0}, "unused"), (CanonicalInputOrder{1, 0}));
  // Repeated inputs, an input outside 0 and 1, and lists of the wrong length all end in the one
  // message that the caller supplies.
  const std::vector<std::vector<std::uint32_t>> refused{{0, 0}, {1, 1}, {2, 0}, {0, 1, 2}, {1}, {}};
  for (const std::vector<std::uint32_t>& order : refused) {
    EXPECT_EQ(outcome_of([&] { decode_canonical_input_order(order, "closure canonical input order is not binary"); }),
              test::invalid_argument("on-the-fly recurrence: closure canonical input order is not binary"))
        << testing::PrintToString(order);
  }
}

TEST(OnTheFlyTemplateLookups, ExactProductOfFactorAndColourCoefficient) {
  EXPECT_EQ(exact_factor_product(lookup_exact(2), lookup_exact(1, 2)), ExactComplexRational::one());
  // With i times i the real part is 0 * 0 - 1 * 1 = -1, so a product that left out the imaginary
  // parts would give 0 and fail.
  const ExactComplexRational i{ExactRational(0, 1), ExactRational(1, 1)};
  EXPECT_EQ(exact_factor_product(i, i), lookup_exact(-1));
  // 2^100 can be held, but the product 2^200 cannot; it has to be reported as an overflow and not
  // wrapped.
  const ExactComplexRational huge = lookup_exact(ExactInteger{1} << 100);
  EXPECT_EQ(outcome_of([&] { exact_factor_product(huge, huge); }),
            test::invalid_argument("exact rational multiplication numerator overflow"));
}

TEST(OnTheFlyTemplateLookups, EvaluatorBindingsMustPlayTheirRole) {
  // Row 1 is not at its own ID; rows 2 and 3 carry kinds 9 (outside the table) and 2 (propagator).
  std::vector<TemplateEvaluatorBindingRecord> rows(6);
  // Row 0 has the transition kind 1, row 4 the closure kind 3 and row 5 the source kind 0, which
  // gives each role below exactly one row of its own.
  const std::uint8_t kinds[] = {1, 9, 9, 2, 3, 0};
  for (std::uint32_t k = 0; k < rows.size(); ++k) {
    rows[k].id = k;
    rows[k].contract_kind = kinds[k];
  }
  rows[1].id = 7;
  RecurrenceTemplateView view;
  view.evaluator_binding_records = rows;

  struct Role {
    EvaluatorBindingRole role;
    std::uint32_t own_row;
    test::Outcome absent;
    test::Outcome wrong_role;
  };
  // Source bindings report integrity failures, while the transition and closure roles report
  // invalid arguments, so each role carries its own pair of outcomes.
  const Role roles[] = {
      {EvaluatorBindingRole::Transition, 0,
       test::invalid_argument("on-the-fly recurrence: transition evaluator binding is absent"),
       test::invalid_argument("on-the-fly recurrence: transition evaluator binding has the wrong role")},
      {EvaluatorBindingRole::Closure, 4, test::invalid_argument("on-the-fly recurrence: closure evaluator binding is absent"),
       test::invalid_argument("on-the-fly recurrence: closure evaluator binding has the wrong role")},
      {EvaluatorBindingRole::Source, 5, test::integrity("on-the-fly recurrence: source evaluator binding is absent"),
       test::integrity("on-the-fly recurrence: source evaluator binding has the wrong role")},
  };
  const auto outcome = [&](EvaluatorBindingRole role, std::uint32_t id) {
    return outcome_of([&] { role_checked_evaluator_binding(view, id, role); });
  };
  for (const Role& r : roles) {
    SCOPED_TRACE(static_cast<int>(r.role));
    // The addresses are compared because the result refers to the view's row and is not a copy.
    EXPECT_EQ(&role_checked_evaluator_binding(view, r.own_row, r.role), &rows[r.own_row]);
    // Six rows have the IDs 0 to 5, so 6 is the first absent one.
    EXPECT_EQ(outcome(r.role, 6), r.absent);
    EXPECT_EQ(outcome(r.role, 1), r.wrong_role);  // misplaced, before its kind 9 is read
    // An unknown kind is refused before the role is considered, with the same message for every
    // role.
    EXPECT_EQ(outcome(r.role, 2), test::invalid_argument("unsupported evaluator contract kind 9"));
    EXPECT_EQ(outcome(r.role, 3), r.wrong_role);
    // A known kind of another role: the transition role is given the closure's row 4, the other
    // two the transition's row 0.
    EXPECT_EQ(outcome(r.role, r.own_row == 0 ? 4 : 0), r.wrong_role);
  }
}

TEST(OnTheFlyTemplateLookups, LcWitnessListDecodesEveryRowInOrder) {
  on_the_fly_template_test::EditableModel model;
  const TemplateCatalogView& catalogs = model.catalogs();
  const RecurrenceTemplateView& view = *catalogs.template_view;
  EXPECT_TRUE(decode_lc_witness_list(catalogs, {}).empty());
  const auto rows = view.lc_color_transition_witness_records;
  // Row 1 is damaged below, so there must be at least two rows.
  ASSERT_GE(rows.size(), 2u);
  const std::vector<DecodedLcWitness> decoded = decode_lc_witness_list(catalogs, rows);
  ASSERT_EQ(decoded.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(decoded[k].row, rows[k]);
    EXPECT_EQ(decoded[k].witness.proof_digest, decode_lc_color_witness(catalogs, rows[k]).witness.proof_digest);
  }
  // The first row that fails ends the list with its own error.
  std::vector<TemplateLcColorTransitionWitnessRecord> damaged(rows.begin(), rows.end());
  damaged[1].input_permutation = 7;
  // The expected error is taken from the decoder of single rows, so this checks that the list
  // passes the error on unchanged, whatever its wording.
  const test::Outcome expected = outcome_of([&] { decode_lc_color_witness(catalogs, damaged[1]); });
  // If the permutation 7 were accepted, both sides would be ok and the comparison below would
  // prove nothing.
  EXPECT_NE(expected, test::ok());
  EXPECT_EQ(outcome_of([&] { decode_lc_witness_list(catalogs, damaged); }), expected);
}

}  // namespace trindle::on_the_fly_template_lookups_test
