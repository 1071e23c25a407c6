// The closure phase of `build_eager_direct_plan`: every closure resolves to a closure kernel or to
// component-ordered direct coefficients; the value slots no finalization stores become initial
// values; each amplitude's first writer stores and the others add.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "eager/plan/direct_plan_phases.hpp"

namespace trindle::eager_direct {
namespace {

// The value-layout range of slot `id`, which the selector proofs have already bounded.
ComponentRange closure_value_range(const EagerPlanDerivations& derivations, std::uint32_t id) {
  // An ID outside the layout here points to phases run out of order rather than to a bad plan,
  // hence an invariant and not an Artifact failure.
  TRINDLE_INVARIANT(id < derivations.value_layout.ranges.size(), "eager closure value slot");
  return derivations.value_layout.ranges[id];
}

// What every closure resolves before its kind decides the rest.
struct ClosureCommon {
  ComponentRange left_value;
  ComponentRange right_value;
  std::complex<double> color;
  std::complex<double> normalization;
};

// Resolves a closure whose row names a kernel: every check runs before the result is filled in,
// and `i`, the row's position, serves only the messages. `accumulate` keeps its default here,
// because it depends on the final closure order and is set by `plan_amplitude_writes`.
EagerDirectKernelClosure build_kernel_closure(const EagerPlanV3& plan, const EagerPlanDerivations& derivations,
                                              const EagerClosureRow& row, const ClosureCommon& common,
                                              std::uint64_t i) {
  // A row takes its arithmetic from a kernel or from direct coefficients; one carrying both would
  // leave it open which applies.
  if (row.direct_coefficient_count != 0) {
    fail(ErrorKind::Artifact, "eager kernel closure {} also has direct coefficients", i);
  }
  const EagerPreparedKernel& kernel =
      lookup_eager_kernel(derivations, row.kernel_id, EagerKernelContract::Closure, "closure");
  // A kernel closure must name a coupling, while a coefficient closure must leave it missing. The
  // reserved ID is tested before the bound so that it gets its own message.
  if (row.coupling_id == kEagerMissingId) {
    fail(ErrorKind::Artifact, "eager closure coupling uses the reserved missing ID");
  }
  if (row.coupling_id >= plan.couplings.size()) {
    fail(ErrorKind::Artifact, "eager closure coupling index {} is outside 0..{}", row.coupling_id,
         plan.couplings.size());
  }
  // The row repeats the factor ID its coupling already holds. The IDs are compared, not the
  // values, so two different factor IDs with equal values still count as a disagreement.
  if (plan.couplings[row.coupling_id].constant_factor_id != row.coupling_factor_id) {
    fail(ErrorKind::Artifact, "eager closure coupling factor disagrees with its coupling row");
  }
  if (row.output_factor_source > 2) fail(ErrorKind::Artifact, "eager closure has an invalid output-factor source");
  // A closure kernel reads both values, the coupling and model parameters, never a momentum.
  check_kernel_inputs(kernel, common.left_value.width, common.right_value.width, 0, 0,
                      derivations.model_parameter_count);
  // A closure contributes to the single amplitude at `amplitude_index`, so there is no place for a
  // second output component.
  if (kernel.output_arity != 1) {
    fail(ErrorKind::Artifact, "eager closure kernel {} must produce one component", row.kernel_id);
  }
  // Finite factors can still overflow when multiplied: 1e200 times 1e200 exceeds the double range
  // and gives infinity. The combined factor therefore needs a test of its own.
  const std::complex<double> factor = product(common.color, common.normalization);
  if (!finite(factor)) fail(ErrorKind::Artifact, "eager closure combined factor is not finite");

  EagerDirectKernelClosure closure;
  closure.selector_domain_id = row.selector_domain_id;
  closure.factor = factor;
  closure.kernel_id = row.kernel_id;
  closure.left_value_slot_id = row.left_value_slot_id;
  closure.right_value_slot_id = row.right_value_slot_id;
  closure.amplitude_index = row.amplitude_index;
  closure.coupling_id = row.coupling_id;
  closure.output_factor_source = row.output_factor_source;
  closure.left_value = common.left_value;
  closure.right_value = common.right_value;
  return closure;
}

// A closure without kernel: one coefficient per component of its two equally wide values. Only
// the colour factor applies; the normalization and coupling factors are looked up, not used.
EagerDirectCoefficientClosure build_coefficient_closure(const EagerPlanV3& plan,
                                                        const EagerPlanDerivations& derivations,
                                                        const EagerClosureRow& row, const ClosureCommon& common,
                                                        std::uint64_t i) {
  // Once this passes, the row's missing kernel and coupling and its zero output-factor source
  // equal the defaults of `EagerDirectCoefficientClosure`, which is why those three fields are not
  // assigned below. The nonzero count also rules out a closure with nothing to sum.
  if (row.coupling_id != kEagerMissingId || row.direct_coefficient_count == 0 || row.output_factor_source != 0) {
    fail(ErrorKind::Artifact, "eager direct closure {} has inconsistent kernel metadata", i);
  }
  // Coefficient j pairs with component j of both values, so all three counts must agree: two
  // values of width 4 need exactly 4 coefficients.
  if (common.left_value.width != common.right_value.width ||
      common.left_value.width != row.direct_coefficient_count) {
    fail(ErrorKind::Artifact, "eager direct closure {} component widths do not match", i);
  }
  EagerDirectCoefficientClosure closure;
  closure.coefficients.reserve(row.direct_coefficient_count);
  for (std::uint64_t j = 0; j < row.direct_coefficient_count; ++j) {
    // The index stays inside the table because `build_closures` has run `checked_range_end` on
    // this start and count before calling here.
    const EagerDirectCoefficientRow& coefficient = plan.direct_coefficients[row.direct_coefficient_start + j];
    // The row's position within the range must equal its component, which excludes gaps,
    // duplicates and permutations. With start 10 and count 3, rows 10, 11 and 12 must carry
    // components 0, 1 and 2; the position in `coefficients` then identifies the component.
    if (coefficient.component_index != j) {
      fail(ErrorKind::Artifact, "eager direct closure {} coefficients are not component ordered", i);
    }
    closure.coefficients.push_back(
        lookup_exact_factor("eager direct closure coefficient", coefficient.factor_id, derivations.factor_values));
  }
  closure.selector_domain_id = row.selector_domain_id;
  closure.factor = common.color;
  closure.left_value_slot_id = row.left_value_slot_id;
  closure.right_value_slot_id = row.right_value_slot_id;
  closure.amplitude_index = row.amplitude_index;
  closure.left_value = common.left_value;
  closure.right_value = common.right_value;
  return closure;
}

}  // namespace

// Resolves the rows in table order into two lists, sorts the kernel closures, then derives the
// initial values and the amplitude writes. Of `couplings` only the size is checked, since closures
// keep coupling IDs and not resolved couplings. `stored_values` comes from the stage phase, which
// must therefore have run.
ClosurePhase build_closures(const EagerPlanV3& plan, const EagerPlanDerivations& derivations,
                            std::span<const EagerDirectCoupling> couplings,
                            std::span<const std::uint8_t> stored_values) {
  TRINDLE_INVARIANT(couplings.size() == plan.couplings.size(), "eager closure couplings");
  TRINDLE_INVARIANT(stored_values.size() == plan.values.size() &&
                        derivations.value_layout.ranges.size() == plan.values.size(),
                    "eager closure value slots");
  const std::span<const std::complex<double>> factors = derivations.factor_values;

  ClosurePhase phase;
  for (std::size_t i = 0; i < plan.closures.size(); ++i) {
    const EagerClosureRow& row = plan.closures[i];
    ClosureCommon common;
    common.left_value = closure_value_range(derivations, row.left_value_slot_id);
    common.right_value = closure_value_range(derivations, row.right_value_slot_id);
    // All three factors are required; the coupling factor is compared with the coupling row, never
    // applied.
    common.color = lookup_exact_factor("eager closure color factor", row.color_factor_id, factors);
    lookup_exact_factor("eager closure coupling factor", row.coupling_factor_id, factors);
    common.normalization =
        lookup_exact_factor("eager closure normalization factor", row.normalization_factor_id, factors);
    // Called for its failures alone; the returned end is not needed. It also covers kernel
    // closures, where a count of 0 passes as long as the start does not lie beyond the table.
    checked_range_end(row.direct_coefficient_start, row.direct_coefficient_count, plan.direct_coefficients.size(),
                      "eager direct closure coefficients");
    if (row.kernel_id != kEagerMissingId) {
      phase.kernel_closures.push_back(build_kernel_closure(plan, derivations, row, common, i));
    } else {
      phase.coefficient_closures.push_back(build_coefficient_closure(plan, derivations, row, common, i));
    }
  }
  // The sort must come before `plan_amplitude_writes`, as the flags describe the final order. If
  // kernels 7 and 3 write the same amplitude in that table order, the sorted list runs 3 first, so
  // 3 must store and 7 add; flags set earlier would let 7 overwrite the result of 3.
  stable_order_by_kernel(phase.kernel_closures, kernel_ids_of(derivations));

  // Source slots, and every other slot no finalization stores, start from their initial values.
  for (std::uint64_t v = 0; v < plan.values.size(); ++v) {
    if (v > 0xFFFFFFFFull) fail(ErrorKind::Artifact, "eager value slot exceeds u32");
    if (stored_values[v] == 0) phase.initial_values.push_back(derivations.value_layout.ranges[v]);
  }
  phase.unwritten_amplitudes =
      plan_amplitude_writes(phase.kernel_closures, phase.coefficient_closures, derivations.amplitude_count);
  return phase;
}

// One byte per amplitude records whether an earlier closure wrote it, shared by both lists. With
// three amplitudes and writes to 0, 2, 0, the flags become 0, 0, 1 and the result is {1}.
std::vector<std::uint64_t> plan_amplitude_writes(std::span<EagerDirectKernelClosure> kernel_closures,
                                                 std::span<EagerDirectCoefficientClosure> coefficient_closures,
                                                 std::uint64_t amplitude_count) {
  std::vector<std::uint8_t> written(amplitude_count, 0);
  const auto write = [&](auto& closure) {
    TRINDLE_INVARIANT(closure.amplitude_index < amplitude_count, "eager closure amplitude");
    std::uint8_t& flag = written[closure.amplitude_index];
    // The mark is read before it is set: 0 on the first write, 1 on each later one, which is
    // exactly the encoding of `accumulate`.
    closure.accumulate = flag;
    flag = 1;
  };
  // Both loops share `written`, so a coefficient closure adds when a kernel closure already wrote
  // its amplitude. Swapping the loops would change which closure stores.
  for (EagerDirectKernelClosure& closure : kernel_closures) write(closure);
  for (EagerDirectCoefficientClosure& closure : coefficient_closures) write(closure);

  std::vector<std::uint64_t> unwritten;
  for (std::uint64_t a = 0; a < amplitude_count; ++a) {
    if (written[a] == 0) unwritten.push_back(a);
  }
  return unwritten;
}

}  // namespace trindle::eager_direct
