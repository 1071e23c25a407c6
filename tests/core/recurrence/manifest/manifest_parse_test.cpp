/*
 * Parses whole manifest texts against a process entry and checks the outcome: equal results from
 * object and array form, exact text and position of reading errors, and a table of rule
 * violations. A table row edits the lc or nlc fixture and, where needed, the process entry, then
 * compares the error kind and message. Parsing reports the first broken rule, so the table also
 * pins down the order of the rules. An edit that would trip an earlier rule therefore needs
 * companion edits that keep that rule satisfied.
 */
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/manifest/execution_checks.hpp"
#include "recurrence/manifest/manifest_fixtures.hpp"
#include "recurrence/manifest/plan_fixtures.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::compatibility;
using test::integrity;
using test::json_at;
using test::json_with;
using test::json_without;
using test::JsonEdit;
using test::Outcome;
using test::outcome_of;
using test::security;
using test::recurrence::hex64;
namespace fixture = test::recurrence;

// Edit values are raw JSON text. Strings go through jq to get their quotes, while numbers, arrays
// and null are written as they stand.
const auto& jq = test::json_string;

// The name is quoted in reading errors, and the expected prefix below spells it out again, so the
// two must change together.
constexpr std::string_view kManifestName = "processes/uu_uu/execution.json";

// Drops the parsed manifest and keeps only success or the error; tests that look at the contents
// call the parser directly.
Outcome parse_outcome(const std::string& text, const ArtifactProcess& process) {
  return outcome_of([&] { parse_recurrence_execution_manifest(text, kManifestName, process); });
}

// The array form of a manifest object: its first `count` values in declared order, null for an
// absent one (nested records stay objects).
std::string manifest_array(const std::string& object, std::size_t count = 23) {
  // The names table is indexed without a bounds check, so count must not exceed its 23 entries. A
  // smaller count gives an array that is too short, which the length error below relies on.
  const JsonValue value = parse_json_document(object);
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    // The result points into value, which therefore has to outlive the loop.
    const JsonValue* member = value.find(fixture::manifest_field_names()[i]);
    out += member != nullptr ? to_json_text(*member) : "null";
  }
  return out + "]";
}

TEST(RecurrenceManifestParse, BothProcessesParseInBothForms) {
  const std::string lc = fixture::lc_manifest_json();
  const std::string nlc = fixture::nlc_manifest_json();
  const RecurrenceExecutionManifest read_lc = parse_recurrence_execution_manifest(lc, kManifestName, fixture::lc_process());
  EXPECT_FALSE(read_lc.process_digest || read_lc.helicity_selector_companion);
  // The fixture writes this phase as the fractions 1/2 and 0/1, while the template's own crossing
  // has [0.5, 0]. Both spellings must give the same numbers, or the template would disagree with
  // its SourceIR.
  EXPECT_EQ(read_lc.runtime_metadata.source_templates[1].source_ir.crossing.phase, (std::array<double, 2>{0.5, 0}));
  const RecurrenceExecutionManifest read_nlc =
      parse_recurrence_execution_manifest(nlc, kManifestName, fixture::nlc_process());
  ASSERT_TRUE(read_nlc.helicity_selector_companion.has_value());
  ASSERT_TRUE(read_nlc.runtime_metadata.color_contraction.has_value());
  // 6 kernel entries of 16 bytes, as worked out from rank 3 and one coset.
  EXPECT_EQ(read_nlc.runtime_metadata.color_contraction->fft_provenance->raw_kernel_bytes, 96u);
  EXPECT_EQ(read_nlc.plan.inspection_summary.lc_flow_layout, RecurrenceLcFlowLayout::ContractedColorUnion);

  // The array forms; the lc process has null at positions 8 and 21 (counting from 1).
  const std::string lc_array = manifest_array(lc);
  // The path counts from zero, so 7 is the eighth value, process_digest, and 20 is the companion.
  // The check makes sure that the array really spells absent values as null before it is parsed.
  EXPECT_EQ(json_at(lc_array, "7"), "null");
  EXPECT_EQ(json_at(lc_array, "20"), "null");
  // Comparing whole manifests covers the fields that the single expectations above do not look at.
  EXPECT_EQ(parse_recurrence_execution_manifest(lc_array, kManifestName, fixture::lc_process()), read_lc);
  EXPECT_EQ(parse_recurrence_execution_manifest(manifest_array(nlc), kManifestName, fixture::nlc_process()), read_nlc);
}

TEST(RecurrenceManifestParse, ReadingErrorsAreWrappedWithTheQuotedNameAndPosition) {
  const std::string lc = fixture::lc_manifest_json();
  const auto parse_error = [](const std::string& text) {
    return parse_outcome(text, fixture::lc_process());
  };
  // Only reading errors get this prefix and the Serialization kind. Broken rules keep their own
  // kind and plain message, as the rule table shows.
  const auto wrapped = [](std::string message) {
    return test::failure(ErrorKind::Serialization,
                         "could not parse bounded recurrence execution manifest \"processes/uu_uu/execution.json\": " +
                             message);
  };
  // A multi-line document: the position counts lines and columns.
  std::string lines = lc;
  // Puts a line break after each comma that is directly followed by a quote. The one comma becomes
  // four characters, and the search resumes on the last of them, so it goes on behind the inserted
  // text. Breaks between tokens do not change the meaning of the document.
  for (std::size_t at = lines.find(",\""); at != std::string::npos; at = lines.find(",\"", at + 3)) {
    lines.replace(at, 1, ",\n  ");
  }
  const std::string good = "\"point_tile_size\":64";
  std::string with_bad = lines;
  // Needs the compact spelling without a space after the colon; if the pattern were not found,
  // replace would throw.
  with_bad.replace(with_bad.find(good), good.size(), "\"point_tile_size\":-1");
  // Takes the first "-1," in the text. The helicities of -1 in runtime_metadata would match as
  // well, so this relies on runtime_options coming before them.
  const std::size_t at = with_bad.find("-1,");
  // Lines count from one, so the number of line breaks before the value is one too low.
  const std::size_t line = static_cast<std::size_t>(std::count(with_bad.begin(), with_bad.begin() + at, '\n')) + 1;
  // Columns count from one too: with the line break at index 100 and the minus sign at 130 the
  // column is 30. The expected position is thus the start of the number and not its end.
  const std::size_t column = at - with_bad.rfind('\n', at);
  EXPECT_EQ(parse_error(with_bad),
            wrapped(fmt::format("invalid value: integer `-1`, expected u32 at line {} column {}", line, column)));
  ASSERT_GT(line, 10u);

  const std::string array = manifest_array(lc);
  // White space after the document is allowed; the next case shows that other text is not. With n
  // characters of JSON and one space, the x stands in column n + 2.
  EXPECT_EQ(parse_error(lc + " \n\t"), test::ok());
  EXPECT_EQ(parse_error(lc + " x"), wrapped(fmt::format("trailing characters at line 1 column {}", lc.size() + 2)));
  // A missing last element is noticed at the closing bracket, whose column equals the length of
  // the text.
  EXPECT_EQ(parse_error(manifest_array(lc, 22)),
            wrapped(fmt::format("invalid length 22, expected struct RecurrenceExecutionManifest with 23 elements at line 1 "
                                "column {}",
                                manifest_array(lc, 22).size())));
  // A 24th element gives a trailing-characters error, not a length error. Without its bracket the
  // array has n - 1 characters, so the comma is in column n, the space in n + 1 and the reported 0
  // in n + 2.
  EXPECT_EQ(parse_error(array.substr(0, array.size() - 1) + ", 0]"),
            wrapped(fmt::format("trailing characters at line 1 column {}", array.size() + 2)));
  // Empty input is still reported at column 1, not 0.
  EXPECT_EQ(parse_error(""), wrapped("EOF while parsing a value at line 1 column 1"));
  EXPECT_EQ(parse_error("\"x\""),
            wrapped("invalid type: string \"x\", expected struct RecurrenceExecutionManifest at line 1 column 1"));
}

// A row of the rule table: edits of one fixture (and of its process entry) and the outcome.
struct ManifestRule {
  // Selects both the manifest text and the process entry, so that the two fit together before the
  // edits.
  bool nlc;
  // Pairs of a dotted path and the new JSON text; a number in the path indexes an array. The path
  // depends on how the fixture spells the value: public_color_flows.0.public_id reaches into an
  // object, but public_color_flows.1.0 is the same field of the second flow, which is written as
  // an array.
  std::vector<JsonEdit> edits;
  Outcome expected;
  // Changes the process entry before parsing. It is needed when an edited field is also compared
  // with that entry: an empty external_pdg_order, for example, reaches its own rule only if
  // external_pdgs is cleared too.
  std::function<void(ArtifactProcess&)> outer = nullptr;
};

// Builds the process entry and the text anew for each row, so rows do not affect each other and
// may be added or moved freely as far as this function is concerned.
Outcome check_manifest(const ManifestRule& rule) {
  ArtifactProcess process = rule.nlc ? fixture::nlc_process() : fixture::lc_process();
  if (rule.outer) rule.outer(process);
  return parse_outcome(json_with(rule.nlc ? fixture::nlc_manifest_json() : fixture::lc_manifest_json(), rule.edits),
                       process);
}

// A row expects exactly one error even if its edit breaks several rules. When a rule is added to
// the loader or moved, rows whose edits break both the old and the new first rule change their
// expected message.
TEST(RecurrenceManifestParse, EachRuleInTheLoadersOrder) {
  constexpr bool L = false;
  constexpr bool N = true;
  // The flow rules need the same care with pairs of edits: setting one target sector to an already
  // used value breaks density, while exchanging flow 0's target and flow 1's target together would
  // leave the set {0, 1} dense. The row for that rule edits both targets to the opposite value of
  // the fixture's and still expects an error, so the order of the targets counts as well.
  const std::string M = "runtime_metadata.";
  // Template 0 is an object in the fixture and is reached by field names; template 1 is an array
  // and is reached by index, such as 1.0 for its ID. Its ID is 4, but messages call it source 1.
  // Setting template 0's helicity to -1 fails although a state with that helicity exists: the
  // declared state has spin [1, -1], while the template keeps spin 1, and helicity, chirality and
  // spin must match together.
  const std::string T0 = "runtime_metadata.source_templates.0.";
  // The SourceIR is checked by itself before it is compared with its template. A crossing factor
  // of -2 in the template is invalid as such, but -1 is a legal value and only fails because the
  // SourceIR says 1. In the same way, component dimension 3 is refused as a fermion dimension
  // before its difference from the template's 4 matters.
  const std::string S0 = "runtime_metadata.source_templates.0.source_ir.";
  // Two groups of rules read this reference, and the FFT arithmetic comes first. Rank 11 gives 11!
  // = 39916800 covered groups against 8 local ones; rank 21 fails sooner because 21! exceeds u64,
  // while 20! still fits. 2^62 cosets times 3! is 1.5 x 2^64 and overflows too. With one
  // component, 2^33 groups give about 2^65 pairs.
  const std::string C = "runtime_metadata.color_contraction.";
  // Ends with a dot so that an index can follow; the row that sets the whole provenance to null
  // strips it with substr. The provenance is an array in the fixture, so 0 is its kind, 4 the
  // residual group count and 6 the raw kernel bytes.
  const std::string F = "runtime_metadata.color_contraction.fft_provenance.";
  // The process digest occurs in the manifest, in the companion and in the process binding of each
  // plan. Changing a single one breaks the agreement, and the message tells which comparison
  // failed first.
  const std::string K = "helicity_selector_companion.";
  // Counts that the plan repeats are edited together, so that the plan agrees with itself and a
  // rule of the companion is reached. In the last such row the sector count and the list of sector
  // IDs both shrink to 4, which no longer fits the 16 / 2 = 8 local groups of the primary colour
  // reference.
  const std::string KI = "helicity_selector_companion.plan.inspection_summary.";
  // Has the right length but the wrong case. The row with 63 lowercase letters is the opposite
  // fault, so both halves of the digest rule are covered.
  const std::string upper = std::string(64, 'A');
  // Serves as JSON input and as part of an expected message, so its spacing has to be exactly what
  // the error text prints.
  const std::string lc_list = R"(["trindle.recurrence-color.lc.v1", "trindle.recurrence-direct-arena.complex-f64.v1"])";
  // Covers each field that is compared with the process entry. Exchanging process and key is
  // refused, so the two are compared separately with expression and id.
  const std::string outer_mismatch = "recurrence execution manifest does not match outer process \"uu_uu\"";
  // The rows for this message change one number by one: 3 residual groups for 2, 95 raw bytes for
  // 96, 20 entries for 21 and 43 logical entries for 42. There is no tolerance, and the arithmetic
  // is done before the schedule rules look at the same counts.
  const std::string fft = "recurrence symmetric-group FFT provenance is inconsistent";
  // Slots 0 and 1 project g.real 0.25 and g.imag -0.5 from prepared default 1, and slot 2 projects
  // mz 91.1876 from default 0. Emptying only the projection leaves three parameters uncovered;
  // emptying both lists is valid. Renaming mz to "a" breaks the name order because it sorts before
  // "g", and setting the second row of g to component 0 repeats (g, 0).
  const std::string cover = "recurrence runtime parameters do not cover the parameter projection";
  // The plan has 8 sectors and the reference 4 destinations. An active sector count of 9 is more
  // than there are, and a materialized destination count is optional but must equal 4 when given.
  // The two digests are compared here as well, so changing only semantic_digest fails.
  const std::string color_schedule = "recurrence color-contraction summary is inconsistent with the Direct-Arena schedule";
  // The rule that lc may not carry a companion lies behind the capability rule, which expects the
  // companion's capability as soon as there is one. Process entry, manifest and plan therefore all
  // get the longer list, or the row would stop at the capabilities.
  const auto lc_with_companion_outer = [](ArtifactProcess& p) {
    p.required_runtime_capabilities = {"trindle.recurrence-color.lc.v1", "trindle.recurrence-direct-arena.complex-f64.v1",
                                       "trindle.recurrence-helicity-selector-companion.v2"};
  };
  // Cuts off the closing bracket and appends a third entry. It sorts after the other two, so the
  // list stays in the required byte order.
  const std::string lc_with_companion =
      lc_list.substr(0, lc_list.size() - 1) + R"(, "trindle.recurrence-helicity-selector-companion.v2"])";
  // A particle that is its own antiparticle in every field: equal IDs, equal names, PDG 2 twice,
  // and an orientation that fits the flag. The identity rules are thus satisfied and only the ban
  // on self-conjugate fermions is left to fire.
  const std::string self_conjugate_fermion = R"(["u", "quark-u", "u", "u", "u", 2, 2, "self-conjugate", true])";

  // Some rows sit right at a limit. A mass of -1e-310 is tiny but negative and is refused, while
  // the -0.0 in the fixture passes. Marking leg 0 as final puts it before the initial leg 1.
  // Outgoing PDG 11 fails because the source templates only provide 2 and -2. One public flow ID
  // is too few for lc, which has two flows, but is accepted for nlc, which has none.
  const std::vector<ManifestRule> rules = {
      {L, {}, test::ok()},
      {N, {}, test::ok()},
      // Schema and the outer process.
      {L, {{"schema_version", "2"}},
       compatibility("unsupported recurrence execution kind \"velmorra-runtime-recurrence-execution\" schema 2; "
                     "regenerate the artifact")},
      {L, {{"kind", jq("x")}}, compatibility("unsupported recurrence execution kind \"x\" schema 3; regenerate the artifact")},
      {L, {{"process", jq("uu_uu")}, {"key", jq("u u~ > u u~")}}, integrity(outer_mismatch)},
      {L, {{"color_accuracy", jq("nlc")}}, integrity(outer_mismatch)},
      {L, {{"external_pdg_order", "[2, -2, -2, 2]"}}, integrity(outer_mismatch)},
      // The FFT provenance rule runs before the capability rule that depends on it.
      {N, {{F.substr(0, F.size() - 1), "null"}}, integrity("recurrence symmetric-group Fourier summary is missing FFT provenance")},
      {N, {{F + "4", "3"}}, integrity(fft)},  // residual_group_count
      {N, {{C + "factorization.rank", "11"}}, integrity("recurrence FFT-covered groups exceed the local color domain")},
      // Capabilities: exactly the expected entries, in byte order, in the manifest and the outer entry.
      {L, {{"required_runtime_capabilities", R"(["trindle.recurrence-direct-arena.complex-f64.v1", "trindle.recurrence-color.lc.v1"])"}},
       compatibility("recurrence execution manifest must require exactly " + lc_list)},
      {N, {{"required_runtime_capabilities.0", jq("trindle.recurrence-color.contracted.v1")},
           {"required_runtime_capabilities.1", jq("trindle.color-contraction.symmetric-group-fft.v1")}},
       compatibility("recurrence execution manifest must require exactly [\"trindle.color-contraction.symmetric-group-fft.v1\", "
                     "\"trindle.recurrence-color.contracted.v1\", \"trindle.recurrence-direct-arena.complex-f64.v1\", "
                     "\"trindle.recurrence-helicity-selector-companion.v2\"]")},
      {L, {}, compatibility("outer recurrence process must require exactly [\"trindle.recurrence-color.lc.v1\", "
                            "\"trindle.recurrence-direct-arena.complex-f64.v1\"]"),
       [](ArtifactProcess& p) { p.required_runtime_capabilities.pop_back(); }},
      {L, {{"color_accuracy", jq("LC")}},
       compatibility("recurrence execution manifest has unsupported recurrence color accuracy \"LC\""),
       [](ArtifactProcess& p) { p.color_accuracy = "LC"; }},
      // Interfaces, digests, kernel pack, legs and options.
      {L, {{"recurrence_plan_abi", jq("v1")}},
       compatibility("recurrence execution manifest has unsupported Direct-Arena v2 plan ABI \"v1\"; "
                     "regenerate the recurrence artifact")},
      {L, {{"compiled_model_digest", jq(upper)}},
       artifact("recurrence compiled model SHA-256 must be 64 lowercase hexadecimal characters")},
      {L, {{"recurrence_template_catalog_digest", jq(std::string(63, 'a'))}},
       artifact("recurrence template catalog SHA-256 must be 64 lowercase hexadecimal characters")},
      {L, {{"prepared_kernel_pack_digest", jq("x")}},
       artifact("recurrence prepared-kernel pack SHA-256 must be 64 lowercase hexadecimal characters")},
      {L, {{"direct_template_catalog_digest", jq("x")}},
       artifact("recurrence direct-template catalog SHA-256 must be 64 lowercase hexadecimal characters")},
      {L, {{"kernel_pack.manifest_path", jq("model/eager-kernel-pack.json/")}},
       security("recurrence kernel-pack paths are not canonical")},
      {L, {{"kernel_pack.payload_root", jq("./model/eager-kernels")}}, security("recurrence kernel-pack paths are not canonical")},
      {L, {{"external_pdg_order", "[]"}}, artifact("recurrence execution manifest has no external particles"),
       [](ArtifactProcess& p) { p.external_pdgs.clear(); }},
      {L, {{"runtime_options.point_tile_size", "0"}, {"runtime_options.workspace_mib", "0"}},
       artifact("recurrence point_tile_size must be positive")},
      {L, {{"runtime_options.workspace_mib", "0"}}, artifact("recurrence workspace_mib must be positive")},
      // The primary plan, then the recurrence summary's interfaces.
      {L, {{"plan.kind", jq("x")}}, compatibility("unsupported recurrence plan kind \"x\"")},
      {L, {{"recurrence_summary.2", jq("v0")}}, compatibility("unsupported recurrence template input ABI \"v0\"")},
      // Runtime metadata: public colour flows.
      {L, {{M + "public_color_flows", R"([["flow-0", 0, 0]])"}},
       integrity("recurrence public color-flow count does not match the Direct-Arena replay count")},
      {N, {{M + "public_color_flows", R"([["flow-0", 0, 0]])"}},
       integrity("recurrence public color-flow count does not match the Direct-Arena replay count")},
      {L, {{M + "public_color_flows.0.public_id", jq("")}}, artifact("recurrence public color-flow ID is empty")},
      {L, {{M + "public_color_flows.1.0", jq("flow-0")}}, artifact("recurrence public color-flow IDs are not unique")},
      {L, {{M + "public_color_flows.1.1", "2"}},
       integrity("recurrence public color flow references an absent construction sector")},
      {L, {{M + "public_color_flows.0.target_sector_id", "1"}, {M + "public_color_flows.1.2", "0"}},
       integrity("recurrence public color-flow target sectors are not dense or in range")},
      // The colour-contraction reference.
      {N, {{C + "abi", jq("velmorra-recurrence-color-contraction-v2")}},
       compatibility("unsupported recurrence color-contraction payload contract")},
      {N, {{C + "path", jq("color.bin")}}, compatibility("unsupported recurrence color-contraction payload contract")},
      {N, {{C + "color_accuracy", jq("full")}},
       integrity("recurrence color-contraction summary has incompatible accuracy or storage")},
      {N, {{C + "storage", jq("expanded")}}, integrity("recurrence color factorization summary is inconsistent")},
      {N, {{C + "includes_color_factor", "false"}},
       integrity("NLC/full recurrence color contraction must include the color factor")},
      {N, {{C + "sha256", jq(upper)}},
       artifact("recurrence color-contraction payload SHA-256 must be 64 lowercase hexadecimal characters")},
      {N, {{C + "semantic_digest", jq(hex64('d'))}}, integrity(color_schedule)},
      {N, {{C + "size_bytes", "0"}}, integrity(color_schedule)},
      {N, {{C + "sector_count", "7"}}, integrity(color_schedule)},
      {N, {{C + "destination_count", "5"}}, integrity(color_schedule)},
      {N, {{C + "materialized_destination_count", "4"}}, test::ok()},
      {N, {{C + "materialized_destination_count", "3"}}, integrity(color_schedule)},
      {N, {{C + "active_sector_count", "9"}}, integrity(color_schedule)},
      {N, {{C + "active_sector_count", "7"}}, integrity(color_schedule)},  // 16 groups exceed 7 x 2
      // FFT provenance on a small fixture (L 8, G 6, K 6, R 15: 21 and 42 entries).
      {N, {{F + "0", jq("symmetric-group-fft")}}, integrity(fft)},
      {N, {{F + "6", "95"}}, integrity(fft)},
      {N, {{C + "entry_count", "20"}}, integrity(fft)},
      {N, {{C + "logical_entry_count", "43"}}, integrity(fft)},
      {N, {{C + "component_count", "0"}}, integrity("recurrence symmetric-group component map is not rectangular")},
      {N, {{C + "factorization.rank", "21"}}, artifact("recurrence symmetric-group order overflows u64")},
      {N, {{C + "factorization.coset_count", "4611686018427387904"}},
       artifact("recurrence FFT-covered local group count overflows u64")},
      {N, {{C + "group_count", "8589934592"}, {C + "component_count", "1"}},
       artifact("recurrence local color pair count overflows u64")},
      // Runtime parameters and their projection.
      {L, {{M + "prepared_parameter_defaults", "[[0, 0], [0, 0], [0, 0]]"}},
       integrity("recurrence prepared-parameter defaults do not match the plan parameter count")},
      {L, {{M + "parameter_projection", "[]"}, {M + "runtime_parameters", "[]"}}, test::ok()},
      {L, {{M + "parameter_projection", "[]"}}, integrity(cover)},
      {L, {{M + "parameter_projection.0.runtime_slot", "1"}},
       artifact("recurrence runtime parameter slots must be dense and ordered from zero")},
      {L, {{M + "parameter_projection.2.1", jq("")}}, artifact("recurrence runtime parameter name is empty")},
      {L, {{M + "parameter_projection.2.4", "2"}}, artifact("recurrence runtime parameter component must be zero or one")},
      {L, {{M + "parameter_projection.2.3", "4"}}, integrity("recurrence parameter projection references an absent parameter")},
      {L, {{M + "parameter_projection.0.component", "1"}},
       artifact("recurrence parameter projection must begin each parameter at component zero")},
      {L, {{M + "parameter_projection.2.1", jq("a")}},
       artifact("recurrence parameter projection is not in strict name/component order")},
      {L, {{M + "parameter_projection.1.4", "0"}},
       artifact("recurrence parameter projection is not in strict name/component order")},
      {L, {{M + "parameter_projection.1.2", "0"}}, integrity("recurrence complex parameter projection rows are inconsistent")},
      {L, {{M + "parameter_projection.2.4", "1"}},
       artifact("recurrence parameter projection must begin each parameter at component zero")},
      {L, {{M + "runtime_parameters.2.2", "3"}},
       artifact("recurrence runtime parameter indices must be dense and match projection slots")},
      {L, {{M + "runtime_parameters.0.kind", jq("")}}, artifact("recurrence runtime parameter kind is empty")},
      {L, {{M + "runtime_parameters.2", R"(["mz", "mass", 2, 91.1876, "mz"])"}},
       artifact("recurrence runtime_name and complex_component must be both present or both absent")},
      {L, {{M + "runtime_parameters.2.0", jq("mass")}}, integrity("recurrence real runtime parameter disagrees with its projection")},
      {L, {{M + "runtime_parameters.0.runtime_name", jq("")}}, artifact("recurrence runtime parameter public name is empty")},
      {L, {{M + "runtime_parameters.1.0", jq("g.imaginary")}},
       integrity("recurrence complex runtime parameter disagrees with its projection")},
      {L, {{M + "runtime_parameters.1.1", jq("constant")}},
       integrity("recurrence complex runtime parameter components have different kinds")},
      {L, {{M + "runtime_parameters.2.3", "91.0"}},
       integrity("recurrence runtime parameter default disagrees with its prepared default")},
      // Source templates and their SourceIR; messages name the template by its position.
      {L, {{M + "source_templates", "[]"}}, artifact("recurrence runtime metadata has no source templates")},
      {L, {{M + "source_templates.1.0", "0"}}, artifact("recurrence source templates are not in strict source-template ID order")},
      {L, {{T0 + "dimension", "4294967296"}}, artifact("recurrence source template 0 has an unsupported dimension")},
      {L, {{S0 + "identity.species_id", jq("")}}, artifact("recurrence source 0 species id is empty")},
      {L, {{S0 + "identity.anti_pdg_label", "0"}}, artifact("recurrence source 0 has an invalid antiparticle relation")},
      {L, {{S0 + "identity.self_conjugate", "true"}},
       artifact("recurrence source 0 orientation is inconsistent with its antiparticle relation")},
      {L, {{S0 + "basis", jq("")}}, artifact("recurrence source 0 basis is empty")},
      {L, {{M + "source_templates.1.6.7", jq("")}}, artifact("recurrence source 1 mass parameter is empty")},
      {L, {{S0 + "component_dimension", "0"}}, artifact("recurrence source 0 has an unsupported component dimension")},
      {L, {{S0 + "states", "[]"}}, artifact("recurrence source 0 has no declared SourceIR states")},
      {L, {{S0 + "crossing.helicity_factor", "0"}}, artifact("recurrence source 0 has invalid declared CrossingIR metadata")},
      {L, {{S0 + "crossing.phase", "[0, 0]"}}, artifact("recurrence source 0 has invalid declared CrossingIR metadata")},
      {L, {{S0 + "statistics", jq("boson")}}, artifact("recurrence source 0 statistics disagree with its wavefunction family")},
      {L, {{S0 + "component_dimension", "3"}},
       artifact("recurrence source 0 has an unsupported wavefunction family/dimension pair")},
      {L, {{S0 + "identity", self_conjugate_fermion}}, artifact("recurrence source 0 is an unsupported self-conjugate fermion source")},
      {L, {{S0 + "states.0.helicity", "2"}},
       artifact("recurrence source 0 SourceIR state 0 is outside the supported helicity/chirality range")},
      {L, {{S0 + "states.1.2", "[1, 1, 1, 1, 1]"}},
       artifact("recurrence source 0 SourceIR state 1 has invalid structured spin metadata")},
      {L, {{S0 + "states.1", "[1, 0, 1]"}}, artifact("recurrence source 0 contains duplicate SourceIR states")},
      {L, {{T0 + "crossing.1", "-2"}}, artifact("recurrence source 0 has invalid source-template CrossingIR metadata")},
      {L, {{T0 + "crossing.1", "-1"}}, integrity("recurrence source template 0 disagrees with its typed SourceIR")},
      {L, {{T0 + "dimension", "2"}}, integrity("recurrence source template 0 disagrees with its typed SourceIR")},
      {L, {{T0 + "helicity", "-1"}}, artifact("recurrence source template 0 state is not declared by its typed SourceIR")},
      // External legs.
      {L, {{M + "external_legs", json_at(json_without(fixture::lc_manifest_json(), M + "external_legs.3"), M + "external_legs")}},
       integrity("recurrence runtime external legs do not match the execution PDG order")},
      {L, {{M + "external_legs.1.0", "0"}}, artifact("recurrence external source slots or public labels are not canonical")},
      {L, {{M + "external_legs.1.1", "1"}}, artifact("recurrence external source slots or public labels are not canonical")},
      {L, {{M + "external_legs.0.physical_pdg", "-2"}},
       integrity("recurrence external physical PDGs disagree with the execution manifest")},
      {L, {{M + "external_legs.0.is_initial", "false"}}, artifact("recurrence initial-state legs must precede final-state legs")},
      {L, {{M + "external_legs.3.3", "11"}}, integrity("recurrence external outgoing PDG 11 has no source template")},
      // Particle masses.
      {L, {{M + "particle_masses", "[[2, 0], [-2, 0]]"}},
       artifact("recurrence particle masses are not in strict outgoing-PDG order")},
      {L, {{M + "particle_masses.0.mass", "-1e-310"}}, artifact("recurrence particle masses must be finite and nonnegative")},
      {L, {{M + "particle_masses", "[]"}},
       integrity("recurrence particle masses do not cover exactly the source-template particles")},
      // Normalization.
      {L, {{M + "normalization.color_accuracy", jq("nlc")}},
       integrity("recurrence normalization color accuracy disagrees with the process")},
      {L, {{M + "normalization.average_factor", "0"}},
       artifact("recurrence averaging and identical-particle factors must be positive")},
      {L, {{M + "normalization.electroweak_coupling_power", ""}},
       artifact("recurrence normalization coupling powers must be both present or both absent")},
      {L, {{M + "normalization.coupling_policy", jq("")}}, artifact("recurrence normalization coupling policy is empty")},
      // The process digest and the companion.
      {N, {{"process_digest", "null"}},
       integrity("recurrence process digest must appear exactly with its helicity-selector companion")},
      {L, {{"process_digest", jq(hex64('9'))}},
       integrity("recurrence process digest must appear exactly with its helicity-selector companion")},
      {N, {{"process_digest", jq(upper)}}, artifact("recurrence process SHA-256 must be 64 lowercase hexadecimal characters")},
      {N, {{"process_digest", jq(hex64('8'))}},
       integrity("recurrence companion process digest disagrees with the primary process binding")},
      {N, {{K + "schema_version", "1"}},
       compatibility("unsupported persisted recurrence helicity-selector companion; regenerate the artifact")},
      {L, {{"helicity_selector_companion", json_at(fixture::nlc_manifest_json(), "helicity_selector_companion")},
           {"process_digest", jq(hex64('9'))},
           {"required_runtime_capabilities", lc_with_companion},
           {"plan.required_runtime_capabilities", lc_with_companion}},
       integrity("only contracted recurrence may carry a persisted helicity-selector companion"), lc_with_companion_outer},
      {N, {{K + "process_digest", jq(upper)}},
       artifact("recurrence helicity-selector process SHA-256 must be 64 lowercase hexadecimal characters")},
      {N, {{K + "process_digest", jq(hex64('8'))}},
       integrity("recurrence helicity-selector companion disagrees with the primary process digest")},
      {N, {{K + "plan.process_binding.process_digest", jq(hex64('8'))}},
       integrity("recurrence helicity-selector companion disagrees with the primary process digest")},
      {N, {{K + "plan.helicity_dispatch", "null"}}, integrity("recurrence helicity-selector plan requires a helicity dispatch")},
      {N, {{KI + "lc_flow_layout", jq("topology-replay")}},
       integrity("recurrence helicity-selector plan is not a dense physical all-flow union")},
      {N, {{KI + "schedule.8", "5"}, {KI + "schedule.7", "5"}, {K + "plan.helicity_dispatch.resolved_helicity_count", "5"}},
       integrity("recurrence helicity-selector plan does not retain its full resolved-helicity domain")},
      {N, {{KI + "prepared_kernel_count", "8"}},
       integrity("recurrence helicity-selector model identities disagree with the primary recurrence plan")},
      {N, {{K + "plan.process_binding.process_support_words", "[0, 0, 4]"}},
       integrity("recurrence helicity-selector model identities disagree with the primary recurrence plan")},
      {N, {{K + "color_contraction.0", jq("secondary")}}, compatibility("unsupported recurrence helicity-selector color view")},
      {N, {{KI + "schedule.4", "4"}, {KI + "sector_count", "4"},
           {K + "plan.process_binding.remap.physical_sector_ids", "[0, 1, 2, 3]"}},
       integrity("recurrence helicity-selector primary local-color group shape or reducer mode is incompatible")},
      // Binding domains and the recurrence summary.
      {L, {{"plan.process_binding.remap.public_flow_ids", "[0]"}},
       integrity("recurrence process binding domains disagree with runtime metadata")},
      {N, {{"plan.process_binding.remap.public_flow_ids", "[0]"}}, test::ok()},
      {L, {{"plan.process_binding.remap.physical_sector_ids", "[0, 1, 2]"}},
       integrity("recurrence process binding domains disagree with runtime metadata")},
      {L, {{"recurrence_summary.3", "21"}}, integrity("recurrence inspection counts disagree with the recurrence summary")},
      {L, {{"recurrence_summary.0", jq("all-flow-union")}},
       integrity("recurrence inspection counts disagree with the recurrence summary")},
      // Two faults: only the earlier rule is reported.
      {L, {{"recurrence_summary.3", "21"}, {"runtime_options.point_tile_size", "0"}},
       artifact("recurrence point_tile_size must be positive")},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all rows that changed; the
  // fixture name and the edits in the message identify the row.
  for (const ManifestRule& rule : rules) {
    EXPECT_EQ(check_manifest(rule), rule.expected) << (rule.nlc ? "nlc: " : "lc: ") << test::describe_edits(rule.edits);
  }
}

}  // namespace
}  // namespace trindle
