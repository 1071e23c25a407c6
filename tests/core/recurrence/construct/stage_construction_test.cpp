/*
 * Drives the staged construction of recurrence currents on small gluon and quark-gluon processes
 * and checks what it leaves behind. The sources of a prepared construction must be set up before
 * its stages run, and the stages then add composite currents whose support grows by one slot per
 * stage. The checks compare those currents with independent combinatorial enumerations, recompute
 * contribution factors from the transition table, and follow the events and counters the stages
 * emit. The later tests call telemetry folding, fermion pairing and contact-orbit staging
 * directly, the last of these also on a hand-made stage where two contributions compete for one
 * orbit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/error.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/contact_orbit_staging.hpp"
#include "recurrence/construct/construction_telemetry.hpp"
#include "recurrence/construct/stage_construction.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/construction_driver.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// These are compared with a key's current_state_template(), so they must match the numbering of
// the states in the gluon builder inputs.
constexpr std::uint32_t kTensor = 0;
constexpr std::uint32_t kGluon = 1;

// A current as the reference enumerations see it: state, colour word (its adjoint segment's
// slots), helicity pairs (slot, source state).
using StageCurrent = std::tuple<std::uint32_t, std::vector<std::uint32_t>, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

// The result is indexed like support_size_lists, where index i holds currents over i + 1 slots.
// Index 0 holds the sources and is skipped, so entry 0 of the result stays empty and currents over
// k slots are found at k - 1.
std::vector<std::set<StageCurrent>> currents_by_stage(const test::PreparedConstruction& c) {
  std::vector<std::set<StageCurrent>> stages(c.state.support_size_lists.size());
  for (std::size_t size = 1; size < c.state.support_size_lists.size(); ++size) {
    for (const std::uint32_t id : c.state.support_size_lists[size]) {
      const RecurrenceKey& key = c.state.currents[id].key;
      // Just the first colour component is read, so the word describes the whole colour state only
      // when that state has a single component.
      const auto slots = c.state.color_states.states()[key.color_state()].components()[0].source_slots();
      std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
      for (const RecurrenceSourceState& p : key.helicity_ancestry().pairs) pairs.emplace_back(p.slot, p.state);
      const bool inserted =
          stages[size].emplace(key.current_state_template(), std::vector<std::uint32_t>(slots.begin(), slots.end()), pairs)
              .second;
      // A set would swallow a repeated tuple without a trace, so a duplicate has to be reported at
      // the insertion.
      EXPECT_TRUE(inserted) << "two currents of one state, word and helicity";
    }
  }
  return stages;
}

// Transitions are grouped by their ordered pair of input states, so an ID is resolved in two
// steps: first to its group and position, then to the entry. An unknown ID throws from at(), and
// the returned reference lives as long as the table.
const PreparedTransition& transition_of(const PreparedTransitionTable& table, std::uint32_t id) {
  const TransitionLocation& at = table.locations.at(id);
  return table.groups.at({at.lower_input_state, at.upper_input_state}).at(at.group_position);
}

// Every contribution's factor is the product of its transition's template factors and its witness's.
void expect_template_factors(const test::PreparedConstruction& c) {
  for (const PendingCurrent& current : c.state.currents) {
    for (const auto& [key, factor] : current.contributions) {
      const PreparedTransition& t = transition_of(c.transitions, key.second.template_transition());
      // The contribution key stores the witness's ordinal, not its position in lc_witnesses, hence
      // the search by row.
      const auto w = std::find_if(t.lc_witnesses.begin(), t.lc_witnesses.end(), [&](const LCColorTransitionWitness& w) {
        return w.row.ordinal == key.second.lc_witness_ordinal();
      });
      // A fatal assertion leaves just this helper and not the calling test. It has to come before
      // the factors are built, because they dereference w.
      ASSERT_NE(w, t.lc_witnesses.end());
      const std::array<ExactComplexRational, 4> factors{t.exact_factor, t.color_factor,
                                                        check_transition_binding_coupling(t), w->witness.exact_factor};
      EXPECT_EQ(factor, exact_complex_product(factors));
    }
  }
}

// Compares each stage with a full enumeration for 4 to 7 gluons. Set equality catches both a
// missing current and one that should not exist.
TEST(StageConstruction, OneOrderingWithEveryHelicity) {
  for (std::uint32_t n = 4; n <= 7; ++n) {
    SCOPED_TRACE(n);
    // Resolved spins make each current carry one (slot, source state) pair per slot, which the
    // enumeration below relies on.
    test::PreparedConstruction c = test::prepare_construction(
        test::gluon_builder_input(n, RecurrenceStrategy::TopologyReplay, 1), {.prepared_closures = true, .resolved_spins = true});
    test::run_source_phase_and_structure(c);
    ASSERT_EQ(c.lanes.size(), 1u);
    const std::vector<StageConstructionDiagnostics> stages = test::run_stages(c);
    // The stages target sizes 2 to n - 1, which makes n - 2 of them: for n = 5 the sizes are 2, 3
    // and 4.
    ASSERT_EQ(stages.size(), n - 2);

    // The sector's word is 0 .. n-1 and its anchor n-1: the stages hold every contiguous sub-word
    // of 0 .. n-2 in both orientations (the sector carries its reflection), with every helicity of
    // its slots, as a gluon and, below the last stage, as the four-gluon vertex's tensor.
    std::map<std::uint32_t, std::vector<std::uint32_t>> helicities;  // slot -> its source states
    // The source states are read from the size-one currents instead of being assumed, so the
    // expected helicities use the same state numbers as the construction.
    for (const std::uint32_t id : c.state.support_size_lists[0]) {
      const RecurrenceSourceState& p = c.state.currents[id].key.helicity_ancestry().pairs.at(0);
      helicities[p.slot].push_back(p.state);
    }
    const std::vector<std::set<StageCurrent>> built = currents_by_stage(c);
    for (std::uint32_t k = 2; k < n; ++k) {
      SCOPED_TRACE(k);
      std::set<StageCurrent> expected;
      // Slot n - 1 is the anchor, so a sub-word may end at n - 2 at the latest. For n = 5 and k =
      // 3 the starts are 0 and 1, giving the words 012 and 123.
      for (std::uint32_t start = 0; start + k <= n - 1; ++start) {
        std::vector<std::uint32_t> word(k);
        for (std::uint32_t i = 0; i < k; ++i) word[i] = start + i;
        std::vector<std::uint32_t> reversed(word.rbegin(), word.rend());
        // Bit i of the mask picks one of two source states for slot word[i], so the 2^k masks run
        // through every helicity assignment. With k = 2, mask 1 takes the second state on the
        // first slot and the first state on the other.
        for (std::uint32_t mask = 0; mask < (1U << k); ++mask) {
          std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
          // The pairs are listed by rising slot and shared by both orientations, since reversing
          // the colour word does not reorder the helicity ancestry.
          for (std::uint32_t i = 0; i < k; ++i) pairs.emplace_back(word[i], helicities.at(word[i]).at((mask >> i) & 1));
          for (const auto& w : {word, reversed}) {
            expected.emplace(kGluon, w, pairs);
            // The condition excludes k = n - 1, the last stage. For n = 5 and k = 2 the set
            // therefore holds 3 starts x 4 masks x 2 orientations x 2 states = 48 currents.
            if (k + 2 <= n) expected.emplace(kTensor, w, pairs);
          }
        }
      }
      // The two offsets differ because built still has an entry for the sources, whereas the first
      // element of stages already targets size 2.
      EXPECT_EQ(built[k - 1], expected);
      EXPECT_EQ(stages[k - 2].target_size, k);
    }
    expect_template_factors(c);
  }
}

// Checks the colour words by counting instead of listing them: if a subset of k slots has k!
// distinct words, each permutation must be present.
TEST(StageConstruction, AllFlowUnionWordsOfEverySubset) {
  for (std::uint32_t n = 5; n <= 6; ++n) {
    SCOPED_TRACE(n);
    // Every colour ordering, each word ending at slot 0.
    test::PreparedConstruction c = test::prepare_construction(
        test::gluon_builder_input(n, RecurrenceStrategy::AllFlowUnion, std::nullopt, true), {.prepared_closures = true});
    test::run_source_phase_and_structure(c);
    (void)test::run_stages(c);
    // On each k-subset of the complement {1 .. n-1}, its k! adjoint words (a word and its
    // reversal apart: the model proves no reflection), as gluons and, below the last stage, tensors.
    std::map<std::pair<std::uint32_t, std::vector<std::uint32_t>>, std::uint64_t> words;  // (state, subset) -> count
    for (const std::set<StageCurrent>& stage : currents_by_stage(c)) {
      for (const auto& [state, word, pairs] : stage) {
        // This input is prepared without resolved spins, so a current carries no helicity pairs
        // and is identified by state and word alone.
        EXPECT_TRUE(pairs.empty());
        std::vector<std::uint32_t> subset = word;
        std::sort(subset.begin(), subset.end());
        // Slot 0 closes each ordering, so it must not be consumed by a composite current.
        EXPECT_EQ(std::count(subset.begin(), subset.end(), 0U), 0);
        // The stage sets hold distinct tuples and the pairs are empty, so each increment stands
        // for a different word on the sorted subset.
        ++words[{state, subset}];
      }
    }
    std::uint64_t subsets = 0;
    for (std::uint32_t bits = 0; bits < (1U << (n - 1)); ++bits) {
      std::vector<std::uint32_t> subset;
      for (std::uint32_t s = 0; s + 1 < n; ++s) {
        // Bit s stands for slot s + 1, which leaves slot 0 out. Appending in rising order yields
        // the same sorted form that was used as the key above.
        if ((bits >> s) & 1) subset.push_back(s + 1);
      }
      const auto k = static_cast<std::uint32_t>(subset.size());
      // Empty and single-slot subsets have no entry in the map, because currents_by_stage leaves
      // the sources out.
      if (k < 2) continue;
      std::uint64_t factorial = 1;
      for (std::uint32_t i = 2; i <= k; ++i) factorial *= i;
      const auto count_of = [&](std::uint32_t state) {
        const auto found = words.find(std::pair(state, subset));
        return found == words.end() ? 0 : found->second;
      };
      EXPECT_EQ(count_of(kGluon), factorial);
      // A tensor is expected on up to n - 2 slots; on the full complement of n - 1 slots the count
      // must be zero.
      EXPECT_EQ(count_of(kTensor), k + 1 < n ? factorial : 0);
      ++subsets;
    }
    // The total rules out keys the loop never asked for. For n = 5 there are 6 + 4 + 1 = 11
    // subsets, so 21 keys: 11 for gluons and 10 for tensors.
    EXPECT_EQ(words.size(), 2 * subsets - 1);  // no tensor on the full complement
    expect_template_factors(c);
  }
}

// Checks that the slot which closes a colour sector stays out of the support of every composite
// current when a quark line is present.
TEST(StageConstruction, QuarkLineNeverConsumesTheAnchor) {
  test::PreparedConstruction c = test::prepare_construction(test::quark_gluon_builder_input(2, RecurrenceStrategy::TopologyReplay),
                                                            {.prepared_closures = true, .resolved_spins = true});
  test::run_source_phase_and_structure(c);
  (void)test::run_stages(c);
  std::set<std::uint32_t> anchors;
  // The closure slots are gathered over the sectors of the first lane, since they are a property
  // of the sector and need not be assumed equal.
  for (const std::uint32_t sector : c.lanes.at(0)) anchors.insert(c.process->input.physical_lc_sectors[sector].closure_source_slot);
  std::size_t composites = 0;
  for (const PendingCurrent& current : c.state.currents) {
    // Sources are exempt: the anchor slot has a source current of its own, whose support is that
    // very slot.
    if (!current.key.is_composite()) continue;
    ++composites;
    for (const std::uint32_t slot : current.key.support_source_slots()) EXPECT_FALSE(anchors.contains(slot)) << slot;
  }
  // Without a composite the loop above would pass with nothing checked.
  EXPECT_GT(composites, 0u);
  expect_template_factors(c);
}

// Stages observed through their events.
struct EventLog {
  std::vector<LoweringProgressEvent> events;
  // The number of events to accept before throwing; 0 refuses the very first one, and an empty
  // value never throws.
  std::optional<std::size_t> fail_at;
  // The lambda captures this, so the log must stay where it was created. Tests pass the observer
  // by address, which also requires the log to outlive the run.
  LoweringProgressObserver observer = [this](const LoweringProgressEvent& e) {
    // The check precedes the push, so the refused event is not recorded and events.size() still
    // equals fail_at after the throw.
    if (fail_at && events.size() == *fail_at) throw TrindleError::invalid_argument("the observer stops");
    events.push_back(e);
  };
};

// Runs one five-gluon process with telemetry, without it, and with an observer that throws, and
// compares the outcomes.
TEST(StageConstruction, EventsAndTelemetry) {
  // Each run changes the construction it is given, so every variant starts from a freshly prepared
  // one.
  const auto prepared = [] {
    test::PreparedConstruction c = test::prepare_construction(
        test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay, 1), {.prepared_closures = true, .resolved_spins = true});
    test::run_source_phase_and_structure(c);
    return c;
  };
  test::PreparedConstruction c = prepared();
  EventLog log;
  const std::vector<StageConstructionDiagnostics> stages = test::run_stages(c, {.observer = &log.observer});
  ASSERT_EQ(stages.size(), 3u);
  ASSERT_EQ(log.events.size(), 9u);  // three per stage
  for (std::size_t s = 0; s < 3; ++s) {
    for (std::size_t e = 0; e < 3; ++e) {
      const LoweringProgressEvent& event = log.events[3 * s + e];
      EXPECT_EQ(event.stage_index, s + 1);
      // Three numberings run side by side: the stage index counts from 1, while the phase index
      // and the subset size both start at 2 for the first stage.
      EXPECT_EQ(event.phase_index, s + 2);
      EXPECT_EQ(event.subset_size, s + 2);
      EXPECT_EQ(event.step, kRecurrenceStageStep);
      EXPECT_EQ(event.candidate_parent_pair_total, stages[s].candidate_parent_pair_count);
      // The first event of a stage comes before any candidate pair is visited, so its running
      // count is 0; the other two already report the full total.
      EXPECT_EQ(event.candidate_parent_pair_count, e == 0 ? 0 : stages[s].candidate_parent_pair_count);
    }
    // The current count at the end of a stage must equal the one at the start of the next, which
    // shows that nothing is stored between stages. The last stage is compared with the final
    // storage.
    EXPECT_EQ(log.events[3 * s + 2].current_count, s == 2 ? c.state.currents.size() : log.events[3 * s + 3].current_count);
  }
  // Each stage's prunes enter the cumulative count at its second event.
  EXPECT_EQ(log.events[1].color_target_prune_count, stages[0].color_target_prune_count);
  EXPECT_EQ(log.events[8].color_target_prune_count, stages[0].color_target_prune_count + stages[1].color_target_prune_count +
                                                        stages[2].color_target_prune_count);
  EXPECT_EQ(log.events[8].contribution_count, c.state.resident_contributions.value());

  // The telemetry folds every stage; the derived counts hold together.
  std::uint64_t visited = 0;
  for (const StageConstructionDiagnostics& d : stages) {
    visited += d.parent_pair_count;
    // A colour result that is pruned by its target never reaches the key lookup, so lookups equal
    // results minus prunes.
    EXPECT_EQ(d.current_key_lookup_count, d.color_result_count - d.color_target_prune_count);
    // An attempt either inserts a new contribution or merges into an existing one, so the two
    // counts add up to the attempts.
    EXPECT_EQ(d.contribution_merge_count, d.contribution_attempt_count - d.contribution_insert_count);
    EXPECT_EQ(d.accepted_parent_key_clone_count, 0u);
  }
  EXPECT_EQ(c.telemetry[ConstructionTelemetrySlot::CandidateParentPairVisitedCount], visited);
  EXPECT_NE(debug_string(stages[0]).find("StageConstructionDiagnostics { target_size: 2, candidate_parent_pair_count: "),
            std::string::npos);

  // Telemetry off: the same stages, nothing timed, derived or folded.
  test::PreparedConstruction quiet = prepared();
  const std::vector<StageConstructionDiagnostics> untimed = test::run_stages(quiet, {.telemetry = false});
  ASSERT_EQ(untimed.size(), 3u);
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(untimed[s].transition_accept_count, 0u);
    // The counts are unsigned, so one comparison of the sum with zero covers all five.
    EXPECT_EQ(untimed[s].current_key_lookup_count + untimed[s].current_insert_count + untimed[s].structural_reject_count +
                  untimed[s].contribution_insert_count + untimed[s].contribution_merge_count,
              0u);
    EXPECT_EQ(untimed[s].support_indexing_nanoseconds + untimed[s].candidate_processing_nanoseconds, 0u);
    // The attempt count is kept even with telemetry off, unlike the derived counters above.
    EXPECT_EQ(untimed[s].contribution_attempt_count, stages[s].contribution_attempt_count);
  }
  EXPECT_EQ(quiet.telemetry, ConstructionTelemetry{});
  // Built again under other hash keys, the stages hold the same currents with the same factors.
  EXPECT_EQ(quiet.state.currents.size(), c.state.currents.size());
  // Comparing position by position is stricter than comparing sets: current IDs must also come out
  // in the same order.
  for (std::size_t id = 0; id < c.state.currents.size(); ++id) {
    EXPECT_EQ(quiet.state.currents[id].key, c.state.currents[id].key);
    EXPECT_EQ(quiet.state.currents[id].contributions, c.state.currents[id].contributions);
  }

  // An observer failing at its fifth event ends the stages with its error, in the second stage.
  for (const std::size_t at : {0U, 4U}) {
    test::PreparedConstruction stopped = prepared();
    EventLog failing;
    failing.fail_at = at;
    EXPECT_EQ(outcome_of([&] { (void)test::run_stages(stopped, {.observer = &failing.observer}); }),
              test::invalid_argument("the observer stops"));
    // With at = 4, the three events of the first stage and the first of the second are recorded,
    // and the next one throws.
    EXPECT_EQ(failing.events.size(), at);
  }
}

// Builds the context and state by hand to reach the boundary cases that the driver does not
// produce.
TEST(StageConstruction, SmallProcessesAndRefusals) {
  // Two source slots: no stage and no event; the support table must span the process.
  test::PreparedConstruction c = test::prepare_construction(
      test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay, 1), {.prepared_closures = true, .resolved_spins = true});
  test::run_source_phase_and_structure(c);
  PendingConstructionState two_slots = new_pending_construction_state(2);
  TransientCurrentSupports two_supports = build_transient_current_supports(2, two_slots.currents);
  ConstructionTelemetry telemetry;
  std::vector<PendingReflectionCertificate> certificates;
  ColorFragmentIndex targets = build_color_fragment_index(c.lanes.at(0), c.sectors, false);
  const TransitionReflectionTable reflections;
  const std::map<std::uint32_t, std::optional<std::uint32_t>> tags;
  EventLog log;
  const ExternalFermionOrdering inactive;
  // The context stores addresses of the locals above, so these must remain alive for each call
  // below; later cases change one field and reuse the rest.
  StageConstructionContext context;
  context.source_slot_count = 2;
  context.fermion_ordering = &inactive;
  context.transitions = &c.transitions;
  context.transition_reflections = &reflections;
  context.template_tags = &tags;
  context.demand = &c.demands.at(0);
  context.observer = &log.observer;
  StageConstructionState small{two_slots, two_supports, targets, certificates, telemetry};
  EXPECT_TRUE(construct_recurrence_stages(context, small).empty());
  EXPECT_TRUE(log.events.empty());
  // The support table is rebuilt over four slots from the current storage, so that the next
  // refusal comes from the slot count alone.
  c.supports = build_transient_current_supports(4, c.state.currents);
  StageConstructionState state{c.state, c.supports, targets, certificates, telemetry};
  // The process now claims five slots while the table spans four, and the domain check refuses the
  // mismatch.
  context.source_slot_count = 5;
  EXPECT_EQ(outcome_of([&] { (void)construct_recurrence_stages(context, state); }),
            test::invalid_argument("transient current support domain disagrees with the process"));
  context.source_slot_count = 4;
  // The slot count agrees again, so the domain check passes and the dropped entry is noticed as an
  // absent key. The state refers to c.supports, which is why removing an entry here affects the
  // second call.
  c.supports.supports.pop_back();
  EXPECT_EQ(outcome_of([&] { (void)construct_recurrence_stages(context, state); }),
            test::invalid_argument("transient current support key is absent"));
}

// Checks the counters that folding derives by subtraction, and what happens when an input is
// inconsistent or a total would overflow.
TEST(StageConstruction, FoldingIntoTelemetry) {
  StageConstructionDiagnostics d;
  d.support_bucket_probe_count = 5;
  d.support_bucket_cache_hit_count = 2;
  d.parent_pair_count = 7;
  d.transition_index_hit_count = 3;
  d.color_result_count = 4;
  d.color_target_prune_count = 1;
  d.support_indexing_nanoseconds = 10;
  ConstructionTelemetry telemetry;
  // Adding 10 to a value 3 below the maximum would wrap, so the time total must clamp at the
  // maximum.
  telemetry[ConstructionTelemetrySlot::SupportIndexing] = UINT64_MAX - 3;
  fold_stage_construction_diagnostics(d, telemetry);
  // The misses are what remains of the probes, 5 - 2 = 3. In the same way 7 - 3 = 4 parent pairs
  // miss the index and 4 - 1 = 3 colour results are accepted.
  EXPECT_EQ(telemetry[ConstructionTelemetrySlot::SupportBucketCacheMissCount], 3u);
  EXPECT_EQ(telemetry[ConstructionTelemetrySlot::TransitionIndexMissCount], 4u);
  EXPECT_EQ(telemetry[ConstructionTelemetrySlot::ColorTargetAcceptCount], 3u);
  EXPECT_EQ(telemetry[ConstructionTelemetrySlot::ColorTargetRejectCount], 1u);
  EXPECT_EQ(telemetry[ConstructionTelemetrySlot::SupportIndexing], UINT64_MAX);  // saturated
  using Edit = void (*)(StageConstructionDiagnostics&, ConstructionTelemetry&);
  // Each edit breaks one condition. The first three push a part just above its whole (6 of 5, 8 of
  // 7, 5 of 4), where the subtraction would go below zero.
  const std::pair<Edit, std::string> refusals[] = {
      {[](StageConstructionDiagnostics& s, ConstructionTelemetry&) { s.support_bucket_cache_hit_count = 6; },
       "support-bucket cache-hit count exceeds probes"},
      {[](StageConstructionDiagnostics& s, ConstructionTelemetry&) { s.transition_index_hit_count = 8; },
       "transition-index hit count exceeds parent pairs"},
      {[](StageConstructionDiagnostics& s, ConstructionTelemetry&) { s.color_target_prune_count = 5; },
       "color-target prune count exceeds color results"},
      {[](StageConstructionDiagnostics&, ConstructionTelemetry& t) {
         // Event counts are not clamped like the timers: adding the single merge set below to a
         // full counter is an error.
         t[ConstructionTelemetrySlot::ContributionMergeCount] = UINT64_MAX;
       },
       "telemetry contribution-merge count exceeds usize"},
  };
  for (const auto& [edit, message] : refusals) {
    // Each case works on its own copy and an empty telemetry, so one edit cannot trigger the
    // refusal meant for another.
    StageConstructionDiagnostics stage = d;
    stage.contribution_merge_count = 1;
    ConstructionTelemetry t;
    edit(stage, t);
    EXPECT_EQ(outcome_of([&] { fold_stage_construction_diagnostics(stage, t); }), test::invalid_argument(message));
  }
}

// Shows the result as an intersection: 2 is dropped because the first parent lacks it, and 7 is
// not added because the composite's own list lacks it. An empty composite list stays empty
// whatever the parents hold.
TEST(StageConstruction, CompositePairingSupport) {
  // The rules under which the composite's line leaves its support, kept where every fermion parent
  // holds them; a parent without pairing support (a boson) restricts nothing.
  EXPECT_EQ(composite_fermion_pairing_support(std::vector<std::uint32_t>{1, 2, 5}, {1, 5, 7}, {}),
            (std::vector<std::uint32_t>{1, 5}));
  EXPECT_EQ(composite_fermion_pairing_support(std::vector<std::uint32_t>{1, 2}, {}, {}), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(composite_fermion_pairing_support({}, {1}, {1}).empty());
}

TEST(ContactOrbitStaging, CountsAndBoundaries) {
  // The arguments are the snapshot, retained and resident counts. Pruning removes 10 - 7 = 3
  // contributions, leaving 5 - 3 = 2 resident; with 2 resident the same removal would underflow.
  EXPECT_EQ(contact_orbit_resident_after_pruning(10, 7, 5), 2u);
  EXPECT_EQ(outcome_of([] { (void)contact_orbit_resident_after_pruning(10, 7, 2); }),
            test::invalid_argument("contact-orbit resident contribution count underflows"));
  EXPECT_EQ(outcome_of([] { (void)contact_orbit_resident_after_pruning(7, 10, 20); }),
            test::invalid_argument("contact-orbit retained contribution count exceeds snapshot"));

  // A stage of ordinary contributions stages nothing, however many it has.
  test::PreparedConstruction c = test::prepare_construction(
      test::gluon_builder_input(6, RecurrenceStrategy::TopologyReplay, 1), {.prepared_closures = true, .resolved_spins = true});
  test::run_source_phase_and_structure(c);
  (void)test::run_stages(c, {.telemetry = false});
  // No transition of this gluon template is owned by a contact orbit, so the table is empty and
  // there is nothing to contest.
  const CertifiedWitnessTable none = certify_contact_orbit_witness_table(c.transitions);
  EXPECT_TRUE(none.empty());
  const std::size_t stored = c.state.currents.size();
  EXPECT_GT(c.state.resident_contributions.value(), 100u);
  EXPECT_EQ(stage_contact_orbit_contributions(0, c.transitions, none, c.state.currents, c.state.resident_contributions.value()),
            std::nullopt);
  // The boundary is the index of the stage's first current. One equal to the storage size
  // describes an empty stage and is accepted, while one more is refused.
  EXPECT_EQ(stage_contact_orbit_contributions(stored, c.transitions, none, c.state.currents, 0), std::nullopt);
  EXPECT_EQ(outcome_of([&] { (void)stage_contact_orbit_contributions(stored + 1, c.transitions, none, c.state.currents, 0); }),
            test::invalid_argument("contact-orbit stage current boundary exceeds current storage"));
}

// The owned transitions of the contact-orbit template (h g g g) and a hand-made stage over them.
struct OrbitStage {
  // Each member is built from the one declared above it, so the declaration order is also the
  // required initialisation order. The template stays on the heap, at a fixed address, for as long
  // as the stage lives.
  std::unique_ptr<const RecurrenceTemplate> validated = std::make_unique<const RecurrenceTemplate>(
      validate_recurrence_template_input(test::template_input_of(test::contact_orbit_template())));
  TemplateCatalogView catalogs = decode_template_catalogs(validated->view());
  PreparedTransitionTable transitions = prepare_template_transitions(catalogs);
  CertifiedWitnessTable witnesses = certify_contact_orbit_witness_table(transitions);
  // Points into transitions.groups, so it is valid only while that table is alive and unchanged.
  const PreparedTransition* partial = nullptr;  // (g, g) -> A, its owner joining two single legs
  std::vector<PendingCurrent> currents;

  OrbitStage() {
    for (const auto& [pair, group] : transitions.groups) {
      for (const PreparedTransition& t : group) {
        // Equal input states single out the transition that joins two gluons; the orbit's other
        // step takes the intermediate state as one of its inputs.
        if (t.input_states[0] == t.input_states[1]) partial = &t;
      }
    }
    const std::uint32_t g = partial->input_states[0];
    // Sources: slot 0, and slot 1 bound to two source templates; then A over both slots.
    for (const auto& [slot, source] : {std::pair{0U, 0U}, std::pair{1U, 0U}, std::pair{1U, 1U}}) {
      // The sources get the current IDs 0, 1 and 2. IDs 1 and 2 share slot 1 and differ just in
      // their source template, which gives the competing contributions different ranks.
      currents.push_back({std::nullopt, std::nullopt,
                          RecurrenceKey::create(Sha256Digest{}, false, g, 0, {slot}, {},
                                                HelicityAncestry::topology_replay(0, {{slot, source}}), {}, 0, {},
                                                FixedSourceTemplate{source}, std::nullopt),
                          std::nullopt, {}, {}});
    }
    // The destination gets ID 3, the first current of the stage, and is the one that contribute()
    // fills.
    currents.push_back({std::nullopt, std::nullopt,
                        RecurrenceKey::create(Sha256Digest{}, true, partial->template_transition.result_state_template_id,
                                              0, {0, 1}, {}, HelicityAncestry::topology_replay(0, {{0, 0}, {1, 0}}), {},
                                              0, {}, NoSourceBinding{}, std::nullopt),
                        std::nullopt, {}, {}});
  }
  // A contribution of `transition` from `parents` to the destination.
  void contribute(std::uint32_t transition, std::vector<std::uint32_t> parents, std::uint32_t exchange = kTemplateNone) {
    // The parents all receive the gluon state and the remaining columns come from partial, so
    // contributions differ only by transition, parents and exchange.
    const std::vector<std::uint32_t> states(parents.size(), partial->input_states[0]);
    const std::vector<std::vector<RecurrenceMomentumTerm>> terms(parents.size());
    ContributionParentColumns columns = ContributionParentColumns::create(
        transition, parents, states, terms, partial->template_transition.result_state_template_id, 0,
        partial->template_transition.color_contraction_template_id, partial->lc_witnesses.at(0).row.ordinal,
        Sha256Digest{}, exchange);
    // The columns are built beforehand because the key takes the parents by move. Contributions
    // are kept in key order, so the order of the calls does not decide their positions.
    currents.back().contributions.emplace(ContributionKey{std::move(parents), std::move(columns)},
                                          ExactComplexRational::one());
  }
  // The boundary 3 leaves the three sources out of the stage.
  std::optional<StageContactOrbitSelection> select(std::uint64_t resident) const {
    return stage_contact_orbit_contributions(3, transitions, witnesses, currents, resident);
  }
};

// Checks that one owned contribution survives per orbit, then that the selection can be applied,
// and finally the cases that refuse or select nothing.
TEST(ContactOrbitStaging, OneContributionPerOwner) {
  OrbitStage s;
  ASSERT_NE(s.partial, nullptr);
  ASSERT_TRUE(s.partial->contact_orbit.has_value());
  const std::uint32_t owned = s.partial->template_transition.id;
  EXPECT_EQ(s.witnesses.size(), 2u);  // both transitions are owned
  // Two owned contributions contest the destination's orbit; an ordinary one (an unowned
  // transition ID) stays whatever happens.
  s.contribute(owned, {0, 2});
  s.contribute(owned, {0, 1});
  s.contribute(77, {0, 1});
  const std::optional<StageContactOrbitSelection> selection = s.select(3);
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->staged_count, 3u);
  // One of the three staged contributions is pruned, so both the retained and the resident count
  // drop from 3 to 2.
  EXPECT_EQ(selection->retained_count, 2u);
  EXPECT_EQ(selection->resident_contribution_count, 2u);
  // In map order: (0, 1) owned, (0, 1) ordinary, (0, 2) owned; the owned pair whose sides rank
  // first (slot 1 bound to source template 0) wins.
  EXPECT_EQ(selection->retained, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 0}, {3, 1}}));
  // Applied, the stage keeps one owned contribution and the ordinary one.
  ResidentContributionCount resident;
  resident.add(3);
  // The plan is applied to a copy, with a resident count that must start at the 3 contributions
  // actually stored.
  std::vector<PendingCurrent> applied = s.currents;
  retain_staged_contributions(contact_orbit_keep_plan(*selection), applied, resident);
  EXPECT_EQ(applied.back().contributions.size(), 2u);
  EXPECT_EQ(resident.value(), 2u);
  // Equal ranks under two tokens conflict; three parents are refused; no owner, no selection.
  OrbitStage equal;
  equal.contribute(owned, {0, 1});
  // The different exchange value makes a second key over the same parents, so both are stored
  // although their sides rank equally and no winner can be chosen.
  equal.contribute(owned, {0, 1}, 0);
  EXPECT_EQ(outcome_of([&] { (void)equal.select(2); }),
            test::integrity("contact-orbit owner candidates have a conflicting exact rank"));
  OrbitStage three;
  three.contribute(owned, {0, 1, 2});
  EXPECT_EQ(outcome_of([&] { (void)three.select(1); }),
            test::invalid_argument("certified contact-orbit contribution is not binary"));
  OrbitStage ordinary;
  ordinary.contribute(77, {0, 1});
  // The stage does hold a contribution, but its transition has no owner, so the outcome is no
  // selection rather than one that keeps everything.
  EXPECT_EQ(ordinary.select(1), std::nullopt);
  OrbitStage underflow;
  underflow.contribute(owned, {0, 2});
  underflow.contribute(owned, {0, 1});
  // Choosing a winner prunes one of the two owned contributions, which cannot be taken from a
  // resident count of 0.
  EXPECT_EQ(outcome_of([&] { (void)underflow.select(0); }),
            test::invalid_argument("contact-orbit resident contribution count underflows"));
}

}  // namespace
}  // namespace trindle
