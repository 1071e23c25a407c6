/*
 * Tests the bit masks that tell, for each current, contribution, finalization and closure of an
 * all-flow program, at which helicities it matters. Fixtures are assembled with SupportProgram and
 * SupportTemplate, whose views go to build_all_flow_helicity_support. In the result, forward masks
 * say where a current can be nonzero, and support masks narrow that to where a closure ends up
 * using it. Small programs check the numbering and the rules one at a time, a table of edits
 * checks the refusals, and a larger program is compared with a recursive evaluation at every
 * helicity.
 */
#include <cstdint>
#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/helicity_support/all_flow_helicity_support.hpp"
#include "recurrence/helicity_support/support_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;
using test::single_word;
using test::SupportProgram;
using test::SupportTemplate;

// Adds the prefix shared by most refusals. Range errors and internal invariant failures come
// without it and are spelled out in full where they are expected.
Outcome support_rejection(std::string inner) {
  return test::invalid_argument("recurrence all-flow helicity support: " + std::move(inner));
}

// Source A (state 10, slot 0) with `choices`, source B (state 20, slot 1) with one choice of spin
// 0, and one closure of (A, B) through a flow that needs spin `needed` of A.
AllFlowHelicitySupport closure_on_one_slot(std::vector<RuntimeSourceChoiceView> choices, std::int32_t needed) {
  SupportProgram program;
  SupportTemplate tmpl;
  const std::uint32_t a = program.source(10, 0, std::move(choices));
  const std::uint32_t b = program.source(20, 1, {{0, 0}});
  // The first list holds the closure's parents and the last one the parents named by its proof;
  // here they are the same two currents.
  program.closure({a, b}, tmpl.quantum_flow(10, 20, needed, 0), {{a, b}});
  return build_all_flow_helicity_support(program.view(), tmpl.view());
}

// Bit h of a mask stands for helicity h. The choices are listed in reverse so that ordering by
// source state is visible: state 3 gets bit 0 although it comes second. The source can carry both
// helicities, forward 0b11, but a closure needing spin -1 leaves only 0b01 as its support. When
// both choices have spin +1, both bits survive.
TEST(AllFlowHelicitySupport, OneSlotSpinMasks) {
  // Choices are taken in source-state order: helicity 0 is state 3 (spin -1), helicity 1 state 7.
  const std::vector<RuntimeSourceChoiceView> distinct = {{7, +1}, {3, -1}};
  const AllFlowHelicitySupport minus = closure_on_one_slot(distinct, -1);
  EXPECT_EQ(minus.resolved_helicity_count, 2u);
  EXPECT_EQ(minus.closure_support.words_per_mask(), 1u);
  EXPECT_EQ(single_word(minus.closure_support[0]), 0b01u);
  EXPECT_EQ(single_word(minus.current_forward[0]), 0b11u);
  EXPECT_EQ(single_word(minus.current_support[0]), 0b01u);
  EXPECT_EQ(single_word(closure_on_one_slot(distinct, +1).closure_support[0]), 0b10u);
  EXPECT_EQ(single_word(closure_on_one_slot({{7, +1}, {3, +1}}, +1).closure_support[0]), 0b11u);
  EXPECT_EQ(single_word(closure_on_one_slot(distinct, 0).closure_support[0]), 0u);  // no choice has spin 0
}

// Helicity is h = 3 d0 + d1, with d0 and d1 the choices of slot 0 and slot 1. The flow needs spin
// +1 of slot 0, its choice 1, and spin 0 of slot 1, also choice 1, which gives h = 3 + 1 = 4 out
// of 2 * 3 = 6.
TEST(AllFlowHelicitySupport, TheLastSlotVariesFastest) {
  SupportProgram program;
  SupportTemplate tmpl;
  const std::uint32_t a = program.source(1, 0, {{0, -1}, {1, +1}});
  const std::uint32_t b = program.source(2, 1, {{0, -2}, {1, 0}, {2, +2}});
  program.closure({a, b}, tmpl.quantum_flow(1, 2, +1, 0), {{a, b}});
  const AllFlowHelicitySupport support = build_all_flow_helicity_support(program.view(), tmpl.view());
  EXPECT_EQ(support.resolved_helicity_count, 6u);
  EXPECT_EQ(single_word(support.closure_support[0]), 1u << 4);  // choice 1 of slot 0, choice 1 of slot 1

  // The program states its own helicity count, and a count that differs from the product of the
  // choices is refused.
  program.expected_helicities = 5;
  EXPECT_EQ(outcome_of([&] { build_all_flow_helicity_support(program.view(), tmpl.view()); }),
            support_rejection("runtime source choices span 6 helicities, expected 5"));
}

TEST(AllFlowHelicitySupport, SwappedParentsNeedTheCanonicalOrder) {
  // Parents (p, q) whose states match the transition's inputs (2, 1) only as (q, p).
  const auto forward_of_result = [](std::vector<std::uint32_t> order, bool exchange_factor) {
    SupportProgram program;
    SupportTemplate tmpl;
    const std::uint32_t p = program.source(1, 0, {{0, -1}, {1, +1}});
    const std::uint32_t q = program.source(2, 1, {{0, 0}});
    // The flow wants state 2 with spin 0 first and state 1 with spin +1 second. Only choice 1 of p
    // has spin +1 and q has a single choice, so the mask of r is 0b10, which prints as 2.
    const std::uint32_t flow = tmpl.quantum_flow(2, 1, 0, +1);
    const std::uint32_t t = tmpl.transition(2, 1, flow, std::move(order), exchange_factor);
    const std::uint32_t r = program.propagated(3, 0, {{p, q, t, flow}});
    // A closure without a flow, so the only flow condition tested is the one on the contribution.
    program.closure({r, q});
    std::uint64_t mask = 0;
    const Outcome outcome = outcome_of([&] {
      mask = single_word(build_all_flow_helicity_support(program.view(), tmpl.view()).current_forward[r]);
    });
    return outcome == test::ok() ? Outcome{"ok", std::to_string(mask)} : outcome;
  };
  EXPECT_EQ(forward_of_result({1, 0}, false), (Outcome{"ok", "2"}));  // the single candidate (q, p)
  EXPECT_EQ(forward_of_result({0, 1}, false),
            support_rejection("contribution 0 parents cannot reconstruct transition 0 input order"));
  EXPECT_EQ(forward_of_result({0, 1}, true), (Outcome{"ok", "2"}));  // an exchange factor sorts the pair
}

// Two currents are built from the same parents through the same transition, and only one of them
// reaches a closure. Their forward masks are alike, while the support of the unused one, of its
// contribution and of its finalization must be empty. Rows are numbered in the order added, so
// index 0 belongs to idle and index 1 to used.
TEST(AllFlowHelicitySupport, SupportFollowsWhatClosuresNeed) {
  SupportProgram program;
  SupportTemplate tmpl;
  const std::uint32_t p = program.source(1, 0, {{0, -1}, {1, +1}});
  const std::uint32_t q = program.source(2, 1, {{0, +1}, {1, -1}});
  const std::uint32_t flow = tmpl.quantum_flow(1, 2, +1, +1);
  const std::uint32_t t = tmpl.transition(1, 2, flow);
  const std::uint32_t idle = program.propagated(3, 0, {{p, q, t, flow}});  // feeds no closure
  const std::uint32_t used = program.propagated(3, 0, {{p, q, t, flow}});
  program.finalization(idle);
  program.finalization(used);
  program.closure({used, q});  // no quantum flow
  const AllFlowHelicitySupport support = build_all_flow_helicity_support(program.view(), tmpl.view());
  // Helicity h = 2 d(p) + d(q): both spins +1 only for h = 2.
  EXPECT_EQ(single_word(support.current_forward[idle]), 0b0100u);
  EXPECT_EQ(single_word(support.current_support[idle]), 0u);
  EXPECT_EQ(single_word(support.contribution_support[0]), 0u);
  EXPECT_EQ(single_word(support.finalization_support[0]), 0u);
  // Without a flow, the closure is nonzero wherever both of its parents are, so q being available
  // at helicities 0 and 2 is narrowed to 2 by the other parent.
  EXPECT_EQ(single_word(support.closure_support[0]), 0b0100u);  // forward(used) and forward(q)
  EXPECT_EQ(single_word(support.current_support[used]), 0b0100u);
  EXPECT_EQ(single_word(support.contribution_support[1]), 0b0100u);
  EXPECT_EQ(single_word(support.finalization_support[1]), 0b0100u);
  EXPECT_EQ(single_word(support.current_support[p]), 0b0100u);
  EXPECT_EQ(single_word(support.current_support[q]), 0b0100u);  // the closure needs it only there
}

TEST(AllFlowHelicitySupport, RefusesProgramsItCannotSupport) {
  // Sources p (slot 0), q (slot 1); r from (p, q) by contribution 0; closure 0 of (r, q) whose
  // proof names (p, q).
  using Edit = std::function<void(SupportProgram&, SupportTemplate&)>;
  // 65537 squared is 4295098369, just above 2^32 = 4294967296; with 65536 choices the product
  // would be exactly 2^32.
  const std::uint64_t many = 65537;  // choices per slot: two slots span more than 2^32 helicities
  const struct {
    const char* name;
    // Changes the accepted program or template built in the loop below. Currents 0, 1 and 2 are p,
    // q and r there.
    Edit edit;
    Outcome expected;
  } cases[] = {
      {"another layout", [](auto& p, auto&) { p.layout = RecurrenceLcFlowLayout::TopologyReplay; },
       support_rejection("projection requires an all-flow-union program")},
      {"topology replay", [](auto& p, auto&) { p.topology_replay_targets = 1; },
       support_rejection("physical all-flow support must not use topology replay or fixed-helicity destinations")},
      {"fixed-helicity destinations", [](auto& p, auto&) { p.fixed_helicity_destinations = 1; },
       support_rejection("physical all-flow support must not use topology replay or fixed-helicity destinations")},
      {"a fixed destination", [](auto& p, auto&) { p.destination_fixed_helicities[0] = 0; },
       support_rejection("physical all-flow amplitude destinations must remain helicity-parametric")},
      {"no sources", [](auto& p, auto&) { p.currents[0].is_source = p.currents[1].is_source = false; },
       support_rejection("all-flow program has no source currents")},
      {"two slots", [](auto& p, auto&) { p.currents[0].source_slots = p.ids({0, 1}); },
       support_rejection("source current 0 does not own exactly one source slot")},
      {"non-dense slot", [](auto& p, auto&) { p.currents[0].source_slots = p.ids({5}); },
       support_rejection("source current 0 uses non-dense source slot 5")},
      {"shared slot", [](auto& p, auto&) { p.currents[1].source_slots = p.currents[0].source_slots; },
       support_rejection("source slot 0 has more than one all-flow dispatch current")},
      {"no dispatch binding", [](auto& p, auto&) { p.currents[1].runtime_dispatch_binding = false; },
       support_rejection("source current 1 has no runtime dispatch binding")},
      {"no choices", [](auto& p, auto&) { p.currents[1].runtime_source_choices = {}; },
       support_rejection("source current 1 has no runtime source choices")},
      {"runtime crossed spin",
       [](auto& p, auto&) {
         // The first choice stays concrete, so the refusal has to come from examining each choice
         // and not just the first.
         p.currents[0].runtime_source_choices =
             p.choices({{0, -1}, {1, kRuntimeChosenSpin}});
       },
       support_rejection("source slot 0 has a non-concrete crossed-spin choice")},
      {"repeated source state",
       [](auto& p, auto&) { p.currents[0].runtime_source_choices = p.choices({{4, -1}, {4, +1}}); },
       support_rejection("source slot 0 repeats a source-state choice")},
      {"axis beyond u32",
       [&](auto& p, auto&) {
         for (const std::uint32_t source : {0u, 1u}) {
           std::vector<RuntimeSourceChoiceView> choices;
           // Every choice gets its own source state, otherwise the check for repeated states could
           // answer instead of the one on the total count.
           for (std::uint32_t k = 0; k < many; ++k) choices.push_back({k, 0});
           p.currents[source].runtime_source_choices = p.keep(std::move(choices));
         }
       },
       support_rejection("resolved-helicity count exceeds the u32 sidecar domain")},
      {"unary contribution", [](auto& p, auto&) { p.contributions[0].parents = p.ids({0}); },
       support_rejection("contribution 0 is not binary")},
      {"absent transition", [](auto& p, auto&) { p.contributions[0].transition = 7; },
       support_rejection("transition 7 is absent")},
      {"flow witness disagreeing",
       [](auto& p, auto& t) { p.contributions[0].quantum_flow = t.quantum_flow(1, 2, 0, 0); },
       support_rejection("contribution 0 quantum-flow witness disagrees with transition 0")},
      {"ternary transition",
       [](auto&, auto& t) { t.transitions[0].input_state_sequence = t.state_sequence({1, 2, 3}); },
       support_rejection("transition 0 is not binary")},
      {"order not binary",
       [](auto&, auto& t) { t.transitions[0].canonical_input_order_sequence = t.state_sequence({0, 0}); },
       support_rejection("transition 0 canonical input order is not binary")},
      {"absent sequence", [](auto&, auto& t) { t.transitions[0].input_state_sequence = 99; },
       support_rejection("transition input state sequence 99 is absent")},
      {"sequence beyond its values", [](auto&, auto& t) { t.state_sequences[0].count = 100; },
       test::invalid_argument("quantum-flow input state range 0..100 exceeds table length 6")},
      {"absent quantum flow",
       [](auto& p, auto& t) {
         // The contribution and the transition must name the same absent flow. Changing just one
         // of them would trigger the disagreement between witness and transition instead.
         p.contributions[0].quantum_flow = 5;
         t.transitions[0].quantum_flow = 5;
       },
       support_rejection("quantum flow 5 is absent")},
      {"unary quantum flow", [](auto&, auto& t) { t.flows[0].input_spin_sequence = t.spin_sequence({1}); },
       support_rejection("quantum flow 0 is not binary")},
      {"absent parent", [](auto& p, auto&) { p.contributions[0].parents = p.ids({0, 9}); },
       support_rejection("parent current 9 is absent")},
      {"contribution run beyond its table", [](auto& p, auto&) { p.currents[2].contribution_count = 5; },
       test::invalid_argument("current helicity-support contribution range 0..5 exceeds table length 1")},
      {"closure term without proof group", [](auto& p, auto&) { p.proof_groups[0].runtime_term = std::nullopt; },
       support_rejection("closure term 0 has no proof group")},
      {"proof run beyond its table", [](auto& p, auto&) { p.proof_groups[0].contribution_start = 5; },
       test::invalid_argument("closure support proof contribution range 5..6 exceeds table length 1")},
      {"empty proof group", [](auto& p, auto&) { p.proof_groups[0].contribution_count = 0; },
       support_rejection("closure term 0 proof group is empty")},
      {"unary proof",
       [](auto& p, auto&) { p.proof_contributions[0].runtime_parents = p.optional_ids({0}); },
       support_rejection("closure term 0 has a non-binary construction proof")},
      {"proof without runtime parent",
       [](auto& p, auto&) {
         // The proof still has two entries, so it passes as binary, but the second has no runtime
         // current behind it.
         p.proof_contributions[0].runtime_parents = p.optional_ids({0, std::nullopt});
       },
       support_rejection("closure term 0 proof lacks runtime parents")},
      {"proof naming an absent current",
       [](auto& p, auto&) { p.proof_contributions[0].runtime_parents = p.optional_ids({0, 9}); },
       support_rejection("flow parent current 9 is absent")},
      // What the program's own validation guarantees is still checked.
      {"current IDs not dense", [](auto& p, auto&) { p.currents[2].id = 7; },
       test::failure(ErrorKind::Internal, "all-flow helicity support current ID: internal invariant violated")},
      {"a parent after its result", [](auto& p, auto&) { p.contributions[0].parents = p.ids({0, 2}); },
       test::failure(ErrorKind::Internal, "all-flow helicity support parent order: internal invariant violated")},
  };
  // Each case starts from a new program and template, so edits cannot build up from one case to
  // the next.
  for (const auto& c : cases) {
    SupportProgram program;
    SupportTemplate tmpl;
    const std::uint32_t p = program.source(1, 0, {{0, -1}, {1, +1}});
    const std::uint32_t q = program.source(2, 1, {{0, 0}});
    const std::uint32_t flow = tmpl.quantum_flow(1, 2, +1, 0);
    const std::uint32_t r = program.propagated(3, 0, {{p, q, tmpl.transition(1, 2, flow), flow}});
    // The closure's flow is matched against the proof's parents, not the closure's own: it asks
    // for states 1 and 2, which are p and q, while r has state 3.
    program.closure({r, q}, flow, {{p, q}});
    // The unedited fixture has to be accepted first. Otherwise a refusal could come from the
    // fixture and not from the edit.
    ASSERT_EQ(outcome_of([&] { build_all_flow_helicity_support(program.view(), tmpl.view()); }), test::ok());
    c.edit(program, tmpl);
    EXPECT_EQ(outcome_of([&] { build_all_flow_helicity_support(program.view(), tmpl.view()); }), c.expected)
        << c.name;
  }
}

// What each row can carry and what each closure needs, helicity by helicity, from the
// definitions: a source carries every helicity with the spin of its slot's choice; a contribution
// is nonzero when both parents carry and their states and spins fit its flow; a current is needed
// when a nonzero closure uses it or a nonzero contribution to a supported current does.
class BruteForceSupport {
 public:
  // Fixes one helicity and works out the spin of every current at it; the other methods then
  // answer by recursion, without storing results.
  BruteForceSupport(const SupportProgram& program, const SupportTemplate& tmpl, std::uint64_t helicity)
      : program_(program), tmpl_(tmpl) {
    // Decode h: the last slot varies fastest; choices in source-state order.
    std::vector<const SupportCurrentView*> by_slot(program.currents.size(), nullptr);
    for (const SupportCurrentView& current : program.currents) {
      // Slots are taken to be dense, so they stay below the number of currents. Entries with no
      // source remain null and are skipped when decoding.
      if (current.is_source) by_slot[current.source_slots[0]] = &current;
    }
    spin_.assign(program.currents.size(), 0);
    // Peels off the fastest digit first, so it has to run from the last slot down. With 2, 3 and 2
    // choices, helicity 7 gives 7 % 2 = 1, then 3 % 3 = 0, then 1 % 2 = 1, and indeed 6 * 1 + 2 *
    // 0 + 1 = 7. Testing before decrementing lets the unsigned index stop at zero.
    for (std::size_t slot = by_slot.size(); slot-- > 0;) {
      if (by_slot[slot] == nullptr) continue;
      // A copy is sorted, so the program's own choices keep the order in which the fixture listed
      // them.
      std::vector<RuntimeSourceChoiceView> choices(by_slot[slot]->runtime_source_choices.begin(),
                                                   by_slot[slot]->runtime_source_choices.end());
      std::sort(choices.begin(), choices.end(), [](auto& a, auto& b) { return a.source_state < b.source_state; });
      spin_[by_slot[slot]->id] = choices[helicity % choices.size()].crossed_spin;
      helicity /= choices.size();
    }
    for (const SupportCurrentView& current : program.currents) {
      // A propagated current has one fixed spin, the same at every helicity; only sources vary.
      if (!current.is_source) spin_[current.id] = current.spin;
    }
  }

  // One nonzero contribution is enough, and a propagated current without contributions carries
  // nothing. The recursion descends through the parents and ends at sources, which requires
  // parents to come before their results.
  bool carries(std::uint32_t current) const {
    const SupportCurrentView& c = program_.currents[current];
    if (c.is_source) return true;
    for (std::uint64_t k = c.contribution_start; k < c.contribution_start + c.contribution_count; ++k) {
      if (contribution_nonzero(k)) return true;
    }
    return false;
  }
  bool contribution_nonzero(std::uint64_t k) const {
    const SupportContributionView& contribution = program_.contributions[k];
    return carries(contribution.parents[0]) && carries(contribution.parents[1]) &&
           fits_flow(contribution.quantum_flow, contribution.parents[0], contribution.parents[1]);
  }
  // All parents must carry. With a flow, at least one proof must also fit it in state and spin;
  // without one, the parents alone decide.
  bool closure_nonzero(std::uint32_t c) const {
    const SupportClosureView& closure = program_.closures[c];
    for (const std::uint32_t parent : closure.parents) {
      if (!carries(parent)) return false;
    }
    if (!closure.quantum_flow) return true;
    // Uses the closure's own index for its proof group, so the groups must be stored in the same
    // order as the closures.
    const SupportProofGroupView& group = program_.proof_groups[c];
    for (std::uint64_t k = group.contribution_start; k < group.contribution_start + group.contribution_count; ++k) {
      const auto parents = program_.proof_contributions[k].runtime_parents;
      // Both runtime parents are dereferenced without a test, so only programs with complete
      // binary proofs may be evaluated here.
      if (fits_flow(*closure.quantum_flow, *parents[0], *parents[1])) return true;
    }
    return false;
  }
  bool supported(std::uint32_t current) const { return carries(current) && needed(current); }
  // A contribution does not name its result, so the owner is found by looking for the current
  // whose run contains k. It counts only if that owner is supported itself; an index in no run is
  // unsupported.
  bool contribution_supported(std::uint64_t k) const {
    for (const SupportCurrentView& c : program_.currents) {
      if (!c.is_source && k >= c.contribution_start && k < c.contribution_start + c.contribution_count) {
        return contribution_nonzero(k) && supported(c.id);
      }
    }
    return false;
  }
  // Walks from a current towards the closures: directly, if a nonzero closure has it as a parent,
  // or through a supported contribution that feeds a later current. It calls itself by way of
  // contribution_supported and supported, and comes to an end because a result is always later
  // than its parents.
  bool needed(std::uint32_t current) const {
    for (std::uint32_t c = 0; c < program_.closures.size(); ++c) {
      const auto parents = program_.closures[c].parents;
      if (std::find(parents.begin(), parents.end(), current) != parents.end() && closure_nonzero(c)) return true;
    }
    for (std::uint64_t k = 0; k < program_.contributions.size(); ++k) {
      const auto parents = program_.contributions[k].parents;
      if ((parents[0] == current || parents[1] == current) && contribution_supported(k)) return true;
    }
    return false;
  }

 private:
  // Positions matter: x must match the flow's first input and y its second, and no swap is tried.
  // Fixtures evaluated here therefore have to list parents in the order of the flow.
  bool fits_flow(std::uint32_t flow, std::uint32_t x, std::uint32_t y) const {
    const SupportQuantumFlowView& f = tmpl_.flows[flow];
    const SupportSequenceView states = tmpl_.state_sequences[f.input_state_sequence];
    const SupportSequenceView spins = tmpl_.spin_sequences[f.input_spin_sequence];
    const std::uint32_t inputs[2] = {x, y};
    for (std::size_t k = 0; k < 2; ++k) {
      if (program_.currents[inputs[k]].state != tmpl_.state_values[states.start + k]) return false;
      if (spin_[inputs[k]] != tmpl_.spin_values[spins.start + k]) return false;
    }
    return true;
  }

  // Held by reference, so the program and the template must outlive the evaluator and stay
  // unchanged, as the spins were computed from them once.
  const SupportProgram& program_;
  const SupportTemplate& tmpl_;
  // Spin at the chosen helicity, indexed by current ID.
  std::vector<std::int32_t> spin_;
};

// Words hold 64 helicities each, lowest bit first: h = 70 is bit 6 of word 1.
bool mask_has(std::span<const std::uint64_t> mask, std::uint64_t h) { return (mask[h / 64] >> (h % 64) & 1) != 0; }

// Helicity is h = 6 d0 + 2 d1 + d2, twelve in all. For s0, state 2 sorts first, so d0 = 0 means
// spin -1. Then c3 is nonzero at 0, 1, 8 and 9, c4 at 4 and 10, and c5 at 1 and 9. The first
// closure needs c3 and c4 together and so is empty, the second keeps only 9, where s1 has spin -1,
// and the third has 4 and 10.
TEST(AllFlowHelicitySupport, AgreesWithEvaluatingEveryHelicity) {
  SupportProgram program;
  SupportTemplate tmpl;
  const std::uint32_t s0 = program.source(1, 0, {{5, +1}, {2, -1}});
  const std::uint32_t s1 = program.source(2, 1, {{0, +1}, {1, -1}, {2, 0}});
  const std::uint32_t s2 = program.source(3, 2, {{0, +1}, {1, -1}});
  const std::uint32_t f0 = tmpl.quantum_flow(1, 2, +1, -1);
  const std::uint32_t f1 = tmpl.quantum_flow(1, 2, -1, +1);
  const std::uint32_t f2 = tmpl.quantum_flow(2, 3, 0, +1);
  const std::uint32_t f3 = tmpl.quantum_flow(4, 3, +1, -1);
  const std::uint32_t f4 = tmpl.quantum_flow(4, 5, +1, -1);
  const std::uint32_t f5 = tmpl.quantum_flow(6, 2, +1, -1);
  const std::uint32_t f6 = tmpl.quantum_flow(1, 3, -1, -1);
  // Two contributions with opposite spin assignments feed this current, so its forward mask must
  // be the union of both.
  const std::uint32_t c3 = program.propagated(4, +1, {{s0, s1, tmpl.transition(1, 2, f0), f0},
                                                      {s0, s1, tmpl.transition(1, 2, f1), f1}});
  const std::uint32_t c4 = program.propagated(5, -1, {{s1, s2, tmpl.transition(2, 3, f2), f2}});
  const std::uint32_t c5 = program.propagated(6, +1, {{c3, s2, tmpl.transition(4, 3, f3), f3}});
  // Nonzero at helicities 1, 3 and 5, yet its support must stay empty.
  program.propagated(7, 0, {{s0, s2, tmpl.transition(1, 3, f6), f6}});  // feeds nothing
  program.finalization(c3);
  program.finalization(c5);
  program.closure({c3, c4}, f4, {{c3, c4}});
  program.closure({c5, s1}, f5, {{c5, s1}});
  program.closure({c4, s0});

  const AllFlowHelicitySupport support = build_all_flow_helicity_support(program.view(), tmpl.view());
  ASSERT_EQ(support.resolved_helicity_count, 12u);
  std::size_t bits = 0;
  for (std::uint64_t h = 0; h < 12; ++h) {
    const BruteForceSupport truth(program, tmpl, h);
    for (std::uint32_t c = 0; c < program.currents.size(); ++c) {
      EXPECT_EQ(mask_has(support.current_forward[c], h), truth.carries(c)) << "current " << c << " helicity " << h;
      EXPECT_EQ(mask_has(support.current_support[c], h), truth.supported(c)) << "current " << c << " helicity " << h;
      // Counts the supported pairs of current and helicity, for the checks on the fixture after
      // the loop.
      bits += truth.supported(c);
    }
    for (std::uint64_t k = 0; k < program.contributions.size(); ++k) {
      EXPECT_EQ(mask_has(support.contribution_support[k], h), truth.contribution_supported(k))
          << "contribution " << k << " helicity " << h;
    }
    for (std::uint32_t c = 0; c < program.closures.size(); ++c) {
      EXPECT_EQ(mask_has(support.closure_support[c], h), truth.closure_nonzero(c))
          << "closure " << c << " helicity " << h;
    }
    for (std::uint32_t f = 0; f < program.finalizations.size(); ++f) {
      // A finalization has no condition of its own and must match the support of the current it
      // refers to.
      EXPECT_EQ(mask_has(support.finalization_support[f], h), truth.supported(program.finalizations[f].current))
          << "finalization " << f << " helicity " << h;
    }
  }
  EXPECT_GT(bits, 0u);  // the fixture is not trivially empty
  // Nor is everything supported: the traced masks give 13 pairs out of 12 * 7 = 84, so a builder
  // that set every bit would fail.
  EXPECT_LT(bits, 12u * program.currents.size());
}

}  // namespace
}  // namespace trindle
