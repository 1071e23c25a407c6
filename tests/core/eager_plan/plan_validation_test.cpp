// The row-by-row validation of an eager plan: each check refuses the reference plan with one field
// changed, in the order the checks run, and the slot layouts report a failed reservation.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/plan/direct_plan.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::EagerPlanFixture;
using test::Outcome;
using test::outcome_of;
using test::reference_eager_plan;

constexpr std::uint32_t kValidationMissing = kEagerMissingId;

// One row of a table test: mutate edits a fresh reference fixture, and outcome is what validating
// it must give.
struct ValidationCase {
  const char* change;
  std::function<void(EagerPlanFixture&)> mutate;
  Outcome outcome;
};

Outcome validation_outcome(const EagerPlanFixture& fixture) {
  return outcome_of([&] { validate_eager_plan_v3(fixture.plan, fixture.kernels, fixture.parameter_count); });
}

// Builds the fixture anew for each case, so changes do not add up. The label is printed on a
// mismatch because the cases share one EXPECT_EQ line.
void expect_validation_cases(const std::vector<ValidationCase>& cases) {
  for (const ValidationCase& c : cases) {
    EagerPlanFixture fixture = reference_eager_plan();
    c.mutate(fixture);
    EXPECT_EQ(validation_outcome(fixture), c.outcome) << c.change;
  }
}

TEST(EagerPlanValidation, LayoutsAndDenseIds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A range must start where the previous one ended and hold at least one component; both faults
  // share one message. Momentum 4 normally starts at 16, after four slots of 4, so 17 leaves a
  // gap. In index messages the upper end is exclusive.
  expect_validation_cases({
      {"flags 2 and a wrong ID",
       [](EagerPlanFixture& f) {
         // Both fields of row 0 are wrong; the flags are reported, so they are checked before the
         // ID.
         f.plan.currents[0].flags = 2;
         f.plan.currents[0].current_id = 9;
       },
       artifact("eager current 0 has unsupported flags")},
      {"current IDs", [](EagerPlanFixture& f) { f.plan.currents[1].current_id = 0; },
       artifact("eager current IDs are not dense")},
      {"current offset 1", [](EagerPlanFixture& f) { f.plan.currents[0].component_offset = 1; },
       artifact("eager current 0 has a noncontiguous or empty component range")},
      {"value IDs", [](EagerPlanFixture& f) { f.plan.values[2].slot_id = 7; }, artifact("eager value IDs are not dense")},
      {"zero-width value", [](EagerPlanFixture& f) { f.plan.values[6].component_count = 0; },
       artifact("eager value 6 has a noncontiguous or empty component range")},
      {"value current missing", [](EagerPlanFixture& f) { f.plan.values[0].current_id = kValidationMissing; },
       artifact("eager value current uses the reserved missing ID")},
      {"value current 5 of 3",
       [](EagerPlanFixture& f) {
         // Current 5 exists among the six of the reference, so the table is cut to 3 first. Slots
         // 0 to 2 keep valid currents, which makes slot 3 the first to fail.
         f.plan.currents.resize(3);
         f.plan.values[3].current_id = 5;
       },
       artifact("eager value current index 5 is outside 0..3")},
      {"value narrower than its current", [](EagerPlanFixture& f) { f.plan.values[6].component_count = 3; },
       artifact("eager value 6 width does not match current 5")},
      {"momentum IDs", [](EagerPlanFixture& f) { f.plan.momenta[1].slot_id = 0; },
       artifact("eager momentum IDs are not dense")},
      {"momentum gap", [](EagerPlanFixture& f) { f.plan.momenta[4].component_offset = 17; },
       artifact("eager momentum 4 has a noncontiguous or empty component range")},
      {"parameter IDs", [](EagerPlanFixture& f) { f.plan.parameters[1].parameter_id = 0; },
       artifact("eager plan-v3 parameter IDs are not dense")},
      {"factor IDs", [](EagerPlanFixture& f) { f.plan.exact_factors[3].factor_id = 4; },
       artifact("eager plan-v3 exact factor IDs are not dense")},
      {"factor source 2", [](EagerPlanFixture& f) { f.plan.exact_factors[2].source = 2; },
       artifact("eager exact factor 2 has an unsupported source")},
      {"NaN real part", [nan](EagerPlanFixture& f) { f.plan.exact_factors[6].real = nan; },
       artifact("eager exact factor 6 is not finite")},
      {"negative infinite imaginary part", [inf](EagerPlanFixture& f) { f.plan.exact_factors[1].imag = -inf; },
       artifact("eager exact factor 1 is not finite")},
  });
}

// Pack order: kernels 7, 3, 5 (reads model parameter 1 of 2), 9, 8.
TEST(EagerPlanValidation, KernelSpecs) {
  using Role = PreparedKernelInputRole;
  // Kernel inputs hold the role as a plain number, so the enumerator has to be converted.
  const auto code = [](Role role) { return static_cast<std::uint32_t>(role); };
  // A spec with a bad ID, input list or arity is named by its place in the pack, as the ID itself
  // may be missing; the later checks name it by ID. A second CouplingReal counts as a repeat even
  // with index 5, since coupling parts carry no index.
  expect_validation_cases({
      {"missing kernel ID", [](EagerPlanFixture& f) { f.kernels[0].kernel_id = kValidationMissing; },
       artifact("invalid eager kernel spec 0")},
      {"no inputs", [](EagerPlanFixture& f) { f.kernels[2].inputs.clear(); }, artifact("invalid eager kernel spec 2")},
      {"arity 0", [](EagerPlanFixture& f) { f.kernels[4].output_arity = 0; }, artifact("invalid eager kernel spec 4")},
      {"block size 4 on a Finalization kernel", [](EagerPlanFixture& f) { f.kernels[2].block_size = 4; },
       artifact("eager kernel 5 has an invalid independent block contract")},
      {"block size 4 on a Vertex reading momenta", [](EagerPlanFixture& f) { f.kernels[0].block_size = 4; },
       artifact("eager kernel 7 has an invalid independent block contract")},
      {"block size 2", [](EagerPlanFixture& f) { f.kernels[1].block_size = 2; },
       artifact("eager kernel 3 has an invalid independent block contract")},
      {"two CouplingReal inputs",
       [code](EagerPlanFixture& f) { f.kernels[0].inputs.push_back({code(Role::CouplingReal), 5}); },
       artifact("eager kernel 7 repeats an input descriptor")},
      {"model parameter missing",
       [code](EagerPlanFixture& f) { f.kernels[2].inputs[4] = {code(Role::ModelParameter), kValidationMissing}; },
       artifact("eager kernel 5 model parameter uses the reserved missing ID")},
      {"model parameter 2 of 2",
       [code](EagerPlanFixture& f) { f.kernels[2].inputs[4] = {code(Role::ModelParameter), 2}; },
       artifact("eager kernel 5 model parameter index 2 is outside 0..2")},
      {"duplicate kernel ID", [](EagerPlanFixture& f) { f.kernels[4].kernel_id = 9; },
       artifact("duplicate eager kernel ID 9")},
      {"duplicate kernel ID on a spec that fails its own check",
       [](EagerPlanFixture& f) {
         // ID 9 is already taken, yet the block size is reported: a spec's own checks come before
         // the search for duplicates.
         f.kernels[4].kernel_id = 9;
         f.kernels[4].block_size = 2;
       },
       artifact("eager kernel 9 has an invalid independent block contract")},
  });
}

// Closures 0 and 1 write amplitude 0, closure 2 amplitude 1 (the reference plan's count of 2 is
// checked with its other figures).
TEST(EagerPlanValidation, ClosuresAndAmplitudes) {
  // Amplitude indices may repeat, as closures 0 and 1 do, but together they must run from 0
  // without a gap; 0, 2 skips 1.
  expect_validation_cases({
      {"closure roots", [](EagerPlanFixture& f) { f.plan.closures[1].root_id = 2; },
       artifact("eager plan-v3 closure root IDs are not dense")},
      {"no closures", [](EagerPlanFixture& f) { f.plan.closures.clear(); },
       artifact("eager execution plan has no amplitude outputs")},
      {"amplitudes 0, 2", [](EagerPlanFixture& f) { f.plan.closures[2].amplitude_index = 2; },
       artifact("eager closure amplitude indices are not dense")},
      {"amplitudes 1, 1, 2",
       [](EagerPlanFixture& f) {
         // Turns 0, 0, 1 into 1, 1, 2: there is no gap, but index 0 is missing.
         for (EagerClosureRow& closure : f.plan.closures) ++closure.amplitude_index;
       },
       artifact("eager closure amplitude indices are not dense")},
  });
}

// Domains [] (0, 0), [0] (0, 1), [1] (1, 1), [0, 1] (2, 2) over memberships 0, 1, 0, 1.
TEST(EagerPlanValidation, SelectorDomains) {
  // A domain is a start and a count into the memberships. Domain 3 starts at 2, so the largest
  // 64-bit count wraps its end round to 1, which would look in bounds; a count of 3 ends at 5,
  // past the 4 memberships. Removing the empty domain leaves the others contiguous and covering,
  // so only its absence is at fault. Group IDs are looked up, not counted: with groups 0 and 5,
  // member 1 is unknown.
  expect_validation_cases({
      {"no domains",
       [](EagerPlanFixture& f) {
         f.plan.selector_domains.clear();
         f.plan.selector_memberships.clear();
       },
       artifact("eager selector-domain table is empty")},
      {"coherent group 0 twice", [](EagerPlanFixture& f) { f.plan.reduction_groups[1].coherent_group_id = 0; },
       artifact("eager reduction groups repeat coherent group IDs")},
      {"domain (3, 1) after an end of 2", [](EagerPlanFixture& f) { f.plan.selector_domains[3] = {3, 1}; },
       artifact("eager selector domain 3 is not contiguous")},
      {"membership end overflows",
       [](EagerPlanFixture& f) { f.plan.selector_domains[3].member_count = std::numeric_limits<std::uint64_t>::max(); },
       artifact("eager selector membership range overflows")},
      {"membership end 5 of 4", [](EagerPlanFixture& f) { f.plan.selector_domains[3].member_count = 3; },
       artifact("eager selector domain exceeds its membership table")},
      {"members 1, 1", [](EagerPlanFixture& f) { f.plan.selector_memberships[2] = 1; },
       artifact("eager selector domain 3 is not sorted and unique")},
      {"members 1, 0",
       [](EagerPlanFixture& f) {
         // Positions 2 and 3 belong to domain 3, so its members now fall from 1 to 0. They are
         // distinct, so it is the order that is refused.
         f.plan.selector_memberships[2] = 1;
         f.plan.selector_memberships[3] = 0;
       },
       artifact("eager selector domain 3 is not sorted and unique")},
      {"unknown group", [](EagerPlanFixture& f) { f.plan.selector_memberships[3] = 2; },
       artifact("eager selector domain references unknown coherent group 2")},
      {"unknown group among groups 0 and 5",
       [](EagerPlanFixture& f) { f.plan.reduction_groups[1].coherent_group_id = 5; },
       artifact("eager selector domain references unknown coherent group 1")},
      {"domain 2 repeats domain 1", [](EagerPlanFixture& f) { f.plan.selector_memberships[1] = 0; },
       artifact("eager selector domain 2 duplicates an earlier domain")},
      {"no empty domain",
       [](EagerPlanFixture& f) { f.plan.selector_domains.erase(f.plan.selector_domains.begin()); },
       artifact("eager selector domains do not exactly cover memberships and an empty domain")},
      {"a trailing membership", [](EagerPlanFixture& f) { f.plan.selector_memberships.push_back(1); },
       artifact("eager selector domains do not exactly cover memberships and an empty domain")},
  });
}

TEST(EagerPlanValidation, DomainCheckKeepsRowOrderAndSortsGroups) {
  // Members 3 and 7, then none, then 7; an empty domain in the middle takes the running end, 2, as
  // its start.
  const std::vector<EagerSelectorDomainRow> domains = {{0, 2}, {2, 0}, {2, 1}};
  const std::vector<std::uint32_t> memberships = {3, 7, 7};
  std::vector<EagerReductionGroupRow> groups(2);
  // The group rows are out of order. Members have to ascend by group ID, not by row, and the
  // returned group IDs come out sorted.
  groups[0].coherent_group_id = 7;
  groups[1].coherent_group_id = 3;
  const EagerSelectorDomainCheck check = check_selector_domains(domains, memberships, groups);
  EXPECT_EQ(check.selector_domains, (std::vector<std::vector<std::uint32_t>>{{3, 7}, {}, {7}}));
  EXPECT_EQ(check.coherent_group_ids, (std::vector<std::uint32_t>{3, 7}));

  // An empty domain alone is enough, even though it leaves both groups unused.
  const std::vector<EagerSelectorDomainRow> only_empty = {{0, 0}};
  EXPECT_EQ(check_selector_domains(only_empty, {}, groups).selector_domains,
            (std::vector<std::vector<std::uint32_t>>{{}}));
}

TEST(EagerPlanValidation, SlotLayouts) {
  const std::vector<std::uint32_t> widths = {2, 4, 1};
  EXPECT_EQ(eager_slot_layout("value", widths), (EagerComponentLayout{{{0, 2}, {2, 4}, {6, 1}}, 7}));
  // A table without slots is valid and gives a default layout, while a slot of width 0 is refused
  // and named by the caller's label and its position.
  EXPECT_EQ(eager_slot_layout("current", {}), EagerComponentLayout{});
  const std::vector<std::uint32_t> with_empty = {2, 0};
  EXPECT_EQ(outcome_of([&] { eager_slot_layout("momentum", with_empty); }),
            artifact("eager momentum slot 1 has zero components"));
}

TEST(EagerPlanValidation, ReportsAFailedLayoutReservation) {
  // 1,007 value slots: their widths (4 bytes each) fit under the limit, their layout (16 bytes each)
  // does not, and everything checked before the layouts allocates less.
  EagerPlanFixture fixture = reference_eager_plan();
  EagerPlanV3& plan = fixture.plan;
  // The new slots continue from the end of the last range, 18 + 4 = 22, because a gap would be
  // refused before the layouts are built.
  std::uint64_t offset = plan.values.back().component_offset + plan.values.back().component_count;
  // 1,007 widths take 4,028 bytes, below the limit of 8,192; 1,007 ranges take 16,112, above it.
  while (plan.values.size() < 1007) {
    const auto id = static_cast<std::uint32_t>(plan.values.size());
    // The added slots belong to source current 0, whose width is 2, so the width check passes.
    plan.values.push_back({id, 0, offset, 2, static_cast<std::uint8_t>(EagerValueSlotKind::Source)});
    offset += 2;
  }
  Outcome outcome;
  // The outcome is declared outside so that the comparison runs once the limited call is over. The
  // failed reservation must arrive as an artifact error, not as an escaping std::bad_alloc.
  test::with_allocation_limit(8192, [&] { outcome = validation_outcome(fixture); });
  EXPECT_EQ(outcome, artifact("could not reserve eager value slot layout: out of memory"));
}

}  // namespace
}  // namespace trindle
