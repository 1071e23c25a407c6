// The decoding of public selections against a process seed: colour selectors into source-slot
// components with their closure anchor and structural digest, the per-source helicity states, and
// the physical selector shape.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/on_the_fly/color_selector_decoding.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/lc_color_codec.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::color_selector_decoding_test {

using Slots = std::vector<std::uint32_t>;
using Components = std::vector<LCColorComponent>;

// Seeds that pass their constructors: the sample's digests and policy with these anchors, this
// permutation (entry s the public slot of source s) and these classes.
OnTheFlyProcessSeed seed_with(std::vector<test::SourceAnchorInputs> anchors, Slots permutation,
                              std::vector<test::PairingClassInputs> classes = {}) {
  // Starting from the sample keeps the digests and policy that a seed needs besides its sources,
  // so a test states only what it varies. Anchors go in source-slot order, and the permutation
  // needs one entry for each of them.
  test::ProcessSeedInputs inputs = test::sample_process_seed_inputs();
  inputs.anchors = std::move(anchors);
  inputs.external_permutation = std::move(permutation);
  // An omitted argument is an empty list, which also removes the pairing classes of the sample;
  // otherwise they would refer to sources that the new anchors no longer hold.
  inputs.pairing_classes = std::move(classes);
  return inputs.assemble();
}

// Only the colour role differs from a gluon. The source remains a boson, so a singlet selector
// passes over it as closure anchor whenever the process has a fermion.
test::SourceAnchorInputs colorless_boson(std::uint32_t slot) {
  test::SourceAnchorInputs anchor = test::gluon_anchor(slot);
  anchor.color_role = SourceColorRole::Singlet;
  return anchor;
}
// The pairing contract is dropped together with the colour, since the seeds built from this anchor
// have no pairing class in which it could be an endpoint.
test::SourceAnchorInputs colorless_fermion(std::uint32_t slot) {
  test::SourceAnchorInputs anchor = test::quark_anchor(slot);
  anchor.color_role = SourceColorRole::Singlet;
  anchor.pairing_contract_digest.reset();
  return anchor;
}

// One class joining the quarks in `fundamental` and the antiquarks in `antifundamental`.
test::PairingClassInputs quark_class(const Slots& fundamental, const Slots& antifundamental) {
  // The sample class supplies the remaining fields. Its own endpoints are cleared first, or they
  // would stay beside the given ones. The slots are source slots, not public ones.
  test::PairingClassInputs pairing_class = test::sample_pairing_class();
  pairing_class.fundamental_endpoints.clear();
  pairing_class.antifundamental_endpoints.clear();
  for (const std::uint32_t slot : fundamental) {
    pairing_class.fundamental_endpoints.push_back({slot, test::sample_quark_contract()});
  }
  for (const std::uint32_t slot : antifundamental) {
    pairing_class.antifundamental_endpoints.push_back({slot, test::sample_antiquark_contract()});
  }
  return pairing_class;
}

// Public slots 1 and 2 swapped.
OnTheFlyProcessSeed three_gluons() {
  // With the swap, a public word and its source word differ: public 0, 1, 2 names sources 0, 2, 1.
  // An identity permutation would hide a decoder that forgot to translate.
  return seed_with({test::gluon_anchor(0), test::gluon_anchor(1), test::gluon_anchor(2)}, {0, 2, 1});
}
// A colourless source at slot 0 and gluons at 1, 2, 3; source s has public slot s + 1 (mod 4), so
// the public word 0, 2, 3 runs through sources 3, 1, 2.
OnTheFlyProcessSeed photon_and_three_gluons() {
  // Public slot 1 belongs to the colourless source, so a complete trace has to leave it out.
  return seed_with({colorless_boson(0), test::gluon_anchor(1), test::gluon_anchor(2), test::gluon_anchor(3)},
                   {1, 2, 3, 0});
}
// Antiquarks at 0 and 3, quarks at 1 and 2, public slots reversed.
OnTheFlyProcessSeed two_quark_lines() {
  // The reversal is its own inverse. Public 1 and 2 are the quarks (sources 2 and 1), public 3 and
  // 0 the antiquarks (sources 0 and 3), so a well-formed block starts with 1 or 2 and ends with 0
  // or 3.
  return seed_with({test::antiquark_anchor(0), test::quark_anchor(1), test::quark_anchor(2), test::antiquark_anchor(3)},
                   {3, 2, 1, 0}, {quark_class({1, 2}, {0, 3})});
}
// Quarks at 0 and 2, a gluon at 1, antiquarks at 3 and 4; public slots equal to source slots.
OnTheFlyProcessSeed quark_lines_with_gluon() {
  // With equal numbering a block can be read directly as source slots. The gluon may sit inside
  // either line but not at an end.
  return seed_with({test::quark_anchor(0), test::gluon_anchor(1), test::quark_anchor(2), test::antiquark_anchor(3),
                    test::antiquark_anchor(4)},
                   {0, 1, 2, 3, 4}, {quark_class({0, 2}, {3, 4})});
}

// Entry p is the source slot whose public slot is p.
Slots public_to_source(const OnTheFlyProcessSeed& seed) {
  // The entries must be a permutation of 0 to n - 1, because each one indexes a vector of length
  // n. For {1, 2, 3, 0} the result is {3, 0, 1, 2}.
  Slots inverse(seed.external_permutation.size());
  for (std::uint32_t slot = 0; slot < seed.external_permutation.size(); ++slot) {
    inverse[seed.external_permutation[slot]] = slot;
  }
  return inverse;
}

// Slots handed to these three helpers are public slots, whereas the decoded components hold source
// slots. Comparing one with the other is only meaningful after the mapping.
LcColorSelector singlet() { return {LcColorSelector::Singlet{}}; }
LcColorSelector single_trace(Slots slots) { return {LcColorSelector::SingleTrace{std::move(slots)}}; }
LcColorSelector open_lines(std::vector<Slots> blocks) { return {LcColorSelector::OpenLine{std::move(blocks)}}; }

// The decoder receives the inverse table separately from the seed. Deriving it here from the same
// seed keeps the two consistent in every case.
DecodedColorSelector decode(const OnTheFlyProcessSeed& seed, LcColorSelector selector) {
  return decode_public_color_selector(seed, public_to_source(seed), std::move(selector));
}

// Both the order of the components and the order within each word are kept, so a comparison also
// checks how the decoder sorts lines and rotates traces. The kind is lost and has to be checked
// separately.
std::vector<Slots> words_of(const Components& components) {
  std::vector<Slots> words;
  for (const LCColorComponent& c : components) words.emplace_back(c.source_slots().begin(), c.source_slots().end());
  return words;
}

// A trace is stored starting at its least source and closes at its last: sources 3, 1, 2 become 1,
// 2, 3 with anchor 3. For open lines the anchor is the last source of the last line, once the
// lines are rotated so that the one holding the least coloured source comes first.
TEST(ColorSelectorDecoding, SpellsEachSelectorInSourceSlotsWithItsClosureAnchor) {
  struct Case {
    std::string name;
    OnTheFlyProcessSeed seed;
    LcColorSelector selector;
    std::vector<Slots> words;
    // Without effect for the singlet cases, which have no component to compare it with; the value
    // there is only a filler.
    LCColorComponentKind kind;
    // A source slot. In the first singlet case it is 1, the first fermion by source slot, although
    // that source has public slot 0.
    std::uint32_t closure_anchor;
  };
  const std::vector<Case> cases = {
      {"three gluons", three_gluons(), single_trace({0, 1, 2}), {{0, 2, 1}}, LCColorComponentKind::Trace, 1},
      {"trace over sources 3, 1, 2", photon_and_three_gluons(), single_trace({0, 2, 3}), {{1, 2, 3}},
       LCColorComponentKind::Trace, 3},
      // Sources [2, 0] and [1, 3]: rotated to [2, 0], [1, 3] for the anchor, stored in word order.
      {"least colored source in the second line", two_quark_lines(), open_lines({{1, 3}, {2, 0}}), {{1, 3}, {2, 0}},
       LCColorComponentKind::OpenString, 3},
      {"the same lines given the other way round", two_quark_lines(), open_lines({{2, 0}, {1, 3}}),
       {{1, 3}, {2, 0}}, LCColorComponentKind::OpenString, 3},
      {"least colored source in the first line", quark_lines_with_gluon(), open_lines({{2, 3}, {0, 1, 4}}),
       {{0, 1, 4}, {2, 3}}, LCColorComponentKind::OpenString, 3},
      {"singlet closes at the first fermion",
       seed_with({colorless_boson(0), colorless_fermion(1), colorless_fermion(2)}, {2, 0, 1}), singlet(), {},
       LCColorComponentKind::OpenString, 1},
      {"singlet without fermions", seed_with({colorless_boson(0), colorless_boson(1)}, {1, 0}), singlet(), {},
       LCColorComponentKind::OpenString, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedColorSelector decoded = decode(c.seed, c.selector);
    // For a singlet this is the check that matters: it requires an empty component list, over
    // which the loop below does nothing.
    EXPECT_EQ(words_of(decoded.color_components), c.words);
    for (const LCColorComponent& component : decoded.color_components) EXPECT_EQ(component.kind(), c.kind);
    EXPECT_EQ(decoded.closure_anchor, c.closure_anchor);
    // The digest is recomputed from the decoded components rather than compared with a fixed
    // value, so this ties the two fields together; what the digest distinguishes is tested further
    // down.
    EXPECT_EQ(decoded.selector_digest, structural_selector_digest(decoded.color_components));
  }
}

// Some selections break more than one rule, and the expected message fixes which rule is judged
// first. Moving a check in the decoder can therefore fail a case even though the selection is
// still refused.
TEST(ColorSelectorDecoding, RefusesSelectionsThatDoNotFitTheProcessInOrder) {
  struct Case {
    std::string name;
    OnTheFlyProcessSeed seed;
    LcColorSelector selector;
    test::Outcome outcome;
  };
  const auto invalid = [](const std::string& text) { return test::invalid_argument("on-the-fly recurrence: " + text); };
  const test::Outcome repeats = invalid("decoded selector repeats a colored source slot");
  // One message serves both directions: a coloured source left out and a colourless source
  // included.
  const test::Outcome uncovered = invalid("decoded selector does not cover every colored source exactly once");
  const test::Outcome bad_line = invalid("open-line block must be fundamental, zero or more adjoints, antifundamental");
  const test::Outcome open_line_without = invalid("open-line selector requires pairing classes and nonempty blocks");

  // The class is added after assembly, so the decoder meets a colourless seed with a pairing
  // class. The seed is then at fault rather than the selection, hence an integrity error.
  OnTheFlyProcessSeed colorless_with_class = seed_with({colorless_boson(0), colorless_boson(1)}, {0, 1});
  colorless_with_class.pairing_classes.push_back(quark_class({0}, {1}).build());
  OnTheFlyProcessSeed quark_lines_without_class = two_quark_lines();
  // With the classes gone, a trace passes the pairing-class check and, as it covers all four
  // coloured sources, gets as far as the check of their roles.
  quark_lines_without_class.pairing_classes.clear();

  // Mapping and bounds come first, then repeats, then coverage, then shape. The trace 0, 1, 1 both
  // repeats and misses a gluon and is reported as a repeat; the trace through the colourless
  // source is reported as a coverage failure, not as a non-adjoint source.
  const std::vector<Case> cases = {
      // Singlet; the colored sources are judged before the pairing classes.
      {"singlet on a colored process", two_quark_lines(), singlet(),
       invalid("singlet selector is invalid for a process with colored external sources")},
      {"singlet seed with pairing classes", colorless_with_class, singlet(),
       test::integrity("on-the-fly recurrence: singlet seed unexpectedly contains pairing classes")},
      // Single trace.
      {"trace on a seed with pairing classes", two_quark_lines(), single_trace({0, 1, 2, 3}),
       invalid("single-trace selector is invalid for a seed with open-line pairing classes")},
      {"empty trace word", three_gluons(), single_trace({}), invalid("single-trace word is empty")},
      {"trace public slot past the last", three_gluons(), single_trace({0, 1, 3}),
       invalid("single-trace word public slot is out of bounds")},
      {"trace repeating a source", three_gluons(), single_trace({0, 1, 1}), repeats},
      {"trace missing a gluon", three_gluons(), single_trace({0, 1}), uncovered},
      {"trace through a colorless source", photon_and_three_gluons(), single_trace({0, 1, 2, 3}), uncovered},
      {"trace through quarks", quark_lines_without_class, single_trace({0, 1, 2, 3}),
       invalid("single-trace selector contains a non-adjoint external source")},
      // Open lines.
      {"no blocks", two_quark_lines(), open_lines({}), open_line_without},
      {"no pairing classes", three_gluons(), open_lines({{0, 1, 2}}), open_line_without},
      {"an empty block, every block mapped first", two_quark_lines(), open_lines({{1}, {}}),
       invalid("open-line block is empty")},
      {"block public slot past the last", two_quark_lines(), open_lines({{1, 4}, {2, 0}}),
       invalid("open-line block public slot is out of bounds")},
      {"a block repeating a source, before its shape", two_quark_lines(), open_lines({{1, 1}, {2, 0}, {3}}), repeats},
      {"two blocks sharing a source", two_quark_lines(), open_lines({{1, 3}, {2, 3}}), repeats},
      {"a line missing", two_quark_lines(), open_lines({{1, 3}}), uncovered},
      {"a block of a single fundamental source", two_quark_lines(), open_lines({{2}, {1, 0}, {3}}), bad_line},
      {"a block starting antifundamental", two_quark_lines(), open_lines({{3, 1}, {2, 0}}), bad_line},
      {"a quark inside a block", quark_lines_with_gluon(), open_lines({{0, 2, 4}, {1, 3}}), bad_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome carries the error kind as well as the text, so an integrity error with the right
    // words would not pass for an invalid argument.
    EXPECT_EQ(test::outcome_of([&] { decode(c.seed, c.selector); }), c.outcome);
  }
}

TEST(ColorSelectorDecoding, DigestIdentifiesTheSelectorStructure) {
  const OnTheFlyProcessSeed lines = two_quark_lines();
  const DecodedColorSelector decoded = decode(lines, open_lines({{1, 3}, {2, 0}}));
  EXPECT_EQ(decode(lines, open_lines({{1, 3}, {2, 0}})), decoded);
  // Blocks given in the other order decode to the same sorted lines, [1, 3] and [2, 0] in source
  // slots, so the digest must not depend on the caller's order.
  EXPECT_EQ(decode(lines, open_lines({{2, 0}, {1, 3}})).selector_digest, decoded.selector_digest);
  // Sources [2, 3], [1, 0]: the other pairing.
  EXPECT_NE(decode(lines, open_lines({{1, 0}, {2, 3}})).selector_digest, decoded.selector_digest);
  // The source words are 0, 2, 1 and 0, 1, 2. Each is the other reversed, not rotated, so a trace
  // and its reflection count as different structures.
  EXPECT_NE(decode(three_gluons(), single_trace({0, 1, 2})).selector_digest,
            decode(three_gluons(), single_trace({0, 2, 1})).selector_digest);
}

// Gluons at 0 to 3 and at 4 a colorless source with two states of helicity -1 and none of +1;
// source s has public slot s + 1 (mod 5).
OnTheFlyProcessSeed ambiguous_fifth_source() {
  // Both states have helicity -1, so a request for -1 matches two states and a request for +1
  // matches none.
  test::SourceAnchorInputs fifth = colorless_boson(4);
  fifth.states = {test::sample_source_state(0, -1, SourceWavefunctionFamily::Vector, SourceOrientation::SelfConjugate),
                  test::sample_source_state(1, -1, SourceWavefunctionFamily::Vector, SourceOrientation::SelfConjugate)};
  return seed_with({test::gluon_anchor(0), test::gluon_anchor(1), test::gluon_anchor(2), test::gluon_anchor(3), fifth},
                   {1, 2, 3, 4, 0});
}

TEST(ColorSelectorHelicityStates, PicksTheStateOfEachSourceByTheHelicityOfItsPublicSlot) {
  // The sample's gluon, quark and antiquark have public slots 1, 2, 0; state 0 is -1, state 1 is +1.
  const std::vector<SourceStateSelection> expected = {{0, 0, -1}, {1, 1, 1}, {2, 1, 1}};
  // Helicities are indexed by public slot. Source 0 reads entry 1, which is -1, and takes state 0;
  // sources 1 and 2 read entries 2 and 0, both +1, and take state 1. Indexing by source slot would
  // swap the states of the first two.
  EXPECT_EQ(collect_source_helicity_states(test::sample_process_seed(), std::vector<std::int32_t>{1, -1, 1}),
            expected);
}

TEST(ColorSelectorHelicityStates, RefusesASourceWithoutExactlyOneStateAndASlotOutsideThePermutation) {
  struct Case {
    std::string name;
    OnTheFlyProcessSeed seed;
    std::vector<std::int32_t> helicities;
    test::Outcome outcome;
  };
  OnTheFlyProcessSeed short_permutation = test::sample_process_seed();
  // Source 2 loses its public slot while the three helicities stay, so the missing permutation
  // entry is what gets reported.
  short_permutation.external_permutation.pop_back();
  // Source 4 has public slot 0 and so reads the first helicity. The other entries have the
  // opposite sign, so reading the wrong entry would change the number of matching states in the
  // message.
  const std::vector<Case> cases = {
      {"two states", ambiguous_fifth_source(), {-1, 1, 1, 1, 1},
       test::invalid_argument(
           "on-the-fly recurrence: source slot 4 has 2 states for public helicity -1, expected exactly one")},
      {"no state", ambiguous_fifth_source(), {1, -1, -1, -1, -1},
       test::invalid_argument(
           "on-the-fly recurrence: source slot 4 has 0 states for public helicity 1, expected exactly one")},
      {"a source slot outside the permutation", short_permutation, {1, -1, 1},
       test::integrity("on-the-fly recurrence: external permutation source slot is absent")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] { collect_source_helicity_states(c.seed, c.helicities); }), c.outcome);
  }
}

constexpr SourceColorRole kS = SourceColorRole::Singlet;
constexpr SourceColorRole kF = SourceColorRole::Fundamental;
constexpr SourceColorRole kA = SourceColorRole::Antifundamental;
constexpr SourceColorRole kG = SourceColorRole::Adjoint;

// The facts the shape reads, whether or not a seed could hold them: anchor i in slot i with
// `roles[i]`, and one pairing class or none.
OnTheFlyProcessSeed roles_seed(const std::vector<SourceColorRole>& roles, bool pairing_classes) {
  // Everything not set here keeps its default, including the states and the external permutation.
  // A shape check that came to read more of the seed would need those fields filled in.
  OnTheFlyProcessSeed seed;
  for (std::uint32_t slot = 0; slot < roles.size(); ++slot) {
    SourceAnchor anchor;
    anchor.source_slot = slot;
    anchor.color_role = roles[slot];
    seed.source_anchors.push_back(anchor);
  }
  // Only the presence of a class matters to these cases, so an empty one is enough; its endpoints
  // do not have to match the roles.
  if (pairing_classes) seed.pairing_classes.emplace_back();
  return seed;
}

// The words are already source slots, and no permutation is applied. They are stored as given, so
// a case can hold words that decoding would refuse.
Components components_of(const std::vector<Slots>& words, LCColorComponentKind kind) {
  Components components;
  for (const Slots& word : words) components.emplace_back(word, kind);
  return components;
}
Components lines(const std::vector<Slots>& blocks) { return components_of(blocks, LCColorComponentKind::OpenString); }
Components traces(const std::vector<Slots>& words) { return components_of(words, LCColorComponentKind::Trace); }

// The same rules as in decoding, asked as a question: an unfit selector gives false instead of an
// error, even when it names slot 7 of a four-source table.
TEST(ColorSelectorPhysicalShape, CoversTheColoredSourcesOnceWithTheShapeTheirPairingAllows) {
  struct Case {
    std::string name;
    OnTheFlyProcessSeed seed;
    Components components;
    bool physical;
  };
  const OnTheFlyProcessSeed quark_lines = roles_seed({kG, kF, kF, kA, kA}, true);
  const OnTheFlyProcessSeed photon_and_gluons = roles_seed({kS, kG, kG, kG}, false);
  // From the singlet with pairing classes onwards, every case covers its coloured sources exactly
  // once, so a false there comes from the kind, the number or the ends of the components and not
  // from coverage.
  const std::vector<Case> cases = {
      {"open lines", quark_lines, lines({{1, 0, 3}, {2, 4}}), true},
      {"one trace past a colorless source", photon_and_gluons, traces({{1, 2, 3}}), true},
      {"singlet", roles_seed({kS, kS}, false), {}, true},
      {"a source on two lines", quark_lines, lines({{1, 0, 3}, {2, 0, 4}}), false},
      {"a colored source left out", quark_lines, lines({{1, 3}, {2, 4}}), false},
      {"a colorless source included", photon_and_gluons, traces({{0, 1, 2, 3}}), false},
      {"a slot outside the source table", photon_and_gluons, traces({{1, 2, 3, 7}}), false},
      {"singlet with pairing classes", roles_seed({kS, kS}, true), {}, false},
      {"trace with pairing classes", roles_seed({kG, kG}, true), traces({{0, 1}}), false},
      {"open string without pairing classes", roles_seed({kG, kG}, false), lines({{0, 1}}), false},
      {"two traces", roles_seed({kG, kG, kG}, false), traces({{0, 1}, {2}}), false},
      {"trace through a fundamental source", roles_seed({kG, kF}, false), traces({{0, 1}}), false},
      {"a line of one source", roles_seed({kG, kF, kA}, true), lines({{1, 2}, {0}}), false},
      {"a line starting antifundamental", roles_seed({kF, kA, kF, kA}, true), lines({{1, 2}, {0, 3}}), false},
      {"a quark inside a line", roles_seed({kF, kF, kA}, true), lines({{0, 1, 2}}), false},
      {"a gluon inside a line", roles_seed({kF, kG, kA}, true), lines({{0, 1, 2}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selector_has_physical_shape(c.seed, c.components), c.physical);
  }
}

}  // namespace trindle::color_selector_decoding_test
