/*
 * Checks two kinds of interning that lowering relies on: sector masks become selector domains and
 * momentum term lists become forms, each known afterwards by an id. Domain 0 is the universal
 * all-ones mask. Closures set the sector bit of their destination on their parents, and those
 * masks pass from a current down to its own parents. The union program and the one without replay
 * targets end up with domain 0 alone.
 */
#include <gtest/gtest.h>

#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace {

constexpr std::uint64_t kSelectorTestOnes = ~std::uint64_t{0};

struct SelectorMaskCase {
  const char* name;
  std::vector<std::uint64_t> mask;
  std::uint32_t id;
  std::vector<std::uint64_t> words;
};

// Trailing zero words are dropped, so {0, 1, 0} is stored as {0, 1} and {0, 0} as no words. The
// mask {all ones, 0} keeps its zero, since without it the mask would become the universal domain
// although it leaves out sector 64.
TEST(DirectSelectorDomains, InterningTrimsMasksAndKeepsTheUniversalDomainApart) {
  const std::vector<SelectorMaskCase> cases{
      {"64 sectors, all needed", {kSelectorTestOnes}, 0, {kSelectorTestOnes}},
      {"3 sectors, all needed", {0b111}, 1, {0b111}},
      {"65 sectors, 0 to 63", {kSelectorTestOnes, 0}, 1, {kSelectorTestOnes, 0}},
      {"65 sectors, none", {0, 0}, 1, {}},
      {"130 sectors, sector 64", {0, 1, 0}, 1, {0, 1}},
  };
  for (const SelectorMaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    SelectorDomainTable table;
    const std::uint64_t universal[1] = {kSelectorTestOnes};
    ASSERT_EQ(intern_selector_domain(table, universal), 0u);
    const std::uint32_t id = intern_selector_domain(table, c.mask);
    EXPECT_EQ(id, c.id);
    const DirectSelectorDomain& domain = table.domains[id];
    EXPECT_EQ(std::vector<std::uint64_t>(table.words.begin() + domain.word_start,
                                         table.words.begin() + domain.word_start + domain.word_count),
              c.words);
    EXPECT_EQ(table.domains.size(), c.id + 1u);
    // More trailing zero words give the same domain, except after a lone all-ones word.
    std::vector<std::uint64_t> padded = c.mask;
    padded.push_back(0);
    // Padding {all ones} gives {all ones, 0}, which no longer equals the universal mask and so
    // gets a new id, 1.
    EXPECT_EQ(intern_selector_domain(table, padded), c.mask == std::vector{kSelectorTestOnes} ? 1u : c.id);
  }
}

TEST(DirectSelectorDomains, ClosuresMarkTheirParentsAndContributionsCarryMasksDown) {
  // Closure 0 of (3, 2) into sector 0, closure 1 of (1, 2) into sector 1; current 3 = (0, 1).
  LoweringProgramBuilder builder(RecurrenceStrategy::TopologyReplay, 2);
  for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
  builder.propagated({{0, 1}});
  builder.closure({3, 2}, builder.destination(0));
  builder.closure({1, 2}, builder.destination(1));
  // Without a replay target the program would get the universal domain alone, as the next test
  // shows.
  builder.program.replay_targets.push_back(
      replay_target_momentum_maps(0, 0, 1, {0, 1, 2}, {1, 1, 1}, lowering_exact(1)));
  const SelectorDomainAssignment out = build_selector_domains(builder.build());
  // 0 universal; 1 sector 0; 2 sector 1; 3 both.
  EXPECT_EQ(out.table.words, (std::vector<std::uint64_t>{kSelectorTestOnes, 0b01, 0b10, 0b11}));
  // Current 3 has sector 0 and hands it to its parents 0 and 1. Current 1 also feeds closure 1 and
  // current 2 feeds both closures, so those two hold both sectors, 0b11.
  EXPECT_EQ(out.current_domains, (std::vector<std::uint32_t>{1, 3, 3, 1}));
  EXPECT_EQ(out.closure_domains, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(out.destination_domains, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(out.sector_domains, (std::vector<std::optional<std::uint32_t>>{1u, 2u}));
}

TEST(DirectSelectorDomains, UnionAndReplayFreeProgramsHaveOneDomain) {
  for (const RecurrenceStrategy strategy : {RecurrenceStrategy::AllFlowUnion, RecurrenceStrategy::TopologyReplay}) {
    const SelectorDomainAssignment out = build_selector_domains(three_leg_lowering_program(strategy));
    EXPECT_EQ(out.table.domains.size(), 1u);
    EXPECT_EQ(out.table.words, (std::vector<std::uint64_t>{kSelectorTestOnes}));
    EXPECT_EQ(out.current_domains, (std::vector<std::uint32_t>(4, 0)));
  }
  RecurrenceProgram sectorless = three_leg_lowering_program();
  sectorless.physical_sector_count = 0;
  // The target is what makes sectors necessary; the loop above shows a replay program without one
  // settling for a single domain.
  sectorless.replay_targets.push_back(replay_target_momentum_maps(0, 0, 0, {0, 1, 2}, {1, 1, 1}, lowering_exact(1)));
  EXPECT_EQ(failure_of([&] { build_selector_domains(sectorless); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: topology-replay selector domains require physical sectors"}));
}

TEST(DirectMomentumForms, EqualTermListsShareAFormAndOrderMatters) {
  LoweringProgramBuilder builder;
  builder.source(0);
  builder.source(1);
  builder.program.currents[0].momentum_terms = {{0, 1}, {1, -1}};
  builder.program.currents[1].momentum_terms = {{1, -1}, {0, 1}};
  builder.source(2);
  builder.program.currents[2].momentum_terms = {{0, 1}, {1, -1}};
  const RecurrenceProgram program = builder.build();
  const MomentumFormTable forms = intern_momentum_forms(program, 3);
  EXPECT_EQ(forms.forms.size(), 2u);
  EXPECT_EQ(momentum_form_id(forms, program.currents[0].momentum_terms),
            momentum_form_id(forms, program.currents[2].momentum_terms));
  EXPECT_NE(momentum_form_id(forms, program.currents[0].momentum_terms),
            momentum_form_id(forms, program.currents[1].momentum_terms));
  // Slot 2 is inside the domain of 3, but no current has this term list, and a lookup does not add
  // it.
  const std::vector<RecurrenceMomentumTerm> absent{{2, 1}};
  EXPECT_EQ(failure_of([&] { momentum_form_id(forms, absent); }),
            (Failure{"InvalidArgument", "recurrence direct lowering: semantic momentum form was not interned"}));
  // A domain of 1 admits slot 0 alone, so the second term of current 0 is already outside.
  EXPECT_EQ(failure_of([&] { intern_momentum_forms(program, 1); }),
            (Failure{"InvalidArgument",
                     "recurrence direct lowering: momentum form references source slot 1 outside the source domain"}));
}

}  // namespace
}  // namespace trindle::test
