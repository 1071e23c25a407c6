// What every load checks of a contracted-colour process's helicity-selector companion, in one
// function and one order, shared by the two loaders and by the bootstrap image build: what the
// image build publishes, every load takes, and what every load refuses, the build refuses with
// the load's error. The routes differ only in where the companion's source domains, its
// resolved-helicity mapping and its executor pool come from; the check asks its route for each
// at its place in the order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "arena_plan/source_catalog.hpp"
#include "artifact/payloads.hpp"
#include "engine/recurrence/load/executor_pool.hpp"
#include "engine/recurrence/load/runtime_container.hpp"
#include "recurrence/manifest/color_reference.hpp"
#include "recurrence/manifest/plan_summary.hpp"

namespace trindle {

// The companion as its route read it: its runtime container (plan and executor pack), its own
// process digest, that of its plan's process binding and its plan's helicity-dispatch reference.
struct SelectorCompanionInput {
  RecurrenceRuntimeContainerContents state;
  std::string_view process_digest;
  std::string_view bound_process_digest;
  const RecurrenceHelicityDispatchReference* dispatch = nullptr;
};

// The primary process the companion serves: its plan binding's process digest, its plan, the
// summary its manifest or recipe keeps of its colour contraction (null when it has none), the
// four digest texts its manifest or recipe records, and the number of physics helicity
// configurations.
struct SelectorCompanionPrimary {
  std::string_view process_digest;
  const DirectRecurrencePlan& plan;
  const RecurrenceColorContractionReference* color_reference = nullptr;
  CompanionExpectedDigests expected;
  std::uint64_t physics_helicity_count = 0;
};

// Where a route's companion values come from, each checked as that route checks it: the
// companion plan's source domains, its resolved-helicity mapping onto the physics rows, and its
// executor pool with the pack's shapes against the plan (loaded by a load, checked without loading
// a payload by the image build).
struct SelectorCompanionRoute {
  std::function<SourceDispatchCatalog(const DirectRecurrencePlan&)> source_domains;
  std::function<std::vector<std::uint64_t>(const DirectRecurrencePlan&)> helicity_mapping;
  std::function<std::shared_ptr<const ProcessExecutorPool>(const ProcessExecutorCatalog&, const DirectRecurrencePlan&)>
      executor_pool;
};

// In order, the first failure ends it: Integrity "recurrence helicity-selector companion is bound
// to a different primary process" (the primary's, the companion's and its binding's process
// digests); the helicity dispatch (`load_selector_helicity_dispatch`, which checks it against the
// plan once); the route's source domains, helicity mapping and executor pool;
// `check_persisted_selector_companion`; `bind_companion_to_primary` against the colour summary
// (the primary strategy and parameter layout, and the companion's destinations against the
// primary local colour domain). Gives the companion as the lane takes it; the lane binds its
// primary colour view to the contraction (`bind_companion_to_primary` again, which a contraction
// that agrees with its summary passes but for faults of its own blocks).
PersistedHelicityCompanion check_helicity_selector_companion(const VerifiedArtifact& artifact,
                                                             SelectorCompanionInput companion,
                                                             const SelectorCompanionPrimary& primary,
                                                             const SelectorCompanionRoute& route);

}  // namespace trindle
