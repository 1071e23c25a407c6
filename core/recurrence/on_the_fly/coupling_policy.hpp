// The coupling-order policy of an on-the-fly process: which coupling orders its amplitudes may
// carry. Under `Explicit` the seed's explicit limits are the limits. Under `Minimal` the global
// topology enumerates every way the process can be assembled, collects the coupling orders of its
// complete amplitudes and keeps those of lowest hierarchy-weighted degree: each order's limit is
// the largest value it takes among them.
//
// Here: the sets that keep only componentwise-minimal coupling-order vectors, the class table of
// the global sweep keyed by `GlobalTopologyKey`, the hierarchy-weighted degree, the resolution of
// the limits and the `ResolvedCouplingPolicy` the global topology stores. A coupling-order vector
// has one u32 per model coupling order, in the order of the template catalog's coupling-order
// names. Messages read "on-the-fly recurrence: " followed by the texts quoted below.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"

namespace trindle {

// Coupling-order vectors of which none dominates another (for two of one length, neither is less
// than or equal to the other in every entry), ascending: entry by entry, a proper prefix first.
class MinimalCouplingOrderSet {
 public:
  std::span<const std::vector<std::uint32_t>> members() const noexcept { return members_; }
  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }

  friend bool operator==(const MinimalCouplingOrderSet&, const MinimalCouplingOrderSet&) = default;

 private:
  friend void insert_minimal_coupling_order(MinimalCouplingOrderSet& set, std::vector<std::uint32_t> coupling_orders);

  std::vector<std::vector<std::uint32_t>> members_;
};

// Drops `coupling_orders` when a member of its length is less than or equal to it in every entry
// (an equal member included); otherwise removes the members of its length it is less than or
// equal to and adds it. Vectors of different lengths never dominate each other.
void insert_minimal_coupling_order(MinimalCouplingOrderSet& set, std::vector<std::uint32_t> coupling_orders);

// The identity of one class of currents of the global sweep. Keys are ordered field by field in
// declaration order: lists entry by entry (a proper prefix first), `support` and the template and
// flow IDs unsigned, the spin state signed, the flavour flow entry by entry as signed 32-bit codes
// (it is stored unsigned), the colour state by the colour-state order (shape kind, single carrier
// with none first, ports, components) and the lineage by the lineage order (its pairs, then its
// open endpoint with none first).
struct GlobalTopologyKey {
  std::vector<std::uint32_t> support;  // source slots, ascending, no repeats
  std::uint32_t current_state_template_id = 0;
  std::int32_t spin_state = 0;
  std::vector<std::uint32_t> flavour_flow;
  std::uint32_t quantum_number_flow_id = 0;
  LCColorState color_state;
  PairingLineage lineage;

  friend std::strong_ordering operator<=>(const GlobalTopologyKey& a, const GlobalTopologyKey& b);
  friend bool operator==(const GlobalTopologyKey& a, const GlobalTopologyKey& b) { return (a <=> b) == 0; }
};

// One class of the sweep: its key and the minimal coupling orders reaching it (never empty).
struct GlobalTopologyClass {
  GlobalTopologyKey key;
  MinimalCouplingOrderSet coupling_orders;
};

// The classes of one sweep in order of first insertion (a class's index is its position) and the
// index of each key. Classes are never removed.
struct GlobalTopologyTable {
  std::vector<GlobalTopologyClass> classes;
  std::map<GlobalTopologyKey, std::size_t> index;
};

// Adds `coupling_orders` to the class of `key`, creating the class when the key is new (a caller
// tells by the table's length). InvalidArgument "global topology allocation failed: {reason}",
// "global coupling-order allocation failed: {reason}".
void build_global_coupling_orders(GlobalTopologyTable& table, GlobalTopologyKey key,
                                  std::vector<std::uint32_t> coupling_orders);

// The sum of hierarchy[i] x coupling_orders[i] in 64 bits. Integrity "global coupling order and
// hierarchy dimensions disagree" for lengths that differ; InvalidArgument "hierarchy-weighted
// coupling degree exceeds u64".
std::uint64_t hierarchy_weighted_coupling_degree(std::span<const std::uint32_t> coupling_orders,
                                                 std::span<const std::uint32_t> hierarchies);

// The limits under `Minimal`: with no complete coupling orders a copy of `explicit_limits`;
// otherwise, per coupling order (one per hierarchy), the largest entry among the complete orders
// of least degree, every limit present. A degree's failure, the first in set order, is thrown.
std::vector<std::optional<std::uint32_t>> resolve_minimal_coupling_limits(
    const MinimalCouplingOrderSet& complete_coupling_orders, std::span<const std::uint32_t> hierarchies,
    std::span<const std::optional<std::uint32_t>> explicit_limits);

// The policy as resolved for one process. Under `Explicit` the five counts are zero.
struct ResolvedCouplingPolicy {
  std::vector<std::optional<std::uint32_t>> limits;  // per coupling order; none is unlimited
  Sha256Digest seed_digest{};                         // the semantic digest of the seed resolved for
  std::uint64_t source_topology_count = 0;            // classes created by sources
  std::uint64_t global_class_count = 0;               // classes when the sweep ended
  std::uint64_t transition_witness_attempts = 0;
  std::uint64_t closure_witness_attempts = 0;
  std::uint64_t complete_minimal_coupling_order_count = 0;

  friend bool operator==(const ResolvedCouplingPolicy&, const ResolvedCouplingPolicy&) = default;
};

}  // namespace trindle
