// The bootstrap fast path end to end, with a stand-in image decoder: on generated recurrence
// artifacts the runtime it assembles from the image's recipe evaluates exactly as the runtime the
// general body loads from execution.json, and the load entry falls back to the general body only
// where the fast path does not apply.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/loading/recurrence_bootstrap.hpp"
#include "engine/loading/recurrence_kind_loader.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/fake_bootstrap_decoder.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::GluonRecurrenceStrategy;

// The built recurrence loader, with its bootstrap probe answered by the fast path over `decoder`.
class FakeDecodingRecurrenceLoader final : public RecurrenceKindLoader {
 public:
  explicit FakeDecodingRecurrenceLoader(const RecurrenceBootstrapDecoder& decoder) : decoder_(decoder) {}
  std::unique_ptr<NativeRuntime> try_bootstrap(const std::filesystem::path& artifact,
                                               std::optional<std::string_view> request) override {
    return load_from_recurrence_bootstrap(artifact, request, decoder_);
  }
  std::unique_ptr<RecurrenceKindManifest> parse(std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                                const ArtifactProcess& outer) override {
    return recurrence_execution_loader().parse(bytes, manifest_path, outer);
  }
  LoadedLane load(const VerifiedArtifact& artifact, const std::filesystem::path& directory,
                  std::unique_ptr<RecurrenceKindManifest> manifest, const ProcessPhysics& physics) override {
    return recurrence_execution_loader().load(artifact, directory, std::move(manifest), physics);
  }

 private:
  const RecurrenceBootstrapDecoder& decoder_;
};

// Physical momenta of `points` gluon points: the incoming legs 0 and 1 with positive energy.
std::vector<double> bootstrap_gluon_momenta(std::uint32_t gluons, std::uint32_t points) {
  std::vector<double> momenta = test::parton_points(gluons, points, 29).point_major;
  for (std::uint32_t p = 0; p < points; ++p) {
    for (std::size_t at = p * gluons * 4; at < (p * gluons + 2) * 4; ++at) momenta[at] = -momenta[at];
  }
  return momenta;
}

// What a call gives: its values, or its error.
struct BootstrapCallResult {
  test::Outcome outcome;
  std::vector<double> values;
  std::vector<std::string> helicity_ids;
  std::vector<std::string> color_ids;

  friend bool operator==(const BootstrapCallResult&, const BootstrapCallResult&) = default;
};

BootstrapCallResult totals_of(NativeRuntime& runtime, std::span<const double> momenta, std::uint64_t points) {
  BootstrapCallResult result;
  result.values.assign(points, 0.0);
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = points;
  result.outcome = test::outcome_of([&] { runtime.evaluate(request, result.values); });
  return result;
}

BootstrapCallResult resolved_of(NativeRuntime& runtime, std::span<const double> momenta, std::uint64_t points) {
  BootstrapCallResult result;
  result.outcome = test::outcome_of([&] {
    ResolvedEvaluationRecord record = runtime.evaluate_resolved(momenta, points, std::nullopt, std::nullopt);
    result.values = std::move(record.values);
    result.helicity_ids = std::move(record.helicity_ids);
    result.color_ids = std::move(record.color_ids);
  });
  return result;
}

test::RecurrenceArtifactSpec bootstrap_spec(GluonRecurrenceStrategy strategy) {
  test::RecurrenceArtifactSpec spec;
  spec.strategy = strategy;
  return spec;
}

TEST(RecurrenceBootstrapLoad, RecipeRouteEvaluatesAsTheExecutionManifestRoute) {
  constexpr std::uint32_t kPoints = 3;
  const std::vector<double> momenta = bootstrap_gluon_momenta(4, kPoints);
  for (const GluonRecurrenceStrategy strategy :
       {GluonRecurrenceStrategy::TopologyReplay, GluonRecurrenceStrategy::AllFlowUnion,
        GluonRecurrenceStrategy::Contracted}) {
    SCOPED_TRACE(static_cast<int>(strategy));
    test::TempDir dir;
    const test::BootstrappedRecurrenceArtifact artifact =
        test::write_bootstrapped_recurrence_artifact(dir.path(), bootstrap_spec(strategy));
    const test::FakeBootstrapDecoder decoder(artifact.image);
    const std::string& key = artifact.generated.process_key;

    const std::unique_ptr<NativeRuntime> general = load_runtime_from_artifact(dir.path(), key);
    const std::unique_ptr<NativeRuntime> fast = load_from_recurrence_bootstrap(dir.path(), key, decoder);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(decoder.decodes, 1);
    EXPECT_EQ(fast->kind(), ExecutionKind::Recurrence);
    EXPECT_EQ(fast->artifact_id(), general->artifact_id());

    const BootstrapCallResult totals = totals_of(*fast, momenta, kPoints);
    EXPECT_EQ(totals.outcome, test::ok());
    EXPECT_GT(totals.values[0], 0.0);
    EXPECT_EQ(totals, totals_of(*general, momenta, kPoints));
    const BootstrapCallResult resolved = resolved_of(*fast, momenta, kPoints);
    EXPECT_EQ(resolved.outcome, test::ok());
    EXPECT_FALSE(resolved.values.empty());
    EXPECT_EQ(resolved, resolved_of(*general, momenta, kPoints));
    EXPECT_EQ(fast->metadata_json(), general->metadata_json());
  }
}

TEST(RecurrenceBootstrapLoad, TheLoadEntryTakesTheFastPathWhereItApplies) {
  test::TempDir dir;
  const test::BootstrappedRecurrenceArtifact artifact = test::write_bootstrapped_recurrence_artifact(dir.path(), {});
  const test::FakeBootstrapDecoder decoder(artifact.image);
  FakeDecodingRecurrenceLoader recurrence(decoder);
  KindLoaders loaders = built_kind_loaders();
  loaders.recurrence = &recurrence;
  const std::vector<double> momenta = bootstrap_gluon_momenta(4, 2);

  const std::unique_ptr<NativeRuntime> fast = load_native_runtime(dir.path(), std::nullopt, loaders);
  EXPECT_EQ(decoder.decodes, 1);
  EXPECT_EQ(fast->kind(), ExecutionKind::Recurrence);

  // Without its image the requested process loads through the general body.
  std::filesystem::remove(artifact.image_path);
  const std::unique_ptr<NativeRuntime> general =
      load_native_runtime(dir.path(), artifact.generated.process_key, loaders);
  EXPECT_EQ(decoder.decodes, 1);
  EXPECT_EQ(totals_of(*general, momenta, 2), totals_of(*fast, momenta, 2));

  // An image that is there but fails a check is an error, with no fallback.
  test::write_file(artifact.image_path, "another image");
  EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), artifact.generated.process_key, loaders); }).kind,
            "Integrity");
}

TEST(RecurrenceBootstrapLoad, AssemblyChecksTheImageAgainstItsProcess) {
  test::TempDir dir;
  const test::BootstrappedRecurrenceArtifact artifact = test::write_bootstrapped_recurrence_artifact(dir.path(), {});
  const std::string& key = artifact.generated.process_key;
  const auto assemble = [&](const std::function<void(LoadedRecurrenceBootstrap&)>& edit) {
    test::FakeBootstrapDecoder decoder(artifact.image);
    edit(decoder.image);
    return test::outcome_of([&] { load_from_recurrence_bootstrap(dir.path(), key, decoder); });
  };
  EXPECT_EQ(assemble([](LoadedRecurrenceBootstrap& image) {
              image.runtime.required_runtime_capabilities = {"trindle.recurrence-direct-arena.complex-f64.v1"};
            }),
            test::integrity("outer runtime and recurrence process-ready recipe runtime capabilities "
                            "[\"trindle.recurrence-direct-arena.complex-f64.v1\"] do not match "
                            "{\"trindle.recurrence-color.lc.v1\", \"trindle.recurrence-direct-arena.complex-f64.v1\"}"));
  EXPECT_EQ(assemble([](LoadedRecurrenceBootstrap& image) { image.physics.process = "g g > g g g"; }),
            test::integrity("runtime physics payload \"processes/" + key + "/physics.json\" does not match process \"" +
                            key + "\""));
}

}  // namespace
}  // namespace trindle
