// The loaded state of one recurrence process: its direct plan wrapped in the direct runtime, the
// colour treatment that maps the plan's amplitude destinations onto the public colour and helicity
// axes, the parameter layout, the buffers evaluation reuses from call to call and, for
// contracted-colour processes, the optional persisted-helicity companion.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "direct_arena/catalog_binding.hpp"
#include "momentum/momenta.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "engine/recurrence/lane/color_treatment.hpp"
#include "engine/recurrence/lane/color_workspace.hpp"
#include "engine/recurrence/lane/primary_color_view.hpp"
#include "engine/recurrence/lane/recurrence_profile.hpp"
#include "engine/recurrence/load/executor_pool.hpp"
#include "engine/recurrence/load/runtime_parameters.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/on_the_fly/persisted.hpp"

namespace trindle {

// A companion bound to the lane's colour contraction: the companion as loaded, its primary
// colour view and its persisted-helicity state between calls.
struct BoundHelicityCompanion {
  PersistedHelicityCompanion companion;
  PersistedPrimaryColorView primary_view;
  PersistedHelicityState persisted;
};

// What the lane takes over from the backend binding of its plan: the bound executors (the
// binding moves into the runtime; the catalog and source-domain binding stay shared) and the
// process executor pool whose handles the binding borrows. The source-domain binding is the
// context of the in-process union source fill of all-flow-union plans.
struct RecurrenceBoundBackend {
  BoundDirectExecutors executors;
  std::shared_ptr<const ProcessExecutorPool> pool;
};

// What an evaluation reads of the runtime object: the process's resolved physics metadata (may be
// absent), the runtime parameter values (one per runtime slot) and the normalization factor.
struct RecurrenceCallInputs {
  const ResolvedPhysicsMetadata* metadata = nullptr;
  std::span<const double> runtime_parameters;
  double normalization_factor = 1.0;
};

// A colour selection: absent (every component), or component ids in ascending byte order.
using RecurrenceColorSelection = std::optional<std::span<const std::string>>;

// Where a call goes: nowhere (the output stays zero), the persisted helicity of the companion
// (its resolved helicity ordinal and the public helicity) or the lane's colour treatment.
struct RecurrenceRoute {
  enum class Kind : std::uint8_t { zero, persisted_helicity, general };
  Kind kind = Kind::general;
  std::uint32_t resolved_helicity = 0;
  std::uint64_t public_helicity = 0;

  bool operator==(const RecurrenceRoute&) const = default;
};

class DirectRecurrenceLane;

// Selector "unknown resolved helicity id {}"; Integrity "persisted selector public helicity is
// outside its resolved map".
RecurrenceRoute select_recurrence_route(const DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                                        RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors);

// Whether the selection reaches a destination of the map (the all-ones value maps to no public
// helicity) whose helicity runs and has a non-zero selected weight. Integrity "contracted
// destination selector references an absent public helicity".
bool contracted_selection_is_active(std::span<const std::uint64_t> destination_helicities,
                                    const ResolvedPhysicsMetadata& metadata, RecurrenceHelicitySelection selection);

class DirectRecurrenceLane {
 public:
  // Takes every argument, checks that they belong together, builds the runtime and the colour
  // treatment of the plan's strategy and sizes the workspaces. Refusals, in this order: Integrity
  // "recurrence prepared defaults have length {}, expected {}"; Artifact "recurrence parameter
  // projection is outside the prepared layout"; Integrity "recurrence resolved-helicity mapping
  // does not cover the direct plan", "recurrence public color-flow mapping is empty",
  // "all-flow-union recurrence backend has no SourceIR dispatcher"; the runtime's errors; the
  // symmetric-group lane capacity's errors; the treatment's refusals; "LC recurrence unexpectedly
  // carries a color-contraction payload"; the companion's (`bind_companion_to_primary` with the
  // treatment's contraction, which binds its primary colour view); Artifact "recurrence
  // external-momentum workspace overflows usize"; the momentum workspace's errors.
  static DirectRecurrenceLane build(DirectRecurrencePlan plan, RecurrenceBoundBackend backend,
                              std::vector<std::array<double, 2>> prepared_defaults,
                              std::vector<RecurrenceProjectionEntry> parameter_projection,
                              std::vector<std::uint32_t> public_flow_sectors,
                              std::vector<std::uint64_t> resolved_public_helicity,
                              std::optional<RecurrenceColorContraction> contraction,
                              std::optional<PersistedHelicityCompanion> companion);

  // One value per point: the normalized, weighted sum of |A|^2 over the selected helicities and
  // colour components. In order: InvalidArgument "recurrence output has length {}, expected {}",
  // "recurrence input has {} external momenta, expected {}"; Artifact "recurrence execution
  // requires physics metadata"; the selector coverage; Selector "unknown resolved helicity id {}",
  // "unknown resolved color component id {}", "contracted NLC/full recurrence does not expose a
  // color-flow selector"; then the output is zeroed and the route runs (the persisted-helicity
  // route: the parameter refresh, then the persisted evaluation).
  void evaluate(const RecurrenceCallInputs& call, const ValidatedMomentumView& momenta,
                RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors, std::span<double> output);

  // The prepared defaults overlaid with the runtime values, written into the runtime's planes.
  void project_runtime_parameters(std::span<const double> runtime_values);

  // The contracted-colour route, tile by tile: the direct run, or one replay run per contracted
  // replay route copied into the replay planes, contracted by the colour workspace kernel. A tile
  // whose helicity selection reaches no destination is filled but not run. `output` holds N
  // values the caller zeroed.
  void evaluate_contracted(const ResolvedPhysicsMetadata& metadata, const ValidatedMomentumView& momenta,
                           RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors,
                           double normalization, std::span<double> output);

  // The values of every selected (point, helicity, colour component) cell with the call's profile.
  // InvalidArgument "resolved recurrence evaluation requires at least one point"; on a
  // contracted-colour lane then Selector "contracted NLC/full recurrence does not expose a
  // color-flow selector" for any colour selection; Artifact "resolved recurrence execution requires
  // physics metadata"; the axes, coverage and shape checks of the lane's treatment; then the runs.
  // A contracted-colour lane with an empty helicity selection, or whose single selected helicity
  // is a zero, returns at once with an empty profile; a single helicity of a lane with a companion
  // goes the persisted route.
  ProfiledResolvedValues evaluate_resolved(const RecurrenceCallInputs& call, std::span<const PointLegs> momenta,
                                           RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors);

  // One total per point over every helicity and colour component, through the profiled direct
  // runs, with the call's record. InvalidArgument "recurrence evaluation requires at least one
  // point", Artifact "recurrence execution requires physics metadata", then as `evaluate`.
  ProfiledTotals profile_totals(const RecurrenceCallInputs& call, std::span<const PointLegs> momenta);

  // One contracted-colour tile of `n` points already in the momentum workspace (`values` of them),
  // through the profiled direct run or replays, contracted into resolved columns. Returns the time
  // spent copying and contracting; nothing runs (zero) when `helicities` reaches no destination.
  // Integrity "contracted execution requested from a non-contracted recurrence"; the
  // symmetric-group workspace's errors; InvalidArgument "recurrence point tile exceeds the native
  // u32 ABI"; Integrity "contracted replay amplitude workspace is too small"; the runs' and the
  // kernel's errors.
  std::chrono::nanoseconds evaluate_contracted_tile_resolved(std::uint64_t n, std::uint64_t values,
                                                             const ResolvedPhysicsMetadata& metadata,
                                                             RecurrenceHelicitySelection helicities,
                                                             double normalization, const ColorResolvedSink& sink);

  // The lane's cumulative execution counters now.
  RecurrenceCounterSnapshot counter_snapshot() const;

  // The persisted-helicity route. `refresh_persisted_parameters` fills the companion's parameter
  // planes from the runtime values and bumps the parameter version when they changed: Internal
  // "persisted helicity companion disappeared"; InvalidArgument "on-the-fly recurrence: persisted
  // helicity parameter planes have different lengths", "... persisted helicity parameter value is
  // not finite" and "... persisted helicity parameter version exceeds u64" (version and cache
  // unchanged). `evaluate_persisted_helicity` runs the family of `resolved_helicity` tile by tile
  // and adds the primary-colour contraction of public helicity `public_helicity`, weighted by its
  // coefficient and `normalization`, to `output` (N values the caller zeroed). A companion without
  // a family builder refuses as not built.
  void refresh_persisted_parameters(std::span<const double> runtime_values);
  void evaluate_persisted_helicity(std::span<const Helicity> helicities, double normalization,
                                   std::uint32_t resolved_helicity, std::uint64_t public_helicity,
                                   const ValidatedMomentumView& momenta, std::span<double> output);

  // The persisted route of a resolved evaluation: writes only column `column` of `values` (point p
  // at p x `helicity_count` + `column`) and returns the call's profile, with the row groups it ran
  // counted by role. Integrity "on-the-fly recurrence: persisted helicity {} exceeds u32" when a
  // tile's count of one role passes 2^32 - 1.
  NativeProfile evaluate_persisted_helicity_resolved(const RecurrenceCallInputs& call,
                                                     std::span<const PointLegs> momenta,
                                                     std::uint64_t public_helicity, std::uint32_t resolved_helicity,
                                                     std::span<double> values, std::uint64_t helicity_count,
                                                     std::uint64_t column);

  // The companion's persisted state; null without a companion.
  PersistedHelicityState* persisted_helicity() noexcept { return companion_ ? &companion_->persisted : nullptr; }

  // The leading-colour routes; `output` holds N values the caller zeroed. They go tile by tile; a
  // tile of n points runs as many flows (of one representative sector) or helicities together as
  // fill the runtime's point tile, n points each, and adds their terms to every point in the
  // order of one run per flow or helicity.
  void evaluate_all_flow_union(const ResolvedPhysicsMetadata& metadata, const ValidatedMomentumView& momenta,
                               RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors,
                               double normalization, std::span<double> output);
  void evaluate_topology_replay(const ResolvedPhysicsMetadata& metadata, const ValidatedMomentumView& momenta,
                                RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors,
                                double normalization, std::span<double> output);

  const DirectRecurrenceRuntime& runtime() const noexcept { return runtime_; }
  DirectRecurrenceRuntime& runtime() noexcept { return runtime_; }
  const RecurrenceColorTreatment& color_treatment() const noexcept { return color_treatment_; }
  const std::optional<BoundHelicityCompanion>& companion() const noexcept { return companion_; }
  const std::string& kernel_backend() const noexcept { return kernel_backend_; }
  const std::vector<std::array<double, 2>>& prepared_defaults() const noexcept { return prepared_defaults_; }
  const std::vector<RecurrenceProjectionEntry>& parameter_projection() const noexcept { return parameter_projection_; }
  const std::vector<double>& momentum_workspace() const noexcept { return momentum_workspace_; }
  const std::vector<double>& replay_amplitude_real() const noexcept { return replay_amplitude_real_; }
  const std::vector<double>& replay_amplitude_imag() const noexcept { return replay_amplitude_imag_; }
  const std::vector<double>& color_scratch_real() const noexcept { return color_scratch_real_; }
  const std::vector<double>& color_scratch_imag() const noexcept { return color_scratch_imag_; }
  const std::optional<SymmetricGroupWorkspace>& symmetric_group_workspace() const noexcept {
    return symmetric_group_workspace_;
  }
  const std::shared_ptr<const ProcessExecutorPool>& executor_pool() const noexcept { return executor_pool_; }
  bool has_source_dispatcher() const noexcept { return source_dispatcher_ != nullptr; }
  std::uint64_t external_leg_count() const noexcept { return external_leg_count_; }
  std::uint64_t point_tile() const noexcept { return point_tile_; }

 private:
  friend struct RecurrenceResolvedRoutes;  // the resolved and profiled routes

  // One contracted-colour tile of `n` points from the momentum workspace (`values` of them) into
  // `sink`: the checks and runs of `evaluate_contracted_tile_resolved`, through the profiled runs
  // (the copies and the contraction timed) or the plain ones (nothing timed, zero returned).
  template <bool kProfiled, typename Sink>
  std::chrono::nanoseconds run_contracted_tile(std::uint64_t n, std::uint64_t values,
                                               const ResolvedPhysicsMetadata& metadata,
                                               RecurrenceHelicitySelection helicities, double normalization,
                                               const Sink& sink);
  friend struct PersistedHelicityRoutes;   // the persisted-helicity tiles

  // Fills the momentum workspace from points [t, t + n) and returns the tile's value count.
  std::uint64_t prepare_momentum_tile(const ValidatedMomentumView& momenta, std::uint64_t t, std::uint64_t n);

  DirectRecurrenceLane(DirectRecurrenceRuntime runtime, RecurrenceColorTreatment treatment)
      : runtime_(std::move(runtime)), color_treatment_(std::move(treatment)) {}

  DirectRecurrenceRuntime runtime_;
  RecurrenceColorTreatment color_treatment_;
  std::optional<BoundHelicityCompanion> companion_;
  std::string kernel_backend_;
  std::vector<std::array<double, 2>> prepared_defaults_;
  std::vector<RecurrenceProjectionEntry> parameter_projection_;
  std::vector<double> momentum_workspace_;
  std::vector<double> replay_amplitude_real_;
  std::vector<double> replay_amplitude_imag_;
  std::vector<double> color_scratch_real_;
  std::vector<double> color_scratch_imag_;
  std::vector<std::uint64_t> selected_color_positions_;
  // The flows (topology replay) or helicities (all-flow union) that one run of a tile of few points
  // takes together; room for a whole point tile of them is reserved at build.
  std::vector<const DirectReplaySelector*> replay_flow_pack_;
  std::vector<DirectUnionHelicitySelector> union_helicity_pack_;
  std::optional<SymmetricGroupWorkspace> symmetric_group_workspace_;
  // The colour entry walk of a contracted point alone (expanded storage), kept between calls.
  ColorOnePointWalk one_point_walk_;
  std::shared_ptr<const ProcessExecutorPool> executor_pool_;
  // Keeps the executor catalog and the union source fill's context alive with the runtime.
  std::shared_ptr<const PreparedDirectArenaCatalog> executor_catalog_;
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_dispatcher_;
  std::uint64_t external_leg_count_ = 0;
  std::uint64_t point_tile_ = 1;
};

}  // namespace trindle
