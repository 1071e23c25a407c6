/*
 * Runs the builders that turn single rows of an eager plan into runtime couplings, colour flow
 * ids, exact closures, attachments, momentum slots and JSON text, and compares results and
 * failures with literals. The fixture gives each plan-based test its own plan to edit: a test
 * appends a factor, bitset or sequence, then points a copied row at the new id. Calls expected to
 * fail go through test::outcome_of, whose value carries the failure kind and message. Where a row
 * has two defects at once, the expected message fixes which check runs first. The colour replay
 * tests build their manifests by hand and need no plan.
 */
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/load/record_builders.hpp"
#include "records/contraction_records.hpp"
#include "records/plan_storage.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;

// Exact texts of the reference plan's factors.
const std::string kRecordZero = "binary64:0000000000000000";
// The digits are the IEEE-754 bit pattern, most significant first: 1.0 has the biased exponent
// 0x3ff and an empty fraction, hence 3ff and then zeros. A negative value adds the sign bit, so
// -1.0 starts with bff.
const std::string kRecordOne = "binary64:3ff0000000000000";
const std::string kRecordHalf = "binary64:3fe0000000000000";
const std::string kRecordTwo = "binary64:4000000000000000";
const std::string kRecordMinusOne = "binary64:bff0000000000000";
const std::string kRecordThree = "binary64:4008000000000000";

// Serves as the non-finite part of a factor, weight or symmetry value in the failure cases.
constexpr double kRecordInf = std::numeric_limits<double>::infinity();

// Appends an exact factor to the plan; returns its id.
std::uint32_t record_factor(EagerPlanV3& plan, double real, double imag) {
  // The id is the position the new row will take, so it must be read before the push. This is also
  // why exact_factors.size() serves below as an id that has no factor yet.
  const auto id = static_cast<std::uint32_t>(plan.exact_factors.size());
  plan.exact_factors.push_back({id, real, imag});
  return id;
}

// Appends a bitset of these words; returns its id.
std::uint32_t record_bitset(EagerPlanV3& plan, const std::vector<std::uint64_t>& words) {
  EagerBitsetCatalog& bitsets = plan.bitsets;
  // The range must be pushed before the words: its start is the word count so far. An empty list
  // gives a range of length 0 and a population of 0.
  bitsets.ranges.push_back({bitsets.words.size(), words.size()});
  std::uint64_t population = 0;
  for (const std::uint64_t word : words) {
    bitsets.words.push_back(word);
    // The population counts set bits over all the words, so {0b101, 0} gives 2.
    population += static_cast<std::uint64_t>(std::popcount(word));
  }
  // Ranges and populations are parallel lists with one entry per bitset, and the id returned below
  // indexes both.
  bitsets.populations.push_back(population);
  return static_cast<std::uint32_t>(bitsets.ranges.size() - 1);
}

// GoogleTest constructs a new fixture object for each test, so appended rows and edited
// coefficients in one test can't reach another.
class EagerRecordBuilders : public ::testing::Test {
 protected:
  EagerPlanV3 plan = test::reference_eager_plan().plan;
};

// Covers a coupling that carries two ids next to its constant and one whose ids are both
// kEagerMissingId. The constant factor arrives as plain doubles here, not as the hex texts the
// exact builders give.
TEST_F(EagerRecordBuilders, RuntimeCouplings) {
  EXPECT_EQ(build_eager_runtime_coupling(plan.exact_factors, plan.couplings[0]),
            (EagerRuntimeCoupling{3.0, 0.0, 0, 1}));
  EXPECT_EQ(build_eager_runtime_coupling(plan.exact_factors, plan.couplings[1]),
            (EagerRuntimeCoupling{0.25, 0.5, kEagerMissingId, kEagerMissingId}));

  // Edits go to a copy of the row, so the plan's own coupling stays valid.
  EagerCouplingRow row = plan.couplings[0];
  row.constant_factor_id = static_cast<std::uint32_t>(plan.exact_factors.size());
  EXPECT_EQ(test::outcome_of([&] { build_eager_runtime_coupling(plan.exact_factors, row); }),
            test::integrity("eager coupling constant factor is absent"));
  // The id that was absent a moment ago now names the appended factor, as record_factor returns
  // the old size. Its real part is finite, so the infinite imaginary part alone must cause the
  // refusal.
  row.constant_factor_id = record_factor(plan, 1.0, kRecordInf);
  EXPECT_EQ(test::outcome_of([&] { build_eager_runtime_coupling(plan.exact_factors, row); }),
            test::integrity("eager coupling constant factor is not finite"));
}

TEST_F(EagerRecordBuilders, ColorSelectorsResolveToPublicFlows) {
  // Selector 0 has the word (0, 1, 2) as its own representative and is computed. Then the words
  // (0, 2, 1), one claiming a range past the values and one whose range overflows.
  EagerSequenceCatalog<std::uint32_t>& sequences = plan.u32_sequences;
  // A sequence id is its index in ranges, so the three pushes below create the ids swapped,
  // swapped + 1 and swapped + 2 in that order.
  const auto swapped = static_cast<std::uint32_t>(sequences.ranges.size());
  // The start must be taken before the labels are appended, or the range would begin behind them.
  sequences.ranges.push_back({sequences.values.size(), 3});
  for (const std::uint32_t label : {0u, 2u, 1u}) sequences.values.push_back(label);
  // Starts exactly at the end of the values and asks for one more, so it ends one past them
  // without any wrap.
  sequences.ranges.push_back({sequences.values.size(), 1});
  // The start has to be 1 here: 1 + (2^64 - 1) wraps to 0, while a start of 0 would give a
  // representable end and be merely out of bounds.
  sequences.ranges.push_back({1, std::numeric_limits<std::uint64_t>::max()});
  const std::uint32_t beyond = swapped + 1;
  const std::uint32_t overflowing = swapped + 2;
  const std::uint32_t unknown = swapped + 3;
  // Each public word maps to its flow id, its representative word and its computed flag. The
  // second flow is represented by (0, 1, 2) and is not computed, so a selector must agree with
  // both facts to resolve to lc:1.
  const PublicColorWordMap flows = {{{0, 1, 2}, {"lc:0", {0, 1, 2}, true}}, {{0, 2, 1}, {"lc:1", {0, 1, 2}, false}}};
  const EagerColorSelectorRow selector = plan.color_selectors.at(0);
  EXPECT_EQ(resolve_color_selector_flow(selector, plan.u32_sequences, flows), "lc:0");

  // Both word fields are sequence ids, not labels; id 0 is the word (0, 1, 2).
  struct Case {
    std::uint32_t word;
    std::uint32_t representative;
    std::uint8_t computed;
    Outcome outcome;
  };
  const std::string unknown_text = std::to_string(unknown);
  // The first row agrees with lc:1 in full. The next two each break one fact, the computed flag
  // and then the representative. The rest break one sequence reference at a time, and only a
  // wrapping range yields an artifact outcome instead of an integrity one.
  const std::vector<Case> cases = {
      {swapped, 0, 0, test::ok()},
      {swapped, 0, 1, test::integrity("compact native color selector lc:1 is inconsistent with public physics")},
      {0, swapped, 1, test::integrity("compact native color selector lc:0 is inconsistent with public physics")},
      {unknown, 0, 1, test::integrity("compact native color selector word references unknown sequence " + unknown_text)},
      {0, unknown, 1,
       test::integrity("compact native color selector representative word references unknown sequence " +
                       unknown_text)},
      {beyond, 0, 1, test::integrity("compact native color selector word range is out of bounds")},
      {overflowing, 0, 1, test::artifact("compact native color selector word range overflows")},
      {0, overflowing, 1, test::artifact("compact native color selector representative word range overflows")},
  };
  for (const Case& c : cases) {
    // Starts from the valid selector each time, so a case differs only in the three fields it
    // sets.
    EagerColorSelectorRow row = selector;
    row.word_sequence_id = c.word;
    row.representative_word_sequence_id = c.representative;
    row.computed = c.computed;
    EXPECT_EQ(test::outcome_of([&] { resolve_color_selector_flow(row, plan.u32_sequences, flows); }), c.outcome)
        << c.word << " " << c.representative;
  }
  // Lacks the word (0, 1, 2) altogether, so the lookup fails before any representative or flag
  // could be compared.
  const PublicColorWordMap other = {{{0, 2, 1}, {"lc:1", {0, 2, 1}, true}}};
  EXPECT_EQ(test::outcome_of([&] { resolve_color_selector_flow(selector, plan.u32_sequences, other); }),
            test::integrity("compact native color selector word [0, 1, 2] is absent from public physics"));

  // Projected words come from the projection alone.
  const EagerU32Sequences projection = {{0, {0, 2, 1}}, {7, {0, 1, 2}}};
  EagerColorSelectorRow projected = selector;
  projected.representative_word_sequence_id = 7;
  projected.computed = 0;
  EXPECT_EQ(resolve_projected_color_selector_flow(projected, projection, flows), "lc:1");
  // The word now resolves through id 7 to lc:0's word, which leaves the representative id 1, a key
  // the projection lacks, as the cause of the failure.
  projected.word_sequence_id = 7;
  projected.representative_word_sequence_id = 1;
  EXPECT_EQ(test::outcome_of([&] { resolve_projected_color_selector_flow(projected, projection, flows); }),
            test::integrity("compact native color selector representative word references unknown projected "
                            "sequence 1"));
  // Both ids are unknown now, 3 for the word and still 1 for the representative; the word is
  // reported, so it is looked up first.
  projected.word_sequence_id = 3;
  EXPECT_EQ(test::outcome_of([&] { resolve_projected_color_selector_flow(projected, projection, flows); }),
            test::integrity("compact native color selector word references unknown projected sequence 3"));
}

TEST_F(EagerRecordBuilders, ExactClosures) {
  const EagerExactClosure kernel = build_exact_closure(plan, plan.closures[0]);
  // Each inner pair is a real and an imaginary text, so the two factors are 1/2 and i. The
  // decltype converts the expected closure to the type of the value field so that the two sides
  // can be compared.
  EXPECT_EQ(kernel.value, (decltype(kernel.value){EagerExactKernelClosure{{kRecordHalf, kRecordZero},
                                                                          {kRecordZero, kRecordOne}}}));
  // Collecting the ids in a vector lets one assertion cover them; the literals below must keep the
  // same order.
  EXPECT_EQ((std::vector<std::uint32_t>{kernel.kernel_id, kernel.left_value, kernel.right_value, kernel.amplitude_index,
                                        kernel.coherent_group_id, kernel.coupling_id, kernel.selector_domain_id,
                                        kernel.output_factor_source}),
            (std::vector<std::uint32_t>{9, 4, 2, 0, 0, 0, 1, 2}));

  const EagerExactClosure direct = build_exact_closure(plan, plan.closures[1]);
  // A direct closure holds one factor, -1, followed by its coefficient list in component order: 2,
  // i, -1 and 1/2.
  EXPECT_EQ(direct.value, (decltype(direct.value){EagerExactDirectClosure{
                              {kRecordMinusOne, kRecordZero},
                              {{kRecordTwo, kRecordZero}, {kRecordZero, kRecordOne}, {kRecordMinusOne, kRecordZero},
                               {kRecordHalf, kRecordZero}}}}));
  // A direct closure has neither kernel nor coupling, and the missing id marks that; 0 would not
  // do, as it is a real coupling id in the kernel closure above.
  EXPECT_EQ(direct.kernel_id, kEagerMissingId);
  EXPECT_EQ(direct.coupling_id, kEagerMissingId);

  // An empty run is an empty coefficient list.
  EagerClosureRow row = plan.closures[1];
  // The start keeps its old value, so a count of 0 has to be accepted at a start other than the
  // end of the coefficients.
  row.direct_coefficient_count = 0;
  EXPECT_EQ(build_exact_closure(plan, row).value,
            (decltype(direct.value){EagerExactDirectClosure{{kRecordMinusOne, kRecordZero}, {}}}));

  const auto outcome = [&](const EagerClosureRow& closure) {
    return test::outcome_of([&] { build_exact_closure(plan, closure); });
  };
  row = plan.closures[1];
  // Start plus count comes to size + 1, the smallest run that leaves the coefficients.
  row.direct_coefficient_count = plan.direct_coefficients.size() - row.direct_coefficient_start + 1;
  EXPECT_EQ(outcome(row), test::integrity("eager direct closure coefficients range is out of bounds"));
  // With start 1 the end wraps to 0. A plain comparison of the wrapped end with the size would
  // pass, so the overflow needs a check of its own, and it has its own outcome kind.
  row.direct_coefficient_start = 1;
  row.direct_coefficient_count = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(outcome(row), test::artifact("eager direct closure coefficients range overflows"));
  row = plan.closures[0];
  // The reset to closure 0 matters: its other factors are valid, so the infinite one is the only
  // cause.
  row.normalization_factor_id = record_factor(plan, kRecordInf, 0.0);
  EXPECT_EQ(outcome(row), test::integrity("eager closure normalization factor is not finite"));
  // The normalization factor is still infinite, yet the colour factor is the one reported: it is
  // resolved before the normalization factor.
  row.color_factor_id = static_cast<std::uint32_t>(plan.exact_factors.size());
  EXPECT_EQ(outcome(row), test::integrity("eager closure color factor is absent"));

  // Component indices 0, 2: the second coefficient is out of order.
  plan.direct_coefficients[plan.closures[1].direct_coefficient_start + 1].component_index = 2;
  EXPECT_EQ(outcome(plan.closures[1]), test::integrity("eager exact direct coefficients are not component ordered"));
}

TEST_F(EagerRecordBuilders, ClosureJsonAndGroupWeights) {
  EagerGroupWeightMap weights;
  for (const EagerReductionGroupRow& group : plan.reduction_groups) {
    // The check returns the group id along with the two factor ids, and the map built from them is
    // the input of the closure JSON below.
    const EagerReductionGroupWeights checked = check_reduction_group_weights(plan.exact_factors, group);
    weights.emplace(checked.coherent_group_id, checked.factor_ids);
  }
  // The helicity factor id comes first in each pair and the all-sector id second. Group 0
  // therefore has factor 1 as helicity weight and factor 0 as all-sector weight.
  EXPECT_EQ(weights, (EagerGroupWeightMap{{0, {1, 0}}, {1, {0, 0}}}));

  const EagerGroupColorSectorMap sectors = {{0, 5}, {1, 6}};
  // Closure 0 belongs to group 0, so its weights are factor 1, which is 1/2, and factor 0, which
  // is 1, and its sector is 5. Keys are expected in alphabetical order, which makes the text
  // comparable as a whole.
  EXPECT_EQ(to_json_text(build_exact_closure_json(plan.exact_factors, plan.closures[0], weights, sectors)),
            R"({"all_sector_weight":"binary64:3ff0000000000000","coherent_group_id":0,"color_sector_id":5,)"
            R"("helicity_weight":"binary64:3fe0000000000000","kind":"kernel-closure","output_index":0,"root_id":0})");
  EXPECT_EQ(to_json_text(build_exact_closure_json(plan.exact_factors, plan.closures[1], weights, sectors)),
            R"({"all_sector_weight":"binary64:3ff0000000000000","coherent_group_id":0,"color_sector_id":5,)"
            R"("helicity_weight":"binary64:3fe0000000000000","kind":"direct-contraction","output_index":0,)"
            R"("root_id":1})");

  // Closure 2 belongs to group 1, so a map holding only group 0 makes it fail. In the first call
  // below both maps lack group 1, which shows the order of the lookups.
  const auto json = [&](const EagerGroupWeightMap& w, const EagerGroupColorSectorMap& s) {
    return test::outcome_of([&] { build_exact_closure_json(plan.exact_factors, plan.closures[2], w, s); });
  };
  // The weights are looked up before the colour sector.
  EXPECT_EQ(json({{0, {1, 0}}}, {{0, 5}}),
            test::integrity("eager exact closure references an unknown coherent group"));
  EXPECT_EQ(json(weights, {{0, 5}}),
            test::integrity("eager exact closure references an unknown coherent-group color sector"));
  const std::uint32_t imaginary = 3;  // the factor i
  // The imaginary factor sits in the second place of the pair, so the helicity weight, factor 0,
  // still passes.
  EXPECT_EQ(json({{1, {0, imaginary}}}, sectors), test::integrity("eager all-sector weight factor is not real"));

  // Both weights of this copy are broken, one imaginary and one absent. The helicity message comes
  // first, so the helicity weight is read before the all-sector weight.
  EagerReductionGroupRow group = plan.reduction_groups[0];
  group.all_sector_weight_factor_id = imaginary;
  group.helicity_weight_factor_id = static_cast<std::uint32_t>(plan.exact_factors.size());
  EXPECT_EQ(test::outcome_of([&] { check_reduction_group_weights(plan.exact_factors, group); }),
            test::integrity("eager helicity weight factor is absent"));
  // The imaginary part -0.0 counts as zero, so 0.5 - 0i passes as real and the check moves on to
  // the imaginary all-sector factor.
  group.helicity_weight_factor_id = record_factor(plan, 0.5, -0.0);
  EXPECT_EQ(test::outcome_of([&] { check_reduction_group_weights(plan.exact_factors, group); }),
            test::integrity("eager all-sector weight factor is not real"));
}

TEST_F(EagerRecordBuilders, ColorContractionRun) {
  const EagerRange run = plan.color_contraction_entries;
  ASSERT_EQ(run.count, 3u);
  // The auto return type yields a copy of the entry, so the edits to row further down leave the
  // plan as it was.
  const auto entry = [&](std::uint64_t k) { return plan.reduction_entries[run.start + k]; };
  // The weight is complex and written as a pair, while the symmetry factor is a single text and so
  // has to be real. This entry has weight 3 and symmetry factor 1.
  EXPECT_EQ(to_json_text(build_color_contraction_json(plan.exact_factors, entry(0))),
            R"({"left_group_id":0,"right_group_id":0,"symmetry_factor":"binary64:3ff0000000000000",)"
            R"("weight":["binary64:4008000000000000","binary64:0000000000000000"]})");
  EXPECT_EQ(to_json_text(build_color_contraction_json(plan.exact_factors, entry(1))),
            R"({"left_group_id":0,"right_group_id":1,"symmetry_factor":"binary64:4000000000000000",)"
            R"("weight":["binary64:3fe0000000000000","binary64:0000000000000000"]})");

  const auto outcome = [&](const EagerReductionEntryRow& row) {
    return test::outcome_of([&] { build_color_contraction_json(plan.exact_factors, row); });
  };
  // The third entry's symmetry factor is i.
  EXPECT_EQ(outcome(entry(2)), test::integrity("eager color symmetry factor factor is not real"));
  EagerReductionEntryRow row = entry(0);
  // The field third holds the weight's factor id, here set to the first id with no factor.
  row.third = static_cast<std::uint32_t>(plan.exact_factors.size());
  EXPECT_EQ(outcome(row), test::integrity("eager color-contraction weight factor is absent"));
  // The absent weight is left in place, so the message about the entry kind shows that the kind is
  // checked before any factor is looked up.
  row.entry_kind = static_cast<std::uint8_t>(EagerReductionEntryKind::Amplitude);
  EXPECT_EQ(outcome(row), test::integrity("eager exact color-contraction range contains another entry kind"));
}

TEST_F(EagerRecordBuilders, ExactAttachments) {
  // The first attachment's representative is 0 + 1i.
  const EagerAttachmentRow first = plan.attachments[0];
  const EagerExactAttachment attachment = build_exact_attachment(plan.exact_factors, first);
  // The three pairs are the factors 2, 1 and 3; the pair after them is the representative i.
  EXPECT_EQ(attachment, (EagerExactAttachment{{ExactFactorPair{kRecordTwo, kRecordZero}, {kRecordOne, kRecordZero},
                                               {kRecordThree, kRecordZero}},
                                              {kRecordZero, kRecordOne},
                                              3,
                                              3}));

  // A zero representative, of either sign, is refused before the other factors are read.
  EagerAttachmentRow row = first;
  // Stays absent for the rest of the test. As long as a message speaks of the representative, the
  // colour factor has not been reached.
  row.color_factor_id = 1000;
  const auto outcome = [&](std::uint32_t representative) {
    // Overwrites the captured row, so each call replaces the representative of the call before.
    row.representative_factor_id = representative;
    return test::outcome_of([&] { build_exact_attachment(plan.exact_factors, row); });
  };
  const Outcome zero = test::integrity("eager exact attachment representative factor is zero");
  EXPECT_EQ(outcome(record_factor(plan, 0.0, 0.0)), zero);
  EXPECT_EQ(outcome(record_factor(plan, -0.0, -0.0)), zero);
  // The real part is zero but the imaginary part is not, so this is no zero representative and
  // falls to the finiteness check instead.
  EXPECT_EQ(outcome(record_factor(plan, 0.0, kRecordInf)),
            test::integrity("eager attachment representative factor is not finite"));
  // With the valid representative back, the absent colour factor is finally reached.
  EXPECT_EQ(outcome(first.representative_factor_id), test::integrity("eager attachment color factor is absent"));
}

TEST_F(EagerRecordBuilders, SelectorDomainMembers) {
  // Covers a domain with two members and, below, an empty one, which gives an empty list and not a
  // failure.
  EXPECT_EQ(collect_selector_domain_members(plan.selector_memberships, plan.selector_domains[3]),
            (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(collect_selector_domain_members(plan.selector_memberships, plan.selector_domains[0]),
            std::vector<std::uint32_t>{});
  const auto outcome = [&](std::uint64_t start, std::uint64_t count) {
    return test::outcome_of([&] { collect_selector_domain_members(plan.selector_memberships, {start, count}); });
  };
  // A start at the end is where an empty run could still lie; asking for one member there ends at
  // size + 1.
  EXPECT_EQ(outcome(plan.selector_memberships.size(), 1),
            test::integrity("eager selector-domain members range is out of bounds"));
  // 1 + (2^64 - 1) wraps to 0, so this must be caught as an overflow and not pass as a small end.
  EXPECT_EQ(outcome(1, std::numeric_limits<std::uint64_t>::max()),
            test::artifact("eager selector-domain members range overflows"));
}

TEST(EagerColorReplayJson, ContractionEntries) {
  // The negative group id and the negative zero must both survive: ids are written as signed
  // numbers, and -0.0 keeps its sign bit and becomes 8000000000000000.
  const GenericColorContractionEntryManifest entry{-1, 2, {0.5, -0.0}, 2.0};
  EXPECT_EQ(to_json_text(build_color_contraction_entry_json(entry)),
            R"({"left_group_id":-1,"right_group_id":2,"symmetry_factor":"binary64:4000000000000000",)"
            R"("weight":["binary64:3fe0000000000000","binary64:8000000000000000"]})");
  // A repeated entry writes its positions under left_group_index and right_group_index, where the
  // expanded entry uses left_group_id and right_group_id.
  const GenericRepeatedColorContractionEntryManifest repeated{0, 3, {1.0, 0.0}, 1.0};
  EXPECT_EQ(to_json_text(build_repeated_color_contraction_entry_json(repeated)),
            R"({"left_group_index":0,"right_group_index":3,"symmetry_factor":"binary64:3ff0000000000000",)"
            R"("weight":["binary64:3ff0000000000000","binary64:0000000000000000"]})");

  // The symmetry factor is judged before the weight.
  const auto expanded = [](std::vector<double> weight, double symmetry) {
    return test::outcome_of([&] { build_color_contraction_entry_json({0, 0, weight, symmetry}); });
  };
  const auto block = [](std::vector<double> weight, double symmetry) {
    return test::outcome_of([&] { build_repeated_color_contraction_entry_json({0, 0, weight, symmetry}); });
  };
  // The weight has one number instead of two and the symmetry factor is infinite, so the message
  // tells which is judged first. The next line repairs the symmetry factor and exposes the weight.
  EXPECT_EQ(expanded({1.0}, kRecordInf), test::integrity("eager exact color replay symmetry factor is invalid"));
  EXPECT_EQ(expanded({1.0}, 1.0), test::integrity("eager exact color replay contraction factor is not complex data"));
  EXPECT_EQ(block({1.0}, std::numeric_limits<double>::quiet_NaN()),
            test::integrity("eager exact repeated color symmetry factor is invalid"));
  // Two numbers satisfy the shape check, so the infinite second one is refused for its value.
  EXPECT_EQ(block({1.0, kRecordInf}, 1.0),
            test::integrity("eager exact repeated color replay contraction factor is not finite"));
}

TEST(EagerColorReplayJson, MappingsAndRoutes) {
  GenericColorTopologyReplayMappingManifest mapping;
  // In each pair the representative label comes first and the sector label second, so {1, 2} is
  // written with representative_label 1 and sector_label 2.
  mapping.label_permutation = {{1, 2}, {2, 1}};
  mapping.group_routes = {{0, -3, {1.0, 0.0}}, {4, 5, {-1.0, 0.5}}};
  // Keys are sorted inside each object, but the routes and label pairs keep the order of the
  // manifest.
  EXPECT_EQ(to_json_text(build_color_replay_mapping_json(mapping)),
            R"({"group_routes":[)"
            R"({"factor":["binary64:3ff0000000000000","binary64:0000000000000000"],"source_group_id":0,)"
            R"("target_group_id":-3},)"
            R"({"factor":["binary64:bff0000000000000","binary64:3fe0000000000000"],"source_group_id":4,)"
            R"("target_group_id":5}],)"
            R"("label_permutation":[{"representative_label":1,"sector_label":2},)"
            R"({"representative_label":2,"sector_label":1}]})");

  mapping.group_routes[1].factor = {1.0, kRecordInf};
  EXPECT_EQ(test::outcome_of([&] { build_color_replay_mapping_json(mapping); }),
            test::integrity("eager exact color replay route factor is not finite"));
  // Route 1 still holds the infinity from above. The shape error of route 0 is reported instead,
  // so routes are checked in list order.
  mapping.group_routes[0].factor = {1.0, 0.0, 0.0};
  EXPECT_EQ(test::outcome_of([&] { build_color_replay_mapping_json(mapping); }),
            test::integrity("eager exact color replay route factor is not complex data"));
}

TEST(EagerColorReplayJson, PhysicalGroupsNeedAPositiveWeight) {
  GenericColorTopologyReplayPhysicalGroupManifest group{-2, {-1, 1, 0}, 7, {1, 3, 2}, 0.5};
  EXPECT_EQ(to_json_text(build_color_replay_physical_group_json(group)),
            R"({"color_sector_id":7,"color_word":[1,3,2],"group_id":-2,"helicities":[-1,1,0],)"
            R"("helicity_weight":"binary64:3fe0000000000000"})");
  // The smallest positive double has the bit pattern 1. It must be accepted and written exactly,
  // so a tolerance around zero would break this.
  group.helicity_weight = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(build_color_replay_physical_group_json(group).find("helicity_weight")->as_string(),
            "binary64:0000000000000001");

  // Covers both zeros, a negative value and the non-finite ones. NaN compares false with
  // everything, so a test for weight <= 0 alone would let it through.
  for (const double weight : {0.0, -0.0, -1.0, kRecordInf, std::numeric_limits<double>::quiet_NaN()}) {
    group.helicity_weight = weight;
    EXPECT_EQ(test::outcome_of([&] { build_color_replay_physical_group_json(group); }),
              test::integrity("eager exact color replay helicity weight is invalid"))
        << weight;
  }
}

TEST_F(EagerRecordBuilders, MomentumSlots) {
  // Holds the words of a bitset, lowest word first, and the number of external legs it is judged
  // against.
  struct Case {
    std::vector<std::uint64_t> words;
    std::uint64_t legs;
    Outcome outcome;
  };
  // Bit b of word w stands for label 64w + b + 1. So 0b101 means labels 1 and 3, which fit three
  // legs but not two, and bit 0 of a second word is label 65. With 65 legs that label is allowed
  // and only then does the width matter; a second word of 0 is no obstacle.
  const std::vector<Case> cases = {
      {{0b101}, 3, test::ok()},
      {{0b101, 0}, 3, test::ok()},
      {{0b101}, 2, test::integrity("eager momentum mask exceeds the external-particle count")},
      // A label of the second word beyond the legs is a mask error, before the width is judged.
      {{0b1, 0b1}, 3, test::integrity("eager momentum mask exceeds the external-particle count")},
      {{0b1, 0b1}, 65, test::compatibility("eager momentum metadata cannot project a bitset wider than 64 bits")},
      {{0, 0}, 3, test::integrity("eager momentum slot has an empty external mask")},
      {{}, 3, test::integrity("eager momentum slot has an empty external mask")},
  };
  EagerMomentumSlotRow row = plan.momenta[4];
  for (const Case& c : cases) {
    // Each case appends a new bitset, so the ids keep growing and the id printed on failure tells
    // the cases apart.
    row.bitset_id = record_bitset(plan, c.words);
    EXPECT_EQ(test::outcome_of([&] { build_eager_momentum_slot(plan, row, c.legs); }), c.outcome)
        << row.bitset_id;
  }

  row.bitset_id = record_bitset(plan, {0b101});
  const GenericMomentumSlotManifest slot = build_eager_momentum_slot(plan, row, 3);
  // Bits 0 and 2 become the one-based labels 1 and 3, and the component range ends four past its
  // offset.
  EXPECT_EQ(slot, (GenericMomentumSlotManifest{4, 5, {1, 3}, row.component_offset, row.component_offset + 4, true}));

  row.component_count = 3;
  EXPECT_EQ(test::outcome_of([&] { build_eager_momentum_slot(plan, row, 3); }),
            test::integrity("eager momentum slot does not contain four components"));
  // Restores the valid count so that the absent bitset is the only defect left.
  row.component_count = 4;
  row.bitset_id = static_cast<std::uint32_t>(plan.bitsets.ranges.size());
  EXPECT_EQ(test::outcome_of([&] { build_eager_momentum_slot(plan, row, 3); }),
            test::integrity("eager metadata references absent bitset"));
}

}  // namespace
}  // namespace trindle
