/*
 * Pins down which rule a broken recurrence plan summary violates, to the error category and the
 * exact message. The main test is table driven: a row picks one of two valid JSON fixtures and
 * edits some fields, then check_plan parses the result, runs the plan check against that fixture's
 * context and returns an Outcome to compare with the expected one. Rows follow the order of the
 * checks, so an edit has to get past the earlier rules to reach its own. The remaining tests call
 * single checks directly, for inputs such as negative zero or counts near 2^32, and recompute a
 * selector schedule's identity from its JSON text.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/plan_fixtures.hpp"
#include "support/heap_meter.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::compatibility;
using test::integrity;
using test::json_at;
using test::json_with;
using test::JsonEdit;
using test::Outcome;
using test::outcome_of;
using test::security;
using test::recurrence::hex64;
using test::recurrence::sha256_hex;
namespace fixture = test::recurrence;

// Edit values are raw JSON text, so string values go through this to gain their quotes, while
// numbers, arrays and null are written as they stand.
const auto& js = test::json_string;
// The largest u64, 2^64 - 1, kept as text because it is pasted into JSON. Adding 1 to it
// overflows, which is what the overflow rows rely on.
const std::string kMaxU64 = "18446744073709551615";

// The digest checks share one message and differ only in the label, so the wording is kept here
// once. It covers a wrong length and a wrong alphabet alike; a well-formed digest with the wrong
// value is a different outcome, usually an integrity one.
Outcome digest_form(std::string_view label) {
  return artifact(fmt::format("{} SHA-256 must be 64 lowercase hexadecimal characters", label));
}

// One row of the table: a valid fixture, the changes made to it, and the result the plan check
// must then give.
struct PlanRule {
  bool selector;  // the helicity-selector fixture, else the primary one
  // Applied in list order, and later edits may build on earlier ones: some rows insert a whole
  // certificate first and then change one field inside it. An empty list leaves the fixture as it
  // is.
  std::vector<JsonEdit> edits;
  Outcome expected;
};

// Runs one row. The selector flag picks both the JSON and the context it is checked against;
// mixing the two fixtures would produce mismatches that have nothing to do with the edited field.
Outcome check_plan(const PlanRule& rule) {
  const std::string text = json_with(rule.selector ? fixture::selector_plan_json() : fixture::primary_plan_json(),
                                     rule.edits);
  // Parsing is kept outside outcome_of, so only what the plan check itself reports can match a
  // row's expected outcome. Edits therefore have to leave JSON that still reads as a summary.
  const auto plan = read_json_document<RecurrencePlanSummary>(text);
  return outcome_of([&] {
    check_recurrence_plan_summary(plan, rule.selector ? fixture::selector_plan_context() : fixture::primary_plan_context());
  });
}

// Besides naming the right message, the table fixes precedence. The row that edits both process_id
// and the container kind lists process_id first, yet expects the kind error: the order of the
// checks decides, not the order of the edits. Moving a check can change the result for a plan with
// several faults.
TEST(RecurrencePlanRules, EachRuleInTheLoadersOrder) {
  // One-letter names keep the fixture column narrow; they are the values of PlanRule::selector,
  // false for the primary plan.
  constexpr bool P = false;
  constexpr bool S = true;
  // These prefixes end in a dot so a field name can be appended directly. Among the container path
  // rows, one uses 31 c's, two dots and 31 more c's: 31 + 2 + 31 = 64 characters, the length of a
  // digest, so checking the length of the directory name alone would accept it.
  const std::string C = "runtime_schedule.";
  // Support words are accepted as [0, 1], so a leading zero word is valid, while [3], [4, 0] and
  // the empty list are refused with the same message that a zero size gives.
  const std::string B = "process_binding.";
  // Sparse remaps are written as [count, [[from, to], ...]]. The rows break them in different
  // ways: [[2, 0], [0, 2]] is a proper swap with its sources out of order, [[1, 1]] moves nothing,
  // [[0, 4], [4, 0]] leaves the range of count 4, and [[1, 3]] sends 1 to 3 while 3 also stays
  // put. Dense slots fail on a repeat, [0, 0, 1, 2], or on a value beyond the last index, [0, 4,
  // 1, 2].
  const std::string R = "process_binding.remap.";
  // A numeric path segment selects by position. The selector rows use this for schedule.3 and
  // direct_arena.5, where the primary rows use field names, so reordering those fixture arrays
  // would silently change what the rows edit.
  const std::string I = "inspection_summary.";
  // In representatives.1.0 and representatives.1.1 the first number picks the second
  // representative and the last one its sector or its public-flow count. Setting that sector to 0
  // repeats the first one's sector; setting the count to 2 makes the total differ from the replay
  // targets.
  const std::string W = "inspection_summary.selector_work_certificate.";
  // The member size, the member's container size and the container's own size are compared with
  // each other, so the u64 overflow row raises all three to the maximum together. Raising only one
  // would stop at an inconsistency error before the sizes are added up.
  const std::string M = "inspection_summary.runtime_container_member.";
  // The count 4294967296 is 2^32, one more than a u32 can hold, so it fails the range rule; 5 fits
  // and fails only the later comparison with the helicity domain. A well-formed but different
  // sha256 fails because the selector's root digest is derived from the dispatch digest.
  const std::string D = "helicity_dispatch.";
  // Right length, wrong case: shows that uppercase hexadecimal is refused rather than folded to
  // lowercase.
  const std::string upper = std::string(64, 'A');
  // Right alphabet, one character short of 64, so only the length can be the reason for refusal.
  const std::string short_digest = std::string(63, 'a');
  // A certificate that the contracted layout accepts, with all 8 of its 8 sectors certified as
  // zero. One row raises the certified count to 9, more than the sector count, to break it. Braces
  // are doubled because the text passes through fmt::format, which turns each pair into one.
  const std::string structural_zero = fmt::format(
      R"({{"proof_kind": "complete-recurrence-closure-target-domain-v1", "semantic_digest": "{}", "sector_count": 8,)"
      R"( "resolved_helicity_count": 6, "certified_structural_zero_sector_count": 8}})",
      hex64('1'));
  // This path has the usual shape and a well-formed digest directory, yet the selector plan must
  // refuse it: a canonical dispatch path has to name the right schedule directory, not merely look
  // like one.
  const std::string base_dispatch_path =
      fmt::format("recurrence/schedules/{}/recurrence-helicity-dispatch-v1.bin", hex64('3'));
  // json_at returns JSON text, quotes included. The row that uses this drops the opening quote
  // with substr(1) and puts a quote and ./ in front, which gives an equivalent relative path that
  // must still be refused, since paths are compared in one canonical spelling.
  const std::string dispatch_path = json_at(fixture::selector_plan_json(), "helicity_dispatch.path");
  // Names are in ascending order with a comma and a space between them, exactly as the message
  // prints them. Order matters in the input too: the primary row supplies its two required
  // capabilities swapped and is rejected.
  const std::string expected_capabilities =
      R"(["trindle.color-contraction.symmetric-group-fft.v1", "trindle.recurrence-color.contracted.v1", )"
      R"("trindle.recurrence-direct-arena.complex-f64.v1", "trindle.recurrence-helicity-selector-companion.v2"])";

  // The first two rows are the baseline: both fixtures pass unedited, so a failure further down
  // comes from the row's edits. Add a new row at the point where its check runs, and give it
  // values that satisfy the checks before it; otherwise it tests an earlier rule.
  const std::vector<PlanRule> rules = {
      {P, {}, test::ok()},
      {S, {}, test::ok()},
      // The plan's identity.
      {P, {{"kind", js("x")}}, compatibility("unsupported recurrence plan kind \"x\"")},
      {P, {{"builder_input_abi", js("v1")}},
       compatibility("nested recurrence plan has unsupported Direct-Arena v2 builder input ABI \"v1\"; "
                     "regenerate the recurrence artifact")},
      {P, {{"direct_backend_abi", js("trindle.recurrence-direct-backend.v2")}},
       compatibility("nested recurrence plan has unsupported Direct-Arena v2 direct backend ABI "
                     "\"trindle.recurrence-direct-backend.v2\"; regenerate the recurrence artifact")},
      {P, {{"builder_input_sha256", js(upper)}}, digest_form("recurrence builder input")},
      {P, {{"prepared_kernel_pack_digest", js(short_digest)}}, digest_form("nested recurrence prepared-kernel pack")},
      {P, {{"direct_template_catalog_digest", js("x")}}, digest_form("nested recurrence direct-template catalog")},
      {P, {{"prepared_kernel_pack_digest", js(hex64('1'))}},
       integrity("recurrence prepared-kernel pack digest differs between execution and plan metadata")},
      {P, {{"direct_template_catalog_digest", js(hex64('1'))}},
       integrity("recurrence direct-template catalog digest differs between execution and plan metadata")},
      {P, {{"required_runtime_capabilities",
            R"(["trindle.recurrence-direct-arena.complex-f64.v1", "trindle.recurrence-color.lc.v1"])"}},
       compatibility("nested recurrence plan must require exactly [\"trindle.recurrence-color.lc.v1\", "
                     "\"trindle.recurrence-direct-arena.complex-f64.v1\"]")},
      {S, {{"required_runtime_capabilities",
            R"(["trindle.recurrence-color.contracted.v1", "trindle.recurrence-direct-arena.complex-f64.v1"])"}},
       compatibility("nested recurrence plan must require exactly " + expected_capabilities)},
      {P, {{"helicity_dispatch", json_at(fixture::selector_plan_json(), "helicity_dispatch")}},
       integrity("primary recurrence plan must not carry a helicity dispatch")},
      {S, {{"helicity_dispatch", "null"}}, integrity("recurrence helicity-selector plan requires a helicity dispatch")},
      // The runtime container reference.
      {P, {{C + "kind", js("k")}}, compatibility("unsupported recurrence runtime container kind \"k\"")},
      {P, {{C + "schema_version", "2"}}, compatibility("unsupported recurrence runtime container schema 2")},
      {P, {{C + "storage_abi", js("kolvex-v2")}}, compatibility("unsupported recurrence runtime storage ABI \"kolvex-v2\"")},
      {P, {{C + "path", js("recurrence/schedules/recurrence-runtime.kolvex")}},
       security("recurrence root schedule path is not canonical")},
      {P, {{C + "path", js("recurrence/schedules/" + std::string(31, 'c') + ".." + std::string(31, 'c') +
                           "/recurrence-runtime.kolvex")}},
       security("recurrence root schedule path is not canonical")},
      {P, {{C + "plan_member_path", js("x")}},
       security("Direct-Arena v2 schedule member path must be exactly \"schedule/recurrence-direct-schedule-v2.bin\"")},
      {P, {{C + "member_count", "3"}},
       integrity("Direct-Arena v2 recurrence runtime container must declare one or two members")},
      {P, {{C + "size_bytes", "0"}}, artifact("recurrence runtime container size must be positive")},
      {P, {{C + "unpacked_size_bytes", "4097"}}, artifact("recurrence runtime unpacked size is outside canonical bounds")},
      {P, {{C + "sha256", js("x")}}, digest_form("recurrence runtime container")},
      {P, {{C + "index_sha256", js(upper)}}, digest_form("recurrence runtime index")},
      // The process binding and its remap.
      {P, {{B + "abi", js("velmorra-recurrence-process-binding-v3")}},
       compatibility("unsupported recurrence process-binding contract")},
      {S, {{B + "path", js("recurrence-binding.bin")}}, compatibility("unsupported recurrence process-binding contract")},
      {P, {{B + "process_id", js("dd_dd")}}, integrity("recurrence process binding has the wrong process ID")},
      {P, {{B + "schedule_digest", js("x")}}, digest_form("recurrence root schedule")},
      {P, {{B + "native_schedule_semantic_digest", js("x")}}, digest_form("recurrence native schedule semantic digest")},
      {P, {{B + "process_digest", js("x")}}, digest_form("recurrence process")},
      {P, {{B + "process_semantic_digest", js("x")}}, digest_form("recurrence process semantic binding")},
      {P, {{B + "sha256", js("x")}}, digest_form("recurrence process-binding payload")},
      {P, {{R + "bijection_digest", js("x")}}, digest_form("recurrence process bijection")},
      {P, {{R + "source_slots", "[0, 0, 1, 2]"}},
       integrity("recurrence source-slot remap is not a dense zero-based permutation")},
      {P, {{R + "source_slots", "[0, 4, 1, 2]"}},
       integrity("recurrence source-slot remap is not a dense zero-based permutation")},
      {P, {{R + "source_momentum_signs", "[1, 1, 0, -1]"}}, integrity("recurrence process binding has invalid source signs")},
      {P, {{R + "source_helicity_signs", "[1, 1, 1]"}}, integrity("recurrence process binding has invalid source signs")},
      {P, {{R + "source_state_offsets", "[0, 2, 1, 4, 6]"}}, integrity("recurrence source-state remap offsets are invalid")},
      {P, {{R + "source_state_offsets", "[0, 2, 4, 4, 5]"}}, integrity("recurrence source-state remap offsets are invalid")},
      {P, {{R + "source_state_indices", "[1, 0, 0, 1, 1, 1]"}},
       integrity("recurrence source-state remap is not a dense zero-based permutation")},
      {P, {{R + "public_flow_ids", "[1, 1]"}}, integrity("recurrence public-flow remap is not a dense zero-based permutation")},
      {P, {{R + "physical_sector_ids", "[0, 2]"}},
       integrity("recurrence physical-sector remap is not a dense zero-based permutation")},
      {P, {{R + "state_templates", "[3, [[2, 0], [0, 2]]]"}},
       integrity("recurrence state-template remap contains a noncanonical change")},
      {P, {{R + "source_templates", "[2, [[1, 1]]]"}},
       integrity("recurrence source-template remap contains a noncanonical change")},
      {P, {{R + "direct_executors", "[4294967295, [[1, 3]]]"}},
       integrity("recurrence direct-executor remap is not a dense zero-based permutation")},
      {P, {{R + "parameter_slots", "[4, [[0, 4], [4, 0]]]"}},
       integrity("recurrence parameter-slot remap contains a noncanonical change")},
      {P, {{B + "process_support_words", "[4, 0]"}},
       integrity("recurrence process binding has invalid support words or size metadata")},
      {P, {{B + "process_support_words", "[3]"}},
       integrity("recurrence process binding has invalid support words or size metadata")},
      {P, {{B + "process_support_words", "[0, 1]"}}, test::ok()},
      {P, {{B + "size_bytes", "0"}}, integrity("recurrence process binding has invalid support words or size metadata")},
      // The inspection summary.
      {P, {{I + "execution_mode", js("eager")}}, compatibility("recurrence inspection summary does not match Direct-Arena v2")},
      {P, {{I + "process_id", js("dd_dd")}},
       integrity("recurrence inspection process id does not match its execution manifest")},
      {P, {{I + "semantic_digest", js("x")}}, digest_form("recurrence semantic plan")},
      {P, {{I + "schedule_digest", js("x")}}, digest_form("recurrence root schedule")},
      {P, {{I + "runtime_layout_digest", js(upper)}}, digest_form("recurrence Direct-Arena runtime layout")},
      {P, {{I + "schedule.resolved_helicity_count", "17"}}, integrity("recurrence resolved helicities exceed retained helicities")},
      {P, {{I + "construction.peak_current_count", "19"}},
       integrity("recurrence construction summary is inconsistent with the final schedule")},
      {P, {{I + "construction.peak_to_final_contribution_ratio", "0.999"}},
       integrity("recurrence construction summary is inconsistent with the final schedule")},
      {P, {{I + "direct_arena.arena_component_reuse_count", kMaxU64}},
       artifact("recurrence Direct-Arena component count overflows u64")},
      {P, {{I + "direct_arena.semantic_component_count", "41"}},
       integrity("recurrence Direct-Arena component reuse count is inconsistent")},
      // An arena larger than its semantic components (some no current uses) reuses none: the
      // writer's count is 0, the difference would be negative.
      {P, {{I + "direct_arena.current_arena_components", "48"}, {I + "direct_arena.arena_component_reuse_count", "0"}},
       test::ok()},
      {P, {{I + "direct_arena.current_arena_components", "40"}, {I + "direct_arena.arena_component_reuse_count", "0"}},
       test::ok()},
      {P, {{I + "direct_arena.current_arena_components", "48"}, {I + "direct_arena.arena_component_reuse_count", "2"}},
       integrity("recurrence Direct-Arena component reuse count is inconsistent")},
      {P, {{I + "direct_arena.current_arena_components", "48"}},
       integrity("recurrence Direct-Arena component reuse count is inconsistent")},
      {P, {{I + "direct_arena.scatter_bytes", "1"}},
       compatibility("Direct-Arena v2 must not declare packed input, packed output, or scatter bytes")},
      {P, {{I + "direct_arena.cache_footprint_policy", js("persisted-arena-v1")}},
       integrity("recurrence Direct-Arena cache-footprint policy disagrees with its flow layout")},
      {P, {{I + "direct_arena.cache_footprint_policy", "null"}},
       integrity("recurrence selector-work certificate and cache-footprint policy must be declared together")},
      {S, {{I + "direct_arena.5", js("persisted-arena-v1")}},
       integrity("recurrence selector-work certificate and cache-footprint policy must be declared together")},
      {P, {{W + "binding", js("schedule_digest")}}, compatibility("recurrence selector-work certificate identity is unsupported")},
      {P, {{W + "persisted_union.row_count", "49"}},
       integrity("recurrence persisted selector-work summary disagrees with the inspection schedule")},
      {P, {{W + "representatives", "[]"}}, integrity("recurrence selector-work representatives disagree with the flow layout")},
      {P, {{W + "representatives.0.public_flow_count", "0"}}, integrity("recurrence selector-work representative is inconsistent")},
      {P, {{W + "representatives.0.source_row_count", kMaxU64}}, artifact("recurrence selector row count overflows u64")},
      {P, {{W + "representatives.1.0", "0"}}, integrity("recurrence selector-work representative sector is duplicated")},
      {P, {{W + "representatives.0.public_flow_count", kMaxU64}},
       artifact("recurrence selector-work public-flow count overflows u64")},
      // With the second representative's one flow the total is exactly u64::MAX: no overflow, and
      // the comparison with the replay targets follows.
      {P, {{W + "representatives.0.public_flow_count", "18446744073709551614"}},
       integrity("recurrence selector-work public-flow count disagrees with replay targets")},
      {P, {{W + "representatives.1.1", "2"}},
       integrity("recurrence selector-work public-flow count disagrees with replay targets")},
      {P, {{M + "path", js("x")}},
       security("Direct-Arena v2 inspection member path must be exactly \"schedule/recurrence-direct-schedule-v2.bin\"")},
      {P, {{M + "size_bytes", "0"}}, artifact("Direct-Arena v2 plan member size is outside canonical bounds")},
      {P, {{M + "size_bytes", "4097"}}, artifact("Direct-Arena v2 plan member/container sizes are inconsistent")},
      {P, {{M + "sha256", js("x")}}, digest_form("recurrence Direct-Arena plan member")},
      {S, {{I + "color_projection_certificate", json_at(fixture::primary_plan_json(), I + "color_projection_certificate")}},
       compatibility("unsupported recurrence color-projection certificate contract")},
      {P, {{I + "color_projection_certificate.publishable", "false"}},
       integrity("recurrence color-projection certificate metadata is not publishable")},
      {P, {{I + "color_projection_certificate.sha256", js("x")}}, digest_form("recurrence color-projection certificate")},
      // (the relation-discovery rules come at this point: RecurrenceRelationRules)
      {P, {{I + "structural_zero_physical_sector_certificate", structural_zero}},
       integrity("structural-zero physical-sector certificate is restricted to contracted recurrence")},
      {S, {{I + "lc_flow_layout", js("contracted-color-union")}},
       integrity("contracted recurrence inspection omitted its structural-zero physical-sector certificate")},
      {S, {{I + "lc_flow_layout", js("contracted-color-union")}, {I + "structural_zero_physical_sector_certificate", structural_zero}},
       test::ok()},
      {S, {{I + "lc_flow_layout", js("contracted-color-union")}, {I + "structural_zero_physical_sector_certificate", structural_zero},
           {I + "structural_zero_physical_sector_certificate.proof_kind", js("x")}},
       compatibility("unsupported recurrence structural-zero physical-sector proof")},
      {S, {{I + "lc_flow_layout", js("contracted-color-union")}, {I + "structural_zero_physical_sector_certificate", structural_zero},
           {I + "structural_zero_physical_sector_certificate.semantic_digest", js("x")}},
       digest_form("recurrence structural-zero physical-sector proof")},
      {S, {{I + "lc_flow_layout", js("contracted-color-union")}, {I + "structural_zero_physical_sector_certificate", structural_zero},
           {I + "structural_zero_physical_sector_certificate.certified_structural_zero_sector_count", "9"}},
       integrity("recurrence structural-zero physical-sector proof disagrees with its inspection domain")},
      {P, {{I + "generation_timings_seconds.native_total", "-0.001"}},
       artifact("recurrence Direct-Arena generation timings must be finite and nonnegative")},
      {S, {{I + "schedule.3", "19"}}, integrity("recurrence inspection schedule disagrees with its top-level counts")},
      // The plan's cross-checks.
      {P, {{I + "schedule_digest", js(hex64('1'))}},
       integrity("recurrence schedule/process binding disagrees with inspection metadata")},
      {P, {{"builder_input_sha256", js(hex64('1'))}},
       integrity("recurrence schedule/process binding disagrees with inspection metadata")},
      {S, {{B + "native_schedule_semantic_digest", js(hex64('1'))}},
       integrity("recurrence schedule/process binding disagrees with inspection metadata")},
      {P, {{C + "path", js(fmt::format("recurrence/schedules/{}/recurrence-runtime.kolvex", hex64('1')))}},
       integrity("recurrence root schedule path disagrees with its binding digest")},
      // The helicity dispatch reference.
      {S, {{D + "abi", js("x")}}, compatibility("unsupported recurrence helicity-dispatch ABI \"x\"")},
      {S, {{D + "sha256", js(upper)}}, digest_form("recurrence helicity-dispatch payload")},
      {S, {{D + "base_runtime_layout_digest", js("x")}}, digest_form("recurrence helicity-dispatch base runtime layout")},
      {S, {{D + "size_bytes", "0"}},
       artifact("recurrence helicity-dispatch size or resolved-helicity count is outside its wire domain")},
      {S, {{D + "resolved_helicity_count", "4294967296"}},
       artifact("recurrence helicity-dispatch size or resolved-helicity count is outside its wire domain")},
      {S, {{D + "base_runtime_layout_digest", js(hex64('1'))}},
       integrity("recurrence helicity dispatch disagrees with its base runtime layout or helicity domain")},
      {S, {{D + "resolved_helicity_count", "5"}},
       integrity("recurrence helicity dispatch disagrees with its base runtime layout or helicity domain")},
      {S, {{D + "sha256", js(hex64('1'))}},
       integrity("recurrence helicity-selector root digest does not bind its Direct plan and dispatch")},
      {S, {{D + "path", js(base_dispatch_path)}}, security("recurrence helicity-dispatch path is not canonical")},
      {S, {{D + "path", "\"./" + dispatch_path.substr(1)}}, security("recurrence helicity-dispatch path is not canonical")},
      // The member inventory.
      {P, {{C + "member_count", "1"}},
       integrity("Direct-Arena v2 plan member metadata disagrees with its recurrence runtime container")},
      {P, {{C + "unpacked_size_bytes", "4096"}},
       integrity("Direct-Arena v2 plan member metadata disagrees with its recurrence runtime container")},
      {P, {{M + "container_size_bytes", "4095"}},
       integrity("Direct-Arena v2 plan member metadata disagrees with its recurrence runtime container")},
      {P, {{M + "size_bytes", kMaxU64}, {M + "container_size_bytes", kMaxU64}, {C + "size_bytes", kMaxU64}},
       artifact("recurrence runtime member sizes overflow u64")},
      // Two faults: only the earlier rule is reported.
      {P, {{I + "process_id", js("dd_dd")}, {C + "kind", js("k")}},
       compatibility("unsupported recurrence runtime container kind \"k\"")},
      {S, {{D + "path", js(base_dispatch_path)}, {B + "process_support_words", "[]"}},
       integrity("recurrence process binding has invalid support words or size metadata")},
  };
  for (const PlanRule& rule : rules) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. All rows fail at
    // this same source line, so the fixture name and the edits are printed to tell them apart.
    EXPECT_EQ(check_plan(rule), rule.expected) << (rule.selector ? "selector: " : "primary: ")
                                                << test::describe_edits(rule.edits);
  }
}

TEST(RecurrencePlanRules, UnsupportedColourAccuracy) {
  // The list does name an lc capability, so the refusal below comes from the accuracy string "LC"
  // and not from an empty list.
  const std::vector<std::string> capabilities = {"trindle.recurrence-color.lc.v1"};
  // The last argument becomes the start of the message, which lets callers name the document they
  // are checking.
  EXPECT_EQ(outcome_of([&] { check_recurrence_color_capabilities(capabilities, "LC", false, false, "nested recurrence plan"); }),
            compatibility("nested recurrence plan has unsupported recurrence color accuracy \"LC\""));
  // The summary is filled by position, with two ABI strings side by side. The expected message
  // names the template input ABI, so swapping the two strings would change which one is reported.
  EXPECT_EQ(outcome_of([] {
              check_recurrence_summary_abis({RecurrenceLcFlowLayout::AllFlowUnion, "velmorra-recurrence-builder-input-v2",
                                             "velmorra-recurrence-template-input-v2", 0, 0, 0});
            }),
            compatibility("unsupported recurrence template input ABI \"velmorra-recurrence-template-input-v2\""));
}

TEST(RecurrencePlanRules, TimingsAndRatiosAcceptNegativeZeroOnly) {
  RecurrenceGenerationTimings timings;
  // Negative zero compares equal to zero, so a check written as value < 0 accepts it, while one
  // that looked at the sign bit would not.
  timings.direct_lowering = -0.0;
  EXPECT_EQ(outcome_of([&] { check_generation_timings(timings); }), test::ok());
  // Three separate ways to fail: -1e-300 shows there is no tolerance below zero, infinity is
  // nonnegative but not finite, and NaN makes every ordering comparison false, so testing for < 0
  // alone would let it through.
  for (const double bad : {-1e-300, std::numeric_limits<double>::infinity(), std::nan("")}) {
    timings.native_total = bad;
    EXPECT_EQ(outcome_of([&] { check_generation_timings(timings); }),
              artifact("recurrence Direct-Arena generation timings must be finite and nonnegative"))
        << bad;
  }
  RecurrenceConstructionSummary construction;
  // With final counts of zero there is nothing to divide by, so a ratio of 0.5 is accepted here.
  // Once a final count is nonzero a ratio below one is refused, as the 0.999 row in the table
  // shows.
  construction.peak_to_final_current_ratio = 0.5;
  construction.peak_to_final_contribution_ratio = -0.0;
  EXPECT_EQ(outcome_of([&] { check_recurrence_construction_summary(construction, 0, 0); }), test::ok());
  EXPECT_EQ(outcome_of([&] {
              // Peak and final current counts are now both 1, so they agree and the 0.5 left from
              // above is what fails. The final contribution count stays 0, which keeps its -0.0
              // ratio acceptable.
              construction.peak_current_count = 1;
              check_recurrence_construction_summary(construction, 1, 0);
            }),
            integrity("recurrence construction summary is inconsistent with the final schedule"));
}

TEST(RecurrencePlanRules, PermutationsCostTheListsNotTheDeclaredCount) {
  // The changes list only the indices that move; an index below count that is not listed maps to
  // itself. That is why a check can work from the list alone.
  const auto bijection = [](std::uint32_t count, std::vector<std::pair<std::uint32_t, std::uint32_t>> changes) {
    return outcome_of([&] { check_sparse_bijection({count, std::move(changes)}, "remap"); });
  };
  // A swap of 0 and 2, with 1 left implicit, then a full cycle 0 to 1 to 2 to 0: the rule is about
  // the set of targets, not about pairs. An empty domain is a valid bijection as well.
  EXPECT_EQ(bijection(3, {{0, 2}, {2, 0}}), test::ok());
  EXPECT_EQ(bijection(3, {{0, 1}, {1, 2}, {2, 0}}), test::ok());
  EXPECT_EQ(bijection(0, {}), test::ok());
  // Sending 0 to 2 without listing 2 gives two indices that land on 2 and none on 0. In the next
  // case 0 and 2 both go to 1, so the targets repeat within the list itself.
  EXPECT_EQ(bijection(3, {{0, 2}}), integrity("remap is not a dense zero-based permutation"));
  EXPECT_EQ(bijection(3, {{0, 1}, {2, 1}}), integrity("remap is not a dense zero-based permutation"));
  // Canonical form is stricter than being a bijection: 5 to 5 is in range for count 6 but
  // redundant, 5 is out of range for count 5, and the last case is a valid swap whose sources are
  // not ascending. One mapping thus has one spelling.
  EXPECT_EQ(bijection(6, {{5, 5}}), integrity("remap contains a noncanonical change"));
  EXPECT_EQ(bijection(5, {{5, 0}}), integrity("remap contains a noncanonical change"));
  EXPECT_EQ(bijection(3, {{1, 0}, {0, 1}}), integrity("remap contains a noncanonical change"));
  // If the check failed, this would keep its initial 0 and satisfy the limit below, so the
  // successful outcome is asserted as well.
  std::size_t peak = 0;
  EXPECT_EQ(outcome_of([&] {
              // The count is 2^32 - 1, so 4294967294 is the highest valid index. The remap is
              // built outside the measured lambda, which leaves only the check's own work inside
              // it.
              const RecurrenceSparseBijection wide{4294967295u, {{7, 4294967294u}, {4294967294u, 7}}};
              peak = test::heap_peak_of([&] { check_sparse_bijection(wide, "remap"); });
            }),
            test::ok());
  // One u32 per declared index would need about 16 GiB and even one bit each about 512 MiB, so a 4
  // KiB limit fails any approach that allocates by count instead of by the two listed changes.
  EXPECT_LT(peak, 4096u);

  // Dense lists carry no separate count: the length n is the domain, and each value from 0 to n -
  // 1 must occur once. In {0, 0, 1} the value 2 is absent, and in {0, 3, 1} the value 3 is past
  // the last index 2; an empty list passes.
  const auto dense = [](std::vector<std::uint32_t> values) {
    return outcome_of([&] { check_dense_zero_based_permutation(values, "slots"); });
  };
  EXPECT_EQ(dense({1, 0, 2}), test::ok());
  EXPECT_EQ(dense({}), test::ok());
  EXPECT_EQ(dense({0, 0, 1}), integrity("slots is not a dense zero-based permutation"));
  EXPECT_EQ(dense({0, 3, 1}), integrity("slots is not a dense zero-based permutation"));
}

TEST(RecurrencePlanRules, ScheduleIdentityIsTheDigestOfItsCompactJson) {
  const std::string base = hex64('3');
  const std::string dispatch = hex64('4');
  // Written out by hand so the digest is checked against known bytes. There are no spaces and the
  // keys are in ascending order at both levels; a different order or any added whitespace would
  // hash differently and change the identity of existing schedules.
  const std::string text =
      R"({"base_schedule_digest":")" + base +
      R"(","contract":"velmorra-recurrence-selector-schedule-identity-v1","helicity_dispatch":{"abi":)"
      R"("velmorra-recurrence-helicity-dispatch-v1","sha256":")" + dispatch + R"("}})";
  EXPECT_EQ(helicity_selector_schedule_identity(base, dispatch), sha256_hex(text));
  // The dispatch digest takes part: another payload under the same schedule is another identity.
  EXPECT_NE(helicity_selector_schedule_identity(base, hex64('5')), sha256_hex(text));
  // Each call has one malformed argument and one valid one, and the message must name the
  // malformed one. The 64 F's have the right length, so again only their case is wrong.
  EXPECT_EQ(outcome_of([&] { helicity_selector_schedule_identity(base, std::string(64, 'F')); }),
            digest_form("recurrence helicity-selector dispatch"));
  EXPECT_EQ(outcome_of([&] { helicity_selector_schedule_identity("x", dispatch); }),
            digest_form("recurrence helicity-selector base schedule"));
}

}  // namespace
}  // namespace trindle
