/*
 * Keeps the life cycle of a lane's query families, from binding and building, through a pending
 * stage, to the single retained slot. A streamed construction first looks for a family of equal
 * identity to reuse; otherwise its parts are built from the record and the bindings and stored as
 * pending, and a commit moves them into slot 0. Replacement parts are built before the family they
 * replace is touched, so a failed build leaves that family usable. The row-table marks are shared
 * state: tables are invalidated before a marked family's workspace is destroyed or replaced. The
 * generation and parameter version tell holders of older values that theirs are stale.
 */
#include "recurrence/on_the_fly/query_family_arena.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "engine/recurrence/lane/row_table_guard.hpp"
#include "recurrence/direct_plan/capability_records.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"

namespace trindle {
namespace query_family_arena_rules {

// Both counters are compared with this limit before they are incremented, since a wrap to 0 could
// make an old handle or an old bound version look current again.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

// An absent pending family counts as untouched, so callers need no separate check.
bool touched(const std::optional<QueryFamily>& family) noexcept { return family && family->row_tables_touched; }

bool any_slot_touched(const std::vector<QueryFamily>& slots) noexcept {
  for (const QueryFamily& slot : slots) {
    if (slot.row_tables_touched) return true;
  }
  return false;
}

bool same_entry(const PreparedDirectTemplateEntry& a, const PreparedDirectTemplateEntry& b) noexcept {
  return a.executor == b.executor && a.parent_permutation[0] == b.parent_permutation[0] &&
         a.parent_permutation[1] == b.parent_permutation[1];
}

// The executor reference of a binding, as the stage and fanout builders hold it.
void attach_binding(DirectExecutorCapabilityRecord& record, SingletonHandleKind kind,
                    const PreparedExecutorBinding& binding) {
  record.handle_kind = kind;
  record.raw_role = binding.role;
  record.context = binding.context;
  record.entry = binding.entry;
}

// Narrows the stage under an invariant: 65535 passes, while 65536 would otherwise wrap to stage 0.
std::uint16_t program_stage(std::uint32_t stage) {
  // A stage counts the sources of a current's support less one.
  TRINDLE_INVARIANT(stage <= std::numeric_limits<std::uint16_t>::max(), "query-family stage");
  return static_cast<std::uint16_t>(stage);
}

}  // namespace query_family_arena_rules

// Entries are compared in iteration order, and parent order counts: permutation {0, 1} differs
// from {1, 0} even under the same executor.
bool same_prepared_catalog(const PreparedDirectTemplateMapping& a, const PreparedDirectTemplateMapping& b) noexcept {
  if (a.catalog_digest != b.catalog_digest || a.entries.size() != b.entries.size() ||
      a.executor_roles != b.executor_roles) {
    return false;
  }
  // Only the first iterator is tested against its end; the size check above keeps the second one
  // in range.
  for (auto x = a.entries.begin(), y = b.entries.begin(); x != a.entries.end(); ++x, ++y) {
    if (x->first != y->first || !query_family_arena_rules::same_entry(x->second, y->second)) return false;
  }
  return true;
}

bool same_query_family_identity(const QueryFamilyIdentity& a, const QueryFamilyIdentity& b) noexcept {
  // Once the forms agree, the std::get calls below cannot throw, which this noexcept function
  // relies on.
  if (a.index() != b.index()) return false;
  if (const auto* digests = std::get_if<QueryFamilyDigestIdentity>(&a)) {
    return *digests == std::get<QueryFamilyDigestIdentity>(b);
  }
  const auto& x = std::get<QueryFamilyBatchIdentity>(a);
  const auto& y = std::get<QueryFamilyBatchIdentity>(b);
  return same_prepared_catalog(x.catalog, y.catalog) && x.queries == y.queries;
}

bool single_point_pitch_allowed(std::span<const QueryFamilyRowGroup> groups,
                                std::span<const PreparedExecutorBinding> bindings) noexcept {
  // Empty lists are refused here because the loop below would otherwise accept them without having
  // looked at a binding.
  if (groups.size() != bindings.size() || groups.empty()) return false;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const PreparedExecutorBinding& binding = bindings[i];
    if (!binding.single_point || binding.executor != groups[i].executor || binding.role != groups[i].role) {
      return false;
    }
  }
  return true;
}

std::vector<PreparedExecutorBinding> resolve_family_executor_bindings(const QueryFamilyExecutorPool& pool,
                                                                      std::span<const QueryFamilyRowGroup> groups) {
  std::vector<PreparedExecutorBinding> bindings;
  bindings.reserve(groups.size());
  PreparedExecutorWalk walk{groups, &pool.executors, std::nullopt};
  // The walk yields nothing both at its end and on failure, so its error has to be read after the
  // loop; a partly filled list is thus never returned as a result.
  while (std::optional<PreparedExecutorBinding> binding = next_group_prepared_executor(walk)) {
    bindings.push_back(*binding);
  }
  if (walk.error) throw std::move(*walk.error);
  return bindings;
}

// Pairs group i with binding i. For contribution and closure groups the role follows the kind of
// rows actually held, and any other group keeps its own role; the binding's role is recorded
// beside it as the raw role.
QueryFamilyDirectProgram build_direct_program_rows(std::span<const QueryFamilyRowGroup> groups,
                                                   std::span<const PreparedExecutorBinding> bindings) {
  using namespace query_family_arena_rules;
  if (groups.size() != bindings.size()) {
    refuse(ErrorKind::Integrity, "query-family direct-program binding has the wrong group count");
  }
  QueryFamilyDirectProgram program;
  program.rows.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const QueryFamilyRowGroup& group = groups[i];
    const PreparedExecutorBinding& binding = bindings[i];
    DirectExecutorCapabilityRecord row;
    row.stage = program_stage(group.stage);
    row.executor = group.executor;
    if (const auto* rows = std::get_if<std::vector<DirectContributionRow>>(&group.rows)) {
      row.contribution_rows = *rows;
      row.role = DirectExecutorRole::Contribution;
      attach_binding(row, SingletonHandleKind::Contribution, binding);
      if (binding.fused != nullptr) row.fused = direct_fused_capability(*binding.fused);
      // Only contribution rows are counted: groups of 3 contribution, 2 closure and 4 contribution
      // rows total 7.
      if (!checked_add(program.contribution_total, rows->size(), program.contribution_total)) {
        refuse(ErrorKind::InvalidArgument, "query-family contribution count exceeds usize");
      }
    } else if (const auto* closures = std::get_if<std::vector<DirectClosureRow>>(&group.rows)) {
      row.closure_rows = *closures;
      row.role = DirectExecutorRole::Closure;
      attach_binding(row, SingletonHandleKind::Other, binding);
    } else {
      row.role = group.role;
      attach_binding(row, SingletonHandleKind::Other, binding);
    }
    program.rows.push_back(row);
  }
  return program;
}

DirectInteractionStages build_family_interaction_stages(std::span<const QueryFamilyRowGroup> groups,
                                                        std::span<const PreparedExecutorBinding> bindings,
                                                        std::uint32_t strategy) {
  const QueryFamilyDirectProgram program = build_direct_program_rows(groups, bindings);
  return build_interaction_stages(program.rows, {}, program.contribution_total,
                                  static_cast<RecurrenceStrategy>(strategy));
}

SingletonFanoutProgram build_family_fanout_groups(const DenseQueryFamilyRecord& record,
                                                  std::span<const PreparedExecutorBinding> bindings) {
  const QueryFamilyDirectProgram program = build_direct_program_rows(record.row_groups, bindings);
  const std::uint32_t forms = on_the_fly_u32(record.momentum_forms.size(), "query-family momentum-form count");
  const std::uint32_t factors = on_the_fly_u32(record.exact_factors.size(), "query-family exact-factor count");
  std::vector<SingletonFanoutRecord> records;
  records.reserve(program.rows.size());
  for (const DirectExecutorCapabilityRecord& row : program.rows) {
    records.push_back(singleton_fanout_record(row));
  }
  return build_singleton_fanout_groups(records, record.component_count, forms, record.parameter_count, factors);
}

// ---------------------------------------------------------------------------------------------
// The arena.

QueryFamilyArena::~QueryFamilyArena() { release_recurrence_lane_row_tables(*this); }

// One invalidation covers the whole catalog, so every mark can be dropped after it, not just the
// mark of the family about to change. Without a mark the catalog is left alone.
void QueryFamilyArena::invalidate_touched_row_tables() {
  using namespace query_family_arena_rules;
  if (!any_slot_touched(slots) && !touched(pending)) return;
  // Must precede the clearing of the marks: if it throws, they stay set and the next call tries
  // again.
  invalidate_recurrence_ostrel_row_tables(executor_pool.catalog.get());
  for (QueryFamily& slot : slots) slot.row_tables_touched = false;
  if (pending) pending->row_tables_touched = false;
}

void QueryFamilyArena::release_row_tables() { invalidate_touched_row_tables(); }

// A change of length always counts as a change. With values {1, 2} at version 5, setting {1, 2}
// again keeps 5, while {1, 3} or {1} gives 6.
void QueryFamilyArena::set_parameters(std::span<const std::complex<double>> values) {
  using namespace query_family_arena_rules;
  for (const std::complex<double>& value : values) {
    if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) {
      refuse(ErrorKind::InvalidArgument, "query-family parameter value is not finite");
    }
  }
  if (values.size() == parameters.size()) {
    bool equal = true;
    for (std::size_t i = 0; i < values.size() && equal; ++i) equal = values[i] == parameters[i];
    if (equal) return;
  }
  std::vector<std::complex<double>> copy;
  // Reserving here confines allocation failure to one place, where it becomes a reported error;
  // the assignment below then fits the reserved storage.
  const std::string_view reason = allocation_failure([&] { copy.reserve(values.size()); });
  if (!reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family parameter-state allocation failed: {}",
         reason);
  }
  copy.assign(values.begin(), values.end());
  // The old values stay in force when the version cannot count the change.
  if (parameter_version == kU64Max) refuse(ErrorKind::InvalidArgument, "query-family parameter version exceeds u64");
  // Neither the move nor the increment can fail, so the values and their version change together.
  parameters = std::move(copy);
  ++parameter_version;
}

// The parameter values and their version survive, so families built later use them without a new
// set_parameters call.
void QueryFamilyArena::clear() {
  using namespace query_family_arena_rules;
  // Tested before anything is dropped, so a refusal leaves all families in place.
  if (generation == kU64Max) refuse(ErrorKind::InvalidArgument, "query-family generation exceeds u64");
  invalidate_touched_row_tables();
  pending.reset();
  current.reset();
  slots.clear();
  ++generation;
}

// The index alone is not enough, because a commit refills slot 0: a handle {generation 4, index 0}
// is refused at generation 5 although slot 0 exists.
bool QueryFamilyArena::activate_handle(const QueryFamilyHandle& handle, std::uint32_t capacity) {
  if (handle.generation != generation) {
    query_family_arena_rules::refuse(ErrorKind::Integrity, "query-family handle belongs to a replaced or cleared arena");
  }
  return resize_slot(handle.index, capacity);
}

bool QueryFamilyArena::resize_slot(std::size_t index, std::uint32_t capacity) {
  using namespace query_family_arena_rules;
  if (index >= slots.size()) refuse(ErrorKind::Integrity, "query-family handle index is absent");
  QueryFamily& slot = slots[index];
  std::optional<QueryFamilyWorkspace> grown;
  // Workspaces only grow: a slot with capacity 8 asked for 4 keeps its workspace and its loaded
  // parameters.
  if (slot.workspace.point_capacity < capacity) {
    grown = build_query_family_workspace(slot.record, capacity, slot.single_point_pitch);
  }
  // Tables must go when a marked pending family is dropped, when a marked slot gets a new
  // workspace, or when the active slot changes while some slot is marked. An empty current differs
  // from every index, so a first activation counts as a change. Reactivating the current slot
  // without growth or a marked pending family keeps its tables.
  const bool invalidate = touched(pending) || (grown && slot.row_tables_touched) ||
                          (current != index && any_slot_touched(slots));
  if (invalidate) invalidate_touched_row_tables();
  pending.reset();
  current = index;
  if (grown) {
    slot.workspace = std::move(*grown);
    // The new workspace holds no loaded parameters; an empty version forces a reload even though
    // the arena's version has not moved.
    slot.bound_parameter_version.reset();
  }
  return true;
}

// Requires a pending family. The false result tells callers that the active family is not a
// retained one.
bool QueryFamilyArena::grow_pending(std::uint32_t capacity) {
  QueryFamily& family = *pending;
  if (capacity <= family.workspace.point_capacity) return false;
  QueryFamilyWorkspace grown = build_query_family_workspace(family.record, capacity, family.single_point_pitch);
  // Sits between the build and the replacement: a failed build costs no tables, and the old
  // workspace is still alive while tables may refer to it.
  invalidate_touched_row_tables();
  family.workspace = std::move(grown);
  family.bound_parameter_version.reset();
  return false;
}

void QueryFamilyArena::discard_pending() {
  // If this throws, the pending family is kept, because tables may still refer to its workspace.
  invalidate_touched_row_tables();
  pending.reset();
}

bool QueryFamily::resize(QueryFamilyArena& arena, std::uint32_t capacity) {
  // The pending family takes precedence, so a retained family is not resized while a newer
  // candidate waits.
  if (arena.pending) return arena.grow_pending(capacity);
  if (arena.current) return arena.resize_slot(*arena.current, capacity);
  query_family_arena_rules::refuse(ErrorKind::InvalidArgument, "query-family resize requires a cold prepare");
}

// On a match the construction's record is discarded and the family already built is used, so equal
// identity has to mean an equal record. The current family is tried first, and activating it drops
// any pending one.
bool QueryFamilyArena::retain_streamed_family(StreamedQueryFamilyConstruction construction, std::uint32_t capacity) {
  const QueryFamilyIdentity identity = construction.identity;
  if (current && *current < slots.size() && same_query_family_identity(slots[*current].identity, identity)) {
    return resize_slot(*current, capacity);
  }
  if (pending) {
    if (same_query_family_identity(pending->identity, identity)) return grow_pending(capacity);
    // Dropping the old candidate first means that two pending workspaces need not exist at once.
    discard_pending();
  }
  return retain_new_family(std::move(construction.record), identity, capacity, 2);
}

bool QueryFamilyArena::retain_new_family(DenseQueryFamilyRecord record, QueryFamilyIdentity identity,
                                         std::uint32_t capacity, std::uint32_t strategy) {
  using namespace query_family_arena_rules;
  if (record.census.source_frame_partition_count != 1) {
    refuse(ErrorKind::InvalidArgument, "executable query families currently require one compact source frame");
  }
  std::vector<PreparedExecutorBinding> bindings = resolve_family_executor_bindings(executor_pool, record.row_groups);
  const bool single_point = single_point_pitch_allowed(record.row_groups, bindings);
  QueryFamilyWorkspace workspace = build_query_family_workspace(record, capacity, single_point);
  DirectInteractionStages interaction = build_family_interaction_stages(record.row_groups, bindings, strategy);
  SingletonFanoutProgram fanout = build_family_fanout_groups(record, bindings);
  // Reserves the slot commit_pending will fill, so that its push_back does not have to allocate
  // after the old family is gone.
  if (slots.capacity() == 0) {
    const std::string_view reason = allocation_failure([&] { slots.reserve(1); });
    if (!reason.empty()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family retained-family allocation failed: {}",
           reason);
    }
  }
  // Has to run before the moves below, which empty the record, bindings and plans it reads.
  OnePointWalk walk = build_one_point_walk(record.row_groups, bindings, interaction, fanout);
  QueryFamily family{std::move(workspace),   std::move(record), std::move(bindings),
                     std::move(interaction), std::move(fanout), std::move(identity),
                     std::nullopt,           single_point,      false,
                     std::move(walk)};
  // Runs before the assignment below, which may destroy a pending family that tables still refer
  // to.
  release_row_tables();
  pending = std::move(family);
  return false;
}

void QueryFamilyArena::commit_pending() {
  using namespace query_family_arena_rules;
  if (generation == kU64Max) refuse(ErrorKind::InvalidArgument, "query-family generation exceeds u64");
  // A mark on the pending family alone needs no invalidation, since that family is moved rather
  // than destroyed and carries its mark into the slot.
  if (any_slot_touched(slots)) invalidate_touched_row_tables();
  if (!pending) refuse(ErrorKind::Integrity, "query-family commit has no pending candidate");
  QueryFamily family = std::move(*pending);
  pending.reset();
  slots.clear();
  slots.push_back(std::move(family));
  current = 0;
  // Handles issued before the commit now fail the generation check, for instance 4 against 5.
  ++generation;
}

}  // namespace trindle
