// Relation discovery: the currents of a lowered recurrence that are exact multiples of earlier
// ones. A seeded projection of every current's term vector proposes candidate representatives
// among earlier currents of the same contract; exact arithmetic proves or refuses each. Accepted
// relations carry three recomputed digests; refusals are folded into a rejection chain.
#pragma once

#include <optional>
#include <span>

#include "recurrence/program/relation_discovery_interface.hpp"
#include "recurrence/relation/relation_fingerprints.hpp"

namespace trindle {

// The classes of the rows (current = factor × representative) and their certificates. Mode "off"
// inspects nothing. Errors: "recurrence relation discovery: ..." (InvalidArgument); the exact
// arithmetic's errors unchanged.
RelationDiscoveryResults discover_recurrence_relations(std::span<const RelationCurrentRow> rows,
                                                       const RelationDiscoveryOptions& options);

// f with a = f × b entry by entry over the same keys, or none.
std::optional<ExactComplexRational> exact_relation_factor(const RelationTermVector& a, const RelationTermVector& b);

// max(ceil(4 × precision_digits / 61), probe_count, 2), 4 × precision_digits saturating at u32.
std::uint32_t effective_projection_count(std::uint32_t precision_digits, std::uint32_t probe_count) noexcept;

}  // namespace trindle
