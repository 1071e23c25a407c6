/*
 * Checks a helicity-selector companion against its primary process and assembles the result from
 * the companion's plan, dispatch, pool and checked values. Process identity comes first, then the
 * dispatch, then the three values supplied by the route's callbacks, and last the comparisons that
 * need them, so an early failure keeps the later callbacks from running. The plan stays inside
 * `companion` and is passed by reference until the return statement moves it out.
 */
#include "engine/recurrence/load/selector_companion.hpp"

#include <utility>

#include "engine/recurrence/lane/primary_color_view.hpp"
#include "engine/recurrence/load/recurrence_payloads.hpp"

namespace trindle {

PersistedHelicityCompanion check_helicity_selector_companion(const VerifiedArtifact& artifact,
                                                             SelectorCompanionInput companion,
                                                             const SelectorCompanionPrimary& primary,
                                                             const SelectorCompanionRoute& route) {
  check_companion_primary_process(primary.process_digest, companion.process_digest, companion.bound_process_digest);
  DirectRecurrencePlan& plan = companion.state.plan;
  RecurrenceHelicityDispatch dispatch = load_selector_helicity_dispatch(artifact, plan, companion.dispatch);
  SourceDispatchCatalog source_domains = route.source_domains(plan);
  const std::vector<std::uint64_t> helicity_mapping = route.helicity_mapping(plan);
  std::shared_ptr<const ProcessExecutorPool> pool = route.executor_pool(companion.state.catalog, plan);
  CheckedSelectorCompanion checked =
      check_persisted_selector_companion(pool->catalog, plan, primary.expected, std::move(source_domains),
                                         helicity_mapping, primary.physics_helicity_count);
  (void)bind_companion_to_primary(plan, primary.plan, nullptr, primary.color_reference);
  // A plan without sources has nothing to bind and gets a null binding. This must be decided
  // before the return, which moves the plan away.
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_binding =
      plan.sources().empty() ? nullptr
                             : std::make_shared<const OnTheFlySourceDomainBinding>(std::move(checked.source_domains));
  return PersistedHelicityCompanion{std::move(plan), std::move(dispatch), std::move(pool),
                                    std::move(checked.public_helicity_index), std::move(source_binding)};
}

}  // namespace trindle
