// The eager invocation arena: the complete executable state of an "eager" process on the
// Direct-Arena, built once at load from its validated plan and its prepared kernels. It numbers
// every semantic quantity as a slot (eager_schedule.hpp), packs the slots into the current
// components of one tile's workspace by their live ranges, binds a callable to every kernel, names
// the shared zero plane, sizes the tile under a byte budget and holds the schedule of all rows
// with the buffers evaluation needs.
//
// The zero plane is an imaginary current row that stays zero: that of the first component of the
// first momentum slot with components, else of the first coupling's real part. It exists only when
// some callable is an OstRel plane application, which read it as the imaginary part of their
// real-valued inputs. The real-input flag is 1 when it exists and every callable is one.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "direct_arena/eager/eager_binding.hpp"
#include "direct_arena/eager/eager_schedule.hpp"
#include "direct_arena/eager/eager_table.hpp"
#include "direct_arena/storage.hpp"
#include "direct_arena/tiling.hpp"
#include "eager/plan/direct_plan.hpp"

namespace trindle {

// The widest tile an eager arena takes.
inline constexpr std::uint32_t kEagerDirectMaxTile = 64;

// A schedule built for one set of active groups (sorted, not empty).
struct EagerDirectGroupSetSchedule {
  std::vector<std::uint32_t> groups;
  EagerDirectSchedule schedule;
};

// How the points of the last per-point selection gather into work groups: points with the same
// group set run together on that set's schedule. A plan is complete only once its key is written.
struct EagerDirectPointPlan {
  std::vector<std::uint64_t> key_offsets;
  std::vector<std::uint32_t> key_groups;
  std::vector<std::uint64_t> point_work;   // the work group of each point
  std::vector<std::uint64_t> point_order;  // the points, by work group, ascending within one
  std::vector<std::uint64_t> cursors;
  struct WorkGroup {
    std::uint64_t kind = 0;      // 0: no groups; 1: `schedule` of the group-set cache
    std::uint64_t schedule = 0;
    std::uint64_t start = 0;     // in `point_order`
    std::uint64_t count = 0;
  };
  std::vector<WorkGroup> work_groups;
};

// The schedule of the last active-group list of a profiled or group-list evaluation.
struct EagerDirectSelectedSchedule {
  std::vector<std::uint32_t> groups;
  EagerDirectSchedule schedule;
};

struct EagerDirectInvocationArena {
  EagerDirectPlan plan;
  EagerDirectTableWorkspace table;
  // The caches of per-point selections, kept between calls.
  EagerDirectPointPlan point_plan;
  std::vector<EagerDirectGroupSetSchedule> group_set_schedules;  // appended, never removed
  std::vector<std::complex<double>> group_scratch;  // reduction groups x pitch
  std::vector<double> tile_reduced;                 // pitch
  std::uint32_t zero_plane_enabled = 0;
  std::uint32_t zero_plane_id = 0;
  DirectArenaValueLayout layout;
  EagerDirectSchedule schedule;  // every row
  std::vector<std::uint32_t> initial_value_slots;  // value slots no finalization produces, ascending
  std::vector<ComponentRange> value_slots;         // the plan's value ranges
  std::vector<ComponentRange> momentum_slots;      // the plan's momentum ranges
  std::vector<std::complex<double>> parameter_cache;  // one per model parameter
  EagerDirectCallableMap callables;
  std::optional<EagerDirectSelectedSchedule> selected_schedule;
  std::uint64_t parameter_binding_bytes = 0;  // saturating
  std::uint64_t accounted_bytes = 0;  // never above the budget
  EagerDirectSlotBounds bounds;
  std::uint8_t couplings_bound = 0;
  std::uint8_t real_input = 0;

  EagerDirectScheduleSource schedule_source() const noexcept {
    return {plan, bounds, layout, callables, zero_plane_enabled, zero_plane_id};
  }
};

// Builds the arena of `plan`, validated with the pack's kernel specs `kernel_specs` and the
// runtime's `parameter_count` model parameters, on the prepared `kernels`, with at most
// `point_tile_size` (and 64) points per tile and `byte_budget` accounted bytes. Errors as
// documented with each step in the implementation; nothing survives a failure.
EagerDirectInvocationArena eager_direct_invocation_arena_build(const EagerPlanV3& plan,
                                                               std::span<const EagerPreparedKernel> kernel_specs,
                                                               std::span<const PreparedEagerDirectKernelEntry> kernels,
                                                               std::uint32_t parameter_count,
                                                               std::uint64_t point_tile_size,
                                                               std::uint64_t byte_budget);

// The slot bounds of a plan's value, current, momentum, coupling and parameter counts:
// InvalidArgument "eager direct {} count exceeds u32" ("value slots", "currents", "momentum slots",
// "couplings"), "eager direct semantic {current|momentum|coupling|parameter} range overflows".
EagerDirectSlotBounds eager_direct_slot_bounds(const EagerDirectPlan& plan);

// The shared-zero plane id (2c + 1) of a plan: c the first component of the first momentum row with
// components, else of the first coupling row's real part; none without either. InvalidArgument
// "eager direct shared-zero plane id overflows" when c has its top bit set.
std::optional<std::uint32_t> eager_direct_zero_plane(const EagerPlanV3& plan, const EagerDirectSlotBounds& bounds,
                                                     const DirectArenaValueLayout& layout);

// The largest tile of at most `tile_limit` points whose planes (2(C' + A) + the widest OstRel
// scratch `scratch_planes`), group scratch and reduced buffer fit `remaining` bytes, together with
// the alignment spare the workspace's planes ask for (direct_arena_workspace_spare_bytes).
// InvalidArgument "eager direct workspace planes overflow", "eager direct scratch plane count
// overflows", "eager direct workspace size overflows", "eager Direct-Arena workspace cannot hold
// one active point".
std::uint32_t choose_eager_direct_tile(std::uint32_t tile_limit, std::uint64_t remaining,
                                       std::uint32_t current_components, std::uint32_t amplitude_components,
                                       std::uint32_t groups, std::uint64_t scratch_planes);

// The table workspace of a tile: the workspace created and activated with `tile` points and the
// plane table resolved from the catalog. Errors as documented in the implementation.
EagerDirectTableWorkspace build_eager_direct_table_workspace(std::uint32_t current_components,
                                                             std::uint32_t amplitude_components, std::uint32_t tile,
                                                             std::vector<EagerDirectPlaneRef> plane_catalog,
                                                             std::uint32_t zero_plane_enabled,
                                                             std::uint32_t zero_plane_id,
                                                             std::vector<std::uint64_t> scalar_catalog,
                                                             std::vector<double> factor_real,
                                                             std::vector<double> factor_imag);

// Checks that no finalization copy writes the zero plane's component (Integrity "eager direct copy
// destination range {}..{} overlaps read-only shared-zero component {}") and reserves the
// descriptor and scratch space of every call of `schedule` for `tile` points.
void prepare_eager_direct_calls(const EagerDirectSchedule& schedule, EagerDirectTableWorkspace& table,
                                std::uint32_t zero_plane_enabled, std::uint32_t zero_plane_id, std::uint32_t tile);

}  // namespace trindle
