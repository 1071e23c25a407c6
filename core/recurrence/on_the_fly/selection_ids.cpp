/*
 * Converts selections between their textual IDs and public ordinals. Parsing splits the text after
 * its prefix at commas, reads each piece as a bounded decimal, and refuses spellings that do not
 * print back to themselves. The domain's maps, which are only read here, then take ID positions to
 * public slots and public labels to representative ones. A colour ID becomes a validated word
 * first and an ordinal second, while a helicity ID is accumulated directly into a mixed-radix
 * number.
 */
#include "recurrence/on_the_fly/selection_ids.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/on_the_fly/selected_ordinals.hpp"

namespace trindle {
namespace selection_id_rules {

constexpr std::string_view kHelicityPrefix = "h:";
constexpr std::string_view kFlowPrefix = "flow:";
constexpr std::string_view kSingletId = "flow:singlet";

[[noreturn]] void selector_failure(std::string_view message) { throw err_on_the_fly_selector(message); }

// The pieces of `list` between its commas, empty ones included.
std::vector<std::string_view> comma_separated(std::string_view list) {
  // An empty list gives one empty piece, and "1,,2" gives "1", "" and "2", so the number readers
  // refuse a gap instead of skipping it. The pieces are views into the caller's text and must not
  // outlive it.
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t comma = list.find(',');
    pieces.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    list.remove_prefix(comma + 1);
  }
}

// The value of a non-empty run of decimal digits no larger than `limit`, or nothing.
std::optional<std::uint64_t> decimal_value(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;  // checked per digit, so the product never overflows
  }
  return value;
}

// One value of the helicity ID `id`: a decimal i32 with an optional sign, spelled with an explicit
// sign and no leading zeros.
std::int32_t helicity_value(std::string_view id, std::string_view piece) {
  std::string_view digits = piece;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  // A minus sign allows one more unit of magnitude, 2147483648 against 2147483647, so the smallest
  // i32 is accepted. The negation is done in 64 bits, where it cannot overflow.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  const std::optional<std::uint64_t> magnitude = decimal_value(digits, limit);
  if (!magnitude) selector_failure(fmt::format("helicity ID {} has an invalid integer", quoted(id)));
  const auto value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*magnitude)
                                                        : static_cast<std::int64_t>(*magnitude));
  // Printing the value back catches the other spellings: "1" and "+01" both print as "+1", and
  // "-0" prints as "+0", so all three are refused.
  if (fmt::format("{:+}", value) != piece) selector_failure(fmt::format("helicity ID {} is not canonical", quoted(id)));
  return value;
}

// The representative label of public label `label`.
std::uint32_t representative_label(const OnTheFlySelectorDomain& domain, std::uint32_t label) {
  const auto found = domain.label_of_public_alias.find(label);
  if (found == domain.label_of_public_alias.end()) selector_failure("LC color ID contains an unknown external label");
  return found->second;
}

}  // namespace selection_id_rules

std::string format_helicity_id(std::span<const std::int32_t> helicities) {
  // The sign flag applies to each joined element, so 1, -1, 0 gives "h:+1,-1,+0", the spelling
  // helicity_value insists on.
  return fmt::format("h:{:+}", fmt::join(helicities, ","));
}

std::string format_lc_color_id(std::span<const std::uint32_t> labels) {
  if (labels.empty()) return std::string(selection_id_rules::kSingletId);
  return fmt::format("flow:{}", fmt::join(labels, ","));
}

std::uint32_t parse_lc_color_id(std::string_view id, std::string_view label) {
  using namespace selection_id_rules;
  std::string_view digits = label;
  // The plus is dropped only so that "+5" reaches the spelling check and is reported as not
  // canonical; "-5" fails as an invalid label, since the minus is no digit.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const std::optional<std::uint64_t> value = decimal_value(digits, UINT32_MAX);
  if (!value) selector_failure(fmt::format("LC color ID {} has an invalid label", quoted(id)));
  if (fmt::format("{}", *value) != label) selector_failure(fmt::format("LC color ID {} is not canonical", quoted(id)));
  return static_cast<std::uint32_t>(*value);
}

std::vector<std::uint32_t> lc_color_id_label_slots(std::span<const std::uint32_t> labels,
                                                   const OnTheFlySelectorDomain& domain) {
  std::vector<std::uint32_t> slots;
  slots.reserve(labels.size());
  for (const std::uint32_t label : labels) {
    // Two lookups are needed because slot_of_label is keyed by representative labels, not by the
    // public ones passed in.
    const auto slot = domain.slot_of_label.find(selection_id_rules::representative_label(domain, label));
    // The alias maps cover exactly the labels of the slots, whose indices are u32.
    TRINDLE_INVARIANT(slot != domain.slot_of_label.end() && slot->second <= UINT32_MAX, "public slot of an LC label");
    slots.push_back(static_cast<std::uint32_t>(slot->second));
  }
  return slots;
}

LcColorWordSelection lc_color_ordinal_from_id(const OnTheFlySelectorDomain& domain, std::string_view id) {
  using namespace selection_id_rules;
  // Tested before the flow prefix, which this ID also starts with; otherwise "singlet" would be
  // read as a label and refused as invalid.
  if (id == kSingletId) {
    if (domain.axis_kind != LcColorAxisKind::Singlet) {
      selector_failure("flow:singlet is invalid for colored external particles");
    }
    return {{}, {LcColorSelector::Singlet{}}};
  }
  if (!id.starts_with(kFlowPrefix)) selector_failure(fmt::format("unknown LC color ID {}", quoted(id)));
  if (id == kFlowPrefix) selector_failure("LC color ID has no external labels");
  std::vector<std::uint32_t> labels;
  for (const std::string_view piece : comma_separated(id.substr(kFlowPrefix.size()))) {
    labels.push_back(parse_lc_color_id(id, piece));
  }
  if (format_lc_color_id(labels) != id) selector_failure(fmt::format("LC color ID {} is not canonical", quoted(id)));
  // The axis is described in representative labels, so the word is translated before validation,
  // but only after the spelling check has compared the public labels with the ID.
  for (std::uint32_t& label : labels) label = representative_label(domain, label);
  LcColorSelector selector = validate_lc_color_word(domain.lc_color_axis(), labels);
  return {std::move(labels), std::move(selector)};
}

std::uint64_t public_helicity_ordinal_from_id(const OnTheFlySelectorDomain& domain, std::string_view id) {
  using namespace selection_id_rules;
  if (!id.starts_with(kHelicityPrefix)) selector_failure(fmt::format("unknown helicity ID {}", quoted(id)));
  // Without this test the empty remainder would split into one empty piece and be reported as an
  // invalid integer.
  if (id == kHelicityPrefix) selector_failure("helicity ID has no external values");
  std::vector<std::int32_t> values;
  for (const std::string_view piece : comma_separated(id.substr(kHelicityPrefix.size()))) {
    values.push_back(helicity_value(id, piece));
  }
  const std::size_t slot_count = domain.slots.size();
  if (values.size() != slot_count) {
    selector_failure(
        fmt::format("helicity ID {} has {} values, expected {}", quoted(id), values.size(), slot_count));
  }
  if (domain.helicity_position_slots.size() < values.size()) {
    throw err_on_the_fly_selector_integrity("requested public helicity slot is absent");
  }
  // Reorders the values from ID positions to public slots. The counts match, so if two positions
  // named one slot, another would stay empty and trip the invariant in the loop below.
  std::vector<std::optional<std::int32_t>> placed(slot_count);
  for (std::size_t position = 0; position < values.size(); ++position) {
    const std::uint32_t slot = domain.helicity_position_slots[position];
    TRINDLE_INVARIANT(slot < slot_count, "public slot of a helicity-ID position");
    placed[slot] = values[position];
  }
  // Slot 0 is the most significant digit: each step multiplies by the slot's number of choices and
  // adds the index of its helicity. With choices {-1,+1} and {-1,0,+1}, the values +1 and 0 give
  // 0*2+1 = 1, then 1*3+1 = 4.
  std::uint64_t ordinal = 0;
  for (std::size_t slot = 0; slot < slot_count; ++slot) {
    TRINDLE_INVARIANT(placed[slot].has_value(), "helicity-ID position of a public slot");
    const std::int32_t helicity = *placed[slot];
    const std::vector<std::int32_t>& choices = domain.slots[slot].helicities;
    const auto found = std::ranges::find(choices, helicity);
    if (found == choices.end()) {
      selector_failure(fmt::format("helicity ID {} selects unavailable helicity {} at public slot {}", quoted(id),
                                   helicity, slot));
    }
    const auto digit = static_cast<std::uint64_t>(found - choices.begin());
    if (!checked_mul(ordinal, choices.size(), ordinal) || !checked_add(ordinal, digit, ordinal)) {
      selector_failure("public helicity ordinal exceeds usize");
    }
  }
  return ordinal;
}

std::uint64_t public_lc_color_ordinal_from_id(const OnTheFlySelectorDomain& domain, std::string_view id) {
  const LcColorAxisView axis = domain.lc_color_axis();
  const std::uint64_t unfolded = lc_color_ordinal_from_word(axis, lc_color_ordinal_from_id(domain, id).word);
  if (domain.trace_reflections_folded) {
    // The folded axis is inverted by search, unfolding one public ordinal after another until one
    // matches, so the cost grows linearly with lc_color_count. The reference is passed to the
    // unfolding, and the shift below is not applied.
    for (std::uint64_t ordinal = 0; ordinal < domain.lc_color_count; ++ordinal) {
      if (unfold_public_lc_color_ordinal(axis, domain.reference_ordinal, ordinal) == unfolded) return ordinal;
    }
    throw err_on_the_fly_selector_integrity("folded trace public axis omits an unfolded color member");
  }
  if (!domain.reference_ordinal) return unfolded;
  const std::uint64_t reference = *domain.reference_ordinal;
  // Moving the reference to the front raises the ordinals that stood before it by one and leaves
  // the later ones. With reference 2, the ordinals 0, 1, 2, 3 become 1, 2, 0, 3.
  if (unfolded == reference) return 0;
  return unfolded < reference ? unfolded + 1 : unfolded;
}

}  // namespace trindle
