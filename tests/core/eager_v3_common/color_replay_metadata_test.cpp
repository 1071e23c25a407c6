// The colour replay of an eager plan's "color_replay_" retained tables rebuilt as the amplitude
// manifest and the colour contraction of its physical groups, expanded and repeated; absent tables
// give nothing; every broken table or factor is refused with its own message; and the lane's
// replay runtime is built from the decoded records and the lane's coherent groups.
#include "engine/eager/common/color_replay_metadata.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eager/container/retained.hpp"
#include "support/eager_replay_tables.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace color_replay_metadata_test {
namespace {

// Each test starts from a small valid plan kept in two parts: catalogs in the plan, and replay
// tables that reach the decoder only when they are laid out into the plan's retained bytes. The
// valid plan fixes the decoded result for both contraction forms. The refusal cases then break one
// aspect of it, lay it out again and compare the outcome, kind and message together. The last
// tests carry the same plan on into the runtime builder, whose results and errors must agree with
// what the decoder gives.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Factor IDs of the fixture plan.
enum ColorReplayFactor : std::uint32_t { kWeightTwo, kOne, kRoute, kContraction, kTwo, kFactorCount };

// A two-group replay on a plan holding only the catalogs it reads:
//   factors    kWeightTwo (2, -0), kOne 1, kRoute 0.5 + 0.5i, kContraction 0.5 - 0.25i, kTwo 2
//   sequences  i32 0 (1, -1, 1, -1), i32 1 (-1, 1, -1, 1); u32 0 (0, 1, 2), u32 1 (0, 2, 1)
//   groups     0: sector 0, word u32 0, helicities i32 0, weight kWeightTwo;
//              1: sector 1, word u32 1, helicities i32 1, weight kOne
//   mappings   0: no permutation, group 0 onto 0 by kOne; 1: legs 1 and 2 swapped, group 0 onto 1
//              by kRoute
//   entries    expanded: (0, 0, kOne, kOne), (0, 1, kContraction, kTwo), (1, 1, kOne, kOne)
struct ColorReplayFixture {
  // Holds the factor and sequence catalogs that the tables refer to by ID. Laying out replaces
  // only its retained part, so an edit to a factor here survives a later lay_out().
  EagerPlanV3 plan;
  // The editable form of the replay tables. The decoder takes the plan alone, so a change here has
  // no effect until lay_out() runs.
  ColorReplayTables tables;

  // Rebuilds the retained part from the current tables, with the other replay family left at its
  // defaults. Call it after the last change to the tables; calling it again replaces the earlier
  // layout.
  void lay_out() { plan.retained = eager_retained_layout(replay_retained_tables(LcReplayTables{}, tables)); }
};

std::vector<ColorReplayMappingSpec> color_replay_fixture_mappings() {
  // Each mapping lists its label pairs, then its routes. In the tables the rows of all mappings
  // lie end to end: both label pairs belong to mapping 1, while routes 0 and 1 belong to mappings
  // 0 and 1. The range cases below count on these positions.
  return {{{}, {{0, 0, kOne}}}, {{{1, 2}, {2, 1}}, {{0, 1, kRoute}}}};
}

std::vector<ColorReplayPhysicalGroupRow> color_replay_fixture_groups() {
  // The helicity and word IDs index separate catalogs, i32 and u32, so group 1 can use ID 1 for
  // both without a clash.
  return {{0, 0, 0, 0, kWeightTwo}, {1, 1, 1, 1, kOne}};
}

ColorReplayFixture color_replay_fixture() {
  ColorReplayFixture f;
  // The order must match ColorReplayFactor, because a factor is found by its position: kRoute is
  // 2, so 0.5 + 0.5i has to come third. The first value has a negative zero as its imaginary part,
  // which must still count as real when it serves as a helicity weight.
  for (const std::complex<double> value :
       {std::complex<double>(2.0, -0.0), {1.0, 0.0}, {0.5, 0.5}, {0.5, -0.25}, {2.0, 0.0}}) {
    append_plan_factor(f.plan, value);
  }
  // Two sequences go into each catalog, so ID 2 is the first absent one in both; the refusal cases
  // use it for missing helicities and a missing word.
  append_plan_i32_sequence(f.plan, {1, -1, 1, -1});
  append_plan_i32_sequence(f.plan, {-1, 1, -1, 1});
  append_plan_u32_sequence(f.plan, {0, 1, 2});
  append_plan_u32_sequence(f.plan, {0, 2, 1});
  f.tables = present_color_replay_tables(
      color_replay_fixture_groups(), color_replay_fixture_mappings(),
      {expanded_color_replay_entry(0, 0, kOne, kOne), expanded_color_replay_entry(0, 1, kContraction, kTwo),
       expanded_color_replay_entry(1, 1, kOne, kOne)});
  // Has to follow the table assignment, or the plan would be returned without the replay tables.
  f.lay_out();
  return f;
}

// The fixture with one block of two entries repeated over two components.
ColorReplayFixture repeated_color_replay_fixture() {
  ColorReplayFixture f = color_replay_fixture();
  // Replaces the tables but keeps the catalogs, so the factor and sequence IDs mean the same as in
  // the expanded form. These entries carry indices local to the block; physical group IDs in them
  // would be refused.
  f.tables = present_repeated_color_replay_tables(
      color_replay_fixture_groups(), color_replay_fixture_mappings(), 2, {0, 1},
      {repeated_color_replay_entry(0, 0, kOne, kOne), repeated_color_replay_entry(0, 1, kContraction, kTwo)});
  // The expanded fixture was already laid out once, so without this second call the plan would
  // still hold the expanded entries.
  f.lay_out();
  return f;
}

GenericColorTopologyReplayAmplitudeManifest expected_color_replay_amplitude() {
  GenericColorTopologyReplayAmplitudeManifest m;
  m.contract_version = 1;
  m.physical_group_count = 2;
  // The IDs are resolved to values here: group 1's word ID 1 becomes (0, 2, 1), and group 0's
  // weight ID becomes the plain real 2.0, its negative zero imaginary part dropped.
  m.physical_groups = {{0, {1, -1, 1, -1}, 0, {0, 1, 2}, 2.0}, {1, {-1, 1, -1, 1}, 1, {0, 2, 1}, 1.0}};
  // Route factors stay complex, unlike helicity weights: kRoute arrives whole as 0.5 + 0.5i.
  m.mappings = {{{}, {{0, 0, {1.0, 0.0}}}}, {{{1, 2}, {2, 1}}, {{0, 1, {0.5, 0.5}}}}};
  return m;
}

GenericColorContractionManifest expected_color_replay_contraction() {
  GenericColorContractionManifest m;
  m.supported = true;
  m.group_count = 2;
  m.includes_color_factor = true;
  // An entry pairs a complex weight with a real symmetry factor. Entry (0, 1) names kContraction
  // and kTwo, which gives 0.5 - 0.25i and 2.0; exchanging the two IDs would put a complex value
  // where only a real one is accepted.
  m.entries = {{0, 0, {1.0, 0.0}, 1.0}, {0, 1, {0.5, -0.25}, 2.0}, {1, 1, {1.0, 0.0}, 1.0}};
  return m;
}

// The one materialized coherent group that every route reads.
std::vector<CoherentAmplitudeGroup> color_replay_coherent_groups() { return {{{0, 1}, {0}, 0, 1.0, 1.0}}; }

TEST(ColorReplayMetadata, DecodesTheExpandedForm) {
  const ColorReplayFixture f = color_replay_fixture();
  const std::optional<EagerColorReplayMetadata> decoded = decode_color_replay_metadata(f.plan);
  // Stops the test here if nothing was decoded, since the lines below dereference the optional.
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, expected_color_replay_amplitude());
  EXPECT_EQ(decoded->second, expected_color_replay_contraction());
}

TEST(ColorReplayMetadata, DecodesTheRepeatedForm) {
  const ColorReplayFixture f = repeated_color_replay_fixture();
  const std::optional<EagerColorReplayMetadata> decoded = decode_color_replay_metadata(f.plan);
  ASSERT_TRUE(decoded);
  // The contraction's form has no bearing on the amplitude part, so the same expected manifest
  // serves both tests.
  EXPECT_EQ(decoded->first, expected_color_replay_amplitude());
  GenericColorContractionManifest expected = expected_color_replay_contraction();
  // In the repeated form the entries live in the block alone and the top-level list stays empty,
  // while the group count and the colour factor flag keep their values.
  expected.entries.clear();
  expected.repeated_block = GenericRepeatedColorContractionBlockManifest{
      2, {0, 1}, {{0, 0, {1.0, 0.0}, 1.0}, {0, 1, {0.5, -0.25}, 2.0}}, std::nullopt};
  EXPECT_EQ(decoded->second, expected);
}

TEST(ColorReplayMetadata, AbsentTablesDeclareNoReplay) {
  ColorReplayFixture f = color_replay_fixture();
  // Default tables are the absent form: every count is zero and there are no rows. Absence is a
  // normal result, an empty optional, and not an error.
  f.tables = {};
  f.tables.includes_color_factor = 1;  // not part of the absent contract
  f.lay_out();
  EXPECT_FALSE(decode_color_replay_metadata(f.plan));
  // The builder gives nothing as well, even though it is handed usable coherent groups and a
  // nonzero amplitude count.
  EXPECT_FALSE(build_color_topology_replay_runtime(f.plan, color_replay_coherent_groups(), 3));
}

TEST(ColorReplayMetadata, FactorsAreCheckedByLabel) {
  // The rows are ID, real part, imaginary part. Row 0 is real despite its negative zero; row 1 is
  // complex although its imaginary part is only 1e-300, so no tolerance is applied. Rows 2 and 3
  // fail on a NaN imaginary and an infinite real part, and ID 4, one past the end, is absent.
  const std::vector<EagerExactFactorRow> factors = {{0, 2.0, -0.0}, {1, 2.0, 1e-300}, {2, 1.0, std::nan("")},
                                                    {3, -INFINITY, 0.0}};
  // The general lookup returns both parts and accepts a complex value; the real lookup on the next
  // line returns the real part alone. The label passed in appears only in the error text.
  EXPECT_EQ(eager_color_replay_factor(factors, 1, "route factor"), (std::vector<double>{2.0, 1e-300}));
  EXPECT_EQ(eager_color_replay_real_factor(factors, 0, "helicity weight"), 2.0);
  const std::vector<std::pair<std::function<void()>, Outcome>> cases = {
      {[&] { eager_color_replay_real_factor(factors, 1, "helicity weight"); },
       integrity("eager color replay helicity weight is not real")},
      {[&] { eager_color_replay_factor(factors, 2, "route factor"); },
       integrity("eager color replay route factor is not finite")},
      {[&] { eager_color_replay_real_factor(factors, 3, "contraction symmetry"); },
       integrity("eager color replay contraction symmetry is not finite")},
      {[&] { eager_color_replay_factor(factors, 4, "contraction weight"); },
       integrity("eager color replay contraction weight is absent")},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(outcome_of(call), expected);
}

struct ColorReplayCase {
  std::string name;
  // Runs before the layout, so it may edit the tables, the plan's catalogs or both.
  std::function<void(ColorReplayFixture&)> change;
  Outcome expected;
};

// With the present flag at zero, any payload is refused with this one message, be it a set flag, a
// version or a single row.
Outcome absent_payload() { return integrity("absent eager color replay contains retained payload rows"); }
// Flags, versions and counts that contradict each other or the rows share this message, so the
// case name is what tells them apart when one fails.
Outcome inconsistent() { return integrity("eager color replay amplitude metadata is inconsistent"); }

// Makes the fixture's contraction repeated over two components.
void make_repeated(ColorReplayTables& t) {
  // These four fields have to change together, since an expanded contraction may not have
  // component groups and a repeated one needs them. Cases call this first and then break one
  // field, so the refusal comes from that field and not from a half-converted table.
  t.repeated = 1;
  t.component_count = 2;
  t.component_group_ids = {0, 1};
  t.entries = {repeated_color_replay_entry(0, 0, kOne, kOne)};
}

TEST(ColorReplayMetadata, RefusesBrokenTables) {
  using F = ColorReplayFixture;
  // Limits are probed at their edge: factor ID 5 and sequence ID 2 are the first absent ones, and
  // a count of 3 permutations is one above the two rows. Where a change could trip two checks, the
  // message shows which comes first: starting mapping 1's two permutations at row 1 also runs past
  // the rows, yet it is reported as not contiguous.
  const std::vector<ColorReplayCase> cases = {
      {"absent with repeated 1", [](F& f) { f.tables = {}; f.tables.repeated = 1; }, absent_payload()},
      {"absent with contract version 1", [](F& f) { f.tables = {}; f.tables.contract_version = 1; }, absent_payload()},
      {"absent with contraction present", [](F& f) { f.tables = {}; f.tables.contraction_present = 1; },
       absent_payload()},
      {"absent with a route row", [](F& f) { f.tables = {}; f.tables.routes = {{0, 0, 0}}; }, absent_payload()},
      {"absent with an entry row",
       [](F& f) { f.tables = {}; f.tables.entries = {expanded_color_replay_entry(0, 0, 0, 0)}; }, absent_payload()},
      {"present 2", [](F& f) { f.tables.present = 2; }, inconsistent()},
      {"contract version 2", [](F& f) { f.tables.contract_version = 2; }, inconsistent()},
      {"no physical groups", [](F& f) { f.tables.physical_group_count = 0; }, inconsistent()},
      {"physical group count above the rows", [](F& f) { f.tables.physical_group_count = 3; }, inconsistent()},
      {"mapping count 0", [](F& f) { f.tables.mapping_count = 0; }, inconsistent()},
      {"mapping count below the rows", [](F& f) { f.tables.mapping_count = 1; }, inconsistent()},
      {"contraction absent", [](F& f) { f.tables.contraction_present = 0; }, inconsistent()},
      {"contraction over other groups", [](F& f) { f.tables.group_count = 3; }, inconsistent()},
      {"colour factor left out", [](F& f) { f.tables.includes_color_factor = 0; }, inconsistent()},
      {"repeated 2", [](F& f) { f.tables.repeated = 2; }, inconsistent()},
      {"repeated with one component", [](F& f) { make_repeated(f.tables); f.tables.component_count = 1; },
       inconsistent()},
      {"repeated without component groups",
       [](F& f) { make_repeated(f.tables); f.tables.component_group_ids.pop_back(); }, inconsistent()},
      {"expanded with three components", [](F& f) { f.tables.component_count = 3; }, inconsistent()},
      {"expanded with a component group", [](F& f) { f.tables.component_group_ids = {0}; }, inconsistent()},
      {"helicity weight (2, 1e-300)", [](F& f) { f.plan.exact_factors[kWeightTwo].imag = 1e-300; },
       integrity("eager color replay helicity weight is not real")},
      {"helicity weight absent", [](F& f) { f.tables.physical_groups[1].helicity_weight_factor_id = kFactorCount; },
       integrity("eager color replay helicity weight is absent")},
      {"helicities absent", [](F& f) { f.tables.physical_groups[1].helicity_values_sequence_id = 2; },
       integrity("retained current references absent i32 sequence")},
      {"colour word absent", [](F& f) { f.tables.physical_groups[1].color_word_sequence_id = 2; },
       integrity("eager metadata references absent color replay word")},
      {"route ranges [0, 1) and [2, 3)",
       [](F& f) { f.tables.routes.push_back(f.tables.routes[1]); f.tables.mappings[1].route_start = 2; },
       integrity("eager color replay mappings are not canonical and contiguous")},
      {"permutations skip a row", [](F& f) { f.tables.mappings[1].permutation_start = 1; },
       integrity("eager color replay mappings are not canonical and contiguous")},
      {"permutation range overflows",
       [](F& f) {
         // The extra row goes to mapping 0 so that mapping 1 can start at 1 and still be
         // contiguous. Starting at 0, a count of kU64Max would not overflow and the range would
         // merely be out of bounds.
         f.tables.permutations.insert(f.tables.permutations.begin(), ReplayLabelPair{1, 1});
         f.tables.mappings[0].permutation_count = 1;
         f.tables.mappings[1].permutation_start = 1;
         // 1 + (2^64 - 1) wraps to 0 in 64 bits, so an unchecked end would look as if it lay
         // within the rows. The route case needs no extra row, because mapping 1's route already
         // starts at 1.
         f.tables.mappings[1].permutation_count = kU64Max;
       },
       artifact("color replay permutation range overflows")},
      {"route range overflows", [](F& f) { f.tables.mappings[1].route_count = kU64Max; },
       artifact("color replay route range overflows")},
      {"permutation range past the rows", [](F& f) { f.tables.mappings[1].permutation_count = 3; },
       integrity("eager color replay mapping range is out of bounds")},
      {"route range past the rows", [](F& f) { f.tables.mappings[1].route_count = 2; },
       integrity("eager color replay mapping range is out of bounds")},
      {"a route row past the mappings", [](F& f) { f.tables.routes.push_back({0, 0, kOne}); },
       integrity("eager color replay retained tables contain unreachable rows")},
      {"a permutation row past the mappings", [](F& f) { f.tables.permutations.push_back({3, 3}); },
       integrity("eager color replay retained tables contain unreachable rows")},
      {"route factor with a NaN imaginary part", [](F& f) { f.plan.exact_factors[kRoute].imag = std::nan(""); },
       integrity("eager color replay route factor is not finite")},
      {"route factor at the catalog's length", [](F& f) { f.tables.routes[1].factor_id = kFactorCount; },
       integrity("eager color replay route factor is absent")},
      {"present without entries", [](F& f) { f.tables.entries.clear(); },
       integrity("eager color replay physical contraction is empty")},
      {"expanded entry with a local index", [](F& f) { f.tables.entries[2].left_group_index = 0; },
       integrity("expanded eager color replay contraction contains local indices")},
      {"repeated entry with a group ID", [](F& f) { make_repeated(f.tables); f.tables.entries[0].right_group_id = 7; },
       integrity("repeated eager color replay contraction contains physical group IDs")},
      {"contraction weight absent", [](F& f) { f.tables.entries[2].weight_factor_id = kFactorCount; },
       integrity("eager color replay contraction weight is absent")},
      {"complex contraction symmetry", [](F& f) { f.tables.entries[1].symmetry_factor_id = kRoute; },
       integrity("eager color replay contraction symmetry is not real")},
  };
  for (const ColorReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case keeps one case's damage out of the next.
    ColorReplayFixture f = color_replay_fixture();
    c.change(f);
    // Must come after the change; otherwise the decoder would read the intact tables and the table
    // cases would report success.
    f.lay_out();
    EXPECT_EQ(outcome_of([&] { decode_color_replay_metadata(f.plan); }), c.expected);
  }
}

TEST(ColorReplayMetadata, BuildsTheLaneRuntime) {
  const ColorReplayFixture f = color_replay_fixture();
  const std::vector<CoherentAmplitudeGroup> groups = color_replay_coherent_groups();
  const std::optional<ColorTopologyReplayRuntime> runtime = build_color_topology_replay_runtime(f.plan, groups, 3);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->reducer.amplitude_manifest, expected_color_replay_amplitude());
  const ColorTopologyReplayGather& gather = runtime->reducer.gather;
  EXPECT_EQ(gather.physical_group_count(), 2u);
  // Guards the indexing of mapping 1 below.
  ASSERT_EQ(gather.mappings.size(), 2u);
  // Leg labels count from 1 in the tables and from 0 in the gather, so the swap (1, 2), (2, 1)
  // becomes (0, 1), (1, 0).
  EXPECT_EQ(gather.mappings[1].label_moves, (LcLabelPermutation{{0, 1}, {1, 0}}));
  // The factor ID has been replaced by its value, and the route still leads from group 0 to
  // physical group 1.
  EXPECT_EQ(gather.mappings[1].routes, (std::vector<ColorReplayRoute>{{{0.5, 0.5}, 0, 1}}));
  // The build leaves this buffer empty, whereas the amplitude buffers checked below already have
  // their full length.
  EXPECT_TRUE(gather.physical_amplitudes.empty());
  EXPECT_EQ(runtime->coherent_groups, groups);
  EXPECT_EQ(runtime->amplitude_count, 3u);
  // One scale and one weight per amplitude, all starting at 1, and the values start at zero; the
  // length 3 comes from the count passed to the builder.
  EXPECT_EQ(runtime->amplitude_scales, (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(runtime->amplitude_weights, (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(runtime->amplitude_values, (std::vector<std::complex<double>>(3)));

  // A lane without amplitudes still has a replay: the result is a runtime with empty buffers,
  // distinct from the empty optional that absent tables give.
  const std::optional<ColorTopologyReplayRuntime> empty = build_color_topology_replay_runtime(f.plan, groups, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->amplitude_count, 0u);
  EXPECT_TRUE(empty->amplitude_scales.empty());
  EXPECT_TRUE(empty->amplitude_weights.empty());
  EXPECT_TRUE(empty->amplitude_values.empty());
}

TEST(ColorReplayMetadata, RuntimeBuildPassesOnDecodeAndRouteErrors) {
  ColorReplayFixture broken = color_replay_fixture();
  // Leaves the present flag set with no entries, so decoding fails; the builder must pass that
  // error on unchanged and not return an empty optional.
  broken.tables.entries.clear();
  broken.lay_out();
  EXPECT_EQ(outcome_of([&] { build_color_topology_replay_runtime(broken.plan, color_replay_coherent_groups(), 3); }),
            integrity("eager color replay physical contraction is empty"));

  std::vector<CoherentAmplitudeGroup> groups = color_replay_coherent_groups();
  groups[0].group_id = 5;  // the routes read group 0
  // The tables decode without error here, so the failure arises only when the routes are matched
  // with the lane's groups. It is an artifact error, not an integrity error like the decoder's
  // above.
  EXPECT_EQ(outcome_of([&] { build_color_topology_replay_runtime(color_replay_fixture().plan, groups, 3); }),
            artifact("color topology replay route names an unknown materialized group"));
}

}  // namespace
}  // namespace color_replay_metadata_test
}  // namespace trindle::test
