// Small text rules shared by the artifact checks and the canonical JSON writers: the text form
// of a SHA-256 digest, the normalized confined relative path rule, the canonical JSON string
// writer, and the range-overflow error of the direct-plan range checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/sha256.hpp"

namespace trindle {

// Fails unless `value` is exactly 64 characters of 0-9 and a-f:
// Artifact "{label} must be 64 lowercase hexadecimal characters".
void check_digest_text(std::string_view value, std::string_view label);

// Checks `value` as an evaluator payload container payload SHA-256, then decodes it.
Sha256Digest decode_digest_text(std::string_view value);

// 64 lowercase hexadecimal characters, high nibble first.
std::string digest_to_text(const Sha256Digest& digest);

// Fails unless `value` is non-empty, neither begins nor ends with "/", holds no backslash and no
// NUL byte, and splits at "/" into non-empty components none of which is "." or "..":
// Security "{label} {quoted value} is not a normalized confined relative path".
void validate_normalized_relative_path(std::string_view value, std::string_view label);

// Appends `text` as a pure-ASCII JSON string literal: \b \t \n \f \r \" \\ for those characters,
// U+0020 to U+007E as themselves, everything else below U+10000 as \uXXXX (lowercase hex) and
// higher code points as a \uXXXX\uXXXX surrogate pair. Equal texts give equal bytes. `text` must
// be UTF-8; anything else is an internal fault and appends nothing.
void canonical_json_write_string(std::string_view text, std::string& out);

// InvalidArgument "recurrence direct plan: {table} range {position} overflows u64".
TrindleError err_direct_plan_range_overflow(std::string_view table, std::uint64_t position);

}  // namespace trindle
