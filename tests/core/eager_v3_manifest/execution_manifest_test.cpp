/*
 * Exercises the reader of eager plan-v3 execution manifests and its record checks, holding each
 * refusal to an expected error kind and mostly to its full message. One valid JSON document and a
 * matching outer process are the common start: a test edits the text or the process, parses, and
 * compares the resulting `Outcome`. Rows that break two rules at once pin down which check runs
 * first, so the order of the checks is tested along with their conditions. The later tests skip
 * the text and call the checks directly, on hand-made arguments or on altered copies of the parsed
 * records. Counts in the valid document depend on one another, so changing one number there can
 * upset several tests.
 */
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "artifact/manifest.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"

namespace trindle {
// Named, so that the helpers meet no other file's of this folder in one unity source.
namespace execution_manifest_test {
namespace {

using test::JsonEdit;
using test::Outcome;

// A complete, consistent manifest of one eager process; the census's `final` lists its keys out
// of order on purpose.
constexpr std::string_view kEagerManifestTemplate = R"({
  "schema_version": 3,
  "kind": "velmorra-runtime-eager-execution",
  "required_runtime_capabilities": ["eager-direct-arena-v1", "trindle.eager-runtime-layout.complex-f64.v1"],
  "process": "u u~ > g g",
  "key": "uux_gg",
  "color_accuracy": "leading-color",
  "external_pdg_order": [2, -2, 21, 21],
  "eager_plan_abi": "velmorra-eager-plan-v3",
  "kernel_pack": {"manifest_path": "model/eager-kernel-pack.json", "payload_root": "model/eager-kernels"},
  "runtime_options": {"point_tile_size": 64, "workspace_mib": 32},
  "plan": {
    "kind": "velmorra-runtime-eager-execution",
    "eager_plan_abi": "velmorra-eager-plan-v3",
    "lowering_input_abi": "velmorra-eager-lowering-input-v1",
    "lowering_input_sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
    "runtime_layout_abi": "velmorra-eager-runtime-layout-v1",
    "required_runtime_capabilities": ["eager-direct-arena-v1", "trindle.eager-runtime-layout.complex-f64.v1"],
    "runtime_container": {
      "kind": "velmorra-eager-runtime-container", "schema_version": 1, "storage_abi": "kolvex-v1",
      "path": "eager-runtime.kolvex", "size_bytes": 4096,
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "member_count": 45,
      "unpacked_size_bytes": 3000,
      "index_sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
    },
    "inspection_summary": {
      "execution_mode": "eager", "eager_plan_abi": "velmorra-eager-plan-v3",
      "runtime_layout_abi": "velmorra-eager-runtime-layout-v1", "process_id": "uux_gg", "model_name": "sm",
      "current_count": 7, "value_count": 11, "momentum_count": 6, "source_count": 4, "parameter_count": 3,
      "stage_count": 5, "coupling_count": 2, "invocation_count": 8, "attachment_count": 12,
      "finalization_count": 2, "closure_count": 1, "selector_domain_count": 2, "reduction_group_count": 1,
      "reduction_entry_count": 3, "retained_table_count": 20, "current_component_count": 28,
      "value_component_count": 44, "momentum_component_count": 24,
      "selector_work": {
        "abi": "velmorra-eager-selector-work-v1",
        "selected_flow_selector_count": 2, "selected_flow_current_count": 5, "selected_flow_evaluation_count": 6,
        "selected_flow_attachment_count": 8,
        "all_flow_selector_count": 4, "all_flow_current_count": 7, "all_flow_evaluation_count": 8,
        "all_flow_attachment_count": 12,
        "contracted_current_count": 7, "contracted_evaluation_count": 8, "contracted_attachment_count": 12
      }
    },
    "materialization_census": {
      "abi": "velmorra-fully-resident-materialization-census-v1",
      "basis": "immutable-fully-resident-eager-plan",
      "final": {"source_count": 4, "invocation_count": 8, "interaction_count": 9, "finalization_count": 2,
                "current_count": 7, "closure_count": 1, "attachment_count": 12, "amplitude_root_count": 1},
      "peak": {"amplitude_root_count": 1, "attachment_count": 12, "closure_count": 1, "current_count": 7,
               "finalization_count": 2, "interaction_count": 9, "invocation_count": 8, "source_count": 4},
      "final_equals_peak": true
    }
  },
  "dag_summary": {"current_count": 7, "source_count": 4, "interaction_count": 9, "interaction_evaluation_count": 8,
                  "amplitude_root_count": 1, "truncated": false}
})";

// An owning string, because the helpers take `const std::string&` and the tests copy, extend and
// cut the text. It stays unedited: every change is made on a copy or in the string an edit helper
// returns.
const std::string kEagerManifest(kEagerManifestTemplate);

// The process entry of "artifact.json" the manifest belongs to.
ArtifactProcess eager_outer_process() {
  // Expression, key, colour accuracy and PDG order must repeat the manifest's values, or the
  // reader reports an outer-process mismatch. The capability list gets its own check, whose
  // messages begin with "outer eager process". The object is built anew on each call, so a test
  // may alter the one it got without touching the next test's.
  ArtifactProcess process;
  process.id = "uux_gg";
  process.expression = "u u~ > g g";
  process.color_accuracy = "leading-color";
  process.external_pdgs = {2, -2, 21, 21};
  process.required_runtime_capabilities = {"eager-direct-arena-v1", "trindle.eager-runtime-layout.complex-f64.v1"};
  return process;
}

// Drops the parsed manifest and keeps just success or the failure's kind and message, so that
// accepted and refused texts compare with the same `EXPECT_EQ`. The default for `outer` is
// evaluated at each call, which gives a new matching process each time.
Outcome eager_parse_outcome(const std::string& text, const ArtifactProcess& outer = eager_outer_process()) {
  return test::outcome_of([&] { parse_eager_v3_execution_manifest(text, outer); });
}

// Stands in front of reading errors, those of kind `Serialization`. Messages of the later rule
// checks, such as the size bound or the outer mismatch, come without it.
const std::string kEagerParsePrefix = "could not parse bounded eager plan-v3 execution manifest: ";

// The array form of the object at `path` ("" for the whole document): the values of its first
// `count` names, in the order given.
std::string eager_array_form(const std::string& document, std::string_view path,
                             const std::vector<std::string_view>& names, std::size_t count) {
  // The object is cut out by its path, or the whole document is taken when the path is empty, and
  // then parsed so that its members can be looked up by name. Each of the first `count` names must
  // exist in it, since the result of `find` is dereferenced unchecked; `names.at` throws if
  // `count` runs past the list.
  const std::string object = path.empty() ? document : test::json_at(document, path);
  const JsonValue value = parse_json_document(object);
  std::string out = "[";
  // The order of `names`, not that of the JSON object, decides the order of the elements, because
  // an array carries no names. With `count` 2 and the plan's names the result is
  // `[<kind>,<eager_plan_abi>]`. A `count` below the full length drops fields from the end.
  for (std::size_t i = 0; i < count; ++i) {
    out += (i > 0 ? "," : "") + to_json_text(*value.find(names.at(i)));
  }
  out += "]";
  // For a nested path the array takes the object's place in the otherwise unchanged document, so a
  // length error can come from that one record alone.
  return path.empty() ? out : test::json_with(document, path, out);
}

// These three lists give the position of each field in the array form. Swapping two names would
// put values into the wrong fields or give a type error, and the comparison with the object form
// would fail. `dag_summary` stands last, so a count of 11 leaves out exactly that field.
const std::vector<std::string_view> kEagerManifestNames = {
    "schema_version", "kind",          "required_runtime_capabilities",
    "process",        "key",           "color_accuracy",
    "external_pdg_order", "eager_plan_abi", "kernel_pack",
    "runtime_options", "plan",         "dag_summary"};
const std::vector<std::string_view> kEagerPlanNames = {
    "kind",         "eager_plan_abi",    "lowering_input_abi",
    "lowering_input_sha256", "runtime_layout_abi", "required_runtime_capabilities",
    "runtime_container", "inspection_summary", "materialization_census"};
// `selector_work` has to stay last: it is the one field here that the array form may omit. 24
// names give the full record, 23 a record without selector work, and 22 also lose
// `momentum_component_count`, which is an error.
const std::vector<std::string_view> kEagerInspectionNames = {
    "execution_mode", "eager_plan_abi", "runtime_layout_abi", "process_id", "model_name", "current_count",
    "value_count", "momentum_count", "source_count", "parameter_count", "stage_count", "coupling_count",
    "invocation_count", "attachment_count", "finalization_count", "closure_count", "selector_domain_count",
    "reduction_group_count", "reduction_entry_count", "retained_table_count", "current_component_count",
    "value_component_count", "momentum_component_count", "selector_work"};

const std::string kEagerCapabilities = R"(["eager-direct-arena-v1","trindle.eager-runtime-layout.complex-f64.v1"])";
// Expected when a marker of the older format occurs in the text. The reader then reports
// incompatibility instead of whatever parse or rule error the text would otherwise cause.
const std::string kEagerLegacyMessage =
    "legacy eager plan-v2 artifacts are unsupported by the compact eager runtime; regenerate the artifact with "
    "`velmorra generate`";
// A message tail: the tests put the checked list's owner in front, "eager execution manifest ",
// "outer eager process " or "nested eager plan ". It is the general answer to a wrong capability
// list, whether empty, reversed, repeated or too long.
const std::string kEagerMustRequire =
    R"(must require exactly ["eager-direct-arena-v1", "trindle.eager-runtime-layout.complex-f64.v1"])";
// The tail for one special case, a list holding the layout capability alone. That list gets advice
// to regenerate the artifact in place of the general message, so the reader must recognise it
// apart from other wrong lists.
const std::string kEagerPredates =
    R"(predates "eager-direct-arena-v1"; regenerate the eager artifact with the current `velmorra generate` before )"
    "loading it";

// ---------------------------------------------------------------------------------------------
// Reading.

TEST(EagerV3ManifestParse, ValidManifestReadsEveryRecord) {
  // The values picked below differ from their neighbours in the document, so a mix-up of fields
  // shows: the unpacked size is 3000 beside a size of 4096, and `interaction_count` is 9 beside an
  // evaluation count of 8.
  const EagerV3ExecutionManifest manifest = parse_eager_v3_execution_manifest(kEagerManifest, eager_outer_process());
  EXPECT_EQ(manifest.external_pdg_order, (std::vector<std::int32_t>{2, -2, 21, 21}));
  EXPECT_EQ(manifest.plan.runtime_container.schema_version, 1u);
  EXPECT_EQ(manifest.plan.runtime_container.unpacked_size_bytes, 3000u);
  EXPECT_EQ(manifest.plan.inspection_summary.momentum_component_count, 24u);
  // An `ASSERT`, not an `EXPECT`, because the next two lines dereference the optional; going on
  // with an empty one would be undefined behaviour.
  ASSERT_TRUE(manifest.plan.inspection_summary.selector_work.has_value());
  EXPECT_EQ(manifest.plan.inspection_summary.selector_work->selected_flow_attachment_count, 8u);
  EXPECT_EQ(manifest.plan.inspection_summary.selector_work->contracted_attachment_count, 12u);
  EXPECT_EQ(manifest.dag_summary.interaction_count, 9u);
  // `final` was written out of order; both maps hold the same sorted set.
  const EagerV3CensusCounts expected = {
      {"amplitude_root_count", 1}, {"attachment_count", 12}, {"closure_count", 1}, {"current_count", 7},
      {"finalization_count", 2}, {"interaction_count", 9}, {"invocation_count", 8}, {"source_count", 4}};
  EXPECT_EQ(manifest.plan.materialization_census.final, expected);
  EXPECT_EQ(manifest.plan.materialization_census.peak, expected);
}

TEST(EagerV3ManifestParse, SizeBoundAndLegacyMarkers) {
  // The bound is exclusive. The longest accepted text has 1'048'575 bytes, and one more space
  // makes it 1'048'576 and too long.
  constexpr std::size_t limit = 1'048'576;
  std::string largest = kEagerManifest;
  // Padding with whitespace after the closing brace changes the length but not the JSON value, so
  // the size is the sole reason for the refusal further down. The subtraction is unsigned and
  // relies on the template being shorter than the limit.
  largest.append(limit - 1 - largest.size(), ' ');
  largest.back() = '\n';
  ASSERT_EQ(largest.size(), 1'048'575u);
  EXPECT_EQ(eager_parse_outcome(largest), test::ok());
  EXPECT_EQ(eager_parse_outcome(largest + " "),
            test::artifact("eager plan-v3 execution manifest must be smaller than 1048576 bytes"));

  // The markers are found as bytes, wherever they stand and before the bound.
  ArtifactProcess legacy_outer = eager_outer_process();
  // The outer expression gets the same marker as the manifest's `process`, so the two still match.
  // Without the marker search this pair would have no mismatch to report, which shows that the
  // marker inside an ordinary string value is enough.
  legacy_outer.expression = "u u~ > g g velmorra-eager-plan-v2";
  const Outcome legacy = test::compatibility(kEagerLegacyMessage);
  EXPECT_EQ(eager_parse_outcome(test::json_with(kEagerManifest, "process", "\"u u~ > g g velmorra-eager-plan-v2\""),
                                legacy_outer),
            legacy);
  EXPECT_EQ(eager_parse_outcome(test::json_with(kEagerManifest, "eager_plan_abi", "\"velmorra-eager-plan-v2\"")),
            legacy);
  // Text that is not JSON at all still gets the legacy answer when it holds a marker; the next
  // line, without one, gets a plain reading error. The search therefore runs before parsing.
  EXPECT_EQ(eager_parse_outcome("not json { trindle.eager-dag.complex-f64.v1"), legacy);
  EXPECT_EQ(eager_parse_outcome("not json {").kind, "Serialization");
  // This text is also over the size bound, yet the legacy message is expected, so the marker
  // search comes before the length check as well.
  EXPECT_EQ(eager_parse_outcome(largest + " trindle.eager-dag.complex-f64.v1"), legacy);
}

TEST(EagerV3ManifestParse, ArrayFormsAndTheirLengths) {
  // The object form serves as the reference: the array forms below must yield an equal manifest,
  // compared over the whole record and not field by field.
  const EagerV3ExecutionManifest object = parse_eager_v3_execution_manifest(kEagerManifest, eager_outer_process());
  const auto parse = [](const std::string& text) {
    return parse_eager_v3_execution_manifest(text, eager_outer_process());
  };

  EXPECT_EQ(parse(eager_array_form(kEagerManifest, "", kEagerManifestNames, 12)), object);
  EXPECT_EQ(parse(eager_array_form(kEagerManifest, "plan", kEagerPlanNames, 9)), object);
  EXPECT_EQ(parse(eager_array_form(kEagerManifest, "plan.inspection_summary", kEagerInspectionNames, 24)), object);
  // 23 elements: no selector work.
  const EagerV3ExecutionManifest short_inspection =
      parse(eager_array_form(kEagerManifest, "plan.inspection_summary", kEagerInspectionNames, 23));
  EXPECT_FALSE(short_inspection.plan.inspection_summary.selector_work.has_value());

  const std::string eleven = eager_array_form(kEagerManifest, "", kEagerManifestNames, 11);
  EXPECT_EQ(eager_parse_outcome(eleven),
            test::failure(ErrorKind::Serialization,
                          fmt::format("{}invalid length 11, expected struct EagerV3ExecutionManifest with 12 "
                                      "elements at line 1 column {}",
                                      kEagerParsePrefix, eleven.size())));
  // One element fewer than the shortest accepted form. The message still names 24 as the expected
  // length, although 23 elements are accepted too.
  const Outcome inspection22 =
      eager_parse_outcome(eager_array_form(kEagerManifest, "plan.inspection_summary", kEagerInspectionNames, 22));
  EXPECT_EQ(inspection22.kind, "Serialization");
  EXPECT_THAT(inspection22.message,
              testing::StartsWith(kEagerParsePrefix +
                                  "invalid length 22, expected struct EagerV3InspectionSummary with 24 elements at "));
  const Outcome plan8 = eager_parse_outcome(eager_array_form(kEagerManifest, "plan", kEagerPlanNames, 8));
  EXPECT_THAT(plan8.message,
              testing::StartsWith(kEagerParsePrefix + "invalid length 8, expected struct EagerV3PlanSummary with 9 "
                                                      "elements at "));
  // Starts as the full array of 12 elements; the next statement swaps its closing bracket for
  // `,0]` to add a thirteenth. A surplus element is reported as trailing characters and not as a
  // wrong length, so too short and too long arrays have different messages.
  const std::string thirteen = eager_array_form(kEagerManifest, "", kEagerManifestNames, 12);
  EXPECT_THAT(eager_parse_outcome(thirteen.substr(0, thirteen.size() - 1) + ",0]").message,
              testing::StartsWith(kEagerParsePrefix + "trailing characters at "));
}

TEST(EagerV3ManifestParse, ReadingErrorsAreSerializationErrors) {
  // Each row pairs a broken text with the start of its message. Most texts come from the edit
  // helpers, and every one is a fault of reading, met before any rule about the values is applied.
  struct Row {
    std::string text;
    std::string message_start;  // after the common prefix; the position follows
  };
  std::string duplicate = kEagerManifest;
  // Written into the raw text just after the opening brace, so that the object really holds `key`
  // twice. Both have the same value, which shows that a repeated name is refused even when the two
  // agree.
  duplicate.insert(1, R"("key": "uux_gg", )");
  // The numeric rows sit outside the range of their own field: 70000 is above the u16 maximum
  // 65535, -3 is below zero for a u32, and 2147483648 is one more than the largest i32. The
  // container's `schema_version` is thus narrower than the manifest's. An empty array as selector
  // work is read as its array form and fails on length 0, while `null` in that place is accepted;
  // `null` for a census map is a type error.
  const std::vector<Row> rows = {
      {test::json_with(kEagerManifest, "extra", "1"),
       "unknown field `extra`, expected one of `schema_version`, `kind`, `required_runtime_capabilities`, `process`, "
       "`key`, `color_accuracy`, `external_pdg_order`, `eager_plan_abi`, `kernel_pack`, `runtime_options`, `plan`, "
       "`dag_summary`"},
      {test::json_without(kEagerManifest, "dag_summary"), "missing field `dag_summary`"},
      {duplicate, "duplicate field `key`"},
      {test::json_with(kEagerManifest, "plan.runtime_container.schema_version", "70000"),
       "invalid value: integer `70000`, expected u16"},
      {test::json_with(kEagerManifest, "schema_version", "-3"), "invalid value: integer `-3`, expected u32"},
      {test::json_with(kEagerManifest, "external_pdg_order.0", "2147483648"),
       "invalid value: integer `2147483648`, expected i32"},
      {test::json_with(kEagerManifest, "dag_summary.truncated", "0"), "invalid type: integer `0`, expected a boolean"},
      {test::json_with(kEagerManifest, "plan.materialization_census.final.closure_count", "\"1\""),
       "invalid type: string \"1\", expected u64"},
      {test::json_with(kEagerManifest, "plan.materialization_census.peak", "null"),
       "invalid type: null, expected a map"},
      {test::json_with(kEagerManifest, "plan.inspection_summary.selector_work", "[]"),
       "invalid length 0, expected struct EagerV3SelectorWork with 12 elements"},
      {kEagerManifest + " x", "trailing characters"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message_start);
    const Outcome outcome = eager_parse_outcome(row.text);
    EXPECT_EQ(outcome.kind, "Serialization");
    // The appended " at line " fixes the end of the expected text: a longer list of fields or
    // further words before the position would fail, while line and column themselves stay free.
    EXPECT_THAT(outcome.message, testing::StartsWith(kEagerParsePrefix + row.message_start + " at line "));
  }
}

TEST(EagerV3ManifestParse, OptionalSelectorWorkAndOrderFreeCensus) {
  // The lambda returns the summary by value, so it outlives the temporary manifest it was taken
  // from.
  const auto inspection_of = [](const std::string& text) {
    return parse_eager_v3_execution_manifest(text, eager_outer_process()).plan.inspection_summary;
  };
  const std::string path = "plan.inspection_summary.selector_work";
  // A missing field and an explicit `null` both leave the optional empty, and the rest of the
  // manifest still passes its checks without selector work.
  EXPECT_FALSE(inspection_of(test::json_without(kEagerManifest, path)).selector_work);
  EXPECT_FALSE(inspection_of(test::json_with(kEagerManifest, path, "null")).selector_work);

  // `peak` in yet another order than `final`.
  std::string reordered = kEagerManifest;
  // Moves `interaction_count` to the front of `peak` in two text edits: first a new entry is put
  // in, then the old one is cut out. Between the two the object holds the name twice, so both are
  // needed before parsing. The searched strings follow the exact spacing of the template, and the
  // asserts stop the test if that wording changes.
  const std::string peak = R"("peak": {"amplitude_root_count": 1,)";
  const std::size_t at = reordered.find(peak);
  ASSERT_NE(at, std::string::npos);
  reordered.replace(at, peak.size(), R"("peak": {"interaction_count": 9, "amplitude_root_count": 1,)");
  // This run of entries occurs in `peak` alone, because `final` lists the same names in another
  // order; the search therefore cannot hit the wrong map.
  const std::string old_interaction =
      R"("finalization_count": 2, "interaction_count": 9, "invocation_count": 8, "source_count": 4})";
  const std::size_t tail = reordered.find(old_interaction);
  ASSERT_NE(tail, std::string::npos);
  reordered.replace(tail, old_interaction.size(),
                    R"("finalization_count": 2, "invocation_count": 8, "source_count": 4})");
  EXPECT_EQ(eager_parse_outcome(reordered), test::ok());
}

// A row of the manifest's rule table: edits of the valid manifest (and of its outer process) and
// the outcome.
struct EagerManifestRule {
  std::string what;
  // Applied together to one document before a single parse. An empty list leaves the manifest as
  // it is, for the rows that alter just the outer process.
  std::vector<JsonEdit> edits;
  Outcome expected;
  // Left empty by rows that need no change of the outer process. The loop tests it before the
  // call, since calling an empty `std::function` throws.
  std::function<void(ArtifactProcess&)> outer = nullptr;
};

TEST(EagerV3ManifestParse, EachRuleInTheReadersOrder) {
  const std::string I = "plan.inspection_summary.";
  const std::string W = "plan.inspection_summary.selector_work.";
  const std::string C = "plan.materialization_census.";
  const std::string layout_only = R"(["trindle.eager-runtime-layout.complex-f64.v1"])";
  const std::string reversed = R"(["trindle.eager-runtime-layout.complex-f64.v1","eager-direct-arena-v1"])";
  // Shared by the rows that alter the expression, colour, key or PDG list. The message names the
  // outer process but not the field that differs, and the PDG list must match in length and order:
  // `[2,-2,21]` and `[-2,2,21,21]` are both refused.
  const Outcome outer_mismatch =
      test::integrity("eager plan-v3 execution manifest does not match outer process \"uux_gg\"");
  const Outcome not_canonical = test::security("eager plan-v3 kernel-pack paths are not canonical");
  const Outcome census_disagrees = test::integrity("eager materialization census disagrees with the persisted plan");
  // Reaching this comparison takes a manifest that passes the earlier checks, so its rows change
  // several counts together. With `invocation_count` 9, the contracted evaluations and both census
  // maps must also say 9; then the DAG's evaluation count of 8 is what disagrees. For 6 currents
  // the contracted and all-flow counts drop to 6 as well, while the census keeps 7, the DAG's
  // number.
  const Outcome inspection_counts = test::integrity("eager plan-v3 inspection counts disagree with the DAG summary");

  // Where a row breaks two rules, the expected message is that of the check that runs first. Tile
  // size 0 together with a path starting in `./` gives the path error, so kernel-pack paths are
  // checked before runtime options. Taken together such rows fix this order: manifest kind, plan
  // ABI, kernel-pack paths, runtime options, plan summary, DAG summary, census, inspection counts.
  // Moving a check in the reader changes which message a doubly broken manifest gets.
  const std::vector<EagerManifestRule> rules = {
      {"valid", {}, test::ok()},
      {"schema 2",
       {{"schema_version", "2"}},
       test::compatibility(
           "unsupported eager execution kind \"velmorra-runtime-eager-execution\" schema 2; regenerate the artifact")},
      {"other kind",
       {{"kind", "\"velmorra-runtime-execution\""}, {"process", "\"other\""}},
       test::compatibility(
           "unsupported eager execution kind \"velmorra-runtime-execution\" schema 3; regenerate the artifact")},
      {"pdg prefix", {{"external_pdg_order", "[2,-2,21]"}}, outer_mismatch},
      {"pdg order", {{"external_pdg_order", "[-2,2,21,21]"}}, outer_mismatch},
      {"outer expression", {}, outer_mismatch, [](ArtifactProcess& p) { p.expression = "u u~ > g g g"; }},
      {"outer colour", {}, outer_mismatch, [](ArtifactProcess& p) { p.color_accuracy = "full-color"; }},
      {"key", {{"key", "\"uux_gg2\""}}, outer_mismatch},
      {"layout capability only",
       {{"required_runtime_capabilities", layout_only}},
       test::compatibility("eager execution manifest " + kEagerPredates)},
      {"capabilities reversed",
       {{"required_runtime_capabilities", reversed}, {"eager_plan_abi", "\"other\""}},
       test::compatibility("eager execution manifest " + kEagerMustRequire)},
      {"outer layout only",
       {},
       test::compatibility("outer eager process " + kEagerPredates),
       [](ArtifactProcess& p) { p.required_runtime_capabilities = {"trindle.eager-runtime-layout.complex-f64.v1"}; }},
      {"outer with a third capability",
       {{"eager_plan_abi", "\"other\""}},
       test::compatibility("outer eager process " + kEagerMustRequire),
       [](ArtifactProcess& p) { p.required_runtime_capabilities.push_back("eager-direct-arena-v1"); }},
      {"plan ABI",
       {{"eager_plan_abi", "\"velmorra-eager-plan-v4\""}, {"kernel_pack.payload_root", "\"x\""}},
       test::compatibility("unsupported eager plan ABI \"velmorra-eager-plan-v4\"")},
      {"payload root with a separator", {{"kernel_pack.payload_root", "\"model/eager-kernels/\""}}, not_canonical},
      {"manifest path with ./",
       {{"kernel_pack.manifest_path", "\"./model/eager-kernel-pack.json\""}, {"runtime_options.point_tile_size", "0"}},
       not_canonical},
      {"manifest path case", {{"kernel_pack.manifest_path", "\"model/Eager-kernel-pack.json\""}}, not_canonical},
      {"tile and workspace 0",
       {{"runtime_options.point_tile_size", "0"}, {"runtime_options.workspace_mib", "0"}},
       test::artifact("eager point_tile_size must be positive")},
      {"workspace 0 before the plan kind",
       {{"runtime_options.workspace_mib", "0"}, {"plan.kind", "\"other\""}},
       test::artifact("eager workspace_mib must be positive")},
      {"plan kind before the DAG", {{"plan.kind", "\"other\""}, {"dag_summary.truncated", "true"}},
       test::compatibility("unsupported eager plan kind other")},
      {"inspection process id", {{I + "process_id", "\"uu_gg\""}},
       test::integrity("eager inspection process id does not match its execution manifest")},
      {"contracted attachments", {{W + "contracted_attachment_count", "11"}},
       test::integrity("eager selector-work counts exceed or disagree with the persisted plan")},
      {"unpacked size 0", {{"plan.runtime_container.unpacked_size_bytes", "0"}},
       test::artifact("eager runtime unpacked size must be nonzero and not exceed the container size")},
      {"unpacked size equal to size", {{"plan.runtime_container.unpacked_size_bytes", "4096"}}, test::ok()},
      {"truncated DAG before the census", {{"dag_summary.truncated", "true"}, {C + "final_equals_peak", "false"}},
       test::compatibility("truncated DAGs cannot be loaded as eager plan-v3 artifacts")},
      {"census ninth key", {{C + "final.value_count", "11"}}, census_disagrees},
      {"census final_equals_peak false", {{C + "final_equals_peak", "false"}}, census_disagrees},
      {"census before the inspection counts", {{C + "peak.source_count", "5"}, {I + "source_count", "5"}},
       census_disagrees},
      // The DAG's interaction count, not its evaluation count.
      {"invocations",
       {{I + "invocation_count", "9"}, {W + "contracted_evaluation_count", "9"}, {C + "final.invocation_count", "9"},
        {C + "peak.invocation_count", "9"}},
       inspection_counts},
      {"sources", {{I + "source_count", "5"}}, inspection_counts},
      {"currents",
       {{I + "current_count", "6"}, {W + "contracted_current_count", "6"}, {W + "all_flow_current_count", "6"}},
       inspection_counts},
  };
  for (const EagerManifestRule& rule : rules) {
    SCOPED_TRACE(rule.what + ": " + test::describe_edits(rule.edits));
    // Built inside the loop, so that one row's change to the process does not reach the next row.
    ArtifactProcess outer = eager_outer_process();
    if (rule.outer) rule.outer(outer);
    EXPECT_EQ(eager_parse_outcome(test::json_with(kEagerManifest, rule.edits), outer), rule.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The record checks on their own.

TEST(EagerV3ManifestChecks, RuntimeOptions) {
  // 1 is the smallest value accepted for both options. With both at 0 the tile size is reported,
  // so it is checked first; the last case needs a valid tile size to get as far as the workspace.
  EXPECT_EQ(test::outcome_of([] { check_eager_runtime_options(1, 1); }), test::ok());
  EXPECT_EQ(test::outcome_of([] { check_eager_runtime_options(0, 0); }),
            test::artifact("eager point_tile_size must be positive"));
  EXPECT_EQ(test::outcome_of([] { check_eager_runtime_options(1, 0); }),
            test::artifact("eager workspace_mib must be positive"));
}

TEST(EagerV3ManifestCapabilities, OnlyTheExactPairPasses) {
  const auto outcome = [](std::vector<std::string> list) {
    // The second argument is the subject of the message: the check puts it in front of the reason,
    // which lets one function serve the manifest, the outer process and the nested plan.
    return test::outcome_of([&] { check_eager_runtime_capabilities(list, "nested eager plan"); });
  };
  EXPECT_EQ(outcome({"eager-direct-arena-v1", "trindle.eager-runtime-layout.complex-f64.v1"}), test::ok());
  EXPECT_EQ(outcome({"trindle.eager-runtime-layout.complex-f64.v1"}),
            test::compatibility("nested eager plan " + kEagerPredates));
  // Besides the layout-only list, any departure from the exact pair gets this answer. Order,
  // length and repeats count: a reversed pair, the layout name twice, and the right pair followed
  // by a third entry are all refused.
  const Outcome generic = test::compatibility("nested eager plan " + kEagerMustRequire);
  EXPECT_EQ(outcome({}), generic);
  EXPECT_EQ(outcome({"eager-direct-arena-v1"}), generic);
  EXPECT_EQ(outcome({"trindle.eager-runtime-layout.complex-f64.v1", "eager-direct-arena-v1"}), generic);
  EXPECT_EQ(outcome({"trindle.eager-runtime-layout.complex-f64.v1", "trindle.eager-runtime-layout.complex-f64.v1"}),
            generic);
  EXPECT_EQ(outcome({"eager-direct-arena-v1", "trindle.eager-runtime-layout.complex-f64.v1", "eager-direct-arena-v1"}),
            generic);
}

// A row of the checks' table: an edit of the valid manifest's records and the outcome of the
// plan-summary, DAG-summary and census checks run in the reader's order.
struct EagerCheckRow {
  std::string what;
  // Works on the parsed records and not on the text, so a row can set values without keeping the
  // JSON readable or passing the outer-process checks.
  std::function<void(EagerV3ExecutionManifest&)> edit;
  Outcome expected;
};

TEST(EagerV3ManifestChecks, EachRefusalWithItsMessage) {
  using M = EagerV3ExecutionManifest;
  // Parsed once and kept constant; each row edits its own copy in the loop.
  const M base = parse_eager_v3_execution_manifest(kEagerManifest, eager_outer_process());
  const Outcome inspection_abi = test::compatibility("eager inspection summary ABI does not match plan-v3");
  const Outcome work_counts = test::integrity("eager selector-work counts exceed or disagree with the persisted plan");
  const Outcome census_abi = test::compatibility("eager materialization census ABI or basis is unsupported");
  const Outcome census_counts = test::integrity("eager materialization census disagrees with the persisted plan");
  // The three accessors state a reference as return type; with plain deduction they would return
  // copies, and the rows' edits would be lost. `work` dereferences the optional, so it may be used
  // just while selector work is present, as it is in `base`. Rows capture them by reference, which
  // holds because they are declared before `rows` and outlive it.
  const auto inspection = [](M& m) -> EagerV3InspectionSummary& { return m.plan.inspection_summary; };
  const auto work = [](M& m) -> EagerV3SelectorWork& { return *m.plan.inspection_summary.selector_work; };
  const auto census = [](M& m) -> EagerV3MaterializationCensus& { return m.plan.materialization_census; };

  // Rows with two faults expect the message of the earlier check, as in the manifest's table. In
  // the selector-work rows the limits are the plan's 7 currents, 8 invocations and 12 attachments.
  // Selected-flow and all-flow counts may reach them but not pass them, while contracted counts
  // must equal them: 6 contracted currents are refused just as 13 contracted attachments are.
  const std::vector<EagerCheckRow> rows = {
      {"valid", [](M&) {}, test::ok()},
      // Plan summary, in order.
      {"kind before every ABI",
       [](M& m) {
         m.plan.kind = "velmorra-runtime-execution";
         m.plan.eager_plan_abi = m.plan.lowering_input_abi = m.plan.runtime_layout_abi = "x";
       },
       test::compatibility("unsupported eager plan kind velmorra-runtime-execution")},
      {"plan ABI",
       [](M& m) {
         m.plan.eager_plan_abi = "velmorra-eager-plan-v4";
         m.plan.lowering_input_abi = "x";
       },
       test::compatibility("unsupported nested eager plan ABI \"velmorra-eager-plan-v4\"")},
      {"lowering input ABI",
       [](M& m) {
         m.plan.lowering_input_abi = "velmorra-eager-lowering-input-v2";
         m.plan.runtime_layout_abi = "x";
       },
       test::compatibility("unsupported eager lowering input ABI \"velmorra-eager-lowering-input-v2\"")},
      {"runtime layout ABI",
       [](M& m) {
         // The quote inside the value shows that the message escapes the ABI it quotes. The
         // unsupported plan kind, in contrast, is printed bare.
         m.plan.runtime_layout_abi = "layout\"v2";
         m.plan.lowering_input_sha256 = "";
       },
       test::compatibility("unsupported eager runtime layout ABI \"layout\\\"v2\"")},
      {"digest in upper case",
       [](M& m) {
         // Right length and valid hexadecimal digits, so the upper case is the one thing wrong
         // with the digest. The capability list is emptied too, to show that the digest is checked
         // before it.
         m.plan.lowering_input_sha256 = std::string(64, 'A');
         m.plan.required_runtime_capabilities.clear();
       },
       test::artifact("eager lowering input SHA-256 must be 64 lowercase hexadecimal characters")},
      {"digest of 63 characters", [](M& m) { m.plan.lowering_input_sha256.pop_back(); },
       test::artifact("eager lowering input SHA-256 must be 64 lowercase hexadecimal characters")},
      {"nested layout capability only",
       [](M& m) {
         m.plan.required_runtime_capabilities = {"trindle.eager-runtime-layout.complex-f64.v1"};
         m.plan.runtime_container.path = "x";
       },
       test::compatibility("nested eager plan " + kEagerPredates)},
      {"nested capabilities reversed",
       [](M& m) {
         std::swap(m.plan.required_runtime_capabilities[0], m.plan.required_runtime_capabilities[1]);
       },
       test::compatibility("nested eager plan " + kEagerMustRequire)},
      {"container reference before the inspection summary",
       [&](M& m) {
         // Names the same file in the usual sense of paths, but the check wants the exact string,
         // so no normalising takes place.
         m.plan.runtime_container.path = "./eager-runtime.kolvex";
         inspection(m).execution_mode = "compiled";
       },
       test::security("eager runtime container path must be exactly eager-runtime.kolvex")},
      // Inspection summary.
      {"execution mode", [&](M& m) { inspection(m).execution_mode = "compiled"; }, inspection_abi},
      {"inspection plan ABI",
       [&](M& m) {
         inspection(m).eager_plan_abi = "velmorra-eager-plan-v4";
         inspection(m).process_id = "x";
       },
       inspection_abi},
      {"inspection layout ABI", [&](M& m) { inspection(m).runtime_layout_abi = ""; }, inspection_abi},
      {"process id",
       [&](M& m) {
         // Differs from the manifest's key in case alone, so the comparison is case-sensitive. The
         // empty model name set next would fail as well, but later.
         inspection(m).process_id = "UUX_GG";
         inspection(m).model_name.clear();
       },
       test::integrity("eager inspection process id does not match its execution manifest")},
      {"model name",
       [&](M& m) {
         inspection(m).model_name.clear();
         work(m).abi = "x";
       },
       test::artifact("eager inspection model name must not be empty")},
      // Selector work.
      {"no selector work", [&](M& m) { inspection(m).selector_work.reset(); }, test::ok()},
      {"selector-work ABI",
       [&](M& m) {
         work(m).abi = "velmorra-eager-selector-work-v2";
         work(m).contracted_current_count = 0;
       },
       test::compatibility("eager selector-work summary ABI is unsupported")},
      {"selected flows equal to the contracted counts",
       [&](M& m) {
         work(m).selected_flow_current_count = 7;
         work(m).selected_flow_evaluation_count = 8;
         work(m).selected_flow_attachment_count = 12;
         // The numbers of selectors have no upper limit in the plan's counts: a million of them
         // passes, while the other selected-flow counts sit exactly on their limits of 7, 8 and
         // 12.
         work(m).selected_flow_selector_count = work(m).all_flow_selector_count = 1'000'000;
       },
       test::ok()},
      {"all-flow currents one above", [&](M& m) { work(m).all_flow_current_count = 8; }, work_counts},
      {"selected-flow currents one above", [&](M& m) { work(m).selected_flow_current_count = 8; }, work_counts},
      {"contracted currents one below", [&](M& m) { work(m).contracted_current_count = 6; }, work_counts},
      {"selected-flow evaluations one above", [&](M& m) { work(m).selected_flow_evaluation_count = 9; }, work_counts},
      {"all-flow evaluations one above", [&](M& m) { work(m).all_flow_evaluation_count = 9; }, work_counts},
      {"contracted evaluations one below", [&](M& m) { work(m).contracted_evaluation_count = 7; }, work_counts},
      {"selected-flow attachments one above", [&](M& m) { work(m).selected_flow_attachment_count = 13; }, work_counts},
      {"all-flow attachments one above", [&](M& m) { work(m).all_flow_attachment_count = 13; }, work_counts},
      {"contracted attachments one above", [&](M& m) { work(m).contracted_attachment_count = 13; }, work_counts},
      // DAG summary.
      {"evaluations equal to interactions", [](M& m) { m.dag_summary.interaction_evaluation_count = 9; }, test::ok()},
      {"evaluations above interactions",
       [](M& m) {
         // 10 evaluations against 9 interactions is one too many; the row above shows that 9
         // against 9 passes. Setting `truncated` as well shows that the counts are compared before
         // that flag is looked at.
         m.dag_summary.interaction_evaluation_count = 10;
         m.dag_summary.truncated = true;
       },
       test::integrity("eager DAG interaction-evaluation count exceeds its interaction count")},
      {"truncated",
       [&](M& m) {
         m.dag_summary.truncated = true;
         census(m).basis = "x";
       },
       test::compatibility("truncated DAGs cannot be loaded as eager plan-v3 artifacts")},
      // Census.
      {"census ABI",
       [&](M& m) {
         census(m).abi = "velmorra-fully-resident-materialization-census-v2";
         census(m).final_equals_peak = false;
       },
       census_abi},
      {"census basis before the counts",
       [&](M& m) {
         census(m).basis = "mutable-plan";
         census(m).final.clear();
       },
       census_abi},
      {"final equals peak false", [&](M& m) { census(m).final_equals_peak = false; }, census_counts},
      {"extra final entry", [&](M& m) { census(m).final.emplace("value_count", 11); }, census_counts},
      {"extra peak entry", [&](M& m) { census(m).peak.emplace("value_count", 11); }, census_counts},
      {"missing final entry", [&](M& m) { census(m).final.erase("closure_count"); }, census_counts},
      {"peak differs from a right final", [&](M& m) { census(m).peak["amplitude_root_count"] = 2; }, census_counts},
      {"final and peak agree on a wrong value",
       [&](M& m) { census(m).final["interaction_count"] = census(m).peak["interaction_count"] = 8; }, census_counts},
      {"census DAG count follows the DAG",
       [&](M& m) {
         // The inspection summary has no count of amplitude roots, so the census is measured
         // against the DAG summary here. Raising all three places from 1 to 3 keeps them in
         // agreement and passes.
         m.dag_summary.amplitude_root_count = 3;
         census(m).final["amplitude_root_count"] = census(m).peak["amplitude_root_count"] = 3;
       },
       test::ok()},
      {"census inspection count follows the inspection summary",
       [&](M& m) {
         // Finalizations are measured against the inspection summary, as the DAG summary has no
         // such count. Zero is a valid value as long as the entry stays in both maps; removing an
         // entry is refused.
         inspection(m).finalization_count = 0;
         census(m).final["finalization_count"] = census(m).peak["finalization_count"] = 0;
       },
       test::ok()},
  };
  for (const EagerCheckRow& row : rows) {
    SCOPED_TRACE(row.what);
    M m = base;
    row.edit(m);
    // The first check that fails ends the lambda, so the order of the three calls decides the
    // message of a row with several faults. They do not compare the inspection counts with the
    // DAG's: the row with 9 evaluations passes although `invocation_count` is still 8. That
    // comparison belongs to the full reader and is tested with the manifest's rule table.
    EXPECT_EQ(test::outcome_of([&] {
                check_eager_plan_summary(m.plan, m.key);
                check_eager_dag_summary(m.dag_summary);
                check_eager_materialization_census(m.plan.materialization_census, m.plan.inspection_summary,
                                                   m.dag_summary);
              }),
              row.expected);
  }
}

}  // namespace
}  // namespace execution_manifest_test
}  // namespace trindle
