/*
 * Tests the framing first, then recomputes the SHA-256 over all but the last 32 bytes and compares
 * it with them; success returns nothing and either failure throws.
 */
#include "recurrence/direct_plan/color_projection_body.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/sha256.hpp"

namespace trindle {
namespace {

using schema::kColorProjectionBodyMagic;
using schema::kColorProjectionBodyVersion;
constexpr std::size_t kColorProjectionBodyDigestSize = 32;
// Magic, version and the trailing digest.
constexpr std::size_t kColorProjectionBodyMinimum = 32 + 4 + kColorProjectionBodyDigestSize;

}  // namespace

void check_color_projection_certificate_body(ByteSpan body) {
  // The size test has to come first: the magic and version reads need 36 bytes, and the
  // subtraction below would wrap for fewer than 32. A body of exactly 68 bytes gets through with
  // 36 bytes hashed.
  if (body.size() < kColorProjectionBodyMinimum || as_text(body.first(32)) != kColorProjectionBodyMagic ||
      load_u32_le(body.data() + 32) != kColorProjectionBodyVersion) {
    throw TrindleError::integrity("recurrence color-projection certificate body has invalid framing");
  }
  const std::size_t hashed = body.size() - kColorProjectionBodyDigestSize;
  const Sha256Digest digest = sha256(body.first(hashed));
  if (!std::equal(digest.begin(), digest.end(), body.begin() + static_cast<std::ptrdiff_t>(hashed))) {
    throw TrindleError::integrity("recurrence color-projection certificate body digest mismatch");
  }
}

}  // namespace trindle
