// The build road of an eager process, from the lowering input the artifact writer hands over to a
// published eager runtime container: intake, lowering, selector-work census, publication, and
// before the container is renamed into place the eager load's own checks on it.
#pragma once

#include <filesystem>

#include "eager/container/publish.hpp"
#include "eager/lowering/input.hpp"
#include "eager/lowering/selector_work.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

struct EagerLoweringOutcome {
  EagerPlanV3 plan;
  EagerV3SelectorWork selector_work;
  PublishedEagerContainer publication;
};

// `lower_eager_plan_v3`, `lower_eager_selectors` on the plan, then
// `publish_eager_runtime_container(plan, destination)` with `check_eager_container_loads` as its
// check. The first error ends the road; nothing is written unless the check has passed.
EagerLoweringOutcome lower_and_publish_eager(EagerLoweringInput input, const std::filesystem::path& destination);

// `parse_eager_lowering_input(view)`, then the road above.
EagerLoweringOutcome lower_and_publish_eager(const EagerLoweringInputView& view,
                                             const std::filesystem::path& destination);

}  // namespace trindle
