// The canonical form of decoded queries. Several decodings may name one structural query; the
// on-the-fly machinery works with one representative: open-line components in the canonical word
// order and a closure anchor fixed by the colour selector alone (the canonical closure anchor; for
// open lines, the end of the last block once the blocks are rotated so that the one holding the
// least coloured source comes first). Queries are put into this form where they enter the prepared
// grammar; query construction puts each query it is given into it once more and refuses one that
// was not already canonical.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"

namespace trindle {

// The order in which colour words are sorted: by first slot, then slot by slot, a proper prefix
// first; that is, lexicographic order of the slot lists. The words of one selector never share a
// slot, so two of them never compare equal. Both words are nonempty; an empty one is an internal
// invariant failure.
std::strong_ordering canonical_word_order(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// The position of the first of `words` (a range of slot ranges), in order, that contains `slot`.
template <std::ranges::input_range Words>
std::optional<std::size_t> word_position_containing(const Words& words, std::uint32_t slot) {
  std::size_t position = 0;
  for (const auto& word : words) {
    if (std::ranges::find(word, slot) != std::ranges::end(word)) return position;
    ++position;
  }
  return std::nullopt;
}

// One open-string component per block, in order; the first component error is thrown and the
// remaining blocks are dropped.
std::vector<LCColorComponent> collect_open_line_components(std::vector<std::vector<std::uint32_t>> blocks);

// Open-line components and the closure anchor of their selection.
struct CanonicalOpenLines {
  std::vector<LCColorComponent> components;
  std::uint32_t closure_anchor = 0;
};

// The canonical open-line form of the blocks of one selection, each of which has already passed
// its own test (fundamental slot, zero or more adjoint slots, antifundamental slot) and which
// together cover the coloured sources of `seed` once: the blocks sorted by the canonical word
// order and rotated left until the block holding the seed's least coloured source comes first;
// the closure anchor is the last slot of the last block. The components come in that rotated
// order; the decoder stores them back in the word order. Blocks that break those guarantees (no
// coloured source, the least one in no block) are an internal invariant failure.
CanonicalOpenLines canonical_open_line_form(std::vector<std::vector<std::uint32_t>> blocks,
                                            const OnTheFlyProcessSeed& seed);

// The closure anchor that a colour selector over `seed`'s source slots must carry, whatever order
// its components are stored in; absent when the selector does not have the physical selector
// shape. A singlet closes at the first fermion source (else the first source); a single trace at
// its last slot, or at `cyclic_anchor` (the process topology's, when it has one) when every
// source is adjoint, the trace runs through them all and starts there; open lines at the last
// slot of their canonical open-line form. Reads only the seed's source anchors and whether it has
// pairing classes; copies no word.
std::optional<std::uint32_t> canonical_closure_anchor(std::optional<std::uint32_t> cyclic_anchor,
                                                      const OnTheFlyProcessSeed& seed,
                                                      std::span<const LCColorComponent> components);

// `query` with its canonical closure anchor: unchanged when it already carries it, else with the
// anchor replaced and the semantic digest recomputed. Idempotent. Integrity, prefixed
// "on-the-fly recurrence: ": "decoded query lost its physical selector shape", "certified query
// closure anchor is outside its selected source domain" (no source state on the anchor's slot).
DecodedQuery canonicalize_decoded_query(std::optional<std::uint32_t> cyclic_anchor, const OnTheFlyProcessSeed& seed,
                                        DecodedQuery query);

}  // namespace trindle
