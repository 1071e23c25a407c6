// Binding a persisted helicity family to its executors, when the family is prepared: every row
// group's executor is resolved against the prepared Direct-Arena catalog of the recurrence lane
// and checked against what the catalog authenticates, then the groups are bound to their
// executors and compiled into the family's backend: the interaction stages that may run in place
// of its groups when a tile holds one point, and its singleton fanout groups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arena_plan/abi.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/direct_plan/interaction_stages.hpp"
#include "recurrence/direct_plan/singleton_fanout.hpp"
#include "recurrence/on_the_fly/persisted.hpp"

namespace trindle {

class OnTheFlySourceDomainBinding;

// What a family's executors are resolved against: the recurrence lane's prepared Direct-Arena
// catalog (authenticated roles and loaded executors by executor ID) and its source-domain
// binding, if any.
struct PersistedBindingContext {
  const PreparedDirectArenaCatalog& catalog;
  const OnTheFlySourceDomainBinding* source_binding = nullptr;
};

// One row group of a family as its schedule holds it, with the recurrence stage of its rows (a
// 16-bit stage number).
struct PersistedRowGroup {
  PersistedScheduleGroup group;
  std::uint32_t stage = 0;
};

// The executor bound to one row group: the loaded executor (for a source executor the in-process
// source executor over the source-domain binding), its direct-interaction capability, its ID and
// the flag byte of its role check (for a source, whether the lane has a source-domain binding;
// otherwise whether the executor runs on the single-point layout).
struct ResolvedPersistedExecutor {
  DirectKernelHandle loaded;
  std::optional<DirectFusedCapability> capability;
  std::uint32_t executor = 0;
  std::uint8_t flags = 0;
};

// The backend of a family: its row groups as bound (one record per group, in group order), what
// each of them does in a one-point tile (`interaction.dispatch`: run itself, run an interaction
// stage in its place, or nothing because a stage absorbed it) with the stages, and its singleton
// fanout groups (by row-group index). A contribution group without executor holds no handle, and
// the fanout compilation ends at the first such group: the groups after it get no fanout group.
struct PersistedFamilyBackend {
  std::vector<DirectExecutorCapabilityRecord> groups;
  DirectInteractionStages interaction;
  SingletonFanoutProgram singleton_fanout;
};

// The shape a family's backend is compiled for besides its layout: the plan's current rows (read
// by the terminal-closure rule of the interaction stages), the length of the family's current
// planes (the plan's current arena components) and its parameter count.
struct PersistedFamilyShape {
  std::span<const DirectCurrentRow> currents;
  std::uint32_t current_components = 0;
  std::uint32_t parameter_count = 0;
};

// The executor of `executor`, whose authenticated role must be `expected`. Integrity, in order:
// "persisted direct executor {} has no authenticated role", "persisted direct executor {} has role
// {}, expected {}" (roles by name), "on-the-fly source-domain binding is absent" (a source without
// binding) or "persisted direct executor {} is not loaded"; then the errors of
// `check_prepared_executor_role` and `contribution_direct_interaction_capability` unchanged.
ResolvedPersistedExecutor resolve_persisted_direct_executor(const PersistedBindingContext& context,
                                                            std::uint32_t executor, DirectExecutorRole expected);

// The executor of one row group, or none for a contribution group without executor, which must
// hold contribution rows that all carry the certified-reuse flag. Integrity "on-the-fly
// recurrence: certified-reuse persisted group has non-contribution storage", "... missing-executor
// persisted group is not certified reuse"; the errors of `resolve_persisted_direct_executor`
// unchanged; "... persisted family executor binding differs from its direct row group".
std::optional<ResolvedPersistedExecutor> resolve_persisted_group_executor(const PersistedBindingContext& context,
                                                                          const PersistedRowGroup& group);

// Binds every row group to its entry of `resolved` (one per group) and compiles the backend: the
// interaction stages over the bound groups in the streamed build mode, then the singleton fanout
// groups. Integrity "on-the-fly recurrence: persisted family resolved group count is
// inconsistent", "... persisted family contribution count exceeds usize", "... persisted closure
// group has no resolved executor"; the errors of `build_interaction_stages` unchanged; "...
// persisted momentum-form count exceeds u32", "... persisted exact-factor count exceeds u32"; the
// errors of `build_singleton_fanout_groups` unchanged.
PersistedFamilyBackend bind_persisted_family_backend(
    const PersistedFamilyShape& shape, const PersistedHelicityLayout& layout, std::span<const PersistedRowGroup> groups,
    std::span<const std::optional<ResolvedPersistedExecutor>> resolved);

}  // namespace trindle
