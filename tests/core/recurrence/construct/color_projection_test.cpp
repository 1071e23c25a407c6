/*
 * Tests how pending currents that differ in colour alone are merged into classes, and how the
 * result is written as a byte body and checked. Most tests build a small program by hand, project
 * it, and compare classes, groups and domains, or feed the projection to the encoder and its
 * output to the checker. Current IDs are positions in the program's list of currents, so the order
 * in which currents are added fixes the numbers that later contributions, closures and
 * expectations use. Expected bytes and digests come from a writer local to the tests, so the
 * layout is stated a second time, field by field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/construct/color_projection.hpp"
#include "recurrence/construct/color_projection_certificate.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/direct_plan/color_projection_body.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "support/construction_driver.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// The integer n as n/1 + 0/1 i, already in lowest terms.
ExactComplexRational exact(std::int64_t n) { return {ExactRational(n, 1), ExactRational(0, 1)}; }

// Callers pass different bytes for different fields (1 for keys, 2 for contributions), so a digest
// written in the wrong place changes the result.
Sha256Digest filled(std::uint8_t b) {
  Sha256Digest d{};
  d.fill(b);
  return d;
}

// A hand-built pending program: sources on one slot each, internal currents on several, every key
// of state 1 under topology replay; colour states are plain shapes, one per colour ID.
struct Program {
  // The index is the current ID that parents, closures and classes refer to.
  std::vector<PendingCurrent> currents;
  // Keyed by sector, template and parents; parents are IDs into `currents`.
  PendingClosureMap closures;
  // The index is the colour ID; add() keeps it dense, so the colour of each added current has an
  // entry.
  std::vector<LCColorState> colors;

  // Returns the new current's ID, its position in `currents`. Nothing is deduplicated: equal keys
  // added twice give two currents.
  std::uint32_t add(RecurrenceKey key) {
    currents.push_back(PendingCurrent{std::nullopt, std::nullopt, std::move(key), std::nullopt, {}, {}});
    // Reads the colour back from the stored key because `key` has been moved from. A jump in
    // colour IDs is filled: with four states present, colour 9 appends states 4 to 9.
    while (colors.size() <= currents.back().key.color_state()) {
      colors.emplace_back(static_cast<std::uint32_t>(colors.size()), std::vector<LCColorPort>{},
                          std::vector<LCColorComponent>{});
    }
    return static_cast<std::uint32_t>(currents.size() - 1);
  }
  // A source is non-composite, has colour 0 and carries its slot three times: as support, as
  // momentum term (slot, 1) and as ancestry pair (slot, 0).
  std::uint32_t source(std::uint32_t slot) {
    return add(RecurrenceKey::create(filled(1), false, 1, 0, {slot}, {{slot, 1}},
                                     HelicityAncestry::topology_replay(0, {{slot, 0}}), {}, 0, {},
                                     FixedSourceTemplate{1}, std::nullopt));
  }
  // For equal slots the keys differ in colour alone, which is what lets two internal currents fall
  // into one class.
  std::uint32_t internal(std::vector<std::uint32_t> slots, std::uint32_t color) {
    std::vector<RecurrenceSourceState> pairs;
    // Must run before `slots` is moved into the key below.
    for (const std::uint32_t s : slots) pairs.push_back({s, 0});
    return add(RecurrenceKey::create(filled(1), true, 1, color, std::move(slots), {},
                                     HelicityAncestry::topology_replay(0, std::move(pairs)), {}, 0, {},
                                     NoSourceBinding{}, std::nullopt));
  }
  // Adds one contribution to `result`, which must already exist. The factor is stored beside the
  // key, not in it; the witness goes into the columns.
  void contribute(std::uint32_t result, std::vector<std::uint32_t> parents, std::int64_t factor,
                  std::uint32_t witness = 0) {
    // Count and columns are taken from `parents` before it is moved into the contribution key; the
    // columns hold one state and one empty momentum list per parent.
    const std::size_t n = parents.size();
    ContributionParentColumns columns = ContributionParentColumns::create(
        7, parents, std::vector<std::uint32_t>(n, 1), std::vector<std::vector<RecurrenceMomentumTerm>>(n), 1, 3, 4,
        witness, filled(2), 0xFFFFFFFF);
    currents[result].contributions.emplace(ContributionKey{std::move(parents), std::move(columns)}, exact(factor));
  }
  // A repeated call with the same sector and parents reaches the same map entry and pushes another
  // candidate there. Absent parents are accepted here and refused later by the projection.
  void close(std::uint32_t sector, std::vector<std::uint32_t> parents, std::int64_t factor) {
    PendingClosureKey key;
    key.sector = sector;
    key.closure_template_id = 2;
    key.parents = std::move(parents);
    PendingClosure& closure = closures[key];
    ClosureCandidate candidate;
    candidate.factor = exact(factor);
    closure.push(candidate);
  }
  // Empty when the program does not project, as when no class has two members or a combination of
  // parents is missing; an ID that names no current throws instead.
  std::optional<ColorProjection> project() const { return project_pending_color_classes(currents, closures); }
};

// Sources 0, 1, 2, 3 (slots 0-3); class X = {4, 5} on slots {1, 2} from sources 1 and 2 with
// factors 1 and 2; class Y = {6, 7, 8} on slots {0, 3} from sources 0 and 3 with factors 1, 2, 3;
// and closures of sector 0 with factor 1 over every (x, y).
Program rectangle() {
  Program p;
  // Sources come first so that they take IDs 0 to 3; the next loops then give X the IDs 4 and 5,
  // and Y the IDs 6, 7 and 8.
  for (std::uint32_t slot = 0; slot < 4; ++slot) p.source(slot);
  // internal() runs as an argument, so the current exists before contribute() indexes it. Colour
  // and factor both grow with k: current 4 has colour 1 and factor 1, current 5 has colour 2 and
  // factor 2.
  for (std::uint32_t k = 0; k < 2; ++k) p.contribute(p.internal({1, 2}, 1 + k), {1, 2}, 1 + k);
  for (std::uint32_t k = 0; k < 3; ++k) p.contribute(p.internal({0, 3}, 3 + k), {0, 3}, 1 + k);
  for (const std::uint32_t x : {4u, 5u}) {
    for (const std::uint32_t y : {6u, 7u, 8u}) p.close(0, {x, y}, 1);
  }
  return p;
}

// A complete product of class members projects; the same program with one closure removed does
// not.
TEST(ColorProjection, RectangularClasses) {
  const Program p = rectangle();
  const std::optional<ColorProjection> projection = p.project();
  ASSERT_TRUE(projection.has_value());
  // Classes are numbered by their lowest member, so X is class 4 and Y is class 5.
  EXPECT_EQ(projection->classes,
            (std::vector<std::vector<std::uint32_t>>{{0}, {1}, {2}, {3}, {4, 5}, {6, 7, 8}}));
  EXPECT_EQ(projection->class_domains, std::vector<std::vector<std::uint32_t>>(6, {0}));
  EXPECT_EQ(projection->current_to_class.size(), 9u);
  // Contributions with different factors stay in separate groups: two for X and three for Y.
  EXPECT_EQ(projection->contribution_groups.size(), 5u);
  ASSERT_EQ(projection->closure_groups.size(), 1u);
  const auto& [closure_key, closure] = *projection->closure_groups.begin();
  // These are class numbers, while the tuples and first_key below hold current IDs: classes {4, 5}
  // stand for X and Y, and {4, 6} is the lowest member of each.
  EXPECT_EQ(closure_key.parent_classes, (std::vector<std::uint32_t>{4, 5}));
  // Two members of X times three of Y.
  EXPECT_EQ(closure.parent_tuples.size(), 6u);
  EXPECT_EQ(closure.first_key.parents, (std::vector<std::uint32_t>{4, 6}));
  const ProjectedContributionGroup& first = projection->contribution_groups.begin()->second;
  EXPECT_EQ(first.first_current, 4u);
  // Current 5 has the same parents but factor 2, so it is not in this group.
  EXPECT_EQ(first.result_currents, (std::set<std::uint32_t>{4}));

  // One combination missing: no projection.
  Program missing = rectangle();
  // The key must equal the one close() built, template 2 included, or erase() would remove
  // nothing. Without (5, 7), five of the six combinations remain.
  PendingClosureKey gone;
  gone.sector = 0;
  gone.closure_template_id = 2;
  gone.parents = {5, 7};
  missing.closures.erase(gone);
  EXPECT_FALSE(missing.project().has_value());
}

// Which currents count as live, how the sectors they feed split classes, and which inputs give no
// projection or an exception.
TEST(ColorProjection, LivenessDomainsAndRepeatedTuples) {
  {
    // Only sources live: sources never merge.
    Program p;
    // Braced initialisers are evaluated left to right, so the sources get IDs 0 and 1 in that
    // order.
    p.close(0, {p.source(0), p.source(1)}, 1);
    EXPECT_FALSE(p.project().has_value());
    // No closures: nothing is live.
    p.closures.clear();
    EXPECT_FALSE(p.project().has_value());
  }
  {
    // a feeds sector 0, b and c sector 1: equal stripped keys, different domains, two classes.
    // The last two currents are reached only through zero factors.
    Program p;
    // s0 will feed both sectors, which gives it the domain {0, 1}.
    const std::uint32_t s0 = p.source(0);
    p.source(1);
    p.source(2);
    std::vector<std::uint32_t> internal;
    // Currents 3, 4 and 5 share their slots and differ in colour, so without the sectors nothing
    // would separate a from b and c.
    for (std::uint32_t k = 0; k < 3; ++k) {
      internal.push_back(p.internal({1, 2}, 1 + k));
      p.contribute(internal.back(), {1, 2}, 1 + k);
    }
    const std::uint32_t a = internal[0];
    const std::uint32_t b = internal[1];
    const std::uint32_t c = internal[2];
    // Sector 0 pairs s0 with a; sector 1 pairs s0 with b and with c. Both are complete products, 1
    // x 1 and 1 x 2, so the projection exists.
    p.close(0, {s0, a}, 1);
    p.close(1, {s0, b}, 1);
    p.close(1, {s0, c}, 1);
    // Has the same slots as a, b and c, but its one closure has factor 0, so it must not become
    // live or join a class.
    const std::uint32_t zero_closed = p.internal({1, 2}, 9);
    p.close(2, {s0, zero_closed}, 0);
    // Feeds the live current a, but with factor 0. Its partner, source 2, is live through other
    // contributions, so it would not reveal a mistake.
    const std::uint32_t zero_fed = p.internal({1}, 10);
    p.contribute(a, {zero_fed, 2}, 0);
    const std::optional<ColorProjection> projection = p.project();
    ASSERT_TRUE(projection.has_value());
    EXPECT_NE(projection->current_to_class.at(a), projection->current_to_class.at(b));
    EXPECT_EQ(projection->current_to_class.at(b), projection->current_to_class.at(c));
    EXPECT_EQ(projection->class_domains[projection->current_to_class.at(s0)], (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(projection->class_domains[projection->current_to_class.at(b)], (std::vector<std::uint32_t>{1}));
    EXPECT_FALSE(projection->current_to_class.contains(zero_closed));
    EXPECT_FALSE(projection->current_to_class.contains(zero_fed));
  }
  {
    // Two members of one class contributing the same group with the same parent tuple.
    Program p = rectangle();
    // Current 5 had factor 2. With factor 1 it matches current 4 in group and in parents (1, 2),
    // so one tuple would stand for two results and the projection is refused.
    p.currents[5].contributions.clear();
    p.contribute(5, {1, 2}, 1);
    EXPECT_FALSE(p.project().has_value());
  }
  {
    // A live current whose contribution names a dead parent.
    Program p = rectangle();
    // Gets ID 9, the next after the rectangle's nine currents, and has no closure of its own.
    const std::uint32_t dead = p.internal({1}, 20);
    p.contribute(dead, {1}, 1);
    // Factor 5 occurs nowhere else, so this contribution gets its own group and leaves the others
    // as they were.
    p.contribute(4, {dead, 2}, 5);
    // `dead` is reached through the non-zero contribution, so it lives; its own parent 1 too.
    EXPECT_TRUE(p.project().has_value());
  }
  {
    // The rectangle has IDs 0 to 8, so 99 names no current. That is an error in the input and
    // throws, unlike a program that merely does not project.
    Program p = rectangle();
    p.close(0, {4, 99}, 1);
    EXPECT_EQ(outcome_of([&] { (void)p.project(); }),
              test::invalid_argument("closure references an absent pending current"));
    // Starts from a fresh rectangle, since the bad closure would otherwise still be there.
    p = rectangle();
    p.contribute(4, {1, 99}, 1);
    EXPECT_EQ(outcome_of([&] { (void)p.project(); }),
              test::invalid_argument("contribution references an absent pending parent"));
  }
}

// Runs the product check on hand-made classes, without a program: the tuples must be exactly the
// members of class 0 combined with those of class 1.
TEST(ColorProjection, RectangularCheck) {
  const std::vector<std::vector<std::uint32_t>> classes{{10, 11}, {20, 21, 22}};
  const std::map<std::uint32_t, std::uint32_t> to_class{{10, 0}, {11, 0}, {20, 1}, {21, 1}, {22, 1}};
  const std::vector<std::uint32_t> parents{0, 1};
  ParentTupleSet all;
  for (const std::uint32_t a : classes[0]) {
    for (const std::uint32_t b : classes[1]) all.insert({a, b});
  }
  EXPECT_TRUE(check_rectangular_parent_tuples(parents, all, to_class, classes));
  // Five tuples where 2 x 3 = 6 are needed.
  ParentTupleSet five = all;
  five.erase(five.begin());
  EXPECT_FALSE(check_rectangular_parent_tuples(parents, five, to_class, classes));
  // Back to six tuples, so a count alone would pass; 20 stands in the first position but belongs
  // to class 1.
  ParentTupleSet foreign = five;
  foreign.insert({20, 10});
  EXPECT_FALSE(check_rectangular_parent_tuples(parents, foreign, to_class, classes));
  // Classes are numbered 0 and 1, so parent class 2 does not exist and the check throws instead of
  // returning false.
  EXPECT_EQ(outcome_of([&] { (void)check_rectangular_parent_tuples(std::vector<std::uint32_t>{0, 2}, all, to_class, classes); }),
            test::invalid_argument("rectangular proof references an absent projection class"));
  // Again six tuples, one of them with a single entry for two parent classes. A wrong length
  // throws; a wrong member just returns false.
  ParentTupleSet short_tuple = five;
  short_tuple.insert({10});
  EXPECT_EQ(outcome_of([&] { (void)check_rectangular_parent_tuples(parents, short_tuple, to_class, classes); }),
            test::invalid_argument("rectangular proof parent tuple has inconsistent arity"));
}

TEST(ColorProjection, GeneratedGluonPrograms) {
  // One sector of g^n in topology replay: a current's colour word is fixed by its support and
  // helicities wherever it feeds the sector, so no two live currents share a class.
  for (const std::uint32_t n : {4u, 5u}) {
    SCOPED_TRACE(n);
    test::PreparedConstruction c = test::prepare_construction(
        test::gluon_builder_input(n, RecurrenceStrategy::TopologyReplay, 1),
        {.prepared_closures = true, .resolved_spins = true});
    // The phases build on one another through `c`: sources and structure, then the stages, then
    // the closures, which also take the stages' diagnostics.
    test::run_source_phase_and_structure(c);
    const std::vector<StageConstructionDiagnostics> stages = test::run_stages(c);
    const ClosurePhaseResult closures = test::run_closure_phase(c, {.stages = stages});
    EXPECT_FALSE(project_pending_color_classes(c.state.currents, closures.closures).has_value());

    // Every closure doubled over twins of its complements: the complements of one support and
    // helicity then form classes of two, and the program projects.
    std::map<std::uint32_t, std::uint32_t> twins;
    // Fills `twins` with original and twin IDs. The projection below must read c.state.currents
    // after this call, since the doubled closures name the twins.
    const PendingClosureMap doubled = test::double_closure_complements(c, closures.closures, twins);
    const std::optional<ColorProjection> projection = project_pending_color_classes(c.state.currents, doubled);
    ASSERT_TRUE(projection.has_value());
    // Summed to show that the classes partition the live currents: each member maps back to its
    // own class, and the total equals the size of the map, so no ID is repeated or left without a
    // class.
    std::size_t members = 0;
    for (std::size_t k = 0; k < projection->classes.size(); ++k) {
      const std::vector<std::uint32_t>& m = projection->classes[k];
      members += m.size();
      EXPECT_TRUE(std::ranges::is_sorted(m));
      // One twin per complement allows at most two members.
      EXPECT_LE(m.size(), 2u);
      for (const std::uint32_t id : m) {
        EXPECT_EQ(projection->current_to_class.at(id), k);
        // Sources stay alone even when their closures are doubled.
        if (!c.state.currents[id].key.is_composite()) {
          EXPECT_EQ(m.size(), 1u);
        }
      }
    }
    EXPECT_EQ(members, projection->current_to_class.size());
    for (const auto& [original, twin] : twins) {
      EXPECT_EQ(projection->current_to_class.at(original), projection->current_to_class.at(twin));
    }
    const std::vector<std::uint8_t> body =
        encode_color_projection_body(c.state.currents, c.state.color_states.states(), *projection, {});
    EXPECT_EQ(outcome_of([&] { check_color_projection_certificate_body(body); }), test::ok());
  }
}

// The test's own writer of the body's fields.
struct Bytes {
  std::vector<std::uint8_t> out;
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  void u32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  // Same byte order in eight bytes; counts and list lengths use this width.
  void u64(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  // Goes through the unsigned type so that a negative value is split as two's complement, low half
  // first: -1 becomes sixteen bytes of 0xFF.
  void i128(__int128 v) {
    const auto bits = static_cast<unsigned __int128>(v);
    u64(static_cast<std::uint64_t>(bits));
    u64(static_cast<std::uint64_t>(bits >> 64));
  }
  // Four 16-byte integers, 64 bytes in total; the value 2 is written as 2, 1, 0, 1.
  void exact(const ExactComplexRational& z) {
    i128(z.real.numerator);
    i128(z.real.denominator);
    i128(z.imag.numerator);
    i128(z.imag.denominator);
  }
  // No length in front, since the size is fixed.
  void digest(const Sha256Digest& d) { out.insert(out.end(), d.begin(), d.end()); }
  // Writes neither length nor terminator; tagged() adds the separating zero itself.
  void text(std::string_view t) { out.insert(out.end(), t.begin(), t.end()); }
  // A 64-bit count and then the values, so {1, 2} takes 16 bytes and an empty list takes eight
  // zero bytes.
  void list(const std::vector<std::uint32_t>& values) {
    u64(values.size());
    for (const std::uint32_t v : values) u32(v);
  }
};

// Hashes tag, one zero byte, fields. The zero marks where the tag ends, so bytes cannot move
// between tag and fields without changing the hash.
Sha256Digest tagged(std::string_view tag, const Bytes& fields) {
  Bytes all;
  all.text(tag);
  all.out.push_back(0);
  all.out.insert(all.out.end(), fields.out.begin(), fields.out.end());
  return sha256(std::span<const std::uint8_t>(all.out));
}

// The projected-current digest of a key of `Program` (state 1, topology replay, spin 0, no flavour,
// coupling or tag) over `slots`, with momentum terms (slot, 1) for a source.
Sha256Digest program_current_digest(bool composite, const std::vector<std::uint32_t>& slots,
                                    const std::vector<std::uint32_t>& domains, std::uint32_t identity) {
  // Colour is not among the fields, which is why the members of a class can share one digest. The
  // domains are, so equal keys that feed different sectors get different digests.
  Bytes f;
  f.digest(filled(1));
  f.u32(composite ? 1 : 0);
  f.u32(1);
  f.list(slots);
  // Internal currents were created without momentum terms, so a composite writes a bare zero
  // count.
  f.u64(composite ? 0 : slots.size());
  if (!composite) {
    for (const std::uint32_t s : slots) {
      f.u32(s);
      f.u32(1);
    }
  }
  f.u32(0);  // topology replay
  f.u32(0);  // spin
  f.u64(slots.size());
  for (const std::uint32_t s : slots) {
    f.u32(s);
    f.u32(0);
  }
  f.u64(0);  // flavour flow
  f.u32(0);  // quantum-number flow
  f.u64(0);  // coupling orders
  // Kind of source binding: 0 has nothing after it, 1 is followed by the template number, here 1.
  f.u32(composite ? 0 : 1);
  if (!composite) f.u32(1);
  f.u32(0xFFFFFFFF);  // template tag
  f.list(domains);
  // 0xFFFFFFFF for a composite; a source passes its own number, which keeps sources apart.
  f.u32(identity);
  return tagged(schema::kProjectedCurrentDigestTag, f);
}

TEST(ColorProjectionBody, GoldenBytesOfOneProjection) {
  // Sources 0, 1, 2; class {3, 4} on slots {1, 2} from (1, 2) with factors 1 and 2; closures of
  // sector 5 with factor -1 over (0, 3) and (0, 4).
  Program p;
  for (std::uint32_t slot = 0; slot < 3; ++slot) p.source(slot);
  // The witnesses 6 and 8 must show up in the rows but not in the contribution digests.
  p.contribute(p.internal({1, 2}, 1), {1, 2}, 1, 6);
  p.contribute(p.internal({1, 2}, 2), {1, 2}, 2, 8);
  // A negative factor also exercises the two's complement form in the body.
  p.close(5, {0, 3}, -1);
  p.close(5, {0, 4}, -1);
  const std::optional<ColorProjection> projection = p.project();
  ASSERT_TRUE(projection.has_value());
  // Unsorted and with a repeat: the body is expected to hold them sorted with the repeat kept, as
  // 3, 9, 9.
  const std::vector<Sha256Digest> candidates{filled(9), filled(3), filled(9)};
  const std::vector<std::uint8_t> body = encode_color_projection_body(p.currents, p.colors, *projection, candidates);

  Bytes b;
  b.text(schema::kColorProjectionBodyMagic);
  b.u32(1);
  b.u64(5);  // live currents
  b.u64(4);  // classes
  b.u64(2);  // contribution groups
  b.u64(1);  // closure groups
  const std::vector<std::vector<std::uint32_t>> members{{0}, {1}, {2}, {3, 4}};
  // One row per class: number, digest, domains, then the members with their colour digests, which
  // are what tells members of one class apart.
  for (std::uint32_t k = 0; k < 4; ++k) {
    b.u32(k);
    const bool composite = k == 3;
    const std::vector<std::uint32_t> slots = composite ? std::vector<std::uint32_t>{1, 2} : std::vector<std::uint32_t>{k};
    // For the sources class number and current ID are both k, so k serves as slot and as identity.
    b.digest(program_current_digest(composite, slots, {5}, composite ? 0xFFFFFFFF : k));
    b.list({5});
    b.u64(members[k].size());
    for (const std::uint32_t m : members[k]) {
      b.u32(m);
      b.digest(dynamic_lc_color_identity_digest(p.colors[p.currents[m].key.color_state()]));
    }
  }
  // One row per factor: factor 1 belongs to current 3 with witness 6, factor 2 to current 4 with
  // witness 8.
  for (const std::int64_t factor : {1, 2}) {
    Bytes f;
    f.u32(3);  // result class
    f.u32(7);  // transition
    f.list({1, 2});
    f.list({1, 1});
    // Two momentum lists, one per parent, both empty: the count 2 and then two zero lengths.
    f.u64(2);
    f.u64(0);
    f.u64(0);
    f.u32(1);  // result state
    f.u32(3);  // quantum flow
    f.digest(filled(2));
    f.u32(0xFFFFFFFF);
    f.exact(exact(factor));
    b.digest(tagged(schema::kProjectedContributionDigestTag, f));
    b.u32(3);
    b.u32(factor == 1 ? 3 : 4);  // first result current
    // Contraction and witness are written in the row alone; the digest above leaves them out.
    b.u32(4);                    // colour contraction
    b.u32(factor == 1 ? 6 : 8);  // witness ordinal
    b.list({1, 2});
    b.list({factor == 1 ? 3u : 4u});
    b.u64(1);
    b.list({1, 2});
    b.exact(exact(factor));
  }
  {
    Bytes f;
    f.u32(5);
    f.u64(0);  // ancestry
    f.u32(2);
    f.u32(0xFFFFFFFF);
    f.list({0, 3});
    f.exact(exact(-1));
    b.digest(tagged(schema::kProjectedClosureDigestTag, f));
    b.u32(5);
    b.u32(2);
    b.u32(0xFFFFFFFF);
    // Class numbers and lowest current IDs coincide here, since class 3 starts at current 3, so
    // two equal lists follow each other.
    b.list({0, 3});
    b.list({0, 3});
    b.u64(2);
    b.list({0, 3});
    b.list({0, 4});
    b.exact(exact(-1));
  }
  b.u64(3);
  b.digest(filled(3));
  b.digest(filled(9));
  b.digest(filled(9));
  // The hash covers everything written so far and is computed before its own bytes are appended.
  b.digest(sha256(std::span<const std::uint8_t>(b.out)));
  EXPECT_EQ(body, b.out);

  // The reader accepts it, and refuses every changed byte.
  EXPECT_EQ(outcome_of([&] { check_color_projection_certificate_body(body); }), test::ok());
  // Bytes 0 to 35 are the 32-byte magic and the u32 after it, which are checked before the digest.
  // A change further on, in a count, a row or the closing digest itself, is reported as a digest
  // mismatch.
  for (std::size_t i = 0; i < body.size(); ++i) {
    std::vector<std::uint8_t> changed = body;
    changed[i] ^= 0x01;
    const std::string expected = i < 36 ? "recurrence color-projection certificate body has invalid framing"
                                        : "recurrence color-projection certificate body digest mismatch";
    ASSERT_EQ(outcome_of([&] { check_color_projection_certificate_body(changed); }), test::integrity(expected)) << i;
  }
  // One byte less than the 68 taken by magic, u32 and four 64-bit counts.
  const std::vector<std::uint8_t> cut(body.begin(), body.begin() + 67);
  EXPECT_EQ(outcome_of([&] { check_color_projection_certificate_body(cut); }),
            test::integrity("recurrence color-projection certificate body has invalid framing"));
}

TEST(ColorProjectionBody, EmptyBodyHeaderAndDigests) {
  const std::vector<std::uint8_t> empty = encode_color_projection_body({}, {}, ColorProjection{}, {});
  // 32 bytes of magic, 4 for the u32, five 64-bit counts (40) and the 32-byte digest make 108.
  ASSERT_EQ(empty.size(), 108u);
  EXPECT_EQ(load_u32_le(empty.data() + 32), 1u);
  for (const std::size_t offset : {36u, 44u, 52u, 60u, 68u}) EXPECT_EQ(load_u64_le(empty.data() + offset), 0u);
  EXPECT_EQ(outcome_of([&] { check_color_projection_certificate_body(empty); }), test::ok());

  // An all-flow-union ancestry writes a zero pair count.
  const RecurrenceKey afu = RecurrenceKey::create(filled(1), true, 1, 0, {0, 1}, {}, HelicityAncestry::all_flow_union(5),
                                                  {}, 0, {}, NoSourceBinding{}, std::nullopt);
  // Ancestry kind 1 is followed by its value 5 and a pair count of zero, so the layout matches
  // that of topology replay. The absent identity is written as 0xFFFFFFFF.
  Bytes f;
  f.digest(filled(1));
  f.u32(1);
  f.u32(1);
  f.list({0, 1});
  f.u64(0);
  f.u32(1);
  f.u32(5);
  f.u64(0);
  f.u64(0);
  f.u32(0);
  f.u64(0);
  f.u32(0);
  f.u32(0xFFFFFFFF);
  f.list({});
  f.u32(0xFFFFFFFF);
  EXPECT_EQ(projected_current_digest(afu, {}, std::nullopt), tagged(schema::kProjectedCurrentDigestTag, f));

  EXPECT_EQ(outcome_of([] { (void)SemanticDigest::create(Sha256Digest{}); }),
            test::invalid_argument("semantic digest must not be all zero"));
}

TEST(ColorProjectionBody, RowEncodings) {
  SemanticDigestStream none("tag");
  // An empty row still absorbs its zero count, so it differs from absorbing nothing.
  absorb_u32_pairs(none, std::span<const std::pair<std::uint32_t, std::uint32_t>>{});
  Bytes zero;
  zero.u64(0);
  EXPECT_EQ(none.finish(), tagged("tag", zero));
  SemanticDigestStream two("tag");
  absorb_u32_pairs(two, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {3, 4}});
  Bytes pairs;
  // The count is of pairs, not of numbers: 2, then four values.
  pairs.u64(2);
  for (const std::uint32_t v : {1u, 2u, 3u, 4u}) pairs.u32(v);
  EXPECT_EQ(two.finish(), tagged("tag", pairs));

  const auto written = [](const std::set<std::vector<std::uint32_t>>& lists) {
    std::vector<std::uint8_t> out;
    write_u32_list_set(out, lists);
    return out;
  };
  EXPECT_EQ(written({}), std::vector<std::uint8_t>(8, 0));
  Bytes one_empty;
  one_empty.u64(1);
  one_empty.u64(0);
  // A set with one empty list takes 16 bytes, count 1 and length 0, where the empty set takes
  // eight.
  EXPECT_EQ(written({{}}), one_empty.out);
  Bytes two_lists;
  two_lists.u64(2);
  two_lists.u64(2);
  two_lists.u32(1);
  two_lists.u32(2);
  two_lists.u64(1);
  two_lists.u32(3);
  // The lists come out in set order, not in the order given: {1, 2} before {3}.
  EXPECT_EQ(written({{3}, {1, 2}}), two_lists.out);
}

TEST(ColorProjectionBody, Refusals) {
  const Program p = rectangle();
  // The rectangle projects, so the optional holds a value. The cases below edit one thing in a
  // copy of this projection or shorten the colours.
  const ColorProjection projection = *p.project();
  const auto encode = [&](const ColorProjection& edited, std::span<const LCColorState> colors) {
    return outcome_of([&] { (void)encode_color_projection_body(p.currents, colors, edited, {}); });
  };
  ColorProjection empty_class = projection;
  empty_class.classes[4].clear();
  EXPECT_EQ(encode(empty_class, p.colors), test::invalid_argument("projection-certificate current class is empty"));
  ColorProjection absent_representative = projection;
  // The first member stands for the class, so a missing first ID is reported as the
  // representative.
  absent_representative.classes[4] = {40, 41};
  EXPECT_EQ(encode(absent_representative, p.colors),
            test::invalid_argument("projection-certificate current representative is absent"));
  ColorProjection absent_member = projection;
  // Here the first member, 4, exists and the second does not, which gives the other message.
  absent_member.classes[4] = {4, 41};
  EXPECT_EQ(encode(absent_member, p.colors), test::invalid_argument("projection-certificate current member is absent"));
  // Colours 0 and 1 remain. Sources and current 4 still find theirs; current 5 has colour 2, which
  // is gone.
  const std::vector<LCColorState> few(p.colors.begin(), p.colors.begin() + 2);
  EXPECT_EQ(encode(projection, few), test::invalid_argument("projection-certificate color state is absent"));
}

}  // namespace
}  // namespace trindle
