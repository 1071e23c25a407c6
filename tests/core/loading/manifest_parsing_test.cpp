/*
 * Checks how the bytes of an execution manifest become a typed one, and which error a refused
 * manifest gives. Two tests read small records directly: the lenient header and the stricter list
 * of processes. The others go through parse_execution_manifest, which chooses a reader by the
 * manifest's kind: a compiled manifest is read without any loader, while the other kinds go to
 * recording loaders that read a small fake document. Many refusals start from a valid manifest
 * with one thing changed, so the error can be traced to that change.
 */
#include "engine/loading/manifest_parsing.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/manifest.hpp"
#include "loading/loading_support.hpp"
#include "loading/toy_artifact.hpp"
#include "support/artifact_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::bytes_of;

// The path and the outer process are fixed here, which is why expected messages below quote
// "p/execution.json" and "hh_hh". The parsed manifest is dropped; only success or the error is
// compared.
test::Outcome parse_outcome(std::string_view text, const KindLoaders& loaders = {}) {
  return test::outcome_of([&] { parse_execution_manifest(bytes_of(text), "p/execution.json", test::toy_outer_process(), loaders); });
}

// Lenient means that unknown members, nested ones included, are skipped, that order is free and
// that absent members take defaults. The syntax is still checked to the end of the text.
TEST(ExecutionManifestHeader, IsALenientFirstLook) {
  const ExecutionManifestHeader header =
      ExecutionManifestHeader::deserialize(R"({"x": [1, {"y": null}], "kind": "k", "z": "s", "schema_version": 3} )");
  EXPECT_EQ(header.schema_version, 3u);
  EXPECT_EQ(header.kind, "k");
  EXPECT_EQ(ExecutionManifestHeader::deserialize("{}").kind, "");
  // The array form is read by position, schema version first, and may stop early.
  EXPECT_EQ(ExecutionManifestHeader::deserialize("[2]").schema_version, 2u);

  // Columns count from 1 and point at the offending character. In [3, "k", 1] the schema version
  // and kind use up the first two elements, so the third, at column 10, is already trailing.
  const std::vector<test::TextCase> refused = {
      {R"({"kind": "a", "kind": "b"})", "duplicate field `kind` at line 1 column 15"},
      {R"([3, "k", 1])", "trailing characters at line 1 column 10"},
      {R"({"kind": "k"} x)", "trailing characters at line 1 column 15"},
      {R"({"x": [1,]})", "trailing comma at line 1 column 10"},
  };
  for (const test::TextCase& c : refused) {
    EXPECT_EQ(test::outcome_of([&] { ExecutionManifestHeader::deserialize(c.text); }),
              test::failure(ErrorKind::Serialization, c.message))
        << c.text;
  }
}

// Leaving out the capabilities reads as an empty list, whereas an unknown member or a missing
// process list is refused.
TEST(ExecutionSetManifest, DefaultsOnlyItsCapabilities) {
  const ExecutionSetManifest set = ExecutionSetManifest::deserialize(
      R"({"schema_version": 3, "kind": "velmorra-runtime-execution-set", "processes": [
         {"process_id": "a", "manifest_path": "a.json"}]})");
  EXPECT_TRUE(set.required_runtime_capabilities.empty());
  // Must be an ASSERT: the next line indexes the list, which is undefined when it is empty.
  ASSERT_EQ(set.processes.size(), 1u);
  EXPECT_EQ(set.processes[0].manifest_path, "a.json");
  // An unknown member is reported where its key starts, here column 36.
  EXPECT_EQ(test::outcome_of([] {
              ExecutionSetManifest::deserialize(R"({"schema_version": 3, "kind": "k", "extra": 1, "processes": []})");
            }),
            test::failure(ErrorKind::Serialization,
                          "unknown field `extra`, expected one of `schema_version`, `kind`, "
                          "`required_runtime_capabilities`, `processes` at line 1 column 36"));
  // A missing member is known only once the object ends, so the column is that of the closing
  // brace, 34.
  EXPECT_EQ(test::outcome_of([] { ExecutionSetManifest::deserialize(R"({"schema_version": 3, "kind": "k"})"); }),
            test::failure(ErrorKind::Serialization, "missing field `processes` at line 1 column 34"));
}

TEST(ParseExecutionManifest, ReadsTheToyCompiledManifest) {
  const ParsedExecutionManifest parsed =
      parse_execution_manifest(bytes_of(test::toy::execution_manifest_json()), "p", test::toy_outer_process(), {});
  // Stops the test on another kind, since std::get<0> below would then throw instead of reporting
  // a plain mismatch.
  ASSERT_EQ(execution_kind_of(parsed), ExecutionKind::Compiled);
  EXPECT_EQ(std::get<0>(parsed)->runtime_schema.source_fill.sources.size(), 4u);
}

TEST(ParseExecutionManifest, RefusesCompiledManifestsByHeaderAndByReading) {
  const std::string toy = test::toy::execution_manifest_json();
  // Each call parses the toy text afresh, so an edit made for one case never reaches another.
  auto with = [&](auto edit) { return test::edited_json(toy, edit); };
  // The explicit reference return is needed: a plain auto return would copy the source, and the
  // edit has to reach the document itself. json_member throws on a missing step, so a changed toy
  // layout cannot turn the edit into a silent no-op.
  auto first_source = [](JsonValue& v) -> JsonValue& {
    return test::json_member(test::json_member(test::json_member(v, "runtime_schema"), "source_fill"), "sources").as_array()[0];
  };
  const std::string predates_sources =
      "schema-v3 evaluator manifest \"p/execution.json\" predates typed source metadata; regenerate the artifact with "
      "`velmorra generate`";
  // The cases also pin the order of the checks. Broken JSON wins over an unsupported schema: the
  // schema 2 text with [1,] reports the comma at column 69, not the schema. An absent schema
  // version counts as 0 and gets a different message from version 2. An empty expected message
  // marks a case of which only the beginning of the text is compared.
  const struct {
    const char* name;
    std::string text;
    test::Outcome expected;
  } cases[] = {
      {"no kind", R"({"schema_version": 3})",
       test::compatibility("unsupported internal evaluator manifest kind \"\"")},
      {"a kind of other letter case", R"({"kind": "Velmorra-runtime-execution"})",
       test::compatibility("unsupported internal evaluator manifest kind \"Velmorra-runtime-execution\"")},
      {"not JSON", "{",
       test::failure(ErrorKind::Serialization,
                     "could not parse evaluator manifest \"p/execution.json\": EOF while parsing an object at line 1 "
                     "column 2")},
      {"schema 2 over broken JSON",
       R"({"schema_version": 2, "kind": "velmorra-runtime-execution", "x": [1,]})",
       test::failure(ErrorKind::Serialization,
                     "could not parse evaluator manifest \"p/execution.json\": trailing comma at line 1 column 69")},
      {"a kind given twice",
       test::edited(toy, R"("color_accuracy": "lc")", R"("color_accuracy": "lc", "kind": "velmorra-runtime-execution")"),
       test::failure(ErrorKind::Serialization, "")},
      {"no schema", with([](JsonValue& v) { test::erase_json_member(v, "schema_version"); }),
       test::compatibility("unsupported internal evaluator schema 0; this runtime requires schema v3")},
      {"schema 2", R"({"kind": "velmorra-runtime-execution", "schema_version": 2})",
       test::compatibility("internal evaluator schema v2 is unsupported and unsafe to migrate; regenerate the "
                           "artifact with `velmorra generate`")},
      {"no source_ir", with([&](JsonValue& v) { test::erase_json_member(first_source(v), "source_ir"); }),
       test::compatibility(predates_sources)},
      {"no applied_crossing", with([&](JsonValue& v) { test::erase_json_member(first_source(v), "applied_crossing"); }),
       test::compatibility(predates_sources)},
      {"no contraction_ir",
       with([](JsonValue& v) {
         // Only the first root loses its member; one incomplete root is enough for the refusal.
         JsonValue& stage = test::json_member(test::json_member(v, "runtime_schema"), "amplitude_stage");
         test::erase_json_member(test::json_member(stage, "roots").as_array()[0], "contraction_ir");
       }),
       test::compatibility("schema-v3 evaluator manifest \"p/execution.json\" predates typed amplitude-contraction "
                           "metadata; regenerate the artifact with `velmorra generate`")},
      {"an unknown field",
       with([](JsonValue& v) { v.as_object().emplace_back("extra", JsonValue(true)); }),
       test::failure(ErrorKind::Serialization, "")},
  };
  for (const auto& c : cases) {
    test::Outcome outcome = parse_outcome(c.text);
    if (c.expected.message.empty()) {  // only the beginning of the reader's text is ours
      EXPECT_EQ(outcome.kind, c.expected.kind) << c.name;
      // Comparing with a string_view compares the characters, not two pointers. The literal must
      // stay equal to the case's name above, or the case is checked against the wrong beginning.
      const bool header_error = c.name == std::string_view("a kind given twice");
      EXPECT_TRUE(outcome.message.starts_with(
          header_error ? "could not parse evaluator manifest \"p/execution.json\": duplicate field `kind` at line"
                       : "could not parse schema-v3 evaluator manifest \"p/execution.json\": unknown field `extra`, "
                         "expected one of"))
          << outcome.message;
      // The full comparison below would fail here, because the expected message is only the empty
      // marker.
      continue;
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
  }
}

TEST(ParseExecutionManifest, HandsEagerAndRecurrenceManifestsToTheirReaders) {
  // Must outlive the parse calls, as all() hands out pointers to its members.
  test::RecordingLoaders loaders;
  const std::string eager = test::fake_kind_manifest_json(kEagerManifestKind, "");
  const std::string recurrence = test::fake_kind_manifest_json(kRecurrenceManifestKind, "");
  EXPECT_EQ(execution_kind_of(parse_execution_manifest(bytes_of(eager), "p", test::toy_outer_process(), loaders.all())),
            ExecutionKind::Eager);
  EXPECT_EQ(execution_kind_of(parse_execution_manifest(bytes_of(recurrence), "p/r.json", test::toy_outer_process(), loaders.all())),
            ExecutionKind::Recurrence);
  // The recorded values show that the caller's outer process and path reach the readers. Only the
  // recurrence reader is given the manifest path.
  EXPECT_EQ(loaders.eager.record.outer_process, "hh_hh");
  EXPECT_EQ(loaders.recurrence.record.manifest_path, "p/r.json");

  // The text is a run-time string, so fmt::runtime is needed below to format it without fmt's
  // compile-time check.
  const std::string unbuilt = "unsupported runtime capability \"{}\": not part of this build yet";
  // The same manifests that were accepted above are refused when no loader is given, with the
  // capability that the kind would need.
  EXPECT_EQ(parse_outcome(eager),
            test::failure(ErrorKind::UnsupportedRuntimeCapability,
                          fmt::format(fmt::runtime(unbuilt), "trindle.eager-runtime-layout.complex-f64.v1")));
  EXPECT_EQ(parse_outcome(recurrence),
            test::failure(ErrorKind::UnsupportedRuntimeCapability,
                          fmt::format(fmt::runtime(unbuilt), "trindle.recurrence-direct-arena.complex-f64.v1")));
}

TEST(ParseExecutionManifest, ChecksOnTheFlyManifestsAgainstTheOuterProcess) {
  const std::string lc = R"("trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1")";
  auto manifest = [](std::string_view capabilities, std::string_view extra = {}, std::string_view key = "hh_hh") {
    return test::fake_kind_manifest_json(kOnTheFlyManifestKind, capabilities, extra, key);
  };
  const std::string exactly_lc =
      R"(on-the-fly execution must require exactly {"trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1"})";
  // Capabilities are compared without regard to order, yet a repeated one is refused even though
  // the distinct names still match. The FFT capability is accepted only together with the
  // manifest's own flag. With both numbers zero the tile size is reported, so it is checked before
  // the threads. A failing section check reaches the caller with its text unchanged, while a
  // reading error gains a prefix.
  const struct {
    const char* name;
    std::string text;
    test::Outcome expected;
  } cases[] = {
      {"valid", manifest(lc), test::ok()},
      {"capabilities in another order",
       manifest(R"("trindle.on-the-fly.lc-color.v1", "trindle.on-the-fly.complex-f64.v1")"), test::ok()},
      {"a capability twice", manifest(lc + R"(, "trindle.on-the-fly.lc-color.v1")"), test::integrity(exactly_lc)},
      {"the symmetric-group FFT without its provenance",
       manifest(lc + R"(, "trindle.color-contraction.symmetric-group-fft.v1")"), test::integrity(exactly_lc)},
      {"the symmetric-group FFT with its provenance",
       manifest(lc + R"(, "trindle.color-contraction.symmetric-group-fft.v1")", R"("symmetric_group_fft": true)"),
       test::ok()},
      {"another schema", test::edited(manifest(lc), R"("schema_version": 3)", R"("schema_version": 2)"),
       test::compatibility("unsupported on-the-fly execution kind \"velmorra-runtime-on-the-fly-execution\" schema 2; "
                           "regenerate the artifact")},
      {"another process", manifest(lc, {}, "other"),
       test::integrity("on-the-fly execution manifest does not match outer process \"hh_hh\"")},
      {"kernel paths", manifest(lc, R"("kernel_pack_payload_root": "model/kernels")"),
       test::security("on-the-fly prepared-kernel paths are not canonical")},
      {"no tile size and no threads", manifest(lc, R"("point_tile_size": 0, "query_construction_threads": 0)"),
       test::artifact("on-the-fly point_tile_size must be positive")},
      {"no threads", manifest(lc, R"("query_construction_threads": 0)"),
       test::artifact("on-the-fly query_construction_threads must be positive")},
      {"a section check", manifest(lc, R"("section_failure": "on-the-fly section refused")"),
       test::artifact("on-the-fly section refused")},
      {"unreadable", R"({"kind": "velmorra-runtime-on-the-fly-execution", "key": 1})",
       test::failure(ErrorKind::Serialization, "could not parse on-the-fly execution manifest: invalid type: integer "
                                               "`1`, expected a string at line 1 column 58")},
  };
  // Fresh loaders for each case keep the records of one parse out of the next.
  for (const auto& c : cases) {
    test::RecordingLoaders loaders;
    EXPECT_EQ(parse_outcome(c.text, loaders.all()), c.expected) << c.name;
  }

  // Contracted colour needs the contracted-colour capability, for "nlc" as for "full".
  test::RecordingLoaders loaders;
  // The outer process and the manifest are both switched to "nlc", so that they still agree with
  // each other.
  ArtifactProcess nlc = test::toy_outer_process();
  nlc.color_accuracy = "nlc";
  const std::string contracted = test::edited(
      manifest(R"("trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.contracted-color.v1")"),
      R"("color_accuracy": "lc")", R"("color_accuracy": "nlc")");
  // Calls the parser directly because parse_outcome always passes the "lc" toy process.
  EXPECT_EQ(test::outcome_of([&] { parse_execution_manifest(bytes_of(contracted), "p", nlc, loaders.all()); }),
            test::ok());
}

}  // namespace
}  // namespace trindle
