/*
 * Exercises the classification of a closure over three open line blocks, from a witness order of
 * blocks and a sector word to a direct or partner traversal. The fixture stores the word in a
 * process input and points a sector row at it, and its build call turns block indices into the
 * witness that is checked against that row. The tests then compare the orders, permutations and
 * digest of the result, the certificates derived from it, and the refusals. The expected digest is
 * put together by hand with two small encoders, so a change of field order or width shows up here.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/three_line_closures.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/closure_proof.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

using test::outcome_of;

LCColorComponent line(std::vector<std::uint32_t> slots) {
  return LCColorComponent(std::move(slots), LCColorComponentKind::OpenString);
}

// Blocks A = (1, 2), B = (3, 4), C = (5, 6) of sector 7, closure source slot 6.
struct ThreeLineFixture {
  RecurrenceProcess process = parse_recurrence_builder_input(test::quark_gluon_builder_input(1, RecurrenceStrategy::TopologyReplay));
  std::vector<LCColorComponent> blocks{line({1, 2}), line({3, 4}), line({5, 6})};
  BuilderPhysicalSectorRow row;

  // The word is appended to the input that the process already holds, so the row's sequence id has
  // meaning only together with this fixture's own process. Slot 6 as closure source makes block C,
  // which ends in it, the sink.
  explicit ThreeLineFixture(const std::vector<std::uint32_t>& word) {
    row.sector_id = 7;
    row.kind = 1;
    row.open_string_count = 3;
    row.closure_source_slot = 6;
    row.word_sequence_id = test::append_u32_sequence(process.input, word);
  }

  // Each entry of witness_order is an unchecked index into blocks, so it must be below 3 here. The
  // default rule lets most tests ignore pairing, while an explicit nullopt reaches the refusal for
  // a missing rule.
  std::optional<ThreeLineTraversal> build(const std::vector<std::uint32_t>& witness_order,
                                          std::optional<std::uint32_t> rule = 4) const {
    std::vector<LCColorComponent> witness;
    for (const std::uint32_t b : witness_order) witness.push_back(blocks[b]);
    return build_three_line_closures(witness, row, blocks, process, rule);
  }
};

// Feeds the value in little-endian order whatever the host is: 7 becomes the bytes 7, 0, 0, 0.
void put_u32(Sha256& h, std::uint32_t v) {
  const std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  h.update(b);
}
// Writes the length as eight little-endian bytes before the entries, so {0, 1, 2} takes 8 + 12 =
// 20 bytes. Without the length, {0, 1} followed by {2} would hash like {0} followed by {1, 2}.
void put_list(Sha256& h, const std::vector<std::uint32_t>& values) {
  const std::uint64_t n = values.size();
  std::array<std::uint8_t, 8> b{};
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
  h.update(b);
  for (const std::uint32_t v : values) put_u32(h, v);
}

TEST(ThreeLineClosures, DirectAndPartnerObligationsOfTheWord) {
  const ThreeLineFixture f({3, 4, 5, 6, 1, 2});
  // Witness orders (A, B, C), (B, A, C), (B, C, A), (A, C, B): rotated to the sink C they are
  // A B C, B A C, A B C and B A C.
  const std::vector<std::pair<std::vector<std::uint32_t>, ThreeLineTraversalKind>> cases{
      {{0, 1, 2}, ThreeLineTraversalKind::Direct},
      {{1, 0, 2}, ThreeLineTraversalKind::Partner},
      {{1, 2, 0}, ThreeLineTraversalKind::Direct},
      {{0, 2, 1}, ThreeLineTraversalKind::Partner},
  };
  for (const auto& [order, kind] : cases) {
    const std::optional<ThreeLineTraversal> t = f.build(order);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->kind, kind);
    // The reference order depends on the word and the sink, not on the witness. The word reads B,
    // C, A, and turning it until C stands last gives A, B, C for all four witnesses.
    EXPECT_EQ(t->reference_block_order, (std::array<std::uint32_t, 3>{0, 1, 2}));
    EXPECT_EQ(t->sink_block, 2u);
  }

  const ThreeLineTraversal partner = *f.build({1, 0, 2});
  EXPECT_EQ(partner.witness_block_order, (std::array<std::uint32_t, 3>{1, 0, 2}));
  EXPECT_EQ(partner.block_permutation, (std::array<std::uint32_t, 3>{1, 0, 2}));
  EXPECT_EQ(partner.reference_source_order, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(partner.witness_source_order, (std::vector<std::uint32_t>{3, 4, 1, 2, 5, 6}));
  // Entry i is the position in the reference source order of the witness's slot i: the witness
  // starts with slot 3, which stands at index 2 there, and its third slot, 1, stands at index 0.
  EXPECT_EQ(partner.source_permutation, (std::vector<std::uint32_t>{2, 3, 0, 1, 4, 5}));
  EXPECT_EQ(partner.sector, 7u);
  EXPECT_EQ(partner.closure_anchor_source_slot, 6u);
  EXPECT_EQ(partner.pairing_rule, 4u);

  // The digest, assembled field by field.
  Sha256 h;
  h.update(schema::kClosureThreeLineTraversalDigestTag);
  h.update(std::array<std::uint8_t, 1>{0});
  put_u32(h, 7);
  h.update(std::array<std::uint8_t, 1>{1});
  put_u32(h, 2);
  put_list(h, {0, 1, 2});
  put_list(h, {1, 0, 2});
  // The witness block order and the block permutation are equal here because the reference order
  // is 0, 1, 2, where a block's index is also its position.
  put_list(h, {1, 0, 2});
  put_list(h, {1, 2, 3, 4, 5, 6});
  put_list(h, {3, 4, 1, 2, 5, 6});
  put_list(h, {2, 3, 0, 1, 4, 5});
  put_u32(h, 6);
  put_u32(h, 4);
  EXPECT_EQ(partner.digest, h.finish());

  // The recorded traversal passes the program's certificate check under its ID.
  const std::map<std::uint32_t, ThreeLineTraversal> recorded{{0, *f.build({0, 1, 2})}, {1, partner}};
  const std::vector<ThreeLineTraversalCertificate> certificates = three_line_traversal_certificates(recorded);
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_EQ(certificates[1].id, 1u);
  EXPECT_EQ(certificates[1].kind, ThreeLineTraversalKind::Partner);
  EXPECT_EQ(certificates[1].proof_digest, partner.digest);
}

TEST(ThreeLineClosures, OtherSectorsAndRefusals) {
  const ThreeLineFixture f({3, 4, 5, 6, 1, 2});
  // Not three open lines: nothing, even without a pairing rule.
  for (const auto& [kind, lines] : std::vector<std::pair<std::uint8_t, std::uint64_t>>{{2, 3}, {1, 2}, {1, 4}, {0, 0}}) {
    BuilderPhysicalSectorRow row = f.row;
    row.kind = kind;
    row.open_string_count = lines;
    // Passing no pairing rule shows that the sector shape is decided first: a sector of another
    // shape gives an empty result, and the missing rule is an error only for three open lines.
    EXPECT_FALSE(build_three_line_closures(f.blocks, row, f.blocks, f.process, std::nullopt).has_value());
  }
  BuilderPhysicalSectorRow bad_kind = f.row;
  bad_kind.kind = 3;
  EXPECT_EQ(outcome_of([&] { (void)build_three_line_closures(f.blocks, bad_kind, f.blocks, f.process, 1); }),
            test::invalid_argument("unsupported recurrence LC sector kind 3"));
  EXPECT_EQ(outcome_of([&] { (void)f.build({0, 1, 2}, std::nullopt); }),
            test::invalid_argument("three-line traversal lacks a physical fermion pairing rule"));
  EXPECT_EQ(outcome_of([&] { (void)f.build({0, 1}); }),
            test::invalid_argument("three-line closure does not contain exactly three complete line blocks"));
  EXPECT_EQ(outcome_of([&] {
              const std::vector<LCColorComponent> foreign{f.blocks[0], f.blocks[1], line({5, 7})};
              (void)build_three_line_closures(foreign, f.row, f.blocks, f.process, 1);
            }),
            test::invalid_argument("three-line closure contains a foreign line block"));
  // C appears twice and B is missing. The count of three is right, so the refusal comes from
  // matching blocks, with the same message as for an unknown block.
  EXPECT_EQ(outcome_of([&] { (void)f.build({0, 2, 2}); }),
            test::invalid_argument("three-line closure contains a foreign line block"));

  // The first word splits into B and A and ends one block short. In the second, slot 9 is left
  // over and starts no block. The third holds the right slots, but 2, 1 is not block (1, 2), since
  // slots must match in order.
  const std::vector<std::pair<std::vector<std::uint32_t>, std::string>> words{
      {{3, 4, 1, 2}, "three-line sector word does not cover exactly three line blocks"},
      {{3, 4, 5, 6, 1, 2, 9}, "three-line sector word is not an unambiguous concatenation of its line blocks"},
      {{3, 4, 5, 6, 2, 1}, "three-line sector word is not an unambiguous concatenation of its line blocks"},
  };
  for (const auto& [word, message] : words) {
    const ThreeLineFixture g(word);
    EXPECT_EQ(outcome_of([&] { (void)g.build({0, 1, 2}); }), test::invalid_argument(message));
  }

  // Blocks (1, 2) and (1, 2, 3): both match at the start of the word.
  ThreeLineFixture ambiguous({1, 2, 3, 4, 5, 6});
  // Only (4, 5, 6) ends at slot 6, so the sink is unique and the refusal comes from splitting the
  // word.
  ambiguous.blocks = {line({1, 2}), line({1, 2, 3}), line({4, 5, 6})};
  EXPECT_EQ(outcome_of([&] { (void)ambiguous.build({0, 1, 2}); }),
            test::invalid_argument("three-line sector word is not an unambiguous concatenation of its line blocks"));

  // Two blocks ending at the anchor slot 6.
  ThreeLineFixture two_sinks({1, 6, 3, 4, 5, 6});
  // This word splits cleanly into (1, 6), (3, 4) and (5, 6), which leaves the shared end slot as
  // the only reason to refuse.
  two_sinks.blocks = {line({1, 6}), line({3, 4}), line({5, 6})};
  EXPECT_EQ(outcome_of([&] { (void)two_sinks.build({0, 1, 2}); }),
            test::invalid_argument("three-line closure anchor does not identify exactly one line block"));

  // Every order of three distinct blocks is one of the two obligations: against a word listing
  // A, C, B the order A, B, C is the partner.
  const ThreeLineFixture reversed({1, 2, 5, 6, 3, 4});
  // The word A, C, B turned to end in C reads B, A, C. With the sink fixed last, only two orders
  // of the other two blocks remain, which is why no third outcome exists.
  EXPECT_EQ(reversed.build({0, 1, 2})->kind, ThreeLineTraversalKind::Partner);
}

TEST(ThreeLineClosures, PermutationSteps) {
  // The reference comes first and the witness second: block 0 stands at position 1 of {2, 0, 1},
  // block 1 at position 2 and block 2 at position 0.
  EXPECT_EQ(collect_block_permutation(std::vector<std::uint32_t>{2, 0, 1}, std::vector<std::uint32_t>{0, 1, 2}),
            (std::vector<std::uint32_t>{1, 2, 0}));
  // A repeated witness entry yields its first reference position twice.
  EXPECT_EQ(collect_source_permutation(std::vector<std::uint32_t>{5, 5, 6}, std::vector<std::uint32_t>{5, 6, 5}),
            (std::vector<std::uint32_t>{0, 2, 0}));
  EXPECT_EQ(outcome_of([] { (void)collect_block_permutation(std::vector<std::uint32_t>{0, 1}, std::vector<std::uint32_t>{2}); }),
            test::invalid_argument("three-line witness references a foreign block"));
  EXPECT_EQ(outcome_of([] { (void)collect_source_permutation(std::vector<std::uint32_t>{0, 1}, std::vector<std::uint32_t>{2}); }),
            test::invalid_argument("three-line witness references a foreign source"));
  std::vector<std::uint32_t> order{2, 0, 1};
  // A cyclic turn that puts the anchor last and keeps the cyclic order: 2, 0, 1 becomes 0, 1, 2.
  rotate_to_anchor_block(order, 2);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace trindle
