/*
 * Checks how a closure of two parent currents is paired with its reflected closure through the
 * certificate of a folded parent. A fixture holds a consistent set of currents, colours,
 * certificates, words and flows; the tests change a few fields and call build(), which assembles
 * the context from the members as they stand at that moment. They follow the two ways to a target,
 * a v4 sector in the lane or a public flow of the closure's own sector, then the cases that give
 * nothing, then the messages for inconsistent inputs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/closure_reflections.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// The colour state is the position of this current's entry in `colors`, so the two must be kept in
// step. Proof and certificate start empty, and the fixture fills them in for the right parent
// alone.
PendingCurrent reflection_current(std::uint32_t color_state) {
  return PendingCurrent{
      std::nullopt, std::nullopt,
      RecurrenceKey::create({}, true, 1, color_state, {0, 1}, {}, HelicityAncestry::all_flow_union(0), {}, 0, {},
                            NoSourceBinding{}, std::nullopt),
      std::nullopt, {}, {}};
}

// Two of these digests are equal exactly when their bytes are, which is enough here because the
// tests depend only on digests agreeing or differing.
Sha256Digest digest_of(std::uint8_t b) {
  Sha256Digest d{};
  d.fill(b);
  return d;
}

// Two currents (left 0, right 1) of distinct colour states; the right one is the canonical member
// of certificate 0 with phase -1 and source permutation (0, 1, 3, 2). The closure's sector 4 is a
// single-trace sector of word (1, 2, 3) anchored at slot 3 by the v4 algorithm (string 0).
struct ReflectionFixture {
  RecurrenceProcess process = parse_recurrence_builder_input(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay));
  std::vector<LCColorState> colors{LCColorState(5, {}, {}), LCColorState(6, {}, {})};
  std::vector<PendingCurrent> currents{reflection_current(0), reflection_current(1)};
  std::vector<PendingReflectionCertificate> certificates;
  std::map<std::vector<std::uint32_t>, std::uint32_t> v4_words;
  // Holds just the closure's own sector, so a test that wants a twin in sector 5 has to insert it.
  std::set<std::uint32_t> lane{4};
  // A string's position is its ID: 0 selects the v4 algorithm for the row below, and 1 makes the
  // builder pass over the v4 words.
  std::vector<std::string_view> strings{"canonical-lc-closure-anchor-v4", "canonical-lc-closure-anchor-v2"};
  BuilderPhysicalSectorRow row;
  std::vector<LCColorComponent> components{LCColorComponent({1, 2, 3}, LCColorComponentKind::Trace)};

  ReflectionFixture() {
    PendingReflectionCertificate c;
    c.id = 0;
    // Three relations make the certificate acceptable: the orbit identity is the digest of the
    // right parent's colour, the reciprocal identity differs from it, and the first member's
    // digest equals that of the parent's proof.
    c.orbit_identity = dynamic_lc_color_identity_digest(colors[1]);
    c.reciprocal_identity = digest_of(9);
    c.phase = {ExactRational(-1, 1), ExactRational(0, 1)};
    c.first_member_digest = digest_of(7);
    c.source_permutation = {0, 1, 3, 2};
    certificates.push_back(c);
    CurrentReflectionProof proof;
    proof.digest = digest_of(7);
    currents[1].reflection_proof = proof;
    currents[1].reflection_certificate = 0;
    row.sector_id = 4;
    row.kind = 2;
    row.closure_source_slot = 3;
    row.closure_proof_algorithm_string_id = 0;
    row.word_sequence_id = test::append_u32_sequence(process.input, {1, 2, 3});
    // Generated flows could match the reflected word by themselves; with them gone, only rows
    // added through flow() are candidates.
    process.input.public_lc_flows.clear();
  }

  void flow(std::uint32_t id, std::uint32_t sector, const std::vector<std::uint32_t>& word) {
    BuilderPublicFlowRow f;
    f.flow_id = id;
    f.construction_sector_id = sector;
    f.word_sequence_id = test::append_u32_sequence(process.input, word);
    process.input.public_lc_flows.push_back(f);
  }

  std::optional<ClosureReflection> build() const {
    const ClosureReflectionContext context{currents, colors, certificates, &v4_words, &lane, &process, strings};
    return build_closure_reflection_certificates(context, row, components, 0, 1);
  }
};

const ExactComplexRational kMinusOne{ExactRational(-1, 1), ExactRational(0, 1)};

TEST(ClosureReflections, TargetsOfTheReflectedWord) {
  // The expected word has slot s replaced by permutation[s], positions kept: 1 stays 1, 2 becomes
  // 3 and 3 becomes 2.
  EXPECT_EQ(reflect_trace_word(std::vector<std::uint32_t>{1, 2, 3}, std::vector<std::uint32_t>{0, 1, 3, 2}),
            (std::vector<std::uint32_t>{1, 3, 2}));
  {
    // The reflected word (1, 3, 2) is v4 sector 5's, in the lane: the twin goes there.
    ReflectionFixture f;
    // The v4 keys start at the closure source slot, here 3, so (1, 3, 2) has to be looked up as
    // its rotation (3, 2, 1).
    f.v4_words[{3, 2, 1}] = 5;
    f.lane.insert(5);
    EXPECT_EQ(f.build(), (ClosureReflection{kMinusOne, 0, 5}));
    // Outside the lane it falls back to the public flows of the sector: one rotation matches.
    f.lane.erase(5);
    // Flow 0 carries the unreflected word, and flow 2 has the reflected one but in sector 7, so
    // neither counts. Flow 1 matches, since (2, 1, 3) is a rotation of (1, 3, 2). The 0 in the
    // result is therefore not the ID of the matching flow.
    f.flow(0, 4, {1, 2, 3});
    f.flow(1, 4, {2, 1, 3});
    f.flow(2, 7, {1, 3, 2});
    EXPECT_EQ(f.build(), (ClosureReflection{kMinusOne, 0, std::nullopt}));
    // (3, 2, 1) is a second rotation of the reflected word in sector 4, and two matches are
    // refused rather than resolved by order.
    f.flow(3, 4, {3, 2, 1});
    EXPECT_EQ(outcome_of([&] { (void)f.build(); }),
              test::invalid_argument("closure reflection maps to multiple retained public LC flows"));
  }
  {
    // No v4 algorithm: the v4 words are not consulted; no matching flow gives nothing.
    ReflectionFixture f;
    f.v4_words[{3, 2, 1}] = 5;
    f.lane.insert(5);
    f.row.closure_proof_algorithm_string_id = 1;
    EXPECT_EQ(f.build(), std::nullopt);
    // Sector 4 is the closure's own and is in the lane from the start, so the lookup succeeds and
    // pairs the sector with itself instead of falling back to the flows.
    f.v4_words[{3, 2, 1}] = 4;
    f.row.closure_proof_algorithm_string_id = 0;
    EXPECT_EQ(outcome_of([&] { (void)f.build(); }),
              test::invalid_argument("closure reflection maps a v4 trace sector onto itself"));
  }
}

TEST(ClosureReflections, NothingToReflect) {
  {
    // Neither parent certified: nothing, before the sector is looked at.
    ReflectionFixture f;
    // The proof stays in place, so it is the missing certificate alone that makes the parent count
    // as uncertified.
    f.currents[1].reflection_certificate.reset();
    f.row.kind = 9;
    EXPECT_EQ(f.build(), std::nullopt);
  }
  ReflectionFixture f;
  // Kind 1 is accepted and has nothing to reflect, whereas kind 3 is an error; an unsupported kind
  // must not pass for an empty result.
  f.row.kind = 1;
  EXPECT_EQ(f.build(), std::nullopt);
  f.row.kind = 3;
  EXPECT_EQ(outcome_of([&] { (void)f.build(); }), test::invalid_argument("unsupported recurrence LC sector kind 3"));
  f.row.kind = 2;
  // Word and component are shortened together so that they still describe one trace. Two slots
  // have a single cyclic order: (1, 2) and its reversal differ only by a rotation.
  f.row.word_sequence_id = test::append_u32_sequence(f.process.input, {1, 2});
  f.components = {LCColorComponent({1, 2}, LCColorComponentKind::Trace)};
  EXPECT_EQ(f.build(), std::nullopt);
}

TEST(ClosureReflections, Refusals) {
  using Edit = void (*)(ReflectionFixture&);
  // In the first case (1, 2, 3) becomes (2, 3, 1), a rotation of itself; in the second the
  // permutation has no entry for slot 3.
  const std::vector<std::pair<Edit, std::string>> cases{
      {[](ReflectionFixture& f) { f.certificates[0].source_permutation = {0, 2, 3, 1}; },
       "closure reflection maps a trace to a cyclic fixed point"},
      {[](ReflectionFixture& f) { f.certificates[0].source_permutation = {0, 1, 3}; },
       "closure reflection permutation does not cover its trace word"},
      {[](ReflectionFixture& f) { f.certificates[0].reciprocal_identity = f.certificates[0].orbit_identity; },
       "closure reflection certificate does not describe a reciprocal two-cycle"},
      {[](ReflectionFixture& f) { f.certificates[0].fixed_point = true; },
       "closure reflection certificate does not describe a reciprocal two-cycle"},
      {[](ReflectionFixture& f) {
         // The left parent gets the proof and the colour as well, so that it satisfies the same
         // relations as the right one. What is left to refuse is that both parents are certified,
         // even though they name the same certificate.
         f.currents[0].reflection_certificate = 0;
         f.currents[0].reflection_proof = f.currents[1].reflection_proof;
         f.colors[0] = f.colors[1];
       },
       "one closure references multiple folded reflection orbits"},
      {[](ReflectionFixture& f) { f.currents[1].reflection_certificate = 1; }, "closure reflection certificate is absent"},
      {[](ReflectionFixture& f) { f.certificates[0].id = 3; }, "closure reflection certificate is absent"},
      {[](ReflectionFixture& f) { f.currents[1].reflection_proof.reset(); },
       "certified closure reflection parent has no lineage proof"},
      {[](ReflectionFixture& f) { f.certificates[0].first_member_digest = digest_of(8); },
       "closure reflection parent lineage does not match its certificate"},
      {[](ReflectionFixture& f) { f.colors.pop_back(); }, "closure reflection parent color is absent"},
      {[](ReflectionFixture& f) { f.certificates[0].orbit_identity = digest_of(3); },
       "closure reflection parent color does not match its certificate"},
  };
  for (const auto& [edit, message] : cases) {
    SCOPED_TRACE(message);
    ReflectionFixture f;
    edit(f);
    EXPECT_EQ(outcome_of([&] { (void)f.build(); }), test::invalid_argument(message));
  }
  // The fixture holds currents 0 and 1 and build() always asks for those, so the context is
  // assembled by hand to request a right parent 2.
  ReflectionFixture absent;
  const ClosureReflectionContext context{absent.currents, absent.colors, absent.certificates, &absent.v4_words,
                                         &absent.lane,    &absent.process, absent.strings};
  EXPECT_EQ(outcome_of([&] { (void)build_closure_reflection_certificates(context, absent.row, absent.components, 0, 2); }),
            test::invalid_argument("closure reflection parent is absent"));
}

}  // namespace
}  // namespace trindle
