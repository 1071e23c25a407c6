/*
 * Tests how build_topology_replay_selection cuts a full route table down to a chosen set of
 * helicities and colours. Targets and sources are flat indices: helicity times the number of
 * colours, plus colour. The builder renumbers targets by their place in the selection and sources
 * by their rank within a group, and mappings that read the same helicities and colours share one
 * group.
 */
#include "engine/physics/lc_replay_selection.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "engine/physics/resolved_metadata.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Metadata holding only ids: helicities "h0".."h{H-1}" and LC flows "c0".."c{C-1}" (the selection
// builder reads nothing else).
std::shared_ptr<ResolvedPhysicsMetadata> ids_only_metadata(std::uint64_t helicities, std::uint64_t colors) {
  auto metadata = std::make_shared<ResolvedPhysicsMetadata>();
  for (std::uint64_t h = 0; h < helicities; ++h) {
    Helicity& helicity = metadata->physics.helicities.emplace_back();
    helicity.id = "h" + std::to_string(h);
    // The index stored under an id must equal the position in the vector, so that both name the
    // same entry.
    metadata->helicity_index_by_id.emplace(helicity.id, h);
  }
  for (std::uint64_t k = 0; k < colors; ++k) {
    LcColorFlow flow;
    flow.id = "c" + std::to_string(k);
    metadata->color_index_by_id.emplace(flow.id, k);
    metadata->physics.color_components.emplace_back(std::move(flow));
  }
  return metadata;
}

ResolvedLcTopologyReplay empty_routes(std::uint64_t helicities, std::uint64_t colors) {
  // One empty route list per target: 3 helicities and 2 colours give 6 lists, and target (h, c) is
  // list h * colors + c.
  return {std::vector<std::vector<ReplayRouteEntry>>(helicities * colors), colors};
}

TEST(LcReplaySelectionBuild, OutputPositionsFollowTheSelectionOrder) {
  const auto metadata = ids_only_metadata(3, 2);
  ResolvedLcTopologyReplay replay = empty_routes(3, 2);
  replay.routes_by_target[2 * 2 + 1] = {{0, 0, 0.5}};  // (h2, c1) from (h0, c0)
  replay.routes_by_target[0 * 2 + 1] = {{0, 1, 0.25}};  // (h0, c1) from (h0, c1)
  const LcTopologyReplaySelection selection =
      build_topology_replay_selection(*metadata, replay, {std::vector<std::uint64_t>{2, 0}, std::vector<std::uint64_t>{1}});
  // The order given by the caller is kept, not sorted, so h2 gets output 0 and h0 gets output 1.
  EXPECT_EQ(selection.selected_helicity_positions, (std::vector<std::uint64_t>{2, 0}));
  EXPECT_EQ(selection.selected_component_count(), 2u);
  ASSERT_EQ(selection.source_groups.size(), 1u);
  const ReplaySourceGroup& group = selection.source_groups[0];
  // Ascending targets: (h0, c1) at output 1 first, then (h2, c1) at output 0.
  EXPECT_EQ(group.entries, (std::vector<std::vector<ReplaySelectionEntry>>{{{1, 1, 0.25}, {0, 0, 0.5}}}));
  EXPECT_EQ(group.source_color_ids, (std::vector<std::string>{"c0", "c1"}));
  // Both sources lie in h0, with colours c0 and c1, so the group needs 1 x 2 components.
  EXPECT_EQ(group.materialized_component_count, 2u);
  EXPECT_FALSE(group.materialized_sectors.has_value());
  EXPECT_FALSE(group.direct_total.has_value());
}

TEST(LcReplaySelectionBuild, MappingsWithTheSameSourcesShareAGroup) {
  const auto metadata = ids_only_metadata(8, 6);
  ResolvedLcTopologyReplay replay = empty_routes(8, 6);
  // Mapping 0 reads helicities {3, 7} x colours {0, 4, 5}; mapping 2 the same; mapping 1 one colour more.
  std::vector<ReplayRouteEntry>& first = replay.routes_by_target[0];
  // The flat sources are 18, 22 and 23 for helicity 3 and 42, 46 and 47 for helicity 7. Each is
  // pushed for mapping 0 and for mapping 2, so the two mappings have equal source sets and differ
  // just in weight.
  for (const std::uint64_t h : {3, 7}) {
    for (const std::uint64_t c : {0, 4, 5}) {
      first.push_back({0, h * 6 + c, 1.0});
      first.push_back({2, h * 6 + c, 2.0});
    }
  }
  replay.routes_by_target[1] = {{1, 3 * 6 + 0, 1.0}, {1, 3 * 6 + 1, 1.0}};
  replay.routes_by_target[2] = {};  // selected, routed nowhere: no entry
  // The default selection sets neither list, and so restricts neither helicities nor colours.
  const LcTopologyReplaySelection selection = build_topology_replay_selection(*metadata, replay, {});
  ASSERT_EQ(selection.source_groups.size(), 2u);
  const ReplaySourceGroup& pair = selection.source_groups[0];  // key ([3], [0, 1]) sorts before ([3, 7], ...)
  EXPECT_EQ(pair.mapping_indices, std::vector<std::uint64_t>{1});
  const ReplaySourceGroup& shared = selection.source_groups[1];
  EXPECT_EQ(shared.mapping_indices, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(shared.source_helicity_positions, (std::vector<std::uint64_t>{3, 7}));
  EXPECT_EQ(shared.source_helicity_ids, (std::vector<std::string>{"h3", "h7"}));
  EXPECT_EQ(shared.materialized_component_count, 6u);
  // Source (7, 4): rank 1 of 2 helicities, rank 1 of 3 colours: 1 x 3 + 1.
  EXPECT_EQ(shared.entries[0][4], (ReplaySelectionEntry{4, 0, 1.0}));

  // An empty list is not the same as an absent one: the helicity list is present but empty and
  // selects nothing, so no group is formed, while nullopt leaves the colours unrestricted.
  EXPECT_TRUE(build_topology_replay_selection(*metadata, replay, {std::vector<std::uint64_t>{}, std::nullopt})
                  .source_groups.empty());
  ResolvedLcTopologyReplay short_index = replay;
  // 8 helicities times 6 colours need 48 route lists. With 10, the targets from index 10 on have
  // none, and the builder must refuse.
  short_index.routes_by_target.resize(10);
  EXPECT_EQ(test::outcome_of([&] { build_topology_replay_selection(*metadata, short_index, {}); }),
            test::integrity("LC topology replay target index is outside its route index"));
}

}  // namespace
}  // namespace trindle
