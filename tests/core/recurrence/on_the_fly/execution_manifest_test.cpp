// The on-the-fly execution manifest: its strict reader, the kind loader that hands it to runtime
// loading, and the manifest's way through execution-manifest parsing with this build's loaders.
#include "recurrence/on_the_fly/execution_manifest.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "engine/loading/manifest_parsing.hpp"
#include "engine/on_the_fly/load/on_the_fly_kind_loader.hpp"
#include "records/execution_manifest.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "json/json_error.hpp"
#include "support/json_edit.hpp"
#include "support/on_the_fly_manifest_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::execution_manifest_test {
namespace {

// Checks the on-the-fly execution manifest at three depths: the strict JSON reader, the kind
// loader that exposes the read values, and full execution-manifest parsing with the built loaders.
// Most cases start from one valid fixture text and change a single field, so the expected message
// belongs to that change. The names below are also the positional order of the manifest's array
// form, which lets the tests derive one form from the other. Reordering them would put values in
// the wrong positions.
const std::vector<std::string_view> kFieldNames = {
    "schema_version", "kind",           "required_runtime_capabilities", "process",         "key",
    "color_accuracy", "external_pdg_order", "kernel_pack",               "runtime_options", "selector_policy",
    "runtime_metadata", "runtime_container"};

// The array form of the fixture with its first `count` values, then `extra` elements.
std::string array_form(std::size_t count, std::string_view extra = {}) {
  // Each value is looked up by name in the object form and written at its position. The count may
  // be at most 12, since the name list is indexed unchecked, and extra must bring its own leading
  // comma because it is appended verbatim.
  const std::string object = test::on_the_fly_manifest_json();
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out.append(i > 0 ? "," : "").append(test::json_at(object, kFieldNames[i]));
  return out.append(extra) + "]";
}

// "ok", or the reader's message without its position.
std::string reading_message(std::string_view text) {
  // Only JsonReadError becomes a message; any other exception escapes and fails the calling test.
  try {
    read_on_the_fly_execution_manifest(text);
  } catch (const JsonReadError& error) {
    // A message without " at line " stays whole: find then returns npos, and substr clamps that to
    // the full length.
    return error.message().substr(0, error.message().find(" at line "));
  }
  return "ok";
}

// The two iterators cannot convert to bytes, so the braces select the range constructor and copy
// the text instead of making a two-element list.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(OnTheFlyExecutionManifestReading, BothFormsReadTheSameManifest) {
  const std::string object = test::on_the_fly_manifest_json();
  const OnTheFlyExecutionManifest manifest = read_on_the_fly_execution_manifest(object);
  // With all 12 values the array must equal the object form, which also confirms the order of the
  // name list above.
  EXPECT_EQ(read_on_the_fly_execution_manifest(array_form(12)), manifest);
  EXPECT_EQ(manifest.key, "gg_gg");
  EXPECT_EQ(manifest.external_pdg_order, (std::vector<std::int32_t>{21, 21, 21, 21}));
  // The pair is a point tile size of 64 and 2 query construction threads, the values the loader
  // test reads back one by one.
  EXPECT_EQ(manifest.runtime_options, (OnTheFlyRuntimeOptions{64, 2}));
  EXPECT_EQ(manifest.selector_policy.reference_color_word, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(manifest.runtime_metadata.external_legs.size(), 4u);
  EXPECT_EQ(manifest.runtime_container.seed_member_path, "on-the-fly/process-seed-v1.bin");
}

TEST(OnTheFlyExecutionManifestReading, RefusesWhatIsNotTheManifestsForm) {
  const std::string object = test::on_the_fly_manifest_json();
  // The duplicate key case drops the object's opening brace with substr(1) and supplies a new one
  // followed by a second key. Too few array values is a length error naming the count, 11, while a
  // thirteenth value is reported as trailing characters. Whitespace after the object is accepted,
  // and -1 is refused because the field is an unsigned 32-bit integer.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {test::json_with(object, "extra", "1"),
       "unknown field `extra`, expected one of `schema_version`, `kind`, `required_runtime_capabilities`, `process`, "
       "`key`, `color_accuracy`, `external_pdg_order`, `kernel_pack`, `runtime_options`, `selector_policy`, "
       "`runtime_metadata`, `runtime_container`"},
      {R"({"key": "gg_gg", )" + object.substr(1), "duplicate field `key`"},
      {test::json_without(object, "selector_policy"), "missing field `selector_policy`"},
      {array_form(11), "invalid length 11, expected struct OnTheFlyExecutionManifest with 12 elements"},
      {array_form(12, ",null"), "trailing characters"},
      {object + " \n\t\r", "ok"},
      {object + " x", "trailing characters"},
      {"null", "invalid type: unit value, expected struct OnTheFlyExecutionManifest"},
      {test::json_with(object, "runtime_options.query_construction_threads", "-1"),
       "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reading_message(c.text), c.message);
  }
}

TEST(OnTheFlyExecutionManifestLoading, TheLoaderHandsOverTheManifestsOwnValues) {
  OnTheFlyKindLoader& loader = on_the_fly_execution_loader();
  // Every value is read through this pointer before the load at the end of the test, which moves
  // it away.
  std::unique_ptr<OnTheFlyKindManifest> parsed = loader.parse(bytes_of(test::on_the_fly_manifest_json()));
  const ExecutionManifestIdentity identity = parsed->identity();
  EXPECT_EQ(identity.key, "gg_gg");
  EXPECT_EQ(identity.process, "g g > g g");
  EXPECT_EQ(identity.color_accuracy, "lc");
  // Copied into a vector so that the comparison runs element by element against the expected list.
  EXPECT_EQ(std::vector<std::int32_t>(identity.external_pdg_order.begin(), identity.external_pdg_order.end()),
            (std::vector<std::int32_t>{21, 21, 21, 21}));
  EXPECT_EQ(std::vector<std::string>(identity.required_runtime_capabilities.begin(),
                                     identity.required_runtime_capabilities.end()),
            (std::vector<std::string>{"trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1"}));
  EXPECT_EQ(parsed->schema_version(), 3u);
  EXPECT_EQ(parsed->kind(), "velmorra-runtime-on-the-fly-execution");
  EXPECT_EQ(parsed->kernel_pack_manifest_path(), "model/eager-kernel-pack.json");
  EXPECT_EQ(parsed->kernel_pack_payload_root(), "model/eager-kernels");
  EXPECT_EQ(parsed->point_tile_size(), 64u);
  EXPECT_EQ(parsed->query_construction_threads(), 2u);
  EXPECT_EQ(parsed->runtime_container_path(), "on-the-fly-runtime.kolvex");
  // The plain fixture yields no provenance; the next test adds a color contraction to obtain one.
  EXPECT_FALSE(parsed->symmetric_group_fft_provenance());

  // One field of the twelve is not enough: parse lets the reader's error through as JsonReadError.
  EXPECT_THROW(loader.parse(bytes_of(R"({"schema_version": 3})")), JsonReadError);
  // The load itself reads the artifact's declared payloads, which an empty artifact lacks.
  EXPECT_EQ(test::outcome_of([&] { loader.load(VerifiedArtifact{}, ProcessSelection{}, std::move(parsed), "p"); }),
            test::failure(ErrorKind::Internal, "verified artifact without its payload table: internal invariant violated"));
}

TEST(OnTheFlyExecutionManifestLoading, OnlyASymmetricGroupFourierProvenanceCounts) {
  const std::string manifest =
      test::json_with(test::on_the_fly_manifest_json(), "runtime_metadata.color_contraction",
                      test::on_the_fly_color_contraction_json());
  // The flag needs the whole chain: a contraction, a provenance inside it and the expected method.
  // A null provenance and an absent one both parse and give false, so neither counts as a
  // malformed manifest.
  const struct {
    std::string text;
    bool provenance;
  } cases[] = {
      {manifest, true},
      {test::json_with(manifest, "runtime_metadata.color_contraction.fft_provenance.method", R"("cyclic-fourier")"),
       false},
      {test::json_with(manifest, "runtime_metadata.color_contraction.fft_provenance", "null"), false},
      {test::json_without(manifest, "runtime_metadata.color_contraction.fft_provenance"), false},
      {test::json_with(manifest, "runtime_metadata.color_contraction", "null"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The parsed manifest is a temporary that lives until the end of this full expression, long
    // enough for the flag to be read.
    EXPECT_EQ(on_the_fly_execution_loader().parse(bytes_of(c.text))->symmetric_group_fft_provenance(), c.provenance);
  }
}

// Through execution-manifest parsing with this build's loaders, a valid manifest passes every
// check of the route and its section checks; an LC manifest with a colour companion is refused by
// them.
TEST(OnTheFlyExecutionManifestLoading, AValidManifestPassesTheRouteAndSectionChecks) {
  const std::string manifest = test::on_the_fly_manifest_json();
  // This adds only the companion and leaves the required capabilities at the fixture's two, so
  // used alone it fails the capability check.
  const std::string with_fft = test::json_with(manifest, "runtime_metadata.color_contraction",
                                               test::on_the_fly_color_contraction_json());
  // The companion's capability joins the fixture's two. With this list the manifest gets past the
  // exact capability check and reaches the rule that LC carries no companion; without it, the
  // capability mismatch is reported first.
  const std::string fft_required =
      R"(["trindle.color-contraction.symmetric-group-fft.v1", "trindle.on-the-fly.complex-f64.v1", )"
      R"("trindle.on-the-fly.lc-color.v1"])";
  const struct {
    const char* name;
    std::string text;
    // Holds the error kind as well as the message, so a refusal of the right text but the wrong
    // category fails. The unreadable case also keeps the position that reading_message cuts off.
    test::Outcome expected;
  } cases[] = {
      {"valid", manifest, test::ok()},
      {"LC with the symmetric-group FFT companion",
       test::json_with(with_fft, "required_runtime_capabilities", fft_required),
       test::integrity("LC on-the-fly execution must not carry a color-contraction companion")},
      {"the symmetric-group FFT not required", with_fft,
       test::integrity("on-the-fly execution must require exactly "
                       "{\"trindle.color-contraction.symmetric-group-fft.v1\", \"trindle.on-the-fly.complex-f64.v1\", "
                       "\"trindle.on-the-fly.lc-color.v1\"}")},
      {"unreadable", R"({"extra": 1, )" + manifest.substr(1),
       test::failure(ErrorKind::Serialization,
                     "could not parse on-the-fly execution manifest: unknown field `extra`, expected one of "
                     "`schema_version`, `kind`, `required_runtime_capabilities`, `process`, `key`, `color_accuracy`, "
                     "`external_pdg_order`, `kernel_pack`, `runtime_options`, `selector_policy`, `runtime_metadata`, "
                     "`runtime_container` at line 1 column 2")},
      {"another schema", test::json_with(manifest, "schema_version", "2"),
       test::compatibility(
           "unsupported on-the-fly execution kind \"velmorra-runtime-on-the-fly-execution\" schema 2; regenerate the "
           "artifact")},
      {"another process", test::json_with(manifest, "key", R"("gg_ggg")"),
       test::integrity("on-the-fly execution manifest does not match outer process \"gg_gg\"")},
      {"kernel paths", test::json_with(manifest, "kernel_pack.manifest_path", R"("model/kernel-pack.json")"),
       test::security("on-the-fly prepared-kernel paths are not canonical")},
      {"no tile size", test::json_with(manifest, "runtime_options.point_tile_size", "0"),
       test::artifact("on-the-fly point_tile_size must be positive")},
      {"no threads", test::json_with(manifest, "runtime_options.query_construction_threads", "0"),
       test::artifact("on-the-fly query_construction_threads must be positive")},
  };
  for (const auto& c : cases) {
    // Only the outcome counts here; the parsed result is dropped. The outer process has key gg_gg,
    // which is why a manifest key of gg_ggg is refused.
    EXPECT_EQ(test::outcome_of([&] {
                parse_execution_manifest(bytes_of(c.text), "p/execution.json", test::on_the_fly_outer_process(),
                                         built_kind_loaders());
              }),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace trindle::execution_manifest_test
