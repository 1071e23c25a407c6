/*
 * Turns a lowering input view into a published container, gathering in one outcome the plan, the
 * selector work derived from it and the publication result.
 */
#include "eager/lowering/lower_and_publish.hpp"

#include <utility>

#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"

namespace trindle {

EagerLoweringOutcome lower_and_publish_eager(const EagerLoweringInputView& view,
                                             const std::filesystem::path& destination) {
  EagerLoweringOutcome outcome;
  outcome.plan = lower_eager_plan_v3(parse_eager_lowering_input(view));
  outcome.selector_work = lower_eager_selectors(outcome.plan);
  // Comes last as the only step given the destination, so an earlier throw leaves that path
  // untouched.
  outcome.publication = publish_eager_runtime_container(outcome.plan, destination);
  return outcome;
}

}  // namespace trindle
