/*
 * Loads the side payloads of a recurrence process and refuses those that disagree with what refers
 * to them. The binary payloads follow one path: the declared record is found, its attributes are
 * compared with the reference, the bytes are read and decoded, and the decoded content is compared
 * with the reference's summary. Declaration checks come before the read, so a mismatched record
 * costs no file access. The kernel pack has no such reference, so its manifest is parsed and
 * validated instead. The remaining checks decide whether a helicity-selector companion fits its
 * process.
 */
#include "engine/recurrence/load/recurrence_payloads.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "records/process_physics.hpp"
#include "json/json_error.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch_payload.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"

namespace trindle {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Only a view: the vector must stay alive while the span is in use.
ByteSpan payload_bytes(const std::vector<std::uint8_t>& bytes) noexcept { return ByteSpan(bytes.data(), bytes.size()); }

// Every value other than `nlc` is reported as "full". The names here and in the next two functions
// are compared with the reference's text, so they must match its spelling exactly.
std::string_view color_accuracy_name(ColorContractionAccuracy accuracy) noexcept {
  return accuracy == ColorContractionAccuracy::nlc ? "nlc" : "full";
}

// There is no default label, so a compiler that checks enum switches can point out a new
// enumerator. The last case breaks out to the final return, which gives the function a result on
// every path.
std::string_view color_storage_name(ColorContractionStorage storage) noexcept {
  switch (storage) {
    case ColorContractionStorage::expanded: return "expanded";
    case ColorContractionStorage::repeated: return "repeated";
    case ColorContractionStorage::convolution_kernels: break;
  }
  return "convolution-kernels";
}

std::string_view color_factorization_name(ColorFactorizationKind kind) noexcept {
  switch (kind) {
    case ColorFactorizationKind::klein_four_walsh: return "klein-four-walsh";
    case ColorFactorizationKind::elementary_abelian_walsh: return "elementary-abelian-walsh";
    case ColorFactorizationKind::symmetric_group_fourier: break;
  }
  return "symmetric-group-fourier";
}

// Compares the decoded payload with the reference's summary. A sector counts as active when it is
// its own owner: owners {0, 0, 2, 2, 4} make sectors 0, 2 and 4 active, so the reference must
// state 3.
bool color_summary_agrees(const RecurrenceColorContraction& decoded, const RecurrenceColorContractionReference& ref) {
  std::uint64_t active_sectors = 0;
  for (std::size_t sector = 0; sector < decoded.sector_owners.size(); ++sector) {
    if (decoded.sector_owners[sector] == sector) ++active_sectors;
  }
  return ref.color_accuracy == color_accuracy_name(decoded.color_accuracy) &&
         ref.storage == color_storage_name(decoded.storage) && ref.active_sector_count == active_sectors &&
         ref.group_count == decoded.group_count && ref.sector_count == decoded.sector_count &&
         ref.component_count == decoded.component_count && ref.destination_count == decoded.destination_count &&
         ref.entry_count == decoded.entry_count && ref.includes_color_factor == decoded.includes_color_factor;
}

bool color_factorization_agrees(const std::optional<ColorFactorization>& decoded,
                                const std::optional<RecurrenceColorFactorizationReference>& ref) {
  // Two absent factorizations agree and a single absent one does not. Past this line both
  // optionals hold a value, so they can be dereferenced.
  if (!decoded || !ref) return !decoded && !ref;
  return ref->kind == color_factorization_name(decoded->kind) && ref->rank == decoded->rank &&
         ref->coset_count == decoded->coset_count;
}

}  // namespace

void check_companion_physics_coverage(const ProcessPhysics& physics) {
  if (physics.coverage.helicities != "complete" || physics.coverage.color != "contracted") {
    throw TrindleError::integrity(
        "recurrence helicity-selector companion requires complete helicity and contracted-color coverage");
  }
  for (const Helicity& helicity : physics.helicities) {
    const double expected = helicity.structural_zero ? 0.0 : 1.0;
    // Written as a negated equality, so a NaN coefficient is rejected as well. There is no
    // tolerance: an ordinary helicity with 0.5 fails, and so does a structural zero with 1.0.
    if (!(helicity.coefficient == expected)) {
      throw TrindleError::integrity(
          "recurrence helicity-selector companion requires unit physical-helicity coefficients and zero "
          "structural-zero coefficients");
    }
  }
}

void check_companion_primary_process(std::string_view primary, std::string_view companion, std::string_view bound) {
  // Two comparisons are enough, since equality of neighbouring pairs makes all three digests
  // equal.
  if (primary != companion || companion != bound) {
    throw TrindleError::integrity("recurrence helicity-selector companion is bound to a different primary process");
  }
}

RecurrenceHelicityDispatch load_selector_helicity_dispatch(const VerifiedArtifact& artifact,
                                                           const DirectRecurrencePlan& companion_plan,
                                                           const RecurrenceHelicityDispatchReference* reference) {
  if (reference == nullptr) throw TrindleError::integrity("recurrence helicity-selector plan has no exact helicity dispatch");
  const Payload& declared = find_declared_payload(artifact, reference->path);
  // The dispatch must be declared without an owning process, unlike the colour payload below,
  // which must name its process.
  const bool authenticated = declared.role == PayloadRole::EvaluatorState && declared.media_type == kOctetStream &&
                             !declared.process_id && !declared.executable &&
                             declared.size_bytes == reference->size_bytes && declared.sha256 == reference->sha256;
  if (!authenticated) throw TrindleError::integrity("recurrence helicity dispatch disagrees with its authenticated payload");
  // The raw bytes are released when the lambda returns, so the decoded dispatch must not refer
  // into them.
  RecurrenceHelicityDispatch dispatch = [&] {
    const std::vector<std::uint8_t> bytes = read_verified_payload(artifact.root, declared);
    return decode_helicity_dispatch_payload(payload_bytes(bytes));
  }();
  // The decoded content is checked against the companion plan first and then against the
  // reference, so a dispatch that fails both reports the plan's error.
  check_helicity_dispatch_against_plan(dispatch, companion_plan);
  if (digest_to_text(dispatch.runtime_layout_digest) != reference->base_runtime_layout_digest ||
      dispatch.resolved_helicity_count != reference->resolved_helicity_count) {
    throw TrindleError::integrity("decoded recurrence helicity dispatch disagrees with its bounded summary");
  }
  return dispatch;
}

RecurrenceKernelPack load_recurrence_kernel_pack(const VerifiedArtifact& artifact, std::string_view manifest_path,
                                                 std::string_view payload_root) {
  // The path is checked for confinement and encoding before it is used to look up a payload.
  require_confined_relative_path(manifest_path, "recurrence prepared kernel-pack manifest path");
  if (!is_valid_utf8(manifest_path)) throw TrindleError::security("recurrence kernel-pack manifest path is not valid UTF-8");
  const Payload& declared = find_declared_payload(artifact, manifest_path);
  if (declared.role != PayloadRole::EvaluatorManifest) {
    throw TrindleError::security("recurrence kernel-pack manifest is not an evaluator-manifest payload");
  }
  RecurrenceKernelPack pack;
  {
    // The inner block frees the file's bytes before validation begins, so the parsed manifest must
    // hold its own text.
    const std::vector<std::uint8_t> bytes = read_verified_payload(artifact.root, declared);
    // Only JSON read errors are rewrapped as Serialization; anything else thrown by the parser
    // passes through unchanged.
    try {
      pack.manifest =
          parse_prepared_kernel_pack_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const JsonReadError& error) {
      fail(ErrorKind::Serialization, "could not parse recurrence prepared kernel pack: {}", error.message());
    }
  }
  validate_prepared_kernel_pack(pack.manifest);
  // Compares the pack with the target recorded by the artifact's producer.
  check_portable_kernel_pack(pack.manifest, artifact.manifest.producer.target, "recurrence");
  // Confinement must be checked before the join: `operator/` drops the left side when the right
  // side is absolute, so "/art" joined with "/other" would give "/other".
  require_confined_relative_path(payload_root, "recurrence prepared kernel payload root");
  pack.payload_root = artifact.root / payload_root;
  return pack;
}

std::filesystem::path resolve_recipe_kernel_payload_root(const std::filesystem::path& artifact_root,
                                                         std::string_view payload_root) {
  // The same rule as for the pack's payload root: check first, then join, because an absolute path
  // would replace the artifact root.
  require_confined_relative_path(payload_root, "process-ready recurrence kernel payload root");
  return artifact_root / payload_root;
}

RecurrenceColorContraction load_recurrence_color_contraction(const VerifiedArtifact& artifact,
                                                             const std::filesystem::path& process_directory,
                                                             std::string_view process_id,
                                                             const RecurrenceColorContractionReference& reference) {
  // Both texts are named locals because `relative` is only a view and may point into them.
  const std::string root_text = artifact.root.string();
  const std::string directory_text = process_directory.string();
  const std::optional<std::string_view> relative = path_text_below(root_text, directory_text);
  if (!relative) throw TrindleError::security("recurrence process root escapes the artifact");
  // Declared paths are relative to the artifact root, while the reference's path is relative to
  // the process directory. With root "/art", directory "/art/processes/p1" and reference
  // "color.bin", the lookup uses "processes/p1/color.bin". When the directory is the root itself,
  // `relative` is empty and no leading slash is added.
  const std::string path = relative->empty() ? reference.path : std::string(*relative) + "/" + reference.path;
  if (!is_valid_utf8(path)) throw TrindleError::security("recurrence color payload path is not UTF-8");
  const Payload& declared = find_declared_payload(artifact, path);
  // The owner's presence is tested before it is dereferenced, so a payload without an owning
  // process fails the check.
  const bool authenticated = declared.role == PayloadRole::EvaluatorState && declared.media_type == kOctetStream &&
                             declared.process_id && *declared.process_id == process_id &&
                             declared.size_bytes == reference.size_bytes && declared.sha256 == reference.sha256;
  if (!authenticated) throw TrindleError::integrity("recurrence color-contraction payload disagrees with execution.json");
  RecurrenceColorContraction decoded = [&] {
    const std::vector<std::uint8_t> bytes = read_verified_payload(artifact.root, declared);
    // The read has checked the bytes against the declared digest, which is their semantic digest.
    const std::string& digest = declared.sha256;
    // Refused before the comparison, so a reference carrying the same zeros cannot make such a
    // digest pass.
    if (std::all_of(digest.begin(), digest.end(), [](char c) { return c == '0'; })) {
      throw TrindleError::integrity("recurrence color-contraction payload has an invalid semantic digest");
    }
    // The reference records a file digest and a semantic digest. The declared digest already
    // matched the first, so this makes all three equal.
    if (digest != reference.semantic_digest) {
      throw TrindleError::integrity("recurrence color-contraction payload digest is inconsistent");
    }
    return decode_color_contraction_payload(payload_bytes(bytes));
  }();
  // The summary can only be compared after decoding, since its counts come from the decoded
  // content rather than from the declared record.
  if (!color_summary_agrees(decoded, reference)) {
    throw TrindleError::integrity("recurrence color-contraction payload disagrees with its bounded summary");
  }
  if (!color_factorization_agrees(decoded.factorization, reference.factorization)) {
    throw TrindleError::integrity("recurrence color-contraction factorization disagrees with its bounded summary");
  }
  return decoded;
}

std::optional<RecurrenceColorContraction> load_optional_recurrence_color_contraction(
    const VerifiedArtifact& artifact, const std::filesystem::path& process_directory, std::string_view process_id,
    const std::optional<RecurrenceColorContractionReference>& reference) {
  // A missing reference is a normal case: nothing is looked up or read, and no error is raised.
  if (!reference) return std::nullopt;
  return load_recurrence_color_contraction(artifact, process_directory, process_id, *reference);
}

}  // namespace trindle
