// The public IDs callers name on-the-fly selections by, their one canonical spelling, and their
// conversion to public ordinals.
//
// A helicity ID is "h:" then one value per public leg joined by ",": value k is the helicity of the
// leg at helicity-ID position k, each a decimal i32 with an explicit sign and no leading zeros
// ("+1", "-1", "+0"). An LC colour ID is "flow:singlet" for the colour singlet, else "flow:" then
// the flow's public labels joined by ",", each a decimal u32 without sign or leading zeros, in the
// order of the representative word. IDs use public labels and leg order (the artifact alias), the
// ordinals and words of the codecs representative labels and public slots.
//
// Every failure is "on-the-fly selector: {message}" of kind Selector, except for the Integrity texts
// "requested public helicity slot is absent" and "folded trace public axis omits an unfolded color
// member". An ID quoted in a message is written with `quoted`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/on_the_fly/lc_color_codec.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

// "h:" then the helicities with explicit signs joined by ","; "h:" for none.
std::string format_helicity_id(std::span<const std::int32_t> helicities);

// "flow:" then the labels joined by ","; "flow:singlet" for none.
std::string format_lc_color_id(std::span<const std::uint32_t> labels);

// One label of the LC colour ID `id`: a decimal u32 ("LC color ID {id} has an invalid label", also
// for an empty label, a lone sign or a "-") spelled exactly as its value prints ("LC color ID {id}
// is not canonical" for a "+" or leading zeros).
std::uint32_t parse_lc_color_id(std::string_view id, std::string_view label);

// The public slot of each public label, in label order ("LC color ID contains an unknown external
// label" for a label the domain does not know).
std::vector<std::uint32_t> lc_color_id_label_slots(std::span<const std::uint32_t> labels,
                                                   const OnTheFlySelectorDomain& domain);

// The representative LC colour word an LC colour ID names, with its selector. "flow:singlet is
// invalid for colored external particles", "LC color ID has no external labels", "unknown LC color
// ID {id}", the label reader's messages, "LC color ID {id} is not canonical", "LC color ID contains
// an unknown external label", and the errors of `validate_lc_color_word`.
LcColorWordSelection lc_color_ordinal_from_id(const OnTheFlySelectorDomain& domain, std::string_view id);

// The public helicity ordinal a helicity ID names. "unknown helicity ID {id}", "helicity ID has no
// external values", "helicity ID {id} has an invalid integer", "helicity ID {id} is not
// canonical", "helicity ID {id} has {n} values, expected {slots}", "helicity ID {id} selects
// unavailable helicity {h} at public slot {i}".
std::uint64_t public_helicity_ordinal_from_id(const OnTheFlySelectorDomain& domain, std::string_view id);

// The public LC colour ordinal an LC colour ID names: its unfolded ordinal, placed on the public
// axis (the folded pairing of trace reflections, or the reference word moved to the front).
std::uint64_t public_lc_color_ordinal_from_id(const OnTheFlySelectorDomain& domain, std::string_view id);

}  // namespace trindle
