// The recurrence loaders' refusals over a process assembled from parts: the tiny two-template
// replay plan in its runtime container, the process binding beside it and the execution manifest
// naming both, each written to agree with the other so that a fault reaches the check it aims at.
#include "engine/recurrence/load/recurrence_runtime_load.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "records/process_physics.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_load_fixture.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::Outcome;
using test::outcome_of;

// The tiny replay plan's process, written (as `options` shape it) and described by execution.json.
struct RuntimeLoadParts {
  // Declared first because members are built in order: files takes its root from dir.path(), and
  // the directory is destroyed only after everything else here.
  test::TempDir dir;
  test::EvaluatorArtifact files{dir.path()};
  DirectRecurrencePlan plan = test::two_template_fixed_plan();
  test::RecurrenceRuntimeRecords records;
  RecurrenceExecutionManifest manifest = test::two_template_manifest();
  ProcessPhysics physics = test::three_gluon_physics();

  // The payloads are written first because the manifest is then described from the records this
  // returns. Whatever must differ on disk therefore has to come in through options.
  explicit RuntimeLoadParts(const test::RecurrenceRuntimeOptions& options = {}) {
    records = test::write_recurrence_runtime(files.root(), files.payloads, plan, test::encode_to_bytes(plan), options);
    // No kernel pack is written.
    test::describe_recurrence_runtime(manifest, records);
    // Taken from the plan itself, so the manifest agrees with the plan header until a test changes
    // one side.
    manifest.runtime_options = {plan.point_tile_size(), plan.workspace_mib()};
    // One pair of zeros for each parameter value the plan counts, so the list has the length the
    // plan implies.
    manifest.runtime_metadata.prepared_parameter_defaults.assign(plan.parameter_value_count(), {0.0, 0.0});
  }

  // Reads manifest and physics at the time of the call, so a test may edit either after
  // construction without writing any file again.
  LoadedRecurrenceRuntime load() const {
    const VerifiedArtifact artifact = files.open();
    return load_recurrence_runtime(artifact, records.process_directory, manifest, physics);
  }

  RecurrenceProcessReadyRecipe recipe() const {
    const VerifiedArtifact artifact = files.open();
    return build_recurrence_process_ready_recipe(artifact, records.process_directory, manifest, physics);
  }
};

TEST(RecurrenceRuntimeLoad, ReadsThePreparedKernelPackForDerivedParameters) {
  // The pack is not written: the parameter fallback of a derived parameter is the first to look.
  RuntimeLoadParts derived;
  // Only the manifest in memory gains this parameter; the payloads stay as constructed, so the
  // refusal comes from looking up the pack's path.
  derived.manifest.runtime_metadata.runtime_parameters.push_back(
      {"MZ", "derived_parameter_component", 1, 91.0, std::nullopt, std::nullopt});
  EXPECT_EQ(outcome_of([&] { derived.load(); }),
            test::security("artifact path \"model/eager-kernel-pack.json\" is not a declared payload"));
}

TEST(RecurrenceRuntimeLoad, RefusesWhatDisagreesWithExecutionJson) {
  // A case tampers at one of two moments: options shape the payloads before they are written, edit
  // changes the finished parts afterwards.
  struct TamperCase {
    std::string name;
    test::RecurrenceRuntimeOptions options;
    std::function<void(RuntimeLoadParts&)> edit;
    Outcome outcome;
  };
  test::RecurrenceRuntimeOptions trailing;
  trailing.edit_binding = [](test::BindingPayloadSpec& spec) {
    // The count is fixed before the extra record is appended: with n records it says n while n + 1
    // follow. In the other order the count would cover the extra one and nothing would trail.
    spec.descriptor_count = static_cast<std::uint32_t>(spec.records.size());
    spec.records.push_back({0});
  };
  test::RecurrenceRuntimeOptions reordered;
  reordered.remap = test::binding_payload_spec(test::two_template_fixed_plan(), {}).remap;
  // The pairs exchange 1 and 2, a bijection in either order, so what is refused here is their
  // being listed with 2 ahead of 1.
  reordered.remap->direct_executors.changes = {{2, 1}, {1, 2}};
  const std::vector<TamperCase> cases = {
      {"trailing binding byte", trailing, {}, integrity("recurrence process-binding payload has trailing bytes")},
      {"remap changes reordered", reordered, {}, integrity("process-ready sparse recurrence bijection is malformed")},
      {"runtime options differ from the plan header", {},
       [](RuntimeLoadParts& f) { f.manifest.runtime_options.point_tile_size += 1; },
       integrity("recurrence runtime options disagree with the direct plan")},
  };
  for (const TamperCase& c : cases) {
    // Fresh parts in their own directory for each case, so no tampering carries over to the next.
    RuntimeLoadParts f(c.options);
    // Cases that tamper through options leave edit empty, and calling an empty std::function
    // throws.
    if (c.edit) c.edit(f);
    EXPECT_EQ(outcome_of([&] { f.load(); }), c.outcome) << c.name;
  }
}

TEST(RecurrenceRuntimeLoad, CompanionLoaderNeedsTheCompanionDescriptor) {
  const RuntimeLoadParts f;
  const VerifiedArtifact artifact = f.files.open();
  // Resolved outside outcome_of, so a failure here cannot pass for the expected refusal.
  const EvaluatorPayloadRoot root = resolve_evaluator_payload_root(artifact, artifact.root / "model/eager-kernels");
  EXPECT_EQ(outcome_of([&] {
              load_recurrence_helicity_selector_companion(artifact, f.records.process_directory, f.manifest, f.physics,
                                                          &root, {}, f.plan);
            }),
            integrity("recurrence companion loader was called without a companion descriptor"));
}

TEST(RecurrenceProcessReadyRecipe, CompanionNeedsCompletePhysicsCoverage) {
  RuntimeLoadParts f;
  // An engaged but default-constructed descriptor is enough: the coverage check answers before its
  // contents matter.
  f.manifest.helicity_selector_companion.emplace();
  EXPECT_EQ(outcome_of([&] { f.recipe(); }),
            integrity("recurrence helicity-selector companion requires complete helicity and contracted-color coverage"));
}

TEST(RecurrenceRecipeCompanion, RefusesACompanionOfAnotherPrimaryProcess) {
  const RuntimeLoadParts f;
  const VerifiedArtifact artifact = f.files.open();
  RecurrenceProcessReadyRecipe recipe;
  recipe.plan.process_binding = f.records.binding;
  RecurrenceProcessReadyCompanion companion;
  // The binding is set on the recipe first, then copied here and with the plan below, so all three
  // digests start equal.
  companion.process_digest = recipe.plan.process_binding.process_digest;
  companion.plan = recipe.plan;
  const EvaluatorPayloadRoot root = resolve_evaluator_payload_root(artifact, artifact.root / "model/eager-kernels");
  const Outcome other = integrity("recurrence helicity-selector companion is bound to a different primary process");
  // Each pass alters one of the three digests alone, and any single mismatch must give the same
  // refusal.
  for (std::string* digest : {&companion.process_digest, &companion.plan.process_binding.process_digest,
                              &recipe.plan.process_binding.process_digest}) {
    // Put back at the end of the pass. Without that, the third pass would leave all three digests
    // as the same 64 letters, and they would agree again.
    const std::string kept = *digest;
    *digest = std::string(64, 'e');
    // Built anew in each pass because the call moves from it.
    RecurrenceRuntimeContainerContents state{DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts()), {}};
    EXPECT_EQ(outcome_of([&] {
                load_recipe_helicity_selector_companion(artifact, std::move(state), companion, recipe,
                                                        f.physics.helicities, root, f.plan);
              }),
              other);
    *digest = kept;
  }
}

}  // namespace
}  // namespace trindle
