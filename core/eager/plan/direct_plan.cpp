// `build_eager_direct_plan`: the phases in order, the couplings, and the helpers every phase shares.
#include <utility>

#include "common/error.hpp"
#include "eager/plan/direct_plan.hpp"
#include "eager/plan/direct_plan_phases.hpp"

namespace trindle {

// Reports the missing ID first, so that an absent reference is not described as an index out of
// range. The upper bound in the second message is exclusive: with 5 factors, ID 5 is already
// outside 0..5.
void fail_exact_factor_lookup(std::string_view label, std::uint32_t id, std::uint64_t factor_count) {
  if (id == kEagerMissingId) fail(ErrorKind::Artifact, "{} uses the reserved missing ID", label);
  fail(ErrorKind::Artifact, "{} index {} is outside 0..{}", label, id, factor_count);
}

// Takes the derivations by value so that the layouts, domains and kernels can be moved into the
// result instead of copied.
EagerDirectPlan build_eager_direct_plan(const EagerPlanV3& plan, EagerPlanDerivations derivations) {
  // The row-by-row validation derived one layout entry per row and one value per factor.
  TRINDLE_INVARIANT(derivations.value_layout.ranges.size() == plan.values.size(), "eager value layout");
  TRINDLE_INVARIANT(derivations.momentum_layout.ranges.size() == plan.momenta.size(), "eager momentum layout");
  TRINDLE_INVARIANT(derivations.current_layout.ranges.size() == plan.currents.size(), "eager current layout");
  TRINDLE_INVARIANT(derivations.factor_values.size() == plan.exact_factors.size(), "eager factor values");
  TRINDLE_INVARIANT(derivations.selector_domains.size() == plan.selector_domains.size(), "eager selector domains");

  std::vector<EagerDirectCoupling> couplings = eager_direct::resolve_couplings(plan, derivations);
  eager_direct::ReductionPhase reductions = eager_direct::build_reductions(plan, derivations);
  // Needs the reduction groups just built, and must precede the closures, which treat their value
  // slots as already bounded.
  eager_direct::prove_selector_domains(plan, derivations, reductions.reduction_groups);
  eager_direct::StagePhase stages = eager_direct::build_stages(plan, derivations);
  eager_direct::ClosurePhase closures =
      eager_direct::build_closures(plan, derivations, couplings, stages.stored_values);

  // Assembly waits until the last phase has returned, because the phases read `derivations` by
  // reference and would find moved-from tables otherwise. Stages and closures hold ranges by
  // value, so moving the layouts does not affect them.
  EagerDirectPlan direct;
  direct.value_layout = std::move(derivations.value_layout);
  direct.momentum_layout = std::move(derivations.momentum_layout);
  direct.current_layout = std::move(derivations.current_layout);
  direct.couplings = std::move(couplings);
  direct.stages = std::move(stages.stages);
  direct.kernel_closures = std::move(closures.kernel_closures);
  direct.coefficient_closures = std::move(closures.coefficient_closures);
  direct.reduction_groups = std::move(reductions.reduction_groups);
  direct.color_contractions = std::move(reductions.color_contractions);
  direct.initial_values = std::move(closures.initial_values);
  direct.unwritten_amplitudes = std::move(closures.unwritten_amplitudes);
  direct.selector_domains = std::move(derivations.selector_domains);
  direct.coherent_group_ids = std::move(derivations.coherent_group_ids);
  direct.model_parameter_count = derivations.model_parameter_count;
  direct.amplitude_count = derivations.amplitude_count;
  direct.kernels = std::move(derivations.kernels);
  return direct;
}

namespace eager_direct {

// The map iterates in key order, so the IDs come out ascending and unique, as the binary search in
// `stable_order_by_kernel` requires.
std::vector<std::uint32_t> kernel_ids_of(const EagerPlanDerivations& derivations) {
  std::vector<std::uint32_t> ids;
  ids.reserve(derivations.kernels.size());
  for (const auto& entry : derivations.kernels) ids.push_back(entry.first);
  return ids;
}

ComponentRange layout_range(const EagerComponentLayout& layout, std::uint32_t id, std::string_view label) {
  if (id == kEagerMissingId) fail(ErrorKind::Artifact, "{} uses the reserved missing ID", label);
  if (id >= layout.ranges.size()) fail(ErrorKind::Artifact, "{} references unknown slot {}", label, id);
  return layout.ranges[id];
}

// The addition is checked because a wrapped sum could pass the bound: a start of 2^64 - 1 with
// count 2 would wrap to 1. An empty range may sit at the very end, so start 5, count 0 in a table
// of 5 rows returns 5.
std::uint64_t checked_range_end(std::uint64_t start, std::uint64_t count, std::uint64_t rows, std::string_view label) {
  std::uint64_t end = 0;
  if (!checked_add(start, count, end)) fail(ErrorKind::Artifact, "{} range overflows usize", label);
  if (end > rows) fail(ErrorKind::Artifact, "{} range exceeds its table", label);
  return end;
}

std::vector<EagerDirectCoupling> resolve_couplings(const EagerPlanV3& plan, const EagerPlanDerivations& derivations) {
  // The whole table is tested before any row is resolved, so a coupling ID can serve as a
  // position, as `build_kernel_closure` uses it.
  for (std::size_t k = 0; k < plan.couplings.size(); ++k) {
    if (plan.couplings[k].coupling_id != k) fail(ErrorKind::Artifact, "eager plan-v3 coupling IDs are not dense");
  }
  const std::uint64_t parameters = derivations.model_parameter_count;
  std::vector<EagerDirectCoupling> couplings;
  couplings.reserve(plan.couplings.size());
  for (std::size_t k = 0; k < plan.couplings.size(); ++k) {
    const EagerCouplingRow& row = plan.couplings[k];
    // Both parameter references are optional and independent of each other. A missing ID passes
    // and is kept as it is in the result; any other must lie below the parameter count.
    if (row.real_parameter_id != kEagerMissingId && row.real_parameter_id >= parameters) {
      fail(ErrorKind::Artifact, "eager coupling {} real parameter index {} is outside 0..{}", k, row.real_parameter_id,
           parameters);
    }
    if (row.imaginary_parameter_id != kEagerMissingId && row.imaginary_parameter_id >= parameters) {
      fail(ErrorKind::Artifact, "eager coupling {} imaginary parameter index {} is outside 0..{}", k,
           row.imaginary_parameter_id, parameters);
    }
    // Unlike the parameters, the constant is required: a missing factor ID fails here.
    const std::complex<double> constant =
        lookup_exact_factor("eager coupling constant", row.constant_factor_id, derivations.factor_values);
    // One entry is appended per row, so position k in the result is coupling k.
    couplings.push_back({constant, row.real_parameter_id, row.imaginary_parameter_id});
  }
  return couplings;
}

}  // namespace eager_direct
}  // namespace trindle
