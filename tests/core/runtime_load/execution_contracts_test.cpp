/*
 * Loads edited toy manifests into compiled execution states and checks both the derived fields and
 * the exact error text of the manifests that are refused. An edit is made first, then contracts_of
 * moves the manifest into the load, and the test reads the returned state or the outcome. The LC
 * replay test passes such states on, with fake evaluators and physics metadata, to the calculation
 * of replay bounds. The check of the colour replay proof instead runs on states filled in by hand.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/compiled/load/compiled_runtime.hpp"
#include "loading/compiled_fakes.hpp"
#include "runtime_load/runtime_load_support.hpp"
#include "runtime_load/toy_replay.hpp"

namespace trindle {
namespace {

using test::ManifestCase;

CompiledExecution contracts_of(std::unique_ptr<ExecutionManifest> m) { return load_compiled_execution_contracts(std::move(m)); }

// Calling emplace() discards any normalization block already present and starts a default one. A
// case that sets one field therefore leaves the others at their defaults, and a second call in the
// same edit would lose the first change.
GenericRuntimeNormalizationManifest& normalization(ExecutionManifest& m) {
  return m.runtime_schema.normalization.emplace();
}

TEST(ExecutionContracts, BuildsTheBaseStateFromTheManifest) {
  std::unique_ptr<ExecutionManifest> m = test::toy_recurrence_manifest();
  auto& parameters = m->runtime_schema.model_parameters;
  // The manifest lists MH with index 2, WH with 0 and MT with 2, so storage order and index order
  // differ. The load must give WH, MH, MT: sorted by index, with the two entries of index 2 kept
  // in manifest order.
  parameters[0].parameter_index = 2;
  parameters.push_back(parameters[0]);
  parameters.back().name = "WH";
  parameters.back().parameter_index = 0;
  parameters.push_back(parameters[0]);
  parameters.back().name = "MT";  // the same index as MH, after it
  // Particle 25 names a mass parameter and particle 6 does not. Both reach the mass map below, but
  // just 25 reaches the map of parameter names.
  m->runtime_schema.model.emplace().particles = {{25, 125.0, "MH"}, {6, 173.0, std::nullopt}};

  const CompiledExecution state = contracts_of(std::move(m));
  ASSERT_EQ(state.model_parameters.size(), 3u);
  EXPECT_EQ(state.model_parameters[0].name, "WH");
  EXPECT_EQ(state.model_parameters[1].name, "MH");
  EXPECT_EQ(state.model_parameters[2].name, "MT");
  EXPECT_EQ(state.model_parameter_values, (std::vector<double>{125.0, 125.0, 125.0}));
  EXPECT_EQ(state.model_parameter_names[1], (std::pair<std::string, double>{"MH", 125.0}));
  EXPECT_EQ(state.particle_masses, (std::map<std::int32_t, double>{{6, 173.0}, {25, 125.0}}));
  EXPECT_EQ(state.particle_mass_parameters, (std::map<std::int32_t, std::string>{{25, "MH"}}));
  EXPECT_EQ(state.incoming, (std::vector<std::uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(state.runtime_model_parameters.size(), 3u);
  EXPECT_EQ(state.normalization, CompiledNormalization{});
  EXPECT_EQ(state.counts, (CompiledRuntimeCounts{1, 1, 5, 4, 1, 20, 6, 27}));
  EXPECT_EQ(state.key, "hh_hh");
  EXPECT_EQ(state.external_pdg_order, (std::vector<std::int32_t>{25, 25, 25, 25}));
  EXPECT_EQ(state.sources.size(), 4u);
  EXPECT_EQ(state.momentum_slots.size(), 5u);
  EXPECT_TRUE(state.helicity_recurrence.has_value());
  EXPECT_FALSE(state.lc_topology_replay_enabled);
  EXPECT_FALSE(state.compiled_color_selector.has_value());
}

TEST(ExecutionContracts, NormalizationFactorsAreFinitePositiveAndPowersFitI32) {
  // Held in 64 bits, so that kLargest + 1 below gives 2147483648 without overflow; that is the
  // first power refused.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int32_t>::max();
  // For a refused case `normalization` stays at its default and is not compared. Zero is judged by
  // field: a zero colour factor loads and makes the overall factor 0, while a zero average factor,
  // which is a divisor, is refused.
  const struct {
    const char* name;
    std::function<void(ExecutionManifest&)> edit;
    test::Outcome expected;
    CompiledNormalization normalization;
  } cases[] = {
      {"none", [](ExecutionManifest&) {}, test::ok(), {}},
      {"factors",
       [](ExecutionManifest& m) {
         // The overall factor is global coupling times colour factor over average times identical
         // factor, 2 * 9 / (4 * 2) = 2.25. The last three of these factors are also kept beside
         // it.
         normalization(m) = {9.0, 2.0, 4.0, 2.0, 2, 0};
       },
       test::ok(), {2.0 * 9.0 / (4.0 * 2.0), 9.0, 4.0, 2.0, 2, 0}},
      {"a colour contraction that includes the colour factor",
       [](ExecutionManifest& m) {
         // Once the contraction carries the colour factor, the 9 must not be counted a second
         // time. The compiled colour factor becomes 1 and the overall factor 2 * 1 / (4 * 2) =
         // 0.25.
         normalization(m) = {9.0, 2.0, 4.0, 2.0, 0, 0};
         auto& contraction = m.runtime_schema.amplitude_stage.color_contraction.emplace();
         contraction.supported = true;
         contraction.includes_color_factor = true;
       },
       test::ok(), {0.25, 1.0, 4.0, 2.0, 0, 0}},
      {"the largest coupling powers",
       [=](ExecutionManifest& m) { normalization(m) = {1.0, 1.0, 1.0, 1.0, kLargest, kLargest}; }, test::ok(),
       {1.0, 1.0, 1.0, 1.0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}},
      {"a QCD power beyond i32", [=](ExecutionManifest& m) { normalization(m).qcd_coupling_power = kLargest + 1; },
       test::artifact("normalization coupling power 2147483648 exceeds i32"), {}},
      {"an electroweak power of 2^64 - 1",
       [](ExecutionManifest& m) { normalization(m).electroweak_coupling_power = std::numeric_limits<std::uint64_t>::max(); },
       test::artifact("normalization coupling power 18446744073709551615 exceeds i32"), {}},
      {"a zero average factor", [](ExecutionManifest& m) { normalization(m).average_factor = 0.0; },
       test::artifact("generic runtime normalization is inconsistent"), {}},
      {"a negative identical factor", [](ExecutionManifest& m) { normalization(m).identical_factor = -2.0; },
       test::artifact("generic runtime normalization is inconsistent"), {}},
      {"an infinite average factor", [](ExecutionManifest& m) { normalization(m).average_factor = INFINITY; },
       test::artifact("generic runtime normalization is inconsistent"), {}},
      {"a NaN colour factor", [](ExecutionManifest& m) { normalization(m).color_factor = NAN; },
       test::artifact("generic runtime normalization is inconsistent"), {}},
      {"an infinite global factor", [](ExecutionManifest& m) { normalization(m).global_coupling_factor = -INFINITY; },
       test::artifact("generic runtime normalization is inconsistent"), {}},
      {"a zero colour factor", [](ExecutionManifest& m) { normalization(m).color_factor = 0.0; }, test::ok(),
       {0.0, 0.0, 1.0, 1.0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
    c.edit(*m);
    // Stays empty when the load fails, which keeps the comparison below from reading a state that
    // was not built.
    std::optional<CompiledExecution> state;
    EXPECT_EQ(test::outcome_of([&] { state = contracts_of(std::move(m)); }), c.expected) << c.name;
    if (state) {
      EXPECT_EQ(state->normalization, c.normalization) << c.name;
    }
  }
}

TEST(ExecutionContracts, LcAndContractedColourReplayExcludeEachOther) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  m->color_accuracy = "nlc";
  m->compiled.lc_topology_replay = test::two_sector_group();
  m->compiled.color_topology_replay = test::two_sector_color_replay();
  EXPECT_EQ(test::outcome_of([&] { contracts_of(std::move(m)); }),
            test::artifact("an artifact cannot enable LC and contracted-color topology replay together"));

  // The same LC group without the contracted-colour replay, in a manifest left at the toy's own
  // colour accuracy, loads and turns the replay on.
  std::unique_ptr<ExecutionManifest> lc_only = test::toy_manifest();
  lc_only->compiled.lc_topology_replay = test::two_sector_group();
  const CompiledExecution state = contracts_of(std::move(lc_only));
  EXPECT_TRUE(state.lc_topology_replay_enabled);
  EXPECT_EQ(state.lc_topology_replay.materialized_sector_ids, (SectorIdSet{0, 2}));
}

TEST(ExecutionContracts, LcReplayBoundsComeFromItsSelection) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  m->compiled.lc_topology_replay = test::toy_replay_manifest();
  const CompiledExecution enabled = contracts_of(std::move(m));
  // Both states get the same evaluators and physics. The one without a replay must still return
  // default bounds, so these inputs alone must not produce any.
  const CompiledExecution disabled = contracts_of(test::toy_manifest());
  const auto physics = build_resolved_physics_metadata(test::toy_replay_physics());
  test::FakeAmplitudeEvaluators evaluators;
  evaluators.groups = test::toy_replay_coherent_groups();
  // Source groups: mapping 1 on (h0, f1234), mapping 0 on (h0, f1234) and (h0, f1324); the
  // selection of everything holds 1 x 3 components.
  EXPECT_EQ(compute_lc_topology_replay_bounds(enabled, evaluators, *physics), (CompiledReplayBounds{2, 3}));
  EXPECT_EQ(compute_lc_topology_replay_bounds(disabled, evaluators, *physics), CompiledReplayBounds{});

  // The builders' errors pass on: over the toy's single colour singlet, sectors 0 and 2 both claim it.
  test::FakeAmplitudeEvaluators singlet;
  singlet.groups = {test::toy_coherent_group(0, {0, 2})};
  EXPECT_EQ(test::outcome_of([&] { compute_lc_topology_replay_bounds(enabled, singlet, *test::toy_resolved_physics()); }),
            test::artifact("LC topology replay physical sectors 0 and 2 overlap color singlet"));
}

// Proof and evaluators have to agree. Without a proof the evaluators may not have a colour replay;
// with one they must exist, have a gather, and list the proven permutations. An equal number of
// permutations is not enough: a gather that exchanges labels 0 and 2 fails against a proof that
// exchanges 0 and 1.
TEST(ExecutionContracts, TheColourReplayProofMatchesTheAmplitudeGather) {
  const LcLabelPermutation swap = {{0, 1}, {1, 0}};
  const struct {
    const char* name;
    bool enabled;
    bool evaluators;
    std::optional<std::vector<LcLabelPermutation>> gather;
    bool color_replay;
    test::Outcome expected;
  } cases[] = {
      {"no replay, no evaluators", false, false, std::nullopt, false, test::ok()},
      {"no replay, evaluators without colour replay", false, true, std::nullopt, false, test::ok()},
      {"a colour replay without its proof", false, true, std::nullopt, true,
       test::artifact("amplitude color replay is present without its proof certificate")},
      {"a replay without evaluators", true, false, std::nullopt, false,
       test::artifact("color topology replay proof has no executable amplitude stage")},
      {"a replay without gather", true, true, std::nullopt, false,
       test::artifact("color topology replay proof has no amplitude-level gather")},
      {"a replay of another gather", true, true, std::vector<LcLabelPermutation>{{}, {{0, 2}, {2, 0}}}, false,
       test::artifact("color topology replay proof and amplitude gather mappings disagree")},
      {"a replay of its gather", true, true, std::vector<LcLabelPermutation>{{}, swap}, false, test::ok()},
  };
  for (const auto& c : cases) {
    CompiledExecution state;
    state.color_topology_replay_enabled = c.enabled;
    // Set in each case, also where the replay is off. The first case passes with permutations
    // present, so the enabled flag decides whether there is a proof to check.
    state.color_topology_replay.label_permutations = {{}, swap};
    if (c.evaluators) {
      auto evaluators = std::make_unique<test::FakeAmplitudeEvaluators>();
      evaluators->gather = c.gather;
      evaluators->color_replay = c.color_replay;
      state.amplitude_evaluators = std::move(evaluators);
    }
    EXPECT_EQ(test::outcome_of([&] { check_color_topology_replay_proof(state); }), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace trindle
