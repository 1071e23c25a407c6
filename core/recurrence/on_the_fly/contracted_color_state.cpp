#include "recurrence/on_the_fly/contracted_color_state.hpp"

#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"

namespace trindle {
namespace contracted_color_state_rules {

constexpr std::uint32_t kContractedStateUnsetOwner = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kContractedStateU32Limit = std::uint64_t{1} << 32;

[[noreturn]] void integrity(std::string_view message) { throw TrindleError(ErrorKind::Integrity, std::string(message)); }
[[noreturn]] void artifact(std::string_view message) { throw TrindleError(ErrorKind::Artifact, std::string(message)); }

// k! with checked multiplication.
std::uint64_t alias_multiplicity(std::uint64_t open_lines) {
  std::uint64_t product = 1;
  for (std::uint64_t k = 2; k <= open_lines; ++k) {
    if (!checked_mul(product, k, product) || product > std::numeric_limits<std::size_t>::max()) {
      artifact("on-the-fly contracted open-line alias multiplicity exceeds usize");
    }
  }
  return product;
}

// Step 6: the payload's shape against the owner basis.
void check_owner_basis(const RecurrenceColorContraction& c, std::uint32_t mode, std::uint64_t owners,
                       std::uint64_t sectors) {
  const bool kernels = c.storage == ColorContractionStorage::convolution_kernels;
  const bool agree = kernels == (symmetric_group_part(c) != nullptr);
  std::uint64_t fixed_points = 0;
  bool unset = false;
  for (std::size_t s = 0; s < c.sector_owners.size(); ++s) {
    if (c.sector_owners[s] == kContractedStateUnsetOwner) unset = true;
    if (c.sector_owners[s] == s) ++fixed_points;
  }
  if (!agree || static_cast<std::uint32_t>(c.color_accuracy) != mode || !c.includes_color_factor ||
      fixed_points != owners || c.destination_count != owners || c.group_count != owners ||
      c.sector_count != sectors || c.sector_owners.size() != sectors || unset) {
    integrity("on-the-fly contracted color payload disagrees with the compact structural owner basis");
  }
}

// Step 7: the owner ordinal of every sector (its owner's rank among the owners), each owner named
// by exactly `aliases` sectors.
std::vector<std::uint32_t> owner_ordinals(const RecurrenceColorContraction& c, std::uint64_t owners,
                                          std::uint64_t aliases) {
  const std::size_t sectors = c.sector_owners.size();
  std::vector<std::uint32_t> rank(sectors, kContractedStateUnsetOwner);
  std::uint64_t named = 0;
  for (const std::uint32_t owner : c.sector_owners) {
    if (owner >= sectors) integrity("on-the-fly contracted color owner fixed points are incomplete");
    if (rank[owner] == kContractedStateUnsetOwner) rank[owner] = static_cast<std::uint32_t>(named++);
  }
  if (named != owners) integrity("on-the-fly contracted color owner fixed points are incomplete");
  // Ranks by ascending owner sector.
  std::uint32_t next = 0;
  for (std::size_t s = 0; s < sectors; ++s) {
    if (rank[s] != kContractedStateUnsetOwner) rank[s] = next++;
  }
  std::vector<std::uint64_t> occurrences(owners, 0);
  for (const std::uint32_t owner : c.sector_owners) ++occurrences[rank[owner]];
  for (const std::uint64_t count : occurrences) {
    if (count != aliases) integrity("on-the-fly contracted owner classes disagree with whole-open-line block aliases");
  }
  std::vector<std::uint32_t> ordinal(sectors);
  for (std::size_t s = 0; s < sectors; ++s) ordinal[s] = rank[c.sector_owners[s]];
  return ordinal;
}

// Step 8: the component-zero group of every owner, each owner covered once.
std::vector<std::uint32_t> owner_groups(const RecurrenceColorContraction& c, std::span<const std::uint32_t> ordinal,
                                        std::uint64_t owners) {
  std::vector<std::uint32_t> groups(owners, kContractedStateUnsetOwner);
  for (std::uint64_t g = 0; g < c.group_count; ++g) {
    if (g >= c.group_components.size() || g >= c.group_sectors.size() || c.group_components[g] != 0) {
      integrity("on-the-fly contracted group has a nonzero component");
    }
    if (g >= kContractedStateU32Limit) artifact("on-the-fly contracted group ID exceeds u32");
    const std::uint32_t sector = c.group_sectors[g];
    if (sector >= ordinal.size() || groups[ordinal[sector]] != kContractedStateUnsetOwner) {
      integrity("on-the-fly contracted groups do not cover every structural owner once");
    }
    groups[ordinal[sector]] = static_cast<std::uint32_t>(g);
  }
  for (const std::uint32_t group : groups) {
    if (group == kContractedStateUnsetOwner) integrity("on-the-fly contracted groups do not cover every structural owner once");
  }
  return groups;
}

std::uint32_t group_destination(const RecurrenceColorContraction& c, std::uint32_t group) {
  if (group >= c.destinations.size()) integrity("on-the-fly contracted owner has no component-zero group");
  return c.destinations[group];
}

// Step 9: the symmetric-group destination projection, one destination per owner.
std::vector<std::uint32_t> symmetric_group_projection(const RecurrenceColorContraction& c,
                                                      std::span<const std::uint32_t> ordinal,
                                                      std::span<const std::uint32_t> groups) {
  const std::size_t owners = groups.size();
  std::vector<std::uint32_t> projection(owners, kContractedStateUnsetOwner);
  std::vector<bool> taken(owners, false);
  for (std::uint64_t g = 0; g < c.destinations.size(); ++g) {
    const std::uint32_t d = c.destinations[g];
    if (d >= owners) integrity("on-the-fly symmetric-group destination is outside the owner domain");
    if (taken[d]) integrity("on-the-fly symmetric-group destination projection is not one-to-one");
    taken[d] = true;
    if (g >= kContractedStateU32Limit) artifact("on-the-fly symmetric-group group ID exceeds u32");
    if (g < c.group_sectors.size() && c.group_sectors[g] < ordinal.size()) {
      projection[ordinal[c.group_sectors[g]]] = d;
    }
  }
  for (const std::uint32_t d : projection) {
    if (d == kContractedStateUnsetOwner) integrity("on-the-fly symmetric-group destination projection is incomplete");
  }
  // Local colour group l reads the owner whose destination is l: the group there must be that
  // owner's, by its authenticated sector.
  if (c.local_group_count != owners || c.ordered_groups.size() != owners) {
    integrity("on-the-fly symmetric-group projection disagrees with the authenticated owner sectors");
  }
  for (std::size_t l = 0; l < owners; ++l) {
    const std::uint32_t group = c.ordered_groups[l];
    if (group >= c.group_sectors.size() || c.group_sectors[group] >= ordinal.size() ||
        projection[ordinal[c.group_sectors[group]]] != l) {
      integrity("on-the-fly symmetric-group projection disagrees with the authenticated owner sectors");
    }
  }
  for (const std::uint32_t group : groups) {
    if (group >= c.group_components.size() || c.group_components[group] != 0) {
      integrity("on-the-fly contracted owner has no component-zero group");
    }
  }
  return projection;
}

// Step 10: the metric destination map, owner o at destination o.
std::vector<std::uint32_t> metric_destinations(const RecurrenceColorContraction& c,
                                               std::span<const std::uint32_t> groups) {
  std::vector<std::uint32_t> map;
  if (const std::string_view reason = allocation_failure([&] { map.reserve(groups.size()); }); !reason.empty()) {
    fail(ErrorKind::Artifact, "could not reserve on-the-fly contracted destination map: {}", reason);
  }
  for (std::uint64_t o = 0; o < groups.size(); ++o) {
    if (o >= kContractedStateU32Limit) artifact("on-the-fly contracted owner ordinal exceeds u32");
    if (group_destination(c, groups[o]) != o) {
      integrity("on-the-fly contracted destination order disagrees with the compact structural owner basis");
    }
    map.push_back(static_cast<std::uint32_t>(o));
  }
  for (const std::uint32_t group : groups) {
    if (group >= c.group_components.size() || c.group_components[group] != 0) {
      integrity("on-the-fly contracted owner has no component-zero group");
    }
  }
  return map;
}

}  // namespace contracted_color_state_rules

const SymmetricGroupColorReduction* symmetric_group_part(const RecurrenceColorContraction& contraction) noexcept {
  if (!contraction.runtime_factorization) return nullptr;
  return std::get_if<SymmetricGroupColorReduction>(&*contraction.runtime_factorization);
}

OnTheFlyContractedColor bind_on_the_fly_contracted_color(RecurrenceColorContraction contraction,
                                                         std::string_view color_accuracy,
                                                         const OnTheFlyProcessSeed& seed, std::uint64_t owner_count,
                                                         std::uint32_t point_tile_size) {
  using namespace contracted_color_state_rules;
  std::uint32_t mode = 0;
  if (color_accuracy == "full") {
    mode = 2;
  } else if (color_accuracy == "nlc") {
    mode = 1;
  } else {
    integrity("LC on-the-fly execution unexpectedly loaded contracted color");
  }
  if (owner_count >= kContractedStateU32Limit) artifact("on-the-fly contracted structural owner count exceeds u32");
  // Every pairing class of a seed is an open line.
  const std::uint64_t aliases = alias_multiplicity(seed.pairing_classes.size());
  std::uint64_t sectors = 0;
  if (!checked_mul(owner_count, aliases, sectors) || sectors > std::numeric_limits<std::size_t>::max()) {
    artifact("on-the-fly contracted structural sector count exceeds usize");
  }
  check_owner_basis(contraction, mode, owner_count, sectors);
  const std::vector<std::uint32_t> ordinal = owner_ordinals(contraction, owner_count, aliases);

  OnTheFlyContractedColor state;
  state.owner_groups = owner_groups(contraction, ordinal, owner_count);
  const SymmetricGroupColorReduction* reduction = symmetric_group_part(contraction);
  state.symmetric_group = reduction != nullptr;
  state.destinations = reduction != nullptr ? symmetric_group_projection(contraction, ordinal, state.owner_groups)
                                            : metric_destinations(contraction, state.owner_groups);
  state.lane_capacity =
      reduction != nullptr ? symmetric_group_lane_capacity(*reduction, point_tile_size) : point_tile_size;
  state.color_mode = mode;
  state.owner_count = owner_count;
  state.alias_multiplicity = aliases;
  state.sector_count = sectors;
  state.contraction = std::move(contraction);
  return state;
}

}  // namespace trindle
