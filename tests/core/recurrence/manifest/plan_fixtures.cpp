/*
 * Builds two complete recurrence plan summaries as JSON text, plus the contexts that go with them.
 * A plan starts as a raw string template with `${name}` placeholders, which `substituted` fills,
 * mostly with `hex64` fillers. A few digests are computed instead, as hashes over compact JSON
 * texts that repeat values the plan carries. The plan functions build a fresh string per call,
 * while the context functions keep their digests in static strings. A context and its plan share
 * the pack and catalog characters, so these have to change together.
 */
#include "recurrence/manifest/plan_fixtures.hpp"

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"

namespace trindle::test::recurrence {
namespace {

// Replaces every "${name}" of `text` by its value.
std::string substituted(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // Pairs are applied one after another over the whole text, so a placeholder inside an inserted
  // value would be filled by a later pair but not by an earlier one. A placeholder that has no
  // pair stays in the text as written.
  for (const auto& [name, value] : values) {
    // In an `fmt` pattern `{{` and `}}` stand for single braces, so the name `pack` gives the key
    // `${pack}`. The closing brace is part of the key, which keeps a name from matching the start
    // of a longer one.
    const std::string key = fmt::format("${{{}}}", name);
    // The search resumes after the inserted value, so a value that contains its own key cannot
    // loop for ever. With `${pack}` found at 100 and a 64-character digest put in, the next search
    // starts at 164.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// The rejected candidates of the primary plan's relation discovery, in their stored order.
constexpr std::string_view kRejectedRows =
    R"([{"reason":"scale mismatch"},{"reason":"phase \"drift\"\n"},{"reason":"ürsprung"},{"reason":"rank"}])";

// Numbers in this template depend on each other, so change them in groups. The container's 1200
// unpacked bytes equal the schedule member's 1000 plus the projection certificate's 200. A
// `row_count` adds source rows, contributions, finalizations and closures: 4 + 30 + 6 + 8 = 48 for
// the union, 4 + 16 + 3 + 4 = 27 for the first representative. Arena reuse is 40 - 30 = 10, and
// the evaluation savings are 31 - 29 = 2. Of 5 tested hypotheses 4 are rejected and 1 is
// certified. The seed is the largest unsigned 64-bit value.
constexpr std::string_view kPrimaryPlan = R"({
  "kind": "velmorra-runtime-recurrence-execution",
  "builder_input_abi": "velmorra-recurrence-builder-input-v2",
  "recurrence_plan_abi": "velmorra-recurrence-plan-v2",
  "runtime_layout_abi": "velmorra-recurrence-runtime-layout-v2",
  "direct_template_abi": "velmorra-recurrence-direct-template-v1",
  "direct_backend_abi": "trindle.recurrence-direct-backend.v1",
  "builder_input_sha256": "${semantic}",
  "prepared_kernel_pack_digest": "${pack}",
  "direct_template_catalog_digest": "${catalog}",
  "required_runtime_capabilities": ["trindle.recurrence-color.lc.v1", "trindle.recurrence-direct-arena.complex-f64.v1"],
  "runtime_schedule": {
    "kind": "velmorra-recurrence-runtime-container", "schema_version": 1, "storage_abi": "kolvex-v1",
    "path": "recurrence/schedules/${schedule}/recurrence-runtime.kolvex",
    "plan_member_path": "schedule/recurrence-direct-schedule-v2.bin",
    "size_bytes": 4096, "sha256": "${container}", "member_count": 2, "unpacked_size_bytes": 1200,
    "index_sha256": "${index}"
  },
  "process_binding": {
    "abi": "velmorra-recurrence-process-binding-v4", "process_id": "uu_uu",
    "schedule_digest": "${schedule}", "native_schedule_semantic_digest": "${native}",
    "process_digest": "${process}", "process_semantic_digest": "${semantic}",
    "process_support_words": [0, 4],
    "remap": {
      "bijection_digest": "${bijection}",
      "source_slots": [1, 0, 2, 3],
      "source_momentum_signs": [1, 1, -1, -1],
      "source_helicity_signs": [1, -1, 1, 1],
      "source_state_offsets": [0, 2, 4, 4, 6],
      "source_state_indices": [1, 0, 0, 1, 0, 1],
      "public_flow_ids": [1, 0],
      "physical_sector_ids": [0, 1],
      "state_templates": {"count": 3, "changes": [[0, 2], [2, 0]]},
      "source_templates": {"count": 2, "changes": []},
      "direct_executors": [4294967295, [[1, 3], [3, 1]]],
      "parameter_slots": {"count": 4, "changes": []}
    },
    "path": "recurrence-binding.bin", "size_bytes": 512, "sha256": "${binding}"
  },
  "inspection_summary": {
    "execution_mode": "recurrence",
    "recurrence_plan_abi": "velmorra-recurrence-plan-v2",
    "runtime_layout_abi": "velmorra-recurrence-runtime-layout-v2",
    "direct_template_abi": "velmorra-recurrence-direct-template-v1",
    "process_id": "uu_uu",
    "lc_flow_layout": "topology-replay",
    "parameter_count": 4, "sector_count": 2, "prepared_kernel_count": 7, "direct_executor_count": 5,
    "semantic_digest": "${semantic}", "schedule_digest": "${schedule}", "runtime_layout_digest": "${layout}",
    "schedule": {
      "current_count": 20, "source_row_count": 4, "contribution_count": 30, "finalization_count": 6,
      "amplitude_destination_count": 4, "closure_term_count": 8, "replay_target_count": 2,
      "retained_helicity_count": 16, "resolved_helicity_count": 6, "exact_factor_count": 3
    },
    "selector_work_certificate": {
      "schema_version": 1, "binding": "runtime_layout_digest",
      "persisted_union": {"current_count": 20, "semantic_component_count": 40, "source_row_count": 4,
                          "contribution_count": 30, "finalization_count": 6, "closure_count": 8, "row_count": 48},
      "representatives": [
        {"representative_sector_id": 0, "public_flow_count": 1, "current_count": 12, "semantic_component_count": 24,
         "source_row_count": 4, "contribution_count": 16, "finalization_count": 3, "closure_count": 4,
         "amplitude_destination_count": 2, "row_count": 27},
        [1, 1, 11, 22, 4, 14, 3, 4, 2, 25]
      ]
    },
    "construction": {
      "peak_current_count": 25, "peak_contribution_count": 35,
      "peak_contribution_count_semantics": "resident-pending-contributions-v1",
      "peak_dynamic_color_state_count": 3, "color_target_prune_count": 1, "candidate_parent_pair_count": 50,
      "peak_to_final_current_ratio": 1.25, "peak_to_final_contribution_ratio": 1
    },
    "direct_arena": {
      "semantic_component_count": 40, "current_arena_components": 30, "arena_component_reuse_count": 10,
      "momentum_form_count": 6, "selector_domain_count": 2, "cache_footprint_policy": "selector-active-max-v1",
      "row_group_count": 5, "packed_input_bytes": 0, "packed_output_bytes": 0, "scatter_bytes": 0
    },
    "runtime_container_member": {
      "path": "schedule/recurrence-direct-schedule-v2.bin", "size_bytes": 1000, "sha256": "${member}",
      "container_size_bytes": 4096
    },
    "color_projection_certificate": {
      "path": "proof/recurrence-color-projection-v1.bin", "schema_version": 1,
      "proof_kind": "exact-rectangular-sum-projection", "publishable": true, "size_bytes": 200,
      "sha256": "${projection}"
    },
    "relation_discovery": {
      "schema_version": 1,
      "requested_mode": "certified-reuse",
      "state": "exact-certified-applied",
      "scope": {"execution_mode": "recurrence", "color_accuracy": "lc",
                "representation": "recurrence-direct-plan-v2", "lc_flow_layout": "topology-replay"},
      "probe": {
        "status": "completed", "precision_digits": 96, "probe_count": 3, "verification_probe_count": 2,
        "effective_projection_count": 4, "seed": 18446744073709551615, "deterministic": true,
        "candidate_only": false, "tested_hypothesis_count": 5, "verification_rejected_count": 2,
        "runtime_parameter_schema_sha256": "${schema}", "candidate_observation_batch_sha256": "${candidates}",
        "verification_observation_batch_sha256": "${verification}", "decision_sha256": "${decisions}",
        "rejection_decision_sha256": "${rejections}"
      },
      "certificate_replay": {"algorithm": "recurrence-exact-rational-row-vector-replay-v1", "status": "verified",
                             "certificate_set_sha256": "${certificates}"},
      "numerical_candidate_count": 3, "uncertified_candidate_count": 2, "rejected_hypothesis_count": 4,
      "exact_certified_relation_count": 1, "applied_relation_count": 1,
      "interaction_evaluation_count_before": 31, "interaction_evaluation_count_after": 29,
      "interaction_evaluation_savings": 2, "current_count_before": 20, "current_count_after": 20,
      "contribution_count_before": 31, "contribution_count_after": 30, "scale_copy_row_count": 1,
      "certificates": [{
        "algorithm": "recurrence-exact-rational-row-vector-replay-v1", "current_id": 5, "representative_id": 3,
        "factor_exact_rational": ["-3", "4", "0", "1"],
        "current_term_vector_sha256": "${term}", "representative_term_vector_sha256": "${representative}",
        "proof_sha256": "${proof}"
      }],
      "certificate_count": 1, "certificates_truncated": false,
      "rejected_candidates": ${rejected_rows},
      "rejected_candidate_diagnostics": {
        "total_rejected_hypothesis_count": 4, "retained_count": 4, "truncated": false,
        "truncation_policy": "first-16-in-canonical-discovery-order-v1",
        "retained_sha256": "${retained}", "full_census_sha256": "${census}", "full_rejection_sha256": "${rejections}"
      },
      "follow_up_boundary": "Direct-plan-v2 retains dense semantic current descriptors and exact closure bindings."
    },
    "generation_timings_seconds": {"python_extraction": 0.5, "catalog_authentication": 0, "semantic_construction": 1,
                                   "direct_lowering": 2, "serialization": -0.0, "native_total": 3.75}
  }
})";

// Several records are arrays here, where position selects the field and `null` holds the place of
// an optional one; inserting or dropping a value shifts those after it. The fifth value of
// `schedule`, 8, is the amplitude destination count and equals `sector_count` and the length of
// `physical_sector_ids`. The single member's 900 bytes are also the container's unpacked size.
// `${identity}` names the schedule in the paths and the binding, whereas `${base}` fills the
// native digest and the inspection's `schedule_digest`.
constexpr std::string_view kSelectorPlan = R"({
  "kind": "velmorra-runtime-recurrence-execution",
  "builder_input_abi": "velmorra-recurrence-builder-input-v2",
  "recurrence_plan_abi": "velmorra-recurrence-plan-v2",
  "runtime_layout_abi": "velmorra-recurrence-runtime-layout-v2",
  "direct_template_abi": "velmorra-recurrence-direct-template-v1",
  "direct_backend_abi": "trindle.recurrence-direct-backend.v1",
  "builder_input_sha256": "${semantic}",
  "prepared_kernel_pack_digest": "${pack}",
  "direct_template_catalog_digest": "${catalog}",
  "required_runtime_capabilities": ["trindle.color-contraction.symmetric-group-fft.v1",
                                    "trindle.recurrence-color.contracted.v1",
                                    "trindle.recurrence-direct-arena.complex-f64.v1",
                                    "trindle.recurrence-helicity-selector-companion.v2"],
  "runtime_schedule": [
    "velmorra-recurrence-runtime-container", 1, "kolvex-v1",
    "recurrence/schedules/${identity}/recurrence-runtime.kolvex",
    "schedule/recurrence-direct-schedule-v2.bin", 2048, "${container}", 1, 900, "${index}"
  ],
  "helicity_dispatch": {
    "abi": "velmorra-recurrence-helicity-dispatch-v1",
    "path": "recurrence/schedules/${identity}/recurrence-helicity-dispatch-v1.bin",
    "size_bytes": 300, "sha256": "${dispatch}", "base_runtime_layout_digest": "${layout}",
    "resolved_helicity_count": 6
  },
  "process_binding": {
    "abi": "velmorra-recurrence-process-binding-v4", "process_id": "uu_uu",
    "schedule_digest": "${identity}", "native_schedule_semantic_digest": "${base}",
    "process_digest": "${process}", "process_semantic_digest": "${semantic}",
    "process_support_words": [0, 4],
    "remap": {
      "bijection_digest": "${bijection}",
      "source_slots": [0, 1, 2, 3], "source_momentum_signs": [1, 1, 1, 1], "source_helicity_signs": [1, 1, 1, 1],
      "source_state_offsets": [0, 0, 0, 0, 0], "source_state_indices": [],
      "public_flow_ids": [], "physical_sector_ids": [2, 0, 1, 3, 4, 5, 6, 7],
      "state_templates": {"count": 0, "changes": []}, "source_templates": {"count": 2, "changes": []},
      "direct_executors": {"count": 5, "changes": []}, "parameter_slots": {"count": 4, "changes": []}
    },
    "path": "helicity-selector-binding.bin", "size_bytes": 640, "sha256": "${binding}"
  },
  "inspection_summary": {
    "execution_mode": "recurrence",
    "recurrence_plan_abi": "velmorra-recurrence-plan-v2",
    "runtime_layout_abi": "velmorra-recurrence-runtime-layout-v2",
    "direct_template_abi": "velmorra-recurrence-direct-template-v1",
    "process_id": "uu_uu",
    "lc_flow_layout": {"all-flow-union": null},
    "parameter_count": 4, "sector_count": 8, "prepared_kernel_count": 7, "direct_executor_count": 5,
    "semantic_digest": "${semantic}", "schedule_digest": "${base}", "runtime_layout_digest": "${layout}",
    "schedule": [18, 4, 24, 6, 8, 6, 0, 6, 6, 0],
    "construction": [18, 24, null, 0, 0, 9, 1, 1],
    "direct_arena": [33, 33, 0, 4, 1, null, 3, 0, 0, 0],
    "runtime_container_member": ["schedule/recurrence-direct-schedule-v2.bin", 900, "${member}", 2048],
    "generation_timings_seconds": [0, 0, 0, 0, 0, 0]
  }
})";

}  // namespace

// The parentheses matter: they select the count-and-character constructor, whereas
// `std::string{64, c}` would make a two-character string. `c` is not checked, so the caller has to
// pass a hexadecimal digit to get a digest-like text.
std::string hex64(char c) { return std::string(64, c); }

// The hash covers the bytes exactly as given, with no JSON normalisation, so an added space or a
// changed key order yields another digest.
std::string sha256_hex(std::string_view text) { return digest_to_text(sha256(text)); }

// `rows_json` goes in verbatim and is neither parsed nor reformatted, so its spelling, spaces
// included, decides the hash. For `[]` the text ends in `"rows":[]}`.
std::string retained_commitment_text(std::string_view rows_json) {
  return fmt::format(R"({{"abi":"velmorra-recurrence-retained-rejections-v1","rows":{}}})", rows_json);
}

std::string primary_plan_json() {
  // This text repeats facts from the template and the digests substituted below: counts such as 5
  // tested and 4 rejected, and the characters 2, 4, 5, 1 and 3 for candidates, decisions,
  // rejections, schema and verification. Changing one place without the other leaves `${census}`
  // hashing facts the plan does not state. Keys are in byte order, hence `rejected_` before
  // `rejection_`, and the `hex64` arguments follow that order.
  const std::string census = fmt::format(
      R"({{"abi":"velmorra-recurrence-rejection-census-v1","applied_relation_count":1,)"
      R"("candidate_observation_batch_sha256":"{}","certified_relation_count":1,"decision_sha256":"{}",)"
      R"("numerical_candidate_count":3,"rejected_hypothesis_count":4,"rejection_decision_sha256":"{}",)"
      R"("runtime_parameter_schema_sha256":"{}","tested_hypothesis_count":5,"uncertified_candidate_count":2,)"
      R"("verification_observation_batch_sha256":"{}","verification_rejected_count":2}})",
      hex64('2'), hex64('4'), hex64('5'), hex64('1'), hex64('3'));
  // The rejected rows come from the same constant that feeds the retained digest, so both cover
  // identical bytes, escapes and non-ASCII letters included. Some names share a character, such as
  // container and member with `d`, so equal digests in the finished text do not mean that two
  // fields have one source.
  return substituted(std::string(kPrimaryPlan),
                     {{"semantic", hex64('0')}, {"pack", hex64('a')}, {"catalog", hex64('b')},
                      {"schedule", hex64('c')}, {"container", hex64('d')}, {"index", hex64('e')},
                      {"native", hex64('f')}, {"process", hex64('9')}, {"bijection", hex64('8')},
                      {"binding", hex64('7')}, {"layout", hex64('6')}, {"member", hex64('d')},
                      {"projection", hex64('e')}, {"schema", hex64('1')}, {"candidates", hex64('2')},
                      {"verification", hex64('3')}, {"decisions", hex64('4')}, {"rejections", hex64('5')},
                      {"certificates", hex64('c')}, {"term", hex64('a')}, {"representative", hex64('b')},
                      {"proof", hex64('f')}, {"rejected_rows", std::string(kRejectedRows)},
                      {"retained", sha256_hex(retained_commitment_text(kRejectedRows))},
                      {"census", sha256_hex(census)}});
}

RecurrencePlanContext primary_plan_context() {
  // Static storage keeps the two digests alive after the return, so the result stays valid whether
  // the context copies them or refers to them.
  static const std::string pack = hex64('a');
  // The characters `a` and `b` must match `${pack}` and `${catalog}` in `primary_plan_json`, or
  // the context would describe another kernel pack and catalog than the plan.
  static const std::string catalog = hex64('b');
  return {kProcessKey, pack, catalog, "lc", false, false, false};
}

std::string selector_plan_json() {
  // This digest feeds the identity hash and also fills `${base}` in two fields of the plan, so one
  // variable keeps both uses equal.
  const std::string base = hex64('3');
  // Changing this alters the dispatch's `sha256` and, through the hash, the identity in both paths
  // and in the binding.
  const std::string dispatch = hex64('4');
  // The schedule identity, written out by hand: compact, keys in byte order.
  const std::string identity = sha256_hex(fmt::format(
      R"({{"base_schedule_digest":"{}","contract":"velmorra-recurrence-selector-schedule-identity-v1",)"
      R"("helicity_dispatch":{{"abi":"velmorra-recurrence-helicity-dispatch-v1","sha256":"{}"}}}})",
      base, dispatch));
  // `${identity}` occurs three times in the template and is filled in each place. Container and
  // member have different characters here, `d` and `5`.
  return substituted(std::string(kSelectorPlan),
                     {{"semantic", hex64('0')}, {"pack", hex64('a')}, {"catalog", hex64('b')},
                      {"identity", identity}, {"base", base}, {"dispatch", dispatch}, {"container", hex64('d')},
                      {"index", hex64('e')}, {"process", hex64('9')}, {"bijection", hex64('8')},
                      {"binding", hex64('7')}, {"layout", hex64('6')}, {"member", hex64('5')}});
}

RecurrencePlanContext selector_plan_context() {
  static const std::string pack = hex64('a');
  static const std::string catalog = hex64('b');
  // `nlc` and the three true flags fit the capabilities listed in the selector template, such as
  // the symmetric-group FFT, which the primary template does not list.
  return {kProcessKey, pack, catalog, "nlc", true, true, true};
}

}  // namespace trindle::test::recurrence
