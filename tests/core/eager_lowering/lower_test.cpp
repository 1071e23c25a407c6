// The eager plan lowering on small inputs: the minimal fixture field by field, then edits of it
// that each exercise one rule of the layouts, the schedule, the closures and the reductions.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"
#include "eager/plan/direct_plan.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

constexpr std::uint32_t M = kEagerMissingId;

using Role = PreparedKernelInputRole;
constexpr std::uint32_t code(Role role) { return static_cast<std::uint32_t>(role); }

// A kernel reading `width` components of each operand.
EagerPreparedKernel kernel(std::uint32_t id, EagerKernelContract contract, std::uint32_t arity,
                           std::uint32_t width = 4) {
  EagerPreparedKernel k;
  k.kernel_id = id;
  k.contract = contract;
  k.output_arity = arity;
  for (std::uint32_t c = 0; c < width; ++c) k.inputs.push_back({code(Role::LeftCurrent), c});
  if (contract != EagerKernelContract::Propagator) {
    for (std::uint32_t c = 0; c < width; ++c) k.inputs.push_back({code(Role::RightCurrent), c});
  }
  return k;
}

EagerPlanV3 lower(EagerLoweringInputBuilder& b) { return lower_eager_plan_v3(parse_eager_lowering_input(b.view())); }

TEST(EagerLowering, MinimalInputLowersFieldByField) {
  EagerLoweringInputBuilder b = minimal_eager_lowering_input();
  const EagerPlanV3 plan = lower(b);

  EXPECT_EQ(plan.currents, (std::vector<EagerCurrentRow>{
                               {0, 0, 4, 0, 1}, {1, 4, 4, 1, 1}, {2, 8, 4, 2, 1}, {3, 12, 4, 3, 0}}));
  // Sources 0 and 1 feed the interaction, source 2 only the root; current 3 is read by the root.
  EXPECT_EQ(plan.values, (std::vector<EagerValueSlotRow>{
                             {0, 0, 0, 4, 1}, {1, 1, 4, 4, 1}, {2, 2, 8, 4, 1}, {3, 3, 12, 4, 2}}));
  EXPECT_EQ(plan.momenta, (std::vector<EagerMomentumSlotRow>{
                              {0, 0, 0, 4}, {1, 1, 4, 4}, {2, 2, 8, 4}, {3, 3, 12, 4}}));
  EXPECT_EQ(plan.sources, (std::vector<EagerSourceRow>{
                              {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0, 0, 1}, {2, 2, 2, 2, 2, 0, 0, 0, 2}}));
  EXPECT_EQ(plan.parameters, (std::vector<EagerParameterRow>{{0, 1, 2, 0, M, M, 0}}));
  EXPECT_EQ(plan.couplings, (std::vector<EagerCouplingRow>{{0, 0, M, 0}}));

  EXPECT_EQ(plan.stages, (std::vector<EagerStageRow>{{1, 2, 0, 1, 0, 1, 0, 1}}));
  EXPECT_EQ(plan.invocations, (std::vector<EagerInvocationRow>{{0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1}}));
  EXPECT_EQ(plan.attachments, (std::vector<EagerAttachmentRow>{{0, 3, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(plan.finalizations, (std::vector<EagerFinalizationRow>{{M, 3, 3, M, 3, 1, 0}}));
  EXPECT_EQ(plan.closures, (std::vector<EagerClosureRow>{{0, 1, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(plan.direct_coefficients, (std::vector<EagerDirectCoefficientRow>{{0, 0, 0}}));
  EXPECT_EQ(plan.selector_domains, (std::vector<EagerSelectorDomainRow>{{0, 0}, {0, 1}}));
  EXPECT_EQ(plan.selector_memberships, (std::vector<std::uint32_t>{0}));

  EXPECT_EQ(plan.helicity_selectors, (std::vector<EagerHelicitySelectorRow>{{0, 0, 0, 0, 1, 0}}));
  EXPECT_EQ(plan.color_selectors, (std::vector<EagerColorSelectorRow>{{0, 1, 1, 0, 1}}));
  EXPECT_EQ(plan.reduction_groups, (std::vector<EagerReductionGroupRow>{{0, 0, 1, 1, 1, 0, 0}}));
  EXPECT_EQ(plan.reduction_entries, (std::vector<EagerReductionEntryRow>{
                                        {1, 0, 0, M, M, M}, {2, 0, 0, 0, M, M}, {3, M, 0, 0, 0, M}}));
  EXPECT_EQ(plan.color_contraction_entries, (EagerRange{2, 1}));
  EXPECT_EQ(plan.exact_factors, (std::vector<EagerExactFactorRow>{{0, 1.0, 0.0, 0, 0, 0, M}}));

  EXPECT_EQ(plan.process_key, "u u~ > e- e+");
  EXPECT_EQ(plan.model_name, "sm");
  EXPECT_EQ(plan.strings, (std::vector<std::string>{"1", "gscale", "real"}));
  EXPECT_EQ(plan.exact_ir, (std::vector<std::string>{"ir:unit"}));
  EXPECT_EQ(plan.semantic_limitations, (std::vector<std::string>{"exact factors are rational"}));
  EXPECT_EQ(plan.bitsets.ranges, (std::vector<EagerRange>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(plan.bitsets.populations, (std::vector<std::uint64_t>{1, 1, 1, 2}));
  EXPECT_EQ(plan.bitsets.words, (std::vector<std::uint64_t>{1, 2, 4, 3}));
  EXPECT_EQ(plan.u32_sequences.ranges, (std::vector<EagerRange>{{0, 1}, {1, 1}}));
  EXPECT_EQ(plan.u32_sequences.values, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(plan.i32_sequences.values, (std::vector<std::int32_t>{-1, 1, 1}));
  EXPECT_EQ(plan.retained.tables.size(), 64u);

  const std::vector<EagerPreparedKernel> kernels = {kernel(0, EagerKernelContract::Vertex, 4),
                                                    kernel(1, EagerKernelContract::Closure, 1)};
  EXPECT_NO_THROW(validate_eager_plan_v3(plan, kernels, static_cast<std::uint32_t>(plan.parameters.size())));
}

}  // namespace
}  // namespace trindle::test
