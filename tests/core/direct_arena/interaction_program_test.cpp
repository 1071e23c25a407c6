#include "direct_arena/interaction_program.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/lane_isa.hpp"
#include "direct_arena/executor_fixture.hpp"
#include "arena_plan/direct_rows.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Cx;
using test::ExecutorArena;
using test::failure;
using test::ok;
using test::Outcome;

// One point: vectors e1 at 0 and e2 at 4, tensors at 8 and 14, vector destinations from 20, a
// closing leg at 36, tensor destinations from 40; momenta in planes 0 and 1. Factors: 0 is 1, 1 is
// -1, 2 real, 3 imaginary, 4 to 6 complex, 7 NaN, 8 to 11 the closing leg's.
constexpr std::uint32_t kStageComponents = 50;
constexpr DirectIntrinsicScale kColorScale{0, 0, 0.3, 0.4};
constexpr DirectIntrinsicScale kTensorVectorScale{1, 0, -0.6, 0.2};
constexpr DirectIntrinsicScale kWedgeScale{1, 1, 1.1, -0.5};

ExecutorArena stage_arena() {
  ExecutorArena arena(1, kStageComponents, 3, 2, 2, 12);
  arena.randomize(77);
  arena.set_factor(0, 1.0);
  arena.set_factor(1, -1.0);
  arena.set_factor(2, 0.5);
  arena.set_factor(3, Cx(0.0, 2.0));
  arena.set_factor(7, Cx(std::nan(""), std::nan("")));
  return arena;
}

InteractionProgram stage_program() {
  InteractionProgram program;
  program.required_components = kStageComponents;
  program.required_momentum_planes = 2;
  program.required_parameters = 2;
  program.required_factors = 12;
  return program;
}

InteractionEntry stage_entry(std::uint8_t kind, std::uint8_t orientation, std::uint32_t first_target) {
  InteractionEntry entry;
  entry.left_tensor = 8;
  entry.kind = kind;
  entry.right_tensor = 14;
  entry.orientation = orientation;
  entry.left_vector = 0;
  entry.right_vector = 4;
  entry.left_momentum = 0;
  entry.right_momentum = 1;
  entry.vector_output_start = first_target;
  entry.vector_output_end = first_target + 1;
  return entry;
}

const InteractionBundle kStageBundle{&kColorScale, &kWedgeScale, &kTensorVectorScale};

void run_stage(ExecutorArena& arena, const InteractionProgram& program, const InteractionBundle& bundle = kStageBundle) {
  run_color_ordered_interaction_program(bundle, arena.workspace(), arena.momentum_view(), arena.parameters(),
                                        arena.factors(), program);
}

// Adds one row group through its row executor.
void run_row(DirectExecutorFn executor, const DirectIntrinsicScale& scale, ExecutorArena& arena, std::uint32_t parent0,
             std::uint32_t parent1, std::uint32_t destination, std::uint32_t factor, bool overwrite) {
  const DirectContributionRow row{parent0, parent1, 0, 1, destination, factor, 0,
                                  overwrite ? kDirectContributionOverwrite : 0u};
  ASSERT_EQ(executor(const_cast<DirectIntrinsicScale*>(&scale), &row, 1, 1, arena.workspace(), arena.momentum_view(),
                     arena.parameters(), arena.factors()),
            0);
}

TEST(InteractionProgram, EntriesEqualTheRowExecutorsOfTheirParts) {
  // Kind 2 (whose targets' second and third factors are NaN and ignored), kind 3 with the right
  // tensor meeting e2, kind 1 (left tensor with e2, right tensor with e1) adding, kind 0 (left tensor
  // with e1, right tensor with e2).
  InteractionProgram program = stage_program();
  program.entries = {stage_entry(2, 0, 0), stage_entry(3, 1, 1), stage_entry(1, 0, 2), stage_entry(0, 1, 3)};
  program.vector_targets = {{20, 2, 7, 7, 1}, {24, 0, 3, 7, 1}, {28, 4, 5, 6, 0}, {32, 1, 2, 3, 1}};
  const ExecutorArena initial = stage_arena();
  ExecutorArena staged = initial;
  run_stage(staged, program);

  ExecutorArena by_rows = initial;
  const auto vertex = execute_color_ordered_three_vector_rows;
  const auto contraction = execute_antisymmetric_tensor_vector_rows;
  run_row(vertex, kColorScale, by_rows, 0, 4, 20, 2, true);
  run_row(vertex, kColorScale, by_rows, 0, 4, 24, 0, true);
  run_row(contraction, kTensorVectorScale, by_rows, 14, 4, 24, 3, false);
  run_row(vertex, kColorScale, by_rows, 0, 4, 28, 4, false);
  run_row(contraction, kTensorVectorScale, by_rows, 8, 4, 28, 5, false);
  run_row(contraction, kTensorVectorScale, by_rows, 14, 0, 28, 6, false);
  run_row(vertex, kColorScale, by_rows, 0, 4, 32, 1, true);
  run_row(contraction, kTensorVectorScale, by_rows, 8, 0, 32, 2, false);
  run_row(contraction, kTensorVectorScale, by_rows, 14, 4, 32, 3, false);
  for (std::uint32_t c = 0; c < kStageComponents; ++c) {
    EXPECT_TRUE(test::near_complex(staged.current(c, 0), by_rows.current(c, 0))) << c;
  }

  // The reversed order sums the same parts.
  program.reversed_order = 1;
  ExecutorArena reversed = initial;
  run_stage(reversed, program);
  for (std::uint32_t c = 0; c < kStageComponents; ++c) {
    EXPECT_TRUE(test::near_complex(reversed.current(c, 0), staged.current(c, 0))) << c;
  }
}

TEST(InteractionProgram, TensorOutputsAndClosingVector) {
  const ExecutorArena initial = stage_arena();
  // A tensor output: the scaled wedge of the entry's vectors times factor 5.
  InteractionProgram tensor = stage_program();
  tensor.entries = {stage_entry(2, 0, 0)};
  tensor.entries[0].tensor_output_end = 1;
  tensor.vector_targets = {{20, 0, 0, 0, 1}};
  tensor.tensor_targets = {{40, 5, 1}};
  ExecutorArena staged = initial;
  run_stage(staged, tensor);
  ExecutorArena by_rows = initial;
  run_row(execute_color_ordered_three_vector_rows, kColorScale, by_rows, 0, 4, 20, 0, true);
  run_row(execute_vector_wedge_vector_rows, kWedgeScale, by_rows, 0, 4, 40, 5, true);
  for (std::uint32_t c = 0; c < kStageComponents; ++c) {
    EXPECT_TRUE(test::near_complex(staged.current(c, 0), by_rows.current(c, 0))) << c;
  }

  // A closing vector: each part P becomes sum_k P_k current[36 + k] factor[8 + k], one scalar per
  // target, added at component 44.
  InteractionProgram terminal = stage_program();
  terminal.entries = {stage_entry(3, 0, 0)};
  terminal.vector_targets = {{44, 4, 6, 7, 0}};
  terminal.closing_vector = InteractionClosingVector{36, 8};
  ExecutorArena closed = initial;
  run_stage(closed, terminal);
  const Cx color(0.3, 0.4);
  const Cx tensor_vector = Cx(initial.parameter_re[0], initial.parameter_im[0]) * Cx(-0.6, 0.2);
  const test::CxVec vertex = test::textbook_three_vector(initial.object<4>(0, 0), initial.object<4>(4, 0),
                                                         initial.momentum(0, 0), initial.momentum(1, 0));
  // The right tensor with e1 in components: C^mu = -T^{mu nu} g_nu nu e1^nu.
  const auto t = initial.object<6>(14, 0);
  const auto e1 = initial.object<4>(0, 0);
  const test::CxVec contracted = {t[0] * e1[1] + t[1] * e1[2] + t[2] * e1[3], t[0] * e1[0] + t[3] * e1[2] + t[4] * e1[3],
                                  t[1] * e1[0] - t[3] * e1[1] + t[5] * e1[3], t[2] * e1[0] - t[4] * e1[1] - t[5] * e1[2]};
  Cx s_vertex = 0, s_contraction = 0;
  for (int k = 0; k < 4; ++k) {
    const Cx q = initial.current(36 + k, 0) * initial.factor(8 + k);
    s_vertex += color * vertex[k] * q;
    s_contraction += tensor_vector * contracted[k] * q;
  }
  EXPECT_TRUE(test::near_complex(closed.current(44, 0), initial.current(44, 0) + initial.factor(4) * s_vertex +
                                                            initial.factor(6) * s_contraction));
  for (std::uint32_t c = 0; c < kStageComponents; ++c) {
    if (c != 44) {
      EXPECT_EQ(closed.current(c, 0), initial.current(c, 0)) << c;
    }
  }
}

TEST(InteractionProgram, EveryInstructionSetGivesTheBaselineBitsAtEveryPitch) {
  // Every entry kind and orientation, every factor case (1, -1, real, imaginary, complex), outputs
  // written and added, a target adding into the vector that later entries read, tensor outputs, a
  // closing vector, in the forward and the reversed order; at pitch 1 (the packed layout) and at a
  // wider pitch.
  InteractionProgram program = stage_program();
  program.entries = {stage_entry(2, 0, 0), stage_entry(3, 1, 2), stage_entry(3, 0, 3), stage_entry(1, 0, 4),
                     stage_entry(0, 1, 5), stage_entry(1, 1, 6), stage_entry(0, 0, 7)};
  const std::uint32_t target_ends[] = {2, 3, 4, 5, 6, 7, 9};
  for (std::size_t e = 0; e < program.entries.size(); ++e) program.entries[e].vector_output_end = target_ends[e];
  program.vector_targets = {{20, 2, 7, 7, 1}, {24, 3, 7, 7, 0}, {24, 0, 1, 7, 0}, {28, 4, 3, 7, 1},
                            {0, 5, 2, 3, 0},  {32, 1, 6, 4, 0}, {32, 6, 0, 1, 0}, {20, 3, 4, 5, 0},
                            {28, 2, 1, 3, 1}};
  InteractionProgram tensor = program;
  for (std::size_t e = 0; e < tensor.entries.size(); ++e) {
    tensor.entries[e].tensor_output_start = static_cast<std::uint32_t>(e);
    tensor.entries[e].tensor_output_end = static_cast<std::uint32_t>(e + 1);
  }
  tensor.tensor_targets = {{40, 0, 1}, {40, 1, 0}, {40, 2, 0}, {40, 3, 0}, {40, 4, 0}, {44, 5, 0}, {36, 6, 0}};
  // Either program closed too: each part contracted with components 36 .. 39 under factors 8 .. 11
  // into one scalar per target.
  InteractionProgram closed = program, closed_tensor = tensor;
  closed.closing_vector = closed_tensor.closing_vector = InteractionClosingVector{36, 8};
  const std::pair<const char*, const InteractionProgram*> stages[] = {
      {"vector outputs", &program},
      {"tensor outputs", &tensor},
      {"closing vector", &closed},
      {"closing vector and tensor outputs", &closed_tensor}};
  for (const std::uint32_t pitch : {1u, 3u}) {
    for (const auto& [what, base] : stages) {
      for (const std::uint8_t reversed : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "pitch " << pitch << ", " << what << (reversed != 0 ? ", reversed" : ""));
        InteractionProgram stage = *base;
        stage.reversed_order = reversed;
        ExecutorArena initial(pitch, kStageComponents, 3, 2, 2, 12);
        initial.randomize(91);
        for (const auto& [index, value] : {std::pair{0, Cx(1.0)}, {1, Cx(-1.0)}, {2, Cx(0.5)}, {3, Cx(0.0, 2.0)},
                                           {7, Cx(std::nan(""), std::nan(""))}}) {
          initial.set_factor(index, value);
        }
        ExecutorArena baseline = initial;
        {
          const ScopedLaneIsa forced(LaneIsa::baseline);
          run_stage(baseline, stage);
        }
        for (const LaneIsa isa : {LaneIsa::avx2, LaneIsa::avx512}) {
          if (!lane_isa_available(isa)) continue;
          ExecutorArena arena = initial;
          {
            const ScopedLaneIsa forced(isa);
            run_stage(arena, stage);
          }
          for (std::size_t i = 0; i < arena.current_re.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(arena.current_re[i]), std::bit_cast<std::uint64_t>(baseline.current_re[i]))
                << "set " << static_cast<int>(isa) << " real " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(arena.current_im[i]), std::bit_cast<std::uint64_t>(baseline.current_im[i]))
                << "set " << static_cast<int>(isa) << " imaginary " << i;
          }
        }
      }
    }
  }
}

// A program whose entries read no target: six vectors from 0, four tensors from 24, targets from 48
// (entries e and e + 7 write one destination, the first overwriting, the second adding), every kind
// and orientation in each run of eight entries, 19 entries in all. `signs_only` gives every present
// part the factor 1 or -1, else each run mixes every case of the factor rule; absent parts take the
// NaN factor 7.
constexpr std::uint32_t kLaneComponents = 76;

// The factors: every case of the factor rule, only signs, or one factor per part shared by the
// entries that have the part (the vertex an imaginary one, the parts a real one and -1).
enum class LaneFactors { every_case, signs_only, shared };

InteractionProgram independent_program(LaneFactors factors) {
  InteractionProgram program;
  program.required_components = kLaneComponents;
  program.required_momentum_planes = 4;
  program.required_parameters = 2;
  program.required_factors = 12;
  const std::uint8_t kinds[] = {3, 1, 3, 2, 0, 3, 1, 2, 0, 0, 3, 1, 2, 3, 3, 1, 2, 0, 3};
  const std::uint32_t cases[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11};
  for (std::uint32_t e = 0; e < std::size(kinds); ++e) {
    InteractionEntry entry;
    entry.kind = kinds[e];
    entry.orientation = static_cast<std::uint8_t>((e / 2) % 2);
    entry.left_vector = 4 * (e % 6);
    entry.right_vector = 4 * ((5 * e + 1) % 6);
    entry.left_tensor = 24 + 6 * (e % 4);
    entry.right_tensor = 24 + 6 * ((e + 3) % 4);
    entry.left_momentum = e % 4;
    entry.right_momentum = (e + 1) % 4;
    entry.vector_output_start = e;
    entry.vector_output_end = e + 1;
    program.entries.push_back(entry);
    const auto factor = [&](std::uint32_t k) -> std::uint32_t {
      switch (factors) {
        case LaneFactors::signs_only: return (e + k) % 2;
        case LaneFactors::shared: return 3 - k;
        case LaneFactors::every_case: break;
      }
      return cases[(e + 3 * k) % std::size(cases)];
    };
    const bool first = entry.kind != 2, second = entry.kind <= 1;
    program.vector_targets.push_back({48 + 4 * (e % 7), factor(0), first ? factor(1) : 7, second ? factor(2) : 7,
                                      static_cast<std::uint8_t>(e % 7 == e % 14 ? 1 : 0)});
  }
  plan_interaction_lanes(program);
  return program;
}

ExecutorArena lane_arena(std::uint64_t seed) {
  ExecutorArena arena(1, kLaneComponents, 1, 4, 2, 12);
  arena.randomize(seed);
  for (const auto& [index, value] :
       {std::pair{0, Cx(1.0)}, {1, Cx(-1.0)}, {2, Cx(0.5)}, {3, Cx(0.0, 2.0)}, {7, Cx(std::nan(""), std::nan(""))}}) {
    arena.set_factor(index, value);
  }
  return arena;
}

void expect_same_bits(const ExecutorArena& a, const ExecutorArena& b) {
  for (std::size_t i = 0; i < a.current_re.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.current_re[i]), std::bit_cast<std::uint64_t>(b.current_re[i])) << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.current_im[i]), std::bit_cast<std::uint64_t>(b.current_im[i])) << i;
  }
}

TEST(InteractionProgram, FindsEntriesThatReadATarget) {
  // A target's four components against an entry's vectors (four) and tensors (six); a kind-3 entry
  // reads no left tensor.
  struct ReadCase {
    const char* what;
    std::function<void(InteractionProgram&)> edit;
    bool independent;
  };
  const ReadCase cases[] = {
      {"no entry reads a target", [](auto&) {}, true},
      {"a left vector ending at a target's first component", [](auto& p) { p.entries[3].left_vector = 45; }, false},
      {"a right vector starting at a target's last component", [](auto& p) { p.entries[5].right_vector = 75; }, false},
      {"a right tensor over a target", [](auto& p) { p.entries[0].right_tensor = 70; }, false},
      {"the left tensor of kind 0", [](auto& p) { p.entries[4].left_tensor = 43; }, false},
      {"the left tensor of kind 3, not read", [](auto& p) { p.entries[0].left_tensor = 48; }, true},
      {"the tensor of kind 2, not read", [](auto& p) { p.entries[3].right_tensor = 48; }, true},
      {"a vector just past the targets", [](auto& p) { p.entries[6].left_vector = 76; }, true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    InteractionProgram program = independent_program(LaneFactors::every_case);
    c.edit(program);
    EXPECT_EQ(entries_read_no_vector_target(program), c.independent);
  }
}

TEST(InteractionProgram, LaneGroupsAreRunsOfEightEntriesThatPassTheChecks) {
  // From the first entry, greedily: an entry that fails a check, or has other than one target,
  // moves the next group past it; a program whose entries read a target has none.
  struct PlanCase {
    const char* what;
    std::function<void(InteractionProgram&)> edit;
    std::vector<std::uint64_t> firsts;
  };
  const PlanCase cases[] = {
      {"every entry ready", [](auto&) {}, {0, 8}},
      {"an entry of the second run without a target", [](auto& p) { p.entries[10].vector_output_end = 10; }, {0, 11}},
      {"an entry of the first run with a tensor outside",
       [](auto& p) { p.entries[2].right_tensor = kLaneComponents; }, {3, 11}},
      {"a target factor outside", [](auto& p) { p.vector_targets[17].first_factor = 12; }, {0, 8}},
      {"an absent part's factor outside, not read", [](auto& p) { p.vector_targets[3].first_factor = 12; }, {0, 8}},
      {"an entry reading a target", [](auto& p) { p.entries[18].left_vector = 50; }, {}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    InteractionProgram program = independent_program(LaneFactors::every_case);
    c.edit(program);
    plan_interaction_lanes(program);
    std::vector<std::uint64_t> firsts;
    for (const InteractionLaneGroup& group : program.lane_groups) firsts.push_back(group.first_entry);
    EXPECT_EQ(firsts, c.firsts);
  }
  // A group holds its entries' indices lane by lane: entry 6 (kind 1, oriented, overwriting) is
  // lane 6 of the first group, with both tensor parts, each meeting e2.
  const InteractionProgram program = independent_program(LaneFactors::every_case);
  const InteractionLaneGroup& group = program.lane_groups[0];
  const InteractionEntry& entry = program.entries[6];
  const InteractionVectorTarget& target = program.vector_targets[6];
  ASSERT_EQ(std::make_tuple(entry.kind, entry.orientation, target.overwrite), std::make_tuple(1, 1, 1));
  EXPECT_EQ(std::make_tuple(group.vectors[0][6], group.vectors[1][6], group.momenta[0][6], group.momenta[1][6]),
            std::make_tuple(entry.left_vector, entry.right_vector, entry.left_momentum, entry.right_momentum));
  EXPECT_EQ(std::make_tuple(group.tensors[0][6], group.tensors[1][6], group.target[0][6], group.target[1][6],
                            group.part_factors[0][6], group.part_factors[1][6]),
            std::make_tuple(entry.left_tensor, entry.right_tensor, target.destination, target.vertex_factor,
                            target.first_factor, target.second_factor));
  for (const std::uint8_t mask : {group.has_part[0], group.has_part[1], group.meets_e2[0], group.meets_e2[1],
                                  group.overwrite}) {
    EXPECT_EQ((mask >> 6) & 1, 1);
  }
}

// The lane sets that run a point's lane groups side by side: the baseline set, and AVX-512 where
// the host has it.
std::vector<LaneIsa> lane_group_sets() {
  std::vector<LaneIsa> sets{LaneIsa::baseline};
  if (lane_isa_available(LaneIsa::avx512)) sets.push_back(LaneIsa::avx512);
  return sets;
}

// `program` entry by entry: its lane groups dropped, under the baseline set.
void run_entries_one_at_a_time(ExecutorArena& arena, InteractionProgram program) {
  program.lane_groups.clear();
  const ScopedLaneIsa forced(LaneIsa::baseline);
  run_stage(arena, program);
}

TEST(InteractionProgram, EntriesSideBySideKeepTheBitsOfEntriesOneAtATime) {
  // A point alone runs eight entries that read no target side by side. Each run of eight mixes
  // kinds, orientations, written and added targets, and every factor case, only signs, or one
  // factor per part, which the lanes without the part (whose factor is NaN) do not share; two
  // entries of one run write one destination; three entries follow the runs.
  for (const LaneFactors factors : {LaneFactors::every_case, LaneFactors::signs_only, LaneFactors::shared}) {
    for (const std::uint8_t reversed : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "factors " << static_cast<int>(factors)
                                      << (reversed != 0 ? ", reversed" : ""));
      InteractionProgram program = independent_program(factors);
      ASSERT_EQ(program.lane_groups.size(), 2u);
      for (const InteractionLaneGroup& group : program.lane_groups) {
        const unsigned parts = 1u | (group.has_part[0] != 0 ? 2u : 0u) | (group.has_part[1] != 0 ? 4u : 0u);
        EXPECT_EQ(group.uniform_factor, factors == LaneFactors::shared ? parts : 0u);
      }
      program.reversed_order = reversed;
      const ExecutorArena initial = lane_arena(33);
      ExecutorArena one_at_a_time = initial;
      run_entries_one_at_a_time(one_at_a_time, program);
      EXPECT_NE(one_at_a_time.current(48, 0), initial.current(48, 0));
      for (const LaneIsa isa : lane_group_sets()) {
        SCOPED_TRACE(testing::Message() << "lane set " << static_cast<int>(isa));
        ExecutorArena lanes = initial;
        const ScopedLaneIsa forced(isa);
        run_stage(lanes, program);
        expect_same_bits(lanes, one_at_a_time);
      }
    }
  }

  // Failing entries: the entries before the first are written, it and those after it are not, as
  // when entries run one at a time (the failing run's destinations were written by the first run,
  // so only the bits tell). The failing entry is in a group planned before it changed, or the
  // program's coverage shrank after planning: the group is refused when it runs.
  struct FailureCase {
    const char* what;
    std::function<void(InteractionProgram&)> edit;
    Outcome outcome;
  };
  const FailureCase failures[] = {
      {"a reversed output range", [](auto& p) { p.entries[10].vector_output_start = 12; },
       failure(ErrorKind::Integrity, "interaction output range is out of bounds")},
      {"a tensor output", [](auto& p) { p.entries[12].tensor_output_end = 1; },
       failure(ErrorKind::Integrity, "interaction tensor outputs have no wedge evaluation")},
      {"a destination outside the coverage", [](auto& p) { p.required_components = kLaneComponents - 2; },
       failure(ErrorKind::Internal, "interaction vector target: internal invariant violated")},
      {"a momentum plane outside the coverage", [](auto& p) { p.required_momentum_planes = 3; },
       failure(ErrorKind::Internal, "interaction entry: internal invariant violated")},
  };
  for (const FailureCase& c : failures) {
    SCOPED_TRACE(c.what);
    InteractionProgram failing = independent_program(LaneFactors::every_case);
    c.edit(failing);
    ASSERT_EQ(failing.lane_groups.size(), 2u);
    const ExecutorArena initial = lane_arena(34);
    ExecutorArena one_at_a_time = initial;
    EXPECT_EQ(test::outcome_of([&] { run_entries_one_at_a_time(one_at_a_time, failing); }), c.outcome);
    for (const LaneIsa isa : lane_group_sets()) {
      SCOPED_TRACE(testing::Message() << "lane set " << static_cast<int>(isa));
      ExecutorArena lanes = initial;
      const ScopedLaneIsa forced(isa);
      EXPECT_EQ(test::outcome_of([&] { run_stage(lanes, failing); }), c.outcome);
      expect_same_bits(lanes, one_at_a_time);
    }
  }
}

TEST(InteractionProgram, OutputRangesAreCheckedPerEntryBeforeItsWrites) {
  // The vector-output range is checked before the entry's vector outputs, the tensor-output range
  // after them and before its tensor outputs.
  struct RangeCase {
    const char* what;
    std::function<void(InteractionProgram&)> edit;
    Outcome outcome;
    bool vector_written;
  };
  const RangeCase cases[] = {
      {"valid", [](auto&) {}, ok(), true},
      {"reversed vector range", [](auto& p) { p.entries[1].vector_output_start = 2, p.entries[1].vector_output_end = 1; },
       failure(ErrorKind::Integrity, "interaction output range is out of bounds"), false},
      {"vector range past the targets", [](auto& p) { p.entries[1].vector_output_end = 3; },
       failure(ErrorKind::Integrity, "interaction output range is out of bounds"), false},
      {"an entry outside the program's components", [](auto& p) { p.entries[1].right_tensor = 45; },
       failure(ErrorKind::Internal, "interaction entry: internal invariant violated"), false},
      {"tensor outputs without a wedge", [](auto& p) { p.entries[1].tensor_output_end = 1; },
       failure(ErrorKind::Integrity, "interaction tensor outputs have no wedge evaluation"), true},
      {"reversed tensor range", [](auto& p) { p.entries[1].tensor_output_start = 1; },
       failure(ErrorKind::Integrity, "interaction tensor-output range is out of bounds"), true},
      {"tensor range past the targets",
       [](auto& p) {
         p.tensor_targets = {{40, 0, 1}};
         p.entries[1].tensor_output_end = 2;
       },
       failure(ErrorKind::Integrity, "interaction tensor-output range is out of bounds"), true},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    InteractionProgram program = stage_program();
    program.entries = {stage_entry(2, 0, 0), stage_entry(3, 0, 1)};
    program.vector_targets = {{20, 0, 0, 0, 1}, {24, 0, 0, 0, 1}};
    c.edit(program);
    const ExecutorArena initial = stage_arena();
    ExecutorArena arena = initial;
    EXPECT_EQ(test::outcome_of([&] { run_stage(arena, program); }), c.outcome);
    // The first entry's output is written; the second entry's as the case says; no tensor output.
    EXPECT_NE(arena.current(20, 0), initial.current(20, 0));
    EXPECT_EQ(arena.current(24, 0) != initial.current(24, 0), c.vector_written);
    for (std::uint32_t comp = 28; comp < kStageComponents; ++comp) {
      EXPECT_EQ(arena.current(comp, 0), initial.current(comp, 0)) << comp;
    }
  }

  // A program without entries touches nothing.
  ExecutorArena arena = stage_arena();
  const ExecutorArena initial = arena;
  run_stage(arena, stage_program());
  EXPECT_EQ(arena.current_re, initial.current_re);
  EXPECT_EQ(arena.current_im, initial.current_im);
}

TEST(InteractionProgram, ValidationBeforeAnyWrite) {
  const DirectIntrinsicScale unavailable{1, 2, 1.0, 0.0};
  const auto evaluation = [](const char* message) { return failure(ErrorKind::Evaluation, message); };
  using Edit = std::function<void(InteractionBundle&, DirectWorkspaceView&, DirectMomentumView&, DirectSplitPlanes&,
                                  DirectSplitPlanes&, InteractionProgram&)>;
  struct ValidationCase {
    const char* what;
    Edit edit;
    Outcome outcome;
  };
  const ValidationCase cases[] = {
      {"valid", [](auto&, auto&, auto&, auto&, auto&, auto&) {}, ok()},
      {"null colour scale", [](auto& b, auto&, auto&, auto&, auto&, auto&) { b.color = nullptr; },
       evaluation("direct interaction bundle has a null intrinsic context")},
      {"null wedge scale without tensor outputs", [](auto& b, auto&, auto&, auto&, auto&, auto&) { b.vector_wedge = nullptr; },
       ok()},
      {"null wedge scale with tensor outputs",
       [](auto& b, auto&, auto&, auto&, auto&, auto& p) {
         b.vector_wedge = nullptr;
         p.tensor_targets = {{40, 0, 1}};
       },
       evaluation("direct interaction bundle has a null intrinsic context")},
      {"null current plane", [](auto&, auto& w, auto&, auto&, auto&, auto&) { w.current_re = nullptr; },
       evaluation("direct interaction current arena is unavailable")},
      {"current arena one component short", [](auto&, auto& w, auto&, auto&, auto&, auto&) { w.current_len -= 1; },
       evaluation("direct interaction current arena is too short")},
      {"momentum shape overflowing",
       [](auto&, auto& w, auto&, auto&, auto&, auto& p) {
         w.point_pitch = 0xFFFFFFFF;
         w.current_len = std::numeric_limits<std::uint64_t>::max();
         p.required_components = 1;
         p.required_momentum_planes = 0xFFFFFFFF;
       },
       evaluation("direct interaction momentum arena overflows")},
      {"three Lorentz components", [](auto&, auto&, auto& m, auto&, auto&, auto&) { m.lorentz_component_count = 3; },
       evaluation("direct interaction momentum arena does not cover its cold program")},
      {"one momentum plane", [](auto&, auto&, auto& m, auto&, auto&, auto&) { m.momentum_plane_count = 1; },
       evaluation("direct interaction momentum arena does not cover its cold program")},
      {"parameters short", [](auto&, auto&, auto&, auto& pa, auto&, auto&) { pa.count = 1; },
       evaluation("direct interaction parameter catalog does not cover its cold program")},
      {"factors short", [](auto&, auto&, auto&, auto&, auto& f, auto&) { f.count = 11; },
       evaluation("direct interaction factor catalog does not cover its cold program")},
      {"colour scale unavailable",
       [&](auto& b, auto&, auto&, auto&, auto&, auto&) { b.color = &unavailable; },
       evaluation("interaction color scale is unavailable")},
      {"tensor-vector scale unavailable",
       [&](auto& b, auto&, auto&, auto&, auto&, auto&) { b.tensor_vector = &unavailable; },
       evaluation("interaction tensor-vector scale is unavailable")},
      {"wedge scale unavailable",
       [&](auto& b, auto&, auto&, auto&, auto&, auto& p) {
         b.vector_wedge = &unavailable;
         p.tensor_targets = {{40, 0, 1}};
       },
       evaluation("interaction vector-wedge scale is unavailable")},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExecutorArena arena = stage_arena();
    const ExecutorArena initial = arena;
    InteractionBundle bundle = kStageBundle;
    DirectWorkspaceView workspace = arena.workspace();
    DirectMomentumView momenta = arena.momentum_view();
    DirectSplitPlanes parameters = arena.parameters();
    DirectSplitPlanes factors = arena.factors();
    InteractionProgram program = stage_program();
    program.entries = {stage_entry(2, 0, 0)};
    program.vector_targets = {{20, 0, 0, 0, 1}};
    c.edit(bundle, workspace, momenta, parameters, factors, program);
    EXPECT_EQ(test::outcome_of([&] {
                run_color_ordered_interaction_program(bundle, workspace, momenta, parameters, factors, program);
              }),
              c.outcome);
    if (c.outcome != ok()) {
      EXPECT_EQ(arena.current_re, initial.current_re);
    }
  }
}

TEST(InteractionProgram, TerminalClosuresAddIntoTheAmplitudes) {
  ExecutorArena arena = stage_arena();
  const ExecutorArena initial = arena;
  const std::vector<TerminalInteractionClosure> closures = {{44, 2, 4}, {45, 2, 1}, {46, 0, 0}};
  apply_terminal_interaction_closures(arena.workspace(), arena.factors(), closures, 3);
  EXPECT_TRUE(test::near_complex(arena.amplitude(2, 0), initial.amplitude(2, 0) +
                                                           initial.factor(4) * initial.current(44, 0) -
                                                           initial.current(45, 0)));
  EXPECT_EQ(arena.amplitude(0, 0), initial.amplitude(0, 0) + initial.current(46, 0));
  EXPECT_EQ(arena.amplitude(1, 0), initial.amplitude(1, 0));

  DirectWorkspaceView short_view = arena.workspace();
  short_view.amplitude_len = 2;
  EXPECT_EQ(test::outcome_of([&] { apply_terminal_interaction_closures(short_view, arena.factors(), closures, 3); }),
            failure(ErrorKind::Evaluation, "terminal interaction amplitude arena is too short"));
  DirectWorkspaceView no_amplitudes = arena.workspace();
  no_amplitudes.amplitude_im = nullptr;
  EXPECT_EQ(test::outcome_of([&] { apply_terminal_interaction_closures(no_amplitudes, arena.factors(), closures, 3); }),
            failure(ErrorKind::Evaluation, "terminal interaction closure arenas are unavailable"));
}

}  // namespace
}  // namespace trindle
