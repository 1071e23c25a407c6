/*
 * Describes each current by its contributions, layout and finalization, obtains relations between
 * currents from numerical evidence or from a discoverer, and then either counts what reuse would
 * save or rewrites the contribution drafts. Both sources are reduced to the same
 * `AcceptedRelation` list, so counting and rewriting do not depend on where a relation came from.
 * The candidate rows have to be built before the rewrite, which erases the drafts they are read
 * from and appends copy rows whose columns have another meaning. The factor table is only read
 * while rows are built, and takes in relation factors during the rewrite.
 */
#include "recurrence/direct_lowering/relation_discovery.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "artifact/text_rules.hpp"
#include "common/text.hpp"
#include "recurrence/relation/relation_discovery.hpp"

namespace trindle {
namespace {

constexpr std::string_view kRowVectorReplayAlgorithm = "recurrence-exact-rational-row-vector-replay-v1";

// One accepted relation as the rewrite reads it (dense current indices).
struct AcceptedRelation {
  // The current equals this factor times the representative. Evidence is held to 1, -1 or 0 here;
  // a discoverer's factor is taken as it comes.
  ExactComplexRational factor;
  std::uint32_t current = 0;
  // For evidence this is the execution representative, which a zero relation also has although it
  // names no mathematical representative.
  std::uint32_t representative = 0;
};

// Puts the integer in the first part over 1 and zero in the second, so -1 becomes (-1/1, 0/1) and
// can be compared exactly with a relation's factor.
ExactComplexRational relation_integer(ExactInteger value) { return {ExactRational(value, 1), ExactRational(0, 1)}; }

// The contributions of every current, in draft order.
std::vector<std::vector<RelationTerm>> relation_terms_by_current(std::size_t current_count,
                                                                 std::span<const DirectContributionDraft> drafts,
                                                                 const ExactFactorTable& factors) {
  // The outer index is the result current; a current without contributions keeps an empty list.
  std::vector<std::vector<RelationTerm>> terms(current_count);
  for (const DirectContributionDraft& draft : drafts) {
    // The count has to be bounded before `assign` below, which reads that many entries from the
    // draft's two parent places.
    if (draft.parent_count > 2) fail_direct_lowering("relation draft parent range is invalid");
    if (draft.parent_count == 0) {
      fail_direct_lowering("relation draft {} has unsupported arity {}", draft.contribution_id, draft.parent_count);
    }
    if (draft.result_current >= current_count) fail_direct_lowering("relation result current is absent");
    if (draft.row.exact_factor >= factors.values.size()) fail_direct_lowering("relation contribution factor is absent");
    RelationTerm term;
    term.parents.assign(draft.parent_currents.begin(), draft.parent_currents.begin() + draft.parent_count);
    term.parent_momenta.push_back(draft.row.momentum0);
    // The second momentum is taken only for two parents, which keeps the momentum list as long as
    // the parent list.
    if (draft.parent_count == 2) term.parent_momenta.push_back(draft.row.momentum1);
    term.factor = factors.values[draft.row.exact_factor];
    term.executor = draft.executor;
    terms[draft.result_current].push_back(std::move(term));
  }
  return terms;
}

// One candidate row per current, in program order.
std::vector<RelationCurrentRow> relation_candidate_rows(const RecurrenceProgram& program,
                                                        std::span<const DirectArenaAssignment> assignments,
                                                        const MomentumFormTable& momentum_forms,
                                                        std::span<const std::uint32_t> current_selector_domains,
                                                        std::vector<std::vector<RelationTerm>> terms,
                                                        std::span<const DirectFinalizationDraft> finalizations,
                                                        const ExactFactorTable& factors) {
  const std::size_t count = program.currents.size();
  // The pointers refer into `finalizations`, and null means the current has none. If two drafts
  // name the same current, the later one is used.
  std::vector<const DirectFinalizationDraft*> finalization_of(count, nullptr);
  for (const DirectFinalizationDraft& draft : finalizations) {
    TRINDLE_INVARIANT(draft.semantic_current < count, "relation finalization current");
    finalization_of[draft.semantic_current] = &draft;
  }
  std::vector<RelationCurrentRow> rows;
  rows.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    const RecurrenceCurrent& current = program.currents[index];
    RelationCurrentRow row;
    row.current_id = current.id;
    row.is_source = current.kind == 0;
    RelationContract& contract = row.contract;
    contract.state_template = current.state_template;
    // Arena assignment and selector domain are found by the current's id, but terms and
    // finalization by its position in the program. A row describes a single current only while id
    // and position agree.
    const DirectArenaAssignment& assignment = arena_assignment_for_current(assignments, current.id);
    // Tested before the narrowing below: a width of 65535 fits, while 65536 would turn into a
    // component count of 0.
    if (assignment.width > std::numeric_limits<std::uint16_t>::max()) {
      fail_direct_lowering("relation current {} component count exceeds u16", current.id);
    }
    contract.component_count = static_cast<std::uint16_t>(assignment.width);
    contract.stage = current_stage(current.support_source_slots.size(), current.id);
    contract.momentum_form = momentum_form_id(momentum_forms, current.momentum_terms);
    if (current.id >= current_selector_domains.size()) fail_direct_lowering("relation selector domain is absent");
    contract.selector_domain = current_selector_domains[current.id];
    // Without a finalization the three contract fields keep their defaults.
    if (const DirectFinalizationDraft* finalization = finalization_of[index]) {
      if (finalization->row.exact_factor >= factors.values.size()) {
        fail_direct_lowering("relation finalization factor is absent");
      }
      contract.finalization_factor = factors.values[finalization->row.exact_factor];
      contract.finalization_momentum_form = finalization->row.momentum_form;
      contract.finalization_executor = finalization->executor;
    }
    // Each term list is moved out once, so `terms` must not be read for this index afterwards.
    row.terms = std::move(terms[index]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The relations of checked evidence, each against the candidate rows.
std::vector<AcceptedRelation> relations_from_evidence(const NumericalRelationEvidence& evidence,
                                                      const Sha256Digest& schedule_semantic_digest,
                                                      const DirectLoweringOptions& options,
                                                      std::span<const RelationCurrentRow> rows) {
  // Current ids in the evidence have meaning only for the schedule they were measured on, so this
  // binding is checked before any of them is used.
  if (digest_to_text(schedule_semantic_digest) != evidence.schedule_semantic_digest) {
    fail_direct_lowering("numerical evidence selects a different semantic schedule");
  }
  std::uint64_t candidates = 0;
  // Accepted relations and verification rejections together must account for the candidates. With
  // 5 relations and 2 rejections, `numerical_candidate_count` has to be 7 and at least 7
  // hypotheses must have been tested. The addition is checked so that a wrapped sum cannot agree
  // by accident.
  if (!checked_add(std::uint64_t{evidence.relations.size()}, evidence.verification_rejected_count, candidates)) {
    fail_direct_lowering("numerical evidence candidate count overflows usize");
  }
  // The evidence must have been taken with the same probe settings as the options ask for.
  // Tolerances are compared through `same_binary64_bits`, with no margin allowed.
  if (candidates != evidence.numerical_candidate_count || candidates > evidence.tested_hypothesis_count ||
      evidence.precision_digits != options.relation_discovery_precision_digits ||
      evidence.probe_count != options.relation_discovery_probe_count ||
      evidence.verification_probe_count != options.relation_discovery_verification_probe_count ||
      !same_binary64_bits(evidence.relative_tolerance, options.relation_discovery_relative_tolerance) ||
      !same_binary64_bits(evidence.absolute_tolerance, options.relation_discovery_absolute_tolerance) ||
      evidence.seed != options.relation_discovery_seed) {
    fail_direct_lowering("numerical evidence probe contract or counters are inconsistent");
  }
  // Pairing each digest with its name lets one loop test them all and name the bad one. This is a
  // test of form, 64 lowercase hex digits; no digest is recomputed here.
  const std::pair<std::string_view, const std::string*> digests[] = {
      {"baseline runtime-layout digest", &evidence.baseline_runtime_layout_digest},
      {"source-semantics digest", &evidence.source_semantics_sha256},
      {"certificate-set digest", &evidence.certificate_set_sha256},
      {"runtime-parameter-schema digest", &evidence.runtime_parameter_schema_sha256},
      {"candidate observation-batch digest", &evidence.candidate_observation_batch_sha256},
      {"verification observation-batch digest", &evidence.verification_observation_batch_sha256},
      {"decision digest", &evidence.decision_sha256},
      {"rejection decision digest", &evidence.rejection_decision_sha256},
  };
  for (const auto& [name, text] : digests) {
    if (!is_lower_hex(*text, 64)) fail_direct_lowering("numerical evidence {} is not a lowercase SHA-256", name);
  }
  // Strict increase also rules out duplicates: ids 3, 5, 5 fail at the second 5. The rewrite
  // relies on this for evidence, since a repeated current would get two copy rows.
  for (std::size_t i = 1; i < evidence.relations.size(); ++i) {
    if (evidence.relations[i - 1].current_id >= evidence.relations[i].current_id) {
      fail_direct_lowering("numerical evidence mappings are not in increasing current order");
    }
  }
  std::vector<AcceptedRelation> accepted;
  accepted.reserve(evidence.relations.size());
  for (const NumericalRelationRecord& relation : evidence.relations) {
    const std::uint32_t current = relation.current_id;
    const std::uint32_t representative = relation.execution_representative_id;
    // Both ids index `rows` in the contract check below, so they are bounded first.
    if (current >= rows.size()) fail_direct_lowering("numerical evidence current is absent");
    if (representative >= rows.size()) fail_direct_lowering("numerical evidence execution representative is absent");
    // The recorded dimension has to fit both sides, because a copy between arena ranges of
    // different width would have no meaning.
    if (rows[current].contract.component_count != relation.current_dimension ||
        rows[representative].contract.component_count != relation.current_dimension ||
        !is_lower_hex(relation.proof_sha256, 64) || !is_lower_hex(relation.candidate_observations_sha256, 64) ||
        !is_lower_hex(relation.verification_observations_sha256, 64)) {
      fail_direct_lowering("numerical evidence violates its exact current contract");
    }
    // The kind alone decides which factor is allowed, and the recorded factor must then equal it
    // exactly. The initial 0 already covers "zero", so that kind needs only to be recognised.
    ExactInteger expected = 0;
    if (relation.relation_kind == "equal") {
      expected = 1;
    } else if (relation.relation_kind == "opposite") {
      expected = -1;
    } else if (relation.relation_kind != "zero") {
      fail_direct_lowering("numerical evidence relation kind is unsupported");
    }
    if (relation.factor != relation_integer(expected)) {
      fail_direct_lowering("numerical evidence relation factor is not exact ±1/zero");
    }
    // A copy for an equal or opposite relation reads its representative, so that one must come
    // strictly earlier. A zero relation may use the current itself: current 6 with execution
    // representative 6 passes as "zero" but fails as "equal".
    if (expected != 0) {
      if (!relation.has_representative || relation.representative_id != representative || representative >= current) {
        fail_direct_lowering("equal/opposite evidence is not topologically ordered");
      }
    } else if (relation.has_representative || representative > current) {
      fail_direct_lowering("zero-current evidence has an invalid representative");
    }
    accepted.push_back({relation.factor, current, representative});
  }
  // Widening the first count makes the addition 64-bit, so the sum can be compared with the u32
  // limit without wrapping at 32 bits.
  if (std::uint64_t{evidence.probe_count} + evidence.verification_probe_count >
      std::numeric_limits<std::uint32_t>::max()) {
    fail_direct_lowering("numerical probe count overflows u32");
  }
  return accepted;
}

// Drops the certified currents' contributions and appends one scale-copy row each;
// returns the number of dropped drafts.
std::uint64_t apply_certified_reuse(const RecurrenceProgram& program, std::span<const AcceptedRelation> relations,
                                    std::span<const DirectArenaAssignment> assignments,
                                    std::span<const std::uint32_t> current_selector_domains,
                                    std::vector<DirectContributionDraft>& contributions, ExactFactorTable& factors) {
  const std::size_t count = program.currents.size();
  // Flags give the erase below a constant-time test per draft. An out-of-range current is skipped
  // here and refused in the second loop.
  std::vector<std::uint8_t> certified(count, 0);
  for (const AcceptedRelation& relation : relations) {
    if (relation.current < count) certified[relation.current] = 1;
  }
  const std::size_t before = contributions.size();
  // The old contributions must go because the copy row supplies the whole value of the current.
  // This has to happen before the copies are appended: they carry the same result current and
  // would be erased too.
  std::erase_if(contributions, [&](const DirectContributionDraft& draft) {
    return draft.result_current < count && certified[draft.result_current] != 0;
  });
  // Counted between the erase and the appends, so the new rows do not hide any of the removed
  // ones.
  const std::uint64_t removed = before - contributions.size();
  for (const AcceptedRelation& relation : relations) {
    if (relation.current >= count) fail_direct_lowering("certified current is absent");
    if (relation.representative >= count) fail_direct_lowering("certified representative is absent");
    const RecurrenceCurrent& current = program.currents[relation.current];
    const RecurrenceCurrent& representative = program.currents[relation.representative];
    const DirectArenaAssignment& target = arena_assignment_for_current(assignments, current.id);
    const DirectArenaAssignment& source = arena_assignment_for_current(assignments, representative.id);
    const std::uint16_t stage = current_stage(current.support_source_slots.size(), current.id);
    // A scale copy maps one arena range onto another of equal width inside the same stage, so a
    // relation across stages or widths is refused even if it is mathematically exact.
    if (stage != current_stage(representative.support_source_slots.size(), representative.id) ||
        target.width != source.width) {
      fail_direct_lowering("certificate {} -> {} violates scale-copy layout", current.id, representative.id);
    }
    // The relation's factor need not be in the table yet, which is why it is interned and why
    // `factors` is not const here.
    const std::uint32_t factor = intern_exact_factor(relation.factor, factors);
    if (current.id >= current_selector_domains.size()) fail_direct_lowering("certified selector domain is absent");
    DirectContributionDraft copy;
    // Columns are reused for the copy: `parent0` is an arena offset and `momentum0` is the
    // component count, not a momentum form. For source offset 40, target offset 64 and width 4,
    // the row holds `parent0` 40, `momentum0` 4 and `destination` 64.
    copy.row.parent0 = source.physical_offset;
    copy.row.parent1 = kDirectRowAbsent;
    copy.row.momentum0 = target.width;
    copy.row.momentum1 = kDirectRowAbsent;
    copy.row.destination = target.physical_offset;
    copy.row.exact_factor = factor;
    copy.row.selector_domain = current_selector_domains[current.id];
    // The flags mark the row as an overwrite and as certified reuse. They go together with the
    // missing executor set below, so the row names no kernel of its own.
    copy.row.flags = kDirectContributionOverwrite | kDirectContributionCertifiedReuse;
    copy.parent_currents = {representative.id, kDirectRowAbsent};
    copy.executor = kDirectRowAbsent;
    copy.contribution_id = current.id;
    copy.result_current = relation.current;
    copy.stage = stage;
    copy.parent_count = 1;
    contributions.push_back(copy);
  }
  return removed;
}

}  // namespace

// `contributions` and `factors` change only in certified-reuse mode with at least one relation;
// otherwise the drafts stay as they were and the outcome is a report.
std::optional<RelationDiscoveryOutcome> relation_discovery(
    const RecurrenceProgram& program, const Sha256Digest& schedule_semantic_digest,
    std::span<const DirectArenaAssignment> assignments, const MomentumFormTable& momentum_forms,
    std::span<const std::uint32_t> current_selector_domains, std::vector<DirectContributionDraft>& contributions,
    std::span<const DirectFinalizationDraft> finalizations, ExactFactorTable& factors,
    const DirectLoweringOptions& options, const RecurrenceRelationDiscoverer& discoverer) {
  const RelationDiscoveryMode mode = options.relation_discovery_mode;
  if (mode == RelationDiscoveryMode::Off) return std::nullopt;
  const std::size_t count = program.currents.size();
  // The rows are needed for evidence as well, since its dimensions are checked against them. They
  // describe the drafts as they stand before any rewrite.
  std::vector<RelationCurrentRow> rows =
      relation_candidate_rows(program, assignments, momentum_forms, current_selector_domains,
                              relation_terms_by_current(count, contributions, factors), finalizations, factors);

  RelationDiscoveryOutcome outcome;
  std::vector<AcceptedRelation> relations;
  if (const std::optional<NumericalRelationEvidence>& evidence = options.relation_discovery_evidence) {
    relations = relations_from_evidence(*evidence, schedule_semantic_digest, options, rows);
    outcome.replay_algorithm = evidence->certificate_algorithm;
    // Entry i of both lists is the same relation, because `relations_from_evidence` adds one entry
    // per record in order or throws.
    for (std::size_t i = 0; i < relations.size(); ++i) {
      RelationCertificate certificate;
      certificate.factor = relations[i].factor;
      certificate.proof_sha256 = evidence->relations[i].proof_sha256;
      certificate.current_id = relations[i].current;
      certificate.representative_id = relations[i].representative;
      outcome.results.certificates.push_back(std::move(certificate));
    }
    outcome.results.rejection_chain = evidence->rejection_decision_sha256;
    outcome.results.tested_hypothesis_count = evidence->tested_hypothesis_count;
    outcome.results.rejected_hypothesis_count = evidence->rejected_hypothesis_count;
    // The evidence has a single rejected count, so both counters receive it.
    outcome.results.total_rejected_hypothesis_count = evidence->rejected_hypothesis_count;
    outcome.rejection_decision_sha256 = evidence->rejection_decision_sha256;
    outcome.certificate_set_sha256 = evidence->certificate_set_sha256;
    outcome.runtime_parameter_schema_sha256 = evidence->runtime_parameter_schema_sha256;
    outcome.candidate_observation_batch_sha256 = evidence->candidate_observation_batch_sha256;
    outcome.verification_observation_batch_sha256 = evidence->verification_observation_batch_sha256;
    outcome.numerical_candidate_count = evidence->numerical_candidate_count;
    outcome.verification_rejected_count = evidence->verification_rejected_count;
  } else {
    // The tolerances and the verification probe count are not handed to the discoverer; they serve
    // to check evidence.
    const RelationDiscoveryOptions discovery_options{mode, options.relation_discovery_precision_digits,
                                                     options.relation_discovery_probe_count,
                                                     options.relation_discovery_seed};
    outcome.results =
        discoverer ? discoverer(rows, discovery_options) : discover_recurrence_relations(rows, discovery_options);
    outcome.replay_algorithm = kRowVectorReplayAlgorithm;
    relations.reserve(outcome.results.certificates.size());
    // Certificates are taken over in the discoverer's order and without the topological test that
    // evidence gets. Index ranges are checked later, in the rewrite or in the diagnostic count.
    for (const RelationCertificate& certificate : outcome.results.certificates) {
      relations.push_back({certificate.factor, certificate.current_id, certificate.representative_id});
    }
  }
  // Nothing below reads the rows, so their term lists are freed before the drafts are rewritten.
  rows.clear();

  const std::uint64_t before = contributions.size();
  std::uint64_t dropped = 0;
  // Certified-reuse mode that found no relation counts as not applied and is reported as
  // "diagnostic-only".
  const bool apply = mode == RelationDiscoveryMode::CertifiedReuse && !relations.empty();
  if (apply) {
    dropped = apply_certified_reuse(program, relations, assignments, current_selector_domains, contributions, factors);
  } else {
    // Nothing is erased on this path, so the saving is estimated from each current's recorded
    // `contribution_count` instead of from the drafts.
    for (const AcceptedRelation& relation : relations) {
      if (relation.current >= count) fail_direct_lowering("diagnostic relation current is absent");
      if (!checked_add(dropped, program.currents[relation.current].contribution_count, dropped)) {
        fail_direct_lowering("diagnostic saved contribution count overflows");
      }
    }
  }
  // Guards the unsigned subtractions below, which would wrap if the diagnostic estimate were
  // larger than the number of drafts.
  if (before < dropped) fail_direct_lowering("relation contribution count overflows usize");

  outcome.color_accuracy = options.color_accuracy;
  outcome.status = apply ? "exact-certified-applied" : "diagnostic-only";
  outcome.seed = options.relation_discovery_seed;
  outcome.certificate_count = relations.size();
  outcome.applied_relation_count = apply ? relations.size() : 0;
  outcome.current_count = count;
  outcome.contribution_count_before = before;
  outcome.contribution_count_without_certified = before - dropped;
  // Each relation costs one copy row. With 100 drafts, 12 dropped and 3 relations, the count
  // without certified currents is 88 and the count after is 91. In a diagnostic run this is a
  // forecast, and the drafts still number 100.
  outcome.contribution_count_after = before - dropped + relations.size();
  outcome.strategy = program.strategy;
  outcome.precision_digits = options.relation_discovery_precision_digits;
  outcome.probe_count = options.relation_discovery_probe_count;
  outcome.verification_probe_count = options.relation_discovery_verification_probe_count;
  outcome.mode = mode;
  return outcome;
}

}  // namespace trindle
