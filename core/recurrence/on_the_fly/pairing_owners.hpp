// Pairing owners and sweep columns. The discovered pairing owner of a closure names the pairing
// its Wick lineage realises within the seed's pairing classes: the permutation of source slots
// that turns the canonical pairing into the discovered one, the fermion line of every source, the
// fermion sign and a digest. Beside it: the currents that can close against the closure anchor
// and the two parent columns of a new query-local contribution.
//
// Pure functions over borrowed inputs; results are new owned values. Messages read
// "on-the-fly recurrence: " followed by the texts quoted below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

struct QueryLocalCurrent;

// The source line of a slot on no fermion line.
inline constexpr std::uint32_t kNoPairingLine = 0xFFFFFFFF;

struct DiscoveredPairingOwner {
  std::vector<EndpointPair> pairs;                // the lineage's, in lineage order
  std::vector<std::uint32_t> source_permutation;  // one entry per source slot of the seed
  std::vector<std::uint32_t> source_line;         // the pair using each slot, or kNoPairingLine
  std::int32_t sign = 1;                          // +1 or -1
  std::optional<SemanticDigest> digest;           // absent for a seed without pairing classes

  friend bool operator==(const DiscoveredPairingOwner&, const DiscoveredPairingOwner&) = default;
};

// The owner of the single Wick lineage of a canonical projected closure. Without pairing classes
// the lineage must be empty and closed (Integrity "pairing-free query retained a nontrivial
// closure lineage") and the owner is the identity with no lines, sign +1 and no digest.
// Otherwise, in this order: Integrity "canonical projected closure has an incomplete Wick
// lineage" (the errors of pairing_lineage_is_complete pass unchanged), "canonical projected
// closure repeats a fundamental endpoint"; per class in seed order Integrity "canonical Wick
// lineage omits a pairing-class fundamental", InvalidArgument "discovered pairing length differs
// from its compact class", "discovered pairing is not a permutation of its compact class"; the
// permutation check ("discovered pairing source permutation ..."); Integrity "discovered pairing
// endpoint is out of range", "discovered pairing endpoint belongs to multiple lines". Allocation
// failures read "pairing ... allocation failed: {reason}" (InvalidArgument). A class endpoint at
// or beyond the source count is an internal invariant failure.
DiscoveredPairingOwner discovered_pairing_owner(const OnTheFlyProcessSeed& seed, const PairingLineage& lineage);

// The IDs, ascending, of the currents whose support equals `complement_support` exactly: the
// source slots 0, ..., n - 1 but the closure anchor's. IDs are narrowed under "closure complement
// current ID".
std::vector<std::uint32_t> closure_complement_current_ids(std::span<const QueryLocalCurrent> currents,
                                                          std::span<const std::uint32_t> complement_support);

// The current-state template, or a copy of the momentum terms, of each parent in `parent_ids`, in
// order. Every ID must index `currents` (an internal invariant).
std::vector<std::uint32_t> parent_state_templates(std::span<const QueryLocalCurrent> currents,
                                                  std::span<const std::uint32_t> parent_ids);
std::vector<std::vector<RecurrenceMomentumTerm>> parent_momentum_terms(std::span<const QueryLocalCurrent> currents,
                                                                       std::span<const std::uint32_t> parent_ids);

}  // namespace trindle
