/*
 * Checks how JSON text becomes the typed records of a recurrence plan summary, and which message a
 * malformed text gives. Most cases start from the valid fixture plans, cut out a member with
 * `json_at`, edit it with `json_with` or `json_without`, and compare the outcome with an exact
 * error text or `ok`. A record may be written as an object or as an array of its values in field
 * order. Reading covers shape, number type and range, while meaning is left to separate rules, so
 * several odd-looking values are expected to read.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/manifest4_reading.hpp"
#include "recurrence/manifest/reading_cases.hpp"
#include "recurrence/manifest/plan_fixtures.hpp"
#include "recurrence/manifest/plan_summary.hpp"
#include "support/json_edit.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using manifest4::text_message;
using test::recurrence::array_form;
using test::recurrence::with_element;
using test::json_at;
using test::json_with;
using test::json_without;
namespace fixture = test::recurrence;

TEST(RecurrencePlanReading, PlanSummariesReadInBothForms) {
  const std::string primary = fixture::primary_plan_json();
  const auto plan = read_json_document<RecurrencePlanSummary>(primary);
  EXPECT_EQ(plan.runtime_schedule.member_count, 2u);
  EXPECT_FALSE(plan.helicity_dispatch.has_value());
  // Written in the fixture as `[4294967295, [[1, 3], [3, 1]]]`. The count is the largest unsigned
  // 32-bit value, and it need not match the length of the list of changes.
  EXPECT_EQ(plan.process_binding.remap.direct_executors,
            (RecurrenceSparseBijection{4294967295u, {{1, 3}, {3, 1}}}));
  EXPECT_EQ(plan.process_binding.remap.source_momentum_signs, (std::vector<std::int32_t>{1, 1, -1, -1}));
  const RecurrenceInspectionSummary& inspection = plan.inspection_summary;
  EXPECT_EQ(inspection.lc_flow_layout, RecurrenceLcFlowLayout::TopologyReplay);
  // The `ASSERT` forms end the test on failure, since the lines below dereference the optional and
  // index its second entry.
  ASSERT_TRUE(inspection.selector_work_certificate.has_value());
  ASSERT_EQ(inspection.selector_work_certificate->representatives.size(), 2u);
  EXPECT_EQ(inspection.selector_work_certificate->representatives[1].row_count, 25u);  // array form
  EXPECT_EQ(inspection.construction.peak_to_final_contribution_ratio, 1.0);            // integer read as f64
  ASSERT_TRUE(inspection.relation_discovery.has_value());
  // The seed is 2^64 - 1. A reader that went through `double` would round it to 2^64, so the exact
  // match shows that integers keep their full width.
  EXPECT_EQ(inspection.relation_discovery->probe.seed, 18446744073709551615u);
  EXPECT_EQ(inspection.relation_discovery->certificates[0].factor_exact_rational.real_numerator, "-3");
  // The fixture's raw string holds JSON escapes as backslash sequences; the reader must turn them
  // into real quotes and a newline, which is what the escapes in this C++ literal denote.
  EXPECT_EQ(inspection.relation_discovery->rejected_candidates[1].reason, "phase \"drift\"\n");
  // `-0.0 == 0.0` is true, so an equality check would miss a lost sign; the sign bit reveals it.
  EXPECT_TRUE(std::signbit(inspection.generation_timings_seconds.serialization));

  // The selector fixture covers what the primary one lacks: a present `helicity_dispatch`, an enum
  // spelled as a one-key map with a `null` value, and `null` for an optional value inside an
  // array.
  const auto selector = read_json_document<RecurrencePlanSummary>(fixture::selector_plan_json());
  EXPECT_EQ(selector.inspection_summary.lc_flow_layout, RecurrenceLcFlowLayout::AllFlowUnion);
  ASSERT_TRUE(selector.helicity_dispatch.has_value());
  EXPECT_EQ(selector.helicity_dispatch->resolved_helicity_count, 6u);
  EXPECT_EQ(selector.inspection_summary.schedule.amplitude_destination_count, 8u);
  EXPECT_FALSE(selector.inspection_summary.direct_arena.cache_footprint_policy.has_value());

  // The primary plan as an array of its fourteen values reads the same; so does a plan whose
  // `helicity_dispatch` is null, and one that leaves it out.
  const std::vector<std::string_view> names = {
      "kind", "builder_input_abi", "recurrence_plan_abi", "runtime_layout_abi", "direct_template_abi",
      "direct_backend_abi", "builder_input_sha256", "prepared_kernel_pack_digest", "direct_template_catalog_digest",
      "required_runtime_capabilities", "runtime_schedule", "helicity_dispatch", "process_binding",
      "inspection_summary"};
  // `json_with` adds the member, which the fixture leaves out. The array form needs it, because
  // `null` has to hold the twelfth position for `process_binding` and `inspection_summary` to stay
  // thirteenth and fourteenth.
  const std::string with_null = json_with(primary, "helicity_dispatch", "null");
  EXPECT_EQ(read_json_document<RecurrencePlanSummary>(with_null), plan);
  EXPECT_EQ(read_json_document<RecurrencePlanSummary>(array_form(with_null, names, 14)), plan);

  // A well-formed dispatch borrowed from the other plan, so that the primary plan can be given one
  // that reads without error.
  const std::string dispatch = json_at(fixture::selector_plan_json(), "helicity_dispatch");
  // An array that ends early reports the position at which a required value was missing. With 10
  // values the eleventh is required, hence length 10; with 11 the optional twelfth is passed over
  // and the thirteenth is missing, hence length 12. A value too many shows up as trailing
  // characters. `insert(1, ...)` writes just after the opening bracket or brace: in the array it
  // shifts the values, so `kind` meets the integer 0, and in the object it makes a second
  // `helicity_dispatch`, refused even though both are null.
  test::recurrence::expect_text_cases<RecurrencePlanSummary>({
      // Eleven values: `helicity_dispatch` reads as none, the fields after it are missing.
      {array_form(with_null, names, 11), "invalid length 12, expected struct RecurrencePlanSummary with 14 elements"},
      {array_form(with_null, names, 10), "invalid length 10, expected struct RecurrencePlanSummary with 14 elements"},
      {array_form(with_null, names, 12), "invalid length 12, expected struct RecurrencePlanSummary with 14 elements"},
      {array_form(with_null, names, 14).insert(1, "0, "), "invalid type: integer `0`, expected a string"},
      {with_element(array_form(with_null, names, 14), "0"), "trailing characters"},
      {json_with(primary, "helicity_dispatch", "null").insert(1, "\"helicity_dispatch\": null, "),
       "duplicate field `helicity_dispatch`"},
      {json_without(primary, "inspection_summary"), "missing field `inspection_summary`"},
      {json_without(primary, "required_runtime_capabilities"), "missing field `required_runtime_capabilities`"},
      {json_with(primary, "required_runtime_capabilities", "null"), "invalid type: null, expected a sequence"},
      {json_with(primary, "helicity_dispatch", R"(["a", "p", 1, "s", "l"])"),
       "invalid length 5, expected struct RecurrenceHelicityDispatchReference with 6 elements"},
      {json_with(primary, "helicity_dispatch", dispatch), "ok"},  // the rules refuse it on a primary plan
      {json_with(primary, "note", "1"),
       "unknown field `note`, expected one of `kind`, `builder_input_abi`, `recurrence_plan_abi`, "
       "`runtime_layout_abi`, `direct_template_abi`, `direct_backend_abi`, `builder_input_sha256`, "
       "`prepared_kernel_pack_digest`, `direct_template_catalog_digest`, `required_runtime_capabilities`, "
       "`runtime_schedule`, `helicity_dispatch`, `process_binding`, `inspection_summary`"},
      {"3", "invalid type: integer `3`, expected struct RecurrencePlanSummary"},
  });
  // The readers take any strings: the rules judge them.
  EXPECT_EQ(text_message<RecurrencePlanSummary>(json_with(primary, "kind", R"("x")")), "ok");
  // 63 characters is one short of a SHA-256 in hexadecimal; the reader does not measure digests.
  EXPECT_EQ(text_message<RecurrencePlanSummary>(json_with(primary, "builder_input_sha256", '"' + std::string(63, 'a') + '"')),
            "ok");
}

TEST(RecurrencePlanReading, ContainerReferences) {
  const std::string container = json_at(fixture::primary_plan_json(), "runtime_schedule");
  const std::string as_array = json_at(fixture::selector_plan_json(), "runtime_schedule");
  EXPECT_EQ(read_json_document<RecurrenceRuntimeContainer>(as_array).unpacked_size_bytes, 900u);
  // Numbers fail in two ways: an integer outside the field's range is an invalid value, while a
  // fraction is an invalid type. 65536 is one past the 16-bit maximum, and 2^64 - 1 still fits its
  // field. Cutting at the last comma turns ten values into nine, which works because the last
  // value, a digest, contains no comma.
  test::recurrence::expect_text_cases<RecurrenceRuntimeContainer>({
      {json_with(container, "schema_version", "65536"), "invalid value: integer `65536`, expected u16"},
      {json_with(container, "size_bytes", "-1"), "invalid value: integer `-1`, expected u64"},
      {json_with(container, "size_bytes", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {json_with(container, "size_bytes", "18446744073709551615"), "ok"},
      {as_array.substr(0, as_array.rfind(',')) + "]",
       "invalid length 9, expected struct RecurrenceRuntimeContainer with 10 elements"},
      {json_with(container, "extra", "0"),
       "unknown field `extra`, expected one of `kind`, `schema_version`, `storage_abi`, `path`, "
       "`plan_member_path`, `size_bytes`, `sha256`, `member_count`, `unpacked_size_bytes`, `index_sha256`"},
  });
}

TEST(RecurrencePlanReading, BindingsRemapsAndBijections) {
  const RecurrenceSparseBijection swap{3, {{0, 2}, {2, 0}}};
  EXPECT_EQ(read_json_document<RecurrenceSparseBijection>(R"({"count": 3, "changes": [[0, 2], [2, 0]]})"), swap);
  EXPECT_EQ(read_json_document<RecurrenceSparseBijection>("[3, [[0, 2], [2, 0]]]"), swap);
  // A pair is a fixed array of two: a shorter one reports its length, while a longer one fails at
  // the third value, where the closing bracket is due, and so reports trailing characters. The
  // count and the indices are 32-bit, so 4294967296, or 2^32, is one too large in either place.
  // Whether an index lies below the count is not looked at here: `[5, 5]` reads with a count of 1.
  test::recurrence::expect_text_cases<RecurrenceSparseBijection>({
      {R"({"count": 0, "changes": []})", "ok"},
      {R"({"count": 1, "changes": [[5, 5]]})", "ok"},  // the rules refuse it
      {R"([3, [[4]]])", "invalid length 1, expected an array of length 2"},
      {R"([3, [[]]])", "invalid length 0, expected an array of length 2"},
      {R"([3, [[1, 2, 3]]])", "trailing characters"},
      {R"([3, [{"a": 1}]])", "invalid type: map, expected an array of length 2"},
      {R"([3, [7]])", "invalid type: integer `7`, expected an array of length 2"},
      {R"([3, [null]])", "invalid type: null, expected an array of length 2"},
      {R"([3, null])", "invalid type: null, expected a sequence"},
      {R"([3, [[0, 4294967296]]])", "invalid value: integer `4294967296`, expected u32"},
      {R"([4294967296, []])", "invalid value: integer `4294967296`, expected u32"},
      {"[3]", "invalid length 1, expected struct RecurrenceSparseBijection with 2 elements"},
  });

  const std::string binding = json_at(fixture::primary_plan_json(), "process_binding");
  const std::string remap = json_at(binding, "remap");
  // Signs are plain signed 32-bit integers at this stage, so 0 and 7 read. The limits are tried
  // from outside: 2147483648 is one above the maximum and -2147483649 one below the minimum. `1.0`
  // is refused although it equals a whole number, because its spelling makes it floating point.
  test::recurrence::expect_text_cases<RecurrenceProcessRemap>({
      {json_with(remap, "source_momentum_signs", "[0, 7, 1, -1]"), "ok"},  // the rules refuse them
      {json_with(remap, "source_momentum_signs", "[2147483648]"),
       "invalid value: integer `2147483648`, expected i32"},
      {json_with(remap, "source_helicity_signs", "[-2147483649]"),
       "invalid value: integer `-2147483649`, expected i32"},
      {json_with(remap, "source_helicity_signs", "[1.0]"), "invalid type: floating point `1.0`, expected i32"},
      {json_with(remap, "source_slots", "[-1]"), "invalid value: integer `-1`, expected u32"},
      {json_with(remap, "physical_sector_ids", "[4294967296]"), "invalid value: integer `4294967296`, expected u32"},
      {json_with(remap, "public_flow_ids", "[]"), "ok"},
      {json_with(remap, "state_templates", "null"), "invalid type: null, expected struct RecurrenceSparseBijection"},
      {"[\"d\"]", "invalid length 1, expected struct RecurrenceProcessRemap with 12 elements"},
  });
  const std::vector<std::string_view> binding_names = {
      "abi", "process_id", "schedule_digest", "native_schedule_semantic_digest", "process_digest",
      "process_semantic_digest", "process_support_words", "remap", "path", "size_bytes", "sha256"};
  // The fixture gives the binding's digests different characters, so two names swapped in
  // `binding_names` would make this comparison fail instead of passing unnoticed.
  EXPECT_EQ(read_json_document<RecurrenceProcessBinding>(array_form(binding, binding_names, 11)),
            read_json_document<RecurrenceProcessBinding>(binding));
  // Leaving off `sha256`, the last field, is an error in both forms, but the array reports a
  // length and the object names the field. An empty `process_support_words` is accepted where
  // `null` is not.
  test::recurrence::expect_text_cases<RecurrenceProcessBinding>({
      {array_form(binding, binding_names, 10),
       "invalid length 10, expected struct RecurrenceProcessBinding with 11 elements"},
      {json_without(binding, "sha256"), "missing field `sha256`"},
      {json_with(binding, "remap", "null"), "invalid type: null, expected struct RecurrenceProcessRemap"},
      {json_with(binding, "process_support_words", "null"), "invalid type: null, expected a sequence"},
      {json_with(binding, "process_support_words", "[]"), "ok"},
      {json_with(binding, "size_bytes", "-1"), "invalid value: integer `-1`, expected u64"},
      {json_with(binding, "path", "7"), "invalid type: integer `7`, expected a string"},
  });
}

TEST(RecurrencePlanReading, InspectionSummariesAndTheirRecords) {
  const std::string primary = fixture::primary_plan_json();
  const std::string inspection = json_at(primary, "inspection_summary");
  // The four optional members absent, or null, read as none alike.
  const std::vector<std::string_view> optional = {"selector_work_certificate", "color_projection_certificate",
                                                  "relation_discovery", "structural_zero_physical_sector_certificate"};
  std::string absent = inspection;
  std::string nulls = inspection;
  // The fixture has no `structural_zero_physical_sector_certificate`, so for that name
  // `json_without` has nothing to remove and `json_with` adds a new member. Each pass edits the
  // result of the one before, so the two texts end up differing in these four names.
  for (const std::string_view name : optional) {
    absent = json_without(absent, name);
    nulls = json_with(nulls, name, "null");
  }
  const auto bare = read_json_document<RecurrenceInspectionSummary>(absent);
  // Checked before the comparison below, because two records that both kept a certificate would
  // also be equal.
  EXPECT_FALSE(bare.selector_work_certificate || bare.color_projection_certificate || bare.relation_discovery ||
               bare.structural_zero_physical_sector_certificate);
  EXPECT_EQ(read_json_document<RecurrenceInspectionSummary>(nulls), bare);

  // An enum is a string or a map from the variant name to `null`. The map with 1 fails because a
  // variant carries no content, the capitalised name because matching is case-sensitive, and a
  // bare number because it is neither spelling. The last two cases give each field a string that
  // is valid for the other, which shows that the two sets of names are kept apart. A dotted path
  // edits a member of a nested record.
  test::recurrence::expect_text_cases<RecurrenceInspectionSummary>({
      {json_without(inspection, "generation_timings_seconds"), "missing field `generation_timings_seconds`"},
      {json_without(inspection, "construction"), "missing field `construction`"},
      {json_with(inspection, "lc_flow_layout", R"({"all-flow-union": 1})"),
       "invalid type: integer `1`, expected unit"},
      {json_with(inspection, "lc_flow_layout", R"("All-Flow-Union")"),
       "unknown variant `All-Flow-Union`, expected one of `topology-replay`, `all-flow-union`, "
       "`contracted-color-union`"},
      {json_with(inspection, "lc_flow_layout", "1"), "expected value"},
      {json_with(inspection, "sector_count", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {json_with(inspection, "sector_count", "-1"), "invalid value: integer `-1`, expected u64"},
      {json_with(inspection, "construction.peak_to_final_current_ratio", "\"2\""),
       "invalid type: string \"2\", expected f64"},
      {json_with(inspection, "direct_arena.cache_footprint_policy", R"("resident-pending-contributions-v1")"),
       "unknown variant `resident-pending-contributions-v1`, expected `selector-active-max-v1` or "
       "`persisted-arena-v1`"},
      {json_with(inspection, "construction.peak_contribution_count_semantics", R"("selector-active-max-v1")"),
       "unknown variant `selector-active-max-v1`, expected `resident-pending-contributions-v1`"},
  });
  const std::string arena = json_at(inspection, "direct_arena");
  const auto policy = [](const std::string& text) {
    return read_json_document<RecurrenceDirectArenaSummary>(text).cache_footprint_policy;
  };
  // The fixture spells the other variant as a plain string, so this covers the map spelling and
  // the second name together.
  EXPECT_EQ(policy(json_with(arena, "cache_footprint_policy", R"({"persisted-arena-v1": null})")),
            RecurrenceCacheFootprintPolicy::PersistedArenaV1);
  EXPECT_EQ(policy("[40, 30, 10, 6, 2, null, 5, 0, 0, 0]"), std::nullopt);
  // The fixture's policy is removed first, so the text holds two null copies and no other. The
  // reader must remember that the name was seen, not just that a value was stored, or the repeat
  // would go unnoticed.
  test::recurrence::expect_text_cases<RecurrenceDirectArenaSummary>({
      {"[40, 30, 10, 6, 2, null, 5, 0, 0]",
       "invalid length 9, expected struct RecurrenceDirectArenaSummary with 10 elements"},
      {json_without(arena, "cache_footprint_policy").insert(1, R"("cache_footprint_policy": null, )")
           .insert(1, R"("cache_footprint_policy": null, )"),
       "duplicate field `cache_footprint_policy`"},
  });
  // The fourth value is an unsigned 64-bit integer: its maximum reads, while `1.0` is refused
  // despite being whole.
  test::recurrence::expect_text_cases<RecurrenceSummary>({
      {R"(["all-flow-union", "b", "t", 18446744073709551615, 0, 0])", "ok"},
      {R"(["all-flow-union", "b", "t", 1.0, 0, 0])", "invalid type: floating point `1.0`, expected u64"},
      {R"(["all-flow-union", "b", "t", 1, 0])", "invalid length 5, expected struct RecurrenceSummary with 6 elements"},
  });
  // 4294967295 is the 32-bit maximum and reads; one more does not. A tile size of 0 reads too,
  // since its usefulness is not judged here.
  test::recurrence::expect_text_cases<RecurrenceRuntimeOptions>({
      {R"({"point_tile_size": 0, "workspace_mib": 4294967295})", "ok"},
      {R"({"point_tile_size": 4294967296, "workspace_mib": 1})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"point_tile_size": 0.5, "workspace_mib": 1})", "invalid type: floating point `0.5`, expected u32"},
  });
  // Timings are floating point, so the integer 3 is accepted and becomes 3.0, whereas an integer
  // field refuses even a whole number written as `1.0`.
  EXPECT_EQ(read_json_document<RecurrenceGenerationTimings>("[0, 3, 0, 0, 0, 0]").catalog_authentication, 3.0);
}

TEST(RecurrencePlanReading, ProofCertificates) {
  // An empty object is reported by its first missing field, `path`. Version 2 reads because just
  // the 16-bit range is checked, and 1 is not taken for `true`.
  test::recurrence::expect_text_cases<RecurrenceColorProjectionCertificate>({
      {"{}", "missing field `path`"},
      {R"(["p", 65536, "k", true, 1, "s"])", "invalid value: integer `65536`, expected u16"},
      {R"(["p", 2, "k", true, 1, "s"])", "ok"},
      {R"(["p", 1, "k", 1, 1, "s"])", "invalid type: integer `1`, expected a boolean"},
  });
  // The persisted union is required, so `null` is refused, while the list of representatives may
  // be empty. Sums are not checked: in `[1, 2, 3, 4, 5, 6, 7]` the `row_count` is 7, although
  // source rows, contributions, finalizations and closures add up to 3 + 4 + 5 + 6 = 18. Errors
  // inside a nested record name that record, not the certificate around it.
  test::recurrence::expect_text_cases<RecurrenceSelectorWorkCertificate>({
      {R"([1, "runtime_layout_digest", null, []])",
       "invalid type: null, expected struct RecurrenceSelectorPersistedUnion"},
      {R"([1, "runtime_layout_digest", [1, 2, 3, 4, 5, 6], []])",
       "invalid length 6, expected struct RecurrenceSelectorPersistedUnion with 7 elements"},
      {R"([1, "runtime_layout_digest", [1, 2, 3, 4, 5, 6, -1], []])", "invalid value: integer `-1`, expected u64"},
      {R"([1, "runtime_layout_digest", [1, 2, 3, 4, 5, 6, 7], []])", "ok"},
      {R"([1, "b", [1, 2, 3, 4, 5, 6, 7], [[1, 2, 3, 4, 5, 6, 7, 8, 9]]])",
       "invalid length 9, expected struct RecurrenceSelectorRepresentative with 10 elements"},
      {R"([1, "b", [1, 2, 3, 4, 5, 6, 7], [[1, 2, 3, 4, 5, 6, 7, 8, 9, 1.5]]])",
       "invalid type: floating point `1.5`, expected u64"},
  });
  // There are five fields: a sixth value in the array gives trailing characters, whereas a sixth
  // name in the object is reported as unknown.
  test::recurrence::expect_text_cases<RecurrenceStructuralZeroPhysicalSectorCertificate>({
      {R"(["k", "d", 1, 2, 3, 4])", "trailing characters"},
      {R"({"proof_kind": "k", "semantic_digest": "d", "sector_count": 1, "resolved_helicity_count": 2,
           "certified_structural_zero_sector_count": 3, "extra": 0})",
       "unknown field `extra`, expected one of `proof_kind`, `semantic_digest`, `sector_count`, "
       "`resolved_helicity_count`, `certified_structural_zero_sector_count`"},
  });
}

TEST(RecurrencePlanReading, SampleListReaders) {
  // These functions take a `JsonTextReader` instead of a string, so a list can be read without a
  // record around it. The space before the bracket must be skipped.
  JsonTextReader empty(" [] ");
  EXPECT_TRUE(deserialize_certificate_samples(empty).empty());
  JsonTextReader candidates(R"([{"reason": "scale"}, ["rank"]])");
  EXPECT_EQ(deserialize_rejected_candidates(candidates),
            (std::vector<RecurrenceRelationRejectedCandidate>{{"scale"}, {"rank"}}));
  // `at(0)` throws if the list came back empty, so that failure ends the test instead of reading
  // past the end.
  JsonTextReader representatives("[[0, 1, 2, 3, 4, 5, 6, 7, 8, 18446744073709551615]]");
  EXPECT_EQ(deserialize_selector_representatives(representatives).at(0).row_count, 18446744073709551615u);
  // The text would be a valid entry but is not a list. The failure arrives as an exception because
  // the reader is called directly, with no helper turning it into text.
  JsonTextReader not_a_list(R"({"reason": "scale"})");
  EXPECT_THROW(deserialize_rejected_candidates(not_a_list), JsonReadError);
}

TEST(RecurrencePlanReading, RelationDiscoveryRecords) {
  const std::string summary = json_at(fixture::primary_plan_json(), fixture::kRelationPath);
  // The order has to stay that of the record's fields: the cuts at 23 and 24 values below rely on
  // the optional diagnostics and then `follow_up_boundary` coming last.
  const std::vector<std::string_view> names = {
      "schema_version", "requested_mode", "state", "scope", "probe", "certificate_replay",
      "numerical_candidate_count", "uncertified_candidate_count", "rejected_hypothesis_count",
      "exact_certified_relation_count", "applied_relation_count", "interaction_evaluation_count_before",
      "interaction_evaluation_count_after", "interaction_evaluation_savings", "current_count_before",
      "current_count_after", "contribution_count_before", "contribution_count_after", "scale_copy_row_count",
      "certificates", "certificate_count", "certificates_truncated", "rejected_candidates",
      "rejected_candidate_diagnostics", "follow_up_boundary"};
  const auto read = read_json_document<RecurrenceRelationDiscoverySummary>(summary);
  EXPECT_EQ(read_json_document<RecurrenceRelationDiscoverySummary>(array_form(summary, names, 25)), read);
  // The 24th value, the diagnostics, may be left off only together with the 25th, which may not.
  const std::string probe = json_at(summary, "probe");
  const std::vector<std::string_view> probe_names = {
      "status", "precision_digits", "probe_count", "verification_probe_count", "effective_projection_count", "seed",
      "deterministic", "candidate_only", "tested_hypothesis_count", "verification_rejected_count",
      "runtime_parameter_schema_sha256", "candidate_observation_batch_sha256",
      "verification_observation_batch_sha256", "decision_sha256", "rejection_decision_sha256"};
  // `decision_sha256` is the fourteenth of the probe's fifteen fields and optional, while
  // `rejection_decision_sha256` after it is required, as a case below shows.
  EXPECT_FALSE(read_json_document<RecurrenceRelationDiscoveryProbe>(json_without(probe, "decision_sha256"))
                   .decision_sha256.has_value());
  // The diagnostics may be null or absent, but `{}` counts as present and fails on its first
  // field. Cutting the summary at 23 values reports 24, because the optional value is passed over;
  // cutting the probe at 10 reports 10, so its eleventh is required. A number in a path, as in
  // `certificates.0`, picks a list entry. Factors and digests are plain strings here, so `x`
  // reads. A one-field record has an array form too: `["scale"]` reads, `[]` is too short and
  // `["a", "b"]` leaves trailing characters.
  test::recurrence::expect_text_cases<RecurrenceRelationDiscoverySummary>({
      {array_form(summary, names, 23),
       "invalid length 24, expected struct RecurrenceRelationDiscoverySummary with 25 elements"},
      {array_form(summary, names, 24),
       "invalid length 24, expected struct RecurrenceRelationDiscoverySummary with 25 elements"},
      {json_with(summary, "rejected_candidate_diagnostics", "null"), "ok"},
      {json_without(summary, "rejected_candidate_diagnostics"), "ok"},
      {json_with(summary, "rejected_candidate_diagnostics", "{}"), "missing field `total_rejected_hypothesis_count`"},
      {json_with(summary, "requested_mode", R"("off")"),
       "unknown variant `off`, expected `diagnostic` or `certified-reuse`"},
      {json_with(summary, "requested_mode", R"({"diagnostic": null})"), "ok"},
      {json_with(summary, "schema_version", "65536"), "invalid value: integer `65536`, expected u16"},
      {json_with(summary, "probe.probe_count", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {json_with(summary, "numerical_candidate_count", "18446744073709551615"), "ok"},
      {json_with(summary, "numerical_candidate_count", "-1"), "invalid value: integer `-1`, expected u64"},
      {json_with(summary, "state", R"("")"), "ok"},  // the rules refuse it
      {json_without(summary, "probe.rejection_decision_sha256"), "missing field `rejection_decision_sha256`"},
      {json_with(summary, "probe", array_form(probe, probe_names, 10)),
       "invalid length 10, expected struct RecurrenceRelationDiscoveryProbe with 15 elements"},
      {json_with(summary, "scope", R"(["recurrence", "lc", "r"])"),
       "invalid length 3, expected struct RecurrenceRelationDiscoveryScope with 4 elements"},
      {json_with(summary, "certificates.0.factor_exact_rational", R"(["1", "2", "3"])"),
       "invalid length 3, expected struct RecurrenceRelationExactFactor with 4 elements"},
      {json_with(summary, "certificates.0.factor_exact_rational.2", R"("x")"), "ok"},
      {json_with(summary, "certificates.0.proof_sha256", R"("x")"), "ok"},
      {json_with(summary, "certificates.0", R"({"current_id": 1})"), "missing field `algorithm`"},
      {json_with(summary, "rejected_candidates.0", R"({"reason": "scale", "why": 1})"),
       "unknown field `why`, expected `reason`"},
      {json_with(summary, "rejected_candidates.0", R"(["scale"])"), "ok"},
      {json_with(summary, "rejected_candidates.0", "[]"),
       "invalid length 0, expected struct RecurrenceRelationRejectedCandidate with 1 element"},
      {json_with(summary, "rejected_candidates.0", R"(["a", "b"])"), "trailing characters"},
      {json_with(summary, "certificates", "{}"), "invalid type: map, expected a sequence"},
  });
}

}  // namespace
}  // namespace trindle
