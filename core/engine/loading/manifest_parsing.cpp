/*
 * Turns the bytes of an execution manifest into the typed manifest of its kind. A header of schema
 * version and kind is read first and picks the route, and the route's own reader then goes over
 * the same bytes from the start. Compiled and on-the-fly manifests get their schema check here,
 * and on-the-fly ones are also matched with the outer process and their declared capabilities; the
 * eager and recurrence readers are given the outer process instead. JSON failures in the header,
 * compiled and on-the-fly reads become errors that say which manifest could not be read.
 */
#include "engine/loading/manifest_parsing.hpp"

#include <algorithm>
#include <memory>

#include "artifact/manifest.hpp"
#include "common/bytes.hpp"
#include "common/text.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/execution_manifest.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// The callback captures nothing and gets its target as an untyped pointer, so the cast inside must
// name the type of the object passed last. The manifest is already owned here, so a failed read
// releases the partly filled record.
std::unique_ptr<ExecutionManifest> read_compiled_manifest(std::span<const std::uint8_t> bytes,
                                                          std::string_view manifest_path) {
  auto manifest = std::make_unique<ExecutionManifest>();
  try {
    read_json_document_with(
        as_text(bytes),
        [](JsonTextReader& reader, void* target) {
          RecordCodec<ExecutionManifest>::read(reader, *static_cast<ExecutionManifest*>(target));
        },
        manifest.get());
  } catch (const JsonReadError& error) {
    throw explain_execution_manifest_error(manifest_path, error);
  }
  return manifest;
}

// The version is checked before the body is read, so a manifest of an old schema is reported as
// such and not as one with missing fields. The outer process is not a parameter: a compiled
// manifest is not matched with it on this route.
ParsedExecutionManifest parse_compiled_route(const ExecutionManifestHeader& header, std::span<const std::uint8_t> bytes,
                                             std::string_view manifest_path) {
  check_evaluator_schema_version(header.schema_version);
  return read_compiled_manifest(bytes, manifest_path);
}

// Both ranges are given with their ends, so lists of different length do not match. Order counts:
// {2, -2} is not {-2, 2}.
bool matches_outer_process(const ExecutionManifestIdentity& identity, const ArtifactProcess& outer) {
  return identity.process == outer.expression && identity.key == outer.id &&
         identity.color_accuracy == outer.color_accuracy &&
         std::equal(identity.external_pdg_order.begin(), identity.external_pdg_order.end(),
                    outer.external_pdgs.begin(), outer.external_pdgs.end());
}

// Checks run from the general to the particular, and the first failure decides the error: reading,
// schema and kind, identity, capabilities, kernel-pack paths, sizes, then the sections.
ParsedExecutionManifest parse_on_the_fly_route(std::span<const std::uint8_t> bytes, const ArtifactProcess& outer,
                                               OnTheFlyKindLoader& loader) {
  std::unique_ptr<OnTheFlyKindManifest> manifest;
  try {
    manifest = loader.parse(bytes);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse on-the-fly execution manifest: {}", error.message());
  }
  TRINDLE_INVARIANT(manifest != nullptr, "on-the-fly manifest reader result");
  // The dispatch looks at the kind alone, so this is where the schema version of this route is
  // tested. The kind is tested again on the manifest as read whole, since the dispatch relied on a
  // separate read of the header.
  if (manifest->schema_version() != kEvaluatorSchemaVersion || manifest->kind() != kOnTheFlyManifestKind) {
    fail(ErrorKind::Compatibility, "unsupported on-the-fly execution kind {} schema {}; regenerate the artifact",
         trindle::quoted(manifest->kind()), manifest->schema_version());
  }
  const ExecutionManifestIdentity identity = manifest->identity();
  if (!matches_outer_process(identity, outer)) {
    fail(ErrorKind::Integrity, "on-the-fly execution manifest does not match outer process {}", trindle::quoted(outer.id));
  }

  // Builds the exact set the manifest must declare: the base capability, one for the colour
  // accuracy and one more for the FFT provenance. With "nlc" and that provenance it is the base,
  // contracted-color and symmetric-group-fft; with "lc" and none, the base and lc-color.
  CapabilitySet expected = {"trindle.on-the-fly.complex-f64.v1"};
  if (identity.color_accuracy == "lc") {
    expected.emplace("trindle.on-the-fly.lc-color.v1");
  } else if (identity.color_accuracy == "nlc" || identity.color_accuracy == "full") {
    expected.emplace("trindle.on-the-fly.contracted-color.v1");
  } else {
    fail(ErrorKind::Compatibility, "unsupported on-the-fly color accuracy {}", trindle::quoted(identity.color_accuracy));
  }
  if (manifest->symmetric_group_fft_provenance()) expected.emplace("trindle.color-contraction.symmetric-group-fft.v1");
  const std::span<const std::string> required = identity.required_runtime_capabilities;
  const CapabilitySet declared(required.begin(), required.end());
  // A set drops repeats, so the sizes are compared as well: a list {a, b, b} yields a set of 2
  // against 3 entries and is refused. The order of the list does not matter.
  if (declared.size() != required.size() || declared != expected) {
    const std::vector<std::string> items(expected.begin(), expected.end());
    fail(ErrorKind::Integrity, "on-the-fly execution must require exactly {}", quoted_set(items));
  }

  // The paths are compared as text, so another spelling of the same place, such as
  // "./model/eager-kernels", is refused.
  if (manifest->kernel_pack_manifest_path() != "model/eager-kernel-pack.json" ||
      manifest->kernel_pack_payload_root() != "model/eager-kernels") {
    throw TrindleError::security("on-the-fly prepared-kernel paths are not canonical");
  }
  if (manifest->point_tile_size() == 0) throw TrindleError::artifact("on-the-fly point_tile_size must be positive");
  if (manifest->query_construction_threads() == 0) {
    throw TrindleError::artifact("on-the-fly query_construction_threads must be positive");
  }
  // Called last, so the kind's own checks see a manifest whose identity, capabilities and paths
  // have already been accepted.
  manifest->validate_sections();
  return manifest;
}

}  // namespace

// Both fields may be absent: the header then reads without error and keeps its default values, and
// the later checks of version and kind decide. The unnamed pointer parameter only selects the
// overload.
const RecordSpec& json_record_spec(const ExecutionManifestHeader*) {
  using R = ExecutionManifestHeader;
  static const RecordSpec spec = make_record_spec<R>("ExecutionManifestHeader", kHeaderRecords, {
      field<&R::schema_version>("schema_version", Presence::Defaulted),
      field<&R::kind>("kind", Presence::Defaulted),
  });
  return spec;
}

// Of the four fields only the capability list is marked as one that may be left out.
const RecordSpec& json_record_spec(const ExecutionSetManifest*) {
  using R = ExecutionSetManifest;
  static const RecordSpec spec = make_record_spec<R>("ExecutionSetManifest", kManifestRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::kind>("kind"),
      field<&R::required_runtime_capabilities>("required_runtime_capabilities", Presence::Defaulted),
      field<&R::processes>("processes"),
  });
  return spec;
}

ExecutionManifestHeader ExecutionManifestHeader::deserialize(std::string_view bytes) {
  return read_json_document<ExecutionManifestHeader>(bytes);
}

ExecutionSetManifest ExecutionSetManifest::deserialize(std::string_view bytes) {
  return read_json_document<ExecutionSetManifest>(bytes);
}

// Recognises manifests of an earlier form by searching the reader's message for its missing-field
// text, so it depends on msg_missing_field wording both sides alike. A missing "source_ir" becomes
// a Compatibility error that asks for regeneration; a plain syntax error stays a Serialization
// error with its text kept. The error is returned, and the caller throws it.
TrindleError explain_execution_manifest_error(std::string_view manifest_path, const TrindleError& error) {
  const std::string& text = error.message();
  const std::string path = trindle::quoted(manifest_path);
  for (const std::string_view field : {"source_ir", "applied_crossing", "source_basis"}) {
    if (text.find(msg_missing_field(field)) != std::string::npos) {
      return make_error(ErrorKind::Compatibility,
                        "schema-v3 evaluator manifest {} predates typed source metadata; regenerate the artifact with "
                        "`velmorra generate`",
                        path);
    }
  }
  if (text.find(msg_missing_field("contraction_ir")) != std::string::npos) {
    return make_error(ErrorKind::Compatibility,
                      "schema-v3 evaluator manifest {} predates typed amplitude-contraction metadata; regenerate the "
                      "artifact with `velmorra generate`",
                      path);
  }
  return make_error(ErrorKind::Serialization, "could not parse schema-v3 evaluator manifest {}: {}", path, text);
}

ExecutionManifestHeader read_execution_manifest_header(std::span<const std::uint8_t> bytes,
                                                       std::string_view manifest_path) {
  try {
    return ExecutionManifestHeader::deserialize(as_text(bytes));
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse evaluator manifest {}: {}", trindle::quoted(manifest_path), error.message());
  }
}

// Versions 1 and 2 get a message that asks for regeneration; any other number but the supported
// one gets the general message, which names the version required.
void check_evaluator_schema_version(std::uint32_t version) {
  if (version == 1 || version == 2) {
    fail(ErrorKind::Compatibility,
         "internal evaluator schema v{} is unsupported and unsafe to migrate; regenerate the artifact with `velmorra "
         "generate`",
         version);
  }
  if (version != kEvaluatorSchemaVersion) {
    fail(ErrorKind::Compatibility, "unsupported internal evaluator schema {}; this runtime requires schema v{}", version,
         kEvaluatorSchemaVersion);
  }
}

// Takes the header from the first two members alone, in either order, and leaves the rest unread.
// An object that starts with "kind" and "schema_version" gives a header; one with another key
// before both are seen gives none. None is not a verdict on the document, only a sign that the
// full header read must decide.
std::optional<ExecutionManifestHeader> peek_execution_manifest_header(std::span<const std::uint8_t> bytes) {
  JsonTextReader reader(as_text(bytes));
  if (reader.peek() != '{') return std::nullopt;
  ExecutionManifestHeader header;
  bool schema_seen = false;
  bool kind_seen = false;
  try {
    reader.begin_object();
    std::string_view key;
    std::size_t key_offset = 0;
    for (bool first = true; !(schema_seen && kind_seen); first = false) {
      // An object that ends too early also gives none, although both fields may be absent;
      // applying the defaults is left to the full read.
      if (!reader.next_key(first, key, key_offset)) return std::nullopt;
      // The flags also catch repeats: a second "schema_version" before any "kind" matches neither
      // branch and ends the peek, so the full reader deals with the duplicate.
      if (key == "schema_version" && !schema_seen) {
        schema_seen = true;
        DefaultCodec<std::uint32_t>::read(reader, header.schema_version);
      } else if (key == "kind" && !kind_seen) {
        kind_seen = true;
        Text::read(reader, header.kind);
      } else {
        return std::nullopt;
      }
    }
  } catch (const JsonReadError&) {
    return std::nullopt;  // the full header read reports it
  }
  return header;
}

ParsedExecutionManifest parse_execution_manifest(std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                                 const ArtifactProcess& outer, const KindLoaders& loaders) {
  return with_execution_manifest_header(bytes, manifest_path, [&](const ExecutionManifestHeader& header) {
    return parse_execution_manifest(header, bytes, manifest_path, outer, loaders);
  });
}

// Routes on header.kind only, so the header must have been read from these same bytes. A kind
// without a loader is refused before its body is read. The compiled branch needs no loader to
// parse, so a missing one is not noticed here.
ParsedExecutionManifest parse_execution_manifest(const ExecutionManifestHeader& header,
                                                 std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                                 const ArtifactProcess& outer, const KindLoaders& loaders) {
  if (header.kind == kCompiledManifestKind) return parse_compiled_route(header, bytes, manifest_path);
  if (header.kind == kEagerManifestKind) {
    if (loaders.eager == nullptr) refuse_unbuilt_kind(ExecutionKind::Eager);
    std::unique_ptr<EagerKindManifest> manifest = loaders.eager->parse(bytes, outer);
    // A reader reports bad input by throwing, so a null result is treated as a broken reader and
    // not as a faulty manifest.
    TRINDLE_INVARIANT(manifest != nullptr, "eager manifest reader result");
    return manifest;
  }
  if (header.kind == kRecurrenceManifestKind) {
    if (loaders.recurrence == nullptr) refuse_unbuilt_kind(ExecutionKind::Recurrence);
    std::unique_ptr<RecurrenceKindManifest> manifest = loaders.recurrence->parse(bytes, manifest_path, outer);
    TRINDLE_INVARIANT(manifest != nullptr, "recurrence manifest reader result");
    return manifest;
  }
  if (header.kind == kOnTheFlyManifestKind) {
    if (loaders.on_the_fly == nullptr) refuse_unbuilt_kind(ExecutionKind::OnTheFly);
    return parse_on_the_fly_route(bytes, outer, *loaders.on_the_fly);
  }
  fail(ErrorKind::Compatibility, "unsupported internal evaluator manifest kind {}", trindle::quoted(header.kind));
}

}  // namespace trindle
