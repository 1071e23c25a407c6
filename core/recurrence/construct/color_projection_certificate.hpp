// The colour-projection certificate body ("proof/recurrence-color-projection-v1.bin"): a projection
// written as its byte form, the projected currents, contributions and closures each identified by
// a semantic digest, followed by the SHA-256 of everything before it. Little-endian throughout,
// counts u64, IDs u32, exact factors as four 16-byte two's-complement integers.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/color_projection.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

// Absorbs the number of pairs (u64), then each pair's two values (u32 each).
void absorb_u32_pairs(SemanticDigestStream& stream, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs);
void absorb_u32_pairs(SemanticDigestStream& stream, std::span<const RecurrenceSourceState> pairs);

// Appends the number of lists (u64), then per list its length (u64) and its values (u32 each).
void write_u32_list_set(std::vector<std::uint8_t>& body, const std::set<std::vector<std::uint32_t>>& lists);

// The digest of a class whose representative has key `key`: the key with its colour state
// dropped, the class's selector domains and its identity (the representative's ID for a source
// class, none for an internal one).
Sha256Digest projected_current_digest(const RecurrenceKey& key, std::span<const std::uint32_t> domains,
                                      std::optional<std::uint32_t> identity);
Sha256Digest projected_contribution_digest(const ProjectedContributionKey& key);
Sha256Digest projected_closure_digest(const ProjectedClosureKey& key);

// The body of `projection` over the pending currents it was made from and the construction's
// dynamic colour states, with the closure candidate digests (any order; written sorted, repeats
// kept). InvalidArgument: "projection-certificate current ID exceeds u32", "projection-certificate
// current class is empty", "projection-certificate current representative is absent",
// "projection-certificate current member is absent", "projection-certificate color state is
// absent", "semantic digest must not be all zero", and the key derivation's and the colour
// identity's errors.
std::vector<std::uint8_t> encode_color_projection_body(std::span<const PendingCurrent> currents,
                                                       std::span<const LCColorState> color_states,
                                                       const ColorProjection& projection,
                                                       std::span<const Sha256Digest> candidate_digests);

}  // namespace trindle
