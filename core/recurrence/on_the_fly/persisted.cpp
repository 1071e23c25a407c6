/*
 * Keeps one helicity family ready between calls and replaces it only when the plan, the dispatch
 * or the requested helicity changes. Preparation settles the layout first, then reuses, grows or
 * rebuilds the family, and the output accessor afterwards checks that the state still describes
 * the requested tile. Row tables may be bound to the family, so they are invalidated before it is
 * dropped or its workspace is replaced.
 */
#include "recurrence/on_the_fly/persisted.hpp"

#include <utility>

#include "direct_arena/prepared_catalog.hpp"
#include "engine/recurrence/lane/row_table_guard.hpp"

namespace trindle {
namespace {

// Drops the active family, first invalidating the row tables when it may have bound them; a
// refusal is returned with the family in place.
void drop_bound_persisted_family(PersistedHelicityState& state) {
  // A moved-from state can still carry the mark but has no family, so both are tested. The mark is
  // cleared only once invalidation has returned.
  if (state.family && state.row_tables_bound) {
    invalidate_recurrence_ostrel_row_tables(state.executor_set.get());
  }
  state.row_tables_bound = false;
  state.family.reset();
}

}  // namespace

void fail_on_the_fly_recurrence(ErrorKind kind, std::string_view message) {
  fail(kind, "on-the-fly recurrence: {}", message);
}

PersistedTileOutputs PersistedHelicityWorkspace::last_tile_outputs(const PersistedHelicityState& state,
                                                                  std::uint32_t points) {
  if (!state.layout) fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted helicity layout disappeared");
  if (!state.family) fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted helicity active family is absent");
  // The point count alone is not enough: installing another family clears the success mark but
  // leaves the old count in place.
  if (!state.success || state.last_tile_points != points) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "persisted helicity tile is not the last successful execution");
  }
  return state.family->workspace().amplitudes(points);
}

void PersistedHelicityFamily::prepare(PersistedHelicityState& state, const DirectRecurrencePlan& plan,
                                      const RecurrenceHelicityDispatch& dispatch, std::uint32_t resolved_helicity,
                                      std::uint32_t points) {
  TRINDLE_INVARIANT(state.builder != nullptr, "PersistedHelicityFamily::prepare");
  PersistedHelicityFamilyBuilder& builder = *state.builder;
  // The layout is tied to the dispatch by address, so an equal dispatch at another address also
  // causes a rebuild.
  if (!state.layout || state.layout->plan_digest != plan.runtime_layout_digest() ||
      state.layout->dispatch != &dispatch) {
    // Built into a local first, so a failing builder leaves the old layout and family in place.
    PersistedHelicityLayout layout = builder.build_layout(plan, dispatch);
    layout.plan_digest = plan.runtime_layout_digest();
    layout.dispatch = &dispatch;
    drop_bound_persisted_family(state);
    state.layout.reset();
    state.success = false;
    state.layout = std::move(layout);
  }
  // The count comes from the layout, so this check has to follow its refresh. A count of 8 accepts
  // 0 to 7.
  if (resolved_helicity >= state.layout->resolved_helicity_count) {
    fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, "persisted resolved helicity is outside the auxiliary plan");
  }
  if (state.family && state.family->resolved_helicity() == resolved_helicity) {
    // Capacity only grows: a workspace for 64 points serves 16 unchanged and is replaced for 128.
    if (state.family->workspace().point_capacity() < points) {
      if (state.row_tables_bound) {
        invalidate_recurrence_ostrel_row_tables(state.executor_set.get());
        state.row_tables_bound = false;
      }
      builder.grow_workspace(*state.family, *state.layout, points);
      // The new workspace holds no parameters; clearing the version makes the next tile load them.
      state.loaded_version.reset();
    }
    state.success = true;
    return;
  }
  // The old family goes before the new one is built. If the build fails, no family remains and the
  // next call builds again.
  drop_bound_persisted_family(state);
  state.success = false;
  state.loaded_version.reset();
  state.family = builder.build_family(*state.layout, plan, dispatch, resolved_helicity, points);
  TRINDLE_INVARIANT(state.family != nullptr && state.family->resolved_helicity() == resolved_helicity &&
                        state.family->workspace().point_capacity() >= points,
                    "PersistedHelicityFamilyBuilder::build_family");
}

PersistedHelicityState& PersistedHelicityState::operator=(PersistedHelicityState&& other) noexcept {
  if (this != &other) {
    // Release must come first, while this state still holds the executor set its row tables belong
    // to.
    release_persisted_helicity_companion(*this);
    builder = std::move(other.builder);
    executor_set = std::move(other.executor_set);
    parameter_real = std::move(other.parameter_real);
    parameter_imag = std::move(other.parameter_imag);
    parameter_cache = std::move(other.parameter_cache);
    parameter_version = other.parameter_version;
    loaded_version = other.loaded_version;
    layout = std::move(other.layout);
    family = std::move(other.family);
    row_tables_bound = std::exchange(other.row_tables_bound, false);
    last_tile_points = other.last_tile_points;
    success = other.success;
    last_tile_statistics = other.last_tile_statistics;
  }
  return *this;
}

// The body runs before the members are destroyed, so the executor set is still held during the
// release.
PersistedHelicityState::~PersistedHelicityState() { release_persisted_helicity_companion(*this); }

}  // namespace trindle
