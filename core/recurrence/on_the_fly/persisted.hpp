// Persisted helicity families: the executable state of one resolved helicity of a
// helicity-selector companion plan, prepared once and kept between calls, with the workspace its
// tiles run in. A recurrence lane with a companion evaluates a single selected helicity through
// it instead of running the whole plan.
//
// The family and its workspace are interfaces here; the code that builds them from the companion
// plan and its helicity dispatch supplies a `PersistedHelicityFamilyBuilder`. A companion
// without a builder has no persisted route.
//
// Per tile the lane calls, in order: `PersistedHelicityFamily::prepare`, the workspace's
// `load_parameters` (only when the parameter version changed), `load_momenta`,
// `fill_momentum_forms`, the family's source evaluator, the row groups of its schedule
// (`planes` for certified-reuse rows), then `PersistedHelicityWorkspace::last_tile_outputs`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/direct_plan/interaction_stages.hpp"
#include "recurrence/direct_plan/singleton_fanout.hpp"

namespace trindle {

struct PreparedDirectArenaCatalog;

// InvalidArgument or Integrity "on-the-fly recurrence: {message}", the template of every message
// of the persisted-helicity code.
[[noreturn]] void fail_on_the_fly_recurrence(ErrorKind kind, std::string_view message);

// The executor index of a row group without executor (certified-reuse contributions).
inline constexpr std::uint32_t kPersistedNoExecutor = 0xFFFFFFFFU;

enum class PersistedRowStorage : std::uint8_t { contribution, finalization, closure };
enum class PersistedHandleKind : std::uint8_t { none, contribution, finalization, closure, end_of_list };

// One row group of a family, in execution order: its role code (a `DirectExecutorRole` value),
// the kind of its rows (`DirectContributionRow`, `DirectFinalizationRow` or `DirectClosureRow`),
// the rows and the executor that runs them.
struct PersistedScheduleGroup {
  std::uint16_t role = 1;
  PersistedRowStorage storage = PersistedRowStorage::contribution;
  const void* rows = nullptr;
  std::uint64_t row_count = 0;
  std::uint32_t executor = kPersistedNoExecutor;
};

// The executor resolved for a row group; kind end-of-list ends the walk over the groups.
struct PersistedResolvedExecutor {
  PersistedHandleKind kind = PersistedHandleKind::none;
  void* context = nullptr;
  DirectExecutorFn entry = nullptr;
};

// What a one-point tile does with a row group: mode 0 runs it, mode 1 runs interaction stage
// `stage` in its place, any other mode runs nothing.
struct PersistedFusionEntry {
  std::uint32_t mode = 0;
  std::uint32_t stage = 0;
};

// The schedule of a family: the source selections its source evaluator fills, the row groups and
// one resolved executor per group, the single-point fusion table (one entry per group; a group
// beyond it runs normally), the interaction stages it refers to and the singleton-fanout groups
// (by row-group index) that one-point tiles may run instead of contribution groups.
struct PersistedHelicitySchedule {
  std::uint64_t source_selection_count = 0;
  std::vector<PersistedScheduleGroup> row_groups;
  std::vector<PersistedResolvedExecutor> executors;
  std::vector<PersistedFusionEntry> fusion;
  std::vector<DirectInteractionStage> interaction_stages;
  SingletonFanoutProgram singleton_fanout;
};

// The persisted layout, established by the first (cold) prepare for one companion plan and
// dispatch: the plan's runtime-layout digest and the dispatch it was built against, the number
// of resolved helicities, and the momentum-form and exact-factor counts of the plan; then what
// every family of the plan shares: the plan's external sources (E), parameter values (P),
// current arena components (C) and amplitude destinations (A), the Lorentz components of a
// momentum, the validated terms of every momentum form and the exact factors.
struct PersistedHelicityLayout {
  Sha256Digest plan_digest{};
  const RecurrenceHelicityDispatch* dispatch = nullptr;  // identity only
  std::uint32_t resolved_helicity_count = 0;
  std::uint64_t momentum_form_count = 0;
  std::uint64_t exact_factor_count = 0;
  std::uint32_t external_source_count = 0;
  std::uint32_t parameter_count = 0;
  std::uint32_t current_arena_components = 0;
  std::uint32_t amplitude_destination_count = 0;
  std::uint16_t lorentz_components = 4;
  std::vector<std::vector<DirectMomentumTerm>> momentum_forms;
  std::vector<ExactComplexRational> exact_factors;
};

// The four views every executor of a tile receives.
struct PersistedExecutorViews {
  DirectWorkspaceView workspace;
  DirectMomentumView momenta;
  DirectSplitPlanes parameters;
  DirectSplitPlanes factors;
};

// The workspace's current and amplitude planes and its exact factors, borrowed for certified
// reuse.
struct PersistedHelicityPlanes {
  DirectWorkspaceView workspace;
  DirectSplitPlanes factors;
};

// The amplitudes of a tile: destination d of point p at d x pitch + p of both planes.
struct PersistedTileOutputs {
  std::span<const double> amplitude_real;
  std::span<const double> amplitude_imag;
  std::uint32_t pitch = 0;
  std::uint32_t destination_count = 0;
};

struct PersistedHelicityState;

// The Direct-Arena storage a family's tiles run in, sized for a point capacity.
class PersistedHelicityWorkspace {
 public:
  virtual ~PersistedHelicityWorkspace() = default;

  virtual std::uint32_t point_capacity() const noexcept = 0;
  // Copies the (real, imaginary) parameter values into the parameter planes. InvalidArgument
  // "on-the-fly recurrence: persisted helicity received {} parameters, expected {}",
  // "on-the-fly recurrence: persisted helicity parameter value is not finite".
  virtual void load_parameters(std::span<const std::array<double, 2>> values) = 0;
  // Assembles the momentum planes of `points` points from the tile's point-major momenta.
  // InvalidArgument "on-the-fly recurrence: persisted helicity point count is outside its
  // workspace" (points not in 1 .. capacity), "... persisted helicity received {} momentum
  // scalars, expected {}"; Integrity "... persisted momentum source slot is out of bounds".
  virtual void load_momenta(const PersistedHelicityLayout& layout, std::span<const double> momenta,
                            std::uint32_t points) = 0;
  // Evaluates the momentum forms of the loaded tile and returns the executor views. Integrity
  // "on-the-fly recurrence: persisted momentum-form count exceeds u32".
  virtual PersistedExecutorViews fill_momentum_forms(std::uint64_t momentum_form_count,
                                                     std::uint16_t lorentz_components) = 0;
  virtual PersistedHelicityPlanes planes() = 0;
  // The amplitude planes as they stand, for `points` points.
  virtual PersistedTileOutputs amplitudes(std::uint32_t points) const = 0;

  // The amplitudes of the last successful tile of the companion's active family. Integrity
  // "on-the-fly recurrence: persisted helicity layout disappeared", "... persisted helicity
  // active family is absent", "... persisted helicity tile is not the last successful execution"
  // (`points` is not the point count of the last tile that completed).
  static PersistedTileOutputs last_tile_outputs(const PersistedHelicityState& state, std::uint32_t points);
};

// The family of one resolved helicity: its schedule, its workspace and its source evaluator.
class PersistedHelicityFamily {
 public:
  virtual ~PersistedHelicityFamily() = default;

  virtual std::uint32_t resolved_helicity() const noexcept = 0;
  virtual const PersistedHelicitySchedule& schedule() const noexcept = 0;
  virtual PersistedHelicityWorkspace& workspace() noexcept = 0;
  // The cold-bound union source evaluator: fills the tile's source currents. Its errors carry
  // "cold-bound recurrence union source: {}".
  virtual void evaluate_sources(const PersistedExecutorViews& views, std::uint32_t points) = 0;

  // Makes the state's layout current for `plan` and `dispatch` (the cold prepare when it is
  // absent or belongs to another plan or dispatch), installs the family of `resolved_helicity`
  // unless it is active already, and grows its workspace to `points` points. A family that
  // carries the row-tables-bound mark is dropped or given a new workspace only after the row
  // tables of the state's executor set were invalidated; a refusal of that guard is returned
  // with the state unchanged. A new family or workspace has no parameters loaded. Sets the
  // success mark when the active family was kept, clears it otherwise. InvalidArgument
  // "on-the-fly recurrence: persisted resolved helicity is outside the auxiliary plan"; the
  // builder's errors unchanged.
  static void prepare(PersistedHelicityState& state, const DirectRecurrencePlan& plan,
                      const RecurrenceHelicityDispatch& dispatch, std::uint32_t resolved_helicity,
                      std::uint32_t points);
};

// Builds layouts and families from a companion plan and its helicity dispatch.
class PersistedHelicityFamilyBuilder {
 public:
  virtual ~PersistedHelicityFamilyBuilder() = default;

  // The cold prepare: checks the dispatch against the plan and extracts the layout.
  virtual PersistedHelicityLayout build_layout(const DirectRecurrencePlan& plan,
                                               const RecurrenceHelicityDispatch& dispatch) = 0;
  // The family of one resolved helicity (below the layout's count) with a workspace of `points`
  // points.
  virtual std::unique_ptr<PersistedHelicityFamily> build_family(const PersistedHelicityLayout& layout,
                                                                const DirectRecurrencePlan& plan,
                                                                const RecurrenceHelicityDispatch& dispatch,
                                                                std::uint32_t resolved_helicity,
                                                                std::uint32_t points) = 0;
  // Gives the family a new workspace of `points` points.
  virtual void grow_workspace(PersistedHelicityFamily& family, const PersistedHelicityLayout& layout,
                              std::uint32_t points) = 0;
};

// The persisted-helicity state of a companion between calls. The parameter planes hold the
// current parameter values; the cache the values of the last refresh that changed them, and
// the version counts those changes; `loaded_version` is the version in the active family's
// workspace (none: nothing loaded). `row_tables_bound` is set before a tile executes and cleared
// only after the executor set's row tables were invalidated. `last_tile_points` and `success`
// describe the last tile that completed; `last_tile_statistics` its nine counters (present,
// source selections, contribution calls and rows, finalization calls and rows, closure calls
// and rows, the success mark after its prepare).
//
// Dropping the state releases the family through the row-table guard: a family the guard may
// not release stays allocated for the rest of the process.
struct PersistedHelicityState {
  std::shared_ptr<PersistedHelicityFamilyBuilder> builder;
  std::shared_ptr<const PreparedDirectArenaCatalog> executor_set;
  std::vector<double> parameter_real;
  std::vector<double> parameter_imag;
  std::vector<std::array<double, 2>> parameter_cache;
  std::uint64_t parameter_version = 0;
  std::optional<std::uint64_t> loaded_version;
  std::optional<PersistedHelicityLayout> layout;
  std::unique_ptr<PersistedHelicityFamily> family;
  bool row_tables_bound = false;
  std::uint32_t last_tile_points = 0;
  bool success = false;
  std::array<std::uint32_t, 9> last_tile_statistics{};

  PersistedHelicityState() = default;
  PersistedHelicityState(PersistedHelicityState&& other) noexcept = default;
  PersistedHelicityState& operator=(PersistedHelicityState&& other) noexcept;
  PersistedHelicityState(const PersistedHelicityState&) = delete;
  PersistedHelicityState& operator=(const PersistedHelicityState&) = delete;
  ~PersistedHelicityState();
};

}  // namespace trindle
