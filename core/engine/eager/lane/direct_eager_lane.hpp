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
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "direct_arena/eager/eager_evaluation.hpp"
#include "engine/eager/lane/input_fill.hpp"
#include "engine/eager/lane/parameter_projection.hpp"
#include "engine/eager/common/color_replay_metadata.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "momentum/momenta.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "evaluator/amplitude/contraction_blocks.hpp"  // GenericColorContraction

namespace trindle {

// Amplitudes that add coherently: indices into one point's amplitude slots, the resolved
// reduction group they form and the group's factor.
struct EagerCoherentGroup {
  std::vector<std::uint64_t> amplitude_indices;
  std::uint64_t coherent_group_id = 0;
  double scale = 1.0;
  bool operator==(const EagerCoherentGroup&) const = default;
};

// A member of a coherent group: helicity position, colour position (0 on a contracted lane) and
// weight.
using CoherentGroupMember = ReductionMember;

// What a call reads of the runtime object.
struct EagerCallInputs {
  std::shared_ptr<const ResolvedPhysicsMetadata> metadata;  // may be absent
  std::span<const double> runtime_parameters;                // one per runtime parameter slot
  // The runtime's particle masses as last committed (PDG code to mass), which the source
  // wavefunctions take: a model-parameter update changes them after load. Required.
  const std::map<std::int32_t, double>* particle_masses = nullptr;
  double global_scale_factor = 1.0;
  bool color_topology_replay_enabled = false;
  bool lc_topology_replay_enabled = false;
};

// The records of the process the input fill reads, fixed at load (the particle masses, which a
// model-parameter update may change, come with each call).
struct EagerLaneProcessRecords {
  std::vector<GenericSourceRecordManifest> sources;
  std::vector<GenericMomentumSlotManifest> momentum_slots;
  std::vector<std::uint8_t> momentum_leg_negated;
  std::uint64_t external_leg_count = 0;
  std::uint64_t value_component_count = 0;
  std::uint64_t momentum_component_count = 0;
};

// The member lists of the coherent groups, in group order: the helicity weights of each group's
// resolved reduction group at colour position 0 when the lane contracts colour, else its
// members. Integrity "resolved eager metadata is missing coherent group {}"; the weight
// functions' errors pass through.
std::vector<std::vector<CoherentGroupMember>> build_selector_memberships(std::span<const EagerCoherentGroup> groups,
                                                                         bool has_color_contraction,
                                                                         const ResolvedPhysicsMetadata& metadata);

// What the eager load hands to a new lane.
struct EagerLaneParts {
  EagerLaneProcessRecords records;
  std::uint64_t amplitude_count = 0;
  std::vector<EagerParameterProjection> parameter_projection;
  std::uint64_t prepared_parameter_count = 0;
  std::vector<CoherentAmplitudeGroup> reduction_groups;  // the runtime reduction groups, in plan order
  std::optional<GenericColorContraction> color_contraction;  // contracted colour only
  std::optional<ColorTopologyReplayRuntime> color_replay;
  std::vector<LcLabelPermutation> color_replay_permutations;  // one per colour replay mapping
  LcTopologyReplayContract lc_replay;                           // disabled without an LC replay
  EagerDirectInvocationArena arena;
};

class DirectEagerLane {
 public:
  // The lane of a loaded process: its coherent groups are the reduction groups (unit scale: the
  // resolved routes weigh amplitudes by the physics' reduction members, the plain route by none),
  // the selected-group schedule is on when the arena carries selector domains, and the colour
  // contraction and replays are attached. It cannot fail.
  static DirectEagerLane create(EagerLaneParts parts);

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

  // ---- resolved values and profiling (public)
  // Hands the lane the colour contraction of its coherent groups (the lane then contracts colour),
  // at assembly, before any call.
  void attach_color_contraction(GenericColorContraction contraction);
  const GenericColorContraction* color_contraction() const noexcept {
    return color_contraction_ ? &*color_contraction_ : nullptr;
  }
  std::span<const std::uint32_t> active_selector_groups() const noexcept { return active_selector_groups_; }

  // The values of every selected helicity and colour component of every point of `view` into
  // `resolved` (its lists replaced, their storage reused): the input fill and workspace;
  // InvalidArgument "eager amplitudes overflow"; Artifact "resolved eager evaluation requires
  // physics metadata"; the amplitudes of every group, or, with a selection on a lane with a
  // selected schedule, of the groups it touches; then the resolution of
  // `resolve_amplitude_values`, its products in the lane's order.
  void resolve_amplitude_buffer(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                RouteSelection helicities, RouteSelection colors, ResolvedValues& resolved);

  // The resolved values of `amplitudes` (amplitude-major, `points` per amplitude): InvalidArgument
  // "resolved eager shape overflows", "eager amplitude shape overflows"; Integrity "eager
  // amplitude buffer has length {}, expected {}" unless the list holds exactly P × (largest index
  // + 1) amplitudes (0 without indices); the position maps; then each group's |sum|² times its
  // members' weights (Integrity "resolved eager metadata is missing coherent group {}") or, with a
  // contraction, each entry's Re(L conj(R) w) times its symmetry factor and the left group's
  // helicity weights (Integrity "resolved eager color contraction does not match physics
  // metadata", "... mixes distinct physical helicities", "resolved eager color groups have
  // inconsistent helicity weights"), at the selected index of colour position 0 only. Every
  // product carries `global_scale_factor`.
  static ResolvedValues resolve_amplitude_values(std::span<const std::complex<double>> amplitudes, std::uint64_t points,
                                                 std::span<const EagerCoherentGroup> groups,
                                                 const GenericColorContraction* contraction,
                                                 std::vector<std::complex<double>>& group_amplitude_sums,
                                                 const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                                 RouteSelection colors, double global_scale_factor);

  // The sorted, unique ids of the coherent groups whose reduction group a selection touches (an
  // absent selection excludes nothing, an empty one everything) into `active`: InvalidArgument
  // "could not reserve eager active selector groups: {}"; Integrity "resolved eager metadata is
  // missing coherent group {}", "eager coherent group {} does not fit the selector-domain ABI".
  static void collect_active_selector_groups(std::span<const EagerCoherentGroup> groups,
                                             const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                             RouteSelection colors, std::vector<std::uint32_t>& active);

  // One entry per position below `entry_count`: the index among `selected` of a selected position,
  // absent otherwise (Integrity "resolved eager {} index is out of range", the label, for a
  // selected position not below the count). `map` is replaced.
  static void build_selection_position_map(std::uint64_t entry_count, std::span<const std::uint64_t> selected,
                                           std::string_view label, std::vector<std::optional<std::uint64_t>>& map);

  // (helicity position, weight) to (selected helicity index, weight), in place and in order, the
  // unselected ones dropped.
  static void map_selected_helicity_weights(std::span<const std::optional<std::uint64_t>> helicity_map,
                                            std::vector<PositionWeight>& weights);

  // The resolved values of the plain route over one leg list per point, with the profile of the
  // call: InvalidArgument "eager evaluation requires at least one point" before any clock; the
  // timed source fill; the workspace; the amplitude and metadata checks of
  // `resolve_amplitude_buffer`; the profiled Direct-Arena run (restricted as there) and its phase
  // check; the timed resolution of `resolve_amplitude_values`.
  ProfiledResolvedValues evaluate_profiled(const EagerCallInputs& call, std::span<const PointLegs> points,
                                           RouteSelection helicities, RouteSelection colors);
  // ---- end resolved values and profiling (public)

  // ---- topology replays (public)
  // What the load hands over for the colour topology replay: the replay's runtime (gather, routes,
  // reduction data) and the label permutation of each replay mapping, in mapping order.
  void attach_color_topology_replay(ColorTopologyReplayRuntime runtime,
                                    std::shared_ptr<const std::vector<LcLabelPermutation>> label_permutations);
  // What the load hands over for the LC topology replay: its contract (replay mappings and their
  // sector routes, from which the first replay builds the resolution with the lane's coherent groups
  // as amplitude groups, with their colour sectors and weights) and the label permutations that the
  // mapping ids index.
  void attach_lc_topology_replay(std::shared_ptr<const LcTopologyReplayContract> contract,
                                 std::shared_ptr<const std::vector<LcLabelPermutation>> label_permutations,
                                 std::vector<CoherentAmplitudeGroup> amplitude_groups);

  // The colour topology replay: the plan once per replay mapping on the relabelled batch, each
  // evaluation's representative amplitudes gathered into the physical groups, then reduced to
  // resolved values, scaled. Artifact "eager color topology replay requires resolved physics
  // metadata"; Integrity "eager color topology replay has no amplitude gather runtime"; InvalidArgument
  // "eager color replay amplitudes overflow"; the steps' errors pass through. The runtime and the
  // scratch go back into the lane on every path.
  ResolvedValues run_color_replay(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                  RouteSelection helicities, RouteSelection colors);
  // One total per point of `run_color_replay`: InvalidArgument "eager color replay output has an
  // invalid point count" (after the replay) unless the output holds one value per point.
  void evaluate_color_replay(const EagerCallInputs& call, const ValidatedMomentumView& view, RouteSelection helicities,
                             RouteSelection colors, std::span<double> output);
  // The profiled twin on per-point leg lists: InvalidArgument "eager color topology replay requires at
  // least one point" without points; the fill, evaluation and reduction times and the mapping count
  // as backend calls.
  ProfiledResolvedValues evaluate_color_replay_profiled(const EagerCallInputs& call, std::span<const PointLegs> points,
                                                        RouteSelection helicities, RouteSelection colors);

  // The LC topology replay: the representative rows of every route group of the call's selection,
  // evaluated in chunks of max(1, 2048 / P) mappings, weighted into `target` (P × H × C values,
  // replaced). Returns the selection, cached in the lane per distinct pair of resolved selections.
  // Artifact "eager LC topology replay requires resolved physics metadata"; InvalidArgument "resolved
  // eager shape overflows", "LC replay source shape overflows"; Integrity "LC topology replay
  // references an unknown mapping", "LC topology replay materialized values have length {}, expected
  // {}", "LC topology replay target has length {}, expected {}", "LC topology replay selected route is
  // out of bounds"; the resolution's, selection's and steps' errors pass through.
  std::shared_ptr<const LcTopologyReplaySelection> run_topology_replay(const EagerCallInputs& call,
                                                                       const ValidatedMomentumView& view,
                                                                       RouteSelection helicities, RouteSelection colors,
                                                                       std::vector<double>& target);
  // The chunks of an LC replay route group of `ids` mapping ids over `points` points: `visit(s, c)`
  // for s = 0, K, 2K, ... below `ids` with c = min(K, ids - s), where K = max(1, 2048 / P) mappings
  // (1 without points): small batches gather many mappings into one evaluation of at most 2048
  // rows, large ones replay one mapping at a time.
  template <typename Visit>
  static void for_each_topology_replay_chunk(std::uint64_t ids, std::uint64_t points, Visit&& visit) {
    constexpr std::uint64_t kRows = 2048;
    const std::uint64_t k = points == 0 || points > kRows ? 1 : kRows / points;
    for (std::uint64_t s = 0; s < ids; s += k) visit(s, ids - s < k ? ids - s : k);
  }
  // The scatter of one chunk of c mappings: `values` holds the resolved values of its c × P rows
  // (`values_per_row` each, row j × P + p for mapping j at point p), `routes` the chunk's route lists;
  // each route adds weight × value into `target` (P × `width`). InvalidArgument "LC replay source
  // shape overflows"; Integrity "LC topology replay materialized values have length {}, expected {}",
  // "LC topology replay target has length {}, expected {}", "LC topology replay selected route is out
  // of bounds".
  static void scatter_topology_replay_rows(std::span<double> target, std::uint64_t points, std::uint64_t width,
                                           std::span<const double> values, std::uint64_t values_per_row,
                                           std::span<const std::vector<ReplaySelectionEntry>> routes);
  // One total per point of `run_topology_replay`: InvalidArgument "eager topology-replay output has
  // length {}, expected {}" before anything runs.
  void evaluate_topology_replay(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                RouteSelection helicities, RouteSelection colors, std::span<double> output);
  // The profiled twin on per-point leg lists: InvalidArgument "eager evaluation requires at least one
  // point" without points; each chunk's rows by `evaluate_profiled`, projected onto a new target; the
  // chunks' profiles added in order, each chunk's scatter time counted as evaluation and reduction.
  ProfiledResolvedValues evaluate_topology_replay_profiled(const EagerCallInputs& call,
                                                           std::span<const PointLegs> points,
                                                           RouteSelection helicities, RouteSelection colors);

  bool has_color_replay_runtime() const noexcept { return color_replay_runtime_.has_value(); }
  bool has_topology_replay_resolution() const noexcept { return topology_replay_resolution_ != nullptr; }
  std::size_t topology_replay_selection_count() const noexcept { return topology_replay_selections_.size(); }
  // ---- end topology replays (public)

  std::span<const EagerCoherentGroup> coherent_groups() const noexcept { return coherent_groups_; }
  std::uint64_t amplitude_count() const noexcept { return amplitude_count_; }
  bool has_selector_memberships() const noexcept { return selector_memberships_.has_value(); }
  std::span<const std::uint64_t> selector_offsets() const noexcept { return selector_offsets_; }
  std::span<const std::uint32_t> selector_group_ids() const noexcept { return selector_group_ids_; }
  std::span<const double> selector_weights() const noexcept { return selector_weights_; }

 private:
  // The process records with the call's particle masses.
  EagerRuntimeInputView input_view(const EagerCallInputs& call) const;
  // The input fill and the parameter workspace of a batch.
  void prepare_inputs(const EagerCallInputs& call, const ValidatedMomentumView& view);
  // Runs `run` on the evaluation state with the lane's input planes lent to it; they come back on
  // every path. Internal "production eager runtime has no Direct-Arena scheduler" without an arena.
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

  // ---- resolved values and profiling (private)
  // The amplitude buffer sized to P × `amplitude_count_` and the output buffer to P.
  void size_amplitude_buffers(std::uint64_t points);
  // The amplitudes of the groups in `active` into the amplitude buffer, tile by tile on the
  // arena's selected schedule; the input planes must be lent to the arena.
  void run_selected_direct_amplitudes(std::span<const std::uint32_t> active, std::uint64_t points);

  std::optional<GenericColorContraction> color_contraction_;
  std::vector<std::optional<std::uint64_t>> helicity_position_map_;
  std::vector<std::optional<std::uint64_t>> color_position_map_;
  std::vector<std::complex<double>> group_amplitude_sums_;
  std::vector<CoherentGroupMember> group_member_weights_;
  std::vector<PositionWeight> left_helicity_weights_;
  std::vector<PositionWeight> right_helicity_weights_;
  // ---- end resolved values and profiling (private)

  // ---- topology replays (private)
  // A selection built by the LC topology replay, keyed by the call's sorted helicity and colour
  // positions (absent for an absent selection).
  struct TopologyReplaySelectionEntry {
    std::optional<std::vector<std::uint64_t>> helicity_positions;
    std::optional<std::vector<std::uint64_t>> color_positions;
    std::shared_ptr<const LcTopologyReplaySelection> selection;
  };
  // The LC topology replay's resolution (built on the first replay) and the call's selection.
  std::shared_ptr<const LcTopologyReplaySelection> topology_replay_selection(const ResolvedPhysicsMetadata& metadata,
                                                                             RouteSelection helicities,
                                                                             RouteSelection colors);
  // Prepares the colour replay's gather for the view's points and runs every mapping, the runtime
  // and the relabelled momenta lent out of the lane; then `reduce(stage, metadata)` on the amplitude
  // stage that holds the filled gather.
  template <typename Reduce>
  auto run_color_replay_mappings(const EagerCallInputs& call, const ValidatedMomentumView& view, Reduce&& reduce);
  // The per-point totals of the colour replay's resolved reduction, on lane scratch.
  void reduce_color_replay_totals(ColorTopologyReplayGather& gather, std::uint64_t points,
                                  const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                  RouteSelection colors, double global_scale_factor, std::span<double> output);
  // The amplitude buffer sized to P × `amplitude_count_` (InvalidArgument "eager color replay
  // amplitudes overflow") and the output buffer to P; then every amplitude of the filled batch into
  // it.
  void size_replay_amplitudes(std::uint64_t points);
  void run_replay_amplitudes(std::uint64_t points);

  std::optional<ColorTopologyReplayRuntime> color_replay_runtime_;
  std::shared_ptr<const std::vector<LcLabelPermutation>> color_replay_label_permutations_;
  std::shared_ptr<const LcTopologyReplayContract> lc_replay_contract_;
  std::shared_ptr<const std::vector<LcLabelPermutation>> lc_replay_label_permutations_;
  std::vector<CoherentAmplitudeGroup> lc_replay_amplitude_groups_;
  std::shared_ptr<const ResolvedLcTopologyReplay> topology_replay_resolution_;
  std::vector<TopologyReplaySelectionEntry> topology_replay_selections_;
  std::vector<std::uint64_t> topology_replay_helicity_key_;
  std::vector<std::uint64_t> topology_replay_color_key_;
  // The colour replay's reduction data for the metadata of `color_replay_reduction_identity_` (0:
  // none yet): each physical group's helicity rows and the contraction's entries; and its scratch.
  std::uint64_t color_replay_reduction_identity_ = 0;
  std::vector<std::vector<PositionWeight>> color_replay_assignments_;
  std::vector<GenericContractionEntry> color_replay_entries_;
  std::vector<std::uint64_t> color_replay_helicity_positions_;
  std::vector<std::uint64_t> color_replay_color_positions_;
  std::vector<std::uint64_t> color_replay_helicity_slots_;
  std::vector<PositionWeight> color_replay_destinations_;
  std::vector<std::uint64_t> color_replay_destination_ends_;
  std::vector<double> color_replay_row_;
  std::vector<double> replay_momenta_;
  std::vector<PointLegs> replay_leg_lists_;
  std::vector<std::uint8_t> replay_leg_marks_;
  ResolvedValues topology_replay_values_;
  std::vector<double> topology_replay_target_;
  // ---- end topology replays (private)
};

template <typename Run>
void DirectEagerLane::run_direct_arena(Run&& run) {
  if (!state_.arena) throw TrindleError::internal("production eager runtime has no Direct-Arena scheduler");
  // The planes go to the state for the run and come back on every path.
  state_.initial_values.swap(inputs_.value_workspace);
  state_.momenta.swap(inputs_.momentum_input);
  struct GiveBack {
    DirectEagerLane& lane;
    ~GiveBack() {
      lane.state_.initial_values.swap(lane.inputs_.value_workspace);
      lane.state_.momenta.swap(lane.inputs_.momentum_input);
    }
  } give_back{*this};
  run();
}

}  // namespace trindle
