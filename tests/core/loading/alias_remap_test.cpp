/*
 * Checks that the physics metadata of a representative process can be rewritten for a process that
 * has the same legs in another order. A selection carries the new name, the new PDG order and a
 * permutation; remapping moves the legs, helicity values and colour words, builds new ids from the
 * moved content and carries every tested reference over to those ids. The tests start from one
 * valid pair of physics and selection and edit it case by case. The last test covers the separate
 * step that turns a list of chosen ids into an ordered set.
 */
#include "engine/loading/alias_remap.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/loading/selection_ids.hpp"
#include "json/record.hpp"
#include "physics/physics_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// "u u~ > d d~" with its flow "flow-2" written [1, 3, 2, 4].
ProcessPhysics representative() {
  ProcessPhysics physics = read_json_document<ProcessPhysics>(test::valid_physics_json());
  std::get<LcColorFlow>(physics.color_components[1]).word = {1, 3, 2, 4};
  return physics;
}

// Entry i of the permutation is the representative's leg that moves to position i. Here {0, 1, 3,
// 2} exchanges the outgoing legs, so the representative's PDG order 2, -2, 1, -1 becomes 2, -2,
// -1, 1; the two fields have to agree.
ProcessSelection swapped_outgoing() {
  ProcessSelection selection;
  selection.selected_id = "uu_dxd";
  selection.expression = "u u~ > d~ d";
  selection.external_pdgs = {2, -2, -1, 1};
  selection.external_permutation = {0, 1, 3, 2};
  return selection;
}

TEST(AliasRemap, MovesLegsAndRenamesByContent) {
  const ProcessPhysics remapped = remap_process_physics_metadata(representative(), swapped_outgoing());
  EXPECT_EQ(remapped.process_id, "uu_dxd");
  EXPECT_EQ(remapped.process, "u u~ > d~ d");
  ASSERT_EQ(remapped.external_particles.size(), 4u);
  EXPECT_EQ(remapped.external_particles[2].particle, "d~");
  // Labels and momentum slots belong to the position and not to the particle: d~ now stands third
  // and has label 3.
  EXPECT_EQ(remapped.external_particles[2].label, 3u);
  EXPECT_EQ(remapped.external_particles[3].momentum_slot, 3u);

  const Helicity& h0 = remapped.helicities[0];
  EXPECT_EQ(h0.values, (std::vector<std::int32_t>{1, -1, -1, 1}));
  EXPECT_EQ(h0.id, "h:+1,-1,-1,+1");
  // References are rewritten together with the ids they point to, or they would name ids that no
  // longer exist.
  EXPECT_EQ(remapped.helicities[1].representative_id, "h:+1,-1,-1,+1");

  const auto& flow = std::get<LcColorFlow>(remapped.color_components[1]);
  // Labels 3 and 4 trade places inside the word, so [1, 3, 2, 4] becomes [1, 4, 2, 3], and the id
  // is spelled from the new word instead of keeping "flow-2".
  EXPECT_EQ(flow.word, (std::vector<std::uint64_t>{1, 4, 2, 3}));
  EXPECT_EQ(flow.id, "flow:1,4,2,3");
  EXPECT_EQ(flow.representative_id, "flow:1,3,4,2");

  const ReductionGroup& group = remapped.reduction.groups[0];
  // The group's own id is kept; only the helicity and colour ids inside it change.
  EXPECT_EQ(group.id, "g0");
  EXPECT_EQ(group.representative_helicity_id, "h:+1,-1,-1,+1");
  EXPECT_EQ(group.physical_color_ids, (std::vector<std::string>{"flow:1,3,4,2", "flow:1,4,2,3"}));
}

TEST(AliasRemap, NamesTheEmptyFlowAndKeepsContractedColour) {
  ProcessPhysics lc = representative();
  // An empty word has no labels to spell an id from, so it gets a fixed name.
  std::get<LcColorFlow>(lc.color_components[1]).word.clear();
  EXPECT_EQ(std::get<LcColorFlow>(remap_process_physics_metadata(lc, swapped_outgoing()).color_components[1]).id,
            "flow:singlet");

  const ProcessPhysics contracted = remap_process_physics_metadata(test::contracted_physics(representative()), swapped_outgoing());
  EXPECT_EQ(std::get<ContractedColor>(contracted.color_components[0]).id, "contracted");
  EXPECT_EQ(contracted.reduction.groups[0].representative_color_id, "contracted");
}

TEST(AliasRemap, RefusesSelectionsThatDoNotFitTheLegs) {
  // In the boundary case the edited legs have codes 2, 1, -2, -1, which the permutation 0, 2, 1, 3
  // turns into the 2, -2, 1, -1 of the selection. The PDG comparison thus passes, and only the
  // move between the sides is left to refuse.
  const struct {
    const char* name;
    std::function<void(ProcessSelection&, ProcessPhysics&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"identity permutation",
       [](ProcessSelection& s, ProcessPhysics&) {
         s.external_permutation = {0, 1, 2, 3};
         s.external_pdgs = {2, -2, 1, -1};
       },
       test::ok()},
      {"a leg across the sides, PDG codes agreeing",
       [](ProcessSelection& s, ProcessPhysics& p) {
         p.external_particles[2].pdg = -2;
         p.external_particles[1].pdg = 1;
         s.external_permutation = {0, 2, 1, 3};
         s.external_pdgs = {2, -2, 1, -1};
       },
       test::compatibility("process selection \"u u~ > d~ d\" moves a particle across the incoming/outgoing boundary")},
      {"a permutation repeating a leg", [](ProcessSelection& s, ProcessPhysics&) { s.external_permutation = {0, 1, 2, 2}; },
       test::integrity("process selection \"u u~ > d~ d\" does not define a complete particle permutation and PDG "
                       "order")},
      {"a PDG order of another process", [](ProcessSelection& s, ProcessPhysics&) { s.external_pdgs = {2, -2, 1, -1}; },
       test::integrity("process selection \"u u~ > d~ d\" PDG order [2, -2, 1, -1] does not match the representative "
                       "physics payload and permutation; expected [2, -2, -1, 1]")},
  };
  for (const auto& c : cases) {
    // Each case edits fresh copies, so no edit carries over to the next case.
    ProcessSelection selection = swapped_outgoing();
    ProcessPhysics physics = representative();
    c.edit(selection, physics);
    EXPECT_EQ(test::outcome_of([&] { remap_process_physics_metadata(physics, selection); }), c.expected) << c.name;
  }
  // The map is empty, so the lookup must fail, and the error repeats the description passed in.
  EXPECT_EQ(test::outcome_of([] { translate_remapped_id({}, "h9", "reduction physical helicity"); }),
            test::integrity("reduction physical helicity \"h9\" is absent from alias remapping"));
}

TEST(ResolvedSelection, IsAnOrderedSetWithoutRepeats) {
  using Ids = std::vector<std::string>;
  // No selection stays no selection, unlike an empty list, which is refused below.
  EXPECT_EQ(unique_resolved_selection(std::nullopt, "helicity"), std::nullopt);
  const Ids descending = {"h:b", "H:a", "h:a"};
  const auto set = unique_resolved_selection(std::span<const std::string>(descending), "helicity");
  ASSERT_TRUE(set.has_value());
  // The order is by character code, so "H:a" comes before "h:a" and the two count as different
  // ids.
  EXPECT_EQ(Ids(set->begin(), set->end()), (Ids{"H:a", "h:a", "h:b"}));
  const Ids empty;
  EXPECT_EQ(test::outcome_of([&] { unique_resolved_selection(std::span<const std::string>(empty), "color component"); }),
            test::failure(ErrorKind::Selector, "resolved color component selection must not be empty"));
  // The equal ids are not neighbours, so comparing adjacent input entries would not find them.
  const Ids repeated = {"a", "b", "a"};
  EXPECT_EQ(test::outcome_of([&] { unique_resolved_selection(std::span<const std::string>(repeated), "helicity"); }),
            test::failure(ErrorKind::Selector, "resolved helicity selection contains duplicate ids"));
}

}  // namespace
}  // namespace trindle
