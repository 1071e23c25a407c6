// Public helicity and LC colour IDs: their canonical spelling, their conversion to public
// ordinals, and the round trip through the selected entries, with and without a permuting alias.
#include "recurrence/on_the_fly/selection_ids.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/selected_ordinals.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::selection_ids_test {

using Labels = std::vector<std::uint32_t>;

// Kind and full text are both compared, so a test fails if a refusal keeps its wording but changes
// its error kind.
test::Outcome selector_error(const std::string& message) {
  return test::failure(ErrorKind::Selector, "on-the-fly selector: " + message);
}

OnTheFlyProcessSeed gluon_seed(std::uint32_t count) { return test::gluon_process_seed(count); }

// The reference word, when given, moves its entry to the front of the public colour axis. Folding
// places each word next to its mirror image.
OnTheFlySelectorDomain domain_of(const OnTheFlyProcessSeed& seed, std::optional<Labels> reference = std::nullopt,
                                 bool folded = false) {
  return build_selector_domain(seed, {std::move(reference), false, folded});
}

// Representative slot j shown as public slot j + 1 (mod n).
OnTheFlySelectorDomain rotated(const OnTheFlySelectorDomain& domain) {
  // Alias entry j is the public slot for representative slot j, so with n slots the last one wraps
  // to public slot 0.
  std::vector<std::uint64_t> alias;
  for (std::uint64_t j = 0; j < domain.slots.size(); ++j) alias.push_back((j + 1) % domain.slots.size());
  return resolve_public_external_permutation(domain, alias);
}

TEST(SelectionIdsFormat, WritesTheCanonicalSpelling) {
  // A sign is written for zero and positive values as well. Reading relies on this: "1" or "-0" is
  // refused because it does not reproduce the text that would be written.
  EXPECT_EQ(format_helicity_id(std::vector<std::int32_t>{1, -1, 0, 2}), "h:+1,-1,+0,+2");
  // An empty helicity list gives a bare prefix, which the reader refuses, while an empty colour
  // word has the spelling "flow:singlet" that can be read back.
  EXPECT_EQ(format_helicity_id({}), "h:");
  EXPECT_EQ(format_lc_color_id(Labels{1, 13, 2}), "flow:1,13,2");
  EXPECT_EQ(format_lc_color_id({}), "flow:singlet");
}

// The rows separate text that is no integer, an integer in the wrong spelling, a wrong number of
// values, and a well-formed value that the leg does not offer.
TEST(SelectionIdsHelicity, ReadsOneCanonicalValuePerPublicLeg) {
  const OnTheFlySelectorDomain domain = domain_of(gluon_seed(3));
  // 2147483648 is one more than the largest 32-bit signed integer, so it counts as an invalid
  // integer. "+2" parses and is canonical, and fails only because a gluon here has just -1 and +1.
  const struct {
    std::string id;
    test::Outcome outcome;
    std::uint64_t ordinal;
  } cases[] = {
      {"h:-1,-1,-1", test::ok(), 0},
      {"h:+1,-1,+1", test::ok(), 5},
      {"h:1,-1,+1", selector_error(R"(helicity ID "h:1,-1,+1" is not canonical)"), 0},
      {"h:+01,-1,+1", selector_error(R"(helicity ID "h:+01,-1,+1" is not canonical)"), 0},
      {"h:-0,-1,+1", selector_error(R"(helicity ID "h:-0,-1,+1" is not canonical)"), 0},
      {"h:+1,,+1", selector_error(R"(helicity ID "h:+1,,+1" has an invalid integer)"), 0},
      {"h:+1,-,+1", selector_error(R"(helicity ID "h:+1,-,+1" has an invalid integer)"), 0},
      {"h:+1,-1,+2147483648", selector_error(R"(helicity ID "h:+1,-1,+2147483648" has an invalid integer)"), 0},
      {"h:+1,-1", selector_error(R"(helicity ID "h:+1,-1" has 2 values, expected 3)"), 0},
      {"h:+2,-1,+1", selector_error(R"(helicity ID "h:+2,-1,+1" selects unavailable helicity 2 at public slot 0)"),
       0},
      {"h:", selector_error("helicity ID has no external values"), 0},
      {"h", selector_error(R"(unknown helicity ID "h")"), 0},
      {"flow:1,2,3", selector_error(R"(unknown helicity ID "flow:1,2,3")"), 0},
  };
  for (const auto& c : cases) {
    std::uint64_t ordinal = 0;
    EXPECT_EQ(test::outcome_of([&] { ordinal = public_helicity_ordinal_from_id(domain, c.id); }), c.outcome) << c.id;
    // The ordinal is assigned only when the call returns, so the refused rows keep the initial 0.
    EXPECT_EQ(ordinal, c.ordinal) << c.id;
  }

  OnTheFlySelectorDomain truncated = domain;
  // One leg now has no slot behind its ID position. The ID itself is fine, so the error is an
  // integrity error about the domain and not a selector error.
  truncated.helicity_position_slots.pop_back();
  EXPECT_EQ(test::outcome_of([&] { public_helicity_ordinal_from_id(truncated, "h:+1,-1,+1"); }),
            test::integrity("on-the-fly selector: requested public helicity slot is absent"));
}

// Only the error outcome is compared here. The words and ordinals behind accepted IDs are checked
// in the tests that follow.
TEST(SelectionIdsLcColor, ReadsCanonicalPublicLabels) {
  const OnTheFlySelectorDomain gluons = domain_of(gluon_seed(3));
  // 4294967296 is 2^32, one past the largest 32-bit label. A lone "+" is no number, while "+3" and
  // "01" are numbers in the wrong spelling, so they get the "not canonical" message. The quote and
  // newline in one row must appear escaped in its message.
  const struct {
    std::string id;
    test::Outcome outcome;
  } cases[] = {
      {"flow:1,3,2", test::ok()},
      {"flow:singlet", selector_error("flow:singlet is invalid for colored external particles")},
      {"flow:", selector_error("LC color ID has no external labels")},
      {"flow:1,,2", selector_error(R"(LC color ID "flow:1,,2" has an invalid label)")},
      {"flow:1,2,", selector_error(R"(LC color ID "flow:1,2," has an invalid label)")},
      {"flow:1,-2,3", selector_error(R"(LC color ID "flow:1,-2,3" has an invalid label)")},
      {"flow:1,+,3", selector_error(R"(LC color ID "flow:1,+,3" has an invalid label)")},
      {"flow:1,2,4294967296", selector_error(R"(LC color ID "flow:1,2,4294967296" has an invalid label)")},
      {"flow:\"1\n", selector_error(R"(LC color ID "flow:\"1\n" has an invalid label)")},
      {"flow:01,2", selector_error(R"(LC color ID "flow:01,2" is not canonical)")},
      {"flow:1,+3,2", selector_error(R"(LC color ID "flow:1,+3,2" is not canonical)")},
      {"color:1,2", selector_error(R"(unknown LC color ID "color:1,2")")},
      {"flow:1,2,4", selector_error("LC color ID contains an unknown external label")},
      {"flow:1,2", selector_error("LC color ID must cover every colored external label exactly once")},
      {"flow:2,1,3", selector_error("single-trace LC flow must use the minimum adjoint label as cyclic anchor")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { lc_color_ordinal_from_id(gluons, c.id); }), c.outcome) << c.id;
  }
  // The message is written out in full, without the selector_error helper, so a wrong prefix in
  // that helper could not go unnoticed.
  EXPECT_EQ(test::outcome_of([&] { lc_color_ordinal_from_id(gluons, "flow:01,2"); }).message,
            R"(on-the-fly selector: LC color ID "flow:01,2" is not canonical)");

  const OnTheFlySelectorDomain colourless =
      domain_of(test::process_seed_inputs_with({test::photon_anchor(0), test::photon_anchor(1)}).assemble());
  // The singlet has an empty word and the default selector, yet it still occupies ordinal 0 on an
  // axis of length one.
  EXPECT_EQ(lc_color_ordinal_from_id(colourless, "flow:singlet"), LcColorWordSelection{});
  EXPECT_EQ(public_lc_color_ordinal_from_id(colourless, "flow:singlet"), 0U);
}

// With a permuting alias an LC colour ID names public labels; the word and its selector are the
// representative ones.
TEST(SelectionIdsLcColor, PublicLabelsMapToRepresentativeLabelsAndSlots) {
  const OnTheFlySelectorDomain domain = rotated(domain_of(gluon_seed(3)));  // representative 1, 2, 3 -> public 2, 3, 1
  // Public labels 2, 1, 3 stand for representative labels 1, 3, 2. The word is anchored at the
  // smallest representative label, although the ID does not begin with public label 1.
  const LcColorWordSelection selection = lc_color_ordinal_from_id(domain, "flow:2,1,3");
  EXPECT_EQ(selection.word, (Labels{1, 3, 2}));
  // The selector holds slots and not labels: labels 1, 3, 2 sit in slots 0, 2, 1.
  EXPECT_EQ(selection.selector, (LcColorSelector{LcColorSelector::SingleTrace{{0, 2, 1}}}));
  EXPECT_EQ(public_lc_color_ordinal_from_id(domain, "flow:2,1,3"), 1U);
  // Public 1, 3, 2 translates to representative 3, 2, 1, which starts with 3 and not with the
  // smallest label. The anchor rule is applied after the translation.
  EXPECT_EQ(test::outcome_of([&] { lc_color_ordinal_from_id(domain, "flow:1,3,2"); }),
            selector_error("single-trace LC flow must use the minimum adjoint label as cyclic anchor"));

  // Public label 1 belongs to representative label 3 in slot 2, public 2 to label 1 in slot 0, and
  // public 3 to label 2 in slot 1.
  EXPECT_EQ(lc_color_id_label_slots(Labels{1, 2, 3}, domain), (Labels{2, 0, 1}));
  // The sample gathers labels 3, 1, 2 into public slots 0, 1, 2.
  const OnTheFlySelectorDomain sample = domain_of(test::sample_process_seed());
  // No alias is applied here, yet labels and slots still differ, so a shortcut of label minus one
  // would fail.
  EXPECT_EQ(lc_color_id_label_slots(Labels{1, 2, 3}, sample), (Labels{1, 2, 0}));
  EXPECT_EQ(test::outcome_of([&] { lc_color_id_label_slots(Labels{1, 4}, sample); }),
            selector_error("LC color ID contains an unknown external label"));
}

// Four gluons: unfolded ordinals 0 ... 5 are [1,2,3,4], [1,2,4,3], [1,3,2,4], [1,3,4,2], [1,4,2,3],
// [1,4,3,2]; folded, the public axis is 0, 5, 1, 3, 2, 4; unfolded with reference word 2 it is 2,
// 0, 1, 3, 4, 5.
TEST(SelectionIdsLcColor, PublicOrdinalsFollowFoldingAndTheReferenceWord) {
  const OnTheFlyProcessSeed four = gluon_seed(4);
  const OnTheFlySelectorDomain folded = domain_of(four, std::nullopt, true);
  const OnTheFlySelectorDomain referenced = domain_of(four, Labels{1, 3, 2, 4});
  // Folding pairs the ordinals as (0,5), (1,3), (2,4). Reference word 2 brings its whole pair to
  // the front, so the axis becomes 2, 4, 0, 5, 1, 3.
  const OnTheFlySelectorDomain folded_referenced = domain_of(four, Labels{1, 3, 2, 4}, true);
  const struct {
    // A reference, so the domains have to be named variables that outlive the table, as the three
    // above do.
    const OnTheFlySelectorDomain& domain;
    std::string id;
    std::uint64_t ordinal;
  } cases[] = {
      {folded, "flow:1,4,3,2", 1},       {folded, "flow:1,2,4,3", 2},     {folded, "flow:1,4,2,3", 5},
      {referenced, "flow:1,3,2,4", 0},   {referenced, "flow:1,2,3,4", 1}, {referenced, "flow:1,2,4,3", 2},
      {referenced, "flow:1,3,4,2", 3},   {folded_referenced, "flow:1,3,2,4", 0},
      {folded_referenced, "flow:1,4,2,3", 1}, {folded_referenced, "flow:1,2,3,4", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(public_lc_color_ordinal_from_id(c.domain, c.id), c.ordinal) << c.id;
}

// Every public ordinal of both axes gives a distinct ID that converts back to it, and the
// representative word of every LC ID ranks to an ordinal that unranks to the same word.
TEST(SelectionIdsRoundTrip, EveryOrdinalThroughItsIdAndBack) {
  // Open-line case: the reference 1,4,3,2 runs from the quark through gluons 4 and 3 to the
  // antiquark. It lists the gluons in descending order, so the public axis differs from the
  // unreferenced one.
  const OnTheFlySelectorDomain q_qbar_g_g = domain_of(
      test::process_seed_inputs_with(
          {test::quark_anchor(0), test::antiquark_anchor(1), test::gluon_anchor(2), test::gluon_anchor(3)})
          .assemble(),
      Labels{1, 4, 3, 2});
  const struct {
    const char* name;
    OnTheFlySelectorDomain domain;
  } processes[] = {
      {"4 gluons", domain_of(gluon_seed(4))},
      {"4 gluons folded", domain_of(gluon_seed(4), Labels{1, 2, 4, 3}, true)},
      {"5 gluons", domain_of(gluon_seed(5), Labels{1, 3, 5, 2, 4})},
      {"5 gluons folded", domain_of(gluon_seed(5), std::nullopt, true)},
      {"q qbar g g", q_qbar_g_g},
  };
  for (const auto& process : processes) {
    // Each process runs once with its own labels and once rotated. The rotation combines the alias
    // with the folding and reference settings, which the smaller tests check separately.
    for (const bool permuted : {false, true}) {
      SCOPED_TRACE(testing::Message() << process.name << (permuted ? ", rotated" : ""));
      const OnTheFlySelectorDomain domain = permuted ? rotated(process.domain) : process.domain;
      // The axis view ranks representative words without regard to folding or reference, so its
      // ordinals need not equal the public ordinal of the outer loop.
      const LcColorAxisView axis = domain.lc_color_axis();
      std::set<std::string> ids;
      for (std::uint64_t ordinal = 0; ordinal < domain.lc_color_count; ++ordinal) {
        const std::string id = public_lc_color_entry(domain, std::nullopt, ordinal);
        ids.insert(id);
        EXPECT_EQ(public_lc_color_ordinal_from_id(domain, id), ordinal) << id;
        const Labels word = lc_color_ordinal_from_id(domain, id).word;
        // The rank is taken and undone on the same axis. Comparing it with the public ordinal
        // instead would fail wherever folding or a reference reorders the axis.
        EXPECT_EQ(lc_color_word_from_ordinal(axis, lc_color_ordinal_from_word(axis, word)).word, word) << id;
      }
      // Conversion back alone already separates the IDs. The set size also confirms that the loop
      // covered the full count, for example 4! = 24 for five gluons.
      EXPECT_EQ(ids.size(), domain.lc_color_count);

      ids.clear();
      // An absent list means the whole axis, so positions and ordinals coincide and a plain
      // counter can follow the range.
      const std::optional<std::vector<std::uint64_t>> whole_axis;
      std::uint64_t ordinal = 0;
      for (const std::string& id : public_helicity_entry(domain, whole_axis, 0, domain.public_helicity_count)) {
        ids.insert(id);
        // The counter is compared before it advances, and the range has to hand out the IDs in
        // ordinal order.
        EXPECT_EQ(public_helicity_ordinal_from_id(domain, id), ordinal++) << id;
      }
      EXPECT_EQ(ids.size(), domain.public_helicity_count);
    }
  }
}

}  // namespace trindle::selection_ids_test
