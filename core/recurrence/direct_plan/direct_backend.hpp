// The direct backend: the executable form of a direct recurrence plan bound to its executors. It
// runs a tile of points through the plan's row groups in plan order (contribution groups through
// their fanout programs, certified-reuse groups by copy, stage clears under all-flow-union), and
// single-point tiles of the other strategies through a flattened step list resolved when the
// backend was assembled, where interaction stages stand in for the groups they absorb.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/direct_plan/fanout_program.hpp"
#include "recurrence/direct_plan/interaction_stages.hpp"

namespace trindle {

// The tile a backend runs over, borrowed from its caller: split-complex current and amplitude
// planes, the momentum scalars, the parameter and factor catalogs and the tile's shape.
struct DirectBackendArena {
  std::span<double> current_real;
  std::span<double> current_imag;
  std::span<double> amplitude_real;
  std::span<double> amplitude_imag;
  std::span<const double> momenta;
  std::span<const double> parameter_real;
  std::span<const double> parameter_imag;
  std::span<const double> factor_real;
  std::span<const double> factor_imag;
  std::uint32_t momentum_plane_count = 0;
  std::uint32_t point_pitch = 0;
  std::uint16_t lorentz_component_count = 0;
};

enum class DirectFlatStepKind : std::uint32_t { InteractionStage = 0, ExecutorCall = 1, CertifiedReuse = 2, FanoutBundle = 3 };

// One step of a single-point run, everything resolved: `index` is the stage index
// (InteractionStage), the executor ID (ExecutorCall) or the plan row-group index (FanoutBundle);
// rows are of the table of `role` (contributions for CertifiedReuse).
struct DirectFlatStep {
  DirectFlatStepKind kind = DirectFlatStepKind::ExecutorCall;
  std::uint32_t index = 0;
  std::uint32_t row_count = 0;
  std::uint64_t row_start = 0;
  DirectExecutorRole role = DirectExecutorRole::Contribution;
  void* context = nullptr;
  DirectExecutorFn entry = nullptr;
  std::optional<DirectFanoutCapability> capability;
};

// What a profiled run adds up, per role in role order (Source, Contribution, Finalization,
// Closure); every addition saturates.
struct DirectRoleCounters {
  std::uint64_t groups = 0;
  std::uint64_t rows = 0;
};
struct DirectBackendCounters {
  std::array<DirectRoleCounters, 4> roles{};
  std::uint64_t fanout_scatter_bytes = 0;
};
struct DirectBackendTimers {
  std::array<std::chrono::nanoseconds, 4> roles{};
};
struct DirectBackendTraffic {
  std::uint64_t calls = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
};

struct DirectBackend {
  DirectFanoutProgram fanout;  // with the private current arena and private exact factor
  std::vector<DirectRowGroupDispatch> dispatch;
  std::vector<DirectInteractionStage> stages;
  std::vector<DirectFlatStep> flat_steps;
  Sha256Digest runtime_layout_digest{};

  // Runs one tile of `point_count` points: the flattened steps for a single point (unless the plan
  // is all-flow-union), else the row-group walk. The calling thread's executor error slot is
  // emptied first. Errors: the shape checks of `check_direct_arena_shapes`; Integrity "direct
  // recurrence executor catalog belongs to a different plan", "direct contribution fanout program
  // belongs to a different plan" (walk) or "flattened direct execution belongs to a different plan";
  // InvalidArgument "direct recurrence parameter|factor catalog exceeds u32"; Integrity "direct
  // recurrence row-group range overflows usize", "direct recurrence {source|contribution|
  // finalization|closure} row group is out of bounds", "certified-reuse contribution row group is
  // out of bounds", "direct interaction stage index is out of bounds"; then the errors of the
  // executors (`check_direct_executor_status`), fanout bundles, certified reuse and stages. The
  // first error ends the run; what was written stays.
  void execute(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
               const DirectBackendArena& arena, std::uint32_t point_count) const;

  // The row-group walk of `execute` at any point count (what `execute` runs for tiles of several
  // points, or for all-flow-union plans); benchmarks set it against the flattened form.
  void execute_walk(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                    const DirectBackendArena& arena, std::uint32_t point_count) const;

  // The twin of `execute` over `row_groups` (the plan's whole list or a sub-list of it), always
  // walking; a single point of a plan other than all-flow-union over the whole list follows the
  // row-group dispatch (stages run in place of the groups they absorb). Adds per-role groups, rows
  // and times, the fanout scatter bytes, and per executed row group (or stage member) one call, its
  // rows and `per_call_traffic` bytes.
  void execute_profiled(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                        std::span<const DirectRowGroup> row_groups, const DirectBackendArena& arena,
                        std::uint32_t point_count, DirectBackendCounters& counters, DirectBackendTimers& timers,
                        DirectBackendTraffic& traffic, std::uint64_t per_call_traffic = 0) const;
};

// The shape checks of a run, in order (InvalidArgument): "direct recurrence point count must be
// within the workspace stride", "direct recurrence current|amplitude real and imaginary arenas
// differ in length", "direct recurrence arena does not contain whole point-stride planes", "direct
// recurrence split-complex catalogs differ in length", "direct recurrence momentum arena
// overflows", "direct recurrence momentum arena has an inconsistent length".
void check_direct_arena_shapes(const DirectBackendArena& arena, std::uint32_t point_count);

// The four views of a run over `arena`, formed once: InvalidArgument "direct recurrence
// parameter|factor catalog exceeds u32".
struct DirectBackendViews {
  DirectWorkspaceView workspace;
  DirectMomentumView momenta;
  DirectSplitPlanes parameters;
  DirectSplitPlanes factors;
};
DirectBackendViews direct_backend_views(const DirectBackendArena& arena);

// The identity checks of a walk, in order (Integrity): "direct recurrence executor catalog belongs
// to a different plan", "direct contribution fanout program belongs to a different plan".
void check_direct_walk_identity(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors,
                                const DirectBackend& backend);

// The rows of one role's table as executors receive them.
struct DirectRoleTable {
  const std::byte* base = nullptr;
  std::uint64_t size = 0;
  std::size_t stride = 0;

  const void* row(std::uint64_t index) const noexcept { return base + index * stride; }
};

// The plan's row table of `role`, and Integrity's "direct recurrence {role} row group is out of
// bounds" text for a group that leaves it.
DirectRoleTable direct_role_table(const DirectRecurrencePlan& plan, DirectExecutorRole role);
std::string_view direct_role_bounds_message(DirectExecutorRole role);

// The fused fanout kernel of an executor, when its descriptor has one.
std::optional<DirectFanoutCapability> direct_fanout_capability(const DirectExecutorBinding& executors,
                                                               std::uint32_t executor);

// Assembles the backend of a plan bound to its executors: the fanout analysis, the capability
// records and interaction stages, and one flattened step per executable row group. Integrity
// "flattened direct row-group range overflows usize", "flattened direct row-group range is out of
// bounds", "flattened direct contribution handle changed role", "flattened direct group index
// exceeds u32", and the errors of the steps it calls.
DirectBackend assemble_direct_backend(const DirectRecurrencePlan& plan, const DirectExecutorBinding& executors);

}  // namespace trindle
