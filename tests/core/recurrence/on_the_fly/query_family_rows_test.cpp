// The pieces of a query family's rows: the key order and the resolution of keys to executors, the
// family's momentum-form and exact-factor tables with their blocks, the row groups in schedule
// order with their in-group order and flags, the authentication of groups against the prepared
// executor pool, and the steps that carry a trace's rows over to the union.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "recurrence/on_the_fly/query_family_executors.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/on_the_fly/query_family_row_groups.hpp"
#include "recurrence/on_the_fly/query_family_tables.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::query_family_rows_test {

using test::hand_family_catalog;
using test::hand_family_key;
// Roles as groups and bindings carry them. The keys of the generic identity finalizer have a role
// of their own, while their groups and bindings use kFinalization.
constexpr auto kSource = DirectExecutorRole::Source;
constexpr auto kContribution = DirectExecutorRole::Contribution;
constexpr auto kFinalization = DirectExecutorRole::Finalization;
constexpr auto kClosure = DirectExecutorRole::Closure;

// A digest whose bytes are all equal, so two such digests order as their fill bytes do.
Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// The denominator applies to the real part alone: exact(1, 3) is 1/3 and exact(-2) is -2, both
// with a zero imaginary part.
ExactComplexRational exact(ExactInteger real, ExactInteger denominator = 1, ExactInteger imag = 0) {
  return {ExactRational(real, denominator), ExactRational(imag, 1)};
}

// The integrity failure with the prefix that these checks share, so the cases spell out only what
// follows it.
test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }

// Starts from a finalization key and replaces its role and catalog. The template ID stays settable
// so that the tests can show it has no effect on a generic key.
PreparedOperationKey generic_key(std::uint8_t catalog, std::uint32_t template_id = 0) {
  PreparedOperationKey key = hand_family_key(kFinalization, 0, template_id);
  key.role = kGenericIdentityFinalizerRole;
  key.catalog_digest = filled(catalog);
  return key;
}

// The family digest of every row the helpers make. Rows must repeat the digest of the group they
// are filed under, so a test that wants a mismatch overwrites it.
const Sha256Digest kFamily = filled(0xF0);

// The row belongs to stage 0 and executor 0, the one that binding 10 resolves to. The template ID
// goes into both the row and its key, so a sort by key can be read off the finished row.
FamilySourceRow source_row(std::uint32_t destination, std::uint32_t slot, std::uint32_t template_id = 0) {
  return {{slot, destination, 0, template_id, 0, 0, 0}, kFamily, 0, 0, hand_family_key(kSource, 10, template_id)};
}

// A contribution row of `current` with parents (p0, p1) and momenta (m0, m1).
FamilyContributionRow contribution_row(std::uint32_t stage, std::uint32_t executor, std::uint32_t current,
                                       std::array<std::uint32_t, 4> parents_momenta, std::uint32_t factor = 0,
                                       ParentOrder order = {}) {
  const auto [p0, p1, m0, m1] = parents_momenta;
  // The fifth column is derived from the current, 1000 for current 10, so rows of different
  // currents never share it. The binding follows the executor as in the hand-made catalog: 21
  // resolves to executor 2 and 20 to executor 1.
  return {{p0, p1, m0, m1, current * 100, factor, 0, 0},
          kFamily,
          stage,
          current,
          executor,
          hand_family_key(kContribution, executor == 2 ? 21 : 20),
          order};
}

// Files the row under executor 3, to which the catalog maps binding 30. A test that needs another
// executor must change both the row and the map key.
FamilyFinalizationRow finalization_row(std::uint32_t stage, std::uint32_t base) {
  return {{base, 4, 0, 0, 0, 0, 0}, kFamily, stage, 3, hand_family_key(kFinalization, 30)};
}

// Files the row under executor 4, to which the catalog maps binding 40.
FamilyClosureRow closure_row(std::uint32_t stage, std::uint32_t destination, std::uint32_t p0, std::uint32_t p1) {
  return {{p0, p1, 0, 0, destination, 0, 0, 4, 0, 0, 0}, kFamily, stage, 4, hand_family_key(kClosure, 40)};
}

template <typename Row>
const std::vector<Row>& rows_of(const QueryFamilyRowGroup& group) {
  // std::get throws if the group holds rows of another type, so asking for the wrong role fails
  // the test at once.
  return std::get<std::vector<Row>>(group.rows);
}

// ---------------------------------------------------------------------------------------------
// Keys and executors.

TEST(QueryFamilyKeys, OrderFieldByFieldWithGenericKeysLast) {
  // Generic keys follow every other key, whatever their catalogs, and compare by catalog alone.
  PreparedOperationKey late = hand_family_key(kClosure, 40);
  // The largest catalog digest there is. The key still precedes a generic key of catalog 0x01, so
  // being generic is decided before the catalogs are compared.
  late.catalog_digest = filled(0xFF);
  EXPECT_TRUE(prepared_operation_key_order(late, generic_key(0x01)) < 0);
  EXPECT_TRUE(prepared_operation_key_order(generic_key(0x01, 7), generic_key(0x01, 9)) == 0);
  EXPECT_TRUE(prepared_operation_key_order(generic_key(0x01), generic_key(0x02)) < 0);

  // Each field decides before the ones after it.
  const PreparedOperationKey base = hand_family_key(kContribution, 20, 5);
  // `lower` makes key a smaller in the named field, and the second function changes the field
  // after it in key b. In the catalog, operation and template digest cases that change makes b
  // smaller, so an order that looked at the later field first would put b ahead of a. The binding
  // digest is the last field and has nothing after it to change.
  struct Case {
    const char* field;
    void (*lower)(PreparedOperationKey&);
    void (*higher_later_field)(PreparedOperationKey&);
  };
  const Case cases[] = {
      {"catalog", [](PreparedOperationKey& k) { k.catalog_digest[31] = 0; },
       [](PreparedOperationKey& k) { k.role = kSource; }},
      {"role", [](PreparedOperationKey& k) { k.role = kSource; }, [](PreparedOperationKey& k) { k.operation = 9; }},
      {"operation", [](PreparedOperationKey& k) { k.operation = 0; },
       [](PreparedOperationKey& k) { k.template_id = 0; }},
      {"template", [](PreparedOperationKey& k) { k.template_id = 4; },
       [](PreparedOperationKey& k) { k.template_digest = filled(0xFF); }},
      {"template digest", [](PreparedOperationKey& k) { k.template_digest[0] = 0; },
       [](PreparedOperationKey& k) { k.evaluator_binding = 0; }},
      {"binding", [](PreparedOperationKey& k) { k.evaluator_binding = 19; },
       [](PreparedOperationKey& k) { k.evaluator_digest = filled(0xFF); }},
      {"binding digest", [](PreparedOperationKey& k) { k.evaluator_digest[0] = 0; }, [](PreparedOperationKey&) {}},
  };
  for (const Case& c : cases) {
    PreparedOperationKey a = base;
    c.lower(a);
    PreparedOperationKey b = base;
    c.higher_later_field(b);
    EXPECT_TRUE(prepared_operation_key_order(a, b) < 0) << c.field;
    // The reverse comparison must agree, since sorting and map lookup need a consistent order.
    EXPECT_TRUE(prepared_operation_key_order(b, a) > 0) << c.field;
  }
}

TEST(QueryFamilyKeys, ResolveEveryRoleThroughTheCatalogsMappings) {
  const PreparedDirectTemplateMapping catalog = hand_family_catalog();
  struct Case {
    PreparedOperationKey key;
    ResolvedPreparedOperation resolved;
  };
  // Binding 21 is the one mapping that takes its parents swapped, {1, 0}. The generic key resolves
  // to executor 5 although its template ID is 3, because only its catalog matters.
  const Case cases[] = {
      {hand_family_key(kSource, 10), {0, {0, 1}}},       {hand_family_key(kContribution, 20), {1, {0, 1}}},
      {hand_family_key(kContribution, 21), {2, {1, 0}}}, {hand_family_key(kFinalization, 30), {3, {0, 1}}},
      {hand_family_key(kClosure, 40), {4, {0, 1}}},      {generic_key(0xCA, 3), {5, {0, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_prepared_operation(catalog, c.key), c.resolved);
    // The lookup that returns only the executor must agree with the full resolution.
    EXPECT_EQ(prepared_operation_executor(catalog, c.key), c.resolved.executor);
  }
}

TEST(QueryFamilyKeys, RefuseKeysOfOtherCatalogsBeforeAnyMappingSearch) {
  const PreparedDirectTemplateMapping with = hand_family_catalog();
  const PreparedDirectTemplateMapping without = hand_family_catalog(false);
  PreparedOperationKey foreign = hand_family_key(kSource, 10);
  foreign.catalog_digest = filled(0x01);
  const test::Outcome other_catalog = inconsistent("query-family executor key belongs to a different prepared catalog");
  const test::Outcome no_generic = test::invalid_argument(
      "recurrence direct lowering: prepared direct-template catalog has no generic identity-finalizer binding");
  struct Case {
    const PreparedDirectTemplateMapping* catalog;
    PreparedOperationKey key;
    test::Outcome expected;
  };
  // The second case has two faults, a foreign catalog digest and a catalog without a generic
  // binding. Its expected message shows that the digest is checked first. Binding 99 does not
  // exist at all, whereas binding 20 exists but belongs to contributions, and the two get
  // different messages.
  const Case cases[] = {
      {&with, foreign, other_catalog},
      {&without, generic_key(0x01), other_catalog},
      {&without, generic_key(0xCA), no_generic},
      {&with, hand_family_key(kContribution, 99),
       test::invalid_argument(
           "recurrence direct lowering: prepared direct-template catalog has no Contribution mapping for evaluator "
           "binding 99")},
      {&with, hand_family_key(kSource, 20),
       test::invalid_argument("recurrence direct lowering: prepared direct-template mapping for evaluator binding 20 "
                              "has a role mismatch; expected Source")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { resolve_prepared_operation(*c.catalog, c.key); }), c.expected);
    EXPECT_EQ(test::outcome_of([&] { prepared_operation_executor(*c.catalog, c.key); }), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Tables.

TEST(QueryFamilyTables, EqualFormsAndFactorsShareTheirFirstID) {
  QueryFamilyMomentumForms forms;
  const MomentumForm p0{{0, 1}};
  const MomentumForm p0_minus_p1{{0, 1}, {1, -1}};
  // IDs count up in the order of first sight and not by the value of the form. Interning the same
  // form again returns its ID and leaves the table as it was.
  EXPECT_EQ(intern_momentum_form(forms, p0_minus_p1), 0u);
  EXPECT_EQ(intern_momentum_form(forms, p0), 1u);
  EXPECT_EQ(intern_momentum_form(forms, p0_minus_p1), 0u);
  EXPECT_EQ(forms.forms, (std::vector<MomentumForm>{p0_minus_p1, p0}));

  ExactFactorTable factors;
  EXPECT_EQ(intern_family_exact_factor(factors, exact(1, 3)), 0u);
  EXPECT_EQ(intern_family_exact_factor(factors, exact(-2)), 1u);
  EXPECT_EQ(intern_family_exact_factor(factors, exact(1, 3)), 0u);
  EXPECT_EQ(factors.values.size(), 2u);
}

TEST(QueryFamilyTables, BlocksTakeWholeRunsAndShareEqualRuns) {
  ExactFactorTable factors;
  // Finds whole runs by their contents, apart from the lookup of single factors in `factors`. This
  // is why a factor's own ID and the start of a block holding it can differ.
  ExactFactorBlockIndex blocks;
  ASSERT_EQ(intern_family_exact_factor(factors, exact(7)), 0u);
  // A one-factor block whose factor has an ID is appended again; the factor keeps its ID.
  EXPECT_EQ(intern_exact_factor_block(blocks, factors, std::vector{exact(7)}), 1u);
  EXPECT_EQ(factors.values.size(), 2u);
  EXPECT_EQ(intern_family_exact_factor(factors, exact(7)), 0u);
  // A factor first seen in a block keeps the block entry's ID.
  EXPECT_EQ(intern_exact_factor_block(blocks, factors, std::vector{exact(5), exact(6)}), 2u);
  EXPECT_EQ(intern_family_exact_factor(factors, exact(6)), 3u);
  // An equal block returns the earlier start and appends nothing.
  EXPECT_EQ(intern_exact_factor_block(blocks, factors, std::vector{exact(5), exact(6)}), 2u);
  // The second 7 is the price of contiguous blocks: a block is addressed by its start alone, so
  // its factors must lie next to each other in the table.
  EXPECT_EQ(factors.values, (std::vector{exact(7), exact(7), exact(5), exact(6)}));
  // An empty run has no entry that a start could point at, so it is refused.
  EXPECT_EQ(test::outcome_of([&] { intern_exact_factor_block(blocks, factors, {}); }),
            inconsistent("query-family exact-factor block is empty"));
}

TEST(QueryFamilyTables, BlockStartsStayWithinU32) {
  // Held in 64 bits so that kMax + 1 below is a real value and does not wrap to 0.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The limit is on start plus length. From kMax - 2, two factors end exactly at kMax and are
  // accepted, while three would end at kMax + 1.
  EXPECT_EQ(exact_factor_block_start(kMax - 2, 2), kMax - 2);
  EXPECT_EQ(test::outcome_of([&] { exact_factor_block_start(kMax - 2, 3); }),
            test::invalid_argument("on-the-fly recurrence: query-family exact-factor block exceeds u32"));
  // A start beyond u32 is refused with its own message, so the test can tell it from a block that
  // is too long.
  EXPECT_EQ(test::outcome_of([&] { exact_factor_block_start(kMax + 1, 1); }),
            test::invalid_argument("on-the-fly recurrence: query-family exact-factor block start exceeds u32"));
}

// ---------------------------------------------------------------------------------------------
// Row groups.

TEST(QueryFamilyRowGroups, SharedContributionRowsPrecedeAndFirstRowsPerCurrentInitialize) {
  // Contributions are filed by stage, then by family digest and executor. Each inner entry becomes
  // one row group.
  FamilyRowMaps maps;
  // In group (stage 1, executor 1): two rows share selector domain, parents and momenta; a third,
  // with the smaller parent 0, shares nothing and so comes last.
  maps.contributions[1][{kFamily, 1}] = {contribution_row(1, 1, 10, {5, 6, 0, 0}, 1),
                                         contribution_row(1, 1, 11, {1, 2, 0, 0}),
                                         contribution_row(1, 1, 10, {5, 6, 0, 0}, 0)};
  maps.contributions[1][{kFamily, 2}] = {contribution_row(1, 2, 10, {7, 8, 0, 0}),
                                         contribution_row(1, 2, 12, {7, 9, 0, 0})};
  maps.contributions[2][{kFamily, 1}] = {contribution_row(2, 1, 12, {3, 4, 0, 0})};
  const std::vector<QueryFamilyRowGroup> groups = build_family_row_groups(std::move(maps));
  ASSERT_EQ(groups.size(), 3u);

  const auto& first = rows_of<DirectContributionRow>(groups[0]);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ((std::array{first[0].parent0, first[1].parent0, first[2].parent0}), (std::array{5u, 5u, 1u}));
  // The sharing rows were entered with factors 1 and 0 and come out as 0 and 1, so the result does
  // not depend on the order in which rows arrived.
  EXPECT_EQ((std::array{first[0].exact_factor, first[1].exact_factor}), (std::array{0u, 1u}));
  // Current 10 starts in the first group, 11 too; 10 is added to in the second group of the stage,
  // 12 starts there and is added to in stage 2.
  EXPECT_EQ((std::array{first[0].flags, first[1].flags, first[2].flags}), (std::array{1u, 0u, 1u}));
  const auto& second = rows_of<DirectContributionRow>(groups[1]);
  // Which currents have started is remembered from one group to the next. Were it reset for each
  // group, current 10 would be initialized again here and lose the sum from the first group.
  EXPECT_EQ((std::array{second[0].flags, second[1].flags}), (std::array{0u, 1u}));
  EXPECT_EQ(rows_of<DirectContributionRow>(groups[2])[0].flags, 0u);
}

TEST(QueryFamilyRowGroups, ComeOutInScheduleOrder) {
  // The maps are filled roughly backwards, so the expected schedule cannot come from insertion
  // order.
  FamilyRowMaps maps;
  maps.closures[3][{kFamily, 4}] = {closure_row(3, 0, 1, 2)};
  maps.contributions[3][{kFamily, 1}] = {contribution_row(3, 1, 7, {1, 2, 0, 0})};
  maps.finalizations[2][{kFamily, 3}] = {finalization_row(2, 40)};
  maps.finalizations[1][{kFamily, 3}] = {finalization_row(1, 20)};
  maps.contributions[1][{kFamily, 1}] = {contribution_row(1, 1, 5, {1, 2, 0, 0})};
  maps.sources[{kFamily, 0}] = {source_row(4, 1), source_row(0, 0)};
  const std::vector<QueryFamilyRowGroup> groups = build_family_row_groups(std::move(maps));
  std::vector<std::pair<DirectExecutorRole, std::uint32_t>> schedule;
  for (const QueryFamilyRowGroup& group : groups) schedule.emplace_back(group.role, group.stage);
  // Sources come first. Within a stage, contributions precede finalizations, as in stage 1, and
  // closures, as in stage 3. A stage without rows of some role gets no group for it, so stage 2
  // has only its finalization.
  EXPECT_EQ(schedule, (std::vector<std::pair<DirectExecutorRole, std::uint32_t>>{
                          {kSource, 0}, {kContribution, 1}, {kFinalization, 1}, {kFinalization, 2}, {kContribution, 3},
                          {kClosure, 3}}));
  // The source with destination 4 was entered first, yet the row with destination 0 leads the
  // group.
  EXPECT_EQ(rows_of<DirectSourceRow>(groups[0])[0].destination, 0u);
  EXPECT_EQ(groups[0].executor, 0u);
  EXPECT_EQ(groups[0].family_digest, kFamily);
}

TEST(QueryFamilyRowGroups, SortRowsAndListEachKeyAndParentOrderOnce) {
  FamilyRowMaps maps;
  // The arguments are destination, slot and template. Two rows agree on destination 3 and slot 0,
  // so only their templates 9 and 1 can order them.
  maps.sources[{kFamily, 0}] = {source_row(3, 1, 2), source_row(3, 0, 9), source_row(3, 0, 1), source_row(1, 5)};
  const ParentOrder swapped{1, 0};
  // All three rows have the same key and differ only in parent order. The swapped order comes
  // first and again last, which tests both the sorting and the removal of duplicates.
  maps.contributions[1][{kFamily, 2}] = {contribution_row(1, 2, 5, {1, 2, 0, 0}, 0, swapped),
                                         contribution_row(1, 2, 6, {3, 4, 0, 0}),
                                         contribution_row(1, 2, 7, {5, 6, 0, 0}, 0, swapped)};
  maps.finalizations[1][{kFamily, 3}] = {finalization_row(1, 8), finalization_row(1, 4)};
  maps.closures[1][{kFamily, 4}] = {closure_row(1, 1, 0, 2), closure_row(1, 0, 3, 1), closure_row(1, 0, 2, 9)};
  const std::vector<QueryFamilyRowGroup> groups = build_family_row_groups(std::move(maps));
  ASSERT_EQ(groups.size(), 4u);

  // By destination, slot, then key (here its template).
  std::vector<std::array<std::uint32_t, 3>> sources;
  for (const DirectSourceRow& row : rows_of<DirectSourceRow>(groups[0])) {
    sources.push_back({row.destination, row.external_slot, row.template_index});
  }
  EXPECT_EQ(sources, (std::vector<std::array<std::uint32_t, 3>>{{1, 5, 0}, {3, 0, 1}, {3, 0, 9}, {3, 1, 2}}));
  // The row that sorts first, with destination 1 and template 0, also has the smallest key of the
  // group, and that key represents it.
  EXPECT_EQ(groups[0].representative_key, hand_family_key(kSource, 10, 0));
  // The four rows have four different templates, hence four different keys.
  EXPECT_EQ(groups[0].operation_keys.size(), 4u);

  const std::vector<QueryFamilyOperationKey>& keys = groups[1].operation_keys;
  // Three rows leave two entries, because an entry is a key together with a parent order. Merging
  // them by key alone would lose one of the two orders that the rows use.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].parent_order, (ParentOrder{0, 1}));
  EXPECT_EQ(keys[1].parent_order, swapped);
  EXPECT_EQ(groups[1].representative_key, hand_family_key(kContribution, 21));

  EXPECT_EQ(rows_of<DirectFinalizationRow>(groups[2])[0].component_base, 4u);
  std::vector<std::array<std::uint32_t, 3>> closures;
  for (const DirectClosureRow& row : rows_of<DirectClosureRow>(groups[3])) {
    closures.push_back({row.destination, row.parent0, row.parent1});
  }
  // Destination decides first, then parent 0, then parent 1. So {0, 2, 9} precedes {0, 3, 1}
  // although its second parent is larger.
  EXPECT_EQ(closures, (std::vector<std::array<std::uint32_t, 3>>{{0, 2, 9}, {0, 3, 1}, {1, 0, 2}}));
}

TEST(QueryFamilyRowGroups, RefuseEmptyGroupsAndRowsOfAnotherGroupKey) {
  struct Case {
    void (*fill)(FamilyRowMaps&);
    test::Outcome expected;
  };
  // The map key states the stage, family digest and executor of a group, and every row must repeat
  // them. Each case leaves a group empty or makes one of the three disagree. Sources have no stage
  // in their map, so a source row must be at stage 0.
  const Case cases[] = {
      {[](FamilyRowMaps& m) { m.sources[{kFamily, 0}] = {}; }, inconsistent("query-family source group is empty")},
      {[](FamilyRowMaps& m) {
         FamilySourceRow row = source_row(0, 0);
         row.stage = 1;
         m.sources[{kFamily, 0}] = {row};
       },
       inconsistent("query-family source group key is inconsistent")},
      {[](FamilyRowMaps& m) {
         FamilySourceRow row = source_row(0, 0);
         row.executor = 1;
         m.sources[{kFamily, 0}] = {row};
       },
       inconsistent("query-family source group key is inconsistent")},
      {[](FamilyRowMaps& m) { m.contributions[1][{kFamily, 1}] = {}; },
       inconsistent("query-family contribution group is empty")},
      {[](FamilyRowMaps& m) { m.contributions[1][{kFamily, 1}] = {contribution_row(2, 1, 5, {1, 2, 0, 0})}; },
       inconsistent("query-family contribution group key is inconsistent")},
      {[](FamilyRowMaps& m) {
         FamilyContributionRow row = contribution_row(1, 1, 5, {1, 2, 0, 0});
         row.family_digest = filled(0x01);
         m.contributions[1][{kFamily, 1}] = {row};
       },
       inconsistent("query-family contribution group key is inconsistent")},
      {[](FamilyRowMaps& m) { m.finalizations[1][{kFamily, 3}] = {}; },
       inconsistent("query-family finalization group is empty")},
      {[](FamilyRowMaps& m) { m.finalizations[1][{kFamily, 3}] = {finalization_row(2, 0)}; },
       inconsistent("query-family finalization group key is inconsistent")},
      {[](FamilyRowMaps& m) { m.closures[1][{kFamily, 4}] = {}; }, inconsistent("query-family closure group is empty")},
      {[](FamilyRowMaps& m) { m.closures[1][{kFamily, 3}] = {closure_row(1, 0, 1, 2)}; },
       inconsistent("query-family closure group key is inconsistent")},
  };
  for (const Case& c : cases) {
    // Fresh maps for each case, because building the groups takes them over.
    FamilyRowMaps maps;
    c.fill(maps);
    EXPECT_EQ(test::outcome_of([&] { build_family_row_groups(std::move(maps)); }), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Executor bindings.

// A source group, a contribution group whose executor takes its parents swapped, and a group of
// the generic identity finalizer; and a pool that prepared each of their keys.
struct BoundFamily {
  // In schedule order: groups[0] is the source, groups[1] the contribution and groups[2] the
  // generic finalization. The tests below rely on these positions.
  std::vector<QueryFamilyRowGroup> groups;
  // Maps an operation key either to its prepared binding or to the error that its preparation
  // gave.
  PreparedExecutorTable pool;

  BoundFamily() {
    FamilyRowMaps maps;
    maps.sources[{kFamily, 0}] = {source_row(0, 0)};
    maps.contributions[1][{kFamily, 2}] = {contribution_row(1, 2, 5, {0, 4, 0, 0}, 0, {1, 0})};
    FamilyFinalizationRow generic = finalization_row(1, 8);
    // finalization_row() files its row under executor 3. The generic finalizer is executor 5, and
    // the row must match the map key below or the groups would be refused.
    generic.executor = 5;
    generic.key = generic_key(0xCA, 7);
    maps.finalizations[1][{kFamily, 5}] = {generic};
    groups = build_family_row_groups(std::move(maps));
    pool.emplace(hand_family_key(kSource, 10), PreparedExecutorBinding{kSource, 0, {0, 1}, true});
    pool.emplace(hand_family_key(kContribution, 21), PreparedExecutorBinding{kContribution, 2, {1, 0}, true});
    // The pool's generic entry answers every generic key of its catalog.
    pool.emplace(generic_key(0xCA, 0), PreparedExecutorBinding{kFinalization, 5, {0, 1}, true});
  }

  // Gives the prepared binding of `key` for editing. It throws if the pool lacks the key or holds
  // an error for it.
  PreparedExecutorBinding& entry(const PreparedOperationKey& key) {
    return std::get<PreparedExecutorBinding>(pool.at(key));
  }
};

TEST(QueryFamilyExecutors, BindEveryGroupToItsAuthenticatedExecutor) {
  BoundFamily family;
  // Changed for one entry only, to show that the flag reaches the caller from the pool and is not
  // a fixed value.
  family.entry(hand_family_key(kSource, 10)).single_point = false;
  // The walk keeps a pointer to the pool, so `family` must outlive it.
  PreparedExecutorWalk walk{family.groups, &family.pool, std::nullopt};
  std::vector<std::pair<std::uint32_t, bool>> bound;
  // An empty result means either that the groups have run out or that one has failed. Only
  // walk.error tells the two apart, so it is checked after the loop.
  while (const std::optional<PreparedExecutorBinding> binding = next_group_prepared_executor(walk)) {
    bound.emplace_back(binding->executor, binding->single_point);
  }
  EXPECT_FALSE(walk.error.has_value());
  // The bindings come in group order. The generic group gets executor 5 although its key has
  // template 7 and the pool's entry template 0, since generic keys are equal when their catalogs
  // are.
  EXPECT_EQ(bound, (std::vector<std::pair<std::uint32_t, bool>>{{0, false}, {2, true}, {5, true}}));
}

TEST(QueryFamilyExecutors, AWalkEndsAtTheFirstGroupThatDoesNotAuthenticate) {
  // The rows were built for one role, executor and parent order. If the pool's binding differs in
  // any of these, the finished rows no longer fit it, and all three cases give this same error.
  const test::Outcome changed =
      inconsistent("query-family prepared executor binding changed after row materialization");
  struct Case {
    void (*edit)(BoundFamily&);
    test::Outcome expected;
  };
  // Every edit concerns the contribution, which is groups[1], so the source group before it still
  // binds. The first case removes the entry, and the second replaces it with a preparation error
  // that must come through with its own kind and message.
  const Case cases[] = {
      {[](BoundFamily& f) { f.pool.erase(hand_family_key(kContribution, 21)); },
       test::integrity("on-the-fly operation has no exact authenticated prepared executor")},
      {[](BoundFamily& f) {
         f.pool.insert_or_assign(hand_family_key(kContribution, 21), TrindleError::evaluation("preparation failed"));
       },
       test::failure(ErrorKind::Evaluation, "preparation failed")},
      {[](BoundFamily& f) { f.entry(hand_family_key(kContribution, 21)).parent_order = {0, 1}; }, changed},
      {[](BoundFamily& f) { f.entry(hand_family_key(kContribution, 21)).executor = 1; }, changed},
      {[](BoundFamily& f) { f.entry(hand_family_key(kContribution, 21)).role = kFinalization; }, changed},
      {[](BoundFamily& f) {
         // A representative outside the group's key list.
         f.groups[1].representative_key = hand_family_key(kContribution, 20);
         // Binding 20 is validly prepared, but for executor 1, while the group runs on executor 2.
         // The listed keys still authenticate, so only the separate check of the representative
         // can catch this.
         f.pool.emplace(hand_family_key(kContribution, 20), PreparedExecutorBinding{kContribution, 1, {0, 1}, true});
       },
       inconsistent("query-family representative executor differs from its row group")},
  };
  for (const Case& c : cases) {
    BoundFamily family;
    c.edit(family);
    PreparedExecutorWalk walk{family.groups, &family.pool, std::nullopt};
    // The source group is untouched by the edits, so the first step succeeds and the second is the
    // one that fails.
    ASSERT_TRUE(next_group_prepared_executor(walk).has_value());
    EXPECT_FALSE(next_group_prepared_executor(walk).has_value());
    ASSERT_TRUE(walk.error.has_value());
    EXPECT_EQ(test::failure(walk.error->kind(), walk.error->message()), c.expected);
    // A failure also drops the remaining groups. Calling again therefore gives nothing, and the
    // walk cannot skip the bad group and bind the one after it.
    EXPECT_TRUE(walk.groups.empty());
    EXPECT_FALSE(next_group_prepared_executor(walk).has_value());
  }
}

// ---------------------------------------------------------------------------------------------
// From a trace's rows to the union.

TEST(QueryFamilyTraceRows, LookUpBasesAndFormsUnderTheCallersLabel) {
  // Pairs of a current and its component base, in ascending order of current.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> bases{{2, 3}, {4, 1}, {9, 0}};
  EXPECT_EQ(lookup_component_base(bases, 4, "source destination"), 1u);
  // A base of 0 is an ordinary result and must not be taken for a missing current.
  EXPECT_EQ(lookup_component_base(bases, 9, "source destination"), 0u);
  // One current below the first entry, one between two entries and one past the last, so that a
  // search ending at either edge or in a gap is covered.
  for (const std::uint32_t absent : {1u, 5u, 10u}) {
    EXPECT_EQ(test::outcome_of([&] { lookup_component_base(bases, absent, "closure parent 1"); }),
              inconsistent("closure parent 1 current component base is absent"))
        << absent;
  }
  const std::vector<MomentumForm> forms{{{0, 1}}};
  EXPECT_EQ(clone_momentum_form(forms, 0, "source"), forms[0]);
  // Form IDs are positions in the list, so with one form ID 1 is already past the end. The label
  // given by the caller opens the message and shows which kind of row asked.
  EXPECT_EQ(test::outcome_of([&] { clone_momentum_form(forms, 1, "finalization"); }),
            inconsistent("finalization momentum form is absent"));

  // One below the limit: the first count reaches the largest u32 value and is accepted, and the
  // next is refused instead of wrapping to 0.
  std::uint32_t rows = std::numeric_limits<std::uint32_t>::max() - 1;
  count_dynamic_contribution_row(rows);
  EXPECT_EQ(rows, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(test::outcome_of([&] { count_dynamic_contribution_row(rows); }),
            test::invalid_argument("on-the-fly recurrence: dynamic contribution rows exceeds u32"));
}

TEST(QueryFamilyTraceRows, ColdIdentitiesTakeTheirParentsUnionIDs) {
  // Everything except the parents is fixed, so two results are equal exactly when their parent
  // lists are.
  const auto columns = [](std::vector<std::uint32_t> parents) {
    return ContributionParentColumns::create(3, std::move(parents), {7, 8}, {{{0, 1}}, {{1, 1}, {2, 1}}}, 9, 2, 1, 0,
                                             filled(0x33), 0xFFFFFFFF);
  };
  // The parents appear twice, in the columns as {0, 2} and as the left and right parent 0 and 2.
  // The two must agree before the IDs are replaced.
  const ConstructedContribution cold{exact(2), columns({0, 2}), 0, 2, 3};
  const std::vector<std::uint32_t> union_ids{5, 6, 7};
  // The local parent ID is the index into the union IDs: parent 0 becomes 5 and parent 2 becomes
  // 7. The other columns stay unchanged.
  EXPECT_EQ(cold_contribution_identity(cold, union_ids), columns({5, 7}));

  ConstructedContribution crossed = cold;
  // Only the separate parent fields are swapped, and the columns still say {0, 2}. Such a
  // contribution is refused and not silently reordered.
  crossed.left_parent = 2;
  crossed.right_parent = 0;
  EXPECT_EQ(test::outcome_of([&] { cold_contribution_identity(crossed, union_ids); }),
            inconsistent("cold contribution identity does not retain its local parent IDs"));
  // Local parent 2 needs a third entry, but the list ends after index 1.
  EXPECT_EQ(test::outcome_of([&] { cold_contribution_identity(cold, std::vector<std::uint32_t>{5, 6}); }),
            inconsistent("contribution parent current is absent"));
}

}  // namespace trindle::query_family_rows_test
