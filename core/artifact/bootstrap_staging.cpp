/*
 * Checks the records carried by a recurrence bootstrap image, builds a one-process manifest from
 * such records, and derives a payload identity from an inventory. The builder validates nothing
 * itself, so the record checks are separate calls. The identity is a SHA-256 over canonical JSON
 * text, which makes key order and punctuation part of the result. Two functions read the file
 * system: one resolves a staging root, the other looks through the process directories for a
 * single default image, inspecting entries with lstat so that links show up as links.
 */
#include "artifact/bootstrap_staging.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>

#include <fmt/format.h>

#include "artifact/process_selection.hpp"
#include "artifact/target.hpp"
#include "artifact/text_rules.hpp"
#include "artifact/validate_manifest.hpp"
#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

const std::string kZeroDigest(64, '0');

// The roles whose payloads make up an artifact's runtime-payload identity, with their names as
// "artifact.json" writes them.
std::optional<std::string_view> identity_role_name(PayloadRole role) {
  // A role that falls to the default is left out of the identity, so naming another role here
  // changes the digest of inventories that hold it.
  switch (role) {
    case PayloadRole::CompiledModel: return "compiled-model";
    case PayloadRole::RuntimePhysics: return "runtime-physics";
    case PayloadRole::EvaluatorManifest: return "evaluator-manifest";
    case PayloadRole::EvaluatorState: return "evaluator-state";
    case PayloadRole::ModelParameters: return "model-parameters";
    default: return std::nullopt;
  }
}

// Writes one payload as a JSON object with its keys in ascending order. The text gets hashed, so a
// reordered key or an added space gives the same payload another identity.
void write_payload_identity(std::string& out, const Payload& payload, std::string_view role) {
  out += "{\"executable\":";
  out += payload.executable ? "true" : "false";
  out += ",\"media_type\":";
  canonical_json_write_string(payload.media_type, out);
  out += ",\"path\":";
  canonical_json_write_string(payload.path, out);
  // An absent process id is omitted rather than written as null; the target below follows the same
  // rule.
  if (payload.process_id) {
    out += ",\"process_id\":";
    canonical_json_write_string(*payload.process_id, out);
  }
  out += ",\"role\":";
  canonical_json_write_string(role, out);
  out += ",\"sha256\":";
  canonical_json_write_string(payload.sha256, out);
  out += ",\"size_bytes\":";
  out += std::to_string(payload.size_bytes);
  if (payload.target) {
    out += ",\"target\":{\"cpu_features\":[";
    // Features keep their inventory order, so the same features listed in another order give
    // another digest.
    for (std::size_t i = 0; i < payload.target->cpu_features.size(); ++i) {
      if (i > 0) out += ',';
      canonical_json_write_string(payload.target->cpu_features[i], out);
    }
    out += "],\"triple\":";
    canonical_json_write_string(payload.target->triple, out);
    out += '}';
  }
  out += '}';
}

// The current errno's text, taken before anything else can change errno.
std::string last_os_error() { return os_error_text(errno); }

}  // namespace

// Moves its arguments into the manifest unchecked. The versions 3, 9 and 1 set below agree with
// the process artifact, compiled model and TOML versions that check_bootstrap_producer_runtime
// demands, so they need to change together.
ArtifactManifest build_bootstrap_artifact_manifest(std::string artifact_id, Producer producer, ArtifactRuntime runtime,
                                                   ArtifactProcess process, std::vector<Payload> payloads) {
  ArtifactManifest manifest;
  manifest.schema_version = 3;
  manifest.kind = ArtifactKind::Process;
  manifest.artifact_id = std::move(artifact_id);
  manifest.created_utc = "1970-01-01T00:00:00Z";
  manifest.producer = std::move(producer);
  manifest.model.name = "recurrence-bootstrap";
  manifest.model.source_kind = ModelSourceKind::CompiledModel;
  manifest.model.content_sha256 = kZeroDigest;
  manifest.model.compiled_schema_version = 9;
  manifest.model.restriction = std::nullopt;
  manifest.configuration.toml_schema_version = 1;
  manifest.configuration.requested_path = "config/requested.toml";
  manifest.configuration.effective_path = "config/effective.toml";
  // The id has to be copied before the next statement moves the process away.
  manifest.default_process_id = process.id;
  manifest.processes.push_back(std::move(process));
  manifest.runtime = std::move(runtime);
  manifest.payloads = std::move(payloads);
  return manifest;
}

void check_bootstrap_producer_runtime(const Producer& producer, const ArtifactRuntime& runtime) {
  // The engine version must equal the producer's text for text, so the package compatibility test
  // on one of them settles both.
  if (producer.distribution != "velmorra" || runtime.engine != "trindle" || runtime.engine_version != producer.version ||
      !is_compatible_package_version(producer.version)) {
    fail(ErrorKind::Compatibility, "recurrence bootstrap producer/runtime {}/{}/{} is incompatible with Trindle {}",
         producer.distribution, producer.version, runtime.engine_version, schema::kPackageVersion);
  }
  const VersionSet& v = producer.versions;
  // Versions are compared for equality, not as minimums: compiled model 10 is refused just as 8
  // is. The first differing row names the error.
  const struct {
    std::string_view label;
    std::uint32_t found;
    std::uint32_t required;
  } rows[] = {
      {"python API", v.python_api, 1},        {"TOML", v.toml, 1},
      {"compiled model", v.compiled_model, 9}, {"process artifact", v.process_artifact, 3},
      {"runtime physics", v.runtime_physics, 1}, {"C ABI", v.c_abi, 1},
  };
  for (const auto& row : rows) {
    if (row.found != row.required) {
      fail(ErrorKind::Compatibility, "recurrence bootstrap {} version {} is incompatible with {}", row.label, row.found,
           row.required);
    }
  }
  // Both build identities may be absent, but a present revision must be 40 lowercase hexadecimal
  // characters, so an abbreviated one fails.
  if (producer.git_revision && !is_lower_hex(*producer.git_revision, 40)) {
    throw TrindleError::artifact("recurrence bootstrap producer git revision is not canonical");
  }
  if (producer.native_build_inputs_sha256) {
    check_digest_text(*producer.native_build_inputs_sha256, "recurrence bootstrap native build identity");
  }
  validate_normalized_relative_path(runtime.evaluator_manifest_path, "recurrence bootstrap evaluator manifest path");
  if (runtime.api_bundle_path) {
    validate_normalized_relative_path(*runtime.api_bundle_path, "recurrence bootstrap API bundle path");
  }
  const auto capabilities =
      validate_capability_list(runtime.required_runtime_capabilities, "recurrence bootstrap runtime capabilities");
  check_target_compatibility(producer.target, "recurrence bootstrap producer");
  check_portable_evaluator_families(producer.target.triple, capabilities);
}

void check_bootstrap_process(const ArtifactProcess& process) {
  validate_artifact_identifier(process.id, "recurrence bootstrap process id");
  if (process.expression.empty() || process.external_pdgs.size() < 3 ||
      (process.color_accuracy != "lc" && process.color_accuracy != "nlc" && process.color_accuracy != "full")) {
    fail(ErrorKind::Artifact, "recurrence bootstrap process {} has invalid public metadata", quoted(process.id));
  }
  // The path is derived from the id, which was validated above because it becomes a directory name
  // here: id ee_mumu allows processes/ee_mumu/physics.json and nothing else.
  const std::string expected_physics = fmt::format("processes/{}/physics.json", process.id);
  if (process.physics_path != expected_physics) {
    fail(ErrorKind::Security, "recurrence bootstrap process {} physics path must be {}", quoted(process.id),
         quoted(expected_physics));
  }
  validate_capability_list(process.required_runtime_capabilities, "recurrence bootstrap process capabilities");

  // Process selection matches expressions by their tokens: a concrete expression must name as many
  // particles as the process has legs.
  const std::optional<ConcreteProcessExpression> parsed = parse_concrete_process_expression(process.expression);
  if (parsed && parsed->incoming.size() + parsed->outgoing.size() != process.external_pdgs.size()) {
    fail(ErrorKind::Artifact, "recurrence bootstrap process {} expression particle count does not match external_pdgs",
         quoted(process.id));
  }
  // Without aliases an expression that does not parse is accepted. Aliases need the parse, because
  // the number of incoming legs comes from it.
  if (process.aliases.empty()) return;
  if (!parsed) fail(ErrorKind::Artifact, "recurrence bootstrap process expression {} is invalid", quoted(process.expression));
  const std::size_t n_in = parsed->incoming.size();

  std::set<std::string_view> alias_ids;
  for (const ProcessAlias& alias : process.aliases) {
    validate_artifact_identifier(alias.id, "recurrence bootstrap alias id");
    // The insert doubles as the duplicate test, failing when an earlier alias has the same id. The
    // set holds views into process.aliases, which stays unchanged during the loop.
    if (alias.id == process.id || !alias_ids.insert(alias.id).second || alias.expression.empty() ||
        alias.external_pdgs.size() != process.external_pdgs.size()) {
      fail(ErrorKind::Artifact, "recurrence bootstrap alias {} is invalid", quoted(alias.id));
    }
    // Must stay ahead of the loops below, which use the entries as indexes without a bounds check
    // of their own.
    validate_alias_permutation(alias.external_permutation, process.external_pdgs.size(), alias.id);
    for (std::size_t i = 0; i < alias.external_permutation.size(); ++i) {
      // Legs may be reordered within a side but not across. With two incoming legs, permutation 1,
      // 0, 2 passes, while 0, 2, 1 fails at i = 1, where 1 < 2 holds and 2 < 2 does not.
      if ((i < n_in) != (alias.external_permutation[i] < n_in)) {
        fail(ErrorKind::Artifact, "recurrence bootstrap alias {} crosses process sides", quoted(alias.id));
      }
    }
    // Selection through an alias hands out its codes as the caller's leg order.
    for (std::size_t i = 0; i < alias.external_permutation.size(); ++i) {
      // Entry i is the alias position of process leg i. For process codes 11, -11, 22 and
      // permutation 1, 0, 2 the alias must list -11, 11, 22: at i = 0 its code at position 1,
      // which is 11, meets process code 11.
      if (alias.external_pdgs[alias.external_permutation[i]] != process.external_pdgs[i]) {
        fail(ErrorKind::Artifact, "recurrence bootstrap alias {} external_pdgs do not match its permutation",
             quoted(alias.id));
      }
    }
  }
}

std::string recurrence_artifact_identity_text(std::span<const Payload> payloads) {
  std::string out;
  std::uint64_t reserve = 0;
  // The 256 bytes per payload are an estimate, not a limit: ten payloads reserve 2560 bytes, and
  // the string can still grow.
  if (!checked_mul(payloads.size(), 256, reserve)) {
    throw TrindleError::artifact("could not allocate recurrence artifact identity buffer: size overflows usize");
  }
  try {
    out.reserve(reserve);
  } catch (const std::exception& error) {
    fail(ErrorKind::Artifact, "could not allocate recurrence artifact identity buffer: {}", error.what());
  }
  out += R"({"kind":"velmorra-runtime-payload-identity","payloads":[)";
  const Payload* previous = nullptr;
  for (const Payload& payload : payloads) {
    const std::optional<std::string_view> role = identity_role_name(payload.role);
    if (!role) continue;
    if (previous != nullptr) {
      // Input out of order is refused rather than sorted, and strict order also rules out a
      // repeated path. Payloads skipped for their role take no part in the comparison.
      if (!(previous->path < payload.path)) {
        throw TrindleError::integrity("recurrence bootstrap payload inventory must be strictly path-sorted");
      }
      out += ',';
    }
    write_payload_identity(out, payload, *role);
    previous = &payload;
  }
  out += "],\"schema_version\":1}\n";
  return out;
}

// The hash covers the closing line feed too; hashing the JSON without it gives a different digest.
std::string recurrence_artifact_identity_digest(std::span<const Payload> payloads) {
  return digest_to_text(sha256(recurrence_artifact_identity_text(payloads)));
}

std::filesystem::path resolve_bootstrap_staging_directory(const std::string& staged_root) {
  std::filesystem::path root;
  {
    std::string error;
    // realpath takes a C string, so a name with a NUL byte would be cut there and a different path
    // resolved.
    if (staged_root.find('\0') != std::string::npos) {
      error = "file name contained an unexpected NUL byte";
    } else if (char* resolved = ::realpath(staged_root.c_str(), nullptr)) {
      root = resolved;
      std::free(resolved);
    } else {
      error = os_error_text(errno);
    }
    if (!error.empty()) {
      fail(ErrorKind::Artifact, "could not resolve recurrence bootstrap staging root {}: {}", staged_root, error);
    }
  }
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fail(ErrorKind::Artifact, "recurrence bootstrap staging root {} is not a directory", display_path(root));
  }
  return root;
}

// Goes through the whole directory instead of stopping at the first image, so that a second one is
// reported and the choice does not depend on the order of readdir.
std::optional<std::string> discover_default_recurrence_bootstrap(const std::filesystem::path& artifact_root) {
  const std::filesystem::path process_root = artifact_root / "processes";
  struct stat info {};
  if (::lstat(process_root.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    const std::string error = last_os_error();
    fail(ErrorKind::Artifact, "could not inspect recurrence process root {}: {}", display_path(process_root), error);
  }
  if (!S_ISDIR(info.st_mode)) {
    fail(ErrorKind::Security, "recurrence process root {} must be a regular non-symlink directory",
         display_path(process_root));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(process_root.c_str()), ::closedir);
  if (!listing) {
    const std::string error = last_os_error();
    fail(ErrorKind::Artifact, "could not enumerate recurrence process root {}: {}", display_path(process_root), error);
  }
  std::optional<std::string> found;
  while (true) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // errno is cleared before the call to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) {
        const std::string error = last_os_error();
        fail(ErrorKind::Artifact, "could not enumerate recurrence process root {}: {}", display_path(process_root), error);
      }
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    // The validator reports by throwing; here that just means the entry cannot be a process
    // directory and is passed over.
    try {
      validate_artifact_identifier(name, "recurrence process directory");
    } catch (const TrindleError&) {
      continue;
    }
    const std::filesystem::path directory = process_root / name;
    struct stat entry_info {};
    if (::lstat(directory.c_str(), &entry_info) != 0) {
      const std::string error = last_os_error();
      fail(ErrorKind::Artifact, "could not inspect recurrence process directory {}: {}", display_path(directory), error);
    }
    // Has to come before the directory test, which would silently skip a link instead of refusing
    // it.
    if (S_ISLNK(entry_info.st_mode)) {
      fail(ErrorKind::Security, "recurrence process directory {} must not be a symlink", display_path(directory));
    }
    if (!S_ISDIR(entry_info.st_mode)) continue;
    const std::filesystem::path candidate = directory / kRecurrenceBootstrapFileName;
    struct stat candidate_info {};
    if (::lstat(candidate.c_str(), &candidate_info) != 0) {
      if (errno == ENOENT) continue;
      const std::string error = last_os_error();
      fail(ErrorKind::Artifact, "could not inspect recurrence bootstrap {}: {}", display_path(candidate), error);
    }
    if (!S_ISREG(candidate_info.st_mode)) {
      fail(ErrorKind::Security, "recurrence bootstrap {} must be a regular non-symlink file", display_path(candidate));
    }
    if (found) throw TrindleError::integrity("default recurrence bootstrap selection is ambiguous");
    found = name;
  }
  return found;
}

}  // namespace trindle
