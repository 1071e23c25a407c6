/*
 * Checks how the reduction rows of an eager plan are bound to coherent groups and a colour
 * contraction for a given colour accuracy. Under "lc" the groups take their colour sectors from a
 * retained table and no contraction is made; under other accuracy texts the sectors stay empty and
 * the contraction entries are bound. Two decoded processes, one of each sort, are shared by the
 * tests, which copy a plan before they edit it. The tables of broken plans then compare the
 * failure kind and message, and pairs of defects fix the order of the checks.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/load/reduction_binding.hpp"
#include "support/eager_lane_fixture.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_replay_fixtures.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// The decoded colour-ordered phi^3 plans: LC with groups 0 and 1 computing sectors 0 and 2, and
// contracted colour over groups 0, 1, 2 with the expanded contraction of the pairs k <= l.
const test::DecodedEagerProcess& reduction_lc_process() {
  // Decoded once, on the first call, and then shared. The reference is const, so a test that wants
  // to change the plan has to copy it.
  static const test::DecodedEagerProcess process = test::decoded_colored_phi3_lc_replay();
  return process;
}

const test::DecodedEagerProcess& reduction_contracted_process() {
  static const test::DecodedEagerProcess process = test::decoded_colored_phi3_contracted_plain();
  return process;
}

// Returns the index of the new factor. Appending may move the factor list, but callers store the
// id in reduction groups or entries, which are other vectors, so their references stay valid.
std::uint32_t reduction_add_factor(EagerPlanV3& plan, double real, double imag) {
  EagerExactFactorRow& row = plan.exact_factors.emplace_back();
  row.factor_id = static_cast<std::uint32_t>(plan.exact_factors.size() - 1);
  row.real = real;
  row.imag = imag;
  return row.factor_id;
}

// Names are referred to by index. Adding one and redirecting a single table or column leaves alone
// whatever else uses the old name.
std::uint32_t reduction_add_name(EagerRetainedTables& retained, std::string name) {
  retained.names.push_back(std::move(name));
  return static_cast<std::uint32_t>(retained.names.size() - 1);
}

// Looks the table up by name on each call, so it finds it only until a case renames it. The
// logic_error means that the test's own plan is unsuitable, not that the binding refused
// something.
EagerRetainedTable& reduction_group_table(EagerPlanV3& plan) {
  for (EagerRetainedTable& table : plan.retained.tables) {
    if (plan.retained.names.at(table.name_index) == "coherent_groups") return table;
  }
  throw std::logic_error("no coherent-group table");
}

EagerRetainedColumn& reduction_sector_column(EagerPlanV3& plan) {
  const EagerRetainedTable& table = reduction_group_table(plan);
  // The columns of all tables lie in one list, and a table owns the slice of column_count entries
  // from first_column. Searching only that slice avoids a column of the same name in another
  // table.
  for (std::uint64_t c = table.first_column; c < table.first_column + table.column_count; ++c) {
    EagerRetainedColumn& column = plan.retained.columns.at(c);
    if (plan.retained.names.at(column.name_index) == "color_sector_id") return column;
  }
  throw std::logic_error("no colour-sector column");
}

// The contraction entries of a plan, for editing.
EagerReductionEntryRow& reduction_contraction_entry(EagerPlanV3& plan, std::uint64_t k) {
  // Here k counts from the start of the contraction range, not from the start of the reduction
  // entries.
  return plan.reduction_entries.at(plan.color_contraction_entries.start + k);
}

TEST(ReductionBinding, LeadingColourGroupsCarryTheirRetainedSectors) {
  const test::DecodedEagerProcess& process = reduction_lc_process();
  ASSERT_EQ(process.manifest.color_accuracy, "lc");
  const EagerReductionBinding binding = bind_eager_reduction_groups(process.plan, process.manifest.color_accuracy);
  EXPECT_EQ(binding.groups, test::lane_replay_amplitude_groups(process.plan));
  ASSERT_EQ(binding.groups.size(), 2u);
  // The sectors 0 and 2 are not consecutive, so a binding that used the group's position as its
  // sector would give 1 for the second group and fail.
  EXPECT_EQ(binding.groups[0].color_sector_ids, std::vector<std::int64_t>{0});
  EXPECT_EQ(binding.groups[1].color_sector_ids, std::vector<std::int64_t>{2});
  EXPECT_FALSE(binding.contraction);

  // Value i of the column belongs to row i, whatever the row's group id; the contraction entries
  // are never read under leading colour.
  EagerPlanV3 plan = process.plan;
  // The new ids run downwards on purpose: 7 for row 0 and 3 for row 1. Sorting by id and keeping
  // row order now give different results.
  plan.reduction_groups[0].coherent_group_id = 7;
  plan.reduction_groups[1].coherent_group_id = 3;
  // This range would overflow as soon as it was checked, so a successful binding shows that it was
  // left alone.
  plan.color_contraction_entries = {std::numeric_limits<std::uint64_t>::max(), 1};
  // Row 0 has id 7 and value 0, row 1 has id 3 and value 2; the map then orders them by id.
  EXPECT_EQ(coherent_group_color_sectors(plan), (std::map<std::uint32_t, std::uint32_t>{{3, 2}, {7, 0}}));
  const EagerReductionBinding renumbered = bind_eager_reduction_groups(plan, "lc");
  // The binding keeps the order of the rows, so group 7 stays first although the map lists group 3
  // first.
  EXPECT_EQ(renumbered.groups[0].group_id, 7);
  EXPECT_EQ(renumbered.groups[0].color_sector_ids, std::vector<std::int64_t>{0});
  EXPECT_EQ(renumbered.groups[1].group_id, 3);
  EXPECT_EQ(renumbered.groups[1].color_sector_ids, std::vector<std::int64_t>{2});
}

TEST(ReductionBinding, ContractedGroupsCarryTheLaneContraction) {
  const test::DecodedEagerProcess& process = reduction_contracted_process();
  ASSERT_EQ(process.manifest.color_accuracy, "nlc");
  const EagerPlanV3& plan = process.plan;
  const EagerReductionBinding binding = bind_eager_reduction_groups(plan, process.manifest.color_accuracy);

  const std::vector<EagerCoherentGroup> lane_groups = test::lane_coherent_groups(plan);
  ASSERT_EQ(binding.groups.size(), lane_groups.size());
  // Binding position g, lane group g and reduction row g must describe the same group, since the
  // weights below are taken from the row by position.
  for (std::size_t g = 0; g < lane_groups.size(); ++g) {
    const CoherentAmplitudeGroup& group = binding.groups[g];
    EXPECT_EQ(group.root_positions, lane_groups[g].amplitude_indices);
    EXPECT_EQ(group.group_id, static_cast<std::int64_t>(lane_groups[g].coherent_group_id));
    // With contracted colour a group is tied to no sector, so the list stays empty.
    EXPECT_TRUE(group.color_sector_ids.empty());
    // The weight is the real part of the factor the row names, compared exactly and without a
    // tolerance.
    EXPECT_EQ(group.helicity_raw_sum_weight,
              plan.exact_factors.at(plan.reduction_groups[g].helicity_weight_factor_id).real);
    EXPECT_EQ(group.all_sector_raw_sum_weight,
              plan.exact_factors.at(plan.reduction_groups[g].all_sector_weight_factor_id).real);
  }
  // The three groups are one component: no repeated block beside the expanded entries.
  ASSERT_TRUE(binding.contraction);
  const GenericColorContraction expected = test::lane_color_contraction(plan);
  // Three groups have 3 * 4 / 2 = 6 pairs with k <= l.
  ASSERT_EQ(binding.contraction->expanded_entries.size(), 6u);
  EXPECT_EQ(binding.contraction->expanded_entries, expected.expanded_entries);
  EXPECT_EQ(binding.contraction->coherent_group_count, 3u);
  EXPECT_FALSE(binding.contraction->repeated_block);
  // The pairs run (0, 0), (0, 1) and so on, so entry 1 is the first off-diagonal one. It has a
  // real weight and symmetry factor 2, as the pair (1, 0) is not listed.
  EXPECT_EQ(binding.contraction->expanded_entries[1],
            (GenericContractionEntry{0, 1, test::colored_phi3::kColorOffDiagonal.value, 0.0, 2.0}));
}

TEST(ReductionBinding, OnlyLeadingColourReadsTheRetainedSectors) {
  EagerPlanV3 without_table = reduction_contracted_process().plan;
  // Must be bound before the retained tables are dropped, to have a result to compare with.
  const EagerReductionBinding expected = bind_eager_reduction_groups(without_table, "nlc");
  without_table.retained = {};
  // The accuracy text is matched exactly: "LC" in capitals and "lc " with a trailing space are not
  // leading colour, so they bind a contraction and don't need the table.
  for (const char* accuracy : {"nlc", "full", "LC", "lc "}) {
    const EagerReductionBinding binding = bind_eager_reduction_groups(without_table, accuracy);
    EXPECT_EQ(binding.groups, expected.groups) << accuracy;
    EXPECT_TRUE(binding.contraction) << accuracy;
  }
  // The same plan fails under "lc", so the dropped table is indeed what leading colour depends on.
  EXPECT_EQ(test::outcome_of([&] { bind_eager_reduction_groups(without_table, "lc"); }),
            test::integrity("eager coherent-group table is absent"));
}

TEST(ReductionBinding, ColourSectorColumnShapeIsChecked) {
  // Names a broken plan, the edit that breaks it and the message expected; each failure here is an
  // integrity one, so the kind isn't stored.
  struct Case {
    const char* name;
    std::function<void(EagerPlanV3&)> edit;
    std::string message;
  };
  // The column rewritten as `width` u64 values per row.
  const auto as_u64 = [](EagerPlanV3& plan, std::uint32_t width) {
    // The reference stays valid through the resize below, because only the value list grows and
    // not the column list.
    EagerRetainedColumn& column = reduction_sector_column(plan);
    column.element_type = static_cast<std::uint8_t>(EagerRetainedElementType::U64);
    column.elements_per_row = width;
    // The new values go to the end of the 64-bit list, so the start has to be read before the
    // resize. Count and range then fit the rows, which leaves the type, or the width, as the
    // defect.
    column.value_start = plan.retained.values_u64.size();
    column.value_count = reduction_group_table(plan).row_count * width;
    plan.retained.values_u64.resize(column.value_start + column.value_count, 1);
  };
  // Width 2 with 64-bit values is wrong in two ways and is reported as not scalar, so the width is
  // judged before the type. The last three cases each shift one of the counts that must agree:
  // table rows, column values and reduction groups.
  const std::vector<Case> cases = {
      {"table renamed",
       [](EagerPlanV3& p) { reduction_group_table(p).name_index = reduction_add_name(p.retained, "coherent_group"); },
       "eager coherent-group table is absent"},
      {"column renamed",
       [](EagerPlanV3& p) { reduction_sector_column(p).name_index = reduction_add_name(p.retained, "color_sector"); },
       "eager coherent-group color-sector column is absent"},
      {"two u32 components",
       [](EagerPlanV3& p) {
         // Two rows of two components need 4 values. They are appended so that the range exists
         // and only the width is wrong.
         EagerRetainedColumn& column = reduction_sector_column(p);
         column.elements_per_row = 2;
         column.value_start = p.retained.values_u32.size();
         column.value_count = 4;
         p.retained.values_u32.resize(column.value_start + 4, 0);
       },
       "eager coherent-group color-sector column is not scalar"},
      {"64-bit values", [&](EagerPlanV3& p) { as_u64(p, 1); },
       "eager coherent-group color-sector column has the wrong primitive type"},
      {"two 64-bit components", [&](EagerPlanV3& p) { as_u64(p, 2); },
       "eager coherent-group color-sector column is not scalar"},
      {"a row more in the table", [](EagerPlanV3& p) { ++reduction_group_table(p).row_count; },
       "eager coherent-group color-sector coverage is inconsistent"},
      {"a value more in the column", [](EagerPlanV3& p) { ++reduction_sector_column(p).value_count; },
       "eager coherent-group color-sector coverage is inconsistent"},
      {"a reduction group fewer", [](EagerPlanV3& p) { p.reduction_groups.pop_back(); },
       "eager coherent-group color-sector coverage is inconsistent"},
  };
  for (const Case& c : cases) {
    // Takes a new copy for each case, as the edits would otherwise pile up.
    EagerPlanV3 plan = reduction_lc_process().plan;
    c.edit(plan);
    // The same edit is tried on the sector lookup alone and on the whole binding, which must pass
    // the lookup's failure on unchanged.
    EXPECT_EQ(test::outcome_of([&] { coherent_group_color_sectors(plan); }), test::integrity(c.message)) << c.name;
    EXPECT_EQ(test::outcome_of([&] { bind_eager_reduction_groups(plan, "lc"); }), test::integrity(c.message)) << c.name;
  }
}

TEST(ReductionBinding, WeightsAreExactRealFactors) {
  EagerPlanV3 plan = reduction_lc_process().plan;
  // Appends a factor instead of changing one, since several weights may name the same factor id.
  plan.reduction_groups[1].helicity_weight_factor_id = reduction_add_factor(plan, 0.5, 0.0);
  EXPECT_EQ(bind_eager_reduction_groups(plan, "lc").groups[1].helicity_raw_sum_weight, 0.5);
  // An imaginary part of 1e-300 is far below rounding error next to 0.5 and is still refused: real
  // means exactly zero, not nearly zero.
  plan.reduction_groups[1].helicity_weight_factor_id = reduction_add_factor(plan, 0.5, 1e-300);
  EXPECT_EQ(test::outcome_of([&] { bind_eager_reduction_groups(plan, "lc"); }),
            test::integrity("eager helicity weight factor is not real"));
}

TEST(ReductionBinding, ContractionWeightsStayComplexAndAMissingSymmetryFactorIsOne) {
  EagerPlanV3 plan = reduction_contracted_process().plan;
  // Entry 1 joins groups 0 and 1 with symmetry factor 2: without one it becomes 1, no factor read.
  EagerReductionEntryRow& entry = reduction_contraction_entry(plan, 1);
  entry.third = reduction_add_factor(plan, 0.5, -0.25);
  // The missing id stands for "no symmetry factor" and yields 1. Any other id has to exist: the
  // table below expects the first id past the factors to be refused as absent.
  entry.fourth = kEagerMissingId;
  const EagerReductionBinding binding = bind_eager_reduction_groups(plan, "nlc");
  // Both parts of the weight 0.5 - 0.25i arrive unchanged, while the former symmetry factor 2 has
  // become 1.
  EXPECT_EQ(binding.contraction->expanded_entries.at(1), (GenericContractionEntry{0, 1, 0.5, -0.25, 1.0}));
}

TEST(ReductionBinding, RefusesBrokenRangesKindsFactorsAndGroups) {
  // Stores a whole outcome and not just a message, because ranges that wrap are artifact failures
  // and the other defects integrity failures.
  struct Case {
    const char* name;
    std::function<void(EagerPlanV3&)> edit;
    test::Outcome outcome;
  };
  // As a range start this wraps with any count of 1 or more: (2^64 - 1) + 1 gives 0.
  constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // The explicit reference return type matters: with plain return type deduction the lambda would
  // return a copy and the edits would never reach the plan.
  const auto group = [](EagerPlanV3& p) -> EagerReductionGroupRow& { return p.reduction_groups.at(1); };
  // Picks the third contraction entry, so the entries before it are still valid when the binding
  // reaches the broken one.
  const auto contraction = [](EagerPlanV3& p) -> EagerReductionEntryRow& { return reduction_contraction_entry(p, 2); };
  const auto past_entries = [](const EagerPlanV3& p) { return static_cast<std::uint64_t>(p.reduction_entries.size()); };
  // Gives the first id with no factor; a factor appended afterwards would take this id.
  const auto past_factors = [](const EagerPlanV3& p) { return static_cast<std::uint32_t>(p.exact_factors.size()); };
  // Runs through the group ranges, entry kinds, group weights, contraction range, contraction
  // factors and group references. Most cases break one thing; those named "before" break two and
  // expect the message of the check that comes first.
  const std::vector<Case> cases = {
      {"amplitude range overflows", [&](EagerPlanV3& p) { group(p).amplitude_entry_start = kEnd; },
       test::artifact("eager amplitude members range overflows")},
      {"amplitude range past the entries", [&](EagerPlanV3& p) { group(p).amplitude_entry_start = past_entries(p); },
       test::integrity("eager amplitude members range is out of bounds")},
      {"amplitude range before selector range",
       [&](EagerPlanV3& p) {
         // The amplitude range is out of bounds and the selector range would overflow. The first
         // message wins, so the ranges are checked one after the other and not all for overflow
         // first.
         group(p).amplitude_entry_start = past_entries(p);
         group(p).selector_entry_start = kEnd;
       },
       test::integrity("eager amplitude members range is out of bounds")},
      {"selector range overflows", [&](EagerPlanV3& p) { group(p).selector_entry_start = kEnd; },
       test::artifact("eager selector members range overflows")},
      {"selector range past the entries",
       [&](EagerPlanV3& p) {
         // The range begins on the last entry, which exists, and ends one past the list, so
         // checking the start alone would miss it.
         group(p).selector_entry_start = past_entries(p) - 1;
         group(p).selector_entry_count = 2;
       },
       test::integrity("eager selector members range is out of bounds")},
      {"amplitude range over a selector entry",
       [&](EagerPlanV3& p) {
         // The range lies within the entries and has length 1, so bounds pass and only the kind of
         // the entry is wrong.
         group(p).amplitude_entry_start = group(p).selector_entry_start;
         group(p).amplitude_entry_count = 1;
       },
       test::integrity("eager reduction group range has inconsistent entry kinds")},
      {"selector range over an amplitude entry",
       [&](EagerPlanV3& p) {
         // The mirror case: an amplitude entry must not pass as a selector either.
         group(p).selector_entry_start = group(p).amplitude_entry_start;
         group(p).selector_entry_count = 1;
       },
       test::integrity("eager reduction group range has inconsistent entry kinds")},
      {"selector range over a contraction entry",
       [&](EagerPlanV3& p) {
         // Contraction entries share the list with the amplitude and selector entries, so a group
         // range can be in bounds and still land on one.
         group(p).selector_entry_start = p.color_contraction_entries.start;
         group(p).selector_entry_count = 1;
       },
       test::integrity("eager reduction group range has inconsistent entry kinds")},
      {"helicity weight absent", [&](EagerPlanV3& p) { group(p).helicity_weight_factor_id = past_factors(p); },
       test::integrity("eager helicity weight factor is absent")},
      {"helicity weight before all-sector weight",
       [&](EagerPlanV3& p) {
         // The helicity weight is NaN and the all-sector weight has no factor; the first is fully
         // checked before the second is looked up.
         group(p).helicity_weight_factor_id = reduction_add_factor(p, kNan, 0.0);
         group(p).all_sector_weight_factor_id = past_factors(p);
       },
       test::integrity("eager helicity weight factor is not finite")},
      {"all-sector weight not finite",
       [&](EagerPlanV3& p) { group(p).all_sector_weight_factor_id = reduction_add_factor(p, 1.0, kNan); },
       test::integrity("eager all-sector weight factor is not finite")},
      {"all-sector weight not real",
       [&](EagerPlanV3& p) { group(p).all_sector_weight_factor_id = reduction_add_factor(p, 1.0, 0.5); },
       test::integrity("eager all-sector weight factor is not real")},
      {"contraction range overflows", [](EagerPlanV3& p) { p.color_contraction_entries.start = kEnd; },
       test::artifact("eager color contraction range overflows")},
      {"contraction range past the entries", [&](EagerPlanV3& p) { ++p.color_contraction_entries.count; },
       test::integrity("eager color contraction range is out of bounds")},
      {"contraction range over a selector entry",
       [&](EagerPlanV3& p) {
         // Moving the start back by one and raising the count by one keeps the end where it was.
         // The range only gains the selector entry that lies in front of it.
         --p.color_contraction_entries.start;
         ++p.color_contraction_entries.count;
       },
       test::integrity("eager color-contraction range contains another entry kind")},
      {"contraction weight absent", [&](EagerPlanV3& p) { contraction(p).third = past_factors(p); },
       test::integrity("eager color-contraction weight factor is absent")},
      {"contraction weight not finite",
       [&](EagerPlanV3& p) { contraction(p).third = reduction_add_factor(p, 1.0, kNan); },
       test::integrity("eager color-contraction weight factor is not finite")},
      {"symmetry factor absent", [&](EagerPlanV3& p) { contraction(p).fourth = past_factors(p); },
       test::integrity("eager color symmetry factor factor is absent")},
      {"symmetry factor not real",
       [&](EagerPlanV3& p) { contraction(p).fourth = reduction_add_factor(p, 2.0, 1e-300); },
       test::integrity("eager color symmetry factor factor is not real")},
      {"weight before symmetry factor",
       [&](EagerPlanV3& p) {
         // The symmetry factor exists but is complex, and the weight is absent. The weight's
         // message shows that it is read first.
         contraction(p).fourth = reduction_add_factor(p, 2.0, 1.0);
         contraction(p).third = past_factors(p);
       },
       test::integrity("eager color-contraction weight factor is absent")},
      {"unknown left group", [&](EagerPlanV3& p) { contraction(p).first = 3; },
       test::integrity("color contraction references an unknown left group")},
      {"unknown right group", [&](EagerPlanV3& p) { contraction(p).second = kEagerMissingId; },
       test::integrity("color contraction references an unknown right group")},
      {"left before right",
       [&](EagerPlanV3& p) {
         // The plan has groups 0, 1 and 2, so 3 and 4 are both unknown, and the left one is
         // reported.
         contraction(p).first = 3;
         contraction(p).second = 4;
       },
       test::integrity("color contraction references an unknown left group")},
  };
  for (const Case& c : cases) {
    EagerPlanV3 plan = reduction_contracted_process().plan;
    c.edit(plan);
    // The case name is printed on failure, as several cases share one message.
    EXPECT_EQ(test::outcome_of([&] { bind_eager_reduction_groups(plan, "nlc"); }), c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace trindle
