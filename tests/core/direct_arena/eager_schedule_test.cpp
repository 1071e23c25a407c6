// The eager direct schedule: slot numbering, row selection, factor classification, and the call
// tables of a small two-stage plan worked out word by word, with and without a selection.
#include "direct_arena/eager/eager_schedule.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "eager/plan/direct_plan.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

constexpr std::uint32_t kScheduleMissing = kEagerMissingId;
using ScheduleFactorKind = CompactComplexFactor::Kind;
using ActiveGroups = std::optional<std::vector<std::uint32_t>>;

ActiveGroups active_groups(std::initializer_list<std::uint32_t> ids) { return std::vector<std::uint32_t>(ids); }

// The arena side of a schedule, made by hand around a validated plan: slot bounds from the plan's
// counts, every slot its own components in slot order (coupling parts and parameters one each),
// and a native callable per kernel whose function is never called.
struct ScheduleArena {
  EagerDirectPlan plan;
  EagerDirectSlotBounds bounds;
  DirectArenaValueLayout layout;
  EagerDirectCallableMap callables;
  std::uint32_t zero_plane_enabled = 0;
  std::uint32_t zero_plane_id = 0;

  EagerDirectSchedule build(const ActiveGroups& active = std::nullopt) const {
    std::optional<std::span<const std::uint32_t>> ids;
    if (active) ids = *active;
    return build_eager_direct_schedule({plan, bounds, layout, callables, zero_plane_enabled, zero_plane_id}, ids);
  }

  void use_callables(bool ostrel) {
    callables.clear();
    for (const auto& [id, kernel] : plan.kernels) {
      auto callable = std::make_shared<EagerDirectCallable>();
      callable->spec = check_eager_direct_table_widths(static_cast<std::uint32_t>(kernel.inputs.size()),
                                                       kernel.output_arity);
      callable->name = fmt::format("kernel {}", id);
      if (ostrel) callable->kernel = EagerOstrelPlaneCallable{};
      callables.emplace(id, std::move(callable));
    }
  }
};

ScheduleArena schedule_arena(const test::EagerPlanFixture& fixture) {
  ScheduleArena arena;
  arena.plan = validate_eager_plan_v3(fixture.plan, fixture.kernels, fixture.parameter_count);
  const EagerDirectPlan& plan = arena.plan;
  std::vector<std::uint32_t> widths;
  const auto add = [&](const std::vector<ComponentRange>& ranges) {
    for (const ComponentRange& range : ranges) widths.push_back(static_cast<std::uint32_t>(range.width));
    return static_cast<std::uint32_t>(widths.size());
  };
  const auto add_ones = [&](std::uint64_t count) {
    widths.insert(widths.end(), count, 1);
    return static_cast<std::uint32_t>(widths.size());
  };
  arena.bounds.currents = add(plan.value_layout.ranges);
  arena.bounds.momenta = add(plan.current_layout.ranges);
  arena.bounds.coupling_real = add(plan.momentum_layout.ranges);
  arena.bounds.coupling_imag = add_ones(plan.couplings.size());
  arena.bounds.parameters = add_ones(plan.couplings.size());
  arena.bounds.end = add_ones(plan.model_parameter_count);
  std::uint32_t offset = 0;
  for (std::uint32_t slot = 0; slot < widths.size(); ++slot) {
    arena.layout.assignments.push_back({0, 0, slot, offset, widths[slot]});
    offset += widths[slot];
  }
  arena.layout.semantic_component_count = offset;
  arena.layout.physical_component_count = offset;
  arena.use_callables(false);
  return arena;
}

// Two stages and three closures over two coherent groups, domains d0 [], d1 [0], d2 [1], d3
// [0, 1]. Factors f0 = 1, f1 = 0.5, f2 = 2, f3 = i, f4 = -1, f5 = 3; parameter p0; coupling c0
// (constant f5, real part p0).
//   stage 1   invocation 0: kernel 7, v0 x v1, coupling c0, output-factor source 1, d3, attachment
//             into current 2 (colour f2, representative f3: factor -2i, d3); invocation 1: kernel 3,
//             v0 x v1, d3, attachment into current 2 (evaluation f1: factor 0.5, d3); current 2
//             finalized through kernel 5 into v2 (copied, d1) and v3 (propagated, d3)
//   stage 2   current 3, which no attachment writes, finalized through kernel 5 into v4 (d2)
//   closures  0: kernel 9, v3 x v1, amplitude 0, group 0, output-factor source 2, factor 0.5i, d1;
//             1: direct, v2 x v3, amplitude 0, group 0, factor -1, coefficients f2, f3, d1;
//             2: kernel 8, v4 x v3, amplitude 1, group 1, output-factor source 1, factor 2, d2
//   groups    0 (amplitude 0), 1 (amplitude 1); colour contractions (0, 0), (0, 1), (1, 1)
test::EagerPlanFixture schedule_plan() {
  using Role = PreparedKernelInputRole;
  const auto in = [](Role role, std::uint32_t index = 0) {
    return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(role), index};
  };
  test::EagerPlanBuilder b("schedule-process", "schedule-model");
  const std::uint32_t half = b.factor(0.5);
  const std::uint32_t two = b.factor(2.0);
  const std::uint32_t i = b.factor({0.0, 1.0});
  const std::uint32_t minus_one = b.factor(-1.0);
  const std::uint32_t three = b.factor(3.0);
  const std::uint32_t c0 = b.coupling(three, b.parameter("gs", half));

  const std::uint32_t m0 = b.momentum(0b01);
  const std::uint32_t m1 = b.momentum(0b10);
  const std::uint32_t m2 = b.momentum(0b11);
  const test::EagerSourceSlots s0 = b.source(2, m0, 0);
  const test::EagerSourceSlots s1 = b.source(2, m1, 1);
  const std::uint32_t current2 = b.current(2, m2);
  const std::uint32_t current3 = b.current(2, m2);
  const std::uint32_t v2 = b.value(current2, EagerValueSlotKind::Unpropagated);
  const std::uint32_t v3 = b.value(current2, EagerValueSlotKind::Propagated);
  const std::uint32_t v4 = b.value(current3, EagerValueSlotKind::Propagated);

  b.domain({});
  const std::uint32_t d1 = b.domain({0});
  const std::uint32_t d2 = b.domain({1});
  const std::uint32_t d3 = b.domain({0, 1});

  b.kernel({{in(Role::LeftCurrent, 0), in(Role::RightCurrent, 1), in(Role::LeftMomentum, 0),
             in(Role::RightMomentum, 1), in(Role::CouplingReal), in(Role::CouplingImag)},
            7, 2, 1, false, EagerKernelContract::Vertex});
  b.kernel({{in(Role::LeftCurrent, 1), in(Role::RightCurrent, 0)}, 3, 2, 1, false, EagerKernelContract::Vertex});
  b.kernel({{in(Role::LeftCurrent, 0), in(Role::LeftCurrent, 1), in(Role::LeftMomentum, 3),
             in(Role::ModelParameter, 0)},
            5, 2, 1, false, EagerKernelContract::Propagator});
  b.kernel({{in(Role::LeftCurrent, 0), in(Role::RightCurrent, 1), in(Role::CouplingImag)}, 9, 1, 1, false,
            EagerKernelContract::Closure});
  b.kernel({{in(Role::LeftCurrent, 1), in(Role::RightCurrent, 0), in(Role::ModelParameter, 0)}, 8, 1, 1, false,
            EagerKernelContract::Closure});

  b.stage(1);
  b.invocation({.kernel = 7, .left = s0.value, .right = s1.value, .domain = d3, .coupling = c0,
                .output_factor_source = 1,
                .attachments = {{.current = current2, .domain = d3, .color = two, .representative = i}}});
  b.invocation({.kernel = 3, .left = s0.value, .right = s1.value, .domain = d3,
                .attachments = {{.current = current2, .domain = d3, .evaluation = half}}});
  b.finalization({.current = current2, .kernel = 5, .unpropagated = v2, .propagated = v3,
                  .unpropagated_domain = d1, .propagated_domain = d3});
  b.stage(2);
  b.finalization({.current = current3, .kernel = 5, .propagated = v4, .propagated_domain = d2});

  b.closure({.left = v3, .right = s1.value, .amplitude = 0, .group = 0, .domain = d1, .kernel = 9, .coupling = c0,
             .output_factor_source = 2, .color = half, .normalization = i});
  b.closure({.left = v2, .right = v3, .amplitude = 0, .group = 0, .domain = d1, .color = minus_one,
             .coefficients = {two, i}});
  b.closure({.left = v4, .right = v3, .amplitude = 1, .group = 1, .domain = d2, .kernel = 8, .coupling = c0,
             .output_factor_source = 1, .color = two});

  const std::uint32_t h0 = b.helicity_selector({-1, 1});
  const std::uint32_t h1 = b.helicity_selector({1, -1});
  const std::uint32_t w0 = b.color_selector({0, 1});
  b.reduction_group(0, {0}, {{h0, w0}}, half, 0);
  b.reduction_group(1, {1}, {{h1, w0}});
  b.color_contraction(0, 0, three);
  b.color_contraction(0, 1, half, two);
  b.color_contraction(1, 1, 0);
  return std::move(b).build();
}

// Its arena. Slots: values v0-v4 0-4, currents 0-3 5-8, momenta 9-11, the coupling's real part
// 12 and imaginary part 13, the parameter 14. Every slot but the last three has two components
// (momenta four): values at 0, 2, 4, 6, 8; currents at 10, 12, 14, 16; momenta at 18, 22, 26;
// coupling parts 30 and 31; the parameter 32. C' = 33, so amplitude a has its planes at 66 + 2a.
ScheduleArena schedule_plan_arena() { return schedule_arena(schedule_plan()); }

// A call as the tests compare it: the kernel and its two tables as words.
struct ScheduledCall {
  std::uint32_t kernel = 0;
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> attachments;
  friend bool operator==(const ScheduledCall&, const ScheduledCall&) = default;
  friend void PrintTo(const ScheduledCall& c, std::ostream* os) {
    *os << "kernel " << c.kernel << " rows [" << fmt::format("{}", fmt::join(c.rows, " ")) << "] attachments ["
        << fmt::format("{}", fmt::join(c.attachments, " ")) << "]";
  }
};

std::vector<std::uint32_t> schedule_table_words(const std::vector<std::uint8_t>& table) {
  std::vector<std::uint32_t> words;
  for (std::size_t at = 0; at + 4 <= table.size(); at += 4) words.push_back(load_u32_le(table.data() + at));
  return words;
}

std::vector<ScheduledCall> scheduled_calls(const std::vector<EagerDirectCall>& calls) {
  std::vector<ScheduledCall> out;
  for (const EagerDirectCall& call : calls) {
    out.push_back({call.kernel_id, schedule_table_words(call.invocation_table),
                   schedule_table_words(call.attachment_table)});
  }
  return out;
}

// Factor kind, coefficients, left, right, width, amplitude, overwrite.
using ScheduleContraction = std::tuple<ScheduleFactorKind, std::vector<std::complex<double>>, std::uint32_t,
                                       std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t>;

std::vector<ScheduleContraction> schedule_contractions(const EagerDirectSchedule& schedule) {
  std::vector<ScheduleContraction> out;
  for (const EagerDirectContraction& c : schedule.contractions) {
    out.emplace_back(c.factor.kind, c.coefficients, c.left, c.right, c.width, c.amplitude, c.overwrite);
  }
  return out;
}

EagerDirectFactorSpec constant_spec(std::complex<double> value) {
  return {EagerDirectFactorKind::Constant, 0, value.real(), value.imag(), 0};
}
EagerDirectFactorSpec coupling_spec(std::uint32_t coupling, std::complex<double> value, std::uint32_t source) {
  return {EagerDirectFactorKind::Coupling, coupling, value.real(), value.imag(), source};
}

std::vector<std::uint32_t> schedule_concat(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The calls of the plan with every row selected, word by word. Stage 1: kernel 3 (v0 component
// 1, v1 component 0; no coupling) stores current 2 (components 14, 15), kernel 7 (v0, v1,
// momentum 0 component 0, momentum 1 component 1, the coupling's two parts) adds to it; kernel 5
// (current 2, momentum 2 component 3, the parameter) propagates it into v3. Stage 2: kernel 5
// propagates current 3 into v4. Closures: kernel 8 (v4 component 1, v3 component 0, the
// parameter) into amplitude 1, kernel 9 (v3, v1 component 1, the coupling's imaginary part) into
// amplitude 0.
const ScheduledCall kWorked3{3, {2, 3, 4, 5, 0, 1}, {28, 29, 30, 31, 0, 0}};
const ScheduledCall kWorked7{7, {0, 1, 6, 7, 36, 37, 46, 47, 60, 61, 62, 63, 0, 1}, {28, 29, 30, 31, 1, 1}};
const ScheduledCall kWorked5Stage1{5, {28, 29, 30, 31, 58, 59, 64, 65, 0, 1}, {12, 13, 14, 15, 2, 0}};
const ScheduledCall kWorked5Stage2{5, {32, 33, 34, 35, 58, 59, 64, 65, 0, 1}, {16, 17, 18, 19, 3, 0}};
const ScheduledCall kWorked8{8, {18, 19, 12, 13, 64, 65, 0, 1}, {68, 69, 4, 0}};
const ScheduledCall kWorked9{9, {12, 13, 6, 7, 62, 63, 0, 1}, {66, 67, 5, 0}};

TEST(EagerScheduleSlots, BoundsAndNames) {
  // V = 2, C = 3, M = 1, K = 2, P = 1.
  const EagerDirectSlotBounds bounds{0, 2, 5, 6, 8, 10, 11};
  EXPECT_EQ(eager_direct_slot(bounds, EagerSlotRange::Value, 1), 1u);
  EXPECT_EQ(eager_direct_slot(bounds, EagerSlotRange::Current, 2), 4u);
  EXPECT_EQ(eager_direct_slot(bounds, EagerSlotRange::Momentum, 0), 5u);
  EXPECT_EQ(eager_direct_slot(bounds, EagerSlotRange::CouplingReal, 1), 7u);
  EXPECT_EQ(eager_direct_slot(bounds, EagerSlotRange::CouplingImag, 1), 9u);
  EXPECT_EQ(eager_direct_slot(bounds, EagerSlotRange::Parameter, 0), 10u);
  const std::tuple<EagerSlotRange, std::uint32_t, const char*> refused[] = {
      {EagerSlotRange::Value, 2, "eager direct value id 2 is out of bounds"},
      {EagerSlotRange::Current, 3, "eager direct current id 3 is out of bounds"},
      {EagerSlotRange::Momentum, 1, "eager direct momentum id 1 is out of bounds"},
      {EagerSlotRange::CouplingReal, 2, "eager direct coupling-real id 2 is out of bounds"},
      {EagerSlotRange::CouplingImag, kScheduleMissing, "eager direct coupling-imag id 4294967295 is out of bounds"},
      {EagerSlotRange::Parameter, 1, "eager direct parameter id 1 is out of bounds"},
  };
  for (const auto& [range, id, message] : refused) {
    EXPECT_EQ(outcome_of([&] { eager_direct_slot(bounds, range, id); }), test::invalid_argument(message));
  }
  // A relative id that wraps 32 bits is refused, not reduced.
  const EagerDirectSlotBounds wide{0, 2, 5, 6, 8, 10, std::numeric_limits<std::uint32_t>::max()};
  EXPECT_EQ(outcome_of([&] { eager_direct_slot(wide, EagerSlotRange::Parameter, kScheduleMissing - 9); }),
            test::invalid_argument("eager direct parameter id 4294967286 is out of bounds"));
}

TEST(EagerScheduleRowSelection, Rule) {
  const EagerDirectPlan plan = schedule_plan_arena().plan;  // domains [], [0], [1], [0, 1]
  EagerDirectPlan no_domains = plan;
  no_domains.selector_domains.clear();
  const struct {
    const EagerDirectPlan* plan;
    ActiveGroups active;
    std::uint32_t domain;
    Outcome outcome;  // ok: `selected` holds
    bool selected;
  } cases[] = {
      {&plan, std::nullopt, 0, test::ok(), true},
      {&plan, std::nullopt, 9, test::ok(), true},
      {&plan, active_groups({}), kScheduleMissing, test::ok(), false},
      {&plan, active_groups({}), 3, test::ok(), false},
      {&plan, active_groups({0}), kScheduleMissing, test::ok(), true},
      {&plan, active_groups({0}), 0, test::ok(), false},
      {&plan, active_groups({0}), 1, test::ok(), true},
      {&plan, active_groups({0}), 2, test::ok(), false},
      {&plan, active_groups({1}), 3, test::ok(), true},
      {&plan, active_groups({0, 1}), 2, test::ok(), true},
      {&plan, active_groups({0, 1}), 0, test::ok(), false},
      {&plan, active_groups({0}), 4, test::integrity("eager direct row references an unknown selector domain"), false},
      {&no_domains, active_groups({0}), kScheduleMissing, test::ok(), true},
      {&no_domains, active_groups({0}), 0,
       test::integrity("eager direct selector row has no selector-domain plan"), false},
  };
  for (const auto& c : cases) {
    std::optional<std::span<const std::uint32_t>> active;
    if (c.active) active = *c.active;
    bool selected = false;
    EXPECT_EQ(outcome_of([&] { selected = eager_direct_row_selected(*c.plan, c.domain, active); }), c.outcome)
        << "domain " << c.domain;
    EXPECT_EQ(selected, c.selected) << "domain " << c.domain;
  }
}

TEST(EagerScheduleFactors, ExactClassification) {
  const std::pair<std::complex<double>, CompactComplexFactor> cases[] = {
      {{1.0, 0.0}, {ScheduleFactorKind::One}},
      {{1.0, -0.0}, {ScheduleFactorKind::One}},
      {{-1.0, 0.0}, {ScheduleFactorKind::MinusOne}},
      {{0.0, 1.0}, {ScheduleFactorKind::PlusI}},
      {{-0.0, 1.0}, {ScheduleFactorKind::PlusI}},
      {{0.0, -1.0}, {ScheduleFactorKind::MinusI}},
      {{2.5, 0.0}, {ScheduleFactorKind::Real, 2.5}},
      {{0.0, 0.0}, {ScheduleFactorKind::Real, 0.0}},
      {{0.0, -3.0}, {ScheduleFactorKind::Imaginary, -3.0}},
      {{1.0, 1.0}, {ScheduleFactorKind::Complex, 1.0, 1.0}},
  };
  for (const auto& [factor, expected] : cases) {
    EXPECT_EQ(classify_compact_complex_factor(factor), expected) << factor;
  }
}

TEST(EagerScheduleBuild, AllRowsWordByWord) {
  const ScheduleArena arena = schedule_plan_arena();
  ASSERT_EQ(arena.bounds, (EagerDirectSlotBounds{0, 5, 9, 12, 13, 14, 15}));
  ASSERT_EQ(arena.layout.physical_component_count, 33u);
  const EagerDirectSchedule schedule = arena.build();

  ASSERT_EQ(schedule.stages.size(), 2u);
  const EagerDirectStageSchedule& first = schedule.stages[0];
  // Two attachments write current 2: the first stores, the second adds.
  EXPECT_EQ(scheduled_calls(first.invocation_calls), (std::vector<ScheduledCall>{kWorked3, kWorked7}));
  EXPECT_EQ(first.current_copies, (std::vector<EagerDirectCurrentCopy>{{14, 4, 2}}));  // current 2 into v2
  EXPECT_EQ(scheduled_calls(first.finalization_calls), std::vector<ScheduledCall>{kWorked5Stage1});
  EXPECT_TRUE(first.zeroed_currents.empty());
  EXPECT_EQ(first.stage_tag, 1u);

  const EagerDirectStageSchedule& second = schedule.stages[1];
  EXPECT_TRUE(second.invocation_calls.empty());
  EXPECT_TRUE(second.current_copies.empty());
  EXPECT_EQ(scheduled_calls(second.finalization_calls), std::vector<ScheduledCall>{kWorked5Stage2});
  // No attachment writes current 3: the stage zeroes it.
  EXPECT_EQ(second.zeroed_currents, (std::vector<EagerDirectZeroedCurrent>{{16, 2}}));
  EXPECT_EQ(second.stage_tag, 2u);

  EXPECT_EQ(scheduled_calls(schedule.closure_calls), (std::vector<ScheduledCall>{kWorked8, kWorked9}));
  // Kernel 9 has written amplitude 0 before the contraction: it adds.
  const std::vector<std::complex<double>> coefficients{2.0, {0.0, 1.0}};
  EXPECT_EQ(schedule_contractions(schedule),
            (std::vector<ScheduleContraction>{{ScheduleFactorKind::MinusOne, coefficients, 4, 6, 2, 0, 0}}));
  // The invocation without a coupling scales by its coefficient alone; finalizations by 1.
  EXPECT_EQ(schedule.factors, (std::vector<EagerDirectFactorSpec>{
                                  constant_spec(0.5), coupling_spec(0, {0.0, -2.0}, 1), constant_spec(1.0),
                                  constant_spec(1.0), coupling_spec(0, 2.0, 1), coupling_spec(0, {0.0, 0.5}, 2)}));
  EXPECT_EQ(schedule.amplitude_members, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(schedule.selected_groups, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(schedule.selected_pairs, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(schedule.selected_group_ids, (std::vector<std::uint32_t>{0, 1}));

  // Calls share the arena's callables.
  EXPECT_EQ(first.invocation_calls[1].callable, arena.callables.at(7));
}

TEST(EagerScheduleBuild, SelectedGroups) {
  const ScheduleArena arena = schedule_plan_arena();

  // Group 1: stage 1 without its copy (d1), closure 8 without closure 9 and the contraction (d1).
  const EagerDirectSchedule one = arena.build(active_groups({1}));
  ASSERT_EQ(one.stages.size(), 2u);
  EXPECT_EQ(scheduled_calls(one.stages[0].invocation_calls), (std::vector<ScheduledCall>{kWorked3, kWorked7}));
  EXPECT_TRUE(one.stages[0].current_copies.empty());
  EXPECT_EQ(scheduled_calls(one.stages[0].finalization_calls), std::vector<ScheduledCall>{kWorked5Stage1});
  EXPECT_EQ(scheduled_calls(one.stages[1].finalization_calls), std::vector<ScheduledCall>{kWorked5Stage2});
  EXPECT_EQ(one.stages[1].zeroed_currents, (std::vector<EagerDirectZeroedCurrent>{{16, 2}}));
  EXPECT_EQ(scheduled_calls(one.closure_calls), std::vector<ScheduledCall>{kWorked8});
  EXPECT_TRUE(one.contractions.empty());
  EXPECT_EQ(one.factors.size(), 5u);
  EXPECT_EQ(one.amplitude_members, std::vector<std::uint64_t>{1});
  EXPECT_EQ(one.selected_groups, std::vector<std::uint64_t>{1});
  EXPECT_EQ(one.selected_pairs, std::vector<std::uint64_t>{2});  // (1, 1) only
  EXPECT_EQ(one.selected_group_ids, std::vector<std::uint32_t>{1});

  // Group 0: stage 2 keeps only its zeroed current, so kernel 9's factor moves up to index 3.
  const EagerDirectSchedule zero = arena.build(active_groups({0}));
  EXPECT_EQ(zero.stages[0].current_copies, (std::vector<EagerDirectCurrentCopy>{{14, 4, 2}}));
  EXPECT_TRUE(zero.stages[1].finalization_calls.empty());
  EXPECT_EQ(zero.stages[1].zeroed_currents, (std::vector<EagerDirectZeroedCurrent>{{16, 2}}));
  EXPECT_EQ(scheduled_calls(zero.closure_calls), (std::vector<ScheduledCall>{{9, kWorked9.rows, {66, 67, 3, 0}}}));
  EXPECT_EQ(zero.factors.back(), coupling_spec(0, {0.0, 0.5}, 2));
  EXPECT_EQ(zero.contractions.size(), 1u);
  EXPECT_EQ(zero.amplitude_members, std::vector<std::uint64_t>{0});
  EXPECT_EQ(zero.selected_pairs, std::vector<std::uint64_t>{0});
  EXPECT_EQ(zero.selected_group_ids, std::vector<std::uint32_t>{0});
}

TEST(EagerScheduleBuild, EmptyActiveListSelectsNothing) {
  const EagerDirectSchedule schedule = schedule_plan_arena().build(active_groups({}));
  ASSERT_EQ(schedule.stages.size(), 2u);
  for (const EagerDirectStageSchedule& stage : schedule.stages) {
    EXPECT_TRUE(stage.invocation_calls.empty());
    EXPECT_TRUE(stage.current_copies.empty());
    EXPECT_TRUE(stage.finalization_calls.empty());
  }
  EXPECT_EQ(schedule.stages[1].zeroed_currents, (std::vector<EagerDirectZeroedCurrent>{{16, 2}}));
  EXPECT_TRUE(schedule.closure_calls.empty());
  EXPECT_TRUE(schedule.contractions.empty());
  EXPECT_TRUE(schedule.factors.empty());
  EXPECT_TRUE(schedule.amplitude_members.empty());
  EXPECT_TRUE(schedule.selected_groups.empty());
  EXPECT_TRUE(schedule.selected_pairs.empty());
  EXPECT_TRUE(schedule.selected_group_ids.empty());
}

// The write flags and the attachment ranges follow the rows a selection keeps, not the plan.
TEST(EagerScheduleBuild, RowsFollowTheSelection) {
  ScheduleArena arena = schedule_plan_arena();
  EagerDirectStage& stage = arena.plan.stages[0];
  // Kernel 7's invocation (sorted second) also takes kernel 3's attachment, which now only group
  // 1 selects; closure 9 (sorted second) moves to group 1.
  stage.invocations[1].attachment_end = 2;
  stage.invocations[1].attachment_count = 2;
  stage.attachments[1].selector_domain_id = 2;
  arena.plan.kernel_closures[1].selector_domain_id = 2;
  const std::vector<std::uint32_t> kernel7_inputs(kWorked7.rows.begin(), kWorked7.rows.end() - 2);

  // Group 0: kernel 3's only attachment is dropped, so its run makes no call and kernel 7 stores
  // current 2; the contraction is the first to write amplitude 0.
  const EagerDirectSchedule zero = arena.build(active_groups({0}));
  EXPECT_EQ(scheduled_calls(zero.stages[0].invocation_calls),
            (std::vector<ScheduledCall>{{7, schedule_concat({kernel7_inputs, {0, 1}}), {28, 29, 30, 31, 0, 0}}}));
  EXPECT_EQ(zero.factors.front(), coupling_spec(0, {0.0, -2.0}, 1));
  EXPECT_TRUE(zero.closure_calls.empty());
  ASSERT_EQ(zero.contractions.size(), 1u);
  EXPECT_EQ(zero.contractions[0].overwrite, 1u);

  // Group 1: kernel 7's row takes both attachments, each adding to what kernel 3 stored.
  const EagerDirectSchedule one = arena.build(active_groups({1}));
  EXPECT_EQ(scheduled_calls(one.stages[0].invocation_calls),
            (std::vector<ScheduledCall>{
                kWorked3,
                {7, schedule_concat({kernel7_inputs, {0, 2}}), {28, 29, 30, 31, 1, 1, 28, 29, 30, 31, 2, 1}}}));
  EXPECT_EQ(std::vector<EagerDirectFactorSpec>(one.factors.begin(), one.factors.begin() + 3),
            (std::vector<EagerDirectFactorSpec>{constant_spec(0.5), coupling_spec(0, {0.0, -2.0}, 1),
                                                coupling_spec(0, 0.5, 1)}));
}

// OstRel plane applications read the imaginary part of momenta and coupling parts from the zero
// plane (37: momentum 0's first component) while the arena has one; values, currents and
// parameters keep their own.
TEST(EagerScheduleBuild, ZeroImaginaryRule) {
  const ScheduledCall kernel7_zero{7, {0, 1, 6, 7, 36, 37, 46, 37, 60, 37, 62, 37, 0, 1}, kWorked7.attachments};
  const ScheduledCall kernel5_zero{5, {28, 29, 30, 31, 58, 37, 64, 65, 0, 1}, kWorked5Stage1.attachments};
  const ScheduledCall kernel9_zero{9, {12, 13, 6, 7, 62, 37, 0, 1}, kWorked9.attachments};
  const struct {
    bool ostrel;
    std::uint32_t enabled;
    ScheduledCall kernel7, kernel5, kernel9;
  } cases[] = {
      {false, 1, kWorked7, kWorked5Stage1, kWorked9},  // native callables read 2c + 1
      {true, 1, kernel7_zero, kernel5_zero, kernel9_zero},
      {true, 3, kernel7_zero, kernel5_zero, kernel9_zero},  // only the lowest bit counts
      {true, 2, kWorked7, kWorked5Stage1, kWorked9},
  };
  for (const auto& c : cases) {
    ScheduleArena arena = schedule_plan_arena();
    arena.use_callables(c.ostrel);
    arena.zero_plane_enabled = c.enabled;
    arena.zero_plane_id = 37;
    const EagerDirectSchedule schedule = arena.build();
    EXPECT_EQ(scheduled_calls(schedule.stages[0].invocation_calls), (std::vector<ScheduledCall>{kWorked3, c.kernel7}));
    EXPECT_EQ(scheduled_calls(schedule.stages[0].finalization_calls), std::vector<ScheduledCall>{c.kernel5});
    EXPECT_EQ(scheduled_calls(schedule.closure_calls), (std::vector<ScheduledCall>{kWorked8, c.kernel9}));
  }
}

// A kernel closure without a coupling scales by its coefficient alone, as an invocation does.
TEST(EagerScheduleBuild, CouplingLessClosure) {
  ScheduleArena arena = schedule_plan_arena();
  arena.plan.kernel_closures[0].coupling_id = kScheduleMissing;  // kernel 8 reads no coupling
  const EagerDirectSchedule schedule = arena.build();
  EXPECT_EQ(schedule.factors[4], constant_spec(2.0));
  EXPECT_EQ(scheduled_calls(schedule.closure_calls), (std::vector<ScheduledCall>{kWorked8, kWorked9}));
}

// The reference plan's current 5 is finalized without a kernel and attached by no row: the stage
// zeroes it and copies it into v6 all the same.
TEST(EagerScheduleBuild, KernelLessUnattachedCurrent) {
  const ScheduleArena arena = schedule_arena(test::reference_eager_plan());
  // Currents 4 and 5 at components 32 and 36, values v5 and v6 at 14 and 18.
  const EagerDirectSchedule schedule = arena.build();
  ASSERT_EQ(schedule.stages.size(), 2u);
  EXPECT_EQ(schedule.stages[1].zeroed_currents, (std::vector<EagerDirectZeroedCurrent>{{36, 4}}));
  EXPECT_EQ(schedule.stages[1].current_copies, (std::vector<EagerDirectCurrentCopy>{{32, 14, 4}, {36, 18, 4}}));
}

TEST(EagerScheduleBuild, Refusals) {
  const struct {
    const char* change;
    std::function<void(ScheduleArena&)> mutate;
    ActiveGroups active;
    Outcome outcome;
  } cases[] = {
      // Kernels are looked up per run, selected or not.
      {"invocation kernel gone", [](ScheduleArena& a) { a.plan.kernels.erase(3); }, active_groups({}),
       test::failure(ErrorKind::Internal, "eager direct schedule lost kernel 3")},
      {"finalization kernel gone", [](ScheduleArena& a) { a.plan.kernels.erase(5); }, active_groups({}),
       test::failure(ErrorKind::Internal, "eager direct finalization lost kernel 5")},
      {"closure kernel gone", [](ScheduleArena& a) { a.plan.kernels.erase(8); }, active_groups({}),
       test::failure(ErrorKind::Internal, "eager direct closure lost kernel 8")},
      {"finalization through a vertex", [](ScheduleArena& a) { a.plan.stages[0].finalizations[0].kernel_id = 7; },
       std::nullopt, test::integrity("eager direct finalization kernel 7 has role Vertex")},
      {"closure through a propagator", [](ScheduleArena& a) { a.plan.kernel_closures[0].kernel_id = 5; },
       std::nullopt, test::integrity("eager direct closure kernel 5 has role Finalization")},
      {"finalization reads a second value", [](ScheduleArena& a) { a.plan.kernels.at(5).inputs.push_back({1, 0}); },
       std::nullopt, test::integrity("eager direct finalization has an invalid semantic input")},
      {"finalization reads the coupling", [](ScheduleArena& a) { a.plan.kernels.at(5).inputs.push_back({4, 0}); },
       std::nullopt, test::integrity("eager direct finalization has an invalid semantic input")},
      {"closure reads a momentum", [](ScheduleArena& a) { a.plan.kernels.at(9).inputs.push_back({3, 0}); },
       std::nullopt, test::integrity("eager direct closure has an invalid semantic input")},
      {"closure of two components", [](ScheduleArena& a) { a.plan.kernels.at(9).output_arity = 2; }, std::nullopt,
       test::integrity("eager direct closure output width must be one")},
      // Kernel 7 reads the coupling's real part.
      {"coupling-less kernel 7",
       [](ScheduleArena& a) { a.plan.stages[0].invocations[1].coupling_id = kScheduleMissing; }, std::nullopt,
       test::invalid_argument("eager direct coupling-real id 4294967295 is out of bounds")},
      {"value slot 5", [](ScheduleArena& a) { a.plan.stages[0].invocations[0].left_value_slot_id = 5; },
       std::nullopt, test::invalid_argument("eager direct value id 5 is out of bounds")},
      {"current 4", [](ScheduleArena& a) { a.plan.stages[0].attachments[1].current_id = 4; }, std::nullopt,
       test::invalid_argument("eager direct current id 4 is out of bounds")},
      {"amplitude past 31 bits", [](ScheduleArena& a) { a.plan.kernel_closures[0].amplitude_index = 0x80000000u - 33; },
       std::nullopt, test::invalid_argument("eager direct amplitude plane id overflows")},
      {"component past 31 bits", [](ScheduleArena& a) { a.layout.assignments[0].physical_offset = 0x7FFFFFFFu; },
       std::nullopt, test::invalid_argument("eager direct current plane id overflows")},
      {"copy of an unknown range", [](ScheduleArena& a) { a.plan.stages[0].copies[0].current = {2, 2}; },
       std::nullopt, test::failure(ErrorKind::Internal, "eager direct stage lost a compact current range")},
      {"copy into no value", [](ScheduleArena& a) { a.plan.stages[0].copies[0].value = {5, 2}; }, std::nullopt,
       test::failure(ErrorKind::Internal, "eager direct finalization value has no matching semantic component range")},
      {"contraction of no value", [](ScheduleArena& a) { a.plan.coefficient_closures[0].right_value = {6, 3}; },
       std::nullopt,
       test::failure(ErrorKind::Internal, "eager direct finalization value has no matching semantic component range")},
      {"unknown domain", [](ScheduleArena& a) { a.plan.stages[0].invocations[0].selector_domain_id = 4; },
       active_groups({0}), test::integrity("eager direct row references an unknown selector domain")},
      {"active_groups unsorted", [](ScheduleArena&) {}, active_groups({1, 0}),
       test::invalid_argument("eager direct active groups must be sorted and unique")},
      {"unknown group", [](ScheduleArena&) {}, active_groups({2}),
       test::invalid_argument("eager direct selector references unknown group 2")},
      {"no selector domains", [](ScheduleArena& a) { a.plan.selector_domains.clear(); }, active_groups({0}),
       test::compatibility("eager direct selector specialization requires selector domains")},
      {"no callable", [](ScheduleArena& a) { a.callables.erase(9); }, std::nullopt,
       test::compatibility("eager direct execution has no prepared table callable for kernel 9")},
  };
  for (const auto& c : cases) {
    ScheduleArena arena = schedule_plan_arena();
    c.mutate(arena);
    EXPECT_EQ(outcome_of([&] { arena.build(c.active); }), c.outcome) << c.change;
  }
}

}  // namespace
}  // namespace trindle
