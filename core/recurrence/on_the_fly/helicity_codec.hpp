// The public helicity axis of an on-the-fly process: one helicity per public slot, each drawn from
// the slot's own list of allowed helicities. A public helicity ordinal is a mixed-radix number with
// public slot 0 the most significant digit; slot i's digit indexes its list, so ordinal 0 takes the
// first helicity of every slot and the last slot varies fastest.
//
// Both functions take the slots' helicity lists as any random-access range indexed by public slot
// whose elements are random-access ranges of i32 (for example a vector of vectors, or a transform
// view projecting a slot table onto its helicities). Every slot has at least one helicity; an empty
// list is an Internal "public slot helicity list: internal invariant violated".
#pragma once

#include <concepts>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <vector>

#include "common/error.hpp"

namespace trindle {

template <typename Slots>
concept PublicSlotHelicityLists =
    std::ranges::random_access_range<const Slots> && std::ranges::sized_range<const Slots> &&
    std::ranges::random_access_range<std::ranges::range_reference_t<const Slots>> &&
    std::ranges::sized_range<std::ranges::range_reference_t<const Slots>> &&
    std::convertible_to<std::ranges::range_reference_t<std::ranges::range_reference_t<const Slots>>, std::int32_t>;

// The size of the axis: the product of the slots' helicity counts (1 without slots). An
// overflowing product is Selector "on-the-fly selector: public helicity count exceeds usize".
template <PublicSlotHelicityLists Slots>
std::uint64_t public_helicity_count(const Slots& slot_helicities) {
  std::uint64_t count = 1;
  for (const auto& helicities : slot_helicities) {
    const std::uint64_t choices = std::ranges::size(helicities);
    TRINDLE_INVARIANT(choices != 0, "public slot helicity list");
    if (!checked_mul(count, choices, count)) {
      fail(ErrorKind::Selector, "on-the-fly selector: {} exceeds usize", "public helicity count");
    }
  }
  return count;
}

// One helicity per public slot, in slot order, for `ordinal` on an axis of `public_helicity_count`
// points (the value `public_helicity_count` gives for these slots). An ordinal at or above it is
// Selector "on-the-fly selector: public helicity ordinal is out of bounds".
template <PublicSlotHelicityLists Slots>
std::vector<std::int32_t> public_helicity_from_ordinal(const Slots& slot_helicities,
                                                       std::uint64_t public_helicity_count, std::uint64_t ordinal) {
  if (ordinal >= public_helicity_count) {
    fail(ErrorKind::Selector, "on-the-fly selector: {}", "public helicity ordinal is out of bounds");
  }
  const auto slots = std::ranges::begin(slot_helicities);
  std::vector<std::int32_t> helicities(std::ranges::size(slot_helicities));
  for (std::size_t slot = helicities.size(); slot-- > 0;) {
    const auto& choices = slots[static_cast<std::ranges::range_difference_t<const Slots>>(slot)];
    const std::uint64_t radix = std::ranges::size(choices);
    TRINDLE_INVARIANT(radix != 0, "public slot helicity list");
    const auto digit = static_cast<std::ranges::range_difference_t<decltype(choices)>>(ordinal % radix);
    helicities[slot] = static_cast<std::int32_t>(std::ranges::begin(choices)[digit]);
    ordinal /= radix;
  }
  // An axis size above the product of the radices would leave digits over.
  TRINDLE_INVARIANT(ordinal == 0, "public helicity count");
  return helicities;
}

}  // namespace trindle
