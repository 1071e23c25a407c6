#pragma once
// The eager lane of one loaded eager process: its coherent groups, parameter projection, input
// planes and eager Direct-Arena, and the two ways an evaluation enters it, plain and with
// helicity or colour selections. Every per-call list lives in the lane, cleared and refilled, so
// that a steady stream of batches allocates nothing.

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "direct_arena/eager_evaluation.hpp"
#include "engine/eager_lane/input_fill.hpp"
#include "engine/manifest/plan_source_records.hpp"
#include "engine/manifest/plan_storage.hpp"
#include "engine/momentum/momenta.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "engine/physics/resolved_metadata.hpp"

namespace trindle {

// Amplitudes that add coherently: indices into one point's amplitude slots, the resolved
// reduction group they form and the group's factor.
struct EagerCoherentGroup {
  std::vector<std::uint64_t> amplitude_indices;
  std::uint64_t coherent_group_id = 0;
  double scale = 1.0;
  bool operator==(const EagerCoherentGroup&) const = default;
};

// How a runtime parameter value (and, for a complex one, its imaginary part) fills one slot of the
// complex parameter workspace.
struct EagerParameterProjection {
  std::uint64_t real_value_index = 0;
  std::optional<std::uint64_t> imaginary_value_index;
  std::uint64_t workspace_slot = 0;
  bool operator==(const EagerParameterProjection&) const = default;
};

// A member of a coherent group: helicity position, colour position (0 on a contracted lane) and
// weight.
using CoherentGroupMember = ReductionMember;

// What a call reads of the runtime object.
struct EagerCallInputs {
  std::shared_ptr<const ResolvedPhysicsMetadata> metadata;  // may be absent
  std::span<const double> runtime_parameters;                // one per runtime parameter slot
  double global_scale_factor = 1.0;
  bool color_topology_replay_enabled = false;
  bool lc_topology_replay_enabled = false;
};

// The records of the process the input fill reads, fixed at load.
struct EagerLaneProcessRecords {
  std::vector<GenericSourceRecordManifest> sources;
  std::vector<GenericMomentumSlotManifest> momentum_slots;
  std::vector<std::uint8_t> momentum_leg_negated;
  std::uint64_t external_leg_count = 0;
  std::uint64_t value_component_count = 0;
  std::uint64_t momentum_component_count = 0;
  std::map<std::int32_t, double> particle_masses;
};

// The member lists of the coherent groups, in group order: the helicity weights of each group's
// resolved reduction group at colour position 0 when the lane contracts colour, else its
// members. Integrity "resolved eager metadata is missing coherent group {}"; the weight
// functions' errors pass through.
std::vector<std::vector<CoherentGroupMember>> build_selector_memberships(std::span<const EagerCoherentGroup> groups,
                                                                         bool has_color_contraction,
                                                                         const ResolvedPhysicsMetadata& metadata);

class DirectEagerLane {
 public:
  DirectEagerLane(EagerLaneProcessRecords records, std::vector<EagerCoherentGroup> coherent_groups,
                  bool has_color_contraction, std::vector<EagerParameterProjection> parameter_projection,
                  std::uint64_t parameter_slot_count, std::uint64_t amplitude_count,
                  std::optional<EagerDirectInvocationArena> direct_arena, bool has_selected_direct_schedule);

  // One total per point without selections: InvalidArgument "eager evaluation output has length
  // {}, expected {}" before anything else; the input fill, the parameter workspace, the eager
  // Direct-Arena (Internal "production eager runtime has no Direct-Arena scheduler" without one),
  // then every value times the global scale factor.
  void evaluate(const EagerCallInputs& call, const ValidatedMomentumView& view, std::span<double> output);

  // One total per point with selections (both absent: `evaluate`): Artifact "selected eager
  // evaluation requires physics metadata"; the memberships built on the first call; Integrity
  // "eager selector memberships do not match coherent groups"; the selected positions; the
  // per-point selector columns (Integrity "eager coherent group {} does not fit the
  // selector-domain ABI", "eager physical selector maps duplicate coherent groups"); the input
  // fill and workspace; the selected Direct-Arena entry; the scaling.
  void evaluate_selected(const EagerCallInputs& call, const ValidatedMomentumView& view, RouteSelection helicities,
                         RouteSelection colors, std::span<double> output);

  // The complex parameter workspace of `projection`: `slot_count` zeros, then each row's value
  // (Integrity "eager parameter projection has an invalid real slot" / "... invalid imaginary
  // slot"); a later row naming the same slot overwrites.
  static void prepare_workspace(std::span<const EagerParameterProjection> projection, std::uint64_t slot_count,
                                std::span<const double> runtime_parameters,
                                std::vector<std::complex<double>>& parameter_workspace);

  std::span<const EagerCoherentGroup> coherent_groups() const noexcept { return coherent_groups_; }
  std::uint64_t amplitude_count() const noexcept { return amplitude_count_; }
  bool has_selector_memberships() const noexcept { return selector_memberships_.has_value(); }
  std::span<const std::uint64_t> selector_offsets() const noexcept { return selector_offsets_; }
  std::span<const std::uint32_t> selector_group_ids() const noexcept { return selector_group_ids_; }
  std::span<const double> selector_weights() const noexcept { return selector_weights_; }

 private:
  EagerRuntimeInputView input_view() const noexcept;
  // The input fill and the parameter workspace of a batch.
  void prepare_inputs(const EagerCallInputs& call, const ValidatedMomentumView& view);
  // Runs `run` on the evaluation state with the lane's input planes lent to it.
  template <typename Run>
  void run_direct_arena(Run&& run);
  void build_selector_columns(std::uint64_t points);
  void scale_into(const EagerCallInputs& call, std::span<double> output) const;

  EagerLaneProcessRecords records_;
  std::vector<EagerCoherentGroup> coherent_groups_;
  bool has_color_contraction_ = false;
  std::vector<EagerParameterProjection> parameter_projection_;
  std::uint64_t parameter_slot_count_ = 0;
  std::uint64_t amplitude_count_ = 0;
  bool has_selected_direct_schedule_ = false;

  EagerLaneInputs inputs_;
  // The Direct-Arena's state: its parameters are the parameter workspace, its reduced values the
  // lane's output buffer; the input planes are lent to it for a run.
  EagerDirectEvaluationState state_;

  std::vector<std::uint32_t> active_selector_groups_;
  std::vector<std::uint64_t> selector_offsets_;
  std::vector<std::uint32_t> selector_group_ids_;
  std::vector<double> selector_weights_;
  std::vector<std::pair<std::uint32_t, double>> selector_group_scratch_;
  std::vector<std::uint64_t> selected_helicity_positions_;
  std::vector<std::uint64_t> selected_color_positions_;
  std::optional<std::vector<std::vector<CoherentGroupMember>>> selector_memberships_;
};

}  // namespace trindle
