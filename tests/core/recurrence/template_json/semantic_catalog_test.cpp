// The semantic template catalog read into its typed form: the fixture whose digests the tests'
// script computes (fixtures/make_semantic_catalog.py), in object and array form, and the root's
// and header's shapes.
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json_error.hpp"
#include "json/record.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/semantic_catalog.hpp"
#include "support/json_edit.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace semantic_catalog_test {
namespace {

// The path is built from the source root macro, so the result does not depend on the directory the
// test runs in. `name` may include a subdirectory, as the mutant file in RootAndHeaderShapes does.
std::string catalog_fixture_text(std::string_view name) {
  return test::read_file(std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" / "recurrence" /
                         "template_json" / "fixtures" / name);
}

// In array form a field is known only by its position, so this order is part of what is tested:
// swapping two names here would hand the reader one table in the place of another. The length must
// stay equal to the 14 used in root_as_array.
constexpr std::string_view kFieldOrder[] = {
    "header", "parameters", "current_states", "sources", "quantum_flows", "contact_orbit_certificates",
    "contact_orbit_steps", "transitions", "propagators", "closures", "color_contractions", "symmetry_proofs",
    "runtime_helicity_contracts", "evaluator_bindings"};

// The root as an array of its fourteen fields in declaration order, with `extra` more elements.
std::string root_as_array(const std::string& object_text, std::size_t count = 14) {
  std::string out = "[";
  // With count 14 the array is complete. With 13 the last field, evaluator_bindings, is dropped,
  // and with 15 one empty array follows the known fields.
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    // The test against 14 also keeps kFieldOrder from being indexed past its end when count is
    // larger.
    out += i < 14 ? test::json_at(object_text, kFieldOrder[i]) : "[]";
  }
  return out + "]";
}

// The reading failure of `text`, or "ok".
std::string read_outcome(const std::string& text) {
  // Parsing and typed reading share the try block, so a JsonReadError from either becomes the
  // returned text. An exception of another type passes through and fails the calling test.
  try {
    SemanticCatalogJson::deserialize(parse_json_document(text));
  } catch (const JsonReadError& error) {
    return error.message();
  }
  return "ok";
}

TEST(SemanticCatalogReading, TheFixtureInObjectAndArrayForm) {
  const std::string text = catalog_fixture_text("semantic_catalog.json");
  // This read goes through parse_semantic_catalog_text, while the two array-form reads below use
  // parse_json_document; comparing the results with `catalog` ties both routes to the same typed
  // value.
  const SemanticCatalogJson catalog = SemanticCatalogJson::deserialize(parse_semantic_catalog_text(text));
  EXPECT_EQ(catalog.header.abi, "velmorra-recurrence-template-v1");
  EXPECT_EQ(catalog.parameters.size(), 1u);
  EXPECT_EQ(catalog.color_contractions.size(), 2u);
  EXPECT_EQ(catalog.evaluator_bindings.at(0).resolver_key, "closure:gg");
  EXPECT_EQ(catalog.runtime_helicity_contracts.at(0).variants.at(0).source_template_id, "source.g-");
  EXPECT_EQ(SemanticCatalogJson::deserialize(parse_json_document(root_as_array(text))), catalog);
  // The header given as an array of six strings reads as the same header.
  const std::string header_array = test::json_with(
      text, "header",
      "[" + test::json_at(text, "header.abi") + "," + test::json_at(text, "header.canonicalization_abi") + "," +
          test::json_at(text, "header.compiled_model_digest") + "," + test::json_at(text, "header.exact_scalar_abi") +
          "," + test::json_at(text, "header.prepared_kernel_pack_digest") + "," +
          test::json_at(text, "header.catalog_digest") + "]");
  // The pieces from json_at are joined without adding quotes, because they are already JSON text.
  // Only the header changes form here; the root stays an object, so this covers a positional
  // header inside a keyed root.
  EXPECT_EQ(SemanticCatalogJson::deserialize(parse_json_document(header_array)), catalog);
}

TEST(SemanticCatalogReading, RootAndHeaderShapes) {
  const std::string text = catalog_fixture_text("semantic_catalog.json");
  // Each case is a whole document with one defect. `exact` is false where only part of the message
  // is pinned down, so that the rest of its wording may change without breaking the test.
  const struct {
    std::string name;
    std::string text;
    std::string expected;  // exact, or a fragment the message holds
    bool exact;
  } cases[] = {
      {"array of 13", root_as_array(text, 13), "invalid length 13, expected struct SemanticCatalogJson with 14 elements",
       true},
      {"array of 15", root_as_array(text, 15), "invalid length 15, expected fewer elements in array", true},
      {"a string", R"("catalog")", "expected struct SemanticCatalogJson", false},
      {"null", "null", "expected struct SemanticCatalogJson", false},
      {"a fifteenth key", catalog_fixture_text("semantic_catalog_mutants/unknown-root-key.json"), "unknown field `notes`",
       false},
      {"evaluator bindings missing", test::json_without(text, "evaluator_bindings"),
       "missing field `evaluator_bindings`", true},
      {"header of six numbers", test::json_with(text, "header", "[1, 2, 3, 4, 5, 6]"), "expected a string", false},
      {"a row with an unknown key", test::json_with(text, "parameters.0.note", "1"), "unknown field `note`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outcome = read_outcome(c.text);
    // A document that reads without error yields "ok", which matches none of the expected texts,
    // so a wrongly accepted shape fails in either branch.
    if (c.exact) {
      EXPECT_EQ(outcome, c.expected);
    } else {
      // The message is streamed because a failed comparison with npos would print only positions,
      // not the text that was searched.
      EXPECT_NE(outcome.find(c.expected), std::string::npos) << outcome;
    }
  }
}

}  // namespace
}  // namespace semantic_catalog_test
}  // namespace trindle
