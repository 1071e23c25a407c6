// The colour-ordered phi^3 replay fixtures: every input lowers, decodes and resolves its identity;
// the replay inputs carry the documented LC and colour replays, which load into contracts and a
// colour replay runtime; and their representatives compute what the plain plans compute for the
// same sectors.
#include <complex>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/eager/common/color_replay_metadata.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "engine/physics/lc_topology_replay.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "support/eager_lane_fixture.hpp"
#include "support/eager_replay_fixtures.hpp"

namespace trindle {
namespace {

using test::DecodedEagerProcess;


// What a plan computes for one closure, written out without IDs: its factors and coefficients,
// and for each operand the value it reads, expanded down to the sources through the invocations
// that attach into its current (in sorted order) and the propagator that finalizes it.
class ReplayFixtureClosureText {
 public:
  // Keeps a reference, so the plan has to outlive this object.
  explicit ReplayFixtureClosureText(const EagerPlanV3& plan) : plan_(plan) {}

  // Row ids are replaced by what they refer to, so plans that number their rows differently can
  // still give equal texts. Kernel ids and output factor sources are written as they stand,
  // however, so equal texts also need both plans to use the same numbers for these.
  std::string closure(std::uint32_t root_id) const {
    for (const EagerClosureRow& c : plan_.closures) {
      if (c.root_id != root_id) continue;
      std::string text =
          fmt::format("closure(kernel {}, {}, coupling {}, output {}, colour {}, normalization {}", kernel(c.kernel_id),
                      coupling(c.coupling_id), factor(c.coupling_factor_id), c.output_factor_source,
                      factor(c.color_factor_id), factor(c.normalization_factor_id));
      // The coefficients of a closure are a run of count rows from its start row. They are written
      // in stored order, so a different order gives a different text.
      for (std::uint64_t k = 0; k < c.direct_coefficient_count; ++k) {
        const EagerDirectCoefficientRow& d = plan_.direct_coefficients.at(c.direct_coefficient_start + k);
        text += fmt::format(", {}[{}] {}", plan_.exact_ir.at(d.contraction_ir_id), d.component_index,
                            factor(d.factor_id));
      }
      return text + "; " + slot(c.left_value_slot_id) + "; " + slot(c.right_value_slot_id) + ")";
    }
    // Records the failure and goes on with an empty text, so two missing closures, though equal as
    // texts, still fail the test.
    ADD_FAILURE() << "no closure of root " << root_id;
    return {};
  }

 private:
  // The default format of a double is the shortest text that reads back as the same value, so
  // different factors do not collapse into the same text.
  std::string factor(std::uint32_t id) const {
    const EagerExactFactorRow& f = plan_.exact_factors.at(id);
    return fmt::format("{}+{}i", f.real, f.imag);
  }

  // The missing id is a marker and not an index, so it is turned into a word before it could be
  // read as a kernel number.
  std::string kernel(std::uint32_t id) const { return id == kEagerMissingId ? "none" : std::to_string(id); }

  std::string coupling(std::uint32_t id) const {
    if (id == kEagerMissingId) return "no coupling";
    const EagerCouplingRow& c = plan_.couplings.at(id);
    // Writes the parameter's name in place of its id, and "-" where the coupling has no parameter
    // on that side. The check must come first, since the missing id cannot index the parameter
    // table.
    const auto name = [&](std::uint32_t parameter) {
      if (parameter == kEagerMissingId) return std::string("-");
      return plan_.strings.at(plan_.parameters.at(parameter).name_string_id);
    };
    return fmt::format("coupling {} {} {}", name(c.real_parameter_id), name(c.imaginary_parameter_id),
                       factor(c.constant_factor_id));
  }

  // Goes from the slot to its bitset and writes the words in hexadecimal, in stored order: a
  // single word 7 reads {7}. The slot id itself stays out of the text.
  std::string momentum(std::uint32_t slot_id) const {
    const EagerRange& range = plan_.bitsets.ranges.at(plan_.momenta.at(slot_id).bitset_id);
    std::string text = "{";
    for (std::uint64_t w = 0; w < range.count; ++w) {
      text += fmt::format("{:x}", plan_.bitsets.words.at(range.start + w));
    }
    return text + "}";
  }

  // Expands a value by mutual recursion: slot calls current, which calls slot for both operands of
  // each invocation. Sources end the recursion, so it finishes only for plans in which no current
  // depends on itself.
  std::string slot(std::uint32_t slot_id) const {
    const EagerValueSlotRow& value = plan_.values.at(slot_id);
    // The leaf of the expansion. The external label and the state index identify the source
    // without its row number or its slot.
    if (value.kind == static_cast<std::uint8_t>(EagerValueSlotKind::Source)) {
      for (const EagerSourceRow& s : plan_.sources) {
        if (s.value_slot_id == slot_id) {
          return fmt::format("source(leg {}, state {})", s.external_label, s.declared_state_index);
        }
      }
      ADD_FAILURE() << "no source fills value slot " << slot_id;
      return {};
    }
    const bool propagated = value.kind == static_cast<std::uint8_t>(EagerValueSlotKind::Propagated);
    // Remains when no finalization fills the slot, so such a value is visible in the text as a
    // leading "?".
    std::string text = "?";
    for (const EagerFinalizationRow& f : plan_.finalizations) {
      // One finalization row names both slots of its current, the value before the propagator and
      // the one after it. Which of the two to match depends on the kind of the slot being
      // expanded.
      const std::uint32_t finalized = propagated ? f.propagated_value_slot_id : f.unpropagated_value_slot_id;
      if (finalized == slot_id) {
        text = fmt::format("{}(momentum {}, ", propagated ? "propagated" : "amputated", momentum(f.momentum_slot_id));
        // The kernel belongs to the propagator, so it is written for propagated values and left
        // out of amputated ones.
        if (propagated) text += fmt::format("kernel {}, ", kernel(f.kernel_id));
      }
    }
    // Closes the parenthesis opened by the finalization text, with the current's contributions as
    // the last item inside it.
    return text + current(value.current_id) + ")";
  }

  // The invocations attached into `current_id`, each with its attachment's factors, sorted.
  std::string current(std::uint32_t current_id) const {
    // Sorting makes the text independent of the order of invocations in the plan. A multiset
    // rather than a set, because two equal contributions add up to twice one, and dropping one
    // would hide a difference.
    std::multiset<std::string> terms;
    for (const EagerInvocationRow& v : plan_.invocations) {
      for (std::uint64_t a = 0; a < v.attachment_count; ++a) {
        const EagerAttachmentRow& at = plan_.attachments.at(v.attachment_start + a);
        // An invocation can have several attachments with different result currents, so the filter
        // works on the attachment. The same invocation can therefore appear in the texts of
        // several currents, each time with that attachment's own factors.
        if (at.result_current_id != current_id) continue;
        terms.insert(fmt::format("[kernel {}, {}, output {}, factors {} {} {} {}, momenta {} {}; {}; {}]",
                                 kernel(v.kernel_id), coupling(v.coupling_id), v.output_factor_source,
                                 factor(at.color_factor_id), factor(at.evaluation_factor_id),
                                 factor(at.normalization_factor_id), factor(at.representative_factor_id),
                                 momentum(v.left_momentum_slot_id), momentum(v.right_momentum_slot_id),
                                 slot(v.left_value_slot_id), slot(v.right_value_slot_id)));
      }
    }
    return fmt::format("{}", fmt::join(terms, " + "));
  }

  const EagerPlanV3& plan_;
};

// Moves the physics out of the process, so it should be called once per decoded process. The plan
// is left in place, and the tests go on reading it afterwards.
EagerPlanIdentity replay_fixture_identity(DecodedEagerProcess& p) {
  return resolve_eager_plan_identity(p.plan, p.manifest, std::move(p.physics));
}

// The replay of both replay inputs, as its contract loads: sector 0 and the residual sector 2
// under the identity, sector 1 under the exchange of legs 1 and 2.
LcTopologyReplayContract replay_fixture_contract() {
  LcTopologyReplayContract contract;
  // Permutation 0 is empty, which means the identity. Permutation 1 counts legs from 0, so {0, 1},
  // {1, 0} is the exchange of the legs labelled 1 and 2.
  contract.label_permutations = {{}, {{0, 1}, {1, 0}}};
  // The outer index of entries is the index of the permutation. In each entry the first sector is
  // the one filled and the second the one computed: 0 from 0 and 2 from 2 under permutation 0, 1
  // from 0 under permutation 1. The final flag is true for the residual sector.
  contract.entries = {{{{1.0, 0.0}, 0, 0, 1.0, 1, false}, {{1.0, 0.0}, 2, 2, 1.0, 1, true}},
                      {{{1.0, 0.0}, 1, 0, 1.0, 1, false}}};
  contract.materialized_sector_ids = {0, 2};
  return contract;
}

LcTopologyReplayGroupManifest replay_fixture_group() {
  LcTopologyReplayGroupManifest group;
  group.representative_sector_id = 0;
  group.materialized_sector_id = 0;
  // Sector 2 is not listed: it is computed for itself and stands in residual_sector_ids, outside
  // this group.
  group.active_sector_ids = {0, 1};
  group.proof = LcTopologyReplayProofManifest{"proven", std::string(test::colored_phi3::kReplayProofAlgorithm),
                                              std::string(test::colored_phi3::kReplayProofDigest)};
  // The manifest counts labels from 1, so the exchange is {1, 2}, {2, 1} here and {0, 1}, {1, 0}
  // in the contract. Sector 0 represents the group and needs no moves.
  group.sector_permutations = {{0, 1.0, 1, std::vector<double>{1.0, 0.0}, {}},
                               {1, 1.0, 1, std::vector<double>{1.0, 0.0}, {{1, 2}, {2, 1}}}};
  return group;
}

// Compares part by part, so a failure tells which part of the contract differs.
void expect_contract(const LcTopologyReplayContract& actual, const LcTopologyReplayContract& expected) {
  EXPECT_EQ(actual.label_permutations, expected.label_permutations);
  EXPECT_EQ(actual.entries, expected.entries);
  EXPECT_EQ(actual.materialized_sector_ids, expected.materialized_sector_ids);
}

struct ReplayFixtureCase {
  const char* name;
  DecodedEagerProcess (*decode)();
  const char* accuracy;
  bool lc_replay;
  bool color_replay;
  std::vector<std::uint32_t> sectors;  // of the coherent groups, in order
};

// The inputs come in pairs of the same accuracy, one plain and one replayed. The replayed ones
// lack sector 1, which is why they have two coherent groups instead of three.
const std::vector<ReplayFixtureCase> kReplayFixtureCases = {
    {"plain", test::decoded_colored_phi3_plain, "lc", false, false, {0, 1, 2}},
    {"lc replay", test::decoded_colored_phi3_lc_replay, "lc", true, false, {0, 2}},
    {"contracted plain", test::decoded_colored_phi3_contracted_plain, "nlc", false, false, {0, 1, 2}},
    {"color replay", test::decoded_colored_phi3_color_replay, "nlc", false, true, {0, 2}},
};

TEST(EagerReplayFixture, EveryInputResolvesItsIdentityWithItsReplay) {
  for (const ReplayFixtureCase& c : kReplayFixtureCases) {
    SCOPED_TRACE(c.name);
    DecodedEagerProcess p = c.decode();
    // A view into the plan's retained storage, so the plan must stay alive and unchanged while it
    // is read. It is copied into a vector below to be compared.
    const std::span<const std::uint32_t> sectors =
        retained_u32_column(retained_table(p.plan.retained, "coherent_groups"), "color_sector_id");
    EXPECT_EQ(std::vector<std::uint32_t>(sectors.begin(), sectors.end()), c.sectors);
    // One amplitude per coherent group: three for the plain inputs, two for the replayed ones.
    EXPECT_EQ(p.plan.amplitude_count, c.sectors.size());
    const EagerPlanIdentity identity = replay_fixture_identity(p);
    EXPECT_EQ(identity.color_accuracy, c.accuracy);
    // The manifest and the contract loaded from it are checked separately and must agree. The four
    // checks together also show that an LC replay does not switch on the colour replay, or the
    // other way round.
    EXPECT_EQ(identity.lc_topology_replay.has_value(), c.lc_replay);
    EXPECT_EQ(identity.lc_topology_replay_contract.enabled(), c.lc_replay);
    EXPECT_EQ(identity.color_topology_replay.has_value(), c.color_replay);
    EXPECT_EQ(identity.color_topology_replay_contract.enabled(), c.color_replay);
    // Reads the replay metadata directly from the plan, which is still whole after the identity
    // has taken the physics.
    EXPECT_EQ(decode_color_replay_metadata(p.plan).has_value(), c.color_replay);
  }
}

TEST(EagerReplayFixture, LcReplayCarriesTheDocumentedGroupAndContract) {
  DecodedEagerProcess p = test::decoded_colored_phi3_lc_replay();
  const EagerPlanIdentity identity = replay_fixture_identity(p);
  LcTopologyReplayManifest expected;
  expected.enabled = true;
  expected.mode = "external-label-permutation";
  expected.contract_version = 2;
  // The sector numbers fit together: three physical sectors, of which the group covers 0 and 1 and
  // sector 2 is residual. Computing the representative 0 and the residual 2 gives the two
  // materialized sectors.
  expected.physical_sector_count = 3;
  expected.replayed_sector_count = 2;
  expected.materialized_sector_ids = {0, 2};
  expected.residual_sector_ids = {2};
  expected.groups = {replay_fixture_group()};
  // The left side is an optional, and an empty one is unequal to any manifest, so an absent replay
  // fails here without a separate check.
  EXPECT_EQ(identity.lc_topology_replay, expected);
  expect_contract(identity.lc_topology_replay_contract, replay_fixture_contract());

  // Bound to the physics, the contract fills flow 0 and flow 2 from the computed sectors as they
  // are and flow 1 from sector 0 under the exchange, each with weight 1.
  const LcTopologyReplayContract& contract = identity.lc_topology_replay_contract;
  const std::vector<CoherentAmplitudeGroup> groups = test::lane_replay_amplitude_groups(p.plan);
  // The bindings tie the contract's computed sectors to the coherent groups of the plan, and the
  // resolving step below needs them together with the permutations and entries.
  const ReplaySectorBindings bindings =
      build_topology_replay_coherent_groups(contract, *identity.resolved_physics, groups);
  const ResolvedLcTopologyReplay routes =
      resolve_lc_topology_replay(*identity.resolved_physics, contract.label_permutations, contract.entries, bindings);
  EXPECT_EQ(routes.color_count, 3u);
  // The outer index is the colour flow being filled. Each route gives the permutation, the
  // computed sector and the weight: {1, 0, 1.0} fills flow 1 from sector 0 under permutation 1.
  // Flow 2 names sector 2 by its id, not by its place 1 among the computed groups.
  EXPECT_EQ(routes.routes_by_target,
            (std::vector<std::vector<ReplayRouteEntry>>{{{0, 0, 1.0}}, {{1, 0, 1.0}}, {{0, 2, 1.0}}}));
}

TEST(EagerReplayFixture, ColorReplayCarriesTheDocumentedReplayAndBuildsItsRuntime) {
  DecodedEagerProcess p = test::decoded_colored_phi3_color_replay();
  const EagerPlanIdentity identity = replay_fixture_identity(p);
  ColorTopologyReplayManifest expected;
  expected.enabled = true;
  expected.mode = "external-label-permutation";
  // The colour replay has contract version 3 where the LC replay has 2, although the group and the
  // loaded contract are the same for both.
  expected.contract_version = 3;
  expected.color_accuracy = "nlc";
  expected.physical_sector_count = 3;
  expected.replayed_sector_count = 2;
  expected.materialized_sector_ids = {0, 2};
  expected.residual_sector_ids = {2};
  expected.groups = {replay_fixture_group()};
  EXPECT_EQ(identity.color_topology_replay, expected);
  expect_contract(identity.color_topology_replay_contract, replay_fixture_contract());

  const std::optional<EagerColorReplayMetadata> metadata = decode_color_replay_metadata(p.plan);
  ASSERT_TRUE(metadata.has_value());
  GenericColorTopologyReplayAmplitudeManifest amplitude;
  amplitude.contract_version = 1;
  amplitude.physical_group_count = 3;
  // Three physical groups are listed although the plan computes two. The order {2, 1, 3, 4} of
  // group 1 is that of group 0 with labels 1 and 2 exchanged, the very exchange used by the second
  // mapping.
  amplitude.physical_groups = {{0, {0, 0, 0, 0}, 0, {1, 2, 3, 4}, 1.0},
                               {1, {0, 0, 0, 0}, 1, {2, 1, 3, 4}, 1.0},
                               {2, {0, 0, 0, 0}, 2, {1, 3, 2, 4}, 1.0}};
  // A route gives the computed group, the physical group and a factor. {1, 2, ...} sends computed
  // group 1, which holds sector 2, to physical group 2; under the exchange, computed group 0 also
  // fills physical group 1.
  amplitude.mappings = {{{}, {{0, 0, {1.0, 0.0}}, {1, 2, {1.0, 0.0}}}}, {{{1, 2}, {2, 1}}, {{0, 1, {1.0, 0.0}}}}};
  EXPECT_EQ(metadata->first, amplitude);
  const double diagonal = 23.0 / 3.0;
  const double off_diagonal = -4.0 / 3.0;
  GenericColorContractionManifest contraction;
  contraction.supported = true;
  contraction.group_count = 3;
  contraction.includes_color_factor = true;
  // Only pairs with the first index not above the second are listed. The weight 2.0 of an
  // off-diagonal entry stands for its mirror image as well: 3 * 1 + 3 * 2 = 9, the number of
  // elements of the full 3 by 3 matrix.
  contraction.entries = {{0, 0, {diagonal, 0.0}, 1.0},     {0, 1, {off_diagonal, 0.0}, 2.0},
                         {0, 2, {off_diagonal, 0.0}, 2.0}, {1, 1, {diagonal, 0.0}, 1.0},
                         {1, 2, {off_diagonal, 0.0}, 2.0}, {2, 2, {diagonal, 0.0}, 1.0}};
  EXPECT_EQ(metadata->second, contraction);

  const std::vector<CoherentAmplitudeGroup> groups = test::lane_replay_amplitude_groups(p.plan);
  const std::optional<ColorTopologyReplayRuntime> runtime =
      build_color_topology_replay_runtime(p.plan, groups, p.plan.amplitude_count);
  // Fatal, because the runtime is dereferenced right after it; the size check on the mappings
  // below is fatal for the same reason, as they are then indexed.
  ASSERT_TRUE(runtime.has_value());
  const ColorTopologyReplayGather& gather = runtime->reducer.gather;
  EXPECT_EQ(gather.physical_group_count(), 3u);
  ASSERT_EQ(gather.mappings.size(), 2u);
  EXPECT_EQ(gather.mappings[0].label_moves, LcLabelPermutation{});
  // The runtime's routes have the factor first and the manifest's have it last; the group numbers
  // are the same, computed before physical.
  EXPECT_EQ(gather.mappings[0].routes, (std::vector<ColorReplayRoute>{{{1.0, 0.0}, 0, 0}, {{1.0, 0.0}, 1, 2}}));
  // The label moves count from 0 here, while the manifest's {1, 2}, {2, 1} count from 1.
  EXPECT_EQ(gather.mappings[1].label_moves, (LcLabelPermutation{{0, 1}, {1, 0}}));
  EXPECT_EQ(gather.mappings[1].routes, (std::vector<ColorReplayRoute>{{{1.0, 0.0}, 0, 1}}));
  EXPECT_EQ(runtime->coherent_groups, groups);
  // The runtime counts the computed amplitudes, 2, while its gather above spreads them over 3
  // physical groups.
  EXPECT_EQ(runtime->amplitude_count, 2u);
}

// Each replay plan's coherent group k is the plain plan's group of the same sector: closure k of
// the one computes what the plain plan's closure of that sector computes. The plain plan's three
// sectors compute three different things, so the comparison tells sectors apart.
TEST(EagerReplayFixture, ReplayRepresentativesAreThePlainRowsOfTheirSectors) {
  const struct {
    const char* name;
    DecodedEagerProcess (*replay)();
    DecodedEagerProcess (*plain)();
  } pairs[] = {{"lc", test::decoded_colored_phi3_lc_replay, test::decoded_colored_phi3_plain},
               {"color", test::decoded_colored_phi3_color_replay, test::decoded_colored_phi3_contracted_plain}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.name);
    // Named locals, because the text builders below hold references to the plans inside them.
    const DecodedEagerProcess replay = pair.replay();
    const DecodedEagerProcess plain = pair.plain();
    const ReplayFixtureClosureText replayed(replay.plan);
    const ReplayFixtureClosureText direct(plain.plan);
    // The plain plans hold sectors 0, 1 and 2 in that order, so the closure roots 0, 1 and 2 can
    // be read as sector numbers. A set of size 3 shows that no two texts are equal.
    const std::set<std::string> distinct = {direct.closure(0), direct.closure(1), direct.closure(2)};
    EXPECT_EQ(distinct.size(), 3u);
    const std::vector<std::uint32_t>& sectors = test::colored_phi3::kReplayComputedSectors;
    for (std::uint32_t k = 0; k < sectors.size(); ++k) {
      // k is the closure's place in the replay plan and sectors[k] its place in the plain one:
      // with sectors 0 and 2 computed, replay closure 1 is compared with plain closure 2.
      EXPECT_EQ(replayed.closure(k), direct.closure(sectors[k])) << "group " << k;
    }
  }
}

}  // namespace
}  // namespace trindle
