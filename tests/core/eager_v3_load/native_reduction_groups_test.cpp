/*
 * Expands the compact form of reduction groups, a descriptor in the physics extensions plus rows
 * of the plan, into the public groups of the physics, and checks the refusals on the way. Colour
 * selectors are first resolved to colour ids through a map keyed by colour word; the expansion
 * then uses a member's colour number as an index into those ids. It changes the physics in place,
 * so the failure tests compare it with a copy taken before the call. The last tests cover the JSON
 * form, the refusal of compact physics elsewhere, and a round trip on decoded processes.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/load/native_reduction_groups.hpp"
#include "json/record.hpp"
#include "support/compact_reduction_physics.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_process_physics.hpp"
#include "support/eager_replay_fixtures.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;

// A selector member of coherent group `group`: helicity selector `helicity`, colour selector `color`.
EagerReductionEntryRow nrg_member(std::uint32_t group, std::uint32_t helicity, std::uint32_t color) {
  // The two last numbers are indices, not ids: helicity 5 stands for "h5" of the physics, and the
  // colour indexes the list of colour ids handed to the expansion.
  return {static_cast<std::uint8_t>(EagerReductionEntryKind::Selector), group, helicity, color};
}

// A group row whose selector members are entries [start, start + count).
EagerReductionGroupRow nrg_group(std::uint32_t group, std::uint64_t start, std::uint64_t count) {
  return {group, 0, 0, start, count, 0, 0};
}

Outcome nrg_serialization(std::string message) { return test::failure(ErrorKind::Serialization, std::move(message)); }

// The compact rows of the tests, an amplitude entry between the two groups: group 7 over helicities
// 5, 2, 5 in colour selector 0 ("singlet"), then group 3 over helicity 0 in colour selector 1
// ("flow:12") and helicity 1 in colour selector 0.
struct NrgRows {
  // Group 7 owns entries 0 to 2 and group 3 owns entries 4 and 5. Entry 3 lies in neither range,
  // so the valid rows never reach the amplitude entry.
  std::vector<EagerReductionGroupRow> groups = {nrg_group(7, 0, 3), nrg_group(3, 4, 2)};
  std::vector<EagerReductionEntryRow> entries = {
      nrg_member(7, 5, 0), nrg_member(7, 2, 0), nrg_member(7, 5, 0),
      {static_cast<std::uint8_t>(EagerReductionEntryKind::Amplitude), 7, 0}, nrg_member(3, 0, 1), nrg_member(3, 1, 0)};
  // Indexed by a member's colour number; the expansion gets this list ready-made, so these tests
  // need no colour words.
  std::vector<std::string> color_ids = {"singlet", "flow:12"};
};

// The e+e- -> mu+mu- physics (helicities h0 to h15) with a second colour flow "flow:12", in compact
// form for two group rows.
ProcessPhysics nrg_compact_physics() {
  ProcessPhysics physics = test::ee_mumu_process_physics();
  // Makes "flow:12" a colour the physics knows. An expanded group that names an unknown colour is
  // refused, as the "octet" test shows.
  physics.color_components.push_back(LcColorFlow{"flow:12", 1, {1, 2}, true, "flow:12", 1.0});
  // The 2 becomes the descriptor's group count and must equal the number of group rows, or the
  // expansion is refused before it reads a member.
  return test::compact_reduction_physics(std::move(physics), 2);
}

// The physics is taken by reference and expanded in place, so a test that needs the old state has
// to copy it first.
Outcome nrg_expand(ProcessPhysics& physics, const NrgRows& rows) {
  return test::outcome_of(
      [&] { expand_native_reduction_groups(physics, rows.groups, rows.entries, rows.color_ids); });
}

class NativeReductionGroups : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so a test may edit these members without
  // affecting another.
  NrgRows rows;
  ProcessPhysics physics = nrg_compact_physics();
};

TEST_F(NativeReductionGroups, ExpandsOneGroupPerRowFromItsMembers) {
  ProcessPhysics expected = physics;
  // Group 7 has the members h5, h2, h5, so the repeated h5 is dropped and first appearance sets
  // the order. The first member gives both representatives: for group 3 that is h0 with colour 1,
  // "flow:12", even though "singlet" has the lower index. Groups follow the row order, 7 before 3.
  expected.reduction.groups = {{"reduction:7", "h5", "singlet", {"h5", "h2"}, {"singlet"}},
                               {"reduction:3", "h0", "flow:12", {"h0", "h1"}, {"flow:12", "singlet"}}};
  // Asserted, because the second expansion below is meaningful only once the first has filled in
  // the groups.
  ASSERT_EQ(nrg_expand(physics, rows), test::ok());
  EXPECT_EQ(physics, expected);
  // The groups are there now, and the descriptor still is.
  EXPECT_EQ(nrg_expand(physics, rows),
            test::integrity("compact native reduction metadata may not duplicate expanded reduction groups"));
  EXPECT_EQ(physics, expected);
}

// The added row repeats group 7 and points at entries 9 to 17 of a table of six. It also makes
// three rows, yet nothing is refused: without the descriptor the call returns before it looks at
// the rows.
TEST_F(NativeReductionGroups, PhysicsWithoutTheExtensionIsLeftAsRead) {
  // Rows that would fail the expansion do not matter.
  rows.groups.push_back(nrg_group(7, 9, 9));
  const ProcessPhysics expanded = test::ee_mumu_process_physics();
  ProcessPhysics target = expanded;
  EXPECT_EQ(nrg_expand(target, rows), test::ok());
  EXPECT_EQ(target, expanded);
}

TEST_F(NativeReductionGroups, ExpandedGroupsAreNotReadBeforeTheDescriptor) {
  ProcessPhysics target = test::ee_mumu_process_physics();
  // This descriptor would fail to parse if it were read, as an unknown field. Getting the
  // duplicate-groups refusal instead shows that the presence of expanded groups is judged first.
  target.extensions.emplace("native_reduction_groups", parse_json_document(R"({"extra": 1})"));
  const ProcessPhysics before = target;
  EXPECT_EQ(nrg_expand(target, rows),
            test::integrity("compact native reduction metadata may not duplicate expanded reduction groups"));
  EXPECT_EQ(target, before);
}

TEST_F(NativeReductionGroups, Descriptors) {
  const std::string current = to_json_text(test::native_reduction_groups_descriptor(2));
  // Changes one member of a valid descriptor. The value is JSON text, so string values bring their
  // own quotes.
  const auto with = [&](std::string_view path, std::string_view value) {
    return test::json_with(current, path, value);
  };
  // One outcome serves for a wrong kind, version, ABI name, path or member name. These fields must
  // match fixed values, and the message does not say which one differed.
  const Outcome unsupported =
      test::compatibility("unsupported compact native reduction descriptor; regenerate the eager artifact");
  const std::string parse = "could not parse compact native reduction descriptor: ";
  struct Case {
    std::string descriptor;
    Outcome outcome;
  };
  // The outcomes fall into three kinds. A descriptor of the wrong shape is a serialization error,
  // a well-formed one with an unexpected fixed value is a compatibility error, and a group count
  // that disagrees with the rows is an integrity error. An array of the eight values in field
  // order is accepted like the object; one of seven is refused for its length.
  const std::vector<Case> cases = {
      {current, test::ok()},
      {R"(["velmorra-eager-plan-v3-reduction-groups", 1, "kolvex-v1", "velmorra-eager-runtime-layout-v1",
           "eager-runtime.kolvex", "reductions/groups.bin", "reductions/entries.bin", 2])",
       test::ok()},
      {with("kind", R"("velmorra-eager-plan-v3-reduction-group")"), unsupported},
      {with("schema_version", "2"), unsupported},
      {with("storage_abi", R"("kolvex-v2")"), unsupported},
      {with("runtime_layout_abi", R"("velmorra-eager-runtime-layout-v2")"), unsupported},
      {with("container_path", R"("eager-runtime.kolvey")"), unsupported},
      {with("group_member", R"("reductions/group.bin")"), unsupported},
      {with("entry_member", R"("reductions/entry.bin")"), unsupported},
      {with("group_count", "3"),
       test::integrity("compact native reduction descriptor declares 3 groups, KOLVEX contains 2")},
      {with("extra", "0"),
       nrg_serialization(parse + "unknown field `extra`, expected one of `kind`, `schema_version`, `storage_abi`, "
                                 "`runtime_layout_abi`, `container_path`, `group_member`, `entry_member`, "
                                 "`group_count`")},
      {test::json_without(current, "group_count"), nrg_serialization(parse + "missing field `group_count`")},
      {with("schema_version", R"("1")"), nrg_serialization(parse + R"(invalid type: string "1", expected u32)")},
      {R"(["velmorra-eager-plan-v3-reduction-groups", 1, "kolvex-v1", "velmorra-eager-runtime-layout-v1",
           "eager-runtime.kolvex", "reductions/groups.bin", "reductions/entries.bin"])",
       nrg_serialization(parse + "invalid length 7, expected struct NativeReductionGroupsDescriptor with 8 elements")},
      {"null", nrg_serialization(parse + "invalid type: null, expected struct NativeReductionGroupsDescriptor")},
  };
  for (const Case& c : cases) {
    ProcessPhysics target = physics;
    // The fixture's physics already has a descriptor under this key, so it must be replaced;
    // emplace would keep the old one and each case would test the valid form.
    target.extensions.insert_or_assign("native_reduction_groups", parse_json_document(c.descriptor));
    const ProcessPhysics before = target;
    EXPECT_EQ(nrg_expand(target, rows), c.outcome) << c.descriptor;
    if (c.outcome == test::ok()) {
      // A descriptor in array form must lead to the same two groups as the object form, not just
      // to the absence of an error.
      EXPECT_EQ(target.reduction.groups.size(), 2u) << c.descriptor;
    } else {
      EXPECT_EQ(target, before) << c.descriptor;
    }
  }
}

TEST_F(NativeReductionGroups, GroupRowFailuresLeaveThePhysicsUntouched) {
  struct Case {
    const char* name;
    // Edits the rows before the call. In the cases below groups[1] is the row of group 3, and
    // entries[4] is that group's first member.
    std::function<void(NrgRows&)> edit;
    Outcome outcome;
  };
  // The numbers follow from six entries and a start of 4 for group 3. A count of 3 ends at 7 and
  // is out of bounds, while the largest count wraps the sum and is reported as an overflow. A
  // start of 3 with the count of 2 stays in bounds but takes in the amplitude entry. Helicity 16
  // is one past h15, and colour 2 is one past the two colour ids.
  const std::vector<Case> cases = {
      {"repeated coherent group", [](NrgRows& r) { r.groups[1].coherent_group_id = 7; },
       test::integrity("compact native reduction metadata contains duplicate coherent group 7")},
      {"overflowing members",
       [](NrgRows& r) { r.groups[1].selector_entry_count = std::numeric_limits<std::uint64_t>::max(); },
       test::artifact("eager selector members range overflows")},
      {"members past the entries", [](NrgRows& r) { r.groups[1].selector_entry_count = 3; },
       test::integrity("eager selector members range is out of bounds")},
      {"no members", [](NrgRows& r) { r.groups[1].selector_entry_count = 0; },
       test::integrity("compact native reduction group 3 has no selector members")},
      {"an amplitude entry", [](NrgRows& r) { r.groups[1].selector_entry_start = 3; },
       test::integrity("compact native reduction group 3 contains an invalid selector member")},
      {"a colour-contraction entry after good members",
       [](NrgRows& r) {
         // Entry 2 is the last member of group 7, so two good members have been read before this
         // one is refused.
         r.entries[2].entry_kind = static_cast<std::uint8_t>(EagerReductionEntryKind::ColorContraction);
       },
       test::integrity("compact native reduction group 7 contains an invalid selector member")},
      {"another group's member", [](NrgRows& r) { r.entries[4].owner_group_id = 7; },
       test::integrity("compact native reduction group 3 contains an invalid selector member")},
      {"helicity past the physics", [](NrgRows& r) { r.entries[4].first = 16; },
       test::integrity("compact native reduction group 3 references unknown helicity selector 16")},
      {"colour past the colour ids", [](NrgRows& r) { r.entries[4].second = 2; },
       test::integrity("compact native reduction group 3 references unknown color selector 2")},
      {"both selectors unknown",
       [](NrgRows& r) {
         // With both numbers out of range the message names the helicity, which fixes the order of
         // the two checks.
         r.entries[4].first = 16;
         r.entries[4].second = 2;
       },
       test::integrity("compact native reduction group 3 references unknown helicity selector 16")},
  };
  const ProcessPhysics before = physics;
  for (const Case& c : cases) {
    // Starts from the valid rows each time, so a case carries its own edit and no other.
    NrgRows edited;
    c.edit(edited);
    ProcessPhysics target = before;
    EXPECT_EQ(nrg_expand(target, edited), c.outcome) << c.name;
    // In the cases that edit group 3, the row of group 7 before it is still good. An expansion
    // that stored each group as it was finished would leave "reduction:7" behind and fail here.
    EXPECT_EQ(target, before) << c.name;
  }
}

TEST_F(NativeReductionGroups, ValidatorRefusalLeavesThePhysicsUntouched) {
  // Group 7 reaches the colour id "octet", which the physics does not know.
  rows.color_ids.push_back("octet");
  // Index 2 is now within the colour ids, so the member itself is accepted. The refusal comes from
  // the later check of the finished groups against the physics, and even then nothing may have
  // been stored.
  rows.entries[1].second = 2;
  const ProcessPhysics before = physics;
  EXPECT_EQ(nrg_expand(physics, rows),
            test::artifact("reduction group reduction:7 has an unknown or duplicate color \"octet\""));
  EXPECT_EQ(physics, before);
}

// Flows "lc:0" = [1, 2, 3] (computed) and "lc:1" = [1, 3, 2] reducing onto it, and a contracted
// component the map passes over.
std::vector<ColorComponent> nrg_components() {
  // The contracted component sits between the flows, so the position in this list differs from the
  // position among the flows; "lc:1" is element 2.
  return {LcColorFlow{"lc:0", 0, {1, 2, 3}, true, "lc:0", 1.0}, ContractedColor{"summed", 1, "sum over colour"},
          LcColorFlow{"lc:1", 2, {1, 3, 2}, false, "lc:0", 1.0}};
}

TEST(NativeColorWordMap, MapsEveryFlowByItsWord) {
  // The key is the flow's own word, while the value holds its id, the word of its representative
  // and the computed flag. So [1, 3, 2] leads to "lc:1" with the word [1, 2, 3] and false, and
  // "lc:0" is its own representative.
  EXPECT_EQ(build_public_color_word_map(nrg_components()),
            (PublicColorWordMap{{{1, 2, 3}, {"lc:0", {1, 2, 3}, true}}, {{1, 3, 2}, {"lc:1", {1, 2, 3}, false}}}));

  // Equal to 4294967296, one more than the largest label that fits in 32 bits. The first case
  // below uses that largest label, 0xFFFFFFFF, and passes.
  constexpr std::uint64_t kWide = std::uint64_t{1} << 32;
  struct Case {
    const char* name;
    std::function<void(std::vector<ColorComponent>&)> edit;
    Outcome outcome;
  };
  // Gives the flow "lc:1" for editing. It must be fetched inside each edit, since the loop builds
  // a new list of components for each case.
  const auto flow = [](std::vector<ColorComponent>& c) -> LcColorFlow& { return std::get<LcColorFlow>(c[2]); };
  const std::vector<Case> cases = {
      {"the largest label", [&](auto& c) { flow(c).word = {0xFFFFFFFFu}; }, test::ok()},
      {"an absent representative", [&](auto& c) { flow(c).representative_id = "lc:9"; },
       test::integrity("compact native color selector lc:1 has no representative")},
      {"a contracted representative", [&](auto& c) { flow(c).representative_id = "summed"; },
       test::integrity("compact native LC color selector lc:1 has a contracted representative")},
      {"a wide label", [&](auto& c) { flow(c).word = {1, kWide, 2}; },
       test::artifact("public color component lc:1 contains a label exceeding u32")},
      {"a wide label of a later representative",
       [&](auto& c) {
         // The word of "lc:1" still fits, so the message names "lc:2", the component that holds
         // the wide label, and not the flow that refers to it.
         flow(c).representative_id = "lc:2";
         c.push_back(LcColorFlow{"lc:2", 3, {kWide}, true, "lc:2", 1.0});
       },
       test::artifact("public color component lc:2 contains a label exceeding u32")},
      {"a repeated word", [&](auto& c) { flow(c).word = {1, 2, 3}; },
       test::integrity("public physics contains duplicate color word [1, 2, 3]")},
  };
  for (const Case& c : cases) {
    std::vector<ColorComponent> components = nrg_components();
    c.edit(components);
    EXPECT_EQ(test::outcome_of([&] { build_public_color_word_map(components); }), c.outcome) << c.name;
  }
}

TEST(NativeColorWordMap, ResolvesEverySelectorInOrder) {
  // Sequence 0 is [1, 2, 3], sequence 1 is [1, 3, 2].
  const EagerSequenceCatalog<std::uint32_t> sequences{{{0, 3}, {3, 3}}, {1, 2, 3, 1, 3, 2}};
  // The second number of a row names the sequence with its word, and the last is the computed
  // flag. The first row takes sequence 1, [1, 3, 2], and so finds "lc:1" with computed false; the
  // second takes sequence 0 and finds "lc:0" with computed true.
  std::vector<EagerColorSelectorRow> rows = {{0, 1, 0, 0, 0}, {1, 0, 0, 0, 1}};
  // The ids come out in row order, which here is the reverse of the component order.
  EXPECT_EQ(resolve_color_selector_ids(rows, sequences, nrg_components()), (std::vector<std::string>{"lc:1", "lc:0"}));

  // The word still finds "lc:1", but the physics has that flow as not computed, so the row and the
  // physics contradict each other.
  rows[0].computed = 1;
  EXPECT_EQ(test::outcome_of([&] { resolve_color_selector_ids(rows, sequences, nrg_components()); }),
            test::integrity("compact native color selector lc:1 is inconsistent with public physics"));
  // The map is built before any selector is read.
  std::vector<ColorComponent> repeated = nrg_components();
  // Gives "lc:1" the word of "lc:0". Two flows under one key would leave a selector's id
  // ambiguous.
  std::get<LcColorFlow>(repeated[2]).word = {1, 2, 3};
  EXPECT_EQ(test::outcome_of([&] { resolve_color_selector_ids({}, sequences, repeated); }),
            test::integrity("public physics contains duplicate color word [1, 2, 3]"));
}

// Contracted colour has one component and no flows: every selector, whatever its word (even one
// no sequence holds), stands for that component.
TEST(NativeColorWordMap, ContractedColourResolvesEverySelectorToItsComponent) {
  const EagerSequenceCatalog<std::uint32_t> sequences{{{0, 3}, {3, 0}}, {1, 2, 3}};
  // The last row names sequence 7 where the catalog has just 0 and 1, and the second row has its
  // computed flag cleared. Neither matters, because no word is looked up and no flag is compared
  // for contracted colour.
  const std::vector<EagerColorSelectorRow> rows = {{0, 1, 1, 0, 1}, {1, 0, 1, 0, 0}, {2, 7, 7, 0, 1}};
  const std::vector<ColorComponent> contracted = {ContractedColor{"summed", 0, "sum over colour"}};
  EXPECT_EQ(resolve_color_selector_ids(rows, sequences, contracted),
            (std::vector<std::string>{"summed", "summed", "summed"}));
  // One id is given for each selector, so without selectors the list is empty even though the
  // component exists.
  EXPECT_TRUE(resolve_color_selector_ids({}, sequences, contracted).empty());
}

TEST(NativeReductionGroupsJson, KeysAscendInEveryGroup) {
  // The struct lists the representatives before the id lists, but the JSON orders its keys by
  // name. The id lists keep their own order, "h5" before "h2", and empty lists and strings are
  // written out rather than omitted.
  const std::vector<ReductionGroup> groups = {{"reduction:7", "h5", "singlet", {"h5", "h2"}, {"singlet"}},
                                              {"reduction:3", "h0", "", {}, {}}};
  EXPECT_EQ(to_json_text(reduction_groups_to_json(groups)),
            R"([{"id":"reduction:7","physical_color_ids":["singlet"],"physical_helicity_ids":["h5","h2"],)"
            R"("representative_color_id":"singlet","representative_helicity_id":"h5"},)"
            R"({"id":"reduction:3","physical_color_ids":[],"physical_helicity_ids":[],)"
            R"("representative_color_id":"","representative_helicity_id":"h0"}])");
  EXPECT_EQ(to_json_text(reduction_groups_to_json({})), "[]");
}

TEST(NativeReductionGroupsRejection, RefusesOnlyTheCompactForm) {
  PhysicsExtensions extensions;
  // This key lacks the final "s" of the real one, so the lookup has to match the whole name.
  extensions.emplace("native_reduction_group", JsonValue(JsonObject{}));
  EXPECT_EQ(test::outcome_of([&] { reject_native_reduction_groups(extensions); }), test::ok());
  // The value is null, which shows that the presence of the key decides and its content is not
  // examined.
  extensions.emplace("native_reduction_groups", JsonValue(JsonNull{}));
  EXPECT_EQ(test::outcome_of([&] { reject_native_reduction_groups(extensions); }),
            test::compatibility("compact KOLVEX-backed reduction groups require eager plan-v3 execution; regenerate "
                                "this compiled artifact"));
}

// The decoded processes' own rows expand their compact physics back to its public groups, each
// named after its coherent group: in leading colour and in contracted colour.
TEST(NativeReductionGroupsDecoded, CompactPhysicsExpandsBackToItsGroups) {
  for (const test::DecodedEagerProcess& decoded : {test::decoded_phi3_process(), test::decoded_ee_mumu_process(),
                                                   test::decoded_colored_phi3_contracted_plain()}) {
    const EagerPlanV3& plan = decoded.plan;
    // Starts from the public groups as decoded, which are the answer the expansion has to
    // reproduce from the rows alone.
    ProcessPhysics expected = decoded.physics;
    for (ReductionGroup& group : expected.reduction.groups) {
      ASSERT_TRUE(group.id.starts_with("group:")) << group.id;
      // The prefix "group:" has six characters, so "group:4" becomes "reduction:4", the name the
      // expansion forms from the coherent group id.
      group.id = "reduction:" + group.id.substr(6);
    }
    ProcessPhysics physics = test::compact_reduction_physics(decoded.physics, plan.reduction_groups.size());
    // The descriptor stays in the extensions after the expansion, so the expected physics must
    // carry it too.
    expected.extensions = physics.extensions;

    // Must come before the expansion, which reads each member's colour as an index into this list.
    // The compact physics still has its colour components, and these are what the resolution works
    // from.
    const std::vector<std::string> color_ids =
        resolve_color_selector_ids(plan.color_selectors, plan.u32_sequences, physics.color_components);
    expand_native_reduction_groups(physics, plan.reduction_groups, plan.reduction_entries, color_ids);
    // Compares the whole physics, so a change to anything besides the groups would fail as well.
    EXPECT_EQ(physics, expected) << decoded.physics.process_id;
  }
}

}  // namespace
}  // namespace trindle
