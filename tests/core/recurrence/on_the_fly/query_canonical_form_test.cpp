// The canonical form of decoded queries: the word order, the canonical open-line form, the
// canonical closure anchor of each selector shape and the canonicalisation of whole queries.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::query_canonical_form_test {

using Slots = std::vector<std::uint32_t>;
using Components = std::vector<LCColorComponent>;

// Checks the canonicalisation of decoded queries in layers, from comparing two colour words up to
// rewriting a whole query. Hand-built seeds supply the colour roles, the fermion flags and the
// pairing classes, and hand-built components supply the selector. The anchors expected of the
// lower layers return in the whole-query tests: the two-open-line selector closes at slot 4, so a
// query sealed at 4 must come back untouched and one sealed at 1 must be moved and resealed.
// Refusals are compared as complete outcomes, error kind and message together.
constexpr SourceColorRole kS = SourceColorRole::Singlet;
constexpr SourceColorRole kF = SourceColorRole::Fundamental;
constexpr SourceColorRole kA = SourceColorRole::Antifundamental;
constexpr SourceColorRole kG = SourceColorRole::Adjoint;

// The facts the canonical form reads from a seed: anchor i in slot i with `roles[i]`, the fermion
// flag on `fermions`, and one pairing class or none.
OnTheFlyProcessSeed seed_of(const std::vector<SourceColorRole>& roles, bool pairing_classes,
                            const Slots& fermions = {}) {
  OnTheFlyProcessSeed seed;
  for (std::uint32_t slot = 0; slot < roles.size(); ++slot) {
    SourceAnchor anchor;
    anchor.source_slot = slot;
    anchor.color_role = roles[slot];
    // With the default empty list no anchor is a fermion, which is how the "singlet without
    // fermions" case gets its seed.
    anchor.is_fermion = std::ranges::find(fermions, slot) != fermions.end();
    seed.source_anchors.push_back(anchor);
  }
  // A default-constructed class is enough, because the cases vary only whether a class is present.
  if (pairing_classes) seed.pairing_classes.emplace_back();
  return seed;
}

// Slots 1 and 2 fundamental, 3 and 4 antifundamental, 0 adjoint.
OnTheFlyProcessSeed two_open_lines() { return seed_of({kG, kF, kF, kA, kA}, true); }
// Fundamental 0, 3, 5; antifundamental 6, 8, 9; adjoint 7; the rest colourless.
OnTheFlyProcessSeed three_open_lines() { return seed_of({kF, kS, kS, kF, kS, kF, kA, kG, kA, kA}, true); }
// No pairing class, as the trace shape requires: the same four roles with one yield no closure
// anchor in the table below.
OnTheFlyProcessSeed four_gluons() { return seed_of({kG, kG, kG, kG}, false); }

// Keeps the blocks in the order given, so that a test can store one selector sorted, rotated or
// out of cyclic order.
Components open_lines(const std::vector<Slots>& blocks) {
  Components components;
  for (const Slots& block : blocks) components.emplace_back(block, LCColorComponentKind::OpenString);
  return components;
}
Components single_trace(Slots word) { return {LCColorComponent(std::move(word), LCColorComponentKind::Trace)}; }

// Copies the slots in stored order and drops the component kind, so a caller that cares about the
// kind has to check it separately.
std::vector<Slots> words_of(const Components& components) {
  std::vector<Slots> words;
  for (const LCColorComponent& c : components) words.emplace_back(c.source_slots().begin(), c.source_slots().end());
  return words;
}

// Words compare slot by slot, and length matters only when one word is a prefix of the other: {1,
// 3} is greater than the longer {1, 2, 9} because 3 > 2 at the second slot, while {1, 2} precedes
// {1, 2, 3}. An empty word is an internal error and does not sort first.
TEST(QueryCanonicalWordOrder, IsLexicographicOrderOfNonemptyWords) {
  struct Case {
    Slots a;
    Slots b;
    std::strong_ordering order;
  };
  const std::vector<Case> cases = {
      {{1, 4}, {2, 0, 3}, std::strong_ordering::less},     // first slots decide
      {{2, 0}, {1, 9}, std::strong_ordering::greater},
      {{1, 3}, {1, 2, 9}, std::strong_ordering::greater},  // then the first differing slot
      {{1, 2}, {1, 2, 3}, std::strong_ordering::less},     // a proper prefix first
      {{1, 2}, {1, 2}, std::strong_ordering::equal},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_word_order(c.a, c.b), c.order);
  EXPECT_EQ(test::outcome_of([] { canonical_word_order(Slots{}, Slots{1}); }),
            test::failure(ErrorKind::Internal, "canonical color word: internal invariant violated"));
}

// Blocks are sorted by word order, then rotated cyclically until the block with the least coloured
// slot leads. For {2, 0, 3}, {1, 4} the sort gives {1, 4}, {2, 0, 3}; slot 0 is adjoint and sits
// in the second block, so the rotation gives {2, 0, 3}, {1, 4}. In each case the closure anchor is
// the last slot of the last word, here 4. The input order must not affect the result, hence the
// same selector in two orders.
TEST(QueryCanonicalOpenLineForm, SortsThenRotatesTheLeastColoredSourceToTheFront) {
  struct Case {
    std::string name;
    OnTheFlyProcessSeed seed;
    std::vector<Slots> blocks;
    std::vector<Slots> words;
    std::uint32_t closure_anchor;
  };
  const std::vector<Case> cases = {
      {"least source in the second sorted block", two_open_lines(), {{2, 0, 3}, {1, 4}}, {{2, 0, 3}, {1, 4}}, 4},
      {"given sorted", two_open_lines(), {{1, 4}, {2, 0, 3}}, {{2, 0, 3}, {1, 4}}, 4},
      {"least source in the first sorted block", three_open_lines(), {{5, 9}, {0, 7, 8}, {3, 6}},
       {{0, 7, 8}, {3, 6}, {5, 9}}, 9},
      {"given out of cyclic order", three_open_lines(), {{3, 6}, {0, 7, 8}, {5, 9}}, {{0, 7, 8}, {3, 6}, {5, 9}}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CanonicalOpenLines form = canonical_open_line_form(c.blocks, c.seed);
    EXPECT_EQ(words_of(form.components), c.words);
    // The word comparison above does not see the kind, so it is checked here for each component.
    for (const LCColorComponent& component : form.components) {
      EXPECT_EQ(component.kind(), LCColorComponentKind::OpenString);
    }
    EXPECT_EQ(form.closure_anchor, c.closure_anchor);
  }
  // Blocks that do not hold the least coloured source break the decoder's guarantees.
  EXPECT_EQ(test::outcome_of([] { canonical_open_line_form({{1, 4}, {2, 3}}, two_open_lines()); }),
            test::failure(ErrorKind::Internal, "open-line least colored source: internal invariant violated"));
}

// Open lines close where their canonical form closes, whatever order they are stored in. A trace
// closes at its last slot, unless the cyclic anchor is its first slot and the word covers all
// sources. A singlet selector closes at the first fermion, or at slot 0 if there is none. A
// selector that does not fit the seed gives no anchor instead of an error.
TEST(QueryCanonicalClosureAnchor, IsFixedByTheSelectorAloneAndAbsentWithoutThePhysicalShape) {
  struct Case {
    std::string name;
    OnTheFlyProcessSeed seed;
    Components components;
    // Matters in the trace cases: {0, 3, 1, 2} closes at 2 without it and at 0 when it is 0. It
    // closes at 2 again when it is 1, or when a fifth, colourless source is missing from the word.
    std::optional<std::uint32_t> cyclic_anchor;
    // Empty when the selector and the seed do not form a physical shape.
    std::optional<std::uint32_t> anchor;
  };
  const std::vector<Case> cases = {
      {"open lines stored rotated", two_open_lines(), open_lines({{2, 0, 3}, {1, 4}}), std::nullopt, 4},
      {"open lines stored sorted", two_open_lines(), open_lines({{1, 4}, {2, 0, 3}}), std::nullopt, 4},
      {"three open lines", three_open_lines(), open_lines({{5, 9}, {0, 7, 8}, {3, 6}}), std::nullopt, 9},
      {"three open lines out of cyclic order", three_open_lines(), open_lines({{3, 6}, {0, 7, 8}, {5, 9}}),
       std::nullopt, 9},
      {"trace without cyclic anchor", four_gluons(), single_trace({0, 3, 1, 2}), std::nullopt, 2},
      {"trace from the cyclic anchor", four_gluons(), single_trace({0, 3, 1, 2}), 0, 0},
      {"trace from another slot than the cyclic anchor", four_gluons(), single_trace({0, 3, 1, 2}), 1, 2},
      {"trace missing a colourless source", seed_of({kG, kG, kG, kG, kS}, false), single_trace({0, 3, 1, 2}), 0, 2},
      {"singlet closes at the first fermion", seed_of({kS, kS, kS}, false, {1, 2}), {}, std::nullopt, 1},
      {"singlet without fermions", seed_of({kS, kS, kS}, false), {}, std::nullopt, 0},
      // Not of the physical shape.
      {"open lines missing a colored source", two_open_lines(), open_lines({{1, 4}}), std::nullopt, std::nullopt},
      {"open lines sharing a slot", two_open_lines(), open_lines({{1, 0, 3}, {2, 0, 4}}), std::nullopt, std::nullopt},
      {"open line starting antifundamental", two_open_lines(), open_lines({{4, 0, 1}, {2, 3}}), std::nullopt,
       std::nullopt},
      {"open lines without pairing classes", seed_of({kG, kF, kF, kA, kA}, false), open_lines({{2, 0, 3}, {1, 4}}),
       std::nullopt, std::nullopt},
      {"trace with pairing classes", seed_of({kG, kG, kG, kG}, true), single_trace({0, 3, 1, 2}), std::nullopt,
       std::nullopt},
      {"trace through a fundamental source", seed_of({kG, kF, kG}, false), single_trace({0, 1, 2}), std::nullopt,
       std::nullopt},
      {"singlet selector on a colored process", four_gluons(), {}, std::nullopt, std::nullopt},
      {"singlet process with pairing classes", seed_of({kS, kS}, true), {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonical_closure_anchor(c.cyclic_anchor, c.seed, c.components), c.anchor);
  }
}

// The two-open-line selector stored rotated, with a state per source, closed at `closure_anchor`.
DecodedQuery two_open_line_query(std::uint32_t closure_anchor) {
  DecodedQuery query;
  query.seed_semantic_digest = test::filled_digest(0x11);
  query.color_components = open_lines({{2, 0, 3}, {1, 4}});
  // Computed from the components, so it has to follow their assignment.
  query.structural_selector_digest = structural_selector_digest(query.color_components);
  query.external_permutation = {4, 3, 2, 1, 0};
  query.closure_anchor = closure_anchor;
  // States are pushed in slot order, so the last one belongs to slot 4, the canonical anchor; the
  // refusal test relies on this when it pops the last state.
  for (std::uint32_t slot = 0; slot < 5; ++slot) query.source_states.push_back({slot, slot % 2, slot % 2 ? 1 : -1});
  // Sealed last, because the digest depends on the closure anchor set above.
  query.semantic_digest = decoded_query_digest(query);
  return query;
}

TEST(QueryCanonicalization, ReturnsACanonicalQueryByteForByteWithoutResealingIt) {
  DecodedQuery query = two_open_line_query(4);
  query.semantic_digest = test::filled_digest(0x5a);  // would not survive a recomputation
  // Taken before the query is moved away, and with the false digest in place, so equality shows
  // that the digest was passed through.
  const DecodedQuery copy = query;
  EXPECT_EQ(canonicalize_decoded_query(std::nullopt, two_open_lines(), std::move(query)), copy);
}

// Slot 1 belongs to the selector but is not its canonical anchor, so the query is valid yet has to
// change. The rewrite must agree with a query built at slot 4 from the start, and a second pass
// must leave it alone.
TEST(QueryCanonicalization, MovesTheAnchorToItsCanonicalSlotAndReseals) {
  const DecodedQuery query = two_open_line_query(1);
  const DecodedQuery canonical = canonicalize_decoded_query(std::nullopt, two_open_lines(), query);
  DecodedQuery expected = query;
  expected.closure_anchor = 4;
  // Borrowed from the result so that the next comparison tests the other fields; the digest is
  // then checked on its own against a query sealed at 4.
  expected.semantic_digest = canonical.semantic_digest;
  EXPECT_EQ(canonical, expected);  // only the anchor and the digest change; components keep their order
  EXPECT_EQ(canonical.semantic_digest, two_open_line_query(4).semantic_digest);
  EXPECT_NE(canonical.semantic_digest, query.semantic_digest);
  EXPECT_EQ(canonicalize_decoded_query(std::nullopt, two_open_lines(), canonical), canonical);
}

TEST(QueryCanonicalization, RefusesALostShapeAndAnAnchorOutsideTheSelectedSources) {
  struct Case {
    std::string name;
    // A plain function pointer, which the capture-free lambdas below convert to.
    void (*edit)(DecodedQuery&);
    test::Outcome outcome;
  };
  const test::Outcome lost =
      test::integrity("on-the-fly recurrence: decoded query lost its physical selector shape");
  const test::Outcome outside =
      test::integrity("on-the-fly recurrence: certified query closure anchor is outside its selected source domain");
  const std::vector<Case> cases = {
      {"a colored source left uncovered", [](DecodedQuery& q) { q.color_components.pop_back(); }, lost},
      {"no state on the canonical anchor", [](DecodedQuery& q) { q.source_states.pop_back(); }, outside},
      {"both, the shape judged first",
       [](DecodedQuery& q) {
         // Removes {1, 4}, which leaves the coloured slots 1 and 4 uncovered.
         q.color_components.pop_back();
         q.source_states.pop_back();
       },
       lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at anchor 1, whose state stays in place, so the refusal for a missing state can only
    // concern the canonical slot 4. The edits are not resealed, and the expected errors name the
    // shape or the anchor, not a digest.
    DecodedQuery query = two_open_line_query(1);
    c.edit(query);
    EXPECT_EQ(test::outcome_of([&] { canonicalize_decoded_query(std::nullopt, two_open_lines(), query); }),
              c.outcome);
  }
}

}  // namespace trindle::query_canonical_form_test
