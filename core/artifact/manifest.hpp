// The typed records of an artifact's "artifact.json".
//
// `ArtifactManifest` and its sub-records are plain owned values read by the strict JSON record
// mechanism (json/record.hpp, family `kArtifactRecords`): object or array form, unknown,
// repeated and missing keys refused, and fields that may be left out read as none. The readers
// only read; what the values must satisfy is decided by manifest validation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Versions and dependencies.

// The numbers of the formats and interfaces an artifact was written against.
struct VersionSet {
  std::uint32_t python_api = 0;
  std::uint32_t toml = 0;
  std::uint32_t compiled_model = 0;
  std::uint32_t process_artifact = 0;
  std::uint32_t runtime_physics = 0;
  std::optional<std::string> quillara_serialization;  // null or absent: none
  std::uint32_t c_abi = 0;

  bool operator==(const VersionSet&) const = default;
};
const RecordSpec& json_record_spec(const VersionSet*);

// One recorded dependency; the last three fields may be left out.
struct Dependency {
  std::string name;
  std::string version;
  std::string source;
  std::string license;
  std::optional<std::string> content_sha256;
  std::optional<std::string> revision;
  std::optional<std::string> patch_sha256;

  bool operator==(const Dependency&) const = default;
};
const RecordSpec& json_record_spec(const Dependency*);

// ---------------------------------------------------------------------------------------------
// Producer, target, model and configuration.

// A target triple and CPU feature names, held as written (order and repeats included).
struct Target {
  std::string triple;
  std::vector<std::string> cpu_features;

  // This host: its triple and the CPU features it offers (artifact/target.hpp).
  static Target host();

  bool operator==(const Target&) const = default;
};
const RecordSpec& json_record_spec(const Target*);

struct Producer {
  std::string distribution;
  std::string version;
  VersionSet versions;
  Target target;
  std::optional<std::string> git_revision;
  std::optional<std::string> native_build_inputs_sha256;

  bool operator==(const Producer&) const = default;
};
const RecordSpec& json_record_spec(const Producer*);

// Values "built-in-sm", "built-in-sm-heft", "ufo", "ufo-json", "compiled-model".
enum class ModelSourceKind : std::uint8_t { BuiltInSm, BuiltInSmHeft, Ufo, UfoJson, CompiledModel };
const EnumSpec& json_enum_spec(const ModelSourceKind*);

struct ArtifactModel {
  std::string name;
  ModelSourceKind source_kind = ModelSourceKind::BuiltInSm;
  std::string content_sha256;
  std::uint32_t compiled_schema_version = 0;
  std::optional<std::string> restriction;

  bool operator==(const ArtifactModel&) const = default;
};
const RecordSpec& json_record_spec(const ArtifactModel*);

struct ConfigurationAdjustment {
  std::string path;
  std::string reason;

  bool operator==(const ConfigurationAdjustment&) const = default;
};
const RecordSpec& json_record_spec(const ConfigurationAdjustment*);

struct ArtifactConfiguration {
  std::uint32_t toml_schema_version = 0;
  std::string requested_path;
  std::string effective_path;
  std::vector<ConfigurationAdjustment> adjustments;

  bool operator==(const ArtifactConfiguration&) const = default;
};
const RecordSpec& json_record_spec(const ArtifactConfiguration*);

// ---------------------------------------------------------------------------------------------
// Processes, aliases and the runtime.

// A further public id of a process, with the legs in its own order.
struct ProcessAlias {
  std::string id;
  std::string expression;
  std::vector<std::int32_t> external_pdgs;
  // Per leg of the owning process, in its order: that leg's position in the alias's order.
  std::vector<std::uint64_t> external_permutation;

  bool operator==(const ProcessAlias&) const = default;
};
const RecordSpec& json_record_spec(const ProcessAlias*);

struct ArtifactProcess {
  std::string id;
  std::string expression;
  std::string color_accuracy;  // held as text
  std::vector<std::int32_t> external_pdgs;
  std::string physics_path;
  std::vector<std::string> required_runtime_capabilities;
  std::vector<ProcessAlias> aliases;

  bool operator==(const ArtifactProcess&) const = default;
};
const RecordSpec& json_record_spec(const ArtifactProcess*);

struct ArtifactRuntime {
  std::string engine;
  std::string engine_version;
  std::string evaluator_manifest_path;
  std::vector<std::string> required_runtime_capabilities;
  std::optional<std::string> api_bundle_path;

  bool operator==(const ArtifactRuntime&) const = default;
};
const RecordSpec& json_record_spec(const ArtifactRuntime*);

// ---------------------------------------------------------------------------------------------
// Payloads.

// What a payload file is for. The position is the role's number wherever a role is stored in
// binary form; the identifiers are read from JSON.
enum class PayloadRole : std::uint8_t {
  ConfigurationRequested,  // "configuration-requested"
  ConfigurationEffective,  // "configuration-effective"
  CompiledModel,           // "compiled-model"
  RuntimePhysics,          // "runtime-physics"
  EvaluatorManifest,       // "evaluator-manifest"
  EvaluatorState,          // "evaluator-state"
  ModelParameters,         // "model-parameters"
  ValidationMomenta,       // "validation-momenta"
  StructuralSourceProof,   // "structural-source-proof"
  ApiSource,               // "api-source"
  ApiBuildFile,            // "api-build-file"
  SdkMetadata,             // "sdk-metadata"
};
const EnumSpec& json_enum_spec(const PayloadRole*);

// The name a role is shown by in messages: "CompiledModel", not "compiled-model".
std::string_view payload_role_name(PayloadRole role) noexcept;

struct Payload {
  std::string path;
  PayloadRole role = PayloadRole::ConfigurationRequested;
  std::string media_type;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  bool executable = false;
  std::optional<Target> target;
  std::optional<std::string> process_id;  // none: the payload belongs to the whole artifact

  bool operator==(const Payload&) const = default;
};
const RecordSpec& json_record_spec(const Payload*);

// ---------------------------------------------------------------------------------------------
// The manifest.

// Values "velmorra-process" (a single process) and "velmorra-process-set" (processes chosen by
// id, alias id or expression, with an optional default).
enum class ArtifactKind : std::uint8_t { Process, ProcessSet };
const EnumSpec& json_enum_spec(const ArtifactKind*);

struct ArtifactManifest {
  std::uint32_t schema_version = 0;
  ArtifactKind kind = ArtifactKind::Process;
  std::string artifact_id;
  std::string created_utc;
  Producer producer;
  ArtifactModel model;
  ArtifactConfiguration configuration;
  std::vector<ArtifactProcess> processes;
  std::optional<std::string> default_process_id;
  ArtifactRuntime runtime;
  std::vector<Payload> payloads;
  std::vector<Dependency> dependencies;
  // By name, in byte order; a name given twice keeps its last value.
  std::map<std::string, JsonValue, std::less<>> extensions;

  // Reads one manifest from a complete JSON document (only whitespace may follow it). Throws
  // the reader's JsonReadError (kind Serialization), whose message ends in
  // " at line {} column {}".
  static ArtifactManifest from_json_bytes(std::string_view bytes);

  bool operator==(const ArtifactManifest&) const = default;
};
const RecordSpec& json_record_spec(const ArtifactManifest*);

}  // namespace trindle
