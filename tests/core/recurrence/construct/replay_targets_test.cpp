/*
 * Runs the construction of replay targets on generated gluon processes, often with edited rows. A
 * target ties a public flow to the representative sector it is replayed from, with a permutation,
 * momentum signs and a phase. The distinct representatives then decide which sectors are
 * materialized and how these are split into lanes. The tests follow that path from whole
 * processes, through selection and refusals, down to a single composed permutation and a single
 * relative sign.
 */
#include "recurrence/construct/replay_targets.hpp"

#include <set>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/construct/construction_lanes.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

using test::outcome_of;

ExactComplexRational replay_exact(std::int64_t real, std::int64_t imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// A generated process with its catalog view; rows may be changed before `targets`.
struct ReplayProcess {
  RecurrenceProcess process;
  // Decoded once, in the constructor. A later edit of the process rows reaches
  // build_replay_targets through process, but the factors decoded here do not follow it, so a new
  // factor has to be added to this member.
  ProcessCatalogView catalogs;

  explicit ReplayProcess(RecurrenceBuilderInput input) : process(parse_recurrence_builder_input(std::move(input))) {
    catalogs = decode_process_catalogs(process);
  }
  std::vector<RecurrenceReplayTarget> targets(RecurrenceStrategy layout) {
    return build_replay_targets(layout, process, catalogs);
  }
  std::uint32_t u32_sequence(const std::vector<std::uint32_t>& values) {
    return test::append_u32_sequence(process.input, values);
  }
  // The id is the position of the appended factor, so the size must be read after the push: a
  // table of 3 factors grows to 4 and the call returns 3.
  std::uint32_t factor(const ExactComplexRational& value) {
    catalogs.exact_factors.push_back(value);
    return static_cast<std::uint32_t>(catalogs.exact_factors.size() - 1);
  }
};

// Sorts a copy and compares it with 0, 1, 2 and so on, which catches repeats as well as values out
// of range: {0, 0, 2} fails at position 1, where 0 stands instead of 1. An empty list passes.
bool is_permutation_of_slots(const std::vector<std::uint32_t>& values) {
  std::vector<std::uint32_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (std::uint32_t k = 0; k < sorted.size(); ++k) {
    if (sorted[k] != k) return false;
  }
  return true;
}

TEST(ReplayTargets, GeneratedGluonProcesses) {
  // g^5 under topology replay: one target per public flow, each from a materialized sector.
  ReplayProcess g5(test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay));
  const std::vector<RecurrenceReplayTarget> targets = g5.targets(RecurrenceStrategy::TopologyReplay);
  ASSERT_EQ(targets.size(), g5.process.input.public_lc_flows.size());
  for (std::size_t k = 0; k < targets.size(); ++k) {
    EXPECT_EQ(targets[k].id, k);
    // The physical sector a target gives is its public flow.
    EXPECT_EQ(targets[k].physical_sector, g5.process.input.public_lc_flows[k].flow_id);
    EXPECT_TRUE(is_permutation_of_slots(targets[k].source_permutation));
    EXPECT_EQ(targets[k].momentum_signs, std::vector<std::int32_t>(5, 1));  // 2 -> 3: equal signs within each side
  }
  // All-flow union: none, even with partitions listed.
  ReplayProcess all_flow(test::gluon_builder_input(5, RecurrenceStrategy::AllFlowUnion));
  // The partitions come from the topology-replay process, so that the empty result is due to the
  // layout and not to a lack of rows.
  all_flow.process.input.replay_partitions = g5.process.input.replay_partitions;
  EXPECT_TRUE(all_flow.targets(RecurrenceStrategy::AllFlowUnion).empty());
  // Contracted colour union without partitions: none, the header unread.
  ReplayProcess contracted(test::gluon_builder_input(5, RecurrenceStrategy::ContractedColorUnion));
  contracted.process.input.replay_partitions.clear();
  // Topology replay refuses flow modes other than zero or one, so a 7 here would be reported if
  // this layout looked at the header.
  contracted.process.input.header[0].selected_flow_mode = 7;
  EXPECT_TRUE(contracted.targets(RecurrenceStrategy::ContractedColorUnion).empty());
  // Topology replay without partitions: implicit targets, identity and phase 1.
  ReplayProcess implicit(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay));
  implicit.process.input.replay_partitions.clear();
  const auto implicit_targets = implicit.targets(RecurrenceStrategy::TopologyReplay);
  ASSERT_EQ(implicit_targets.size(), implicit.process.input.public_lc_flows.size());
  for (std::size_t k = 0; k < implicit_targets.size(); ++k) {
    const RecurrenceReplayTarget& target = implicit_targets[k];
    EXPECT_EQ(target.representative_sector, implicit.process.input.public_lc_flows[k].construction_sector_id);
    EXPECT_EQ(target.phase_factor, replay_exact(1));
  }
}

TEST(ConstructionLanes, MaterializedSectorsAndLanes) {
  ReplayProcess g5(test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay));
  const std::vector<RecurrenceReplayTarget> targets = g5.targets(RecurrenceStrategy::TopologyReplay);
  std::set<std::uint32_t> representatives;
  for (const RecurrenceReplayTarget& target : targets) representatives.insert(target.representative_sector);
  const std::set<std::uint32_t> materialized =
      collect_materialized_sector_ids(RecurrenceStrategy::TopologyReplay, g5.process, targets);
  EXPECT_EQ(materialized, representatives);
  // With a single sector the lane count would be one in either case, and the check of one lane per
  // sector would prove nothing.
  ASSERT_GT(materialized.size(), 1u);
  const std::vector<ConstructionLane> lanes =
      build_construction_lanes(RecurrenceStrategy::TopologyReplay, targets, materialized);
  ASSERT_EQ(lanes.size(), materialized.size());
  EXPECT_EQ(lanes.front(), ConstructionLane{*materialized.begin()});
  // Without targets, or under all-flow union: every sector, in one lane.
  const std::set<std::uint32_t> every = collect_materialized_sector_ids(RecurrenceStrategy::AllFlowUnion, g5.process, targets);
  // The targets are passed in but have no effect under this layout: the count is that of the whole
  // physical sector table, not of the representatives.
  EXPECT_EQ(every.size(), g5.process.input.physical_lc_sectors.size());
  // Three separate conditions lead to a single lane: the all-flow layout, an empty target list,
  // and a materialized set of one sector even with targets under topology replay.
  EXPECT_EQ(build_construction_lanes(RecurrenceStrategy::AllFlowUnion, targets, every).size(), 1u);
  EXPECT_EQ(build_construction_lanes(RecurrenceStrategy::TopologyReplay, {}, every).size(), 1u);
  EXPECT_EQ(build_construction_lanes(RecurrenceStrategy::TopologyReplay, targets, {*every.begin()}).size(), 1u);
}

TEST(ReplayTargets, EntriesAndSelection) {
  using Edit = std::function<void(ReplayProcess&)>;
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"a target of an unselected sector, its phase absent",
       [](auto& p) {
         auto& in = p.process.input;
         in.header[0].selected_flow_mode = 1;
         // Mode 1 limits the work to the flows listed here. The targets of other sectors then get
         // a phase id that does not exist, and success shows that it is not looked up for them.
         in.selected_public_flow_coverage = {in.public_lc_flows[0].flow_id};
         for (auto& target : in.replay_targets) {
           if (target.sector_id != in.public_lc_flows[0].construction_sector_id) target.amplitude_phase_factor_id = 9999;
         }
       },
       test::ok()},
      {"a selected target's phase absent",
       [](auto& p) { p.process.input.replay_targets[0].amplitude_phase_factor_id = 9999; },
       test::invalid_argument("recurrence replay amplitude phase factor 9999 is absent")},
      {"two targets of one sector",
       [](auto& p) {
         auto& in = p.process.input;
         // The copied partition covers the same target rows again, so a sector is met a second
         // time. The message names the sector of target row 0.
         in.replay_partitions.push_back(in.replay_partitions[0]);
       },
       test::invalid_argument(fmt::format("construction sector {} has multiple recurrence replay targets",
                                          test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay)
                                              .replay_targets[0]
                                              .sector_id))},
      {"flow mode 2", [](auto& p) { p.process.input.header[0].selected_flow_mode = 2; },
       test::invalid_argument("header.selected_flow_mode must be zero or one, found 2")},
      {"a target range past the table",
       [](auto& p) { p.process.input.replay_partitions[0].target_count = 1000; },
       test::invalid_argument(fmt::format(
           "recurrence replay targets range {}..{} exceeds table length {}",
           test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay).replay_partitions[0].target_start,
           test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay).replay_partitions[0].target_start + 1000,
           test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay).replay_targets.size()))},
      {"helicity-dependent crossing",
       [](auto& p) { p.process.input.source_states[1].momentum_sign = -p.process.input.source_states[1].momentum_sign; },
       test::invalid_argument("source slot 0 has helicity-dependent momentum crossing")},
      {"a momentum sign 2, before the signs are compared",
       [](auto& p) {
         // The signs -1 and 2 differ as well, which would count as a helicity-dependent crossing.
         // The expected message shows that the signs are checked for validity before they are
         // compared.
         p.process.input.source_states[0].momentum_sign = -1;
         p.process.input.source_states[1].momentum_sign = 2;
       },
       test::invalid_argument("source slot 0 has an invalid momentum-sign contract")},
      {"a state of another slot", [](auto& p) { p.process.input.source_states[0].source_slot = 1; },
       test::invalid_argument("source slot 0 has an invalid momentum-sign contract")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayProcess p(test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay));
    c.edit(p);
    EXPECT_EQ(outcome_of([&] { (void)p.targets(RecurrenceStrategy::TopologyReplay); }), c.expected);
  }

  // Mode 1 with IDs that match no flow selects nothing; a phase i under sign -1 becomes -i.
  ReplayProcess none(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay));
  none.process.input.header[0].selected_flow_mode = 1;
  none.process.input.selected_public_flow_coverage = {12345};
  EXPECT_TRUE(select_public_lc_flows(none.process).empty());
  EXPECT_TRUE(none.targets(RecurrenceStrategy::TopologyReplay).empty());
  ReplayProcess phased(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay));
  // A reference into replay_targets. It survives the call to factor below because that grows
  // catalogs.exact_factors, a different vector.
  auto& target = phased.process.input.replay_targets[0];
  target.amplitude_phase_factor_id = phased.factor(replay_exact(0, 1));
  target.fermion_sign = -1;
  const auto targets = phased.targets(RecurrenceStrategy::TopologyReplay);
  const auto flow = std::find_if(targets.begin(), targets.end(), [&](const RecurrenceReplayTarget& t) {
    // Uses physical_sector as a row number, so it needs flow ids that equal their position in
    // public_lc_flows; at throws if one lies outside the table.
    return phased.process.input.public_lc_flows.at(t.physical_sector).construction_sector_id == target.sector_id;
  });
  ASSERT_NE(flow, targets.end());
  EXPECT_EQ(flow->phase_factor, replay_exact(0, -1));
}

TEST(ReplayTargets, ComposedPermutationsAndRelativeSigns) {
  ReplayProcess p(test::gluon_builder_input(3, RecurrenceStrategy::TopologyReplay));
  BuilderPublicFlowRow flow;
  flow.construction_sector_id = 4;
  flow.source_slot_permutation_sequence_id = p.u32_sequence({2, 0, 1});
  // One entry under sector 4, the construction sector of flow: the permutation c, the
  // representative sector 8 and phase 1.
  const auto entries_with = [](std::vector<std::uint32_t> c) {
    return std::map<std::uint32_t, ConstructionReplayEntry>{{4, {std::move(c), 8, replay_exact(1)}}};
  };
  const std::int32_t signs[] = {1, -1, 1};
  const RecurrenceReplayTarget target =
      public_lc_flow_replay_permutation(flow, 0, entries_with({1, 2, 0}), p.process, signs);
  // The flow's {2, 0, 1} and the entry's {1, 2, 0} undo each other: position 0 leads to 2, where
  // the entry holds 0; position 1 leads to 0, which holds 1; position 2 leads to 1, which holds 2.
  EXPECT_EQ(target.source_permutation, (std::vector<std::uint32_t>{0, 1, 2}));
  // A relative sign is the product of the signs at a slot and at the slot it maps to. Under the
  // identity each sign meets itself, so the -1 of slot 1 also gives 1.
  EXPECT_EQ(target.momentum_signs, (std::vector<std::int32_t>{1, 1, 1}));
  EXPECT_EQ(target.representative_sector, 8u);
  EXPECT_EQ(target.physical_sector, flow.flow_id);

  const struct {
    std::string name;
    // Deferred, so that the exception is thrown inside outcome_of and not while the table is
    // built.
    std::function<RecurrenceReplayTarget()> run;
    test::Outcome expected;
  } cases[] = {
      {"C out of range", [&] { return public_lc_flow_replay_permutation(flow, 0, entries_with({0, 3, 1}), p.process, signs); },
       test::invalid_argument("construction replay permutation is out of range")},
      {"sizes differ", [&] { return public_lc_flow_replay_permutation(flow, 0, entries_with({0, 1}), p.process, signs); },
       test::invalid_argument("public LC flow and construction replay permutations have different sizes")},
      {"no entry of the sector",
       [&] { return public_lc_flow_replay_permutation(flow, 0, {}, p.process, signs); },
       test::invalid_argument("public flow construction replay target is absent")},
      {"a sign missing",
       [&] {
         const std::int32_t short_signs[] = {1, -1};
         return public_lc_flow_replay_permutation(flow, 0, entries_with({1, 2, 0}), p.process, short_signs);
       },
       test::invalid_argument("representative source momentum sign is absent")},
      {"an index past u32",
       [&] { return public_lc_flow_replay_permutation(flow, 1ull << 32, entries_with({1, 2, 0}), p.process, signs); },
       test::invalid_argument("replay-target count exceeds u32")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { (void)c.run(); }), c.expected);
  }

  // Signs (+1, -1) and Q = (1, 0): both relative signs -1; a sign 0 at the target is absent.
  const std::uint32_t q[] = {1, 0};
  const std::int32_t two[] = {1, -1};
  // Slot 0 maps to slot 1, so the signs 1 and -1 multiply to -1; slot 1 maps back to slot 0 and
  // gives the same product.
  EXPECT_EQ(next_relative_source_sign(0, q, two), -1);
  EXPECT_EQ(next_relative_source_sign(1, q, two), -1);
  const std::int32_t zero[] = {1, 0};
  EXPECT_EQ(outcome_of([&] { (void)next_relative_source_sign(0, q, zero); }),
            test::invalid_argument("public source momentum sign is absent"));
}

}  // namespace
}  // namespace trindle
