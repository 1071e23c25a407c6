// The union builder: a small family made by hand (two sources closing through a propagated pair
// against a third source), every refusal, the schedule check, and families merged from real
// traces of the model tables fixture.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/query_family_executors.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::query_family_union_test {

using test::hand_family_catalog;
using test::hand_family_key;
constexpr auto kSource = DirectExecutorRole::Source;
constexpr auto kContribution = DirectExecutorRole::Contribution;
constexpr auto kFinalization = DirectExecutorRole::Finalization;
constexpr auto kClosure = DirectExecutorRole::Closure;

// Fills every byte alike, so digests made from different bytes differ: 0xF0 marks the family here,
// and 0x01 later stands in a key that must not match the catalog.
Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// The imaginary part is left default constructed, so factors in the hand-made family differ in
// their real part alone.
ExactComplexRational exact(ExactInteger real, ExactInteger denominator = 1) {
  return {ExactRational(real, denominator), ExactRational()};
}

// Adds the shared prefix, so the cases below spell out just the part of the message that tells one
// refusal from another. Refusals expected as invalid arguments are a different outcome kind and
// are written with their full text.
test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }

const Sha256Digest kFamily = filled(0xF0);
// A momentum form is a list of (source slot, coefficient) pairs. kP01 is therefore the sum of the
// momenta on slots 0 and 1, the momentum carried by the current that those two sources make.
const MomentumForm kP0{{0, 1}};
const MomentumForm kP1{{1, 1}};
const MomentumForm kP2{{2, 1}};
const MomentumForm kP01{{0, 1}, {1, 1}};

// The zero template indices are sized from parents before parents is moved from; moving first
// would leave their count unreliable. One index per parent keeps the two columns equally long,
// also for the three-parent contribution that the builder must refuse.
ContributionParentColumns parent_columns(std::vector<std::uint32_t> parents, std::vector<MomentumForm> forms) {
  std::vector<std::uint32_t> templates(parents.size(), 0);
  return ContributionParentColumns::create(1, std::move(parents), std::move(templates), std::move(forms), 0, 0, 0, 0,
                                           filled(0x44), 0xFFFFFFFF);
}

// A family built by hand: its table entries by union current ID, each with the ordering tag of its
// key, its closures, its census and shape.
struct Family {
  // The ID and the tag are set independently, which lets a test put the table in one order while
  // the IDs name another.
  struct Current {
    std::uint32_t id = 0;
    std::uint32_t tag = 0;  // the key's current-state template, which orders the table
    std::vector<std::uint32_t> support;
    // Copied into the table entry as it stands. An empty value is how a test presents a current
    // that has an entry but no definition.
    std::optional<UnionCurrentDefinition> definition;
  };
  std::vector<Current> currents;
  std::vector<UnionClosure> closures;
  QueryFamilyCensus census;
  SourceFrameWorkspaceShape shape{3, 0, 4};
  PreparedDirectTemplateMapping catalog = hand_family_catalog();

  // Sources 0 and 1 on slots 0 and 1, current 2 = (0, 1) propagated, source 3 on slot 2, and the
  // closure of 2 with 3; four components each.
  Family() {
    // The order of these steps matters. Currents are looked up by their position in the vector, so
    // each must be pushed at the index equal to its ID, and closure() reads the definitions of
    // both parents, so currents 2 and 3 must exist before it is called.
    add_source(0, {0}, kP0, exact(1));
    add_source(1, {1}, kP1, exact(1));
    UnionCurrentDefinition pair;
    pair.component_count = 4;
    // The contribution carries -1 while the sources, finalization and closure carry 1, so the
    // record has to hold two distinct scalar factors and a row pointing at the wrong one shows up.
    pair.contributions.insert({exact(-1), parent_columns({0, 1}, {kP0, kP1}), 0, hand_family_key(kContribution, 20)});
    pair.finalization_key = hand_family_key(kFinalization, 30);
    pair.finalization_factor = exact(1);
    pair.finalization_momentum_form = kP01;
    pair.finalization_component_count = 4;
    pair.finalization_flags = 6;
    currents.push_back({2, 2, {0, 1}, std::move(pair)});
    add_source(3, {2}, kP2, exact(1));
    closures.push_back(closure(2, 3, 1, exact(1), {exact(1), exact(-1), exact(-1), exact(-1)}));
    // The census must agree with what the builder derives: four currents of four components give
    // 16, and each of the four roles has one executor group. A test that changes these shapes has
    // to change the census too, unless the mismatch is what it checks.
    census.union_current_component_count = 16;
    census.amplitude_destination_count = 1;
    census.union_source_executor_groups = 1;
    census.union_contribution_executor_groups = 1;
    census.union_finalization_executor_groups = 1;
    census.union_closure_executor_groups = 1;
  }

  // The support must not be empty, since its first entry becomes the source slot. The template is
  // 100 + id, so a source row shows which current it came from: current 3 gives 103.
  void add_source(std::uint32_t id, std::vector<std::uint32_t> support, const MomentumForm& form,
                  const ExactComplexRational& factor) {
    UnionCurrentDefinition source;
    source.component_count = 4;
    source.source_key = hand_family_key(kSource, 10);
    source.source_slot = support.front();
    source.source_momentum_form = form;
    source.source_factor = factor;
    source.source_template = 100 + id;
    source.source_spin_state = -1;
    currents.push_back({id, id, std::move(support), std::move(source)});
  }

  // Both parents must already be in currents with a definition, because their momentum forms are
  // read here. To test an absent parent, build a valid closure first and then overwrite its parent
  // ID.
  UnionClosure closure(std::uint32_t p0, std::uint32_t p1, std::uint32_t stage, const ExactComplexRational& factor,
                       std::vector<ExactComplexRational> components, std::uint32_t destination = 0) const {
    UnionClosure c;
    c.factor = factor;
    c.family_digest = kFamily;
    // A source current supplies its own form. Any other current is given kP01, which is right for
    // this family because current 2 is the one current without a source key.
    const auto form_of = [&](std::uint32_t id) {
      const UnionCurrentDefinition& d = *currents[id].definition;
      return d.source_key ? d.source_momentum_form : kP01;
    };
    c.parent_0_momentum_form = form_of(p0);
    c.parent_1_momentum_form = form_of(p1);
    // The count is taken before the vector is moved on the next line; in the other order it would
    // be read from a moved-from vector.
    c.component_count = static_cast<std::uint16_t>(components.size());
    c.component_factors = std::move(components);
    c.parent_0 = p0;
    c.parent_1 = p1;
    c.stage = stage;
    c.destination = destination;
    c.key = hand_family_key(kClosure, 40);
    return c;
  }

  UnionCurrentDefinition& definition(std::uint32_t id) { return *currents[id].definition; }

  // Works on copies of the definitions and leaves the family unchanged, so a test can build, edit
  // the family or its catalog, and build again.
  DenseQueryFamilyRecord build() const {
    UnionCurrentTable table;
    // The keys differ in their tag and support, and the tags decide the order of the table. Tags
    // must stay distinct among currents with equal support, since insert_or_assign would replace
    // the earlier entry if two keys compared equal.
    for (const Current& c : currents) {
      UnionCurrentKey key{kFamily, RecurrenceKey::create(filled(0x11), true, c.tag, 0, c.support, {},
                                                         HelicityAncestry::all_flow_union(0), {}, 0, {},
                                                         NoSourceBinding{}, std::nullopt)};
      table.insert_or_assign(std::move(key), UnionCurrentEntry{c.definition, c.id});
    }
    return build_family_union(catalog, census, shape, std::move(table), closures);
  }
};

// std::get throws if the group holds rows of another type, so a group whose role and rows disagree
// fails the test instead of being misread.
template <typename Row>
const std::vector<Row>& rows_of(const QueryFamilyRowGroup& group) {
  return std::get<std::vector<Row>>(group.rows);
}

// ---------------------------------------------------------------------------------------------
// A family made by hand.

TEST(QueryFamilyUnion, AProbeOrdersAsTheKeyDerivedWithItsColour) {
  // Keys that differ before the colour state (template), in it, and after it (support slot).
  const auto key = [](std::uint32_t state_template, std::uint32_t color, std::uint32_t slot) {
    Sha256Digest context{};
    context.fill(0xC1);
    return RecurrenceKey::create(context, false, state_template, color, {slot}, {{slot, 1}},
                                 HelicityAncestry::topology_replay(-1, {{slot, 0}}), {5}, 4, {0, 0},
                                 FixedSourceTemplate{6}, std::nullopt);
  };
  // Two family digests are used so that the comparison is also checked where the digest alone
  // decides, before any field of the recurrence key counts.
  Sha256Digest low{};
  Sha256Digest high{};
  high.fill(1);
  std::vector<UnionCurrentKey> keys;
  // Two digests, two templates, three colours and two slots give 24 keys. Each serves as a base
  // with each of the three colours and is compared with all 24, which makes 24 x 3 x 24 = 1728
  // pairs, each compared in both directions.
  for (const Sha256Digest& digest : {low, high}) {
    for (const std::uint32_t state_template : {10u, 11u}) {
      for (const std::uint32_t color : {0u, 1u, 2u}) {
        for (const std::uint32_t slot : {3u, 4u}) keys.push_back({digest, key(state_template, color, slot)});
      }
    }
  }
  const UnionCurrentKeyLess less;
  for (const UnionCurrentKey& base : keys) {
    for (const std::uint32_t color : {0u, 1u, 2u}) {
      // The probe refers to the base key as it is and names the wanted colour beside it, while the
      // derived key is really built with that colour. Lookup by probe finds the right entry only
      // if the two order alike against every key in the table.
      const UnionCurrentProbe probe{base.family_digest, base.key, color};
      const UnionCurrentKey derived{base.family_digest, base.key.derive(color)};
      for (const UnionCurrentKey& other : keys) {
        // Both argument orders are needed. An ordered lookup finds a match when neither side is
        // less than the other, so a comparator that agreed in one direction alone could still miss
        // an entry or report a false one.
        EXPECT_EQ(less(probe, other), less(derived, other));
        EXPECT_EQ(less(other, probe), less(other, derived));
      }
    }
  }
}

TEST(QueryFamilyUnion, BuildsTheDenseRecordOfAHandMadeFamily) {
  const Family family;
  const DenseQueryFamilyRecord record = family.build();
  // Forms are numbered at first use as the currents are taken by ID. Sources 0 and 1 bring kP0 and
  // kP1, current 2 brings kP01, and source 3 comes last with kP2, hence indices 0, 1, 2 and 3.
  EXPECT_EQ(record.momentum_forms, (std::vector<MomentumForm>{kP0, kP1, kP01, kP2}));
  // 1 and -1, then the closure's block after them.
  EXPECT_EQ(record.exact_factors, (std::vector{exact(1), exact(-1), exact(1), exact(-1), exact(-1), exact(-1)}));
  // Four currents of four components are laid end to end, so the current with ID i starts at
  // component 4 x i. The destinations and parents checked below are these offsets, not current
  // IDs.
  EXPECT_EQ(record.component_count, 16u);
  EXPECT_EQ(record.amplitude_destination_count, 1u);
  EXPECT_EQ(record.external_momentum_count, 3u);
  EXPECT_EQ(record.lorentz_component_count, 4u);
  EXPECT_EQ(record.census, family.census);
  ASSERT_EQ(record.row_groups.size(), 4u);

  const QueryFamilyRowGroup& sources = record.row_groups[0];
  EXPECT_EQ(sources.role, kSource);
  std::vector<std::array<std::uint32_t, 5>> source_rows;
  for (const DirectSourceRow& r : rows_of<DirectSourceRow>(sources)) {
    source_rows.push_back({r.external_slot, r.destination, r.momentum_form, r.template_index, r.exact_factor});
  }
  // Each row is slot, destination, form, template, factor. The destinations are 0, 4 and 12;
  // offset 8 is missing because it belongs to the propagated current 2. Source 3 uses form 3,
  // since form 2 is kP01.
  EXPECT_EQ(source_rows,
            (std::vector<std::array<std::uint32_t, 5>>{{0, 0, 0, 100, 0}, {1, 4, 1, 101, 0}, {2, 12, 3, 103, 0}}));

  const QueryFamilyRowGroup& contributions = record.row_groups[1];
  EXPECT_EQ(contributions.role, kContribution);
  // The stage follows the support: one slot puts a current in stage 0, and the two slots of
  // current 2 put it in stage 1.
  EXPECT_EQ(contributions.stage, 1u);
  EXPECT_EQ(contributions.executor, 1u);
  const DirectContributionRow& c = rows_of<DirectContributionRow>(contributions).at(0);
  // Parents 0 and 1 are read at offsets 0 and 4 with forms 0 and 1, and the result goes to offset
  // 8. Factor index 1 is -1. The last value is the flag that makes this row initialize its
  // destination instead of adding to it.
  EXPECT_EQ((std::array{c.parent0, c.parent1, c.momentum0, c.momentum1, c.destination, c.exact_factor, c.flags}),
            (std::array{0u, 4u, 0u, 1u, 8u, 1u, 1u}));

  const DirectFinalizationRow& f = rows_of<DirectFinalizationRow>(record.row_groups[2]).at(0);
  // Finalization works in place on the four components from offset 8, with form 2 (kP01) and
  // factor index 0 (the value 1). The flags 6 are carried over from the definition.
  EXPECT_EQ((std::array<std::uint32_t, 5>{f.component_base, f.component_count, f.momentum_form, f.exact_factor,
                                          f.flags}),
            (std::array<std::uint32_t, 5>{8, 4, 2, 0, 6}));

  const QueryFamilyRowGroup& closures = record.row_groups[3];
  EXPECT_EQ(closures.stage, 1u);
  const DirectClosureRow& k = rows_of<DirectClosureRow>(closures).at(0);
  // The closure reads currents 2 and 3 at offsets 8 and 12. Its own factor 1 shares index 0, but
  // its component factors are the four entries from index 2. A row holds just a start and a count,
  // so a block must be contiguous even when its values already have indices.
  EXPECT_EQ((std::array<std::uint32_t, 8>{k.parent0, k.parent1, k.momentum0, k.momentum1, k.destination,
                                          k.exact_factor, k.component_factor_start, k.component_count}),
            (std::array<std::uint32_t, 8>{8, 12, 2, 3, 0, 0, 2, 4}));
}

TEST(QueryFamilyUnion, TakesCurrentsInIDOrderWhateverTheKeyOrder) {
  Family reordered;
  const std::uint32_t tags[] = {3, 0, 2, 1};  // key order 1, 3, 2, 0
  // The tags change while the IDs stay. Offsets, form numbers and factor numbers all depend on the
  // order in which currents are visited, so comparing whole records catches a builder that walks
  // the table in key order.
  for (std::size_t i = 0; i < 4; ++i) reordered.currents[i].tag = tags[i];
  EXPECT_EQ(reordered.build(), Family().build());
}

TEST(QueryFamilyUnion, ReadsParentsInTheOrderTheirExecutorTakesThem) {
  Family family;
  UnionCurrentDefinition& pair = family.definition(2);
  pair.contributions.clear();
  // The parents are still given as 0 and 1. Only the operation key changes, to one whose catalog
  // entry takes its parents in reverse.
  pair.contributions.insert({exact(-1), parent_columns({0, 1}, {kP0, kP1}), 0, hand_family_key(kContribution, 21)});
  const DenseQueryFamilyRecord record = family.build();
  const QueryFamilyRowGroup& group = record.row_groups[1];
  EXPECT_EQ(group.executor, 2u);
  ASSERT_EQ(group.operation_keys.size(), 1u);
  EXPECT_EQ(group.operation_keys[0].parent_order, (ParentOrder{1, 0}));
  const DirectContributionRow& c = rows_of<DirectContributionRow>(group).at(0);
  // Parents and momenta must swap together: offsets 4 and 0 go with forms 1 and 0. Swapping the
  // parents alone would pair each current with the momentum of the other.
  EXPECT_EQ((std::array{c.parent0, c.parent1, c.momentum0, c.momentum1}), (std::array{4u, 0u, 1u, 0u}));

  // The entry held the order 1, 0. Overwriting its first element gives 0, 0, which names one
  // parent twice and the other not at all, so it is no permutation.
  family.catalog.entries.at({false, 1, 21}).parent_permutation[0] = 0;
  EXPECT_EQ(test::outcome_of([&] { family.build(); }),
            inconsistent("query-family contribution has an invalid prepared parent permutation"));
}

TEST(QueryFamilyUnion, AFactorFirstInternedInAClosureBlockKeepsThatBlocksID) {
  Family family;
  // The value 7 occurs nowhere else in the family, so its first appearance is inside the first
  // closure's block. Indices 0 and 1 are taken by 1 and -1, the block fills 2 to 5, and 7 gets
  // index 2.
  family.closures[0].component_factors[0] = exact(7);
  // The second closure uses 7 as its own factor and writes to destination 1, which is why the
  // destination count in the census rises to 2. Key and stage are unchanged, so both rows stay in
  // one group and the group count of 1 still holds.
  family.closures.push_back(family.closure(2, 3, 1, exact(7), {exact(1), exact(-1), exact(-1), exact(-1)}, 1));
  family.census.amplitude_destination_count = 2;
  const DenseQueryFamilyRecord record = family.build();
  const auto& rows = rows_of<DirectClosureRow>(record.row_groups.back());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].component_factor_start, 2u);
  EXPECT_EQ(rows[1].exact_factor, 2u);  // 7, entry 2 of the first block
  // The second block starts after the first, at 2 + 4 = 6, and ends at 9, which gives ten factors
  // in total. No entry is added for the scalar 7.
  EXPECT_EQ(rows[1].component_factor_start, 6u);
  EXPECT_EQ(record.exact_factors.size(), 10u);
}

TEST(QueryFamilyUnion, TheGenericIdentityFinalizerNeedsItsMapping) {
  Family family;
  PreparedOperationKey generic = hand_family_key(kFinalization, 0);
  // With this role the executor comes from the catalog's generic identity binding, so the same
  // family builds or fails depending on whether the catalog has that binding.
  generic.role = kGenericIdentityFinalizerRole;
  family.definition(2).finalization_key = generic;
  EXPECT_EQ(family.build().row_groups[2].executor, 5u);
  family.catalog = hand_family_catalog(false);
  EXPECT_EQ(test::outcome_of([&] { family.build(); }),
            test::invalid_argument("recurrence direct lowering: prepared direct-template catalog has no generic "
                                   "identity-finalizer binding"));
}

TEST(QueryFamilyUnion, RefusesInconsistentInputs) {
  // The edit is applied to a complete, valid family before it is built, so the expected outcome is
  // caused by that edit.
  struct Case {
    std::function<void(Family&)> edit;
    test::Outcome expected;
  };
  // Clears the set before inserting, so the faulty contribution is the single one and no valid
  // contribution remains beside it.
  const auto swap_contribution = [](Family& f, std::vector<std::uint32_t> parents, std::vector<MomentumForm> forms) {
    UnionCurrentDefinition& pair = f.definition(2);
    pair.contributions.clear();
    pair.contributions.insert(
        {exact(-1), parent_columns(std::move(parents), std::move(forms)), 0, hand_family_key(kContribution, 20)});
  };
  // Some cases change two things so that an earlier check does not answer first. Giving current 1
  // the support {0, 1} puts it in the same stage as its child, and its source key is dropped
  // because a source outside stage zero has its own refusal. Cutting current 3 to three components
  // also lowers the census to 4 + 4 + 4 + 3 = 15, so the closure's shape is what fails.
  const Case cases[] = {
      {[](Family& f) { f.currents[2].definition.reset(); },
       inconsistent("query-family union current has no semantic definition")},
      {[](Family& f) { f.currents[3].id = 4; }, inconsistent("query-family union current ID is out of bounds")},
      {[](Family& f) { f.currents[3].id = 1; }, inconsistent("query-family union current ID repeats a definition")},
      {[](Family& f) { f.currents[2].support.clear(); },
       inconsistent("query-family current has empty source support")},
      {[](Family& f) {
         // Each count is 2^31, so the two add up to 2^32, one more than u32 can hold. The census
         // still says 16, which shows that the overflow is reported before the totals are
         // compared.
         f.definition(0).component_count = 0x80000000u;
         f.definition(1).component_count = 0x80000000u;
       },
       test::invalid_argument("on-the-fly recurrence: query-family current component count exceeds u32")},
      {[](Family& f) { f.census.union_current_component_count = 15; },
       inconsistent("query-family materialized current shape differs from its census")},
      {[](Family& f) { f.currents[3].support = {1, 2}; },
       inconsistent("query-family source current is not in support stage zero")},
      {[&](Family& f) { swap_contribution(f, {0, 1, 3}, {kP0, kP1, kP2}); },
       inconsistent("query-family direct contribution is not binary")},
      {[&](Family& f) { swap_contribution(f, {0, 4}, {kP0, kP1}); },
       inconsistent("query-family contribution parent is absent")},
      {[](Family& f) { f.currents[1].support = {0, 1}; f.definition(1).source_key.reset(); },
       inconsistent("query-family contribution parent is not in an earlier support stage")},
      {[](Family& f) { f.closures[0].parent_0 = 4; }, inconsistent("query-family closure parent 0 is absent")},
      {[](Family& f) { f.closures[0].parent_1 = 4; }, inconsistent("query-family closure parent 1 is absent")},
      {[](Family& f) { f.closures[0].component_factors.pop_back(); },
       inconsistent("query-family closure component shape disagrees with its parents")},
      {[](Family& f) { f.definition(3).component_count = 3; f.census.union_current_component_count = 15; },
       inconsistent("query-family closure component shape disagrees with its parents")},
      {[](Family& f) { f.closures[0].stage = 0; },
       inconsistent("query-family closure stage changed after current remapping")},
      {[](Family& f) { f.census.union_closure_executor_groups = 2; },
       inconsistent("query-family executable groups differ from the structural census")},
      {[](Family& f) { f.definition(3).source_key->catalog_digest = filled(0x01); },
       inconsistent("query-family executor key belongs to a different prepared catalog")},
  };
  // Every case starts from a fresh family, so edits do not pile up. The expected message is
  // printed on failure to show which case it was.
  for (const Case& c : cases) {
    Family family;
    c.edit(family);
    EXPECT_EQ(test::outcome_of([&] { family.build(); }), c.expected) << c.expected.message;
  }
}

// ---------------------------------------------------------------------------------------------
// The schedule.

QueryFamilyRowGroup group(DirectExecutorRole role, std::uint32_t stage, std::uint32_t executor = 0) {
  QueryFamilyRowGroup g;
  g.role = role;
  g.stage = stage;
  g.executor = executor;
  g.family_digest = kFamily;
  // The row type has to match the role. The default branch serves closures, the one role not
  // listed.
  switch (role) {
    case kSource: g.rows = std::vector<DirectSourceRow>(1); break;
    case kContribution: g.rows = std::vector<DirectContributionRow>(1); break;
    case kFinalization: g.rows = std::vector<DirectFinalizationRow>(1); break;
    default: g.rows = std::vector<DirectClosureRow>(1); break;
  }
  return g;
}

TEST(QueryFamilySchedule, AcceptsSourcesThenStagesThenClosures) {
  EXPECT_EQ(test::outcome_of([] { validate_family_schedule({}); }), test::ok());
  // Shows what the check leaves free. Stage 2 has a finalization without a contribution, stage 3 a
  // contribution without a finalization, sources may have several executors, and closures need not
  // rise in stage: 3 comes before 1.
  const std::vector<QueryFamilyRowGroup> groups{group(kSource, 0),       group(kSource, 0, 1),
                                                group(kContribution, 1), group(kFinalization, 1),
                                                group(kFinalization, 2), group(kContribution, 3),
                                                group(kClosure, 3),      group(kClosure, 1)};
  EXPECT_EQ(test::outcome_of([&] { validate_family_schedule(groups); }), test::ok());
}

TEST(QueryFamilySchedule, RefusesGroupsOutOfOrder) {
  const test::Outcome contribution_order = inconsistent("query-family contribution stages are not topological");
  const test::Outcome finalization_order = inconsistent("query-family finalization stages are not topological");
  const test::Outcome sources_first = inconsistent("query-family sources are not the first stage-zero groups");
  const test::Outcome empty_or_duplicate = inconsistent("query-family schedule has an empty or duplicate row group");
  // The role and row type are right and only the row is missing, so emptiness alone causes the
  // refusal.
  QueryFamilyRowGroup empty = group(kContribution, 1);
  empty.rows = std::vector<DirectContributionRow>{};
  struct Case {
    std::vector<QueryFamilyRowGroup> groups;
    test::Outcome expected;
  };
  // A contribution may not follow a finalization of its own stage, even with another executor,
  // because it would change a current that is already finalized. After a closure no contribution
  // or finalization may come, not even one of a higher stage such as 2 after 1. A source must have
  // stage zero and stand before the other roles.
  const Case cases[] = {
      {{group(kContribution, 2), group(kContribution, 1)}, contribution_order},
      {{group(kContribution, 1), group(kFinalization, 1), group(kContribution, 1, 1)},
       inconsistent("query-family contribution follows finalization in one stage")},
      {{group(kClosure, 1), group(kContribution, 2)}, contribution_order},
      {{group(kClosure, 1), group(kFinalization, 2)}, finalization_order},
      {{group(kFinalization, 2), group(kFinalization, 1)}, finalization_order},
      {{group(kContribution, 1), group(kSource, 0)}, sources_first},
      {{group(kSource, 1)}, sources_first},
      {{group(kContribution, 1), group(kContribution, 1)}, empty_or_duplicate},
      {{empty}, empty_or_duplicate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { validate_family_schedule(c.groups); }), c.expected) << c.expected.message;
  }
}

// ---------------------------------------------------------------------------------------------
// Families of real traces.

const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

// Its initializer calls model(), so the fixture is complete before the catalog exists, and being
// the later of the two statics the catalog is destroyed first.
const PreparedDirectTemplateMapping& model_catalog() {
  static const PreparedDirectTemplateMapping catalog = build_catalog_template_mapping(model().prepared_catalog());
  return catalog;
}

// Merges the traces in the order given and builds the union with the same catalog, as the builder
// refuses executor keys of another one. The pointers refer into the caller's vector, which must
// stay unchanged until the merge returns.
DenseQueryFamilyRecord record_of(const std::vector<QueryLocalTrace>& traces) {
  std::vector<const QueryLocalTrace*> pointers;
  for (const QueryLocalTrace& trace : traces) pointers.push_back(&trace);
  test::MergedQueryFamily merged = test::merge_query_family_traces(pointers, model_catalog());
  return build_family_union(model_catalog(), merged.census, merged.shape, std::move(merged.table),
                            std::move(merged.closures));
}

// Four-gluon queries of several helicities and anchors, and q qbar g g.
std::vector<QueryLocalTrace> gluon_traces() {
  // The first two queries share their helicities and differ in the anchor, while the third changes
  // the helicities. That gives the merge both kinds of variation and leaves common currents to
  // share.
  const OnTheFlyProcessSeed seed = model().gluon_seed(4);
  return {test::swept_query_trace(model(), seed, {0, 0, 1, 1}, 0),
          test::swept_query_trace(model(), seed, {0, 0, 1, 1}, 3),
          test::swept_query_trace(model(), seed, {0, 1, 0, 1}, 0)};
}

std::vector<QueryLocalTrace> quark_traces() {
  const OnTheFlyProcessSeed seed = model().quark_antiquark_gluons_seed();
  return {test::swept_query_trace(model(), seed, {0, 1, 1, 0}, 0),
          test::swept_query_trace(model(), seed, {1, 0, 0, 1}, 0)};
}

// Every row group is authenticated by the executor the catalog prepared for its keys, in the
// group's role; the first contribution row into each current initializes it.
void expect_executable(const DenseQueryFamilyRecord& record) {
  // The role of each binding is taken from the catalog, not from the row group. Copying the
  // group's own role would make the later role check agree with itself whatever the group said.
  const PreparedDirectTemplateMapping& catalog = model_catalog();
  PreparedExecutorTable pool;
  for (const QueryFamilyRowGroup& group : record.row_groups) {
    for (const QueryFamilyOperationKey& operation : group.operation_keys) {
      const ResolvedPreparedOperation resolved = resolve_prepared_operation(catalog, operation.key);
      const auto role = static_cast<DirectExecutorRole>(catalog.executor_roles.at(resolved.executor));
      // An operation key can occur in several groups. emplace keeps the first binding, and a
      // repeat would resolve to the same one because the catalog is the same.
      pool.emplace(operation.key, PreparedExecutorBinding{role, resolved.executor, resolved.parent_order, false});
    }
  }
  // The walk holds a pointer to the pool, which must outlive it. The loop below ends both at the
  // last group and at the first error, so neither the error check nor the count of bound groups is
  // enough without the other.
  PreparedExecutorWalk walk{record.row_groups, &pool, std::nullopt};
  std::size_t bound = 0;
  while (next_group_prepared_executor(walk)) ++bound;
  // The message is evaluated only when the expectation fails, which is exactly when the error
  // holds a value.
  EXPECT_FALSE(walk.error.has_value()) << walk.error->message();
  EXPECT_EQ(bound, record.row_groups.size());

  // Flags are gathered over all contribution groups in record order, since rows for one current
  // may lie in several groups under different executors.
  std::map<std::uint32_t, std::vector<std::uint32_t>> flags_by_destination;
  for (const QueryFamilyRowGroup& group : record.row_groups) {
    if (const auto* rows = std::get_if<std::vector<DirectContributionRow>>(&group.rows)) {
      for (const DirectContributionRow& row : *rows) flags_by_destination[row.destination].push_back(row.flags);
    }
  }
  for (const auto& [destination, flags] : flags_by_destination) {
    EXPECT_EQ(flags.front(), 1u) << destination;
    // A second initializing row would overwrite what was already summed, and a late one would
    // leave the first row adding to old contents. Flags 1, 0, 0 pass; 1, 0, 1 fail here, and 0, 1
    // fail on the line above.
    EXPECT_EQ(std::ranges::count(flags, 1u), 1) << destination;
  }
}

TEST(QueryFamilyUnionOfTraces, GluonQueriesMakeOneExecutableFamily) {
  const std::vector<QueryLocalTrace> traces = gluon_traces();
  const DenseQueryFamilyRecord record = record_of(traces);
  expect_executable(record);
  // Three queries, each with an amplitude destination of its own, even where two of them share
  // helicities.
  EXPECT_EQ(record.amplitude_destination_count, 3u);
  for (const DirectExecutorRole role : {kSource, kContribution, kFinalization, kClosure}) {
    EXPECT_GT(std::ranges::count(record.row_groups, role, &QueryFamilyRowGroup::role), 0);
  }
  // The queries share currents: the union holds fewer components than their traces together.
  std::uint64_t trace_components = 0;
  // Summed in 64 bits, so adding the component counts of several traces does not wrap. The
  // comparison is strict: a union that merely placed the traces side by side would reach equality
  // and fail.
  for (const QueryLocalTrace& trace : traces) trace_components += trace.arena_shape.current_component_count;
  EXPECT_LT(record.component_count, trace_components);
  // Same traces, same order: the same record.
  EXPECT_EQ(record_of(traces), record);
}

TEST(QueryFamilyUnionOfTraces, QuarkQueriesTakeSwappedParents) {
  const std::vector<QueryLocalTrace> traces = quark_traces();
  const DenseQueryFamilyRecord record = record_of(traces);
  expect_executable(record);
  // One swapped operation anywhere is enough. Without it these traces would not exercise the
  // reversed parent order, and the checks above would say nothing about it.
  bool swapped = false;
  for (const QueryFamilyRowGroup& group : record.row_groups) {
    for (const QueryFamilyOperationKey& operation : group.operation_keys) {
      swapped |= operation.parent_order.is_swapped();
    }
  }
  EXPECT_TRUE(swapped);
  EXPECT_EQ(record_of(traces), record);
}

}  // namespace trindle::query_family_union_test
