/*
 * Loads the exact sections of a small recurrence artifact and compares them with the plan they
 * came from. The fixture's constructor builds a plan on the catalog's digest, writes the runtime
 * container and the kernel pack, and then updates the manifest from the written records. Its
 * load() opens the artifact and reads the sections, so a test can change manifest or physics in
 * between. The runtime option checks at the end need only a plan, no artifact.
 */
#include "engine/recurrence/load/exact_sections.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "direct_arena/catalog_fixture.hpp"
#include "json/json_value.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/recurrence_load_fixture.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::compatibility;
using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;

// A "jit" kernel pack carrying `catalog` (its four intrinsic templates), authenticated by its
// provenance.
std::string pack_with_catalog(const test::CatalogFixture& catalog, bool with_catalog) {
  JsonValue pack = parse_json_document(
      test::write_prepared_kernel_pack("jit", {test::current_vertex_spec(0, 2, 2)}).manifest_json);
  // The two variants differ only by the attached catalog, so a refusal of the bare pack comes from
  // the missing catalog alone.
  if (with_catalog) {
    test::attach_direct_template_catalog(pack, catalog.text, catalog.digest, test::kFixturePackDigest);
  }
  return to_json_text(pack);
}

// The tiny topology-replay plan lowered against the fixture's pack and catalog `catalog_digest`.
DirectRecurrencePlan catalog_plan(std::string_view catalog_digest) {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts();
  // Both digests are set before from_parts, so the plan names the same pack and catalog that the
  // fixture writes. With other digests the plan would not belong to that pack.
  parts.prepared_pack_digest = decode_digest_text(test::kFixturePackDigest);
  parts.direct_template_catalog_digest = decode_digest_text(catalog_digest);
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// The tiny topology-replay plan of the fixture catalog, its runtime container, binding and kernel
// pack in an artifact, and the manifest that names them.
struct ExactSectionsFixture {
  // Members are built in this order: `files` takes its root from `dir`, and the constructor builds
  // `plan` from `catalog.digest`. Moving `dir` below `files`, or `catalog` below `plan`, would
  // read a member before it exists.
  test::TempDir dir;
  test::EvaluatorArtifact files{dir.path()};
  test::CatalogFixture catalog = test::CatalogFixture::make("jit", {{"templates.4", ""}});
  DirectRecurrencePlan plan;
  test::RecurrenceRuntimeRecords records;
  RecurrenceExecutionManifest manifest = test::two_template_manifest();
  ProcessPhysics physics = test::three_gluon_physics();

  explicit ExactSectionsFixture(bool with_catalog = true) : plan(catalog_plan(catalog.digest)) {
    // The records come from this write and fill the manifest two lines below, so the write has to
    // come first.
    records = test::write_recurrence_runtime(files.root(), files.payloads, plan, test::encode_to_bytes(plan), {});
    files.put("model/eager-kernel-pack.json", pack_with_catalog(catalog, with_catalog), PayloadRole::EvaluatorManifest);
    test::describe_recurrence_runtime(manifest, records);
  }

  RecurrenceExactSections load() const {
    const VerifiedArtifact artifact = files.open();
    return load_recurrence_exact_sections(artifact, records.process_directory, manifest, physics);
  }
};

TEST(RecurrenceExactSections, CopyThePlanTablesIdentitiesAndCatalogExecutors) {
  const ExactSectionsFixture f;
  const RecurrenceExactSections sections = f.load();
  EXPECT_EQ(sections.process_id, "p1");
  EXPECT_EQ(sections.strategy, "topology-replay");
  EXPECT_EQ(sections.semantic_digest, f.records.binding.process_semantic_digest);
  EXPECT_EQ(sections.runtime_layout_digest, digest_to_text(f.plan.runtime_layout_digest()));
  EXPECT_EQ(sections.counts, (std::array<std::uint32_t, 4>{f.plan.current_arena_components(),
                                                            f.plan.amplitude_destination_count(),
                                                            f.plan.parameter_value_count(), 3}));
  EXPECT_EQ(sections.currents.size(), f.plan.currents().size());
  // The plan's rows are copied into a vector so that the comparison goes row by row, in order.
  EXPECT_EQ(sections.currents, std::vector<DirectCurrentRow>(f.plan.currents().begin(), f.plan.currents().end()));
  EXPECT_EQ(sections.row_groups, std::vector<DirectRowGroup>(f.plan.row_groups().begin(), f.plan.row_groups().end()));
  EXPECT_EQ(sections.public_helicities, (std::vector<std::int32_t>{1, -1, 1}));
  EXPECT_EQ(sections.exact_factors.size(), 1u);
  EXPECT_EQ(sections.public_flow_ids, (std::vector<std::uint32_t>{0}));
  // Stops the test here on a short list, since the next check indexes entry 3.
  ASSERT_EQ(sections.executors.size(), 4u);
  EXPECT_EQ(sections.executors[3],
            (RecurrenceExactExecutor{3, "source", "initialize", {4}, 4, 1, std::nullopt, "trindle.source-fill.vector"}));
}

TEST(RecurrenceExactSections, RefuseAPackWithoutTheCatalogOfThePlan) {
  // Construction and load both run inside the call, so an error from either would show up as the
  // outcome.
  EXPECT_EQ(outcome_of([] { ExactSectionsFixture(false).load(); }),
            compatibility("prepared model has no Direct-Arena recurrence template catalog; recompile the model"));
  ExactSectionsFixture colourless;
  // Only the in-memory physics changes. The plan still binds public flow 0, which an empty colour
  // axis cannot cover.
  colourless.physics.color_components = {};
  EXPECT_EQ(outcome_of([&] { colourless.load(); }),
            integrity("recurrence public color-flow bindings do not cover the physics axis"));
}

TEST(RecurrenceRuntimeOptions, MustEqualThePlanHeader) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  const Outcome disagree = integrity("recurrence runtime options disagree with the direct plan");
  // The tiny plan's header holds 8 and 1. Each refusal below changes one of the two values and
  // keeps the other, so both are shown to be compared.
  EXPECT_EQ(outcome_of([&] { check_recurrence_runtime_options({8, 1}, plan); }), ok());
  EXPECT_EQ(outcome_of([&] { check_recurrence_runtime_options({16, 1}, plan); }), disagree);
  EXPECT_EQ(outcome_of([&] { check_recurrence_runtime_options({8, 2}, plan); }), disagree);
}

}  // namespace
}  // namespace trindle
