/*
 * Checks how the topology replay loaders turn a manifest into a contract and which manifests they
 * refuse. The cases build mainly on two_sector_group(), a valid version 2 manifest, change a
 * little of it, and compare either the regrouped contract or the outcome of loading. Since the
 * starting point is valid, the expected message identifies the rule that the change breaks. The
 * last test copies the same data into a colour manifest, where the contract version and the
 * accuracy of the artifact come into play as well.
 */
#include "records/topology_replay_contract.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "records/topology_replay.hpp"
#include "support/outcome.hpp"
#include "validation/validation_support.hpp"

namespace trindle {
namespace {

using test::replay_permutation;
using test::two_sector_group;

// Drops the loaded contract and keeps just how loading ended, so that success and each refusal can
// be compared as values.
test::Outcome load_outcome(const LcTopologyReplayManifest& m) {
  return test::outcome_of([&] { load_lc_topology_replay_contract(m); });
}

// The entry of sector 1, which swaps labels 1 and 2 with weight 0.5. It is a reference into m, so
// edits through it change the manifest; m must still have its first group with two permutations.
LcTopologyReplaySectorPermutationManifest& swap_of(LcTopologyReplayManifest& m) {
  return m.groups[0].sector_permutations[1];
}

TEST(TopologyReplayContract, RegroupsAValidContract) {
  const LcTopologyReplayContract contract = load_lc_topology_replay_contract(two_sector_group());
  ASSERT_EQ(contract.label_permutations.size(), 2u);
  // Sector 0 lists no label pairs, which gives the empty mapping, the identity. The one-based
  // pairs (1,2) and (2,1) of sector 1 become the zero-based mapping 0 to 1 and 1 to 0.
  EXPECT_EQ(contract.label_permutations[0], LcLabelPermutation{});
  EXPECT_EQ(contract.label_permutations[1], (LcLabelPermutation{{0, 1}, {1, 0}}));
  ASSERT_EQ(contract.entries[0].size(), 2u);  // sector 0 and the residual sector 2, by sector
  // Entries are grouped under the index of their label permutation. The two integers after the
  // factor are the sector and the sector that stands for it: sector 1 is covered by 0, while the
  // residual sector 2 stands for itself under the identity and has the flag set.
  EXPECT_EQ(contract.entries[0][0], (LcTopologyReplayEntry{{1.0, 0.0}, 0, 0, 1.0, 1, false}));
  EXPECT_EQ(contract.entries[0][1], (LcTopologyReplayEntry{{1.0, 0.0}, 2, 2, 1.0, 1, true}));
  EXPECT_EQ(contract.entries[1], (std::vector<LcTopologyReplayEntry>{{{0.5, 0.0}, 1, 0, 0.5, 1, false}}));
  EXPECT_EQ(contract.materialized_sector_ids, (SectorIdSet{0, 2}));

  // Both an absent manifest and a disabled version 1 manifest load as a disabled contract. The
  // latter still carries its groups and coverage lists, which version 1 tolerates when disabled.
  EXPECT_FALSE(load_lc_topology_replay_contract(std::nullopt).enabled());
  LcTopologyReplayManifest legacy_disabled = two_sector_group();
  legacy_disabled.enabled = false;
  legacy_disabled.contract_version = 1;
  EXPECT_FALSE(load_lc_topology_replay_contract(legacy_disabled).enabled());
}

TEST(TopologyReplayContract, ReadsLabelPairs) {
  // The pairs may come in either order, and fixed points drop out, so (1,1) and (2,2) give the
  // empty mapping. The pair (1,2) alone maps the support {1} onto {2}, and (1,2) with (1,3) uses
  // label 1 twice on the same side.
  const struct {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> labels;
    std::optional<LcLabelPermutation> mapping;  // none: refused with `message`
    std::string message;
  } cases[] = {
      {{{1, 2}, {2, 1}}, LcLabelPermutation{{0, 1}, {1, 0}}, ""},
      {{{2, 1}, {1, 2}}, LcLabelPermutation{{0, 1}, {1, 0}}, ""},
      {{{1, 1}, {2, 2}}, LcLabelPermutation{}, ""},
      {{{1, 2}}, std::nullopt, "LC topology replay label permutation is not a permutation of its support"},
      {{{1, 2}, {1, 3}}, std::nullopt, "LC topology replay label permutation is not one-to-one"},
      {{{0, 1}}, std::nullopt, "LC topology replay label permutations must use one-based labels"},
  };
  for (const auto& c : cases) {
    LcTopologyReplayManifest m = two_sector_group();
    swap_of(m).label_permutation.clear();
    for (const auto& [r, s] : c.labels) swap_of(m).label_permutation.push_back({r, s});
    if (!c.mapping) {
      EXPECT_EQ(load_outcome(m), test::invalid_argument(c.message));
      continue;
    }
    const LcTopologyReplayContract contract = load_lc_topology_replay_contract(m);
    // Searches instead of indexing, so the check does not depend on where the mapping is stored.
    // For the identity pairs it is the same empty mapping that sector 0 gives.
    EXPECT_NE(std::find(contract.label_permutations.begin(), contract.label_permutations.end(), *c.mapping),
              contract.label_permutations.end());
  }
}

TEST(TopologyReplayContract, RefusesIncompleteOrInconsistentReplays) {
  using Edit = std::function<void(LcTopologyReplayManifest&)>;
  // Equals the default weight of the swap entry, so factors built from it differ from a valid one
  // just where the case intends. A const double needs a capture to be read in a lambda, hence the
  // [&] below.
  const double weight = 0.5;
  const struct {
    const char* name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"a subnormal weight",
       [](LcTopologyReplayManifest& m) {
         // Rebuilding the whole entry keeps the factor equal to weight times sign. 5e-324 is the
         // smallest positive double, so it still counts as positive and finite.
         swap_of(m) = replay_permutation(1, {{1, 2}, {2, 1}}, 5e-324);
       },
       test::ok()},
      {"a factor of negative zero imaginary part",
       [&](LcTopologyReplayManifest& m) { swap_of(m).factor = std::vector<double>{weight, -0.0}; }, test::ok()},
      {"a factor of three components",
       [&](LcTopologyReplayManifest& m) { swap_of(m).factor = std::vector<double>{weight, 0.0, 0.0}; },
       test::invalid_argument("LC topology replay signed factor must contain real and imaginary components")},
      {"a factor off in its last bit",
       [&](LcTopologyReplayManifest& m) {
         // The next double above 0.5 is 0.5 + 2^-53, so the factor must match exactly, with no
         // tolerance. Negative zero passes above because it compares equal to zero.
         swap_of(m).factor = std::vector<double>{std::nextafter(weight, 1.0), 0.0};
       },
       test::invalid_argument("LC topology replay signed factor does not match its weight and sign")},
      {"no factor in version 2", [](LcTopologyReplayManifest& m) { swap_of(m).factor.reset(); },
       test::invalid_argument("LC topology replay contract v2 permutation is missing its signed factor")},
      {"a zero weight", [](LcTopologyReplayManifest& m) { swap_of(m) = replay_permutation(1, {{1, 2}, {2, 1}}, 0.0); },
       test::invalid_argument("LC topology replay sector permutation weights must be positive finite numbers")},
      {"a NaN weight", [](LcTopologyReplayManifest& m) { swap_of(m).weight = std::nan(""); },
       test::invalid_argument("LC topology replay sector permutation weights must be positive finite numbers")},
      {"sign 2", [](LcTopologyReplayManifest& m) { swap_of(m).sign = 2; },
       test::invalid_argument("LC topology replay permutation signs must be -1 or 1")},
      {"version 3", [](LcTopologyReplayManifest& m) { m.contract_version = 3; },
       test::compatibility("unsupported LC topology replay contract version 3")},
      {"version 0, disabled",
       [](LcTopologyReplayManifest& m) {
         // Being disabled does not excuse an unknown version: the version is refused here although
         // a disabled version 1 manifest loads.
         m.contract_version = 0;
         m.enabled = false;
       },
       test::compatibility("unsupported LC topology replay contract version 0")},
      {"disabled in version 2 with a replayed count",
       [](LcTopologyReplayManifest& m) {
         // Starts from an empty manifest, so that the replayed count is the only coverage set on
         // it.
         m = LcTopologyReplayManifest{};
         m.contract_version = 2;
         m.replayed_sector_count = 1;
       },
       test::invalid_argument("disabled LC topology replay contract v2 contains active coverage")},
      {"another mode", [](LcTopologyReplayManifest& m) { m.mode = "sector-copy"; },
       test::invalid_argument("unsupported LC topology replay mode \"sector-copy\"")},
      {"a group without its proof", [](LcTopologyReplayManifest& m) { m.groups[0].proof.reset(); },
       test::invalid_argument("LC topology replay contract v2 group is missing proof metadata")},
      {"a digest in capitals",
       [](LcTopologyReplayManifest& m) { m.groups[0].proof->digest = std::string(64, 'A'); },
       test::invalid_argument("LC topology replay contract v2 requires a proven algorithm and lowercase SHA-256 digest")},
      {"a residual sector also replayed", [](LcTopologyReplayManifest& m) { m.residual_sector_ids = {1}; },
       test::invalid_argument("LC topology replay residual sectors overlap replayed sectors")},
      {"residual sector 3 of sectors 0 to 2",
       [](LcTopologyReplayManifest& m) {
         // Both lists change together to keep the materialized sectors consistent with the group
         // and the residual. What remains wrong is the coverage: sectors 0, 1 and 3 instead of 0,
         // 1 and 2.
         m.residual_sector_ids = {3};
         m.materialized_sector_ids = {0, 3};
       },
       test::invalid_argument("LC topology replay contract v2 does not cover every physical sector exactly once")},
      {"a materialized list without the residual", [](LcTopologyReplayManifest& m) { m.materialized_sector_ids = {0}; },
       test::invalid_argument("LC topology replay materialized coverage does not match groups and residuals")},
      {"a replayed count of three", [](LcTopologyReplayManifest& m) { m.replayed_sector_count = 3; },
       test::invalid_argument("LC topology replay declares 3 sectors but contains 2 permutations")},
      {"legacy permutations of one sector twice",
       [](LcTopologyReplayManifest& m) {
         // With no active list, the ids are taken from the permutations, here 0 and 0. The version
         // 2 coverage fields stay set, so the expected message also fixes that duplicates are
         // reported before those fields.
         m.contract_version = 1;
         m.groups[0].active_sector_ids.clear();
         m.groups[0].sector_permutations[1].sector_id = 0;
       },
       test::invalid_argument("LC topology replay active sector ids contain duplicates or negative ids")},
      {"a legacy residual list",
       [](LcTopologyReplayManifest& m) {
         // Clears the other version 2 coverage fields, leaving the residual list as the one that
         // triggers the refusal.
         m.contract_version = 1;
         m.materialized_sector_ids.clear();
         m.physical_sector_count.reset();
       },
       test::invalid_argument("legacy LC topology replay contract contains contract-v2 coverage fields")},
  };
  for (const auto& c : cases) {
    // A fresh manifest for each case keeps one edit from leaking into the next.
    LcTopologyReplayManifest m = two_sector_group();
    c.edit(m);
    EXPECT_EQ(load_outcome(m), c.expected) << c.name;
  }
}

TEST(TopologyReplayContract, BindsColourReplaysToContractedAccuracy) {
  // Copies the LC replay field by field, so the groups and coverage are valid and a refusal
  // depends on the version and accuracy passed in.
  auto colour = [](std::uint32_t version, std::string accuracy) {
    const LcTopologyReplayManifest lc = two_sector_group();
    ColorTopologyReplayManifest m;
    m.enabled = true;
    m.mode = lc.mode;
    m.contract_version = version;
    m.color_accuracy = std::move(accuracy);
    m.physical_sector_count = lc.physical_sector_count;
    m.replayed_sector_count = lc.replayed_sector_count;
    m.materialized_sector_ids = lc.materialized_sector_ids;
    m.residual_sector_ids = lc.residual_sector_ids;
    m.groups = lc.groups;
    return m;
  };
  // Version 3 and an accuracy of "nlc" or "full" are both needed: "lc" is refused even though
  // manifest and artifact agree on it, and version 2 is refused even with "nlc".
  const test::Outcome unbound = test::artifact("color topology replay is not bound to the NLC/full artifact accuracy");
  EXPECT_EQ(load_color_topology_replay_contract(colour(3, "full"), "full").materialized_sector_ids, (SectorIdSet{0, 2}));
  EXPECT_EQ(test::outcome_of([&] { load_color_topology_replay_contract(colour(3, "lc"), "lc"); }), unbound);
  EXPECT_EQ(test::outcome_of([&] { load_color_topology_replay_contract(colour(2, "nlc"), "nlc"); }), unbound);
  // The groups of a colour replay go through the LC group checks, so the message speaks of
  // contract v2 although the colour manifest has version 3.
  ColorTopologyReplayManifest unproven = colour(3, "nlc");
  unproven.groups[0].proof.reset();
  EXPECT_EQ(test::outcome_of([&] { load_color_topology_replay_contract(unproven, "nlc"); }),
            test::invalid_argument("LC topology replay contract v2 group is missing proof metadata"));
  // Only the flag is switched off while the coverage stays. This is reported as an artifact error,
  // unlike the invalid argument that a disabled LC replay with coverage gives.
  ColorTopologyReplayManifest disabled = colour(3, "nlc");
  disabled.enabled = false;
  EXPECT_EQ(test::outcome_of([&] { load_color_topology_replay_contract(disabled, "nlc"); }),
            test::artifact("disabled color topology replay contains active coverage"));
}

}  // namespace
}  // namespace trindle
