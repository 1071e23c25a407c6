// The binary form of an on-the-fly process seed, "KOLOTFSD" schema 1 with semantic hash
// revision 2, as stored in an on-the-fly runtime container and written by the seed builder.
//
// Little-endian throughout; a digest is 32 raw bytes, a text a u64 byte count and that many bytes
// of UTF-8, a boolean or an enumeration one byte, an optional value a presence byte (0 or 1) and
// the value when present, an exact rational its numerator and denominator as 16-byte two's
// complement integers, in lowest terms with a positive denominator. The payload is the magic, the
// two versions, the six head digests and the normalization convention, then five sections
// without padding: the source anchors with their states, the external gather permutation, the
// coupling-order policy byte, the coupling policy rows and the pairing classes. Each section
// starts with a u64 row count, checked against the bytes left before anything is allocated.
//
// The decoder checks the syntax (bounds, counts, discriminants, canonical key order, no trailing
// bytes) and hands every state, anchor and pairing class, and finally the whole seed, to the seed
// constructors, which judge the meaning. Its own failures are InvalidArgument
// "on-the-fly process-seed codec: ..."; those of the constructors pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"

namespace trindle {

inline constexpr std::string_view kOnTheFlyProcessSeedMagic = "KOLOTFSD";
inline constexpr std::uint32_t kOnTheFlyProcessSeedSchemaVersion = 1;
inline constexpr std::uint32_t kOnTheFlyProcessSeedHashRevision = 2;

// InvalidArgument "on-the-fly process-seed codec: {text}".
TrindleError err_seed_codec(std::string_view text);

// A read's label as messages show it: a base text and up to two suffixes appended to it (the
// labels a read derives from its field's, such as "{label} count"), composed only when a message
// needs it.
struct SeedLabel {
  std::string_view base;
  std::string_view suffix = {};
  std::string_view suffix2 = {};

  SeedLabel(std::string_view text) noexcept : base(text) {}  // NOLINT: labels are written as texts
  SeedLabel(const char* text) noexcept : base(text) {}       // NOLINT
  SeedLabel(std::string_view text, std::string_view more, std::string_view more2 = {}) noexcept
      : base(text), suffix(more), suffix2(more2) {}
  std::string render() const;
};

// A cursor over a borrowed payload.
struct SeedReader {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::size_t position = 0;
  std::size_t limit = 0;

  explicit SeedReader(std::span<const std::uint8_t> payload) noexcept
      : bytes(payload.data()), length(payload.size()), limit(payload.size()) {}

  std::size_t remaining() const noexcept { return position < limit ? limit - position : 0; }
  // The next `count` bytes, the position moved past them: "{label} byte range overflows u64" or
  // "truncated {label} at byte {position}: need {count}, have {bytes left}".
  std::span<const std::uint8_t> read_bytes(std::uint64_t count, SeedLabel label);
};

std::uint8_t read_seed_u8(SeedReader& reader, SeedLabel label);
std::uint32_t read_seed_u32(SeedReader& reader, SeedLabel label);
std::int32_t read_seed_i32(SeedReader& reader, SeedLabel label);
// "{label} has malformed boolean discriminant {byte}" for a byte other than 0 and 1.
bool read_seed_bool(SeedReader& reader, SeedLabel label);
// The presence byte under "{label} presence" ("{label} has malformed optional discriminant
// {byte}"), then the value under the label.
std::optional<std::uint32_t> read_seed_optional_u32(SeedReader& reader, std::string_view label);
std::optional<Sha256Digest> read_seed_optional_digest(SeedReader& reader, std::string_view label);
// 32 bytes, not all zero ("semantic digest must not be all zero").
Sha256Digest read_seed_digest(SeedReader& reader, SeedLabel label);
// The byte count under "{label} byte count", then the bytes, which must lie within the payload
// before anything is copied; "{label} is not UTF-8: {reason}", "could not reserve {n} bytes for
// {label}: {reason}".
std::string read_seed_text(SeedReader& reader, std::string_view label);
// A row count under "{label} count" whose rows, each at least `minimum_row_bytes` long, fit in
// the bytes left: "{label} minimum byte length overflows u64", "{label} count cannot fit in the
// remaining payload".
std::uint64_t read_seed_count(SeedReader& reader, std::uint64_t minimum_row_bytes, std::string_view label);
// A canonical exact rational, numerator under "{label} numerator", denominator under "{label}
// denominator": "exact rational denominator must be positive", "exact rational numerator exceeds
// the symmetric dependency-free i128 domain", "{label} is not canonically reduced".
ExactRational read_seed_exact_rational(SeedReader& reader, SeedLabel label);
// The real part under "{label} real", then the imaginary part under "{label} imaginary".
ExactComplexRational read_seed_exact_complex(SeedReader& reader, std::string_view label);
SourceColorRole read_seed_color_role(SeedReader& reader, std::string_view label);
SourceWavefunctionFamily read_seed_wavefunction_family(SeedReader& reader, std::string_view label);
SourceOrientation read_seed_source_orientation(SeedReader& reader, std::string_view label);
CouplingOrderPolicy read_seed_coupling_order_policy(SeedReader& reader, std::string_view label);
// "payload contains {n} trailing bytes".
void check_seed_no_trailing_bytes(const SeedReader& reader);

// The seed the payload holds, checked in full, or the first failure.
OnTheFlyProcessSeed decode_on_the_fly_process_seed(std::span<const std::uint8_t> payload);

// The exact byte length of the seed's payload; "payload byte accounting overflows u64".
std::uint64_t encoded_process_seed_length(const OnTheFlyProcessSeed& seed);
// The seed's payload, written into a buffer reserved at the planned length ("could not reserve
// {count} bytes for encoded payload: {reason}"); Internal "on-the-fly process-seed encoder
// produced an inconsistent byte count" when what was written differs from the plan.
std::vector<std::uint8_t> encode_on_the_fly_process_seed(const OnTheFlyProcessSeed& seed);

}  // namespace trindle
