/*
 * Checks how symmetry proof rows that claim a reversal of two transition inputs are verified and
 * folded into one entry per transition. The fixture holds small tables and a catalog, and its
 * verify call joins them with the given rows into a template view. Rows refer to strings,
 * sequences, factors and digests by index, so a single changed index makes a single fault. The
 * tests cover the byte layout of the proof digest, the merging of rows, and which fault is
 * reported first.
 */
#include "recurrence/construct/transition_reflection_proofs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/outcome.hpp"

namespace trindle {
namespace {

// One repeated byte makes the order of digests the order of their fill bytes.
Sha256Digest transition_proof_fill(std::uint8_t byte) {
  Sha256Digest digest;
  digest.fill(byte);
  return digest;
}

ExactComplexRational transition_proof_phase(__int128 re, __int128 im) {
  return {ExactRational(re, 1), ExactRational(im, 1)};
}

// Strings: 0 the reversal algorithm, 1 another algorithm, 2 and 3 transition names. Transitions:
// 0 named 2; 1 and 4 named 3. Sequences: 0 [3], 1 [1, 0], 2 [0, 1], 3 [2, 3], 4 [9], 5 [2].
// Factors: 0 one, 1 minus one, 2 zero, 3 i. Digests: 0 S, 1 W1, 2 W2 (below W1).
struct TransitionReflectionFixture {
  static constexpr std::uint32_t kAbsent = 99;

  // The arguments are table indices, and their order differs from that of the record: algorithm
  // and semantic come last here so that the usual row can leave them out.
  TemplateSymmetryProofRecord row(std::uint32_t subjects, std::uint32_t permutation, std::uint32_t phase,
                                  std::uint32_t witness, std::uint32_t algorithm = 0, std::uint32_t semantic = 0) const {
    return {0, 0, algorithm, subjects, permutation, phase, 0, witness, semantic};
  }

  TransitionReflectionTable verify(std::vector<TemplateSymmetryProofRecord> proof_rows) {
    // The rows are kept in the fixture so that whatever the view refers to stays alive during the
    // call.
    rows = std::move(proof_rows);
    RecurrenceTemplateView view;
    view.transition_records = transitions;
    view.symmetry_proof_records = rows;
    view.u32_sequence_ranges = ranges;
    view.u32_sequence_values = values;
    return verify_current_word_reversal_proofs(view, catalog);
  }

  std::vector<TemplateTransitionRecord> transitions = [] {
    std::vector<TemplateTransitionRecord> records(3);
    records[0].id = 0;
    records[0].template_string_id = 2;
    records[1].id = 1;
    records[1].template_string_id = 3;
    // This record sits at position 2 but has ID 4, so a result keyed by position would be told
    // apart from one keyed by ID.
    records[2].id = 4;
    records[2].template_string_id = 3;
    return records;
  }();
  // Each range is an ID, a start and a count: {3, 5, 2} reads values[5] and values[6], which is
  // [2, 3].
  std::vector<TemplateIdentifiedRange> ranges{{0, 0, 1}, {1, 1, 2}, {2, 3, 2}, {3, 5, 2}, {4, 7, 1}, {5, 8, 1}};
  std::vector<std::uint32_t> values{3, 1, 0, 0, 1, 2, 3, 9, 2};
  TemplateCatalogView catalog{
      {"canonical-current-word-reversal-v1", "canonical-current-word-reversal-v2", "alpha", "beta"},
      {transition_proof_fill(0x10), transition_proof_fill(0x21), transition_proof_fill(0x20)},
      {transition_proof_phase(1, 0), transition_proof_phase(-1, 0), transition_proof_phase(0, 0),
       transition_proof_phase(0, 1)},
      {},
      nullptr};
  std::vector<TemplateSymmetryProofRecord> rows;
};

TEST(CurrentWordReversalDigest, HashesTheTagPhaseAndBothLineages) {
  const ExactComplexRational phase{ExactRational(-1, 2), ExactRational(3, 5)};
  std::vector<std::uint8_t> bytes;
  const std::string_view tag = "velmorra-recurrence-transition-reflection-proof-v1";
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  bytes.push_back(0);
  for (const __int128 part : {phase.real.numerator, phase.real.denominator, phase.imag.numerator, phase.imag.denominator}) {
    // The cast to unsigned makes the shift of a negative part well defined. Each part takes 16
    // little-endian bytes, and the numerator -1 becomes sixteen 0xff bytes.
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<unsigned __int128>(part) >> (8 * i)));
  }
  // Writes a 64-bit little-endian count and then digests with rising fill bytes: put_list(2, 0x20)
  // gives 8 + 64 = 72 bytes.
  const auto put_list = [&](std::uint8_t count, std::uint8_t first) {
    bytes.insert(bytes.end(), {count, 0, 0, 0, 0, 0, 0, 0});
    for (std::uint8_t i = 0; i < count; ++i) bytes.insert(bytes.end(), 32, static_cast<std::uint8_t>(first + i));
  };
  put_list(1, 0x10);
  put_list(2, 0x20);
  EXPECT_EQ(current_word_reversal_digest(phase, std::vector{transition_proof_fill(0x10)},
                                         std::vector{transition_proof_fill(0x20), transition_proof_fill(0x21)}),
            sha256(bytes));
}

TEST(VerifyCurrentWordReversalProofs, FoldsTheRowsOfEachProvenTransition) {
  TransitionReflectionFixture fixture;
  // Sequence 0 names string 3, which transitions 1 and 4 share, and the proof lands on 4, the
  // later one. Its three rows list the witnesses W1, W2, W1, which fold to W2, W1: sorted by
  // digest, without the repeat. The skipped row has two subjects, an unswapped permutation and a
  // zero phase, so checking it would fail.
  const TransitionReflectionTable proofs = fixture.verify({
      fixture.row(0, 1, 0, 1),
      fixture.row(3, 2, 2, 0, 1),  // another algorithm: not checked
      fixture.row(5, 1, 3, 2),
      fixture.row(0, 1, 0, 2),
      fixture.row(0, 1, 0, 1),
  });
  const std::vector<Sha256Digest> semantic{transition_proof_fill(0x10)};
  const std::vector<Sha256Digest> both_witnesses{transition_proof_fill(0x20), transition_proof_fill(0x21)};
  const std::vector<Sha256Digest> second_witness{transition_proof_fill(0x20)};
  const ExactComplexRational one = transition_proof_phase(1, 0);
  const ExactComplexRational i = transition_proof_phase(0, 1);
  const TransitionReflectionTable expected{
      {0, {semantic, second_witness, i, current_word_reversal_digest(i, semantic, second_witness)}},
      {4, {semantic, both_witnesses, one, current_word_reversal_digest(one, semantic, both_witnesses)}},
  };
  EXPECT_EQ(proofs, expected);
  EXPECT_TRUE(fixture.verify({fixture.row(3, 2, 2, 0, 1)}).empty());
}

TEST(VerifyCurrentWordReversalProofs, RefusesTheFirstBadRow) {
  using Fixture = TransitionReflectionFixture;
  Fixture fixture;
  constexpr std::uint32_t kAbsent = Fixture::kAbsent;
  struct Case {
    std::vector<TemplateSymmetryProofRecord> rows;
    std::string_view message;
  };
  // Some rows carry two faults to fix the order of checks. With both digests absent the semantic
  // one is named first, and an absent witness is named before the zero phase of factor 2. An
  // absent algorithm string is an error too, not a row to skip. The last case gives one transition
  // the phases 1 and -1, each valid alone.
  const Case cases[] = {
      {{fixture.row(0, 1, 0, 1, kAbsent)}, "symmetry proof algorithm string 99 is absent"},
      {{fixture.row(kAbsent, 1, 0, 1)}, "current-word reversal proof subjects sequence 99 is absent"},
      {{fixture.row(3, 1, 0, 1)}, "current-word reversal proof must reference one transition"},
      {{fixture.row(4, 1, 0, 1)}, "current-word reversal proof subject is not a transition"},
      {{fixture.row(0, kAbsent, 0, 1)}, "current-word reversal proof permutation sequence 99 is absent"},
      {{fixture.row(0, 2, 0, 1)}, "current-word reversal proof must exchange two transition inputs"},
      {{fixture.row(0, 1, kAbsent, 1)}, "current-word reversal proof factor 99 is absent"},
      {{fixture.row(0, 1, 0, kAbsent, 0, kAbsent)}, "current-word reversal semantic proof digest 99 is absent"},
      {{fixture.row(0, 1, 2, kAbsent)}, "current-word reversal witness proof digest 99 is absent"},
      {{fixture.row(0, 1, 2, 1)}, "transition reflection proof has zero phase"},
      {{fixture.row(0, 1, 0, 1), fixture.row(0, 1, 1, 1)}, "transition has conflicting current-word reversal phases"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { fixture.verify(c.rows); }), test::invalid_argument(std::string(c.message)));
  }
}

TEST(VerifyCurrentWordReversalProofs, FindsNoSubjectWithoutTransitions) {
  TransitionReflectionFixture fixture;
  // With an empty transition table, a row that is otherwise valid fails at the lookup of its
  // subject.
  fixture.transitions.clear();
  EXPECT_EQ(test::outcome_of([&] { fixture.verify({fixture.row(0, 1, 0, 1)}); }),
            test::invalid_argument("current-word reversal proof subject is not a transition"));
}

}  // namespace
}  // namespace trindle
