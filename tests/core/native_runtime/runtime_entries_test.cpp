/*
 * Exercises a runtime's public entries against recording fakes: resolved evaluation,
 * model-parameter updates, the JSON documents and clearing. The tests assemble a toy runtime of
 * one execution kind, make a call, and then compare the returned record, the failure text or what
 * the fake lane noted down. Since the fakes return fixed rows and numbers, a result shows which
 * route was taken and not whether any physics is right. Much of the checking concerns order: which
 * of several faults is reported, and that a refused update or clear leaves the earlier state as it
 * was.
 */
#include "engine/native_runtime/native_runtime.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "model_parameters/parameter_fixture.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "physics/physics_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using IdList = std::vector<std::string>;

using EntriesRuntime = test::RecordedRuntime;
using test::with_alias;
using test::with_physics;

// An empty momenta argument stands for the toy momenta of that many points, so an empty buffer
// can't be tested through this helper. An engaged but empty id list is passed on as an empty span,
// which differs from no selection. The spans view the by-value parameters and stay valid until the
// call returns.
ResolvedEvaluationRecord resolve_call(NativeRuntime& runtime, std::uint64_t points, std::optional<IdList> helicities,
                                      std::optional<IdList> colors, std::vector<double> momenta = {}) {
  if (momenta.empty()) momenta = test::toy_momenta(points);
  RequestedSelection h;
  RequestedSelection c;
  if (helicities) h = std::span<const std::string>(*helicities);
  if (colors) c = std::span<const std::string>(*colors);
  return runtime.evaluate_resolved(momenta, points, h, c);
}

// A runtime whose process physics cannot be produced.
std::unique_ptr<NativeRuntime> runtime_without_physics(ExecutionKind kind = ExecutionKind::Compiled) {
  return test::self_assembled_runtime(kind, "deferred");
}

TEST(RuntimeResolved, ChecksIdsThenSelectionsThenRoutes) {
  EntriesRuntime r(ExecutionKind::Compiled);
  // The first case has both an unknown id and a repeated one; getting the unknown-id message shows
  // that ids are looked up before duplicates are counted.
  const struct {
    IdList helicities;
    std::string message;
  } cases[] = {
      {{"hx", "h0", "h0"}, "unknown resolved helicity id hx"},
      {{"h0", "h0"}, "resolved helicity selection contains duplicate ids"},
      {{}, "resolved helicity selection must not be empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { resolve_call(*r.runtime, 1, c.helicities, std::nullopt); }),
              test::failure(ErrorKind::Selector, c.message));
  }
  EXPECT_EQ(test::outcome_of([&] { resolve_call(*r.runtime, 1, std::nullopt, IdList{"cx"}); }),
            test::failure(ErrorKind::Selector, "unknown resolved color component id cx"));

  const ResolvedEvaluationRecord all = resolve_call(*r.runtime, 2, std::nullopt, std::nullopt);
  EXPECT_EQ(all.helicity_ids, (IdList{"h0", "h1"}));
  EXPECT_EQ(all.color_ids, (IdList{"singlet", "c1", "c2"}));
  // Two points, two helicities and three colours give 12 values.
  EXPECT_EQ(all.values.size(), 2u * 2u * 3u);
  EXPECT_EQ(all.point_count, 2u);
  // Colours come back as "c2", "singlet", which is neither the requested order nor the row order
  // of the unselected call above. It agrees with byte order of the ids, so callers have to read
  // the returned ids instead of assuming their own order.
  const ResolvedEvaluationRecord some = resolve_call(*r.runtime, 1, IdList{"h1"}, IdList{"singlet", "c2"});
  EXPECT_EQ(some.helicity_ids, IdList{"h1"});
  EXPECT_EQ(some.color_ids, (IdList{"c2", "singlet"}));

  // On NLC the colour selection fails before the momenta are checked.
  EntriesRuntime nlc(ExecutionKind::Compiled, with_physics(test::contracted_physics(test::runtime_physics())));
  // One momentum component is too few for a four-leg point, which takes 16, yet the reported error
  // is the selector's. That is what fixes the order of the two checks.
  EXPECT_EQ(test::outcome_of([&] { resolve_call(*nlc.runtime, 1, std::nullopt, IdList{"contracted"}, {1.0}); }),
            test::failure(ErrorKind::Selector,
                          "LC color-flow selection is unavailable for NLC/full artifacts; their resolved color axis is contracted"));
}

TEST(RuntimeResolved, RoutesByKind) {
  // Each fake eager route answers with its own helicity rows: colour replay with row 0, topology
  // replay with row 1, the amplitude buffer with both. The ids in the record thus confirm the
  // route independently of the recorded name.
  const struct {
    const char* name;
    std::function<void(CompiledExecution&)> edit;
    std::string route;
    IdList helicities;
  } eager_cases[] = {
      {"colour replay", [](CompiledExecution& e) { e.color_topology_replay_enabled = true; }, "eager.color_replay", {"h0"}},
      {"LC replay", [](CompiledExecution& e) { e.lc_topology_replay_enabled = true; }, "eager.topology_replay", {"h1"}},
      {"plain", [](CompiledExecution&) {}, "eager.amplitude_buffer", {"h0", "h1"}},
  };
  for (const auto& c : eager_cases) {
    EntriesRuntime r(ExecutionKind::Eager);
    // The flags are edited on the assembled execution, so the route has to be chosen at call time.
    // A new runtime per case keeps one flag from leaking into the next.
    c.edit(r.runtime->execution());
    const ResolvedEvaluationRecord record = resolve_call(*r.runtime, 3, std::nullopt, std::nullopt);
    EXPECT_EQ(r.eager->recorder.calls.back().route, c.route) << c.name;
    EXPECT_EQ(record.helicity_ids, c.helicities) << c.name;
    EXPECT_EQ(record.point_count, 3u) << c.name;
  }

  // The recurrence lane gets one array per point in the runtime's leg order.
  EntriesRuntime recurrence(ExecutionKind::Recurrence, with_alias({1, 0, 2, 3}));
  resolve_call(*recurrence.runtime, 2, std::nullopt, std::nullopt);
  ASSERT_EQ(recurrence.recurrence->resolved_momenta.size(), 2u);
  // Point 1 has leg energies 10, 11, 12, 13, and the alias swaps the first two, so the runtime's
  // leg 0 carries 11. A swap is its own inverse, so this case can't tell the permutation from its
  // inverse.
  EXPECT_EQ(recurrence.recurrence->resolved_momenta[1][0], (FourMomentum{11, 0, 0, 11}));

  // An on-the-fly lane names its own selection.
  EntriesRuntime on_the_fly(ExecutionKind::OnTheFly);
  const ResolvedEvaluationRecord record = resolve_call(*on_the_fly.runtime, 2, std::nullopt, std::nullopt);
  // The id comes from the fake's selection_ids, not from the colour rows of the toy physics; one
  // helicity and one colour for two points leave two values.
  EXPECT_EQ(record.color_ids, IdList{"color:contracted"});
  EXPECT_EQ(record.values.size(), 2u);
}

TEST(RuntimeResolved, TotalsSumBlocksOfHelicityTimesColour) {
  std::vector<double> values(12);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  // Blocks hold 2 * 3 = 6 cells: 0 to 5 add up to 15 and 6 to 11 to 51.
  EXPECT_EQ(resolved_totals(values, 2, 3), (std::vector<double>{15.0, 51.0}));
  // Seven cells make one full block and a remainder of one, which still gets its own total.
  EXPECT_EQ(resolved_totals(std::vector<double>(7, 1.0), 2, 3), (std::vector<double>{6.0, 1.0}));
  // Adding to a start value of +0.0 would turn the result into +0.0, so the sign check requires a
  // sum that keeps negative zero.
  EXPECT_TRUE(std::signbit(resolved_totals(std::vector<double>{-0.0, -0.0}, 1, 2)[0]));
}

// ---------------------------------------------------------------------------------------------
// Model parameters.

std::unique_ptr<NativeRuntime> parameter_runtime(ExecutionKind kind = ExecutionKind::Compiled) {
  test::ToyRuntimeOptions options;
  options.kind = kind;
  if (kind == ExecutionKind::OnTheFly) options.lane = std::make_unique<test::FakeOnTheFlyRuntime>();
  std::vector<ModelParameter>& declared = options.physics.model_parameters;
  for (const char* name : {"GC", "ME", "aS", "zz"}) declared.push_back({name, ParameterKind::Coupling, 0.0, 0.0, true});
  declared.push_back({"normalization.alpha_s_me_check", ParameterKind::Derived, 0.0, 0.0, false});
  options.execution = test::parameter_execution();
  // The borrowed execution is for another process, so its leg count is set to the four legs of the
  // toy selection.
  options.execution->external_leg_count = 4;
  return test::toy_runtime(std::move(options));
}

TEST(RuntimeParameterUpdates, ChecksEveryNameBeforeApplyingAny) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Messages name "h h > h h" when the declaration check refuses and "g g > h" when the execution
  // does, which tells the two layers apart. In the "zz" case "MH" is valid and sorts first, so
  // applying values one at a time would leave 130 behind; the comparison with `before` rules that
  // out.
  const struct {
    const char* name;
    ModelParameterValues values;
    std::string message;
  } cases[] = {
      {"an undeclared name after a valid one", {{"MH", 130.0}, {"nope", 1.0}}, "model parameter nope is not declared by process h h > h h"},
      {"an undeclared name before a valid one", {{"AA", 1.0}, {"MH", 130.0}}, "model parameter AA is not declared by process h h > h h"},
      {"the first failing name in byte order", {{"nope", 1.0}, {"normalization.alpha_s_me_check", 1.0}},
       "model parameter nope is not declared by process h h > h h"},
      {"a derived parameter", {{"normalization.alpha_s_me_check", 1.0}},
       "model parameter normalization.alpha_s_me_check is derived or immutable"},
      {"an override the execution refuses", {{"MH", 130.0}, {"zz", 1.0}},
       "model-parameter override zz is not used by process g g > h"},
      {"a value the execution refuses", {{"aS", {nan, 0.0}}}, "model-parameter override aS has invalid value [NaN, 0]"},
  };
  for (const auto& c : cases) {
    const auto runtime = parameter_runtime();
    const std::vector<double> before = runtime->execution().model_parameter_values;
    EXPECT_EQ(test::outcome_of([&] { runtime->set_model_parameters(c.values); }), test::failure(ErrorKind::ModelParameter, c.message))
        << c.name;
    EXPECT_EQ(runtime->execution().model_parameter_values, before) << c.name;
  }

  const auto runtime = parameter_runtime();
  const std::vector<double> before = runtime->execution().model_parameter_values;
  runtime->set_model_parameters({});
  EXPECT_EQ(runtime->execution().model_parameter_values, before);
  runtime->set_model_parameter("GC", 2.0, -1.0);
  EXPECT_EQ(runtime_model_parameter(runtime->execution(), "GC"), std::complex<double>(2.0, -1.0));
  // The single-value setter is held to the same declaration check as the bulk one.
  EXPECT_EQ(test::outcome_of([&] { runtime->set_model_parameter("normalization.alpha_s_me_check", 1.0, 0.0); }),
            test::failure(ErrorKind::ModelParameter, "model parameter normalization.alpha_s_me_check is derived or immutable"));

  // On-the-fly: no physics to check against; the execution reports the name.
  const auto on_the_fly = parameter_runtime(ExecutionKind::OnTheFly);
  EXPECT_EQ(test::outcome_of([&] { on_the_fly->set_model_parameters({{"nope", 1.0}}); }),
            test::failure(ErrorKind::ModelParameter, "model-parameter override nope is not used by process g g > h"));
  // A process physics that cannot be produced is reported as it failed.
  EXPECT_EQ(test::outcome_of([&] { runtime_without_physics()->set_model_parameters({}); }),
            test::failure(ErrorKind::Internal, "process-physics cell has no value or deferred source"));
}

// ---------------------------------------------------------------------------------------------
// Documents and clear.

TEST(RuntimeDocuments, MetadataHasItsTwentyEightFieldsInOrder) {
  EntriesRuntime compiled(ExecutionKind::Compiled);
  // The whole text is compared, so field order, spacing and explicit nulls are all part of the
  // expectation; adding or moving a field means changing this string. Values that don't apply to a
  // compiled runtime without an arena summary are written as null and not left out.
  EXPECT_EQ(compiled.runtime->metadata_json(),
            R"({"abi_version":1,"schema_version":3,"execution_mode":"compiled","prepared_backend":null,)"
            R"("eager_effective_point_tile_size":null,"eager_workspace_bytes":null,)"
            R"("on_the_fly_requested_query_construction_threads":null,"on_the_fly_effective_query_construction_threads":null,)"
            R"("compiled_direct_minimum_effective_tile_capacity":null,"compiled_direct_maximum_physical_scalar_values_per_point":null,)"
            R"("compiled_direct_maximum_hot_scalar_values_per_point":null,"compiled_direct_maximum_source_scalar_values_per_point":null,)"
            R"("compiled_direct_maximum_reduction_scalar_values_per_point":null,"process":"h h > h h","process_key":"hh_hh",)"
            R"("representative_process":"h h > h h","representative_process_key":"hh_hh","external_permutation":[0,1,2,3],)"
            R"("permutation_alias_of":null,"final_state_permutation_alias_of":null,"color_accuracy":"lc",)"
            R"("external_pdg_order":[25,25,25,25],"external_count":4,"current_count":5,"source_count":4,)"
            R"("interaction_count":1,"stage_count":1,"amplitude_output_count":1})");

  // The summary is changed after metadata was already read once, and the next read must show it,
  // so the runtime has to ask the routes again each time.
  compiled.routes.arena = ArenaMetadataSummary{2, 16, 40, 30, 20, 10};
  const RuntimeMetadata arena = compiled.runtime->runtime_metadata();
  EXPECT_EQ(arena.compiled_direct_minimum_effective_tile_capacity, 16u);
  EXPECT_EQ(arena.compiled_direct_maximum_reduction_scalar_values_per_point, 10u);

  // The runtime is a temporary that is gone after this statement; the metadata is kept as an
  // object of its own.
  const RuntimeMetadata eager = EntriesRuntime(ExecutionKind::Eager).runtime->runtime_metadata();
  EXPECT_EQ(eager.execution_mode, "eager");
  EXPECT_EQ(eager.prepared_backend, "direct-arena");
  EXPECT_EQ(eager.eager_effective_point_tile_size, 64u);
  EXPECT_EQ(eager.eager_workspace_bytes, 4096u);
  const RuntimeMetadata recurrence = EntriesRuntime(ExecutionKind::Recurrence).runtime->runtime_metadata();
  EXPECT_EQ(recurrence.prepared_backend, "jit");
  EXPECT_EQ(recurrence.eager_effective_point_tile_size, 128u);
  EXPECT_EQ(recurrence.eager_workspace_bytes, std::nullopt);
  const RuntimeMetadata on_the_fly = EntriesRuntime(ExecutionKind::OnTheFly).runtime->runtime_metadata();
  EXPECT_EQ(on_the_fly.on_the_fly_requested_query_construction_threads, 64u);
  EXPECT_EQ(on_the_fly.on_the_fly_effective_query_construction_threads, 8u);
  EXPECT_EQ(on_the_fly.prepared_backend, std::nullopt);
}

TEST(RuntimeDocuments, ExactStateAndPhysicsDocuments) {
  EntriesRuntime r(ExecutionKind::Compiled, with_alias({0, 1, 3, 2}));
  CompiledExecution& e = r.runtime->execution();
  // NaN and both infinities have no JSON number, and all three are expected as null. The finite
  // 1.5 beside them shows that one bad entry doesn't blank the array.
  e.model_parameter_values = {1.5, std::numeric_limits<double>::quiet_NaN(), -INFINITY};
  e.normalization.overall_factor = INFINITY;
  EXPECT_EQ(r.runtime->exact_runtime_state_json(),
            R"({"external_permutation":[0,1,3,2],"model_parameter_values":[1.5,null,null],"normalization_factor":null,)"
            R"("representative_process_id":"hh_hh","representative_process_key":"hh_hh"})");
  EXPECT_EQ(r.runtime->physics_json(), write_physics_json(*r.runtime->process_physics()));

  const auto failing = runtime_without_physics();
  // Reading twice checks that the failure is repeated unchanged and that the first attempt leaves
  // nothing behind that alters the second.
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(test::outcome_of([&] { failing->physics_json(); }),
              test::failure(ErrorKind::Internal, "process-physics cell has no value or deferred source"));
  }
}

TEST(RuntimeDocuments, ClearByKind) {
  // One evaluation with the selection "h0" leaves exactly one entry in the helicity selection
  // cache, which the checks below use to see whether clear dropped it.
  const auto warm = [](NativeRuntime& runtime) {
    const std::vector<double> momenta = test::toy_momenta(1);
    const IdList helicities = {"h0"};
    EvaluateRequest request;
    request.momenta = momenta;
    request.point_count = 1;
    request.helicities = std::span<const std::string>(helicities);
    std::vector<double> output(1);
    runtime.evaluate(request, output);
  };
  for (const ExecutionKind kind : {ExecutionKind::Compiled, ExecutionKind::Eager}) {
    EntriesRuntime r(kind);
    warm(*r.runtime);
    r.runtime->clear();
    // For these two kinds clear keeps the selection cache, in contrast to the recurrence runtime
    // below, where it must be empty afterwards.
    EXPECT_EQ(r.runtime->call_context().helicity_selection_cache.size(), 1u) << execution_kind_name(kind);
  }

  EntriesRuntime recurrence(ExecutionKind::Recurrence);
  warm(*recurrence.runtime);
  recurrence.runtime->clear();
  EXPECT_EQ(recurrence.recurrence->clears, 1);
  EXPECT_EQ(recurrence.runtime->call_context().helicity_selection_cache.size(), 0u);

  // During a call the lane holds its row tables: clear fails and changes nothing.
  test::Outcome inside;
  // The hook runs inside the lane's evaluation, so clear is called while that call is still going.
  // outcome_of catches the error there, which lets the evaluation finish normally.
  recurrence.recurrence->recorder.during_call = [&] {
    recurrence.recurrence->active_call = true;
    inside = test::outcome_of([&] { recurrence.runtime->clear(); });
    recurrence.recurrence->active_call = false;
  };
  warm(*recurrence.runtime);
  EXPECT_EQ(inside, test::failure(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call"));
  EXPECT_EQ(recurrence.recurrence->clears, 1);
  // The entry made by this second warm-up survives, so the refusal by the lane must stop clear
  // before the cache is dropped.
  EXPECT_EQ(recurrence.runtime->call_context().helicity_selection_cache.size(), 1u);

  EntriesRuntime on_the_fly(ExecutionKind::OnTheFly);
  on_the_fly.runtime->clear();
  EXPECT_EQ(on_the_fly.on_the_fly->clears, 1);
}

}  // namespace
}  // namespace trindle
