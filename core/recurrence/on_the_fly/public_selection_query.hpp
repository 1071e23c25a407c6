// The decoding of one public selection, a (public helicity ordinal, public LC colour ordinal) pair,
// into the `DecodedQuery` that query construction takes: one source state per source anchor and
// the colour selector over construction source slots, with the query's digest. The closure anchor
// is the decoder's; the canonical form may move it afterwards.
#pragma once

#include <cstdint>

#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

// Selector "on-the-fly selector: ..." for ordinals outside the axes ("public LC color ordinal is
// out of bounds" before any permutation work); Integrity "on-the-fly recurrence: query external
// permutation differs from its compact seed" for a domain of another seed; InvalidArgument
// "on-the-fly recurrence: ..." for a permutation or helicity list that does not cover the seed's
// source slots; the colour decoder's and state collection's errors unchanged.
DecodedQuery decode_public_selection_query(const OnTheFlySelectorDomain& domain, const OnTheFlyProcessSeed& seed,
                                           std::uint64_t helicity_ordinal, std::uint64_t color_ordinal);

}  // namespace trindle
