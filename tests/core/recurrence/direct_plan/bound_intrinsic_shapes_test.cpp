// The shapes a direct plan binds its intrinsic executors to, read off its rows, on generated gluon
// plans (executors: 1 three-vertex, 2 wedge, 3 tensor-vector, 4 propagator, 5 closure): what the
// gluon kernels read and write passes, any other intrinsic or count is refused naming the lowest
// executor refused.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/intrinsic_ids.hpp"
#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using ShapeRecords = std::vector<std::optional<DirectExecutorShapeRecord>>;

DirectRecurrencePlan shaped_gluon_plan(std::uint32_t legs) {
  std::vector<std::int32_t> helicities(legs, 1);
  helicities[0] = helicities[1] = -1;
  return DirectRecurrencePlan::from_parts(test::gluon_direct_plan_parts(helicities));
}

// The records of the gluon executors as a producer writes them: sources and the closure are no
// intrinsics of a fixed shape, the rest are.
ShapeRecords gluon_shape_records() {
  ShapeRecords records(6);
  records[0] = DirectExecutorShapeRecord{DirectExecutorRole::Source, "trindle.source-fill.gluon", 4};
  records[1] = DirectExecutorShapeRecord{DirectExecutorRole::Contribution, kColorOrderedThreeVectorIntrinsic, 4};
  records[2] = DirectExecutorShapeRecord{DirectExecutorRole::Contribution, kVectorWedgeVectorIntrinsic, 6};
  records[3] = DirectExecutorShapeRecord{DirectExecutorRole::Contribution, kAntisymmetricTensorVectorIntrinsic, 4};
  records[4] = DirectExecutorShapeRecord{DirectExecutorRole::Finalization, kVectorPropagatorFeynmanIntrinsic, 4};
  records[5] = DirectExecutorShapeRecord{DirectExecutorRole::Closure, "trindle.closure-reduce.v1:gluon", 1};
  return records;
}

std::string misshapen(std::uint32_t executor, const char* bound, std::string_view intrinsic, const char* shape) {
  return "Direct-Arena template " + std::to_string(executor) + " has shape " + bound +
         " in its binding's parent order, but its intrinsic " + std::string(intrinsic) + " has shape " + shape;
}

TEST(PlanIntrinsicShapes, TheGluonKernelsShapesPass) {
  for (const std::uint32_t legs : {4u, 5u, 6u, 7u}) {
    EXPECT_EQ(test::outcome_of([&] { check_plan_intrinsic_shapes(shaped_gluon_plan(legs), gluon_shape_records()); }),
              test::ok())
        << legs << " gluons";
  }
}

TEST(PlanIntrinsicShapes, AnIntrinsicOrCountOfAnotherShapeIsRefused) {
  const DirectRecurrencePlan plan = shaped_gluon_plan(6);
  struct Case {
    const char* what;
    std::uint32_t executor;
    std::string_view intrinsic;
    std::uint32_t destination;
    std::string message;
  };
  const Case cases[] = {
      {"three-vertex given the tensor-vector", 1, kAntisymmetricTensorVectorIntrinsic, 4,
       misshapen(1, "[4, 4] -> 4", kAntisymmetricTensorVectorIntrinsic, "[6, 4] -> 4")},
      {"tensor-vector given the three-vertex", 3, kColorOrderedThreeVectorIntrinsic, 4,
       misshapen(3, "[6, 4] -> 4", kColorOrderedThreeVectorIntrinsic, "[4, 4] -> 4")},
      {"tensor-vector given Weyl a", 3, kWeylVectorToWeylAIntrinsic, 4,
       misshapen(3, "[6, 4] -> 4", kWeylVectorToWeylAIntrinsic, "[2, 4] -> 2")},
      {"wedge declaring 4 components", 2, kVectorWedgeVectorIntrinsic, 4,
       misshapen(2, "[4, 4] -> 4", kVectorWedgeVectorIntrinsic, "[4, 4] -> 6")},
      {"propagator given Weyl b", 4, kWeylPropagatorBIntrinsic, 4,
       misshapen(4, "[4] -> 4", kWeylPropagatorBIntrinsic, "[2] -> 2")},
  };
  for (const Case& c : cases) {
    ShapeRecords records = gluon_shape_records();
    records[c.executor]->runtime_template = c.intrinsic;
    records[c.executor]->destination_components = c.destination;
    EXPECT_EQ(test::outcome_of([&] { check_plan_intrinsic_shapes(plan, records); }), test::integrity(c.message))
        << c.what;
  }
  // Two executors refused: the lowest is named, whatever the plan's order of their rows.
  ShapeRecords swapped = gluon_shape_records();
  swapped[1]->runtime_template = kAntisymmetricTensorVectorIntrinsic;
  swapped[3]->runtime_template = kColorOrderedThreeVectorIntrinsic;
  EXPECT_EQ(test::outcome_of([&] { check_plan_intrinsic_shapes(plan, swapped); }),
            test::integrity(misshapen(1, "[4, 4] -> 4", kAntisymmetricTensorVectorIntrinsic, "[6, 4] -> 4")));
}

// A row reads at a parent's base what the last current written there left, whatever liveness that
// current declares: current 0, read at later stages, declaring itself dead after its own stage
// still gives its width. A base no current was written at before the row's stage is refused.
TEST(PlanIntrinsicShapes, RowsReadTheLastCurrentWrittenAtTheirParentBases) {
  std::vector<std::int32_t> helicities(5, 1);
  helicities[0] = helicities[1] = -1;
  DirectRecurrencePlanParts parts = test::gluon_direct_plan_parts(helicities);
  DirectCurrentRow& source = parts.currents[0];
  // A contribution row of a group later than current 0's stage reads it.
  bool read_later = false;
  for (const DirectRowGroup& group : parts.row_groups) {
    if (group.role != DirectExecutorRole::Contribution || group.stage <= source.stage) continue;
    for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count; ++r) {
      const DirectContributionRow& row = parts.contributions[r];
      read_later = read_later || row.parent0 == source.component_base || row.parent1 == source.component_base;
    }
  }
  ASSERT_TRUE(read_later);
  source.last_use = source.first_use;
  EXPECT_EQ(test::outcome_of([&] {
              check_plan_intrinsic_shapes(DirectRecurrencePlan::from_parts(parts), gluon_shape_records());
            }),
            test::ok());

  // A stage-1 row reading its own destination's base, which no source shares.
  DirectRecurrencePlanParts unwritten = test::gluon_direct_plan_parts(helicities);
  std::optional<std::size_t> row;
  std::uint32_t base = 0;
  for (const DirectRowGroup& group : unwritten.row_groups) {
    if (group.role != DirectExecutorRole::Contribution || group.stage != 1 || row) continue;
    for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count && !row; ++r) {
      const std::uint32_t destination = unwritten.contributions[r].destination;
      const bool shared = std::any_of(unwritten.currents.begin(), unwritten.currents.end(), [&](const auto& c) {
        return c.stage == 0 && c.component_base == destination;
      });
      if (!shared) row = r, base = destination;
    }
  }
  ASSERT_TRUE(row.has_value());
  unwritten.contributions[*row].parent0 = base;
  EXPECT_EQ(test::outcome_of([&] {
              check_plan_intrinsic_shapes(DirectRecurrencePlan::from_parts(unwritten), gluon_shape_records());
            }),
            test::integrity("recurrence plan contribution " + std::to_string(*row) + " reads arena base " +
                            std::to_string(base) + " at stage 1, where no current was written before that stage"));
}

TEST(PlanIntrinsicShapes, ExecutorsOfNoFixedShapeOrWithoutRecordsPass) {
  const DirectRecurrencePlan plan = shaped_gluon_plan(5);
  ShapeRecords records = gluon_shape_records();
  // The identity finalizer takes any width; an executor without a record (a prepared call) is not
  // an intrinsic; a record whose role is not its row groups' is left to the role check.
  records[4]->runtime_template = kIdentityFinalizeIntrinsic;
  records[1].reset();
  records[3]->role = DirectExecutorRole::Finalization;
  EXPECT_EQ(test::outcome_of([&] { check_plan_intrinsic_shapes(plan, records); }), test::ok());
}

}  // namespace
}  // namespace trindle
