/*
 * Maps between public ID texts, public ordinals and positions in a selection, for helicities and
 * LC colors. Incoming IDs become sorted ordinal lists, and lists given directly are checked for
 * the same form. On the way out, a position is turned into an ordinal by selected_ordinal_at, the
 * ordinal into helicities or a color word, and these are rearranged or relabelled for the public
 * before the text is formatted. Nothing is cached between calls, so each text is computed anew
 * from the domain and the list.
 */
#include "recurrence/on_the_fly/selected_ordinals.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/core.h>

#include "recurrence/on_the_fly/helicity_codec.hpp"
#include "recurrence/on_the_fly/lc_color_codec.hpp"
#include "recurrence/on_the_fly/selection_ids.hpp"

namespace trindle {
namespace selected_ordinals_rules {

// The IDs of `ids` converted by `to_ordinal`, ascending without repeats.
template <typename ToOrdinal>
std::vector<std::uint64_t> ordinals_of_ids(const std::set<std::string>& ids, std::string_view empty_message,
                                           ToOrdinal&& to_ordinal) {
  if (ids.empty()) throw err_on_the_fly_selector(empty_message);
  std::vector<std::uint64_t> ordinals;
  ordinals.reserve(ids.size());
  for (const std::string& id : ids) ordinals.push_back(to_ordinal(id));
  // The set orders IDs as text, which need not be the order of their ordinals, and distinct IDs
  // may convert to one ordinal. Sorting has to come before unique, which drops only neighbouring
  // repeats: 7, 2, 7 becomes 2, 7, 7 and then 2, 7.
  std::ranges::sort(ordinals);
  const auto repeated = std::ranges::unique(ordinals);
  ordinals.erase(repeated.begin(), repeated.end());
  return ordinals;
}

}  // namespace selected_ordinals_rules

std::uint64_t unfolded_lc_color_ordinal(const OnTheFlySelectorDomain& domain, std::uint64_t ordinal) {
  // The folded conversion receives the reference ordinal itself, so the shift further down must
  // not be applied to its result as well.
  if (domain.trace_reflections_folded) {
    return unfold_public_lc_color_ordinal(domain.lc_color_axis(), domain.reference_ordinal, ordinal);
  }
  if (!domain.reference_ordinal) return ordinal;
  const std::uint64_t reference = *domain.reference_ordinal;
  if (ordinal == 0) return reference;
  // Words before the reference were pushed up by one when it moved to the front; later words kept
  // their place. With reference 3, public 0, 1, 2, 3, 4 give 3, 0, 1, 2, 4.
  return ordinal <= reference ? ordinal - 1 : ordinal;
}

// The error is returned, not thrown, so callers write the throw themselves and the end of the path
// is visible there.
TrindleError err_on_the_fly_selector(std::string_view message) {
  return make_error(ErrorKind::Selector, "on-the-fly selector: {}", message);
}

TrindleError err_on_the_fly_selector_integrity(std::string_view message) {
  return make_error(ErrorKind::Integrity, "on-the-fly selector: {}", message);
}

TrindleError err_selector_count_exceeds_usize(std::string_view label) {
  return make_error(ErrorKind::Selector, "on-the-fly selector: {} exceeds usize", label);
}

TrindleError err_lc_word_allocation(std::string_view reason) {
  return make_error(ErrorKind::Selector, "on-the-fly selector: LC color word allocation failed: {}", reason);
}

SelectedOrdinals resolve_selected_ordinals(const OnTheFlySelectorDomain& domain,
                                           const std::optional<std::set<std::string>>& helicity_ids,
                                           const std::optional<std::set<std::string>>& lc_color_ids) {
  using selected_ordinals_rules::ordinals_of_ids;
  SelectedOrdinals selected;
  if (helicity_ids) {
    selected.helicity_ordinals = ordinals_of_ids(*helicity_ids, "helicity selection is empty", [&](const std::string& id) {
      return public_helicity_ordinal_from_id(domain, id);
    });
  }
  if (lc_color_ids) {
    selected.lc_color_ordinals = ordinals_of_ids(*lc_color_ids, "LC color selection is empty", [&](const std::string& id) {
      return public_lc_color_ordinal_from_id(domain, id);
    });
  }
  return selected;
}

std::optional<std::vector<std::uint64_t>> validate_selected_ordinals(
    const std::optional<std::vector<std::uint64_t>>& ordinals, std::uint64_t axis_size, std::string_view label) {
  // An absent list stays absent instead of being expanded to every ordinal, since
  // selected_ordinal_at reads absence as the whole axis. A present but empty list is a different
  // case and is refused.
  if (!ordinals) return std::nullopt;
  const std::vector<std::uint64_t>& list = *ordinals;
  if (list.empty()) throw err_on_the_fly_selector(fmt::format("{} selection is empty", label));
  if (std::ranges::any_of(list, [&](std::uint64_t ordinal) { return ordinal >= axis_size; })) {
    throw err_on_the_fly_selector(fmt::format("selected {} ordinal is out of bounds", label));
  }
  // The search looks for a neighbour pair whose first entry is greater than or equal to the
  // second, so repeats fail as well as descents: 0, 2, 5 passes, while 2, 5, 5 and 5, 2 do not.
  if (std::ranges::adjacent_find(list, std::greater_equal<>()) != list.end()) {
    throw err_on_the_fly_selector(fmt::format("selected {} ordinals are not strictly increasing", label));
  }
  return list;
}

std::uint64_t selected_ordinal_at(const std::optional<std::vector<std::uint64_t>>& ordinals, std::uint64_t axis_size,
                                  std::uint64_t position, std::string_view label) {
  if (ordinals) {
    if (position >= ordinals->size()) {
      throw err_on_the_fly_selector(fmt::format("selected {} position is out of bounds", label));
    }
    // The entry is not compared with axis_size here; that bound comes from
    // validate_selected_ordinals or from a test in the caller.
    return (*ordinals)[position];
  }
  if (position >= axis_size) throw err_on_the_fly_selector(fmt::format("{} position is out of bounds", label));
  return position;
}

std::string PublicHelicityEntryText::operator()(std::uint64_t position) const {
  TRINDLE_INVARIANT(domain != nullptr && ordinals != nullptr, "public helicity entry selection");
  const std::uint64_t ordinal = selected_ordinal_at(*ordinals, domain->public_helicity_count, position, "helicity");
  const std::vector<std::int32_t> helicities =
      public_helicity_from_ordinal(domain->slot_helicities(), domain->public_helicity_count, ordinal);
  // Equal sizes keep the slot index of the loop below inside slot_helicity_positions.
  if (helicities.size() != domain->slot_helicity_positions.size()) {
    throw err_on_the_fly_selector_integrity("representative helicity domain differs from the public permutation");
  }
  std::vector<std::int32_t> placed(helicities.size());
  for (std::size_t slot = 0; slot < helicities.size(); ++slot) {
    // The value of slot s is written to the ID position listed for s: helicities -1, 1, 0 with
    // positions 2, 0, 1 are placed as 1, 0, -1. Equal sizes say nothing about the positions
    // themselves, so each is tested before it is used as an index.
    const std::uint32_t id_position = domain->slot_helicity_positions[slot];
    TRINDLE_INVARIANT(id_position < placed.size(), "helicity ID position of a public slot");
    placed[id_position] = helicities[slot];
  }
  return format_helicity_id(placed);
}

PublicHelicityEntries public_helicity_entry(const OnTheFlySelectorDomain& domain,
                                            const std::optional<std::vector<std::uint64_t>>& ordinals,
                                            std::uint64_t first, std::uint64_t last) {
  // An iota_view needs a start that does not exceed its bound; the maximum turns a reversed range
  // such as 5 to 3 into the empty range 5 to 5.
  return PublicHelicityEntries(std::ranges::iota_view<std::uint64_t, std::uint64_t>(first, std::max(first, last)),
                               PublicHelicityEntryText{&domain, &ordinals});
}

std::string public_lc_color_entry(const OnTheFlySelectorDomain& domain,
                                  const std::optional<std::vector<std::uint64_t>>& ordinals, std::uint64_t position) {
  const std::uint64_t ordinal = selected_ordinal_at(ordinals, domain.lc_color_count, position, "color");
  // A listed ordinal has so far been checked only for its position in the list, and unfolding
  // expects a value below the axis size, so the test must come first.
  if (ordinal >= domain.lc_color_count) throw err_on_the_fly_selector("public LC color ordinal is out of bounds");
  const std::uint64_t unfolded = unfolded_lc_color_ordinal(domain, ordinal);
  const std::vector<std::uint32_t> word = lc_color_word_from_ordinal(domain.lc_color_axis(), unfolded).word;
  std::vector<std::uint32_t> public_labels;
  public_labels.reserve(word.size());
  for (const std::uint32_t label : word) {
    // The word is in the domain's own labels, and each must have an alias: one unknown label fails
    // the whole call, so no partly translated ID is returned.
    const auto alias = domain.public_alias_of_label.find(label);
    if (alias == domain.public_alias_of_label.end()) {
      throw err_on_the_fly_selector_integrity("representative LC label has no public alias");
    }
    public_labels.push_back(alias->second);
  }
  return format_lc_color_id(public_labels);
}

}  // namespace trindle
