/*
 * Answers questions about a prepared executor from the catalog's parallel arrays, all indexed by
 * executor number. One function confirms the executor's role and reports a single-point flag, the
 * other finds the fused capability of a contribution executor. The arrays may differ in length, so
 * each is bounds-checked before it is read. A missing role or contribution shape is an Integrity
 * error, while a missing handle, flag or fused descriptor just means the feature is absent.
 */
#include "recurrence/on_the_fly/prepared_executor_checks.hpp"

#include "common/error.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "recurrence/direct_plan/capability_records.hpp"
#include "arena_plan/executor_status.hpp"

namespace trindle {

std::uint8_t check_prepared_executor_role(const PreparedDirectArenaCatalog& catalog, DirectExecutorRole expected,
                                          std::uint32_t executor, bool source_binding_present) {
  // The absent marker has to be ruled out before the cast below, which would otherwise turn it
  // into a role.
  if (executor >= catalog.roles.size() || catalog.roles[executor] == kAbsentExecutorRole) {
    fail(ErrorKind::Integrity, "prepared executor {} has no authenticated role", executor);
  }
  const auto role = static_cast<DirectExecutorRole>(catalog.roles[executor]);
  if (role != expected) {
    fail(ErrorKind::Integrity, "prepared executor {} has role {}, expected {}", executor,
         direct_executor_role_name(role), direct_executor_role_name(expected));
  }
  // For a source the answer depends on the binding alone; handles and flags are not consulted.
  if (expected == DirectExecutorRole::Source) return source_binding_present ? 1 : 0;
  // A handle without a role holds no kernel.
  const bool loaded = executor < catalog.handles.size() && catalog.handles[executor].role.has_value();
  // An executor without a loaded handle reports 0 even if its flag is set.
  if (!loaded || executor >= catalog.single_point.size()) return 0;
  return catalog.single_point[executor];
}

std::optional<DirectFusedCapability> contribution_direct_interaction_capability(
    const PreparedDirectArenaCatalog& catalog, std::uint32_t executor, DirectExecutorRole role) {
  // Other roles return before the index is looked at, so an out-of-range executor raises no error
  // for them.
  if (role != DirectExecutorRole::Contribution) return std::nullopt;
  if (executor >= catalog.contribution_shapes.size() || !catalog.contribution_shapes[executor]) {
    fail(ErrorKind::Integrity, "prepared contribution executor {} has no authenticated execution metadata", executor);
  }
  if (executor >= catalog.fused_descriptors.size()) return std::nullopt;
  const FusedContributionDescriptor& descriptor = catalog.fused_descriptors[executor];
  if (descriptor.kind == FusedContributionDescriptor::kNone) return std::nullopt;
  const ContributionShape& metadata = *catalog.contribution_shapes[executor];
  // A fused kernel is accepted only if no exact factor applies and the widths agree: 4 destination
  // components with a result width of 2 is refused.
  if (metadata.applies_exact_factor || metadata.destination_components != descriptor.result_width) {
    fail(ErrorKind::Integrity, "direct interaction capability conflicts with authenticated contribution metadata");
  }
  return direct_fused_capability(descriptor);
}

}  // namespace trindle
