/*
 * Checks how relations of the form "one current equals a factor times another" change the direct
 * plan lowered from a recurrence program. Certificates reach the lowering from a fake discoverer,
 * from the engine's own discovery or from recorded numerical evidence. In certified-reuse mode
 * each applied relation replaces the current's computed contribution by a scale-copy row, while
 * diagnostic mode reports and leaves the rows alone. Some tests lower a whole program, others call
 * the discovery step by itself on prepared phases, and one runs the resulting plan to compare
 * amplitudes. Most build on the same small program: source currents 0 to 2, then currents 3 and 4
 * joining legs 0 and 1 with opposite factors.
 */
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/direct_lowering_fixture.hpp"
#include "recurrence/direct_lowering/relation_discovery.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/direct_runtime/tiny_runtime_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

// Repeats the given text 32 times, so a two-character byte such as "ab" yields the 64 characters
// of a SHA-256 in hex. Case is kept, which lets the evidence test build uppercase digests that
// must be refused.
std::string relation_hex(const std::string& byte) {
  std::string text;
  for (int i = 0; i < 32; ++i) text += byte;
  return text;
}

// A discoverer that hands back the certificates a test chose and keeps the rows it was given.
struct FakeRelationDiscoverer {
  // Read at the time of each call, not when discoverer() is called, so a test can change the list
  // between two runs.
  std::vector<RelationCertificate> certificates;
  std::vector<RelationCurrentRow> seen;
  RelationDiscoveryOptions seen_options;

  // The returned function holds a pointer to this object, so the fake must stay alive and in place
  // for as long as the function may be called.
  RecurrenceRelationDiscoverer discoverer() {
    return [this](std::span<const RelationCurrentRow> rows, const RelationDiscoveryOptions& options) {
      // The rows arrive as a span that owns nothing, so they are copied to remain readable after
      // the lowering has returned.
      seen.assign(rows.begin(), rows.end());
      seen_options = options;
      RelationDiscoveryResults results;
      results.certificates = certificates;
      results.tested_hypothesis_count = certificates.size();
      return results;
    };
  }
};

// The relation reads as current = factor * representative: (-1, 4, 3) says that current 4 is minus
// current 3. The three text fields stay empty, in contrast to certificates made from evidence,
// which carry a proof digest.
RelationCertificate relation_certificate(ExactInteger factor, std::uint32_t current, std::uint32_t representative) {
  return {lowering_exact(factor), "", "", "", current, representative};
}

// Everything except the mode keeps its default. Evidence that copies its probe contract from
// default options therefore agrees with what this returns.
DirectLoweringOptions relation_options(RelationDiscoveryMode mode) {
  DirectLoweringOptions options;
  options.relation_discovery_mode = mode;
  return options;
}

// The execution representative is filled in even when has_representative is false;
// representative_id then falls back to 0. A "zero" relation uses that form: it names no
// mathematical representative but still says which current its copy row points at.
NumericalRelationRecord relation_record(std::string kind, ExactInteger factor, std::uint32_t current,
                                        std::uint32_t execution_representative, bool has_representative) {
  NumericalRelationRecord record;
  record.factor = lowering_exact(factor);
  record.has_representative = has_representative;
  record.representative_id = has_representative ? execution_representative : 0;
  record.relation_kind = std::move(kind);
  record.proof_sha256 = relation_hex("d1");
  record.candidate_observations_sha256 = relation_hex("d2");
  record.verification_observations_sha256 = relation_hex("d3");
  record.current_id = current;
  record.execution_representative_id = execution_representative;
  // Has to match the width of the current in the lowered program; the evidence test sets 2 here
  // and expects the exact-contract error.
  record.current_dimension = 4;
  return record;
}

// Evidence for the opposite pair (schedule digest "ab" repeated): current 4 is the opposite of
// current 3, under the built-in probe contract.
NumericalRelationEvidence opposite_pair_evidence() {
  NumericalRelationEvidence evidence;
  // Must equal the semantic digest that the lowering is given. Tests using this evidence pass
  // lowering_digest(0xAB) for that reason.
  evidence.schedule_semantic_digest = relation_hex("ab");
  evidence.baseline_runtime_layout_digest = relation_hex("a1");
  evidence.source_semantics_sha256 = relation_hex("a2");
  evidence.runtime_parameter_schema_sha256 = relation_hex("a3");
  evidence.candidate_observation_batch_sha256 = relation_hex("a4");
  evidence.verification_observation_batch_sha256 = relation_hex("a5");
  evidence.decision_sha256 = relation_hex("a6");
  evidence.rejection_decision_sha256 = relation_hex("a7");
  evidence.certificate_algorithm = "authenticated-independent-recursive-decimal-raw-probes-v2";
  evidence.certificate_set_sha256 = relation_hex("a8");
  evidence.relations = {relation_record("opposite", -1, 4, 3, true)};
  // The probe settings are taken from default options instead of being written out, so the
  // evidence keeps matching if a default changes. A test that alters one of these options must
  // alter the evidence too.
  const DirectLoweringOptions defaults;
  evidence.relative_tolerance = defaults.relation_discovery_relative_tolerance;
  evidence.absolute_tolerance = defaults.relation_discovery_absolute_tolerance;
  evidence.seed = defaults.relation_discovery_seed;
  evidence.precision_digits = defaults.relation_discovery_precision_digits;
  evidence.probe_count = defaults.relation_discovery_probe_count;
  evidence.verification_probe_count = defaults.relation_discovery_verification_probe_count;
  // The counters have to agree with each other: candidates equal accepted relations plus those
  // rejected in verification, here 1 + 1 = 2, and the tested count, 3, may not be below the
  // candidates. Changing the number of relations means changing these as well.
  evidence.numerical_candidate_count = 2;
  evidence.verification_rejected_count = 1;
  evidence.tested_hypothesis_count = 3;
  evidence.rejected_hypothesis_count = 2;
  evidence.requested_mode = 2;
  return evidence;
}

TEST(RelationDiscovery, CertifiedReuseReplacesTheCertifiedCurrentsContributionsByAScaleCopy) {
  const LoweringEntryInputs in;
  const RecurrenceProgram program = opposite_pair_lowering_program();
  FakeRelationDiscoverer fake;
  fake.certificates = {relation_certificate(-1, 4, 3)};
  const LoweredDirectPlan lowered =
      in.plan(program, relation_options(RelationDiscoveryMode::CertifiedReuse), fake.discoverer());

  // What the discoverer saw: every current in order, sources without terms.
  ASSERT_EQ(fake.seen.size(), 5u);
  EXPECT_TRUE(fake.seen[0].is_source);
  EXPECT_TRUE(fake.seen[0].terms.empty());
  ASSERT_EQ(fake.seen[4].terms.size(), 1u);
  // The expected momenta are read from the parents' own rows, so the check ties the term to its
  // parents without fixing the numbering of momentum forms.
  const std::vector<std::uint32_t> momenta{fake.seen[0].contract.momentum_form, fake.seen[1].contract.momentum_form};
  EXPECT_EQ(fake.seen[4].terms[0], (RelationTerm{{0, 1}, momenta, lowering_exact(-1), 1}));
  // The two joined currents share one contract; what sets them apart is the factor inside their
  // terms, which is what makes a scale copy possible.
  EXPECT_EQ(fake.seen[4].contract, fake.seen[3].contract);
  EXPECT_EQ(fake.seen[3].contract.finalization_executor, 2u);
  EXPECT_EQ(fake.seen[3].contract.stage, 1u);
  EXPECT_EQ(fake.seen_options.mode, RelationDiscoveryMode::CertifiedReuse);
  // The options helper sets nothing but the mode, so the default seed must come through to the
  // discoverer unchanged.
  EXPECT_EQ(fake.seen_options.seed, kDefaultRelationDiscoverySeed);

  const DirectRecurrencePlan& plan = lowered.plan;
  // The total stays at two although one join is gone: current 3 is still computed, and the copy
  // takes the place of current 4's join.
  ASSERT_EQ(plan.contributions().size(), 2u);
  const DirectCurrentRow& representative = plan.currents()[3];
  const DirectCurrentRow& certified = plan.currents()[4];
  const DirectContributionRow& executed = plan.contributions()[0];
  const DirectContributionRow& copy = plan.contributions()[1];  // after the executor rows of its stage
  EXPECT_EQ(executed.destination, representative.component_base);
  EXPECT_EQ(copy.flags, 3u);
  // A copy reads a single current, located by its arena offset and not by its id. The second
  // parent and second momentum are therefore marked absent.
  EXPECT_EQ(copy.parent0, representative.component_base);
  EXPECT_EQ(copy.parent1, kDirectRowAbsent);
  EXPECT_EQ(copy.momentum0, 4u);
  EXPECT_EQ(copy.momentum1, kDirectRowAbsent);
  EXPECT_EQ(copy.destination, certified.component_base);
  // The row stores an index into the plan's factor table, so the value has to be looked up there.
  EXPECT_EQ(plan.exact_factors()[copy.exact_factor], lowering_exact(-1));
  std::vector<std::uint32_t> executors;
  for (const DirectRowGroup& group : plan.row_groups()) {
    if (group.role == DirectExecutorRole::Contribution) executors.push_back(group.executor);
  }
  // Group order is part of the check: the group with executor 1 computes the representative before
  // the group without an executor copies from it. Reversed, the copy would read a value not yet
  // written.
  EXPECT_EQ(executors, (std::vector<std::uint32_t>{1, kDirectRowAbsent}));

  ASSERT_TRUE(lowered.relation_discovery.has_value());
  const RelationDiscoveryOutcome& outcome = *lowered.relation_discovery;
  EXPECT_EQ(outcome.status, "exact-certified-applied");
  EXPECT_EQ(outcome.replay_algorithm, "recurrence-exact-rational-row-vector-replay-v1");
  EXPECT_EQ(outcome.results.certificates, fake.certificates);
  EXPECT_EQ(outcome.color_accuracy, "lc");
  EXPECT_EQ(outcome.certificate_count, 1u);
  EXPECT_EQ(outcome.applied_relation_count, 1u);
  EXPECT_EQ(outcome.current_count, 5u);
  // Two contributions to begin with, one left once current 4's join is dropped, and two again when
  // its copy row is added.
  EXPECT_EQ(outcome.contribution_count_before, 2u);
  EXPECT_EQ(outcome.contribution_count_without_certified, 1u);
  EXPECT_EQ(outcome.contribution_count_after, 2u);
  EXPECT_EQ(outcome.mode, RelationDiscoveryMode::CertifiedReuse);
  // A set digest is carried over from evidence; certificates handed in by a discoverer come
  // without one.
  EXPECT_TRUE(outcome.certificate_set_sha256.empty());
}

TEST(RelationDiscovery, DiagnosticModeCountsWhatReuseWouldSave) {
  const RecurrenceProgram program = opposite_pair_lowering_program();
  FakeRelationDiscoverer fake;
  fake.certificates = {relation_certificate(-1, 4, 3)};
  const LoweredDirectPlan lowered =
      LoweringEntryInputs{}.plan(program, relation_options(RelationDiscoveryMode::Diagnostic), fake.discoverer());
  const RelationDiscoveryOutcome& outcome = *lowered.relation_discovery;
  EXPECT_EQ(outcome.status, "diagnostic-only");
  EXPECT_EQ(outcome.applied_relation_count, 0u);
  // The saving is worked out even though nothing is applied: dropping current 4's join would leave
  // 2 - 1 = 1, while the plan itself keeps both rows.
  EXPECT_EQ(outcome.contribution_count_without_certified, 1u);
  EXPECT_EQ(outcome.contribution_count_after, 2u);
  EXPECT_EQ(lowered.plan.contributions().size(), 2u);

  // Certified reuse without any certificate changes nothing either.
  fake.certificates.clear();
  const LoweredDirectPlan none =
      LoweringEntryInputs{}.plan(program, relation_options(RelationDiscoveryMode::CertifiedReuse), fake.discoverer());
  // The status follows from what was applied, not from the requested mode: reuse without a
  // certificate reports the same status as a diagnostic run.
  EXPECT_EQ(none.relation_discovery->status, "diagnostic-only");
  // Equal layout digests show that both runs left the same plan behind, which is a stronger
  // statement than equal row counts.
  EXPECT_EQ(none.plan.runtime_layout_digest(), lowered.plan.runtime_layout_digest());
}

TEST(RelationDiscovery, TheEnginesDiscoveryScalesACurrentTwiceAnother) {
  // Current 4 joins legs 0 and 1 like current 3, with twice its factor.
  LoweringProgramBuilder builder;
  for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
  const std::uint32_t joined = builder.propagated({{0, 1}});
  const std::uint32_t doubled = builder.propagated({{0, 1}}, lowering_exact(2));
  builder.closure({joined, 2}, builder.destination(0));
  builder.closure({doubled, 2}, builder.destination(0));
  builder.resolved_helicity({{0, 0}, {1, 0}, {2, 0}}, {1, 1, 1});
  const RecurrenceProgram program = with_sealed_closure_proof(builder.build());
  const LoweringEntryInputs in;

  // No discoverer is passed, so the engine's own search has to find the relation from the terms of
  // the two currents.
  const LoweredDirectPlan reused = in.plan(program, relation_options(RelationDiscoveryMode::CertifiedReuse));
  ASSERT_TRUE(reused.relation_discovery.has_value());
  const RelationDiscoveryOutcome& outcome = *reused.relation_discovery;
  ASSERT_EQ(outcome.results.certificates.size(), 1u);
  // The later current is the certified one and the earlier its representative, hence factor 2. The
  // opposite direction would give one half and make a current depend on one that comes after it.
  EXPECT_EQ(outcome.results.certificates[0].current_id, doubled);
  EXPECT_EQ(outcome.results.certificates[0].representative_id, joined);
  EXPECT_EQ(outcome.results.certificates[0].factor, lowering_exact(2));
  EXPECT_EQ(outcome.applied_relation_count, 1u);
  // Lowered without options, this is the baseline for the row count here and for the layout digest
  // in the diagnostic check below.
  const DirectRecurrencePlan off = in.plan(program);
  ASSERT_EQ(off.contributions().size(), 2u);
  ASSERT_EQ(reused.plan.contributions().size(), 2u);
  std::size_t copies = 0;
  for (const DirectContributionRow& row : reused.plan.contributions()) {
    if (row.flags == 3u) {
      ++copies;
      EXPECT_EQ(reused.plan.exact_factors()[row.exact_factor], lowering_exact(2));
    }
  }
  EXPECT_EQ(copies, 1u);

  // Diagnostic reports the relation and leaves the rows as they are.
  const LoweredDirectPlan diagnostic = in.plan(program, relation_options(RelationDiscoveryMode::Diagnostic));
  EXPECT_EQ(diagnostic.relation_discovery->results.certificates, outcome.results.certificates);
  EXPECT_EQ(diagnostic.relation_discovery->applied_relation_count, 0u);
  EXPECT_EQ(diagnostic.plan.runtime_layout_digest(), off.runtime_layout_digest());
}

// The discovery step alone, over the phases of the opposite pair (unsorted drafts).
struct RelationStepCase {
  // Members are initialised in declaration order, and phases is built from program, tmpl and
  // mapping, then assignments from phases. Reordering these lines would make an initialiser read a
  // member that does not exist yet.
  LoweringTemplate tmpl;
  RecurrenceProgram program = opposite_pair_lowering_program();
  PreparedDirectTemplateMapping mapping = lowering_mapping();
  LoweredPhases phases = run_lowering_phases(program, tmpl.view(), mapping);
  // A separate copy, so a test can distort a width before run() without touching the arena held in
  // phases.
  std::vector<DirectArenaAssignment> assignments = phases.arena.assignments;

  // Works on the contribution, finalization and factor drafts of this object. Tests create a new
  // case for each run so that no run starts from drafts an earlier one has been given.
  std::optional<RelationDiscoveryOutcome> run(const DirectLoweringOptions& options,
                                              const RecurrenceRelationDiscoverer& discoverer = {}) {
    // The digest is the one named in opposite_pair_evidence(), so evidence can be passed through
    // options without further setup.
    return relation_discovery(program, lowering_digest(0xAB), assignments, phases.forms, phases.selectors.current_domains,
                              phases.contributions, phases.finalizations, phases.factors, options, discoverer);
  }
};

TEST(RelationDiscovery, OffTouchesNothing) {
  RelationStepCase step;
  const auto before = step.phases.contributions;
  const std::size_t factors = step.phases.factors.values.size();
  // With discovery off the step returns no outcome at all, as opposed to an outcome with zero
  // counts.
  EXPECT_FALSE(step.run(DirectLoweringOptions{}).has_value());
  ASSERT_EQ(step.phases.contributions.size(), before.size());
  EXPECT_EQ(step.phases.factors.values.size(), factors);
}

TEST(RelationDiscovery, ScaleCopiesNeedEqualStagesAndWidths) {
  FakeRelationDiscoverer fake;
  const DirectLoweringOptions reuse = relation_options(RelationDiscoveryMode::CertifiedReuse);
  {
    RelationStepCase step;
    fake.certificates = {relation_certificate(-1, 4, 3)};
    // Current 3 keeps its width, so the pair 4 -> 3 no longer matches component for component and
    // the copy must be refused.
    step.assignments[4].width = 2;
    EXPECT_EQ(failure_of([&] { step.run(reuse, fake.discoverer()); }),
              (Failure{"InvalidArgument", "recurrence direct lowering: certificate 4 -> 3 violates scale-copy layout"}));
  }
  {
    RelationStepCase step;
    fake.certificates = {relation_certificate(1, 3, 0)};  // stage 1 from stage 0
    EXPECT_EQ(failure_of([&] { step.run(reuse, fake.discoverer()); }),
              (Failure{"InvalidArgument", "recurrence direct lowering: certificate 3 -> 0 violates scale-copy layout"}));
  }
  // The program has currents 0 to 4, so id 7 lies outside it. One entry misplaces the certified
  // current and the other the representative, and each has its own message.
  const std::pair<RelationCertificate, std::string> absent[] = {
      {relation_certificate(1, 7, 3), "certified current is absent"},
      {relation_certificate(1, 4, 7), "certified representative is absent"},
  };
  for (const auto& [certificate, message] : absent) {
    RelationStepCase step;
    fake.certificates = {certificate};
    EXPECT_EQ(failure_of([&] { step.run(reuse, fake.discoverer()); }),
              (Failure{"InvalidArgument", "recurrence direct lowering: " + message}));
  }
  // Diagnostic mode applies nothing but still checks ids, under a different message, so a bad
  // certificate is not silently counted.
  RelationStepCase diagnostic;
  fake.certificates = {relation_certificate(1, 7, 3)};
  EXPECT_EQ(failure_of([&] { diagnostic.run(relation_options(RelationDiscoveryMode::Diagnostic), fake.discoverer()); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: diagnostic relation current is absent"}));
}

TEST(RelationDiscovery, EvidenceGivesTheSamePlanAsTheDiscoverer) {
  LoweringEntryInputs in;
  // Without this the evidence would be refused as belonging to a different semantic schedule.
  in.semantic = lowering_digest(0xAB);
  const RecurrenceProgram program = opposite_pair_lowering_program();
  FakeRelationDiscoverer fake;
  fake.certificates = {relation_certificate(-1, 4, 3)};
  const DirectLoweringOptions reuse = relation_options(RelationDiscoveryMode::CertifiedReuse);
  const LoweredDirectPlan discovered = in.plan(program, reuse, fake.discoverer());

  DirectLoweringOptions with_evidence = reuse;
  with_evidence.relation_discovery_evidence = opposite_pair_evidence();
  const LoweredDirectPlan evidenced = in.plan(program, with_evidence);  // no discoverer needed
  // The source of the certificate must not influence the layout: the fake's bare certificate and
  // the recorded evidence describe the same relation and give the same plan.
  EXPECT_EQ(evidenced.plan.runtime_layout_digest(), discovered.plan.runtime_layout_digest());
  const RelationDiscoveryOutcome& outcome = *evidenced.relation_discovery;
  EXPECT_EQ(outcome.replay_algorithm, "authenticated-independent-recursive-decimal-raw-probes-v2");
  ASSERT_EQ(outcome.results.certificates.size(), 1u);
  EXPECT_EQ(outcome.results.certificates[0].proof_sha256, relation_hex("d1"));
  // Taken from the evidence counters, not from the single certificate: three hypotheses were
  // tested for one accepted relation.
  EXPECT_EQ(outcome.results.tested_hypothesis_count, 3u);
  EXPECT_EQ(outcome.certificate_set_sha256, relation_hex("a8"));
  EXPECT_EQ(outcome.rejection_decision_sha256, relation_hex("a7"));
  EXPECT_EQ(outcome.numerical_candidate_count, 2u);
  EXPECT_EQ(outcome.verification_rejected_count, 1u);
  EXPECT_EQ(outcome.status, "exact-certified-applied");

  // A zero current may reuse itself or an earlier current; the plan's copy by zero reads nothing,
  // so even a copy of itself builds.
  for (const std::uint32_t representative : {4u, 3u}) {
    DirectLoweringOptions zero = reuse;
    zero.relation_discovery_evidence = opposite_pair_evidence();
    // One relation replaces one, so the counters 1 + 1 = 2 still hold and need no adjustment.
    zero.relation_discovery_evidence->relations = {relation_record("zero", 0, 4, representative, false)};
    RelationStepCase step;
    EXPECT_EQ(step.run(zero)->certificate_count, 1u) << representative;
    const LoweredDirectPlan lowered = in.plan(program, zero);
    // A row counts as the expected copy when it is marked as reuse, has factor zero, reads the
    // named representative and writes current 4. For representative 4, source and destination are
    // the same offset.
    const auto copies = std::ranges::count_if(lowered.plan.contributions(), [&](const DirectContributionRow& row) {
      return (row.flags & kDirectContributionCertifiedReuse) != 0 &&
             lowered.plan.exact_factors()[row.exact_factor].is_zero() &&
             row.parent0 == lowered.plan.currents()[representative].component_base &&
             row.destination == lowered.plan.currents()[4].component_base;
    });
    EXPECT_EQ(copies, 1) << representative;
  }
}

// Legs 0, 1 and 2, then one current per factor joining legs 0 and 1 with that factor (currents 3,
// 4, ...), each closed with leg 2 into a destination of its own: with factors (1, -1) the opposite
// pair. Contracted colour, which runs without a replay selector.
RecurrenceProgram joined_legs_program(std::initializer_list<ExactInteger> factors) {
  LoweringProgramBuilder builder(RecurrenceStrategy::ContractedColorUnion);
  for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
  std::vector<std::uint32_t> joined;
  // The joins are all created before any closure, so their ids run on from 3, and closing them in
  // the same order links current 3 + k to destination k. The amplitude checks depend on that
  // pairing.
  for (const ExactInteger factor : factors) joined.push_back(builder.propagated({{0, 1}}, lowering_exact(factor)));
  for (const std::uint32_t current : joined) builder.closure({current, 2}, builder.destination(0));
  builder.resolved_helicity({{0, 0}, {1, 0}, {2, 0}}, {1, 1, 1});
  return with_sealed_closure_proof(builder.build());
}

// The real amplitudes of `plan` by destination, then point, run by the runtime tests' arithmetic
// executors over the first component of every current: a source is its leg's energy, a
// contribution the product of its parents, a finalization doubles, a closure adds the product of
// its parents. Point p's leg s has energy 1 + s + 10 p.
std::vector<double> joined_legs_amplitudes(DirectRecurrencePlan plan, std::uint32_t points) {
  TinyRuntimeLog log;
  // The binding is built from the plan and so has to come before the plan is moved into the
  // runtime. The log is declared ahead of both and outlives them.
  DirectExecutorBinding binding = tiny_runtime_binding(plan, log);
  binding.contribution_metadata[1].destination_components = 4;  // the width of this template's state
  DirectRecurrenceRuntime runtime =
      DirectRecurrenceRuntime::create(std::move(plan), std::move(binding), 4, std::nullopt);
  std::vector<double> momenta;
  for (std::uint32_t p = 0; p < points; ++p) {
    // Points form the outer loop and legs the inner one, with four numbers per leg, energy first.
    // Leg 2 of point 1 gets 1 + 2 + 10 = 13; the other three numbers are the same for all legs.
    for (std::uint32_t s = 0; s < 3; ++s) momenta.insert(momenta.end(), {1.0 + s + 10.0 * p, 0.5, 0.25, 0.125});
  }
  const DirectRecurrenceOutput out = run_direct_plan_contracted(runtime, points, momenta);
  std::vector<double> values;
  for (std::uint32_t d = 0; d < out.amplitude_destination_count; ++d) {
    for (std::uint32_t p = 0; p < points; ++p) {
      // Destinations lie active_pitch apart in the output, which need not equal the number of
      // points. The result is packed to d * points + p, and the index is widened to 64 bits before
      // multiplying.
      values.push_back(out.amplitude_real[std::uint64_t{d} * out.active_pitch + p]);
    }
  }
  return values;
}

TEST(RelationDiscovery, ChainedEvidenceLowersAndGivesTheValuesOfItsChain) {
  // Relations whose representative is itself certified: each copy reads its representative, so
  // it must run after the copy that writes it. Current 3 + k closes into destination k; through
  // its chain it is `scale` times current 3 as the plan without relations computes it.
  struct ChainCase {
    const char* name;
    // An initializer_list does not own its numbers. Bracing the cases in place keeps them alive as
    // long as the array; a ChainCase returned from a helper function would be left pointing at
    // nothing.
    std::initializer_list<ExactInteger> factors;
    std::vector<NumericalRelationRecord> relations;
    std::vector<double> scale;
  };
  // In the first chain current 3 is declared zero although its join is not, so zeros in both
  // destinations prove that the copies replaced the computation. In the second, 5 = -(4) = -(-(3))
  // = 3, which gives the scales 1, -1, 1.
  const ChainCase cases[] = {
      {"zero 3, opposite 4 <- 3", {1, -1},
       {relation_record("zero", 0, 3, 3, false), relation_record("opposite", -1, 4, 3, true)}, {0, 0}},
      {"opposite 4 <- 3, opposite 5 <- 4", {1, -1, 1},
       {relation_record("opposite", -1, 4, 3, true), relation_record("opposite", -1, 5, 4, true)}, {1, -1, 1}},
  };
  const auto chain_options = [](const std::vector<NumericalRelationRecord>& relations) {
    DirectLoweringOptions options = relation_options(RelationDiscoveryMode::CertifiedReuse);
    options.relation_discovery_evidence = opposite_pair_evidence();
    NumericalRelationEvidence& evidence = *options.relation_discovery_evidence;
    evidence.relations = relations;
    // Two relations and the one rejected candidate make 3. Left at the value for a single
    // relation, 2, the evidence would fail the counter check before reaching the chain.
    evidence.numerical_candidate_count = relations.size() + evidence.verification_rejected_count;
    evidence.tested_hypothesis_count = evidence.numerical_candidate_count;
    return options;
  };
  constexpr std::uint32_t kPoints = 3;
  LoweringEntryInputs in;
  in.semantic = lowering_digest(0xAB);
  // The opposite pair as the other tests lower it (topology replay) takes the first chain.
  const LoweredDirectPlan pair = in.plan(opposite_pair_lowering_program(), chain_options(cases[0].relations));
  EXPECT_EQ(pair.plan.contributions().size(), 2u);
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RecurrenceProgram program = joined_legs_program(c.factors);
    const LoweredDirectPlan lowered = in.plan(program, chain_options(c.relations));
    EXPECT_EQ(lowered.relation_discovery->applied_relation_count, c.relations.size());
    // Every copy reads its own representative, not the root of its chain.
    const DirectRecurrencePlan& plan = lowered.plan;
    std::size_t copies = 0;
    for (const DirectContributionRow& row : plan.contributions()) {
      if ((row.flags & kDirectContributionCertifiedReuse) == 0) continue;
      // Rows know arena offsets and not current ids, so the relation behind a copy is found by
      // comparing its destination with the offset of each certified current.
      const auto relation = std::ranges::find_if(c.relations, [&](const NumericalRelationRecord& r) {
        return plan.currents()[r.current_id].component_base == row.destination;
      });
      ASSERT_NE(relation, c.relations.end());
      // For the second chain this means that the copy into current 5 reads current 4 and not
      // current 3.
      EXPECT_EQ(row.parent0, plan.currents()[relation->execution_representative_id].component_base);
      ++copies;
    }
    EXPECT_EQ(copies, c.relations.size());

    const std::vector<double> unrelated = joined_legs_amplitudes(in.plan(program), kPoints);
    const std::vector<double> reused = joined_legs_amplitudes(lowered.plan, kPoints);
    ASSERT_EQ(reused.size(), c.scale.size() * kPoints);
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      const double e0 = 1.0 + 10.0 * p, e1 = e0 + 1.0, e2 = e0 + 2.0;
      // Contribution e0 * e1, doubled by the finalization, times e2 in the closure: 2 * 1 * 2 * 3
      // = 12 at point 0 and 2 * 11 * 12 * 13 = 3432 at point 1. The values are small whole
      // numbers, exact in a double, so strict equality is justified.
      ASSERT_EQ(unrelated[p], 2.0 * e0 * e1 * e2);
      for (std::size_t d = 0; d < c.scale.size(); ++d) {
        // For the second chain at point 0 this expects 12, -12 and 12. The finalization's doubling
        // has to count once along the chain; applied a second time, destination 1 would give -24.
        // A negative zero also passes, since it compares equal to zero.
        EXPECT_EQ(reused[d * kPoints + p], c.scale[d] * unrelated[p]) << "destination " << d << " point " << p;
      }
    }
  }
}

// Each case starts from valid evidence and reuse options, disturbs one aspect and expects the
// exact message, which also pins down which check reports it. An edit receives both objects
// because some conditions need a matching change on the two sides.
TEST(RelationDiscovery, EvidenceIsCheckedAgainstTheOptionsAndTheCurrents) {
  using Edit = std::function<void(NumericalRelationEvidence&, DirectLoweringOptions&)>;
  // The counter cases follow from one relation and one rejection: 3 candidates differ from 1 + 1,
  // a tested count of 1 is below 2 candidates, and adding 1 to the largest 64-bit count overflows.
  // Id 5 is the first one past the program's currents, and digests must have full length and
  // lowercase letters.
  const std::vector<std::pair<Edit, std::string>> cases = {
      {[](auto& e, auto&) { e.schedule_semantic_digest = relation_hex("AB"); },
       "numerical evidence selects a different semantic schedule"},
      {[](auto& e, auto&) { e.numerical_candidate_count = 3; },
       "numerical evidence probe contract or counters are inconsistent"},
      {[](auto& e, auto&) { e.tested_hypothesis_count = 1; },
       "numerical evidence probe contract or counters are inconsistent"},
      {[](auto& e, auto&) { e.verification_rejected_count = std::numeric_limits<std::uint64_t>::max(); },
       "numerical evidence candidate count overflows usize"},
      {[](auto& e, auto& o) {  // tolerances compare bit for bit
         // 0.0 and -0.0 are equal under ==, yet their sign bits differ. Comparing the tolerances
         // as ordinary numbers would let this case through.
         e.absolute_tolerance = 0.0;
         o.relation_discovery_absolute_tolerance = -0.0;
       },
       "numerical evidence probe contract or counters are inconsistent"},
      {[](auto& e, auto&) { e.seed = 1; }, "numerical evidence probe contract or counters are inconsistent"},
      {[](auto& e, auto&) { e.decision_sha256 = relation_hex("A6"); },
       "numerical evidence decision digest is not a lowercase SHA-256"},
      {[](auto& e, auto&) { e.baseline_runtime_layout_digest.pop_back(); },
       "numerical evidence baseline runtime-layout digest is not a lowercase SHA-256"},
      {[](auto& e, auto&) {
         // Current 4 appears twice, so the order has to be strictly increasing. The candidate
         // count is raised to 2 + 1 = 3 to get past the counter check and reach the order check.
         e.relations = {relation_record("zero", 0, 4, 4, false), relation_record("opposite", -1, 4, 3, true)};
         e.numerical_candidate_count = 3;
       },
       "numerical evidence mappings are not in increasing current order"},
      {[](auto& e, auto&) { e.relations[0].current_id = 5; }, "numerical evidence current is absent"},
      {[](auto& e, auto&) { e.relations[0].execution_representative_id = 5; },
       "numerical evidence execution representative is absent"},
      {[](auto& e, auto&) { e.relations[0].current_dimension = 2; },
       "numerical evidence violates its exact current contract"},
      {[](auto& e, auto&) { e.relations[0].proof_sha256 = "d1"; },
       "numerical evidence violates its exact current contract"},
      {[](auto& e, auto&) { e.relations[0].relation_kind = "double"; }, "numerical evidence relation kind is unsupported"},
      {[](auto& e, auto&) { e.relations[0].factor = lowering_exact(1); },
       "numerical evidence relation factor is not exact ±1/zero"},
      {[](auto& e, auto&) { e.relations[0] = relation_record("zero", 1, 4, 4, false); },
       "numerical evidence relation factor is not exact ±1/zero"},
      {[](auto& e, auto&) { e.relations[0] = relation_record("equal", 1, 3, 4, true); },
       "equal/opposite evidence is not topologically ordered"},
      {[](auto& e, auto&) { e.relations[0].has_representative = false; },
       "equal/opposite evidence is not topologically ordered"},
      {[](auto& e, auto&) {
         // Current 2 does exist; the refusal comes from its disagreement with execution
         // representative 3, as the two must match when a representative is given.
         e.relations[0].representative_id = 2;  // not the execution representative
       },
       "equal/opposite evidence is not topologically ordered"},
      {[](auto& e, auto&) { e.relations[0] = relation_record("zero", 0, 4, 3, true); },
       "zero-current evidence has an invalid representative"},
      {[](auto& e, auto&) { e.relations[0] = relation_record("zero", 0, 3, 4, false); },
       "zero-current evidence has an invalid representative"},
      {[](auto& e, auto& o) {
         // Evidence and options are raised together so that they still agree. The error then comes
         // from the overflow check and not from a contract mismatch.
         e.probe_count = o.relation_discovery_probe_count = std::numeric_limits<std::uint32_t>::max();
       },
       "numerical probe count overflows u32"},
  };
  for (const auto& [edit, message] : cases) {
    RelationStepCase step;
    DirectLoweringOptions options = relation_options(RelationDiscoveryMode::CertifiedReuse);
    NumericalRelationEvidence evidence = opposite_pair_evidence();
    // Runs before the evidence is moved into the options, while both can still be changed
    // independently.
    edit(evidence, options);
    options.relation_discovery_evidence = std::move(evidence);
    EXPECT_EQ(failure_of([&] { step.run(options); }),
              (Failure{"InvalidArgument", "recurrence direct lowering: " + message}));
  }
}

}  // namespace
}  // namespace trindle::test
