/*
 * Translates a colour selector and helicities given in public slot numbers into the source slots
 * and states of a process seed. Each word is mapped to source slots, checked to cover the coloured
 * sources exactly once, checked against the colour roles, and then put in canonical form together
 * with its closure anchor. The shape test repeats the coverage and role rules on the finished
 * components, so that the decoder can confirm its own result before the digest is taken. Coverage
 * has to come before the role checks, because those index the anchor table by slot.
 */
#include "recurrence/on_the_fly/color_selector_decoding.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"

namespace trindle {
namespace color_selector_decoding_rules {

using Word = std::span<const std::uint32_t>;
using SlotLists = std::vector<std::vector<std::uint32_t>>;

[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

// The anchors are dense, so a word slot indexes the source-anchor table.
SourceColorRole role_of(const OnTheFlyProcessSeed& seed, std::uint32_t slot) {
  TRINDLE_INVARIANT(slot < seed.source_anchors.size(), "color word source slot");
  return seed.source_anchors[slot].color_role;
}

bool all_slots_adjoint(const OnTheFlyProcessSeed& seed, Word word) {
  // An empty word passes, which is what lets an open line have no adjoint slots between its two
  // ends.
  return std::ranges::all_of(word, [&](std::uint32_t slot) { return role_of(seed, slot) == SourceColorRole::Adjoint; });
}

// A fundamental slot, zero or more adjoint slots, an antifundamental slot.
bool is_open_line_word(const OnTheFlyProcessSeed& seed, Word word) {
  // The length test comes first because `front`, `back` and the `subspan` length of size - 2 need
  // at least two slots. A word of two slots has an empty middle, one of five has a middle of
  // three.
  return word.size() >= 2 && role_of(seed, word.front()) == SourceColorRole::Fundamental &&
         role_of(seed, word.back()) == SourceColorRole::Antifundamental &&
         all_slots_adjoint(seed, word.subspan(1, word.size() - 2));
}

// The source slot of every public slot of `public_slots`, in order.
std::vector<std::uint32_t> map_public_slots(Word public_slots, Word public_to_source, std::string_view label) {
  if (public_slots.empty()) fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} is empty", label);
  std::vector<std::uint32_t> source_slots;
  source_slots.reserve(public_slots.size());
  // With the map {2, 0, 1} the public word {0, 2} becomes the source word {2, 1}. Only the public
  // slot is checked here; whether the mapped slot is a coloured source is left to the coverage
  // check.
  for (const std::uint32_t public_slot : public_slots) {
    if (public_slot >= public_to_source.size()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} public slot is out of bounds", label);
    }
    source_slots.push_back(public_to_source[public_slot]);
  }
  return source_slots;
}

// The words together hold every coloured source exactly once.
void check_selector_coverage(std::span<const SourceAnchor> source_anchors,
                             std::span<const std::vector<std::uint32_t>> words) {
  std::set<std::uint32_t> slots;
  for (const std::vector<std::uint32_t>& word : words) {
    for (const std::uint32_t slot : word) {
      // The set spans all words, so a slot repeated in two different words is caught as well as
      // one repeated within a word.
      if (!slots.insert(slot).second) {
        refuse(ErrorKind::InvalidArgument, "decoded selector repeats a colored source slot");
      }
    }
  }
  // Equality refuses both a missing slot and a foreign one: with coloured slots {0, 1, 2}, neither
  // {0, 1} nor {0, 1, 2, 3} passes.
  if (slots != colored_source_slots(source_anchors)) {
    refuse(ErrorKind::InvalidArgument, "decoded selector does not cover every colored source exactly once");
  }
}

// Components and closure anchor, before the selector is sealed with its digest.
struct Selection {
  std::vector<LCColorComponent> components;
  std::uint32_t closure_anchor = 0;
};

Selection decode_singlet(const OnTheFlyProcessSeed& seed) {
  if (!colored_source_slots(seed.source_anchors).empty()) {
    refuse(ErrorKind::InvalidArgument, "singlet selector is invalid for a process with colored external sources");
  }
  // Pairing classes without any coloured source are a contradiction within the seed and not a bad
  // request, hence Integrity.
  if (!seed.pairing_classes.empty()) refuse(ErrorKind::Integrity, "singlet seed unexpectedly contains pairing classes");
  TRINDLE_INVARIANT(!seed.source_anchors.empty(), "color-singlet source-anchor table");
  // The closure anchor is the first fermion in table order; with no fermion it is the first
  // anchor, which is why the table must not be empty.
  const auto fermion = std::ranges::find_if(seed.source_anchors, &SourceAnchor::is_fermion);
  return {{}, fermion != seed.source_anchors.end() ? fermion->source_slot : seed.source_anchors.front().source_slot};
}

Selection decode_single_trace(const OnTheFlyProcessSeed& seed, Word public_to_source,
                              const LcColorSelector::SingleTrace& trace) {
  if (!seed.pairing_classes.empty()) {
    refuse(ErrorKind::InvalidArgument, "single-trace selector is invalid for a seed with open-line pairing classes");
  }
  SlotLists words;
  words.push_back(map_public_slots(trace.slots, public_to_source, "single-trace word"));
  // This must precede the role check: it shows that each mapped slot belongs to a coloured anchor,
  // whereas `role_of` would end in an internal error for a slot outside the table.
  check_selector_coverage(seed.source_anchors, words);
  if (!all_slots_adjoint(seed, words.front())) {
    refuse(ErrorKind::InvalidArgument, "single-trace selector contains a non-adjoint external source");
  }
  Selection selection;
  selection.components.emplace_back(std::move(words.front()), LCColorComponentKind::Trace);
  // The word is stored as its least rotation and closes at that rotation's last slot.
  selection.closure_anchor = selection.components.front().source_slots().back();
  return selection;
}

// Orders by kind first and by canonical word order within a kind, so the result does not depend on
// the order in which the caller listed the blocks.
bool component_precedes(const LCColorComponent& a, const LCColorComponent& b) {
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  return canonical_word_order(a.source_slots(), b.source_slots()) < 0;
}

Selection decode_open_lines(const OnTheFlyProcessSeed& seed, Word public_to_source,
                            const LcColorSelector::OpenLine& open_lines) {
  if (open_lines.blocks.empty() || seed.pairing_classes.empty()) {
    refuse(ErrorKind::InvalidArgument, "open-line selector requires pairing classes and nonempty blocks");
  }
  SlotLists blocks;
  blocks.reserve(open_lines.blocks.size());
  for (const std::vector<std::uint32_t>& block : open_lines.blocks) {
    blocks.push_back(map_public_slots(block, public_to_source, "open-line block"));
  }
  // All blocks are checked together, because a single open line usually covers only part of the
  // coloured sources. As for traces, this comes before the role lookups.
  check_selector_coverage(seed.source_anchors, blocks);
  for (const std::vector<std::uint32_t>& block : blocks) {
    if (!is_open_line_word(seed, block)) {
      refuse(ErrorKind::InvalidArgument, "open-line block must be fundamental, zero or more adjoints, antifundamental");
    }
  }
  // The rotation of the canonical form decides the anchor alone; the lines are kept in word order,
  // the order in which query construction sorts the components its closures produce.
  CanonicalOpenLines form = canonical_open_line_form(std::move(blocks), seed);
  // Sorting changes only the list of components; the anchor was fixed by the canonical form and
  // must not be derived again from the sorted order.
  std::ranges::sort(form.components, component_precedes);
  return {std::move(form.components), form.closure_anchor};
}

}  // namespace color_selector_decoding_rules

std::set<std::uint32_t> colored_source_slots(std::span<const SourceAnchor> source_anchors) {
  std::set<std::uint32_t> slots;
  for (const SourceAnchor& anchor : source_anchors) {
    // Colour singlets are left out, so a word that names one fails the coverage check.
    if (anchor.color_role != SourceColorRole::Singlet) slots.insert(anchor.source_slot);
  }
  return slots;
}

DecodedColorSelector decode_public_color_selector(const OnTheFlyProcessSeed& seed,
                                                  std::span<const std::uint32_t> public_to_source,
                                                  LcColorSelector selector) {
  using namespace color_selector_decoding_rules;
  // The alternative held by the selector picks the decoder, and anything other than a trace or
  // open lines is decoded as a singlet.
  Selection selection;
  if (const auto* trace = std::get_if<LcColorSelector::SingleTrace>(&selector.value)) {
    selection = decode_single_trace(seed, public_to_source, *trace);
  } else if (const auto* open_lines = std::get_if<LcColorSelector::OpenLine>(&selector.value)) {
    selection = decode_open_lines(seed, public_to_source, *open_lines);
  } else {
    selection = decode_singlet(seed);
  }
  // Each shape's own checks leave a physical selector.
  TRINDLE_INVARIANT(selector_has_physical_shape(seed, selection.components), "decoded color selector physical shape");
  // The digest is taken before the components are moved into the result, and after they have
  // reached their final order.
  const Sha256Digest digest = structural_selector_digest(selection.components);
  return {std::move(selection.components), digest, selection.closure_anchor};
}

std::vector<SourceStateSelection> collect_source_helicity_states(const OnTheFlyProcessSeed& seed,
                                                                 std::span<const std::int32_t> public_helicities) {
  using color_selector_decoding_rules::refuse;
  std::vector<SourceStateSelection> selections;
  selections.reserve(seed.source_anchors.size());
  for (const SourceAnchor& anchor : seed.source_anchors) {
    const std::uint32_t slot = anchor.source_slot;
    if (slot >= seed.external_permutation.size()) {
      refuse(ErrorKind::Integrity, "external permutation source slot is absent");
    }
    // The permutation leads from source slot to public slot, the opposite direction to the
    // `public_to_source` map used for colour words.
    const std::uint32_t public_slot = seed.external_permutation[slot];
    TRINDLE_INVARIANT(public_slot < public_helicities.size(), "public helicity of a source's public slot");
    const std::int32_t helicity = public_helicities[public_slot];
    const SourceState* chosen = nullptr;
    // Counting goes on after the first match so that an ambiguous state is noticed. For states of
    // helicity -1 and +1, a request for +1 counts one match, while a request for 0 counts none and
    // is refused.
    std::size_t matches = 0;
    for (const SourceState& state : anchor.states) {
      if (state.public_helicity != helicity) continue;
      if (matches++ == 0) chosen = &state;
    }
    if (matches != 1) {
      fail(ErrorKind::InvalidArgument,
           "on-the-fly recurrence: source slot {} has {} states for public helicity {}, expected exactly one", slot,
           matches, helicity);
    }
    // Exactly one match was required above, so `chosen` is not null here.
    selections.push_back({slot, chosen->state_index, helicity});
  }
  return selections;
}

bool selector_has_physical_shape(const OnTheFlyProcessSeed& seed, std::span<const LCColorComponent> components) {
  using namespace color_selector_decoding_rules;
  std::set<std::uint32_t> slots;
  for (const LCColorComponent& component : components) {
    for (const std::uint32_t slot : component.source_slots()) {
      if (!slots.insert(slot).second) return false;
    }
  }
  const std::set<std::uint32_t> colored = colored_source_slots(seed.source_anchors);
  // Once the sets are equal, every slot in the components is a coloured source, and the role
  // lookups below stay within the anchor table.
  if (slots != colored) return false;
  const bool has_pairing_classes = !seed.pairing_classes.empty();
  // Without coloured sources the only valid selector has no components, and the seed must have no
  // pairing classes either.
  if (colored.empty()) return components.empty() && !has_pairing_classes;
  // The seed and not the selector decides between the two coloured shapes: with pairing classes
  // every component must be an open line, without them there must be a single all-adjoint trace.
  if (has_pairing_classes) {
    return !components.empty() && std::ranges::all_of(components, [&](const LCColorComponent& component) {
             return component.kind() == LCColorComponentKind::OpenString &&
                    is_open_line_word(seed, component.source_slots());
           });
  }
  return components.size() == 1 && components.front().kind() == LCColorComponentKind::Trace &&
         all_slots_adjoint(seed, components.front().source_slots());
}

}  // namespace trindle
