// The eager invocation arena: slot numbering, liveness and packing, the zero plane, kernel binding,
// tile choice under a byte budget, and the bookkeeping checks the build relies on.
#include "direct_arena/eager/eager_arena.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/c_shared_library.hpp"
#include "support/eager_kernel_entries.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;

constexpr std::uint64_t kLargeBudget = std::uint64_t{1} << 30;

// The reference plan (bounds 0, 7, 13, 18, 20, 22, 24) with its kernels served natively, by plane
// applications, or by plane applications for the kernels listed in `ostrel`.
struct ReferenceArena {
  test::EagerPlanFixture fixture = test::reference_eager_plan();
  std::vector<PreparedEagerDirectKernelEntry> entries;

  explicit ReferenceArena(const std::vector<std::uint32_t>& ostrel = {}) {
    std::vector<EagerPreparedKernel> native;
    for (const EagerPreparedKernel& spec : fixture.kernels) {
      if (std::find(ostrel.begin(), ostrel.end(), spec.kernel_id) == ostrel.end()) native.push_back(spec);
    }
    if (!native.empty()) entries = test::native_eager_entries(native);
    for (const EagerPreparedKernel& spec : fixture.kernels) {
      if (std::find(ostrel.begin(), ostrel.end(), spec.kernel_id) != ostrel.end()) {
        entries.push_back(test::ostrel_eager_entry(spec));
      }
    }
  }

  EagerDirectInvocationArena build(std::uint64_t tile = 64, std::uint64_t budget = kLargeBudget) const {
    return eager_direct_invocation_arena_build(fixture.plan, fixture.kernels, entries, fixture.parameter_count, tile,
                                               budget);
  }
  Outcome outcome(std::uint64_t tile = 64, std::uint64_t budget = kLargeBudget) const {
    return outcome_of([&] { build(tile, budget); });
  }
};

#define REQUIRE_C_COMPILER() \
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the native DirectTable library"

// Bounds for V 2, C 3, M 1, K 2, P 1, and the checked slot of a relative id.
TEST(EagerArenaSlots, BoundsAndRelativeIds) {
  EagerDirectPlan plan;
  plan.value_layout.ranges.resize(2, {0, 1});
  plan.current_layout.ranges.resize(3, {0, 1});
  plan.momentum_layout.ranges.resize(1, {0, 4});
  plan.couplings.resize(2);
  plan.model_parameter_count = 1;
  const EagerDirectSlotBounds bounds = eager_direct_slot_bounds(plan);
  EXPECT_EQ(bounds, (EagerDirectSlotBounds{0, 2, 5, 6, 8, 10, 11}));
  EXPECT_EQ(eager_direct_slot(bounds, EagerSlotRange::CouplingReal, 1), 7u);
  EXPECT_EQ(eager_direct_slot(bounds, EagerSlotRange::CouplingImag, 1), 9u);
  EXPECT_EQ(outcome_of([&] { eager_direct_slot(bounds, EagerSlotRange::CouplingReal, 2); }),
            test::invalid_argument("eager direct coupling-real id 2 is out of bounds"));
  EXPECT_EQ(outcome_of([&] { eager_direct_slot(bounds, EagerSlotRange::Parameter, 0xFFFFFFFFu); }),
            test::invalid_argument("eager direct parameter id 4294967295 is out of bounds"));

  plan.model_parameter_count = 0xFFFFFFFFu;
  EXPECT_EQ(outcome_of([&] { eager_direct_slot_bounds(plan); }),
            test::invalid_argument("eager direct semantic parameter range overflows"));
}

// The checks the build keeps its bookkeeping sound with.
TEST(EagerArenaBookkeeping, ChecksRefuseWhatTheBuildMustNotSee) {
  EagerSlotEvents events;
  events.definition.resize(3);
  events.last_use.resize(3);
  EXPECT_EQ(outcome_of([&] { record_eager_semantic_use(events, 1, 4); }),
            failure(ErrorKind::Integrity, "eager direct semantic value 1 is used before definition"));
  record_eager_semantic_definition(events, 1, 2);
  EXPECT_EQ(events.last_use[1], 2u);  // defined and never used: its last use is its definition
  EXPECT_EQ(outcome_of([&] { record_eager_semantic_definition(events, 1, 3); }),
            failure(ErrorKind::Integrity, "eager direct semantic value 1 is defined more than once"));
  record_eager_semantic_use(events, 1, 5);
  EXPECT_EQ(events.last_use[1], 5u);

  const std::vector<DirectArenaValueAssignment> layout = {{0, 1, 0, 4, 2}, {0, 1, 5, 6, 2}, {0, 1, 2, 0xFFFFFFFFu, 2}};
  EXPECT_EQ(eager_semantic_component(layout, 0, 1), 5u);
  EXPECT_EQ(outcome_of([&] { eager_semantic_component(layout, 0, 2); }),
            failure(ErrorKind::Integrity, "eager direct semantic value 0 component 2 is out of bounds"));
  EXPECT_EQ(outcome_of([&] { eager_semantic_component(layout, 1, 0); }),
            failure(ErrorKind::Integrity, "eager direct layout lost semantic value 1"));  // the record names slot 5
  EXPECT_EQ(outcome_of([&] { eager_semantic_component(layout, 3, 0); }),
            failure(ErrorKind::Integrity, "eager direct layout lost semantic value 3"));
  EXPECT_EQ(eager_semantic_component(layout, 2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(outcome_of([&] { eager_semantic_component(layout, 2, 1); }),
            test::invalid_argument("eager direct component assignment overflows"));

  const std::vector<std::uint32_t> known = {1, 2, 3};
  const struct {
    std::vector<std::uint32_t> active;
    bool domains;
    Outcome expected;
  } selections[] = {
      {{1, 1}, true, test::invalid_argument("eager direct active groups must be sorted and unique")},
      {{3, 1}, true, test::invalid_argument("eager direct active groups must be sorted and unique")},
      {{1, 3}, true, ok()},
      {{}, false, test::compatibility("eager direct selector specialization requires selector domains")},
      {{1, 4}, true, test::invalid_argument("eager direct selector references unknown group 4")},
  };
  for (const auto& c : selections) {
    const auto domain = c.domains ? std::optional<std::span<const std::uint32_t>>(known) : std::nullopt;
    EXPECT_EQ(outcome_of([&] { check_eager_selector_specialization(c.active, domain); }), c.expected);
  }

  // A parameter index whose slot wraps past 32 bits is out of bounds, not slot 1.
  EagerPreparedKernel kernel;
  kernel.inputs = {{6, 0}, {6, 0xFFFFFFFEu}};
  events.definition.assign(3, 0);
  EXPECT_EQ(outcome_of([&] { record_eager_parameter_uses(&kernel, 2, 3, events, 7); }),
            test::invalid_argument("eager direct parameter id 4294967294 is out of bounds"));
  EXPECT_EQ(events.last_use[2], 7u);
  EXPECT_EQ(outcome_of([&] { record_eager_parameter_uses(nullptr, 2, 3, events, 8); }), ok());

  EXPECT_EQ(eager_count_u32("x", 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(outcome_of([&] { eager_count_u32("factors", std::uint64_t{1} << 32); }),
            test::invalid_argument("eager direct factors count exceeds u32"));

  EXPECT_EQ(outcome_of([&] { direct_arena_value_spans(std::vector<std::uint32_t>{1, 0, 1}, events, 9); }),
            test::invalid_argument("direct-arena value 1 has no components"));

  const std::vector<ComponentRange> ranges = {{0, 2}, {2, 4}, {6, 1}};
  EXPECT_EQ(find_semantic_component_range(ranges, {6, 1}, "x"), 2u);
  EXPECT_EQ(outcome_of([&] { find_semantic_component_range(ranges, {2, 3}, "eager direct finalization copy"); }),
            failure(ErrorKind::Internal, "eager direct finalization copy has no matching semantic component range"));
}

// A stage's current by its range: finalizations first, then attachments, the first row wins.
TEST(EagerArenaBookkeeping, StageCurrentsFinalizationsFirst) {
  EagerDirectStage stage;
  stage.attachments = {{0, {}, 4, {0, 2}, 0}, {0, {}, 5, {2, 2}, 0}, {0, {}, 6, {2, 2}, 0}};
  stage.finalizations.resize(2);
  stage.finalizations[0].current = {4, 2};
  stage.finalizations[0].current_id = 8;
  stage.finalizations[1].current = {2, 2};
  stage.finalizations[1].current_id = 9;
  const EagerStageCurrentIndex index(stage);
  EXPECT_EQ(eager_stage_current_slot(index, {2, 2}), 9u);
  EXPECT_EQ(eager_stage_current_slot(index, {0, 2}), 4u);
  EXPECT_EQ(outcome_of([&] { eager_stage_current_slot(index, {0, 4}); }),
            failure(ErrorKind::Internal, "eager direct liveness lost a stage current"));
}

// Slots whose live intervals overlap never share a component; the inputs live the whole plan.
TEST(EagerArenaBuild, LivenessPacksTheSlots) {
  REQUIRE_C_COMPILER();
  const ReferenceArena reference;
  const EagerDirectInvocationArena arena = reference.build();
  EXPECT_EQ(arena.bounds, (EagerDirectSlotBounds{0, 7, 13, 18, 20, 22, 24}));
  const auto& slots = arena.layout.assignments;
  ASSERT_EQ(slots.size(), 24u);
  // Rows: stage 1 has 2 invocations, 1 copy, 1 finalization; stage 2 1 invocation and 2 copies;
  // then 2 closures and 1 direct closure.
  constexpr std::uint64_t kLastEvent = 10;
  for (std::uint32_t slot = 13; slot < 24; ++slot) {
    EXPECT_EQ(slots[slot].first_live_step, 0u) << slot;
    EXPECT_EQ(slots[slot].last_live_step, kLastEvent) << slot;
  }
  for (std::size_t a = 0; a < slots.size(); ++a) {
    for (std::size_t b = a + 1; b < slots.size(); ++b) {
      const bool live_together = slots[a].first_live_step <= slots[b].last_live_step &&
                                 slots[b].first_live_step <= slots[a].last_live_step;
      const bool share = slots[a].physical_offset < slots[b].physical_offset + slots[b].width &&
                         slots[b].physical_offset < slots[a].physical_offset + slots[a].width;
      EXPECT_FALSE(live_together && share) << a << " and " << b;
    }
  }
  EXPECT_GT(arena.layout.reused_component_count, 0u);
  EXPECT_LT(arena.layout.physical_component_count, arena.layout.semantic_component_count);
  EXPECT_EQ(arena.initial_value_slots, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(arena.value_slots, arena.plan.value_layout.ranges);
  EXPECT_EQ(arena.momentum_slots, arena.plan.momentum_layout.ranges);

  // Current 5 (slot 12), which no attachment writes, is zeroed when stage 2 starts (event 5) and
  // defined there.
  EXPECT_EQ(slots[12].first_live_step, 5u);
  ASSERT_EQ(arena.schedule.stages.size(), 2u);
  EXPECT_TRUE(arena.schedule.stages[0].zeroed_currents.empty());
  EXPECT_EQ(arena.schedule.stages[1].zeroed_currents,
            (std::vector<EagerDirectZeroedCurrent>{{slots[12].physical_offset, 4}}));
}

// Every field the evaluation relies on, on a complete arena of native and plane-application kernels.
TEST(EagerArenaBuild, BuildsACompleteArena) {
  REQUIRE_C_COMPILER();
  const ReferenceArena reference({7, 8});
  const EagerDirectInvocationArena arena = reference.build(100);
  const std::uint32_t components = arena.layout.physical_component_count;
  const std::uint64_t planes = 2 * (std::uint64_t{components} + arena.plan.amplitude_count);
  EXPECT_EQ(arena.table.workspace.active_point_count(), 64u);
  EXPECT_EQ(arena.table.workspace.point_pitch(), 64u);
  EXPECT_EQ(arena.table.plane_table.size(), planes);
  EXPECT_EQ(arena.table.plane_catalog.size(), planes);
  EXPECT_EQ(arena.callables.size(), 5u);
  EXPECT_TRUE(arena.callables.at(7)->is_ostrel());
  EXPECT_FALSE(arena.callables.at(3)->is_ostrel());
  EXPECT_EQ(arena.group_scratch.size(), arena.plan.reduction_groups.size() * 64);
  EXPECT_EQ(arena.tile_reduced.size(), 64u);
  EXPECT_EQ(arena.parameter_cache.size(), 2u);
  EXPECT_EQ(arena.table.factor_re.size(), std::max<std::size_t>(arena.schedule.factors.size(), 1));
  EXPECT_EQ(arena.table.factor_im.size(), arena.table.factor_re.size());
  EXPECT_EQ(arena.couplings_bound, 0);
  EXPECT_LE(arena.accounted_bytes, kLargeBudget);
  // The widest plane-application row fits the reserved descriptors and scratch.
  for (const std::uint32_t id : {7u, 8u}) {
    const EagerDirectTableSpec& spec = arena.callables.at(id)->spec;
    EXPECT_GE(arena.table.descriptor_buffer.capacity(), spec.input_planes + spec.output_planes);
    EXPECT_GE(arena.table.scratch_output.size(), spec.output_planes * 64);
  }
  const auto check_ids = [&](const EagerDirectCall& call) {
    for (const std::uint32_t id : call.input_plane_ids) EXPECT_LT(id, planes);
    for (const std::uint32_t id : call.output_plane_ids) EXPECT_LT(id, planes);
  };
  std::size_t calls = 0;
  for (const EagerDirectStageSchedule& stage : arena.schedule.stages) {
    for (const EagerDirectCall& call : stage.invocation_calls) check_ids(call), ++calls;
    for (const EagerDirectCall& call : stage.finalization_calls) check_ids(call), ++calls;
  }
  for (const EagerDirectCall& call : arena.schedule.closure_calls) check_ids(call), ++calls;
  EXPECT_EQ(calls, 6u);  // kernels 7 and 3, 5, 3; closures 9 and 8
}

// The zero plane: the first momentum's first component, present only with a plane application;
// the real-input flag only when every callable is one.
TEST(EagerArenaBuild, ZeroPlaneAndRealInputFlag) {
  REQUIRE_C_COMPILER();
  const struct {
    std::vector<std::uint32_t> ostrel;
    std::uint32_t enabled;
    std::uint8_t real_input;
  } cases[] = {{{}, 0, 0}, {{7}, 1, 0}, {{7, 3, 5, 9, 8}, 1, 1}};
  for (const auto& c : cases) {
    const EagerDirectInvocationArena arena = ReferenceArena(c.ostrel).build();
    const std::uint32_t zero = 2 * arena.layout.assignments[13].physical_offset + 1;  // momentum slot 0
    EXPECT_EQ(arena.zero_plane_enabled, c.enabled);
    EXPECT_EQ(arena.zero_plane_id, c.enabled == 1 ? zero : 0);
    EXPECT_EQ(arena.table.zero_plane_enabled, arena.zero_plane_enabled);
    EXPECT_EQ(arena.table.zero_plane_id, arena.zero_plane_id);
    EXPECT_EQ(arena.real_input, c.real_input);
  }
}

TEST(EagerArenaBuild, ZeroPlaneSource) {
  const test::EagerPlanFixture fixture = test::reference_eager_plan();
  EagerPlanV3 plan = fixture.plan;
  const EagerDirectSlotBounds bounds{0, 7, 13, 18, 20, 22, 24};
  DirectArenaValueLayout layout;
  for (std::uint32_t slot = 0; slot < 24; ++slot) layout.assignments.push_back({0, 0, slot, 100 + 4 * slot, 4});
  EXPECT_EQ(eager_direct_zero_plane(plan, bounds, layout), 2 * (100 + 4 * 13) + 1);
  // A first momentum without components gives way to the next.
  plan.momenta[0].component_count = 0;
  EXPECT_EQ(eager_direct_zero_plane(plan, bounds, layout), 2 * (100 + 4 * 14) + 1);
  // Without momenta with components, the first coupling's real part (coupling 1: slot 19).
  for (EagerMomentumSlotRow& row : plan.momenta) row.component_count = 0;
  std::swap(plan.couplings[0], plan.couplings[1]);
  EXPECT_EQ(eager_direct_zero_plane(plan, bounds, layout), 2 * (100 + 4 * 19) + 1);
  // Neither: no zero plane.
  plan.couplings.clear();
  EXPECT_EQ(eager_direct_zero_plane(plan, {0, 7, 13, 18, 18, 18, 20}, layout), std::nullopt);
  // A component that cannot be doubled into a plane id.
  layout.assignments[13].physical_offset = 0x80000000u;
  plan.momenta[0].component_count = 4;
  EXPECT_EQ(outcome_of([&] { eager_direct_zero_plane(plan, bounds, layout); }),
            test::invalid_argument("eager direct shared-zero plane id overflows"));
}

// No copy may write the zero plane's component; without a zero plane the same copy is fine.
TEST(EagerArenaBuild, CopiesKeepOffTheZeroPlane) {
  EagerDirectSchedule schedule;
  schedule.stages.resize(1);
  schedule.stages[0].current_copies = {{0, 2, 3}};
  EagerDirectTableWorkspace table = build_eager_direct_table_workspace(
      6, 0, 8, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}}, 1, 7, {}, {0.0}, {0.0});
  EXPECT_EQ(outcome_of([&] { prepare_eager_direct_calls(schedule, table, 1, 7, 8); }),
            failure(ErrorKind::Integrity, "eager direct copy destination range 2..5 overlaps read-only shared-zero "
                                          "component 3"));
  EXPECT_EQ(outcome_of([&] { prepare_eager_direct_calls(schedule, table, 1, 11, 8); }), ok());
  EXPECT_EQ(outcome_of([&] { prepare_eager_direct_calls(schedule, table, 0, 7, 8); }), ok());
  schedule.stages[0].current_copies = {{0, 0xFFFFFFFEu, 3}};
  EXPECT_EQ(outcome_of([&] { prepare_eager_direct_calls(schedule, table, 1, 7, 8); }),
            test::invalid_argument("eager direct copy destination range overflows"));
}

TEST(EagerArenaBuild, TableWorkspaceChecks) {
  const std::vector<EagerDirectPlaneRef> catalog = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const auto outcome = [&](std::vector<EagerDirectPlaneRef> planes, std::uint32_t zero, std::vector<double> re,
                           std::vector<double> im) {
    return outcome_of([&] { build_eager_direct_table_workspace(2, 0, 8, planes, 1, zero, {}, re, im); });
  };
  EXPECT_EQ(outcome({}, 1, {0.0}, {0.0}), test::invalid_argument("eager direct-table plane catalog must not be empty"));
  EXPECT_EQ(outcome(catalog, 1, {0.0}, {}),
            test::invalid_argument("eager direct-table factors must be nonempty split-complex pairs"));
  EXPECT_EQ(outcome(catalog, 4, {0.0}, {0.0}),
            test::invalid_argument("eager direct-table shared-zero plane 4 exceeds catalog size 4"));
  EXPECT_EQ(outcome(catalog, 2, {0.0}, {0.0}),
            test::invalid_argument("eager direct-table shared-zero plane 2 is not an imaginary current plane"));
  EXPECT_EQ(outcome({{0, 0}, {1, 0}, {1, 0}}, 1, {0.0}, {0.0}),
            test::invalid_argument("eager direct-table shared-zero plane 1 has an aliased catalog binding"));
  EXPECT_EQ(outcome({{0, 0}, {1, 2}}, 1, {0.0}, {0.0}).kind, "InvalidArgument");  // component 2 of 2
  const EagerDirectTableWorkspace table = build_eager_direct_table_workspace(2, 0, 9, catalog, 1, 3, {}, {0.0}, {0.0});
  EXPECT_EQ(table.workspace.point_pitch(), 16u);
  EXPECT_EQ(table.plane_table[3].data, table.workspace.planes().current_imag.data() + 16);
  EXPECT_EQ(table.plane_table[3].length, 16u);
}

// The tile: the largest of at most the limit whose bytes fit, searched one point at a time.
TEST(EagerArenaBuild, TileChoice) {
  // Two current components, one amplitude, one group, no scratch: 72 bytes per pitch element, and
  // the 7 spare elements of each of the four planes, 224 bytes, whatever the tile.
  const auto tile = [](std::uint32_t limit, std::uint64_t remaining) {
    return choose_eager_direct_tile(limit, remaining, 2, 1, 1, 0);
  };
  constexpr std::uint64_t spare = 4 * 7 * 8;
  EXPECT_EQ(tile(64, 72 * 64 + spare), 64u);
  EXPECT_EQ(tile(64, 72 * 64 + spare - 1), 56u);  // 63 ... 57 round up to pitch 64
  EXPECT_EQ(tile(64, 72 * 16 + spare), 16u);
  EXPECT_EQ(tile(64, 72 * 16 + spare - 1), 8u);
  EXPECT_EQ(tile(9, 72 * 16 + spare), 9u);
  EXPECT_EQ(tile(5, kLargeBudget), 5u);
  EXPECT_EQ(outcome_of([&] { tile(64, 72 * 8 + spare - 1); }),
            test::invalid_argument("eager Direct-Arena workspace cannot hold one active point"));
  // Without amplitude components the two amplitude planes are empty and ask for no spare.
  EXPECT_EQ(choose_eager_direct_tile(8, 56 * 8 + spare / 2, 2, 0, 1, 0), 8u);
  EXPECT_EQ(outcome_of([&] { choose_eager_direct_tile(8, 56 * 8 + spare / 2 - 1, 2, 0, 1, 0); }),
            test::invalid_argument("eager Direct-Arena workspace cannot hold one active point"));
  EXPECT_EQ(outcome_of([&] { choose_eager_direct_tile(64, 0, 0x7FFFFFFFu, 1, 0, 0); }),
            test::invalid_argument("eager direct workspace planes overflow"));
  EXPECT_EQ(outcome_of([&] { choose_eager_direct_tile(64, 0, 1, 1, 0, UINT64_MAX - 1); }),
            test::invalid_argument("eager direct scratch plane count overflows"));
  EXPECT_EQ(outcome_of([&] { choose_eager_direct_tile(64, 0, 1, 1, 0, UINT64_MAX / 16); }),
            test::invalid_argument("eager direct workspace size overflows"));
}

TEST(EagerArenaBuild, TileSizeAndBudget) {
  REQUIRE_C_COMPILER();
  ReferenceArena reference;
  EXPECT_EQ(reference.outcome(std::uint64_t{1} << 32),
            test::invalid_argument("eager direct point tile size exceeds u32"));
  const EagerDirectInvocationArena arena = reference.build();
  const std::uint64_t fixed = 16 * 2 + 16 * std::max<std::uint64_t>(arena.schedule.factors.size(), 1);
  EXPECT_EQ(reference.outcome(64, fixed - 1),
            test::invalid_argument(fmt::format("eager Direct-Arena needs at least {} fixed bytes for its descriptors, "
                                               "factors, and persistent parameter cache, exceeding its {}-byte budget",
                                               fixed, fixed - 1)));
  EXPECT_EQ(reference.outcome(64, fixed),
            test::invalid_argument("eager Direct-Arena workspace cannot hold one active point"));

  // At most 64 points, and nine points get pitch 16.
  EXPECT_EQ(arena.table.workspace.active_point_count(), 64u);
  const EagerDirectInvocationArena nine = reference.build(9);
  EXPECT_EQ(nine.table.workspace.active_point_count(), 9u);
  EXPECT_EQ(nine.table.workspace.point_pitch(), 16u);
  EXPECT_EQ(nine.tile_reduced.size(), 16u);

  // Bytes per pitch element: two planes per current and amplitude component, two groups, the
  // reduced value.
  const std::uint64_t per_pitch = 8 * 2 * (std::uint64_t{arena.layout.physical_component_count} + 2) + 16 * 2 + 8;
  const EagerDirectInvocationArena sixteen = reference.build(64, fixed + per_pitch * 24 - 1);
  EXPECT_EQ(sixteen.table.workspace.active_point_count(), 16u);

  // The workspace's four planes also ask for 7 spare elements each. A budget that misses only the
  // spare of the 64-point tile gets the next smaller tile that fits; one that misses the spare of
  // a single point holds none.
  const std::uint64_t spare = 4 * 7 * 8;
  EXPECT_EQ(arena.accounted_bytes, fixed + per_pitch * 64 + spare);
  EXPECT_EQ(reference.build(64, fixed + per_pitch * 64 + spare).table.workspace.active_point_count(), 64u);
  const EagerDirectInvocationArena within = reference.build(64, fixed + per_pitch * 64 + spare - 1);
  EXPECT_EQ(within.table.workspace.active_point_count(), 56u);
  EXPECT_EQ(within.accounted_bytes, fixed + per_pitch * 56 + spare);
  EXPECT_EQ(reference.outcome(64, fixed + per_pitch * 8 + spare - 1),
            test::invalid_argument("eager Direct-Arena workspace cannot hold one active point"));

  // Whatever the budget, the build fits it or fails.
  for (std::uint64_t budget = fixed; budget < fixed + per_pitch * 80; budget += per_pitch / 3) {
    try {
      EXPECT_LE(reference.build(64, budget).accounted_bytes, budget);
    } catch (const TrindleError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::InvalidArgument) << error.message();
    }
  }

  // A tile size of 0 is refused before the plan is looked at.
  reference.fixture.plan.stages.clear();
  EXPECT_EQ(reference.outcome(0), test::invalid_argument("eager direct whole-plan point tile size must be positive"));
  EXPECT_NE(reference.outcome(1).kind, "ok");
}

TEST(EagerArenaBuild, KernelListChecks) {
  REQUIRE_C_COMPILER();
  ReferenceArena reference;
  reference.entries.push_back(reference.entries.front());
  EXPECT_EQ(reference.outcome(), failure(ErrorKind::Integrity,
                                         fmt::format("eager direct prepared catalog repeats kernel {}",
                                                     reference.entries.front().kernel_id)));
  reference.entries.back().kernel_id = 42;
  EXPECT_EQ(reference.outcome(),
            failure(ErrorKind::Integrity, "eager direct prepared catalog references unknown kernel 42"));
  // A kernel the schedule runs without a callable.
  reference.entries.pop_back();
  reference.entries.erase(std::find_if(reference.entries.begin(), reference.entries.end(),
                                       [](const auto& entry) { return entry.kernel_id == 3; }));
  EXPECT_EQ(reference.outcome(),
            test::compatibility("eager direct execution has no prepared table callable for kernel 3"));
}

// Sources and one direct closure: event 1 is the closure, and every slot lives from 0 to 1.
TEST(EagerArenaBuild, EventsCountFromOne) {
  test::EagerPlanBuilder builder;
  builder.domain({});
  const std::uint32_t domain = builder.domain({0});
  const test::EagerSourceSlots left = builder.source(2, builder.momentum(1), 0);
  const test::EagerSourceSlots right = builder.source(2, builder.momentum(2), 1);
  builder.closure({.left = left.value, .right = right.value, .amplitude = 0, .group = 0, .domain = domain,
                   .coefficients = {0, 0}});
  builder.reduction_group(0, {0});
  builder.color_contraction(0, 0, 0);
  const test::EagerPlanFixture fixture = std::move(builder).build();
  const EagerDirectInvocationArena arena =
      eager_direct_invocation_arena_build(fixture.plan, fixture.kernels, {}, fixture.parameter_count, 8, kLargeBudget);
  ASSERT_EQ(arena.layout.assignments.size(), 6u);  // two values, two currents, two momenta
  for (const std::uint32_t slot : {0u, 1u, 4u, 5u}) {
    EXPECT_EQ(arena.layout.assignments[slot].first_live_step, 0u) << slot;
    EXPECT_EQ(arena.layout.assignments[slot].last_live_step, 1u) << slot;
  }
  EXPECT_EQ(arena.schedule.contractions.size(), 1u);
  EXPECT_EQ(arena.zero_plane_enabled, 0u);  // no plane application
}

}  // namespace
}  // namespace trindle
