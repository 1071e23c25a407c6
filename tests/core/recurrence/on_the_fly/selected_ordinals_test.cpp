// Selections on the public axes: ID sets resolved to ordinal lists, ordinal lists checked, and the
// positions of a selection mapped to ordinals and to their public ID texts.
#include "recurrence/on_the_fly/selected_ordinals.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/selection_ids.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::selected_ordinals_test {

using Ordinals = std::optional<std::vector<std::uint64_t>>;
using Ids = std::optional<std::set<std::string>>;

// A present list or set.
Ordinals listed(std::vector<std::uint64_t> ordinals) { return ordinals; }
// Takes a plain set so that ids({}) means a present but empty selection, which is an error, as
// opposed to std::nullopt, which means no selection.
Ids ids(std::set<std::string> texts) { return texts; }

test::Outcome selector_error(const std::string& message) {
  return test::failure(ErrorKind::Selector, "on-the-fly selector: " + message);
}
// Integrity errors are expected where a domain contradicts itself, selector errors where the
// request is at fault. Both carry the same text prefix, so the kind has to be compared too.
test::Outcome integrity_error(const std::string& message) {
  return test::integrity("on-the-fly selector: " + message);
}

// Gluons labelled 1 ... n in slots 0 ... n - 1, each with helicities -1, +1.
OnTheFlySelectorDomain gluon_domain(std::uint32_t count, bool folded = false) {
  // With two helicities per gluon the helicity axis has 2^count entries, so three gluons give
  // ordinals 0 to 7.
  std::vector<test::SourceAnchorInputs> anchors;
  for (std::uint32_t slot = 0; slot < count; ++slot) anchors.push_back(test::gluon_anchor(slot));
  return build_selector_domain(test::process_seed_inputs_with(std::move(anchors)).assemble(),
                               {std::nullopt, false, folded});
}

// Photons carry no colour, so the only LC colour ID of this domain is "flow:singlet", at ordinal
// 0.
OnTheFlySelectorDomain colourless_domain() {
  return build_selector_domain(
      test::process_seed_inputs_with({test::photon_anchor(0), test::photon_anchor(1)}).assemble(), {});
}

// Three gluons with representative slot j shown as public slot j + 1 (mod 3).
OnTheFlySelectorDomain rotated_gluons() {
  // Entry j is the public slot of representative slot j: 0 goes to 1, 1 to 2 and 2 to 0. A
  // rotation of three differs from its own inverse, so using the map in the wrong direction shows
  // up.
  const std::vector<std::uint64_t> alias = {1, 2, 0};
  return resolve_public_external_permutation(gluon_domain(3), alias);
}

TEST(SelectedOrdinalsResolve, IdSetsGiveAscendingOrdinals) {
  const OnTheFlySelectorDomain domain = gluon_domain(3);
  // Two absent sets stay absent and are not expanded into full lists of ordinals.
  EXPECT_EQ(resolve_selected_ordinals(domain, std::nullopt, std::nullopt), SelectedOrdinals{});
  // The sets hand the IDs over in byte order: ordinals 7, 5, 0 and 1, 0.
  const SelectedOrdinals selected =
      resolve_selected_ordinals(domain, ids({"h:-1,-1,-1", "h:+1,-1,+1", "h:+1,+1,+1"}),
                                ids({"flow:1,2,3", "flow:1,3,2"}));
  // The first leg weighs most, with -1 as digit 0 and +1 as digit 1: "h:+1,-1,+1" reads 101 in
  // binary, which is 5.
  EXPECT_EQ(selected.helicity_ordinals, (listed({0, 5, 7})));
  EXPECT_EQ(selected.lc_color_ordinals, (listed({0, 1})));

  // The helicity side stays absent while the colour side is resolved, so the two axes are handled
  // independently.
  EXPECT_EQ(resolve_selected_ordinals(colourless_domain(), std::nullopt, ids({"flow:singlet"})),
            (SelectedOrdinals{std::nullopt, listed({0})}));
}

// The third row has a short helicity ID and an empty colour set, and the helicity error is the one
// reported. In the fourth the helicity ID is good, so the colour error comes through.
TEST(SelectedOrdinalsResolve, RefusesEmptySetsAndBadIdsHelicityFirst) {
  const OnTheFlySelectorDomain domain = gluon_domain(3);
  const struct {
    Ids helicity;
    Ids color;
    std::string message;
  } cases[] = {
      {ids({}), std::nullopt, "helicity selection is empty"},
      {std::nullopt, ids({}), "LC color selection is empty"},
      {ids({"h:+1,-1,+1", "h:+1,-1"}), ids({}), R"(helicity ID "h:+1,-1" has 2 values, expected 3)"},
      {ids({"h:+1,-1,+1"}), ids({"flow:1,3,2", "flow:singlet"}),
       "flow:singlet is invalid for colored external particles"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { resolve_selected_ordinals(domain, c.helicity, c.color); }),
              selector_error(c.message))
        << c.message;
  }
}

// The axis size is 4 in each row, so 3 is the last valid ordinal. A repeated ordinal, as in 0, 2,
// 2, fails the strict order.
TEST(SelectedOrdinalsValidate, ListsMustBeNonEmptyInBoundsAndStrictlyIncreasing) {
  const struct {
    Ordinals ordinals;
    test::Outcome outcome;
  } cases[] = {
      {std::nullopt, test::ok()},
      {listed({0, 3}), test::ok()},
      {listed({}), selector_error("color selection is empty")},
      {listed({0, 2, 2}), selector_error("selected color ordinals are not strictly increasing")},
      {listed({0, 9}), selector_error("selected color ordinal is out of bounds")},
      {listed({3, 1, 4}), selector_error("selected color ordinal is out of bounds")},  // bounds before order
  };
  for (const auto& c : cases) {
    Ordinals copy;
    EXPECT_EQ(test::outcome_of([&] { copy = validate_selected_ordinals(c.ordinals, 4, "color"); }), c.outcome);
    // On failure the assignment never happens and copy stays absent, so the comparison makes sense
    // only for the accepted lists.
    if (c.outcome == test::ok()) {
      EXPECT_EQ(copy, c.ordinals);
    }
  }
}

TEST(SelectedOrdinalsPosition, ListedOrWholeAxis) {
  const Ordinals three_five = listed({3, 5});
  // Position 1 of the list holds 5, which is returned although the axis size given is 4. With a
  // list, positions are bounded by its length and its ordinals are not checked again here.
  EXPECT_EQ(selected_ordinal_at(three_five, 4, 1, "helicity"), 5U);
  // Position 2 would fit the axis size of 8 but lies past the two listed ordinals.
  EXPECT_EQ(test::outcome_of([&] { selected_ordinal_at(three_five, 8, 2, "helicity"); }),
            selector_error("selected helicity position is out of bounds"));
  // Without a list the position is the ordinal itself, bounded by the axis size, and the message
  // drops the word "selected".
  EXPECT_EQ(selected_ordinal_at(std::nullopt, 4, 3, "helicity"), 3U);
  EXPECT_EQ(test::outcome_of([&] { selected_ordinal_at(std::nullopt, 4, 4, "helicity"); }),
            selector_error("helicity position is out of bounds"));
}

// Ordinal 4 is (+1, -1, -1) and 5 is (+1, -1, +1) by representative slot; the rotation shows slot
// j at ID position j + 1 (mod 3).
TEST(SelectedOrdinalsEntries, HelicityEntriesListPublicLegsLazily) {
  const OnTheFlySelectorDomain domain = rotated_gluons();
  const Ordinals four_five = listed({4, 5});
  std::vector<std::string> texts;
  // The range asks for positions 0 to 2 while only two ordinals are listed. The first two texts
  // must arrive before the third position raises the error, so entries are produced one by one.
  const test::Outcome outcome = test::outcome_of([&] {
    for (const std::string& text : public_helicity_entry(domain, four_five, 0, 3)) texts.push_back(text);
  });
  // Ordinal 4 has +1 in representative slot 0, which is shown at ID position 1. Slots 1 and 2 hold
  // -1 and land at positions 2 and 0, giving "h:-1,+1,-1".
  EXPECT_EQ(texts, (std::vector<std::string>{"h:-1,+1,-1", "h:+1,+1,-1"}));
  EXPECT_EQ(outcome, selector_error("selected helicity position is out of bounds"));
  // Reading the texts back must undo the rotation and give the listed ordinals again.
  EXPECT_EQ(public_helicity_ordinal_from_id(domain, texts[0]), 4U);
  EXPECT_EQ(public_helicity_ordinal_from_id(domain, texts[1]), 5U);
  // A start of 2 beyond the end of 1 gives an empty range and no error.
  EXPECT_TRUE(public_helicity_entry(domain, four_five, 2, 1).empty());

  OnTheFlySelectorDomain uncovered = domain;
  // Two positions are left for three slots, so one leg has no place in the ID. The begin() result
  // is dereferenced because entries are made on demand.
  uncovered.slot_helicity_positions.pop_back();
  EXPECT_EQ(test::outcome_of([&] { *public_helicity_entry(uncovered, four_five, 0, 1).begin(); }),
            integrity_error("representative helicity domain differs from the public permutation"));
}

TEST(SelectedOrdinalsEntries, LcColorEntriesNamePublicLabels) {
  EXPECT_EQ(public_lc_color_entry(colourless_domain(), std::nullopt, 0), "flow:singlet");

  // Folded four gluons: public 1 is unfolded 5, public 5 is unfolded 4.
  const OnTheFlySelectorDomain folded = gluon_domain(4, true);
  const Ordinals one_five = listed({1, 5});
  // Position 0 selects public ordinal 1, which unfolds to 5, the word [1,4,3,2]. The position, the
  // public ordinal and the unfolded ordinal are three different numbers here.
  EXPECT_EQ(public_lc_color_entry(folded, one_five, 0), "flow:1,4,3,2");
  EXPECT_EQ(public_lc_color_entry(folded, one_five, 1), "flow:1,4,2,3");
  // Four gluons have 3! = 6 words, so 6 is the first ordinal past the axis. It comes from a list
  // that was not validated beforehand, so the entry function has to catch it.
  EXPECT_EQ(test::outcome_of([&] { public_lc_color_entry(folded, listed({6}), 0); }),
            selector_error("public LC color ordinal is out of bounds"));

  // Representative [1, 3, 2] in public labels 2, 3, 1.
  const OnTheFlySelectorDomain rotated = rotated_gluons();
  // Label by label, 1 becomes 2, 3 becomes 1 and 2 becomes 3, which gives 2,1,3.
  EXPECT_EQ(public_lc_color_entry(rotated, std::nullopt, 1), "flow:2,1,3");
  OnTheFlySelectorDomain unaliased = rotated;
  // The word at ordinal 1 contains label 3, so its missing alias must be reported and not skipped.
  unaliased.public_alias_of_label.erase(3);
  EXPECT_EQ(test::outcome_of([&] { public_lc_color_entry(unaliased, std::nullopt, 1); }),
            integrity_error("representative LC label has no public alias"));
}

}  // namespace trindle::selected_ordinals_test
