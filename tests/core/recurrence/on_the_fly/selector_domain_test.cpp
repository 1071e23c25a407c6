// The selector domain built from a process seed, its re-keying to an artifact alias, and the
// selector-policy check of the on-the-fly manifest.
#include "recurrence/on_the_fly/selector_domain.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/loading/manifest_parsing.hpp"
#include "records/execution_manifest.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/json_edit.hpp"
#include "support/on_the_fly_manifest_fixture.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::selector_domain_test {

using Labels = std::vector<std::uint32_t>;

// For requests or settings that do not fit the process, as opposed to integrity_error, which is
// for a seed or domain that contradicts itself.
test::Outcome selector_error(const std::string& message) {
  return test::failure(ErrorKind::Selector, "on-the-fly selector: " + message);
}
test::Outcome integrity_error(const std::string& message) {
  return test::integrity("on-the-fly selector: " + message);
}

OnTheFlyProcessSeed gluon_seed(std::uint32_t count) { return test::gluon_process_seed(count); }

// The middle setting stays false here. The one test that needs it true calls build_selector_domain
// directly.
OnTheFlySelectorDomain domain_of(const OnTheFlyProcessSeed& seed, std::optional<Labels> reference = std::nullopt,
                                 bool folded = false) {
  return build_selector_domain(seed, {std::move(reference), false, folded});
}

TEST(SelectorDomainBuild, PlacesEachAnchorAtItsPublicSlot) {
  // Gluon (label 1), quark (2), antiquark (3) in source slots 0, 1, 2, gathered to public 1, 2, 0.
  const OnTheFlySelectorDomain domain = domain_of(test::sample_process_seed(), Labels{2, 1, 3});
  // The expected domain is filled field by field and compared as a whole, so a change to a single
  // derived table shows up even if no other test reads it.
  OnTheFlySelectorDomain expected;
  // The word 2, 1, 3 is quark, gluon, antiquark, the only flow of this process, so its rank is 0.
  expected.reference_ordinal = 0;
  expected.gather_permutation = {1, 2, 0};
  // Until an alias is applied, ID position and public slot are the same, so both directions of
  // this map are the identity.
  expected.slot_helicity_positions = {0, 1, 2};
  expected.helicity_position_slots = {0, 1, 2};
  // The list is in public slot order. After the helicities come the source slot, the public slot
  // and the label: public slot 0 is filled by source slot 2, which carries label 3.
  expected.slots = {{{-1, 1}, 2, 0, 3, 2, false}, {{-1, 1}, 0, 1, 1, 3, true}, {{-1, 1}, 1, 2, 2, 1, true}};
  expected.fundamental_labels = {2};
  expected.antifundamental_labels = {3};
  expected.adjoint_labels = {1};
  // Without an alias each label is its own public name. Only resolve_public_external_permutation
  // changes these two maps.
  expected.public_alias_of_label = {{1, 1}, {2, 2}, {3, 3}};
  expected.label_of_public_alias = {{1, 1}, {2, 2}, {3, 3}};
  // Labels lead to public slots and not to source slots: label 1 comes from source slot 0 and is
  // gathered to public slot 1.
  expected.slot_of_label = {{1, 1}, {2, 2}, {3, 0}};
  // Two helicities on each of three legs give 2 * 2 * 2 = 8 combinations, while a single gluon on
  // a single quark line can be placed in only one way.
  expected.public_helicity_count = 8;
  expected.lc_color_count = 1;
  expected.axis_kind = LcColorAxisKind::OpenLine;
  EXPECT_EQ(domain, expected);
}

TEST(SelectorDomainBuild, AxisKindAndSizeFollowTheColouredSlots) {
  // Three gluons have (3 - 1)! = 2 words because the first label is fixed as anchor. Two gluons on
  // one quark line have 2! = 2 orders. The colourless process still counts one entry.
  const struct {
    const char* name;
    OnTheFlyProcessSeed seed;
    LcColorAxisKind kind;
    std::uint64_t lc_color_count;
  } cases[] = {
      {"colourless", test::process_seed_inputs_with({test::photon_anchor(0), test::photon_anchor(1)}).assemble(),
       LcColorAxisKind::Singlet, 1},
      {"three gluons", gluon_seed(3), LcColorAxisKind::SingleTrace, 2},
      {"q qbar g g",
       test::process_seed_inputs_with(
           {test::quark_anchor(0), test::antiquark_anchor(1), test::gluon_anchor(2), test::gluon_anchor(3)})
           .assemble(),
       LcColorAxisKind::OpenLine, 2},
  };
  for (const auto& c : cases) {
    const OnTheFlySelectorDomain domain = domain_of(c.seed);
    EXPECT_EQ(domain.axis_kind, c.kind) << c.name;
    EXPECT_EQ(domain.lc_color_count, c.lc_color_count) << c.name;
    EXPECT_EQ(domain.reference_ordinal, std::nullopt) << c.name;
  }
  // The empty reference word names the colour singlet.
  const OnTheFlyProcessSeed colourless =
      test::process_seed_inputs_with({test::photon_anchor(0), test::photon_anchor(1)}).assemble();
  // The empty word is accepted for a process without colour but leaves no reference ordinal, just
  // as if no word had been given.
  EXPECT_EQ(domain_of(colourless, Labels{}).reference_ordinal, std::nullopt);
}

// Each edit damages one relation inside a seed that is otherwise consistent, so the message shows
// which cross-check caught it.
TEST(SelectorDomainBuild, RefusesSeedsThatDisagreeWithThemselves) {
  using Edit = std::function<void(OnTheFlyProcessSeed&)>;
  // The sample has three legs, so 3 is the first slot out of range, both as a source slot and as a
  // gather target. With {1, 1, 0} two anchors claim slot 1 and slot 2 gets none, and the repeat is
  // what is reported.
  const struct {
    Edit edit;
    std::string message;
  } cases[] = {
      {[](auto& s) { s.external_permutation.pop_back(); }, "external permutation and source-anchor domains differ"},
      {[](auto& s) { s.source_anchors[2].source_slot = 3; }, "source anchor is outside the gather map"},
      {[](auto& s) { s.external_permutation = {1, 3, 0}; }, "gather map public slot is out of bounds"},
      // Public slot 2 is left out: the anchors meet at slot 1 first.
      {[](auto& s) { s.external_permutation = {1, 1, 0}; }, "gather map repeats a public external slot"},
      {[](auto& s) { s.source_anchors[2].public_label = 1; }, "compact seed repeats a public external label"},
      {[](auto& s) { s.source_anchors[1].states.clear(); }, "source anchor has no public helicity"},
      {[](auto& s) { s.source_anchors[1].states[1].public_helicity = -1; }, "source slot 1 repeats public helicity -1"},
      {[](auto& s) { s.pairing_classes[0].antifundamental_endpoints[0].source_slot = 1; },
       "pairing classes repeat an endpoint"},
      {[](auto& s) { s.pairing_classes.clear(); }, "pairing-class coverage differs from the open-line endpoint roles"},
      {[](auto& s) {
         // The anchor's role and the pairing class are changed together. If only one of them were
         // changed, the coverage check would fail first and the balance check would not be
         // reached. The result is two fundamental endpoints and no antifundamental one.
         s.source_anchors[2].color_role = SourceColorRole::Fundamental;
         auto& pairing = s.pairing_classes[0];
         pairing.fundamental_endpoints.push_back(pairing.antifundamental_endpoints[0]);
         pairing.antifundamental_endpoints.clear();
       },
       "LC selector domain has unbalanced open-line endpoints"},
  };
  for (const auto& c : cases) {
    // A fresh sample for each row, because the edit changes it in place and would otherwise leak
    // into the next row.
    OnTheFlyProcessSeed seed = test::sample_process_seed();
    c.edit(seed);
    EXPECT_EQ(test::outcome_of([&] { domain_of(seed); }), integrity_error(c.message)) << c.message;
  }
}

TEST(SelectorDomainBuild, RefusesSettingsThatDoNotFitTheProcess) {
  const OnTheFlyProcessSeed sample = test::sample_process_seed();
  // The middle setting is true only here, and the builder refuses it for LC, which needs complete
  // colour coverage.
  EXPECT_EQ(test::outcome_of([&] { build_selector_domain(sample, {std::nullopt, true, false}); }),
            selector_error("on-the-fly LC requires complete public color coverage"));
  // The sample contains a quark line, so its words are not single traces and have no mirror image
  // to fold with.
  EXPECT_EQ(test::outcome_of([&] { domain_of(sample, std::nullopt, true); }),
            integrity_error("trace-reflection folding is valid only for a pure single-trace LC domain"));
  // The same empty word is accepted for two photons, so the refusal depends on the process having
  // coloured legs.
  EXPECT_EQ(test::outcome_of([&] { domain_of(sample, Labels{}); }),
            selector_error("empty reference color word is valid only for a singlet process"));
}

// A reference word has to be anchored, complete and, when folding, the smaller of its mirror pair.
// Only then is it ranked.
TEST(SelectorDomainBuild, TheReferenceWordIsCheckedAndRanked) {
  // The mirror image keeps label 1 in front and reverses the rest: [1,2,3,4] pairs with [1,4,3,2],
  // so the second is refused as a folded reference but ranks as 5 without folding.
  const OnTheFlyProcessSeed four_gluons = gluon_seed(4);
  // Quarks in slots 0 and 2 (labels 1, 3), antiquarks in slots 1 and 3 (labels 2, 4).
  const OnTheFlyProcessSeed two_lines = test::process_seed_inputs_with({test::quark_anchor(0), test::antiquark_anchor(1),
                                                                         test::quark_anchor(2), test::antiquark_anchor(3)})
                                            .assemble();
  // The folded row for [1,3,2,4] expects 2, its rank among the unfolded words, and not its place
  // on the folded axis. In the open-line rows, 1,4,3,2 and 3,2,1,4 join the same quark and
  // antiquark pairs, but only the form with quark 1 first is canonical.
  const struct {
    const char* name;
    const OnTheFlyProcessSeed& seed;
    Labels word;
    bool folded;
    std::optional<std::uint64_t> ordinal;
    test::Outcome outcome;
  } cases[] = {
      {"folded canonical", four_gluons, {1, 2, 3, 4}, true, 0, test::ok()},
      {"folded smaller of its pair", four_gluons, {1, 3, 2, 4}, true, 2, test::ok()},
      {"folded larger of its pair", four_gluons, {1, 4, 3, 2}, true, std::nullopt,
       selector_error("folded trace reference must be the canonical member of its reflection class")},
      {"unfolded", four_gluons, {1, 4, 3, 2}, false, 5, test::ok()},
      {"not anchored", four_gluons, {2, 1, 3, 4}, false, std::nullopt,
       selector_error("single-trace LC flow must use the minimum adjoint label as cyclic anchor")},
      {"a label short", four_gluons, {1, 2, 3}, false, std::nullopt,
       selector_error("LC color ID must cover every colored external label exactly once")},
      {"open lines", two_lines, {1, 4, 3, 2}, false, 1, test::ok()},
      {"open lines out of order", two_lines, {3, 2, 1, 4}, false, std::nullopt,
       selector_error("open-line LC flow blocks are not in canonical fundamental-label order")},
  };
  for (const auto& c : cases) {
    // Starts absent and is assigned only on success, so a refused word must leave it absent.
    std::optional<std::uint64_t> ordinal;
    EXPECT_EQ(test::outcome_of([&] { ordinal = domain_of(c.seed, c.word, c.folded).reference_ordinal; }), c.outcome)
        << c.name;
    EXPECT_EQ(ordinal, c.ordinal) << c.name;
  }
}

// The sample's labels are not in slot order, which a real permutation refuses, yet the identity
// must pass and change nothing.
TEST(SelectorDomainAlias, TheIdentityKeepsTheDomain) {
  const OnTheFlySelectorDomain domain = domain_of(test::sample_process_seed(), Labels{2, 1, 3});
  const std::vector<std::uint64_t> identity = {0, 1, 2};
  EXPECT_EQ(resolve_public_external_permutation(domain, identity), domain);
}

TEST(SelectorDomainAlias, APermutationRenamesLabelsAndHelicityPositionsOnly) {
  const OnTheFlySelectorDomain domain = domain_of(gluon_seed(3), Labels{1, 3, 2});
  // Slot 0 moves to position 2, slot 1 to 0 and slot 2 to 1. It is a 3-cycle, so the map and its
  // inverse differ and swapping them would be noticed.
  const std::vector<std::uint64_t> alias = {2, 0, 1};
  // Starting from a copy pins what must not change: the slots, the label tables by role, the
  // counts and the reference ordinal all stay in representative terms.
  OnTheFlySelectorDomain expected = domain;
  expected.slot_helicity_positions = {2, 0, 1};
  // The inverse of the line above: position 0 shows slot 1, position 1 shows slot 2 and position 2
  // shows slot 0.
  expected.helicity_position_slots = {1, 2, 0};
  // Slot j carries label j + 1, so label 1 in slot 0 gets public name 2 + 1 = 3. The map after it
  // is the inverse and is used to read IDs back.
  expected.public_alias_of_label = {{1, 3}, {2, 1}, {3, 2}};
  expected.label_of_public_alias = {{1, 2}, {2, 3}, {3, 1}};
  EXPECT_EQ(resolve_public_external_permutation(domain, alias), expected);
}

TEST(SelectorDomainAlias, RefusesAliasesThatDoNotFit) {
  const OnTheFlySelectorDomain gluons = domain_of(gluon_seed(3));
  // The rows are one entry short, one too many, a repeated 0 with 2 left out, and a 3 where only 0
  // to 2 exist. One message covers these cases.
  const struct {
    std::vector<std::uint64_t> alias;
    std::string message;
  } cases[] = {
      {{0, 1}, "artifact alias does not define a complete public external permutation"},
      {{0, 1, 2, 3}, "artifact alias does not define a complete public external permutation"},
      {{0, 0, 1}, "artifact alias does not define a complete public external permutation"},
      {{0, 1, 3}, "artifact alias does not define a complete public external permutation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { resolve_public_external_permutation(gluons, c.alias); }),
              integrity_error(c.message));
  }
  // The sample's slots carry labels 3, 1, 2: fine unpermuted, not renamed by position.
  const OnTheFlySelectorDomain sample = domain_of(test::sample_process_seed());
  // This is a complete permutation of three slots, so it gets past the completeness check. It is
  // refused because renaming takes the label from the position, which needs label j + 1 in slot j.
  const std::vector<std::uint64_t> swap = {1, 0, 2};
  EXPECT_EQ(test::outcome_of([&] { resolve_public_external_permutation(sample, swap); }),
            integrity_error("permuted public selection requires canonical one-based external labels"));
}

// The base policy passes with "lc". The rows edit a copy, so a refusal can be traced to the edit
// or to the accuracy text.
OnTheFlySelectorPolicy valid_policy() {
  return {OnTheFlyColorCoverage::Complete, Labels{1, 2, 3, 4}, true, {16, 6}};
}

// Faults in the policy's own values are artifact errors. A policy that is sound in itself but does
// not match the accuracy text is an integrity error.
TEST(SelectorDomainPolicyCheck, CoverageFollowsTheColourAccuracy) {
  const std::string census = "on-the-fly selector census counts must be positive";
  const std::string word = "on-the-fly reference color word must contain unique positive external labels";
  const std::string accuracy = "on-the-fly selector policy disagrees with its color accuracy";
  using Edit = std::function<void(OnTheFlySelectorPolicy&)>;
  // Contracted coverage is accepted only without folding and with one colour flow, while the base
  // policy is folded and complete. The three fields have to change together to give an accepted
  // policy.
  const auto contracted = [](OnTheFlySelectorPolicy& p) {
    p.color_coverage = OnTheFlyColorCoverage::Contracted;
    p.trace_reflections_folded = false;
    p.selector_census.physical_color_flow_count = 1;
  };
  // The row "LC" shows that the accuracy text is matched by case. "word before census" breaks both
  // the word and the helicity count, and the word error has to win.
  const struct {
    const char* name;
    Edit edit;
    std::string accuracy;
    test::Outcome outcome;
  } cases[] = {
      {"valid", [](auto&) {}, "lc", test::ok()},
      {"no reference word", [](auto& p) { p.reference_color_word.reset(); }, "lc", test::ok()},
      {"empty word", [](auto& p) { p.reference_color_word = Labels{}; }, "lc", test::artifact(word)},
      {"label 0", [](auto& p) { p.reference_color_word = Labels{1, 0}; }, "lc", test::artifact(word)},
      {"label twice", [](auto& p) { p.reference_color_word = Labels{1, 2, 1}; }, "lc", test::artifact(word)},
      {"word before census",
       [](auto& p) {
         p.reference_color_word = Labels{0};
         p.selector_census.physical_helicity_count = 0;
       },
       "lc", test::artifact(word)},
      {"no helicities", [](auto& p) { p.selector_census.physical_helicity_count = 0; }, "lc", test::artifact(census)},
      {"no flows", [](auto& p) { p.selector_census.physical_color_flow_count = 0; }, "lc", test::artifact(census)},
      {"complete with full", [](auto&) {}, "full", test::integrity(accuracy)},
      {"unknown accuracy", [](auto&) {}, "LC", test::integrity(accuracy)},
      {"contracted with nlc", contracted, "nlc", test::ok()},
      {"contracted with full", contracted, "full", test::ok()},
      {"contracted with lc", contracted, "lc", test::integrity(accuracy)},
      {"contracted over two flows",
       [&](auto& p) {
         // Makes the policy fully contracted first and then spoils one field. In the other order
         // the helper would set the flow count back to 1 and the row would pass.
         contracted(p);
         p.selector_census.physical_color_flow_count = 2;
       },
       "full", test::integrity(accuracy)},
      {"contracted and folded",
       [&](auto& p) {
         // Here too the helper runs first, because it clears the folding flag that this row needs
         // set.
         contracted(p);
         p.trace_reflections_folded = true;
       },
       "full", test::integrity(accuracy)},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so no edit carries over to the next.
    OnTheFlySelectorPolicy policy = valid_policy();
    c.edit(policy);
    EXPECT_EQ(test::outcome_of([&] { validate_reference_color_word(policy, c.accuracy); }), c.outcome) << c.name;
  }
}

// Through execution-manifest parsing, the policy check runs among the manifest's section checks:
// a valid manifest passes it and the checks after it.
TEST(SelectorDomainPolicyCheck, RunsWhenTheManifestIsParsed) {
  // One valid manifest text is the base. json_with replaces a single value by its path, so the
  // failing rows differ from the accepted one in one field only.
  const std::string manifest = test::on_the_fly_manifest_json();
  // The row with contracted coverage leaves the other fields alone. Each failing row expects the
  // same kind and text as the direct check above, so parsing must pass the error on unchanged.
  const struct {
    std::string text;
    test::Outcome outcome;
  } cases[] = {
      {manifest, test::ok()},
      {test::json_with(manifest, "selector_policy.reference_color_word", "[1, 2, 2, 4]"),
       test::artifact("on-the-fly reference color word must contain unique positive external labels")},
      {test::json_with(manifest, "selector_policy.selector_census.physical_helicity_count", "0"),
       test::artifact("on-the-fly selector census counts must be positive")},
      {test::json_with(manifest, "selector_policy.color_coverage", R"("contracted")"),
       test::integrity("on-the-fly selector policy disagrees with its color accuracy")},
  };
  for (const auto& c : cases) {
    // The parser is given raw bytes, so the text is copied byte for byte into a vector that lives
    // through the call.
    const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    // The parsed manifest is not looked at, since the test is only about which check stops the
    // parsing.
    EXPECT_EQ(test::outcome_of([&] {
                parse_execution_manifest(bytes, "p/execution.json", test::on_the_fly_outer_process(),
                                         built_kind_loaders());
              }),
              c.outcome)
        << c.text;
  }
}

}  // namespace trindle::selector_domain_test
