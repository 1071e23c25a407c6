// The exact sections of an eager process: read from whole φ³ and e+ e- -> mu+ mu- artifacts, every
// row is the lowered plan's with its factors' bit patterns; the loader's own refusals on decoded
// plans changed after their decode; the colour objects of a colour replay in place of the direct
// contraction.
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/eager/load/exact_sections.hpp"
#include "engine/eager/load/eager_kind_loader.hpp"
#include "support/eager_artifact_writer.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_replay_fixtures.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

// Formats the raw bits as sixteen zero-padded hex digits, so 1.0 gives binary64:3ff0000000000000.
// Comparing this text separates 0.0 from -0.0 and catches a change in the last bit, which a
// comparison of doubles by value or tolerance would let pass.
std::string sections_bits(double value) {
  return fmt::format("binary64:{:016x}", std::bit_cast<std::uint64_t>(value));
}

// Resolves a factor id through the plan's table into the text form the sections carry. The at()
// throws on an id past the table, so a bad row fails the test instead of reading out of bounds.
ExactFactorPair sections_factor(const EagerPlanV3& plan, std::uint32_t id) {
  const EagerExactFactorRow& factor = plan.exact_factors.at(id);
  return {sections_bits(factor.real), sections_bits(factor.imag)};
}

// Dereferences the lookup unchecked, so the schema must hold this member. The result refers into
// the sections, which have to outlive it.
const JsonValue& sections_stage(const EagerExactSections& sections) {
  return *sections.exact_schema.find("amplitude_stage");
}

// Gives the keys in the object's own iteration order. Comparing the whole list therefore checks
// that no member is missing or extra and also that the order is as expected.
std::vector<std::string> sections_keys(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const JsonMember& member : object.as_object()) keys.push_back(member.first);
  return keys;
}

// Every section of `s` against the rows of `plan`, factor by factor.
void expect_sections_of_plan(const EagerExactSections& s, const EagerPlanV3& plan) {
  // The size assertions guard the indexing in the loops below. A failed ASSERT returns from this
  // helper alone; the calling test goes on with its own checks.
  ASSERT_EQ(s.selector_group_ids.size(), plan.reduction_groups.size());
  for (std::size_t g = 0; g < plan.reduction_groups.size(); ++g) {
    EXPECT_EQ(s.selector_group_ids[g], plan.reduction_groups[g].coherent_group_id) << g;
  }
  ASSERT_EQ(s.selector_domains.size(), plan.selector_domains.size());
  for (std::size_t d = 0; d < plan.selector_domains.size(); ++d) {
    const EagerSelectorDomainRow& row = plan.selector_domains[d];
    // A domain row stores a start and a count into one shared membership table. With start 3 and
    // count 2 its members are entries 3 and 4. The casts give the signed offset type that iterator
    // arithmetic takes.
    const auto first = plan.selector_memberships.begin() + static_cast<std::ptrdiff_t>(row.member_start);
    EXPECT_EQ(s.selector_domains[d],
              std::vector<std::uint32_t>(first, first + static_cast<std::ptrdiff_t>(row.member_count)))
        << d;
  }
  ASSERT_EQ(s.couplings.size(), plan.couplings.size());
  for (std::size_t c = 0; c < plan.couplings.size(); ++c) {
    const EagerCouplingRow& row = plan.couplings[c];
    // Parameter ids are carried over as numbers, while the constant factor id is replaced by the
    // factor's text.
    EXPECT_EQ(s.couplings[c], (EagerExactCoupling{row.real_parameter_id, row.imaginary_parameter_id,
                                                  sections_factor(plan, row.constant_factor_id)}))
        << c;
  }
  // These three tables hold no factor ids to resolve here, so they are compared with the plan's
  // rows as whole tables.
  EXPECT_EQ(s.stages, plan.stages);
  EXPECT_EQ(s.invocations, plan.invocations);
  EXPECT_EQ(s.finalizations, plan.finalizations);
  ASSERT_EQ(s.attachments.size(), plan.attachments.size());
  for (std::size_t a = 0; a < plan.attachments.size(); ++a) {
    const EagerAttachmentRow& row = plan.attachments[a];
    EagerExactAttachment expected;
    // The order is colour, evaluation, normalization. The factors sit in one list without names,
    // so exchanging two of them changes the meaning and has to fail here.
    expected.factors = {sections_factor(plan, row.color_factor_id), sections_factor(plan, row.evaluation_factor_id),
                        sections_factor(plan, row.normalization_factor_id)};
    // The representative factor is kept apart from the three factors above and is not multiplied
    // into them.
    expected.representative = sections_factor(plan, row.representative_factor_id);
    expected.result_current_id = row.result_current_id;
    expected.selector_domain_id = row.selector_domain_id;
    EXPECT_EQ(s.attachments[a], expected) << a;
  }
  ASSERT_EQ(s.closures.size(), plan.closures.size());
  // The JSON roots run parallel to the closures: roots[c] describes closures[c]. The size is
  // asserted before the loop because both lists are indexed by the same c.
  const JsonArray& roots = sections_stage(s).find("roots")->as_array();
  ASSERT_EQ(roots.size(), plan.closures.size());
  for (std::size_t c = 0; c < plan.closures.size(); ++c) {
    const EagerClosureRow& row = plan.closures[c];
    const EagerExactClosure& closure = s.closures[c];
    // Tuples pair the fields by position, so both sides must list them in the same order. The
    // kernel id is compared even when it is the missing id, which the closure keeps as it is.
    EXPECT_EQ(std::tuple(closure.kernel_id, closure.left_value, closure.right_value, closure.amplitude_index,
                         closure.coherent_group_id, closure.coupling_id, closure.selector_domain_id,
                         closure.output_factor_source),
              std::tuple(row.kernel_id, row.left_value_slot_id, row.right_value_slot_id, row.amplitude_index,
                         row.coherent_group_id, row.coupling_id, row.selector_domain_id, row.output_factor_source))
        << c;
    // A missing kernel id marks a closure by direct contraction, which carries a colour factor and
    // a list of coefficients. Any other id marks a kernel closure, which carries a colour and a
    // normalization factor instead.
    if (row.kernel_id == kEagerMissingId) {
      EagerExactDirectClosure expected{sections_factor(plan, row.color_factor_id), {}};
      // Two lookups lead to each coefficient: the closure's range selects rows of
      // direct_coefficients, and each row names a factor. With start 4 and count 2, rows 4 and 5
      // supply the factors in that order. A count of zero leaves the list empty.
      for (std::uint64_t k = 0; k < row.direct_coefficient_count; ++k) {
        expected.coefficients.push_back(
            sections_factor(plan, plan.direct_coefficients.at(row.direct_coefficient_start + k).factor_id));
      }
      // The expected struct is converted to the type of the closure's value, which can hold either
      // form. A closure that holds the other form thus compares unequal, whatever its factors are.
      EXPECT_EQ(closure.value, (decltype(closure.value)(expected))) << c;
    } else {
      EXPECT_EQ(closure.value,
                (decltype(closure.value)(EagerExactKernelClosure{sections_factor(plan, row.color_factor_id),
                                                                 sections_factor(plan, row.normalization_factor_id)})))
          << c;
    }
    // The root repeats the closure's row under JSON names: the amplitude index appears as
    // output_index, and the missing kernel id becomes the kind "direct-contraction".
    const JsonValue& root = roots[c];
    EXPECT_EQ(root.find("root_id")->as_unsigned(), row.root_id) << c;
    EXPECT_EQ(root.find("output_index")->as_unsigned(), row.amplitude_index) << c;
    EXPECT_EQ(root.find("coherent_group_id")->as_unsigned(), row.coherent_group_id) << c;
    EXPECT_EQ(root.find("kind")->as_string(),
              row.kernel_id == kEagerMissingId ? "direct-contraction" : "kernel-closure")
        << c;
  }
}

// Writes each process to disk, reads its sections back and compares them with the lowered plan
// that the writer kept in memory. A loss in writing, decoding or building the sections shows up as
// a differing row.
TEST(EagerExactSections, ReadFromAnArtifactTheyAreTheLoweredPlansRows) {
  test::TempDir dir;
  const struct {
    // The function pointers of one case belong together: lowering input, kernels and artifact spec
    // must describe the same process, or the written artifact would not fit its own plan.
    const char* name;
    test::EagerLoweringInputBuilder (*input)();
    std::vector<EagerPreparedKernel> (*kernels)();
    test::EagerArtifactSpec (*spec)();
    std::uint64_t amplitude_count;
  } cases[] = {
      {"phi3", test::phi3_eager_lowering_input, test::phi3_eager_kernel_specs, test::phi3_eager_artifact_spec, 1},
      {"ee_mumu", test::ee_mumu_eager_lowering_input, test::ee_mumu_eager_kernel_specs,
       test::ee_mumu_eager_artifact_spec, 16},
  };
  for (const auto& c : cases) {
    // The helper's messages give just a row index, so the trace adds which process failed.
    SCOPED_TRACE(c.name);
    const test::EagerArtifactSpec spec = c.spec();
    const test::WrittenEagerArtifact written = test::write_eager_artifact(dir / c.name, c.input(), c.kernels(), spec);
    // The sections come from the files under the written root, not from the plan in memory, which
    // serves below as the expected value.
    const EagerExactSections sections = read_eager_exact_sections(written.root, written.process.id);
    const EagerPlanV3& plan = written.lowered.plan;

    EXPECT_EQ(sections.process_id, written.manifest.process);
    expect_sections_of_plan(sections, plan);
    const JsonValue& stage = sections_stage(sections);
    // The key list is exact, so the two colour members must be present even when they have nothing
    // to say; they are then null rather than left out.
    EXPECT_EQ(sections_keys(stage), (std::vector<std::string>{"color_contraction", "color_topology_replay",
                                                              "output_count", "roots", "stage_kind"}));
    EXPECT_EQ(stage.find("stage_kind")->as_string(), "amplitude-roots");
    EXPECT_EQ(stage.find("output_count")->as_unsigned(), c.amplitude_count);
    // Leading colour: no contraction and, without colour replay metadata, no replay.
    EXPECT_TRUE(stage.find("color_contraction")->is_null());
    EXPECT_TRUE(stage.find("color_topology_replay")->is_null());
    // These groups are compared with the physics of the spec, in its order, whereas the selector
    // group ids in the helper are compared with the plan's reduction rows.
    const JsonArray& groups = sections.reduction_groups.as_array();
    ASSERT_EQ(groups.size(), spec.physics.reduction.groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(groups[g].find("id")->as_string(), spec.physics.reduction.groups[g].id);
    }
  }
}

TEST(EagerExactSections, SelectorGroupIdsKeepTheRowOrderOfTheReductionGroups) {
  // Decoded in memory without an artifact on disk, so that the plan can be altered between
  // decoding and building.
  test::DecodedEagerProcess process = test::decoded_ee_mumu_process();
  // Before the swap the first rows carry the ids 0, 1, 2; afterwards they carry 1, 0, 2. A builder
  // that sorted the ids or used the row index as the id would still give 0, 1, 2.
  std::swap(process.plan.reduction_groups[0], process.plan.reduction_groups[1]);
  const EagerExactSections sections = build_eager_exact_sections(process.plan, process.manifest, process.physics);
  // Looks at the first three ids, so the process must have at least three reduction groups for the
  // end iterator to be valid.
  EXPECT_EQ(std::vector<std::uint32_t>(sections.selector_group_ids.begin(), sections.selector_group_ids.begin() + 3),
            (std::vector<std::uint32_t>{1, 0, 2}));
}

TEST(EagerExactSections, RefusesPlansTheDecoderLetThrough) {
  const test::DecodedEagerProcess phi3 = test::decoded_phi3_process();
  const test::DecodedEagerProcess contracted = test::decoded_colored_phi3_contracted_plain();
  // As the start of a range, this value makes start plus count wrap around for any count of at
  // least one.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* name;
    // A reference, so the decoded processes above must live as long as the table. Cases share
    // them, which is why the loop patches a copy.
    const test::DecodedEagerProcess& process;
    void (*patch)(EagerPlanV3&);
    test::Outcome expected;
  } cases[] = {
      {"a colour-contraction range one past the entries", contracted,
       [](EagerPlanV3& plan) {
         EagerRange& range = plan.color_contraction_entries;
         // Puts the end of the range exactly one past the table without wrapping. With 9 entries
         // and a count of 6 the start becomes 4 and the end 10, so the bounds check refuses it and
         // not the overflow check.
         range.start = plan.reduction_entries.size() - range.count + 1;
       },
       test::integrity("eager exact color contraction range is out of bounds")},
      {"a colour-contraction range that overflows", contracted,
       [](EagerPlanV3& plan) { plan.color_contraction_entries.start = kLargest; },
       test::artifact("eager exact color contraction range overflows")},
      // Under leading colour the range is not read at all.
      {"an LC plan's overflowing colour-contraction range", phi3,
       [](EagerPlanV3& plan) { plan.color_contraction_entries.start = kLargest; }, test::ok()},
      {"a closure of an unknown coherent group", phi3,
       [](EagerPlanV3& plan) { plan.closures.back().coherent_group_id = 1000; },
       test::integrity("eager exact closure references an unknown coherent group")},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one patch from reaching the next. Manifest and physics stay
    // as decoded, so the patched field is the sole cause of a refusal.
    EagerPlanV3 plan = c.process.plan;
    c.patch(plan);
    EXPECT_EQ(test::outcome_of([&] { build_eager_exact_sections(plan, c.process.manifest, c.process.physics); }),
              c.expected)
        << c.name;
  }
}

TEST(EagerExactSections, ColorReplayMetadataSuppliesBothColorObjects) {
  const test::DecodedEagerProcess plain = test::decoded_colored_phi3_contracted_plain();
  const test::DecodedEagerProcess replay = test::decoded_colored_phi3_color_replay();
  // Both variants are built in the same way. The direct one serves as the reference for the
  // contraction entries of the replayed one further down.
  const EagerExactSections direct = build_eager_exact_sections(plain.plan, plain.manifest, plain.physics);
  const EagerExactSections replayed = build_eager_exact_sections(replay.plan, replay.manifest, replay.physics);

  // The plain plan's contraction is its own entries alone, with no replay.
  const JsonValue& direct_stage = sections_stage(direct);
  EXPECT_TRUE(direct_stage.find("color_topology_replay")->is_null());
  const JsonValue& direct_contraction = *direct_stage.find("color_contraction");
  // A contraction built from the plan has this single member, while the one taken from the replay
  // metadata has six.
  EXPECT_EQ(sections_keys(direct_contraction), std::vector<std::string>{"entries"});
  const JsonValue& first = direct_contraction.find("entries")->as_array().at(0);
  // The weight is a pair of real and imaginary text. Its expected bits come from the same
  // division, so the stored weight must equal 23/3 as rounded to binary64, with no tolerance.
  EXPECT_EQ(to_json_text(first), R"({"left_group_id":0,"right_group_id":0,"symmetry_factor":")" + sections_bits(1.0) +
                                     R"(","weight":[")" + sections_bits(23.0 / 3.0) + R"(",")" + sections_bits(0.0) +
                                     R"("]})");

  // The replay plan's come from its metadata: the contraction of the physical groups, which has the
  // plain plan's weights and symmetry factors entry for entry.
  const JsonValue& stage = sections_stage(replayed);
  const JsonValue& contraction = *stage.find("color_contraction");
  EXPECT_EQ(sections_keys(contraction),
            (std::vector<std::string>{"entries", "group_count", "includes_color_factor", "reason", "repeated_block",
                                      "supported"}));
  EXPECT_TRUE(contraction.find("supported")->as_bool());
  EXPECT_TRUE(contraction.find("includes_color_factor")->as_bool());
  EXPECT_EQ(contraction.find("group_count")->as_unsigned(), 3u);
  // An absent reason and an absent repeated block are written as null members; the key list above
  // requires them to be present.
  EXPECT_TRUE(contraction.find("reason")->is_null());
  EXPECT_TRUE(contraction.find("repeated_block")->is_null());
  // Comparing the JSON text covers the number of entries, their order, their group ids and the bit
  // patterns in one step.
  EXPECT_EQ(to_json_text(*contraction.find("entries")), to_json_text(*direct_contraction.find("entries")));

  const JsonValue& topology = *stage.find("color_topology_replay");
  EXPECT_EQ(topology.find("contract_version")->as_unsigned(), 1u);
  EXPECT_EQ(topology.find("physical_group_count")->as_unsigned(), 3u);
  // The helicity weight is a single string and not a pair, since it stands for a real number,
  // whereas the route factor below is written as real and imaginary parts.
  EXPECT_EQ(to_json_text(topology.find("physical_groups")->as_array().at(1)),
            R"({"color_sector_id":1,"color_word":[2,1,3,4],"group_id":1,"helicities":[0,0,0,0],"helicity_weight":")" +
                sections_bits(1.0) + R"("})");
  const JsonArray& mappings = topology.find("mappings")->as_array();
  ASSERT_EQ(mappings.size(), 2u);
  // The second mapping takes source group 0 to target group 1, the group checked above, with the
  // factor 1 + 0i.
  EXPECT_EQ(to_json_text(*mappings[1].find("group_routes")),
            R"([{"factor":[")" + sections_bits(1.0) + R"(",")" + sections_bits(0.0) +
                R"("],"source_group_id":0,"target_group_id":1}])");
}

}  // namespace
}  // namespace trindle
