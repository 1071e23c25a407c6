// Digests over canonical documents with raw arrays inlined in place of placeholder arrays, and the
// observation-batch digest built on them.
#include "recurrence/numerical_evidence/raw_array_digests.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace raw_array_digests_test {
namespace {

using test::invalid_argument;
using test::outcome_of;

std::string sha256_text(std::string_view text) { return builder_bridge::digest_hex_string(sha256(text)); }

std::string digest_of(std::string_view document, std::vector<RawArrayBinding> bindings) {
  return sha256_hex_with_raw_arrays(parse_json_document(document), bindings, "test document");
}

TEST(RawArrayDigests, InlinesRawBytesInPlaceOfPlaceholders) {
  // Given in either order, each raw array stands where its placeholder stood, byte for byte.
  EXPECT_EQ(digest_of(R"({"b": 1, "a": ["P"]})", {{"P", "[1, 2 ]"}}), sha256_text(R"({"a":[1, 2 ],"b":1})"));
  EXPECT_EQ(digest_of(R"({"y": ["P"], "x": ["Q"]})", {{"P", "[2]"}, {"Q", "[\"1\"]"}}),
            sha256_text(R"({"x":["1"],"y":[2]})"));
  // An empty range is hashed as nothing.
  EXPECT_EQ(digest_of(R"({"a": ["P"], "b": []})", {{"P", ""}}), sha256_text(R"({"a":,"b":[]})"));
  // Without bindings the digest is the canonical one.
  EXPECT_EQ(digest_of(R"({"a": ["P"]})", {}), sha256_text(R"({"a":["P"]})"));
}

TEST(RawArrayDigests, RefusesPlaceholdersThatDoNotStandOnce) {
  const struct {
    const char* name;
    const char* document;
    std::vector<RawArrayBinding> bindings;
    const char* message;
  } cases[] = {
      {"duplicated binding", R"({"a": ["P"]})", {{"P", "[1]"}, {"P", "[2]"}}, "test document raw-array placeholder is duplicated"},
      {"twice in the document", R"({"a": ["P"], "b": ["P"]})", {{"P", "[1]"}},
       "test document raw-array placeholder is ambiguous"},
      {"not in an array of one", R"({"a": ["P", "Q"], "b": "P"})", {{"P", "[1]"}}, "test document has no raw-array placeholder"},
      {"absent", R"({"a": []})", {{"P", "[1]"}}, "test document has no raw-array placeholder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { digest_of(c.document, c.bindings); }), invalid_argument(c.message));
  }
}

TEST(RawArrayDigests, ObservationBatchDigest) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd'), e(64, 'e');
  const std::vector<std::string> points{c, d}, selectors{e}, parameters{};
  const std::string raw = R"(xx[{"current_id":0,"dimension":1,"values":[["1","0"]]}]yy)";
  const auto batch = [&](std::string_view evidence, std::uint32_t start, std::uint32_t end) {
    return observation_batch_sha256_hex(evidence, start, end, a, b, points, selectors, parameters, "capture observation batch");
  };
  const std::uint32_t end = static_cast<std::uint32_t>(raw.size() - 2);
  EXPECT_EQ(batch(raw, 2, end),
            sha256_text(R"({"abi":"velmorra-recurrence-current-observation-batch-v2","currents":)" + raw.substr(2, end - 2) +
                        R"(,"parameter_context_sha256s":[],"point_sha256s":[")" + c + R"(",")" + d +
                        R"("],"runtime_parameter_schema_sha256":")" + b + R"(","selector_context_sha256s":[")" + e +
                        R"("],"source_semantics_sha256":")" + a + R"("})"));
  // One byte of the raw array, even white space outside its values, changes the digest.
  std::string spaced = raw;
  spaced.replace(spaced.find(",\"dimension\""), 1, ", ");
  EXPECT_NE(batch(spaced, 2, end + 1), batch(raw, 2, end));
  std::string changed = raw;
  changed[changed.find("\"1\"") + 1] = '2';
  EXPECT_NE(batch(changed, 2, end), batch(raw, 2, end));
  // Bytes outside the range do not count.
  EXPECT_EQ(batch("zz" + raw.substr(2), 2, end), batch(raw, 2, end));
  for (const auto& [start, stop] : {std::pair<std::uint32_t, std::uint32_t>{5, 4}, {0, static_cast<std::uint32_t>(raw.size() + 1)}}) {
    EXPECT_EQ(outcome_of([&] { batch(raw, start, stop); }),
              invalid_argument("capture observation batch is outside the raw evidence"));
  }
}

}  // namespace
}  // namespace raw_array_digests_test
}  // namespace trindle
