/*
 * Decides which selector domain's evaluation serves each domain, and runs one domain's schedule on
 * the compiled arena. The mapping starts as the identity, is rewritten by the amplitude routes and
 * is checked once they have all been read. The run picks the full schedule or looks one up by the
 * domain it is given; it does not apply the mapping itself.
 */
#include "engine/compiled/lane/helicity_execution_domains.hpp"

#include <algorithm>

#include "engine/compiled/arena/sources.hpp"
#include "engine/compiled/load/helicity_materialization_load.hpp"

namespace trindle {

// Walks both lists once, advancing the side with the smaller id, so unsorted input would lose
// matches. {1, 4, 6} and {2, 4, 6, 9} give {4, 6}.
std::vector<std::uint64_t> intersect_sorted_ids(std::span<const std::uint64_t> left, std::span<const std::uint64_t> right) {
  std::vector<std::uint64_t> common;
  common.reserve(std::min(left.size(), right.size()));
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] == right[j]) {
      common.push_back(left[i]);
      ++i;
      ++j;
    } else if (left[i] < right[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return common;
}

std::vector<std::uint64_t> build_helicity_execution_domains(std::uint64_t selector_domain_count,
                                                            std::span<const HelicityMaterializedAmplitudeRoute> routes) {
  // The count comes from the level's own domain list, which load has already sized.
  std::vector<std::uint64_t> execution(static_cast<std::size_t>(selector_domain_count));
  // An entry equal to its own index also means "not claimed by a replay yet", which the
  // consistency test below relies on.
  for (std::uint64_t d = 0; d < selector_domain_count; ++d) execution[d] = d;
  std::set<std::uint64_t> primaries;
  for (const HelicityMaterializedAmplitudeRoute& route : routes) {
    const std::vector<std::uint64_t>& domains = route.selector_domain_ids;
    if (domains.empty()) fail(ErrorKind::Artifact, "helicity materialized amplitude route has no selector domains");
    const std::uint64_t primary = domains.front();
    if (primary >= selector_domain_count) {
      fail(ErrorKind::Integrity, "helicity amplitude route references stale primary domain {}", primary);
    }
    primaries.insert(primary);
    for (std::size_t k = 1; k < domains.size(); ++k) {
      const std::uint64_t replay = domains[k];
      if (replay >= selector_domain_count) {
        fail(ErrorKind::Integrity, "helicity amplitude route references stale replay domain {}", replay);
      }
      // Routes {0, 2} and {1, 2} fail here, because domain 2 already maps to 0; a second {0, 2}
      // passes.
      if (execution[replay] != replay && execution[replay] != primary) {
        fail(ErrorKind::Artifact, "helicity replay domain {} maps to inconsistent execution domains {} and {}", replay,
             execution[replay], primary);
      }
      execution[replay] = primary;
    }
  }
  // Waits for the last route, since a later one can claim an earlier primary: {1, 2} then {0, 1}
  // leaves domain 1 mapped to 0. Refusing this rules out chains, so one lookup gives the final
  // domain.
  for (const std::uint64_t primary : primaries) {
    if (execution[primary] != primary) {
      fail(ErrorKind::Artifact, "helicity selector domain {} is both a primary and replay-only domain", primary);
    }
  }
  return execution;
}

void run_selector_domain_schedule(CompiledDirectArenaPrototype& prototype, const CompiledSelectorDomainSchedules& schedules,
                                  std::uint64_t selector_domain, bool full_schedule, std::uint64_t point_count) {
  const CompiledRunSchedule* schedule = &prototype.full_schedule;
  if (!full_schedule) {
    const auto found = schedules.find(selector_domain);
    if (found == schedules.end()) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena has no cold-bound helicity schedule for selector domain {}",
           selector_domain);
    }
    schedule = &found->second;
  }
  // The point count is checked against the arena before the kernels start.
  const std::uint32_t points = checked_tile_points(prototype.arena, point_count);
  check_no_forbidden_direct_traffic(prototype.kernels, *schedule, points, prototype.profile);
}

}  // namespace trindle
