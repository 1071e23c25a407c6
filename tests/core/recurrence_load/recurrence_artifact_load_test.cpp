// Whole recurrence artifacts of the fixture generator through the general load: the runtime object
// of each fixture kind evaluates the sum over helicities and colour orderings of the Parke-Taylor
// squares (the values of the lanes built from parts), the exact sections and the process-ready
// recipe come from the same files, and tampered files are refused with their own messages.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/load/exact_sections.hpp"
#include "engine/recurrence/load/process_ready_recipe.hpp"
#include "engine/recurrence/load/public_mappings.hpp"
#include "engine/recurrence/load/recurrence_runtime_load.hpp"
#include "metadata/runtime_physics.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::evaluate_loaded_gluons;
using test::gluon_artifact_points;
using test::GluonArtifactPoints;
using test::GluonColorPayload;
using test::GluonRecurrenceStrategy;
using test::integrity;
using test::Outcome;
using test::outcome_of;

// A written artifact opened as the general load opens it, with its physics and execution manifest.
struct OpenedGluonArtifact {
  // Has to be declared before the manifest: members are initialised in declaration order, and the
  // manifest is parsed with the process selected here.
  SelectedArtifact selected;
  ProcessPhysics physics;
  RecurrenceExecutionManifest manifest;
  std::filesystem::path process_directory;

  // The selection is opened from disk, while physics and manifest are parsed from the text the
  // generator returned, so they agree as long as the files are not edited in between.
  OpenedGluonArtifact(const std::filesystem::path& root, const test::GeneratedRecurrenceArtifact& written)
      : selected(open_selected_artifact(root, std::nullopt)),
        physics(parse_runtime_physics(as_bytes(written.physics_json), "physics.json")),
        manifest(parse_recurrence_execution_manifest(written.execution_json, "execution.json", selected.selection.process)),
        process_directory(written.process_directory) {}

  // Derives the recipe from the same opened files, so a test can hold it against the general load.
  RecurrenceProcessReadyRecipe recipe() const {
    return build_recurrence_process_ready_recipe(selected.artifact, process_directory, manifest, physics);
  }
};

struct GluonFixtureKind {
  std::string name;
  GluonRecurrenceStrategy strategy;
  GluonColorPayload payload;
  bool companion = false;
};

TEST(RecurrenceArtifactLoad, EachFixtureKindEvaluatesThroughTheRuntime) {
  constexpr std::uint32_t kGluons = 4;
  constexpr std::uint32_t kPoints = 3;
  // One set of points serves all the kinds, as the expected values depend on the momenta and the
  // colour treatment and not on the schedule that computes them.
  const GluonArtifactPoints points = gluon_artifact_points(kGluons, kPoints, 29);
  const std::vector<GluonFixtureKind> kinds = {
      {"topology replay", GluonRecurrenceStrategy::TopologyReplay, GluonColorPayload::Expanded},
      {"all-flow union", GluonRecurrenceStrategy::AllFlowUnion, GluonColorPayload::Expanded},
      {"contracted, expanded payload", GluonRecurrenceStrategy::Contracted, GluonColorPayload::Expanded},
      {"contracted, symmetric-group payload", GluonRecurrenceStrategy::Contracted, GluonColorPayload::SymmetricGroup},
      {"contracted with its companion", GluonRecurrenceStrategy::Contracted, GluonColorPayload::SymmetricGroup, true},
  };
  for (const GluonFixtureKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    test::TempDir dir;
    test::RecurrenceArtifactSpec spec;
    spec.gluons = kGluons;
    spec.strategy = kind.strategy;
    spec.color_payload = kind.payload;
    spec.helicity_selector_companion = kind.companion;
    test::write_recurrence_artifact(dir.path(), spec);
    const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), std::nullopt);
    // ASSERT leaves the whole test, so a kind that loads as something else also ends the loop.
    ASSERT_EQ(runtime->kind(), ExecutionKind::Recurrence);
    // Contracted plans are held against the full-colour values. Topology replay and all-flow union
    // share the other set, so these two must also agree with each other.
    const std::vector<double>& expected =
        kind.strategy == GluonRecurrenceStrategy::Contracted ? points.full_color : points.expected;
    const std::vector<double> values = evaluate_loaded_gluons(*runtime, points);
    // The tolerance is relative and must not be negative, which holds because the expected values
    // are sums of squares.
    for (std::uint32_t p = 0; p < kPoints; ++p) EXPECT_NEAR(values[p], expected[p], 1e-10 * expected[p]) << p;
    // Every vertex scales with the runtime parameter "G": G = 2 multiplies |A|^2 by 2^(2(n-2)).
    runtime->set_model_parameter("G", 2.0, 0.0);
    // With four gluons the exponent is 2 * (4 - 2) = 4, hence the factor 16. The runtime has
    // already evaluated once, so results kept from before the parameter change would fail here.
    const std::vector<double> doubled = evaluate_loaded_gluons(*runtime, points);
    for (std::uint32_t p = 0; p < kPoints; ++p) EXPECT_NEAR(doubled[p], 16.0 * values[p], 1e-10 * doubled[p]) << p;
  }
}

// A current's declared liveness covers every read of it: the 5-gluon plan whose source current 0
// declares its last use at its own stage while later rows read it is refused, at the first of
// those reads in row-group order, before anything is written.
TEST(RecurrenceArtifactLoad, APlanReadingACurrentPastItsDeclaredLivenessIsRefused) {
  test::TempDir dir;
  test::RecurrenceArtifactSpec spec;
  spec.gluons = 5;
  // Filled by the edit below with the message expected for the plan actually generated, so the
  // test fixes no row number or arena base.
  std::string first_read;
  spec.edit_plan = [&](DirectRecurrencePlanParts& parts) {
    DirectCurrentRow& current = parts.currents[0];
    // Shrinks the interval to the stage of the current's first use, which puts each read at a
    // later stage outside it.
    current.last_use = current.first_use;
    for (const DirectRowGroup& group : parts.row_groups) {
      // Reads at the first-use stage stay inside the shortened interval, so only contribution
      // groups of later stages are searched.
      if (group.role != DirectExecutorRole::Contribution || group.stage <= current.first_use) continue;
      // The test on first_read stops the search at the first match, so a later read cannot
      // overwrite the message.
      for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count && first_read.empty(); ++r) {
        const DirectContributionRow& row = parts.contributions[r];
        // Parents name a current by its arena base and not by its index. Parent 0 is compared
        // first, so a row reading the current through both reports 0.
        const int parent = row.parent0 == current.component_base ? 0 : row.parent1 == current.component_base ? 1 : -1;
        if (parent < 0) continue;
        // The interval is written out as 0..0, which relies on this current being first used at
        // stage 0.
        first_read = "recurrence direct plan: contribution " + std::to_string(r) + " parent " + std::to_string(parent) +
                     " reads arena base " + std::to_string(current.component_base) + " at stage " +
                     std::to_string(group.stage) + ", outside the liveness interval 0..0 of current 0";
      }
      if (!first_read.empty()) break;
    }
  };
  const Outcome outcome = outcome_of([&] { test::write_recurrence_artifact(dir.path(), spec); });
  // Without a later read of the current there would be no message to expect, and the comparison
  // below would test nothing.
  ASSERT_FALSE(first_read.empty());
  EXPECT_EQ(outcome, test::invalid_argument(first_read));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "artifact.json"));
}

TEST(RecurrenceArtifactLoad, ExactSectionsAndRecipeComeFromTheWrittenFiles) {
  test::TempDir dir;
  const test::GeneratedRecurrenceArtifact written = test::write_recurrence_artifact(dir.path());
  const RecurrenceExactSections sections = read_recurrence_exact_sections(dir.path(), written.process_key);
  EXPECT_EQ(sections.process_id, written.process_key);
  EXPECT_EQ(sections.strategy, "topology-replay");
  EXPECT_EQ(sections.runtime_layout_digest, digest_to_text(written.plan.runtime_layout_digest()));
  EXPECT_EQ(sections.replay_targets.size(), written.plan.replay_targets().size());
  // Four gluons have (4 - 1)! = 6 cyclic colour orderings, with one public flow for each.
  EXPECT_EQ(sections.public_flow_ids, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));

  const OpenedGluonArtifact opened(dir.path(), written);
  const ProcessPhysics& physics = opened.physics;
  const RecurrenceExecutionManifest& manifest = opened.manifest;
  const RecurrenceProcessReadyRecipe recipe = opened.recipe();
  const VerifiedArtifact& artifact = opened.selected.artifact;
  EXPECT_EQ(recipe.key, written.process_key);
  EXPECT_EQ(recipe.public_flow_mapping, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(recipe.helicity_mapping.size(), written.plan.resolved_helicities().size());
  // Two initial legs marked 1, then two final legs marked 0.
  EXPECT_EQ(recipe.external_roles, (std::vector<std::uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(recipe.parameter_projection, manifest.runtime_metadata.parameter_projection);
  EXPECT_EQ(recipe.plan.runtime_schedule, manifest.plan.runtime_schedule);
  EXPECT_FALSE(recipe.helicity_selector_companion.has_value());
  EXPECT_EQ(recipe.recipe_version, 1u);
  // The recipe's own values pass the process-ready checks against the loaded plan and the physics.
  const LoadedRecurrenceRuntime loaded =
      load_recurrence_runtime(artifact, opened.process_directory, manifest, physics);
  const DirectRecurrencePlan& plan = loaded.lane.runtime().plan();
  EXPECT_EQ(check_process_ready_source_domains(recipe.source_domains, plan).size(), recipe.source_domains.size());
  // The mapping checks hand back the mapping they were given once it passes, so the recipe's own
  // values are expected unchanged.
  EXPECT_EQ(map_resolved_helicities_to_physics(plan, recipe.helicity_mapping, physics.helicities),
            recipe.helicity_mapping);
  EXPECT_EQ(map_public_flows_to_plan_sectors(plan, recipe.public_flow_mapping, recipe.public_flow_ids,
                                             physics.color_components),
            recipe.public_flow_mapping);
  EXPECT_EQ(loaded.domain.external_roles, recipe.external_roles);
  // The single parameter is G, at the value 1 that the first test raises to 2.
  EXPECT_EQ(loaded.domain.parameter_values, (std::vector<double>{1.0}));
}

TEST(RecurrenceArtifactLoad, RecipeCompanionLoadsFromTheRecipeValues) {
  test::TempDir dir;
  test::RecurrenceArtifactSpec spec;
  spec.strategy = GluonRecurrenceStrategy::Contracted;
  spec.color_payload = GluonColorPayload::SymmetricGroup;
  spec.helicity_selector_companion = true;
  const test::GeneratedRecurrenceArtifact written = test::write_recurrence_artifact(dir.path(), spec);
  const OpenedGluonArtifact opened(dir.path(), written);
  const ProcessPhysics& physics = opened.physics;
  const RecurrenceExecutionManifest& manifest = opened.manifest;
  const RecurrenceProcessReadyRecipe recipe = opened.recipe();
  const VerifiedArtifact& artifact = opened.selected.artifact;
  ASSERT_TRUE(recipe.helicity_selector_companion.has_value());
  const RecurrenceProcessReadyCompanion& companion = *recipe.helicity_selector_companion;
  EXPECT_EQ(companion.process_digest, manifest.helicity_selector_companion->process_digest);
  EXPECT_EQ(companion.helicity_mapping.size(), physics.helicities.size());
  // A contracted plan exposes no separate public flows, so there is nothing to map.
  EXPECT_TRUE(recipe.public_flow_mapping.empty());

  const RecurrenceContainerIdentities identities{recipe.key, recipe.compiled_model_digest,
                                                 recipe.recurrence_template_catalog_digest,
                                                 recipe.prepared_kernel_pack_digest, recipe.direct_template_catalog_digest};
  const EvaluatorPayloadRoot root =
      resolve_evaluator_payload_root(artifact, artifact.root / recipe.kernel_pack.payload_root);
  // Reads the container anew on each call, because its contents are moved into the loader and
  // cannot serve twice.
  const auto load = [&](const RecurrenceProcessReadyCompanion& values) {
    RecurrenceRuntimeContainerContents state = load_helicity_selector_runtime_container(
        artifact, opened.process_directory, identities, values.plan);
    return load_recipe_helicity_selector_companion(artifact, std::move(state), values, recipe,
                                                   physics.helicities, root, written.plan);
  };
  const PersistedHelicityCompanion loaded = load(companion);
  // The companion has an all-flow-union plan of its own, although the main plan is contracted.
  EXPECT_EQ(loaded.plan.strategy(), RecurrenceStrategy::AllFlowUnion);
  EXPECT_EQ(loaded.public_helicity_index.size(), physics.helicities.size());
  EXPECT_EQ(loaded.dispatch.resolved_helicity_count, physics.helicities.size());

  struct CompanionEdit {
    std::string name;
    std::function<void(RecurrenceProcessReadyCompanion&)> edit;
    Outcome outcome;
  };
  // Exchanging two rows keeps the size and range of the mapping, so only a comparison of helicity
  // values can catch it.
  const std::vector<CompanionEdit> cases = {
      {"one source domain more", [](RecurrenceProcessReadyCompanion& c) { c.source_domains.push_back({}); },
       integrity("process-ready source-domain count disagrees with the recurrence plan")},
      {"helicity rows exchanged",
       [](RecurrenceProcessReadyCompanion& c) { std::swap(c.helicity_mapping[0], c.helicity_mapping[1]); },
       integrity("process-ready recurrence helicity mapping disagrees with the direct plan")},
      {"helicity mapping one short", [](RecurrenceProcessReadyCompanion& c) { c.helicity_mapping.pop_back(); },
       integrity("process-ready helicity mapping has the wrong size")},
      {"no helicity dispatch", [](RecurrenceProcessReadyCompanion& c) { c.plan.helicity_dispatch.reset(); },
       integrity("recurrence helicity-selector plan has no exact helicity dispatch")},
  };
  for (const CompanionEdit& c : cases) {
    // Works on a copy, as later cases start from the unedited companion and the last one also
    // reads its container with it.
    RecurrenceProcessReadyCompanion edited = companion;
    c.edit(edited);
    // The container is read with the companion's own references; the dispatch is looked up after.
    const RecurrenceProcessReadyCompanion& read_with = c.name == "no helicity dispatch" ? companion : edited;
    // Stays outside the measured call, so a refusal while reading the container is not taken for
    // the case's outcome.
    RecurrenceRuntimeContainerContents state = load_helicity_selector_runtime_container(
        artifact, opened.process_directory, identities, read_with.plan);
    EXPECT_EQ(outcome_of([&] {
                load_recipe_helicity_selector_companion(artifact, std::move(state), edited, recipe,
                                                        physics.helicities, root, written.plan);
              }),
              c.outcome)
        << c.name;
  }
}

TEST(RecurrenceArtifactLoad, NeverReadsTheKernelPackWithoutDerivedParameters) {
  test::TempDir dir;
  const test::GeneratedRecurrenceArtifact written = test::write_recurrence_artifact(dir.path());
  // Removed only after a complete write, so the evaluation below could not succeed if loading had
  // to open the pack.
  std::filesystem::remove(dir.path() / "model/eager-kernel-pack.json");
  const GluonArtifactPoints points = gluon_artifact_points(4, 1, 5);
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), std::nullopt);
  EXPECT_NEAR(evaluate_loaded_gluons(*runtime, points)[0], points.expected[0], 1e-10 * points.expected[0]);
}

TEST(RecurrenceArtifactLoad, RefusesAContainerChangedAfterItWasWritten) {
  test::TempDir dir;
  const test::GeneratedRecurrenceArtifact written = test::write_recurrence_artifact(dir.path());
  // The lookup returns the JSON text of the value, quotes included. Dropping the first and last
  // characters leaves the path: one of 7 characters arrives as 9, and substr(1, 7) gives it back.
  const std::string path = test::json_at(written.execution_json, "plan.runtime_schedule.path");
  const std::filesystem::path file = dir.path() / path.substr(1, path.size() - 2);
  std::string bytes = test::read_file(file);
  // Flips one bit in the middle and keeps the length, so a size check could not notice the change
  // and the digest has to.
  bytes[bytes.size() / 2] ^= 0x01;
  test::write_file(file, bytes);
  EXPECT_EQ(outcome_of([&] { load_native_runtime(dir.path(), std::nullopt); }),
            integrity("kolvex container " + file.string() + " payload digest mismatch"));
}

TEST(RecurrenceArtifactLoad, RefusesTamperedFiles) {
  struct ArtifactTamper {
    std::string name;
    std::function<void(test::RecurrenceArtifactSpec&)> edit;
    Outcome outcome;
  };
  // Passing true for the companion also brings in the dispatch payload that two of the cases
  // tamper with.
  const auto contracted = [](test::RecurrenceArtifactSpec& spec, bool companion) {
    spec.strategy = GluonRecurrenceStrategy::Contracted;
    spec.color_payload = GluonColorPayload::SymmetricGroup;
    spec.helicity_selector_companion = companion;
  };
  // Edits the declarations whose path ends in the suffix and leaves the others alone. Suffix and
  // edit are captured by value, because the returned function runs after this one has finished. A
  // suffix that matched nothing would change nothing, and the case would then fail for want of a
  // refusal.
  const auto declaration = [](std::string suffix, std::function<void(Payload&)> edit) {
    return [suffix, edit](std::vector<Payload>& payloads) {
      for (Payload& payload : payloads) {
        if (payload.path.ends_with(suffix)) edit(payload);
      }
    };
  };
  const Outcome color = integrity("recurrence color-contraction payload disagrees with execution.json");
  const Outcome dispatch = integrity("recurrence helicity dispatch disagrees with its authenticated payload");
  // The colour and dispatch cases alter what is declared about a payload, namely its process, role
  // or executable flag, and not its bytes. The last case changes the tile size in the execution
  // file alone, so it no longer agrees with the plan's header.
  const std::vector<ArtifactTamper> cases = {
      {"colour payload declared by another process",
       [&](test::RecurrenceArtifactSpec& spec) {
         contracted(spec, false);
         spec.edit_payloads = declaration("/recurrence-color.bin", [](Payload& p) { p.process_id = "gg_ggg"; });
       },
       color},
      {"colour payload declared by no process",
       [&](test::RecurrenceArtifactSpec& spec) {
         contracted(spec, false);
         spec.edit_payloads = declaration("/recurrence-color.bin", [](Payload& p) { p.process_id.reset(); });
       },
       color},
      {"dispatch payload declared executable",
       [&](test::RecurrenceArtifactSpec& spec) {
         contracted(spec, true);
         spec.edit_payloads = declaration("/recurrence-helicity-dispatch-v1.bin", [](Payload& p) { p.executable = true; });
       },
       dispatch},
      {"dispatch payload declared an evaluator manifest",
       [&](test::RecurrenceArtifactSpec& spec) {
         contracted(spec, true);
         spec.edit_payloads = declaration("/recurrence-helicity-dispatch-v1.bin",
                                          [](Payload& p) { p.role = PayloadRole::EvaluatorManifest; });
       },
       dispatch},
      {"runtime options differ from the plan header",
       [](test::RecurrenceArtifactSpec& spec) { spec.execution_edits = {{"runtime_options.point_tile_size", "7"}}; },
       integrity("recurrence runtime options disagree with the direct plan")},
  };
  for (const ArtifactTamper& c : cases) {
    test::TempDir dir;
    test::RecurrenceArtifactSpec spec;
    c.edit(spec);
    // The write has to succeed with the tampering in it, so it stays outside the measured call and
    // the refusal can only be the load's.
    test::write_recurrence_artifact(dir.path(), spec);
    EXPECT_EQ(outcome_of([&] { load_native_runtime(dir.path(), std::nullopt); }), c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace trindle
