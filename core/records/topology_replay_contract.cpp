/*
 * Turns replay records read from JSON into a LcTopologyReplayContract and throws when a rule of
 * the contract is broken. The leading-colour loader checks the groups one by one, gathers their
 * sectors into sets that must stay disjoint, adds the residual sectors and files an entry for each
 * sector under its label permutation. The colour loader checks its own binding, rewrites its
 * record as a version 2 leading-colour one and hands it on. No state is kept between calls; an
 * absent record, or a disabled one that passes its checks, yields an empty contract.
 */
#include "records/topology_replay_contract.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/topology_replay.hpp"

namespace trindle {
namespace {

[[noreturn]] void refuse_replay(std::string_view message) { throw TrindleError::invalid_argument(std::string(message)); }

// The signed factor of a sector permutation, as it is stored.
std::array<double, 2> signed_factor(const LcTopologyReplaySectorPermutationManifest& permutation, std::uint32_t version) {
  // The caller has already limited the sign to -1 or 1 and the weight to positive finite values,
  // so the product is exact: weight 0.5 with sign -1 gives -0.5.
  const double product = permutation.weight * static_cast<double>(permutation.sign);
  if (!permutation.factor) {
    if (version == 2) refuse_replay("LC topology replay contract v2 permutation is missing its signed factor");
    return {product, 0.0};
  }
  const std::vector<double>& factor = *permutation.factor;
  if (factor.size() != 2) refuse_replay("LC topology replay signed factor must contain real and imaginary components");
  // Comparing bits refuses a factor that is merely close to the product. For a product of -0.5,
  // the pair (-0.5, 0.0) passes and (-0.5, 1e-9) does not.
  const bool matches = std::isfinite(factor[0]) && factor[1] == 0.0 &&
                       std::bit_cast<std::uint64_t>(factor[0]) == std::bit_cast<std::uint64_t>(product);
  if (!matches) refuse_replay("LC topology replay signed factor does not match its weight and sign");
  return {factor[0], factor[1]};
}

// The checked pairs of a label permutation, identity pairs left out, sorted.
LcLabelPermutation label_permutation_of(const LcTopologyReplaySectorPermutationManifest& permutation) {
  std::set<std::uint64_t> representatives;
  std::set<std::uint64_t> sectors;
  LcLabelPermutation kept;
  for (const LcTopologyReplayLabelPermutationManifest& pair : permutation.label_permutation) {
    if (pair.representative_label < 1 || pair.sector_label < 1) {
      refuse_replay("LC topology replay label permutations must use one-based labels");
    }
    if (!representatives.insert(pair.representative_label).second || !sectors.insert(pair.sector_label).second) {
      refuse_replay("LC topology replay label permutation is not one-to-one");
    }
    // Identity pairs count towards both sets but are not kept. The pairs 1 to 2, 2 to 1 and 3 to 3
    // leave the zero-based (0, 1) and (1, 0); identities alone leave an empty list.
    if (pair.representative_label != pair.sector_label) {
      kept.emplace_back(pair.representative_label - 1, pair.sector_label - 1);
    }
  }
  // One-to-one pairs can still lead outside their own labels: 1 to 2 alone has representatives {1}
  // and sectors {2}.
  if (representatives != sectors) refuse_replay("LC topology replay label permutation is not a permutation of its support");
  // The sorted list serves as a map key, so the same permutation written in another pair order
  // must compare equal.
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace

// An empty list gives an empty set, and the caller decides whether that is acceptable. Refusing
// negative ids here is what later allows a cast to unsigned.
SectorIdSet collect_sector_id_set(std::span<const std::int64_t> ids, std::string_view label) {
  SectorIdSet set;
  for (const std::int64_t id : ids) {
    if (id < 0 || !set.insert(id).second) fail(ErrorKind::InvalidArgument, "{} contain duplicates or negative ids", label);
  }
  return set;
}

void check_lc_topology_replay_proof(const std::optional<LcTopologyReplayProofManifest>& proof) {
  if (!proof) refuse_replay("LC topology replay contract v2 group is missing proof metadata");
  // Presence is tested ahead of each dereference. The digest must have 64 lowercase hexadecimal
  // digits, the length of a SHA-256 value of 32 bytes.
  const bool proven = proof->status == "proven" && proof->algorithm && !proof->algorithm->empty() && proof->digest &&
                      is_lower_hex(*proof->digest, 64);
  if (!proven) refuse_replay("LC topology replay contract v2 requires a proven algorithm and lowercase SHA-256 digest");
}

LcTopologyReplayContract load_lc_topology_replay_contract(const std::optional<LcTopologyReplayManifest>& manifest) {
  if (!manifest) return {};
  const std::uint32_t version = manifest->contract_version.value_or(1);
  // This comes before the look at `enabled`, so a disabled record with an unknown version is
  // refused as well.
  if (version != 1 && version != 2) {
    fail(ErrorKind::Compatibility, "unsupported LC topology replay contract version {}", version);
  }
  if (!manifest->enabled) {
    const bool covers = !manifest->groups.empty() || manifest->replayed_sector_count != 0 ||
                        !manifest->materialized_sector_ids.empty() || !manifest->residual_sector_ids.empty();
    // In version 1 a disabled record may still list groups or sectors; they are ignored.
    if (version == 2 && covers) refuse_replay("disabled LC topology replay contract v2 contains active coverage");
    return {};
  }
  if (manifest->mode != "external-label-permutation") {
    fail(ErrorKind::InvalidArgument, "unsupported LC topology replay mode {}", trindle::quoted(manifest->mode));
  }

  SectorIdSet materialized;
  SectorIdSet coverage;
  // Groups share this map, so sectors of different groups that need the same label permutation end
  // up in one list.
  std::map<LcLabelPermutation, std::vector<LcTopologyReplayEntry>> mappings;
  for (const LcTopologyReplayGroupManifest& group : manifest->groups) {
    if (group.materialized_sector_id != group.representative_sector_id) {
      refuse_replay("LC topology replay currently requires the materialized sector to be the representative sector");
    }
    if (group.sector_permutations.empty()) refuse_replay("enabled LC topology replay group contains no sector permutations");
    if (version == 2) check_lc_topology_replay_proof(group.proof);
    SectorIdSet active;
    // Version 1 may leave the active list out, and it is then derived from the permutations. In
    // version 2 an empty list stays empty and fails the representative check below.
    if (version == 1 && group.active_sector_ids.empty()) {
      std::vector<std::int64_t> permuted;
      permuted.reserve(group.sector_permutations.size());
      for (const auto& permutation : group.sector_permutations) permuted.push_back(permutation.sector_id);
      active = collect_sector_id_set(permuted, "LC topology replay active sector ids");
    } else {
      active = collect_sector_id_set(group.active_sector_ids, "LC topology replay active sector ids");
    }
    if (!active.contains(group.representative_sector_id)) {
      refuse_replay("LC topology replay active sector ids do not include the representative sector");
    }
    if (!materialized.insert(group.materialized_sector_id).second) {
      refuse_replay("LC topology replay groups reuse a materialized representative sector");
    }
    // Keeping the groups disjoint lets the size of `coverage` stand for the number of replayed
    // sectors, and gives a sector no more than one entry.
    for (const std::int64_t sector : active) {
      if (!coverage.insert(sector).second) refuse_replay("LC topology replay groups overlap in physical sector coverage");
    }
    SectorIdSet seen;
    for (const LcTopologyReplaySectorPermutationManifest& permutation : group.sector_permutations) {
      if (!active.contains(permutation.sector_id)) {
        refuse_replay("LC topology replay sector permutation is not listed in active sector ids");
      }
      if (!seen.insert(permutation.sector_id).second) {
        refuse_replay("LC topology replay sector permutations contain duplicate sector ids");
      }
      // The weight and sign checks must stay ahead of signed_factor, which relies on both.
      if (!std::isfinite(permutation.weight) || !(permutation.weight > 0.0)) {
        refuse_replay("LC topology replay sector permutation weights must be positive finite numbers");
      }
      if (permutation.sign != 1 && permutation.sign != -1) refuse_replay("LC topology replay permutation signs must be -1 or 1");
      const std::array<double, 2> factor = signed_factor(permutation, version);
      mappings[label_permutation_of(permutation)].push_back(
          {factor, permutation.sector_id, group.materialized_sector_id, permutation.weight, permutation.sign, false});
    }
    // `seen` holds only active sectors by now, so a difference means that an active sector has no
    // permutation.
    if (seen != active) refuse_replay("LC topology replay sector permutations do not exactly cover the active sectors");
  }
  // Representatives count as replayed too: groups covering {0, 1, 2} and {3, 4} need a declared
  // count of 5.
  if (coverage.size() != manifest->replayed_sector_count) {
    fail(ErrorKind::InvalidArgument, "LC topology replay declares {} sectors but contains {} permutations",
         manifest->replayed_sector_count, coverage.size());
  }
  const SectorIdSet residual = collect_sector_id_set(manifest->residual_sector_ids, "LC topology replay residual sector ids");
  for (const std::int64_t sector : residual) {
    if (coverage.contains(sector)) refuse_replay("LC topology replay residual sectors overlap replayed sectors");
  }
  for (const std::int64_t sector : residual) {
    // A residual sector stands for itself: identity permutation, factor 1, and its own id as the
    // materialized one. The empty key is shared with replayed sectors whose permutation is the
    // identity, and the closing true tells the two kinds apart.
    mappings[LcLabelPermutation{}].push_back({{1.0, 0.0}, sector, sector, 1.0, 1, true});
  }

  LcTopologyReplayContract contract;
  contract.materialized_sector_ids = materialized;
  // Representatives lie in `coverage`, which residuals may not touch, so this union merges no ids.
  contract.materialized_sector_ids.insert(residual.begin(), residual.end());
  if (version == 2) {
    const SectorIdSet declared =
        collect_sector_id_set(manifest->materialized_sector_ids, "LC topology replay materialized sector ids");
    if (declared != contract.materialized_sector_ids) {
      refuse_replay("LC topology replay materialized coverage does not match groups and residuals");
    }
    if (!manifest->physical_sector_count) refuse_replay("LC topology replay contract v2 is missing physical_sector_count");
    // Disjoint sets of non-negative ids: together exactly 0 .. count - 1 when they hold count ids
    // and none reaches count.
    const std::uint64_t count = *manifest->physical_sector_count;
    // The last element of the ordered set is its greatest. With count 4, {0, 1, 2} and {3} pass;
    // {0, 1, 4} and {3} also hold four ids but fail because 4 is not below 4.
    auto below_count = [&](const SectorIdSet& set) {
      return set.empty() || static_cast<std::uint64_t>(*set.rbegin()) < count;
    };
    if (coverage.size() + residual.size() != count || !below_count(coverage) || !below_count(residual)) {
      refuse_replay("LC topology replay contract v2 does not cover every physical sector exactly once");
    }
  } else if (!manifest->materialized_sector_ids.empty() || !manifest->residual_sector_ids.empty() ||
             manifest->physical_sector_count) {
    refuse_replay("legacy LC topology replay contract contains contract-v2 coverage fields");
  }

  contract.label_permutations.reserve(mappings.size());
  contract.entries.reserve(mappings.size());
  // Both vectors grow together, so entries[i] belongs to label_permutations[i]. The map orders the
  // permutations and the sort orders sectors, which makes the result independent of the order of
  // groups in the manifest.
  for (auto& [permutation, entries] : mappings) {
    std::stable_sort(entries.begin(), entries.end(), [](const LcTopologyReplayEntry& a, const LcTopologyReplayEntry& b) {
      return a.sector_id < b.sector_id;
    });
    contract.label_permutations.push_back(permutation);
    contract.entries.push_back(std::move(entries));
  }
  return contract;
}

LcTopologyReplayContract load_color_topology_replay_contract(const std::optional<ColorTopologyReplayManifest>& manifest,
                                                             std::string_view color_accuracy) {
  if (!manifest) return {};
  if (!manifest->enabled) {
    const bool covers = !manifest->groups.empty() || manifest->replayed_sector_count != 0 ||
                        !manifest->materialized_sector_ids.empty() || !manifest->residual_sector_ids.empty();
    // Unlike version 1 above, a disabled colour contract must be empty whatever its version.
    if (covers) throw TrindleError::artifact("disabled color topology replay contains active coverage");
    return {};
  }
  // An absent version compares unequal to 3 and is refused like a wrong one.
  const bool bound = (color_accuracy == "nlc" || color_accuracy == "full") && manifest->color_accuracy == color_accuracy &&
                     manifest->mode == "external-label-permutation" && manifest->contract_version == 3u;
  if (!bound) throw TrindleError::artifact("color topology replay is not bound to the NLC/full artifact accuracy");
  std::optional<LcTopologyReplayManifest> lc(std::in_place);
  lc->enabled = true;
  // The shared loader knows versions 1 and 2 only, so 3 cannot be passed on. Version 2 brings in
  // the proof, signed-factor and full-coverage checks; the accuracy has been checked above and has
  // no place in this record.
  lc->contract_version = 2;
  lc->mode = manifest->mode;
  lc->physical_sector_count = manifest->physical_sector_count;
  lc->replayed_sector_count = manifest->replayed_sector_count;
  lc->materialized_sector_ids = manifest->materialized_sector_ids;
  lc->residual_sector_ids = manifest->residual_sector_ids;
  lc->groups = manifest->groups;
  return load_lc_topology_replay_contract(lc);
}

}  // namespace trindle
