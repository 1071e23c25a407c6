// The selector domain of an on-the-fly process: its public external slots with their allowed
// helicities, the leading-colour (LC) colour-flow axis, the artifact's public labels and the
// reference colour word. It is built once at load from the process seed and the selector policy,
// re-keyed to the artifact alias's public external permutation, and read-only afterwards; every
// selector operation (ordinals, IDs, selected entries) reads it.
//
// Also here: the check of the manifest's selector policy, run while the manifest is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <vector>

#include "recurrence/on_the_fly/execution_manifest_parts.hpp"
#include "recurrence/on_the_fly/lc_color_codec.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"

namespace trindle {

// One public external slot.
struct SelectorSlot {
  std::vector<std::int32_t> helicities;  // the allowed public helicities, in the seed's state order
  std::uint32_t source_slot = 0;         // the seed source slot that fills this slot
  std::uint32_t public_slot = 0;         // this slot's own index
  std::uint32_t label = 0;               // the representative external label
  std::uint8_t color_representation = 0;  // 0 singlet, 1 fundamental, 2 antifundamental, 3 adjoint
  bool is_initial = false;

  friend bool operator==(const SelectorSlot&, const SelectorSlot&) = default;
};

struct OnTheFlySelectorDomain {
  // Unfolded LC ordinal of the reference colour word; absent without one. On a folded axis it is
  // never above the ordinal of its reflection.
  std::optional<std::uint64_t> reference_ordinal;
  // Entry s is the public slot of source slot s (the seed's external gather permutation).
  std::vector<std::uint32_t> gather_permutation;
  // Entry i: the position of public slot i in a helicity ID; and its inverse, entry k: the public
  // slot named at helicity-ID position k.
  std::vector<std::uint32_t> slot_helicity_positions;
  std::vector<std::uint32_t> helicity_position_slots;
  std::vector<SelectorSlot> slots;  // indexed by public slot
  // The labels of the slots of each coloured representation, ascending.
  std::vector<std::uint32_t> fundamental_labels;
  std::vector<std::uint32_t> antifundamental_labels;
  std::vector<std::uint32_t> adjoint_labels;
  // Representative label -> public label, and back; mutually inverse over the representative labels.
  std::map<std::uint32_t, std::uint32_t> public_alias_of_label;
  std::map<std::uint32_t, std::uint32_t> label_of_public_alias;
  // Representative label -> public slot.
  std::map<std::uint32_t, std::uint64_t> slot_of_label;
  std::uint64_t public_helicity_count = 0;
  std::uint64_t lc_color_count = 0;
  // The public LC axis lists each trace word next to its reflection (single-trace axes only).
  bool trace_reflections_folded = false;
  LcColorAxisKind axis_kind = LcColorAxisKind::Singlet;

  // The LC axis as the colour codecs read it; valid while this domain lives unchanged.
  LcColorAxisView lc_color_axis() const {
    return {axis_kind, fundamental_labels, antifundamental_labels, adjoint_labels, &slot_of_label, lc_color_count};
  }
  // The slots' helicity lists, indexed by public slot, as the helicity codecs read them.
  auto slot_helicities() const { return std::views::transform(slots, &SelectorSlot::helicities); }

  friend bool operator==(const OnTheFlySelectorDomain&, const OnTheFlySelectorDomain&) = default;
};

// What the loader takes from the selector policy to build the domain.
struct OnTheFlySelectorSettings {
  std::optional<std::vector<std::uint32_t>> reference_color_word;  // representative labels
  bool color_coverage_incomplete = false;
  bool trace_reflections_folded = false;
};

// The check of a manifest's selector policy against the process's colour accuracy, in this order:
// a reference colour word must be non-empty with unique positive labels (Artifact "on-the-fly
// reference color word must contain unique positive external labels"); both census counts must be
// positive (Artifact "on-the-fly selector census counts must be positive"); coverage "complete"
// goes only with accuracy "lc", and "contracted" only with "full" or "nlc", one physical colour
// flow and no folding (else Integrity "on-the-fly selector policy disagrees with its color
// accuracy"). The messages carry no prefix.
void validate_reference_color_word(const OnTheFlySelectorPolicy& policy, std::string_view color_accuracy);

// The domain of `seed`: one slot per source anchor, placed by the gather permutation; the label
// lists and the LC axis kind from the slots' colour representations; both axis sizes; the identity
// alias (helicity-ID positions and public labels as the representative ones); and the ordinal of
// the reference colour word, which must be a member of the complete LC axis and, on a folded axis,
// the smaller member of its reflection pair. Failures are "on-the-fly selector: {message}": of
// kind Selector for the coverage and reference-word rules, count overflows and the colour codecs'
// own errors; Integrity where the seed disagrees with itself.
OnTheFlySelectorDomain build_selector_domain(const OnTheFlyProcessSeed& seed, const OnTheFlySelectorSettings& settings);

// `domain` re-keyed to the artifact alias `external_permutation` (entry j: the public index of
// representative slot j), which must be a permutation of the slots. The identity returns the domain
// unchanged. Otherwise the representative labels must be 1 ... n, representative slot j takes
// public label b[j] + 1 and helicity-ID position b[j]; every other field is kept. Failures are
// Integrity "on-the-fly selector: {message}".
OnTheFlySelectorDomain resolve_public_external_permutation(OnTheFlySelectorDomain domain,
                                                           std::span<const std::uint64_t> external_permutation);

}  // namespace trindle
