/*
 * Frees row families only after the executors that cached tables over those rows have dropped
 * them. Each release path first looks at a mark on the family, so an unmarked one costs no pass
 * over the executors, and a mark is cleared only once that pass has returned. The two noexcept
 * paths answer a refusal by parking the family in a process-lifetime list, while the clear lets
 * the exception out with its state untouched.
 */
#include "engine/recurrence/lane/row_table_guard.hpp"

#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "direct_arena/prepared_catalog.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "recurrence/on_the_fly/persisted.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"

namespace trindle {
namespace {

// Families whose rows row tables may still refer to: reachable, never released.
void keep_unreleasable_family(std::unique_ptr<PersistedHelicityFamily> family) noexcept {
  static std::mutex kept_mutex;
  // The vector is allocated and never deleted, so no static destructor frees the families at
  // process exit.
  static auto* kept = new std::vector<std::unique_ptr<PersistedHelicityFamily>>();
  const std::lock_guard<std::mutex> lock(kept_mutex);
  try {
    // A push_back that throws while growing has not yet moved from its argument, so the handler
    // still owns the family and can release it.
    kept->push_back(std::move(family));
  } catch (...) {
    (void)family.release();  // no room to keep it reachable: leave it allocated all the same
  }
}

// Query families whose rows row tables may still refer to: reachable, never released.
void keep_unreleasable_query_family(QueryFamily& family) noexcept {
  static std::mutex kept_mutex;
  static auto* kept = new std::vector<std::unique_ptr<QueryFamily>>();
  const std::lock_guard<std::mutex> lock(kept_mutex);
  try {
    kept->push_back(std::make_unique<QueryFamily>(std::move(family)));
  } catch (...) {
    // No room to keep it reachable: leave its storage allocated all the same.
    (void)new (std::nothrow) QueryFamily(std::move(family));
  }
}

}  // namespace

void invalidate_recurrence_ostrel_row_tables(const PreparedDirectArenaCatalog* executor_set) {
  if (executor_set == nullptr) return;
  for (const std::unique_ptr<RecurrencePlaneExecutor>& executor : executor_set->applications) {
    if (executor) executor->invalidate_row_tables();
  }
}

void release_persisted_helicity_companion(PersistedHelicityState& state) noexcept {
  if (state.family && state.row_tables_bound) {
    try {
      invalidate_recurrence_ostrel_row_tables(state.executor_set.get());
      state.row_tables_bound = false;
    } catch (...) {
      // After this move the pointer is null, so the common cleanup below runs unchanged and frees
      // no family.
      keep_unreleasable_family(std::move(state.family));
    }
  }
  state.family.reset();
  state.row_tables_bound = false;
  state.layout.reset();
  state.loaded_version.reset();
  state.success = false;
  state.parameter_cache = {};
}

void clear_persisted_helicity_family(PersistedHelicityState& state) {
  if (!state.family) return;
  // This may throw, so it comes before every change to the state.
  if (state.row_tables_bound) invalidate_recurrence_ostrel_row_tables(state.executor_set.get());
  state.row_tables_bound = false;
  state.family.reset();
  state.loaded_version.reset();
  state.layout.reset();
  state.success = false;
}

void release_recurrence_lane_row_tables(QueryFamilyArena& arena) noexcept {
  bool marked = arena.pending && arena.pending->row_tables_touched;
  for (const QueryFamily& slot : arena.slots) marked = marked || slot.row_tables_touched;
  if (marked) {
    try {
      // One call covers all slots and the pending family, because their tables sit in the
      // executors of one catalog.
      invalidate_recurrence_ostrel_row_tables(arena.executor_pool.catalog.get());
      for (QueryFamily& slot : arena.slots) slot.row_tables_touched = false;
      if (arena.pending) arena.pending->row_tables_touched = false;
    } catch (...) {
      // The marks are cleared only after the call succeeds, so here they still tell which families
      // must outlive the arena.
      for (QueryFamily& slot : arena.slots) {
        if (slot.row_tables_touched) keep_unreleasable_query_family(slot);
      }
      if (arena.pending && arena.pending->row_tables_touched) keep_unreleasable_query_family(*arena.pending);
    }
  }
  arena.pending.reset();
  arena.slots.clear();
  arena.slots.shrink_to_fit();
  arena.current.reset();
  arena.parameters.clear();
  arena.parameters.shrink_to_fit();
}

}  // namespace trindle
