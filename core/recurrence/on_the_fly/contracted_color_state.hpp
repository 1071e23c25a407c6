// The contracted colour state of an on-the-fly process whose colour accuracy is "nlc" or "full":
// its colour-contraction payload, loaded at load time and bound to the compact structural owner
// basis that the seed and the selector domain define. Structural owner o is the selector domain's
// colour ordinal o; the payload's owners are its self-owned sectors in ascending order, each of
// them standing for its A open-line aliases (A = k! for k open lines). Every owner has one colour
// group of component 0, and the group's amplitude destination, which is where the lane places that
// owner's amplitudes:
//   - symmetric-group storage: a permutation of the owners, local colour group l reading the owner
//     whose destination is l;
//   - metric storage (expanded): the owner itself, the colour-matrix entries naming owners.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"

namespace trindle {

struct OnTheFlyContractedColor {
  RecurrenceColorContraction contraction;
  std::uint32_t color_mode = 0;           // 1 "nlc", 2 "full"
  std::uint64_t owner_count = 0;          // O, below 2^32
  std::uint64_t alias_multiplicity = 0;   // A = k!
  std::uint64_t sector_count = 0;         // O x A
  std::vector<std::uint32_t> owner_groups;  // per owner: its component-zero colour group
  // Per owner (= structural colour): its amplitude destination class, a permutation of 0 .. O - 1.
  // The lane's structural destination mapping.
  std::vector<std::uint32_t> destinations;
  bool symmetric_group = false;           // reduced through the symmetric-group Fourier reducer
  std::uint64_t lane_capacity = 0;        // the largest tile, from point_tile_size
};

// The symmetric-group part of a contraction, or null when it has none.
const SymmetricGroupColorReduction* symmetric_group_part(const RecurrenceColorContraction& contraction) noexcept;

// Binds a loaded payload to the owner basis of `owner_count` structural owners and the open lines
// of `seed`, in this order: Integrity "LC on-the-fly execution unexpectedly loaded contracted
// color" (accuracy neither "full" nor "nlc"); Artifact "on-the-fly contracted structural owner
// count exceeds u32", "on-the-fly contracted open-line alias multiplicity exceeds usize",
// "on-the-fly contracted structural sector count exceeds usize"; Integrity "on-the-fly contracted
// color payload disagrees with the compact structural owner basis", "... owner fixed points are
// incomplete", "... owner classes disagree with whole-open-line block aliases", the group checks
// ("on-the-fly contracted group has a nonzero component", "... groups do not cover every
// structural owner once"), the symmetric-group projection's ("on-the-fly symmetric-group
// destination is outside the owner domain", "... destination projection is not one-to-one",
// "... destination projection is incomplete", "... projection disagrees with the authenticated
// owner sectors") or the metric map's ("on-the-fly contracted destination order disagrees with the
// compact structural owner basis"), "on-the-fly contracted owner has no component-zero group";
// then the lane capacity's errors.
OnTheFlyContractedColor bind_on_the_fly_contracted_color(RecurrenceColorContraction contraction,
                                                         std::string_view color_accuracy,
                                                         const OnTheFlyProcessSeed& seed, std::uint64_t owner_count,
                                                         std::uint32_t point_tile_size);

}  // namespace trindle
