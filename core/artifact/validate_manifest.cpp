/*
 * Checks a typed artifact manifest against the versions, capability names and text rules this
 * build requires, throwing a TrindleError at the first violation. validate_artifact_manifest
 * covers the whole record, while validate_artifact_records runs the producer, runtime, process and
 * payload checks alone; both go through the same helpers, so their messages and order agree. The
 * runtime record yields the set of declared capabilities, and the process pass collects the union
 * of what the processes need and compares the two. That pass also gathers process and alias ids
 * into one set, in which the default process id is then looked up.
 */
#include "artifact/validate_manifest.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "artifact/open_manifest.hpp"
#include "artifact/process_selection.hpp"
#include "artifact/target.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/text.hpp"

namespace trindle {
namespace {

// Every capability an artifact may declare: those this build executes and the retired ones.
constexpr std::array<std::string_view, 24> kKnownRuntimeCapabilities = [] {
  // The size must equal the lengths of both schema lists together: a longer total makes this
  // constant expression ill-formed, and a shorter one leaves empty entries that the lookup would
  // accept as a known name.
  std::array<std::string_view, 24> known{};
  const auto retired = std::copy(schema::kSupportedRuntimeCapabilities.begin(),
                                 schema::kSupportedRuntimeCapabilities.end(), known.begin());
  std::copy(schema::kRetiredRuntimeCapabilities.begin(), schema::kRetiredRuntimeCapabilities.end(), retired);
  return known;
}();

// The evaluator families that stay target-specific.
constexpr std::array<std::string_view, 3> kTargetSpecificFamilies = {
    "quillara.legacy-jit-container.complex-f64.v1",
    "quillara.compiled-cpp.complex-f64.v1",
    "quillara.compiled-asm.complex-f64.v1",
};

// The message in check_producer_record spells this name out, so change both together.
constexpr std::string_view kProducerDistribution = "velmorra";
constexpr std::string_view kRuntimeEngine = "trindle";
// Required of the producer's version set and again of the model record; the two checks share this
// constant so that they cannot drift apart.
constexpr std::uint32_t kCompiledModelSchema = 9;
constexpr std::uint32_t kConfigurationTomlSchema = 1;

using IdSet = std::set<std::string, std::less<>>;

// Reads exactly `count` ASCII digits from `at`, building the number from the left: "365" goes
// through 3, 36 and 365. On false, `value` may be unset or hold a partial number, so callers read
// it only after success.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, since it indexes the table. Century years are leap only when divisible
// by 400: February has 28 days in 1900 and 29 in 2000.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string decimal_list(std::span<const std::int32_t> values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}
std::string decimal_list(std::span<const std::uint64_t> values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}

// Each version must match exactly, so a newer one fails as an older one does. The row order
// decides which mismatch is reported when there are several.
void check_version_set(const VersionSet& versions) {
  const struct {
    std::string_view label;
    std::uint32_t found;
    std::uint32_t required;
  } rows[] = {
      {"python API", versions.python_api, 1},
      {"TOML", versions.toml, 1},
      {"compiled model", versions.compiled_model, kCompiledModelSchema},
      {"process artifact", versions.process_artifact, 3},
      {"runtime physics", versions.runtime_physics, 1},
      {"C ABI", versions.c_abi, 1},
  };
  for (const auto& row : rows) {
    if (row.found != row.required) {
      fail(ErrorKind::Compatibility, "artifact {} version {} is incompatible with required version {}; regenerate the artifact",
           row.label, row.found, row.required);
    }
  }
}

// `validate_capability_list` with the label made only for a failure.
template <typename Label>
IdSet checked_capability_list(std::span<const std::string> names, const Label& label) {
  // `label` is a callable run only on the failing paths, so a passing list costs no formatting.
  if (names.empty()) fail(ErrorKind::Artifact, "{} must contain at least one capability", label());
  IdSet set(names.begin(), names.end());
  if (set.size() != names.size()) fail(ErrorKind::Artifact, "{} must not contain duplicates", label());
  // Duplicates are already ruled out here, so passing this test means strictly ascending order by
  // bytes.
  if (!std::is_sorted(names.begin(), names.end())) fail(ErrorKind::Artifact, "{} must be sorted", label());
  // Unknown names are collected instead of failing at the first, so one message lists them all, in
  // set order. The views point into `set`, which outlives the call to fail.
  std::vector<std::string_view> unknown;
  for (const std::string& name : set) {
    if (std::find(kKnownRuntimeCapabilities.begin(), kKnownRuntimeCapabilities.end(), name) ==
        kKnownRuntimeCapabilities.end()) {
      unknown.push_back(name);
    }
  }
  if (!unknown.empty()) {
    fail(ErrorKind::Artifact, "{} contains unsupported capabilities: {}", label(), fmt::join(unknown, ", "));
  }
  return set;
}

// Both sets are shared by all processes of one pass: `capability_union` grows for the later
// comparison with the runtime's declaration, and `public_ids` makes ids unique across processes
// and aliases together.
void check_process(const ArtifactProcess& process, IdSet& capability_union, IdSet& public_ids) {
  validate_artifact_identifier(process.id, "process id");
  validate_normalized_relative_path(process.physics_path, "runtime physics path");
  // The result is examined only after the empty-expression and particle-count tests, so those
  // problems are reported ahead of a missing ">".
  const std::optional<ConcreteProcessExpression> parsed = parse_concrete_process_expression(process.expression);
  if (process.expression.empty() || process.external_pdgs.size() < 3) {
    fail(ErrorKind::Artifact, "process {} has an empty expression or fewer than three external particles", process.id);
  }
  if (!parsed) {
    fail(ErrorKind::Artifact, "process {} expression must contain one '>' with particles on both sides", quoted(process.id));
  }
  const std::size_t n_in = parsed->incoming.size();
  const std::size_t n_out = parsed->outgoing.size();
  if (n_in + n_out != process.external_pdgs.size()) {
    fail(ErrorKind::Artifact, "process {} expression particle count does not match external_pdgs", quoted(process.id));
  }
  if (process.color_accuracy != "lc" && process.color_accuracy != "nlc" && process.color_accuracy != "full") {
    fail(ErrorKind::Artifact, "process {} has unsupported color accuracy {}", process.id, quoted(process.color_accuracy));
  }
  const IdSet capabilities = checked_capability_list(process.required_runtime_capabilities, [&process] {
    return fmt::format("process {}.required_runtime_capabilities", quoted(process.id));
  });
  capability_union.insert(capabilities.begin(), capabilities.end());
  // Inserted before the aliases are read, so an alias that repeats its own process's id is
  // rejected too.
  if (!public_ids.insert(process.id).second) fail(ErrorKind::Artifact, "duplicate public process id {}", quoted(process.id));

  for (const ProcessAlias& alias : process.aliases) {
    validate_artifact_identifier(alias.id, "process alias id");
    if (alias.expression.empty() || public_ids.contains(alias.id)) {
      fail(ErrorKind::Artifact, "duplicate or invalid process alias id {}", quoted(alias.id));
    }
    public_ids.insert(alias.id);
    // This must come before the loops below: it guarantees one entry per external particle, each
    // in range, and they use the entries as indices without further checks.
    validate_alias_permutation(alias.external_permutation, process.external_pdgs.size(), alias.id);
    const std::optional<ConcreteProcessExpression> alias_parsed = parse_concrete_process_expression(alias.expression);
    if (!alias_parsed) {
      fail(ErrorKind::Artifact, "alias {} expression must contain one '>' with particles on both sides", quoted(alias.id));
    }
    // An entry must stay on the side its position belongs to. With two incoming and two outgoing
    // particles, [1, 0, 3, 2] passes, while [2, 1, 0, 3] fails at position 0 because 2 is an
    // outgoing index.
    bool keeps_sides = alias_parsed->incoming.size() == n_in && alias_parsed->outgoing.size() == n_out;
    for (std::size_t i = 0; keeps_sides && i < alias.external_permutation.size(); ++i) {
      keeps_sides = (i < n_in) == (alias.external_permutation[i] < n_in);
    }
    if (!keeps_sides) {
      fail(ErrorKind::Artifact, "alias {} may only permute particles within the incoming and outgoing sides",
           quoted(alias.id));
    }
    // Entry i of the permutation is the alias position that receives the process's particle i, not
    // the reverse. PDGs [2, -2, 11, -11, 22] with [0, 1, 3, 4, 2] put 11 at position 3, -11 at 4
    // and 22 at 2, giving [2, -2, 22, 11, -11].
    std::vector<std::int32_t> expected(process.external_pdgs.size());
    for (std::size_t i = 0; i < alias.external_permutation.size(); ++i) {
      expected[alias.external_permutation[i]] = process.external_pdgs[i];
    }
    if (alias.external_pdgs != expected) {
      fail(ErrorKind::Artifact, "alias {} external_pdgs {} does not match external_permutation {}; expected {}",
           quoted(alias.id), decimal_list(alias.external_pdgs), decimal_list(alias.external_permutation),
           decimal_list(expected));
    }
  }
}

void check_dependency(const Dependency& dependency, IdSet& names) {
  // The insertion stands last in the condition, so a name is recorded only once its required
  // fields are known to be non-empty; `names` carries over from one dependency to the next.
  if (dependency.name.empty() || dependency.version.empty() || dependency.source.empty() ||
      dependency.license.empty() || !names.insert(dependency.name).second) {
    fail(ErrorKind::Artifact, "invalid or duplicate dependency {}", quoted(dependency.name));
  }
  if (dependency.content_sha256) {
    check_digest_text(*dependency.content_sha256, fmt::format("dependency {} content_sha256", dependency.name));
  }
  if (dependency.patch_sha256) {
    check_digest_text(*dependency.patch_sha256, fmt::format("dependency {} patch_sha256", dependency.name));
  }
  if (dependency.revision && dependency.revision->empty()) {
    fail(ErrorKind::Artifact, "dependency {} revision must be non-empty when present", dependency.name);
  }
}

// The producer and its versions, the runtime's engine, the producer's target and every payload's.
void check_producer_record(const Producer& producer, const ArtifactRuntime& runtime, std::span<const Payload> payloads) {
  if (producer.distribution != kProducerDistribution) {
    fail(ErrorKind::Compatibility, "unsupported artifact producer {}; expected velmorra", quoted(producer.distribution));
  }
  // The producer and the engine must each match this build's version, apart from the two spellings
  // of a development suffix.
  if (!is_compatible_package_version(producer.version) || !is_compatible_package_version(runtime.engine_version)) {
    fail(ErrorKind::Compatibility, "artifact producer/runtime version {}/{} is incompatible with Trindle {}",
         producer.version, runtime.engine_version, schema::kPackageVersion);
  }
  check_version_set(producer.versions);
  if (runtime.engine != kRuntimeEngine) {
    fail(ErrorKind::Compatibility, "unsupported runtime engine {}", quoted(runtime.engine));
  }
  check_target_compatibility(producer.target, "producer");
  for (const Payload& payload : payloads) {
    // A payload without a target of its own is not compared with anything here.
    if (!payload.target) continue;
    check_payload_target(producer.target, *payload.target, payload.path);
    check_target_compatibility(*payload.target, fmt::format("payload {}", payload.path));
  }
  if (producer.git_revision && !is_lower_hex(*producer.git_revision, 40)) {
    throw TrindleError::artifact("producer.git_revision must be 40 lowercase hexadecimal characters");
  }
  if (producer.native_build_inputs_sha256) {
    check_digest_text(*producer.native_build_inputs_sha256, "producer.native_build_inputs_sha256");
  }
}

// The runtime's paths and its declared capabilities, which it returns.
IdSet check_runtime_record(const ArtifactRuntime& runtime) {
  validate_normalized_relative_path(runtime.evaluator_manifest_path, "evaluator manifest path");
  IdSet declared = validate_capability_list(runtime.required_runtime_capabilities, "runtime.required_runtime_capabilities");
  if (runtime.api_bundle_path) validate_normalized_relative_path(*runtime.api_bundle_path, "API bundle path");
  return declared;
}

// Every process with its aliases, the declared capabilities against their union, and the portable
// rule; gives the public ids.
IdSet check_process_records(std::span<const ArtifactProcess> processes, const IdSet& declared, std::string_view triple) {
  IdSet capability_union;
  IdSet public_ids;
  for (const ArtifactProcess& process : processes) check_process(process, capability_union, public_ids);
  // Equality rejects both a missing and a surplus declaration: processes needing {a, b} and {b, c}
  // require exactly {a, b, c}.
  if (declared != capability_union) {
    throw TrindleError::artifact("runtime.required_runtime_capabilities must equal the union of process capability declarations");
  }
  // Looking at `declared` alone is enough, because it has just been shown to equal the union over
  // the processes.
  check_portable_evaluator_families(triple, declared);
  return public_ids;
}

// Kept apart from the payload target checks because it runs after the process checks, so a process
// error is reported before an empty payload list.
void check_payload_list(std::span<const Payload> payloads) {
  if (payloads.empty()) throw TrindleError::artifact("artifact must declare at least one payload");
}

}  // namespace

std::span<const std::string_view> known_runtime_capabilities() { return kKnownRuntimeCapabilities; }

bool is_rfc3339_date_time(std::string_view text) {
  // The fixed part takes 19 characters and the zone at least one, so this bound also covers the
  // direct indexing below, up to text[19].
  if (text.size() < 20) return false;
  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch, so the numbers are read only when every digits call has
  // set its own.
  if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return false;
  }
  // The month range must be tested before days_in_month indexes its table. Second 60 is allowed
  // for leap seconds, whatever the hour and minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (text[at] == '.') {
    ++at;
    // Any number of fraction digits is accepted, but a "." needs at least one.
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return false;
  }
  // If the fraction runs to the end of the text, this view is empty and the result is false: a
  // zone is mandatory.
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return true;
  int zone_hour, zone_minute;
  // The length test comes first to keep the indexing in range. "+05:30" gives hour 5 and minute
  // 30; "+0530" fails on its length.
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, zone_hour) && zone[3] == ':' &&
         digits(zone, 4, 2, zone_minute) && zone_hour <= 23 && zone_minute <= 59;
}

void validate_artifact_identifier(std::string_view value, std::string_view label) {
  // Spelled out as ASCII ranges so that the locale cannot change which identifiers are valid.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  bool ok = !value.empty() && value.size() <= 255 && alnum(value[0]);
  for (std::size_t i = 1; ok && i < value.size(); ++i) {
    ok = alnum(value[i]) || std::string_view("+,-.:_~").find(value[i]) != std::string_view::npos;
  }
  if (!ok) fail(ErrorKind::Artifact, "invalid {} {}", label, quoted(value));
}

IdSet validate_capability_list(std::span<const std::string> names, std::string_view label) {
  return checked_capability_list(names, [label] { return label; });
}

void validate_alias_permutation(std::span<const std::uint64_t> permutation, std::size_t external_count,
                                std::string_view alias_id) {
  if (permutation.size() != external_count) {
    fail(ErrorKind::Artifact, "alias {} permutation has length {}, expected {}", quoted(alias_id), permutation.size(),
         external_count);
  }
  // With the length already right, entries that are in range and distinct must cover every index.
  // For four particles, [0, 2, 1, 3] passes and [0, 2, 2, 3] stops at the second 2. The range test
  // precedes seen[value] because that access is unchecked.
  std::vector<bool> seen(external_count, false);
  for (const std::uint64_t value : permutation) {
    if (value >= external_count || seen[value]) {
      fail(ErrorKind::Artifact, "alias {} permutation is not a complete zero-based permutation", quoted(alias_id));
    }
    seen[value] = true;
  }
}

std::string normalize_package_version(std::string_view version) {
  std::string out;
  out.reserve(version.size());
  std::size_t at = 0;
  while (at < version.size()) {
    // substr shortens itself near the end, so a short tail simply fails the comparison.
    // "1.2.0-dev.3" matches at index 5, resumes at the "3" and becomes "1.2.0.dev3".
    if (version.substr(at, 5) == "-dev.") {
      out += ".dev";
      at += 5;
    } else {
      out += version[at++];
    }
  }
  return out;
}

bool is_compatible_package_version(std::string_view version) {
  // Both sides are normalized, so either may use either spelling; beyond that the strings must be
  // identical, with no ordering or range of versions.
  return normalize_package_version(version) == normalize_package_version(schema::kPackageVersion);
}

void check_portable_evaluator_families(std::string_view triple, const IdSet& declared) {
  // Any other triple may declare these families.
  if (triple != kPortableTriple) return;
  for (const std::string_view family : kTargetSpecificFamilies) {
    if (declared.contains(family)) {
      throw TrindleError::compatibility(
          "portable-64le process artifacts cannot contain C++, ASM, or legacy JIT evaluators; those evaluator "
          "families remain target-specific");
    }
  }
}

void validate_artifact_manifest(const ArtifactManifest& manifest) {
  if (!is_lower_hex(manifest.artifact_id, 64)) {
    fail(ErrorKind::Artifact, "{} must be 64 lowercase hexadecimal characters", "artifact_id");
  }
  if (!is_rfc3339_date_time(manifest.created_utc)) {
    fail(ErrorKind::Artifact, "created_utc {} is not an RFC 3339 date-time", quoted(manifest.created_utc));
  }
  check_artifact_identity_extension(manifest.extensions);
  check_producer_record(manifest.producer, manifest.runtime, manifest.payloads);
  check_digest_text(manifest.model.content_sha256, "model content_sha256");
  if (manifest.model.name.empty() || (manifest.model.restriction && manifest.model.restriction->empty())) {
    throw TrindleError::artifact("model name and any model restriction must be non-empty");
  }
  if (manifest.model.compiled_schema_version != kCompiledModelSchema) {
    fail(ErrorKind::Compatibility, "compiled model schema {} is incompatible with required schema {}",
         manifest.model.compiled_schema_version, kCompiledModelSchema);
  }
  const ArtifactConfiguration& configuration = manifest.configuration;
  if (configuration.toml_schema_version != kConfigurationTomlSchema) {
    fail(ErrorKind::Compatibility, "configuration TOML schema {} is incompatible with required schema {}",
         configuration.toml_schema_version, kConfigurationTomlSchema);
  }
  validate_normalized_relative_path(configuration.requested_path, "requested configuration path");
  validate_normalized_relative_path(configuration.effective_path, "effective configuration path");
  for (std::size_t i = 0; i < configuration.adjustments.size(); ++i) {
    if (configuration.adjustments[i].path.empty() || configuration.adjustments[i].reason.empty()) {
      // The index in the message counts from zero.
      fail(ErrorKind::Artifact, "configuration adjustment {} requires non-empty path and reason", i);
    }
  }
  // Kept for the process pass below, which compares it with the union.
  const IdSet declared = check_runtime_record(manifest.runtime);
  if (manifest.processes.empty()) throw TrindleError::artifact("artifact must contain at least one process");
  if (manifest.kind == ArtifactKind::Process && manifest.processes.size() != 1) {
    throw TrindleError::artifact("velmorra-process artifacts must contain exactly one process");
  }
  const IdSet public_ids = check_process_records(manifest.processes, declared, manifest.producer.target.triple);
  // The set holds alias ids as well, so the default may name an alias. An absent default is
  // accepted.
  if (manifest.default_process_id && !public_ids.contains(*manifest.default_process_id)) {
    fail(ErrorKind::Artifact, "default process id {} does not identify a process or alias",
         quoted(*manifest.default_process_id));
  }
  check_payload_list(manifest.payloads);
  // One set for the whole loop, so a repeated name is caught wherever it appears in the list.
  IdSet dependency_names;
  for (const Dependency& dependency : manifest.dependencies) check_dependency(dependency, dependency_names);
}

void validate_artifact_records(const Producer& producer, const ArtifactRuntime& runtime,
                               std::span<const ArtifactProcess> processes, std::span<const Payload> payloads) {
  check_producer_record(producer, runtime, payloads);
  const IdSet declared = check_runtime_record(runtime);
  // The returned ids are dropped, as there is no default process id here to look up.
  check_process_records(processes, declared, producer.target.triple);
  check_payload_list(payloads);
}

}  // namespace trindle
