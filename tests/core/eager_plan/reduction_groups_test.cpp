// The coherent reduction groups and the colour contraction of an eager plan: amplitudes owned once,
// entries claimed once by a range of their kind and owner, contraction coefficients resolved.
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eager/plan/direct_plan.hpp"
#include "eager/plan/direct_plan_phases.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Two groups with coherent IDs 4 and 9 (positions 0 and 1): group 4 owns amplitudes 1 and 0 (rows
// 0 and 1, in that order) and selector row 2, group 9 amplitude 2 (row 3); contraction rows 4 (4
// with 9, factor 1 times symmetry factor 2) and 5 (9 with itself, factor 0 alone).
struct ReductionTables {
  EagerPlanV3 plan;
  EagerPlanDerivations derivations;
};

// The tables are filled by hand, derivations included, so build_reductions can be run on its own,
// without validate_eager_plan_v3 before it.
ReductionTables reduction_tables() {
  constexpr auto amplitude = static_cast<std::uint8_t>(EagerReductionEntryKind::Amplitude);
  constexpr auto contraction = static_cast<std::uint8_t>(EagerReductionEntryKind::ColorContraction);
  constexpr std::uint32_t none = kEagerMissingId;
  ReductionTables t;
  // A row holds the coherent ID, start and count of the amplitude entries, start and count of the
  // selector entries, then two weight factor indices. Group 9 claims row 3 for its amplitude and
  // has an empty selector range, so the two groups together claim rows 0 to 3 and leave 4 and 5 to
  // the contraction.
  t.plan.reduction_groups = {{4, 0, 2, 2, 1, 0, 0}, {9, 3, 1, 4, 0, 0, 0}};
  // The columns after kind and owner depend on the kind: an amplitude row uses only the first,
  // while a contraction row has no owner and holds left group, right group, factor and symmetry
  // factor. Its groups are given by coherent ID, not by position.
  t.plan.reduction_entries = {
      {amplitude, 4, 1, none, none, none},   {amplitude, 4, 0, none, none, none},
      {static_cast<std::uint8_t>(EagerReductionEntryKind::Selector), 4, 0, 0, none, none},
      {amplitude, 9, 2, none, none, none},   {contraction, none, 4, 9, 1, 2},
      {contraction, none, 9, 9, 0, none},
  };
  // Start and count: rows 4 and 5.
  t.plan.color_contraction_entries = {4, 2};
  // These parts and their products are exact in binary, so the test can compare coefficients with
  // plain equality.
  t.derivations.factor_values = {{1.0, 0.0}, {0.5, 0.25}, {2.0, 1.0}};
  t.derivations.amplitude_count = 3;
  return t;
}

TEST(EagerReductionGroups, ResolvesGroupsInEntryOrderAndContractionsByPosition) {
  ReductionTables t = reduction_tables();
  const eager_direct::ReductionPhase phase = eager_direct::build_reductions(t.plan, t.derivations);
  // Group 4 keeps {1, 0}, the order of its rows, not sorted. Groups carry coherent IDs but
  // contractions carry positions: row 4 names groups 4 and 9 and comes out as 0 and 1.
  EXPECT_EQ(phase.reduction_groups, (std::vector<EagerDirectReductionGroup>{{{1, 0}, 4}, {{2}, 9}}));
  // (0.5 + 0.25i)(2 + i) = 0.75 + i; a group contracted with itself keeps the bare factor.
  EXPECT_EQ(phase.color_contractions,
            (std::vector<EagerDirectColorContraction>{{{0.75, 1.0}, 0, 1}, {{1.0, 0.0}, 1, 1}}));

  // Validation refuses repeated coherent groups before this phase runs; the phase refuses them
  // itself, at the second group and before its weights.
  t.plan.reduction_groups[1].coherent_group_id = 4;
  t.plan.reduction_groups[1].helicity_weight_factor_id = kEagerMissingId;
  EXPECT_EQ(test::outcome_of([&] { eager_direct::build_reductions(t.plan, t.derivations); }),
            test::artifact("duplicate eager coherent group 4"));
}

// Runs the whole plan validation, not just the reduction phase, so a changed plan has to pass the
// checks that come earlier before the expected message can appear.
test::Outcome reduction_validation_outcome(const test::EagerPlanFixture& f) {
  return test::outcome_of([&] { validate_eager_plan_v3(f.plan, f.kernels, f.parameter_count); });
}

// Ten amplitudes from direct closures on two sources: group 0 owns 0..4 (entries 0..4), group 1
// owns 5..9 (entries 5..9); one contraction entry (10).
test::EagerPlanFixture ten_amplitude_plan() {
  test::EagerPlanBuilder b;
  const test::EagerSourceSlots s0 = b.source(2, b.momentum(0b01), 0);
  const test::EagerSourceSlots s1 = b.source(2, b.momentum(0b10), 1);
  b.domain({});
  // Indexed by group, so a closure declares exactly the one group that owns its amplitude; the
  // selector proofs refuse a closure with any other domain.
  const std::uint32_t domains[] = {b.domain({0}), b.domain({1})};
  for (std::uint32_t a = 0; a < 10; ++a) {
    // This split must agree with the amplitude lists given to reduction_group below, since
    // validation compares a closure's group with the group owning its amplitude.
    const std::uint32_t group = a < 5 ? 0 : 1;
    b.closure({.left = s0.value, .right = s1.value, .amplitude = a, .group = group, .domain = domains[group],
               .coefficients = {0, 0}});
  }
  // Amplitudes are listed in ascending order from the first entry on, so entry n holds amplitude
  // n. The edits in the next test count on this.
  b.reduction_group(0, {0, 1, 2, 3, 4});
  b.reduction_group(1, {5, 6, 7, 8, 9});
  // Validation refuses an empty contraction range, so the plan needs at least one entry.
  b.color_contraction(0, 1, 0);
  return std::move(b).build();
}

TEST(EagerReductionGroups, EveryAmplitudeInExactlyOneGroup) {
  test::EagerPlanFixture f = ten_amplitude_plan();
  EXPECT_EQ(reduction_validation_outcome(f), test::ok());
  // Entry 4 lies in group 0's range and held amplitude 4. Now amplitude 5 is claimed there and
  // again by entry 5 of group 1. Amplitude 4 loses its owner as well, but the ranges still hold
  // ten entries, and the repeat is what gets reported.
  f.plan.reduction_entries[4].first = 5;
  EXPECT_EQ(reduction_validation_outcome(f), test::artifact("eager amplitude 5 belongs to multiple groups"));

  // Rebuilt, because the edit to entry 4 would otherwise still be in place.
  f = ten_amplitude_plan();
  // Group 1 now ends at entry 8, so amplitude 9 has no owner: 5 + 4 = 9 of 10. Entry 9 is
  // unclaimed too, yet the coverage message comes first.
  f.plan.reduction_groups[1].amplitude_entry_count = 4;
  EXPECT_EQ(reduction_validation_outcome(f), test::artifact("eager reduction groups cover 9 of 10 amplitudes"));
}

// The reference plan with one change. Its entries: 0 amplitude 0 and 1 selector of group 0, 2
// amplitude 1 and 3 selector of group 1, contraction 4 (0, 0, f5), 5 (0, 1, f1 × f2), 6 (1, 1,
// f6 × f3); seven factors.
TEST(EagerReductionGroups, RefusesTheChangedReferencePlan) {
  using Plan = test::EagerPlanFixture;
  // Added to a nonzero start, this count wraps past 64 bits, which is reported apart from a range
  // that merely ends beyond its table.
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint32_t kNone = kEagerMissingId;
  // Well formed and owned by an existing group, but appended as row 7, where no group's selector
  // range reaches it.
  const EagerReductionEntryRow trailing_selector{static_cast<std::uint8_t>(EagerReductionEntryKind::Selector), 1, 1, 0,
                                                 kNone, kNone};
  // The reference plan has seven entries, so a range ending at 8 is too long: amplitude start 7
  // with count 1, selector start 3 with count 5, contraction start 4 with count 4.
  const struct {
    const char* change;
    // std::function lets lambdas with and without captures share one table; those that append
    // trailing_selector capture it.
    std::function<void(Plan&)> apply;
    std::string message;
  } cases[] = {
      // Groups.
      {"no helicity weight", [](Plan& f) { f.plan.reduction_groups[1].helicity_weight_factor_id = kNone; },
       "eager reduction helicity weight uses the reserved missing ID"},
      {"all-sector weight beyond the factors",
       [](Plan& f) { f.plan.reduction_groups[0].all_sector_weight_factor_id = 7; },
       "eager reduction all-sector weight index 7 is outside 0..7"},
      {"amplitude range overflows", [](Plan& f) { f.plan.reduction_groups[1].amplitude_entry_count = kHuge; },
       "eager amplitude reduction entries range overflows usize"},
      {"amplitude range beyond the entries", [](Plan& f) { f.plan.reduction_groups[1].amplitude_entry_start = 7; },
       "eager amplitude reduction entries range exceeds its table"},
      {"a selector entry in an amplitude range", [](Plan& f) { f.plan.reduction_groups[0].amplitude_entry_start = 1; },
       "eager amplitude reduction entries have inconsistent tags/owners"},
      {"an entry in the amplitude ranges of two groups",
       [](Plan& f) { f.plan.reduction_groups[1].amplitude_entry_start = 0; },
       "eager amplitude reduction entries have inconsistent tags/owners"},
      {"an empty amplitude range", [](Plan& f) { f.plan.reduction_groups[1].amplitude_entry_count = 0; },
       "eager reduction group 1 has no amplitudes"},
      {"no amplitude", [](Plan& f) { f.plan.reduction_entries[2].first = kNone; },
       "eager reduction amplitude uses the reserved missing ID"},
      {"an amplitude beyond the count", [](Plan& f) { f.plan.reduction_entries[2].first = 2; },
       "eager reduction amplitude index 2 is outside 0..2"},
      {"a selector entry of another owner", [](Plan& f) { f.plan.reduction_entries[3].owner_group_id = 0; },
       "eager selector reduction entries have inconsistent tags/owners"},
      {"selector range beyond the entries", [](Plan& f) { f.plan.reduction_groups[1].selector_entry_count = 5; },
       "eager selector reduction entries range exceeds its table"},
      // Colour contraction.
      {"contraction range overflows", [](Plan& f) { f.plan.color_contraction_entries.count = kHuge; },
       "eager color contraction entries range overflows usize"},
      {"contraction range beyond the entries", [](Plan& f) { f.plan.color_contraction_entries.count = 4; },
       "eager color contraction entries range exceeds its table"},
      {"no contraction entries", [](Plan& f) { f.plan.color_contraction_entries.count = 0; },
       "eager reduction requires contraction entries"},
      {"a selector entry in the contraction range", [](Plan& f) { f.plan.color_contraction_entries.start = 3; },
       "eager color contraction range contains another entry kind"},
      {"unknown left group", [](Plan& f) { f.plan.reduction_entries[5].first = 2; },
       "eager contraction references unknown left group 2"},
      {"unknown right group", [](Plan& f) { f.plan.reduction_entries[6].second = 7; },
       "eager contraction references unknown right group 7"},
      {"no contraction factor", [](Plan& f) { f.plan.reduction_entries[4].third = kNone; },
       "eager color contraction factor uses the reserved missing ID"},
      {"symmetry factor beyond the factors", [](Plan& f) { f.plan.reduction_entries[5].fourth = 7; },
       "eager color contraction symmetry factor index 7 is outside 0..7"},
      {"a symmetry factor overflowing the coefficient",
       [](Plan& f) {
         // Entry 4 already uses factor 5, so naming it as symmetry factor too squares it. 1e300 is
         // finite, but 1e600 is beyond the range of a double, so only the product fails.
         f.plan.exact_factors[5].real = 1e300;
         f.plan.reduction_entries[4].fourth = 5;
       },
       "eager color contraction coefficient is not finite"},
      // Ownership, checked last.
      {"a trailing selector row", [&](Plan& f) { f.plan.reduction_entries.push_back(trailing_selector); },
       "eager reduction entry catalog contains unowned rows"},
      {"a trailing selector row and an unknown right group",
       [&](Plan& f) {
         // Two faults at once: the message for the unknown group shows that contractions are
         // resolved before unowned rows are looked for.
         f.plan.reduction_entries.push_back(trailing_selector);
         f.plan.reduction_entries[6].second = 7;
       },
       "eager contraction references unknown right group 7"},
  };
  for (const auto& c : cases) {
    // A fresh plan for each row keeps one change from reaching the next case.
    Plan f = test::reference_eager_plan();
    c.apply(f);
    EXPECT_EQ(reduction_validation_outcome(f), test::artifact(c.message)) << c.change;
  }
}

}  // namespace
}  // namespace trindle
