/*
 * Fits eager execution manifests to the interface through which the general loading code handles
 * each execution kind. Parsing wraps the typed manifest in a holder behind the abstract
 * EagerKindManifest, and both the runtime load and the two section readers recover the typed
 * record through eager_v3_execution_manifest. The section readers open the artifact themselves and
 * check its kind before they take the eager manifest out.
 */
#include "engine/eager/load/eager_kind_loader.hpp"

#include <utility>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "engine/eager/lane/runtime_eager_lane.hpp"
#include "engine/eager/load/eager_runtime_load.hpp"
#include "engine/eager/load/exact_sections.hpp"
#include "engine/eager/load/reduction_groups_loader.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/exact_section_artifact.hpp"

namespace trindle {
namespace {

// Owns the record by value, so views and references handed out by its methods are valid only while
// the holder lives.
class EagerV3KindManifest final : public EagerKindManifest {
 public:
  explicit EagerV3KindManifest(EagerV3ExecutionManifest manifest) : manifest_(std::move(manifest)) {}

  ExecutionManifestIdentity identity() const override {
    return {manifest_.key, manifest_.process, manifest_.color_accuracy, manifest_.external_pdg_order,
            manifest_.required_runtime_capabilities};
  }
  std::string_view runtime_container_path() const override { return manifest_.plan.runtime_container.path; }

  const EagerV3ExecutionManifest& manifest() const noexcept { return manifest_; }

 private:
  EagerV3ExecutionManifest manifest_;
};

class EagerExecutionLoader final : public EagerKindLoader {
 public:
  std::unique_ptr<EagerKindManifest> parse(std::span<const std::uint8_t> bytes, const ArtifactProcess& outer) override {
    return std::make_unique<EagerV3KindManifest>(parse_eager_v3_execution_manifest(as_text(bytes), outer));
  }

  LoadedLane load(const VerifiedArtifact& artifact, const std::filesystem::path& manifest_directory,
                  std::unique_ptr<EagerKindManifest> manifest, ProcessPhysics& physics) override {
    // The manifest is owned by this call and destroyed when it ends, so the execution and lane
    // returned must not refer into it.
    LoadedEagerRuntime loaded =
        load_eager_runtime(artifact, manifest_directory, eager_v3_execution_manifest(*manifest), physics);
    return {std::move(loaded.execution), std::move(loaded.lane)};
  }
};

}  // namespace

EagerKindLoader& eager_execution_loader() noexcept {
  // Constructed on the first call and shared by all callers; the class has no fields, so sharing
  // it carries no state from one load to another.
  static EagerExecutionLoader loader;
  return loader;
}

const EagerV3ExecutionManifest& eager_v3_execution_manifest(const EagerKindManifest& manifest) {
  // The pointer form of dynamic_cast gives null for a foreign manifest type, which turns a mix-up
  // of loaders into an invariant failure instead of a misread object.
  const auto* held = dynamic_cast<const EagerV3KindManifest*>(&manifest);
  TRINDLE_INVARIANT(held != nullptr, "eager manifest of another reader");
  return held->manifest();
}

EagerExactSections read_eager_exact_sections(const std::filesystem::path& artifact_root, std::string_view process_id) {
  constexpr ExactSectionReader kReader = ExactSectionReader::EagerExactSections;
  ExactSectionArtifact opened = open_exact_section_artifact(artifact_root, process_id, kReader);
  // The kind check belongs before std::get, which throws std::bad_variant_access when the variant
  // holds another kind's manifest.
  check_exact_section_kind(kReader, opened.execution.kind);
  const auto& parsed = std::get<std::unique_ptr<EagerKindManifest>>(opened.execution.manifest);
  // Only the physics member is moved out of opened; parsed still refers to the manifest that
  // opened.execution owns, so both can be used in the same call.
  return load_eager_exact_sections(opened.artifact, opened.execution.manifest_directory,
                                   eager_v3_execution_manifest(*parsed), std::move(opened.physics));
}

EagerReductionGroups read_eager_reduction_groups(const std::filesystem::path& artifact_root,
                                                 std::string_view process_id) {
  constexpr ExactSectionReader kReader = ExactSectionReader::EagerReductionGroups;
  ExactSectionArtifact opened = open_exact_section_artifact(artifact_root, process_id, kReader);
  check_exact_section_kind(kReader, opened.execution.kind);
  const auto& parsed = std::get<std::unique_ptr<EagerKindManifest>>(opened.execution.manifest);
  return {std::string(process_id),
          load_eager_reduction_groups(opened.artifact, opened.execution.manifest_directory,
                                      eager_v3_execution_manifest(*parsed), opened.physics)};
}

}  // namespace trindle
