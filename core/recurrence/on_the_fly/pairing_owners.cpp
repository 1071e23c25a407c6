/*
 * Turns a finished pairing lineage into a permutation of source slots, a sign, a line number per
 * slot and a digest, and picks or copies columns out of the query-local currents. For each pairing
 * class, the reference antifundamental slots and the ones the lineage selected are compared
 * through a Lehmer code, whose parity decides the sign and whose digits enter the digest. Later
 * steps lean on earlier checks: completeness and unique fundamentals come before the lookup, and
 * equal lengths before the indexed loop. No state is kept between calls.
 */
#include "recurrence/on_the_fly/pairing_owners.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"

namespace trindle {
namespace owner_rules {

[[noreturn]] void inconsistent(std::string_view message) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", message);
}

[[noreturn]] void refused(std::string_view message) {
  fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {}", message);
}

// Runs `allocate`; a refused allocation fails with "{what} allocation failed: {reason}".
template <typename Allocate>
void allocate_or_refuse(std::string_view what, Allocate&& allocate) {
  // An empty reason means the allocation went through. Only work placed inside the callable is
  // covered, so callers that reserve there can push_back afterwards without reallocating.
  if (const std::string_view reason = allocation_failure(std::forward<Allocate>(allocate)); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} allocation failed: {}", what, reason);
  }
}

// The slots of `endpoints`, in the order held (by slot).
std::vector<std::uint32_t> endpoint_slots(std::span<const PairingEndpoint> endpoints, std::string_view what) {
  std::vector<std::uint32_t> slots;
  allocate_or_refuse(what, [&] { slots.reserve(endpoints.size()); });
  for (const PairingEndpoint& endpoint : endpoints) slots.push_back(endpoint.source_slot);
  return slots;
}

// S of one class: for each fundamental endpoint, the antifundamental slot the lineage pairs it with.
std::vector<std::uint32_t> selected_antifundamentals(const PairingClass& pairing_class,
                                                     std::span<const EndpointPair> pairs) {
  std::vector<std::uint32_t> selected;
  allocate_or_refuse("selected pairing", [&] { selected.reserve(pairing_class.fundamental_endpoints.size()); });
  for (const PairingEndpoint& fundamental : pairing_class.fundamental_endpoints) {
    // The search takes the first match, so a repeated fundamental would hide its second partner;
    // the caller rules repeats out beforehand. The result follows the class's fundamental order,
    // not the lineage order.
    const auto pair = std::ranges::find(pairs, fundamental.source_slot, &EndpointPair::fundamental_slot);
    if (pair == pairs.end()) inconsistent("canonical Wick lineage omits a pairing-class fundamental");
    selected.push_back(pair->antifundamental_slot);
  }
  return selected;
}

// The Lehmer code of `selected` relative to `reference`: each entry's position among the
// reference slots not yet taken.
std::vector<std::uint32_t> lehmer_digits(std::span<const std::uint32_t> selected,
                                         std::span<const std::uint32_t> reference) {
  // With reference {1, 3, 5} and selected {5, 1, 3}, slot 5 sits at position 2; once it is
  // removed, 1 and then 3 sit at position 0, giving digits {2, 0, 0}.
  std::vector<std::uint32_t> digits;
  allocate_or_refuse("pairing Lehmer", [&] { digits.reserve(selected.size()); });
  std::vector<std::uint32_t> remaining;
  allocate_or_refuse("pairing permutation", [&] { remaining.assign(reference.begin(), reference.end()); });
  for (const std::uint32_t slot : selected) {
    const auto found = std::ranges::find(remaining, slot);
    if (found == remaining.end()) refused("discovered pairing is not a permutation of its compact class");
    digits.push_back(
        on_the_fly_u32(static_cast<std::uint64_t>(found - remaining.begin()), "pairing Lehmer digit"));
    // Erasing keeps the rest in reference order and lets each slot be taken once, so a repeated
    // slot fails the lookup above.
    remaining.erase(found);
  }
  return digits;
}

}  // namespace owner_rules

DiscoveredPairingOwner discovered_pairing_owner(const OnTheFlyProcessSeed& seed, const PairingLineage& lineage) {
  const std::size_t source_count = seed.source_anchors.size();
  DiscoveredPairingOwner owner;
  owner_rules::allocate_or_refuse("pairing identity", [&] { owner.source_permutation.reserve(source_count); });
  // Start from the identity, so slots that no class touches map to themselves.
  for (std::size_t slot = 0; slot < source_count; ++slot) {
    owner.source_permutation.push_back(on_the_fly_u32(slot, "pairing identity source slot"));
  }
  owner_rules::allocate_or_refuse("pairing source-lineage",
                                  [&] { owner.source_line.assign(source_count, kNoPairingLine); });

  if (seed.pairing_classes.empty()) {
    if (!lineage.pairs.empty() || lineage.open_endpoint) {
      owner_rules::inconsistent("pairing-free query retained a nontrivial closure lineage");
    }
    return owner;
  }

  if (!pairing_lineage_is_complete(seed, lineage)) {
    owner_rules::inconsistent("canonical projected closure has an incomplete Wick lineage");
  }
  owner.pairs = clone_endpoint_pairs(lineage.pairs);  // "pairing-lineage allocation failed: {}"
  for (auto pair = owner.pairs.begin(); pair != owner.pairs.end(); ++pair) {
    const auto same_fundamental = [&](const EndpointPair& other) {
      return other.fundamental_slot == pair->fundamental_slot;
    };
    // Only entries before the current one are searched, so a pair is not compared with itself.
    if (std::any_of(owner.pairs.begin(), pair, same_fundamental)) {
      owner_rules::inconsistent("canonical projected closure repeats a fundamental endpoint");
    }
  }

  // The stream order is part of the digest: per class its digest, the count, reference and
  // selected slots interleaved, then the digits, with the sign last. Reordering or resizing a
  // field changes the digest of the same pairing.
  SemanticDigestStream stream(schema::kOnTheFlyDiscoveredPairingOwnerDigestTag);
  for (const PairingClass& pairing_class : seed.pairing_classes) {
    const std::vector<std::uint32_t> reference =
        owner_rules::endpoint_slots(pairing_class.antifundamental_endpoints, "pairing reference");
    const std::vector<std::uint32_t> selected = owner_rules::selected_antifundamentals(pairing_class, owner.pairs);
    // The selection has one entry per fundamental and the reference one per antifundamental. A
    // shorter selection would pass the Lehmer step and leave reference slots unmatched, so lengths
    // are compared first.
    if (selected.size() != reference.size()) {
      owner_rules::refused("discovered pairing length differs from its compact class");
    }
    const std::vector<std::uint32_t> digits = owner_rules::lehmer_digits(selected, reference);
    // The digits sum to the number of inversions, so their parity is that of the permutation.
    // Digits {2, 0, 0} keep the sign; a plain swap, digits {1, 0}, flips it. The signs of several
    // classes multiply.
    bool odd = false;
    for (const std::uint32_t digit : digits) odd ^= (digit & 1u) != 0;
    if (odd) owner.sign = -owner.sign;

    stream.digest(pairing_class.class_digest);
    stream.u64(selected.size());
    for (std::size_t i = 0; i < selected.size(); ++i) {
      TRINDLE_INVARIANT(reference[i] < source_count, "pairing-class endpoint within the source domain");
      stream.u32(reference[i]);
      stream.u32(selected[i]);
      // For reference {1, 3} and selected {3, 1}, entries 1 and 3 swap and the other slots stay as
      // they were.
      owner.source_permutation[reference[i]] = selected[i];
    }
    for (const std::uint32_t digit : digits) stream.u32(digit);
  }

  // Each class permutes its own slots, but classes sharing a slot would overwrite each other's
  // entries, so the combined result is checked as a whole.
  validate_permutation(owner.source_permutation, source_count, "discovered pairing source permutation");
  // A line ID is the index of its pair: with four sources, pairs (0, 3) and (2, 1) give
  // source_line {0, 1, 1, 0}.
  for (std::size_t k = 0; k < owner.pairs.size(); ++k) {
    const std::uint32_t line = on_the_fly_u32(k, "discovered pairing line ID");
    for (const std::uint32_t slot : {owner.pairs[k].fundamental_slot, owner.pairs[k].antifundamental_slot}) {
      if (slot >= source_count) owner_rules::inconsistent("discovered pairing endpoint is out of range");
      // This also catches a pair whose two endpoints are the same slot, since the first pass has
      // already marked it.
      if (owner.source_line[slot] != kNoPairingLine) {
        owner_rules::inconsistent("discovered pairing endpoint belongs to multiple lines");
      }
      owner.source_line[slot] = line;
    }
  }

  stream.i32(owner.sign);
  owner.digest = stream.finish_semantic();
  return owner;
}

std::vector<std::uint32_t> closure_complement_current_ids(std::span<const QueryLocalCurrent> currents,
                                                          std::span<const std::uint32_t> complement_support) {
  std::vector<std::uint32_t> ids;
  for (std::size_t id = 0; id < currents.size(); ++id) {
    // The comparison is element by element, so both supports must list their slots in the same
    // order. No match yields an empty result.
    if (std::ranges::equal(currents[id].key.support_source_slots(), complement_support)) {
      ids.push_back(on_the_fly_u32(id, "closure complement current ID"));
    }
  }
  return ids;
}

// A repeated parent ID yields a repeated entry, so position i belongs to parent i and lines up
// with the momentum-term column built from the same IDs.
std::vector<std::uint32_t> parent_state_templates(std::span<const QueryLocalCurrent> currents,
                                                  std::span<const std::uint32_t> parent_ids) {
  std::vector<std::uint32_t> templates;
  templates.reserve(parent_ids.size());
  for (const std::uint32_t id : parent_ids) {
    TRINDLE_INVARIANT(id < currents.size(), "query-local parent current ID");
    templates.push_back(currents[id].key.current_state_template());
  }
  return templates;
}

std::vector<std::vector<RecurrenceMomentumTerm>> parent_momentum_terms(std::span<const QueryLocalCurrent> currents,
                                                                       std::span<const std::uint32_t> parent_ids) {
  std::vector<std::vector<RecurrenceMomentumTerm>> terms;
  terms.reserve(parent_ids.size());
  for (const std::uint32_t id : parent_ids) {
    TRINDLE_INVARIANT(id < currents.size(), "query-local parent current ID");
    const std::span<const RecurrenceMomentumTerm> parent = currents[id].key.momentum_terms();
    // The key hands out a span; copying its elements keeps the result usable after the currents
    // change.
    terms.emplace_back(parent.begin(), parent.end());
  }
  return terms;
}

}  // namespace trindle
