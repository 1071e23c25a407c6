/*
 * Computes the closure anchor that a colour selector determines and puts decoded queries and
 * open-line blocks into their canonical form. `canonicalize_decoded_query` changes only the anchor
 * and the digest and leaves the component order alone, whereas `canonical_open_line_form` sorts
 * and rotates the blocks themselves. Both routes use the same word order and the same least
 * coloured source, so they must be changed together or they would yield different anchors for one
 * selection.
 */
#include "recurrence/on_the_fly/query_canonical_form.hpp"

#include <algorithm>
#include <utility>

#include "common/error.hpp"
#include "recurrence/on_the_fly/color_selector_decoding.hpp"

namespace trindle {
namespace query_canonical_form_rules {

using Word = std::span<const std::uint32_t>;

bool word_precedes(Word a, Word b) { return canonical_word_order(a, b) < 0; }

// Looks at every anchor, so the table need not be sorted by slot. The result is absent when all
// sources are singlets.
std::optional<std::uint32_t> least_colored_slot(const OnTheFlyProcessSeed& seed) {
  std::optional<std::uint32_t> least;
  for (const SourceAnchor& anchor : seed.source_anchors) {
    if (anchor.color_role != SourceColorRole::Singlet && (!least || anchor.source_slot < *least)) {
      least = anchor.source_slot;
    }
  }
  return least;
}

// The first fermion source, else the first source.
std::uint32_t singlet_closure_anchor(const OnTheFlyProcessSeed& seed) {
  // Guards the `front()` fallback below, which needs at least one anchor.
  TRINDLE_INVARIANT(!seed.source_anchors.empty(), "color-singlet source-anchor table");
  const auto fermion = std::ranges::find_if(seed.source_anchors, &SourceAnchor::is_fermion);
  return fermion != seed.source_anchors.end() ? fermion->source_slot : seed.source_anchors.front().source_slot;
}

// The last slot of the last word once the words are sorted and rotated to begin with the one
// holding the seed's least coloured source.
std::optional<std::uint32_t> open_line_closure_anchor(const OnTheFlyProcessSeed& seed,
                                                      std::span<const LCColorComponent> components) {
  const std::optional<std::uint32_t> least = least_colored_slot(seed);
  if (!least) return std::nullopt;
  // These are views of the components' slot lists. Sorting them reorders only the views, so the
  // stored components keep their order, and `components` must outlive `words`.
  std::vector<Word> words;
  words.reserve(components.size());
  for (const LCColorComponent& component : components) words.push_back(component.source_slots());
  if (words.size() >= 2) std::ranges::sort(words, word_precedes);
  // For the sorted words {2, 4}, {3, 1}, {5, 6} and least coloured slot 1, `first` is 1, the last
  // word is at (1 + 3 - 1) % 3 = 0 and the anchor is 4. Adding the size before subtracting 1 keeps
  // the unsigned index from wrapping when `first` is 0.
  const std::optional<std::size_t> first = word_position_containing(words, *least);
  if (!first) return std::nullopt;
  // After rotating left by `first`, the last word is the one just before it, cyclically.
  const Word last = words[(*first + words.size() - 1) % words.size()];
  if (last.empty()) return std::nullopt;
  return last.back();
}

// A single trace through every source, all of them adjoint.
bool traces_every_adjoint_source(const OnTheFlyProcessSeed& seed, std::span<const LCColorComponent> components) {
  if (components.size() != 1 || components.front().kind() != LCColorComponentKind::Trace) return false;
  // Covering every source is judged by length alone; the slots are not matched against the anchors
  // here. `canonical_closure_anchor` runs the physical shape test before it gets this far.
  if (components.front().source_slots().size() != seed.source_anchors.size()) return false;
  return std::ranges::all_of(seed.source_anchors,
                             [](const SourceAnchor& a) { return a.color_role == SourceColorRole::Adjoint; });
}

}  // namespace query_canonical_form_rules

std::strong_ordering canonical_word_order(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  TRINDLE_INVARIANT(!a.empty() && !b.empty(), "canonical color word");
  // For example {1, 3} comes before {1, 3, 2}, which comes before {2, 0}.
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<LCColorComponent> collect_open_line_components(std::vector<std::vector<std::uint32_t>> blocks) {
  std::vector<LCColorComponent> components;
  components.reserve(blocks.size());
  for (std::vector<std::uint32_t>& block : blocks) {
    components.emplace_back(std::move(block), LCColorComponentKind::OpenString);
  }
  return components;
}

CanonicalOpenLines canonical_open_line_form(std::vector<std::vector<std::uint32_t>> blocks,
                                            const OnTheFlyProcessSeed& seed) {
  using namespace query_canonical_form_rules;
  if (blocks.size() >= 2) {
    std::ranges::sort(blocks, [](const auto& a, const auto& b) { return word_precedes(a, b); });
  }
  const std::optional<std::uint32_t> least = least_colored_slot(seed);
  TRINDLE_INVARIANT(least.has_value(), "open-line least colored source");
  const std::optional<std::size_t> first = word_position_containing(blocks, *least);
  TRINDLE_INVARIANT(first.has_value(), "open-line least colored source");
  // The sorted blocks {2, 4}, {3, 1}, {5, 6} with least coloured slot 1 become {3, 1}, {5, 6}, {2,
  // 4}, so the anchor is 4, as in `open_line_closure_anchor`.
  std::ranges::rotate(blocks, blocks.begin() + static_cast<std::ptrdiff_t>(*first));
  TRINDLE_INVARIANT(!blocks.back().empty(), "canonical color word");
  // Read into a local first, because the return statement moves `blocks` away before it would
  // reach the second member.
  const std::uint32_t closure_anchor = blocks.back().back();
  return {collect_open_line_components(std::move(blocks)), closure_anchor};
}

std::optional<std::uint32_t> canonical_closure_anchor(std::optional<std::uint32_t> cyclic_anchor,
                                                      const OnTheFlyProcessSeed& seed,
                                                      std::span<const LCColorComponent> components) {
  using namespace query_canonical_form_rules;
  // The branches below look only at what they need, such as the first component when there are no
  // pairing classes, and leave the check of the selector as a whole to this test.
  if (!selector_has_physical_shape(seed, components)) return std::nullopt;
  std::optional<std::uint32_t> anchor;
  if (components.empty()) {
    anchor = singlet_closure_anchor(seed);
  } else if (seed.pairing_classes.empty()) {
    const Word word = components.front().source_slots();
    if (!word.empty()) anchor = word.back();
  } else {
    anchor = open_line_closure_anchor(seed, components);
  }
  // A trace through every source of an all-adjoint process closes at the topology's cyclic anchor
  // when it starts there.
  if (anchor && cyclic_anchor && traces_every_adjoint_source(seed, components) &&
      std::ranges::min(components.front().source_slots()) == *cyclic_anchor) {
    // The condition compares the least slot of the trace with the cyclic anchor. The trace {0, 1,
    // 2, 3} would close at 3, but with cyclic anchor 0 it closes at 0; with cyclic anchor 2 it
    // keeps 3.
    anchor = cyclic_anchor;
  }
  return anchor;
}

DecodedQuery canonicalize_decoded_query(std::optional<std::uint32_t> cyclic_anchor, const OnTheFlyProcessSeed& seed,
                                        DecodedQuery query) {
  const std::optional<std::uint32_t> anchor = canonical_closure_anchor(cyclic_anchor, seed, query.color_components);
  if (!anchor) fail(ErrorKind::Integrity, "on-the-fly recurrence: decoded query lost its physical selector shape");
  // Checked even when the query already carries this anchor, so an unchanged query is also known
  // to have a source state on it.
  if (std::ranges::find(query.source_states, *anchor, &SourceStateSelection::source_slot) ==
      query.source_states.end()) {
    fail(ErrorKind::Integrity,
         "on-the-fly recurrence: certified query closure anchor is outside its selected source domain");
  }
  // The anchor is derived from the seed, the cyclic anchor and the colour components, not from the
  // old anchor. A second pass therefore finds the same value and returns here without recomputing
  // the digest.
  if (query.closure_anchor == *anchor) return query;
  query.closure_anchor = *anchor;
  query.semantic_digest = decoded_query_digest(query);
  return query;
}

}  // namespace trindle
