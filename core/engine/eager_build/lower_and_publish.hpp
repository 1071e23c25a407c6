// The build road of an eager process, from the lowering input the artifact writer hands over to a
// published eager runtime container: intake, lowering, selector-work census, publication.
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

// `parse_eager_lowering_input(view)`, `lower_eager_plan_v3`, `lower_eager_selectors` on the plan,
// then `publish_eager_runtime_container(plan, destination)`. The first error ends the road, before
// anything is written unless it is the publication's own.
EagerLoweringOutcome lower_and_publish_eager(const EagerLoweringInputView& view,
                                             const std::filesystem::path& destination);

}  // namespace trindle
