#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/construction_driver.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

std::uint64_t preparation_factorial(std::uint32_t n) { return n <= 1 ? 1 : n * preparation_factorial(n - 1); }

// What every process on the model template shares: the template's transitions in eight input-pair
// groups ((g, g), (g, T), each chirality's quark and antiquark with the gluon and with each other),
// its closures in three.
void expect_model_template_tables(const test::PreparedConstruction& c) {
  EXPECT_EQ(c.transitions.transition_count, 9u);
  EXPECT_EQ(c.transitions.groups.size(), 8u);
  EXPECT_EQ(c.closures.closure_count, 5u);
  EXPECT_EQ(c.closures.groups.size(), 3u);
}

TEST(ConstructionPreparation, GluonProcessesInEveryLayout) {
  for (std::uint32_t n = 4; n <= 7; ++n) {
    for (const RecurrenceStrategy layout : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion,
                                            RecurrenceStrategy::ContractedColorUnion}) {
      SCOPED_TRACE(testing::Message() << "g^" << n << " layout " << static_cast<int>(layout));
      const test::PreparedConstruction c = test::prepare_construction(test::gluon_builder_input(n, layout));
      expect_model_template_tables(c);
      const std::uint64_t orderings = preparation_factorial(n - 1) / 2;  // one sector per ordering up to reflection
      ASSERT_EQ(c.process->input.physical_lc_sectors.size(), orderings);
      if (layout == RecurrenceStrategy::TopologyReplay) {
        // One target per public flow (every colour ordering), each replaying the first sector of
        // its partition: partitions by the position of slot 1, one lane each.
        EXPECT_EQ(c.replay_targets.size(), preparation_factorial(n - 1));
        EXPECT_EQ(c.materialized_sector_ids.size(), c.process->input.replay_partitions.size());
        EXPECT_EQ(c.lanes.size(), c.materialized_sector_ids.size());
      } else {
        EXPECT_TRUE(c.replay_targets.empty());
        EXPECT_EQ(c.materialized_sector_ids.size(), orderings);
        EXPECT_EQ(c.lanes.size(), 1u);
      }
      ASSERT_EQ(c.sectors.sectors.size(), c.materialized_sector_ids.size());
      for (const auto& [id, sector] : c.sectors.sectors) {
        ASSERT_EQ(sector.components.size(), 1u);
        EXPECT_EQ(sector.components[0].kind(), LCColorComponentKind::Trace);
        EXPECT_EQ(sector.components[0].source_slots().size(), n);
        EXPECT_EQ(sector.current_source_slots.size(), n - 1);
      }
      // v4 words only under contracted colour union.
      EXPECT_EQ(c.sectors.v4_sector_words.size(),
                layout == RecurrenceStrategy::ContractedColorUnion ? c.sectors.sectors.size() : 0u);
    }
  }
}

TEST(ConstructionPreparation, QuarkLines) {
  for (std::uint32_t m = 1; m <= 2; ++m) {
    for (const RecurrenceStrategy layout : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion,
                                            RecurrenceStrategy::ContractedColorUnion}) {
      SCOPED_TRACE(testing::Message() << "q qbar + " << m << " g, layout " << static_cast<int>(layout));
      const test::PreparedConstruction c = test::prepare_construction(test::quark_gluon_builder_input(m, layout));
      expect_model_template_tables(c);
      // One open-lines sector per gluon ordering, the line q -> gluons -> qbar.
      EXPECT_EQ(c.process->input.physical_lc_sectors.size(), preparation_factorial(m));
      for (const auto& [id, sector] : c.sectors.sectors) {
        ASSERT_EQ(sector.components.size(), 1u);
        EXPECT_EQ(sector.components[0].kind(), LCColorComponentKind::OpenString);
        EXPECT_EQ(sector.components[0].source_slots().front(), 0u);
        EXPECT_EQ(sector.components[0].source_slots().back(), 1u);
        EXPECT_TRUE(sector.first_of_open_string_set);
      }
      EXPECT_EQ(c.replay_targets.size(),
                layout == RecurrenceStrategy::TopologyReplay ? c.process->input.public_lc_flows.size() : 0u);
    }
  }
}

}  // namespace
}  // namespace trindle
