// The passes closing a stage of the query-local sweep, on hand-made stages: one contribution per
// contact-orbit owner (with the owners of the contact-orbit template), and the folding of
// reflection twins with the renumbering of the stage.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/construct/contribution_reflection_proofs.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/on_the_fly/stage_passes.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::stage_passes_test {

// Both helpers add the same prefix but differ in the kind of error: broken data is an integrity
// failure, a bad stage start an invalid argument. The conflicting-rank refusal has no prefix and
// is therefore written with test::integrity directly.
test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }
test::Outcome refused(const std::string& message) {
  return test::invalid_argument("on-the-fly recurrence: " + message);
}

// The current starts without contributions, reflection proof or certificate; the stage builders
// below add what a case needs.
QueryLocalCurrent current_of(RecurrenceKey key, std::uint32_t stage) {
  return {std::nullopt, std::move(key), stage, {PairingLineage{}}, {}, std::nullopt, std::nullopt};
}

// A stage over the partial owner (g, g) -> A of the contact-orbit template: sources of slot 0 and
// of slot 1 (bound to source templates 0 and 1), then the stage's current A over both slots.
struct OrbitStage {
  OnTheFlyTemplateTables tables = test::contact_orbit_owner_tables();
  // Points into `tables` of the same object, so an OrbitStage must not be copied or moved: the
  // pointer would still refer to the old object's tables.
  const OnTheFlyTransitionTemplate* partial = nullptr;
  std::vector<QueryLocalCurrent> currents;

  OrbitStage() {
    for (const auto& [pair, group] : tables.transitions_by_input_pair) {
      for (const OnTheFlyTransitionTemplate& t : group) {
        // The partial owner is recognised by its two equal inputs, (g, g).
        if (t.input_pair[0] == t.input_pair[1]) partial = &t;
      }
    }
    const std::uint32_t g = partial->input_pair[0];
    // The IDs that the tests use as parents follow from this order: 0 is slot 0 with source
    // template 0, 1 is slot 1 with template 0, and 2 is slot 1 with template 1. The first stage
    // current then gets ID 3, the stage start in run().
    for (const auto& [slot, source] : {std::pair{0U, 0U}, std::pair{1U, 0U}, std::pair{1U, 1U}}) {
      currents.push_back(current_of(RecurrenceKey::create(Sha256Digest{}, false, g, 0, {slot}, {},
                                                          HelicityAncestry::topology_replay(0, {{slot, source}}), {},
                                                          0, {}, FixedSourceTemplate{source}, std::nullopt),
                                    0));
    }
    add_stage_current();
  }
  // A second call appends a current with the same key. That does no harm here, since this pass is
  // given no key index.
  void add_stage_current() {
    currents.push_back(current_of(
        RecurrenceKey::create(Sha256Digest{}, true, partial->row.result_state_template_id, 0, {0, 1}, {},
                              HelicityAncestry::topology_replay(0, {{0, 0}, {1, 0}}), {}, 0, {}, NoSourceBinding{},
                              std::nullopt),
        1));
  }
  std::uint32_t owned() const { return partial->row.id; }
  // A contribution of `transition` from `parents` to the last current.
  void contribute(std::uint32_t transition, std::array<std::uint32_t, 2> parents,
                  std::uint32_t exchange = kTemplateNone) {
    // The columns take g for both parents instead of reading it from `currents`, so a case can
    // name a parent that does not exist. Apart from the transition ID, an ordinary contribution
    // such as 77 has the columns of the partial owner.
    const std::uint32_t g = partial->input_pair[0];
    QueryLocalContribution contribution{
        ContributionParentColumns::create(transition, {parents[0], parents[1]}, {g, g}, {{}, {}},
                                          partial->row.result_state_template_id, 0,
                                          partial->row.color_contraction_template_id,
                                          partial->lc_witnesses.at(0).row.ordinal, Sha256Digest{}, exchange),
        parents};
    // Contributions go to the last current only, so those of one current must be added before the
    // next add_stage_current().
    currents.back().contributions.emplace(std::move(contribution), ExactComplexRational::one());
  }
  // The (transition, parents) of the contributions of current `id`, in map order.
  std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 2>>> held(std::size_t id) const {
    std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 2>>> result;
    for (const auto& [contribution, coefficient] : currents.at(id).contributions) {
      result.emplace_back(contribution.columns.template_transition(), contribution.parents);
    }
    return result;
  }
  void run() { select_stage_contact_orbit_owners(3, tables, currents); }
};

// Current 3 gets two candidates that differ in the right parent, 1 or 2, which are both slot 1 but
// bound to source templates 0 and 1. Just one may stay, while contributions of transitions that
// own no contact orbit are left alone in both stage currents.
TEST(StagePassContactOrbit, OneContributionPerOwner) {
  OrbitStage s;
  ASSERT_NE(s.partial, nullptr);
  ASSERT_TRUE(s.partial->contact_orbit.has_value());
  ASSERT_EQ(s.tables.contact_orbit_transition_index.size(), 2u);
  const std::uint32_t owned = s.owned();
  // Two candidates of one owner with different ranks, and an ordinary contribution; a second
  // stage current with an ordinary one.
  s.contribute(owned, {0, 2});
  s.contribute(owned, {0, 1});
  s.contribute(77, {0, 1});
  s.add_stage_current();
  s.contribute(77, {0, 2});
  s.run();
  // The candidate whose sides rank first (slot 1 bound to source template 0) stays.
  using Held = std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 2>>>;
  EXPECT_EQ(s.held(3), (Held{{owned, {0, 1}}, {77, {0, 1}}}));
  EXPECT_EQ(s.held(4), (Held{{77, {0, 2}}}));

  // No owner contribution: untouched, even with a stage start at the end.
  OrbitStage ordinary;
  ordinary.contribute(77, {0, 1});
  ordinary.contribute(78, {0, 2});
  ordinary.run();
  EXPECT_EQ(ordinary.held(3).size(), 2u);
  // Four currents exist, so a start of 4 describes an empty stage and is accepted; the refusals
  // below use 5, the first start past the end.
  select_stage_contact_orbit_owners(4, ordinary.tables, ordinary.currents);
}

// The two absent-parent cases add a single candidate each, so parents are looked up even when
// there is nothing to choose between.
TEST(StagePassContactOrbit, Refusals) {
  using Build = std::function<void(OrbitStage&)>;
  const struct {
    std::string name;
    Build build;
    std::size_t stage_start;
    test::Outcome expected;
  } cases[] = {
      {"equal ranks under two tokens",
       [](OrbitStage& s) {
         // Both contributions have the parents (0, 1) and so rank equally. They differ only in the
         // exchange argument, none against 0, which keeps them apart as map entries and leaves the
         // pass no way to prefer one.
         s.contribute(s.owned(), {0, 1});
         s.contribute(s.owned(), {0, 1}, 0);
       },
       3, test::integrity("contact-orbit owner candidates have a conflicting exact rank")},
      {"left parent absent", [](OrbitStage& s) { s.contribute(s.owned(), {9, 1}); }, 3,
       inconsistent("contact-orbit left parent is absent")},
      {"right parent absent", [](OrbitStage& s) { s.contribute(s.owned(), {0, 9}); }, 3,
       inconsistent("contact-orbit right parent is absent")},
      {"stage beyond the table", [](OrbitStage&) {}, 5,
       refused("contact-orbit stage current boundary exceeds current storage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrbitStage s;
    c.build(s);
    // Called directly because run() fixes the stage start at 3.
    EXPECT_EQ(test::outcome_of([&] { select_stage_contact_orbit_owners(c.stage_start, s.tables, s.currents); }),
              c.expected);
  }
}

// A stage after three sources (slots 0, 1, 2): composite currents of LC adjoint words.
struct ReflectionStage {
  DynamicLcColorStateInterner colors;
  std::vector<QueryLocalCurrent> currents;
  QueryLocalKeyIndex keys;

  // The sources take IDs 0 to 2, so the first current that add() makes has ID 3, the default stage
  // start of run().
  ReflectionStage() {
    for (std::uint32_t slot = 0; slot < 3; ++slot) {
      insert(current_of(RecurrenceKey::create(Sha256Digest{}, false, 0, intern({slot}), {slot}, {},
                                              HelicityAncestry::all_flow_union(0), {}, 0, {},
                                              RuntimeSourceDispatchDomain{slot, {}, {}}, std::nullopt),
                        0));
    }
  }
  // The whole word is one adjoint segment, with the source slots in the order given. Reversed
  // words are therefore different colours, and word_of() can read the word back from the first
  // component.
  static LCColorState word_state(std::vector<std::uint32_t> word) {
    return LCColorState(0, {{0, 1}, {0, 0}}, {LCColorComponent(std::move(word), LCColorComponentKind::AdjointSegment)});
  }
  std::uint32_t intern(std::vector<std::uint32_t> word) {
    return intern_dynamic_lc_color_state(colors, word_state(std::move(word)));
  }
  // The index gets the ID that push_back is about to assign, so keys and positions agree before
  // the pass runs. A repeated key fails the assertion and returns before the current is stored.
  // ASSERT_TRUE needs a void function, so the constructor can use it only through this helper.
  void insert(QueryLocalCurrent current) {
    ASSERT_TRUE(keys.insert(current.key, static_cast<std::uint32_t>(currents.size())));
    currents.push_back(std::move(current));
  }
  // The support is sorted while the colour keeps the word's order. {1, 2} and {2, 1} thus share
  // the support {1, 2} and differ in colour alone, which makes them reflection twins. The word is
  // interned even when the key is only wanted for a lookup.
  RecurrenceKey key_of(const std::vector<std::uint32_t>& word) {
    std::vector<std::uint32_t> support = word;
    std::ranges::sort(support);
    return RecurrenceKey::create(Sha256Digest{}, true, 5, intern(word), std::move(support), {},
                                 HelicityAncestry::all_flow_union(0), {}, 0, {}, NoSourceBinding{}, std::nullopt);
  }
  // A stage current of colour `word` with a proof of `phase` (none without), made by a
  // contribution of `parents`.
  void add(const std::vector<std::uint32_t>& word, std::optional<std::int64_t> phase,
           std::array<std::uint32_t, 2> parents = {0, 1}) {
    // The word needs at least one slot, or size() - 1 would wrap. The recorded stage does not
    // decide what the pass works on: {0, 1} gets 1 and {0, 1, 2} gets 2, yet both belong to the
    // stage that begins at index 3.
    QueryLocalCurrent current = current_of(key_of(word), static_cast<std::uint32_t>(word.size() - 1));
    if (phase) {
      // The phase is real, and the proof carries the digest of the current's own colour, which the
      // pass compares with the colour before it folds.
      current.reflection_proof = new_current_reflection_proof({ExactRational(*phase, 1), ExactRational(0, 1)},
                                                              {Sha256Digest{1}},
                                                              dynamic_lc_color_identity_digest(word_state(word)));
    }
    QueryLocalContribution contribution{
        ContributionParentColumns::create(1, {parents[0], parents[1]}, {0, 0}, {{}, {}}, 5, 0, 0, 0, Sha256Digest{},
                                          kTemplateNone),
        parents};
    current.contributions.emplace(std::move(contribution), ExactComplexRational::one());
    insert(std::move(current));
  }
  void run(std::size_t stage_start = 3) { reconcile_query_local_reflections(stage_start, 3, colors, currents, keys); }
  std::vector<std::uint32_t> word_of(std::size_t id) const {
    const auto slots = colors.states()[currents.at(id).key.color_state()].components()[0].source_slots();
    return {slots.begin(), slots.end()};
  }
};

// The twins {2, 1} and {1, 2} start as IDs 3 and 4, and their phases multiply to (-1)(-1) = 1, so
// they fold. {1, 2} survives although it was added second. Removing ID 3 moves the rest down by
// one: 4 to 3, 5 to 4 and 6 to 5.
TEST(StagePassReflection, TwinsFoldIntoTheCanonicalMember) {
  ReflectionStage s;
  s.add({2, 1}, -1);
  s.add({1, 2}, -1);
  s.add({0, 2}, 1);  // no twin
  s.add({1}, 1);     // not reflectable
  s.run();
  ASSERT_EQ(s.currents.size(), 6u);
  EXPECT_EQ(s.word_of(3), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(s.word_of(4), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(s.word_of(5), (std::vector<std::uint32_t>{1}));
  const std::optional<PendingReflectionCertificate>& certificate = s.currents[3].reflection_certificate;
  ASSERT_TRUE(certificate.has_value());
  EXPECT_EQ(certificate->id, 4u);  // the members' IDs before the stage was renumbered
  // The first member is the survivor {1, 2}, formerly 4, and the second the removed {2, 1},
  // formerly 3.
  EXPECT_EQ(certificate->first_member, 4u);
  EXPECT_EQ(certificate->second_member, 3u);
  EXPECT_TRUE(s.currents[3].reflection_proof.has_value());
  // {0, 2} could have a twin but none is present, so its proof is dropped. {1}, which has no
  // distinct reflection, keeps its proof.
  EXPECT_FALSE(s.currents[4].reflection_proof.has_value());
  EXPECT_FALSE(s.currents[4].reflection_certificate.has_value());
  EXPECT_TRUE(s.currents[5].reflection_proof.has_value());
  EXPECT_EQ(s.keys.size(), 6u);
  // The index has to follow the renumbering, or later lookups would reach the wrong current; the
  // removed twin's key must be gone as well.
  for (std::uint32_t id = 0; id < 6; ++id) EXPECT_EQ(s.keys.find(s.currents[id].key), std::optional<std::uint32_t>(id));
  EXPECT_EQ(s.keys.find(s.key_of({2, 1})), std::nullopt);
}

// A pair that cannot be shown to match is no error: both currents stay, giving 3 + 2 = 5, but
// neither keeps a proof that a later step might rely on. Phases 2 and 1 fail because their product
// is 2, not 1.
TEST(StagePassReflection, UnprovenTwinsStayWithoutProofs) {
  const struct {
    std::string name;
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> second;
  } cases[] = {{"phases multiplying to 2", 2, 1}, {"one twin without a proof", 1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReflectionStage s;
    s.add({1, 2}, c.first);
    s.add({2, 1}, c.second);
    s.run();
    ASSERT_EQ(s.currents.size(), 5u);
    for (const std::size_t id : {3u, 4u}) {
      EXPECT_FALSE(s.currents[id].reflection_proof.has_value());
      EXPECT_FALSE(s.currents[id].reflection_certificate.has_value());
    }
  }
}

TEST(StagePassReflection, Refusals) {
  using Build = std::function<void(ReflectionStage&)>;
  const struct {
    std::string name;
    Build build;
    std::size_t stage_start;
    test::Outcome expected;
  } cases[] = {
      {"a survivor with a parent of its stage",
       [](ReflectionStage& s) {
         s.add({0, 1}, 1);
         // Parent 3 is the {0, 1} current just added, inside the stage itself. Since the pass
         // renumbers the stage, a parent ID from within it could end up naming another current.
         s.add({0, 1, 2}, 1, {3, 2});
       },
       3, inconsistent("query-local reflection stage depends on another current in the same stage")},
      {"a stale colour identity",
       [](ReflectionStage& s) {
         s.add({1, 2}, -1);
         s.add({2, 1}, -1);
         // The phases alone would let this pair fold, as in the folding test; only the replaced
         // digest stands in the way.
         s.currents[3].reflection_proof->color_identity_digest = Sha256Digest{9};
       },
       3, inconsistent("canonical query-local reflection proof has a stale color identity")},
      {"a colour outside the table",
       [](ReflectionStage& s) {
         s.add({1, 2}, 1);
         // Only four words have been interned, the three sources and {1, 2}, so colour 99 has no
         // entry in the table.
         s.currents[3].key = s.currents[3].key.derive(99);
       },
       3, inconsistent("query-local reflection color disappeared")},
      {"stage beyond the table", [](ReflectionStage&) {}, 4,
       refused("query-local reflection stage starts beyond current storage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReflectionStage s;
    c.build(s);
    EXPECT_EQ(test::outcome_of([&] { s.run(c.stage_start); }), c.expected);
  }
}

}  // namespace trindle::stage_passes_test
