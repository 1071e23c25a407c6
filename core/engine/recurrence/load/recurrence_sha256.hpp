// Digest texts of the recurrence loaders: a SHA-256 written as exactly 64 characters of 0-9 and
// a-f, decoded to its 32 bytes (most significant digit of each byte first).
#pragma once

#include <string_view>

#include "common/sha256.hpp"

namespace trindle {

// Integrity "recurrence SHA-256 has an invalid encoded length" unless `text` is 64 bytes long,
// then Integrity "recurrence SHA-256 is not lowercase hexadecimal" for any other character.
Sha256Digest decode_recurrence_sha256_hex(std::string_view text);

}  // namespace trindle
