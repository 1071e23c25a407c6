/*
 * Checks which recurrence programs validate() accepts and which message it raises when a table is
 * broken. A small three-leg program is built for a strategy, sealed with a closure proof, changed
 * by a table-driven mutation and validated, with the error text compared in full. Because the
 * checks run in a fixed order, a mutation must leave the earlier steps intact or the wrong message
 * appears, and changes inside the proof need its digest recomputed. Generated gluon programs
 * supply larger valid cases, and the closing test covers construction by move and the release of
 * heap memory on failure.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_lowering/direct_lowering_fixture.hpp"
#include "recurrence/direct_lowering/gluon_lowering_program.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::lowering_exact;
using test::Outcome;
using test::outcome_of;

// Sources 0, 1, 2; current 3 joins 0 and 1 (contribution 0, finalization 0); closure term 0 of (3,
// 2) into destination 0 of sector 0 in resolved helicity 0 (every leg in state 0); under
// topology replay sector 0 replays onto itself. The closure proof is sealed over the tables.
RecurrenceProgram validation_program(RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay) {
  // The fixture is adjusted per strategy, since the three strategies have opposite demands on
  // helicities, source factors and replay targets. The result has to pass validate() unchanged,
  // otherwise the mutation cases would report a fault of the base program instead of their own.
  RecurrenceProgram program = test::three_leg_lowering_program(strategy);
  if (strategy == RecurrenceStrategy::AllFlowUnion) {
    // Under all-flow union a source must not carry its own factor, so the factor is dropped from
    // the source currents only. The joined current is left as it is, because its scale lives in
    // its contribution and finalization rows.
    for (RecurrenceCurrent& current : program.currents) {
      if (current.kind == 0) current.source_factor.reset();
    }
    // All-flow union selects the source helicity at runtime and refuses a resolved-helicity table,
    // yet the public count must stay nonzero. The table is therefore emptied and the count set by
    // hand.
    program.resolved_helicities.clear();
    program.public_helicity_count = 8;
  } else {
    // Topology replay and contracted color both refuse a destination without a helicity. Index 0
    // is valid because the fixture's resolved-helicity table is kept on this branch.
    program.amplitude_destinations[0].resolved_helicity = 0;
  }
  if (strategy == RecurrenceStrategy::TopologyReplay) {
    // The identity permutation with all signs +1 and factor 1 maps sector 0 onto itself, which
    // makes sector 0 both covered and materialized. Only topology replay may take this row;
    // all-flow union rejects a program with replay targets.
    program.replay_targets.push_back(replay_target_momentum_maps(0, 0, 0, {0, 1, 2}, {1, 1, 1}, lowering_exact(1)));
  }
  // Sealing comes last because the proof describes the tables as they stand at that moment. A
  // closure factor changed after this point no longer matches its proof group, which is what the
  // "group factor" case relies on.
  return test::with_sealed_closure_proof(std::move(program));
}

// The completeness digest over the proof tables as they now stand.
void reseal_completeness(RecurrenceProgram& program) {
  // The proof must be present, since the optional is dereferenced without a test. Call this after
  // the edit to the proof tables: the digest is computed from their current contents, so an
  // earlier call would leave it stale.
  ClosureProofBundle& bundle = *program.closure_proofs;
  bundle.completeness_digest = closure_proof_semantic_completeness_digest(
      bundle.contributions, bundle.groups, bundle.reflection_certificates, bundle.three_line_certificates);
}

// One broken program: the base strategy, the edit applied to a fresh copy and the complete text
// expected from validate(). The name only labels the trace of a failing case.
struct ProgramMutation {
  std::string name;
  RecurrenceStrategy strategy;
  std::function<void(RecurrenceProgram&)> change;
  std::string message;
};

// Short names keep the rows of the mutation table readable; the table picks the strategy under
// which the rule in question applies.
constexpr RecurrenceStrategy kReplay = RecurrenceStrategy::TopologyReplay;
constexpr RecurrenceStrategy kUnion = RecurrenceStrategy::AllFlowUnion;
constexpr RecurrenceStrategy kContracted = RecurrenceStrategy::ContractedColorUnion;

// Covers acceptance for the three strategies: the hand-made program plus generated ones for 4 to 8
// gluons, so 3 + 3 * 5 = 18 programs are validated explicitly. A rule made too strict shows up
// here rather than in the mutation table.
TEST(RecurrenceProgramValidation, GeneratedProgramsValidate) {
  for (const RecurrenceStrategy strategy : {kReplay, kUnion, kContracted}) {
    EXPECT_EQ(outcome_of([&] { validation_program(strategy).validate(); }), test::ok());
    for (std::uint32_t gluons = 4; gluons <= 8; ++gluons) {
      // Only the gluon count is put in the trace; the strategy of a failing iteration has to be
      // found in another way, for example from the iteration order.
      SCOPED_TRACE(gluons);
      // The generator builds through the validating constructor.
      const RecurrenceProgram program = test::gluon_lowering_case(gluons, strategy).program;
      // Validation must also succeed when repeated on a finished program, so it cannot depend on
      // state that exists only during construction.
      EXPECT_EQ(outcome_of([&] { program.validate(); }), test::ok());
    }
  }
}

// The rows follow the numbered steps of validation. Many edits break more than one rule, and the
// expected text is that of the step reached first, so moving a check inside validate() can change
// the message of a row whose own rule is untouched.
TEST(RecurrenceProgramValidation, FirstViolationInStepOrder) {
  // The new row takes the current table size as its id, which keeps ids dense: a replay program
  // already has row 0 and receives id 1, while an all-flow-union program has none and receives id
  // 0. The identity map is valid, so the sector arguments alone decide which rule breaks.
  const auto push_target = [](RecurrenceProgram& p, std::uint32_t representative, std::uint32_t sector) {
    p.replay_targets.push_back(replay_target_momentum_maps(static_cast<std::uint32_t>(p.replay_targets.size()),
                                                           representative, sector, {0, 1, 2}, {1, 1, 1},
                                                           lowering_exact(1)));
  };
  const ProgramMutation mutations[] = {
      // 1. Scalars: no sectors is reported whatever else is wrong.
      {"no sectors", kReplay,
       [](auto& p) {
         // Three faults are planted at once: no sectors, no public helicities and a wrong current
         // id. Only the sector message may come out, which fixes the scalar check for sectors
         // ahead of the other two.
         p.physical_sector_count = 0;
         p.public_helicity_count = 0;
         p.currents[1].id = 9;
       },
       "recurrence requires physical LC sectors"},
      {"no public helicities", kReplay, [](auto& p) { p.public_helicity_count = 0; },
       "recurrence retains no public helicities"},
      // 3. Currents.
      {"current id", kReplay, [](auto& p) { p.currents[1].id = 5; }, "recurrence current row 1 has non-dense id 5"},
      {"current strategy", kReplay, [](auto& p) { p.currents[3].helicity_identity.kind = 1; },
       "recurrence current 3 uses strategy all-flow-union in a topology-replay program"},
      {"colour state", kReplay, [](auto& p) { p.currents[0].dynamic_color_state = 1; },
       "recurrence current 0 references unknown dynamic LC color state 1"},
      {"contribution start", kReplay, [](auto& p) { p.currents[3].contribution_start = 1; },
       "recurrence current 3 contribution range starts at 1, expected packed offset 0"},
      {"contribution range", kReplay, [](auto& p) { p.currents[3].contribution_count = 2; },
       "recurrence current 3 contribution range 0..2 exceeds table length 1"},
      {"source with finalization", kReplay, [](auto& p) { p.currents[0].finalization = 0; },
       "source current 0 must not have contributions or finalization"},
      {"replay source without factor", kReplay, [](auto& p) { p.currents[1].source_factor.reset(); },
       "topology-replay source current 1 requires an exact source factor"},
      {"contracted source without factor", kContracted, [](auto& p) { p.currents[2].source_factor.reset(); },
       "contracted-color-union source current 2 requires an exact source factor"},
      {"union source with factor", kUnion, [](auto& p) { p.currents[0].source_factor = lowering_exact(1); },
       "all-flow-union source current 0 must take its factor from runtime dispatch"},
      {"propagated with source factor", kReplay, [](auto& p) { p.currents[3].source_factor = lowering_exact(1); },
       "non-source current 3 cannot carry a source factor"},
      {"propagated without contributions", kReplay,
       [](auto& p) {
         // The row is removed together with the count, so the table and the packed ranges agree on
         // zero contributions. What remains wrong is that a joined current has nothing feeding it.
         p.currents[3].contribution_count = 0;
         p.contributions.clear();
       },
       "non-source current 3 requires at least one contribution"},
      {"propagated without finalization", kReplay, [](auto& p) { p.currents[3].finalization.reset(); },
       "non-source current 3 requires exactly one finalization"},
      {"unknown finalization", kReplay, [](auto& p) { p.currents[3].finalization = 5; },
       "current 3 references unknown finalization 5"},
      {"finalization of another current", kReplay, [](auto& p) { p.finalizations[0].current = 2; },
       "current 3 references finalization 0 owned by current 2"},
      {"contribution of another current", kReplay, [](auto& p) { p.contributions[0].result_current = 2; },
       "contribution 0 is packed under current 3 but targets current 2"},
      // 4.
      {"unpacked contribution", kReplay, [](auto& p) { p.contributions.push_back(p.contributions[0]); },
       "stored contribution count 2 does not equal packed fan-in sum 1"},
      // 5. Contributions.
      {"contribution id", kReplay, [](auto& p) { p.contributions[0].id = 7; },
       "recurrence contribution row 0 has non-dense id 7"},
      {"parent states", kReplay, [](auto& p) { p.contributions[0].semantic_parent_state_templates = {0}; },
       "contribution 0 has 2 parent current IDs but 1 semantic parent states"},
      {"result state", kReplay, [](auto& p) { p.contributions[0].result_state_template = 1; },
       "contribution 0 result-state template 1 does not match current 3 state template 0"},
      {"parent after result", kReplay, [](auto& p) { p.contributions[0].parent_current_ids = {0, 3}; },
       "contribution 0 parent 1 current 3 does not precede result current 3"},
      {"parent state", kReplay, [](auto& p) { p.contributions[0].semantic_parent_state_templates = {0, 1}; },
       "contribution 0 parent 1 current 1 has state template 0, expected 1"},
      {"zero contribution", kReplay, [](auto& p) { p.contributions[0].factor = lowering_exact(0); },
       "recurrence contribution 0 has zero exact factor"},
      // 6, 7. Finalizations.
      {"extra finalization", kReplay, [](auto& p) { p.finalizations.push_back(p.finalizations[0]); },
       "recurrence has 2 finalizations for 1 non-source currents"},
      {"finalization id", kReplay, [](auto& p) { p.finalizations[0].id = 4; },
       "recurrence finalization row 0 has non-dense id 4"},
      {"propagator", kReplay,
       [](auto& p) {
         // Both sides of the comparison are set: the finalization has no template while the
         // current names 4. The message prints the two optional values as None and Some(4), so
         // presence and value are both part of the comparison.
         p.finalizations[0].propagator_template.reset();
         p.currents[3].propagator_template = 4;
       },
       "finalization 0 propagator template None does not match current 3 template Some(4)"},
      {"zero finalization", kReplay, [](auto& p) { p.finalizations[0].factor = lowering_exact(0); },
       "recurrence finalization 0 has zero exact factor"},
      // 8. Replay targets.
      {"target id", kReplay, [](auto& p) { p.replay_targets[0].id = 3; },
       "recurrence replay-target row 0 has non-dense id 3"},
      {"target sector", kReplay, [](auto& p) { p.replay_targets[0].representative_sector = 1; },
       "recurrence replay target 0 references an unknown physical sector"},
      {"two targets for a sector", kReplay, [&](auto& p) { push_target(p, 0, 0); },
       "physical sector 0 has multiple recurrence replay targets"},
      {"permutation length", kReplay, [](auto& p) { p.replay_targets[0].source_permutation = {0, 1}; },
       "recurrence replay target 0 source permutation has length 2, expected 3"},
      {"momentum signs", kReplay, [](auto& p) { p.replay_targets[0].momentum_signs = {1, -1, 2}; },
       "recurrence replay target 0 has an invalid momentum-sign mapping"},
      {"not a permutation", kReplay, [](auto& p) { p.replay_targets[0].source_permutation = {0, 2, 2}; },
       "recurrence replay target 0 source mapping is not a permutation"},
      // 9. Replay by strategy.
      {"replay without targets", kReplay, [](auto& p) { p.replay_targets.clear(); },
       "topology-replay recurrence requires replay targets"},
      {"union with targets", kUnion, [&](auto& p) { push_target(p, 0, 0); },
       "all-flow-union recurrence must not carry topology-replay targets"},
      {"replay covering 2 of 3", kReplay,
       [&](auto& p) {
         // The base target covers sector 0 and the pushed one covers sector 1, represented by
         // sector 0. With the count raised to 3, sector 2 has no target, hence 2 of 3.
         p.physical_sector_count = 3;
         push_target(p, 0, 1);
       },
       "topology-replay recurrence replay covers 2 of 3 physical sectors"},
      {"destination on a replayed sector", kReplay,
       [&](auto& p) {
         // Both sectors are covered, but sector 1 is replayed from representative 0 and so is not
         // materialized itself. Moving the destination there breaks the rule that amplitudes are
         // computed only for materialized sectors.
         p.physical_sector_count = 2;
         push_target(p, 0, 1);
         p.amplitude_destinations[0].physical_sector = 1;
       },
       "topology-replay amplitude destination 0 targets non-materialized sector 1"},
      {"materialized sector without destination", kReplay,
       [&](auto& p) {
         // Here sector 1 is its own representative, so it counts as materialized and needs a
         // destination. The program still has just the one for sector 0, and the check fails from
         // the sector's side instead of the destination's.
         p.physical_sector_count = 2;
         push_target(p, 1, 1);
       },
       "recurrence replay materialized sector 1 has no amplitude destination"},
      // 10. Resolved helicities.
      {"contracted without helicities", kContracted, [](auto& p) { p.resolved_helicities.clear(); },
       "contracted-color recurrence requires resolved-helicity destinations"},
      {"union with helicities", kUnion,
       [](auto& p) { p.resolved_helicities.push_back({0, {{0, 0}, {1, 0}, {2, 0}}, {1, 1, 1}}); },
       "all-flow-union recurrence must select source helicity at runtime"},
      {"replay without helicities", kReplay, [](auto& p) { p.resolved_helicities.clear(); },
       "topology-replay recurrence requires resolved-helicity destinations"},
      {"more helicities than retained", kReplay,
       [](auto& p) { p.resolved_helicities.push_back({1, {{0, 1}, {1, 0}, {2, 0}}, {-1, 1, 1}}); },
       "recurrence has 2 active helicities but retains only 1 public assignments"},
      {"helicity id", kReplay, [](auto& p) { p.resolved_helicities[0].id = 3; },
       "resolved-helicity row 0 has non-dense id 3"},
      {"helicity dimensions", kReplay, [](auto& p) { p.resolved_helicities[0].public_helicities = {1, 1}; },
       "resolved helicity 0 has inconsistent source-state and public-helicity dimensions"},
      {"helicity slots 0, 2, 1", kReplay, [](auto& p) { p.resolved_helicities[0].source_states = {{0, 0}, {2, 0}, {1, 0}}; },
       "resolved helicity 0 does not cover source slot 1 canonically"},
      // 11. Destinations.
      {"destination id", kReplay, [](auto& p) { p.amplitude_destinations[0].id = 2; },
       "amplitude destination row 0 has non-dense id 2"},
      {"destination sector", kContracted, [](auto& p) { p.amplitude_destinations[0].physical_sector = 5; },
       "amplitude destination 0 references unknown physical sector 5"},
      {"replay destination without helicity", kReplay, [](auto& p) { p.amplitude_destinations[0].resolved_helicity.reset(); },
       "topology-replay amplitude destination 0 lacks a helicity"},
      {"replay destination helicity", kReplay, [](auto& p) { p.amplitude_destinations[0].resolved_helicity = 4; },
       "amplitude destination 0 references unknown resolved helicity 4"},
      {"contracted destination without helicity", kContracted,
       [](auto& p) { p.amplitude_destinations[0].resolved_helicity.reset(); },
       "contracted-color amplitude destination 0 lacks a helicity"},
      {"contracted destination helicity", kContracted, [](auto& p) { p.amplitude_destinations[0].resolved_helicity = 4; },
       "contracted-color amplitude destination 0 references unknown resolved helicity 4"},
      {"union destination helicity", kUnion, [](auto& p) { p.amplitude_destinations[0].resolved_helicity = 0; },
       "all-flow-union amplitude destination 0 fixes a helicity"},
      {"closure start", kReplay, [](auto& p) { p.amplitude_destinations[0].closure_start = 1; },
       "amplitude destination 0 closure range starts at 1, expected packed offset 0"},
      {"closure range", kReplay, [](auto& p) { p.amplitude_destinations[0].closure_count = 2; },
       "amplitude destination 0 closure range 0..2 exceeds table length 1"},
      {"term of another destination", kReplay, [](auto& p) { p.closure_terms[0].destination = 1; },
       "closure term 0 is packed under destination 0 but points to destination 1"},
      // 12.
      {"unpacked term", kReplay, [](auto& p) { p.closure_terms.push_back(p.closure_terms[0]); },
       "packed amplitude-destination ranges cover 1 of 2 terms"},
      // 13. Closure terms.
      {"term id", kReplay, [](auto& p) { p.closure_terms[0].id = 4; }, "recurrence closure row 0 has non-dense id 4"},
      {"zero term", kReplay, [](auto& p) { p.closure_terms[0].factor = lowering_exact(0); },
       "recurrence closure term 0 has zero exact factor"},
      {"unknown parent", kReplay, [](auto& p) { p.closure_terms[0].parent_current_ids = {3, 9}; },
       "closure term 0 references unknown parent current 9"},
      {"ancestry", kReplay, [](auto& p) { p.resolved_helicities[0].source_states[2].state = 1; },
       "closure term 0 ancestry does not match amplitude destination 0"},
      {"overlapping ancestries", kReplay, [](auto& p) { p.closure_terms[0].parent_current_ids = {3, 0}; },
       "closure parent helicity ancestries overlap"},
      // 14. The closure proof.
      {"completeness digest", kReplay,
       [](auto& p) { p.closure_proofs->completeness_digest = SemanticDigest::create(test::lowering_digest(77)); },
       "recurrence closure proof semantic completeness digest mismatch"},
      {"candidate destination", kReplay,
       [](auto& p) {
         // Destination 5 does not exist, as the program has only row 0. Without the reseal that
         // follows, validation would stop at the digest mismatch shown by the case before and
         // never look at the reference.
         p.closure_proofs->contributions[0].target_destination = 5;
         reseal_completeness(p);
       },
       "closure proof contribution 0 references absent destination 5"},
      {"candidate target", kReplay,
       [](auto& p) {
         // The destination index stays valid while the helicity is removed, so the candidate names
         // an existing destination but disagrees with its target of sector 0 and helicity 0.
         p.closure_proofs->contributions[0].target_helicity.reset();
         reseal_completeness(p);
       },
       "closure proof contribution 0 target does not match destination 0"},
      {"candidate parent", kReplay,
       [](auto& p) {
         // Only the second runtime parent is replaced. Currents run from 0 to 3, so id 9 is absent
         // and is named in the message.
         p.closure_proofs->contributions[0].runtime_parent_ids[1] = 9;
         reseal_completeness(p);
       },
       "closure proof contribution 0 references absent runtime parent current 9"},
      {"group with a direct row", kReplay,
       [](auto& p) {
         // Direct row ids belong to a later lowering stage. A proof attached to a program must
         // leave the field empty, and even 0, which would be a plausible row number, is refused.
         p.closure_proofs->groups[0].direct_row = 0;
         reseal_completeness(p);
       },
       "program closure proof group 0 must not contain a lowered direct row ID"},
      {"group of an absent term", kReplay,
       [](auto& p) {
         // The single closure term has index 0, so a group pointing to term 5 has nothing to
         // prove. The index must be checked before the term's factor or parents can be compared.
         p.closure_proofs->groups[0].runtime_term = 5;
         reseal_completeness(p);
       },
       "closure proof group 0 references absent runtime closure term 5"},
      {"group factor", kReplay,
       [](auto& p) {
         // The runtime term is edited and the proof left alone, so no reseal is needed: the digest
         // is taken over the proof tables only. The group still holds the factor from sealing time
         // and disagrees with the new value 2.
         p.closure_terms[0].factor = lowering_exact(2);
       },
       "closure proof group 0 factor does not match runtime closure term 0"},
      {"group describing another closure", kReplay,
       [](auto& p) {
         // Both parent lists are swapped from (3, 2) to (2, 3), so they agree with each other and
         // name existing currents. The remaining disagreement is with the parent order of the
         // runtime term, which shows that order counts.
         p.closure_proofs->contributions[0].runtime_parent_ids = {2, 3};
         p.closure_proofs->contributions[0].builder_parent_ids = {2, 3};
         reseal_completeness(p);
       },
       "closure proof group 0 does not describe runtime closure term 0"},
      {"term without group, reported last", kReplay, [](auto& p) { p.closure_proofs.reset(); },
       "runtime closure term 0 has no closure proof group"},
  };
  // Each case starts from a newly built program, so an edit cannot leak into the next row.
  for (const ProgramMutation& mutation : mutations) {
    SCOPED_TRACE(mutation.name);
    RecurrenceProgram program = validation_program(mutation.strategy);
    mutation.change(program);
    // The copy is taken after the mutation and before validation. Comparing against it shows that
    // a failing validate() leaves the currents and closure terms as it found them, without
    // repairing or reordering rows.
    const RecurrenceProgram before = program;
    EXPECT_EQ(outcome_of([&] { program.validate(); }), test::invalid_argument(mutation.message));
    EXPECT_TRUE(program.currents == before.currents && program.closure_terms == before.closure_terms);
  }
}

// Repeats two replay-map checks on a generated program with more sources than the three-leg one,
// so the expected length must come from the program and cannot be a fixed 3.
TEST(RecurrenceProgramValidation, ReplayOverFourSources) {
  // The largest support slot is 3: every permutation has four entries.
  RecurrenceProgram program = test::gluon_lowering_case(4, kReplay).program;
  // The length is right and the entries are in range, but 3 occurs twice and 2 is missing, so only
  // the permutation check can catch it.
  program.replay_targets[0].source_permutation = {0, 1, 3, 3};
  EXPECT_EQ(outcome_of([&] { program.validate(); }),
            test::invalid_argument("recurrence replay target 0 source mapping is not a permutation"));
  // The valid mapping is restored before the signs are broken, leaving a single fault. Only +1 and
  // -1 are signs, and the 2 in the last place is refused although the length fits.
  program.replay_targets[0].source_permutation = {0, 1, 2, 3};
  program.replay_targets[0].momentum_signs = {1, -1, 1, 2};
  EXPECT_EQ(outcome_of([&] { program.validate(); }),
            test::invalid_argument("recurrence replay target 0 has an invalid momentum-sign mapping"));
}

// Shows that the expected start of a range is the running sum of the earlier counts, and that the
// closure proof is required only when there are closure terms to prove.
TEST(RecurrenceProgramValidation, PackedRangesAndProofs) {
  // Contributions packed (0, 2), (2, 1): current 3 takes two rows, current 4 one.
  {
    test::LoweringProgramBuilder builder;
    for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
    // The same parent pair is listed twice, giving current 3 two contribution rows. Repeated pairs
    // are allowed; the point is a fan-in larger than one, so that the next current starts at
    // offset 2.
    const std::uint32_t joined = builder.propagated({{0, 1}, {0, 1}});
    builder.propagated({{joined, 2}});
    const std::uint32_t destination = builder.destination(0);
    // Index 0 refers to the helicity row added a few statements later. The order of these builder
    // calls does not matter to the check, because validation sees only the finished tables.
    builder.program.amplitude_destinations[destination].resolved_helicity = 0;
    builder.closure({joined, 2}, destination);
    builder.resolved_helicity({{0, 0}, {1, 0}, {2, 0}}, {1, 1, 1});
    builder.program.replay_targets.push_back(
        replay_target_momentum_maps(0, 0, 0, {0, 1, 2}, {1, 1, 1}, lowering_exact(1)));
    RecurrenceProgram program = test::with_sealed_closure_proof(builder.build());
    EXPECT_EQ(outcome_of([&] { program.validate(); }), test::ok());
    // Sources use no rows and current 3 uses two, so current 4 has to start at 0 + 2 = 2. Starting
    // at 3 would skip row 2, and the gap is reported before the end of the range is examined.
    program.currents[4].contribution_start = 3;
    EXPECT_EQ(outcome_of([&] { program.validate(); }),
              test::invalid_argument("recurrence current 4 contribution range starts at 3, expected packed offset 2"));
  }
  // Without a closure proof a program without closure terms passes.
  RecurrenceProgram program = validation_program();
  // Terms, closure count and proof have to go together. A count of 1 would run past the empty
  // table, and a kept proof group would point to a term that is gone. The destination itself
  // stays, since materialized sector 0 still needs one.
  program.closure_terms.clear();
  program.amplitude_destinations[0].closure_count = 0;
  program.closure_proofs.reset();
  EXPECT_EQ(outcome_of([&] { program.validate(); }), test::ok());
}

// Covers both ends of construction: on success the tables arrive unchanged and no optional
// certificate appears by itself, and on failure the memory passed in is freed.
TEST(RecurrenceProgramValidation, CreateTakesTheTablesOrReleasesThem) {
  // The parameter is taken by value. Passing an lvalue therefore copies and leaves the original
  // for comparison, while passing with std::move hands over the buffers.
  const auto create = [](RecurrenceProgram tables) { return test::created_program(std::move(tables)); };
  const RecurrenceProgram valid = validation_program();
  const RecurrenceProgram created = create(valid);
  EXPECT_EQ(created.currents, valid.currents);
  EXPECT_EQ(created.closure_terms, valid.closure_terms);
  EXPECT_FALSE(created.color_projection_certificate.has_value());
  EXPECT_FALSE(created.closure_target_domain_certificate.has_value());
  ASSERT_TRUE(created.closure_proofs.has_value());
  EXPECT_EQ(created.closure_proofs->groups, valid.closure_proofs->groups);

  // The fault is put in the last contribution, so the rows before it have been accepted by the
  // time the error is raised. The program is built valid and broken afterwards, because the
  // generator would refuse it.
  const auto failing = [] {
    RecurrenceProgram tables = test::gluon_lowering_case(6, kContracted).program;
    tables.contributions.back().factor = lowering_exact(0);
    return tables;
  };
  (void)outcome_of([&] { (void)create(failing()); });  // makes what is made once
  // The baseline is read after one complete failing run, so allocations that happen only the first
  // time are already included and do not look like a leak.
  const std::int64_t before = test::heap_live_bytes();
  RecurrenceProgram tables = failing();
  // Confirms that the meter sees the tables at all. Without this, the closing equality could hold
  // even if the meter counted nothing.
  EXPECT_GT(test::heap_live_bytes(), before);
  // The move matters: the buffers then belong to the parameter and are destroyed while the error
  // unwinds. With a copy, the local variable would still hold its memory and the count would stay
  // above the baseline.
  EXPECT_EQ(outcome_of([&] { (void)create(std::move(tables)); }),
            test::invalid_argument(fmt::format("recurrence contribution {} has zero exact factor",
                                               failing().contributions.size() - 1)));
  // The tables went with the error (the message's own program is gone too).
  EXPECT_EQ(test::heap_live_bytes(), before);
}

}  // namespace
}  // namespace trindle
