/*
 * Checks how selector domains resolve to execution domains and how a run picks its schedule, using
 * hand-built routes and an arena prototype. Each route list names its primary domain first and the
 * domains replayed by it after that. The tests go from sorted-id intersection through the domain
 * map and its refusals to the sector-schedule check and the schedule run itself. Refusals are
 * compared as outcomes built from an error kind and a message, so wording counts.
 */
#include "engine/compiled/lane/helicity_execution_domains.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/arena/sources.hpp"
#include "engine/compiled/load/helicity_materialization_load.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

// Numbers the materialized roots by list position, so three lists give roots 0, 1 and 2. The lists
// come in by value because each is moved into its route.
std::vector<HelicityMaterializedAmplitudeRoute> domain_routes(std::vector<std::vector<std::uint64_t>> lists) {
  std::vector<HelicityMaterializedAmplitudeRoute> routes;
  for (auto& list : lists) {
    HelicityMaterializedAmplitudeRoute route;
    route.selector_domain_ids = std::move(list);
    route.materialized_root_id = routes.size();
    routes.push_back(std::move(route));
  }
  return routes;
}

// Each side holds ids the other lacks, 1 in odd and 2 and 4 in mixed, so swapping the arguments
// makes both inputs skip entries.
TEST(HelicityExecutionDomains, IntersectsAscendingLists) {
  const std::vector<std::uint64_t> odd = {1, 3, 5};
  const std::vector<std::uint64_t> mixed = {2, 3, 4, 5};
  EXPECT_EQ(intersect_sorted_ids(odd, mixed), (std::vector<std::uint64_t>{3, 5}));
  EXPECT_EQ(intersect_sorted_ids(mixed, odd), (std::vector<std::uint64_t>{3, 5}));
  EXPECT_TRUE(intersect_sorted_ids({}, mixed).empty());
  EXPECT_EQ(intersect_sorted_ids(mixed, mixed), mixed);
}

// The result is indexed by domain and holds the domain that serves it: {0, 2, 3} sends 2 and 3 to
// 0, {1} keeps 1 on itself, and {0, 0, 3} maps 3 to 0 again without conflict.
TEST(HelicityExecutionDomains, MapsReplayDomainsToTheirPrimary) {
  // Domain 4 of 5 is named by no route and serves itself; a replay list repeating its own primary
  // changes nothing.
  const auto routes = domain_routes({{0, 2, 3}, {1}, {0, 0, 3}});
  EXPECT_EQ(build_helicity_execution_domains(5, routes), (std::vector<std::uint64_t>{0, 1, 0, 0, 4}));
  EXPECT_TRUE(build_helicity_execution_domains(0, {}).empty());
}

struct ExecutionDomainRefusal {
  std::vector<std::vector<std::uint64_t>> routes;
  Outcome expected;
};

// Four domains exist here, so ids 0 to 3 are valid and 4 and 7 are stale. The last two cases hold
// one conflict in both orders, since domain 3 can be met first as a replay or first as a primary.
TEST(HelicityExecutionDomains, RefusesInconsistentRoutes) {
  const std::vector<ExecutionDomainRefusal> cases = {
      {{{0}, {}}, test::artifact("helicity materialized amplitude route has no selector domains")},
      {{{4, 1}}, test::integrity("helicity amplitude route references stale primary domain 4")},
      {{{0, 1, 7}}, test::integrity("helicity amplitude route references stale replay domain 7")},
      {{{0, 2}, {1, 2}}, test::artifact("helicity replay domain 2 maps to inconsistent execution domains 0 and 1")},
      {{{0, 3}, {3, 1}}, test::artifact("helicity selector domain 3 is both a primary and replay-only domain")},
      {{{3, 1}, {0, 3}}, test::artifact("helicity selector domain 3 is both a primary and replay-only domain")},
  };
  for (const ExecutionDomainRefusal& c : cases) {
    SCOPED_TRACE(c.expected.message);
    const auto routes = domain_routes(c.routes);
    EXPECT_EQ(outcome_of([&] { build_helicity_execution_domains(4, routes); }), c.expected);
  }
}

// A null selection passes, while an empty set is refused, so the two are not interchangeable. In
// the missing set both -3 and 8 lack a schedule; the set is ascending and the message names -3.
TEST(HelicityExecutionDomains, ChecksSelectedSectorsHaveSchedules) {
  std::map<std::int64_t, CompiledSectorSchedule> schedules;
  // Subscripting alone inserts a default schedule, and a present key is enough to pass.
  schedules[-2];
  schedules[5];
  const std::set<std::int64_t> known = {-2, 5};
  const std::set<std::int64_t> missing = {-3, 5, 8};
  const std::set<std::int64_t> none;
  EXPECT_EQ(outcome_of([&] { check_materialized_sector_schedules(schedules, nullptr); }), test::ok());
  EXPECT_EQ(outcome_of([&] { check_materialized_sector_schedules(schedules, &known); }), test::ok());
  EXPECT_EQ(outcome_of([&] { check_materialized_sector_schedules(schedules, &missing); }),
            test::integrity("compiled Direct-Arena has no cold-bound schedule for materialized sector -3"));
  EXPECT_EQ(outcome_of([&] { check_materialized_sector_schedules(schedules, &none); }),
            test::invalid_argument("compiled Direct-Arena materialized-sector selection cannot be empty"));
}

// A prototype without kernels: a schedule naming kernel 0 fails on the kernel index, so a run
// shows which schedule it took.
TEST(HelicityExecutionDomains, RunsTheDomainScheduleOverTheActiveTile) {
  CompiledDirectArenaPrototype prototype;
  prototype.arena = DirectArenaWorkspace::create(1, 1, 4);
  CompiledSelectorDomainSchedules schedules;
  schedules[2] = CompiledRunSchedule{{}, {}};
  schedules[3] = CompiledRunSchedule{{}, {0}};
  const Outcome tile_mismatch = test::invalid_argument("compiled Direct-Arena point count does not match the active tile");

  // No active tile yet: 0 points still fail the tile check.
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 2, false, 0); }), tile_mismatch);
  prototype.arena.activate(3);
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 2, false, 0); }), tile_mismatch);
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 2, false, 4); }), tile_mismatch);
  // 2^32 is one past the largest u32 and gets its own message, not the tile mismatch, although it
  // differs from the tile's 3 points too.
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 2, false, std::uint64_t{1} << 32); }),
            test::invalid_argument("compiled point count exceeds u32"));
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 7, false, 3); }),
            test::integrity("compiled Direct-Arena has no cold-bound helicity schedule for selector domain 7"));

  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 2, false, 3); }), test::ok());
  const Outcome ran_kernel_zero = test::failure(ErrorKind::Internal, "compiled Direct-Arena schedule index: internal invariant violated");
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 3, false, 3); }), ran_kernel_zero);
  // The full-schedule flag ignores the domain, known or not.
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 7, true, 3); }), test::ok());
  // Domain 2's own schedule is still empty, so the failure below has to come from the full
  // schedule.
  prototype.full_schedule.amplitude = {0};
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 2, true, 3); }), ran_kernel_zero);

  // The same call passed above with this empty schedule; the nonzero counter alone makes it fail.
  prototype.profile.remap_traffic_bytes = 1;
  EXPECT_EQ(outcome_of([&] { run_selector_domain_schedule(prototype, schedules, 2, false, 3); }),
            test::integrity("Direct-Arena execution recorded forbidden packet/gather/scatter/remap traffic"));
}

}  // namespace
}  // namespace trindle
