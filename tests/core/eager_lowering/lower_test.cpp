// The eager plan lowering on small inputs: the minimal fixture field by field, then edits of it
// that each exercise one rule of the layouts, the schedule, the closures and the reductions.
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"
#include "eager/plan/direct_plan.hpp"
#include "engine/eager/publish/lower_and_publish.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

// Marks an absent ID in the rows below: the kernel of a direct root, the propagated slot of a
// current without propagator, the unbound part of a coupling. A parameter row also shows it where
// the input's component is -1.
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
  // A propagator works on a single current, so it has left inputs only. The other contracts append
  // the right operand after the left one: at width 4 a vertex or closure has 8 inputs, the left
  // components in the first four places.
  if (contract != EagerKernelContract::Propagator) {
    for (std::uint32_t c = 0; c < width; ++c) k.inputs.push_back({code(Role::RightCurrent), c});
  }
  return k;
}

// Takes the whole road from builder to plan, so the input meets the rules of the intake before it
// is lowered. Tests that edit a record call lower_eager_plan_v3 on it directly and thereby reach
// states the intake would refuse.
EagerPlanV3 lower(EagerLoweringInputBuilder& b) { return lower_eager_plan_v3(parse_eager_lowering_input(b.view())); }

// The builder ends with this call, so the tests rely on the parsed record owning its tables rather
// than pointing into the view.
EagerLoweringInput minimal_record() {
  EagerLoweringInputBuilder b = minimal_eager_lowering_input();
  return parse_eager_lowering_input(b.view());
}

// Appends an interaction like interaction 0, at stage `stage` joining `left` and `right` into
// `result`, in a group of its own.
void add_grouped_interaction(EagerLoweringInput& in, std::uint32_t stage, std::uint32_t left, std::uint32_t right,
                             std::uint32_t result) {
  // A row's ID is its position, so both IDs are the table sizes taken before the pushes below. On
  // the chained record, which has two interactions in two groups, the next call creates
  // interaction 2 and group 2.
  const auto id = static_cast<std::uint32_t>(in.interactions.size());
  const auto group = static_cast<std::uint32_t>(in.interaction_groups.size());
  InputInteraction added = in.interactions[0];
  added.id = id;
  added.stage_subset_size = stage;
  added.left_current_id = left;
  added.right_current_id = right;
  added.result_current_id = result;
  added.evaluation_group_id = group;
  in.interactions.push_back(added);
  // The new interaction is its group's representative and only member. The member start is the
  // length of the member list before the next line extends it, so these two pushes must stay in
  // this order.
  in.interaction_groups.push_back({id, in.interaction_group_members.size(), 1});
  in.interaction_group_members.push_back(id);
}

// The minimal record with a second interaction at stage 3 joining current 3 and source 2 into
// current 4 (bitset {0, 1, 2} on momentum slot 4), in group 1. The root still contracts 3 and 2.
// Record edits keep every reference in range, which is all the lowering relies on.
EagerLoweringInput chained_record() {
  EagerLoweringInput in = minimal_record();
  // The range starts at word 4, behind the four one-word bitsets of the minimal record, and counts
  // three set bits. The word itself follows on the next line.
  in.bitset_ranges.push_back({4, 1, 3});
  in.bitset_words.push_back(0b111);
  in.momentum_masks.push_back({4, 4});
  // Current 4 has four components, is not a source and has no propagator. Nothing reads it unless
  // a test redirects the root or adds a further interaction.
  in.currents.push_back({4, 4, false, 4, 0, M});
  add_grouped_interaction(in, 3, 3, 2, 4);
  return in;
}

// Appends the exact factor re + im i and returns its ID.
std::uint32_t add_factor(EagerLoweringInput& in, double re, double im) {
  // The ID is the position of the row just pushed. The minimal record already holds factor 0, so
  // the first call on it returns 1.
  in.exact_factors.push_back({re, im, 0, 0, 0, M});
  return static_cast<std::uint32_t>(in.exact_factors.size() - 1);
}

// The kernels the validator checks a plan against: 0 serves the interactions, 1 the roots, and 5
// is the propagator that some tests give to current 3. A kernel that no row uses does no harm, so
// plans without a propagator pass with the same list.
std::vector<EagerPreparedKernel> minimal_kernels() {
  return {kernel(0, EagerKernelContract::Vertex, 4), kernel(1, EagerKernelContract::Closure, 1),
          kernel(5, EagerKernelContract::Propagator, 4)};
}

// Takes the record by value so that it can be moved into the lowering. The plan is dropped; only
// success or the kind and text of the error comes back.
Outcome lowering_outcome(EagerLoweringInput in) {
  return outcome_of([&] { lower_eager_plan_v3(std::move(in)); });
}

// Whole tables are compared, so a surplus row fails as well as a changed field. The numbers follow
// one interaction, which joins currents 0 and 1 into 3, and one root, which contracts 3 with 2 for
// coherent group 0.
TEST(EagerLowering, MinimalInputLowersFieldByField) {
  EagerLoweringInputBuilder b = minimal_eager_lowering_input();
  const EagerPlanV3 plan = lower(b);

  // Components are packed in current order, four to a current, which gives the starts 0, 4, 8 and
  // 12. The last field is 1 for the three sources and 0 for the interaction's result.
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
  // The coupling's name list is sequence 0, which holds name 1. That is the name of parameter 0,
  // so the real part binds 0, and with no second name the imaginary part stays M.
  EXPECT_EQ(plan.couplings, (std::vector<EagerCouplingRow>{{0, 0, M, 0}}));

  // Stage 1 keeps the subset size 2 as its key. Three pairs of start and count follow, for its
  // invocations, attachments and finalizations, here one row each.
  EXPECT_EQ(plan.stages, (std::vector<EagerStageRow>{{1, 2, 0, 1, 0, 1, 0, 1}}));
  EXPECT_EQ(plan.invocations, (std::vector<EagerInvocationRow>{{0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1}}));
  EXPECT_EQ(plan.attachments, (std::vector<EagerAttachmentRow>{{0, 3, 0, 0, 0, 0, 1}}));
  // Without a propagator both the kernel and the propagated slot are M. The unpropagated slot 3
  // carries domain 1, because the root reads it, and the absent slot gets the empty domain 0.
  EXPECT_EQ(plan.finalizations, (std::vector<EagerFinalizationRow>{{M, 3, 3, M, 3, 1, 0}}));
  EXPECT_EQ(plan.closures, (std::vector<EagerClosureRow>{{0, 1, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(plan.direct_coefficients, (std::vector<EagerDirectCoefficientRow>{{0, 0, 0}}));
  // Domain 0 is the empty set and stands for a value that feeds no group. Domain 1 covers one
  // membership from position 0, coherent group 0. Both start at 0, so only the count tells them
  // apart.
  EXPECT_EQ(plan.selector_domains, (std::vector<EagerSelectorDomainRow>{{0, 0}, {0, 1}}));
  EXPECT_EQ(plan.selector_memberships, (std::vector<std::uint32_t>{0}));

  EXPECT_EQ(plan.helicity_selectors, (std::vector<EagerHelicitySelectorRow>{{0, 0, 0, 0, 1, 0}}));
  EXPECT_EQ(plan.color_selectors, (std::vector<EagerColorSelectorRow>{{0, 1, 1, 0, 1}}));
  EXPECT_EQ(plan.reduction_groups, (std::vector<EagerReductionGroupRow>{{0, 0, 1, 1, 1, 0, 0}}));
  // The first field tags an entry: 1 for a root of the group, 2 for a selector pair, 3 for a pair
  // of groups in the colour contraction. The input brings no contraction, so the third entry is
  // the diagonal pair (0, 0).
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

  // No finalization names a propagator here, so the vertex and the closure kernel are enough for
  // the plan to validate.
  const std::vector<EagerPreparedKernel> kernels = {kernel(0, EagerKernelContract::Vertex, 4),
                                                    kernel(1, EagerKernelContract::Closure, 1)};
  EXPECT_NO_THROW(validate_eager_plan_v3(plan, kernels, static_cast<std::uint32_t>(plan.parameters.size())));
}

// The last field of a value row is its kind: 1 source, 2 unpropagated, 3 propagated. A root reads
// a produced current unpropagated; an interaction reads it propagated if it has a propagator.
// Current 3 gets a slot for each kind that is read, while current 4 gets an unpropagated slot even
// when nothing reads it.
TEST(EagerLowering, ValueSlotsFollowTheCurrentsReaders) {
  // Current 3 has propagator kernel 5 throughout.
  struct Case {
    const char* name;
    std::function<EagerLoweringInput()> input;
    std::vector<EagerValueSlotRow> values;  // from slot 3 on; 0 to 2 are the source slots
    EagerFinalizationRow finalization_of_3;
    std::uint32_t interaction_reads = M;  // the left slot of the stage-3 invocation
  };
  const auto with_propagator = [](EagerLoweringInput in) {
    in.currents[3].propagator_kernel_id = 5;
    return in;
  };
  // In the second case the root reads slot 3 at component 12 and the interaction slot 4 at 16,
  // which moves current 4 to slot 5 at 20. The propagated domain is 0, as the interaction's result
  // reaches no root. In the third case the root reads current 4 instead, and its domain 1 passes
  // back through the interaction to the propagated slot of current 3.
  const std::vector<Case> cases = {
      {"read only by the root: unpropagated, the propagator unused", [&] { return with_propagator(minimal_record()); },
       {{3, 3, 12, 4, 2}}, {M, 3, 3, M, 3, 1, 0}},
      {"read by an interaction and the root: both, unpropagated first",
       [&] { return with_propagator(chained_record()); },
       {{3, 3, 12, 4, 2}, {4, 3, 16, 4, 3}, {5, 4, 20, 4, 2}}, {5, 3, 3, 4, 3, 1, 0}, 4},
      {"read by an interaction only: propagated alone",
       [&] {
         EagerLoweringInput in = with_propagator(chained_record());
         in.roots[0].left_current_id = 4;
         return in;
       },
       {{3, 3, 12, 4, 3}, {4, 4, 16, 4, 2}}, {5, 3, M, 3, 3, 0, 1}, 3},
      {"read by an interaction and the root without propagator: unpropagated",
       [] { return chained_record(); }, {{3, 3, 12, 4, 2}, {4, 4, 16, 4, 2}}, {M, 3, 3, M, 3, 1, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EagerPlanV3 plan = lower_eager_plan_v3(c.input());
    ASSERT_GE(plan.values.size(), 3u);
    // The size check above must be fatal, since begin() + 3 would lie outside a shorter table.
    EXPECT_EQ(std::vector<EagerValueSlotRow>(plan.values.begin() + 3, plan.values.end()), c.values);
    // Current 3 is finalized by the first stage, whose only row it is.
    ASSERT_FALSE(plan.finalizations.empty());
    EXPECT_EQ(plan.finalizations[0], c.finalization_of_3);
    // The first case has no second interaction and leaves the field at M; there is then no
    // invocation 1 to look at.
    if (c.interaction_reads != M) {
      ASSERT_EQ(plan.invocations.size(), 2u);
      EXPECT_EQ(plan.invocations[1].left_value_slot_id, c.interaction_reads);
      EXPECT_EQ(plan.invocations[1].right_value_slot_id, 2u);  // the source slot of current 2
    }
    // The last argument is the parameter count, which stays 1 because no case edits the model
    // parameters.
    EXPECT_NO_THROW(validate_eager_plan_v3(plan, minimal_kernels(), 1));
  }
}

TEST(EagerLowering, MomentumSlotsSitAtFourTimesTheirRow) {
  EagerLoweringInput in = chained_record();
  in.bitset_ranges[4] = {4, 2, 3};  // a two-word bitset changes nothing
  // The sixth word keeps the range of start 4 and count 2 inside the table. It is zero, so the set
  // is still {0, 1, 2}, and row 4 must still start at component 16.
  in.bitset_words = {1, 2, 4, 3, 0b111, 0};
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  ASSERT_EQ(plan.momenta.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(plan.momenta[i], (EagerMomentumSlotRow{i, i, 4 * i, 4}));
}

TEST(EagerLowering, CouplingsBindTheirParameters) {
  // Parameters: 0 and 1 the imaginary and real parts of runtime name 20 (in that order), 2 and 3
  // plain (names 12 and 13), 4 a second parameter named 13.
  const auto parameters = [](EagerLoweringInput& in) {
    // The five rows start as copies of the minimal parameter and differ only in the three fields
    // set below. Component 0 marks a real part, 1 an imaginary part and -1 a whole value.
    const InputModelParameter base = in.model_parameters[0];
    in.model_parameters.assign(5, base);
    const std::uint32_t names[] = {10, 11, 12, 13, 13};
    const std::uint32_t runtime[] = {20, 20, M, M, M};
    const std::int32_t components[] = {1, 0, -1, -1, -1};
    for (std::size_t p = 0; p < 5; ++p) {
      in.model_parameters[p].name_string_id = names[p];
      in.model_parameters[p].runtime_name_string_id = runtime[p];
      in.model_parameters[p].complex_component = components[p];
    }
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> names;
    Outcome outcome;
    std::uint32_t real = M;
    std::uint32_t imaginary = M;
    std::function<void(EagerLoweringInput&)> edit = [](EagerLoweringInput&) {};
  };
  // A first name that is a runtime name binds both parts by their components, and later names are
  // not looked up: 13 after 20 passes, though 13 alone is refused. Otherwise the first name gives
  // the real part and the second the imaginary, and M leaves a part out. So {12, 10} gives (2, 0):
  // name 10 is found as a plain name although its row also belongs to runtime name 20. No match
  // and two matches get the same refusal.
  const std::vector<Case> cases = {
      {"no names", {}, ok()},
      {"runtime name, components in either order", {20}, ok(), 1, 0},
      {"runtime name, the rest ignored", {20, 13}, ok(), 1, 0},
      {"runtime name in reversed rows",
       {20},
       ok(),
       0,
       1,
       [](EagerLoweringInput& in) { std::swap(in.model_parameters[0], in.model_parameters[1]); }},
      {"real part only", {12}, ok(), 2, M},
      {"imaginary part only", {M, 12}, ok(), M, 2},
      {"both parts", {12, 10}, ok(), 2, 0},
      {"a name two parameters share", {13}, invalid_argument("coupling 0 parameter name 13 is not unique")},
      {"a name no parameter has", {M, 14}, invalid_argument("coupling 0 parameter name 14 is not unique")},
      {"two real components",
       {20},
       invalid_argument("coupling 0 has ambiguous logical parameter components"),
       M,
       M,
       [](EagerLoweringInput& in) { in.model_parameters[0].complex_component = 0; }},
      {"a whole-value component",
       {20},
       invalid_argument("coupling 0 has ambiguous logical parameter components"),
       M,
       M,
       [](EagerLoweringInput& in) { in.model_parameters[0].complex_component = -1; }},
      {"no imaginary component",
       {20},
       invalid_argument("coupling 0 logical parameter lacks real/imaginary slots"),
       M,
       M,
       [](EagerLoweringInput& in) { in.model_parameters[0].runtime_name_string_id = 21; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh record, and its edit comes after the five parameters are in place
    // because it changes those rows.
    EagerLoweringInput in = minimal_record();
    parameters(in);
    c.edit(in);
    // Sequence 0 is the coupling's name list, sequence 1 the colour word.
    const std::uint64_t n = c.names.size();
    // The name list varies in length, so the colour word has to start right behind it. For {20,
    // 13} the ranges are (0, 2) and (2, 1) over the values 20, 13, 0; for no names they are (0, 0)
    // and (0, 1).
    in.u32_sequence_ranges = {{0, n}, {n, 1}};
    in.u32_sequence_values = c.names;
    in.u32_sequence_values.push_back(0);
    EagerPlanV3 plan;
    EXPECT_EQ(outcome_of([&] { plan = lower_eager_plan_v3(std::move(in)); }), c.outcome);
    // A refused lowering leaves the plan unassigned, so its couplings are compared only on
    // success.
    if (c.outcome == ok()) {
      EXPECT_EQ(plan.couplings, (std::vector<EagerCouplingRow>{{0, c.real, c.imaginary, 0}}));
    }
  }
}

TEST(EagerLowering, ParametersKeepTheirComponentsAndFlags) {
  EagerLoweringInput in = minimal_record();
  // The row's position becomes its ID 1, the flag becomes 1, and the default 2.5 has no field in
  // the lowered row. Component 1 is kept as it is, whereas the -1 of the first parameter turns
  // into M.
  in.model_parameters.push_back({7, 8, 2.5, 0, 9, 1, true});
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  EXPECT_EQ(plan.parameters, (std::vector<EagerParameterRow>{{0, 1, 2, 0, M, M, 0}, {1, 7, 8, 0, 9, 1, 1}}));
}

// The tables are cleared after the intake, which refuses an input without currents. The lowering
// has no such rule and must cope with empty tables.
TEST(EagerLowering, NothingToLayOutGivesEmptyTables) {
  EagerLoweringInput in = minimal_record();
  in.currents.clear();
  in.sources.clear();
  in.interactions.clear();
  in.interaction_groups.clear();
  in.interaction_group_members.clear();
  in.roots.clear();
  in.coherent_groups.clear();
  in.reduction_members.clear();
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  EXPECT_TRUE(plan.currents.empty());
  EXPECT_TRUE(plan.values.empty());
  EXPECT_TRUE(plan.stages.empty());
  EXPECT_TRUE(plan.invocations.empty() && plan.attachments.empty() && plan.finalizations.empty());
  EXPECT_TRUE(plan.closures.empty());
  // Only the empty domain, which nothing uses.
  EXPECT_EQ(plan.selector_domains, (std::vector<EagerSelectorDomainRow>{{0, 0}}));
  EXPECT_TRUE(plan.selector_memberships.empty());
  // Momentum slots come from the momentum masks, which are left in place, and not from the
  // currents that would use them.
  EXPECT_EQ(plan.momenta.size(), 4u);
}

TEST(EagerLowering, StagesFollowTheDistinctSubsetSizes) {
  // Keys 2, 3 and 5: a third interaction at stage 5 joins current 4 and source 0 into current 5.
  EagerLoweringInput in = chained_record();
  // Current 5 reuses momentum slot 4, so no mask or bitset has to be added. The schedule goes by
  // the stage key alone.
  in.currents.push_back({5, 4, false, 4, 0, M});
  add_grouped_interaction(in, 5, 4, 0, 5);
  // Groups listed out of stage order are still scheduled by key.
  std::swap(in.interaction_groups[0], in.interaction_groups[2]);
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  // Stage IDs count up from 1 without gaps while the second field keeps the key, so key 5 belongs
  // to stage 3. The starts 0, 1, 2 show each stage's rows following those of the stage before.
  EXPECT_EQ(plan.stages, (std::vector<EagerStageRow>{
                             {1, 2, 0, 1, 0, 1, 0, 1}, {2, 3, 1, 1, 1, 1, 1, 1}, {3, 5, 2, 1, 2, 1, 2, 1}}));
  EXPECT_EQ(plan.invocations[0].evaluation_group_id, 2u);  // the row of group 0 after the swap
  // Row 0 now describes interaction 2 at key 5, so the group listed first is run last.
  EXPECT_EQ(plan.invocations[2].evaluation_group_id, 0u);
  EXPECT_EQ(plan.finalizations[2].current_id, 5u);
}

TEST(EagerLowering, ZeroRepresentativeDropsTheGroupButFinalizesItsCurrent) {
  EagerLoweringInput in = chained_record();
  // Interaction 1 represents group 1, and a zero there removes the invocation together with its
  // attachments. The parts are 0.0 and -0.0, so zero is judged by value and the sign does not
  // matter.
  in.interactions[1].evaluation_factor_id = add_factor(in, 0.0, -0.0);
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  ASSERT_EQ(plan.stages.size(), 2u);
  // The invocation and attachment counts are 0, and their starts stay at 1, just past the rows of
  // stage 1. The finalization count is still 1, since current 4 remains an output of the stage.
  EXPECT_EQ(plan.stages[1], (EagerStageRow{2, 3, 1, 0, 1, 0, 1, 1}));
  EXPECT_EQ(plan.finalizations[1].current_id, 4u);
  EXPECT_EQ(plan.finalizations[1].unpropagated_selector_domain_id, 0u);  // nothing reads current 4

  const EagerDirectPlan direct = validate_eager_plan_v3(plan, minimal_kernels(), 1);
  ASSERT_EQ(direct.stages.size(), 2u);
  // The validator accepts an output that no attachment adds to, and reports it by its current ID.
  EXPECT_EQ(direct.stages[1].unattached_current_ids, (std::vector<std::uint32_t>{4}));
}

TEST(EagerLowering, AttachmentsOfAGroup) {
  // Group 0 gains members 1 (factor -0.0 + 0.0i: skipped) and 2 (live); the representative has
  // normalization factor 3 and evaluation factor 4, member 2 its own colour and evaluation factors.
  EagerLoweringInput in = minimal_record();
  // Factor 0 exists already, so the five calls return the IDs 1 to 5 in this order. The expected
  // rows below hold these IDs, not the values.
  const std::uint32_t negative_zero = add_factor(in, -0.0, 0.0);
  const std::uint32_t normalization = add_factor(in, 2.0, 0.0);
  const std::uint32_t representative = add_factor(in, 3.0, 0.0);
  const std::uint32_t own = add_factor(in, 0.0, 5.0);
  const std::uint32_t colour = add_factor(in, 6.0, 0.0);
  in.interactions[0].kernel_normalization_factor_id = normalization;
  in.interactions[0].evaluation_factor_id = representative;
  // Both copies are taken after the representative's factors are set, so they share its
  // normalization factor, result current and group. Only the fields assigned afterwards differ.
  InputInteraction skipped = in.interactions[0];
  skipped.id = 1;
  skipped.evaluation_factor_id = negative_zero;
  InputInteraction live = in.interactions[0];
  live.id = 2;
  live.evaluation_factor_id = own;
  live.color_factor_id = colour;
  in.interactions.push_back(skipped);
  in.interactions.push_back(live);
  in.interaction_groups[0].member_count = 3;
  in.interaction_group_members = {0, 1, 2};
  // Canonical order (1, 0): the invocation reads the right current first.
  in.interactions[0].canonical_input_order = {1, 0};
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  // Three members give an attachment count of 2. A zero factor on a member costs that member's
  // attachment alone, whereas a zero representative drops the whole group.
  EXPECT_EQ(plan.invocations, (std::vector<EagerInvocationRow>{{0, 0, 1, 0, 1, 0, 0, 0, 0, 2, 1}}));
  // A row holds the member's own colour and evaluation factors, then the group's normalization and
  // representative factors. For member 2 these are the IDs 5, 4, 2 and 3.
  EXPECT_EQ(plan.attachments,
            (std::vector<EagerAttachmentRow>{{0, 3, 0, representative, normalization, representative, 1},
                                             {2, 3, colour, own, normalization, representative, 1}}));
}

TEST(EagerLowering, EmptyMemberRangeStillGivesAnInvocation) {
  EagerLoweringInput in = minimal_record();
  // The invocation is built from the group's representative, not from its member list, so a count
  // of 0 removes the attachments and leaves the call in place.
  in.interaction_groups[0].member_count = 0;
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  ASSERT_EQ(plan.invocations.size(), 1u);
  EXPECT_EQ(plan.invocations[0].attachment_count, 0u);
  EXPECT_EQ(plan.invocations[0].selector_domain_id, 0u);  // it feeds no group
  EXPECT_TRUE(plan.attachments.empty());
}

TEST(EagerLowering, NoInteractionsGiveNoStages) {
  EagerLoweringInput in = minimal_record();
  in.interactions.clear();
  in.interaction_groups.clear();
  in.interaction_group_members.clear();
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  EXPECT_TRUE(plan.stages.empty() && plan.invocations.empty() && plan.attachments.empty() &&
              plan.finalizations.empty());
  // Closures are laid out from the roots and need no stage, even though no finalization now writes
  // current 3, which this root reads.
  EXPECT_EQ(plan.closures.size(), 1u);
}

TEST(EagerLowering, Refusals) {
  using Edit = std::function<void(EagerLoweringInput&)>;
  struct Case {
    const char* name;
    Edit edit;
    Outcome outcome;
  };
  // In the chained record interaction 0 makes current 3 at stage 2 and interaction 1 reads it at
  // stage 3. The producer's stage must be strictly lower, so 2 against 2 fails like 4 against 3.
  // Group 1 starts at member 1: a count of 2 ends at 3, past the two members, and a start of
  // UINT64_MAX overflows before the bounds are compared. The last two cases break what the intake
  // guarantees and so give Internal errors.
  const std::vector<Case> cases = {
      {"an operand finalized in its own stage",
       [](EagerLoweringInput& in) { in.interactions[1].stage_subset_size = 2; },
       invalid_argument("interaction 1 consumes current 3 before it is finalized")},
      {"an operand finalized in a later stage",
       [](EagerLoweringInput& in) { in.interactions[0].stage_subset_size = 4; },
       invalid_argument("interaction 1 consumes current 3 before it is finalized")},
      {"an operand no stage produces",
       [](EagerLoweringInput& in) { in.interactions[0].result_current_id = 4; },
       invalid_argument("interaction 1 consumes current 3 before it is finalized")},
      {"a member range past the table",
       [](EagerLoweringInput& in) { in.interaction_groups[1].member_count = 2; },
       invalid_argument("interaction group members range exceeds table bounds")},
      {"a member range past u64",
       [](EagerLoweringInput& in) { in.interaction_groups[1].member_start = UINT64_MAX; },
       invalid_argument("interaction group members range exceeds u64")},
      {"a source row over a non-source current",
       [](EagerLoweringInput& in) { in.currents[1].is_source = false; },
       invalid_argument("source 1 has no source value slot")},
      {"a stage writing a source current",
       [](EagerLoweringInput& in) { in.currents[4].is_source = true; },
       invalid_argument("stage output current 4 has no output value slot")},
      {"a coherent group without root",
       [](EagerLoweringInput& in) {
         // The new group gets a selector member too, which is not enough: it also needs a root
         // that names it.
         in.coherent_groups.push_back({1, 0, 0});
         in.reduction_members.push_back({1, 0, 0});
       },
       invalid_argument("every coherent group must own an amplitude root")},
      {"a direct root without coefficients",
       [](EagerLoweringInput& in) {
         // A missing kernel makes the root direct, so it depends on the coefficients of its
         // contraction IR, and no row has IR 3.
         in.roots[0].kernel_id = M;
         in.roots[0].contraction_ir_id = 3;
       },
       invalid_argument("direct root 0 has no contraction coefficients")},
      {"a reference validation should have refused",
       [](EagerLoweringInput& in) { in.interactions[1].right_current_id = 9; },
       failure(ErrorKind::Internal, "eager lowering reference in range: internal invariant violated")},
      {"an input order validation should have refused",
       [](EagerLoweringInput& in) { in.interactions[1].canonical_input_order = {1, 1}; },
       failure(ErrorKind::Internal,
               "eager lowering canonical input order is a permutation: internal invariant violated")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EagerLoweringInput in = chained_record();
    c.edit(in);
    EXPECT_EQ(lowering_outcome(std::move(in)), c.outcome);
  }
}

TEST(EagerLowering, ClosuresTakeTheirSlotsAndCoefficients) {
  // Coefficient runs: IR 0 has rows 0-1, IR 1 rows 2-4. Root 0 is direct over IR 1 and reads
  // (2, 3) in canonical order (1, 0); root 1 keeps its kernel although its IR 0 has coefficients.
  EagerLoweringInput in = minimal_record();
  in.contraction_coefficients = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}};
  // Copied before root 0 is changed, so it keeps its kernel, its coupling and the input order (0,
  // 1).
  InputRoot kernel_root = in.roots[0];
  kernel_root.id = 1;
  in.roots[0].kernel_id = M;
  in.roots[0].coupling_id = M;
  in.roots[0].contraction_ir_id = 1;
  in.roots[0].canonical_input_order = {1, 0};
  in.roots.push_back(kernel_root);
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  ASSERT_EQ(plan.closures.size(), 2u);
  // The order (1, 0) turns the operands 3 and 2 into slots 2 and 3. The run of IR 1 appears as
  // start 2 and count 3, just before the selector domain. The kernel root below has 0 and 0 there.
  EXPECT_EQ(plan.closures[0], (EagerClosureRow{0, M, 2, 3, 0, 0, M, 0, 0, 0, 0, 2, 3, 1}));
  EXPECT_EQ(plan.closures[1], (EagerClosureRow{1, 1, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The coefficient table is carried over whole, including the two rows that no direct root uses,
  // which is why the start 2 can point straight into it.
  EXPECT_EQ(plan.direct_coefficients.size(), 5u);
}

TEST(EagerLowering, ReductionsInGroupAndInputOrder) {
  // Groups 0-2; roots to groups 1, 0, 1, 2; members to groups 1, 0, 1, 2.
  EagerLoweringInput in = minimal_record();
  in.coherent_groups = {{0, 10, 20}, {1, 11, 21}, {2, 12, 22}};
  in.roots.resize(4, in.roots[0]);
  const std::uint32_t root_groups[] = {1, 0, 1, 2};
  for (std::uint32_t r = 0; r < 4; ++r) {
    in.roots[r].id = r;
    in.roots[r].coherent_group_id = root_groups[r];
  }
  in.reduction_members = {{1, 0, 0}, {0, 1, 0}, {1, 0, 1}, {2, 1, 1}};
  constexpr std::uint8_t A = 1, S = 2, C = 3;
  // Within a group the roots come first and the members after them, each in input order. Group 1
  // owns roots 0 and 2 and two members, so its entries begin after the two of group 0, and its
  // group row reads start 2, count 2 for roots and start 4, count 2 for members.
  const std::vector<EagerReductionEntryRow> group_entries = {
      {A, 0, 1, M, M, M}, {S, 0, 1, 0, M, M},                                          // group 0
      {A, 1, 0, M, M, M}, {A, 1, 2, M, M, M}, {S, 1, 0, 0, M, M}, {S, 1, 0, 1, M, M},  // group 1
      {A, 2, 3, M, M, M}, {S, 2, 1, 1, M, M}};                                         // group 2
  const std::vector<EagerReductionGroupRow> groups = {
      {0, 0, 1, 1, 1, 10, 20}, {1, 2, 2, 4, 2, 11, 21}, {2, 6, 1, 7, 1, 12, 22}};

  {
    SCOPED_TRACE("without colour contraction: one diagonal entry per group");
    // The record is only read here, so the blocks below go on from it: the second switches the
    // contraction on, the third empties its entries and leaves it on.
    const EagerReductions r = build_eager_reductions(in);
    EXPECT_EQ(r.groups, groups);
    std::vector<EagerReductionEntryRow> entries = group_entries;
    // The factor of a diagonal entry is the last field of its coherent group, 20 to 22 here. The
    // eight group entries come first, hence the start 8.
    entries.insert(entries.end(), {{C, M, 0, 0, 20, M}, {C, M, 1, 1, 21, M}, {C, M, 2, 2, 22, M}});
    EXPECT_EQ(r.entries, entries);
    EXPECT_EQ(r.color_contraction_entries, (EagerRange{8, 3}));
  }
  {
    SCOPED_TRACE("with colour contraction: its entries");
    // This flag, and not the number of entries, chooses between the input's list and the diagonal.
    // With the flag set, an empty list gives an empty range and no diagonal entries.
    in.color_contraction.present = 1;
    in.color_contraction_entries = {{0, 1, 5, M}, {2, 2, 6, 7}};
    const EagerReductions r = build_eager_reductions(in);
    std::vector<EagerReductionEntryRow> entries = group_entries;
    entries.insert(entries.end(), {{C, M, 0, 1, 5, M}, {C, M, 2, 2, 6, 7}});
    EXPECT_EQ(r.entries, entries);
    EXPECT_EQ(r.color_contraction_entries, (EagerRange{8, 2}));
  }
  {
    SCOPED_TRACE("with colour contraction and no entries: an empty range after the groups");
    in.color_contraction_entries.clear();
    const EagerReductions r = build_eager_reductions(in);
    EXPECT_EQ(r.entries, group_entries);
    EXPECT_EQ(r.color_contraction_entries, (EagerRange{8, 0}));
  }
}

TEST(EagerLowering, ExactFactorsKeepTheirBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<InputExactFactor> factors = {{-0.0, 1.5, 3, 1, 4, M}, {nan, -2.0, 5, 2, 6, 7}};
  // Called on its own because the intake refuses a factor that is not finite. The step itself
  // copies a NaN through unchanged.
  const std::vector<EagerExactFactorRow> rows = lower_exact_factors(factors);
  ASSERT_EQ(rows.size(), 2u);
  // Compared as bits, since == takes -0.0 and 0.0 for equal and is false for a NaN against itself.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(rows[0].real), std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(rows[1].real), std::bit_cast<std::uint64_t>(nan));
  EXPECT_EQ((std::tuple{rows[1].factor_id, rows[1].imag, rows[1].canonical_string_id, rows[1].source,
                        rows[1].exact_ir_id, rows[1].source_ir_id}),
            (std::tuple{1u, -2.0, 5u, std::uint8_t{2}, 6u, 7u}));
}

TEST(EagerLowering, ValueDomainsGatherEveryReader) {
  // 300 roots over current 3 in groups r % 7, listed from group 6 down: the current's slot feeds
  // all seven groups, and the invocation writing it (through its attachment) takes the same domain.
  EagerLoweringInput in = minimal_record();
  in.coherent_groups.clear();
  for (std::uint32_t g = 0; g < 7; ++g) in.coherent_groups.push_back({g, 0, 0});
  const InputRoot root = in.roots[0];
  in.roots.clear();
  // Each group receives 42 or 43 of the 300 roots, so the readers repeat every group many times
  // and in falling order. The domain must still list each group once, in rising order.
  for (std::uint32_t r = 0; r < 300; ++r) {
    in.roots.push_back(root);
    in.roots.back().id = r;
    in.roots.back().coherent_group_id = 6 - r % 7;
  }
  const EagerPlanV3 plan = lower_eager_plan_v3(std::move(in));
  const std::uint32_t domain = plan.finalizations[0].unpropagated_selector_domain_id;
  // The IDs themselves must agree, not just the members: a set of groups that occurs more than
  // once is stored as a single domain.
  EXPECT_EQ(plan.invocations[0].selector_domain_id, domain);
  EXPECT_EQ(plan.attachments[0].selector_domain_id, domain);
  const EagerSelectorDomainRow& row = plan.selector_domains.at(domain);
  EXPECT_EQ(std::vector<std::uint32_t>(plan.selector_memberships.begin() + static_cast<std::ptrdiff_t>(row.member_start),
                                       plan.selector_memberships.begin() +
                                           static_cast<std::ptrdiff_t>(row.member_start + row.member_count)),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(plan.selector_domains.size(), 9u);  // the empty one, the seven groups, all seven
}

TEST(EagerLowering, BuildRoadPublishesTheLoweredPlan) {
  TempDir dir;
  EagerLoweringInputBuilder phi3 = phi3_eager_lowering_input();
  const EagerLoweringOutcome outcome = lower_and_publish_eager(phi3.view(), dir / "eager-runtime.kolvex");
  // The plan must equal the one from parsing and lowering alone, so publishing may not alter it.
  // The selector work is likewise derived again from that plan.
  EXPECT_EQ(outcome.plan, lower(phi3));
  EXPECT_EQ(outcome.selector_work, lower_eager_selectors(outcome.plan));
  EXPECT_EQ(outcome.publication.member_count, 45u);
  EXPECT_EQ(outcome.publication.file_sha256, sha256(read_file(dir / "eager-runtime.kolvex")));

  // A refused input writes nothing: refused by the lowering, or by the load's checks on its container.
  EagerLoweringInputBuilder ungrouped = phi3_eager_lowering_input();
  // The input has one coherent group, row 0, so ID 1 is the first past the end. The momentum slot
  // 8 below is the same edge for a catalog of length 8, but it is caught later, as an integrity
  // error.
  ungrouped.u32("roots", "coherent_group_id") = {1};
  EagerLoweringInputBuilder unbound = phi3_eager_lowering_input();
  unbound.u32("sources", "input_momentum_slot")[0] = 8;
  const std::pair<EagerLoweringInputBuilder*, Outcome> refused[] = {
      {&ungrouped, invalid_argument("root coherent group ID 1 references an absent row (count 1)")},
      {&unbound, integrity("source input momentum 8 is outside a catalog of length 8")},
  };
  for (const auto& [input, refusal] : refused) {
    EXPECT_EQ(outcome_of([&] { lower_and_publish_eager(input->view(), dir / "refused.kolvex"); }), refusal);
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.kolvex"));
  }
  // Counts whatever is in the directory. Only the first publication may be there, so a refused run
  // must not leave a partial file under another name either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace trindle::test
