// The checks that numerical relation evidence passes before the direct lowering may take its
// relations from it instead of discovering them: the evidence was made under the lowering's own
// mode, certificate algorithm and probe contract, its counters add up, and it names exactly the
// baseline plan (lowered in mode "off") by its runtime-layout digest and by the digest of the
// source-semantics document, a canonical JSON description of the baseline's currents and selector
// schedule.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "recurrence/direct_lowering/direct_lowering_options.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/numerical_evidence/numerical_relation_evidence.hpp"

namespace trindle {

class JsonValue;

// The only certificate algorithm whose evidence the lowering accepts.
inline constexpr std::string_view kNumericalEvidenceCertificateAlgorithm =
    "authenticated-independent-recursive-decimal-raw-probes-v2";

// The "abi" member of the source-semantics document.
inline constexpr std::string_view kSourceSemanticsAbi = "velmorra-recurrence-numerical-current-source-v3";

// Finalization row index -> the executor of the finalization row group that covers it.
using FinalizationExecutorMap = std::map<std::uint32_t, std::uint32_t>;

// The options with `evidence` attached (replacing any attached before), once the evidence agrees
// with them. The first failing check decides, InvalidArgument "recurrence relation discovery: {}":
// "off mode cannot carry numerical relation evidence", "numerical evidence mode disagrees with
// lowering options", "numerical evidence uses an unsupported certificate algorithm", "numerical
// evidence probe contract disagrees with lowering options" (tolerances compared bit for bit),
// "numerical evidence candidate count overflows usize", "numerical evidence rejected-hypothesis
// count underflows", "numerical evidence candidate counters are inconsistent".
DirectLoweringOptions check_numerical_relation_evidence(DirectLoweringOptions options,
                                                        NumericalRelationEvidence evidence);

// Whether `evidence` names `baseline`: Integrity "numerical relation evidence baseline
// runtime-layout digest does not match the native baseline", then the errors of
// source_semantics_digest, then Integrity "numerical relation evidence source-semantics digest does
// not match the native baseline" (both unprefixed, texts compared exactly).
void check_numerical_evidence_baseline(const NumericalRelationEvidence& evidence,
                                       const DirectRecurrencePlan& baseline, std::string_view process_id);

// The SHA-256 of source_semantics_document, as 64 lowercase hexadecimal characters.
std::string source_semantics_digest(const DirectRecurrencePlan& baseline, std::string_view process_id);

// The canonical JSON text of the source-semantics document: "abi", the runtime-layout digest, one
// current object per current, the process ID, the schedule digest, the strategy's selector schedule
// and the strategy's name. The errors of finalization_executor_map and baseline_current_semantics;
// a process ID that is not UTF-8 gives "could not canonicalize source semantics: {}" (prefixed).
std::string source_semantics_document(const DirectRecurrencePlan& baseline, std::string_view process_id);

// The executor of every row of the finalization row groups, in table order. InvalidArgument,
// prefixed: "finalization row-group start exceeds u32", "finalization row-group range overflows
// u32", "baseline finalization row belongs to multiple executor groups".
FinalizationExecutorMap finalization_executor_map(std::span<const DirectRowGroup> row_groups);

// {"contract": [node kind, stage, state template, component count, momentum form, selector domain,
// finalization executor, finalization momentum form, [the finalization factor's four decimal
// texts]], "current_id", "is_source"}; without finalization the executor and momentum form are
// 4294967295 and the factor is one. InvalidArgument, prefixed: "baseline current finalization row
// is absent", "baseline current finalization executor is absent", "baseline finalization factor is
// absent".
JsonValue baseline_current_semantics(const DirectCurrentRow& current, const DirectRecurrencePlan& baseline,
                                     const FinalizationExecutorMap& executors);

}  // namespace trindle
