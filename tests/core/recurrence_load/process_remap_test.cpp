/*
 * Checks remaps that relabel a recurrence plan's sources, flows, templates and executors, first on
 * their own and then applied to a plan. The validation tests break an identity remap one rule at a
 * time and compare the exact refusal. The application tests size an identity remap from a tiny
 * plan, edit it and move the plan in, so whatever a comparison needs from the old plan is read
 * before the move.
 */
#include "engine/recurrence/load/process_remap.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_binding_writer.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The identity remap over the domains of a tiny three-leg plan.
RecurrenceProcessRemap tiny_identity_remap(const DirectRecurrencePlan& plan) {
  // The domain sizes are positional and come from the plan itself, so an unedited remap agrees
  // with the plan's counts.
  return test::identity_process_remap(plan.external_source_count(),
                                      static_cast<std::uint32_t>(plan.replay_targets().size()),
                                      plan.physical_lc_sectors(), plan.state_template_count(),
                                      plan.source_template_count(), plan.direct_executor_count(),
                                      plan.parameter_value_count());
}

TEST(ProcessReadyRemap, RefusesMalformedRemapsWithTheFirstFailingRule) {
  struct RemapCase {
    std::string name;
    std::function<void(RecurrenceProcessRemap&)> edit;
    Outcome outcome;
  };
  // Replaces the whole state-template bijection. Its domain size 3 matches the base remap in the
  // loop below, so only the listed pairs decide the outcome.
  const auto pairs = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> changes) {
    return [changes](RecurrenceProcessRemap& r) { r.state_templates = {3, changes}; };
  };
  // Sparse pairs read (from, to), and omitted values stand for themselves. {0, 1} alone sends both
  // 0 and 1 to 1 and nothing to 0, so it is no bijection; adding {1, 0} closes the swap. The other
  // pair cases break the form: sources must ascend, no value may map to itself, no target may
  // repeat, and in a domain of 3 the value 3 is outside.
  const std::vector<RemapCase> cases = {
      {"identity", [](RecurrenceProcessRemap&) {}, ok()},
      {"short digest", [](RecurrenceProcessRemap& r) { r.bijection_digest.pop_back(); },
       integrity("recurrence SHA-256 has an invalid encoded length")},
      {"repeated slot", [](RecurrenceProcessRemap& r) { r.source_slots = {1, 1}; },
       integrity("process-ready recurrence source slots repeats an index")},
      {"slot outside", [](RecurrenceProcessRemap& r) { r.source_slots = {0, 2}; },
       integrity("process-ready recurrence source slots is not a permutation")},
      {"public flows", [](RecurrenceProcessRemap& r) { r.public_flow_ids = {1}; },
       integrity("process-ready recurrence public flows is not a permutation")},
      {"zero sign", [](RecurrenceProcessRemap& r) { r.source_momentum_signs[1] = 0; },
       integrity("process-ready recurrence source-state remap is malformed")},
      {"sign two", [](RecurrenceProcessRemap& r) { r.source_helicity_signs[0] = 2; },
       integrity("process-ready recurrence source-state remap is malformed")},
      {"first offset one", [](RecurrenceProcessRemap& r) { r.source_state_offsets[0] = 1; },
       integrity("process-ready recurrence source-state remap is malformed")},
      {"state slice", [](RecurrenceProcessRemap& r) { r.source_state_indices[1] = 1; },
       integrity("process-ready recurrence source states is not a permutation")},
      {"single pair", pairs({{0, 1}}), integrity("process-ready sparse recurrence changes do not form a bijection")},
      {"swap", pairs({{0, 1}, {1, 0}}), ok()},
      {"descending", pairs({{1, 0}, {0, 1}}), integrity("process-ready sparse recurrence bijection is malformed")},
      {"fixed point", pairs({{2, 2}}), integrity("process-ready sparse recurrence bijection is malformed")},
      {"repeated target", pairs({{0, 1}, {2, 1}}), integrity("process-ready sparse recurrence bijection is malformed")},
      {"outside domain", pairs({{0, 3}, {3, 0}}), integrity("process-ready sparse recurrence bijection is malformed")},
  };
  for (const RemapCase& c : cases) {
    // A fresh remap for each case keeps edits from adding up. With two sources, {1, 1} repeats a
    // slot and {0, 2} leaves the range.
    RecurrenceProcessRemap remap = test::identity_process_remap(2, 1, 1, 3, 1, 4, 0);
    c.edit(remap);
    EXPECT_EQ(outcome_of([&] { check_process_ready_remap(remap); }), c.outcome) << c.name;
  }
}

TEST(ProcessReadyRemap, SparseBijectionMapsNamedValuesAndKeepsTheRest) {
  // The domain is 0 to 4: 1 and 3 trade places, 4 has no pair and stays put, and 5 is the first
  // value refused.
  const RecurrenceSparseBijection bijection{5, {{1, 3}, {3, 1}}};
  EXPECT_EQ(apply_sparse_bijection(bijection, 1), 3u);
  EXPECT_EQ(apply_sparse_bijection(bijection, 3), 1u);
  EXPECT_EQ(apply_sparse_bijection(bijection, 4), 4u);
  EXPECT_EQ(outcome_of([&] { apply_sparse_bijection(bijection, 5); }),
            integrity("recurrence process remap input is outside its domain"));
}

TEST(ProcessRemapApply, IdentityReturnsThePlanWithoutRebuildingIt) {
  for (const RecurrenceStrategy strategy : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion}) {
    DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(strategy));
    const RecurrenceProcessRemap remap = tiny_identity_remap(plan);
    // Taken before the plan is moved. The same row address afterwards shows that the rows were
    // handed on and not copied, which equal contents could not show.
    const DirectCurrentRow* currents = plan.currents().data();
    const Sha256Digest digest = plan.runtime_layout_digest();
    const DirectRecurrencePlan same = apply_process_remap(std::move(plan), remap);
    EXPECT_EQ(same.currents().data(), currents);
    EXPECT_EQ(same.runtime_layout_digest(), digest);
  }
}

TEST(ProcessRemapApply, RefusesDomainsAndSharingOutsideTopologyReplay) {
  const auto remap_outcome = [](RecurrenceStrategy strategy, std::uint32_t parameters,
                                const std::function<void(RecurrenceProcessRemap&)>& edit) {
    DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts(strategy);
    parts.parameter_value_count = parameters;
    DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
    RecurrenceProcessRemap remap = tiny_identity_remap(plan);
    edit(remap);
    return outcome_of([&] { apply_process_remap(std::move(plan), remap); });
  };
  const auto swap_sources = [](RecurrenceProcessRemap& r) { r.source_slots = {1, 0, 2}; };
  EXPECT_EQ(remap_outcome(RecurrenceStrategy::AllFlowUnion, 0, swap_sources),
            test::compatibility("cross-process recurrence sharing currently supports topology-replay schedules only"));
  // With two parameters the swap is a well-formed bijection of the right size, so the refusal is
  // about reordering and not about a malformed map.
  EXPECT_EQ(remap_outcome(RecurrenceStrategy::TopologyReplay, 2,
                          [](RecurrenceProcessRemap& r) { r.parameter_slots.changes = {{0, 1}, {1, 0}}; }),
            test::compatibility("cross-process recurrence sharing does not support prepared-parameter reordering"));
  // {0, 1} moves nothing, so a count check is all it can trip. Topology replay refuses it, while
  // all-flow union accepts the same edit.
  const auto two_flows = [](RecurrenceProcessRemap& r) { r.public_flow_ids = {0, 1}; };
  EXPECT_EQ(remap_outcome(RecurrenceStrategy::TopologyReplay, 0, two_flows),
            integrity("recurrence process remap domain counts disagree with the root schedule"));
  EXPECT_EQ(remap_outcome(RecurrenceStrategy::AllFlowUnion, 0, two_flows), ok());
  // The executors still map to themselves here, yet the remap is refused: counts are compared even
  // when nothing would move.
  EXPECT_EQ(remap_outcome(RecurrenceStrategy::TopologyReplay, 0,
                          [](RecurrenceProcessRemap& r) { r.direct_executors.count += 1; }),
            integrity("recurrence process remap domain counts disagree with the root schedule"));
}

TEST(ProcessRemapApply, SwappedSourcesRelabelSlotsReplaysAndHelicities) {
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  ASSERT_EQ(std::vector<std::int32_t>(plan.public_helicities().begin(), plan.public_helicities().end()),
            (std::vector<std::int32_t>{1, -1, 1}));
  RecurrenceProcessRemap remap = tiny_identity_remap(plan);
  // Entry i is the new slot of source i. The helicity signs are indexed by the old position, so
  // the -1 belongs to the source moving from 1 to 0.
  remap.source_slots = {1, 0, 2};
  remap.source_momentum_signs = {1, -1, 1};
  remap.source_helicity_signs = {1, -1, 1};
  const DirectRecurrencePlan remapped = apply_process_remap(std::move(plan), remap);
  // Value 1 at position 0 moves to 1 unchanged; -1 at position 1 moves to 0 negated.
  EXPECT_EQ(std::vector<std::int32_t>(remapped.public_helicities().begin(), remapped.public_helicities().end()),
            (std::vector<std::int32_t>{1, 1, 1}));
  EXPECT_EQ(remapped.sources()[0].external_slot, 1u);
  EXPECT_EQ(remapped.sources()[1].external_slot, 0u);
  EXPECT_EQ(std::vector<std::uint32_t>(remapped.source_permutations().begin(), remapped.source_permutations().end()),
            (std::vector<std::uint32_t>{1, 0, 2}));
  // The momentum sign stays at entry 1 although that source now has slot 0, unlike the helicities,
  // which moved.
  EXPECT_EQ(std::vector<std::int32_t>(remapped.replay_momentum_signs().begin(), remapped.replay_momentum_signs().end()),
            (std::vector<std::int32_t>{1, -1, 1}));
  const auto assignments = remapped.source_state_assignments();
  // The assignments come out in slot order 0, 1, 2 in spite of the swap.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(assignments[i].source_slot, i);
}

}  // namespace
}  // namespace trindle
