/*
 * Checks the numbering of leading-colour words from its arithmetic up to the folded trace axis.
 * Counts, weak compositions and permutation ranks are tested first, because a word's ordinal is
 * built from them; then words are decoded, ranked and validated on axes that make_axis derives
 * from slot lists. Words are written in labels while selectors are written in slots, so several
 * axes place labels out of slot order to catch a mix-up. The last tests enumerate whole axes and
 * compare ordinals, valid words and trace reflections with one another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/lc_color_codec.hpp"
#include "support/outcome.hpp"

namespace trindle::lc_color_codec_test {

using Labels = std::vector<std::uint32_t>;
using Bins = std::vector<std::uint64_t>;

// Adds the shared prefix, so the tables below spell out just the part that differs. The kind is
// compared along with the text, which keeps a bad request distinct from the Integrity failures
// built below.
test::Outcome selector_error(const std::string& message) {
  return test::failure(ErrorKind::Selector, "on-the-fly selector: " + message);
}

test::Outcome integrity_error(const std::string& message) {
  return test::failure(ErrorKind::Integrity, "on-the-fly selector: " + message);
}

enum class Role { Singlet, Fundamental, Antifundamental, Adjoint };

// One public slot: its representative label and colour role.
struct Slot {
  std::uint32_t label = 0;
  Role role = Role::Singlet;
};

// The LC axis of a process whose public slots are `slots`, in public-slot order.
struct Axis {
  Labels fundamentals;
  Labels antifundamentals;
  Labels adjoints;
  // Words name labels and selectors name slots; this map is the link between the two.
  std::map<std::uint32_t, std::uint64_t> slot_of_label;
  LcColorAxisKind kind = LcColorAxisKind::Singlet;
  std::uint64_t count = 0;

  // The view points into this object, so the Axis must outlive it. Calling view() on a temporary
  // works within a single full expression, as in gluons(3).view() passed straight to a call.
  LcColorAxisView view() const { return {kind, fundamentals, antifundamentals, adjoints, &slot_of_label, count}; }
};

// The position of an entry in the argument becomes its public slot. Singlets take up a slot and a
// map entry but join none of the coloured label lists, so they shift slot numbers without changing
// the count.
Axis make_axis(const std::vector<Slot>& slots) {
  Axis axis;
  for (std::uint64_t slot = 0; slot < slots.size(); ++slot) {
    // Labels must be distinct: a repeated one would overwrite the slot stored earlier.
    axis.slot_of_label[slots[slot].label] = slot;
    switch (slots[slot].role) {
      case Role::Singlet: break;
      case Role::Fundamental: axis.fundamentals.push_back(slots[slot].label); break;
      case Role::Antifundamental: axis.antifundamentals.push_back(slots[slot].label); break;
      case Role::Adjoint: axis.adjoints.push_back(slots[slot].label); break;
    }
  }
  // Ordinals are defined over ascending labels, whatever the slot order. The smallest adjoint
  // anchors a trace, and open lines are listed by ascending fundamental.
  std::ranges::sort(axis.fundamentals);
  std::ranges::sort(axis.antifundamentals);
  std::ranges::sort(axis.adjoints);
  // A fundamental decides the kind even when adjoints are present, since the adjoints then sit on
  // the open lines. A single trace needs adjoints and no fundamental.
  axis.kind = !axis.fundamentals.empty() ? LcColorAxisKind::OpenLine
              : !axis.adjoints.empty()   ? LcColorAxisKind::SingleTrace
                                         : LcColorAxisKind::Singlet;
  axis.count = lc_color_count(axis.kind, axis.fundamentals.size(), axis.adjoints.size());
  return axis;
}

// Gluons labelled 1 ... n in slots 0 ... n - 1.
Axis gluons(std::uint32_t n) {
  // With n = 0 no slot is added, and make_axis then returns a singlet axis with count 1.
  std::vector<Slot> slots;
  for (std::uint32_t label = 1; label <= n; ++label) slots.push_back({label, Role::Adjoint});
  return make_axis(slots);
}

// Fundamentals 1, 3, antifundamentals 2, 4, adjoint 5; the adjoint sits in slot 0, so a block's
// slots differ from its labels.
Axis two_lines_one_gluon() {
  return make_axis({{5, Role::Adjoint},
                    {1, Role::Fundamental},
                    {2, Role::Antifundamental},
                    {3, Role::Fundamental},
                    {4, Role::Antifundamental}});
}

LcColorSelector trace_selector(Labels slots) { return {LcColorSelector::SingleTrace{std::move(slots)}}; }
LcColorSelector line_selector(std::vector<Labels> blocks) { return {LcColorSelector::OpenLine{std::move(blocks)}}; }

// C(60, 30) and 20! still fit in 64 bits, while C(100, 50) and 21! do not. The second argument of
// checked_factorial is the noun that opens its overflow message, so callers can say which count
// overflowed.
TEST(LcColorCounting, BinomialsAndFactorialsRefuseOverflow) {
  EXPECT_EQ(checked_binomial(4, 2), 6U);
  EXPECT_EQ(checked_binomial(5, 0), 1U);
  EXPECT_EQ(checked_binomial(5, 7), 1U);  // k > n takes no factor
  EXPECT_EQ(checked_binomial(60, 30), 118264581564861424ULL);
  EXPECT_EQ(test::outcome_of([] { checked_binomial(100, 50); }),
            selector_error("open-line split count exceeds usize"));

  EXPECT_EQ(checked_factorial(0, "permutation count"), 1U);
  EXPECT_EQ(checked_factorial(20, "permutation count"), 2432902008176640000ULL);
  EXPECT_EQ(test::outcome_of([] { checked_factorial(21, "adjoint order count"); }),
            selector_error("adjoint order count exceeds usize"));
}

// A single trace of A adjoints has (A - 1)! words, because the anchor is fixed. L open lines with
// A adjoints have L! * A! * C(A + L - 1, L - 1): antifundamental pairings, adjoint orders and ways
// to split the adjoints over the lines. For L = 2 and A = 2 that is 2 * 2 * 3 = 12.
TEST(LcColorCounting, AxisSizesByKindAndTheirOverflowLabels) {
  struct Case {
    LcColorAxisKind kind;
    std::uint64_t lines;
    std::uint64_t adjoints;
    std::uint64_t count;
    test::Outcome outcome;
  };
  // The overflow rows tell the stages apart by message. With 20 lines and 1 adjoint each factor
  // fits on its own, but 20! * 1 * 20 does not, so the product itself must be checked. With 22
  // adjoints in a trace it is 21! that overflows.
  const std::vector<Case> cases = {
      {LcColorAxisKind::Singlet, 0, 0, 1, test::ok()},
      {LcColorAxisKind::SingleTrace, 0, 1, 1, test::ok()},
      {LcColorAxisKind::SingleTrace, 0, 4, 6, test::ok()},
      {LcColorAxisKind::OpenLine, 1, 0, 1, test::ok()},
      {LcColorAxisKind::OpenLine, 1, 2, 2, test::ok()},
      {LcColorAxisKind::OpenLine, 2, 1, 4, test::ok()},
      {LcColorAxisKind::OpenLine, 2, 2, 12, test::ok()},
      {LcColorAxisKind::OpenLine, 3, 2, 72, test::ok()},  // 3! * 2! * C(4, 2)
      {LcColorAxisKind::SingleTrace, 0, 22, 0, selector_error("single-trace count exceeds usize")},
      {LcColorAxisKind::OpenLine, 21, 0, 0, selector_error("open-line pairing count exceeds usize")},
      {LcColorAxisKind::OpenLine, 1, 21, 0, selector_error("adjoint order count exceeds usize")},
      {LcColorAxisKind::OpenLine, 20, 1, 0, selector_error("LC open-line flow count exceeds usize")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " L=" << c.lines << " A=" << c.adjoints);
    std::uint64_t count = 0;
    EXPECT_EQ(test::outcome_of([&] { count = lc_color_count(c.kind, c.lines, c.adjoints); }), c.outcome);
    // A refused call never assigns count, so the value is compared for accepted cases alone.
    if (c.outcome == test::ok()) {
      EXPECT_EQ(count, c.count);
    }
  }
}

TEST(LcColorWeakComposition, RanksLexicographicallyWithEveryBinAscending) {
  // All compositions of 2 into 3 bins, in rank order.
  const std::vector<Bins> order = {{0, 0, 2}, {0, 1, 1}, {0, 2, 0}, {1, 0, 1}, {1, 1, 0}, {2, 0, 0}};
  // Rank 4 is {1, 1, 0}: the three compositions with first bin 0 come before it, then {1, 0, 1}.
  // Both directions are checked against the same table, so an error shared by rank and unrank
  // cannot cancel out.
  for (std::uint64_t rank = 0; rank < order.size(); ++rank) {
    SCOPED_TRACE(rank);
    EXPECT_EQ(rank_weak_composition(order[rank]), rank);
    EXPECT_EQ(unrank_weak_composition(2, 3, rank), order[rank]);
  }
  // Four bins: the first bin is the most significant.
  EXPECT_EQ(rank_weak_composition(Bins{1, 0, 0, 2}), 10U);  // after the 10 compositions of 3 into 3 bins
  EXPECT_EQ(unrank_weak_composition(3, 4, 10), (Bins{1, 0, 0, 2}));
  // Three items in four bins have C(6, 3) = 20 compositions, so 19 is the last rank and puts
  // everything in the first bin.
  EXPECT_EQ(unrank_weak_composition(3, 4, 19), (Bins{3, 0, 0, 0}));
  EXPECT_EQ(rank_weak_composition(Bins{3}), 0U);
  EXPECT_EQ(unrank_weak_composition(3, 1, 0), (Bins{3}));
  // Zero items in zero bins is the one zero-bin request accepted here, and it yields no bins; the
  // next test refuses a nonzero total or rank there.
  EXPECT_EQ(unrank_weak_composition(0, 0, 0), Bins{});
}

TEST(LcColorWeakComposition, RefusesEmptyOverflowingAndOutOfBoundsRequests) {
  struct Case {
    std::string name;
    std::function<void()> call;
    test::Outcome outcome;
  };
  // Each row reaches a different limit. {5000000, 0, 0, 0} is the last of C(5000003, 3)
  // compositions, about 2.08e19, which is above the 64-bit maximum of about 1.84e19. UINT64_MAX
  // into 2 bins already fails on total + bins - 1, before any binomial. Two items in 3 bins have
  // ranks 0 to 5, so 6 is refused.
  const std::vector<Case> cases = {
      {"rank of no bins", [] { rank_weak_composition(Bins{}); }, selector_error("weak composition has no bins")},
      {"total overflow", [] { rank_weak_composition(Bins{UINT64_MAX, 1}); },
       selector_error("weak-composition total exceeds usize")},
      {"rank overflow", [] { rank_weak_composition(Bins{5'000'000, 0, 0, 0}); },
       selector_error("weak-composition ordinal exceeds usize")},
      {"rank past the last", [] { unrank_weak_composition(2, 3, 6); },
       selector_error("weak-composition ordinal is out of bounds")},
      {"total into zero bins", [] { unrank_weak_composition(1, 0, 0); },
       selector_error("nonempty sequence cannot be split into zero bins")},
      {"rank into zero bins", [] { unrank_weak_composition(0, 0, 1); },
       selector_error("nonempty sequence cannot be split into zero bins")},
      {"domain overflow", [] { unrank_weak_composition(UINT64_MAX, 2, 0); },
       selector_error("weak-composition domain exceeds usize")},
      {"count overflow", [] { unrank_weak_composition(100, 51, 0); },
       selector_error("weak-composition count exceeds usize")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of(c.call), c.outcome);
  }
}

// Digits count positions in the block as given, not label size, which is why the block is
// unsorted. Ordinal 3 gives 3 / 2! = 1 and picks 3 from {7, 3, 9}; the remainder 1 picks 9 from
// {7, 9}; 7 is left, so the result is {3, 9, 7}.
TEST(LcColorPermutationBlock, NumbersArrangementsInLehmerOrderOverTheBlockOrder) {
  const Labels block = {7, 3, 9};
  const std::vector<Labels> order = {{7, 3, 9}, {7, 9, 3}, {3, 7, 9}, {3, 9, 7}, {9, 7, 3}, {9, 3, 7}};
  for (std::uint64_t ordinal = 0; ordinal < order.size(); ++ordinal) {
    SCOPED_TRACE(ordinal);
    EXPECT_EQ(unrank_permutation_block(block, ordinal), order[ordinal]);
    EXPECT_EQ(rank_permutation_block(block, order[ordinal]), ordinal);
  }
  EXPECT_EQ(test::outcome_of([&] { unrank_permutation_block(block, 6); }),
            selector_error("permutation ordinal is out of bounds"));
  // An empty block has exactly one arrangement, so ordinal 0 succeeds and ordinal 1 is out of
  // bounds. An axis without adjoints depends on this.
  EXPECT_EQ(unrank_permutation_block({}, 0), Labels{});
  EXPECT_EQ(rank_permutation_block({}, {}), 0U);
  EXPECT_EQ(test::outcome_of([] { unrank_permutation_block({}, 1); }),
            selector_error("permutation ordinal is out of bounds"));
}

TEST(LcColorPermutationBlock, RefusesForeignArrangementsAndOverflow) {
  // Ranking 21 labels needs place values up to 20!, which fits, so whether the ordinal overflows
  // depends on the arrangement. Reversal makes every digit as large as it can be.
  Labels wide(21);
  for (std::uint32_t i = 0; i < wide.size(); ++i) wide[i] = i;
  Labels wide_reversed(wide.rbegin(), wide.rend());
  // With 22 labels the leading place value is 21!, so even the identity arrangement is refused.
  Labels wider = wide;
  wider.push_back(21);

  struct Case {
    std::string name;
    Labels block;
    Labels arrangement;
    test::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"short", {7, 3, 9}, {7, 3}, selector_error("selected permutation has the wrong length")},
      {"repeated value", {7, 3, 9}, {7, 7, 9}, selector_error("selected values are not a permutation")},
      {"foreign value", {7, 3, 9}, {7, 3, 4}, selector_error("selected values are not a permutation")},
      // 20 * 20! does not fit; 21! does not either.
      {"ordinal overflow", wide, wide_reversed, selector_error("permutation ordinal exceeds usize")},
      {"block overflow", wider, wider, selector_error("permutation block exceeds usize")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] { rank_permutation_block(c.block, c.arrangement); }), c.outcome);
  }
  // Unranking checks its ordinal against the full count 21!, so 21 labels are refused even for
  // ordinal 0, although ranking the same block can reach its last steps.
  EXPECT_EQ(test::outcome_of([&] { unrank_permutation_block(wide, 0); }),
            selector_error("permutation count exceeds usize"));
}

// The smallest label stays first and the other three are permuted. Ordinal 3 has digits 1 and 1:
// it takes 3 from {2, 3, 4}, then 4 from {2, 4}, then 2, giving {1, 3, 4, 2}.
TEST(LcColorWordCodec, SingleTraceWordsFollowTheLehmerOrderOfTheNonAnchorLabels) {
  // Labels 1 ... 4 in slots 2, 0, 3, 1.
  const Axis axis = make_axis({{2, Role::Adjoint}, {4, Role::Adjoint}, {1, Role::Adjoint}, {3, Role::Adjoint}});
  const std::vector<Labels> words = {{1, 2, 3, 4}, {1, 2, 4, 3}, {1, 3, 2, 4},
                                     {1, 3, 4, 2}, {1, 4, 2, 3}, {1, 4, 3, 2}};
  ASSERT_EQ(axis.count, words.size());
  for (std::uint64_t ordinal = 0; ordinal < words.size(); ++ordinal) {
    SCOPED_TRACE(ordinal);
    EXPECT_EQ(lc_color_word_from_ordinal(axis.view(), ordinal).word, words[ordinal]);
    EXPECT_EQ(lc_color_ordinal_from_word(axis.view(), words[ordinal]), ordinal);
  }
  // Word {1, 3, 4, 2} turns into slots 2, 3, 1, 0 through the map. Returning labels, or labels
  // minus one, would fail here.
  EXPECT_EQ(lc_color_word_from_ordinal(axis.view(), 3).selector, trace_selector({2, 3, 1, 0}));
  EXPECT_EQ(test::outcome_of([&] { lc_color_word_from_ordinal(axis.view(), 6); }),
            selector_error("unfolded LC color ordinal is out of bounds"));
}

TEST(LcColorWordCodec, OpenLineOrdinalsAreAntifundamentalThenAdjointThenSplitDigits) {
  const Axis axis = two_lines_one_gluon();
  struct Case {
    Labels word;
    LcColorSelector selector;
  };
  // Splits: rank 0 puts the adjoint on the second line, rank 1 on the first.
  const std::vector<Case> cases = {
      {{1, 2, 3, 5, 4}, line_selector({{1, 2}, {3, 0, 4}})},
      {{1, 5, 2, 3, 4}, line_selector({{1, 0, 2}, {3, 4}})},
      {{1, 4, 3, 5, 2}, line_selector({{1, 4}, {3, 0, 2}})},
      {{1, 5, 4, 3, 2}, line_selector({{1, 0, 4}, {3, 2}})},
  };
  ASSERT_EQ(axis.count, cases.size());
  for (std::uint64_t ordinal = 0; ordinal < cases.size(); ++ordinal) {
    SCOPED_TRACE(ordinal);
    EXPECT_EQ(lc_color_word_from_ordinal(axis.view(), ordinal),
              (LcColorWordSelection{cases[ordinal].word, cases[ordinal].selector}));
    EXPECT_EQ(lc_color_ordinal_from_word(axis.view(), cases[ordinal].word), ordinal);
  }
}

// An axis with a single word still checks its bounds: ordinal 0 is accepted and 1 refused. A
// singlet axis has the empty word and a default selector, and a nonempty word is an error there
// instead of being ignored.
TEST(LcColorWordCodec, SingletAndOneAdjointAxesHaveOneWord) {
  const Axis singlet = make_axis({{1, Role::Singlet}, {2, Role::Singlet}});
  EXPECT_EQ(singlet.kind, LcColorAxisKind::Singlet);
  EXPECT_EQ(lc_color_word_from_ordinal(singlet.view(), 0), (LcColorWordSelection{{}, {}}));
  EXPECT_EQ(lc_color_ordinal_from_word(singlet.view(), {}), 0U);
  EXPECT_EQ(test::outcome_of([&] { lc_color_ordinal_from_word(singlet.view(), Labels{1}); }),
            selector_error("singlet color ordinal received a colored word"));
  EXPECT_EQ(test::outcome_of([&] { lc_color_word_from_ordinal(singlet.view(), 1); }),
            selector_error("unfolded LC color ordinal is out of bounds"));

  // The singlet occupies slot 0, so adjoint 4 is reported as slot 1 even though it is the only
  // coloured label.
  const Axis one = make_axis({{9, Role::Singlet}, {4, Role::Adjoint}});
  ASSERT_EQ(one.count, 1U);
  EXPECT_EQ(lc_color_word_from_ordinal(one.view(), 0), (LcColorWordSelection{{4}, trace_selector({1})}));
  EXPECT_EQ(lc_color_ordinal_from_word(one.view(), Labels{4}), 0U);
  EXPECT_EQ(test::outcome_of([&] { lc_color_word_from_ordinal(one.view(), 1); }),
            selector_error("unfolded LC color ordinal is out of bounds"));
  EXPECT_EQ(unfold_public_lc_color_ordinal(one.view(), std::nullopt, 0), 0U);
}

// Ranking catches a malformed word as it peels off the anchor or the blocks, so the message
// depends on the first step that fails. In {1, 3} the anchor is right and the error comes from
// ranking {3} against {2, 3}. A label absent from the axis is reported as Internal, not Selector.
TEST(LcColorWordCodec, RankingRefusesWordsOffTheAxisShape) {
  const Axis trace = gluons(3);
  const Axis lines = two_lines_one_gluon();
  struct Case {
    std::string name;
    // A reference, so the axes declared above must stay alive while the table is in use.
    const Axis& axis;
    Labels word;
    test::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"trace anchored elsewhere", trace, {2, 1, 3}, selector_error("single-trace cyclic anchor differs")},
      {"empty trace", trace, {}, selector_error("single-trace cyclic anchor differs")},
      {"trace missing a label", trace, {1, 3}, selector_error("selected permutation has the wrong length")},
      {"blocks out of order", lines, {3, 4, 1, 5, 2}, selector_error("open-line block order differs")},
      {"unterminated block", lines, {1, 5}, selector_error("open-line block has no terminal endpoint")},
      {"trailing label", lines, {1, 2, 3, 4, 5}, selector_error("open-line flow has trailing labels")},
      {"adjoint missing", lines, {1, 2, 3, 4}, selector_error("selected permutation has the wrong length")},
      {"unknown label", lines, {1, 9, 2, 3, 5, 4},
       test::failure(ErrorKind::Internal, "ranked LC color word label: internal invariant violated")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] { lc_color_ordinal_from_word(c.axis.view(), c.word); }), c.outcome);
  }
  EXPECT_EQ(lc_color_ordinal_from_word(trace.view(), Labels{1, 3, 2}), 1U);
}

TEST(LcColorWordCodec, TraceAxisWithoutAdjointsIsAnIntegrityFault) {
  const Axis axis = gluons(0);
  // make_axis cannot produce this combination, as it picks SingleTrace only when adjoints exist,
  // so the view is assembled by hand. Its count of 1 lets ordinal 0 pass the bounds check and
  // reach the search for an anchor.
  const LcColorAxisView broken{LcColorAxisKind::SingleTrace, {}, {}, {}, &axis.slot_of_label, 1};
  EXPECT_EQ(test::outcome_of([&] { lc_color_word_from_ordinal(broken, 0); }),
            integrity_error("single-trace domain has no adjoint anchor"));
}

// Validation differs from ranking in checking first that the word uses each coloured label exactly
// once. A singlet's label counts as an error there, although it has a slot. The block and anchor
// rules are reported once coverage holds.
TEST(LcColorWordValidation, CoverageIsCheckedBeforeAnyBlockThenTheAxisShape) {
  // Two lines and a gluon, plus a colourless slot labelled 6.
  const Axis lines = make_axis({{5, Role::Adjoint},
                                {1, Role::Fundamental},
                                {2, Role::Antifundamental},
                                {3, Role::Fundamental},
                                {4, Role::Antifundamental},
                                {6, Role::Singlet}});
  const Axis trace = gluons(3);
  const test::Outcome cover = selector_error("LC color ID must cover every colored external label exactly once");
  struct Case {
    std::string name;
    const Axis& axis;
    Labels word;
    test::Outcome outcome;
  };
  const std::vector<Case> cases = {
      // Each of these also breaks a block rule.
      {"repeated label", lines, {2, 1, 3, 5, 2}, cover},
      {"missing label", lines, {3, 4, 1, 5}, cover},
      {"colourless label", lines, {1, 2, 3, 5, 4, 6}, cover},
      {"unknown label", lines, {1, 2, 3, 5, 9}, cover},
      {"repeated trace label", trace, {1, 1, 2}, cover},
      {"block starts at an antifundamental", lines, {2, 5, 1, 4, 3},
       selector_error("open-line LC flow block must start at a fundamental label")},
      {"block runs into a fundamental", lines, {1, 5, 3, 4, 2},
       selector_error("open-line LC flow block must end at an antifundamental label")},
      {"blocks out of order", lines, {3, 4, 1, 5, 2},
       selector_error("open-line LC flow blocks are not in canonical fundamental-label order")},
      {"trace anchored elsewhere", trace, {2, 1, 3},
       selector_error("single-trace LC flow must use the minimum adjoint label as cyclic anchor")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] { validate_lc_color_word(c.axis.view(), c.word); }), c.outcome);
  }
  EXPECT_EQ(validate_lc_color_word(lines.view(), Labels{1, 5, 4, 3, 2}), line_selector({{1, 0, 4}, {3, 2}}));
}

TEST(LcColorWordValidation, PublicSlotsMustFitU32) {
  Axis axis = gluons(2);
  // 2^32 is the first slot number that no longer fits in 32 bits. The word itself is valid, so the
  // conversion to slots is what must refuse it.
  axis.slot_of_label[2] = std::uint64_t{1} << 32;
  EXPECT_EQ(test::outcome_of([&] { validate_lc_color_word(axis.view(), Labels{1, 2}); }),
            selector_error("public external slot exceeds u32"));
}

// A reversed trace read from the same anchor keeps its first label, so the result is still a word
// in canonical form. One label is its own reflection; an empty word has no anchor and is refused.
TEST(LcColorFoldedAxis, ReflectionKeepsTheAnchorAndReversesTheRest) {
  EXPECT_EQ(reflect_trace_word(Labels{1, 2, 3, 4}), (Labels{1, 4, 3, 2}));
  EXPECT_EQ(reflect_trace_word(Labels{7}), Labels{7});
  EXPECT_EQ(test::outcome_of([] { reflect_trace_word({}); }), selector_error("cannot reflect an empty trace word"));
}

// Word 1 is {1, 2, 4, 3}; its reflection {1, 3, 4, 2} is word 3, which gives the pair 1-3. Pairs
// are listed by their smaller member, except that the reference's pair is moved to the front and
// the others keep their order.
TEST(LcColorFoldedAxis, PairsEachTraceWithItsReflectionReferenceClassFirst) {
  // Four gluons: reflection pairs 0-5, 1-3, 2-4.
  const Axis axis = gluons(4);
  struct Case {
    std::optional<std::uint64_t> reference;
    std::vector<std::uint64_t> unfolded;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {0, 5, 1, 3, 2, 4}},
      {2, {2, 4, 0, 5, 1, 3}},
      {0, {0, 5, 1, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    // 99 lies outside the ordinals 0 to 5 and marks a failure in the case without a reference.
    SCOPED_TRACE(c.reference.value_or(99));
    for (std::uint64_t p = 0; p < c.unfolded.size(); ++p) {
      EXPECT_EQ(unfold_public_lc_color_ordinal(axis.view(), c.reference, p), c.unfolded[p]) << "public " << p;
    }
    // Six words mean public ordinals 0 to 5. Running past the last pair is an Integrity error, not
    // a Selector one.
    EXPECT_EQ(test::outcome_of([&] { unfold_public_lc_color_ordinal(axis.view(), c.reference, 6); }),
              integrity_error("folded trace enumeration did not cover its public color axis"));
  }
  // Three gluons: one pair, 0-1.
  EXPECT_EQ(unfold_public_lc_color_ordinal(gluons(3).view(), std::nullopt, 1), 1U);
}

// Every word the axis accepts: the permutations of its coloured labels that validate.
std::vector<Labels> valid_words(const Axis& axis) {
  Labels labels = axis.fundamentals;
  labels.insert(labels.end(), axis.antifundamentals.begin(), axis.antifundamentals.end());
  labels.insert(labels.end(), axis.adjoints.begin(), axis.adjoints.end());
  // next_permutation visits all orderings only from the sorted one, and reports found = false when
  // it wraps back to it. The loop tests the labels before advancing, so the sorted word is
  // included as well.
  std::ranges::sort(labels);
  std::vector<Labels> words;
  do {
    if (test::outcome_of([&] { validate_lc_color_word(axis.view(), labels); }) == test::ok()) words.push_back(labels);
  } while (std::ranges::next_permutation(labels).found);
  return words;
}

// The words decoded from ordinals are compared with a brute-force list that uses validation alone,
// so the codec is not checked merely against itself. For 5 gluons, 24 of the 120 permutations keep
// label 1 in front.
TEST(LcColorWordCodec, RoundTripsEveryOrdinalAndEveryValidWord) {
  struct Case {
    std::string name;
    Axis axis;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"4 gluons", gluons(4), 6},
      {"5 gluons", gluons(5), 24},
      {"q qbar g g", make_axis({{1, Role::Fundamental}, {2, Role::Antifundamental}, {3, Role::Adjoint},
                                {4, Role::Adjoint}}),
       2},
      {"2 lines, 2 gluons", make_axis({{1, Role::Fundamental}, {2, Role::Antifundamental}, {3, Role::Fundamental},
                                       {4, Role::Antifundamental}, {5, Role::Adjoint}, {6, Role::Adjoint}}),
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.axis.count, c.count);
    std::set<Labels> seen;
    for (std::uint64_t ordinal = 0; ordinal < c.count; ++ordinal) {
      const Labels word = lc_color_word_from_ordinal(c.axis.view(), ordinal).word;
      EXPECT_EQ(lc_color_ordinal_from_word(c.axis.view(), word), ordinal);
      // Two ordinals giving the same word would leave this set smaller than the count, and the
      // comparison with the valid words below would then fail.
      seen.insert(word);
    }
    const std::vector<Labels> words = valid_words(c.axis);
    EXPECT_EQ(words.size(), c.count);
    EXPECT_EQ(std::set<Labels>(words.begin(), words.end()), seen);
    for (const Labels& word : words) {
      EXPECT_EQ(lc_color_word_from_ordinal(c.axis.view(), lc_color_ordinal_from_word(c.axis.view(), word)).word, word);
    }
  }
}

// On larger axes the expected pairs are computed with reflect_trace_word instead of being listed.
// The reference word {1, 3, 5, 2, 4} has ordinal 6 + 4 = 10 and its reflection has 13. Being the
// smaller of its pair, it can come first without breaking the order checked within each pair.
TEST(LcColorFoldedAxis, CoversEveryWordOnceWithReflectionsAdjacent) {
  struct Case {
    std::string name;
    Axis axis;
    std::optional<std::uint64_t> reference;
  };
  const std::vector<Case> cases = {
      {"4 gluons", gluons(4), std::nullopt},
      {"5 gluons", gluons(5), std::nullopt},
      {"5 gluons, reference [1, 3, 5, 2, 4]", gluons(5),
       lc_color_ordinal_from_word(gluons(5).view(), Labels{1, 3, 5, 2, 4})},
      {"6 gluons", gluons(6), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LcColorAxisView view = c.axis.view();
    std::vector<std::uint64_t> unfolded;
    std::vector<std::uint64_t> reflections;
    for (std::uint64_t p = 0; p < c.axis.count; ++p) {
      unfolded.push_back(unfold_public_lc_color_ordinal(view, c.reference, p));
      const Labels word = lc_color_word_from_ordinal(view, unfolded.back()).word;
      reflections.push_back(lc_color_ordinal_from_word(view, reflect_trace_word(word)));
    }
    if (c.reference) {
      EXPECT_EQ(unfolded.front(), *c.reference);
    }
    std::vector<std::uint64_t> sorted = unfolded;
    std::ranges::sort(sorted);
    // Sorted ordinals equal to 0, 1, 2 and so on show that none is missing or repeated.
    for (std::uint64_t u = 0; u < sorted.size(); ++u) EXPECT_EQ(sorted[u], u);
    // Classes in a row: a pair, smaller member first, or a word that is its own reflection.
    for (std::size_t p = 0; p < unfolded.size();) {
      SCOPED_TRACE(testing::Message() << "public " << p);
      if (reflections[p] == unfolded[p]) {
        p += 1;
        continue;
      }
      // This stops the test before it would read past the end, should the last entry have no
      // partner.
      ASSERT_LT(p + 1, unfolded.size());
      EXPECT_LT(unfolded[p], unfolded[p + 1]);
      EXPECT_EQ(unfolded[p + 1], reflections[p]);
      p += 2;
    }
  }
}

}  // namespace trindle::lc_color_codec_test
