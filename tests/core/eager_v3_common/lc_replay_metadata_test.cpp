// The topology replay contract of an eager plan's "lc_replay_" retained tables rebuilt as replay
// manifests: a four-sector replay comes back whole and loads as a contract, in its LC and colour
// forms; absent tables and a replay of the other kind give nothing; every broken table is refused
// with its own message.
#include "engine/eager/common/lc_replay_metadata.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/container/retained.hpp"
#include "records/topology_replay_contract.hpp"
#include "support/eager_replay_tables.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace lc_replay_metadata_test {
namespace {

// Decodes the replay tables of a small eager plan and compares the manifest or the refusal with
// what was stored. lc_replay_fixture fills the plan's string, factor and sequence catalogs and an
// LcReplayTables that refers to them by id; retained() turns those tables into the layout the
// decoders read, so a test must change the tables before calling it. The intact four-sector replay
// also goes through the contract loaders. The refusal cases each alter a fresh fixture.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
const std::string kProofDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The replay of a four-sector process, on a plan holding only the catalogs it reads:
//   strings    0 "orbit-canonical-form", 1 the digest (then the factors' canonical strings: 4 in all)
//   factors    0 = 1, 1 = -2
//   sequences  u32 0 physical sectors (0, 1, 2, 3), u32 1 materialized sectors (0, 2, 3)
// One group: sector 0 is computed and stands for itself (labels fixed) and for sector 1 (legs 1
// and 2 swapped, sign -1, factor -2: weight 2); sectors 2 and 3 are residual.
struct LcReplayFixture {
  EagerPlanV3 plan;
  LcReplayTables tables;

  EagerRetainedTables retained() const {
    // Both replay kinds used here are read from the LC tables, so the colour tables can stay
    // empty.
    return eager_retained_layout(replay_retained_tables(tables, ColorReplayTables{}));
  }
};

LcReplayFixture lc_replay_fixture(std::uint8_t replay_kind) {
  LcReplayFixture f;
  // The order of the appends fixes the ids listed above. The refusal cases depend on them, for
  // example when they take 2 as the first absent factor and 4 as the first absent string.
  const std::uint32_t algorithm = append_plan_string(f.plan, "orbit-canonical-form");
  const std::uint32_t digest = append_plan_string(f.plan, kProofDigest);
  const std::uint32_t one = append_plan_factor(f.plan, 1.0);
  const std::uint32_t minus_two = append_plan_factor(f.plan, -2.0);
  const std::uint32_t physical = append_plan_u32_sequence(f.plan, {0, 1, 2, 3});
  const std::uint32_t materialized = append_plan_u32_sequence(f.plan, {0, 2, 3});
  // A member is a sector, a factor id, a sign and its label pairs. The two members and the
  // residual sectors {2, 3} together make up the four physical sectors; the materialized ones are
  // the representative 0 and the residual ones.
  f.tables = present_lc_replay_tables(
      replay_kind, physical, materialized,
      {{0, 0, algorithm, digest, {{0, one, 1, {{1, 1}, {2, 2}}}, {1, minus_two, -1, {{1, 2}, {2, 1}}}}}}, {2, 3});
  return f;
}

LcTopologyReplayManifest expected_lc_replay() {
  LcTopologyReplayManifest m;
  m.enabled = true;
  m.mode = "external-label-permutation";
  // Stays 2 in this form even when the tables hold a colour replay; only the colour manifest says
  // 3.
  m.contract_version = 2;
  m.physical_sector_count = 4;
  // Counts the members of the groups, here sectors 0 and 1, and so includes the representative.
  m.replayed_sector_count = 2;
  m.materialized_sector_ids = {0, 2, 3};
  m.residual_sector_ids = {2, 3};
  LcTopologyReplayGroupManifest group;
  group.representative_sector_id = 0;
  group.materialized_sector_id = 0;
  group.active_sector_ids = {0, 1};
  group.proof = LcTopologyReplayProofManifest{"proven", "orbit-canonical-form", kProofDigest};
  // The weight is the sign times the real part of the factor: 1 * 1 = 1 for sector 0 and -1 * -2 =
  // 2 for sector 1. The factor itself is kept beside it as a real and imaginary pair, without the
  // sign.
  group.sector_permutations = {{0, 1.0, 1, std::vector<double>{1.0, 0.0}, {{1, 1}, {2, 2}}},
                               {1, 2.0, -1, std::vector<double>{-2.0, 0.0}, {{1, 2}, {2, 1}}}};
  m.groups = {group};
  return m;
}

TEST(LcReplayMetadata, DecodesTheReplayOfItsKindAsALoadableContract) {
  const LcReplayFixture f = lc_replay_fixture(1);
  const EagerRetainedTables retained = f.retained();
  const std::optional<LcTopologyReplayManifest> replay =
      decode_lc_replay_metadata(f.plan, retained, EagerReplayKind::Lc);
  ASSERT_TRUE(replay);
  EXPECT_EQ(*replay, expected_lc_replay());
  // The identity (with the residual sectors) and the swap of legs 0 and 1.
  EXPECT_EQ(load_lc_topology_replay_contract(replay).label_permutations,
            (std::vector<LcLabelPermutation>{{}, {{0, 1}, {1, 0}}}));
  // Asking for the other kind is no error; it just gives nothing.
  EXPECT_FALSE(decode_color_topology_replay_metadata(f.plan, retained, "nlc"));
}

TEST(LcReplayMetadata, ColourFormCarriesVersionThreeAndTheCallersAccuracy) {
  const LcReplayFixture f = lc_replay_fixture(2);
  const EagerRetainedTables retained = f.retained();
  EXPECT_FALSE(decode_lc_replay_metadata(f.plan, retained, EagerReplayKind::Lc));
  // The same function can read a colour replay when asked for that kind, and its result then
  // equals the LC manifest field by field.
  EXPECT_EQ(decode_lc_replay_metadata(f.plan, retained, EagerReplayKind::Color), expected_lc_replay());

  const LcTopologyReplayManifest lc = expected_lc_replay();
  ColorTopologyReplayManifest expected;
  expected.enabled = true;
  expected.mode = lc.mode;
  expected.contract_version = 3;
  // The tables do not hold the accuracy: it is the argument of the decoder, and the loader is
  // given the same one.
  expected.color_accuracy = "full";
  expected.physical_sector_count = lc.physical_sector_count;
  expected.replayed_sector_count = lc.replayed_sector_count;
  expected.materialized_sector_ids = lc.materialized_sector_ids;
  expected.residual_sector_ids = lc.residual_sector_ids;
  expected.groups = lc.groups;
  const std::optional<ColorTopologyReplayManifest> color =
      decode_color_topology_replay_metadata(f.plan, retained, "full");
  EXPECT_EQ(color, expected);
  EXPECT_EQ(load_color_topology_replay_contract(color, "full").label_permutations.size(), 2u);
}

TEST(LcReplayMetadata, TheOtherKindsTablesAreNotChecked) {
  LcReplayFixture f = lc_replay_fixture(2);
  // The kind decides before the rows are checked: the LC decode returns nothing and does not
  // notice the extra row, while the colour decode of the same tables refuses it.
  f.tables.members.push_back(f.tables.members.back());  // a row no partition reaches
  const EagerRetainedTables retained = f.retained();
  EXPECT_FALSE(decode_lc_replay_metadata(f.plan, retained, EagerReplayKind::Lc));
  EXPECT_EQ(outcome_of([&] { decode_lc_replay_metadata(f.plan, retained, EagerReplayKind::Color); }),
            integrity("eager LC replay retained tables contain unreachable rows"));
}

TEST(LcReplayMetadata, AbsentTablesDeclareNoReplay) {
  // The plan is empty too, so absent tables must be recognised without looking up a catalog entry.
  const EagerPlanV3 plan;
  const EagerRetainedTables retained = eager_retained_layout(lc_replay_retained_tables(LcReplayTables{}));
  EXPECT_FALSE(decode_lc_replay_metadata(plan, retained, EagerReplayKind::Lc));
  EXPECT_FALSE(decode_lc_replay_metadata(plan, retained, EagerReplayKind::Color));
  EXPECT_FALSE(decode_color_topology_replay_metadata(plan, retained, "nlc"));
}

// Rows the contract loader would refuse still decode as stored: a group without members, the
// extreme signs, a complex factor, a physical-sector sequence whose values are not kept.
TEST(LcReplayMetadata, RowsDecodeAsStored) {
  EagerPlanV3 plan;
  const std::uint32_t text = append_plan_string(plan, "x");
  const std::uint32_t complex = append_plan_factor(plan, {0.5, 0.25});
  // Only the length of this sequence reaches the manifest, so the repeated 9 still counts and the
  // sector count is 5.
  const std::uint32_t physical = append_plan_u32_sequence(plan, {9, 9, 7, 100, 3});
  const std::uint32_t none = append_plan_u32_sequence(plan, {});
  const LcReplayTables tables = present_lc_replay_tables(
      1, physical, none,
      {{4, 5, text, text, {}},
       {6, 6, text, text, {{8, complex, -1}, {9, complex, -128, {{3, 1}}}, {10, complex, 127}}}});
  const auto replay =
      decode_lc_replay_metadata(plan, eager_retained_layout(lc_replay_retained_tables(tables)), EagerReplayKind::Lc);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->physical_sector_count, 5u);
  // Summed over the groups: none from the first and three from the second.
  EXPECT_EQ(replay->replayed_sector_count, 3u);
  EXPECT_TRUE(replay->materialized_sector_ids.empty());
  ASSERT_EQ(replay->groups.size(), 2u);
  EXPECT_EQ(replay->groups[0].representative_sector_id, 4);
  EXPECT_EQ(replay->groups[0].materialized_sector_id, 5);
  EXPECT_TRUE(replay->groups[0].active_sector_ids.empty());
  EXPECT_TRUE(replay->groups[0].sector_permutations.empty());
  EXPECT_EQ(replay->groups[1].active_sector_ids, (std::vector<std::int64_t>{8, 9, 10}));
  const std::vector<double> factor{0.5, 0.25};
  // Only the real part 0.5 enters the weights: -1 * 0.5 = -0.5, -128 * 0.5 = -64 and 127 * 0.5 =
  // 63.5. The imaginary 0.25 survives in the factor pair.
  EXPECT_EQ(replay->groups[1].sector_permutations,
            (std::vector<LcTopologyReplaySectorPermutationManifest>{
                {8, -0.5, -1, factor, {}}, {9, -64.0, -128, factor, {{3, 1}}}, {10, 63.5, 127, factor, {}}}));
}

struct LcReplayCase {
  std::string name;
  // Changes the tables and never the plan, so the catalogs stay intact and a wrong id has to come
  // from the tables.
  std::function<void(LcReplayTables&)> change;
  Outcome expected;
};

TEST(LcReplayMetadata, RefusesBrokenTables) {
  // The fixture has one partition, two members with two permutation rows each, four strings, two
  // factors and two sequences. The second member's permutations start at 2: a start of 3 leaves a
  // gap, a count of 3 ends at 5 of 4 rows, and a count of kU64Max overflows. Signs must lie in
  // -128 to 127. In absent tables even sequence id 0 counts as payload, since 0 is a real id.
  const std::vector<LcReplayCase> cases = {
      {"present 2", [](LcReplayTables& t) { t.present = 2; },
       integrity("eager LC topology replay metadata has an invalid presence contract")},
      {"present without materialized sectors",
       [](LcReplayTables& t) { t.materialized_sector_ids_sequence_id = kEagerMissingId; },
       integrity("eager LC topology replay metadata has an invalid presence contract")},
      {"present with kind 3", [](LcReplayTables& t) { t.replay_kind = 3; },
       integrity("eager topology replay has an unknown replay kind")},
      {"present with kind 0", [](LcReplayTables& t) { t.replay_kind = 0; },
       integrity("eager topology replay has an unknown replay kind")},
      {"absent with a kind", [](LcReplayTables& t) { t = {}; t.replay_kind = 1; },
       integrity("absent eager topology replay has a nonzero replay kind")},
      {"absent with a sequence", [](LcReplayTables& t) { t = {}; t.physical_sector_ids_sequence_id = 0; },
       integrity("absent eager LC topology replay has retained payload rows")},
      {"absent with a residual row", [](LcReplayTables& t) { t = {}; t.residual_sector_ids = {0}; },
       integrity("absent eager LC topology replay has retained payload rows")},
      {"absent physical sectors", [](LcReplayTables& t) { t.physical_sector_ids_sequence_id = 2; },
       integrity("eager metadata references absent LC physical sectors")},
      {"absent materialized sectors", [](LcReplayTables& t) { t.materialized_sector_ids_sequence_id = 2; },
       integrity("eager metadata references absent LC materialized sectors")},
      {"member ranges [0, 2) and [3, 4)",
       [](LcReplayTables& t) {
         // The braces copy the row before the vector grows, so the references into it do no harm.
         // With four members, a second partition at 3 skips row 2, which the first one does not
         // cover.
         t.members.insert(t.members.end(), {t.members[1], t.members[1]});
         t.partitions.push_back(t.partitions[0]);
         t.partitions[1].member_start = 3;
         t.partitions[1].member_count = 1;
       },
       integrity("eager LC replay partition members are not canonical and contiguous")},
      {"member range overflows",
       [](LcReplayTables& t) {
         t.partitions.push_back(t.partitions[0]);
         // Starts exactly where the first partition ends, so the ranges are contiguous and the
         // overflow of 2 + kU64Max is what gets reported.
         t.partitions[1].member_start = 2;
         t.partitions[1].member_count = kU64Max;
       },
       artifact("LC replay member range overflows")},
      {"member range past the rows", [](LcReplayTables& t) { t.partitions[0].member_count = 3; },
       integrity("eager LC replay member range is out of bounds")},
      {"permutations skip a row", [](LcReplayTables& t) { t.members[1].permutation_start = 3; },
       integrity("eager LC replay permutations are not canonical and contiguous")},
      {"permutation range overflows", [](LcReplayTables& t) { t.members[1].permutation_count = kU64Max; },
       artifact("LC replay permutation range overflows")},
      {"permutation range past the rows", [](LcReplayTables& t) { t.members[1].permutation_count = 3; },
       integrity("eager LC replay permutation range is out of bounds")},
      {"sign 200", [](LcReplayTables& t) { t.members[1].sign = 200; },
       integrity("eager LC replay sign does not fit i8")},
      {"sign -129", [](LcReplayTables& t) { t.members[0].sign = -129; },
       integrity("eager LC replay sign does not fit i8")},
      {"factor at the catalog's length", [](LcReplayTables& t) { t.members[1].factor_id = 2; },
       integrity("eager LC replay factor is absent")},
      {"proof algorithm at the catalog's length",
       [](LcReplayTables& t) { t.partitions[0].proof_algorithm_string_id = 4; },
       integrity("LC replay proof algorithm string 4 is absent")},
      {"proof digest absent", [](LcReplayTables& t) { t.partitions[0].proof_digest_string_id = kEagerMissingId; },
       integrity("LC replay proof digest string 4294967295 is absent")},
      {"a member row past the partitions", [](LcReplayTables& t) { t.members.push_back({5, 0, 1, 4, 0}); },
       integrity("eager LC replay retained tables contain unreachable rows")},
      {"a permutation row past the members", [](LcReplayTables& t) { t.permutations.push_back({3, 3}); },
       integrity("eager LC replay retained tables contain unreachable rows")},
  };
  for (const LcReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    LcReplayFixture f = lc_replay_fixture(1);
    c.change(f.tables);
    // Taken after the change, because the decoder sees this layout and not the tables.
    const EagerRetainedTables retained = f.retained();
    EXPECT_EQ(outcome_of([&] { decode_lc_replay_metadata(f.plan, retained, EagerReplayKind::Lc); }), c.expected);
  }
}

}  // namespace
}  // namespace lc_replay_metadata_test
}  // namespace trindle::test
