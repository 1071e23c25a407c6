/*
 * Turns the bytes of an execution manifest into a record held behind the general manifest
 * interface, and later starts a runtime from that same record. `parse` comes first, and `load`
 * must get back the object `parse` made, because it needs the concrete record that the interface
 * does not expose. `validate_sections` is a separate step: neither `parse` nor `load` calls it
 * here.
 */
#include "engine/on_the_fly/load/on_the_fly_kind_loader.hpp"

#include <memory>
#include <utility>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/load/load_checks.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_load.hpp"
#include "recurrence/on_the_fly/execution_manifest.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

namespace on_the_fly_manifest_loading {

// Both optional levels are tested before they are read, so metadata without a colour contraction,
// or a contraction without provenance, gives false.
bool has_symmetric_group_fft_provenance(const OnTheFlyRuntimeMetadata& metadata) noexcept {
  const auto& contraction = metadata.color_contraction;
  return contraction && contraction->fft_provenance && contraction->fft_provenance->method == "symmetric-group-fourier";
}

class ReadOnTheFlyManifest final : public OnTheFlyKindManifest {
 public:
  explicit ReadOnTheFlyManifest(OnTheFlyExecutionManifest manifest) : manifest_(std::move(manifest)) {}

  ExecutionManifestIdentity identity() const override {
    return {manifest_.key, manifest_.process, manifest_.color_accuracy, manifest_.external_pdg_order,
            manifest_.required_runtime_capabilities};
  }
  std::uint32_t schema_version() const override { return manifest_.schema_version; }
  // This view and the path views below point into `manifest_`, so they must not outlive this
  // object.
  std::string_view kind() const override { return manifest_.kind; }
  std::string_view kernel_pack_manifest_path() const override { return manifest_.kernel_pack.manifest_path; }
  std::string_view kernel_pack_payload_root() const override { return manifest_.kernel_pack.payload_root; }
  std::uint32_t point_tile_size() const override { return manifest_.runtime_options.point_tile_size; }
  std::uint32_t query_construction_threads() const override {
    return manifest_.runtime_options.query_construction_threads;
  }
  bool symmetric_group_fft_provenance() const override {
    return has_symmetric_group_fft_provenance(manifest_.runtime_metadata);
  }
  std::string_view runtime_container_path() const override { return manifest_.runtime_container.path; }
  const OnTheFlyExecutionManifest& manifest() const noexcept { return manifest_; }

  void validate_sections() const override {
    // The policy and the metadata are checked against the same colour accuracy, the one the
    // manifest itself states.
    validate_reference_color_word(manifest_.selector_policy, manifest_.color_accuracy);
    validate_on_the_fly_runtime_metadata(manifest_.runtime_metadata, manifest_.external_pdg_order,
                                         manifest_.color_accuracy);
    validate_on_the_fly_runtime_container(manifest_.runtime_container);
  }

 private:
  OnTheFlyExecutionManifest manifest_;
};

class OnTheFlyExecutionLoader final : public OnTheFlyKindLoader {
 public:
  std::unique_ptr<OnTheFlyKindManifest> parse(std::span<const std::uint8_t> bytes) override {
    return std::make_unique<ReadOnTheFlyManifest>(read_on_the_fly_execution_manifest(as_text(bytes)));
  }

  std::unique_ptr<NativeRuntime> load(const VerifiedArtifact& artifact, ProcessSelection selection,
                                      std::unique_ptr<OnTheFlyKindManifest> manifest,
                                      const std::filesystem::path& manifest_directory) override {
    // The cast gives null for a null manifest as well as for another implementation, so the check
    // has to precede the dereference. `held` only borrows: `manifest` owns the record until the
    // call ends.
    const auto* held = dynamic_cast<const ReadOnTheFlyManifest*>(manifest.get());
    TRINDLE_INVARIANT(held != nullptr, "on-the-fly manifest of another reader");
    return load_on_the_fly_runtime(artifact, std::move(selection), held->manifest(), manifest_directory);
  }
};

}  // namespace on_the_fly_manifest_loading

OnTheFlyKindLoader& on_the_fly_execution_loader() noexcept {
  // Built on the first call and shared by later ones; the class declares no data members, so the
  // shared instance carries none from one load to the next.
  static on_the_fly_manifest_loading::OnTheFlyExecutionLoader loader;
  return loader;
}

}  // namespace trindle
