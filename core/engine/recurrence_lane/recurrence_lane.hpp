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
#include "engine/momentum/momenta.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "engine/recurrence_lane/color_treatment.hpp"
#include "engine/recurrence_lane/color_workspace.hpp"
#include "engine/recurrence_lane/primary_color_view.hpp"
#include "engine/recurrence_load/executor_pool.hpp"
#include "engine/recurrence_load/runtime_parameters.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"

namespace trindle {

// A companion bound to the lane's colour contraction: the companion as loaded and its primary
// colour view.
struct BoundHelicityCompanion {
  PersistedHelicityCompanion companion;
  PersistedPrimaryColorView primary_view;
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
  // carries a color-contraction payload"; the companion's ("recurrence helicity-selector companion
  // requires contracted-color-union", "persisted selector prepared-parameter layout disagrees with
  // the primary recurrence plan", then `bind_primary_color_view`); Artifact "recurrence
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
  // color-flow selector"; then the output is zeroed and the route runs. The persisted-helicity
  // route is not part of this build yet (the not-built refusal of the recurrence capability).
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

  // The leading-colour routes; `output` holds N values the caller zeroed.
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
  std::optional<SymmetricGroupWorkspace> symmetric_group_workspace_;
  std::shared_ptr<const ProcessExecutorPool> executor_pool_;
  // Keeps the executor catalog and the union source fill's context alive with the runtime.
  std::shared_ptr<const PreparedDirectArenaCatalog> executor_catalog_;
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_dispatcher_;
  std::uint64_t external_leg_count_ = 0;
  std::uint64_t point_tile_ = 1;
};

}  // namespace trindle
