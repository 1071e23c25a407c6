// The cold-bound union source table: what it binds from hand-filled plan tables and a hand-filled
// source dispatcher, every refusal in its order, and that its evaluator fills exactly what the
// union source fill writes from the same tables (a hand fixture and the 4-gluon union plan).
#include "recurrence/on_the_fly/cold_bound_sources.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/executor_fixture.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"

namespace trindle::cold_bound_test {
namespace {

using test::Cx;
using test::failure;
using test::ok;
using test::Outcome;

// Hand-written tables, one small edit at a time, drive a resolver that turns source selections
// into a flat table, and then an evaluator built from the same inputs. ColdBoundTables is the
// shared fixture: it starts in an accepted state, each refusal case spoils a fresh copy, and
// resolve or the builder reports the outcome. The last test runs the evaluator and the union fill
// on two copies of one arena and compares the current planes. The evaluator gets its factors when
// it is built, while the fill reads them from the arena, so the arena's factor planes must match
// the exact factors index by index.
constexpr std::uint32_t kNoComponent = kDirectRowAbsent;

// A factor with its four integers as stored: neither reduced nor checked.
ExactComplexRational stored_factor(ExactInteger real_numerator, ExactInteger real_denominator,
                                   ExactInteger imag_numerator = 0, ExactInteger imag_denominator = 1) {
  // The integers are assigned field by field because the refusal cases need forms such as 2/2,
  // 0/2, 1/0 and 0/0 to reach the resolver exactly as written.
  ExactComplexRational factor;
  factor.real.numerator = real_numerator;
  factor.real.denominator = real_denominator;
  factor.imag.numerator = imag_numerator;
  factor.imag.denominator = imag_denominator;
  return factor;
}

// A dispatcher entry: (mass tag, mass parameter, crossed spin state, helicity, chirality,
// orientation, kind).
DirectSourceStateRecord runtime_entry(std::uint32_t row, std::uint32_t runtime_variant,
                                      DirectSourceStateDescriptor state) {
  return {DirectSourceStateKey::runtime_variant(row, runtime_variant), state};
}

// Two source slots. Slot 0: row 0 (destination 2, momentum form 1, domain 0) by variant 0, a
// vector of mass parameter 0 crossed by 1/3 - 2/7 i, its components embedded reversed with one
// absent. Slot 1: row 1 (destination 6, momentum form 0, domain 1) by variant 2 (variant 1 is the
// row's unselected alternative), a Weyl antiparticle spinor spread over three components, the
// middle one absent; its destination range ends exactly at the arena's 9 components. Domain 0 has
// a single entry; domain 1 a spin key and three runtime-variant keys.
struct ColdBoundTables {
  // Slot 0 covers components 2 to 5 (2 + 4 = 6) and slot 1 covers 6 to 8 (6 + 3 = 9), so the
  // ranges touch without overlapping and components 0 and 1 belong to no source. Both rows use
  // exact factor 0, which is stored as 1/1 + 0/1 i.
  std::vector<DirectSourceRow> rows = {{0, 2, 1, 0, 0, 0, 0}, {1, 6, 0, 1, 0, 0, 0}};
  // Variants 1 and 2 share embeddings 4 to 6 and differ only in runtime_variant. Slot 1 selects
  // variant 2, so a case that wants to disturb slot 1 through its variant has to edit variants[2].
  std::vector<DirectSourceDispatchVariant> variants = {
      {.embedding_start = 0, .source_row = 0, .domain = 0, .runtime_variant = 1, .crossed_spin_state = 5,
       .crossing_factor = 2, .embedding_count = 4, .projection_count = 4},
      {.embedding_start = 4, .source_row = 1, .domain = 1, .runtime_variant = 0, .crossed_spin_state = -1,
       .crossing_factor = 0, .embedding_count = 3, .projection_count = 2},
      {.embedding_start = 4, .source_row = 1, .domain = 1, .runtime_variant = 2, .crossed_spin_state = -1,
       .crossing_factor = 0, .embedding_count = 3, .projection_count = 2},
  };
  // (full component, source component, factor)
  std::vector<DirectSourceEmbedding> embeddings = {{0, 3, 4}, {1, 2, 0}, {2, kNoComponent, 1}, {3, 0, 3},
                                                   {0, 1, 3}, {1, kNoComponent, 4}, {2, 0, 1}};
  // 1, -1, 1/3 - 2/7 i, i, 1/2
  std::vector<ExactComplexRational> factors = {stored_factor(1, 1), stored_factor(-1, 1), stored_factor(1, 3, -2, 7),
                                               stored_factor(0, 1, 1, 1), stored_factor(1, 2)};
  // Each pair is (slot, variant index). The slots must run 0, 1, ... in order, and there must be
  // as many selections as source rows.
  std::vector<DirectResolvedSourceSelection> selections = {{0, 0}, {1, 2}};
  // Row 1 has keys for runtime variants 0 and 2 but none for 1, which lets a case ask for a key
  // that falls between two present ones. domains[1][2] is the entry slot 1 resolves to, so the
  // template cases edit that one.
  std::vector<std::vector<DirectSourceStateRecord>> domains = {
      {runtime_entry(0, 1, {1, 0, 5, -1, 0, 0, 3})},
      {{DirectSourceStateKey::spin_state(-1), {0, 0, -1, 1, 0, 0, 3}},
       runtime_entry(1, 0, {0, 0, -1, -1, -1, 0, 1}),
       runtime_entry(1, 2, {0, 0, -1, 1, -1, 1, 1}),
       runtime_entry(2, 0, {0, 0, -1, 1, 1, 0, 1})},
  };
  // When false, only the pointer handed to the resolver becomes null; the domains stay filled in.
  bool has_dispatcher = true;
  std::uint32_t current_components = 9;
  std::uint32_t momentum_forms = 2;
  std::uint32_t mass_parameters = 1;

  // The result refers to this object's vectors, so the fixture must outlive it and the vectors
  // must not be resized while it is in use.
  ColdBoundUnionSourceInputs inputs() const {
    return {rows, variants, embeddings, factors, selections, current_components, momentum_forms, mass_parameters};
  }
  ColdBoundUnionSources resolve() const {
    // The binding is built on each call, so edits made to domains beforehand are seen.
    const OnTheFlySourceDomainBinding dispatcher(domains);
    return resolve_cold_bound_union_sources(has_dispatcher ? &dispatcher : nullptr, inputs());
  }
};

using SourceFields = std::array<std::int64_t, 10>;
// The order here has to match the literals in the expected table. Widening to 64 bits lets signed
// fields such as helicity -1 and unsigned ones such as the destination share one array.
SourceFields source_fields(const ColdBoundSourceEntry& s) {
  return {s.mass_tag,          s.mass_parameter, s.helicity,       s.chirality,       s.orientation,
          s.wavefunction_kind, s.destination,    s.momentum_plane, s.embedding_start, s.embedding_count};
}

TEST(ColdBoundUnionSources, BindsEachSelectionsVariantWithItsFactorsInBinary64) {
  // The temporary fixture is gone after this statement, as is the dispatcher local to resolve, so
  // the checks below also need the returned table to hold its own data.
  const ColdBoundUnionSources table = ColdBoundTables().resolve();
  EXPECT_EQ(table.current_components, 9u);
  EXPECT_EQ(table.momentum_forms, 2u);
  EXPECT_EQ(table.mass_parameters, 1u);

  std::vector<SourceFields> sources;
  for (const ColdBoundSourceEntry& s : table.sources) sources.push_back(source_fields(s));
  // The second entry shows which variant was bound: key (1, 2) gives helicity 1, chirality -1,
  // orientation 1, whereas the unselected variant 1 would have given helicity -1 and orientation
  // 0. Destination 6 and momentum plane 0 come from the row, and embeddings 4 to 6 from the
  // variant.
  EXPECT_EQ(sources, (std::vector<SourceFields>{{1, 0, -1, 0, 0, 3, 2, 1, 0, 4}, {0, 0, 1, -1, 1, 1, 6, 0, 4, 3}}));

  // Crossing c = 1/3 - 2/7 i for slot 0, 1 for slot 1; each part rounded, then multiplied.
  const double third = 1.0 / 3.0, two_sevenths = 2.0 / 7.0;
  // For the fourth entry, (1/3 - 2/7 i) x i = 2/7 + 1/3 i, so the real and imaginary parts trade
  // places and one changes sign. A mistake in the complex product would show there and not in the
  // real factors 1/2 and 1.
  const std::vector<std::pair<Cx, std::uint32_t>> expected = {
      {{third * 0.5, -two_sevenths * 0.5}, 3},  // c x 1/2
      {{third, -two_sevenths}, 2},              // c x 1
      {{0.0, 0.0}, kNoComponent},               // no source component: 0, whatever its factor
      {{two_sevenths, third}, 0},               // c x i
      {{0.0, 1.0}, 1},                          // 1 x i
      {{0.0, 0.0}, kNoComponent},
      {{-1.0, 0.0}, 0},
  };
  // Stops the test here if the sizes differ, since the loop indexes both tables by the expected
  // size.
  ASSERT_EQ(table.embeddings.size(), expected.size());
  for (std::size_t e = 0; e < expected.size(); ++e) {
    // Compared exactly, with no tolerance, so the rounding of each product matters.
    EXPECT_EQ(table.embeddings[e].factor, expected[e].first) << e;
    EXPECT_EQ(table.embeddings[e].source_component, expected[e].second) << e;
  }
}

// Each case applies one edit to the accepted fixture. Where an edit breaks more than one rule, the
// expected message fixes which check comes first, so reordering the resolver's checks can change
// an outcome here.
TEST(ColdBoundUnionSources, RefusesEachInconsistencyInItsOrder) {
  // The whole message and the error kind are compared. Two cases build their outcome without this
  // helper: the missing dispatcher, whose text has no such prefix, and the unknown mass tag, which
  // is an Internal error.
  const auto prefixed = [](const char* message) {
    return failure(ErrorKind::Integrity, std::string("cold-bound recurrence union source: ") + message);
  };
  const Outcome shape = prefixed("selected source tables or execution shape are empty or inconsistent");
  // One message serves three checks: the row's slot against the selection's, the row's
  // template_index against the variant's domain, and the momentum form against the count (form 2
  // is refused when there are 2 forms).
  const Outcome inconsistent = prefixed("source row, dispatch domain, or momentum form is inconsistent");
  // The test is on the stored integers, not on the value: 2/2 + 0/1 i and 1/1 + 0/2 i both equal
  // one and are still refused.
  const Outcome non_unit = prefixed("union source row has a non-unit structural factor");
  const Outcome not_finite = prefixed("exact factor is not finite in binary64");
  // Finding an entry takes a full key match, even in a domain with a single entry, and the entry
  // must not carry the absent mass tag.
  const Outcome absent = prefixed("runtime source template is absent from its domain");
  // A template must carry the variant's crossed spin state and have a component kind that fits its
  // projection count; the fixture pairs kind 3 with 4 projections and kind 1 with 2.
  const Outcome disagrees = prefixed("runtime source template disagrees with its variant descriptor");
  // The index must be below the parameter count: 0 passes with one parameter, while 1 with one
  // parameter and 0 with none are refused.
  const Outcome mass = prefixed("runtime source mass parameter is out of bounds");
  // The bound is the variant's projection count, so 4 is refused for the four-component vector and
  // 2 for the two-component spinor. The absent marker is exempt.
  const Outcome source_component = prefixed("embedding source component is out of bounds");
  struct EdgeCase {
    const char* what;
    std::function<void(ColdBoundTables&)> edit;
    Outcome outcome;
  };
  const EdgeCase cases[] = {
      {"the fixture", [](auto&) {}, ok()},
      {"no source dispatcher", [](auto& t) { t.has_dispatcher = false; },
       failure(ErrorKind::Integrity, "all-flow-union recurrence backend has no SourceIR dispatcher")},
      {"no source rows", [](auto& t) { t.rows.clear(); }, shape},
      {"no dispatch variants", [](auto& t) { t.variants.clear(); }, shape},
      {"no embeddings", [](auto& t) { t.embeddings.clear(); }, shape},
      {"no selections", [](auto& t) { t.selections.clear(); }, shape},
      {"no exact factors", [](auto& t) { t.factors.clear(); }, shape},
      {"no current components", [](auto& t) { t.current_components = 0; }, shape},
      {"no momentum forms", [](auto& t) { t.momentum_forms = 0; }, shape},
      {"a source row more than selections", [](auto& t) { t.rows.push_back(t.rows[1]); }, shape},
      {"slots 0, 2", [](auto& t) { t.selections[1].slot = 2; },
       prefixed("source selections are not in canonical source-slot order")},
      {"variant past the table", [](auto& t) { t.selections[1].variant = 3; },
       prefixed("dispatch variant is out of bounds")},
      {"source row past the table", [](auto& t) { t.variants[2].source_row = 2; },
       prefixed("source row is out of bounds")},
      {"row of another slot", [](auto& t) { t.rows[1].external_slot = 0; }, inconsistent},
      {"row and variant in different domains", [](auto& t) { t.variants[2].domain = 0; }, inconsistent},
      {"momentum form at the form count", [](auto& t) { t.rows[0].momentum_form = 2; }, inconsistent},
      {"row factor past the table", [](auto& t) { t.rows[1].exact_factor = 5; },
       prefixed("source row factor is out of bounds")},
      {"row factor -1/1 + 0/1 i", [](auto& t) { t.rows[0].exact_factor = 1; }, non_unit},
      {"row factor stored as 2/2 + 0/1 i", [](auto& t) { t.factors[0] = stored_factor(2, 2); }, non_unit},
      {"row factor stored as 1/1 + 0/2 i", [](auto& t) { t.factors[0] = stored_factor(1, 1, 0, 2); }, non_unit},
      {"crossing factor past the table", [](auto& t) { t.variants[0].crossing_factor = 5; },
       prefixed("crossing factor is out of bounds")},
      {"crossing factor 1/0", [](auto& t) { t.factors[2] = stored_factor(1, 0); }, not_finite},
      {"crossing factor with imaginary part 0/0", [](auto& t) { t.factors[2] = stored_factor(1, 3, 0, 0); },
       not_finite},
      {"domain past the dispatcher",
       [](auto& t) {
         // Row and variant move to domain 2 together; changing one alone would stop earlier at the
         // row and domain mismatch.
         t.rows[1].template_index = 2;
         t.variants[2].domain = 2;
       },
       prefixed("dispatch domain is out of bounds")},
      {"one-entry domain of another runtime variant",
       [](auto& t) { t.domains[0][0].key = DirectSourceStateKey::runtime_variant(0, 0); }, absent},
      {"one-entry domain of a spin key with the same numbers", [](auto& t) { t.domains[0][0].key = {0, 0, 1}; },
       absent},
      {"empty domain", [](auto& t) { t.domains[0].clear(); }, absent},
      {"key missing between two keys", [](auto& t) { t.variants[2].runtime_variant = 1; }, absent},
      {"entry without template",
       [](auto& t) { t.domains[1][2].descriptor.mass_tag = kSourceStateAbsentTag; }, absent},
      {"template of another crossed spin state", [](auto& t) { t.domains[1][2].descriptor.crossed_spin_state = 1; },
       disagrees},
      {"Dirac template for two projections", [](auto& t) { t.domains[1][2].descriptor.wavefunction_kind = 2; },
       disagrees},
      {"unknown component kind", [](auto& t) { t.domains[1][2].descriptor.wavefunction_kind = 9; }, disagrees},
      {"mass parameter at the count", [](auto& t) { t.domains[0][0].descriptor.mass_parameter = 1; }, mass},
      {"no mass parameters, a template naming one", [](auto& t) { t.mass_parameters = 0; }, mass},
      {"no mass parameters, massless templates",
       [](auto& t) {
         // With mass tag 0 the template's parameter index is not checked, so index 0 is accepted
         // although no parameters exist. The domain 1 templates already have tag 0.
         t.mass_parameters = 0;
         t.domains[0][0].descriptor.mass_tag = 0;
       },
       ok()},
      {"mass tag neither massless nor a parameter", [](auto& t) { t.domains[0][0].descriptor.mass_tag = 3; },
       failure(ErrorKind::Internal, "cold-bound union source template: internal invariant violated")},
      {"embedding range overflowing",
       [](auto& t) { t.variants[2].embedding_start = std::numeric_limits<std::uint64_t>::max() - 1; },
       prefixed("embedding range overflows usize")},
      {"embedding range past the table", [](auto& t) { t.variants[2].embedding_count = 4; },
       prefixed("embedding range is out of bounds")},
      {"empty embedding range past the table",
       [](auto& t) {
         // Start 8 lies beyond the 7 embeddings and the count is 0, so the range is both out of
         // bounds and empty; the bounds message must win.
         t.variants[2].embedding_start = 8;
         t.variants[2].embedding_count = 0;
       },
       prefixed("embedding range is out of bounds")},
      {"empty embedding range", [](auto& t) { t.variants[2].embedding_count = 0; },
       prefixed("embedding range is empty")},
      {"destination range past u32", [](auto& t) { t.rows[1].destination = 0xFFFFFFFE; },
       prefixed("destination range overflows u32")},
      {"destination range one past the arena", [](auto& t) { t.rows[1].destination = 7; },
       prefixed("destination range is outside the current arena")},
      {"embedding components out of order", [](auto& t) { t.embeddings[5].full_component = 2; },
       prefixed("embedding components are not in canonical order")},
      {"absent source component, factor past the table", [](auto& t) { t.embeddings[5].factor = 5; },
       prefixed("embedding factor is out of bounds")},
      {"absent source component, factor 0/0",
       [](auto& t) {
         // The new factor lands at index 5, just past the original five, so the index is valid.
         // Its value is still converted and refused, although an embedding with no source
         // component yields 0 regardless.
         t.factors.push_back(stored_factor(0, 0));
         t.embeddings[5].factor = 5;
       },
       not_finite},
      {"source component past the vector", [](auto& t) { t.embeddings[0].source_component = 4; },
       source_component},
      {"source component past the spinor", [](auto& t) { t.embeddings[6].source_component = 2; },
       source_component},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture for each case keeps one edit from leaking into the next.
    ColdBoundTables tables;
    c.edit(tables);
    EXPECT_EQ(test::outcome_of([&] { tables.resolve(); }), c.outcome);
    // The builder must refuse the same tables with the same outcome while building, before
    // anything is evaluated.
    EXPECT_EQ(test::outcome_of([&] {
                const OnTheFlySourceDomainBinding dispatcher(tables.domains);
                build_cold_bound_union_sources(tables.has_dispatcher ? &dispatcher : nullptr, tables.inputs());
              }),
              c.outcome);
  }
}

// ---------------------------------------------------------------------------------------------
// The evaluator against the union source fill over the same tables.

// Pitch 4, momenta with E > |p| for the massive vector.
test::ExecutorArena cold_bound_arena(std::uint32_t components, std::uint32_t momentum_forms,
                                     std::uint32_t parameters, std::span<const double> factor_real,
                                     std::span<const double> factor_imag) {
  test::ExecutorArena arena(4, components, 1, momentum_forms, parameters,
                            static_cast<std::uint32_t>(factor_real.size()));
  // This has to come before the momentum and factor changes below, which adjust or replace what it
  // wrote.
  arena.randomize(70);
  for (std::uint32_t form = 0; form < momentum_forms; ++form) {
    for (std::uint32_t j = 0; j < 4; ++j) {
      const test::RealVec k = arena.momentum(form, j);
      // Only the energy is raised; the three spatial components keep their random values.
      arena.set_momentum(form, j, {3.0 + k[0], k[1], k[2], k[3]});
    }
  }
  // The random factors give way to the caller's values, because the union fill looks up crossing
  // and embedding factors in these planes by index.
  arena.factor_re.assign(factor_real.begin(), factor_real.end());
  arena.factor_im.assign(factor_imag.begin(), factor_imag.end());
  return arena;
}

// Fills `initial` through the evaluator and through the union fill, 3 of the 4 points, and
// expects the same bits.
void expect_union_fill_bits(const ColdBoundUnionSourceInputs& inputs, const OnTheFlySourceDomainBinding& dispatcher,
                            const test::ExecutorArena& initial) {
  const ColdBoundUnionSourceEvaluator evaluator = build_cold_bound_union_sources(&dispatcher, inputs);
  // Both runs start from copies of the same arena, so entries that neither writes still compare
  // equal.
  test::ExecutorArena cold = initial;
  // No factors are passed: they were already multiplied into the evaluator's table when it was
  // built.
  evaluator.evaluate(cold.workspace(), cold.momentum_view(), cold.parameters(), 3);
  test::ExecutorArena warm = initial;
  // The cast is there because the fill takes a non-const dispatcher pointer. A nonzero return
  // leaves this helper before the comparisons, but the calling test carries on.
  ASSERT_EQ(execute_union_source_fill(const_cast<OnTheFlySourceDomainBinding*>(&dispatcher), inputs.source_rows.data(),
                                      static_cast<std::uint32_t>(inputs.source_rows.size()), inputs.variants.data(),
                                      static_cast<std::uint32_t>(inputs.variants.size()), inputs.embeddings.data(),
                                      warm.workspace(), warm.momentum_view(), warm.parameters(), warm.factors(),
                                      static_cast<std::uint32_t>(inputs.embeddings.size()), inputs.selections.data(),
                                      static_cast<std::uint32_t>(inputs.selections.size()), 3),
            0);
  // Guards against an empty success, in which neither run writes anything and the two arenas agree
  // trivially.
  EXPECT_NE(cold.current_re, initial.current_re);
  // The whole plane is compared, so a stray write by one run to the fourth point or to a component
  // outside the destinations also fails.
  EXPECT_EQ(cold.current_re, warm.current_re);
  EXPECT_EQ(cold.current_im, warm.current_im);
}

TEST(ColdBoundUnionSources, EvaluatorWritesTheUnionFillsBits) {
  {
    SCOPED_TRACE("hand tables");
    const ColdBoundTables tables;
    // These arrays repeat the fixture's factors in the same order, as rounded doubles; index 2,
    // for example, is 1/3 - 2/7 i. A change to the fixture's factor list has to be made here too.
    const double real[] = {1.0, -1.0, 1.0 / 3.0, 0.0, 0.5};
    const double imag[] = {0.0, 0.0, -2.0 / 7.0, 1.0, 0.0};
    test::ExecutorArena arena = cold_bound_arena(9, 2, 1, real, imag);
    // Parameter 0 is the mass that slot 0's vector template names. It is set after the arena is
    // built so that the random fill cannot overwrite it.
    arena.parameter_re[0] = 0.7;
    // The temporary dispatcher lives until the end of this full expression, which covers both runs
    // inside the helper.
    expect_union_fill_bits(tables.inputs(), OnTheFlySourceDomainBinding(tables.domains), arena);
  }

  const std::uint32_t legs = 4;
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(legs));
  const OnTheFlySourceDomainBinding dispatcher = test::gluon_union_source_domains(legs);
  std::vector<double> real, imag;
  test::gluon_factor_planes(real, imag);
  const auto forms = static_cast<std::uint32_t>(plan.momentum_forms().size());
  const test::ExecutorArena arena =
      cold_bound_arena(plan.current_arena_components(), forms, plan.parameter_value_count(), real, imag);
  // Two helicities on each of 4 legs give 2^4 = 16 configurations. The check also keeps the loop
  // below from passing on an empty list.
  ASSERT_EQ(plan.resolved_helicities().size(), 16u);
  for (const DirectResolvedHelicity& helicity : plan.resolved_helicities()) {
    SCOPED_TRACE(helicity.id);
    // Only the selection slice changes from one helicity to the next; rows, variants, embeddings
    // and factors are the plan's shared tables.
    const ColdBoundUnionSourceInputs inputs{
        plan.sources(),
        plan.source_dispatch_variants(),
        plan.source_embeddings(),
        plan.exact_factors(),
        plan.resolved_source_selections().subspan(helicity.source_selection_start, helicity.source_selection_count),
        plan.current_arena_components(),
        forms,
        plan.parameter_value_count()};
    // The helper copies the arena before writing, so each helicity starts from the same initial
    // state.
    expect_union_fill_bits(inputs, dispatcher, arena);
  }
}

}  // namespace
}  // namespace trindle::cold_bound_test
