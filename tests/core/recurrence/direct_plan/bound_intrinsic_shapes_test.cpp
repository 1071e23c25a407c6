// The shapes a direct plan binds its intrinsic executors to, read off its rows, on generated gluon
// plans (executors: 1 three-vertex, 2 wedge, 3 tensor-vector, 4 propagator, 5 closure): what the
// gluon kernels read and write passes, any other intrinsic or count is refused naming the lowest
// executor refused.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arena_plan/direct_template.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "direct_arena/template_catalog.hpp"
#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"
#include "support/direct_plan_builder.hpp"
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

// A row reads, at each base it names, the current live at its stage that starts there: on the
// 6-gluon plan a tensor current's base, once the tensor is dead, is given to a vector current of a
// later stage, so that rows of the contact vertex read six components there and rows of the
// three-vertex and the closure four; and a current moved to fresh components past the arena.
TEST(PlanIntrinsicShapes, RowsReadTheCurrentsLiveAtTheirStages) {
  std::vector<std::int32_t> helicities(6, 1);
  helicities[0] = helicities[1] = -1;
  const DirectRecurrencePlanParts parts = test::gluon_direct_plan_parts(helicities);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> shared;  // (vector, tensor)
  for (std::uint32_t v = 0; v < parts.currents.size() && !shared; ++v) {
    for (std::uint32_t t = 0; t < parts.currents.size() && !shared; ++t) {
      const DirectCurrentRow& vector = parts.currents[v];
      const DirectCurrentRow& tensor = parts.currents[t];
      if (vector.component_count == 4 && tensor.component_count == 6 && tensor.last_use < vector.first_use) {
        shared = std::pair{v, t};
      }
    }
  }
  ASSERT_TRUE(shared.has_value());
  DirectRecurrencePlanParts sharing = parts;
  const auto [vector, tensor] = *shared;
  const std::pair<std::uint32_t, std::uint32_t> onto_tensor[] = {{vector, parts.currents[tensor].component_base}};
  test::move_plan_currents(sharing, onto_tensor);
  EXPECT_EQ(test::outcome_of([&] {
              check_plan_executor_shapes(DirectRecurrencePlan::from_parts(std::move(sharing)), gluon_shape_records());
            }),
            test::ok());

  DirectRecurrencePlanParts apart = parts;
  const std::pair<std::uint32_t, std::uint32_t> past_the_arena[] = {{6, apart.current_arena_components}};
  test::move_plan_currents(apart, past_the_arena);
  apart.current_arena_components += 4;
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

// A contribution's scale reads one of the plan's prepared parameters, else every call of its
// executor fails: the gluon plan given three, its contribution executors scaled by some of them.
TEST(PlanIntrinsicShapes, AContributionsScaleReadsAParameterThePlanPrepares) {
  std::vector<std::int32_t> helicities(5, 1);
  helicities[0] = helicities[1] = -1;
  DirectRecurrencePlanParts parts = test::gluon_direct_plan_parts(helicities);
  parts.parameter_value_count = 3;
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  const auto beyond = [](std::uint32_t executor, std::uint32_t parameter) {
    return test::invalid_argument(fmt::format("Direct-Arena template {} scales by prepared parameter {}, but the "
                                              "plan's prepared parameter count is 3",
                                              executor, parameter));
  };
  struct Case {
    const char* what;
    std::function<void(ShapeRecords&)> edit;
    test::Outcome outcome;
  };
  const Case cases[] = {
      {"constant scales", [](ShapeRecords&) {}, test::ok()},
      {"the first and the last parameter",
       [](ShapeRecords& r) {
         r[1]->scale_parameter = 2;
         r[2]->scale_parameter = 0;
         r[3]->scale_parameter = 2;
       },
       test::ok()},
      {"the parameter count", [](ShapeRecords& r) { r[3]->scale_parameter = 3; }, beyond(3, 3)},
      {"a parameter far past it", [](ShapeRecords& r) { r[2]->scale_parameter = 0xFFFFFFFE; }, beyond(2, 0xFFFFFFFE)},
      // Executors in index order, a scale before the executor's rows' shapes.
      {"two scales past it",
       [](ShapeRecords& r) {
         r[3]->scale_parameter = 3;
         r[1]->scale_parameter = 7;
       },
       beyond(1, 7)},
      {"a scale past it and its executor's shape refused",
       [](ShapeRecords& r) {
         r[2]->scale_parameter = 3;
         r[2]->destination_components = 4;
       },
       beyond(2, 3)},
      {"a shape refused before it",
       [](ShapeRecords& r) {
         r[1]->runtime_template = kAntisymmetricTensorVectorIntrinsic;
         r[3]->scale_parameter = 3;
       },
       test::integrity(misshapen(1, "[4, 4] -> 4", kAntisymmetricTensorVectorIntrinsic, "[6, 4] -> 4"))},
      // What reads no scale: another role's record, a contribution no row group names.
      {"a finalization's index", [](ShapeRecords& r) { r[4]->scale_parameter = 3; }, test::ok()},
      {"an executor no row group names",
       [](ShapeRecords& r) {
         r.push_back(DirectExecutorShapeRecord{DirectExecutorRole::Contribution, kColorOrderedThreeVectorIntrinsic, 4,
                                               std::nullopt, 3});
       },
       test::ok()},
  };
  for (const Case& c : cases) {
    ShapeRecords records = gluon_shape_records();
    c.edit(records);
    EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(plan, records); }), c.outcome) << c.what;
  }
  // A plan that prepares none: any parameter is past it.
  ShapeRecords records = gluon_shape_records();
  records[1]->scale_parameter = 0;
  EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(shaped_gluon_plan(5), records); }),
            test::invalid_argument("Direct-Arena template 1 scales by prepared parameter 0, but the plan's prepared "
                                   "parameter count is 0"));
}

// The closure reduction contracts two parents, of any width: on the 3-leg plan (executor 3 its
// closure), a closure row of one parent, its proof of one, fails every call of the reduction and
// none of a prepared closure's, whose kernel may close one.
TEST(PlanIntrinsicShapes, TheClosureReductionsRowsHaveTwoParents) {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts();
  const DirectRecurrencePlan two = DirectRecurrencePlan::from_parts(parts);
  parts.closures[0].parent1 = parts.closures[0].momentum1 = kDirectRowAbsent;
  ClosureProofContribution& proof = parts.closure_proof_contributions[0];
  proof.builder_parent_ids.resize(1);
  proof.runtime_parent_ids.resize(1);
  proof.parent_semantic_digests.resize(1);
  proof.parent_color_digests.resize(1);
  proof.construction_parent_permutation = proof.reconstruction_parent_permutation =
      proof.evaluator_parent_permutation = {0};
  test::reseal_closure_proof(parts);
  const DirectRecurrencePlan one = DirectRecurrencePlan::from_parts(std::move(parts));
  const auto closed_by = [](std::string_view runtime_template) {
    ShapeRecords records(4);
    records[3] = DirectExecutorShapeRecord{DirectExecutorRole::Closure, runtime_template, 1, std::nullopt};
    return records;
  };
  constexpr std::string_view kReduction = "trindle.closure-reduce.v1:tiny";
  EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(two, closed_by(kReduction)); }), test::ok());
  EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(one, closed_by(kReduction)); }),
            test::integrity("Direct-Arena template 3 has closure row 0 of one parent, but its intrinsic "
                            "trindle.closure-reduce.v1:tiny contracts two"));
  EXPECT_EQ(test::outcome_of([&] { check_plan_executor_shapes(one, closed_by({})); }), test::ok());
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
