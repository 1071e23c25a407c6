// The shapes a direct plan binds its intrinsic executors to, read off its rows, on generated gluon
// plans (executors: 1 three-vertex, 2 wedge, 3 tensor-vector, 4 propagator, 5 closure): what the
// gluon kernels read and write passes, any other intrinsic or count is refused naming the lowest
// executor refused.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "arena_plan/direct_template.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "direct_arena/template_catalog.hpp"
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
  const auto record = [](DirectExecutorRole role, std::string_view runtime_template, std::uint32_t destination) {
    return DirectExecutorShapeRecord{role, runtime_template, destination, std::nullopt};
  };
  ShapeRecords records(6);
  records[0] = record(DirectExecutorRole::Source, "trindle.source-fill.gluon", 4);
  records[1] = record(DirectExecutorRole::Contribution, kColorOrderedThreeVectorIntrinsic, 4);
  records[2] = record(DirectExecutorRole::Contribution, kVectorWedgeVectorIntrinsic, 6);
  records[3] = record(DirectExecutorRole::Contribution, kAntisymmetricTensorVectorIntrinsic, 4);
  records[4] = record(DirectExecutorRole::Finalization, kVectorPropagatorFeynmanIntrinsic, 4);
  records[5] = record(DirectExecutorRole::Closure, "trindle.closure-reduce.v1:gluon", 1);
  return records;
}

std::string misshapen(std::uint32_t executor, const char* bound, std::string_view intrinsic, const char* shape) {
  return "Direct-Arena template " + std::to_string(executor) + " has shape " + bound +
         " in its binding's parent order, but its intrinsic " + std::string(intrinsic) + " has shape " + shape;
}

TEST(PlanIntrinsicShapes, TheGluonKernelsShapesPass) {
  for (const std::uint32_t legs : {4u, 5u, 6u, 7u}) {
    EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(shaped_gluon_plan(legs), gluon_shape_records()); }),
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
    EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(plan, records); }), test::integrity(c.message))
        << c.what;
  }
  // Two executors refused: the lowest is named, whatever the plan's order of their rows.
  ShapeRecords swapped = gluon_shape_records();
  swapped[1]->runtime_template = kAntisymmetricTensorVectorIntrinsic;
  swapped[3]->runtime_template = kColorOrderedThreeVectorIntrinsic;
  EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(plan, swapped); }),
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
              check_plan_executor_shapes(DirectRecurrencePlan::from_parts(parts), gluon_shape_records());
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
              check_plan_executor_shapes(DirectRecurrencePlan::from_parts(unwritten), gluon_shape_records());
            }),
            test::integrity("recurrence plan contribution " + std::to_string(*row) + " reads arena base " +
                            std::to_string(base) + " at stage 1, where no current was written before that stage"));
}

// The 6-gluon plan with its stage-1 current 6 (base 24, width 4) moved to `base`, every row that
// writes, finalizes or reads it following it, and the sources 0, 1 and 2 declared dead after their
// own stage, so that the arena may give their components to current 6 though later rows still read
// them: a plan written by hand that every check of its liveness takes.
DirectRecurrencePlanParts gluon_plan_with_current_6_at(std::uint32_t base) {
  std::vector<std::int32_t> helicities(6, 1);
  helicities[0] = helicities[1] = -1;
  DirectRecurrencePlanParts parts = test::gluon_direct_plan_parts(helicities);
  DirectCurrentRow& moved = parts.currents[6];
  EXPECT_EQ(std::tuple(moved.stage, moved.component_base, moved.component_count), std::tuple(1, 24, 4));
  const std::uint32_t from = moved.component_base;
  moved.component_base = base;
  for (DirectContributionRow& row : parts.contributions) {
    for (std::uint32_t* field : {&row.parent0, &row.parent1, &row.destination}) {
      if (*field == from) *field = base;
    }
  }
  for (DirectFinalizationRow& row : parts.finalizations) {
    if (row.component_base == from) row.component_base = base;
  }
  for (DirectClosureRow& row : parts.closures) {
    for (std::uint32_t* field : {&row.parent0, &row.parent1}) {
      if (*field == from) *field = base;
    }
  }
  for (std::uint32_t source = 0; source < 3; ++source) {
    EXPECT_EQ(parts.currents[source].component_base, 4 * source);
    parts.currents[source].last_use = parts.currents[source].first_use;
  }
  return parts;
}

// A row reads the current it finds at its parent base only when it reads all of it: rows 8 and 9,
// the first of the three-vertex at stage 2, read sources 0 (base 0) and 2 (base 8). Current 6 at
// base 2 overwrites the end of source 0; at base 5 it starts inside source 1 and covers base 8, so
// that row 9 reads inside it. Either way the row would read other currents' components as the
// source's, and is refused; current 6 at base 100, past the arena, leaves every read whole.
TEST(PlanIntrinsicShapes, ARowReadsTheWholeCurrentLastWrittenOverItsParentBase) {
  struct Case {
    std::uint32_t base;
    std::string message;
  };
  const Case cases[] = {
      {2, "recurrence plan contribution 8 reads arena base 0 at stage 2, where the current written at stage 0 was "
          "overwritten at component 2 at stage 1"},
      {5, "recurrence plan contribution 9 reads arena base 8 at stage 2, inside the current written at base 5 at "
          "stage 1"},
  };
  for (const Case& c : cases) {
    DirectRecurrencePlanParts parts = gluon_plan_with_current_6_at(c.base);
    ASSERT_EQ(std::tuple(parts.contributions[8].parent0, parts.contributions[9].parent1), std::tuple(0, 8));
    EXPECT_EQ(test::outcome_of([&] {
                check_plan_executor_shapes(DirectRecurrencePlan::from_parts(std::move(parts)), gluon_shape_records());
              }),
              test::integrity(c.message))
        << "current 6 at base " << c.base;
  }
  DirectRecurrencePlanParts apart = gluon_plan_with_current_6_at(200);
  apart.current_arena_components = 204;
  EXPECT_EQ(test::outcome_of([&] {
              check_plan_executor_shapes(DirectRecurrencePlan::from_parts(std::move(apart)), gluon_shape_records());
            }),
            test::ok());
}

// A prepared call's record carries its template's declared shape, its parents taken in its binding's
// order (a plan's rows hand them in that order): the plan's rows must be that shape, as an
// intrinsic's must be its fixed one, with the same message naming the kernel.
TEST(PlanIntrinsicShapes, APreparedCallsRowsMustBeItsDeclaredShape) {
  const DirectRecurrencePlan plan = shaped_gluon_plan(6);
  // The record the lowering copies from a prepared call's template.
  const auto prepared = [](DirectExecutorRole role, std::vector<std::uint32_t> parents, std::uint32_t destination,
                           std::uint32_t kernel, std::vector<std::uint8_t> order = {0, 1}) {
    RecurrenceDirectTemplateManifest entry;
    entry.role = direct_executor_role_manifest_name(role);
    entry.parent_component_counts = std::move(parents);
    entry.destination_component_count = destination;
    entry.payload_binding.kind = kPreparedCallPayloadKind;
    entry.payload_binding.prepared_kernel_id = kernel;
    entry.payload_binding.contribution_parent_permutation = std::move(order);
    return DirectExecutorShapeRecord{role, {}, destination, direct_executor_shape(entry)};
  };
  struct Case {
    const char* what;
    std::uint32_t executor;
    DirectExecutorShapeRecord record;
    std::string message;  // empty: passes
  };
  const auto refused = [](std::uint32_t executor, const char* bound, std::uint32_t kernel, const char* shape) {
    return "Direct-Arena template " + std::to_string(executor) + " has shape " + bound +
           " in its binding's parent order, but its prepared kernel " + std::to_string(kernel) + " has shape " + shape;
  };
  const Case cases[] = {
      {"three-vertex of its own shape", 1, prepared(DirectExecutorRole::Contribution, {4, 4}, 4, 7), ""},
      {"tensor-vector of its own shape", 3, prepared(DirectExecutorRole::Contribution, {6, 4}, 4, 7), ""},
      {"propagator of its own shape", 4, prepared(DirectExecutorRole::Finalization, {4}, 4, 7), ""},
      {"three-vertex declaring a Weyl vertex", 1, prepared(DirectExecutorRole::Contribution, {2, 4}, 2, 7),
       refused(1, "[4, 4] -> 4", 7, "[2, 4] -> 2")},
      {"tensor-vector declaring its parents swapped", 3, prepared(DirectExecutorRole::Contribution, {4, 6}, 4, 9),
       refused(3, "[6, 4] -> 4", 9, "[4, 6] -> 4")},
      {"tensor-vector declaring its parents swapped and taking them swapped", 3,
       prepared(DirectExecutorRole::Contribution, {4, 6}, 4, 9, {1, 0}), ""},
      {"wedge declaring 4 components", 2, prepared(DirectExecutorRole::Contribution, {4, 4}, 4, 8),
       refused(2, "[4, 4] -> 6", 8, "[4, 4] -> 4")},
      {"propagator declaring a Weyl propagator", 4, prepared(DirectExecutorRole::Finalization, {2}, 2, 11),
       refused(4, "[4] -> 4", 11, "[2] -> 2")},
  };
  for (const Case& c : cases) {
    ShapeRecords records = gluon_shape_records();
    records[c.executor] = c.record;
    EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(plan, records); }),
              c.message.empty() ? test::ok() : test::integrity(c.message))
        << c.what;
  }
}

TEST(PlanIntrinsicShapes, ExecutorsOfNoFixedShapeOrWithoutRecordsPass) {
  const DirectRecurrencePlan plan = shaped_gluon_plan(5);
  ShapeRecords records = gluon_shape_records();
  // The identity finalizer takes any width; an executor without a record (a prepared call) is not
  // an intrinsic; a record whose role is not its row groups' is left to the role check.
  records[4]->runtime_template = kIdentityFinalizeIntrinsic;
  records[1].reset();
  records[3]->role = DirectExecutorRole::Finalization;
  EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(plan, records); }), test::ok());
}

}  // namespace
}  // namespace trindle
