// The execution kinds of a process and what runtime loading asks of each kind's own loader.
//
// Loading reads and checks what every kind shares (the artifact, the process, the execution
// manifest's identity, capabilities and payloads, the physics) and hands the rest to the kind:
// eager, recurrence and on-the-fly manifests are read by their kinds' own readers, and every kind
// builds its own lane state. A build holds the loaders of the kinds it executes
// (`built_kind_loaders`); a process of another kind is refused, never half loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "artifact/payloads.hpp"
#include "artifact/process_selection.hpp"
#include "records/process_physics.hpp"

namespace trindle {

class CompiledRoutes;
class NativeRuntime;
struct CompiledExecution;
struct ExecutionManifest;
struct ResolvedPhysicsMetadata;

// ---------------------------------------------------------------------------------------------
// Kinds.

// The execution route of a process; the numbers are those of the runtime object.
enum class ExecutionKind : std::uint8_t { Compiled = 0, Eager = 1, Recurrence = 2, OnTheFly = 3 };

// "compiled", "eager", "recurrence" or "on-the-fly".
std::string_view execution_kind_name(ExecutionKind kind) noexcept;

// The runtime capability that names the kind's lane: "compiled-plane-arena-v1",
// "trindle.eager-runtime-layout.complex-f64.v1", "trindle.recurrence-direct-arena.complex-f64.v1"
// or "trindle.on-the-fly.complex-f64.v1".
std::string_view execution_kind_capability(ExecutionKind kind) noexcept;

// A lane or route this build does not have: UnsupportedRuntimeCapability "unsupported runtime
// capability {quoted capability}: not part of this build yet".
[[noreturn]] void refuse_unbuilt_capability(std::string_view capability);

// A process of a kind whose loader this build lacks: `refuse_unbuilt_capability` with the kind's
// capability.
[[noreturn]] void refuse_unbuilt_kind(ExecutionKind kind);

// ---------------------------------------------------------------------------------------------
// Manifests read by a kind's own reader, as far as loading looks into them.

// The process identity and capabilities that every execution manifest carries, as views into it.
struct ExecutionManifestIdentity {
  std::string_view key;      // the process id
  std::string_view process;  // the process expression
  std::string_view color_accuracy;
  std::span<const std::int32_t> external_pdg_order;
  std::span<const std::string> required_runtime_capabilities;
};

class KindExecutionManifest {
 public:
  virtual ~KindExecutionManifest() = default;
  virtual ExecutionManifestIdentity identity() const = 0;
};

class EagerKindManifest : public KindExecutionManifest {
 public:
  // The `path` of the plan's runtime container, relative to the process directory.
  virtual std::string_view runtime_container_path() const = 0;
};

class RecurrenceKindManifest : public KindExecutionManifest {
 public:
  // The plan's root schedule, relative to the artifact root.
  virtual std::string_view root_schedule_path() const = 0;
  // The plan's process binding, relative to the process directory.
  virtual std::string_view process_binding_path() const = 0;
};

// An on-the-fly manifest read strictly whole by the on-the-fly reader; loading checks its
// identity, capabilities, kernel-pack paths and runtime options itself.
class OnTheFlyKindManifest : public KindExecutionManifest {
 public:
  virtual std::uint32_t schema_version() const = 0;
  virtual std::string_view kind() const = 0;
  virtual std::string_view kernel_pack_manifest_path() const = 0;
  virtual std::string_view kernel_pack_payload_root() const = 0;
  virtual std::uint32_t point_tile_size() const = 0;
  virtual std::uint32_t query_construction_threads() const = 0;
  // True when the runtime metadata's colour contraction carries an FFT provenance whose method is
  // "symmetric-group-fourier".
  virtual bool symmetric_group_fft_provenance() const = 0;
  // The runtime container's `path`, relative to the process directory.
  virtual std::string_view runtime_container_path() const = 0;
  // The kind's checks of its selector policy, runtime metadata and runtime container, in this
  // order (`validate_reference_color_word`, `validate_on_the_fly_runtime_metadata`,
  // `validate_on_the_fly_runtime_container`).
  virtual void validate_sections() const = 0;
};

// A parsed execution manifest; the alternative's index is the number of its `ExecutionKind`.
using ParsedExecutionManifest =
    std::variant<std::unique_ptr<ExecutionManifest>, std::unique_ptr<EagerKindManifest>,
                 std::unique_ptr<RecurrenceKindManifest>, std::unique_ptr<OnTheFlyKindManifest>>;

ExecutionKind execution_kind_of(const ParsedExecutionManifest& manifest) noexcept;
ExecutionManifestIdentity execution_manifest_identity(const ParsedExecutionManifest& manifest);
ExecutionManifestIdentity execution_manifest_identity(const ExecutionManifest& manifest) noexcept;

// ---------------------------------------------------------------------------------------------
// What a load produces.

// The state a kind's loader built for its lane; the runtime object takes it whole.
class KindLaneState {
 public:
  virtual ~KindLaneState() = default;
};

// What the eager and recurrence loaders build: the root execution level (identity, shape and
// parameters) and the kind's lane.
struct LoadedLane {
  std::unique_ptr<CompiledExecution> execution;
  std::unique_ptr<KindLaneState> lane;
};

// ---------------------------------------------------------------------------------------------
// The loaders. Each is called on the loading thread only; failures are TrindleErrors that the load
// passes on unchanged.

class CompiledKindLoader {
 public:
  virtual ~CompiledKindLoader() = default;
  // The compiled execution of a manifest that passed the generic runtime schema validation, its
  // evaluator payloads resolved under `payload_root` (`load_compiled_runtime`).
  virtual std::unique_ptr<CompiledExecution> load(std::unique_ptr<ExecutionManifest> manifest,
                                                  EvaluatorPayloadRoot payload_root,
                                                  std::shared_ptr<const ResolvedPhysicsMetadata> physics) = 0;
};

class EagerKindLoader {
 public:
  virtual ~EagerKindLoader() = default;
  // Reads an eager manifest and matches it with its outer process (`parse_eager_execution_manifest`).
  virtual std::unique_ptr<EagerKindManifest> parse(std::span<const std::uint8_t> bytes,
                                                   const ArtifactProcess& outer) = 0;
  // `load_eager_runtime`; it replaces the physics' reduction groups when the physics carries them
  // in compact form.
  virtual LoadedLane load(const VerifiedArtifact& artifact, const std::filesystem::path& manifest_directory,
                          std::unique_ptr<EagerKindManifest> manifest, ProcessPhysics& physics) = 0;
};

class RecurrenceKindLoader {
 public:
  virtual ~RecurrenceKindLoader() = default;
  // The bootstrap fast path, tried before any manifest is read: the assembled runtime, none when it
  // does not apply, or its error (`try_recurrence_bootstrap`, `assemble_from_recurrence_bootstrap`).
  virtual std::unique_ptr<NativeRuntime> try_bootstrap(const std::filesystem::path& artifact,
                                                       std::optional<std::string_view> request) = 0;
  // Reads a recurrence manifest and matches it with its outer process
  // (`parse_recurrence_execution_manifest`).
  virtual std::unique_ptr<RecurrenceKindManifest> parse(std::span<const std::uint8_t> bytes,
                                                        std::string_view manifest_path,
                                                        const ArtifactProcess& outer) = 0;
  // `load_process_ready_recurrence`.
  virtual LoadedLane load(const VerifiedArtifact& artifact, const std::filesystem::path& manifest_directory,
                          std::unique_ptr<RecurrenceKindManifest> manifest, const ProcessPhysics& physics) = 0;
};

class OnTheFlyKindLoader {
 public:
  virtual ~OnTheFlyKindLoader() = default;
  // Reads the whole manifest strictly; a reading failure is a JsonReadError.
  virtual std::unique_ptr<OnTheFlyKindManifest> parse(std::span<const std::uint8_t> bytes) = 0;
  // `load_on_the_fly_runtime`: authenticates the process's inputs and assembles the runtime
  // itself.
  virtual std::unique_ptr<NativeRuntime> load(const VerifiedArtifact& artifact, ProcessSelection selection,
                                              std::unique_ptr<OnTheFlyKindManifest> manifest,
                                              const std::filesystem::path& manifest_directory) = 0;
};

// The loaders a load calls, not owned; null where the build has no loader for the kind. With them
// the compiled routes that the assembled runtime evaluates through (null where the build has none).
struct KindLoaders {
  CompiledKindLoader* compiled = nullptr;
  EagerKindLoader* eager = nullptr;
  RecurrenceKindLoader* recurrence = nullptr;
  OnTheFlyKindLoader* on_the_fly = nullptr;
  CompiledRoutes* compiled_routes = nullptr;
};

// The loaders of the kinds this build executes.
KindLoaders built_kind_loaders() noexcept;

}  // namespace trindle
