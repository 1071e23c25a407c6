#include "recurrence/on_the_fly/query_family_arena.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "engine/recurrence/lane/row_table_guard.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"

namespace trindle {
namespace query_family_arena_rules {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void refuse(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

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

}  // namespace query_family_arena_rules

bool same_prepared_catalog(const PreparedDirectTemplateMapping& a, const PreparedDirectTemplateMapping& b) noexcept {
  if (a.catalog_digest != b.catalog_digest || a.entries.size() != b.entries.size() ||
      a.executor_roles != b.executor_roles) {
    return false;
  }
  for (auto x = a.entries.begin(), y = b.entries.begin(); x != a.entries.end(); ++x, ++y) {
    if (x->first != y->first || !query_family_arena_rules::same_entry(x->second, y->second)) return false;
  }
  return true;
}

bool same_query_family_identity(const QueryFamilyIdentity& a, const QueryFamilyIdentity& b) noexcept {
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
  while (std::optional<PreparedExecutorBinding> binding = next_group_prepared_executor(walk)) {
    bindings.push_back(*binding);
  }
  if (walk.error) throw std::move(*walk.error);
  return bindings;
}

// ---------------------------------------------------------------------------------------------
// The arena.

QueryFamilyArena::~QueryFamilyArena() { release_recurrence_lane_row_tables(*this); }

void QueryFamilyArena::invalidate_touched_row_tables() {
  using namespace query_family_arena_rules;
  if (!any_slot_touched(slots) && !touched(pending)) return;
  invalidate_recurrence_ostrel_row_tables(executor_pool.catalog.get());
  for (QueryFamily& slot : slots) slot.row_tables_touched = false;
  if (pending) pending->row_tables_touched = false;
}

void QueryFamilyArena::release_row_tables() { invalidate_touched_row_tables(); }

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
  const std::string_view reason = allocation_failure([&] { copy.reserve(values.size()); });
  if (!reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family parameter-state allocation failed: {}",
         reason);
  }
  copy.assign(values.begin(), values.end());
  // The old values stay in force when the version cannot count the change.
  if (parameter_version == kU64Max) refuse(ErrorKind::InvalidArgument, "query-family parameter version exceeds u64");
  parameters = std::move(copy);
  ++parameter_version;
}

void QueryFamilyArena::clear() {
  using namespace query_family_arena_rules;
  if (generation == kU64Max) refuse(ErrorKind::InvalidArgument, "query-family generation exceeds u64");
  invalidate_touched_row_tables();
  pending.reset();
  current.reset();
  slots.clear();
  ++generation;
}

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
  if (slot.workspace.point_capacity < capacity) {
    grown = build_query_family_workspace(slot.record, capacity, slot.single_point_pitch);
  }
  const bool invalidate = touched(pending) || (grown && slot.row_tables_touched) ||
                          (current != index && any_slot_touched(slots));
  if (invalidate) invalidate_touched_row_tables();
  pending.reset();
  current = index;
  if (grown) {
    slot.workspace = std::move(*grown);
    slot.bound_parameter_version.reset();
  }
  return true;
}

bool QueryFamilyArena::grow_pending(std::uint32_t capacity) {
  QueryFamily& family = *pending;
  if (capacity <= family.workspace.point_capacity) return false;
  QueryFamilyWorkspace grown = build_query_family_workspace(family.record, capacity, family.single_point_pitch);
  invalidate_touched_row_tables();
  family.workspace = std::move(grown);
  family.bound_parameter_version.reset();
  return false;
}

void QueryFamilyArena::discard_pending() {
  invalidate_touched_row_tables();
  pending.reset();
}

bool QueryFamily::resize(QueryFamilyArena& arena, std::uint32_t capacity) {
  if (arena.pending) return arena.grow_pending(capacity);
  if (arena.current) return arena.resize_slot(*arena.current, capacity);
  query_family_arena_rules::refuse(ErrorKind::InvalidArgument, "query-family resize requires a cold prepare");
}

bool QueryFamilyArena::retain_streamed_family(StreamedQueryFamilyConstruction construction, std::uint32_t capacity) {
  const QueryFamilyIdentity identity = construction.identity;
  if (current && *current < slots.size() && same_query_family_identity(slots[*current].identity, identity)) {
    return resize_slot(*current, capacity);
  }
  if (pending) {
    if (same_query_family_identity(pending->identity, identity)) return grow_pending(capacity);
    discard_pending();
  }
  return retain_new_family(std::move(construction.record), identity, capacity);
}

bool QueryFamilyArena::retain_new_family(DenseQueryFamilyRecord record, QueryFamilyIdentity identity,
                                         std::uint32_t capacity) {
  using namespace query_family_arena_rules;
  if (record.census.source_frame_partition_count != 1) {
    refuse(ErrorKind::InvalidArgument, "executable query families currently require one compact source frame");
  }
  std::vector<PreparedExecutorBinding> bindings = resolve_family_executor_bindings(executor_pool, record.row_groups);
  const bool single_point = single_point_pitch_allowed(record.row_groups, bindings);
  QueryFamilyWorkspace workspace = build_query_family_workspace(record, capacity, single_point);
  if (slots.capacity() == 0) {
    const std::string_view reason = allocation_failure([&] { slots.reserve(1); });
    if (!reason.empty()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family retained-family allocation failed: {}",
           reason);
    }
  }
  QueryFamily family{std::move(workspace), std::move(record), std::move(bindings), std::move(identity),
                     std::nullopt,         single_point,      false};
  release_row_tables();
  pending = std::move(family);
  return false;
}

void QueryFamilyArena::commit_pending() {
  using namespace query_family_arena_rules;
  if (generation == kU64Max) refuse(ErrorKind::InvalidArgument, "query-family generation exceeds u64");
  if (any_slot_touched(slots)) invalidate_touched_row_tables();
  if (!pending) refuse(ErrorKind::Integrity, "query-family commit has no pending candidate");
  QueryFamily family = std::move(*pending);
  pending.reset();
  slots.clear();
  slots.push_back(std::move(family));
  current = 0;
  ++generation;
}

}  // namespace trindle
