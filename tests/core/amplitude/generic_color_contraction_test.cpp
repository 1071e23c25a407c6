/*
 * Checks the step from manifest data to a colour contraction that refers to coherent groups by
 * position, and the replay gather that fills physical groups from materialized ones.
 * build_generic_color_contraction maps declared group ids to positions or refuses the manifest,
 * and its result can then be filtered down to active groups. build_color_topology_replay_gather
 * builds the physical groups, pairs them with a contraction and turns each mapping into label
 * moves and routes. Refusals are compared as whole outcomes, so a changed text or a changed order
 * of checks shows up here.
 */
#include "evaluator/amplitude/generic_color_contraction.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "amplitude/amplitude_fixtures.hpp"
#include "evaluator/amplitude/color_topology_replay_gather.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::amplitude_group;
using test::expanded_contraction;
using test::expanded_entry;
using test::invalid_argument;
using test::outcome_of;
using test::repeated_contraction;

TEST(GenericColorContraction, AbsentAndUnsupported) {
  const auto groups = test::single_root_groups(2);
  // A missing manifest is not an error: the builder returns an empty optional, and callers must
  // test for it before use.
  EXPECT_FALSE(build_generic_color_contraction(std::nullopt, groups));
  GenericColorContractionManifest m = expanded_contraction(2, {});
  // While the manifest carries no reason the refusal falls back to a fixed phrase; once a reason
  // is set, it takes that phrase's place after the colon.
  m.supported = false;
  EXPECT_EQ(outcome_of([&] { build_generic_color_contraction(m, groups); }),
            invalid_argument("generic colour contraction is unsupported: no diagnostic was provided"));
  m.reason = "too many flows";
  EXPECT_EQ(outcome_of([&] { build_generic_color_contraction(m, groups); }),
            invalid_argument("generic colour contraction is unsupported: too many flows"));
}

TEST(GenericColorContraction, RepeatedCoherentGroupIdIsRefusedWhateverTheCount) {
  const std::vector<CoherentAmplitudeGroup> groups = {amplitude_group(1, {0}), amplitude_group(1, {1}), amplitude_group(2, {2})};
  // Three groups share two distinct ids, so 2 matches the distinct ids and 3 matches the list
  // length. Both must report the repeated id, which means a count mismatch must not be reported
  // ahead of it.
  for (const std::uint64_t declared : {2u, 3u}) {
    SCOPED_TRACE(declared);
    EXPECT_EQ(outcome_of([&] { build_generic_color_contraction(expanded_contraction(declared, {}), groups); }),
              invalid_argument("colour contraction repeats coherent group identifier 1"));
  }
}

TEST(GenericColorContraction, ExpandedEntriesMapIdsToPositions) {
  // The ids are unordered and one is negative, so none equals its position: 10, -4 and 7 become 0,
  // 1 and 2. Entry (10, -4) therefore turns into (0, 1), and (7, 7) into (2, 2).
  const std::vector<CoherentAmplitudeGroup> groups = {amplitude_group(10, {0}), amplitude_group(-4, {1}), amplitude_group(7, {2})};
  const std::optional<GenericColorContraction> c = build_generic_color_contraction(
      expanded_contraction(3, {expanded_entry(10, -4, {0.5, -0.25}, 2.0), expanded_entry(7, 7, {1.0, 0.0})}), groups);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->coherent_group_count, 3u);
  EXPECT_EQ(c->expanded_entries,
            (std::vector<GenericContractionEntry>{{0, 1, 0.5, -0.25, 2.0}, {2, 2, 1.0, 0.0, 1.0}}));
}

TEST(GenericColorContraction, RefusesBadManifests) {
  const auto groups = test::single_root_groups(6);
  using Entry = GenericRepeatedColorContractionEntryManifest;
  // The block itself has a valid shape, 2 components of 3 slots, so the refusal comes from the
  // expanded entry added beside it.
  GenericColorContractionManifest mixed = repeated_contraction(2, {0, 1, 2, 3, 4, 5}, {});
  mixed.entries.push_back(expanded_entry(0, 1, {1.0, 0.0}));
  struct ManifestCase {
    const char* name;
    GenericColorContractionManifest manifest;
    test::Outcome expected;
  };
  // A bad weight in an expanded entry is an artifact outcome, while a short weight in a repeated
  // block is an invalid argument with its own text, so the two paths must stay distinct.
  const std::string weight_refusal = "expanded colour contraction weight must have two finite components";
  // Six groups in 3 components leave 2 slots each, so slots 0 and 1 exist and entry (0, 2) is out
  // of bounds, while 4 components do not divide 6 at all. The list 0, 1, 2, 3, 4, 4 has the right
  // length but names group 4 twice and leaves group 5 out.
  const std::vector<ManifestCase> cases = {
      {"group count", expanded_contraction(5, {}),
       invalid_argument("colour contraction declares 5 groups but runtime has 6 coherent groups")},
      {"mixed", mixed, invalid_argument("colour contraction cannot mix expanded entries with a repeated block")},
      {"unknown left", expanded_contraction(6, {expanded_entry(9, 1, {1.0, 0.0})}),
       invalid_argument("colour contraction references unknown left group 9")},
      {"unknown right", expanded_contraction(6, {expanded_entry(1, -9, {1.0, 0.0})}),
       invalid_argument("colour contraction references unknown right group -9")},
      {"weight [0.5]", expanded_contraction(6, {expanded_entry(0, 1, {0.5})}), test::artifact(weight_refusal)},
      {"weight []", expanded_contraction(6, {expanded_entry(0, 1, {})}), test::artifact(weight_refusal)},
      {"weight [1, NaN]", expanded_contraction(6, {expanded_entry(0, 1, {1.0, NAN})}), test::artifact(weight_refusal)},
      {"one component", repeated_contraction(1, {0, 1, 2, 3, 4, 5}, {}),
       invalid_argument("repeated colour contraction must contain at least two components")},
      {"4 components over 6 groups", repeated_contraction(4, {0, 1, 2, 3, 4, 5}, {}),
       invalid_argument("repeated colour contraction group mapping has an inconsistent shape")},
      {"group twice", repeated_contraction(3, {0, 1, 2, 3, 4, 4}, {}),
       invalid_argument("repeated colour contraction maps a coherent group more than once")},
      {"unknown group", repeated_contraction(3, {0, 1, 2, 3, 4, 8}, {}),
       invalid_argument("repeated colour contraction references unknown group 8")},
      {"repeated weight [0.5]", repeated_contraction(3, {0, 1, 2, 3, 4, 5}, {Entry{0, 1, {0.5}, 1.0}}),
       invalid_argument("repeated colour contraction weight must have two components")},
      {"slot beyond L", repeated_contraction(3, {0, 1, 2, 3, 4, 5}, {Entry{0, 2, {0.5, 0.0}, 1.0}}),
       invalid_argument("repeated colour contraction entry index is out of bounds")},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { build_generic_color_contraction(c.manifest, groups); }), c.expected);
  }
}

TEST(GenericColorContraction, RepeatedBlockOverSixGroups) {
  const auto groups = test::single_root_groups(6);
  const std::optional<GenericColorContraction> c = build_generic_color_contraction(
      repeated_contraction(3, {5, 4, 3, 2, 1, 0}, {{0, 1, {0.5, 0.0}, 2.0}, {1, 1, {1.0, 0.0}, 1.0}}), groups);
  ASSERT_TRUE(c && c->repeated_block);
  EXPECT_TRUE(c->expanded_entries.empty());
  // The declared order is kept, not sorted: with 3 components, slot 0 holds groups 5, 4, 3 and
  // slot 1 holds 2, 1, 0.
  EXPECT_EQ(c->repeated_block->group_ids, (std::vector<std::uint64_t>{5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(c->repeated_block->group_ids.size() / c->repeated_block->component_count, 2u);  // L
  // The logical count covers the whole matrix, not the stored block: 2 block entries times 3
  // components give 6.
  EXPECT_EQ(color_contraction_logical_entry_count(*c), 6u);
  // The block's local group count is 2: slot 1 is the last slot there is.
  EXPECT_EQ(outcome_of([&] {
              // Here the left index is the one out of range, so both sides of an entry are bounded
              // and not just the right one.
              build_generic_color_contraction(repeated_contraction(3, {0, 1, 2, 3, 4, 5}, {{2, 0, {1.0, 0.0}, 1.0}}), groups);
            }),
            invalid_argument("repeated colour contraction entry index is out of bounds"));
}

TEST(GenericColorContraction, CoherentGroupIdsOfRoots) {
  struct IdCase {
    const char* name;
    std::optional<JsonValue> value;
    std::optional<std::int64_t> id;
    test::Outcome expected;
  };
  // Ids must fit a signed 64-bit integer, whether given as a JSON number or as decimal text;
  // absent and null both mean that the root has no id. 2^63 - 1 = 9223372036854775807 is the
  // largest accepted value. One more is refused with different texts for a number and for a
  // string, and strings also tell too large from too small.
  const std::vector<IdCase> cases = {
      {"absent", std::nullopt, std::nullopt, test::ok()},
      {"null", JsonValue(JsonNull{}), std::nullopt, test::ok()},
      {"\"+17\"", test::text_id("+17"), 17, test::ok()},
      {"\"-0\"", test::text_id("-0"), 0, test::ok()},
      {"\"-9223372036854775808\"", test::text_id("-9223372036854775808"), INT64_MIN, test::ok()},
      {"-3", test::number_id(-3), -3, test::ok()},
      {"2^63 - 1", JsonValue(std::uint64_t{9223372036854775807u}), INT64_MAX, test::ok()},
      {"2^63", JsonValue(std::uint64_t{9223372036854775808u}), std::nullopt,
       invalid_argument("generic coherent group id exceeds i64")},
      {"\"1.5\"", test::text_id("1.5"), std::nullopt,
       invalid_argument("could not parse generic coherent group id \"1.5\": invalid digit found in string")},
      {"\"\"", test::text_id(""), std::nullopt,
       invalid_argument("could not parse generic coherent group id \"\": cannot parse integer from empty string")},
      {"\"9223372036854775808\"", test::text_id("9223372036854775808"), std::nullopt,
       invalid_argument("could not parse generic coherent group id \"9223372036854775808\": number too large to fit in target type")},
      {"\"-9223372036854775809\"", test::text_id("-9223372036854775809"), std::nullopt,
       invalid_argument("could not parse generic coherent group id \"-9223372036854775809\": number too small to fit in target type")},
      {"1.5", JsonValue(1.5), std::nullopt, invalid_argument("generic coherent group id for root 4 must be an integer or string")},
      {"true", JsonValue(true), std::nullopt, invalid_argument("generic coherent group id for root 4 must be an integer or string")},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case starts empty: after a refusal the assignment
    // never happens, and id must still compare equal to nullopt. The 4 passed below is the root
    // index that the type refusals quote.
    std::optional<std::int64_t> id;
    EXPECT_EQ(outcome_of([&] { id = parse_coherent_group_id(test::amplitude_root(1.0, c.value), 4); }), c.expected);
    EXPECT_EQ(id, c.id);
  }
}

TEST(GenericColorContraction, OutputPermutationMovesEveryPoint) {
  const std::vector<EvaluatorComplex> outputs = {{0, 0}, {1, 0}, {2, 0}, {10, 1}, {11, 1}, {12, 1}};
  std::vector<EvaluatorComplex> permuted;
  // The permutation names where an output goes, not where it comes from: output 0 moves to place
  // 2, 1 to 0 and 2 to 1, giving 1, 2, 0. Reading it the other way round would give 2, 0, 1. The
  // second point starts at index 3 and is permuted within its own three values.
  apply_amplitude_output_permutation(2, std::vector<std::uint64_t>{2, 0, 1}, outputs, permuted);
  EXPECT_EQ(permuted, (std::vector<EvaluatorComplex>{{1, 0}, {2, 0}, {0, 0}, {11, 1}, {12, 1}, {10, 1}}));
  // 3 points of 3 outputs need 9 values, but the buffer holds 6.
  EXPECT_EQ(outcome_of([&] { apply_amplitude_output_permutation(3, std::vector<std::uint64_t>{2, 0, 1}, outputs, permuted); }),
            test::integrity("amplitude evaluator output mapping has an inconsistent buffer length"));
}

TEST(GenericColorContraction, FiltersKeepActiveGroups) {
  const std::vector<std::pair<std::uint64_t, double>> pairs = {{0, 1.5}, {1, 2.5}, {2, 3.5}};
  // The first member of each pair indexes this table. An empty place drops the pair, and a filled
  // one replaces the index, so index 0 becomes 7 while its weight 1.5 passes through unchanged.
  const std::vector<std::optional<int>> table = {7, std::nullopt, 9};
  EXPECT_EQ((select_active_weighted_entries<int, double>(pairs, table)),
            (std::vector<std::pair<int, double>>{{7, 1.5}, {9, 3.5}}));

  const auto groups = test::single_root_groups(3);
  const std::optional<GenericColorContraction> c = build_generic_color_contraction(
      expanded_contraction(3, {expanded_entry(0, 1, {1.0, 0.0}), expanded_entry(0, 2, {2.0, 0.5}), expanded_entry(2, 2, {3.0, 0.0})}),
      groups);
  // An entry survives only if both of its groups are active. Group 1 has no place here, so (0, 1)
  // is dropped although group 0 is active, while (0, 2) becomes (40, 42).
  const std::vector<std::optional<std::uint64_t>> active = {40, std::nullopt, 42};
  EXPECT_EQ(select_active_contraction_entries(*c, active),
            (std::vector<GenericContractionEntry>{{40, 42, 2.0, 0.5, 1.0}, {42, 42, 3.0, 0.0, 1.0}}));
}

// ---------------------------------------------------------------------------------------------
// Colour topology replay gather.

GenericColorTopologyReplayPhysicalGroupManifest replay_physical_group(std::int64_t id, double weight = 1.0) {
  // The id also serves as the colour sector, which is why physical group 1 is later expected in
  // sector 1.
  return {id, {1, -1}, id, {1, 2}, weight};
}

GenericColorTopologyReplayGroupRouteManifest replay_route(std::int64_t source, std::int64_t target,
                                                           std::vector<double> factor = {1.0, 0.0}) {
  return {source, target, std::move(factor)};
}

// Two physical groups filled from materialized groups 5 and 6, under one label swap.
GenericColorTopologyReplayAmplitudeManifest two_group_replay() {
  GenericColorTopologyReplayAmplitudeManifest r;
  r.contract_version = 1;
  r.physical_group_count = 2;
  r.physical_groups = {replay_physical_group(0), replay_physical_group(1)};
  // The routes are listed with target 1 ahead of target 0, so a builder that kept manifest order
  // would fail the check on sorted routes. The factor 0 - 1i on one route shows that a factor
  // travels with its route when they are reordered.
  r.mappings.push_back({{{1, 2}, {2, 1}}, {replay_route(6, 1, {0.0, -1.0}), replay_route(5, 0)}});
  return r;
}

const std::vector<CoherentAmplitudeGroup>& replay_materialized_groups() {
  // The groups are static because the function returns a reference, which must outlive the call.
  // Ids 5 and 6 sit at positions 0 and 1, so an id used in place of a position shows up at once.
  static const std::vector<CoherentAmplitudeGroup> groups = {amplitude_group(5, {0}), amplitude_group(6, {1})};
  return groups;
}

TEST(ColorTopologyReplayGather, BuildsThePhysicalGroupsAndSortedRoutes) {
  const std::optional<GenericColorContractionManifest> contraction =
      expanded_contraction(2, {expanded_entry(0, 1, {1.0, 0.0}, 2.0)});
  // Without a replay there is nothing to gather, even though a contraction is present.
  EXPECT_FALSE(build_color_topology_replay_gather(contraction, std::nullopt, replay_materialized_groups()));
  const std::optional<ColorTopologyReplayGather> gather =
      build_color_topology_replay_gather(contraction, two_group_replay(), replay_materialized_groups());
  ASSERT_TRUE(gather);
  EXPECT_EQ(gather->physical_group_count(), 2u);
  EXPECT_EQ(gather->physical_groups[1], amplitude_group(1, {1}, {1}));
  EXPECT_EQ(gather->contraction.coherent_group_count, 2u);
  ASSERT_EQ(gather->mappings.size(), 1u);
  // Manifest labels count from one and the moves from zero, so the swap (1, 2), (2, 1) becomes (0,
  // 1), (1, 0).
  EXPECT_EQ(gather->mappings[0].label_moves, (LcLabelPermutation{{0, 1}, {1, 0}}));
  // Each route holds the factor, then the position of the materialized source, then the physical
  // target: source id 6 is at position 1, so 6 to 1 with factor -i reads {{0, -1}, 1, 1}.
  EXPECT_EQ(gather->mappings[0].routes, (std::vector<ColorReplayRoute>{{{1.0, 0.0}, 0, 0}, {{0.0, -1.0}, 1, 1}}));
}

TEST(ColorTopologyReplayGather, RefusesBadReplays) {
  using Edit = void (*)(GenericColorTopologyReplayAmplitudeManifest&);
  struct ReplayCase {
    const char* name;
    Edit edit;
    std::string message;
  };
  const std::string header = "color topology replay amplitude gather has an invalid header";
  const std::string metadata = "color topology replay physical coherent-group metadata is invalid";
  const std::string bijection = "color topology replay amplitude routes are not a bijection";
  const std::string factor = "color topology replay amplitude factor must be finite complex data";
  // Each edit spoils one rule of a valid replay. Pairs (1,2),(1,3) use label 1 twice on the left;
  // (1,2),(3,1) repeat nothing, but the left labels {1, 3} differ from the right labels {2, 1}.
  // Route 0 goes from 6 to 1, so setting its source to 5 or its target to 0 collides with the
  // other route, and removing the last route leaves physical group 0 unfilled.
  const std::vector<ReplayCase> cases = {
      {"version 2", [](auto& r) { r.contract_version = 2; }, header},
      {"no physical groups", [](auto& r) { r.physical_groups.clear(); r.physical_group_count = 0; }, header},
      {"count disagrees", [](auto& r) { r.physical_group_count = 3; }, header},
      {"no mappings", [](auto& r) { r.mappings.clear(); }, header},
      {"group id off its position", [](auto& r) { r.physical_groups[1].group_id = 0; }, metadata},
      {"negative sector", [](auto& r) { r.physical_groups[0].color_sector_id = -1; }, metadata},
      {"no helicities", [](auto& r) { r.physical_groups[0].helicities.clear(); }, metadata},
      {"empty colour word", [](auto& r) { r.physical_groups[0].color_word.clear(); }, metadata},
      {"weight 0", [](auto& r) { r.physical_groups[0].helicity_weight = 0.0; }, metadata},
      {"weight -1", [](auto& r) { r.physical_groups[0].helicity_weight = -1.0; }, metadata},
      {"weight inf", [](auto& r) { r.physical_groups[0].helicity_weight = INFINITY; }, metadata},
      {"weight NaN", [](auto& r) { r.physical_groups[0].helicity_weight = NAN; }, metadata},
      {"label 0", [](auto& r) { r.mappings[0].label_permutation = {{0, 1}, {1, 0}}; },
       "color topology replay label permutations use one-based labels"},
      {"(1,2),(1,3)", [](auto& r) { r.mappings[0].label_permutation = {{1, 2}, {1, 3}}; },
       "color topology replay label permutation is not one-to-one"},
      {"(1,2),(3,1)", [](auto& r) { r.mappings[0].label_permutation = {{1, 2}, {3, 1}}; },
       "color topology replay label permutation is not a permutation"},
      {"no routes", [](auto& r) { r.mappings[0].group_routes.clear(); }, "color topology replay mapping contains no amplitude routes"},
      {"unknown source", [](auto& r) { r.mappings[0].group_routes[0].source_group_id = 7; },
       "color topology replay route names an unknown materialized group"},
      {"target 2", [](auto& r) { r.mappings[0].group_routes[0].target_group_id = 2; },
       "color topology replay route names an unknown physical group"},
      {"target -1", [](auto& r) { r.mappings[0].group_routes[0].target_group_id = -1; },
       "color topology replay route names an unknown physical group"},
      {"factor [1.0]", [](auto& r) { r.mappings[0].group_routes[0].factor = {1.0}; }, factor},
      {"factor [1.0, NaN]", [](auto& r) { r.mappings[0].group_routes[0].factor = {1.0, NAN}; }, factor},
      {"factor zero", [](auto& r) { r.mappings[0].group_routes[0].factor = {0.0, 0.0}; }, bijection},
      {"source twice", [](auto& r) { r.mappings[0].group_routes[0].source_group_id = 5; }, bijection},
      {"target twice", [](auto& r) { r.mappings[0].group_routes[0].target_group_id = 0; }, bijection},
      {"a physical group left out", [](auto& r) { r.mappings[0].group_routes.pop_back(); },
       "color topology replay amplitude routes do not cover every physical group"},
  };
  const std::optional<GenericColorContractionManifest> contraction = expanded_contraction(2, {});
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits change the replay in place, so each case needs a fresh one; otherwise an earlier fault
    // would hide a later one.
    GenericColorTopologyReplayAmplitudeManifest replay = two_group_replay();
    c.edit(replay);
    EXPECT_EQ(outcome_of([&] { build_color_topology_replay_gather(contraction, replay, replay_materialized_groups()); }),
              test::artifact(c.message));
  }
}

TEST(ColorTopologyReplayGather, MaterializedIdsAndContractionAreChecked) {
  // The routes also name source 6, which this list lacks. The expected message is about the
  // repeated id 5, so uniqueness has to be checked before routes are resolved.
  const std::vector<CoherentAmplitudeGroup> repeated = {amplitude_group(5, {0}), amplitude_group(5, {1})};
  EXPECT_EQ(outcome_of([&] { build_color_topology_replay_gather(expanded_contraction(2, {}), two_group_replay(), repeated); }),
            test::artifact("color topology replay materialized coherent-group ids are not unique"));
  EXPECT_EQ(outcome_of([&] { build_color_topology_replay_gather(std::nullopt, two_group_replay(), replay_materialized_groups()); }),
            test::artifact("color topology replay requires a complete NLC/full color contraction"));
  // A wrong group count keeps the contraction builder's own message and kind instead of becoming
  // an artifact outcome.
  EXPECT_EQ(outcome_of([&] {
              build_color_topology_replay_gather(expanded_contraction(3, {}), two_group_replay(), replay_materialized_groups());
            }),
            invalid_argument("colour contraction declares 3 groups but runtime has 2 coherent groups"));
  // Two mappings may reuse the same sources and targets; identity labels give no moves.
  GenericColorTopologyReplayAmplitudeManifest twice = two_group_replay();
  twice.mappings.push_back({{{1, 1}, {2, 2}}, {replay_route(5, 0), replay_route(6, 1)}});
  const auto gather = build_color_topology_replay_gather(expanded_contraction(2, {}), twice, replay_materialized_groups());
  ASSERT_TRUE(gather);
  EXPECT_TRUE(gather->mappings[1].label_moves.empty());
}

// Each mapping materializes only the groups it routes to; the mappings together must reach every group.
TEST(ColorTopologyReplayGather, MappingsTogetherCoverThePhysicalGroups) {
  GenericColorTopologyReplayAmplitudeManifest split = two_group_replay();
  // Both mappings draw on source 5, one for target 0 and one for target 1. Neither covers the two
  // physical groups alone, but their union does.
  split.mappings = {{{{1, 1}, {2, 2}}, {replay_route(5, 0)}}, {{{1, 2}, {2, 1}}, {replay_route(5, 1)}}};
  const auto gather = build_color_topology_replay_gather(expanded_contraction(2, {}), split, replay_materialized_groups());
  ASSERT_TRUE(gather);
  ASSERT_EQ(gather->mappings.size(), 2u);
  EXPECT_EQ(gather->mappings[1].routes, (std::vector<ColorReplayRoute>{{{1.0, 0.0}, 0, 1}}));

  // Now both mappings fill group 0. Each is still one-to-one by itself, so just the check across
  // mappings can notice that group 1 is never reached.
  split.mappings[1].group_routes[0].target_group_id = 0;
  EXPECT_EQ(outcome_of([&] { build_color_topology_replay_gather(expanded_contraction(2, {}), split, replay_materialized_groups()); }),
            test::artifact("color topology replay amplitude routes do not cover every physical group"));
}

}  // namespace
}  // namespace trindle
