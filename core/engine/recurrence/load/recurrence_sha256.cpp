/*
 * Tests the length before the characters, so a text of the wrong size gets its own error and the
 * decoder sees exactly 64 bytes.
 */
#include "engine/recurrence/load/recurrence_sha256.hpp"

#include <optional>

#include "common/error.hpp"

namespace trindle {

Sha256Digest decode_recurrence_sha256_hex(std::string_view text) {
  if (text.size() != 64) fail(ErrorKind::Integrity, "recurrence SHA-256 has an invalid encoded length");
  const std::optional<Sha256Digest> digest = sha256_from_lower_hex(text);
  if (!digest) fail(ErrorKind::Integrity, "recurrence SHA-256 is not lowercase hexadecimal");
  return *digest;
}

}  // namespace trindle
