// The runtime's clear of a recurrence lane: the companion's persisted family is released through
// the row-table guard, so that the next persisted call starts with a cold prepare.
#include "engine/recurrence/lane/row_table_guard.hpp"
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"

namespace trindle {

void RuntimeRecurrenceLane::clear() {
  if (PersistedHelicityState* persisted = lane_.persisted_helicity()) clear_persisted_helicity_family(*persisted);
}

}  // namespace trindle
