/*
 * Checks that a companion plan's amplitude destinations and a primary colour contraction describe
 * the same local colour groups, and builds the tables that link them. The contraction, or its
 * stored summary, is first reduced to a small shape. The destinations are tested against that
 * shape, which yields a table from dense sector to destination ID. With the full contraction, its
 * ordered groups are then walked block by block to fill the view; with the summary alone, the work
 * stops after the shape test and no view results. The functions keep no state, and the code after
 * each check relies on `fail` not returning.
 */
#include "engine/recurrence/lane/primary_color_view.hpp"

#include <limits>

#include "common/error.hpp"

namespace trindle {
namespace {

// Doubles as the mark for an unfilled slot in both tables, so a companion destination whose ID is
// all ones would count as uncovered.
constexpr std::uint32_t kPrimaryViewNone = std::numeric_limits<std::uint32_t>::max();

void fail_mixed_primary_block() {
  fail(ErrorKind::Integrity, "primary local color block mixes components or non-owner sectors");
}

}  // namespace

// A sector is a canonical owner when its entry names itself: sector_owners {0, 0, 2} gives two
// owners, sectors 0 and 2.
PrimaryLocalColorShape primary_local_color_shape(const RecurrenceColorContraction& contraction) {
  const bool expanded = contraction.storage == ColorContractionStorage::expanded;
  std::uint64_t owners = 0;
  for (std::size_t s = 0; s < contraction.sector_owners.size(); ++s) {
    if (contraction.sector_owners[s] == s) ++owners;
  }
  // Expanded storage takes the plain group count as its local count; this fits because the domain
  // check accepts expanded storage only with one component.
  return {expanded, contraction.component_count, expanded ? contraction.group_count : contraction.local_group_count,
          owners};
}

// Derives the local count by division: 12 groups over 3 components give 4 locals. Zero components
// give zero locals instead of a division by zero, and the domain check then rejects that shape.
PrimaryLocalColorShape primary_local_color_shape(const RecurrenceColorContractionReference& reference) {
  const std::uint64_t components = reference.component_count;
  return {reference.storage == "expanded", components, components == 0 ? 0 : reference.group_count / components,
          reference.active_sector_count};
}

// Shows that the destinations fill the sectors 0 to n-1 exactly once each: there are n of them,
// each sector is below n, and none repeats. Sectors {2, 0, 1} with IDs {7, 8, 9} return {8, 9, 7}.
std::vector<std::uint32_t> check_companion_color_domain(
    std::span<const DirectAmplitudeDestination> companion_destinations, const PrimaryLocalColorShape& shape) {
  if (shape.expanded && shape.components != 1) {
    fail(ErrorKind::Compatibility, "expanded persisted helicity color view must contain exactly one component");
  }
  const std::uint64_t n = companion_destinations.size();
  if (shape.components == 0 || shape.locals == 0 || n == 0 || shape.locals != n) {
    fail(ErrorKind::Integrity, "persisted selector physical destinations disagree with the primary local color domain");
  }
  if (shape.owners != n) fail(ErrorKind::Integrity, "primary local color groups do not match its canonical active owners");
  // The subtraction cannot wrap because n == 0 was rejected above. The bound lets the view store a
  // local group index in 32 bits.
  if (n - 1 > std::numeric_limits<std::uint32_t>::max()) fail(ErrorKind::Artifact, "primary color owner rank exceeds u32");

  std::vector<std::uint32_t> auxiliary(n, kPrimaryViewNone);
  for (const DirectAmplitudeDestination& destination : companion_destinations) {
    if (destination.helicity != kDirectRowAbsent) {
      fail(ErrorKind::Integrity, "persisted selector auxiliary destination fixes a numerical helicity");
    }
    if (destination.sector >= n) {
      fail(ErrorKind::Integrity, "persisted selector auxiliary destination has a non-dense physical sector");
    }
    if (auxiliary[destination.sector] != kPrimaryViewNone) {
      fail(ErrorKind::Integrity, "persisted selector repeats an auxiliary physical sector");
    }
    auxiliary[destination.sector] = destination.id;
  }
  // With n distinct sectors below n every slot has been written, so this catches an ID equal to
  // the empty mark.
  for (const std::uint32_t id : auxiliary) {
    if (id == kPrimaryViewNone) {
      fail(ErrorKind::Integrity, "persisted selector does not cover every dense auxiliary physical sector");
    }
  }
  return auxiliary;
}

PersistedPrimaryColorView bind_primary_color_view(std::span<const DirectAmplitudeDestination> companion_destinations,
                                                  const RecurrenceColorContraction& contraction) {
  const std::vector<std::uint32_t> auxiliary =
      check_companion_color_domain(companion_destinations, primary_local_color_shape(contraction));
  const std::uint64_t n = auxiliary.size();
  const std::uint64_t components = contraction.component_count;

  // Canonical active owners in ascending sector order, and the rank of each.
  const std::span<const std::uint32_t> owners = contraction.sector_owners;
  // Owners {0, 0, 2} get ranks {0, none, 1}. Non-owners keep the all-ones value, which must not be
  // used as an index; the block loop rejects them before any rank is read.
  std::vector<std::uint64_t> owner_rank(owners.size(), std::numeric_limits<std::uint64_t>::max());
  std::uint64_t owner_count = 0;
  for (std::size_t s = 0; s < owners.size(); ++s) {
    if (owners[s] == s) owner_rank[s] = owner_count++;
  }

  PersistedPrimaryColorView view;
  // Destinations that no group reaches keep the all-ones mark.
  view.destination_owner.assign(contraction.destination_count, kPrimaryViewNone);
  view.local_group_destinations.reserve(n);
  for (std::uint64_t local = 0; local < n; ++local) {
    std::uint32_t block_sector = 0;
    for (std::uint64_t k = 0; k < components; ++k) {
      // Each local group holds one entry per component, stored together: with 2 components, local
      // 3 and k 1 read position 7.
      const std::uint64_t position = local * components + k;
      if (position >= contraction.ordered_groups.size()) fail(ErrorKind::Integrity, "primary ordered color group is absent");
      const std::uint32_t group = contraction.ordered_groups[position];
      if (group >= contraction.group_sectors.size()) fail(ErrorKind::Integrity, "primary color group has no physical sector");
      const std::uint32_t sector = contraction.group_sectors[group];
      if (k == 0) block_sector = sector;
      // The two size tests must stay first, since the later terms index with `group` and `sector`.
      // A valid block lists components 0, 1, ... in order, all on one sector that owns itself.
      if (group >= contraction.group_components.size() || sector >= owners.size() ||
          contraction.group_components[group] != k || sector != block_sector || owners[sector] != sector) {
        fail_mixed_primary_block();
      }
      if (group >= contraction.destinations.size()) {
        fail(ErrorKind::Integrity, "primary color group has no amplitude destination");
      }
      const std::uint32_t d = contraction.destinations[group];
      if (d >= view.destination_owner.size()) {
        fail(ErrorKind::Integrity, "primary color destination is outside its authenticated domain");
      }
      // Components of one block may share a destination, but two blocks may not, or the reverse
      // map would be ambiguous.
      if (view.destination_owner[d] != kPrimaryViewNone && view.destination_owner[d] != local) {
        fail(ErrorKind::Integrity, "primary color destination maps to multiple local groups");
      }
      view.destination_owner[d] = static_cast<std::uint32_t>(local);
    }
    // At least one component exists, so `block_sector` was set, and it is an owner, so its rank is
    // below n and inside `auxiliary`.
    view.local_group_destinations.push_back(auxiliary[owner_rank[block_sector]]);
  }
  return view;
}

// The result refers to the caller's object, which must outlive its use.
const RecurrenceColorContraction& require_color_contraction(const RecurrenceColorContraction* contraction) {
  if (contraction == nullptr) fail(ErrorKind::Integrity, "contracted recurrence has no color-contraction payload");
  return *contraction;
}

std::optional<PersistedPrimaryColorView> bind_companion_to_primary(
    const DirectRecurrencePlan& companion, const DirectRecurrencePlan& primary,
    const RecurrenceColorContraction* contraction, const RecurrenceColorContractionReference* reference) {
  if (primary.strategy() != RecurrenceStrategy::ContractedColorUnion) {
    fail(ErrorKind::Integrity, "recurrence helicity-selector companion requires contracted-color-union");
  }
  // Called just for its failure, so that a missing payload reports the same error here as
  // elsewhere.
  if (contraction == nullptr && reference == nullptr) (void)require_color_contraction(nullptr);
  if (companion.parameter_value_count() != primary.parameter_value_count() ||
      companion.prepared_pack_digest() != primary.prepared_pack_digest() ||
      companion.direct_template_catalog_digest() != primary.direct_template_catalog_digest()) {
    fail(ErrorKind::Integrity, "persisted selector prepared-parameter layout disagrees with the primary recurrence plan");
  }
  // The contraction takes precedence when both it and the summary are given.
  if (contraction != nullptr) return bind_primary_color_view(companion.amplitude_destinations(), *contraction);
  (void)check_companion_color_domain(companion.amplitude_destinations(), primary_local_color_shape(*reference));
  return std::nullopt;
}

}  // namespace trindle
