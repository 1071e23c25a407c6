// Pairing lineages: the ways in which the open fermion lines inside a query-local current can be
// joined up. A lineage lists the lines already closed inside the current, each as a completed
// (fundamental, antifundamental) pair of source slots of one pairing class, and the slot at which
// the current's own open line ends, if it has one. Joining two parents combines their lineage
// sets; closing a current against the anchor keeps the lineages that pair every endpoint of the
// process (its Wick lineages).
//
// Also here: the union of two parents' source supports, the liveness walk from a query's
// closures, and the fermion-ordering flags of the source anchors.
//
// Pure functions over borrowed inputs; results are new owned values. Messages read
// "on-the-fly recurrence: " followed by the texts quoted below.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"

namespace trindle {

struct QueryLocalCurrent;
struct QueryLocalClosureIdentity;
struct QueryLocalClosure;

// One completed fermion line: the slot whose anchor is `Fundamental` and the slot whose anchor is
// `Antifundamental`. Ordered by the fundamental slot, then the antifundamental one.
struct EndpointPair {
  std::uint32_t fundamental_slot = 0;
  std::uint32_t antifundamental_slot = 0;

  friend auto operator<=>(const EndpointPair&, const EndpointPair&) = default;
};

// One way of joining a current's fermion lines: its completed pairs (ascending, no repeats) and
// the slot where its open line ends. Ordered pair by pair, a proper prefix first, then by the open
// endpoint, an absent one first.
struct PairingLineage {
  std::vector<EndpointPair> pairs;
  std::optional<std::uint32_t> open_endpoint;

  friend auto operator<=>(const PairingLineage&, const PairingLineage&) = default;
};

// Ascending in lineage order, no two members equal. Every operation below that produces a set
// leaves it so.
using PairingLineageSet = std::vector<PairingLineage>;

// The colour role of a pairing endpoint's anchor and the digest of its pairing class.
struct ResolvedPairingEndpoint {
  SourceColorRole color_role = SourceColorRole::Singlet;
  Sha256Digest class_digest{};
};

// The ascending union of two ascending slot lists; InvalidArgument "query-local parents have
// overlapping source support" when they share a slot.
std::vector<std::uint32_t> union_parent_supports(std::span<const std::uint32_t> left,
                                                 std::span<const std::uint32_t> right);

// The role and class of the endpoint at `source_slot`. Integrity, in this order: "pairing-lineage
// endpoint is outside the source domain", "pairing-lineage endpoint lacks its source contract",
// "pairing-lineage endpoint lacks its compact class" (no class lists the slot; the first class
// that does, fundamentals before antifundamentals, is the endpoint's), "pairing-lineage endpoint
// source contract differs from its class".
ResolvedPairingEndpoint resolve_pairing_endpoint(const OnTheFlyProcessSeed& seed, std::uint32_t source_slot);

// The line joining slots `a` and `b`, written fundamental first: nothing when they lie in
// different classes or their roles are not one `Fundamental` and one `Antifundamental`. `a` is
// resolved before `b`; the first resolution error is returned.
std::optional<EndpointPair> complete_endpoint_pair(const OnTheFlyProcessSeed& seed, std::uint32_t a, std::uint32_t b);

// True when `lineage` has no open endpoint, pairs every `Fundamental` and `Antifundamental` anchor
// of the seed exactly once, and each pair completes to itself; resolution errors are returned.
bool pairing_lineage_is_complete(const OnTheFlyProcessSeed& seed, const PairingLineage& lineage);

// The lineages of a current joined from parents with lineage sets `left` and `right`, every left
// lineage with every right one, their pairs concatenated. With `open_result` the current keeps one
// open line: exactly one side must be open and its endpoint stays open. Without, both sides are
// closed, or both open and their endpoints complete a line (no line drops the candidate).
// InvalidArgument "pairing-lineage product exceeds usize"; Integrity "pairing lineage repeats a
// completed endpoint pair"; resolution errors. An empty side gives an empty set, nothing resolved.
PairingLineageSet combine_pairing_lineages(const OnTheFlyProcessSeed& seed, std::span<const PairingLineage> left,
                                           std::span<const PairingLineage> right, bool open_result);

// `target` becomes the set union of itself and `other` (which may be `target` itself). When the
// copy of `other` cannot be allocated, `target` keeps its members.
void merge_pairing_lineages(PairingLineageSet& target, std::span<const PairingLineage> other);

// Owned copies, in order.
PairingLineageSet pairing_lineage_set(std::span<const PairingLineage> lineages);
std::vector<EndpointPair> clone_endpoint_pairs(std::span<const EndpointPair> pairs);

// The IDs, ascending, of the currents reachable from the closures' current pairs through
// contributions with a nonzero coefficient. Integrity "liveness queue references an absent
// current" for an ID outside `currents`.
std::vector<std::uint32_t> live_current_ids(std::span<const QueryLocalCurrent> currents,
                                            const std::map<QueryLocalClosureIdentity, QueryLocalClosure>& closures);

// One flag per source anchor, set for a colour-singlet fermion: the context of the external
// fermion ordering sign. InvalidArgument "fermion-ordering source slot exceeds u32"; Integrity
// "fermion-ordering source anchor disagrees with its slot" (anchor i not at slot i); InvalidArgument
// "external-fermion ordering does not support adjoint fermion sources"; Integrity
// "fermion-ordering endpoint role belongs to a bosonic source".
ExternalFermionOrdering check_fermion_ordering(std::span<const SourceAnchor> anchors);

// The discovered pairing owner of each canonical projected closure (records with a
// `pairing_lineages` set, in closure order): `discover` applied to the closure's single Wick
// lineage, the first error ending the call. Integrity "canonical projected closure has no Wick
// lineage" for no closures, "canonical projected closure has {} Wick lineages, expected exactly
// one" for a closure with any other count.
template <std::ranges::forward_range Closures, typename Discover>
auto projected_pairing_owners(const Closures& closures, Discover&& discover) {
  using Owner = std::remove_cvref_t<std::invoke_result_t<Discover&, const PairingLineage&>>;
  if (std::ranges::empty(closures)) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: canonical projected closure has no Wick lineage");
  }
  for (const auto& closure : closures) {
    if (closure.pairing_lineages.size() != 1) {
      fail(ErrorKind::Integrity,
           "on-the-fly recurrence: canonical projected closure has {} Wick lineages, expected exactly one",
           closure.pairing_lineages.size());
    }
  }
  std::vector<Owner> owners;
  if (const std::string_view reason =
          allocation_failure([&] { owners.reserve(static_cast<std::size_t>(std::ranges::distance(closures))); });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: projected pairing-owner allocation failed: {}", reason);
  }
  for (const auto& closure : closures) owners.push_back(discover(closure.pairing_lineages.front()));
  return owners;
}

}  // namespace trindle
