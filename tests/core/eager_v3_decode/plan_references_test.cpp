// The reference validation of a decoded eager plan over the in-memory reference plan: the plan as
// built passes, and each change of one field meets the check of its own table with its message and
// kind; when several faults meet, the table checked first reports.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/container/format.hpp"
#include "engine/eager/decode/plan_references.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace plan_references_test {
namespace {

// The ID that stands for "no reference". The cases set optional fields to it, such as a closure's
// kernel or a contraction's symmetry factor, and these pass or fail by the rules of their table;
// other IDs, such as 7 among 7 factors, meet a catalog length check instead.
constexpr std::uint32_t kMissing = kEagerMissingId;
// Reduction entries hold their kind as a byte, so the three enumerators are cast once here. Cases
// write them into an entry to put it in a run meant for another kind.
constexpr auto kAmplitudeEntry = static_cast<std::uint8_t>(EagerReductionEntryKind::Amplitude);
constexpr auto kSelectorEntry = static_cast<std::uint8_t>(EagerReductionEntryKind::Selector);
constexpr auto kContractionEntry = static_cast<std::uint8_t>(EagerReductionEntryKind::ColorContraction);

// What the validation reads: the metadata the publication declares for the plan, the plan, the DAG's
// interaction count (the reference plan's three invocations use groups 0, 1, 2) and the kernels.
struct ReferenceInputs {
  // Held apart from the plan, so a case can set the two at odds, for example by raising a declared
  // total while the rows stay as they were.
  EagerPlanMetadata metadata;
  EagerPlanV3 plan;
  // Evaluation group IDs must stay below this number: with 3, group 2 passes and group 3 is
  // refused. A case that needs higher groups has to raise it.
  std::uint64_t interaction_count = 3;
  // Kernels sit outside the plan, which names them by kernel ID. A case can therefore repeat a
  // kernel without touching a row of the plan.
  std::vector<EagerPreparedKernel> kernels;
};

// Sums component counts over any table whose rows have a component_count, here currents, values
// and momenta. The sum runs in 64 bits whatever the width of the row field, and an empty table
// gives 0.
std::uint64_t layout_total(const auto& rows) {
  std::uint64_t total = 0;
  for (const auto& row : rows) total += row.component_count;
  return total;
}

// Takes the fixture by value so that its plan and kernels can be moved out. The metadata is
// computed from the plan once, at this point, so the two agree until a case edits them. An edit
// that changes a width does not update the totals; the case must do that itself if it wants to get
// past the total check.
ReferenceInputs inputs_for(EagerPlanFixture fixture) {
  ReferenceInputs in;
  in.plan = std::move(fixture.plan);
  in.kernels = std::move(fixture.kernels);
  in.metadata.current_component_count = layout_total(in.plan.currents);
  in.metadata.value_component_count = layout_total(in.plan.values);
  in.metadata.momentum_component_count = layout_total(in.plan.momenta);
  // The contraction run is copied into the metadata, and the run cases edit this copy, not the
  // plan's own range. Changing the count here from 3 to 4 is enough to make the validation report
  // 4..8.
  in.metadata.color_contraction_entry_start = in.plan.color_contraction_entries.start;
  in.metadata.color_contraction_entry_count = in.plan.color_contraction_entries.count;
  return in;
}

// Turns the result of the validation into a value, so that a pass and each kind of failure can be
// compared with one EXPECT_EQ against ok(), integrity(...), compatibility(...) or artifact(...).
Outcome validate(const ReferenceInputs& in) {
  return outcome_of([&] { validate_eager_plan_references(in.metadata, in.plan, in.interaction_count, in.kernels); });
}

using PlanEdit = std::function<void(ReferenceInputs&)>;

// One row of a case table: the edit is applied to a copy of the reference inputs, and the expected
// outcome fixes both the kind of the failure and its full message. A reworded message therefore
// fails the case.
struct ReferenceCase {
  const char* name;
  // May change any member of the inputs, not just the plan. Some cases edit the metadata, the
  // interaction count or the kernels.
  PlanEdit edit;
  Outcome expected;
};

// Builds the failure expected for an ID that is not below its catalog's length. The usual ID in
// the cases is the length itself, the smallest one refused: outside("value current", 6, 6) gives
// "value current 6 is outside a catalog of length 6".
Outcome outside(const char* label, std::uint64_t id, std::uint64_t length) {
  return integrity(fmt::format("{} {} is outside a catalog of length {}", label, id, length));
}

// The catalog lengths of the reference plan that messages print.
struct ReferenceCatalogSizes {
  // These four lengths are read from the plan instead of being written into the cases, so the
  // expected messages follow the reference plan when its catalogs grow. The cases use ID 99
  // against them, which must stay at or above each length.
  std::uint64_t strings = 0;
  std::uint64_t exact_ir = 0;
  // Counts sequences, not the numbers stored in them: a sequence ID selects a range, so the number
  // of ranges is the limit. The same holds for the signed sequences.
  std::uint64_t u32_sequences = 0;
  std::uint64_t i32_sequences = 0;
};

ReferenceCatalogSizes reference_catalog_sizes() {
  // Builds a reference plan of its own, apart from the one the cases edit. The lengths fit because
  // the cases leave the sizes of these four catalogs alone.
  const EagerPlanV3 plan = reference_eager_plan().plan;
  // The values fill the struct by position and all have the same type, so a swapped pair would
  // still compile and only show up as wrong lengths in messages. Keep this order equal to the
  // field order.
  return {plan.strings.size(), plan.exact_ir.size(), plan.u32_sequences.ranges.size(),
          plan.i32_sequences.ranges.size()};
}

// Runs each case on a fresh reference plan.
void expect_reference_cases(const std::vector<ReferenceCase>& cases) {
  // Built once per table and kept const; the loop edits copies of it.
  const ReferenceInputs reference = inputs_for(reference_eager_plan());
  for (const ReferenceCase& c : cases) {
    // A full copy for each case keeps edits from piling up. Without it, the fault of the first
    // case would still be there in the second and could hide the one under test.
    ReferenceInputs in = reference;
    c.edit(in);
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
    // name tells which row of the table failed.
    EXPECT_EQ(validate(in), c.expected) << c.name;
  }
}

TEST(EagerPlanReferences, ReferencePlanPasses) {
  // The base of the other tests: if the unedited inputs failed, a case could report this older
  // fault instead of the one its edit makes.
  const ReferenceInputs in = inputs_for(reference_eager_plan());
  EXPECT_EQ(validate(in), ok());
  // What the cases below rely on.
  EXPECT_EQ(in.plan.currents[1].component_offset, 2u);
  // The run covers entries 4, 5 and 6, the last of the seven. One more entry would end at 8 and
  // pass the end, and a start of 3 would take in entry 3, which is a selector member.
  EXPECT_EQ(in.plan.color_contraction_entries, (EagerRange{4, 3}));
  // Closure 1 has no kernel and lives on its direct coefficients. The cases that move its
  // coefficient range or empty it depend on this.
  EXPECT_EQ(in.plan.closures[1].kernel_id, kMissing);
}

TEST(EagerPlanReferences, ComponentLayoutsAndDagRows) {
  const ReferenceCatalogSizes sizes = reference_catalog_sizes();
  // Each edit leaves the checks before its own satisfied. A layout needs row IDs equal to row
  // positions, widths above zero and offsets that follow on: current 1 starts at 2, so a start of
  // 5 leaves a hole after current 0. The totals are compared with the metadata under a separate
  // message, which is why two cases change only the metadata.
  expect_reference_cases({
      {"current starts 0, 5", [](auto& in) { in.plan.currents[1].component_offset = 5; },
       integrity("current component layout is not dense and contiguous")},
      {"zero-width current", [](auto& in) { in.plan.currents[5].component_count = 0; },
       integrity("current component layout is not dense and contiguous")},
      {"current ID off its row", [](auto& in) { in.plan.currents[2].current_id = 3; },
       integrity("current component layout is not dense and contiguous")},
      {"value total one short of the metadata", [](auto& in) { ++in.metadata.value_component_count; },
       integrity("value component layout total disagrees with metadata")},
      {"momentum slot ID off its row", [](auto& in) { in.plan.momenta[4].slot_id = 0; },
       integrity("momentum component layout is not dense and contiguous")},
      {"momentum total", [](auto& in) { --in.metadata.momentum_component_count; },
       integrity("momentum component layout total disagrees with metadata")},
      {"current momentum slot", [](auto& in) { in.plan.currents[3].momentum_slot_id = 5; },
       outside("current momentum slot", 5, 5)},
      {"current flags 2 after its momentum slot", [](auto& in) { in.plan.currents[3].flags = 2; },
       compatibility("unknown eager current flags")},
      {"momentum slot before flags", [](auto& in) {
         // Two faults in the same row: slot 5 of 5 and unknown flags. The expected message is the
         // one for the slot, which shows that the slot is checked before the flags; the order of
         // the two assignments has no effect.
         in.plan.currents[3].flags = 2;
         in.plan.currents[3].momentum_slot_id = 5;
       }, outside("current momentum slot", 5, 5)},
      {"value current", [](auto& in) { in.plan.values[6].current_id = 6; }, outside("value current", 6, 6)},
      {"value narrower than its current", [](auto& in) {
         // Row 6 is the last of the seven values, so narrowing it shifts no later offset. Its
         // width falls from 4 to 2, and the metadata total drops by the same 2; otherwise the
         // total check would report first and the comparison with the current's width would not be
         // reached.
         in.plan.values[6].component_count = 2;
         in.metadata.value_component_count -= 2;
       }, integrity("value/current component counts disagree")},
      {"momentum bitset", [](auto& in) { in.plan.momenta[2].bitset_id = 5; }, outside("momentum bitset", 5, 5)},
      {"source ID", [](auto& in) { in.plan.sources[1].source_id = 0; }, integrity("source IDs are not dense")},
      {"source current", [](auto& in) { in.plan.sources[0].current_id = 6; }, outside("source current", 6, 6)},
      {"source value slot", [](auto& in) { in.plan.sources[0].value_slot_id = 7; },
       outside("source value slot", 7, 7)},
      {"source input momentum", [](auto& in) { in.plan.sources[0].input_momentum_slot = 5; },
       outside("source input momentum", 5, 5)},
      {"source exact IR", [](auto& in) { in.plan.sources[0].source_ir_id = 99; },
       outside("source exact IR", 99, sizes.exact_ir)},
      {"source crossing IR", [](auto& in) { in.plan.sources[0].crossing_ir_id = 99; },
       outside("source crossing IR", 99, sizes.exact_ir)},
      {"source crossing factor", [](auto& in) { in.plan.sources[0].crossing_factor_id = 7; },
       outside("source crossing factor", 7, 7)},
      {"source on a current with flags 0", [](auto& in) { in.plan.currents[0].flags = 0; },
       integrity("source row does not reference source current/value slots")},
      {"source on an unpropagated value slot", [](auto& in) {
         // Current 0 still counts as a source here and only the kind of its value slot is wrong.
         // The case before does the reverse, and both give the same message, so one check covers
         // the two conditions.
         in.plan.values[0].kind = static_cast<std::uint8_t>(EagerValueSlotKind::Unpropagated);
       }, integrity("source row does not reference source current/value slots")},
  });
}

TEST(EagerPlanReferences, ParametersAndCouplings) {
  const ReferenceCatalogSizes sizes = reference_catalog_sizes();
  // The reference plan has two parameters, two couplings and seven exact factors, hence the limits
  // 2 and 7 in the messages. An unknown component or flag value is a compatibility failure, while
  // a bad ID is an integrity failure.
  expect_reference_cases({
      {"parameter ID", [](auto& in) { in.plan.parameters[1].parameter_id = 2; },
       integrity("parameter IDs are not dense")},
      {"parameter name", [](auto& in) { in.plan.parameters[0].name_string_id = 99; },
       outside("parameter name", 99, sizes.strings)},
      {"parameter kind", [](auto& in) { in.plan.parameters[0].kind_string_id = 99; },
       outside("parameter kind", 99, sizes.strings)},
      {"parameter runtime name", [](auto& in) { in.plan.parameters[0].runtime_name_string_id = 99; },
       outside("parameter runtime name", 99, sizes.strings)},
      {"parameter default factor", [](auto& in) { in.plan.parameters[1].default_factor_id = 7; },
       outside("parameter default factor", 7, 7)},
      {"complex_component 2", [](auto& in) { in.plan.parameters[0].component = 2; },
       compatibility("unsupported eager parameter component or flags")},
      {"parameter flags 2", [](auto& in) { in.plan.parameters[0].flags = 2; },
       compatibility("unsupported eager parameter component or flags")},
      {"whole value, real and imaginary parts, derived", [](auto& in) {
         // A valid edit, to show that the component check is not too strict: kMissing and 1 are
         // accepted as components, while 2 is refused in the case above.
         in.plan.parameters[0].component = kMissing;
         in.plan.parameters[1].component = 1;
         in.plan.parameters[1].flags = 1;
         // With flags 1 on this row, a runtime name may be absent. An ID that is present but past
         // the catalog, such as 99, still fails, as the runtime name case shows.
         in.plan.parameters[1].runtime_name_string_id = kMissing;
       }, ok()},
      {"coupling ID", [](auto& in) { in.plan.couplings[0].coupling_id = 1; },
       integrity("coupling IDs are not dense")},
      {"coupling real parameter", [](auto& in) { in.plan.couplings[0].real_parameter_id = 2; },
       outside("coupling real parameter", 2, 2)},
      {"coupling imaginary parameter", [](auto& in) { in.plan.couplings[0].imaginary_parameter_id = 2; },
       outside("coupling imaginary parameter", 2, 2)},
      {"coupling constant factor", [](auto& in) { in.plan.couplings[1].constant_factor_id = 7; },
       outside("coupling constant factor", 7, 7)},
  });
}

TEST(EagerPlanReferences, StagesTileTheScheduleTables) {
  // Stages must have rising keys, indices that do not start from 0, and ranges that each begin
  // where the previous stage's range ended. A gap between stages and an uncovered tail have
  // different messages. In the last case the second stage starts above 0, so its start plus
  // UINT64_MAX does not fit in u64; this is an artifact failure, not an integrity one.
  expect_reference_cases({
      {"subset sizes 5, 5", [](auto& in) { in.plan.stages[0].stage_key = in.plan.stages[1].stage_key = 5; },
       integrity("eager stage descriptors are not canonical and contiguous")},
      {"stage indices from 0", [](auto& in) { in.plan.stages[0].stage_index = 0; in.plan.stages[1].stage_index = 1; },
       integrity("eager stage descriptors are not canonical and contiguous")},
      {"attachment gap", [](auto& in) { ++in.plan.stages[1].attachment_start; },
       integrity("eager stage descriptors are not canonical and contiguous")},
      {"last finalization uncovered", [](auto& in) { --in.plan.stages[1].finalization_count; },
       integrity("eager stage ranges do not cover their complete tables")},
      {"invocation count overflows", [](auto& in) { in.plan.stages[1].invocation_count = UINT64_MAX; },
       artifact("stage invocations range exceeds u64")},
  });
  // Called directly, because no edit of the reference plan gives a plan without stages. No stages
  // over three empty tables is valid.
  EXPECT_EQ(outcome_of([] { check_eager_stage_descriptors({}, {}, {}, {}); }), ok());
  // A single row that no stage covers. Only the length of the table matters here, so the row's
  // contents are left at their defaults.
  const std::vector<EagerFinalizationRow> one_finalization(1);
  EXPECT_EQ(outcome_of([&] { check_eager_stage_descriptors({}, {}, {}, one_finalization); }),
            integrity("eager stage ranges do not cover their complete tables"));
}

TEST(EagerPlanReferences, InvocationsAttachmentsAndFinalizations) {
  // The edits follow the references of a row one by one. IDs equal to a length (7 values, 5
  // momenta, 2 couplings, 4 selector domains, 6 currents) test the exact limit. For ranges the
  // printed end is start plus count: invocation 2 starts at attachment 2, so a count of 2 gives
  // 2..4 over a table of 3.
  expect_reference_cases({
      {"repeated kernel ID", [](auto& in) { in.kernels.push_back(in.kernels[3]); },
       integrity("prepared kernel specs repeat a kernel ID")},
      {"evaluation groups 3, 3", [](auto& in) {
         // Raised so that group 3 is a permitted ID. With the usual 3, invocation 1 would fail for
         // a group outside its domain, and the repeated 3 in the groups 0, 3, 3 would not be what
         // is tested.
         in.interaction_count = 5;
         in.plan.invocations[1].evaluation_group_id = 3;
         in.plan.invocations[2].evaluation_group_id = 3;
       }, integrity("invocation evaluation group IDs are not strictly increasing and unique")},
      {"evaluation group equal to the interaction count",
       [](auto& in) { in.plan.invocations[2].evaluation_group_id = 3; },
       integrity("invocation evaluation group ID 3 is outside its authenticated domain")},
      {"missing kernel", [](auto& in) { in.plan.invocations[1].kernel_id = 42; },
       integrity("eager plan references missing prepared kernel 42")},
      {"closure kernel on an invocation", [](auto& in) { in.plan.invocations[0].kernel_id = 9; },
       integrity("prepared kernel 9 has role Closure, expected Vertex")},
      {"invocation left value", [](auto& in) { in.plan.invocations[0].left_value_slot_id = 7; },
       outside("invocation left value", 7, 7)},
      {"invocation right value", [](auto& in) { in.plan.invocations[0].right_value_slot_id = 7; },
       outside("invocation right value", 7, 7)},
      {"invocation left momentum", [](auto& in) { in.plan.invocations[0].left_momentum_slot_id = 5; },
       outside("invocation left momentum", 5, 5)},
      {"invocation right momentum", [](auto& in) { in.plan.invocations[0].right_momentum_slot_id = 5; },
       outside("invocation right momentum", 5, 5)},
      {"invocation coupling", [](auto& in) { in.plan.invocations[0].coupling_id = 2; },
       outside("invocation coupling", 2, 2)},
      {"output source 1 without coupling", [](auto& in) { in.plan.invocations[0].coupling_id = kMissing; },
       compatibility("unsupported eager output-factor source")},
      {"output source 0 without coupling", [](auto& in) {
         in.plan.invocations[0].coupling_id = kMissing;
         // Output source 0 does not use a coupling, so the missing one is accepted. With the
         // source left at 1, the same edit fails, as in the case above.
         in.plan.invocations[0].output_factor_source = 0;
       }, ok()},
      {"invocation attachments", [](auto& in) { in.plan.invocations[2].attachment_count = 2; },
       integrity("invocation attachments range 2..4 exceeds length 3")},
      {"invocation selector", [](auto& in) { in.plan.invocations[2].selector_domain_id = 4; },
       outside("invocation selector", 4, 4)},
      {"attachment result current", [](auto& in) { in.plan.attachments[1].result_current_id = 6; },
       outside("attachment result current", 6, 6)},
      {"attachment color factor", [](auto& in) { in.plan.attachments[1].color_factor_id = 7; },
       outside("attachment color factor", 7, 7)},
      {"attachment evaluation factor", [](auto& in) { in.plan.attachments[1].evaluation_factor_id = 7; },
       outside("attachment evaluation factor", 7, 7)},
      {"attachment normalization factor", [](auto& in) { in.plan.attachments[1].normalization_factor_id = 7; },
       outside("attachment normalization factor", 7, 7)},
      {"attachment representative factor", [](auto& in) { in.plan.attachments[1].representative_factor_id = 7; },
       outside("attachment representative factor", 7, 7)},
      {"attachment selector", [](auto& in) { in.plan.attachments[1].selector_domain_id = 4; },
       outside("attachment selector", 4, 4)},
      {"finalization current", [](auto& in) { in.plan.finalizations[2].current_id = 6; },
       outside("finalization current", 6, 6)},
      {"finalization unpropagated value", [](auto& in) { in.plan.finalizations[2].unpropagated_value_slot_id = 7; },
       outside("finalization unpropagated value", 7, 7)},
      {"finalization propagated value", [](auto& in) { in.plan.finalizations[0].propagated_value_slot_id = 7; },
       outside("finalization propagated value", 7, 7)},
      {"finalization momentum", [](auto& in) { in.plan.finalizations[0].momentum_slot_id = 5; },
       outside("finalization momentum", 5, 5)},
      {"finalization unpropagated selector",
       [](auto& in) { in.plan.finalizations[0].unpropagated_selector_domain_id = 4; },
       outside("finalization unpropagated selector", 4, 4)},
      {"finalization propagated selector", [](auto& in) { in.plan.finalizations[0].propagated_selector_domain_id = 4; },
       outside("finalization propagated selector", 4, 4)},
      {"vertex kernel as a propagator", [](auto& in) { in.plan.finalizations[0].kernel_id = 7; },
       integrity("prepared kernel 7 has role Vertex, expected Finalization")},
      {"propagated value without a kernel", [](auto& in) { in.plan.finalizations[0].kernel_id = kMissing; },
       integrity("propagated finalization lacks a prepared kernel")},
      {"neither kernel nor propagated value", [](auto& in) {
         // Dropping the kernel alone fails, since row 0 would still name a propagated value that
         // nothing computes. Dropping both makes a row with only an unpropagated value, which is
         // valid, so the two edits belong together.
         in.plan.finalizations[0].kernel_id = kMissing;
         in.plan.finalizations[0].propagated_value_slot_id = kMissing;
       }, ok()},
  });
}

TEST(EagerPlanReferences, ClosuresAndTheirAmplitudes) {
  const ReferenceCatalogSizes sizes = reference_catalog_sizes();
  // A closure takes its result from a prepared kernel or from direct coefficients, and having both
  // or neither is refused. Closure 0 has a kernel, so one coefficient is too many; closure 1 has
  // four coefficients, so start 1 gives 1..5 over a table of 4. The reference amplitudes are 0, 0,
  // 1. Repeats and any order are fine, as 1, 0, 1 shows, but 0, 0, 2 leaves out 1 and fails.
  expect_reference_cases({
      {"closure root ID", [](auto& in) { in.plan.closures[2].root_id = 1; },
       integrity("closure root IDs are not dense")},
      {"closure left value", [](auto& in) { in.plan.closures[2].left_value_slot_id = 7; },
       outside("closure left value", 7, 7)},
      {"closure right value", [](auto& in) { in.plan.closures[2].right_value_slot_id = 7; },
       outside("closure right value", 7, 7)},
      {"closure coupling", [](auto& in) { in.plan.closures[2].coupling_id = 2; }, outside("closure coupling", 2, 2)},
      {"closure coupling factor", [](auto& in) { in.plan.closures[2].coupling_factor_id = 7; },
       outside("closure coupling factor", 7, 7)},
      {"closure color factor", [](auto& in) { in.plan.closures[2].color_factor_id = 7; },
       outside("closure color factor", 7, 7)},
      {"closure normalization factor", [](auto& in) { in.plan.closures[2].normalization_factor_id = 7; },
       outside("closure normalization factor", 7, 7)},
      {"closure output source 7", [](auto& in) { in.plan.closures[0].output_factor_source = 7; },
       compatibility("unsupported eager output-factor source")},
      {"closure direct coefficients", [](auto& in) { in.plan.closures[1].direct_coefficient_start = 1; },
       integrity("closure direct coefficients range 1..5 exceeds length 4")},
      {"vertex kernel as a closure", [](auto& in) { in.plan.closures[2].kernel_id = 3; },
       integrity("prepared kernel 3 has role Vertex, expected Closure")},
      {"closure with kernel and coefficient", [](auto& in) { in.plan.closures[0].direct_coefficient_count = 1; },
       integrity("prepared eager closure also has direct coefficients")},
      {"closure with neither", [](auto& in) { in.plan.closures[1].direct_coefficient_count = 0; },
       integrity("direct eager closure has no coefficients")},
      {"closure selector", [](auto& in) { in.plan.closures[2].selector_domain_id = 4; },
       outside("closure selector", 4, 4)},
      {"amplitudes 0, 0, 2", [](auto& in) { in.plan.closures[2].amplitude_index = 2; },
       integrity("closure amplitude indices are not dense")},
      {"amplitudes 1, 0, 1", [](auto& in) { in.plan.closures[0].amplitude_index = 1; }, ok()},
      {"direct coefficient IR", [](auto& in) { in.plan.direct_coefficients[3].contraction_ir_id = 99; },
       outside("direct coefficient IR", 99, sizes.exact_ir)},
      {"direct coefficient factor", [](auto& in) { in.plan.direct_coefficients[3].factor_id = 7; },
       outside("direct coefficient factor", 7, 7)},
  });
}

// The fields first to fourth of a reduction entry change meaning with its kind. In an amplitude
// member, first is an amplitude index. In a selector member, first and second are the helicity and
// colour selectors. In a contraction, they are the left and right coherent groups, and third and
// fourth are the factor and the optional symmetry factor. An edit must therefore pick an entry of
// the right kind.
TEST(EagerPlanReferences, SelectorsReductionsAndFactors) {
  const ReferenceCatalogSizes sizes = reference_catalog_sizes();
  // Entries 0 and 2 are amplitude members, 3 is a selector member and 4 to 6 are contractions.
  // Each entry must belong to a run of a group or to the contraction run, so emptying the
  // contraction run leaves the last three unowned. Amplitude indices must lie below 2, the number
  // of amplitudes the closures produce.
  expect_reference_cases({
      {"repeated coherent group", [](auto& in) { in.plan.reduction_groups[1].coherent_group_id = 0; },
       integrity("reduction groups repeat coherent-group IDs")},
      {"membership of no group", [](auto& in) { in.plan.selector_memberships[3] = 2; },
       integrity("selector domain references an unknown coherent group")},
      {"helicity selector ID", [](auto& in) { in.plan.helicity_selectors[1].helicity_selector_id = 0; },
       integrity("helicity selector IDs are not dense")},
      {"helicity values sequence", [](auto& in) { in.plan.helicity_selectors[1].values_sequence_id = 99; },
       outside("helicity values sequence", 99, sizes.i32_sequences)},
      {"helicity representative sequence",
       [](auto& in) { in.plan.helicity_selectors[1].representative_sequence_id = 99; },
       outside("helicity representative sequence", 99, sizes.i32_sequences)},
      {"helicity coefficient factor", [](auto& in) { in.plan.helicity_selectors[1].coefficient_factor_id = 7; },
       outside("helicity coefficient factor", 7, 7)},
      {"color selector ID", [](auto& in) { in.plan.color_selectors[0].color_selector_id = 1; },
       integrity("color selector IDs are not dense")},
      {"word sequence equal to the count", [](auto& in) {
         // The smallest ID past the end, taken from the plan because the number of sequences is
         // not written down in this test. The expected message therefore prints the same size
         // twice, as ID and as length.
         in.plan.color_selectors[0].word_sequence_id = static_cast<std::uint32_t>(in.plan.u32_sequences.ranges.size());
       }, outside("color word sequence", sizes.u32_sequences, sizes.u32_sequences)},
      {"color representative sequence",
       [](auto& in) { in.plan.color_selectors[0].representative_word_sequence_id = 99; },
       outside("color representative sequence", 99, sizes.u32_sequences)},
      {"color coefficient factor", [](auto& in) { in.plan.color_selectors[0].coefficient_factor_id = 7; },
       outside("color coefficient factor", 7, 7)},
      {"amplitude run past the entries", [](auto& in) { in.plan.reduction_groups[1].amplitude_entry_start = 7; },
       integrity("amplitude reduction entries range 7..8 exceeds length 7")},
      {"selector member in an amplitude range",
       [](auto& in) { in.plan.reduction_entries[0].entry_kind = kSelectorEntry; },
       integrity("amplitude reduction entries have inconsistent tags/owners")},
      {"amplitude member of another group", [](auto& in) { in.plan.reduction_entries[0].owner_group_id = 1; },
       integrity("amplitude reduction entries have inconsistent tags/owners")},
      {"amplitude_index one past the count", [](auto& in) { in.plan.reduction_entries[2].first = 2; },
       integrity("eager reduction amplitude index 2 is outside 0..2")},
      {"amplitude member in a selector range",
       [](auto& in) { in.plan.reduction_entries[3].entry_kind = kAmplitudeEntry; },
       integrity("selector reduction entries have inconsistent tags/owners")},
      {"selector member's helicity selector", [](auto& in) { in.plan.reduction_entries[3].first = 2; },
       outside("reduction helicity selector", 2, 2)},
      {"selector member's color selector", [](auto& in) { in.plan.reduction_entries[3].second = 1; },
       outside("reduction color selector", 1, 1)},
      {"reduction helicity weight", [](auto& in) { in.plan.reduction_groups[1].helicity_weight_factor_id = 7; },
       outside("reduction helicity weight", 7, 7)},
      {"reduction all-sector weight", [](auto& in) { in.plan.reduction_groups[1].all_sector_weight_factor_id = 7; },
       outside("reduction all-sector weight", 7, 7)},
      {"contraction run past the entries", [](auto& in) { in.metadata.color_contraction_entry_count = 4; },
       integrity("color contraction entries range 4..8 exceeds length 7")},
      {"selector member in the contraction run", [](auto& in) { in.metadata.color_contraction_entry_start = 3; },
       integrity("color contraction range contains another entry kind")},
      {"contraction of no right group", [](auto& in) { in.plan.reduction_entries[5].second = 9; },
       integrity("color contraction references an unknown coherent group")},
      {"contraction of no left group", [](auto& in) { in.plan.reduction_entries[6].first = 9; },
       integrity("color contraction references an unknown coherent group")},
      {"color contraction factor", [](auto& in) { in.plan.reduction_entries[4].third = 7; },
       outside("color contraction factor", 7, 7)},
      {"color contraction symmetry factor", [](auto& in) { in.plan.reduction_entries[5].fourth = 7; },
       outside("color contraction symmetry factor", 7, 7)},
      {"no symmetry factor", [](auto& in) { in.plan.reduction_entries[5].fourth = kMissing; }, ok()},
      {"empty contraction run leaves contractions unowned",
       [](auto& in) { in.metadata.color_contraction_entry_count = 0; },
       integrity("reduction entry catalog contains unowned rows")},
      {"contraction entry of a group in no run", [](auto& in) {
         // The new entry lands at index 7, just past the contraction run 4..7. Its groups 0 and 1
         // and its factor 0 exist, so the only fault is that no run takes it in; the metadata
         // count is left at 3 on purpose.
         in.plan.reduction_entries.push_back({kContractionEntry, kMissing, 0, 1, 0, kMissing});
       }, integrity("reduction entry catalog contains unowned rows")},
      {"exact factor ID", [](auto& in) { in.plan.exact_factors[6].factor_id = 7; },
       integrity("exact factor IDs are not dense")},
      {"exact factor canonical string", [](auto& in) { in.plan.exact_factors[6].canonical_string_id = 99; },
       outside("exact factor canonical string", 99, sizes.strings)},
      {"exact factor IR", [](auto& in) { in.plan.exact_factors[6].exact_ir_id = 99; },
       outside("exact factor IR", 99, sizes.exact_ir)},
      {"exact factor source IR", [](auto& in) { in.plan.exact_factors[6].source_ir_id = 99; },
       outside("exact factor source IR", 99, sizes.exact_ir)},
  });
}

// A plan of two coherent groups and no DAG rows, whose selector domains a case replaces.
TEST(EagerPlanReferences, SelectorDomainsTileTheMemberships) {
  // A small plan keeps other references out of the way. In the reference plan, other rows name
  // selector domains, so replacing that whole table could break them as well.
  EagerPlanBuilder builder;
  // The memberships in the cases use just the IDs 0 and 1, so both groups must exist, or the check
  // for unknown coherent groups would report instead.
  builder.reduction_group(0, {});
  builder.reduction_group(1, {});
  const ReferenceInputs two_groups = inputs_for(std::move(builder).build());
  struct DomainCase {
    // Each row is a start and a count into the memberships.
    std::vector<EagerSelectorDomainRow> domains;
    std::vector<std::uint32_t> memberships;
    Outcome expected;
  };
  // The domains {0, 2} and {2, 1} take memberships 0 and 1, then 2, and cover three exactly. With
  // {3, 1} the second starts at 3 although the first ended at 2; the fourth membership keeps its
  // end in bounds, so the gap is the only fault. With {2, 1} over four memberships the last one is
  // left over. A count of UINT64_MAX from start 2 overflows and gives an artifact failure.
  const std::vector<DomainCase> cases = {
      {{}, {}, ok()},
      {{{0, 2}, {2, 1}}, {0, 1, 0}, ok()},
      {{{0, 2}, {3, 1}}, {0, 1, 0, 1}, integrity("selector-domain ranges are not contiguous")},
      {{{0, 2}, {2, 1}}, {0, 1, 0, 1}, integrity("selector-domain ranges do not cover the membership catalog")},
      {{{0, 2}, {2, UINT64_MAX}}, {0, 1, 0}, artifact("selector-domain memberships range exceeds u64")},
  };
  for (const DomainCase& c : cases) {
    ReferenceInputs in = two_groups;
    // Domains and memberships are replaced together, since the check compares one with the length
    // of the other.
    in.plan.selector_domains = c.domains;
    in.plan.selector_memberships = c.memberships;
    EXPECT_EQ(validate(in), c.expected) << c.domains.size() << " domains over " << c.memberships.size();
  }
}

// Faults of two steps at once: the earlier step reports.
TEST(EagerPlanReferences, FirstFaultInStepOrderWins) {
  // Each of these edits makes a single fault. They are named so that one can serve as the later
  // fault in one row and as the earlier fault in another, as uncovered_finalization and
  // repeated_kernel do.
  const PlanEdit current_gap = [](auto& in) { in.plan.currents[1].component_offset = 5; };
  const PlanEdit word_sequence = [](auto& in) { in.plan.color_selectors[0].word_sequence_id = 99; };
  const PlanEdit uncovered_finalization = [](auto& in) { --in.plan.stages[1].finalization_count; };
  const PlanEdit closure_kernel_on_invocation = [](auto& in) { in.plan.invocations[0].kernel_id = 9; };
  const PlanEdit repeated_kernel = [](auto& in) { in.kernels.push_back(in.kernels[0]); };
  const PlanEdit coupling_factor = [](auto& in) { in.plan.couplings[1].constant_factor_id = 7; };
  const PlanEdit repeated_group = [](auto& in) { in.plan.reduction_groups[1].coherent_group_id = 0; };
  const PlanEdit domain_gap = [](auto& in) { in.plan.selector_domains[2].member_start = 2; };
  const PlanEdit parameter_component = [](auto& in) { in.plan.parameters[0].component = 2; };
  const PlanEdit closure_amplitudes = [](auto& in) { in.plan.closures[2].amplitude_index = 2; };
  const PlanEdit factor_id = [](auto& in) { in.plan.exact_factors[6].factor_id = 7; };
  // Later and earlier refer to the order in which the validation checks the steps, not to the
  // order in which the edits are applied.
  struct OrderCase {
    const char* name;
    PlanEdit later;
    PlanEdit earlier;
    Outcome expected;
  };
  // Each row fixes the order of one pair of steps. Moving a check in the validation breaks the
  // rows whose pair it crosses, even though each fault alone would still be found.
  const std::vector<OrderCase> cases = {
      {"layout before colour selectors", word_sequence, current_gap,
       integrity("current component layout is not dense and contiguous")},
      {"parameters before stages", uncovered_finalization, parameter_component,
       compatibility("unsupported eager parameter component or flags")},
      {"stages before invocations", closure_kernel_on_invocation, uncovered_finalization,
       integrity("eager stage ranges do not cover their complete tables")},
      {"repeated kernels before any invocation", closure_kernel_on_invocation, repeated_kernel,
       integrity("prepared kernel specs repeat a kernel ID")},
      {"couplings before the kernels", repeated_kernel, coupling_factor, outside("coupling constant factor", 7, 7)},
      {"coherent groups before selector domains", domain_gap, repeated_group,
       integrity("reduction groups repeat coherent-group IDs")},
      {"closures before coherent groups", repeated_group, closure_amplitudes,
       integrity("closure amplitude indices are not dense")},
      {"selector domains before exact factors", factor_id, domain_gap,
       integrity("selector-domain ranges are not contiguous")},
  };
  const ReferenceInputs reference = inputs_for(reference_eager_plan());
  for (const OrderCase& c : cases) {
    ReferenceInputs in = reference;
    c.later(in);
    // Without this check a row could pass for the wrong reason: if the later edit made no fault,
    // the earlier message would appear anyway and say nothing about order.
    EXPECT_NE(validate(in), ok()) << c.name << ": the later fault alone";
    // Applied to the same copy, so both faults are present in the second validation.
    c.earlier(in);
    EXPECT_EQ(validate(in), c.expected) << c.name;
  }
}

TEST(EagerPlanReferences, KernelRolesAndOutputFactorSources) {
  const std::vector<EagerPreparedKernel> kernels = reference_eager_plan().kernels;
  // The roles are gathered once from the kernel list, and the checks below look kernel IDs up in
  // them.
  const EagerPreparedKernelRoles roles = prepared_kernel_roles(kernels);
  // The Propagator contract goes by the role name Finalization in messages: kernel 5 passes as a
  // propagator here, and two checks further down it is reported with role Finalization.
  EXPECT_EQ(outcome_of([&] { check_prepared_kernel_reference(roles, 5, EagerKernelContract::Propagator); }), ok());
  EXPECT_EQ(outcome_of([&] { check_prepared_kernel_reference(roles, 8, EagerKernelContract::Vertex); }),
            integrity("prepared kernel 8 has role Closure, expected Vertex"));
  EXPECT_EQ(outcome_of([&] { check_prepared_kernel_reference(roles, 5, EagerKernelContract::Closure); }),
            integrity("prepared kernel 5 has role Finalization, expected Closure"));
  // ID 4 belongs to no kernel of the reference plan. An absent kernel gets its own message, before
  // any comparison of roles.
  EXPECT_EQ(outcome_of([&] { check_prepared_kernel_reference(roles, 4, EagerKernelContract::Vertex); }),
            integrity("eager plan references missing prepared kernel 4"));

  const Outcome unsupported = compatibility("unsupported eager output-factor source");
  struct SourceCase {
    // Source 0 passes with or without a coupling, 1 and 2 need one, and 3 is refused even when a
    // coupling is given.
    std::uint8_t source;
    std::uint32_t coupling;
    Outcome expected;
  };
  for (const SourceCase& c : std::vector<SourceCase>{{0, kMissing, ok()}, {0, 0, ok()}, {1, 0, ok()}, {2, 1, ok()},
                                                     {1, kMissing, unsupported}, {2, kMissing, unsupported},
                                                     {3, 0, unsupported}}) {
    // The source is a byte, which a stream would print as a character, so the failure text
    // converts it to int first.
    EXPECT_EQ(outcome_of([&] { check_output_factor_source(c.source, c.coupling); }), c.expected)
        << int{c.source} << " with coupling " << c.coupling;
  }
}

}  // namespace
}  // namespace plan_references_test
}  // namespace trindle::test
