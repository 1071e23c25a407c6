/*
 * Checks the step that condenses a runtime schema into current slots, amplitude roots and metadata
 * for each source current, and the check that compares a source mapping with that metadata.
 * Building applies the crossing factors to the declared states, so a state that cannot be crossed
 * is refused there, before a mapping is looked at. The first test reads the summary of the
 * unchanged toy manifest, the second edits its sources, and the third passes the built metadata on
 * to the mapping check.
 */
#include "engine/compiled/load/helicity_schema.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "runtime_load/runtime_load_support.hpp"

namespace trindle {
namespace {

using test::ManifestCase;
using test::source_record;

// Drops the summary, since the table cases look only at the outcome of building it.
void build_schema_of(const ExecutionManifest& m) { build_helicity_final_runtime_schema(m.runtime_schema); }

// Reaches the first declared state. It throws for a source whose states have been cleared, so a
// case that clears them goes through the source record instead.
GenericSourceStateIrManifest& declared_state(ExecutionManifest& m, std::size_t source) {
  return source_record(m, source).source_ir.states.at(0);
}

TEST(HelicityFinalRuntimeSchema, SummarizesTheRuntimeSchema) {
  const std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  const HelicityFinalRuntimeSchema schema = build_helicity_final_runtime_schema(m->runtime_schema);
  ASSERT_EQ(schema.current_slots.size(), 5u);
  // Currents 0 to 3 are the sources, one for each external leg, and current 4 is the first that is
  // computed from others.
  EXPECT_TRUE(schema.current_slots[3].is_source);
  EXPECT_FALSE(schema.current_slots[4].is_source);
  // Copied into a vector so that the comparison does not depend on the container of the slot.
  // Labels count from 1 here.
  EXPECT_EQ(std::vector<std::uint64_t>(schema.current_slots[4].external_labels.begin(),
                                       schema.current_slots[4].external_labels.end()),
            (std::vector<std::uint64_t>{1, 2}));
  ASSERT_EQ(schema.amplitude_roots.size(), 1u);
  EXPECT_EQ(schema.amplitude_roots[0].left_current_id, 4u);
  EXPECT_EQ(schema.amplitude_roots[0].right_current_id, 2u);
  EXPECT_EQ(schema.amplitude_roots[0].helicity_weight, 1.0);
  EXPECT_EQ(schema.external_particle_count, 4u);
  ASSERT_EQ(schema.source_metadata.size(), 4u);
  // The metadata is looked up by current id, and label and id differ by one: current 2 is leg 3.
  const HelicitySourceMetadata& leg3 = schema.source_metadata.at(2);
  EXPECT_EQ(leg3.leg_label, 3u);
  ASSERT_EQ(leg3.declared_states.size(), 1u);
  EXPECT_EQ(leg3.declared_states[0].spin_state, GenericSourceSpinStateManifest{0});
  EXPECT_FALSE(schema.chunk_plan.has_value());
}

TEST(HelicityFinalRuntimeSchema, CrossesDeclaredStatesAndRefusesBrokenSources) {
  // The smallest 32-bit value has no positive counterpart: times -1 it gives 2147483648, one above
  // the maximum.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const ManifestCase cases[] = {
      {"a list spin state under a unit factor",
       [](ExecutionManifest& m) { declared_state(m, 0).spin_state.value = std::vector<std::int32_t>{1, 2}; }, test::ok()},
      {"a source without declared states", [](ExecutionManifest& m) { source_record(m, 3).source_ir.states.clear(); },
       test::ok()},
      {"a helicity that overflows; the chirality is not looked at",
       [=](ExecutionManifest& m) {
         // Helicity and chirality would both overflow under a factor of -1. The message names the
         // helicity, which shows that it is crossed first.
         declared_state(m, 0) = {kMin, kMin, GenericSourceSpinStateManifest{0}};
         source_record(m, 0).applied_crossing.helicity_factor = -1;
         source_record(m, 0).applied_crossing.chirality_factor = -1;
       },
       test::artifact("helicity recurrence source current 0 has an invalid declared state: source crossing overflows the "
                      "helicity state")},
      {"a list spin state under a negative factor",
       [](ExecutionManifest& m) {
         // A list has no defined product with -1, while the first case shows that a factor of 1
         // lets it through unchanged.
         declared_state(m, 1).spin_state.value = std::vector<std::int32_t>{1};
         source_record(m, 1).applied_crossing.spin_state_factor = -1;
       },
       test::artifact("helicity recurrence source current 1 has an invalid declared state: crossing cannot multiply a "
                      "structured source spin state")},
      {"a spin state that is text", [](ExecutionManifest& m) { source_record(m, 2).spin_state = JsonValue(std::string("up")); },
       test::artifact("helicity recurrence source current 2 has an invalid spin state")},
      {"two records of one current", [](ExecutionManifest& m) { source_record(m, 3).current_id = 1; },
       test::artifact("helicity recurrence runtime schema repeats source current 1")},
  };
  test::expect_manifest_cases(cases, build_schema_of);
}

TEST(HelicityFinalRuntimeSchema, ChecksASourceMappingAgainstItsSource) {
  const std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  // The applied spin state and the declared one below are both set to the list {1}, so that source
  // 1 is consistent and can serve as a valid list case.
  source_record(*m, 1).spin_state = JsonValue(JsonArray{JsonValue(std::uint64_t{1})});
  declared_state(*m, 1).spin_state.value = std::vector<std::int32_t>{1};
  // With no declared states left, even index 0 is stale for current 3.
  source_record(*m, 3).source_ir.states.clear();
  const HelicityFinalRuntimeSchema schema = build_helicity_final_runtime_schema(m->runtime_schema);
  const GenericSourceSpinStateManifest zero{0};
  // A list holding 1 and the plain number 1 are different spin states; one case below relies on
  // that.
  const GenericSourceSpinStateManifest list_one{std::vector<std::int32_t>{1}};
  // The check asks in this order whether the current is a source, whether the state index exists,
  // and whether label, helicity and spin state agree. The first two failures have their own
  // messages, and a mismatch in the values shares one.
  const struct {
    std::uint64_t current;
    std::uint64_t label;
    std::int32_t helicity;
    GenericSourceSpinStateManifest spin;
    std::uint64_t index;
    test::Outcome expected;
  } cases[] = {
      {0, 1, 0, zero, 0, test::ok()},
      {1, 2, 0, list_one, 0, test::ok()},
      {4, 1, 0, zero, 0, test::artifact("helicity source mapping current 4 is not a runtime source")},
      {3, 4, 0, zero, 0, test::artifact("helicity source mapping current 3 has stale declared state index 0")},
      {0, 1, 0, zero, 1, test::artifact("helicity source mapping current 0 has stale declared state index 1")},
      {1, 2, 0, GenericSourceSpinStateManifest{1}, 0,
       test::artifact("helicity source mapping current 1 is inconsistent with its SourceIR")},
      {0, 2, 0, zero, 0, test::artifact("helicity source mapping current 0 is inconsistent with its SourceIR")},
      {0, 1, 1, zero, 0, test::artifact("helicity source mapping current 0 is inconsistent with its SourceIR")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] {
                check_source_mapping_against_source(c.current, c.label, c.helicity, 0, c.spin, c.index, schema.source_metadata);
              }),
              c.expected)
        << c.current << " " << c.label << " " << c.index;
  }
}

}  // namespace
}  // namespace trindle
