/*
 * Turns projection data, keyed by source slot or by name, into checked values for the seed, with
 * an Integrity failure when a lookup finds nothing. For a pairing class, the digest text is
 * parsed, each slot of both lists is exchanged for an endpoint, and new_pairing_class receives the
 * results. The coupling lookup is independent of those steps, and the maps are only read.
 */
#include "recurrence/on_the_fly/seed_pairing_classes.hpp"

#include <span>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace trindle {
namespace seed_pairing_class_steps {

// The endpoints of `slots` in order, each of orientation `expected`.
std::vector<PairingEndpoint> resolve_endpoints(const PairingEndpointMap& endpoints, std::span<const std::uint32_t> slots,
                                               ColorOrientation expected) {
  std::vector<PairingEndpoint> resolved;
  resolved.reserve(slots.size());
  // Order and repeats pass through as given: slots 4, 2, 4 give three endpoints in that order, and
  // an empty list gives none.
  for (const std::uint32_t slot : slots) resolved.push_back(check_pairing_class_endpoint(endpoints, slot, expected));
  return resolved;
}

}  // namespace seed_pairing_class_steps

PairingEndpoint check_pairing_class_endpoint(const PairingEndpointMap& endpoints, std::uint32_t source_slot,
                                             ColorOrientation expected) {
  const auto found = endpoints.find(source_slot);
  if (found == endpoints.end()) fail(ErrorKind::Integrity, "on-the-fly recurrence: pairing class endpoint is absent");
  if (found->second.orientation != expected) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: pairing class endpoint role changed");
  }
  // The orientation is dropped here; from now on the list an endpoint stands in carries it.
  return {source_slot, found->second.contract_digest};
}

PairingClass build_seed_pairing_class(const PairingEndpointMap& endpoints, const PairingClassProjection& projection) {
  using seed_pairing_class_steps::resolve_endpoints;
  const Sha256Digest proof_digest = parse_semantic_digest_hex(projection.proof_digest, "pairing class proof digest");
  // Each list is resolved in its own statement: as arguments of one call their evaluation order
  // would be unspecified, and so would the error reported when both hold a bad slot.
  std::vector<PairingEndpoint> fundamental =
      resolve_endpoints(endpoints, projection.fundamental_source_slots, ColorOrientation::Fundamental);
  std::vector<PairingEndpoint> antifundamental =
      resolve_endpoints(endpoints, projection.antifundamental_source_slots, ColorOrientation::Antifundamental);
  return new_pairing_class(projection.species, proof_digest, std::move(fundamental), std::move(antifundamental));
}

std::uint32_t resolve_model_order_hierarchy(const CouplingHierarchyMap& hierarchies, std::string_view name) {
  const auto found = hierarchies.find(name);
  if (found == hierarchies.end()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: source projection has no coupling hierarchy for model order {}",
         name);
  }
  return found->second;
}

}  // namespace trindle
