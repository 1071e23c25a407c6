// The helicity lane's use of the compiled Direct-Arena: which selector domain's amplitudes serve
// each selector domain, the check that every selected colour sector has a cold-bound schedule, and
// the run of one selector domain's cold-bound schedule over the active tile.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "direct_arena/runs.hpp"

namespace trindle {

class CompiledDirectArenaPrototype;
struct HelicityMaterializedAmplitudeRoute;

// The cold-bound schedules of the helicity selector domains, by domain.
using CompiledSelectorDomainSchedules = std::map<std::uint64_t, CompiledRunSchedule>;

// The identifiers present in both ascending lists, ascending.
std::vector<std::uint64_t> intersect_sorted_ids(std::span<const std::uint64_t> left, std::span<const std::uint64_t> right);

// Per selector domain below `selector_domain_count`, the domain whose evaluation serves it: the
// route's first (primary) domain for each further (replay) domain of an amplitude route, else the
// domain itself. Artifact "helicity materialized amplitude route has no selector domains", "helicity
// replay domain {} maps to inconsistent execution domains {} and {}", "helicity selector domain {}
// is both a primary and replay-only domain"; Integrity "helicity amplitude route references stale
// primary domain {}", "... stale replay domain {}".
std::vector<std::uint64_t> build_helicity_execution_domains(std::uint64_t selector_domain_count,
                                                            std::span<const HelicityMaterializedAmplitudeRoute> routes);

// Nothing to check without a selection. InvalidArgument "compiled Direct-Arena materialized-sector
// selection cannot be empty"; Integrity "compiled Direct-Arena has no cold-bound schedule for
// materialized sector {}" for the first selected sector (ascending) without one.
template <typename Schedule>
void check_materialized_sector_schedules(const std::map<std::int64_t, Schedule>& schedules,
                                         const std::set<std::int64_t>* selected) {
  if (selected == nullptr) return;
  if (selected->empty()) fail(ErrorKind::InvalidArgument, "compiled Direct-Arena materialized-sector selection cannot be empty");
  for (const std::int64_t sector : *selected) {
    if (!schedules.contains(sector)) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena has no cold-bound schedule for materialized sector {}", sector);
    }
  }
}

// With `full_schedule` the prototype's full schedule, else the domain's cold-bound schedule
// (Integrity "compiled Direct-Arena has no cold-bound helicity schedule for selector domain {}"),
// over the active tile (the point checks of `checked_tile_points`), with the forbidden-traffic
// check of the prototype's profile.
void run_selector_domain_schedule(CompiledDirectArenaPrototype& prototype, const CompiledSelectorDomainSchedules& schedules,
                                  std::uint64_t selector_domain, bool full_schedule, std::uint64_t point_count);

}  // namespace trindle
