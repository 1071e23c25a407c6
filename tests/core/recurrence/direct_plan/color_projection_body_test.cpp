/*
 * Checks the outer seal of a color-projection certificate body: a magic, a version, free content
 * and a SHA-256 over all that comes before it. A helper builds bodies whose digest is correct even
 * when the magic or version is wrong, so a framing error can be told from a digest error. The
 * tests then cut bodies short or flip their bytes.
 */
#include "recurrence/direct_plan/color_projection_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;

using BodyBytes = std::vector<std::uint8_t>;

const Outcome kBodyFraming = integrity("recurrence color-projection certificate body has invalid framing");
const Outcome kBodyDigest = integrity("recurrence color-projection certificate body digest mismatch");

// Magic, version, `content`, and the SHA-256 of all of that.
BodyBytes sealed_body(std::uint32_t version, std::string_view content, std::string_view magic_tail = {"\0\0", 2}) {
  // The magic is 30 characters plus a two-byte tail, 32 in all, and the version adds four. With a
  // 32-byte digest, the shortest body is 68 bytes. The tail is passed with an explicit length
  // because its zero bytes would otherwise end the string.
  BodyBytes body;
  const std::string magic = std::string("VELMO-COLOR-PROJECTION-BODY-V1") + std::string(magic_tail);
  body.insert(body.end(), magic.begin(), magic.end());
  append_le(body, version);
  body.insert(body.end(), content.begin(), content.end());
  const Sha256Digest digest = sha256(body);
  body.insert(body.end(), digest.begin(), digest.end());
  return body;
}

Outcome body_outcome(const BodyBytes& body) {
  return outcome_of([&] { check_color_projection_certificate_body(body); });
}

TEST(ColorProjectionBody, FramingComesBeforeTheDigest) {
  const BodyBytes shortest = sealed_body(1, "");
  ASSERT_EQ(shortest.size(), 68u);
  EXPECT_EQ(body_outcome(shortest), ok());
  EXPECT_EQ(body_outcome(BodyBytes(shortest.begin(), shortest.end() - 1)), kBodyFraming);
  EXPECT_EQ(body_outcome(sealed_body(2, "")), kBodyFraming);
  EXPECT_EQ(body_outcome(sealed_body(1, "", {"\0x", 2})), kBodyFraming);
  // Too short and with a wrong digest: framing.
  BodyBytes cut(shortest.begin(), shortest.begin() + 40);
  EXPECT_EQ(body_outcome(cut), kBodyFraming);
}

TEST(ColorProjectionBody, EveryByteAfterTheVersionIsSealed) {
  std::string counts_and_rows;
  for (int i = 0; i < 4 * 8 + 37; ++i) counts_and_rows.push_back(static_cast<char>(i * 7));
  const BodyBytes body = sealed_body(1, counts_and_rows);
  ASSERT_EQ(body_outcome(body), ok());
  // Offset 36 is the first byte after magic and version. The loop also covers the digest itself,
  // since a change on either side breaks the match.
  for (std::size_t at = 36; at < body.size(); ++at) {
    BodyBytes changed = body;
    changed[at] ^= 0x20;
    ASSERT_EQ(body_outcome(changed), kBodyDigest) << at;
  }
}

}  // namespace
}  // namespace trindle
