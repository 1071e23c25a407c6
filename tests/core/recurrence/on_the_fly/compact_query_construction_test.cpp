// Query construction over the hand-built template tables of the colour-ordered model: the checks
// before any current exists, the outcomes, closures and their coefficients, reflection mode, the
// trace's structure against the physics of the process, and batches on several threads.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "common/error.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/construct/transition_reflection_proofs.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/compact_query_construction.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"
#include "recurrence/on_the_fly/query_sweep_cache.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::compact_query_construction_test {

using test::OnTheFlyTablesFixture;

const OnTheFlyTablesFixture& model() {
  static const OnTheFlyTablesFixture fixture;
  return fixture;
}

test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }
test::Outcome refused(const std::string& message) {
  return test::invalid_argument("on-the-fly recurrence: " + message);
}

ExactComplexRational rational(ExactInteger numerator, ExactInteger denominator = 1) {
  return {ExactRational(numerator, denominator), ExactRational(0, 1)};
}

Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// One process as the lane holds it: its global topology, the prepared catalog's digest, its
// selector domain and whether the lane folds single traces.
struct Process {
  OnTheFlyProcessSeed seed;
  OnTheFlyTemplateTables tables;
  ResolvedCouplingPolicy policy;
  PreparedDirectTemplateMapping direct;
  OnTheFlySelectorDomain domain;
  bool folded = false;

  explicit Process(OnTheFlyProcessSeed process) : seed(std::move(process)) {
    OnTheFlyProcessPreparation preparation;
    preparation.build_template_tables = model().builder();
    ensure_global_topology(preparation, model().view(), model().identity(), seed);
    tables = std::move(*preparation.template_tables);
    policy = std::move(*preparation.resolved_coupling_policy);
    direct.catalog_digest = seed.recurrence_direct_template_catalog_digest;
    domain = build_selector_domain(seed, {});
  }

  // The tables of a folded single trace: cyclic anchor 0 and every transition proven to reverse
  // its current's word at phase -1 (the antisymmetry of the three-gluon vertex).
  void prove_reflections() {
    tables.cyclic_anchor = 0;
    const ExactComplexRational minus_one = rational(-1);
    for (const auto& [pair, group] : tables.transitions_by_input_pair) {
      for (const OnTheFlyTransitionTemplate& t : group) {
        const std::vector<Sha256Digest> lineage{t.semantic_digest};
        tables.current_word_reversal_proofs[t.row.id] = {lineage, {}, minus_one,
                                                         current_word_reversal_digest(minus_one, lineage, {})};
      }
    }
  }

  CompactQueryContext context(QuerySweepCache* sweeps = nullptr) const {
    return {model().view(), direct, seed, policy, tables, folded, sweeps};
  }
  // The canonical query of a public selection.
  DecodedQuery query(std::uint64_t helicity, std::uint64_t color) const {
    return canonicalize_decoded_query(tables.cyclic_anchor, seed,
                                      decode_public_selection_query(domain, seed, helicity, color));
  }
  ConstructedQuery construct(DecodedQuery q) const { return construct_compact_query(context(), std::move(q)); }
  ConstructedQuery construct(std::uint64_t helicity, std::uint64_t color) const {
    return construct(query(helicity, color));
  }
};

DecodedQuery redigested(DecodedQuery query) {
  query.semantic_digest = decoded_query_digest(query);
  return query;
}

std::vector<std::uint32_t> word_of(const DecodedQuery& query) {
  const auto slots = query.color_components.at(0).source_slots();
  return {slots.begin(), slots.end()};
}

// The aggregate factor of a trace's one closure.
ExactComplexRational closure_factor(const QueryLocalTrace& trace) {
  std::optional<ExactComplexRational> factor;
  for (const TraceOperation& operation : trace.operations) {
    if (const auto* closure = std::get_if<ClosureOperation>(&operation)) {
      EXPECT_FALSE(factor.has_value()) << "a second closure";
      factor = trace.exact_factors.at(closure->exact_factor);
    }
  }
  EXPECT_TRUE(factor.has_value());
  return factor.value_or(ExactComplexRational{});
}

std::vector<OnTheFlyClosureTemplate>& gluon_closures(OnTheFlyTemplateTables& tables) {
  return tables.closures_by_input_pair.at({1, 1});
}

TEST(CompactQueryConstruction, RefusesQueriesThatDoNotBelongToTheirContext) {
  using Edit = std::function<void(Process&, DecodedQuery&)>;
  const Sha256Digest other_seed = model().gluon_seed(5).semantic_digest;
  // Colour flow 1 of four gluons: the trace 0132, closed at slot 2.
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"as decoded", [](Process&, DecodedQuery&) {}, test::ok()},
      {"another prepared catalog", [](Process& p, DecodedQuery&) { p.direct.catalog_digest = filled(7); },
       inconsistent("compact query direct-template catalog differs from its prepared catalog")},
      {"a policy of another seed", [&](Process& p, DecodedQuery&) { p.policy.seed_digest = other_seed; },
       inconsistent("resolved coupling policy belongs to a different compact seed")},
      {"a policy of another dimension", [](Process& p, DecodedQuery&) { p.policy.limits.emplace_back(); },
       inconsistent("resolved coupling policy belongs to a different compact seed")},
      {"a query of another seed",
       [&](Process&, DecodedQuery& q) {
         q.seed_semantic_digest = other_seed;
         q = redigested(q);
       },
       inconsistent("decoded query belongs to a different compact seed")},
      {"a query closed elsewhere",
       [](Process&, DecodedQuery& q) {
         q.closure_anchor = 1;
         q = redigested(q);
       },
       inconsistent("decoded query was not canonicalized at its prepared-grammar boundary")},
      {"a source slot outside the seed",
       [](Process&, DecodedQuery& q) {
         q.source_states[1].source_slot = 7;
         q = redigested(q);
       },
       refused("selected source slot is absent from the compact seed")},
      {"a state the slot lacks",
       [](Process&, DecodedQuery& q) {
         q.source_states[1] = {1, 5, -1};
         q = redigested(q);
       },
       refused("source slot 1 has no state 5 with public helicity -1")},
      {"a state of another helicity",
       [](Process&, DecodedQuery& q) {
         q.source_states[1] = {1, 0, 1};
         q = redigested(q);
       },
       refused("source slot 1 has no state 0 with public helicity 1")},
      {"a source without contract", [](Process& p, DecodedQuery&) { p.tables.source_contracts.clear(); },
       inconsistent("selected source has no prepared source contract")},
      {"a source selected twice",
       [](Process&, DecodedQuery& q) {
         q.source_states.push_back(q.source_states.front());
         q = redigested(q);
       },
       inconsistent("selected source construction produced a duplicate current")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Process p(model().gluon_seed(4));
    DecodedQuery q = p.query(0, 1);
    ASSERT_EQ(q.closure_anchor, 2u);
    c.edit(p, q);
    EXPECT_EQ(test::outcome_of([&] { p.construct(q); }), c.expected);
  }

  // Construction checks the policy against the seed first; the trace builder checks it again.
  Process p(model().gluon_seed(4));
  p.policy.limits.emplace_back();
  EXPECT_EQ(test::outcome_of([&] {
              build_query_local_trace(model().view(), p.seed, p.tables, p.policy, p.query(0, 1), false);
            }),
            inconsistent("resolved coupling-limit dimension differs from the compact seed"));
}

TEST(CompactQueryConstruction, OutcomesAndProjectionProofs) {
  // Traced: the trace with a proof that no projection changed the live graph.
  const Process gluons(model().gluon_seed(4));
  const DecodedQuery query = gluons.query(5, 2);
  const ConstructedQuery traced = gluons.construct(query);
  EXPECT_EQ(traced.query, query);
  EXPECT_EQ(traced.outcome, ConstructedQueryOutcome::Traced);
  ASSERT_TRUE(traced.trace.has_value() && traced.projection_proof.has_value());
  const ProjectionProof& proof = *traced.projection_proof;
  const SelectedGraphSummary live{traced.trace->live_current_count, traced.trace->live_contribution_count, 1};
  EXPECT_EQ(proof.before, live);
  EXPECT_EQ(proof.after, live);
  EXPECT_EQ(proof.marker, 1);
  EXPECT_FALSE(proof.folded);
  EXPECT_EQ(traced.trace->query_digest, query.semantic_digest);

  // Structurally zero: a quark and an antiquark of one chirality have no vertex to close through.
  const Process quarks(model().quark_antiquark_gluons_seed());
  const DecodedQuery chiral = quarks.query(0, 0);
  const ConstructedQuery zero = quarks.construct(chiral);
  EXPECT_EQ(zero.outcome, ConstructedQueryOutcome::StructurallyZero);
  EXPECT_EQ(zero.query, chiral);
  EXPECT_FALSE(zero.trace.has_value() || zero.projection_proof.has_value());
}

// With the transitions joining parents in one order only, the complement currents of four gluons
// closed at slot 3 read 012 and 021. A closure that reads its complement reversed then misses the
// colour of the trace 0123 at every complement: structurally zero, not an error.
TEST(CompactQueryConstruction, ClosuresThatAllMissTheColourGiveNoTrace) {
  Process p(model().gluon_seed(4));
  for (auto& [pair, group] : p.tables.transitions_by_input_pair) {
    for (OnTheFlyTransitionTemplate& t : group) t.lc_witnesses.erase(t.lc_witnesses.begin() + 1, t.lc_witnesses.end());
  }
  const DecodedQuery query = p.query(0, 0);
  ASSERT_EQ(word_of(query), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  ASSERT_EQ(p.construct(query).outcome, ConstructedQueryOutcome::Traced);
  for (OnTheFlyClosureTemplate& closure : gluon_closures(p.tables)) {
    for (DecodedLcWitness& witness : closure.lc_witnesses) witness.witness.reverse_parent_mask ^= 2;
  }
  EXPECT_EQ(p.construct(query).outcome, ConstructedQueryOutcome::StructurallyZero);
}

TEST(CompactQueryConstruction, ClosuresOfOneIdentityAddTheirCoefficients) {
  Process p(model().gluon_seed(4));
  const DecodedQuery query = p.query(6, 3);
  const ExactComplexRational single = closure_factor(*p.construct(query).trace);
  ASSERT_FALSE(single.is_zero());
  OnTheFlyClosureTemplate& closure = gluon_closures(p.tables).front();
  ASSERT_EQ(closure.eligible_quantum_flows.size(), 1u);
  const ClosureQuantumFlowTemplate binding = closure.eligible_quantum_flows.front();

  // The binding twice: one closure of twice the coefficient.
  closure.eligible_quantum_flows.push_back(binding);
  const ConstructedQuery twice = p.construct(query);
  EXPECT_EQ(twice.trace->live_closure_count, 1u);
  EXPECT_EQ(closure_factor(*twice.trace), ExactComplexRational::checked_mul(single, rational(2)));

  // A second binding whose output factor is -1 cancels the first; the closure stays, at zero.
  closure.eligible_quantum_flows.back().output_factor_source = 1;
  closure.eligible_quantum_flows.back().binding_coupling = rational(-1);
  const ConstructedQuery cancelled = p.construct(query);
  EXPECT_EQ(cancelled.outcome, ConstructedQueryOutcome::Traced);
  EXPECT_EQ(cancelled.trace->live_closure_count, 1u);
  EXPECT_TRUE(closure_factor(*cancelled.trace).is_zero());

  // The template twice with other component coefficients: one identity, two coefficient lists.
  closure.eligible_quantum_flows.pop_back();
  OnTheFlyClosureTemplate twin = closure;
  twin.component_coefficients.front() = rational(3);
  gluon_closures(p.tables).push_back(std::move(twin));
  EXPECT_EQ(test::outcome_of([&] { p.construct(query); }),
            inconsistent("equal closure identities have different component coefficients"));
}

// With X, Y the anchor source and the complement current in the template's canonical input order,
// the closure is (X, Y) at the input-exchange factor when X < Y and the template has one, else
// (Y, X) at factor 1. The anchor source has the lower ID, so it sits lower in the arena.
TEST(CompactQueryConstruction, ClosurePairFollowsTheCanonicalInputOrder) {
  const struct {
    std::uint32_t canonical_first_input;
    std::optional<ExactComplexRational> exchange_factor;
    bool anchor_first;
    ExactComplexRational factor;
  } cases[] = {
      {0, std::nullopt, false, rational(1)},
      {0, rational(3), true, rational(3)},
      {1, rational(3), true, rational(1)},
      {1, std::nullopt, true, rational(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.canonical_first_input) + (c.exchange_factor ? " with factor" : ""));
    Process p(model().gluon_seed(4));
    const DecodedQuery query = p.query(9, 4);
    const ExactComplexRational plain = closure_factor(*p.construct(query).trace);
    OnTheFlyClosureTemplate& closure = gluon_closures(p.tables).front();
    closure.canonical_first_input = c.canonical_first_input;
    closure.canonical_order_is_identity = c.canonical_first_input == 0 ? 1 : 0;
    closure.input_exchange_factor = c.exchange_factor;
    const QueryLocalTrace trace = *p.construct(query).trace;
    EXPECT_EQ(closure_factor(trace), ExactComplexRational::checked_mul(plain, c.factor));
    for (const TraceOperation& operation : trace.operations) {
      if (const auto* closed = std::get_if<ClosureOperation>(&operation)) {
        EXPECT_EQ(closed->parent_0 < closed->parent_1, c.anchor_first);
      }
    }
  }
}

// Five gluons in reflection mode: each stage keeps one current of every reflection pair, so the
// complement of the anchor comes in one orientation only. A trace whose complement reads 4 before 1
// is closed through the reflection of the kept current, whose certificate carries the phase
// (-1)^3 of its three transitions; the others close directly, as without folding.
TEST(CompactQueryConstruction, ReflectionModeClosesTheReflectedWordWithTheCertificatePhase) {
  Process direct(model().gluon_seed(5));
  direct.prove_reflections();
  Process folded(model().gluon_seed(5));
  folded.prove_reflections();
  folded.folded = true;
  std::size_t reflected = 0;
  for (const std::uint64_t helicity : {0u, 21u}) {
    for (std::uint64_t color = 0; color < folded.domain.lc_color_count; ++color) {
      const DecodedQuery query = folded.query(helicity, color);
      SCOPED_TRACE(::testing::PrintToString(word_of(query)));
      ASSERT_EQ(query.closure_anchor, 0u);
      const ConstructedQuery a = direct.construct(query);
      const ConstructedQuery b = folded.construct(query);
      EXPECT_FALSE(a.projection_proof->folded);
      EXPECT_TRUE(b.projection_proof->folded);
      EXPECT_LT(b.trace->constructed_current_count, a.trace->constructed_current_count);
      const std::vector<std::uint32_t> word = word_of(query);
      const bool reversed = std::ranges::find(word, 4u) < std::ranges::find(word, 1u);
      reflected += reversed ? 1 : 0;
      EXPECT_EQ(closure_factor(*b.trace),
                ExactComplexRational::checked_mul(closure_factor(*a.trace), rational(reversed ? -1 : 1)));
    }
  }
  EXPECT_EQ(reflected, 24u);

  // Without a cyclic anchor a lane that folds still constructs directly.
  Process plain(model().gluon_seed(5));
  plain.folded = true;
  EXPECT_FALSE(plain.construct(0, 9).projection_proof->folded);
}

// The anchor source (slot 0) against a complement over {1, 2, 3} that is the canonical member of a
// folded orbit whose permutation reverses its word, closed into the trace 0123.
struct ReflectedClosure {
  std::vector<LCColorState> colors{
      LCColorState(0, {}, {LCColorComponent({0}, LCColorComponentKind::AdjointSegment)}),
      LCColorState(0, {{0, 0}, {0, 1}}, {LCColorComponent({1, 2, 3}, LCColorComponentKind::AdjointSegment)})};
  std::vector<QueryLocalCurrent> currents;
  std::uint32_t first_input = 0;
  std::vector<LCColorComponent> closed{LCColorComponent({0, 1, 2, 3}, LCColorComponentKind::Trace)};
  std::vector<LCColorComponent> query{LCColorComponent({0, 3, 2, 1}, LCColorComponentKind::Trace)};
  std::uint64_t source_count = 4;

  ReflectedClosure() {
    currents.push_back(current({0}, 0));
    currents.push_back(current({1, 2, 3}, 1));
    currents[1].reflection_proof = CurrentReflectionProof{{filled(1)}, rational(-1), {}, filled(0x33)};
    PendingReflectionCertificate certificate;
    certificate.id = 1;
    certificate.first_member = 1;
    certificate.second_member = 2;
    certificate.orbit_identity = dynamic_lc_color_identity_digest(colors[1]);
    certificate.phase = rational(-1);
    certificate.reciprocal_phase = rational(-1);
    certificate.first_member_digest = filled(0x33);
    certificate.source_permutation = {0, 3, 2, 1};
    currents[1].reflection_certificate = certificate;
  }

  static QueryLocalCurrent current(std::vector<std::uint32_t> support, std::uint32_t color) {
    std::vector<RecurrenceSourceState> ancestry;
    std::vector<RecurrenceMomentumTerm> terms;
    for (const std::uint32_t slot : support) {
      ancestry.push_back({slot, 0});
      terms.push_back({slot, 1});
    }
    const bool composite = support.size() > 1;
    SourceBinding binding = NoSourceBinding{};
    if (!composite) binding = FixedSourceTemplate{0};
    return {std::nullopt,
            RecurrenceKey::create(filled(0x11), composite, 1, color, std::move(support), std::move(terms),
                                  HelicityAncestry::topology_replay(1, std::move(ancestry)), {21}, 0, {0},
                                  binding, std::nullopt),
            0,
            {},
            {},
            std::nullopt,
            std::nullopt};
  }
  PendingReflectionCertificate& certificate() { return *currents[1].reflection_certificate; }

  std::optional<ExactComplexRational> factor() const {
    return reflected_closure_factor(currents, colors, first_input, 0, 1, closed, query, 0, source_count);
  }
};

TEST(CompactQueryConstruction, ReflectedClosureFactor) {
  using Edit = std::function<void(ReflectedClosure&)>;
  const struct {
    std::string name;
    Edit edit;
    std::optional<ExactComplexRational> factor;  // when the outcome is ok
    test::Outcome outcome;
  } cases[] = {
      {"the query's word", [](ReflectedClosure&) {}, rational(-1), test::ok()},
      {"another word",
       [](ReflectedClosure& r) { r.query = {LCColorComponent({0, 2, 1, 3}, LCColorComponentKind::Trace)}; },
       std::nullopt, test::ok()},
      {"no certificate", [](ReflectedClosure& r) { r.currents[1].reflection_certificate.reset(); }, std::nullopt,
       test::ok()},
      {"two sources", [](ReflectedClosure& r) { r.source_count = 2; }, std::nullopt, test::ok()},
      {"two closed components",
       [](ReflectedClosure& r) {
         r.closed = {LCColorComponent({0, 1}, LCColorComponentKind::Trace),
                     LCColorComponent({2, 3}, LCColorComponentKind::Trace)};
       },
       std::nullopt, test::ok()},
      {"an open query",
       [](ReflectedClosure& r) { r.query = {LCColorComponent({0, 3, 2, 1}, LCColorComponentKind::OpenString)}; },
       std::nullopt, test::ok()},
      {"first input outside the table", [](ReflectedClosure& r) { r.first_input = 2; }, std::nullopt,
       inconsistent("query-local closure reflection parent is absent")},
      {"both certified",
       [](ReflectedClosure& r) { r.currents[0].reflection_certificate = r.currents[1].reflection_certificate; },
       std::nullopt, inconsistent("one query-local closure references multiple folded reflection orbits")},
      {"no lineage", [](ReflectedClosure& r) { r.currents[1].reflection_proof.reset(); }, std::nullopt,
       inconsistent("certified query-local closure parent has no reflection lineage")},
      {"another lineage", [](ReflectedClosure& r) { r.certificate().first_member_digest = filled(0x34); },
       std::nullopt, inconsistent("query-local closure reflection lineage differs from its certificate")},
      {"colour outside the table", [](ReflectedClosure& r) { r.colors.pop_back(); }, std::nullopt,
       inconsistent("query-local closure reflection color is absent")},
      {"another colour", [](ReflectedClosure& r) { r.certificate().orbit_identity = filled(9); }, std::nullopt,
       inconsistent("query-local closure reflection color differs from its certificate")},
      {"a fixed point orbit", [](ReflectedClosure& r) { r.certificate().fixed_point = true; }, std::nullopt,
       inconsistent("query-local closure reflection certificate is not a reciprocal two-cycle")},
      {"an orbit of three", [](ReflectedClosure& r) { r.certificate().orbit_size = 3; }, std::nullopt,
       inconsistent("query-local closure reflection certificate is not a reciprocal two-cycle")},
      {"a closed word off the slots",
       [](ReflectedClosure& r) { r.closed = {LCColorComponent({0, 1, 2, 7}, LCColorComponentKind::Trace)}; },
       std::nullopt, refused("query-local reflected closure word is not a bijection")},
      {"a short permutation", [](ReflectedClosure& r) { r.certificate().source_permutation = {0, 3, 2}; },
       std::nullopt, refused("query-local closure reflection permutation has length 3, expected 4")},
      {"the anchor moved", [](ReflectedClosure& r) { r.certificate().source_permutation = {1, 0, 2, 3}; },
       std::nullopt, inconsistent("query-local closure reflection does not fix its certified anchor")},
      {"a word mapped onto itself", [](ReflectedClosure& r) { r.certificate().source_permutation = {0, 1, 2, 3}; },
       std::nullopt, inconsistent("query-local closure reflection maps a trace to a cyclic fixed point")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReflectedClosure r;
    c.edit(r);
    std::optional<ExactComplexRational> factor;
    EXPECT_EQ(test::outcome_of([&] { factor = r.factor(); }), c.outcome);
    EXPECT_EQ(factor, c.factor);
  }
}

TEST(CompactQueryConstruction, GraphSummariesSlotsAndWickOwners) {
  std::vector<QueryLocalCurrent> currents{ReflectedClosure::current({0}, 0), ReflectedClosure::current({1, 2}, 1)};
  const auto contribution = [](std::uint32_t ordinal) {
    return QueryLocalContribution{
        ContributionParentColumns::create(7, {0, 2}, {1, 1}, {{}, {}}, 1, 3, 5, ordinal, filled(0x22), 0),
        {0, 2}};
  };
  currents[1].contributions[contribution(0)] = rational(1);
  currents[1].contributions[contribution(1)] = rational(0);
  currents[1].contributions[contribution(2)] = rational(-2);
  EXPECT_EQ(summarize_selected_graph(currents, 3, std::vector<std::uint32_t>{0, 1}),
            (SelectedGraphSummary{2, 2, 3}));
  EXPECT_EQ(summarize_selected_graph(currents, 0, std::vector<std::uint32_t>{}), (SelectedGraphSummary{0, 0, 0}));
  EXPECT_EQ(test::outcome_of([&] { summarize_selected_graph(currents, 1, std::vector<std::uint32_t>{0, 2}); }),
            inconsistent("selected graph current is absent"));
  EXPECT_EQ(test::outcome_of([&] { summarize_selected_graph(currents, std::uint64_t{1} << 32, {}); }),
            refused("selected graph closure count exceeds u32"));

  EXPECT_EQ(all_projected_current_ids(3), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(all_projected_current_ids(0).empty());

  const std::vector<std::uint32_t> permutation{0, 3, 2, 1};
  EXPECT_EQ(reflect_source_slots(std::vector<std::uint32_t>{1, 0, 3}, permutation),
            (std::vector<std::uint32_t>{3, 0, 1}));
  EXPECT_EQ(test::outcome_of([&] { reflect_source_slots(std::vector<std::uint32_t>{1, 4}, permutation); }),
            inconsistent("closure reflection omits a source slot"));

  const TrindleError allocation = err_complete_pairing_lineage_allocation("no memory");
  EXPECT_EQ(test::failure(allocation.kind(), allocation.message()),
            refused("complete pairing-lineage allocation failed: no memory"));

  // Of several complete lineages the least is the owner.
  const PairingLineage crossed{{{0, 3}, {2, 1}}, std::nullopt};
  const PairingLineage straight{{{0, 1}, {2, 3}}, std::nullopt};
  QueryLocalClosure closure;
  closure.pairing_lineages = {crossed, straight, crossed};
  keep_smallest_wick_lineage(closure);
  EXPECT_EQ(closure.pairing_lineages, PairingLineageSet{straight});
  closure.pairing_lineages.clear();
  EXPECT_EQ(test::outcome_of([&] { keep_smallest_wick_lineage(closure); }),
            inconsistent("physical closure has no complete Wick-lineage owner"));
}

// Whether `support` is a run of consecutive slots of the cyclic `word`.
bool is_cyclic_run(std::span<const std::uint32_t> support, const std::vector<std::uint32_t>& word) {
  const std::size_t n = word.size();
  for (std::size_t start = 0; start < n; ++start) {
    std::vector<std::uint32_t> run;
    for (std::size_t k = 0; k < support.size(); ++k) run.push_back(word[(start + k) % n]);
    std::ranges::sort(run);
    if (std::ranges::equal(run, support)) return true;
  }
  return false;
}

// Every helicity and colour flow of four and five gluons: one closure, and only currents over
// runs of the colour word. Every traced q qbar g g query closes one Wick lineage, the quark line.
TEST(CompactQueryConstruction, TracesFollowThePhysicsOfTheProcess) {
  for (const std::uint32_t gluons : {4u, 5u}) {
    const Process p(model().gluon_seed(gluons));
    for (std::uint64_t helicity = 0; helicity < p.domain.public_helicity_count; ++helicity) {
      for (std::uint64_t color = 0; color < p.domain.lc_color_count; ++color) {
        const DecodedQuery query = p.query(helicity, color);
        const ConstructedQuery constructed = p.construct(query);
        ASSERT_TRUE(constructed.trace.has_value()) << helicity << " " << color;
        EXPECT_EQ(constructed.trace->live_closure_count, 1u);
        const std::vector<std::uint32_t> word = word_of(query);
        for (const RecurrenceKey& key : constructed.trace->live_current_keys) {
          EXPECT_TRUE(is_cyclic_run(key.support_source_slots(), word))
              << helicity << " " << color << " " << ::testing::PrintToString(word);
        }
      }
    }
  }

  const Process quarks(model().quark_antiquark_gluons_seed());
  std::size_t traced = 0;
  for (std::uint64_t helicity = 0; helicity < quarks.domain.public_helicity_count; ++helicity) {
    for (std::uint64_t color = 0; color < quarks.domain.lc_color_count; ++color) {
      const ConstructedQuery constructed = quarks.construct(helicity, color);
      if (!constructed.trace) continue;
      ++traced;
      ASSERT_EQ(constructed.trace->pairing_owners.size(), 1u);
      EXPECT_EQ(constructed.trace->pairing_owners[0].pairs, (std::vector<EndpointPair>{{0, 1}}));
    }
  }
  EXPECT_EQ(traced, 16u);
}

TEST(CompactQueryConstruction, ABatchOnEightThreadsMatchesOneThread) {
  const Process p(model().gluon_seed(5));
  std::vector<DecodedQuery> batch;
  for (std::uint64_t helicity = 0; helicity < p.domain.public_helicity_count; helicity += 3) {
    for (std::uint64_t color = 0; color < p.domain.lc_color_count; ++color) batch.push_back(p.query(helicity, color));
  }
  std::vector<ConstructedQuery> one_thread;
  for (const DecodedQuery& query : batch) one_thread.push_back(p.construct(query));

  std::vector<std::optional<ConstructedQuery>> pooled(batch.size());
  tbb::task_arena pool(8);
  pool.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) pooled[i] = p.construct(batch[i]);
                      });
  });
  for (std::size_t i = 0; i < batch.size(); ++i) {
    ASSERT_TRUE(pooled[i].has_value());
    EXPECT_EQ(*pooled[i], one_thread[i]) << i;
    EXPECT_EQ(pooled[i]->trace->structural_trace_digest, one_thread[i].trace->structural_trace_digest);
  }
}

// The colours of one helicity share a sweep: constructed through a shared cache, on eight
// threads, with room for every sweep or for one at a time, each query comes out as it does alone.
TEST(CompactQueryConstruction, QueriesThatShareASweepConstructAsAlone) {
  Process folded(model().gluon_seed(5));
  folded.prove_reflections();
  folded.folded = true;
  const Process plain(model().gluon_seed(5));
  const Process quarks(model().quark_antiquark_gluons_seed());
  for (const Process* p : std::vector<const Process*>{&plain, &folded, &quarks}) {
    std::vector<DecodedQuery> batch;
    for (std::uint64_t helicity = 0; helicity < p->domain.public_helicity_count; helicity += 5) {
      for (std::uint64_t color = 0; color < p->domain.lc_color_count; ++color) batch.push_back(p->query(helicity, color));
    }
    std::vector<ConstructedQuery> alone;
    for (const DecodedQuery& query : batch) alone.push_back(p->construct(query));
    ASSERT_TRUE(std::ranges::any_of(alone, [](const ConstructedQuery& q) { return q.trace.has_value(); }));
    for (const std::size_t capacity : {std::size_t{1}, query_sweep_capacity(p->seed)}) {
      SCOPED_TRACE(capacity);
      QuerySweepCache sweeps(capacity);
      const CompactQueryContext context = p->context(&sweeps);
      std::vector<std::optional<ConstructedQuery>> shared(batch.size());
      tbb::task_arena pool(8);
      pool.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              shared[i] = construct_compact_query(context, batch[i]);
                            }
                          });
      });
      for (std::size_t i = 0; i < batch.size(); ++i) {
        ASSERT_TRUE(shared[i].has_value());
        EXPECT_EQ(*shared[i], alone[i]) << i;
      }
    }
  }
}

// A sweep that fails fails every query of its key, the one that made it and those that found it.
TEST(CompactQueryConstruction, ASweepsFailureReachesEveryQueryOfItsKey) {
  const Process p(model().gluon_seed(4));
  QuerySweepCache sweeps(query_sweep_capacity(p.seed));
  std::vector<DecodedQuery> batch;
  for (std::uint64_t color = 0; color < p.domain.lc_color_count; ++color) {
    DecodedQuery query = p.query(0, color);
    query.source_states[1].state_index = 7;
    batch.push_back(query);
  }
  std::set<std::uint32_t> anchors;
  for (const DecodedQuery& query : batch) anchors.insert(query.closure_anchor);
  ASSERT_LT(anchors.size(), batch.size());  // some key is met again
  const std::int32_t helicity = batch[0].source_states[1].public_helicity;
  for (const DecodedQuery& query : batch) {
    EXPECT_EQ(test::outcome_of([&] {
                build_query_local_trace(model().view(), p.seed, p.tables, p.policy, query, false, &sweeps);
              }),
              refused("source slot 1 has no state 7 with public helicity " + std::to_string(helicity)));
  }
}

// A sweep is freed by the thread that made it: one evicted by another thread waits for its maker
// to free what it made, at most as many as the cache keeps; a sweep evicted by its maker, or
// past that bound, goes at once; the rest go with the cache's whole list.
TEST(QuerySweepCache, ASweepEvictedByAnotherThreadWaitsForItsMaker) {
  QuerySweepCache sweeps(1);
  const auto sweep_of = [&](std::uint32_t anchor) -> std::weak_ptr<const QuerySweep> {
    return sweeps.sweep_of(QuerySweepKey{{}, anchor, false}, [] { return QuerySweep{}; });
  };
  // Thread A makes sweep 0, then frees what it made when told to, or once it has waited too long
  // for that (this thread held up in the cache until A frees).
  std::weak_ptr<const QuerySweep> made_by_a;
  std::latch a_made(1);
  std::binary_semaphore a_frees(0);
  std::thread a([&] {
    made_by_a = sweep_of(0);
    a_made.count_down();
    EXPECT_TRUE(a_frees.try_acquire_for(std::chrono::seconds(30))) << "never told to free";
    sweeps.free_made_here();
  });
  a_made.wait();
  const std::weak_ptr<const QuerySweep> made_here = sweep_of(1);  // evicts A's sweep
  EXPECT_FALSE(made_by_a.expired());
  sweeps.free_made_here();
  EXPECT_FALSE(made_by_a.expired()) << "freed by a thread that did not make it";
  a_frees.release();
  a.join();
  EXPECT_TRUE(made_by_a.expired());

  // Evicted by its maker: freed at once.
  const std::weak_ptr<const QuerySweep> made_here_again = sweep_of(2);
  EXPECT_TRUE(made_here.expired());
  // Evicted by B, sweep 2 waits for this thread; B's own sweep, evicted by C while one sweep
  // waits already, goes at once.
  std::weak_ptr<const QuerySweep> made_by_b;
  std::thread([&] { made_by_b = sweep_of(3); }).join();
  EXPECT_FALSE(made_here_again.expired());
  std::thread([&] { sweep_of(4); }).join();
  EXPECT_TRUE(made_by_b.expired());
  EXPECT_FALSE(made_here_again.expired());
  EXPECT_EQ(sweeps.take_all().size(), 2u);  // sweep 4 kept, sweep 2 waiting
  EXPECT_TRUE(made_here_again.expired());
}

}  // namespace trindle::compact_query_construction_test
