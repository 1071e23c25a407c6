/*
 * Wraps a bootstrap body in a fixed header with a digest, and unwraps it again with checks at each
 * layer. Encoding measures the body, allocates once, writes the body behind a placeholder header,
 * decodes it as a trial and then fills in the header. Reading goes from the outside in: header,
 * length, digest, body, physics, and last the agreement of physics and recipe with the process
 * record. Both directions use the same body budget, so what the encoder accepts also fits the
 * reader's decoder.
 */
#include "recurrence/bootstrap/bootstrap_image.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/try_reserve.hpp"
#include "compact/record.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/compact_physics_binary.hpp"
#include "recurrence/bootstrap/compact_physics_records.hpp"

namespace trindle {
namespace {

// Names the format in error messages; the file itself is recognised by its magic.
constexpr std::string_view kImageSchema = schema::kRecurrenceBootstrapImageSchema;
// Versions the record layout inside the body, separately from kRecurrenceBootstrapVersion, which
// covers the header.
constexpr std::uint16_t kBodySchemaVersion = 1;
// The recipe must carry these two paths character for character; check_process_ready_recipe does
// not normalise them.
constexpr std::string_view kCanonicalPackManifest = "model/eager-kernel-pack.json";
constexpr std::string_view kCanonicalPackPayloadRoot = "model/eager-kernels";

// The spellings must match the text in ArtifactProcess::color_accuracy, because the physics check
// compares the two as strings.
std::string_view color_accuracy_text(ColorAccuracy accuracy) noexcept {
  switch (accuracy) {
    case ColorAccuracy::Lc: return "lc";
    case ColorAccuracy::Nlc: return "nlc";
    case ColorAccuracy::Full: return "full";
  }
  return {};
}

// Stateless adapter that puts the free functions behind the abstract interface, so one shared
// instance serves all callers.
class BuiltRecurrenceBootstrapDecoder final : public RecurrenceBootstrapDecoder {
 public:
  LoadedRecurrenceBootstrap decode_recurrence_bootstrap_image(std::span<const std::uint8_t> file) const override {
    return read_recurrence_bootstrap_image(file);
  }
  ProcessPhysics decode_compact_recurrence_physics_body(std::span<const std::uint8_t> body) const override {
    // The trindle:: qualifier is needed because the member function of the same name hides the
    // free one. The body is passed without the compact binary's header, and extensions are
    // restored from their compact form before returning.
    return restore_compact_physics_extensions(trindle::decode_compact_recurrence_physics_body(body).record);
  }
};

}  // namespace

std::vector<std::uint8_t> encode_recurrence_bootstrap_image(const RecurrenceBootstrapImage& image) {
  // Measuring first lets an oversized body be refused before any buffer is allocated for it.
  const std::uint64_t body_length = recurrence_bootstrap_body_size(image);
  if (body_length > kBootstrapBodyBudget) {
    fail(ErrorKind::Artifact, "{} body contains {} bytes, exceeding the {}-byte limit", kImageSchema, body_length,
         kBootstrapBodyBudget);
  }
  // Cannot wrap, since the length has just been bounded: at most 64 + 134,217,728 = 134,217,792
  // bytes.
  const std::uint64_t total = kRecurrenceBootstrapHeaderSize + body_length;
  std::vector<std::uint8_t> out;
  if (const std::string_view reason = try_reserve([&] { out.reserve(total); }); !reason.empty()) {
    fail(ErrorKind::Artifact, "could not allocate {} bytes for {}: {}", total, kImageSchema, reason);
  }
  // The header's digest is written once the body is in place behind it.
  out.resize(kRecurrenceBootstrapHeaderSize);
  encode_recurrence_bootstrap_body(out, image);
  // Catches a size function and an encoder that disagree, which would otherwise put a wrong body
  // length into the header.
  TRINDLE_INVARIANT(out.size() == total, "recurrence bootstrap body size");
  // This view stays valid to the end because `out` is not resized again; the later header copy
  // touches just the 64 bytes before it.
  const ByteSpan body = ByteSpan(out).subspan(kRecurrenceBootstrapHeaderSize);
  // The reader charges what the body decodes to, not its bytes: a recipe of huge short lists can
  // pass the byte limit and still exhaust the decode budget. Decoding it once refuses such a body
  // here rather than at every load.
  try {
    RecordDecoder decoder(body, kBootstrapBodyBudget);
    (void)decode_recurrence_bootstrap_body(decoder);
  } catch (const TrindleError& error) {
    // Budget exhaustion is told apart from other decode failures by its message text, so the
    // decoder must keep throwing exactly kDecodeBudgetExceeded.
    if (error.message() == kDecodeBudgetExceeded) {
      fail(ErrorKind::Artifact, "{} body exceeds the {}-byte decode budget", kImageSchema, kBootstrapBodyBudget);
    }
    fail(ErrorKind::Serialization, "could not encode {}: {}", kImageSchema, error.message());
  }
  const Sha256Digest digest = sha256(body);
  // Offsets build up as magic 0 to 7, version 8, flags 10, header size 12, body length 16 and
  // digest 24 to 55. The reader loads from these fixed offsets, so both sides must change
  // together.
  std::vector<std::uint8_t> header;
  header.reserve(kRecurrenceBootstrapHeaderSize);
  header.insert(header.end(), schema::kRecurrenceBootstrapImageMagic.begin(), schema::kRecurrenceBootstrapImageMagic.end());
  append_le(header, kRecurrenceBootstrapVersion);
  append_le(header, std::uint16_t{0});
  append_le(header, static_cast<std::uint32_t>(kRecurrenceBootstrapHeaderSize));
  append_le(header, body_length);
  header.insert(header.end(), digest.begin(), digest.end());
  // Fills bytes 56 to 63 with zeros, which the reader requires.
  header.resize(kRecurrenceBootstrapHeaderSize, 0);
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

LoadedRecurrenceBootstrap read_recurrence_bootstrap_image(std::span<const std::uint8_t> file) {
  // Guards the fixed-offset reads below, which reach up to byte 63.
  if (file.size() < kRecurrenceBootstrapHeaderSize) fail(ErrorKind::Serialization, "truncated {} header", kImageSchema);
  if (as_text(file.first(8)) != schema::kRecurrenceBootstrapImageMagic) {
    fail(ErrorKind::Compatibility, "unsupported recurrence bootstrap magic; expected {}", kImageSchema);
  }
  const bool reserved_zero = std::all_of(file.begin() + 56, file.begin() + 64, [](std::uint8_t b) { return b == 0; });
  if (load_le<std::uint16_t>(file.data() + 8) != kRecurrenceBootstrapVersion ||
      load_le<std::uint16_t>(file.data() + 10) != 0 ||
      load_le<std::uint32_t>(file.data() + 12) != kRecurrenceBootstrapHeaderSize || !reserved_zero) {
    fail(ErrorKind::Compatibility, "unsupported {} version/flags/header", kImageSchema);
  }
  // Bounded before the header size is added: a declared length near the 64-bit maximum would
  // otherwise wrap the sum to a small number.
  const std::uint64_t declared = load_le<std::uint64_t>(file.data() + 16);
  if (declared > kBootstrapBodyBudget) {
    fail(ErrorKind::Artifact, "{} declares {} bytes, exceeding the {}-byte limit", kImageSchema, declared,
         kBootstrapBodyBudget);
  }
  const std::uint64_t expected = kRecurrenceBootstrapHeaderSize + declared;
  // An exact match refuses both a cut-off file and one with bytes appended. A declared length of
  // 100 requires a file of 164 bytes.
  if (file.size() != expected) {
    fail(ErrorKind::Serialization, "{} length is {}, expected {}", kImageSchema, file.size(), expected);
  }
  const ByteSpan body = file.subspan(kRecurrenceBootstrapHeaderSize);
  // The digest covers the body alone; the header fields are checked by direct comparison above.
  // Hashing before decoding reports damaged bytes as an Integrity failure instead of an arbitrary
  // decode error.
  const Sha256Digest digest = sha256(body);
  if (!std::equal(digest.begin(), digest.end(), file.begin() + 24)) {
    fail(ErrorKind::Integrity, "{} body SHA-256 mismatch", kImageSchema);
  }
  RecordDecoder decoder(body, kBootstrapBodyBudget);
  RecurrenceBootstrapBody decoded;
  try {
    decoded = decode_recurrence_bootstrap_body(decoder);
  } catch (const TrindleError& error) {
    // Any decode failure is reported as Serialization here, budget exhaustion included, whereas
    // the encoder reports that case as Artifact.
    fail(ErrorKind::Serialization, "could not decode {}: {}", kImageSchema, error.message());
  }
  if (!decoder.at_end()) {
    fail(ErrorKind::Serialization, "{} contains {} trailing body bytes", kImageSchema, decoder.remaining());
  }
  // Compared after the whole body is decoded, so a body with a different layout may fail in the
  // decoder before its version is reported.
  if (decoded.schema_version != kBodySchemaVersion) {
    fail(ErrorKind::Compatibility, "unsupported recurrence bootstrap body schema {}; expected {}",
         decoded.schema_version, kBodySchemaVersion);
  }
  // Outside the try block, so the physics reader's own error kinds reach the caller unchanged.
  ProcessPhysics physics = read_compact_recurrence_physics(decoded.compact_physics);
  check_bootstrap_physics_matches_process(physics, decoded.process);
  check_process_ready_recipe(decoded.recipe, decoded.process);

  // The checks above read `decoded` by reference, so moving its members out has to come after
  // them.
  LoadedRecurrenceBootstrap out;
  out.producer = std::move(decoded.producer);
  out.runtime = std::move(decoded.runtime);
  out.process = std::move(decoded.process);
  out.payloads = std::move(decoded.payloads);
  out.evaluator_payload_container = std::move(decoded.evaluator_payload_container);
  out.execution_manifest_path = std::move(decoded.evaluator_manifest_source_path);
  out.execution_manifest_sha256 = std::move(decoded.evaluator_manifest_source_sha256);
  out.physics_path = std::move(decoded.runtime_physics_source_path);
  out.physics_sha256 = std::move(decoded.runtime_physics_source_sha256);
  out.recipe = std::move(decoded.recipe);
  out.physics = std::move(physics);
  return out;
}

void check_bootstrap_physics_matches_process(const ProcessPhysics& physics, const ArtifactProcess& process) {
  const bool matches =
      physics.process_id == process.id && physics.process == process.expression &&
      color_accuracy_text(physics.color_accuracy) == process.color_accuracy &&
      std::equal(physics.external_particles.begin(), physics.external_particles.end(), process.external_pdgs.begin(),
                 process.external_pdgs.end(),
                 [](const ExternalParticle& particle, std::int32_t pdg) { return particle.pdg == pdg; });
  if (!matches) fail(ErrorKind::Integrity, "recurrence bootstrap physics does not match process {}", process.id);
}

void check_process_ready_recipe(const RecurrenceProcessReadyRecipe& recipe, const ArtifactProcess& process) {
  if (recipe.recipe_version != kRecurrenceProcessReadyRecipeVersion || recipe.process != process.expression ||
      recipe.key != process.id || recipe.color_accuracy != process.color_accuracy ||
      recipe.external_pdg_order != process.external_pdgs) {
    fail(ErrorKind::Integrity, "recurrence process-ready recipe does not match outer process {}", process.id);
  }
  // A separate Security error, raised after the identity fields agree, so a recipe for another
  // process is reported as such first.
  if (recipe.kernel_pack.manifest_path != kCanonicalPackManifest ||
      recipe.kernel_pack.payload_root != kCanonicalPackPayloadRoot) {
    throw TrindleError::security("recurrence process-ready recipe has non-canonical prepared-pack paths");
  }
  const std::array<std::pair<std::string_view, const std::string*>, 4> digests = {{
      {"compiled model", &recipe.compiled_model_digest},
      {"recurrence-template catalog", &recipe.recurrence_template_catalog_digest},
      {"prepared-kernel pack", &recipe.prepared_kernel_pack_digest},
      {"direct-template catalog", &recipe.direct_template_catalog_digest},
  }};
  for (const auto& [label, digest] : digests) {
    // Checks the form only: 64 lowercase hex digits, the text of 32 bytes. The values are not
    // compared with anything here.
    if (!is_lower_hex(*digest, 64)) {
      fail(ErrorKind::Integrity, "recurrence process-ready {} digest is not canonical SHA-256", label);
    }
  }
  unique_runtime_capabilities(process.required_runtime_capabilities, recipe.required_runtime_capabilities,
                              "outer process and recurrence process-ready recipe");
}

const RecurrenceBootstrapDecoder* built_recurrence_bootstrap_decoder() noexcept {
  // A function-local static is initialised once, even with concurrent first calls. The caller gets
  // a borrowed pointer and must not delete it.
  static const BuiltRecurrenceBootstrapDecoder decoder;
  return &decoder;
}

}  // namespace trindle
