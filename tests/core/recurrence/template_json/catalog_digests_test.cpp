// The semantic template catalog proven by its digests, on the hand-written fixture whose digests
// fixtures/make_semantic_catalog.py computes on its own, and on its mutants.
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json_error.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

// Runs the digest check over a fixture catalog and a set of altered copies read from the source
// tree, one file per fault, and compares each outcome with the exact message expected. Faults that
// verification finds are reported as invalid arguments, while repeated keys stop the earlier parse
// with a reading error, so the two are tested apart. The last test checks the parser of single
// digest texts directly.
std::filesystem::path digests_fixture_path(std::string_view name) {
  return std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" / "recurrence" / "template_json" / "fixtures" /
         name;
}

// An empty name selects the unaltered fixture; a name such as root-not-object selects
// root-not-object.json in the mutants directory.
std::string digests_fixture(std::string_view mutant) {
  return test::read_file(mutant.empty() ? digests_fixture_path("semantic_catalog.json")
                                        : digests_fixture_path("semantic_catalog_mutants") /
                                              (std::string(mutant) + ".json"));
}

test::Outcome digests_invalid(std::string message) { return test::invalid_argument(std::move(message)); }

TEST(SemanticCatalogDigests, TheFixtureAndItsMutantsInOrder) {
  // Strict order means each identity must be greater than the one before, so a repeated identity
  // fails at row 1 with the same message as a misplaced one. An empty identity already fails at
  // row 0.
  const struct {
    std::string_view mutant;
    test::Outcome expected;
  } cases[] = {
      {"", test::ok()},
      // The same content in another key order and layout has the same digests.
      {"reordered-keys", test::ok()},
      // A root key the reader does not know is covered by the catalog digest; the typed reading refuses it.
      {"unknown-root-key", test::ok()},
      {"root-not-object", digests_invalid("recurrence-template catalog must be a JSON object")},
      {"header-not-object", digests_invalid("recurrence-template catalog header must be an object")},
      {"catalog-digest-upper-case", digests_invalid("catalog digest must be a lowercase SHA-256 digest")},
      {"catalog-digest-short", digests_invalid("catalog digest must be a lowercase SHA-256 digest")},
      {"array-missing", digests_invalid("recurrence-template symmetry_proofs must be an array")},
      {"row-not-object", digests_invalid("recurrence-template sources row 0 must be an object")},
      {"record-kind-plural", digests_invalid("recurrence-template parameters row 0 has record kind \"parameters\", "
                                             "expected \"parameter\"")},
      {"identity-empty", digests_invalid("recurrence-template parameters identities are not in strict canonical order "
                                         "at row 0")},
      {"identity-repeated", digests_invalid("recurrence-template parameters identities are not in strict canonical "
                                            "order at row 1")},
      {"bindings-out-of-order", digests_invalid("recurrence-template evaluator_bindings identities are not in strict "
                                                "canonical order at row 1")},
      {"binding-without-resolver-key", digests_invalid("recurrence-template evaluator_bindings row 0 lacks string "
                                                       "resolver_key")},
      {"row-digest-upper-case", digests_invalid("record semantic digest must be a lowercase SHA-256 digest")},
      {"row-digest-stale", digests_invalid("stale recurrence-template semantic digest in transitions row 0")},
      {"catalog-digest-stale", digests_invalid("stale recurrence-template catalog digest")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mutant);
    // Parsing stays outside the outcome wrapper, so a mutant that cannot be parsed fails the test
    // outright and is not mistaken for a refusal by verification.
    const JsonValue catalog = parse_semantic_catalog_text(digests_fixture(c.mutant));
    EXPECT_EQ(test::outcome_of([&] { verify_semantic_catalog_digests(catalog); }), c.expected);
  }
}

// A key held twice anywhere is refused while the text is read, before any digest is looked at.
TEST(SemanticCatalogDigests, ARepeatedKeyFailsTheParse) {
  const struct {
    std::string_view mutant;
    std::string_view key;
  } cases[] = {{"repeated-root-key", "notes"}, {"repeated-row-key", "name"}, {"repeated-factor-key", "real_numerator"}};
  // The three mutants repeat a key at different depths: in the root, in a row, and in a factor.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mutant);
    const std::string text = digests_fixture(c.mutant);
    // Caught by type, because the test must tell a reading error from an invalid argument; another
    // exception type would escape and fail the test.
    try {
      parse_semantic_catalog_text(text);
      // Without this line, a parse that accepted the repeated key would pass unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const JsonReadError& error) {
      EXPECT_EQ(error.message(), "semantic template catalog repeats key \"" + std::string(c.key) + "\"");
    }
  }
  // The reader's own failures come through as reading failures too.
  EXPECT_THROW(parse_semantic_catalog_text("{\"a\": 1} x"), JsonReadError);
}

TEST(SemanticCatalogDigests, LowercaseDigestTexts) {
  // Four digits and sixty more make the 64 that a SHA-256 digest needs, two for each of its 32
  // bytes.
  const std::string valid = "00ff" + std::string(60, '1');
  const Sha256Digest digest = parse_lowercase_sha256_digest(valid, "label");
  // The three bytes checked come from the pairs 00, ff and 11, which shows that digits are taken
  // two at a time from the left.
  EXPECT_EQ(digest[0], 0x00);
  EXPECT_EQ(digest[1], 0xff);
  EXPECT_EQ(digest[2], 0x11);
  std::string upper = valid;
  // Changes only the second f, so the text starts 00fF and its length stays right.
  upper[3] = 'F';
  // Lengths 63 and 65 enclose the valid 64. All zeros is well formed but refused with a message of
  // its own, and a single final 1 is enough to pass.
  const struct {
    std::string text;
    test::Outcome expected;
  } cases[] = {
      {std::string(63, 'a'), digests_invalid("the digest must be a lowercase SHA-256 digest")},
      {std::string(65, 'a'), digests_invalid("the digest must be a lowercase SHA-256 digest")},
      {upper, digests_invalid("the digest must be a lowercase SHA-256 digest")},
      {std::string(64, '0'), digests_invalid("the digest must not be all zero")},
      {std::string(63, '0') + "1", test::ok()},
  };
  for (const auto& c : cases) {
    // The label passed in opens the message, which is why the expected texts begin with it.
    EXPECT_EQ(test::outcome_of([&] { parse_lowercase_sha256_digest(c.text, "the digest"); }), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace trindle
