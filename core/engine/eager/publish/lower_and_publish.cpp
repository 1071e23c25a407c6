/*
 * Turns an eager lowering input into a plan, derives the selector work from that plan and
 * publishes the runtime container, returning all three results together. A view is parsed first
 * and then takes the same path.
 */
#include "engine/eager/publish/lower_and_publish.hpp"

#include <utility>

#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"
#include "engine/eager/publish/publication_check.hpp"

namespace trindle {

EagerLoweringOutcome lower_and_publish_eager(EagerLoweringInput input, const std::filesystem::path& destination) {
  EagerLoweringOutcome outcome;
  outcome.plan = lower_eager_plan_v3(std::move(input));
  // Needs the finished plan, so it must follow the lowering.
  outcome.selector_work = lower_eager_selectors(outcome.plan);
  const EagerPlanV3& plan = outcome.plan;
  outcome.publication = publish_eager_runtime_container(
      plan, destination, kEagerPlanAbi,
      [&plan](UniqueFd file, const std::filesystem::path& shown, const PublishedEagerContainer& figures) {
        // The callback borrows `plan` from the local outcome, so it must not be kept beyond this
        // call.
        check_eager_container_loads(std::move(file), shown, figures, plan);
      });
  return outcome;
}

EagerLoweringOutcome lower_and_publish_eager(const EagerLoweringInputView& view,
                                             const std::filesystem::path& destination) {
  return lower_and_publish_eager(parse_eager_lowering_input(view), destination);
}

}  // namespace trindle
