// The eager lowering on random valid inputs: for each seed the generated input passes the intake,
// lowers, validates against its kernel specs and comes back from the published container table by
// table, and the plan keeps a few invariants any correct lowering keeps. Across the seeds every
// kind of input the generator is meant to draw occurs.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"
#include "eager/plan/direct_plan.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "support/eager_lowering_random.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

// Seeds 0 to 199 are run. The number also has to be large enough for every feature counted in
// count_reached to occur at least once, or the check at the end of the test fails.
constexpr std::uint64_t kSeeds = 200;

// ---- reading the container back

EagerSectionView section(const KolvexContainer& container, std::string_view path) {
  // The section kind and record size are taken from the container's own member list, so the tests
  // below name just a path.
  for (const EagerContainerMemberSpec& spec : eager_container_members()) {
    if (spec.path == path) return eager_container_section(container, path, spec.section_kind, spec.record_size);
  }
  // A path missing from the list is a mistake in the test; the exception is caught by succeeds and
  // reported as a failed publication.
  throw std::logic_error("no eager container member " + std::string(path));
}

// Decodes a whole section into rows. Record i occupies the bytes from i * record_size up to (i +
// 1) * record_size, so with 24-byte records row 2 would start at byte 48.
template <typename Row>
std::vector<Row> rows_of(const KolvexContainer& container, std::string_view path) {
  const EagerSectionView s = section(container, path);
  std::vector<Row> rows(s.record_count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    decode_eager_record(s.payload.subspan(i * s.record_size, s.record_size), rows[i]);
  }
  return rows;
}

// Memberships are bare little-endian u32 values rather than records with a row type, so they are
// read directly: entry 3 starts at byte 12.
std::vector<std::uint32_t> memberships_of(const KolvexContainer& container) {
  const EagerSectionView s = section(container, "selectors/memberships.bin");
  std::vector<std::uint32_t> values(s.record_count);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = load_le<std::uint32_t>(s.payload.data() + 4 * i);
  return values;
}

// Writes the plan, opens the file again with the digest that publication returned, and compares
// the tables row by row and in order. The expectations are not fatal, so one run lists every table
// that differs.
void expect_round_trip(const EagerPlanV3& plan, const std::filesystem::path& file) {
  const PublishedEagerContainer published = publish_eager_runtime_container(plan, file);
  const KolvexContainer container = open_kolvex_container(open_read(file), file, published.file_sha256);
  EXPECT_EQ(rows_of<EagerCurrentRow>(container, "tables/currents.bin"), plan.currents);
  EXPECT_EQ(rows_of<EagerValueSlotRow>(container, "tables/values.bin"), plan.values);
  EXPECT_EQ(rows_of<EagerMomentumSlotRow>(container, "tables/momenta.bin"), plan.momenta);
  EXPECT_EQ(rows_of<EagerSourceRow>(container, "tables/sources.bin"), plan.sources);
  EXPECT_EQ(rows_of<EagerParameterRow>(container, "tables/parameters.bin"), plan.parameters);
  EXPECT_EQ(rows_of<EagerCouplingRow>(container, "tables/couplings.bin"), plan.couplings);
  EXPECT_EQ(rows_of<EagerStageRow>(container, "tables/stages.bin"), plan.stages);
  EXPECT_EQ(rows_of<EagerInvocationRow>(container, "tables/invocations.bin"), plan.invocations);
  EXPECT_EQ(rows_of<EagerAttachmentRow>(container, "tables/attachments.bin"), plan.attachments);
  EXPECT_EQ(rows_of<EagerFinalizationRow>(container, "tables/finalizations.bin"), plan.finalizations);
  EXPECT_EQ(rows_of<EagerClosureRow>(container, "tables/closures.bin"), plan.closures);
  EXPECT_EQ(rows_of<EagerDirectCoefficientRow>(container, "tables/direct-coefficients.bin"), plan.direct_coefficients);
  EXPECT_EQ(rows_of<EagerSelectorDomainRow>(container, "selectors/domains.bin"), plan.selector_domains);
  EXPECT_EQ(memberships_of(container), plan.selector_memberships);
  EXPECT_EQ(rows_of<EagerHelicitySelectorRow>(container, "selectors/helicities.bin"), plan.helicity_selectors);
  EXPECT_EQ(rows_of<EagerColorSelectorRow>(container, "selectors/colors.bin"), plan.color_selectors);
  EXPECT_EQ(rows_of<EagerReductionGroupRow>(container, "reductions/groups.bin"), plan.reduction_groups);
  EXPECT_EQ(rows_of<EagerReductionEntryRow>(container, "reductions/entries.bin"), plan.reduction_entries);
  EXPECT_EQ(rows_of<EagerExactFactorRow>(container, "catalogs/exact-factors.bin"), plan.exact_factors);
}

// ---- invariants of the plan

// Every current owns one value slot or two adjacent ones: a source current its Source slot, a
// built current an Unpropagated slot, a Propagated one, or both in that order.
void expect_value_slots(const EagerPlanV3& plan) {
  // owned[c] collects the slots of current c. Slots are visited in ascending order, so each list
  // is sorted and adjacency can be tested as second == first + 1.
  std::vector<std::vector<std::uint32_t>> owned(plan.currents.size());
  for (std::uint32_t slot = 0; slot < plan.values.size(); ++slot) {
    // Asserted because the next line uses the id as an index.
    ASSERT_LT(plan.values[slot].current_id, owned.size());
    owned[plan.values[slot].current_id].push_back(slot);
  }
  // As numbers, so that a failure prints them legibly.
  const auto kind = [&](std::uint32_t slot) { return int{plan.values[slot].kind}; };
  const auto code = [](EagerValueSlotKind kind) { return static_cast<int>(kind); };
  for (std::uint32_t c = 0; c < owned.size(); ++c) {
    SCOPED_TRACE(testing::Message() << "current " << c);
    const std::vector<std::uint32_t>& slots = owned[c];
    // Stops before slots[0] is read when a current owns no slot at all.
    ASSERT_TRUE(slots.size() == 1 || slots.size() == 2) << slots.size() << " value slots";
    if ((plan.currents[c].flags & kEagerCurrentFlagSource) != 0) {
      EXPECT_EQ(slots.size(), 1u);
      EXPECT_EQ(kind(slots[0]), code(EagerValueSlotKind::Source));
    } else if (slots.size() == 2) {
      EXPECT_EQ(slots[1], slots[0] + 1);
      EXPECT_EQ(kind(slots[0]), code(EagerValueSlotKind::Unpropagated));
      EXPECT_EQ(kind(slots[1]), code(EagerValueSlotKind::Propagated));
    } else {
      // A built current with one slot may have either the Unpropagated or the Propagated kind;
      // Source alone is ruled out.
      EXPECT_NE(kind(slots[0]), code(EagerValueSlotKind::Source));
    }
  }
}

// The stages tile the invocations, attachments and finalizations in order, with their keys the
// input's distinct subset sizes ascending; within a stage the finalizations ascend by current.
void expect_stages(const EagerPlanV3& plan, const std::vector<std::uint32_t>& subset_sizes) {
  // Running totals of the counts seen so far, which are also the start the next stage must have.
  // Stages with 3 and 2 invocations must start at 0 and 3 and leave a total of 5.
  std::uint64_t invocations = 0, attachments = 0, finalizations = 0;
  std::vector<std::uint32_t> keys;
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    const EagerStageRow& stage = plan.stages[s];
    SCOPED_TRACE(testing::Message() << "stage row " << s);
    EXPECT_EQ(stage.invocation_start, invocations);
    EXPECT_EQ(stage.attachment_start, attachments);
    EXPECT_EQ(stage.finalization_start, finalizations);
    invocations += stage.invocation_count;
    attachments += stage.attachment_count;
    finalizations += stage.finalization_count;
    // Keeps the loop below within the finalization table when a stage claims more rows than exist.
    ASSERT_LE(finalizations, plan.finalizations.size());
    // Compares neighbouring rows starting from the second one, so a stage with no or one
    // finalization has nothing to compare. The strict < also rejects a current listed twice in a
    // stage.
    for (std::uint64_t f = stage.finalization_start + 1; f < finalizations; ++f) {
      EXPECT_LT(plan.finalizations[f - 1].current_id, plan.finalizations[f].current_id) << "finalization " << f;
    }
    keys.push_back(stage.stage_key);
  }
  // Together with the starts checked above, equal totals show that no row lies outside the stages.
  EXPECT_EQ(invocations, plan.invocations.size());
  EXPECT_EQ(attachments, plan.attachments.size());
  EXPECT_EQ(finalizations, plan.finalizations.size());
  // subset_sizes is sorted and free of duplicates, so equality covers the order of the keys, their
  // uniqueness and their completeness.
  EXPECT_EQ(keys, subset_sizes);
}

// An exact comparison in which both parts have to be zero; a purely imaginary factor is not zero,
// while -0.0 counts as zero.
bool is_zero(const InputExactFactor& factor) { return factor.real == 0.0 && factor.imaginary == 0.0; }

// Each built current is finalized once and no source current is; each interaction with a nonzero
// evaluation factor in a group whose representative's factor is nonzero is attached once, and no
// other interaction is.
void expect_schedule_covers_input(const EagerPlanV3& plan, const EagerLoweringInput& input) {
  // Multisets keep duplicates, so a current finalized twice makes the comparison fail where a set
  // would hide it.
  std::multiset<std::uint32_t> finalized;
  for (const EagerFinalizationRow& row : plan.finalizations) finalized.insert(row.current_id);
  std::multiset<std::uint32_t> built;
  for (const InputCurrent& current : input.currents) {
    if (!current.is_source) built.insert(current.id);
  }
  EXPECT_EQ(finalized, built);

  std::multiset<std::uint32_t> attached;
  for (const EagerAttachmentRow& row : plan.attachments) attached.insert(row.interaction_id);
  std::multiset<std::uint32_t> live;
  for (const InputInteraction& interaction : input.interactions) {
    // Group and interaction ids are used directly as positions in the parsed input's tables.
    const InputInteractionGroup& group = input.interaction_groups[interaction.evaluation_group_id];
    const InputInteraction& representative = input.interactions[group.representative_interaction_id];
    // Both factors count. An interaction with factor 1 whose group representative has factor 0 is
    // not expected in the plan, and neither is a zero member of a group with a nonzero
    // representative.
    if (!is_zero(input.exact_factors[interaction.evaluation_factor_id]) &&
        !is_zero(input.exact_factors[representative.evaluation_factor_id])) {
      live.insert(interaction.id);
    }
  }
  EXPECT_EQ(attached, live);
}

// One closure per root, in root order, each writing the amplitude of its root.
void expect_closures(const EagerPlanV3& plan, std::size_t roots) {
  // The size is asserted first, since the loop goes by position and would pass without checking
  // anything if there were no closures.
  ASSERT_EQ(plan.closures.size(), roots);
  for (std::uint32_t i = 0; i < plan.closures.size(); ++i) {
    EXPECT_EQ(plan.closures[i].root_id, i);
    EXPECT_EQ(plan.closures[i].amplitude_index, i);
  }
}

// ---- what the seeds reached

using Reached = std::map<std::string, std::uint32_t>;  // per feature, the seeds that reached it

// Records which features this seed showed. The first block uses what the generator reports about
// the input, the second what can be read off the finished plan.
void count_reached(const RandomEagerFeatures& features, const EagerPlanV3& plan, Reached& reached) {
  // Adding 0 still creates the map entry. A feature that no seed reaches therefore stays in the
  // map with a count of 0, and the final loop of the test can report it.
  const auto seen = [&](const char* what, bool present) { reached[what] += present ? 1 : 0; };
  seen("dropped group", features.dropped_groups > 0);
  seen("skipped member", features.skipped_members > 0);
  seen("interaction order (1, 0)", features.swapped_interactions > 0);
  seen("root order (1, 0)", features.swapped_roots > 0);
  seen("direct root", features.direct_roots > 0);
  seen("kernel root", features.kernel_roots > 0);
  seen("colour contraction present", features.color_contraction);
  seen("colour contraction absent", !features.color_contraction);
  seen("logical coupling", features.logical_couplings > 0);
  seen("component coupling", features.component_couplings > 0);
  seen("two-word bitset", features.wide_bitsets > 0);
  seen("interactions out of stage order", features.interactions_out_of_stage_order);

  // Number of value slots per current; a count of 2 is a built current with an Unpropagated and a
  // Propagated slot.
  std::vector<std::uint32_t> slots(plan.currents.size(), 0);
  for (const EagerValueSlotRow& value : plan.values) ++slots[value.current_id];
  seen("current with two value slots", std::count(slots.begin(), slots.end(), 2u) > 0);
  std::set<std::uint32_t> read;  // currents whose value slots an invocation or a closure reads
  for (const EagerInvocationRow& row : plan.invocations) {
    // Invocations and closures refer to value slots, so each operand is mapped back to its
    // current; a current read through either of its slots counts once.
    read.insert({plan.values[row.left_value_slot_id].current_id, plan.values[row.right_value_slot_id].current_id});
  }
  for (const EagerClosureRow& row : plan.closures) {
    read.insert({plan.values[row.left_value_slot_id].current_id, plan.values[row.right_value_slot_id].current_id});
  }
  // The set holds distinct current ids, so having fewer of them than currents means at least one
  // current is never an operand.
  seen("current nothing reads", read.size() < plan.currents.size());
  seen("three stages or more", plan.stages.size() >= 3);
  bool gap = false, idle_stage = false;
  for (std::size_t s = 0; s < plan.stages.size(); ++s) {
    // Keys 2 and 4 form a gap because 4 > 2 + 1, while 2 and 3 do not; s > 0 keeps the first stage
    // from looking before the start.
    gap = gap || (s > 0 && plan.stages[s].stage_key > plan.stages[s - 1].stage_key + 1);
    idle_stage = idle_stage || plan.stages[s].invocation_count == 0;
  }
  seen("gap between stage keys", gap);
  seen("stage without invocations", idle_stage);
  seen("invocation with several attachments",
       std::any_of(plan.invocations.begin(), plan.invocations.end(),
                   [](const EagerInvocationRow& row) { return row.attachment_count > 1; }));
  // Currents that receive at least one attachment. A finalized current outside this set has no
  // contribution left, for instance when its interactions have zero factors.
  std::set<std::uint32_t> attached;
  for (const EagerAttachmentRow& row : plan.attachments) attached.insert(row.result_current_id);
  seen("finalized current no attachment writes",
       std::any_of(plan.finalizations.begin(), plan.finalizations.end(),
                   [&](const EagerFinalizationRow& row) { return attached.count(row.current_id) == 0; }));
  // A kernel_id of kEagerMissingId marks a finalization without a kernel, so any other value
  // counts as a propagator.
  seen("propagator finalization",
       std::any_of(plan.finalizations.begin(), plan.finalizations.end(),
                   [](const EagerFinalizationRow& row) { return row.kernel_id != kEagerMissingId; }));
  seen("several coherent groups", plan.reduction_groups.size() >= 2);
}

// Runs `step`; an exception fails the test with the step's name and the message.
template <typename Step>
bool succeeds(const char* name, Step&& step) {
  // Returning a bool lets the caller decide whether to go on: the steps whose result is needed
  // later return early, while publication does not.
  try {
    step();
    return true;
  } catch (const std::exception& error) {
    ADD_FAILURE() << name << " failed: " << error.what();
    return false;
  }
}

// Takes one seed through intake, lowering, validation, the invariants and the round trip, in that
// order. A failed intake, lowering or validation ends the seed, because the later checks index the
// plan by its own ids.
void check_seed(std::uint64_t seed, const std::filesystem::path& file, Reached& reached) {
  RandomEagerInput random = random_eager_lowering_input(seed);
  EagerLoweringInput input;
  if (!succeeds("intake", [&] { input = parse_eager_lowering_input(random.builder.view()); })) return;
  std::vector<std::uint32_t> subset_sizes;
  // Taken from all interactions, including those with zero factors, so a stage whose interactions
  // are all dropped must still appear in the plan with its key.
  for (const InputInteraction& interaction : input.interactions) subset_sizes.push_back(interaction.stage_subset_size);
  // Sorting has to come before std::unique, which removes only adjacent duplicates: 3, 2, 3
  // becomes 2, 3, 3 and then 2, 3.
  std::sort(subset_sizes.begin(), subset_sizes.end());
  subset_sizes.erase(std::unique(subset_sizes.begin(), subset_sizes.end()), subset_sizes.end());

  EagerPlanV3 plan;
  if (!succeeds("lowering", [&] { plan = lower_eager_plan_v3(input); })) return;
  if (!succeeds("plan validation", [&] {
        // The parameter count is the plan's own, so this checks the plan's consistency with itself
        // and with the generated kernel specs.
        validate_eager_plan_v3(plan, random.kernels, static_cast<std::uint32_t>(plan.parameters.size()));
      })) {
    return;
  }
  expect_value_slots(plan);
  expect_stages(plan, subset_sizes);
  expect_schedule_covers_input(plan, input);
  expect_closures(plan, input.roots.size());
  // The result is ignored: a failure is already recorded in the test, and the caller's HasFailure
  // check picks it up.
  succeeds("publication", [&] { expect_round_trip(plan, file); });
  count_reached(random.features, plan, reached);
}

TEST(EagerLoweringProperty, RandomInputsLowerValidateAndComeBackFromTheContainer) {
  // The directory is shared by the seeds, and each seed publishes to the same file name in it.
  const TempDir dir;
  Reached reached;
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    check_seed(seed, dir / "eager-runtime.kolvex", reached);
    // Stops at the first failing seed and prints the call that recreates its input. The return
    // also skips the reach check below, which would be misleading after an incomplete run.
    if (HasFailure()) {
      ADD_FAILURE() << "stopped at seed " << seed << " (random_eager_lowering_input(" << seed << "))";
      return;
    }
  }
  // Guards the test itself: if a change to the generator stops producing some feature, its count
  // stays 0 and the test fails, though every seed passed.
  for (const auto& [what, seeds] : reached) EXPECT_GT(seeds, 0u) << "no seed reached: " << what;
}

}  // namespace
}  // namespace trindle::test
