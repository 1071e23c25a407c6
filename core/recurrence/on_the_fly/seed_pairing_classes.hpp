// Two steps of building a process seed from its source projection: a pairing class of the
// projection's fermion pairing turned into the seed's pairing class, its source slots resolved
// against the projection's pairing endpoints, and the hierarchy weight of one model coupling order
// looked up among the projection's coupling hierarchies. Build time only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/source_builder.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"

namespace trindle {

// The projection's coupling hierarchies by name: each name nonempty and once, each weight positive.
using CouplingHierarchyMap = std::map<std::string, std::uint32_t, std::less<>>;

// The endpoint of `source_slot`, which must have one (Integrity "on-the-fly recurrence: pairing
// class endpoint is absent") of the `expected` orientation ("... pairing class endpoint role
// changed").
PairingEndpoint check_pairing_class_endpoint(const PairingEndpointMap& endpoints, std::uint32_t source_slot,
                                             ColorOrientation expected);

// The seed's pairing class of `projection`, checked in this order, the first failure ending the
// call: its proof digest text, which becomes the species digest ("pairing class proof digest must be
// a lowercase SHA-256 digest"); its fundamental slots, then its antifundamental slots, each through
// check_pairing_class_endpoint; then, through new_pairing_class, the species ("pairing class species
// identity is empty") and the endpoint lists, sorted by slot ("pairing class endpoints must be
// nonempty, balanced, and unique"); the class digest computed.
PairingClass build_seed_pairing_class(const PairingEndpointMap& endpoints, const PairingClassProjection& projection);

// The hierarchy weight of model coupling order `name`: Integrity "on-the-fly recurrence: source
// projection has no coupling hierarchy for model order {name}" when the map has none.
std::uint32_t resolve_model_order_hierarchy(const CouplingHierarchyMap& hierarchies, std::string_view name);

}  // namespace trindle
