// The lexical bounds of an evidence text, checked in one pass before anything parses it: ASCII
// only, nesting of at most 32, strings of at most 65535 bytes between their quotes, at most a
// budget of tokens, and a complete structure.
#pragma once

#include <cstdint>
#include <string_view>

namespace trindle {

// The evidence's token budgets: plain text, text inflated from its compressed envelope, and the
// metadata document.
inline constexpr std::uint64_t kPlainEvidenceTokenBudget = 8'000'000;
inline constexpr std::uint64_t kCompressedEvidenceTokenBudget = 32'000'000;
inline constexpr std::uint64_t kEvidenceMetadataTokenBudget = 8'000'000;

// The token count: brackets and braces, commas and colons, and strings (each once); numbers,
// literals and white space count nothing. InvalidArgument:
//   "numerical relation evidence must be canonical ASCII JSON" (a byte from 128 on),
//   "numerical relation evidence JSON string exceeds its lexical boundary",
//   "numerical relation evidence JSON nesting exceeds its boundary",
//   "numerical relation evidence JSON token count exceeds its boundary",
//   "numerical relation evidence JSON lexical structure is incomplete" (open brackets or string).
// A closing bracket at depth zero is counted and leaves the depth at zero.
std::uint64_t check_evidence_json_bounds(std::string_view text, std::uint64_t token_budget);

}  // namespace trindle
