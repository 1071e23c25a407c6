// The eager load: whole artifacts of the native φ³ and QED kernels loaded and evaluated to their
// closed formulas; the load's own steps: the runtime container proved to be the process's
// authenticated payload before it is opened, the prepared parameter count, the coherent-group
// ids of the selector domains, and the colour replay proof against the amplitude gather.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/load/eager_runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/on_the_fly/load/missing_ids.hpp"
#include "support/eager_artifact_writer.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"
#include "support/two_to_two_points.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;

// The φ³ artifact, written once, and opened as the load opens it.
struct LoadContainerArtifact {
  LoadContainerArtifact()
      : written(test::write_eager_artifact(dir / "phi3", test::phi3_eager_lowering_input(),
                                           test::phi3_eager_kernel_specs(), test::phi3_eager_artifact_spec())),
        opened(open_selected_artifact(written.root, std::nullopt).artifact) {}

  fs::path process_directory() const { return opened.root / "processes" / written.process.id; }

  // The container opened with `manifest` and the artifact's declarations edited by `edit`.
  test::Outcome open(const EagerV3ExecutionManifest& manifest, void (*edit)(Payload&) = nullptr) const {
    VerifiedArtifact artifact = opened;
    if (edit != nullptr) {
      auto table = std::make_shared<DeclaredPayloadTable>(*artifact.payload_table);
      edit(table->at("processes/" + written.process.id + "/eager-runtime.kolvex"));
      artifact.payload_table = table;
    }
    return test::outcome_of([&] { open_eager_runtime_container(artifact, process_directory(), manifest); });
  }

  test::TempDir dir;
  test::WrittenEagerArtifact written;
  VerifiedArtifact opened;
};

const LoadContainerArtifact& load_container_artifact() {
  static const LoadContainerArtifact artifact;
  return artifact;
}

TEST(EagerRuntimeContainer, OpensTheDeclaredContainerOfItsProcess) {
  const LoadContainerArtifact& a = load_container_artifact();
  EXPECT_EQ(a.open(a.written.manifest), test::ok());
}

TEST(EagerRuntimeContainer, RefusesPathsOutsideTheArtifactOrNotCanonical) {
  const LoadContainerArtifact& a = load_container_artifact();
  const std::string escapes = "eager runtime container escapes the verified artifact root";
  const std::string not_canonical = "eager runtime container path is not canonical";
  const struct {
    std::string path;
    test::Outcome expected;
  } cases[] = {
      // Inside the root once resolved, but not canonical.
      {"../" + a.written.process.id + "/eager-runtime.kolvex", test::security(not_canonical)},
      {"./eager-runtime.kolvex", test::security(not_canonical)},
      {(a.opened.root.parent_path() / "elsewhere" / "eager-runtime.kolvex").string(), test::security(escapes)},
      {"/eager-runtime.kolvex", test::security(escapes)},
      {std::string("caf\xe9.kolvex"), test::security("eager runtime container path is not valid UTF-8")},
      {"other.kolvex",
       test::security("artifact path \"processes/" + a.written.process.id + "/other.kolvex\" is not a declared payload")},
  };
  for (const auto& c : cases) {
    EagerV3ExecutionManifest manifest = a.written.manifest;
    manifest.plan.runtime_container.path = c.path;
    EXPECT_EQ(a.open(manifest), c.expected) << c.path;
  }
}

TEST(EagerRuntimeContainer, RefusesItsDeclarationBeforeOpeningTheFile) {
  const LoadContainerArtifact& a = load_container_artifact();
  const test::Outcome invalid = test::integrity("eager runtime container has an invalid outer payload declaration");
  const test::Outcome disagrees =
      test::integrity("eager runtime container metadata disagrees with its authenticated outer payload");
  const struct {
    const char* name;
    void (*edit)(Payload&);
    test::Outcome expected;
  } cases[] = {
      {"an evaluator manifest", [](Payload& p) { p.role = PayloadRole::EvaluatorManifest; }, invalid},
      {"another media type", [](Payload& p) { p.media_type = "application/json"; }, invalid},
      {"executable", [](Payload& p) { p.executable = true; }, invalid},
      {"another process's", [](Payload& p) { p.process_id = "epem_mupmum"; }, invalid},
      {"the artifact's", [](Payload& p) { p.process_id.reset(); }, invalid},
      // Both refused before any size or digest comparison...
      {"executable and resized", [](Payload& p) { p.executable = true; p.size_bytes += 1; }, invalid},
      // ...and these before the file is opened: its declaration no longer matches the file.
      {"one byte longer", [](Payload& p) { p.size_bytes += 1; }, disagrees},
      {"another digest", [](Payload& p) { p.sha256[0] = p.sha256[0] == '0' ? '1' : '0'; }, disagrees},
  };
  for (const auto& c : cases) EXPECT_EQ(a.open(a.written.manifest, c.edit), c.expected) << c.name;
}

// The φ³ artifact with its real kernels in a "cpp" pack (`edit` may change the pack's kernels
// first), written under `root`.
test::WrittenEagerArtifact write_real_phi3(const fs::path& root, const test::EagerProcessKernels& kernels,
                                           void (*edit_kernels)(std::vector<test::PackKernelSpec>&) = nullptr) {
  test::EagerArtifactSpec spec = test::phi3_eager_artifact_spec();
  std::vector<test::PackKernelSpec> pack_kernels = kernels.pack_kernels;
  if (edit_kernels != nullptr) edit_kernels(pack_kernels);
  spec.pack = test::write_prepared_kernel_pack("cpp", pack_kernels);
  return test::write_eager_artifact(root, test::phi3_eager_lowering_input(), kernels.specs, spec);
}

TEST(EagerRuntimeLoad, LoadsAnArtifactThatEvaluatesItsClosedFormula) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  test::TempDir dir;
  const test::WrittenEagerArtifact written = write_real_phi3(dir / "phi3", kernels);
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(written.root, std::nullopt);
  EXPECT_EQ(runtime->eager_lane().prepared_backend(), "cpp");

  const std::vector<test::TwoToTwoPoint> points = test::random_two_to_two_points(5, 0.5, 23);
  const std::vector<double> flat = test::flat_momenta(points);
  EvaluateRequest request;
  request.momenta = flat;
  request.point_count = points.size();
  std::vector<double> output(points.size());
  runtime->evaluate(request, output);
  for (std::size_t p = 0; p < points.size(); ++p) {
    // g = 2, m = 0.5; the two identical final-state φ halve the value.
    const double expected = 0.5 * test::phi3_squared_amplitude(points[p], 2.0, 0.5);
    EXPECT_NEAR(output[p], expected, 1e-10 * std::abs(expected)) << p;
  }
}

TEST(EagerRuntimeLoad, RefusesWhatTheArenaCannotRunAtLoad) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler";
  // The mass "m" at stable index 2^32 - 2: 2^32 - 1 prepared slots, and the coupling's parameter
  // "g" at synthetic slot 2^32 - 1 (still a u32), so 2^32 prepared parameters, refused after the
  // derived parameters and before any kernel is bound.
  test::TempDir dir;
  const test::WrittenEagerArtifact written =
      write_real_phi3(dir / "phi3", kernels, [](std::vector<test::PackKernelSpec>& pack) {
        for (test::PackKernelSpec& kernel : pack) {
          for (PreparedKernelInputManifest& input : kernel.inputs) {
            if (input.model_parameter_index) input.model_parameter_index = 4294967294u;
          }
        }
      });
  EXPECT_EQ(test::outcome_of([&] { load_native_runtime(written.root, std::nullopt); }),
            test::artifact("prepared parameter count exceeds u32"));

  // A vertex that reads its coupling, invoked without one, is refused when the arena is built,
  // not when it runs.
  test::DecodedEagerProcess process = test::decoded_phi3_process();
  for (EagerInvocationRow& invocation : process.plan.invocations) {
    invocation.coupling_id = kEagerMissingId;
    invocation.output_factor_source = 0;
  }
  EXPECT_EQ(test::outcome_of([&] { test::eager_process_evaluation_state(process, kernels, {2.0, 0.5}); }),
            test::invalid_argument("eager direct coupling-real id 4294967295 is out of bounds"));
}

TEST(EagerCoherentGroupIds, NarrowToU32AndFindTheFirstUnknownInDomainOrder) {
  const auto groups = [](std::vector<std::int64_t> ids) {
    std::vector<CoherentAmplitudeGroup> out;
    for (const std::int64_t id : ids) out.push_back({{}, {}, id, 1.0, 1.0});
    return out;
  };
  EXPECT_EQ(collect_coherent_group_ids(groups({})), std::set<std::uint32_t>{});
  EXPECT_EQ(collect_coherent_group_ids(groups({7, 2, 7, 4294967295})), (std::set<std::uint32_t>{2, 7, 4294967295u}));
  for (const std::int64_t id : {std::int64_t{-1}, std::int64_t{4294967296}}) {
    EXPECT_EQ(test::outcome_of([&] { collect_coherent_group_ids(groups({0, id})); }),
              test::integrity(fmt::format("eager coherent group {} does not fit the selector-domain ABI", id)));
  }

  const std::vector<CoherentAmplitudeGroup> known = groups({0, 1, 3});
  const std::vector<std::vector<std::uint32_t>> domains = {{}, {0, 3}, {5, 1, 2}, {4}};
  EXPECT_EQ(test::outcome_of([&] { check_selector_domain_groups(domains, known); }),
            test::integrity("eager selector domains reference unknown coherent group 5"));
  EXPECT_EQ(test::outcome_of([&] { check_selector_domain_groups(std::span(domains).first(2), known); }), test::ok());
  // Without selector domains the groups are not even collected.
  EXPECT_EQ(test::outcome_of([&] { check_selector_domain_groups({}, groups({-1})); }), test::ok());

  const std::set<std::uint32_t> set = {1, 3};
  const struct {
    std::vector<std::uint32_t> values;
    std::set<std::uint32_t> known;
    std::optional<std::uint32_t> expected;
  } missing[] = {{{}, set, std::nullopt}, {{3, 1, 3}, set, std::nullopt}, {{3, 2, 4}, set, 2u}, {{9, 1}, {}, 9u}};
  for (const auto& c : missing) EXPECT_EQ(find_first_missing_u32(c.values, c.known), c.expected);
}

TEST(EagerColorReplayProof, AgreesWithTheAmplitudeGatherBothWays) {
  const std::vector<LcLabelPermutation> gather = {{}, {{0, 1}, {1, 0}}};
  const test::Outcome disagree = test::integrity("eager color replay proof and amplitude gather disagree");
  const test::Outcome mismatch =
      test::integrity("eager color replay proof mappings do not match amplitude gather mappings");
  const auto check = [](const std::optional<std::vector<LcLabelPermutation>>& proof,
                        const std::vector<LcLabelPermutation>& mappings) {
    return test::outcome_of([&] { check_eager_color_replay_proof(proof, mappings); });
  };
  EXPECT_EQ(check(std::nullopt, {}), test::ok());
  EXPECT_EQ(check(gather, gather), test::ok());
  EXPECT_EQ(check(gather, {}), disagree);
  EXPECT_EQ(check(std::nullopt, gather), disagree);
  EXPECT_EQ(check(std::vector<LcLabelPermutation>{gather[0]}, gather), mismatch);
  EXPECT_EQ(check(std::vector<LcLabelPermutation>{gather[1], gather[0]}, gather), mismatch);
}

}  // namespace
}  // namespace trindle
