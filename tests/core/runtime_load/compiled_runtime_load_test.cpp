/*
 * Loads small compiled manifests and inspects both the execution that is assembled and the service
 * calls made on the way. A fake service object records the calls, replay bounds and footprints,
 * and can be told to fail at a named call. One test goes through an artifact written to disk; the
 * others hand a manifest or a diagnostic payload straight to the load functions. A manifest is
 * moved into its load, so a second load needs a new one, and the fake has to be configured before
 * the load starts.
 */
#include "engine/compiled/load/compiled_runtime.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "artifact/payloads.hpp"
#include "engine/loading/runtime_load.hpp"
#include "loading/compiled_fakes.hpp"
#include "runtime_load/runtime_load_support.hpp"
#include "runtime_load/toy_replay.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::FakeCompiledStageServices;
namespace toy = test::toy;
using test::ToyMaterialization;

// The root is a function-local static, so the returned reference stays valid for the whole run.
// Its last member is null, which leaves typed payload reads without storage; the diagnostic test
// at the end relies on the error this gives.
const EvaluatorPayloadRoot& toy_payload_root() {
  static const EvaluatorPayloadRoot root{"/artifact", "/artifact/processes/hh_hh", nullptr};
  return root;
}

// Consumes the manifest. The default context is the top-level one, std::nullopt means a load
// without context, and explicit bounds play the part of an enclosing replay.
std::unique_ptr<CompiledExecution> load_toy(std::unique_ptr<ExecutionManifest> m, FakeCompiledStageServices& services,
                                            CompiledLoadContext context = kTopLevelCompiledLoadContext,
                                            std::shared_ptr<const ResolvedPhysicsMetadata> physics = test::toy_resolved_physics()) {
  return load_compiled_runtime(std::move(m), toy_payload_root(), std::move(physics), context, services);
}

// Unlike test::toy_manifest(), this manifest carries a plane arena, so it gets past the
// plane-arena check while its stage evaluators are present.
std::unique_ptr<ExecutionManifest> plane_toy(ToyMaterialization materialization = ToyMaterialization::None) {
  const toy::ToyManifestShape shape = toy::toy_recurrence_manifest_shape({4, {0}, materialization}, true);
  return test::read_compiled_manifest(toy::execution_manifest_json(toy::kProcessId, shape));
}

void add_capabilities(ExecutionManifest& m, std::initializer_list<std::string_view> ids) {
  for (const std::string_view id : ids) m.required_runtime_capabilities.emplace_back(id);
}

TEST(CompiledRuntimeLoad, LoadsTheToyArtifactThroughTheGeneralBody) {
  test::TempDir dir;
  const toy::ToyManifestShape shape = toy::toy_recurrence_manifest_shape({4, {0}, ToyMaterialization::Quotient}, true);
  toy::toy_artifact(shape).write(dir.path());
  FakeCompiledStageServices services;
  CompiledRuntimeLoader loader(services);
  KindLoaders loaders;
  loaders.compiled = &loader;

  const std::unique_ptr<NativeRuntime> runtime = load_runtime_from_artifact(dir.path(), std::nullopt, loaders);
  EXPECT_EQ(runtime->kind(), ExecutionKind::Compiled);
  // The pointer only observes the execution, which the runtime goes on owning. It is kept across
  // the parameter update below, so the later reads see the changed values.
  const CompiledExecution* state = &runtime->execution();
  EXPECT_EQ(state->key, "hh_hh");
  EXPECT_EQ(state->process, "h h > h h");
  EXPECT_EQ(state->counts, (CompiledRuntimeCounts{1, 1, 5, 4, 1, 20, 6, 27}));
  EXPECT_EQ(state->normalization, CompiledNormalization{});
  EXPECT_EQ(state->model_parameter_values, std::vector<double>{125.0});
  EXPECT_EQ(state->runtime_model_parameters, (RuntimeModelParameterTable{{"MH", RealModelParameterSlot{0}}}));
  ASSERT_TRUE(state->helicity_recurrence && state->helicity_recurrence->materialization);
  const auto& schedules = state->helicity_recurrence->materialization->selector_schedules;
  ASSERT_EQ(schedules.size(), 1u);
  EXPECT_EQ(schedules[0].selector_domain_id, test::kToyCompleteDomain);
  EXPECT_EQ(schedules[0].stage_chunks, std::vector<IdList>{{0}});
  EXPECT_FALSE(state->compiled_color_selector.has_value());

  const auto& evaluators = dynamic_cast<const test::FakeAmplitudeEvaluators&>(*state->amplitude_evaluators);
  EXPECT_EQ(evaluators.roots, 1u);
  EXPECT_FALSE(evaluators.diagnostic);
  EXPECT_TRUE(evaluators.workspace_prepared);
  const auto& sources = dynamic_cast<const test::FakeDirectArenaSources&>(*state->direct_arena_sources);
  EXPECT_EQ(sources.stages, 1u);
  EXPECT_EQ(sources.sources, 4u);
  EXPECT_EQ(sources.model_parameters, 1u);
  EXPECT_TRUE(sources.reducer);
  // The order of the calls is checked, not just their presence: evaluators first, then the
  // reducer, then the arena sources, and the workspace last. No source-ownership call appears
  // because this manifest has no colour selector.
  EXPECT_EQ(services.calls, (std::vector<std::string>{"build_amplitude_evaluators", "symmetric_group_runtime_reducer",
                                                      "build_compiled_direct_arena_sources",
                                                      "prepare_symmetric_group_workspace"}));
  EXPECT_EQ(services.reducer_bounds, std::vector<CompiledReplayBounds>{CompiledReplayBounds{}});
  EXPECT_EQ(services.footprints, std::vector<std::uint64_t>{1});  // one helicity times one colour flow

  // The assembled runtime reports its model parameters and updates them by name.
  EXPECT_EQ(runtime->runtime_metadata().execution_mode, "compiled");
  runtime->set_model_parameter("MH", 126.0, 0.0);
  EXPECT_EQ(runtime_model_parameter(*state, "MH"), std::complex<double>(126.0, 0.0));
  EXPECT_EQ(test::outcome_of([&] { runtime->set_model_parameter("MX", 1.0, 0.0); }),
            test::failure(ErrorKind::ModelParameter, "model parameter MX is not declared by process h h > h h"));
  // The refused name leaves the table as the last good update set it: 125.0 became 126.0 and stays
  // so.
  EXPECT_EQ(state->model_parameter_values, std::vector<double>{126.0});
}

TEST(CompiledRuntimeLoad, WithoutStageEvaluatorsNothingIsBuiltButTheColourProofIsChecked) {
  FakeCompiledStageServices services;
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  // The required capabilities are emptied together with the evaluators, so the manifest asks for
  // nothing it lacks. The plane-arena check that refuses this same toy in the next test does not
  // stop it here.
  m->compiled.stage_evaluators.reset();
  m->required_runtime_capabilities.clear();
  const std::unique_ptr<CompiledExecution> state = load_toy(std::move(m), services);
  EXPECT_EQ(state->amplitude_evaluators, nullptr);
  EXPECT_EQ(state->direct_arena_sources, nullptr);
  EXPECT_TRUE(services.calls.empty());

  // A colour replay proof is still examined on this path, and it needs an amplitude stage to apply
  // to. Leaving out the evaluators therefore does not let a proof through unread.
  std::unique_ptr<ExecutionManifest> replayed = test::toy_manifest();
  replayed->compiled.stage_evaluators.reset();
  replayed->required_runtime_capabilities.clear();
  replayed->color_accuracy = "nlc";
  replayed->compiled.color_topology_replay = test::two_sector_color_replay();
  EXPECT_EQ(test::outcome_of([&] { load_toy(std::move(replayed), services); }),
            test::artifact("color topology replay proof has no executable amplitude stage"));
}

TEST(CompiledRuntimeLoad, ChecksThePlaneArenaBeforeTheCapabilities) {
  FakeCompiledStageServices services;
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  // This manifest lacks a plane arena and also asks for selector support, though no selector
  // execution is added to it. The arena error is the one expected, so the advice to regenerate
  // comes before any complaint about capabilities.
  m->required_runtime_capabilities.push_back("trindle.compiled.runtime-selectors.v1");
  EXPECT_EQ(test::outcome_of([&] { load_toy(std::move(m), services); }),
            test::compatibility("this compiled f64 artifact predates compiled-plane-arena-v1; regenerate it with "
                                "`velmorra generate` using the current VelMorra build"));
}

TEST(CompiledRuntimeLoad, RunsTheModelParameterEvaluatorOverTheDefaults) {
  auto with_evaluator = [](std::string_view kind) {
    std::unique_ptr<ExecutionManifest> m = plane_toy();
    auto& parameters = m->runtime_schema.model_parameters;
    for (const std::string_view part : {"real", "imag"}) {
      // Each new parameter starts as a copy of MH and then gets its own identity. Its index is its
      // position after the append, 1 for the real part and 2 for the imaginary one. The reference
      // p must not outlive the loop pass, since the next append may move the elements.
      GenericRuntimeModelParameterManifest& p = parameters.emplace_back(parameters[0]);
      p.name = fmt::format("GC_1_{}", part);
      p.kind = "derived_parameter_component";
      p.parameter_index = parameters.size() - 1;
      p.runtime_name = "GC_1";
      p.complex_component = std::string(part);
    }
    GenericModelParameterEvaluatorManifest& e = m->compiled.model_parameter_evaluator.emplace();
    e.kind = kind;
    e.required_runtime_capabilities = {std::string(toy::kOstrelCapability)};
    e.input_parameter_indices = {0};
    // Evaluator output 3 fills the complex parameter GC_1, whose parts go to parameter indices 1
    // and 2. These have to be the positions the two components took in the loop above.
    e.outputs = {{"GC_1", 3, 1, 2}};
    e.evaluator = test::amplitude_evaluator(*m).evaluator;
    return m;
  };
  FakeCompiledStageServices services;
  const std::unique_ptr<CompiledExecution> state = load_toy(with_evaluator("generic-model-parameter-evaluator"), services);
  // The input is the default of MH, so the real part is 3 + 0.5 + 125 = 128.5. The two components
  // were copied from MH, so these differing values show that the evaluator ran during the load.
  EXPECT_EQ(state->model_parameter_values, (std::vector<double>{125.0, 128.5, -1.0}));  // output 3 + 0.5 + MH
  EXPECT_FALSE(state->runtime_model_parameters.contains("GC_1"));  // derived components are not set by name
  ASSERT_TRUE(state->model_parameter_evaluator.has_value());
  EXPECT_EQ(state->model_parameter_evaluator->input_parameter_indices, std::vector<std::uint64_t>{0});

  FakeCompiledStageServices refused;
  EXPECT_EQ(test::outcome_of([&] { load_toy(with_evaluator("model-parameter-evaluator"), refused); }),
            test::invalid_argument("unsupported model-parameter evaluator kind \"model-parameter-evaluator\""));
  // The kind is refused before the evaluator is loaded, so no leaf load is recorded.
  EXPECT_EQ(std::count(refused.calls.begin(), refused.calls.end(), "load_canonical_evaluator_leaf"), 0);
}

// A primary of two colour-selector executions, with the toy LC topology replay when asked.
std::unique_ptr<ExecutionManifest> primary_of_two_colour_selectors(bool lc_replay) {
  std::unique_ptr<ExecutionManifest> m = plane_toy();
  if (lc_replay) m->compiled.lc_topology_replay = test::toy_replay_manifest();
  // The nested reduction comes from the physics the caller loads with: the replay physics with the
  // LC replay, the plain toy physics without it. A caller that asks for the replay therefore also
  // passes the replay physics to load_toy.
  const Reduction reduction = lc_replay ? test::toy_replay_physics().reduction : test::toy_physics().reduction;
  for (const std::int64_t sector : {0, 2}) {
    m->color_selector_executions.push_back({sector, test::as_nested_execution(plane_toy(), reduction)});
  }
  add_capabilities(*m, {"trindle.compiled.color-topology-lanes.v1", "trindle.compiled.runtime-selectors.v1"});
  return m;
}

TEST(CompiledRuntimeLoad, NestedExecutionsInheritTheLargerReplayBounds) {
  const auto replay_physics = build_resolved_physics_metadata(test::toy_replay_physics());
  FakeCompiledStageServices services;
  services.coherent_groups = test::toy_replay_coherent_groups();
  const std::unique_ptr<CompiledExecution> state =
      load_toy(primary_of_two_colour_selectors(true), services, CompiledReplayBounds{9, 1}, replay_physics);
  ASSERT_EQ(state->color_selector_executions.size(), 2u);
  // Executions are keyed by sector id, not by position, so the second one is found under 2.
  ASSERT_TRUE(state->color_selector_executions.contains(2));
  EXPECT_TRUE(state->color_selector_executions.at(0)->physics_reduction.has_value());
  EXPECT_TRUE(state->lc_topology_replay_enabled);
  // The replay selects 1 helicity x 3 colours, and its larger source group evaluates 1 x 2
  // materialized components: both nested executions and the primary reduce with (max(9, 2), max(1, 3)).
  EXPECT_EQ(services.reducer_bounds, (std::vector<CompiledReplayBounds>(3, CompiledReplayBounds{9, 3})));

  // Without an incoming context no child context exists: nothing is reduced.
  FakeCompiledStageServices absent;
  absent.coherent_groups = test::toy_replay_coherent_groups();
  load_toy(primary_of_two_colour_selectors(true), absent, std::nullopt, replay_physics);
  // The manifest is built as above and only the context differs. The zero covers the nested
  // executions as well as the primary, since they share one service object.
  EXPECT_EQ(std::count(absent.calls.begin(), absent.calls.end(), "symmetric_group_runtime_reducer"), 0);

  // Without an LC topology replay the children get the incoming context as it is, and no level
  // builds amplitude evaluators for the bounds.
  FakeCompiledStageServices plain;
  load_toy(primary_of_two_colour_selectors(false), plain, CompiledReplayBounds{4, 5});
  EXPECT_EQ(plain.reducer_bounds, (std::vector<CompiledReplayBounds>(3, CompiledReplayBounds{4, 5})));
  EXPECT_EQ(std::count(plain.calls.begin(), plain.calls.end(), "build_amplitude_evaluators"), 3);
}

// The amplitude groups must cover the materialized sectors of the replay. A gap is reported while
// loading and does not wait for an evaluation.
TEST(CompiledRuntimeLoad, ABrokenLcReplayFailsAtLoad) {
  FakeCompiledStageServices services;
  services.coherent_groups = {test::toy_coherent_group(0, {0})};  // sector 2 is computed by no group
  EXPECT_EQ(test::outcome_of([&] {
              load_toy(primary_of_two_colour_selectors(true), services, kTopLevelCompiledLoadContext,
                       build_resolved_physics_metadata(test::toy_replay_physics()));
            }),
            test::artifact("LC topology replay materialized sector 2 is absent from the amplitude groups"));
}

TEST(CompiledRuntimeLoad, AFailureOfANestedExecutionEndsTheLoad) {
  std::unique_ptr<ExecutionManifest> m = primary_of_two_colour_selectors(false);
  // Just the second nested execution, that of sector 2, is damaged. Its error ends the load of the
  // primary, and nothing in the text tells which execution it came from.
  m->color_selector_executions[1].execution->compiled.stage_evaluators->amplitude_stage.compiled_plane_arena->kind = "x";
  FakeCompiledStageServices services;
  EXPECT_EQ(test::outcome_of([&] { load_toy(std::move(m), services); }),
            test::compatibility(
                "compiled plane-arena stage \"amplitude roots\" has an incompatible direct ABI; regenerate the artifact"));

  FakeCompiledStageServices failing;
  failing.failing = "check_compiled_direct_source_ownership";
  std::unique_ptr<ExecutionManifest> sectored = plane_toy();
  // Naming a sector on the stage and amplitude slots is what brings in the source-ownership check.
  // Without it the failing call would not be reached and the load would succeed.
  test::name_sectors(*sectored, {0}, {0});
  EXPECT_EQ(test::outcome_of([&] { load_toy(std::move(sectored), failing); }),
            test::failure(ErrorKind::Evaluation, "fake check_compiled_direct_source_ownership failure"));
}

TEST(CompiledRuntimeLoad, HelicitySelectorsAreLoadedByDomain) {
  std::unique_ptr<ExecutionManifest> m = plane_toy(ToyMaterialization::Quotient);
  m->helicity_selector_executions.push_back(
      {{test::kToyCompleteDomain}, SelectorScheduleMode::NestedRuntime,
       test::as_nested_execution(plane_toy(ToyMaterialization::Quotient))});
  add_capabilities(*m, {"trindle.compiled.helicity-selector-union.v1", "trindle.compiled.runtime-selectors.v1"});
  FakeCompiledStageServices services;
  const std::unique_ptr<CompiledExecution> state = load_toy(std::move(m), services);
  // The domain id leads to lane 0, the index under which both the nested execution and its
  // schedule mode are stored.
  EXPECT_EQ(state->selector_domain_lanes, (std::map<std::uint64_t, std::size_t>{{test::kToyCompleteDomain, 0}}));
  EXPECT_EQ(state->helicity_selector_schedule_modes, std::vector<SelectorScheduleMode>{SelectorScheduleMode::NestedRuntime});
  ASSERT_EQ(state->helicity_selector_executions.size(), 1u);
  EXPECT_TRUE(state->helicity_selector_executions[0]->helicity_recurrence->materialization.has_value());
}

TEST(CompiledRuntimeLoad, ColourSectorsGetTheirSourceOwnership) {
  std::unique_ptr<ExecutionManifest> m = plane_toy();
  // A negative id works because sectors are keys and not positions. Both the stage and the
  // amplitude slots name -4, so its schedule lists stage chunk 0 and amplitude chunk 0, and one
  // source ownership is stored under the same key.
  test::name_sectors(*m, {-4}, {-4});
  FakeCompiledStageServices services;
  const std::unique_ptr<CompiledExecution> state = load_toy(std::move(m), services);
  ASSERT_TRUE(state->compiled_color_selector.has_value());
  EXPECT_EQ(*state->compiled_color_selector->at(-4), (ColorSelectorSchedule{{{0}}, {0}}));
  ASSERT_EQ(state->source_ownership.size(), 1u);
  EXPECT_EQ(dynamic_cast<const test::FakeSourceOwnership&>(*state->source_ownership.at(-4)).amplitude_chunks, IdList{0});
}

TEST(CompiledRuntimeLoad, TheSymmetricGroupDiagnosticNeedsOneContractedSelectedHelicity) {
  // Builds physics that the diagnostic accepts and then lets a row spoil it. The second helicity
  // is a copy of the first with coefficient 0, so it does not count as selected until a row
  // changes it.
  const auto physics_with = [](std::function<void(ProcessPhysics&)> edit) {
    auto resolved = std::make_shared<ResolvedPhysicsMetadata>();
    resolved->physics = test::toy_physics();
    ProcessPhysics& p = resolved->physics;
    p.color_components = {ContractedColor{"color:contracted", 0, "full colour"}};
    p.coverage.helicities = "selected";
    p.helicities.push_back(p.helicities[0]);
    p.helicities[1].coefficient = 0.0;
    edit(p);
    return resolved;
  };
  const std::optional<CompiledColorContractionPayloadManifest> payload = CompiledColorContractionPayloadManifest{"colour.bin"};
  const std::string contracted_axis = "compiled symmetric-group FFT diagnostic requires one contracted FullColour axis";
  const std::string one_selected = "compiled symmetric-group FFT diagnostic requires exactly one generation-time selected helicity";
  // A row that passes the physics checks goes on to read the payload and fails there, because the
  // toy root has no storage; the storage error thus stands for acceptance. Its path is relative to
  // the artifact root: /artifact/processes/hh_hh and colour.bin give processes/hh_hh/colour.bin.
  // NaN compares unequal to 0.0, so a NaN coefficient adds a second selected helicity and is
  // refused.
  const struct {
    const char* name;
    std::function<void(ProcessPhysics&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"one selected helicity, read from storage", [](ProcessPhysics&) {},
       test::compatibility("typed evaluator payload \"processes/hh_hh/colour.bin\" requires evaluators.kolvex storage")},
      {"two colour components", [](ProcessPhysics& p) { p.color_components.push_back(p.color_components[0]); },
       test::compatibility(contracted_axis)},
      {"an LC colour flow", [](ProcessPhysics& p) { p.color_components = test::toy_physics().color_components; },
       test::compatibility(contracted_axis)},
      {"complete helicity coverage", [](ProcessPhysics& p) { p.coverage.helicities = "complete"; },
       test::compatibility("compiled symmetric-group FFT diagnostic requires generation-time selected helicity coverage")},
      {"two selected helicities", [](ProcessPhysics& p) { p.helicities[1].coefficient = 0.5; }, test::compatibility(one_selected)},
      {"a NaN coefficient counts as selected", [](ProcessPhysics& p) { p.helicities[1].coefficient = NAN; },
       test::compatibility(one_selected)},
      {"a structural zero does not", [](ProcessPhysics& p) {
         // The coefficient alone would make this a second selected helicity, as two rows above.
         // The structural-zero flag outweighs it, so one selected helicity remains.
         p.helicities[1].coefficient = 0.5;
         p.helicities[1].structural_zero = true;
       },
       test::compatibility("typed evaluator payload \"processes/hh_hh/colour.bin\" requires evaluators.kolvex storage")},
  };
  for (const auto& c : cases) {
    const auto physics = physics_with(c.edit);
    EXPECT_EQ(test::outcome_of([&] { load_symmetric_group_fft_diagnostic(payload, toy_payload_root(), *physics); }),
              c.expected)
        << c.name;
  }
  // No payload means no diagnostic: null comes back even for the toy physics, whose LC colour flow
  // is refused above when a payload is given.
  EXPECT_EQ(load_symmetric_group_fft_diagnostic(std::nullopt, toy_payload_root(), *test::toy_resolved_physics()), nullptr);
}

}  // namespace
}  // namespace trindle
