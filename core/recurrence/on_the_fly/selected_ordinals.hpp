// Selections on the public axes of an on-the-fly process: caller ID sets turned into sorted ordinal
// lists, ordinal lists handed in directly checked, positions of a selection (the k-th selected
// helicity or flow) mapped back to ordinals, and the public ID texts of selected positions. Also the
// error builders every selector operation reports through.
//
// A selection is an optional ordinal list plus the axis size: an absent list is the whole axis,
// where position k is ordinal k; a present list is ascending without repeats, and position k is
// its k-th entry. Axis labels in messages are "helicity" and "color".
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

// Selector "on-the-fly selector: {message}".
TrindleError err_on_the_fly_selector(std::string_view message);
// Integrity "on-the-fly selector: {message}": the artifact disagrees with itself.
TrindleError err_on_the_fly_selector_integrity(std::string_view message);
// Selector "on-the-fly selector: {label} exceeds usize".
TrindleError err_selector_count_exceeds_usize(std::string_view label);
// Selector "on-the-fly selector: LC color word allocation failed: {reason}".
TrindleError err_lc_word_allocation(std::string_view reason);

struct SelectedOrdinals {
  std::optional<std::vector<std::uint64_t>> helicity_ordinals;
  std::optional<std::vector<std::uint64_t>> lc_color_ordinals;

  friend bool operator==(const SelectedOrdinals&, const SelectedOrdinals&) = default;
};

// The unfolded LC ordinal of public ordinal `ordinal` (below the axis size): the folded pairing of
// trace reflections undone, or on an axis that is not folded the reference word, if any, moved back
// from public 0 to its place, every other word keeping its unfolded order.
std::uint64_t unfolded_lc_color_ordinal(const OnTheFlySelectorDomain& domain, std::uint64_t ordinal);

// The public ordinals of the given helicity and LC colour ID sets, each list ascending without
// repeats; an absent set gives an absent list. An empty set is refused ("helicity selection is
// empty", "LC color selection is empty"); the helicity set is converted first, and the first
// conversion error is returned.
SelectedOrdinals resolve_selected_ordinals(const OnTheFlySelectorDomain& domain,
                                           const std::optional<std::set<std::string>>& helicity_ids,
                                           const std::optional<std::set<std::string>>& lc_color_ids);

// A copy of an ordinal list handed in directly, or nothing when absent. The list must be non-empty
// ("{label} selection is empty"), every entry below `axis_size` ("selected {label} ordinal is out of
// bounds", all entries tested before the order) and strictly increasing ("selected {label}
// ordinals are not strictly increasing").
std::optional<std::vector<std::uint64_t>> validate_selected_ordinals(
    const std::optional<std::vector<std::uint64_t>>& ordinals, std::uint64_t axis_size, std::string_view label);

// The ordinal at `position` of a selection: the list's entry ("selected {label} position is out of
// bounds" past its end), or without a list the position itself ("{label} position is out of
// bounds" at or above `axis_size`).
std::uint64_t selected_ordinal_at(const std::optional<std::vector<std::uint64_t>>& ordinals, std::uint64_t axis_size,
                                  std::uint64_t position, std::string_view label);

// The helicity ID text of one position of a helicity selection; the function object behind
// `public_helicity_entry`. It refers to the domain and the list, which must outlive it.
struct PublicHelicityEntryText {
  const OnTheFlySelectorDomain* domain = nullptr;
  const std::optional<std::vector<std::uint64_t>>* ordinals = nullptr;

  std::string operator()(std::uint64_t position) const;
};

using PublicHelicityEntries =
    std::ranges::transform_view<std::ranges::iota_view<std::uint64_t, std::uint64_t>, PublicHelicityEntryText>;

// The helicity ID texts of positions `first` ... `last` - 1 (none when `last` <= `first`) of the
// selection, in order, each produced when it is read; the first failing position throws. The
// helicities are listed by public label. Integrity "representative helicity domain differs from
// the public permutation" when the domain's permutation does not cover its slots. The entries
// refer to `domain` and `ordinals`, which must outlive them.
PublicHelicityEntries public_helicity_entry(const OnTheFlySelectorDomain& domain,
                                            const std::optional<std::vector<std::uint64_t>>& ordinals,
                                            std::uint64_t first, std::uint64_t last);

// The LC colour ID text of `position` of the colour selection, in public labels ("flow:singlet" for
// the singlet). "public LC color ordinal is out of bounds" for a listed ordinal outside the axis;
// Integrity "representative LC label has no public alias".
std::string public_lc_color_entry(const OnTheFlySelectorDomain& domain,
                                  const std::optional<std::vector<std::uint64_t>>& ordinals, std::uint64_t position);

}  // namespace trindle
