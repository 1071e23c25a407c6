// Checks of a prepared Direct-Arena executor against what the prepared pack authenticates, made
// when an on-the-fly family or a persisted helicity family binds its row groups to executors: the
// executor's authenticated role, and the direct-interaction capability of a contribution
// executor, which must agree with the contribution's authenticated execution metadata.
#pragma once

#include <cstdint>
#include <optional>

#include "arena_plan/abi.hpp"
#include "recurrence/direct_plan/interaction_stages.hpp"

namespace trindle {

struct PreparedDirectArenaCatalog;

// Checks that `executor` has an authenticated role (`catalog.roles`) and that it is `expected`.
// Returns the executor's flag byte: for the role Source, 1 when a source-domain binding is present
// and 0 otherwise; for the other roles, the executor's entry of `catalog.single_point` when the
// executor is loaded (0 when that table is shorter), and 0 when it is not loaded. Integrity
// "prepared executor {} has no authenticated role", "prepared executor {} has role {}, expected {}"
// (the roles by name).
std::uint8_t check_prepared_executor_role(const PreparedDirectArenaCatalog& catalog, DirectExecutorRole expected,
                                          std::uint32_t executor, bool source_binding_present);

// The direct-interaction capability of a contribution executor (from its fused descriptor), or
// none: for the other roles, and for a contribution executor without one. A contribution executor
// needs authenticated execution metadata even without a capability, and a capability must agree
// with it (no exact factor applied by the binding, the same destination width). Integrity
// "prepared contribution executor {} has no authenticated execution metadata", "direct interaction
// capability conflicts with authenticated contribution metadata".
std::optional<DirectFusedCapability> contribution_direct_interaction_capability(
    const PreparedDirectArenaCatalog& catalog, std::uint32_t executor, DirectExecutorRole role);

}  // namespace trindle
