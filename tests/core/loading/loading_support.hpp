// Recording stand-ins for the kind loaders of runtime loading, and small edits of JSON documents.
//
// The fake eager, recurrence and on-the-fly readers read a small JSON document of their own
// ("fake_kind_manifest_json"): the identity every execution manifest carries plus the paths and
// settings loading looks into. Each loader records what it was handed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "artifact/open_manifest.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/payloads.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/kind_loaders.hpp"
#include "records/execution_manifest.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"

namespace trindle::test {

// ---------------------------------------------------------------------------------------------
// JSON edits.

// The member `key` of an object value; fails the test (and throws) when it has none.
inline JsonValue& json_member(JsonValue& object, std::string_view key) {
  for (auto& [name, value] : object.as_object()) {
    if (name == key) return value;
  }
  throw std::runtime_error("no member " + std::string(key));
}

// The document with `edit` applied to its parsed value.
template <typename Edit>
std::string edited_json(std::string_view document, Edit&& edit) {
  JsonValue value = parse_json_document(document);
  edit(value);
  return to_json_text(value);
}

inline void erase_json_member(JsonValue& object, std::string_view key) {
  JsonObject& members = object.as_object();
  std::erase_if(members, [&](const JsonMember& member) { return member.first == key; });
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The opened and verified artifact at `root`, as the general load body builds it.
inline VerifiedArtifact open_verified_artifact(const std::filesystem::path& root) {
  OpenedArtifactManifest opened = open_artifact_manifest(root);
  auto table = std::make_shared<const DeclaredPayloadTable>(build_declared_payload_table(opened.manifest));
  auto container = parse_evaluator_payload_container(opened.artifact_root, opened.manifest, *table);
  return make_verified_artifact(opened.artifact_root, std::move(opened.manifest), std::move(table), std::move(container));
}

// The artifact process of the toy process "hh_hh" ("h h > h h", lc, four legs of 25).
inline ArtifactProcess toy_outer_process() {
  ArtifactProcess process;
  process.id = "hh_hh";
  process.expression = "h h > h h";
  process.color_accuracy = "lc";
  process.external_pdgs = {25, 25, 25, 25};
  return process;
}

// A compiled execution manifest read from its JSON text (by default the toy process's).
inline std::unique_ptr<ExecutionManifest> read_compiled_manifest(std::string_view text) {
  auto manifest = std::make_unique<ExecutionManifest>(read_json_document<ExecutionManifest>(text));
  return manifest;
}

// ---------------------------------------------------------------------------------------------
// Fake manifests of the kinds read by their own readers.

struct FakeManifestData {
  std::uint32_t schema_version = 3;
  std::string kind;
  std::string key;
  std::string process;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::vector<std::string> required_runtime_capabilities;
  std::string container_path;        // eager and on-the-fly runtime container
  std::string root_schedule_path;    // recurrence
  std::string process_binding_path;  // recurrence
  std::string kernel_pack_manifest_path = "model/eager-kernel-pack.json";
  std::string kernel_pack_payload_root = "model/eager-kernels";
  std::uint32_t point_tile_size = 64;
  std::uint32_t query_construction_threads = 2;
  bool symmetric_group_fft = false;
  std::string section_failure;  // when set, the on-the-fly section checks fail with it (Artifact)

  ExecutionManifestIdentity identity() const {
    return {key, process, color_accuracy, external_pdg_order, required_runtime_capabilities};
  }
};

inline const RecordSpec& json_record_spec(const FakeManifestData*) {
  using R = FakeManifestData;
  static const RecordSpec spec = make_record_spec<R>("FakeManifestData", kManifestRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::kind>("kind"),
      field<&R::key>("key"),
      field<&R::process>("process"),
      field<&R::color_accuracy>("color_accuracy"),
      field<&R::external_pdg_order>("external_pdg_order"),
      field<&R::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&R::container_path>("container_path", Presence::Defaulted),
      field<&R::root_schedule_path>("root_schedule_path", Presence::Defaulted),
      field<&R::process_binding_path>("process_binding_path", Presence::Defaulted),
      field<&R::kernel_pack_manifest_path>("kernel_pack_manifest_path", Presence::Defaulted),
      field<&R::kernel_pack_payload_root>("kernel_pack_payload_root", Presence::Defaulted),
      field<&R::point_tile_size>("point_tile_size", Presence::Defaulted),
      field<&R::query_construction_threads>("query_construction_threads", Presence::Defaulted),
      field<&R::symmetric_group_fft>("symmetric_group_fft", Presence::Defaulted),
      field<&R::section_failure>("section_failure", Presence::Defaulted),
  });
  return spec;
}

// A fake manifest of the toy process ("hh_hh", "h h > h h", lc, four legs of 25) of `kind` with
// `extra` members (JSON text after a comma, or empty).
inline std::string fake_kind_manifest_json(std::string_view kind, std::string_view capabilities,
                                           std::string_view extra = {}, std::string_view key = "hh_hh") {
  return fmt::format(R"({{"schema_version": 3, "kind": "{}", "key": "{}", "process": "h h > h h", "color_accuracy": "lc",
    "external_pdg_order": [25, 25, 25, 25], "required_runtime_capabilities": [{}]{}{}}})",
                     kind, key, capabilities, extra.empty() ? "" : ", ", extra);
}

class FakeEagerManifest : public EagerKindManifest {
 public:
  explicit FakeEagerManifest(FakeManifestData data) : data_(std::move(data)) {}
  ExecutionManifestIdentity identity() const override { return data_.identity(); }
  std::string_view runtime_container_path() const override { return data_.container_path; }

 private:
  FakeManifestData data_;
};

class FakeRecurrenceManifest : public RecurrenceKindManifest {
 public:
  explicit FakeRecurrenceManifest(FakeManifestData data) : data_(std::move(data)) {}
  ExecutionManifestIdentity identity() const override { return data_.identity(); }
  std::string_view root_schedule_path() const override { return data_.root_schedule_path; }
  std::string_view process_binding_path() const override { return data_.process_binding_path; }

 private:
  FakeManifestData data_;
};

class FakeOnTheFlyManifest : public OnTheFlyKindManifest {
 public:
  explicit FakeOnTheFlyManifest(FakeManifestData data) : data_(std::move(data)) {}
  ExecutionManifestIdentity identity() const override { return data_.identity(); }
  std::uint32_t schema_version() const override { return data_.schema_version; }
  std::string_view kind() const override { return data_.kind; }
  std::string_view kernel_pack_manifest_path() const override { return data_.kernel_pack_manifest_path; }
  std::string_view kernel_pack_payload_root() const override { return data_.kernel_pack_payload_root; }
  std::uint32_t point_tile_size() const override { return data_.point_tile_size; }
  std::uint32_t query_construction_threads() const override { return data_.query_construction_threads; }
  bool symmetric_group_fft_provenance() const override { return data_.symmetric_group_fft; }
  std::string_view runtime_container_path() const override { return data_.container_path; }
  void validate_sections() const override {
    if (!data_.section_failure.empty()) throw TrindleError::artifact(data_.section_failure);
  }

 private:
  FakeManifestData data_;
};

// ---------------------------------------------------------------------------------------------
// Recording loaders.

// A root execution of the toy process's four legs under the manifest key `key`.
inline std::unique_ptr<CompiledExecution> toy_root_execution(std::string_view key) {
  auto execution = std::make_unique<CompiledExecution>();
  execution->key = key;
  execution->external_leg_count = 4;
  return execution;
}

// A runtime as a loader that assembles its own (the recurrence bootstrap, on-the-fly) hands it over:
// no lane, no physics, `loader_text` telling who made it.
inline std::unique_ptr<NativeRuntime> self_assembled_runtime(ExecutionKind kind, std::string loader_text,
                                                             std::string process_key = {}) {
  NativeRuntimeParts parts;
  parts.execution = toy_root_execution(process_key);
  parts.kind = kind;
  switch (kind) {
    case ExecutionKind::Compiled: break;
    case ExecutionKind::Eager: parts.lane = std::unique_ptr<EagerLane>(); break;
    case ExecutionKind::Recurrence: parts.lane = std::unique_ptr<RecurrenceLane>(); break;
    case ExecutionKind::OnTheFly: parts.lane = std::unique_ptr<OnTheFlyRuntime>(); break;
  }
  parts.loader_text = std::move(loader_text);
  parts.process_key = std::move(process_key);
  parts.process_physics = std::make_unique<ProcessPhysicsCell>();
  return std::make_unique<NativeRuntime>(std::move(parts));
}

inline FakeManifestData read_fake_manifest(std::span<const std::uint8_t> bytes) {
  return read_json_document<FakeManifestData>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// What a kind loader was handed by its last call.
struct LoaderRecord {
  int parses = 0;
  int loads = 0;
  std::string outer_process;         // of the last parse
  std::string manifest_path;         // recurrence parse only
  std::filesystem::path directory;   // manifest directory (or payload root for compiled)
  std::string manifest_key;          // of the manifest handed to load
  std::string physics_process_id;    // of the physics handed to load
};

class RecordingCompiledLoader : public CompiledKindLoader {
 public:
  LoaderRecord record;
  std::unique_ptr<CompiledExecution> load(std::unique_ptr<ExecutionManifest> manifest, EvaluatorPayloadRoot payload_root,
                                          std::shared_ptr<const ResolvedPhysicsMetadata> physics) override {
    ++record.loads;
    record.directory = payload_root.payload_root;
    record.manifest_key = manifest->key;
    record.physics_process_id = physics->physics.process_id;
    return toy_root_execution(manifest->key);
  }
};

class RecordingEagerLoader : public EagerKindLoader {
 public:
  LoaderRecord record;
  std::unique_ptr<EagerKindManifest> parse(std::span<const std::uint8_t> bytes, const ArtifactProcess& outer) override {
    ++record.parses;
    record.outer_process = outer.id;
    return std::make_unique<FakeEagerManifest>(read_fake_manifest(bytes));
  }
  LoadedLane load(const VerifiedArtifact&, const std::filesystem::path& directory,
                  std::unique_ptr<EagerKindManifest> manifest, ProcessPhysics& physics) override {
    ++record.loads;
    record.directory = directory;
    record.manifest_key = manifest->identity().key;
    record.physics_process_id = physics.process_id;
    return {toy_root_execution(record.manifest_key), nullptr};
  }
};

class RecordingRecurrenceLoader : public RecurrenceKindLoader {
 public:
  LoaderRecord record;
  int bootstrap_tries = 0;
  bool bootstrap_applies = false;
  std::unique_ptr<NativeRuntime> try_bootstrap(const std::filesystem::path&, std::optional<std::string_view>) override {
    ++bootstrap_tries;
    if (!bootstrap_applies) return nullptr;
    return self_assembled_runtime(ExecutionKind::Recurrence, "bootstrap");
  }
  std::unique_ptr<RecurrenceKindManifest> parse(std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                                const ArtifactProcess& outer) override {
    ++record.parses;
    record.outer_process = outer.id;
    record.manifest_path = manifest_path;
    return std::make_unique<FakeRecurrenceManifest>(read_fake_manifest(bytes));
  }
  LoadedLane load(const VerifiedArtifact&, const std::filesystem::path& directory,
                  std::unique_ptr<RecurrenceKindManifest> manifest, const ProcessPhysics& physics) override {
    ++record.loads;
    record.directory = directory;
    record.manifest_key = manifest->identity().key;
    record.physics_process_id = physics.process_id;
    return {toy_root_execution(record.manifest_key), nullptr};
  }
};

class RecordingOnTheFlyLoader : public OnTheFlyKindLoader {
 public:
  LoaderRecord record;
  std::unique_ptr<OnTheFlyKindManifest> parse(std::span<const std::uint8_t> bytes) override {
    ++record.parses;
    return std::make_unique<FakeOnTheFlyManifest>(read_fake_manifest(bytes));
  }
  std::unique_ptr<NativeRuntime> load(const VerifiedArtifact& artifact, ProcessSelection selection,
                                      std::unique_ptr<OnTheFlyKindManifest> manifest,
                                      const std::filesystem::path& directory) override {
    ++record.loads;
    record.directory = directory;
    record.manifest_key = manifest->identity().key;
    return self_assembled_runtime(ExecutionKind::OnTheFly, artifact.root.string(), selection.selected_id);
  }
};

// One recording loader of every kind.
struct RecordingLoaders {
  RecordingCompiledLoader compiled;
  RecordingEagerLoader eager;
  RecordingRecurrenceLoader recurrence;
  RecordingOnTheFlyLoader on_the_fly;

  KindLoaders all() { return {&compiled, &eager, &recurrence, &on_the_fly}; }
};

}  // namespace trindle::test
