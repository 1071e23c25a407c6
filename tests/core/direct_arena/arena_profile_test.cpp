/*
 * Checks the walk that merges the execution profiles of a tree of nodes into one summary and
 * refuses trees whose profiles recorded traffic they must not have. The small node type offers the
 * two members the walk calls, one for its engine and one for its children, so trees can be written
 * inline.
 */
#include "direct_arena/profile.hpp"

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::Failure;

// A runtime node: maybe an engine, and nested nodes in walk order.
struct ProfileTreeNode {
  // Borrowed: the profile has to outlive the tree. Null marks a node without an engine, whose
  // children are still visited.
  const DirectArenaProfile* profile = nullptr;
  std::vector<ProfileTreeNode> nested;

  const DirectArenaProfile* engine_profile() const { return profile; }
  void for_each_nested(const std::function<void(const ProfileTreeNode&)>& visit) const {
    for (const ProfileTreeNode& node : nested) visit(node);
  }
};

DirectArenaProfile engine_with(std::uint64_t capacity, std::uint64_t physical, std::uint64_t calls) {
  DirectArenaProfile profile;
  profile.schedule.effective_tile_capacity = capacity;
  profile.schedule.physical_scalar_values_per_point = physical;
  profile.call_count = calls;
  profile.amplitude_clear_bytes = 32;
  return profile;
}

TEST(ArenaProfileWalk, MergesEnginesOfTheTree) {
  EXPECT_EQ(check_production_profile_traffic(ProfileTreeNode{}), CompiledArenaProfileSummary{});
  const DirectArenaProfile none = engine_with(0, 40, 2), sixteen = engine_with(16, 20, 3), eight = engine_with(8, 10, 5);
  const CompiledArenaProfileSummary zero_and_16 = check_production_profile_traffic(ProfileTreeNode{&none, {{&sixteen, {}}}});
  EXPECT_EQ(zero_and_16.engine_count, 2u);
  // The engine with capacity 0 is left out of the minimum, which would otherwise be 0. The sums do
  // include it: 2 + 3 calls and 32 + 32 cleared bytes.
  EXPECT_EQ(zero_and_16.minimum_effective_tile_capacity, 16u);
  EXPECT_EQ(zero_and_16.maximum_physical_scalar_values_per_point, 40u);
  EXPECT_EQ(zero_and_16.call_count, 5u);
  EXPECT_EQ(zero_and_16.amplitude_clear_bytes, 64u);
  EXPECT_EQ(check_production_profile_traffic(ProfileTreeNode{nullptr, {{&eight, {}}, {&sixteen, {}}}})
                .minimum_effective_tile_capacity,
            8u);
  // Adding the 5 calls of the nested engine would wrap the total to 4; the sum has to stay at the
  // maximum.
  DirectArenaProfile saturated = engine_with(8, 1, UINT64_MAX);
  EXPECT_EQ(check_production_profile_traffic(ProfileTreeNode{&saturated, {{&eight, {}}}}).call_count, UINT64_MAX);
}

TEST(ArenaProfileWalk, RefusesForbiddenAndBoundaryTrafficAnywhere) {
  const DirectArenaProfile clean = engine_with(8, 1, 1);
  DirectArenaProfile boundary = engine_with(8, 1, 1);
  boundary.boundary_current_output_bytes = 16;
  // The offending profile sits two levels down, beneath a node with no engine, so the walk has to
  // go on through such a node to find it.
  const ProfileTreeNode tree{&clean, {{nullptr, {{&boundary, {}}}}}};
  EXPECT_EQ(failure_of([&] { check_production_profile_traffic(tree); }),
            (Failure{"Integrity", "production compiled Direct-Arena profile observed developer boundary traffic"}));
  DirectArenaProfile gather = engine_with(8, 1, 1);
  gather.gather_traffic_bytes = 8;
  // Both kinds of traffic are set, and the expected text shows that gather traffic is reported
  // ahead of boundary traffic.
  gather.boundary_input_bytes = 8;
  EXPECT_EQ(failure_of([&] { check_production_profile_traffic(ProfileTreeNode{&gather, {}}); }),
            (Failure{"Integrity", "Direct-Arena execution recorded forbidden packet/gather/scatter/remap traffic"}));
}

}  // namespace
}  // namespace trindle
