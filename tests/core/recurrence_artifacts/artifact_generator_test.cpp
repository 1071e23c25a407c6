// The recurrence artifacts the fixture generator writes are what the loaders expect: artifact.json
// opens with every payload's digest, physics.json is a valid physics record, execution.json parses
// and passes every check against the artifact's process entry, the runtime container and the
// process binding it names read back as the plan the generator encoded, the kernel pack carries
// the plan's template catalog and the colour payload is the one execution.json describes.
#include "support/recurrence_artifact_generator.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/physics/process_physics.hpp"
#include "engine/recurrence_load/exact_sections.hpp"
#include "engine/recurrence_load/runtime_container.hpp"
#include "metadata/runtime_physics.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/manifest/execution_manifest.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::GluonColorPayload;
using test::GluonRecurrenceStrategy;

struct GeneratorCase {
  const char* name;
  test::RecurrenceArtifactSpec spec;
};

GeneratorCase generator_case(const char* name, std::uint32_t gluons, GluonRecurrenceStrategy strategy,
                             GluonColorPayload color = GluonColorPayload::Expanded) {
  GeneratorCase c{name, {}};
  c.spec.gluons = gluons;
  c.spec.strategy = strategy;
  c.spec.color_payload = color;
  return c;
}

std::vector<GeneratorCase> generator_cases() {
  using S = GluonRecurrenceStrategy;
  std::vector<GeneratorCase> cases = {
      generator_case("replay 4", 4, S::TopologyReplay),
      generator_case("replay 5", 5, S::TopologyReplay),
      generator_case("union 4", 4, S::AllFlowUnion),
      generator_case("contracted expanded 4", 4, S::Contracted, GluonColorPayload::Expanded),
      generator_case("contracted symmetric 5", 5, S::Contracted, GluonColorPayload::SymmetricGroup),
      generator_case("contracted symmetric 4 with companion", 4, S::Contracted, GluonColorPayload::SymmetricGroup),
  };
  cases.back().spec.helicity_selector_companion = true;
  for (GeneratorCase lowered : {generator_case("lowered replay 4", 4, S::TopologyReplay),
                                generator_case("lowered union 4", 4, S::AllFlowUnion),
                                generator_case("lowered contracted 4", 4, S::Contracted)}) {
    lowered.spec.plan_source = test::GluonPlanSource::Lowered;
    cases.push_back(std::move(lowered));
  }
  return cases;
}

RecurrenceContainerContext generated_container_context(const RecurrenceExecutionManifest& m) {
  const RecurrenceInspectionSummary& inspection = m.plan.inspection_summary;
  return RecurrenceContainerContext{m.key,
                                    m.compiled_model_digest,
                                    m.recurrence_template_catalog_digest,
                                    m.prepared_kernel_pack_digest,
                                    m.direct_template_catalog_digest,
                                    m.plan.runtime_schedule,
                                    m.plan.process_binding,
                                    inspection.runtime_container_member,
                                    inspection.color_projection_certificate ? &*inspection.color_projection_certificate
                                                                            : nullptr,
                                    nullptr,
                                    false};
}

TEST(RecurrenceArtifactGenerator, WritesArtifactsTheLoadersAccept) {
  for (const GeneratorCase& c : generator_cases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const test::GeneratedRecurrenceArtifact generated = test::write_recurrence_artifact(dir.path(), c.spec);

    const SelectedArtifact opened = open_selected_artifact(dir.path(), std::nullopt);
    const VerifiedArtifact& artifact = opened.artifact;
    ASSERT_EQ(opened.selection.process.id, generated.process_key);
    for (const Payload& payload : artifact.manifest.payloads) {
      const std::vector<std::uint8_t> bytes = read_declared_payload(artifact, payload.path);
      EXPECT_EQ(digest_to_text(sha256(std::span<const std::uint8_t>(bytes))), payload.sha256) << payload.path;
    }

    const ProcessPhysics physics = parse_runtime_physics(as_bytes(generated.physics_json), "physics.json");
    EXPECT_NO_THROW(validate_process_physics(physics));
    EXPECT_EQ(physics.helicities.size(), std::size_t{1} << c.spec.gluons);

    const RecurrenceExecutionManifest manifest =
        parse_recurrence_execution_manifest(generated.execution_json, "execution.json", opened.selection.process);
    EXPECT_EQ(manifest.runtime_options.point_tile_size, generated.plan.point_tile_size());
    EXPECT_EQ(manifest.runtime_options.workspace_mib, generated.plan.workspace_mib());
    EXPECT_EQ(manifest.runtime_metadata.color_contraction.has_value(),
              c.spec.strategy == GluonRecurrenceStrategy::Contracted);

    const RecurrenceRuntimeContainerContents contents =
        load_recurrence_runtime_container(artifact, generated.process_directory, generated_container_context(manifest));
    EXPECT_EQ(contents.plan.runtime_layout_digest(), generated.plan.runtime_layout_digest());
    EXPECT_EQ(contents.plan.strategy(), generated.plan.strategy());
    EXPECT_EQ(contents.catalog.descriptors.size(), c.spec.strategy == GluonRecurrenceStrategy::AllFlowUnion ? 5U : 6U);

    // The kernel pack carries the catalog the plan was lowered against.
    const RecurrenceExactSections sections =
        load_recurrence_exact_sections(artifact, generated.process_directory, manifest, physics);
    EXPECT_EQ(sections.runtime_layout_digest, digest_to_text(generated.plan.runtime_layout_digest()));
    EXPECT_EQ(sections.contributions.size(), generated.plan.contributions().size());
    EXPECT_EQ(sections.executors.size(), 6U);

    if (manifest.runtime_metadata.color_contraction) {
      const std::vector<std::uint8_t> color = read_declared_payload(
          artifact, "processes/" + generated.process_key + "/recurrence-color.bin");
      const RecurrenceColorContraction decoded = decode_color_contraction_payload(ByteSpan(color));
      EXPECT_EQ(decoded.destination_count, generated.plan.amplitude_destination_count());
      EXPECT_EQ(manifest.runtime_metadata.color_contraction->semantic_digest,
                digest_to_text(sha256(std::span<const std::uint8_t>(color))));
    }
  }
}

}  // namespace
}  // namespace trindle
