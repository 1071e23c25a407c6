/*
 * Maps the JSON text of an artifact manifest onto the typed records, one static description per
 * record or enum. Reading starts in `from_json_bytes`, which hands the document to the generic
 * reader for the top record; nested members such as the producer, processes and payloads have
 * descriptions of their own here. The pointer parameters are unnamed and never read: they only let
 * overload resolution pick the description for a type. Field order and identifier order are part
 * of the format, so a reordered line changes what a document means. Nothing here judges the values
 * that were read.
 */
#include "artifact/manifest.hpp"

#include "json/record.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Versions and dependencies.

const RecordSpec& json_record_spec(const VersionSet*) {
  // Fields are listed in array-form order: a document starting [1, 2, ...] gives python_api 1 and
  // toml 2. Neighbours of the same integer type would swap silently if their lines were exchanged,
  // since either number fits either field.
  static const RecordSpec spec = make_record_spec<VersionSet>("VersionSet", kArtifactRecords, {
      field<&VersionSet::python_api>("python_api"),
      field<&VersionSet::toml>("toml"),
      field<&VersionSet::compiled_model>("compiled_model"),
      field<&VersionSet::process_artifact>("process_artifact"),
      field<&VersionSet::runtime_physics>("runtime_physics"),
      // Followed by a required field: the array form always has all seven elements.
      field<&VersionSet::quillara_serialization>("quillara_serialization", Presence::Optional),
      field<&VersionSet::c_abi>("c_abi"),
  });
  return spec;
}

// The optional fields close the list, after the required ones. Keep it so when adding a field: the
// array form goes by position, so a required field placed after them would need their slots filled
// first.
const RecordSpec& json_record_spec(const Dependency*) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; C++ makes that first initialisation safe when several threads arrive together.
  static const RecordSpec spec = make_record_spec<Dependency>("Dependency", kArtifactRecords, {
      field<&Dependency::name>("name"),
      field<&Dependency::version>("version"),
      field<&Dependency::source>("source"),
      field<&Dependency::license>("license"),
      field<&Dependency::content_sha256>("content_sha256", Presence::OptionalDefaulted),
      field<&Dependency::revision>("revision", Presence::OptionalDefaulted),
      field<&Dependency::patch_sha256>("patch_sha256", Presence::OptionalDefaulted),
  });
  return spec;
}

// ---------------------------------------------------------------------------------------------
// Producer, target, model and configuration.

const RecordSpec& json_record_spec(const Target*) {
  // `cpu_features` is taken as a plain list of strings, so an unknown or repeated feature name is
  // not rejected at this step.
  static const RecordSpec spec = make_record_spec<Target>("Target", kArtifactRecords, {
      field<&Target::triple>("triple"),
      field<&Target::cpu_features>("cpu_features"),
  });
  return spec;
}

// `versions` and `target` are records themselves, so an object or array for a producer contains
// further ones, each read by its own description above.
const RecordSpec& json_record_spec(const Producer*) {
  static const RecordSpec spec = make_record_spec<Producer>("Producer", kArtifactRecords, {
      field<&Producer::distribution>("distribution"),
      field<&Producer::version>("version"),
      field<&Producer::versions>("versions"),
      field<&Producer::target>("target"),
      field<&Producer::git_revision>("git_revision", Presence::OptionalDefaulted),
      field<&Producer::native_build_inputs_sha256>("native_build_inputs_sha256", Presence::OptionalDefaulted),
  });
  return spec;
}

const EnumSpec& json_enum_spec(const ModelSourceKind*) {
  // The identifiers are tied to the enumerators by position alone: "ufo" stands at index 2 and so
  // means `ModelSourceKind::Ufo`, whose value is 2. A new kind has to go into both lists at the
  // same place.
  static const EnumSpec spec = make_enum_spec(
      "ModelSourceKind", {"built-in-sm", "built-in-sm-heft", "ufo", "ufo-json", "compiled-model"});
  return spec;
}

const RecordSpec& json_record_spec(const ArtifactModel*) {
  // `source_kind` is read as one of the identifiers above, while `content_sha256` is read as
  // ordinary text with no check of its length or digits here.
  static const RecordSpec spec = make_record_spec<ArtifactModel>("ArtifactModel", kArtifactRecords, {
      field<&ArtifactModel::name>("name"),
      field<&ArtifactModel::source_kind>("source_kind"),
      field<&ArtifactModel::content_sha256>("content_sha256"),
      field<&ArtifactModel::compiled_schema_version>("compiled_schema_version"),
      field<&ArtifactModel::restriction>("restriction", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ConfigurationAdjustment*) {
  static const RecordSpec spec = make_record_spec<ConfigurationAdjustment>("ConfigurationAdjustment", kArtifactRecords, {
      field<&ConfigurationAdjustment::path>("path"),
      field<&ConfigurationAdjustment::reason>("reason"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ArtifactConfiguration*) {
  // Both paths are required, even when `adjustments` is an empty list.
  static const RecordSpec spec = make_record_spec<ArtifactConfiguration>("ArtifactConfiguration", kArtifactRecords, {
      field<&ArtifactConfiguration::toml_schema_version>("toml_schema_version"),
      field<&ArtifactConfiguration::requested_path>("requested_path"),
      field<&ArtifactConfiguration::effective_path>("effective_path"),
      field<&ArtifactConfiguration::adjustments>("adjustments"),
  });
  return spec;
}

// ---------------------------------------------------------------------------------------------
// Processes, aliases and the runtime.

const RecordSpec& json_record_spec(const ProcessAlias*) {
  // `external_permutation` is the one field in this file that names its element reading
  // explicitly, rather than leaving it to the member's type. A value of [1, 0, 2] says that leg 0
  // of the owning process sits at position 1 in the alias, leg 1 at position 0, and leg 2 stays
  // put.
  static const RecordSpec spec = make_record_spec<ProcessAlias>("ProcessAlias", kArtifactRecords, {
      field<&ProcessAlias::id>("id"),
      field<&ProcessAlias::expression>("expression"),
      field<&ProcessAlias::external_pdgs>("external_pdgs"),
      field<&ProcessAlias::external_permutation, ListOf<Usize>>("external_permutation"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ArtifactProcess*) {
  // `aliases` must be present even if a process has none; it is then an empty list.
  static const RecordSpec spec = make_record_spec<ArtifactProcess>("ArtifactProcess", kArtifactRecords, {
      field<&ArtifactProcess::id>("id"),
      field<&ArtifactProcess::expression>("expression"),
      field<&ArtifactProcess::color_accuracy>("color_accuracy"),
      field<&ArtifactProcess::external_pdgs>("external_pdgs"),
      field<&ArtifactProcess::physics_path>("physics_path"),
      field<&ArtifactProcess::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&ArtifactProcess::aliases>("aliases"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ArtifactRuntime*) {
  // `api_bundle_path` reads as none when left out, so callers must test it before use.
  static const RecordSpec spec = make_record_spec<ArtifactRuntime>("ArtifactRuntime", kArtifactRecords, {
      field<&ArtifactRuntime::engine>("engine"),
      field<&ArtifactRuntime::engine_version>("engine_version"),
      field<&ArtifactRuntime::evaluator_manifest_path>("evaluator_manifest_path"),
      field<&ArtifactRuntime::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&ArtifactRuntime::api_bundle_path>("api_bundle_path", Presence::OptionalDefaulted),
  });
  return spec;
}

// ---------------------------------------------------------------------------------------------
// Payloads.

const EnumSpec& json_enum_spec(const PayloadRole*) {
  // Position links each identifier to its `PayloadRole` value: "evaluator-state" is at index 5,
  // matching `EvaluatorState`. Because those numbers also stand for roles in binary form,
  // inserting a role in the middle would change the meaning of data already stored; append
  // instead, here and in the enum.
  static const EnumSpec spec = make_enum_spec("PayloadRole", {
      "configuration-requested",
      "configuration-effective",
      "compiled-model",
      "runtime-physics",
      "evaluator-manifest",
      "evaluator-state",
      "model-parameters",
      "validation-momenta",
      "structural-source-proof",
      "api-source",
      "api-build-file",
      "sdk-metadata",
  });
  return spec;
}

// Gives the enumerator spelling, which differs from the JSON identifier, so the result must not be
// written back into a manifest. The views refer to string literals and never expire.
std::string_view payload_role_name(PayloadRole role) noexcept {
  switch (role) {
    case PayloadRole::ConfigurationRequested: return "ConfigurationRequested";
    case PayloadRole::ConfigurationEffective: return "ConfigurationEffective";
    case PayloadRole::CompiledModel: return "CompiledModel";
    case PayloadRole::RuntimePhysics: return "RuntimePhysics";
    case PayloadRole::EvaluatorManifest: return "EvaluatorManifest";
    case PayloadRole::EvaluatorState: return "EvaluatorState";
    case PayloadRole::ModelParameters: return "ModelParameters";
    case PayloadRole::ValidationMomenta: return "ValidationMomenta";
    case PayloadRole::StructuralSourceProof: return "StructuralSourceProof";
    case PayloadRole::ApiSource: return "ApiSource";
    case PayloadRole::ApiBuildFile: return "ApiBuildFile";
    case PayloadRole::SdkMetadata: return "SdkMetadata";
  }
  // Reached only by a number outside the enumerators, for example one cast from stored data. The
  // function is noexcept, so it answers with a placeholder rather than throwing.
  return "?";
}

const RecordSpec& json_record_spec(const Payload*) {
  // `size_bytes` and `sha256` are the declared values; reading them does not open the file at
  // `path`. `target` is an optional nested record and `process_id` an optional string, both none
  // when left out.
  static const RecordSpec spec = make_record_spec<Payload>("Payload", kArtifactRecords, {
      field<&Payload::path>("path"),
      field<&Payload::role>("role"),
      field<&Payload::media_type>("media_type"),
      field<&Payload::size_bytes>("size_bytes"),
      field<&Payload::sha256>("sha256"),
      field<&Payload::executable>("executable"),
      field<&Payload::target>("target", Presence::OptionalDefaulted),
      field<&Payload::process_id>("process_id", Presence::OptionalDefaulted),
  });
  return spec;
}

// ---------------------------------------------------------------------------------------------
// The manifest.

const EnumSpec& json_enum_spec(const ArtifactKind*) {
  // Index 0 is `Process` and index 1 is `ProcessSet`; the wire names carry a prefix that the
  // enumerators lack.
  static const EnumSpec spec = make_enum_spec("ArtifactKind", {"velmorra-process", "velmorra-process-set"});
  return spec;
}

const RecordSpec& json_record_spec(const ArtifactManifest*) {
  // `default_process_id` may be none, yet required fields follow it, so the array form must still
  // give it a slot, as with `quillara_serialization`. Whether the ID names a listed process is not
  // looked at here.
  static const RecordSpec spec = make_record_spec<ArtifactManifest>("ArtifactManifest", kArtifactRecords, {
      field<&ArtifactManifest::schema_version>("schema_version"),
      field<&ArtifactManifest::kind>("kind"),
      field<&ArtifactManifest::artifact_id>("artifact_id"),
      field<&ArtifactManifest::created_utc>("created_utc"),
      field<&ArtifactManifest::producer>("producer"),
      field<&ArtifactManifest::model>("model"),
      field<&ArtifactManifest::configuration>("configuration"),
      field<&ArtifactManifest::processes>("processes"),
      field<&ArtifactManifest::default_process_id>("default_process_id", Presence::Optional),
      field<&ArtifactManifest::runtime>("runtime"),
      field<&ArtifactManifest::payloads>("payloads"),
      field<&ArtifactManifest::dependencies>("dependencies"),
      field<&ArtifactManifest::extensions>("extensions"),
  });
  return spec;
}

// A failure leaves by exception, so a caller never sees a half-filled manifest. The records own
// their values, so `bytes` needs to live only for the duration of the call.
ArtifactManifest ArtifactManifest::from_json_bytes(std::string_view bytes) {
  return read_json_document<ArtifactManifest>(bytes);
}

}  // namespace trindle
