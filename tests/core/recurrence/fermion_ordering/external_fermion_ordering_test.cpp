/*
 * Tests the sign picked up when the external fermions of two currents are reordered, and the
 * choice of fermion pairing rules for currents and closures. Hand-written tables fix the results
 * and the order in which errors win; a randomized test then compares the sign with a direct count
 * of inversions and requires that no heap memory is used. The pairing tests build small rule
 * tables, first asking which rules a single current admits and then which rule two parent lineages
 * share. The sign cases and the lineage cases draw on one shared list of states, addressed by
 * index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::Outcome;
using test::outcome_of;

using Slots = std::vector<std::uint32_t>;

// The current states the cases address by index.
enum OrderingState : std::uint32_t {
  // Each value is the index of its entry in ordering_states(), so the enumerators and that list
  // must be changed together and in the same order.
  kGluon = 0,           // boson, octet
  kLepton = 1,          // singlet fermion, particle
  kAntiLepton = 2,      // singlet fermion, antiparticle
  kMajorana = 3,        // singlet fermion, self-conjugate
  kQuark = 4,           // 3, particle
  kAntiQuark = 5,       // -3, antiparticle
  kQuarkOddByte = 6,    // 3, orientation byte 9
  kOctetFermion = 7,    // fermion, colour 8
  kSextetFermion = 8,   // fermion, colour 6
  kLeptonOddByte = 9,   // singlet fermion, orientation byte 5
  kStatisticsTwo = 10,  // statistics 2
  kStatisticsThree = 11,
  // One past the last valid index. The cases use it, and the number after it, as states that are
  // absent from the list.
  kOrderingStateCount = 12,
};

// In each entry the second number is the statistics, the third the colour and the fourth the
// orientation byte. The list is a function-local static, so a span taken over it stays valid for
// the rest of the test run.
const std::vector<TemplateStateView>& ordering_states() {
  static const std::vector<TemplateStateView> states = {
      {4, 0, 8, 2}, {4, 1, 1, 0}, {4, 1, 1, 1}, {4, 1, 1, 2}, {4, 1, 3, 0},  {4, 1, -3, 1},
      {4, 1, 3, 9}, {4, 1, 8, 0}, {4, 1, 6, 0}, {4, 1, 1, 5}, {1, 2, 1, 0}, {1, 3, 1, 0},
  };
  return states;
}

// Flags at slots 2, 3 and 5.
const std::vector<std::uint8_t> kFlags235 = {0, 0, 1, 1, 0, 1};

// The sign as +1 / -1, or the error.
Outcome ordering_sign_outcome(std::uint32_t left, std::uint32_t right, const Slots& left_support,
                              const Slots& right_support, const std::vector<std::uint8_t>& flags) {
  // Built outside outcome_of, so that only refusals by the sign function itself are turned into a
  // result to compare.
  const ExternalFermionOrdering ordering = ExternalFermionOrdering::from_flags(flags);
  ExactComplexRational sign;
  Outcome outcome = outcome_of([&] {
    sign = external_fermion_ordering_sign(ordering_states(), left, right, left_support, right_support, ordering);
  });
  if (outcome != test::ok()) return outcome;
  // Comparing the whole complex value also requires a zero imaginary part. Anything other than
  // exactly +1 or -1 ends up as "not a unit", which no case expects.
  if (sign == ExactComplexRational{ExactRational(1, 1), ExactRational()}) return {"sign", "+1"};
  if (sign == ExactComplexRational{ExactRational(-1, 1), ExactRational()}) return {"sign", "-1"};
  return {"sign", "not a unit"};
}

const Outcome kPlus{"sign", "+1"};
const Outcome kMinus{"sign", "-1"};

// Only the lowest bit of a flag byte marks a slot. Flags {0, 2} therefore leave the ordering
// inactive, since 2 has that bit clear, while {0, 0, 1} activates it and the bytes are kept as
// given.
TEST(ExternalFermionOrdering, ActiveWhenAnyFlagIsSet) {
  EXPECT_FALSE(ExternalFermionOrdering::from_flags({}).active);
  EXPECT_FALSE(ExternalFermionOrdering::from_flags({0, 0, 0}).active);
  EXPECT_FALSE(ExternalFermionOrdering::from_flags({0, 2}).active);
  const ExternalFermionOrdering ordering = ExternalFermionOrdering::from_flags({0, 0, 1});
  EXPECT_TRUE(ordering.active);
  EXPECT_EQ(ordering.flags, (std::vector<std::uint8_t>{0, 0, 1}));
}

// One call of the sign function. The expected outcome is either a sign, kPlus or kMinus, or the
// exact error, so both kinds of case share one table.
struct OrderingSignCase {
  const char* name;
  std::uint32_t left;
  std::uint32_t right;
  Slots left_support;
  Slots right_support;
  std::vector<std::uint8_t> flags;
  Outcome expected;
};

// When several things are wrong at once, the error reported is fixed: absent states come first,
// then absent slots, then statistics, then colour, and the left side goes before the right. Both
// orientation bytes are decoded before the pair is judged, so a self-conjugate current beside byte
// 5 reports the byte.
TEST(ExternalFermionOrderingSign, ParityColourOrientationAndErrors) {
  const std::string absent_slot = "fermion-ordering source slot is absent";
  const std::string self_conjugate = "external-fermion ordering does not support self-conjugate fermion currents";
  const std::string same_orientation = "external-fermion ordering requires opposite Dirac orientations";
  const std::string mixed = "external-fermion ordering encountered mixed color-sign ownership";
  const std::string representation = "external-fermion ordering does not support fermion color representation ";
  // A crossing is a left slot p and a right slot q with q < p, both marked. Left {2, 5} against
  // right {3} has just (5, 3), giving -1; left {5} against {2, 3} has two, giving +1. A lepton
  // followed by an antilepton adds another factor of -1, so with left {5} and right {3} the two
  // signs cancel to +1.
  const std::vector<OrderingSignCase> cases = {
      {"inactive ignores absent states and slots", 99, 100, {40}, {3}, {0, 0, 0}, kPlus},
      {"one marked crossing (5, 3)", kGluon, kGluon, {2, 5}, {3}, kFlags235, kMinus},
      {"crossing order of the left list is irrelevant", kGluon, kGluon, {5, 2}, {3}, kFlags235, kMinus},
      {"unmarked left slot 5 crosses nothing", kGluon, kGluon, {2, 5}, {3}, {0, 0, 1, 1, 0, 0}, kPlus},
      {"unmarked right slot 3 is not counted", kGluon, kGluon, {2, 5}, {3}, {0, 0, 1, 0, 0, 1}, kPlus},
      {"two marked crossings cancel", kGluon, kGluon, {5}, {2, 3}, kFlags235, kPlus},
      {"only the lowest flag bit counts (3)", kGluon, kGluon, {2, 5}, {3}, {0, 0, 1, 1, 0, 3}, kMinus},
      {"only the lowest flag bit counts (2)", kGluon, kGluon, {2, 5}, {3}, {0, 0, 1, 1, 0, 2}, kPlus},
      {"empty right support", kGluon, kGluon, {2, 5}, {}, kFlags235, kPlus},
      {"empty right support still checks left slots", kGluon, kGluon, {2, 6}, {}, kFlags235,
       invalid_argument(absent_slot)},
      {"left slot beyond the flags", kGluon, kGluon, {7}, {3}, kFlags235, invalid_argument(absent_slot)},
      {"right slots above the left ones are never read", kGluon, kGluon, {2}, {40}, kFlags235, kPlus},
      {"left state absent", kOrderingStateCount, kOrderingStateCount + 1, {40}, {3}, kFlags235,
       invalid_argument("fermion-ordering left current state is absent")},
      {"right state absent", kGluon, kOrderingStateCount, {40}, {3}, kFlags235,
       invalid_argument("fermion-ordering right current state is absent")},
      {"particle then antiparticle", kLepton, kAntiLepton, {0}, {1}, kFlags235, kMinus},
      {"antiparticle then particle", kAntiLepton, kLepton, {0}, {1}, kFlags235, kPlus},
      {"parity times orientation", kLepton, kAntiLepton, {5}, {3}, kFlags235, kPlus},
      {"self-conjugate left", kMajorana, kLepton, {0}, {1}, kFlags235, invalid_argument(self_conjugate)},
      {"self-conjugate right", kAntiLepton, kMajorana, {0}, {1}, kFlags235, invalid_argument(self_conjugate)},
      {"two particles", kLepton, kLepton, {0}, {1}, kFlags235, invalid_argument(same_orientation)},
      {"two antiparticles", kAntiLepton, kAntiLepton, {0}, {1}, kFlags235, invalid_argument(same_orientation)},
      {"left orientation byte decoded first", kLeptonOddByte, kMajorana, {0}, {1}, kFlags235,
       invalid_argument("unsupported current orientation 5")},
      {"right orientation byte decoded before judging", kMajorana, kLeptonOddByte, {0}, {1}, kFlags235,
       invalid_argument("unsupported current orientation 5")},
      {"quark with lepton", kQuark, kLepton, {0}, {1}, kFlags235, invalid_argument(mixed)},
      {"lepton with antiquark", kLepton, kAntiQuark, {0}, {1}, kFlags235, invalid_argument(mixed)},
      {"two quarks of one orientation", kQuark, kQuark, {0}, {1}, kFlags235, kPlus},
      {"quark and antiquark", kQuark, kAntiQuark, {0}, {1}, kFlags235, kPlus},
      {"antiquark and quark", kAntiQuark, kQuark, {0}, {1}, kFlags235, kPlus},
      {"quark orientation byte is not read", kQuarkOddByte, kAntiQuark, {0}, {1}, kFlags235, kPlus},
      {"two quarks keep the parity", kAntiQuark, kQuark, {2, 5}, {3}, kFlags235, kMinus},
      {"other left colour", kOctetFermion, kQuark, {0}, {1}, kFlags235,
       invalid_argument(representation + "8")},
      {"other right colour", kLepton, kSextetFermion, {0}, {1}, kFlags235,
       invalid_argument(representation + "6")},
      {"left colour reported first", kOctetFermion, kSextetFermion, {0}, {1}, kFlags235,
       invalid_argument(representation + "8")},
      {"boson with an unsupported fermion", kGluon, kOctetFermion, {0}, {1}, kFlags235, kPlus},
      {"statistics 2 on the left, boson right", kStatisticsTwo, kGluon, {0}, {1}, kFlags235,
       invalid_argument("unsupported particle statistics 2")},
      {"statistics 2 on the right, boson left", kGluon, kStatisticsTwo, {0}, {1}, kFlags235,
       invalid_argument("unsupported particle statistics 2")},
      {"statistics before colour", kOctetFermion, kStatisticsTwo, {0}, {1}, kFlags235,
       invalid_argument("unsupported particle statistics 2")},
      {"left statistics first", kStatisticsThree, kStatisticsTwo, {0}, {1}, kFlags235,
       invalid_argument("unsupported particle statistics 3")},
      {"slots before statistics", kStatisticsTwo, kGluon, {9}, {1}, kFlags235, invalid_argument(absent_slot)},
      {"states before slots", kOrderingStateCount, kGluon, {9}, {1}, kFlags235,
       invalid_argument("fermion-ordering left current state is absent")},
  };
  for (const OrderingSignCase& c : cases) {
    EXPECT_EQ(ordering_sign_outcome(c.left, c.right, c.left_support, c.right_support, c.flags), c.expected) << c.name;
  }
}

// One random parent pair: supports in random order, random flag bytes, one of four state pairs.
struct RandomOrderingPair {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  Slots left_support;
  Slots right_support;
  // Stored ready-made, so that nothing has to be built inside the stretch where heap use is
  // measured.
  ExternalFermionOrdering ordering;
  // True when the sign should be -1.
  bool expected_negative = false;
};

// Keeps each slot on an even draw, so a support may be empty and the left and right supports may
// overlap. The shuffle matters because the sign must not depend on the order in which slots are
// listed.
Slots random_support(std::mt19937& random, std::size_t slot_count) {
  Slots support;
  for (std::uint32_t slot = 0; slot < slot_count; ++slot) {
    if (random() % 2 == 0) support.push_back(slot);
  }
  std::shuffle(support.begin(), support.end(), random);
  return support;
}

// The parity counted directly: (-1)^(marked pairs q < p, p left, q right), times the orientation
// factor of the state pair.
RandomOrderingPair random_ordering_pair(std::mt19937& random) {
  RandomOrderingPair pair;
  const std::size_t slot_count = 1 + random() % 12;
  std::vector<std::uint8_t> flags(slot_count);
  // Values 0 to 3 cover both settings of the lowest bit with and without the next bit set, so
  // reading more than the lowest bit would show up as a wrong sign.
  for (std::uint8_t& flag : flags) flag = static_cast<std::uint8_t>(random() % 4);
  pair.left_support = random_support(random, slot_count);
  pair.right_support = random_support(random, slot_count);
  std::size_t marked_inversions = 0;
  for (const std::uint32_t p : pair.left_support) {
    for (const std::uint32_t q : pair.right_support) {
      // Equal slots on both sides are not counted, because the comparison is strict.
      if (q < p && (flags[p] & 1) == 1 && (flags[q] & 1) == 1) ++marked_inversions;
    }
  }
  // Only the second pair, lepton then antilepton, contributes a minus sign of its own. The
  // comparison with index 1 below depends on this order.
  static const std::uint32_t kStatePairs[4][2] = {
      {kGluon, kGluon}, {kLepton, kAntiLepton}, {kAntiLepton, kLepton}, {kQuark, kAntiQuark}};
  const std::size_t state_pair = random() % 4;
  pair.left = kStatePairs[state_pair][0];
  pair.right = kStatePairs[state_pair][1];
  // The flags are moved away here, so the counting loop above has to run first.
  pair.ordering = ExternalFermionOrdering::from_flags(std::move(flags));
  // An inactive ordering yields +1 whatever the states are, so the orientation factor applies only
  // when some flag is marked. Without marked flags the inversion count is zero as well.
  const bool orientation_negative = pair.ordering.active && state_pair == 1;
  // Inequality of two booleans acts as exclusive or: an odd count together with a negative
  // orientation gives plus, and either one alone gives minus.
  pair.expected_negative = (marked_inversions % 2 == 1) != orientation_negative;
  return pair;
}

TEST(ExternalFermionOrderingSign, MatchesCountedInversionsWithoutAllocating) {
  // The fixed seed makes a failing trial number reproducible with the same standard library.
  std::mt19937 random(20240611);
  std::vector<RandomOrderingPair> pairs;
  for (int trial = 0; trial < 400; ++trial) pairs.push_back(random_ordering_pair(random));
  // The result vector gets its full size before the measurement starts, leaving only assignments
  // into existing elements inside it.
  std::vector<ExactComplexRational> signs(pairs.size());
  // Fetching the states here also forces the static list to be built now. Its first use allocates,
  // which would otherwise be charged to the sign function.
  const std::span<const TemplateStateView> states = ordering_states();
  const std::size_t peak = test::heap_peak_of([&] {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const RandomOrderingPair& pair = pairs[i];
      signs[i] = external_fermion_ordering_sign(states, pair.left, pair.right, pair.left_support, pair.right_support,
                                                pair.ordering);
    }
  });
  EXPECT_EQ(peak, 0u);
  const ExactComplexRational plus{ExactRational(1, 1), ExactRational()};
  const ExactComplexRational minus = ExactComplexRational::checked_neg(plus);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(signs[i], pairs[i].expected_negative ? minus : plus) << "trial " << i;
  }
}

TEST(CurrentOrientation, DecodesThreeBytes) {
  EXPECT_EQ(decode_current_orientation(0), ParticleOrientation::Particle);
  EXPECT_EQ(decode_current_orientation(1), ParticleOrientation::Antiparticle);
  EXPECT_EQ(decode_current_orientation(2), ParticleOrientation::SelfConjugate);
  // 3 is the first byte past the valid ones and 255 the largest a byte can hold; the message must
  // show them as numbers.
  EXPECT_EQ(outcome_of([] { decode_current_orientation(3); }), invalid_argument("unsupported current orientation 3"));
  EXPECT_EQ(outcome_of([] { decode_current_orientation(255); }),
            invalid_argument("unsupported current orientation 255"));
}

// Pairing tables with only the rules and their lines filled in: rule i (row i, ID `ids[i]`, or i)
// has the lines `lines[i]`.
FermionPairingTables pairing_rules_tables(const std::vector<std::vector<SourceSlotPair>>& lines,
                                          const std::vector<std::uint32_t>& ids = {}) {
  FermionPairingTables tables;
  for (std::size_t row = 0; row < lines.size(); ++row) {
    FermionPairingRuleRow rule;
    rule.rule_id = ids.empty() ? static_cast<std::uint32_t>(row) : ids[row];
    // A rule refers to its lines by start and count in the shared table. The start is the table's
    // length before this row is appended, so this must stay above the insert: two rules with two
    // lines each get {0, 2} and {2, 2}.
    rule.endpoint_pairing = {tables.rule_endpoint_pairings.size(), lines[row].size()};
    tables.rule_endpoint_pairings.insert(tables.rule_endpoint_pairings.end(), lines[row].begin(), lines[row].end());
    tables.rules.push_back(rule);
  }
  return tables;
}

// The expected list holds rule IDs in ascending order, not endpoint slots.
struct LineageCase {
  const char* name;
  std::uint32_t state;
  Slots support;
  Slots expected;
};

// A line is cut when exactly one of its ends lies in the support. The quark and antiquark need one
// cut line, the gluon and the singlet fermion none. For support {1, 4}, rule 0 has both ends of
// 1-4 inside and both ends of 2-3 outside, so nothing is cut; rule 1 has 1-3 and 2-4 cut. The
// gluon thus gets {0}, and the quark gets nothing because neither count is one.
TEST(FermionPairingLineage, AdmitsRulesCuttingTheCurrentsLineCount) {
  // Rule 0 joins 1-4 and 2-3, rule 1 joins 1-3 and 2-4.
  const FermionPairingTables tables = pairing_rules_tables({{{1, 4}, {2, 3}}, {{1, 3}, {2, 4}}});
  const std::vector<LineageCase> cases = {
      {"quark on {1}: one line cut under both", kQuark, {1}, {0, 1}},
      {"antiquark on {1, 2, 3}: one line cut under both", kAntiQuark, {3, 1, 2}, {0, 1}},
      {"gluon on {1, 4}: no line cut under rule 0", kGluon, {1, 4}, {0}},
      {"gluon on {1, 2}: two lines cut under both", kGluon, {1, 2}, {}},
      {"gluon on everything", kGluon, {4, 3, 2, 1}, {0, 1}},
      {"duplicate slots collapse", kGluon, {4, 1, 4}, {0}},
      {"quark on {1, 4} cuts no line", kQuark, {1, 4}, {}},
      {"singlet fermion needs no cut", kLepton, {1, 4}, {0}},
      {"empty support cuts nothing", kGluon, {}, {0, 1}},
      {"quark with empty support", kQuark, {}, {}},
      {"slots on no line", kGluon, {0, 9}, {0, 1}},
  };
  for (const LineageCase& c : cases) {
    EXPECT_EQ(fermion_pairing_endpoint_pairs_for_sources(&tables, ordering_states(), c.state, c.support), c.expected)
        << c.name;
  }
}

TEST(FermionPairingLineage, IsAscendingEmptyWithoutTablesAndChecksItsInputs) {
  // The IDs differ from the row numbers and are out of order, which shows that the result holds
  // IDs and is sorted by them. With an empty support no line is cut, so a gluon admits all three
  // rules.
  const FermionPairingTables unordered = pairing_rules_tables({{}, {{1, 2}}, {}}, {5, 9, 2});
  EXPECT_EQ(fermion_pairing_endpoint_pairs_for_sources(&unordered, ordering_states(), kGluon, {}), (Slots{2, 5, 9}));

  EXPECT_EQ(fermion_pairing_endpoint_pairs_for_sources(nullptr, ordering_states(), kQuark, Slots{1}), Slots{});
  // Without tables the answer is empty before the state is looked up, so the absent state 99
  // raises no error here.
  EXPECT_EQ(fermion_pairing_endpoint_pairs_for_sources(nullptr, ordering_states(), 99, Slots{1}), Slots{});

  const FermionPairingTables tables = pairing_rules_tables({{{1, 4}}});
  EXPECT_EQ(outcome_of([&] {
              fermion_pairing_endpoint_pairs_for_sources(&tables, ordering_states(), kOrderingStateCount, Slots{1});
            }),
            invalid_argument("pairing support references an absent current state"));
  FermionPairingTables overrun = pairing_rules_tables({{{1, 4}}, {{2, 3}}});
  // The table holds two lines, so a run starting at 1 with count 2 would end at 3. The bad range
  // is reported even though the support is empty.
  overrun.rules[1].endpoint_pairing = {1, 2};
  EXPECT_EQ(outcome_of([&] { fermion_pairing_endpoint_pairs_for_sources(&overrun, ordering_states(), kGluon, {}); }),
            invalid_argument("fermion pairing rule endpoint pairs range 1..3 exceeds table length 2"));
}

// Holds the lines given to the two rules that both parents share. Expected is a list with the
// single ID of the winner.
struct ClosureChoiceCase {
  const char* name;
  std::vector<SourceSlotPair> rule4_lines;
  std::vector<SourceSlotPair> rule7_lines;
  Slots expected;
};

// Eight rules; rules 4 and 7 get the case's lines, the others a line of their own.
FermionPairingTables closure_tables(const std::vector<SourceSlotPair>& rule4,
                                    const std::vector<SourceSlotPair>& rule7) {
  // The filler line {0, 1} sorts below every nonempty list used in the cases, so picking a rule
  // outside the shared ones would give a visibly wrong ID.
  std::vector<std::vector<SourceSlotPair>> lines(8, std::vector<SourceSlotPair>{{0, 1}});
  lines[4] = rule4;
  lines[7] = rule7;
  return pairing_rules_tables(lines);
}

// Among the rules common to both parents, the one whose list of lines is lexicographically
// smallest wins, and the smaller ID breaks a tie. With {2, 6} against {2, 5}, {3, 6}, the second
// slot decides, 5 < 6, so rule 7 wins although its list is longer. Swapping the parents must not
// change the choice.
TEST(ClosurePairingRule, TakesTheSmallestCommonRule) {
  // Lineages sharing rules 4 and 7 (and only those).
  const std::vector<Slots> lineages = {{1, 4, 7}, {0, 4, 6, 7}};
  const std::vector<ClosureChoiceCase> cases = {
      {"proper prefix wins", {{2, 5}, {3, 6}}, {{2, 5}}, {7}},
      {"equal lists keep the smaller ID", {{2, 5}, {3, 6}}, {{2, 5}, {3, 6}}, {4}},
      {"empty list is a prefix of every list", {{2, 5}}, {}, {7}},
      {"fundamental slot compared first", {{3, 1}}, {{2, 9}}, {7}},
      {"then the antifundamental slot", {{2, 6}}, {{2, 5}, {3, 6}}, {7}},
      {"first differing pair decides", {{2, 5}, {3, 6}}, {{2, 5}, {4, 0}}, {4}},
  };
  for (const ClosureChoiceCase& c : cases) {
    const FermionPairingTables tables = closure_tables(c.rule4_lines, c.rule7_lines);
    EXPECT_EQ(fermion_pairing_endpoint_pairs(lineages, 0, 1, &tables), c.expected) << c.name;
    EXPECT_EQ(fermion_pairing_endpoint_pairs(lineages, 1, 0, &tables), c.expected) << c.name << " (swapped)";
  }
}

TEST(ClosurePairingRule, RefusesMissingParentsRulesAndCatalog) {
  const FermionPairingTables tables = closure_tables({{2, 5}}, {{2, 5}});
  // Parents are indices into this list. 0 and 1 share nothing, 0 and 2 share rule 4, 3 is empty, 4
  // names a rule beyond the eight rows, and 6 or more is absent.
  const std::vector<Slots> lineages = {{1, 4}, {2, 7}, {4, 7}, {}, {20}, {4}};
  const auto closure = [&](std::uint32_t left, std::uint32_t right, const FermionPairingTables* catalog) {
    Slots result;
    Outcome outcome = outcome_of([&] { result = fermion_pairing_endpoint_pairs(lineages, left, right, catalog); });
    return std::make_pair(outcome, result);
  };
  const std::string none = "closure parent lineage realizes no fermion pairing rule";
  EXPECT_EQ(closure(0, 1, &tables).first, invalid_argument(none));
  EXPECT_EQ(closure(3, 3, &tables).first, invalid_argument(none));
  // A missing catalog is accepted as long as the parents share no rule, and gives an empty list.
  // Once they do share one, as 0 and 2 do, it is an error.
  EXPECT_EQ(closure(0, 1, nullptr), std::make_pair(test::ok(), Slots{}));
  EXPECT_EQ(closure(0, 2, nullptr).first,
            invalid_argument("closure realizes fermion pairings without a pairing catalog"));
  EXPECT_EQ(closure(6, 1, &tables).first, invalid_argument("closure pairing proof left parent is absent"));
  EXPECT_EQ(closure(6, 7, &tables).first, invalid_argument("closure pairing proof left parent is absent"));
  EXPECT_EQ(closure(1, 6, &tables).first, invalid_argument("closure pairing proof right parent is absent"));
  EXPECT_EQ(closure(4, 4, &tables).first, invalid_argument("closure parent lineage references absent pairing rule 20"));

  FermionPairingTables renumbered = tables;
  // Row 4 is still there but carries another ID, so the rule must not be accepted by its row
  // position alone.
  renumbered.rules[4].rule_id = 9;
  EXPECT_EQ(closure(0, 2, &renumbered).first,
            invalid_argument("closure parent lineage references absent pairing rule 4"));
  FermionPairingTables overrun = tables;
  // Eight rules with one line each make a table of length 8, so 7 + 3 overruns it. Parents 0 and 5
  // share only rule 4, which shows that the range is checked even when there is nothing to compare
  // it with.
  overrun.rules[4].endpoint_pairing = {7, 3};
  EXPECT_EQ(closure(0, 5, &overrun).first,
            invalid_argument("fermion pairing rule endpoint pairs range 7..10 exceeds table length 8"));
}

}  // namespace
}  // namespace trindle
