// The row-table guard of the JIT-direct executors. While they run, such executors cache row tables
// built from the rows of the family they serve; the tables are valid only while those rows are.
// An owner of persisted families therefore invalidates them before it replaces or releases a
// family whose tiles ran, and the guard refuses, without waiting, while an executor call holds
// them.
#pragma once

namespace trindle {

struct PreparedDirectArenaCatalog;
struct PersistedHelicityState;
struct QueryFamilyArena;

// Empties both row-table caches of every JIT-direct executor of the set (null or none: nothing to
// do), in order. Internal "cannot invalidate recurrence OstRel row tables during an active call"
// when an executor's caches are borrowed; the executors before it stay invalidated.
void invalidate_recurrence_ostrel_row_tables(const PreparedDirectArenaCatalog* executor_set);

// Releases a companion's persisted state: an active family carrying the row-tables-bound mark
// only after a successful guard; when the guard refuses, the family is detached and stays
// allocated for the rest of the process, because row tables may still refer to its rows. The
// layout and the parameter cache are released either way.
void release_persisted_helicity_companion(PersistedHelicityState& state) noexcept;

// The runtime's clear: the active family is released (the guard first, when it carries the mark;
// its refusal is returned with nothing changed), then the layout, and the success mark is
// cleared, so that the next persisted call starts with a cold prepare.
void clear_persisted_helicity_family(PersistedHelicityState& state);

// Releases an on-the-fly family arena: one guard call when a retained family or the pending one
// carries the row-tables-bound mark. When the guard refuses, the marked families are detached and
// stay allocated for the rest of the process and only the others are released. Either way the
// arena is left without families, current slot or parameter values.
void release_recurrence_lane_row_tables(QueryFamilyArena& arena) noexcept;

}  // namespace trindle
