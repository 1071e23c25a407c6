/*
 * Runs the closure phase on constructions built from generated inputs and checks the closures it
 * files, its counters, its error texts and the lane compaction that follows. The order is fixed:
 * prepare, source phase and structure, then the stages that build the currents, then the closure
 * phase, which pairs anchor and complement currents for each sector of a lane. Helicity-flip
 * replay can thin out the result, and liveness drops contributions that no remaining closure
 * needs. Several tests change prepared data in place between runs, so later steps depend on what
 * earlier ones changed or restored. The last test checks the sector-owner helpers on hand-made
 * sectors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/closure_destinations.hpp"
#include "recurrence/construct/closure_phase.hpp"
#include "recurrence/construct/construction_telemetry.hpp"
#include "recurrence/construct/helicity_flip_replay.hpp"
#include "recurrence/construct/lane_liveness.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/construct/runtime_helicity_sources.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "support/construction_driver.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

// Resolved spins go with the layouts whose closures carry a state for each source, topology replay
// and contracted colour. The all-flow-union test uses the unresolved options.
constexpr test::ModelOptions kResolved{.prepared_closures = true, .resolved_spins = true};
constexpr test::ModelOptions kUnresolved{.prepared_closures = true};

// Stops before the stages. A caller must still use run_stages or run_lanes, because until then the
// currents that the closure phase pairs have not been built.
test::PreparedConstruction staged(RecurrenceBuilderInput input, test::ModelOptions options) {
  test::PreparedConstruction c = test::prepare_construction(std::move(input), options);
  test::run_source_phase_and_structure(c);
  return c;
}

// Closures that differ only in template, flow or parents fall together in the set. A sector
// without closures has no entry, so the size of the result is the number of realized sectors.
std::map<std::uint32_t, std::set<SourceStateAssignment>> assignments_by_sector(const PendingClosureMap& closures) {
  std::map<std::uint32_t, std::set<SourceStateAssignment>> out;
  for (const auto& [key, closure] : closures) out[key.sector].insert(key.source_state_assignment);
  return out;
}

// Recounts the entries directly, as an independent check on the running counter that compaction
// updates.
std::uint64_t resident_in_table(const test::PreparedConstruction& c) {
  std::uint64_t total = 0;
  for (const PendingCurrent& current : c.state.currents) total += current.contributions.size();
  return total;
}

// Searches every group, since the groups are keyed by input states and not by template. The
// reference points into the construction, so it holds only while its group is not resized.
const PreparedClosure& prepared_closure(const test::PreparedConstruction& c, std::uint32_t template_id) {
  for (const auto& [states, group] : c.closures.groups) {
    for (const PreparedClosure& e : group) {
      if (e.template_closure.id == template_id) return e;
    }
  }
  throw std::runtime_error("no such closure");
}

// The key with its all-flow-union spin left open.
RecurrenceKey with_open_spin(const RecurrenceKey& key) {
  // The key is rebuilt through create with each part passed on unchanged except the ancestry. The
  // smallest int32 stands for an open spin.
  return RecurrenceKey::create(key.context_digest(), key.is_composite(), key.current_state_template(), key.color_state(),
                               {key.support_source_slots().begin(), key.support_source_slots().end()},
                               {key.momentum_terms().begin(), key.momentum_terms().end()},
                               HelicityAncestry::all_flow_union(std::numeric_limits<std::int32_t>::min()),
                               {key.flavour_flow().begin(), key.flavour_flow().end()}, key.quantum_number_flow(),
                               {key.coupling_orders().begin(), key.coupling_orders().end()}, key.source_binding(),
                               key.template_tag());
}

std::uint64_t slot(const ConstructionTelemetry& t, ConstructionTelemetrySlot s) { return t[s]; }

TEST(ClosurePhase, GluonTopologyReplayFlipReplayAndLiveness) {
  // The kept number is half of the assignments with at least two signs of each kind. For n = 4
  // there are 6 of them, for n = 5 there are 10 + 10 = 20, and for n = 6 there are 15 + 20 + 15 =
  // 50, which gives 3, 10 and 25.
  const std::map<std::uint32_t, std::size_t> representatives{{4, 3}, {5, 10}, {6, 25}};
  for (const auto& [n, expected] : representatives) {
    SCOPED_TRACE(n);
    test::PreparedConstruction c = staged(test::gluon_builder_input(n, RecurrenceStrategy::TopologyReplay), kResolved);
    ASSERT_GT(c.lanes.size(), 1u);
    const std::vector<test::LaneRun> runs = test::run_lanes(c);
    const std::uint32_t anchor = global_flip_anchor(c.replay_targets, n);
    // Read after the lanes have been built and before the loop compacts the first one, so the
    // later drop is due to compaction alone.
    const std::uint64_t resident_before = c.state.resident_contributions.value();
    for (std::size_t lane = 0; lane < runs.size(); ++lane) {
      const ClosurePhaseResult& result = runs[lane].closures;
      EXPECT_EQ(result.visited_sectors, c.lanes[lane]);
      for (const std::uint32_t s : c.lanes[lane]) EXPECT_EQ(result.sector_owners.at(s), s);
      // Every helicity assignment closes, and without proofs every one stays.
      const PendingClosureMap all = build_global_helicity_flip_replay(RecurrenceStrategy::TopologyReplay, *c.process,
                                                                      c.replay_targets, result.closures, false, false);
      EXPECT_EQ(all, result.closures);
      // With n sources of two helicities each, a sector has 2^n assignments: 16, 32 and 64 for the
      // three sizes.
      for (const auto& [sector, assignments] : assignments_by_sector(all)) EXPECT_EQ(assignments.size(), 1u << n);

      // With both switches on the replay keeps one representative of each flip pair and leaves out
      // assignments with fewer than two signs of either kind.
      const PendingClosureMap reduced = build_global_helicity_flip_replay(
          RecurrenceStrategy::TopologyReplay, *c.process, c.replay_targets, result.closures, true, true);
      const auto kept = assignments_by_sector(reduced);
      // Thinning must not lose a whole sector.
      EXPECT_EQ(kept.size(), c.lanes[lane].size());
      for (const auto& [sector, assignments] : kept) {
        EXPECT_EQ(assignments.size(), expected);
        for (const SourceStateAssignment& a : assignments) {
          const std::vector<std::int32_t> h = resolve_helicity_source_states(*c.process, a);
          std::size_t minus = 0;
          for (std::size_t i = 0; i < h.size(); ++i) {
            // The state of an initial leg is negated before counting, so +1 on an initial leg
            // counts as a minus and the signs of both kinds of leg can be added up.
            minus += (c.process->input.external_legs[i].is_initial != 0 ? -h[i] : h[i]) < 0;
          }
          EXPECT_GE(minus, 2u);
          // At most n - 2 minus signs means at least two plus signs, the mirror of the line above.
          EXPECT_LE(minus, n - 2);
          // The anchor's sign is what picks one member of a flip pair. It is read from the state
          // as stored, without the negation used for counting.
          EXPECT_LT(h[anchor], 0);
        }
      }
      // Each lane is compacted against its own thinned closures and within its own domain, while
      // the shared counter runs on from lane to lane.
      compact_lane_liveness(c.state.currents, runs[lane].domain, reduced, c.state.resident_contributions);
    }
    // Dropping half the helicities leaves currents that feed nothing; the count follows exactly.
    EXPECT_LT(c.state.resident_contributions.value(), resident_before);
    EXPECT_EQ(c.state.resident_contributions.value(), resident_in_table(c));
  }
}

TEST(ClosurePhase, LaneLiveness) {
  test::PreparedConstruction c = staged(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay), kResolved);
  const std::vector<test::LaneRun> runs = test::run_lanes(c);
  ASSERT_EQ(runs.size(), 2u);
  const ConstructionLaneDomain& first = runs[0].domain;
  const ConstructionLaneDomain& second = runs[1].domain;
  // The lanes' ranges are half-open and adjoin, so an id just below one lane belongs to its
  // neighbour.
  EXPECT_EQ(first.lane_end, second.lane_start);

  // The second lane's closures seen from the first lane's domain, and a contribution of the
  // second lane that reaches into the first.
  EXPECT_EQ(outcome_of([&] {
              compact_lane_liveness(c.state.currents, first, runs[1].closures.closures, c.state.resident_contributions);
            }),
            test::invalid_argument("recurrence lane closure references another construction lane"));
  const std::uint32_t parent = runs[1].closures.closures.begin()->first.parents[0];
  // The parent must lie in the second lane itself. If it were a shared source current, the forged
  // contribution below would not belong to that lane.
  ASSERT_GE(parent, second.lane_start);
  {
    // The forged entry goes into a second construction so that `c` stays usable for the checks
    // that follow. Both are built from the same input, so the id `parent` can be used in either.
    test::PreparedConstruction copy = staged(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay), kResolved);
    const std::vector<test::LaneRun> again = test::run_lanes(copy);
    std::map<ContributionKey, ExactComplexRational>& contributions = copy.state.currents[parent].contributions;
    ASSERT_FALSE(contributions.empty());
    ContributionKey foreign = contributions.begin()->first;
    // The copied key now names the first current of the other lane as a parent. It is added beside
    // the original entry, which stays valid.
    foreign.first[0] = static_cast<std::uint32_t>(first.lane_start);
    contributions.emplace(foreign, contributions.begin()->second);
    EXPECT_EQ(outcome_of([&] {
                compact_lane_liveness(copy.state.currents, again[1].domain, again[1].closures.closures,
                                      copy.state.resident_contributions);
              }),
              test::invalid_argument("recurrence lane contribution references another construction lane"));
  }

  // A zero-factor contribution of a live current goes; the others stay.
  std::map<ContributionKey, ExactComplexRational>& contributions = c.state.currents[parent].contributions;
  const std::size_t before = contributions.size();
  // The current is a parent of one of the closures passed in below, so it stays live and loses
  // exactly this one entry.
  contributions.begin()->second = ExactComplexRational{};
  const std::uint64_t resident = c.state.resident_contributions.value();
  compact_lane_liveness(c.state.currents, second, runs[1].closures.closures, c.state.resident_contributions);
  EXPECT_EQ(contributions.size(), before - 1);
  EXPECT_EQ(c.state.resident_contributions.value(), resident_in_table(c));
  EXPECT_LT(c.state.resident_contributions.value(), resident);

  // Closures of zero factor keep nothing of the lane alive.
  PendingClosureMap zero = runs[0].closures.closures;
  // Just the sums are cleared and the terms stay in place, which shows that liveness goes by the
  // summed factor and not by whether a closure has terms.
  for (auto& [key, closure] : zero) closure.sum = ExactComplexRational{};
  compact_lane_liveness(c.state.currents, first, zero, c.state.resident_contributions);
  for (std::uint64_t id = first.lane_start; id < first.lane_end; ++id) EXPECT_TRUE(c.state.currents[id].contributions.empty());
  EXPECT_EQ(c.state.resident_contributions.value(), resident_in_table(c));

  // An empty lane compacts nothing; a domain beyond the table is refused.
  const ConstructionLaneDomain empty{first.shared_end, second.lane_end, second.lane_end};
  compact_lane_liveness(c.state.currents, empty, {}, c.state.resident_contributions);
  // The end lies one past the size of the table. It must be refused before any current is indexed.
  const ConstructionLaneDomain beyond{first.shared_end, first.lane_start, c.state.currents.size() + 1};
  EXPECT_EQ(outcome_of([&] { compact_lane_liveness(c.state.currents, beyond, {}, c.state.resident_contributions); }),
            test::invalid_argument("recurrence lane contribution compaction has an invalid domain"));
}

TEST(ClosurePhase, CandidatesOfEqualTemplates) {
  test::PreparedConstruction c =
      staged(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay, 1), kResolved);
  ASSERT_EQ(c.lanes.size(), 1u);
  const std::vector<StageConstructionDiagnostics> stages = test::run_stages(c);
  const ClosurePhaseResult result = test::run_closure_phase(c, {.stages = stages});
  // One closure for each of the 2^4 = 16 helicity assignments of four gluons.
  ASSERT_EQ(result.closures.size(), 16u);
  for (const auto& [key, closure] : result.closures) {
    ASSERT_EQ(closure.terms.size(), 1u);
    const ClosureCandidate& candidate = closure.terms[0];
    // Both parents are gluons: the complement comes first, the anchor (a source) second.
    EXPECT_TRUE(c.state.currents[candidate.state_parents[0]].key.is_composite());
    EXPECT_FALSE(c.state.currents[candidate.state_parents[1]].key.is_composite());
    // The key lists the parents in evaluator order and the candidate lists them in the order of
    // the closure's inputs. The permutation links the two, so with (1, 0) the key's first parent
    // is the candidate's second.
    EXPECT_EQ(key.parents[0], candidate.state_parents[candidate.evaluator_permutation[0]]);
    EXPECT_EQ(key.parents[1], candidate.state_parents[candidate.evaluator_permutation[1]]);
    EXPECT_EQ(key.source_state_assignment.size(), 4u);
    const PreparedClosure& e = prepared_closure(c, key.closure_template_id);
    EXPECT_EQ(candidate.closure_semantic_digest, e.closure_semantic_digest);
    // The term id is the start of the contraction's witness block plus the ordinal within that
    // block, so it is not the bare ordinal.
    EXPECT_EQ(candidate.witness_term_id, e.color_contraction.witness_start + e.lc_witnesses[0].row.ordinal);
    EXPECT_TRUE(candidate.pairing_rules.empty());
    EXPECT_FALSE(candidate.three_line.has_value());
    EXPECT_FALSE(candidate.reflection.has_value());
    EXPECT_TRUE(key.quantum_flow.has_value());
  }

  // A second witness of opposite factor: every closure holds two candidates summing to zero.
  PreparedClosure& gg = c.closures.groups.at({1, 1}).at(0);
  LCColorTransitionWitness opposite = gg.lc_witnesses.at(0);
  opposite.witness.exact_factor = ExactComplexRational::checked_neg(opposite.witness.exact_factor);
  gg.lc_witnesses.push_back(opposite);
  const ClosurePhaseResult twice = test::run_closure_phase(c, {.stages = stages});
  ASSERT_EQ(twice.closures.size(), 16u);
  for (const auto& [key, closure] : twice.closures) {
    // Opposite factors cancel in the sum, yet the phase still files all 16 closures; it does not
    // drop those that sum to zero.
    EXPECT_EQ(closure.terms.size(), 2u);
    EXPECT_TRUE(closure.sum.is_zero());
  }
  gg.lc_witnesses.pop_back();

  // A flow without input states and spins applies to every pair, its key without a quantum flow.
  const std::vector<ClosureQuantumFlow> flows = gg.eligible_flows;
  // Starts as a copy of the first eligible flow, so what is not reset here keeps its prepared
  // value.
  ClosureQuantumFlow any = flows.at(0);
  any.quantum_flow.reset();
  any.quantum_input_states.reset();
  any.quantum_input_spins.reset();
  gg.eligible_flows = {any};
  const ClosurePhaseResult flowless = test::run_closure_phase(c, {.stages = stages});
  EXPECT_EQ(flowless.closures.size(), 16u);
  for (const auto& [key, closure] : flowless.closures) EXPECT_FALSE(key.quantum_flow.has_value());

  // A witness reads both parents' colour states.
  c.state.color_states = DynamicLcColorStateInterner();
  EXPECT_EQ(outcome_of([&] { (void)test::run_closure_phase(c, {.stages = stages}); }),
            test::invalid_argument("closure left color state disappeared"));

  // Without witnesses a pair closes nothing and its colour states are never read.
  test::PreparedConstruction u =
      staged(test::gluon_builder_input(4, RecurrenceStrategy::ContractedColorUnion), kResolved);
  (void)test::run_stages(u);
  for (auto& [states, group] : u.closures.groups) {
    for (PreparedClosure& e : group) e.lc_witnesses.clear();
  }
  // The emptied interner would raise the error seen above on any colour lookup, so a quiet run
  // proves that none took place. An empty result is accepted here and no unrealized sector is
  // reported.
  u.state.color_states = DynamicLcColorStateInterner();
  EXPECT_TRUE(test::run_closure_phase(u).closures.empty());
}

TEST(ClosurePhase, SearchTelemetryDiagnosticsAndLaneVisibility) {
  test::PreparedConstruction c = staged(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay), kResolved);
  const std::vector<test::LaneRun> runs = test::run_lanes(c);
  ASSERT_EQ(runs.size(), 2u);

  // Two support lookups per sector, the theoretical count from the two lists.
  const ConstructionTelemetry before = c.telemetry;
  const ClosurePhaseResult again = test::run_closure_phase(c, {.lane = 1, .domain = runs[1].domain});
  // The phase reads the finished currents without using them up, so a second run over the same
  // lane gives the same closures.
  EXPECT_EQ(again.closures, runs[1].closures.closures);
  const ConstructionTelemetry& after = c.telemetry;
  EXPECT_EQ(slot(after, ConstructionTelemetrySlot::ClosureSupportLookupCount) -
                slot(before, ConstructionTelemetrySlot::ClosureSupportLookupCount),
            2u);
  EXPECT_EQ(slot(after, ConstructionTelemetrySlot::ClosureGroupCount) - slot(before, ConstructionTelemetrySlot::ClosureGroupCount),
            again.closures.size());
  // Equal to the number of closures because each holds a single term. With two witnesses for one
  // contraction the two counters would differ.
  EXPECT_EQ(slot(after, ConstructionTelemetrySlot::ClosureProofContributionCount) -
                slot(before, ConstructionTelemetrySlot::ClosureProofContributionCount),
            again.closures.size());
  // The theoretical count covers the pairs that the two lists could form, an upper bound for the
  // candidates that were really tried.
  EXPECT_GE(slot(after, ConstructionTelemetrySlot::ClosureCandidateTheoreticalCount) -
                slot(before, ConstructionTelemetrySlot::ClosureCandidateTheoreticalCount),
            slot(after, ConstructionTelemetrySlot::ClosureCandidateCount) -
                slot(before, ConstructionTelemetrySlot::ClosureCandidateCount));
  // Two anchors (one per helicity) and sixteen complements each close their colour once; half
  // the results (the sector's reflected word) realize no sector.
  EXPECT_EQ(slot(after, ConstructionTelemetrySlot::ClosureColorAttemptCount) -
                slot(before, ConstructionTelemetrySlot::ClosureColorAttemptCount),
            32u);
  // With telemetry off no counter moves.
  const ConstructionTelemetry frozen = c.telemetry;
  (void)test::run_closure_phase(c, {.telemetry = false, .lane = 1, .domain = runs[1].domain});
  EXPECT_EQ(c.telemetry, frozen);

  // Seen from a lane that built nothing, only the shared source currents are visible.
  const ConstructionLaneDomain none{runs[1].domain.shared_end, runs[1].domain.lane_end, runs[1].domain.lane_end};
  const Outcome foreign = outcome_of([&] { (void)test::run_closure_phase(c, {.lane = 1, .domain = none}); });
  // Four sources with two helicities give the eight currents of support size 1, and two of these
  // are the anchors. Composites are hidden, so there is no complement.
  EXPECT_NE(foreign.message.find("(anchors=2, complement_currents=0, state_matched_attempts=0, "
                                 "currents_by_support_size={\"1\":8}, "),
            std::string::npos)
      << foreign.message;

  // No anchor: the sector's closure slot has no source current. The diagnostics are compact JSON.
  const std::uint32_t sector = *c.lanes[1].begin();
  // The four sources use slots 0 to 3, so no current has slot 9. The change stays in place for the
  // rest of the test.
  c.sectors.sectors.at(sector).closure_source_slots = {9};
  const Outcome no_anchor = outcome_of([&] { (void)test::run_closure_phase(c, {.lane = 1, .domain = runs[1].domain}); });
  // Searching backwards from position 0 and expecting 0 is a test for a prefix. The prefix ends
  // before the number of complements, which is left open.
  EXPECT_EQ(no_anchor.message.rfind(fmt::format("recurrence builder found no exact closure for physical LC sector {} "
                                                "(anchors=0, complement_currents=",
                                                sector),
                                    0),
            0u)
      << no_anchor.message;
  // With the lane's real domain the composites are visible again, so the size-1 entry is followed
  // by one for size 2, in contrast to the case before.
  EXPECT_NE(no_anchor.message.find("state_matched_attempts=0, currents_by_support_size={\"1\":8,\"2\":"),
            std::string::npos);
  // No stages were handed to the run, which is why their diagnostics are an empty list.
  EXPECT_NE(no_anchor.message.find("stage_diagnostics=[], expected_color_components=[{\"kind\":2,\"source_slots\":["),
            std::string::npos);
  // Without an anchor no pair is formed, so no colour attempt can be listed.
  EXPECT_NE(no_anchor.message.find("closure_color_attempts=[], support_signatures=[{\"current_state_template\":"),
            std::string::npos);

  // A lane without sectors: an empty map, owners and domain over nothing.
  c.lanes[1].clear();
  const ClosurePhaseResult empty = test::run_closure_phase(c, {.lane = 1, .domain = runs[1].domain});
  EXPECT_TRUE(empty.closures.empty());
  EXPECT_TRUE(empty.visited_sectors.empty());
  EXPECT_TRUE(empty.sector_owners.empty());
}

TEST(ClosurePhase, AllFlowUnionRouting) {
  for (const bool common_anchor : {false, true}) {
    SCOPED_TRACE(common_anchor);
    test::PreparedConstruction c =
        staged(test::gluon_builder_input(5, RecurrenceStrategy::AllFlowUnion, std::nullopt, common_anchor), kUnresolved);
    const std::vector<StageConstructionDiagnostics> stages = test::run_stages(c);
    const ClosurePhaseResult result = test::run_closure_phase(c, {.stages = stages});
    // Every sector is realized once, with the empty assignment, by a result equal to its word.
    const auto by_sector = assignments_by_sector(result.closures);
    EXPECT_EQ(by_sector.size(), 12u);
    for (const auto& [sector, assignments] : by_sector) {
      // The expected set has one member, the empty assignment; it is not an empty set.
      EXPECT_EQ(assignments, (std::set<SourceStateAssignment>{{}}));
    }
    // Sectors that divide the slots into anchor and complement in the same way share one bucket.
    // Two lookups are made for each distinct division, however many sectors it serves.
    std::set<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> splits;
    for (const std::uint32_t s : c.lanes[0]) {
      const PreparedClosureSector& p = c.sectors.sectors.at(s);
      splits.emplace(p.closure_source_slots, p.current_source_slots);
    }
    // This is the first closure run on the construction, so the total can be compared without a
    // difference.
    EXPECT_EQ(c.telemetry[ConstructionTelemetrySlot::ClosureSupportLookupCount], 2 * splits.size());
    if (common_anchor) {
      // One bucket of twelve sectors: anchors x complements x closures x sectors.
      ASSERT_EQ(splits.size(), 1u);
      std::uint64_t anchors = 0;
      std::uint64_t complements = 0;
      for (const PendingCurrent& current : c.state.currents) {
        const auto slots = current.key.support_source_slots();
        // An anchor is a source current on slot 0 alone. A complement spans four of the five slots
        // and begins at 1, which leaves only slots 1 to 4.
        if (!current.key.is_composite() && slots.size() == 1 && slots[0] == 0) ++anchors;
        if (slots.size() == 4 && slots[0] == 1) ++complements;
      }
      // Each combination counts, whether or not its states, spins and colours fit; the 12 is the
      // number of sectors in the bucket.
      EXPECT_EQ(c.telemetry[ConstructionTelemetrySlot::ClosureCandidateTheoreticalCount],
                anchors * complements * c.closures.closure_count * 12);
    }

    // Every current's spin left open: a source fits any input spin, a composite only its own.
    constexpr std::int32_t kOpen = std::numeric_limits<std::int32_t>::min();
    test::PreparedConstruction open = staged(
        test::gluon_builder_input(5, RecurrenceStrategy::AllFlowUnion, std::nullopt, common_anchor), kUnresolved);
    const std::vector<StageConstructionDiagnostics> open_stages = test::run_stages(open);
    // The keys are replaced after the stages have run, so the building of currents is unaffected
    // and closure routing alone meets the open spins.
    for (PendingCurrent& current : open.state.currents) current.key = with_open_spin(current.key);
    // The flows still ask for their own spins, which a composite with an open spin does not have.
    // Nothing closes, and the smallest sector, 0, is named.
    EXPECT_EQ(outcome_of([&] { (void)test::run_closure_phase(open, {.stages = open_stages}); }),
              test::invalid_argument(
                  "recurrence builder found no exact closure for physical LC sector 0 after bulk all-flow closure routing"));
    for (auto& [states, group] : open.closures.groups) {
      for (PreparedClosure& e : group) {
        // The complement is the first input and is a composite, so it needs the open value
        // exactly. The anchor is a source, so even 5 is accepted for it.
        for (ClosureQuantumFlow& flow : e.eligible_flows) flow.quantum_input_spins = std::array<std::int32_t, 2>{kOpen, 5};
      }
    }
    EXPECT_EQ(assignments_by_sector(test::run_closure_phase(open, {.stages = open_stages}).closures).size(), 12u);

    // Sectors no result realizes: the smallest is named.
    for (const std::uint32_t extra : {21u, 20u}) {
      PreparedClosureSector p = c.sectors.sectors.at(0);
      p.row.sector_id = extra;
      // The extra slot in the trace belongs to no source, so no result can equal it. The slot
      // division is still that of sector 0, so the sector is searched like the others.
      p.components = {LCColorComponent({0, 1, 2, 3, 4, extra}, LCColorComponentKind::Trace)};
      c.sectors.sectors.emplace(extra, p);
      c.lanes[0].insert(extra);
    }
    EXPECT_EQ(outcome_of([&] { (void)test::run_closure_phase(c, {.stages = stages}); }),
              test::invalid_argument(
                  "recurrence builder found no exact closure for physical LC sector 20 after bulk all-flow closure routing"));
  }
}

TEST(ClosurePhase, QuarkLinesPairingAndOpenLineOwners) {
  for (const RecurrenceStrategy layout : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::ContractedColorUnion}) {
    SCOPED_TRACE(static_cast<int>(layout));
    test::PreparedConstruction c = staged(test::quark_gluon_builder_input(2, layout), kResolved);
    ASSERT_EQ(c.lanes.size(), 1u);
    const std::vector<StageConstructionDiagnostics> stages = test::run_stages(c);
    const ClosurePhaseResult result = test::run_closure_phase(c, {.stages = stages});
    const std::uint32_t rule = c.process->input.fermion_pairing->rules.at(0).rule_id;
    const auto by_sector = assignments_by_sector(result.closures);
    EXPECT_EQ(by_sector.size(), c.lanes[0].size());
    for (const auto& [key, closure] : result.closures) {
      for (const ClosureCandidate& candidate : closure.terms) {
        // Each candidate carries exactly one rule, as an input with a pairing table demands.
        EXPECT_EQ(candidate.pairing_rules, (std::vector<std::uint32_t>{rule}));
        // The parents follow the closure's input states.
        const PreparedClosure& e = prepared_closure(c, key.closure_template_id);
        // The two inputs have to be told apart by state, so the state parents are compared
        // position by position with the closure's inputs.
        EXPECT_EQ(c.state.currents[candidate.state_parents[0]].key.current_state_template(), e.input_states[0]);
        EXPECT_EQ(c.state.currents[candidate.state_parents[1]].key.current_state_template(), e.input_states[1]);
      }
    }
    if (layout != RecurrenceStrategy::ContractedColorUnion) continue;

    // A second open-lines sector of the same components: under contracted colour it is owned by the
    // first and receives nothing; routed as under the all-flow union both receive the results.
    const std::uint32_t first = *c.lanes[0].begin();
    // Apart from its id and the first-of-set flag the copy equals the first sector. The flag has
    // to be cleared, because owner classification refuses two first sectors for one set of lines.
    PreparedClosureSector copy = c.sectors.sectors.at(first);
    copy.row.sector_id = 9;
    copy.first_of_open_string_set = false;
    c.sectors.sectors.emplace(9, copy);
    c.lanes[0].insert(9);
    const ClosurePhaseResult owned = test::run_closure_phase(c, {.stages = stages});
    EXPECT_EQ(owned.sector_owners.at(9), first);
    // Equal maps mean that nothing was filed under sector 9, although it is part of the lane and
    // has an owner.
    EXPECT_EQ(owned.closures, result.closures);
    // The context is filled by hand so that currents built under the contracted layout can be
    // routed as all-flow union. It holds pointers and views into `c`, which must stay alive and
    // unchanged until the phase has returned.
    ClosurePhaseContext context;
    static const ExternalFermionOrdering inactive;
    context.layout = RecurrenceStrategy::AllFlowUnion;
    context.process = c.process.get();
    context.process_strings = c.process_catalogs.strings;
    context.states = c.recurrence_template->view().state_templates;
    context.fermion_ordering = &inactive;
    context.fermion_pairing = &*c.process->input.fermion_pairing;
    context.closures = &c.closures;
    context.sectors = &c.sectors;
    context.color_states = c.state.color_states.states();
    context.currents = c.state.currents;
    context.lane_sectors = &c.lanes[0];
    const ClosurePhaseResult both = construct_closure_phase(context, c.telemetry);
    const auto served = assignments_by_sector(both.closures);
    // With no owner rule in force, both sectors receive the same assignments.
    EXPECT_EQ(served.at(9), served.at(first));
  }
}

// The line count is taken from the components, so these sectors agree with themselves and a test
// can spoil one field at a time.
PreparedClosureSector lines_sector(std::uint32_t id, std::vector<LCColorComponent> components, bool first) {
  PreparedClosureSector s;
  s.row.sector_id = id;
  s.row.kind = 1;
  s.row.open_string_count = components.size();
  s.components = std::move(components);
  s.first_of_open_string_set = first;
  return s;
}

TEST(ClosurePhase, SectorOwnersAndDomain) {
  const LCColorComponent a({0, 2}, LCColorComponentKind::OpenString);
  const LCColorComponent b({3, 1}, LCColorComponentKind::OpenString);
  std::map<std::uint32_t, PreparedClosureSector> sectors;
  // Sectors 4 and 9 hold the same two lines in opposite order and so form one set under contracted
  // colour. Sector 6 has a set of its own.
  sectors.emplace(4, lines_sector(4, {a, b}, true));
  sectors.emplace(9, lines_sector(9, {b, a}, false));
  sectors.emplace(6, lines_sector(6, {a}, true));
  const ConstructionLane lane{4, 6, 9};
  // Sector 9 is served by 4, the smallest sector with the same lines. Under the other two layouts
  // each sector owns itself.
  const std::map<std::uint32_t, std::uint32_t> owned{{4, 4}, {6, 6}, {9, 4}};
  const std::map<std::uint32_t, std::uint32_t> own{{4, 4}, {6, 6}, {9, 9}};
  EXPECT_EQ(classify_closure_sector_owners(RecurrenceStrategy::ContractedColorUnion, sectors, lane), owned);
  EXPECT_EQ(classify_closure_sector_owners(RecurrenceStrategy::AllFlowUnion, sectors, lane), own);
  EXPECT_EQ(classify_closure_sector_owners(RecurrenceStrategy::TopologyReplay, sectors, lane), own);
  std::map<std::uint32_t, PreparedClosureSector> wrong = sectors;
  // The flag must agree with the comparison of components. Here 9 claims to be first although 4
  // has the same lines; in the next case 4 is the first but is not marked so.
  wrong.at(9).first_of_open_string_set = true;
  EXPECT_EQ(outcome_of([&] { (void)classify_closure_sector_owners(RecurrenceStrategy::ContractedColorUnion, wrong, lane); }),
            test::invalid_argument("contracted closure-sector owner classification is inconsistent"));
  wrong = sectors;
  wrong.at(4).first_of_open_string_set = false;
  EXPECT_EQ(outcome_of([&] { (void)classify_closure_sector_owners(RecurrenceStrategy::ContractedColorUnion, wrong, lane); }),
            test::invalid_argument("contracted closure-sector owner classification is inconsistent"));
  // Sector 5 is missing from the map. That is an error even under topology replay, where owners
  // need no comparison of lines.
  EXPECT_EQ(outcome_of([&] { (void)classify_closure_sector_owners(RecurrenceStrategy::TopologyReplay, sectors, {4, 5}); }),
            test::invalid_argument("prepared closure sector is absent"));
  wrong = sectors;
  wrong.at(6).row.kind = 3;
  EXPECT_EQ(outcome_of([&] { (void)classify_closure_sector_owners(RecurrenceStrategy::ContractedColorUnion, wrong, lane); }),
            test::invalid_argument("unsupported recurrence LC sector kind 3"));
  // The same bad kind goes through here, because the kind matters only where the components are
  // compared to find an owner.
  EXPECT_EQ(classify_closure_sector_owners(RecurrenceStrategy::AllFlowUnion, wrong, lane), own);

  PendingClosureKey inside;
  inside.sector = 6;
  PendingClosureKey outside;
  outside.sector = 7;
  PendingClosureMap closures;
  // Indexing files an empty closure, which is enough because the check looks at the sector in the
  // key alone.
  closures[inside];
  const ClosurePhaseResult result = closure_result_sector_domain(closures, lane, owned);
  EXPECT_EQ(result.visited_sectors, lane);
  EXPECT_EQ(result.sector_owners, owned);
  // Sector 7 is not in the lane, so the same call that succeeded above must now fail.
  closures[outside];
  EXPECT_EQ(outcome_of([&] { (void)closure_result_sector_domain(closures, lane, owned); }),
            test::invalid_argument("closure result lies outside its exhaustive physical-sector domain"));
  // No closures, no lane and no owners agree with each other, so this is valid; a lane without
  // sectors ends this way.
  EXPECT_EQ(outcome_of([&] { (void)closure_result_sector_domain({}, {}, {}); }), test::ok());
  // The owner table must have exactly the lane's sectors as keys, and each owner must be no larger
  // than its sector and own itself. In the last table 9 is given to 6, which is itself given to 4,
  // so owners may not form a chain.
  for (const std::map<std::uint32_t, std::uint32_t>& bad : std::vector<std::map<std::uint32_t, std::uint32_t>>{
           {{4, 4}, {9, 4}},                  // a lane sector without an owner
           {{4, 4}, {6, 6}, {9, 4}, {10, 10}},  // an owner entry outside the lane
           {{4, 9}, {6, 6}, {9, 9}},          // an owner above its sector
           {{4, 4}, {6, 4}, {9, 6}},          // an owner that does not own itself
       }) {
    EXPECT_EQ(outcome_of([&] { (void)closure_result_sector_domain({}, lane, bad); }),
              test::invalid_argument("closure result has an invalid physical-sector owner domain"));
  }
  // Returns the smallest expected sector that is missing from the realized ones, here 3. An
  // additional realized sector, such as 4 in the next line, is ignored.
  EXPECT_EQ(find_unrealized_sector({1, 3, 5}, {1, 5}), 3u);
  EXPECT_EQ(find_unrealized_sector({1, 3}, {1, 3, 4}), std::nullopt);
}

}  // namespace
}  // namespace trindle
