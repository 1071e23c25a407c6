/*
 * Turns a batch of momentum points into one scaled total per point, either over everything or
 * restricted to selected helicities and colours. A lane is assembled once from the load's parts;
 * each call then either leaves for a topology replay or refills the input planes and parameter
 * workspace, sizes the reduced buffer, runs the arena and scales the result into the caller's
 * output. The selected route first turns the selections into per-point lists of group ids and
 * weights. Inputs, selector columns and results live in lane members that each call overwrites, so
 * two calls must not run on one lane at the same time.
 */
#include "engine/eager/lane/direct_eager_lane.hpp"

#include <algorithm>
#include <utility>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/physics/selections.hpp"

namespace trindle {

namespace {

// The first id that no longer fits the 32-bit selector column: 4294967295 passes, 4294967296 is
// refused.
constexpr std::uint64_t kSelectorGroupIdLimit = std::uint64_t{1} << 32;

// Both entry points call this before touching lane state, so a wrongly sized output leaves the
// buffers of the previous call as they were.
void check_output_length(std::span<const double> output, std::uint64_t points) {
  if (output.size() != points) {
    fail(ErrorKind::InvalidArgument, "eager evaluation output has length {}, expected {}", output.size(), points);
  }
}

// Looks up the group's reduction group and flattens it into (helicity, colour, weight) members.
// With contracted colour only the helicity weights are used; otherwise the members come from the
// reduction group itself.
std::vector<CoherentGroupMember> coherent_group_members(const EagerCoherentGroup& group, bool has_color_contraction,
                                                        const ResolvedPhysicsMetadata& metadata) {
  const std::int64_t key = static_cast<std::int64_t>(group.coherent_group_id);
  // The metadata is keyed by signed ids. An id above INT64_MAX would turn negative in the cast, so
  // it skips the lookup and is reported as missing instead of matching some other key.
  const ReductionGroup* reduction =
      group.coherent_group_id <= static_cast<std::uint64_t>(INT64_MAX) ? metadata.reduction_group(key) : nullptr;
  if (reduction == nullptr) {
    fail(ErrorKind::Integrity, "resolved eager metadata is missing coherent group {}", group.coherent_group_id);
  }
  std::vector<CoherentGroupMember> members;
  if (has_color_contraction) {
    for (const PositionWeight& helicity : normalized_helicity_weights_for(metadata, *reduction)) {
      // Contracted colour has a single position, 0, so a selection keeps these members only if it
      // includes colour position 0.
      members.push_back({helicity.position, 0, helicity.weight});
    }
  } else {
    normalized_group_member_weights(metadata, *reduction, members);
  }
  return members;
}

// The span must be in ascending order, since the binary search can miss entries of an unsorted
// one.
bool contains_position(std::span<const std::uint64_t> sorted, std::uint64_t position) {
  return std::binary_search(sorted.begin(), sorted.end(), position);
}

}  // namespace

// Entry g of the result belongs to groups[g]. The selector columns index both lists with the same
// g, so a group without members must still keep its empty entry.
std::vector<std::vector<CoherentGroupMember>> build_selector_memberships(std::span<const EagerCoherentGroup> groups,
                                                                         bool has_color_contraction,
                                                                         const ResolvedPhysicsMetadata& metadata) {
  std::vector<std::vector<CoherentGroupMember>> memberships;
  memberships.reserve(groups.size());
  for (const EagerCoherentGroup& group : groups) {
    memberships.push_back(coherent_group_members(group, has_color_contraction, metadata));
  }
  return memberships;
}

DirectEagerLane::DirectEagerLane(EagerLaneProcessRecords records, std::vector<EagerCoherentGroup> coherent_groups,
                                 bool has_color_contraction, std::vector<EagerParameterProjection> parameter_projection,
                                 std::uint64_t parameter_slot_count, std::uint64_t amplitude_count,
                                 std::optional<EagerDirectInvocationArena> direct_arena,
                                 bool has_selected_direct_schedule)
    : records_(std::move(records)),
      coherent_groups_(std::move(coherent_groups)),
      has_color_contraction_(has_color_contraction),
      parameter_projection_(std::move(parameter_projection)),
      parameter_slot_count_(parameter_slot_count),
      amplitude_count_(amplitude_count),
      has_selected_direct_schedule_(has_selected_direct_schedule) {
  // The arena may be absent here; that only surfaces when a run is attempted, as an internal
  // error.
  state_.arena = std::move(direct_arena);
}

DirectEagerLane DirectEagerLane::create(EagerLaneParts parts) {
  std::vector<EagerCoherentGroup> groups;
  groups.reserve(parts.reduction_groups.size());
  for (const CoherentAmplitudeGroup& group : parts.reduction_groups) {
    // The positions are copied, not moved, because the reduction groups themselves may still be
    // handed to the LC replay below.
    groups.push_back({group.root_positions, static_cast<std::uint64_t>(group.group_id), 1.0});
  }
  // Read before the arena is moved into the lane, as the moved-from plan could no longer be relied
  // on to show its domains.
  const bool selector_domains = !parts.arena.plan.selector_domains.empty();
  DirectEagerLane lane(std::move(parts.records), std::move(groups), parts.color_contraction.has_value(),
                       std::move(parts.parameter_projection), parts.prepared_parameter_count, parts.amplitude_count,
                       std::move(parts.arena), selector_domains);
  if (parts.color_contraction) lane.attach_color_contraction(std::move(*parts.color_contraction));
  if (parts.color_replay) {
    lane.attach_color_topology_replay(
        std::move(*parts.color_replay),
        std::make_shared<const std::vector<LcLabelPermutation>>(std::move(parts.color_replay_permutations)));
  }
  if (parts.lc_replay.enabled()) {
    // The permutations are copied out first, because the next statement moves the whole contract
    // that holds them.
    auto permutations = std::make_shared<const std::vector<LcLabelPermutation>>(parts.lc_replay.label_permutations);
    lane.attach_lc_topology_replay(std::make_shared<const LcTopologyReplayContract>(std::move(parts.lc_replay)),
                                   std::move(permutations), std::move(parts.reduction_groups));
  }
  return lane;
}

EagerRuntimeInputView DirectEagerLane::input_view(const EagerCallInputs& call) const {
  // The masses are dereferenced below, so a null pointer has to stop here.
  TRINDLE_INVARIANT(call.particle_masses != nullptr, "eager call without particle masses");
  return EagerRuntimeInputView{
      .sources = records_.sources,
      .momentum_slots = records_.momentum_slots,
      .momentum_leg_negated = records_.momentum_leg_negated,
      .external_leg_count = records_.external_leg_count,
      .value_component_count = records_.value_component_count,
      .momentum_component_count = records_.momentum_component_count,
      .particle_masses = *call.particle_masses,
  };
}

// Rebuilds the workspace from zero, so slots that no row names read as 0. With 3 slots, parameters
// {5.0, 0.1} and one row taking real index 0 and imaginary index 1 into slot 2, the result is 0,
// 0, 5.0+0.1i.
void DirectEagerLane::prepare_workspace(std::span<const EagerParameterProjection> projection, std::uint64_t slot_count,
                                        std::span<const double> runtime_parameters,
                                        std::vector<std::complex<double>>& parameter_workspace) {
  parameter_workspace.resize(slot_count);
  // Resizing alone would keep the values of the previous call in a reused vector.
  std::fill(parameter_workspace.begin(), parameter_workspace.end(), std::complex<double>{0.0, 0.0});
  for (const EagerParameterProjection& row : projection) {
    if (row.real_value_index >= runtime_parameters.size()) {
      throw TrindleError::integrity("eager parameter projection has an invalid real slot");
    }
    if (row.imaginary_value_index && *row.imaginary_value_index >= runtime_parameters.size()) {
      throw TrindleError::integrity("eager parameter projection has an invalid imaginary slot");
    }
    // The load refuses a slot outside the workspace; the lane never writes outside it.
    TRINDLE_INVARIANT(row.workspace_slot < parameter_workspace.size(), "eager parameter projection slot");
    // A row without an imaginary index describes a purely real parameter.
    const double imaginary = row.imaginary_value_index ? runtime_parameters[*row.imaginary_value_index] : 0.0;
    parameter_workspace[row.workspace_slot] = {runtime_parameters[row.real_value_index], imaginary};
  }
}

// Both parts are redone on every call, since masses and runtime parameters arrive with the call
// and may differ from the last one.
void DirectEagerLane::prepare_inputs(const EagerCallInputs& call, const ValidatedMomentumView& view) {
  inputs_.fill_inputs(input_view(call), view);
  prepare_workspace(parameter_projection_, parameter_slot_count_, call.runtime_parameters, state_.parameters);
}

void DirectEagerLane::scale_into(const EagerCallInputs& call, std::span<double> output) const {
  const std::size_t n = std::min(state_.reduced.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) output[i] = state_.reduced[i] * call.global_scale_factor;
}

void DirectEagerLane::evaluate(const EagerCallInputs& call, const ValidatedMomentumView& view, std::span<double> output) {
  const std::uint64_t points = view.point_count();
  check_output_length(output, points);
  // The replays are tested before the plain route, colour first.
  if (call.color_topology_replay_enabled) return evaluate_color_replay(call, view, nullptr, nullptr, output);
  if (call.lc_topology_replay_enabled) return evaluate_topology_replay(call, view, nullptr, nullptr, output);
  prepare_inputs(call, view);
  // Sized before the run so that the buffer holds one total per point, matching the output length
  // checked above.
  state_.reduced.resize(points);
  run_direct_arena([&] { eager_direct_evaluate(state_, points); });
  scale_into(call, output);
}

// Writes the selection in offset form: point p owns the entries from offsets[p] up to offsets[p +
// 1]. If group 7 sums to 0.5 and group 3 to 2.0, two points give offsets 0, 2, 4, ids 3, 7, 3, 7
// and weights 2.0, 0.5, 2.0, 0.5. The selected positions and the memberships must be in place
// beforehand.
void DirectEagerLane::build_selector_columns(std::uint64_t points) {
  selector_offsets_.clear();
  selector_group_ids_.clear();
  selector_weights_.clear();
  // One more than the points, for the leading 0. An empty string from the reservation means
  // success.
  const std::string_view offsets_failure = try_reserve([&] { selector_offsets_.reserve(points + 1); });
  if (!offsets_failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve eager selector offsets: {}", offsets_failure);
  }
  selector_offsets_.push_back(0);
  selector_group_scratch_.clear();
  const std::string_view scratch_failure =
      try_reserve([&] { selector_group_scratch_.reserve(coherent_groups_.size()); });
  if (!scratch_failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve eager selector group scratch: {}", scratch_failure);
  }

  for (std::uint64_t p = 0; p < points; ++p) {
    selector_group_scratch_.clear();
    for (std::size_t g = 0; g < coherent_groups_.size(); ++g) {
      const std::vector<CoherentGroupMember>& members = (*selector_memberships_)[g];
      if (members.empty()) continue;
      // Negative zero is the exact identity of floating-point addition, and it still compares
      // equal to 0.0 below, so a group with no selected member is dropped.
      double sum = -0.0;
      for (const CoherentGroupMember& member : members) {
        // A member counts only if both its helicity and its colour are selected; an empty position
        // list selects nothing.
        if (!selected_helicity_positions_.empty() && contains_position(selected_helicity_positions_, member.helicity) &&
            !selected_color_positions_.empty() && contains_position(selected_color_positions_, member.color)) {
          sum += member.weight;
        }
      }
      if (sum == 0.0) continue;  // a NaN sum is kept, for the arena to refuse
      const std::uint64_t id = coherent_groups_[g].coherent_group_id;
      // Without this check the cast would wrap, and id 4294967299 would pass for group 3.
      if (id >= kSelectorGroupIdLimit) {
        fail(ErrorKind::Integrity, "eager coherent group {} does not fit the selector-domain ABI", id);
      }
      selector_group_scratch_.emplace_back(static_cast<std::uint32_t>(id), sum);
    }
    // Orders the ids within the point and brings equal ones together, which the adjacent search
    // for duplicates depends on.
    std::sort(selector_group_scratch_.begin(), selector_group_scratch_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto repeated = std::adjacent_find(selector_group_scratch_.begin(), selector_group_scratch_.end(),
                                             [](const auto& a, const auto& b) { return a.first == b.first; });
    if (repeated != selector_group_scratch_.end()) {
      throw TrindleError::integrity("eager physical selector maps duplicate coherent groups");
    }
    for (const auto& [id, weight] : selector_group_scratch_) {
      selector_group_ids_.push_back(id);
      selector_weights_.push_back(weight);
    }
    // Pushed even when no group survived, so such a point gets an empty range and later points
    // stay aligned.
    selector_offsets_.push_back(selector_group_ids_.size());
  }
}

void DirectEagerLane::evaluate_selected(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                        RouteSelection helicities, RouteSelection colors, std::span<double> output) {
  const std::uint64_t points = view.point_count();
  check_output_length(output, points);
  if (helicities == nullptr && colors == nullptr) {
    evaluate(call, view, output);
    return;
  }
  if (call.color_topology_replay_enabled) return evaluate_color_replay(call, view, helicities, colors, output);
  if (call.lc_topology_replay_enabled) return evaluate_topology_replay(call, view, helicities, colors, output);
  if (call.metadata == nullptr) throw TrindleError::artifact("selected eager evaluation requires physics metadata");
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = call.metadata;
  if (!selector_memberships_) {
    selector_memberships_ = build_selector_memberships(coherent_groups_, has_color_contraction_, *metadata);
  }
  // Guards the shared index g used while building the columns, which would otherwise read past the
  // shorter list.
  if (selector_memberships_->size() != coherent_groups_.size()) {
    throw TrindleError::integrity("eager selector memberships do not match coherent groups");
  }
  // Both position lists are lane members that the column builder reads, so they must be resolved
  // before it runs.
  resolve_selected_id_positions(helicities, metadata->helicity_index_by_id, "helicity", selected_helicity_positions_);
  resolve_selected_id_positions(colors, metadata->color_index_by_id, "color component", selected_color_positions_);
  build_selector_columns(points);
  prepare_inputs(call, view);
  state_.reduced.resize(points);
  run_direct_arena([&] {
    eager_direct_evaluate_selected(state_, selector_offsets_, selector_group_ids_, selector_weights_, points);
  });
  scale_into(call, output);
}

}  // namespace trindle
