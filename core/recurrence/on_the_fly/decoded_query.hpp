// A decoded on-the-fly query: one public selection (a helicity ordinal and an LC colour ordinal)
// spelled in the seed's construction source slots, the unit that preparation, family
// construction, canonicalisation and query construction pass around. Its semantic digest
// identifies it; the structural selector digest identifies its colour selector alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"

namespace trindle {

// The state chosen for one source anchor of the seed.
struct SourceStateSelection {
  std::uint32_t source_slot = 0;
  std::uint32_t state_index = 0;     // the index of the chosen source state
  std::int32_t public_helicity = 0;  // that state's public helicity

  friend bool operator==(const SourceStateSelection&, const SourceStateSelection&) = default;
};

// Either every field is set and `semantic_digest` is the decoded-query digest of the others, or
// there is no query: decoding never leaves one half filled.
struct DecodedQuery {
  Sha256Digest seed_semantic_digest{};        // of the compact seed the query was decoded against
  Sha256Digest structural_selector_digest{};  // of `color_components`
  // Entry s is the public slot of construction source slot s.
  std::vector<std::uint32_t> external_permutation;
  std::uint32_t closure_anchor = 0;  // the source slot at which the colour selector is closed
  std::vector<SourceStateSelection> source_states;  // one per source anchor, in seed order
  // Empty for a singlet; one trace for a single trace; one open string per open line, in the
  // canonical open-line order. Words are of construction source slots.
  std::vector<LCColorComponent> color_components;
  Sha256Digest semantic_digest{};

  friend bool operator==(const DecodedQuery&, const DecodedQuery&) = default;
};

// Every field of `query` but its own semantic digest, in declaration order, under the
// decoded-query tag: lists as their count (u64) and entries, a component as its kind byte, slot
// count (u64) and slots. "semantic digest must not be all zero" for an all-zero hash.
Sha256Digest decoded_query_digest(const DecodedQuery& query);

// The component count (u64), then each component as in the decoded-query digest, under the
// structural-selector tag; refused like decoded_query_digest when all zero.
Sha256Digest structural_selector_digest(std::span<const LCColorComponent> components);

}  // namespace trindle
