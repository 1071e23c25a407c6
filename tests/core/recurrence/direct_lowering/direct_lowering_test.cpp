/*
 * Lowers small hand-built programs from end to end and compares either the finished plan or the
 * refusal. A LoweringEntryInputs starts out consistent; a refusal test spoils one of its inputs or
 * the program, calls an entry through parts, plan or dispatch_plan, and lets failure_of turn the
 * thrown error into a comparable Failure. Where a case holds two faults at once, the expected
 * message fixes which check runs first. Programs are sealed with a closure proof before use, and
 * damage to that proof is done after sealing, because sealing rebuilds it. Entries that should
 * agree are compared by the runtime layout digest of their plans.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/direct_lowering_fixture.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

// The kind and the prefix are shared by the refusals of the lowering itself, so a test that
// compares against this also proves that the error did not come from another component.
Failure lowering_refusal(const std::string& message) {
  return {"InvalidArgument", "recurrence direct lowering: " + message};
}

// A digest of one repeated byte, as messages print it.
std::string repeated_hex(const std::string& byte) {
  std::string text;
  // A digest has 32 bytes and each prints as two hex digits, so "ab" becomes a text of 64
  // characters.
  for (int i = 0; i < 32; ++i) text += byte;
  return text;
}

bool holds_certified_reuse_rows(const DirectRecurrencePlan& plan) {
  for (const DirectContributionRow& row : plan.contributions()) {
    // Tests the one bit rather than the whole value, because a row's flags can hold others beside
    // it, such as the overwrite flag.
    if ((row.flags & kDirectContributionCertifiedReuse) != 0) return true;
  }
  return false;
}

TEST(DirectLowering, ThreeLegProgramBecomesAValidPlanWithItsHeader) {
  LoweringEntryInputs in;
  in.tile = 7;  // neither rounded nor clamped
  in.workspace = 3;
  // Parameter template 0 takes prepared slot 0 and template 1 takes none, which is allowed.
  in.tmpl.parameters = {{0, 0, 0, kTemplateNone}, {1, kTemplateNone, 0, kTemplateNone}};
  const RecurrenceProgram program = with_sealed_closure_proof(three_leg_lowering_program());
  const DirectRecurrencePlan plan = in.plan(program);
  EXPECT_EQ(plan.point_tile_size(), 7u);
  EXPECT_EQ(plan.workspace_mib(), 3u);
  EXPECT_EQ(plan.strategy(), RecurrenceStrategy::TopologyReplay);
  EXPECT_EQ(plan.external_source_count(), 3u);
  EXPECT_EQ(plan.state_template_count(), 1u);
  EXPECT_EQ(plan.source_template_count(), 1u);
  EXPECT_EQ(plan.dispatch_domain_count(), 1u);
  EXPECT_EQ(plan.runtime_helicity_contract_count(), 0u);
  EXPECT_EQ(plan.direct_executor_count(), 5u);
  EXPECT_EQ(plan.amplitude_destination_count(), 1u);
  EXPECT_EQ(plan.semantic_digest(), in.semantic);
  EXPECT_EQ(plan.prepared_pack_digest(), in.pack);
  EXPECT_EQ(plan.direct_template_catalog_digest(), in.catalog);
  // Sealing writes one candidate per proof group, and this program has a single closure term, so
  // the count is 1.
  EXPECT_EQ(plan.closure_candidate_domain_count(), 1u);
  EXPECT_EQ(plan.closure_candidate_domain_digest(), program.closure_proofs->candidate_domain_digest.bytes());
  // Three source currents and the one that joins legs 0 and 1; only the joined one has a
  // contribution and a finalization.
  EXPECT_EQ(plan.currents().size(), 4u);
  EXPECT_EQ(plan.sources().size(), 3u);
  EXPECT_EQ(plan.contributions().size(), 1u);
  EXPECT_EQ(plan.finalizations().size(), 1u);
  ASSERT_EQ(plan.closures().size(), 1u);
  EXPECT_EQ(plan.closure_proof_groups()[0].direct_row, 0u);
  // One group for each role: the three sources share a stage and an executor, and the other roles
  // have one row each.
  EXPECT_EQ(plan.row_groups().size(), 4u);
}

TEST(DirectLowering, ZeroTileOrWorkspaceIsRefusedFirstInEveryEntry) {
  const RecurrenceProgram program = with_sealed_closure_proof(three_leg_lowering_program());
  const Failure refusal = lowering_refusal("point tile size and workspace MiB must both be positive");
  // Each pair zeroes just one of the two values, so either zero has to be enough for the refusal.
  for (const auto& [tile, workspace] : {std::pair<std::uint32_t, std::uint32_t>{0, 16}, {64, 0}}) {
    LoweringEntryInputs in;
    in.tile = tile;
    in.workspace = workspace;
    in.pack = lowering_digest(0xEE);  // would fail next
    EXPECT_EQ(failure_of([&] { in.plan(program); }), refusal);
    EXPECT_EQ(failure_of([&] { in.plan(program, DirectLoweringOptions{}); }), refusal);
    // The program is not all-flow-union: the support builder would refuse it next.
    EXPECT_EQ(failure_of([&] { in.dispatch_plan(program); }), refusal);
  }
}

TEST(DirectLowering, DigestsAreComparedBeforeAnyTable) {
  const RecurrenceProgram program = with_sealed_closure_proof(three_leg_lowering_program());
  // Only the caller's digest changes here; the template view keeps 02 for the pack, and the
  // message must print both sides in full.
  LoweringEntryInputs pack;
  pack.pack = lowering_digest(0xAB);
  EXPECT_EQ(failure_of([&] { pack.parts(program); }),
            lowering_refusal("prepared-pack digest " + repeated_hex("ab") + " does not match validated template pack " +
                             repeated_hex("02")));
  LoweringEntryInputs catalog;
  catalog.catalog = lowering_digest(0x0C);
  EXPECT_EQ(failure_of([&] { catalog.parts(program); }),
            lowering_refusal("direct-template catalog digest " + repeated_hex("0c") +
                             " does not match resolver catalog " + repeated_hex("03")));
  // A copy, so that the caller's digests still agree with the template and only current 3 carries
  // a different catalog digest. This shows that currents are checked one by one, besides the
  // catalog argument.
  RecurrenceProgram stale = program;
  stale.currents[3].template_catalog_digest = lowering_digest(0x77);
  EXPECT_EQ(failure_of([&] { LoweringEntryInputs{}.parts(stale); }),
            lowering_refusal("current 3 template-catalog digest does not match the validated catalog"));
}

TEST(DirectLowering, PreparedParameterSlots) {
  const RecurrenceProgram program = with_sealed_closure_proof(three_leg_lowering_program());
  LoweringEntryInputs twice;
  // Templates 0 and 2 both claim slot 1. All slots lie below the row count of 3, so the duplicate
  // is the only fault.
  twice.tmpl.parameters = {{0, 1, 0, kTemplateNone}, {1, kTemplateNone, 0, kTemplateNone}, {2, 1, 0, kTemplateNone}};
  EXPECT_EQ(failure_of([&] { twice.parts(program); }),
            lowering_refusal("prepared runtime parameter slot 1 is assigned more than once"));
  LoweringEntryInputs beyond;
  // Slot 2 equals the reported bound 2, so the bound is exclusive and slots 0 and 1 are the ones
  // left. The message names the template by its ID 5, not by its position 1.
  beyond.tmpl.parameters = {{0, kTemplateNone, 0, kTemplateNone}, {5, 2, 0, kTemplateNone}};
  EXPECT_EQ(failure_of([&] { beyond.parts(program); }),
            lowering_refusal("parameter template 5 prepared runtime slot 2 is out of bounds 2"));
}

TEST(DirectLowering, ExecutorMappingAgainstTheEvaluatorBindings) {
  const RecurrenceProgram program = with_sealed_closure_proof(three_leg_lowering_program());
  // A model-parameter binding without a mapping entry is fine.
  LoweringEntryInputs parameter_binding;
  // The pair is a binding ID and its contract kind; kind 4 is a model parameter, which no row
  // executes.
  parameter_binding.tmpl.bindings.push_back({4, 4});
  EXPECT_NO_THROW(parameter_binding.parts(program));

  // With an entry it is refused, as are unknown kinds, absent bindings and role mismatches.
  const auto with_entry = [](std::uint16_t role, std::uint32_t binding) {
    // Each call starts from fresh inputs with two more bindings, 4 (model parameter) and 5 (a kind
    // that does not exist), then maps just one role and binding. Binding 5 alone would be a fault
    // too, so the expected messages also show that the added entry is judged by its own binding.
    LoweringEntryInputs in;
    in.tmpl.bindings.push_back({4, 4});
    in.tmpl.bindings.push_back({5, 7});
    // The role is part of the key and is repeated in the entry. Asking for role 2 on binding 1
    // therefore files a contribution binding under Finalization, which is the mismatch tested
    // last.
    in.mapping.entries[{false, role, binding}] =
        PreparedDirectTemplateEntry{PreparedDirectTemplateEntry::kEvaluator, role, binding, 0, {0, 1}, 0};
    return in;
  };
  EXPECT_EQ(failure_of([&] { with_entry(0, 4).parts(program); }),
            lowering_refusal("model-parameter evaluator binding 4 cannot be a direct row executor"));
  EXPECT_EQ(failure_of([&] { with_entry(0, 5).parts(program); }),
            lowering_refusal("unsupported evaluator contract kind 7"));
  EXPECT_EQ(failure_of([&] { with_entry(0, 9).parts(program); }),
            lowering_refusal("prepared direct-template mapping references absent evaluator binding 9"));
  EXPECT_EQ(failure_of([&] { with_entry(2, 1).parts(program); }),
            lowering_refusal("prepared direct-template mapping for evaluator binding 1 has role Finalization, "
                             "expected Contribution"));

  // Every row-executor binding must be mapped for its role.
  LoweringEntryInputs unmapped;
  // Kind 3 is a closure, so unlike the model parameter above this binding must have a mapping even
  // though no closure template of the program uses it.
  unmapped.tmpl.bindings.push_back({4, 3});
  EXPECT_EQ(failure_of([&] { unmapped.parts(program); }),
            lowering_refusal("prepared direct-template catalog has no Closure mapping for evaluator binding 4"));
}

TEST(DirectLowering, EmptyExecutorCatalogIsRefusedAfterTheRowPhases) {
  const RecurrenceProgram program = with_sealed_closure_proof(three_leg_lowering_program());
  LoweringEntryInputs in;
  // Only the list of executor roles is emptied. The mapping entries stay, so rows can still find
  // their executors and the row phases run to the end before the empty catalog is noticed.
  in.mapping.executor_roles.clear();
  EXPECT_EQ(failure_of([&] { in.parts(program); }),
            lowering_refusal("direct lowering requires nonempty state, source, and executor catalogs"));
  // A row phase failing first wins.
  RecurrenceProgram unproven = program;
  unproven.closure_proofs->groups.clear();
  // These inputs still have no executor roles, so both faults are present and the missing proof
  // group must be the one reported.
  EXPECT_EQ(failure_of([&] { in.parts(unproven); }),
            lowering_refusal("semantic closure term 0 has no proof group"));
}

TEST(DirectLowering, CandidateDomainIsCheckedAgainstAFreshRebuild) {
  RecurrenceProgram program = with_sealed_closure_proof(three_leg_lowering_program());
  // Sealing left a count of 1 and a matching digest. Changing the count afterwards leaves the
  // digest right, so the count alone has to be enough for the refusal.
  program.closure_proofs->candidate_domain_count = 2;
  EXPECT_EQ(failure_of([&] { LoweringEntryInputs{}.parts(program); }),
            lowering_refusal("closure candidate-domain certificate does not match persisted proof rows"));
}

TEST(DirectLowering, EntriesAgreeWithRelationDiscoveryOffAndOnlyReportInDiagnosticMode) {
  const LoweringEntryInputs in;
  // Current 4 is the exact opposite of current 3, so there is a true relation that could be used;
  // with a program without one, unchanged plans would prove nothing.
  const RecurrenceProgram program = opposite_pair_lowering_program();
  const DirectRecurrencePlan baseline = in.plan(program);
  EXPECT_FALSE(holds_certified_reuse_rows(baseline));

  // Passing options selects the overload that returns the plan together with an optional discovery
  // report; with the default options that report stays empty.
  const LoweredDirectPlan off = in.plan(program, DirectLoweringOptions{});
  EXPECT_FALSE(off.relation_discovery.has_value());
  EXPECT_EQ(off.plan.runtime_layout_digest(), baseline.runtime_layout_digest());

  DirectLoweringOptions diagnostic;
  diagnostic.relation_discovery_mode = RelationDiscoveryMode::Diagnostic;
  // Stands in for a real search: it ignores the rows it is given and always certifies that current
  // 4 is -1 times current 3, which holds for this program.
  const RecurrenceRelationDiscoverer opposite = [](std::span<const RelationCurrentRow>, const RelationDiscoveryOptions&) {
    RelationDiscoveryResults results;
    results.certificates.push_back({lowering_exact(-1), "", "", "", 4, 3});
    return results;
  };
  const LoweredDirectPlan reported = in.plan(program, diagnostic, opposite);
  ASSERT_TRUE(reported.relation_discovery.has_value());
  EXPECT_EQ(reported.relation_discovery->status, "diagnostic-only");
  // An equal layout digest shows that the certificate was reported but no row was replaced because
  // of it.
  EXPECT_EQ(reported.plan.runtime_layout_digest(), baseline.runtime_layout_digest());
}

TEST(DirectLowering, HelicityDispatchNeedsAnAllFlowUnionProgram) {
  const RecurrenceProgram program = with_sealed_closure_proof(three_leg_lowering_program());
  const Failure failure = failure_of([&] { LoweringEntryInputs{}.dispatch_plan(program); });
  EXPECT_EQ(failure.kind, "InvalidArgument");
  // Either the support builder or the lowering may be the one to refuse. The builder's error is
  // accepted by its prefix, while the lowering's own must match in full.
  const bool in_support_builder = failure.message.starts_with("recurrence all-flow helicity support: ");
  EXPECT_TRUE(in_support_builder ||
              failure == lowering_refusal("helicity dispatch lowering requires one matching all-flow resolved axis"))
      << failure.message;
}

}  // namespace
}  // namespace trindle::test

namespace trindle::test {
namespace {

TEST(DirectLowering, AllFlowUnionPlanWithItsHelicityDispatch) {
  const UnionLoweringCase union_case;
  const LoweredHelicityDispatchPlan lowered = union_case.in.dispatch_plan(union_case.program);
  const DirectRecurrencePlan& plan = lowered.plan;
  EXPECT_EQ(plan.strategy(), RecurrenceStrategy::AllFlowUnion);
  // The fixture clears the program's resolved helicities and sets the public count to 8, which is
  // the 2 x 2 x 2 choices of three sources with two variants each.
  EXPECT_EQ(plan.resolved_helicities().size(), 8u);
  // Dispatch variants are counted per source row, 3 x 2 = 6, whereas the two runtime helicity
  // variants below belong to the contract that all three sources share.
  EXPECT_EQ(plan.source_dispatch_variants().size(), 6u);
  EXPECT_EQ(plan.runtime_helicity_contract_count(), 1u);
  EXPECT_EQ(plan.runtime_helicity_variant_count(), 2u);
  EXPECT_EQ(plan.dispatch_domain_count(), 1u);
  EXPECT_EQ(plan.source_template_count(), 2u);
  // Each source row is served by its current's two variants, in order.
  std::vector<std::uint32_t> variant_rows;
  for (const DirectSourceDispatchVariant& variant : plan.source_dispatch_variants()) {
    variant_rows.push_back(variant.source_row);
    // For a source dispatched at run time the template index of its row is the dispatch domain,
    // not one of the two source templates, so it has to agree with every variant that serves the
    // row.
    EXPECT_EQ(plan.sources()[variant.source_row].template_index, variant.domain);
  }
  EXPECT_EQ(variant_rows, (std::vector<std::uint32_t>{0, 0, 1, 1, 2, 2}));
  // The dispatch entry's plan is the plain lowering's plan.
  EXPECT_EQ(plan.runtime_layout_digest(), union_case.in.plan(union_case.program).runtime_layout_digest());
  // Throws if the dispatch does not fit the plan, so this ties together the two halves of the
  // result.
  EXPECT_NO_THROW(check_helicity_dispatch_against_plan(lowered.dispatch, plan));
}

}  // namespace
}  // namespace trindle::test
