/*
 * Decides whether supplied numerical relation evidence may be attached to the lowering options,
 * and whether it belongs to a given baseline plan. The first decision compares the evidence with
 * the options and with its own counters. The second compares two digests, one taken from the plan
 * and one computed over a canonical JSON text built from it: finalization row groups are flattened
 * into a row-to-executor map, the currents are described with the help of that map, and the
 * strategy's selector schedule is added. Because the text is hashed, changing a member name, an
 * order or a value's form changes the digest.
 */
#include "recurrence/relation/numerical_evidence_checks.hpp"

#include <utility>
#include <vector>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/relation/relation_fingerprints.hpp"
#include "records/canonical_json.hpp"

namespace trindle {
namespace {

// Goes through relation_discovery_error, so callers pass the text without the common prefix. Being
// noreturn, it lets the checks below go on without an else branch.
template <typename... Args>
[[noreturn]] void fail_evidence_check(fmt::format_string<Args...> format, Args&&... args) {
  throw relation_discovery_error(fmt::format(format, std::forward<Args>(args)...));
}

JsonValue evidence_integer(std::uint64_t value) { return JsonValue(value); }

// Copies the view into an owned string, so the document does not depend on how long the caller's
// text lives.
JsonValue evidence_string(std::string_view text) { return JsonValue(std::string(text)); }

// The replay targets (strategy 0) or resolved helicities (strategy 1) by position, or the fixed
// contracted schedule (strategy 2). Members are listed in ascending key order.
JsonValue evidence_selector_schedule(const DirectRecurrencePlan& plan) {
  switch (plan.strategy()) {
    case RecurrenceStrategy::TopologyReplay: {
      JsonArray targets;
      targets.reserve(plan.replay_targets().size());
      std::uint64_t index = 0;
      for (const DirectReplayTarget& target : plan.replay_targets()) {
        // The index is the target's position in the plan, so the same targets in another order
        // give another document and another digest.
        targets.emplace_back(JsonObject{{"public_flow_id", evidence_integer(target.public_flow)},
                                        {"representative_id", evidence_integer(target.representative)},
                                        {"selector_domain_id", evidence_integer(target.selector_domain)},
                                        {"target_index", evidence_integer(index++)}});
      }
      return JsonValue(JsonObject{{"policy", evidence_string("seeded-replay-target-per-physical-point-v1")},
                                  {"replay_targets", JsonValue(std::move(targets))}});
    }
    case RecurrenceStrategy::AllFlowUnion: {
      JsonArray helicities;
      helicities.reserve(plan.resolved_helicities().size());
      std::uint64_t index = 0;
      for (const DirectResolvedHelicity& helicity : plan.resolved_helicities()) {
        helicities.emplace_back(JsonObject{{"helicity_id", evidence_integer(helicity.id)},
                                           {"helicity_index", evidence_integer(index++)},
                                           {"selector_domain_id", evidence_integer(helicity.selector_domain)}});
      }
      return JsonValue(
          JsonObject{{"policy", evidence_string("seeded-helicity-per-selector-domain-and-physical-point-v1")},
                     {"resolved_helicities", JsonValue(std::move(helicities))}});
    }
    case RecurrenceStrategy::ContractedColorUnion:
      // Nothing here is read from the plan, so contracted plans differ only in the document's
      // other members.
      return JsonValue(JsonObject{{"fixed_source_schedule", JsonValue(true)},
                                  {"policy", evidence_string("fixed-contracted-source-schedule-v1")}});
  }
  // Reached only by a value outside the three cases, since each of them returns.
  fail_invariant("source-semantics recurrence strategy");
}

}  // namespace

DirectLoweringOptions check_numerical_relation_evidence(DirectLoweringOptions options,
                                                        NumericalRelationEvidence evidence) {
  const RelationDiscoveryMode mode = options.relation_discovery_mode;
  // Has to come before the comparison below, which evidence requested for mode off would pass.
  if (mode == RelationDiscoveryMode::Off) fail_evidence_check("off mode cannot carry numerical relation evidence");
  // The mode is compared as its number, so a value that names no mode fails like any other
  // mismatch.
  if (evidence.requested_mode != static_cast<std::uint8_t>(mode)) {
    fail_evidence_check("numerical evidence mode disagrees with lowering options");
  }
  if (evidence.certificate_algorithm != kNumericalEvidenceCertificateAlgorithm) {
    fail_evidence_check("numerical evidence uses an unsupported certificate algorithm");
  }
  // Comparing tolerances by their bits tells 0.0 from -0.0 and lets a NaN match an identical NaN;
  // the == operator does neither.
  if (evidence.precision_digits != options.relation_discovery_precision_digits ||
      evidence.probe_count != options.relation_discovery_probe_count ||
      evidence.verification_probe_count != options.relation_discovery_verification_probe_count ||
      !same_binary64_bits(evidence.relative_tolerance, options.relation_discovery_relative_tolerance) ||
      !same_binary64_bits(evidence.absolute_tolerance, options.relation_discovery_absolute_tolerance) ||
      evidence.seed != options.relation_discovery_seed) {
    fail_evidence_check("numerical evidence probe contract disagrees with lowering options");
  }
  const std::uint64_t accepted = evidence.relations.size();
  std::uint64_t candidates = 0;
  if (!checked_add(accepted, evidence.verification_rejected_count, candidates)) {
    fail_evidence_check("numerical evidence candidate count overflows usize");
  }
  // Gives this case its own message: tested < accepted also implies tested < candidates, which the
  // next check would report as inconsistent counters.
  if (evidence.tested_hypothesis_count < accepted) {
    fail_evidence_check("numerical evidence rejected-hypothesis count underflows");
  }
  // Rejected hypotheses include the candidates refused in verification. With 5 relations, 2
  // verification refusals and 40 tested hypotheses, the candidate count must be 7 and the rejected
  // count 35.
  if (evidence.numerical_candidate_count != candidates || evidence.tested_hypothesis_count < candidates ||
      evidence.rejected_hypothesis_count != evidence.tested_hypothesis_count - accepted) {
    fail_evidence_check("numerical evidence candidate counters are inconsistent");
  }
  // Attached only after the last check, so a throw never leaves the caller with options that carry
  // refused evidence.
  options.relation_discovery_evidence = std::move(evidence);
  return options;
}

void check_numerical_evidence_baseline(const NumericalRelationEvidence& evidence,
                                       const DirectRecurrencePlan& baseline, std::string_view process_id) {
  // Compared before the document is built, so errors from building it can appear only for a plan
  // whose layout digest already matches.
  if (digest_to_text(baseline.runtime_layout_digest()) != evidence.baseline_runtime_layout_digest) {
    throw TrindleError::integrity(
        "numerical relation evidence baseline runtime-layout digest does not match the native baseline");
  }
  // The document also contains the process ID, so the same plan under another process ID fails
  // here.
  if (source_semantics_digest(baseline, process_id) != evidence.source_semantics_sha256) {
    throw TrindleError::integrity(
        "numerical relation evidence source-semantics digest does not match the native baseline");
  }
}

std::string source_semantics_digest(const DirectRecurrencePlan& baseline, std::string_view process_id) {
  return digest_to_text(sha256(source_semantics_document(baseline, process_id)));
}

std::string source_semantics_document(const DirectRecurrencePlan& baseline, std::string_view process_id) {
  // Built once, before the loop, so a faulty row group is reported ahead of a faulty current.
  const FinalizationExecutorMap executors = finalization_executor_map(baseline.row_groups());
  JsonArray currents;
  currents.reserve(baseline.currents().size());
  for (const DirectCurrentRow& current : baseline.currents()) {
    currents.push_back(baseline_current_semantics(current, baseline, executors));
  }
  // Members stand in ascending key order, as in the nested objects, and a new member belongs at
  // its sorted place.
  const JsonValue document(JsonObject{
      {"abi", evidence_string(kSourceSemanticsAbi)},
      {"baseline_runtime_layout_digest", JsonValue(digest_to_text(baseline.runtime_layout_digest()))},
      {"currents", JsonValue(std::move(currents))},
      {"process_id", evidence_string(process_id)},
      {"schedule_semantic_digest", JsonValue(digest_to_text(baseline.semantic_digest()))},
      {"selector_schedule", evidence_selector_schedule(baseline)},
      {"strategy", evidence_string(recurrence_strategy_name(baseline.strategy()))},
  });
  std::string text;
  try {
    write_canonical_json(document, text);
  } catch (const TrindleError& error) {
    // Turns the writer's error into a prefixed discovery error; the partly written text is dropped
    // with the local string.
    fail_evidence_check("could not canonicalize source semantics: {}", error.message());
  }
  return text;
}

FinalizationExecutorMap finalization_executor_map(std::span<const DirectRowGroup> row_groups) {
  constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;
  FinalizationExecutorMap executors;
  for (const DirectRowGroup& group : row_groups) {
    if (group.role != DirectExecutorRole::Finalization) continue;
    if (group.row_start >= kU32Limit) fail_evidence_check("finalization row-group start exceeds u32");
    const std::uint64_t end = group.row_start + group.row_count;
    // The end is one past the last row, so 2^32 itself passes: start 4294967290 with count 6
    // covers rows up to 4294967295.
    if (end > kU32Limit) fail_evidence_check("finalization row-group range overflows u32");
    // The counter is 64 bits wide because a 32-bit one would wrap to 0 before reaching an end of
    // 2^32. An empty group adds no rows.
    for (std::uint64_t row = group.row_start; row < end; ++row) {
      // emplace leaves an existing entry alone and reports false, so overlapping groups are
      // refused even when they name the same executor.
      if (!executors.emplace(static_cast<std::uint32_t>(row), group.executor).second) {
        fail_evidence_check("baseline finalization row belongs to multiple executor groups");
      }
    }
  }
  return executors;
}

JsonValue baseline_current_semantics(const DirectCurrentRow& current, const DirectRecurrencePlan& baseline,
                                     const FinalizationExecutorMap& executors) {
  // These three defaults stand for a current without finalization and are replaced together below,
  // so a half-filled description cannot be returned.
  std::uint32_t executor = kDirectRowAbsent;
  std::uint32_t momentum_form = kDirectRowAbsent;
  ExactComplexRational factor{ExactRational(1, 1), ExactRational(0, 1)};
  if (const std::uint32_t row = current.finalization_row; row != kDirectRowAbsent) {
    if (row >= baseline.finalizations().size()) fail_evidence_check("baseline current finalization row is absent");
    // The row can exist in the finalization table and still be covered by no finalization group,
    // hence a separate error.
    const auto found = executors.find(row);
    if (found == executors.end()) fail_evidence_check("baseline current finalization executor is absent");
    const DirectFinalizationRow& finalization = baseline.finalizations()[row];
    // The finalization row holds an index into the plan's factor table, which must be checked
    // before it is used.
    if (finalization.exact_factor >= baseline.exact_factors().size()) {
      fail_evidence_check("baseline finalization factor is absent");
    }
    executor = found->second;
    momentum_form = finalization.momentum_form;
    factor = baseline.exact_factors()[finalization.exact_factor];
  }
  JsonArray factor_texts;
  factor_texts.reserve(4);
  // Decimal texts keep the exact integers free of any numeric limit of JSON; a factor of one gives
  // 1, 1, 0, 1.
  for (const ExactInteger part :
       {factor.real.numerator, factor.real.denominator, factor.imag.numerator, factor.imag.denominator}) {
    factor_texts.emplace_back(exact_integer_decimal_text(part));
  }
  JsonArray contract;
  contract.reserve(9);
  // Readers of the contract know each value by its position alone, so the order is fixed. The
  // braced conversions can only widen: a field type that might not fit would fail to compile.
  for (const std::uint64_t value :
       {std::uint64_t{static_cast<std::uint16_t>(current.node_kind)}, std::uint64_t{current.stage},
        std::uint64_t{current.state_template}, std::uint64_t{current.component_count},
        std::uint64_t{current.momentum_form}, std::uint64_t{current.selector_domain}, std::uint64_t{executor},
        std::uint64_t{momentum_form}}) {
    contract.emplace_back(value);
  }
  // Added as one nested array, the ninth element, not as four further elements.
  contract.emplace_back(std::move(factor_texts));
  return JsonValue(JsonObject{{"contract", JsonValue(std::move(contract))},
                              {"current_id", evidence_integer(current.semantic_id)},
                              {"is_source", JsonValue(current.node_kind == DirectNodeKind::Source)}});
}

}  // namespace trindle
