/*
 * Pins how a physics record becomes resolved metadata with normalized group weights, and how a
 * physics cell obtains such a record. The build tests edit a fresh fixture record, run the build
 * and compare weights, lookup tables or the exact error. The cell tests feed a payload or an
 * on-the-fly source through counting services, which show how often it was read, checked and
 * remapped. A payload is read, parsed, validated, checked against its process and, for an alias,
 * remapped; a synthesized record skips the read but is still validated and checked.
 */
#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "physics/physics_fixture.hpp"
#include "physics/resolved_fixture.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

// Weights on each axis sum to one, and a member's weight is the product of its two axis weights,
// so a group's members also sum to one: here 4 × 0.125 + 2 × 0.25. Exact comparison of doubles
// works because these values are powers of two.
TEST(ResolvedMetadataBuild, NormalizesGroupWeights) {
  const auto metadata = build_resolved_physics_metadata(test::resolvable_physics());

  // Two helicities of coefficient 2 and colours of raw weights 1, 1, 2.
  const ResolvedReductionGroup* group = metadata->resolved_group(7);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->helicity_positions, (std::vector<std::uint64_t>{0, 3}));
  // One flag per helicity of the record, not per entry of the group.
  EXPECT_EQ(group->helicity_mask, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(group->helicity_weights, (std::vector<PositionWeight>{{0, 0.5}, {3, 0.5}}));
  // Entries follow the order in which the group lists its flows (flow-1, flow-3, flow-2), so
  // position 2 comes before position 1. The raw sum is 1 + 1 + 2 = 4.
  EXPECT_EQ(group->color_weights, (std::vector<PositionWeight>{{0, 0.25}, {2, 0.25}, {1, 0.5}}));
  // Helicity varies slowest and colour fastest, each in the group's listed order. For {0, 1} the
  // weight is 0.5 × 0.5 = 0.25.
  EXPECT_EQ(group->members, (std::vector<ReductionMember>{{0, 0, 0.125},
                                                          {0, 2, 0.125},
                                                          {0, 1, 0.25},
                                                          {3, 0, 0.125},
                                                          {3, 2, 0.125},
                                                          {3, 1, 0.25}}));

  // Both lookups take the number parsed from the group id. The raw factors of this group are 0.5
  // and 2, yet its single member normalizes to 1.0.
  ASSERT_NE(metadata->reduction_group(12), nullptr);
  EXPECT_EQ(metadata->reduction_group(12)->id, "b:12");
  EXPECT_EQ(metadata->resolved_group(12)->members, (std::vector<ReductionMember>{{1, 1, 1.0}}));
  EXPECT_EQ(metadata->reduction_group(8), nullptr);
  // The sign is part of the key: 7 exists, -7 does not, and a miss gives a null pointer.
  EXPECT_EQ(metadata->resolved_group(-7), nullptr);

  std::vector<std::int64_t> keys;
  for (const auto& [key, unused] : metadata->groups_by_evaluator_id) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::int64_t>{7, 12}));
}

// The colour side shrinks to position 0 with weight 1.0, so each member weight equals its helicity
// weight, 2 / (2 + 2) = 0.5.
TEST(ResolvedMetadataBuild, ContractedColourGroupsCarryTheHelicityWeights) {
  ProcessPhysics physics = test::contracted_physics(test::resolvable_physics());
  const auto metadata = build_resolved_physics_metadata(std::move(physics));
  const ResolvedReductionGroup* group = metadata->resolved_group(7);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->color_weights, (std::vector<PositionWeight>{{0, 1.0}}));
  EXPECT_EQ(group->members, (std::vector<ReductionMember>{{0, 0, 0.5}, {3, 0, 0.5}}));
}

TEST(ResolvedMetadataBuild, LookupTablesAndMembers) {
  const auto metadata = build_resolved_physics_metadata(test::resolvable_physics());
  // Positions index the record's own lists. The two id spaces are separate, so a flow id asked of
  // the helicity table gives no value, and the reverse.
  EXPECT_EQ(metadata->helicity_position("h3"), 3u);
  EXPECT_EQ(metadata->helicity_position("flow-1"), std::nullopt);
  EXPECT_EQ(metadata->color_position("flow-3"), 2u);
  EXPECT_EQ(metadata->color_position("h0"), std::nullopt);

  // h2 is a structural zero onto h0: in no member list, not even its representative's.
  using Positions = std::vector<std::uint64_t>;
  const auto members = [&](std::uint64_t r) {
    const auto span = metadata->members_of(r);
    return Positions(span.begin(), span.end());
  };
  // h1 maps onto h0, so representative 0 lists itself and 1. Position 1 represents nothing and
  // gets an empty list rather than an error.
  EXPECT_EQ(members(0), (Positions{0, 1}));
  EXPECT_EQ(members(1), Positions{});
  EXPECT_EQ(members(2), Positions{});
  EXPECT_EQ(members(3), Positions{3});
  EXPECT_EQ(metadata->physics, test::resolvable_physics());
}

// Equal input still gets a new identity, so the number tells builds apart, not contents. The step
// of exactly one assumes no other build between these two.
TEST(ResolvedMetadataBuild, IdentitiesIncreaseByOne) {
  const auto first = build_resolved_physics_metadata(test::resolvable_physics());
  const auto second = build_resolved_physics_metadata(test::resolvable_physics());
  EXPECT_GE(first->identity, 1u);
  EXPECT_EQ(second->identity, first->identity + 1);
}

// Each case edits its own fixture record. Where the expected message names a resolved group, the
// edited record has to get through validation and id parsing first, or an earlier error would hide
// the one under test.
TEST(ResolvedMetadataBuild, Failures) {
  struct Case {
    const char* name;
    std::function<void(ProcessPhysics&)> edit;
    Outcome expected;
  };
  // Replaces the whole list, so the fixture's own groups cannot influence a case.
  const auto groups = [](ProcessPhysics& p, std::vector<ReductionGroup> g) { p.reduction.groups = std::move(g); };
  const std::vector<Case> cases = {
      {"validation first", [](ProcessPhysics& p) { p.kind = "other"; },
       {"Compatibility",
        "unsupported runtime physics kind \"other\" schema 1; regenerate the artifact with VelMorra 0.1 or newer"}},
      {"no numeric id", [&](ProcessPhysics& p) { groups(p, {{"group", "h0", "flow-1", {"h0"}, {"flow-1"}}}); },
       test::artifact("reduction group id group does not contain the evaluator's numeric group id")},
      {"empty tail", [&](ProcessPhysics& p) { groups(p, {{"group:", "h0", "flow-1", {"h0"}, {"flow-1"}}}); },
       test::artifact("reduction group id group: does not contain the evaluator's numeric group id")},
      {"duplicate evaluator id",
       [&](ProcessPhysics& p) {
         // The two ids differ as strings but both parse to 5, so distinct strings are not enough
         // for distinct keys.
         groups(p, {{"g:5", "h0", "flow-1", {"h0"}, {"flow-1"}}, {"5", "h3", "flow-1", {"h3"}, {"flow-1"}}});
       },
       test::artifact("resolved reduction groups map to duplicate evaluator id 5")},
      {"coefficients one ulp apart",
       [&](ProcessPhysics& p) {
         // Helicity weights must agree exactly, with no tolerance: the second literal is the next
         // double above 0.5.
         p.helicities[0].coefficient = 0.5;
         p.helicities[3].coefficient = 0.5000000000000001;
         groups(p, {{"1", "h0", "flow-1", {"h0", "h3"}, {"flow-1"}}});
       },
       test::artifact("resolved reduction group 1 has inconsistent helicity weights")},
      {"structural zero only",
       [&](ProcessPhysics& p) { groups(p, {{"1", "h2", "flow-1", {"h2"}, {"flow-1"}}}); },
       test::artifact("resolved reduction group 1 has no positive helicity weight")},
      {"zero colour weight",
       [&](ProcessPhysics& p) {
         // Position 2 is flow-3, which the resolvable fixture appends. std::get would throw if
         // that component were not an LC flow.
         std::get<LcColorFlow>(p.color_components[2]).coefficient = 0.0;
         groups(p, {{"1", "h0", "flow-3", {"h0"}, {"flow-3"}}});
       },
       test::artifact("resolved reduction group 1 has no positive color weight")},
      {"member weights overflow",
       [&](ProcessPhysics& p) {
         // Each factor alone is finite and positive, so the checks on single axes pass. Their
         // product, 1e600, exceeds the largest double, about 1.8e308, and becomes infinite, which
         // the member check has to reject.
         p.helicities[0].coefficient = 1e300;
         p.helicities[1].coefficient = 1e300;
         std::get<LcColorFlow>(p.color_components[2]).coefficient = 1e300;
         groups(p, {{"1", "h0", "flow-3", {"h0"}, {"flow-3"}}});
       },
       test::artifact("resolved reduction group 1 has no positive member weight")},
  };
  for (const Case& c : cases) {
    ProcessPhysics physics = test::resolvable_physics();
    c.edit(physics);
    EXPECT_EQ(outcome_of([&] { build_resolved_physics_metadata(std::move(physics)); }), c.expected) << c.name;
  }
}

// The number is what follows the last colon, or the whole id if there is none, so "x:y:+40" gives
// 40 and "1:2" gives 2. One leading sign is accepted and the rest must be digits to the end.
// Overflow gives no value instead of wrapping: 9223372036854775808 is one above the maximum, while
// with a minus sign it is exactly the minimum.
TEST(ResolvedMetadataBuild, EvaluatorGroupIds) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"7", 7},
      {"group:12", 12},
      {"a:-3", -3},
      {"-7", -7},
      {"+5", 5},
      {"x:y:+40", 40},
      {"1:2", 2},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"g:-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"group:", std::nullopt},
      {"a:b", std::nullopt},
      {"a:+-1", std::nullopt},
      {"a:1.0", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(evaluator_group_id(id), expected) << id;
}

// ---------------------------------------------------------------------------------------------
// The process physics cell.

ProcessIdentity uu_ddx_identity() { return {"uu_ddx", "u u~ > d d~", ColorAccuracy::Lc, {2, -2, 1, -1}, std::nullopt}; }

// Services over one in-memory payload that count their calls.
struct CountingServices {
  // Looked up when the read callback runs, not when services() is called, so a test can change it
  // until then.
  std::string payload = test::valid_physics_json();
  // Atomic because several threads may enter the cell at once; repeated work then shows as a count
  // above one instead of a data race.
  std::atomic<int> reads{0};
  std::atomic<int> checks{0};
  std::atomic<int> remaps{0};
  // Starts as a marker that no test expects, so a path comparison passes only once the check has
  // run.
  std::string checked_path = "<unset>";

  // The callbacks capture this object's address, so it must outlive the cell that holds them. The
  // tests meet this by declaring it before the cell, since locals are destroyed in reverse order.
  PhysicsSourceServices services() {
    PhysicsSourceServices s;
    s.read_payload = [this](std::string_view) {
      ++reads;
      const ByteSpan bytes = as_bytes(payload);
      return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    s.check_matches_process = [this](const ProcessPhysics& physics, const ProcessIdentity& identity,
                                     std::string_view path) {
      ++checks;
      checked_path = path;
      // Only the process id is compared, so changing the identity alone is enough to provoke a
      // mismatch.
      if (physics.process_id != identity.process_id) fail(ErrorKind::Integrity, "mismatch {}", identity.process_id);
    };
    // Leaves a visible mark in the record, which lets a test tell a remapped record from an
    // untouched one.
    s.remap_for_alias = [this](ProcessPhysics physics, const ProcessIdentity&) {
      ++remaps;
      physics.process = "alias";
      return physics;
    };
    return s;
  }
};

TEST(ResolvedMetadataCell, ResolvesAPayloadOnceForAllReaders) {
  CountingServices counting;
  const ProcessPhysicsCell cell(PhysicsPayloadSource{"processes/uu_ddx/physics.json", uu_ddx_identity()},
                                counting.services());
  std::vector<std::shared_ptr<const ProcessPhysics>> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector sized beforehand, so the writes need no lock.
  // The reference capture binds to the element itself, which outlives the loop iteration.
  for (auto& slot : seen) threads.emplace_back([&] { slot = cell.get(); });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(counting.reads, 1);
  EXPECT_EQ(counting.checks, 1);
  EXPECT_EQ(counting.remaps, 0);
  EXPECT_EQ(counting.checked_path, "processes/uu_ddx/physics.json");
  // Compares the shared pointers, not the records: the readers must hold the very same object.
  for (const auto& physics : seen) EXPECT_EQ(physics, seen[0]);
  EXPECT_EQ(*seen[0], read_json_document<ProcessPhysics>(test::valid_physics_json()));
}

// A permutation in the identity is what triggers the remap; the test above has none and expects
// zero remaps. Its values have no effect here, because the counting remap ignores the identity.
TEST(ResolvedMetadataCell, MapsAnAliasAfterTheCheck) {
  CountingServices counting;
  ProcessIdentity identity = uu_ddx_identity();
  identity.alias_permutation = std::vector<std::uint64_t>{1, 0, 2, 3};
  const ProcessPhysicsCell cell(PhysicsPayloadSource{"p.json", identity}, counting.services());
  EXPECT_EQ(cell.get()->process, "alias");
  EXPECT_EQ(counting.remaps, 1);
}

// One failure for each stage after the read. The validation case also fixes the order: "-x"
// differs from the identity's id too, so a process check that ran first would report Integrity
// instead.
TEST(ResolvedMetadataCell, StoresTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<void(CountingServices&, ProcessIdentity&)> edit;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"parse", [](CountingServices& s, ProcessIdentity&) { s.payload = "{"; },
       {"Serialization", "could not parse runtime physics payload \"p.json\": EOF while parsing an object at line 1 column 2"}},
      {"validation", [](CountingServices& s, ProcessIdentity&) { s.payload.replace(s.payload.find("\"uu_ddx\""), 8, "\"-x\""); },
       test::artifact("invalid process id \"-x\"")},
      {"process check", [](CountingServices&, ProcessIdentity& id) { id.process_id = "other"; },
       {"Integrity", "mismatch other"}},
  };
  for (const Case& c : cases) {
    CountingServices counting;
    ProcessIdentity identity = uu_ddx_identity();
    c.edit(counting, identity);
    const ProcessPhysicsCell cell(PhysicsPayloadSource{"p.json", identity}, counting.services());
    const Outcome first = outcome_of([&] { cell.get(); });
    EXPECT_EQ(first, c.expected) << c.name;
    // The second call must repeat the stored error, and the read count of one shows that the
    // source is not tried again.
    EXPECT_EQ(outcome_of([&] { cell.get(); }), first) << c.name;
    EXPECT_EQ(counting.reads, 1) << c.name;
  }

  // A default-constructed cell has nothing to resolve, so get() fails the same way on each call
  // instead of returning null.
  const ProcessPhysicsCell none;
  const Outcome expected{"Internal", "process-physics cell has no value or deferred source"};
  EXPECT_EQ(outcome_of([&] { none.get(); }), expected);
  EXPECT_EQ(outcome_of([&] { none.get(); }), expected);
}

// An on-the-fly source over the fixture's particles and parameters: helicity ordinal i gives
// values (i, -i, 1, -1); colour ordinal i gives `words[i]`.
DeferredPhysicsSource deferred_source(ColorAccuracy accuracy, std::uint64_t helicities,
                                      std::vector<std::vector<std::uint32_t>> words) {
  const ProcessPhysics fixture = read_json_document<ProcessPhysics>(test::valid_physics_json());
  DeferredPhysicsSource source;
  source.domain.helicity_ordinal_count = helicities;
  source.domain.color_ordinal_count = words.size();
  // Ordinal 1 gives (1, -1, 1, -1). Ordinal 0 gives (0, 0, 1, -1), since integers have no negative
  // zero.
  source.domain.public_helicity = [](std::uint64_t i) {
    const auto h = static_cast<std::int32_t>(i);
    return std::vector<std::int32_t>{h, -h, 1, -1};
  };
  // Holds its own copy of the words, because the returned source outlives this function's
  // parameters. The count above comes from the same list, so at() throws only if a test raises the
  // count afterwards.
  source.domain.color_word = [words](std::uint64_t i) { return words.at(i); };
  source.color_accuracy = accuracy;
  source.external_particles = fixture.external_particles;
  source.model_parameters = fixture.model_parameters;
  source.process_id = fixture.process_id;
  source.process = fixture.process;
  source.identity = uu_ddx_identity();
  // The accuracy is stored in the source and in its identity; this keeps the two in step.
  source.identity.color_accuracy = accuracy;
  return source;
}

// Domain ordinals become positions in the record, and each entry is computed, represents itself
// and has coefficient 1. No payload is read, but the process check still runs.
TEST(ResolvedMetadataCell, SynthesizesLcPhysics) {
  CountingServices counting;
  const ProcessPhysicsCell cell(
      deferred_source(ColorAccuracy::Lc, 2, {{1, 2, 3, 4}, {1, 4, 3, 2}, {1, 3}, {}}), counting.services());
  const auto physics = cell.get();
  EXPECT_EQ(counting.reads, 0);
  EXPECT_EQ(counting.checks, 1);
  EXPECT_EQ(counting.checked_path, "");

  ASSERT_EQ(physics->helicities.size(), 2u);
  EXPECT_EQ(physics->helicities[1], (Helicity{"h:+1,-1,+1,-1", 1, {1, -1, 1, -1}, true, false, "h:+1,-1,+1,-1", 1.0}));
  EXPECT_EQ(physics->helicities[0].id, "h:+0,+0,+1,-1");  // the IDs the selectors take

  // A word without labels gets the name "flow:singlet", and a word may cover fewer than the four
  // legs, as {1, 3} does.
  const std::vector<std::string> ids = {"flow:1,2,3,4", "flow:1,4,3,2", "flow:1,3", "flow:singlet"};
  ASSERT_EQ(physics->color_components.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    const auto& flow = std::get<LcColorFlow>(physics->color_components[i]);
    EXPECT_EQ(flow.index, i);
    EXPECT_EQ(flow.id, ids[i]);
    EXPECT_EQ(flow.representative_id, flow.id);
    EXPECT_TRUE(flow.computed);
    EXPECT_EQ(flow.coefficient, 1.0);
  }
  EXPECT_EQ(std::get<LcColorFlow>(physics->color_components[0]).word, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(physics->coverage, (Coverage{"complete", "complete", "physical-lc-flows", 0}));
  EXPECT_EQ(physics->reduction, (Reduction{ReductionKind::LcDiagonal, {}}));
  EXPECT_EQ(physics->selectors, (SelectorCapabilities{true, true, false}));
  EXPECT_TRUE(physics->extensions.empty());
  EXPECT_EQ(physics->kind, "velmorra-resolved-physics");
  EXPECT_EQ(physics->schema_version, 1u);
}

// The word {1, 2} leaves no trace: a single contracted component takes the place of the flows, and
// the second selector flag is off, unlike in the LC record.
TEST(ResolvedMetadataCell, SynthesizesContractedPhysics) {
  CountingServices counting;
  const ProcessPhysicsCell cell(deferred_source(ColorAccuracy::Full, 1, {{1, 2}}), counting.services());
  const auto physics = cell.get();
  EXPECT_EQ(physics->color_components,
            (std::vector<ColorComponent>{ContractedColor{
                "color:contracted", 0, "coherent sparse contraction of the complete ordered color basis"}}));
  EXPECT_EQ(physics->coverage, (Coverage{"complete", "contracted", "contracted-color", 0}));
  EXPECT_EQ(physics->reduction.kind, ReductionKind::ContractedColor);
  EXPECT_EQ(physics->selectors, (SelectorCapabilities{true, false, false}));
}

TEST(ResolvedMetadataCell, DeferredFailures) {
  // A reservation the allocator refuses.
  DeferredPhysicsSource huge = deferred_source(ColorAccuracy::Lc, std::uint64_t{1} << 62, {});
  // 2^62 elements are more than a vector of these records can hold, so the reservation fails at
  // once without using memory.
  Outcome outcome = outcome_of([&] { synthesize_deferred_physics(huge); });
  EXPECT_EQ(outcome.kind, "Selector");
  // rfind with start 0 matches only at the beginning. The text after the prefix is left open, as
  // it can differ between standard libraries.
  EXPECT_EQ(outcome.message.rfind("on-the-fly selector: helicity metadata allocation failed: ", 0), 0u) << outcome.message;

  // One valid helicity lets that stage pass so the colour stage is reached. The word list is
  // empty, so asking for any word would throw a different error; the reservation has to come
  // first.
  huge = deferred_source(ColorAccuracy::Lc, 1, {});
  huge.domain.color_ordinal_count = std::uint64_t{1} << 62;
  outcome = outcome_of([&] { synthesize_deferred_physics(huge); });
  EXPECT_EQ(outcome.message.rfind("on-the-fly selector: color metadata allocation failed: ", 0), 0u) << outcome.message;

  // The selector domain's own error passes unchanged.
  DeferredPhysicsSource failing = deferred_source(ColorAccuracy::Lc, 3, {{1, 2}});
  // Ordinals 0 and 1 succeed, so the error arises partway through the list.
  failing.domain.public_helicity = [](std::uint64_t i) -> std::vector<std::int32_t> {
    if (i == 2) fail(ErrorKind::Selector, "public helicity ordinal is out of bounds");
    return {1, 1, 1, 1};
  };
  CountingServices counting;
  const ProcessPhysicsCell cell(std::move(failing), counting.services());
  EXPECT_EQ(outcome_of([&] { cell.get(); }), (Outcome{"Selector", "public helicity ordinal is out of bounds"}));

  // The synthesized record is validated: a colour label beyond the external legs.
  const ProcessPhysicsCell invalid(deferred_source(ColorAccuracy::Lc, 1, {{1, 5}}), counting.services());
  // Labels count from 1 and the fixture has four legs, so 5 is the first one out of range.
  EXPECT_EQ(outcome_of([&] { invalid.get(); }),
            test::artifact("LC color component flow:1,5 contains an out-of-range external label"));
}

}  // namespace
}  // namespace trindle
