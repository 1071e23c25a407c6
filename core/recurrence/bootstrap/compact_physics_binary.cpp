/*
 * Converts process physics to a small self-describing binary and back. Encoding copies the physics
 * into a record, measures it, writes header and body into one allocation and decodes the body once
 * as a trial. Reading checks the header and exact length, decodes the record, restores the
 * extensions and validates the finished physics. The header has no digest; the bootstrap image
 * that embeds this binary hashes it as part of its own body.
 */
#include "recurrence/bootstrap/compact_physics_binary.hpp"

#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/try_reserve.hpp"
#include "compact/record.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/compact_physics_records.hpp"

namespace trindle {
namespace {

constexpr std::string_view kSchema = schema::kCompactRecurrencePhysicsSchema;

// Copies the physics field by field into the form the body codec takes. A field added to
// ProcessPhysics has to be added here as well, or it is missing from the encoded record.
CompactPhysicsRecord compact_record_of(const ProcessPhysics& physics) {
  CompactPhysicsRecord record;
  // Extensions are the one member that changes form; restore_compact_physics_extensions turns them
  // back when reading.
  record.extensions = compact_json_from_extensions(physics.extensions);
  record.schema_version = physics.schema_version;
  record.kind = physics.kind;
  record.process_id = physics.process_id;
  record.process = physics.process;
  record.color_accuracy = physics.color_accuracy;
  record.coverage = physics.coverage;
  record.external_particles = physics.external_particles;
  record.helicities = physics.helicities;
  record.color_components = physics.color_components;
  record.reduction = physics.reduction;
  record.model_parameters = physics.model_parameters;
  record.selectors = physics.selectors;
  return record;
}

}  // namespace

std::vector<std::uint8_t> encode_compact_recurrence_physics(const ProcessPhysics& physics) {
  const CompactPhysicsRecord record = compact_record_of(physics);
  const std::uint64_t body_length = compact_recurrence_physics_body_size(record);
  // The header stores the length in 32 bits, so this budget must stay below 4 GiB for the cast
  // further down to keep the value.
  if (body_length > kCompactPhysicsBodyBudget) {
    fail(ErrorKind::Artifact, "{} body contains {} bytes, exceeding the {}-byte limit", kSchema, body_length,
         kCompactPhysicsBodyBudget);
  }
  const std::uint64_t total = kCompactPhysicsHeaderSize + body_length;
  std::vector<std::uint8_t> out;
  if (const std::string_view reason = try_reserve([&] { out.reserve(total); }); !reason.empty()) {
    fail(ErrorKind::Artifact, "could not allocate {} bytes for {}: {}", total, kSchema, reason);
  }
  // The length is already known and there is no digest to wait for, so the header goes out first:
  // 8 bytes of magic, 2 of version, 2 of flags and 4 of length, 16 in all.
  out.insert(out.end(), schema::kCompactRecurrencePhysicsMagic.begin(), schema::kCompactRecurrencePhysicsMagic.end());
  append_le(out, kCompactPhysicsVersion);
  append_le(out, std::uint16_t{0});
  append_le(out, static_cast<std::uint32_t>(body_length));
  encode_compact_recurrence_physics_body(record, out);
  // Ties the measured length, already written into the header, to the bytes the encoder really
  // appended.
  TRINDLE_INVARIANT(out.size() == total, "compact physics body size");
  // The reader charges what the body decodes to, not its bytes: a body of many small values can
  // pass the byte limit and still exhaust the decode budget. Decoding it once refuses such a body
  // here rather than at every load.
  try {
    (void)decode_compact_recurrence_physics_body(ByteSpan(out).subspan(kCompactPhysicsHeaderSize));
  } catch (const TrindleError& error) {
    // Separates a body that decodes to too much from one the decoder cannot read, by comparing the
    // message text.
    if (error.message() == kDecodeBudgetExceeded) {
      fail(ErrorKind::Artifact, "{} body exceeds the {}-byte decode budget", kSchema, kCompactPhysicsBodyBudget);
    }
    fail(ErrorKind::Serialization, "could not encode {}: {}", kSchema, error.message());
  }
  return out;
}

ProcessPhysics read_compact_recurrence_physics(ByteSpan binary) {
  // Must come first, as the reads below use fixed offsets within the header.
  if (binary.size() < kCompactPhysicsHeaderSize) fail(ErrorKind::Serialization, "truncated {} header", kSchema);
  if (as_text(binary.first(8)) != schema::kCompactRecurrencePhysicsMagic) {
    fail(ErrorKind::Compatibility, "unsupported recurrence physics binary magic; expected {}", kSchema);
  }
  const std::uint16_t version = load_le<std::uint16_t>(binary.data() + 8);
  if (version != kCompactPhysicsVersion) {
    fail(ErrorKind::Compatibility, "unsupported recurrence physics binary version {}; expected {}", version,
         kCompactPhysicsVersion);
  }
  if (load_le<std::uint16_t>(binary.data() + 10) != 0) {
    fail(ErrorKind::Compatibility, "recurrence physics binary reserved flags must be zero");
  }
  const std::uint32_t declared = load_le<std::uint32_t>(binary.data() + 12);
  if (declared > kCompactPhysicsBodyBudget) {
    fail(ErrorKind::Artifact, "{} declares {} body bytes, exceeding the {}-byte limit", kSchema, declared,
         kCompactPhysicsBodyBudget);
  }
  // Widened to 64 bits before the sum. A declared length of 100 gives an expected size of 116.
  const std::uint64_t expected = kCompactPhysicsHeaderSize + std::uint64_t{declared};
  if (binary.size() != expected) {
    fail(ErrorKind::Serialization, "{} payload length is {}, expected {}", kSchema, binary.size(), expected);
  }
  const ByteSpan body = binary.subspan(kCompactPhysicsHeaderSize);
  DecodedCompactPhysicsBody decoded;
  try {
    decoded = decode_compact_recurrence_physics_body(body);
  } catch (const TrindleError& error) {
    fail(ErrorKind::Serialization, "could not decode {}: {}", kSchema, error.message());
  }
  // The decoder reports how far it read. If 96 of 100 body bytes were consumed, the remaining 4
  // are refused, although the length check passed.
  if (decoded.consumed != body.size()) {
    fail(ErrorKind::Serialization, "{} contains {} trailing bytes", kSchema, body.size() - decoded.consumed);
  }
  // Restoring and validating stand outside the try block, so their errors keep their own kind and
  // text. Validation comes last because it takes the complete physics, extensions included.
  ProcessPhysics physics = restore_compact_physics_extensions(std::move(decoded.record));
  validate_process_physics(physics);
  return physics;
}

}  // namespace trindle
