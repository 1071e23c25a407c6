// The recurrence artifacts the fixture generator writes are what the loaders expect: artifact.json
// opens with every payload's digest, physics.json is a valid physics record, execution.json parses
// and passes every check against the artifact's process entry, the runtime container and the
// process binding it names read back as the plan the generator encoded, the kernel pack carries
// the plan's template catalog and the colour payload is the one execution.json describes. Seven
// gluons and the largest plans load into runtimes; the colour factors are those of SU(3); the
// replayed contracted plans give the full colour sum of Parke-Taylor amplitudes; eight gluons of
// contracted colour are written within 2 GB; what it cannot write is refused before anything is
// written.
#include "support/recurrence_artifact_generator.hpp"

#include <complex>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "records/process_physics.hpp"
#include "engine/recurrence/load/exact_sections.hpp"
#include "engine/recurrence/load/runtime_container.hpp"
#include "metadata/runtime_physics.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/manifest/execution_manifest.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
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
  cases.push_back(generator_case("replay 7", 7, S::TopologyReplay));
  for (GeneratorCase lowered : {generator_case("lowered replay 4", 4, S::TopologyReplay),
                                generator_case("lowered union 4", 4, S::AllFlowUnion),
                                generator_case("lowered contracted 4", 4, S::Contracted),
                                generator_case("lowered replayed contracted 7", 7, S::Contracted,
                                               GluonColorPayload::SymmetricGroup)}) {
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
      // A replayed plan's destinations are its representative's; the payload's, every replay's.
      const DirectRecurrencePlan& plan = generated.plan;
      EXPECT_EQ(decoded.destination_count, plan.replay_targets().empty()
                                               ? plan.amplitude_destination_count()
                                               : plan.physical_lc_sectors() * plan.resolved_helicities().size());
      EXPECT_EQ(manifest.runtime_metadata.color_contraction->semantic_digest,
                digest_to_text(sha256(std::span<const std::uint8_t>(color))));
    }
  }
}

// C(s, t) = (N^2 - 1) / (16 N^2) times N^4 - 3N^2 + 3 for s = t, N^2 + 3 for t the reverse of s
// as a cyclic word, 3 - N^2 otherwise (N = 3).
TEST(RecurrenceArtifactGenerator, FourGluonColourFactorsAreTheSu3ClosedForms) {
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(4);
  for (const std::vector<std::uint32_t>& s : orderings) {
    const std::vector<std::uint32_t> reversed = {s[0], s[3], s[2], s[1]};
    for (const std::vector<std::uint32_t>& t : orderings) {
      const ExactRational expected = t == s ? ExactRational(19, 6) : t == reversed ? ExactRational(2, 3) : ExactRational(-1, 3);
      EXPECT_EQ(test::gluon_color_factor(s, t), expected) << testing::PrintToString(s) << testing::PrintToString(t);
    }
  }
}

std::vector<double> evaluate_generated(NativeRuntime& runtime, std::span<const double> momenta, std::uint64_t points,
                                       std::span<const std::string> helicities) {
  std::vector<double> values(points, -1.0);
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = points;
  request.helicities = helicities;
  runtime.evaluate(request, values);
  return values;
}

// Seven gluons load into runtimes, and so do the plans that once needed more than their workspace
// (six gluons of contracted colour, eight of the all-flow union, of either plan): each plan's
// workspace holds its tile. (Some 9 s, 5 s of it building the lowered union's program.)
TEST(RecurrenceArtifactGenerator, SevenGluonsAndTheLargestPlansLoadIntoRuntimes) {
  using S = GluonRecurrenceStrategy;
  std::vector<GeneratorCase> cases = {
      generator_case("contracted 6", 6, S::Contracted, GluonColorPayload::SymmetricGroup),
      generator_case("replay 7", 7, S::TopologyReplay),
      generator_case("union 7", 7, S::AllFlowUnion),
      generator_case("contracted 7", 7, S::Contracted, GluonColorPayload::SymmetricGroup),
      generator_case("union 8", 8, S::AllFlowUnion),
      generator_case("lowered union 8", 8, S::AllFlowUnion),
  };
  cases.back().spec.plan_source = test::GluonPlanSource::Lowered;
  for (const GeneratorCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_recurrence_artifact(dir.path(), c.spec);
    EXPECT_EQ(load_native_runtime(dir.path(), std::nullopt)->kind(), ExecutionKind::Recurrence);
  }
}

// The replayed contracted plans (seven gluons, hand-written and lowered) against Σ_h Σ_s,t
// conj(A_s) C(s, t) A_t over Parke-Taylor amplitudes, summed over the helicities Parke-Taylor gives
// (two negative or two positive labels; the others of seven gluons are beyond it).
TEST(RecurrenceArtifactGenerator, ReplayedContractedPlansGiveTheFullColourSum) {
  constexpr std::uint32_t kGluons = 7;
  constexpr std::uint32_t kPoints = 2;
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kGluons);
  const std::size_t count = orderings.size();
  // C(s, t) = C(identity, s^-1 t): t with each leg named by its place in s.
  std::map<std::vector<std::uint32_t>, double> identity_row;
  for (const std::vector<std::uint32_t>& t : orderings) {
    const ExactRational c = test::gluon_color_factor(orderings[0], t);
    identity_row[t] = static_cast<double>(c.numerator) / static_cast<double>(c.denominator);
  }
  std::vector<double> color(count * count);
  for (std::size_t s = 0; s < count; ++s) {
    std::vector<std::uint32_t> place(kGluons), renamed(kGluons);
    for (std::uint32_t k = 0; k < kGluons; ++k) place[orderings[s][k]] = k;
    for (std::size_t t = 0; t < count; ++t) {
      for (std::uint32_t k = 0; k < kGluons; ++k) renamed[k] = place[orderings[t][k]];
      color[s * count + t] = identity_row.at(renamed);
    }
  }
  const test::PartonPoints kinematics = test::parton_points(kGluons, kPoints, 73);
  std::vector<double> expected(kPoints, 0.0);
  std::vector<std::string> selected;
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    std::vector<std::complex<double>> a(count);
    for (std::uint32_t h = 0; h < (1U << kGluons); ++h) {
      const std::vector<std::int32_t> labels =
          test::parton_labels(kinematics.points[p], test::gluon_helicity_states(kGluons, h));
      for (std::size_t s = 0; s < count; ++s) a[s] = test::parke_taylor_amplitude(kinematics.points[p], orderings[s], labels);
      if (a[0] == 0.0) continue;  // neither two negative nor two positive labels
      if (p == 0) selected.push_back("h" + std::to_string(h));
      for (std::size_t s = 0; s < count; ++s) {
        std::complex<double> row = 0.0;
        for (std::size_t t = 0; t < count; ++t) row += color[s * count + t] * a[t];
        expected[p] += (std::conj(a[s]) * row).real();
      }
    }
  }
  ASSERT_EQ(selected.size(), 42U);
  const std::vector<double> momenta = test::parton_physical_momenta(kinematics);
  for (const auto plan : {test::GluonPlanSource::HandWritten, test::GluonPlanSource::Lowered}) {
    SCOPED_TRACE(static_cast<int>(plan));
    test::TempDir dir;
    test::RecurrenceArtifactSpec spec;
    spec.gluons = kGluons;
    spec.strategy = GluonRecurrenceStrategy::Contracted;
    spec.color_payload = GluonColorPayload::SymmetricGroup;
    spec.plan_source = plan;
    test::write_recurrence_artifact(dir.path(), spec);
    const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), std::nullopt);
    const std::vector<double> values = evaluate_generated(*runtime, momenta, kPoints, selected);
    for (std::uint32_t p = 0; p < kPoints; ++p) EXPECT_NEAR(values[p], expected[p], 1e-12 * expected[p]) << p;
  }
}

// Eight gluons of contracted colour, of either plan, are written within 2 GB of heap and load. (Some
// 3 s each, half of it the colour payload's 1.3 million groups.)
TEST(RecurrenceArtifactGenerator, EightContractedGluonsAreWrittenWithinTwoGigabytesAndLoad) {
  for (const auto plan : {test::GluonPlanSource::HandWritten, test::GluonPlanSource::Lowered}) {
    SCOPED_TRACE(static_cast<int>(plan));
    test::TempDir dir;
    test::RecurrenceArtifactSpec spec;
    spec.gluons = 8;
    spec.strategy = GluonRecurrenceStrategy::Contracted;
    spec.color_payload = GluonColorPayload::SymmetricGroup;
    spec.plan_source = plan;
    const std::size_t peak = test::heap_peak_of([&] { test::write_recurrence_artifact(dir.path(), spec); });
    EXPECT_LT(peak, std::size_t{2} << 30);
    EXPECT_EQ(load_native_runtime(dir.path(), std::nullopt)->kind(), ExecutionKind::Recurrence);
  }
}

// Gluon counts it has no plans for and payloads beyond their format are refused before anything
// is written.
TEST(RecurrenceArtifactGenerator, RefusesWhatItCannotWrite) {
  using S = GluonRecurrenceStrategy;
  const struct {
    test::RecurrenceArtifactSpec spec;
    std::string message;
  } cases[] = {
      {generator_case("", 3, S::TopologyReplay).spec, "gluon recurrence artifacts have 4 to 8 gluons, not 3"},
      {generator_case("", 9, S::AllFlowUnion).spec, "gluon recurrence artifacts have 4 to 8 gluons, not 9"},
      {generator_case("", 8, S::Contracted, GluonColorPayload::Expanded).spec,
       "an expanded colour payload of 8 gluons would hold 3252049920 entries of 36 bytes, beyond the 8 GiB of the "
       "payload format: use the symmetric-group payload"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    try {
      test::write_recurrence_artifact(dir.path() / "artifact", c.spec);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "artifact"));
  }
}

}  // namespace
}  // namespace trindle
