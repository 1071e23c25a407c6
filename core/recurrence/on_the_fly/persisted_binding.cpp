/*
 * Turns the row groups of one helicity family into bound records and compiles these into a
 * backend. Each group's executor ID is first resolved against the prepared catalog; a source role
 * gets the in-process source executor, and a contribution group without executor resolves to
 * nothing. The binder then pairs groups and resolutions by position, fills one record per group
 * and builds the interaction stages and the singleton fanout groups from the finished list. The
 * records point into the groups' rows without owning them, so the rows must outlive the backend.
 */
#include "recurrence/on_the_fly/persisted_binding.hpp"

#include <limits>

#include "common/error.hpp"
#include "direct_arena/source_executors.hpp"
#include "recurrence/on_the_fly/prepared_executor_checks.hpp"
#include "recurrence/direct_plan/capability_records.hpp"
#include "arena_plan/executor_status.hpp"

namespace trindle {
namespace {

// Upper bound for the two layout counts that are narrowed to 32 bits before the fanout
// compilation.
constexpr std::uint64_t kPersistedBindingU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kPersistedBindingInvariant = "persisted family binding";

// Persisted families build their stages as streamed families do: the large-plan and
// terminal-closure rules apply.
constexpr RecurrenceStrategy kPersistedBindingBuildMode = RecurrenceStrategy::ContractedColorUnion;

// The group holds its rows untyped, so the storage tag has to be checked before this cast; both
// callers do that. A null pointer is accepted only together with a row count of zero.
const DirectContributionRow* persisted_binding_contribution_rows(const PersistedScheduleGroup& group) {
  TRINDLE_INVARIANT(group.row_count == 0 || group.rows != nullptr, kPersistedBindingInvariant);
  return static_cast<const DirectContributionRow*>(group.rows);
}

// Stage 65535 still passes, while 65536 trips the invariant instead of wrapping to stage 0.
std::uint16_t persisted_binding_stage(const PersistedRowGroup& group) {
  TRINDLE_INVARIANT(group.stage <= std::numeric_limits<std::uint16_t>::max(), kPersistedBindingInvariant);
  return static_cast<std::uint16_t>(group.stage);
}

// A contribution group without executor: every row is filled by certified reuse.
void persisted_binding_check_reuse(const PersistedScheduleGroup& group) {
  // Checked before the rows are touched, because the cast in the row helper relies on the storage
  // tag.
  if (group.storage != PersistedRowStorage::contribution) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "certified-reuse persisted group has non-contribution storage");
  }
  const DirectContributionRow* rows = persisted_binding_contribution_rows(group);
  // A group with no rows passes, as there is nothing left to fill.
  for (std::uint64_t r = 0; r < group.row_count; ++r) {
    if ((rows[r].flags & kDirectContributionCertifiedReuse) == 0) {
      fail_on_the_fly_recurrence(ErrorKind::Integrity, "missing-executor persisted group is not certified reuse");
    }
  }
}

// The handle fields of a bound group's record: which handle it holds, the executor's own role,
// context and entry.
void persisted_binding_attach(DirectExecutorCapabilityRecord& record, SingletonHandleKind kind,
                             const ResolvedPersistedExecutor& executor) {
  // The record's `role` is not set here but by the binder, from the group. A group that is not
  // attached keeps the record's default handle fields.
  record.handle_kind = kind;
  record.raw_role = executor.loaded.role;
  record.context = executor.loaded.context;
  record.entry = executor.loaded.entry;
}

}  // namespace

ResolvedPersistedExecutor resolve_persisted_direct_executor(const PersistedBindingContext& context,
                                                            std::uint32_t executor, DirectExecutorRole expected) {
  const PreparedDirectArenaCatalog& catalog = context.catalog;
  // The range test comes first so that the role lookup stays inside the table; an ID within it can
  // still be marked absent.
  if (executor >= catalog.roles.size() || catalog.roles[executor] == kAbsentExecutorRole) {
    fail(ErrorKind::Integrity, "persisted direct executor {} has no authenticated role", executor);
  }
  const auto role = static_cast<DirectExecutorRole>(catalog.roles[executor]);
  if (role != expected) {
    fail(ErrorKind::Integrity, "persisted direct executor {} has role {}, expected {}", executor,
         direct_executor_role_name(role), direct_executor_role_name(expected));
  }
  ResolvedPersistedExecutor resolved;
  resolved.executor = executor;
  // A source takes nothing from the handle table: its handle is put together here, with the
  // source-domain binding as context.
  if (role == DirectExecutorRole::Source) {
    if (context.source_binding == nullptr) fail(ErrorKind::Integrity, "on-the-fly source-domain binding is absent");
    // The source executor only reads its binding.
    resolved.loaded = {DirectExecutorRole::Source, const_cast<OnTheFlySourceDomainBinding*>(context.source_binding),
                       execute_source_rows};
  } else {
    // The handle table is separate from the role table, so the ID is bounded again. The role must
    // be present because it is dereferenced below.
    if (executor >= catalog.handles.size() || !catalog.handles[executor].role ||
        catalog.handles[executor].entry == nullptr) {
      fail(ErrorKind::Integrity, "persisted direct executor {} is not loaded", executor);
    }
    resolved.loaded = catalog.handles[executor];
  }
  // From here on the role is the one the loaded handle carries, not the one in the catalog's role
  // table. The group-level caller compares it with the group's role afterwards.
  const DirectExecutorRole loaded_role = *resolved.loaded.role;
  // Bit 0 of these flags later decides, in the family builder, whether the workspace may use the
  // single-point layout.
  resolved.flags = check_prepared_executor_role(catalog, loaded_role, executor, context.source_binding != nullptr);
  resolved.capability = contribution_direct_interaction_capability(catalog, executor, loaded_role);
  return resolved;
}

std::optional<ResolvedPersistedExecutor> resolve_persisted_group_executor(const PersistedBindingContext& context,
                                                                          const PersistedRowGroup& row_group) {
  const PersistedScheduleGroup& group = row_group.group;
  // Only the contribution role may go without executor. Under another role the same marker goes on
  // to the catalog lookup like an ordinary ID.
  if (group.role == static_cast<std::uint16_t>(DirectExecutorRole::Contribution) &&
      group.executor == kPersistedNoExecutor) {
    persisted_binding_check_reuse(group);
    return std::nullopt;
  }
  ResolvedPersistedExecutor resolved =
      resolve_persisted_direct_executor(context, group.executor, static_cast<DirectExecutorRole>(group.role));
  // The lookup has already matched the catalog's role table with the group, so the role test here
  // catches a loaded handle whose own role disagrees with that table.
  if (static_cast<std::uint16_t>(*resolved.loaded.role) != group.role || resolved.executor != group.executor) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity,
                               "persisted family executor binding differs from its direct row group");
  }
  return resolved;
}

PersistedFamilyBackend bind_persisted_family_backend(
    const PersistedFamilyShape& shape, const PersistedHelicityLayout& layout, std::span<const PersistedRowGroup> groups,
    std::span<const std::optional<ResolvedPersistedExecutor>> resolved) {
  // Groups and resolutions are paired by index below, so the lengths must agree before the loop
  // starts.
  if (resolved.size() != groups.size()) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted family resolved group count is inconsistent");
  }
  PersistedFamilyBackend backend;
  backend.groups.reserve(groups.size());
  // Total over the contribution groups only: groups of 4 contribution, 2 finalization and 5
  // contribution rows give 9.
  std::uint64_t contribution_rows = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const PersistedScheduleGroup& group = groups[g].group;
    const std::optional<ResolvedPersistedExecutor>& executor = resolved[g];
    DirectExecutorCapabilityRecord bound;
    bound.stage = persisted_binding_stage(groups[g]);
    bound.executor = group.executor;
    switch (group.storage) {
      case PersistedRowStorage::contribution:
        bound.role = DirectExecutorRole::Contribution;
        bound.contribution_rows = {persisted_binding_contribution_rows(group), group.row_count};
        // Without executor the group is one of certified reuse: it gets no handle and no
        // capability, but its rows still count towards the total.
        if (executor) {
          persisted_binding_attach(bound, SingletonHandleKind::Contribution, *executor);
          bound.fused = executor->capability;
        }
        if (!checked_add(contribution_rows, group.row_count, contribution_rows)) {
          fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted family contribution count exceeds usize");
        }
        break;
      case PersistedRowStorage::finalization:
        // No row view is set for a finalization group; the record carries its stage, role and
        // executor, and a handle if one was resolved.
        bound.role = static_cast<DirectExecutorRole>(group.role);
        if (executor) persisted_binding_attach(bound, SingletonHandleKind::Other, *executor);
        break;
      case PersistedRowStorage::closure:
        TRINDLE_INVARIANT(group.row_count == 0 || group.rows != nullptr, kPersistedBindingInvariant);
        bound.role = DirectExecutorRole::Closure;
        bound.closure_rows = {static_cast<const DirectClosureRow*>(group.rows), group.row_count};
        // Unlike the two cases above, a closure group cannot be bound without an executor.
        if (!executor) {
          fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted closure group has no resolved executor");
        }
        persisted_binding_attach(bound, SingletonHandleKind::Other, *executor);
        break;
      default:
        fail_invariant(kPersistedBindingInvariant);
    }
    // Pushed once per group, so record g belongs to group g; the dispatch entries and the fanout's
    // row-group indices depend on that.
    backend.groups.push_back(bound);
  }

  backend.interaction =
      build_interaction_stages(backend.groups, shape.currents, contribution_rows, kPersistedBindingBuildMode);
  // Both counts are tested before the casts below, which would drop the high bits: 2^32 + 3 forms
  // would be passed on as 3.
  if (layout.momentum_form_count > kPersistedBindingU32Max) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted momentum-form count exceeds u32");
  }
  if (layout.exact_factor_count > kPersistedBindingU32Max) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted exact-factor count exceeds u32");
  }
  // One fanout record per bound group, in the same order, so that positions in this list are
  // row-group indices.
  std::vector<SingletonFanoutRecord> records;
  records.reserve(backend.groups.size());
  for (const DirectExecutorCapabilityRecord& bound : backend.groups) {
    records.push_back(singleton_fanout_record(bound));
  }
  backend.singleton_fanout = build_singleton_fanout_groups(records, shape.current_components,
                                                           static_cast<std::uint32_t>(layout.momentum_form_count),
                                                           shape.parameter_count,
                                                           static_cast<std::uint32_t>(layout.exact_factor_count));
  return backend;
}

}  // namespace trindle
