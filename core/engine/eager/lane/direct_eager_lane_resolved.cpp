// The resolved and profiled evaluations of the eager lane: the amplitudes of a batch (all of them,
// or those of the coherent groups a selection touches), resolved per point, selected helicity and
// selected colour component through the coherent groups' members or the lane's colour
// contraction.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "direct_arena/eager/eager_run.hpp"
#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/eager/lane/profile_accounting.hpp"
#include "engine/compiled/lane/compiled_route.hpp"  // resolve_selected_id_positions
#include "engine/physics/selections.hpp"

namespace trindle {

namespace {

using ResolvedClock = std::chrono::steady_clock;

// Group ids are narrowed to 32 bits for the active-group list, so 4294967295 is the largest id
// that list can hold.
constexpr std::uint64_t kResolvedGroupIdLimit = std::uint64_t{1} << 32;

// The metadata is looked up by a signed id while groups carry an unsigned one. An id above the
// int64 maximum is treated as missing instead of being cast to a negative key. The dereference at
// the end relies on the failure call not returning. The reference points at what the metadata
// lookup returned, so use it only while the metadata lives.
const ReductionGroup& resolved_reduction_group(const ResolvedPhysicsMetadata& metadata, std::uint64_t id) {
  const ReductionGroup* group =
      id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? metadata.reduction_group(static_cast<std::int64_t>(id))
          : nullptr;
  if (group == nullptr) fail(ErrorKind::Integrity, "resolved eager metadata is missing coherent group {}", id);
  return *group;
}

// Whether a selection lets a group in: absent lets every group in, an empty one none.
bool selection_touches(RouteSelection selection, const std::vector<std::string>& group_ids) {
  if (selection == nullptr) return true;
  // One matching id is enough to let the group in. The binary search needs the selection sorted in
  // ascending order; an unsorted one could miss an id that is present.
  return std::any_of(group_ids.begin(), group_ids.end(), [&](const std::string& id) {
    return std::binary_search(selection->begin(), selection->end(), id);
  });
}

// Weights are compared as bit patterns, not as numbers: 0.0 and -0.0 differ, and so do two values
// one rounding step apart. Lists of different length, or with the same positions in another order,
// are unequal too.
bool same_helicity_weight_bits(std::span<const PositionWeight> a, std::span<const PositionWeight> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PositionWeight& x, const PositionWeight& y) {
    return x.position == y.position && std::bit_cast<std::uint64_t>(x.weight) == std::bit_cast<std::uint64_t>(y.weight);
  });
}

// The walk of a contraction's entries: its explicit entries when it has any, else its repeated
// block, else nothing.
GenericColorContractionEntries resolved_contraction_walk(const GenericColorContraction& contraction) {
  // Explicit entries take precedence, so a contraction that carries both forms is walked through
  // its explicit entries and the block is ignored.
  if (!contraction.expanded_entries.empty()) {
    return GenericColorContractionEntries::over_expanded(contraction.expanded_entries);
  }
  if (contraction.repeated_block) return GenericColorContractionEntries::over_block(*contraction.repeated_block);
  return GenericColorContractionEntries::over_expanded({});
}

// The two orders in which resolved products are formed: the lane's resolution of its own buffer,
// and `resolve_amplitude_values`. They may differ in the last bit.
enum class ProductOrder : std::uint8_t { Lane, Values };

// References to buffers owned by the caller, so one resolver can run on the lane's lasting buffers
// or on locals of a single call. Contents are overwritten as the resolution proceeds and carry no
// meaning between calls.
struct ResolutionScratch {
  std::vector<std::optional<std::uint64_t>>& helicity_map;
  std::vector<std::optional<std::uint64_t>>& color_map;
  std::vector<std::complex<double>>& group_sums;
  std::vector<CoherentGroupMember>& members;
  std::vector<PositionWeight>& left_weights;
  std::vector<PositionWeight>& right_weights;
};

// A borrowed view of one resolution: the buffers, groups, contraction and metadata must outlive
// it. Amplitudes are stored amplitude by amplitude, with all points of one amplitude adjacent. A
// null contraction selects the incoherent path. The order of the two position lists fixes the
// helicity and colour order of the output.
struct ResolutionInput {
  std::span<const std::complex<double>> amplitudes;
  std::uint64_t points = 0;
  std::span<const EagerCoherentGroup> groups;
  const GenericColorContraction* contraction = nullptr;
  const ResolvedPhysicsMetadata& metadata;
  std::span<const std::uint64_t> helicity_positions;
  std::span<const std::uint64_t> color_positions;
  double global_scale_factor = 1.0;
};

// A group's coherent amplitude sum at point p; 0 without indices.
std::complex<double> coherent_sum(std::span<const std::complex<double>> amplitudes, std::uint64_t points,
                                  const EagerCoherentGroup& group, std::uint64_t p) {
  std::complex<double> sum{0.0, 0.0};
  // With 4 points, amplitude 2 at point 1 sits at 2 * 4 + 1 = 9. There is no bounds check here;
  // resolve_into checks the buffer length against the largest index before any sum is formed.
  for (const std::uint64_t k : group.amplitude_indices) sum += amplitudes[k * points + p];
  return sum;
}

// Members to (selected helicity index, selected colour index, weight), the unselected dropped.
void map_selected_members(std::span<const std::optional<std::uint64_t>> helicity_map,
                          std::span<const std::optional<std::uint64_t>> color_map,
                          std::vector<CoherentGroupMember>& members) {
  // Compacts in place: `kept` never passes the member being read, so no unread member is
  // overwritten. Weights are carried over unchanged, so a partial selection is not rescaled to add
  // up to the whole.
  std::size_t kept = 0;
  for (const CoherentGroupMember& member : members) {
    TRINDLE_INVARIANT(member.helicity < helicity_map.size() && member.color < color_map.size(),
                      "resolved eager member position");
    const std::optional<std::uint64_t> h = helicity_map[member.helicity];
    const std::optional<std::uint64_t> c = color_map[member.color];
    if (h && c) members[kept++] = {*h, *c, member.weight};
  }
  members.resize(kept);
}

// Adds each group's squared amplitude sum, shared out over its members, into `values`. A cell lies
// at p * block + helicity * colors + color: with 2 helicities and 3 colours the block is 6, and
// point 2, helicity 1, colour 2 is cell 12 + 3 + 2 = 17. Several groups may add to one cell, so
// `values` must be zeroed beforehand.
void resolve_incoherent_groups(const ResolutionInput& in, ProductOrder order, std::uint64_t colors,
                               std::uint64_t block, ResolutionScratch& scratch, std::span<double> values) {
  const std::uint64_t points = in.points;
  for (const EagerCoherentGroup& group : in.groups) {
    const ReductionGroup& reduction = resolved_reduction_group(in.metadata, group.coherent_group_id);
    normalized_group_member_weights(in.metadata, reduction, scratch.members);
    map_selected_members(scratch.helicity_map, scratch.color_map, scratch.members);
    // A group with no selected member adds nothing, so its amplitudes are not even summed. An
    // empty selection on either axis ends here for every group.
    if (scratch.members.empty()) continue;
    const double factor = group.scale * in.global_scale_factor;
    for (std::uint64_t p = 0; p < points; ++p) {
      const std::complex<double> s = coherent_sum(in.amplitudes, points, group, p);
      const double v = s.imag() * s.imag() + s.real() * s.real();
      double* const row = values.data() + p * block;
      // Both branches compute weight * scale * global factor * |s|^2 and differ only in how the
      // products are grouped. Merging them, or moving the second branch's factor out in the first
      // one's order, can change the last bit of the results.
      if (order == ProductOrder::Lane) {
        const double t = v * factor;
        for (const CoherentGroupMember& m : scratch.members) row[m.helicity * colors + m.color] += m.weight * t;
      } else {
        for (const CoherentGroupMember& m : scratch.members) {
          row[m.helicity * colors + m.color] += ((m.weight * group.scale) * in.global_scale_factor) * v;
        }
      }
    }
  }
}

// Forms the amplitude sum of every group first, then adds one interference term per contraction
// entry, spread over the selected helicities. The factors applied here are the entry's weight and
// symmetry factor and the global factor; the groups' own scale is not read on this path.
void resolve_contracted_groups(const ResolutionInput& in, ProductOrder order, std::uint64_t colors,
                               std::uint64_t block, ResolutionScratch& scratch, std::span<double> values) {
  const GenericColorContraction& contraction = *in.contraction;
  const std::vector<ColorComponent>& components = in.metadata.physics.color_components;
  const std::uint64_t group_count = in.groups.size();
  // The contraction has already summed over colour, so the physics must declare exactly one
  // component, of the contracted kind. Entries name groups by their position in `in.groups`, which
  // is why the two group counts have to agree.
  if (components.size() != 1 || !std::holds_alternative<ContractedColor>(components[0]) ||
      contraction.coherent_group_count != group_count) {
    throw TrindleError::integrity("resolved eager color contraction does not match physics metadata");
  }
  // The colour map has exactly one slot, as the component count was checked above. With no colour
  // selected there is no output cell to add to, and the sums and the walk are skipped.
  if (in.color_positions.empty() || !scratch.color_map[0]) return;
  const std::uint64_t c0 = *scratch.color_map[0];
  const std::uint64_t points = in.points;

  std::uint64_t sum_count = 0;
  if (!checked_mul(group_count, points, sum_count)) throw TrindleError::invalid_argument("resolved eager shape overflows");
  // Sums are kept per group and point because a group can appear in many entries. Resizing may
  // leave old values in place, but the loops below assign every element before the walk reads any.
  scratch.group_sums.resize(sum_count);
  for (std::uint64_t g = 0; g < group_count; ++g) {
    for (std::uint64_t p = 0; p < points; ++p) {
      scratch.group_sums[g * points + p] = coherent_sum(in.amplitudes, points, in.groups[g], p);
    }
  }

  GenericColorContractionEntries walk = resolved_contraction_walk(contraction);
  while (const std::optional<GenericContractionEntry> entry = walk.next()) {
    TRINDLE_INVARIANT(entry->left < group_count && entry->right < group_count, "resolved eager contraction entry group");
    const ReductionGroup& left = resolved_reduction_group(in.metadata, in.groups[entry->left].coherent_group_id);
    const ReductionGroup& right = resolved_reduction_group(in.metadata, in.groups[entry->right].coherent_group_id);
    // One helicity weight list is applied to the product of both groups, which only makes sense if
    // they stand for the same physical helicities. The id lists are compared in order.
    if (left.physical_helicity_ids != right.physical_helicity_ids) {
      throw TrindleError::integrity("resolved eager color contraction mixes distinct physical helicities");
    }
    normalized_helicity_weights(in.metadata, left, scratch.left_weights);
    normalized_helicity_weights(in.metadata, right, scratch.right_weights);
    // This check must come before the mapping below, which rewrites the left list in terms of
    // selected positions and drops entries. Once the two lists are known to agree, only the left
    // one is used.
    if (!same_helicity_weight_bits(scratch.left_weights, scratch.right_weights)) {
      throw TrindleError::integrity("resolved eager color groups have inconsistent helicity weights");
    }
    DirectEagerLane::map_selected_helicity_weights(scratch.helicity_map, scratch.left_weights);
    if (scratch.left_weights.empty()) continue;
    const double w_re = entry->weight_real;
    const double w_im = entry->weight_imag;
    const double factor = entry->symmetry_factor * in.global_scale_factor;
    const std::complex<double>* const left_sums = scratch.group_sums.data() + entry->left * points;
    const std::complex<double>* const right_sums = scratch.group_sums.data() + entry->right * points;
    for (std::uint64_t p = 0; p < points; ++p) {
      // Example for the formula below: l = 1+2i, r = 3+1i and w = 0+1i give l conj(r) = 5+5i, and
      // times w that is -5+5i. The code gets (3 + 2) * 0 - (6 - 1) * 1 = -5. Unlike a squared
      // modulus, an entry's term can be negative.
      const std::complex<double> l = left_sums[p];
      const std::complex<double> r = right_sums[p];
      // Re(l conj(r) w).
      const double real = (l.real() * r.real() + l.imag() * r.imag()) * w_re - (l.imag() * r.real() - l.real() * r.imag()) * w_im;
      double* const row = values.data() + p * block;
      // As in the incoherent case, the two groupings of the same factors are kept apart on purpose
      // of exact bits: the lane scales the point's product once, the other starts from the
      // helicity weight.
      if (order == ProductOrder::Lane) {
        const double x = real * factor;
        for (const PositionWeight& w : scratch.left_weights) row[w.position * colors + c0] += x * w.weight;
      } else {
        for (const PositionWeight& w : scratch.left_weights) {
          row[w.position * colors + c0] += ((w.weight * real) * entry->symmetry_factor) * in.global_scale_factor;
        }
      }
    }
  }
}

// The resolution proper, positions given: shape, buffer check, position maps, then the groups or
// the contraction, into `values` (replaced).
void resolve_into(const ResolutionInput& in, ProductOrder order, ResolutionScratch& scratch, std::vector<double>& values) {
  // The output holds points * helicities * colours values. An empty selection makes the block 0
  // and leaves `values` empty, while the checks below still run.
  const std::uint64_t helicities = in.helicity_positions.size();
  const std::uint64_t colors = in.color_positions.size();
  std::uint64_t block = 0;
  std::uint64_t length = 0;
  if (!checked_mul(helicities, colors, block) || !checked_mul(in.points, block, length)) {
    throw TrindleError::invalid_argument("resolved eager shape overflows");
  }
  // Zeroing is needed, not just sizing: the resolvers add into the cells, and a cell no group
  // reaches must read 0.
  values.assign(length, 0.0);

  // The expected buffer length follows from the largest amplitude index in use: indices {0, 1} and
  // {3} with 5 points need 5 * (3 + 1) = 20 values. If no group has an index, the buffer must be
  // empty.
  std::optional<std::uint64_t> largest;
  for (const EagerCoherentGroup& group : in.groups) {
    for (const std::uint64_t k : group.amplitude_indices) largest = std::max(largest.value_or(k), k);
  }
  std::uint64_t expected = 0;
  // The largest 64-bit index is refused first, because adding 1 to it would wrap to 0 and give an
  // expected length of 0.
  if (largest && (*largest == std::numeric_limits<std::uint64_t>::max() || !checked_mul(in.points, *largest + 1, expected))) {
    throw TrindleError::invalid_argument("eager amplitude shape overflows");
  }
  // The match is exact, so a buffer with extra amplitudes past the last one used by a group is
  // rejected as well as a short one.
  if (in.amplitudes.size() != expected) {
    fail(ErrorKind::Integrity, "eager amplitude buffer has length {}, expected {}", in.amplitudes.size(), expected);
  }

  // Both maps must be built before either resolver runs, since the resolvers turn metadata
  // positions into output positions through them.
  DirectEagerLane::build_selection_position_map(in.metadata.physics.helicities.size(), in.helicity_positions,
                                                "helicity", scratch.helicity_map);
  DirectEagerLane::build_selection_position_map(in.metadata.physics.color_components.size(), in.color_positions,
                                                "color", scratch.color_map);
  if (in.contraction == nullptr) {
    resolve_incoherent_groups(in, order, colors, block, scratch, values);
  } else {
    resolve_contracted_groups(in, order, colors, block, scratch, values);
  }
}

}  // namespace

void DirectEagerLane::attach_color_contraction(GenericColorContraction contraction) {
  color_contraction_ = std::move(contraction);
  has_color_contraction_ = true;
  // Memberships read the contraction flag; none is built before assembly ends.
  selector_memberships_.reset();
}

// Inverts a selection: from position in the metadata to position in the output, with nothing for
// unselected entries. With 4 entries and selection {2, 0} the map becomes {1, none, 0, none}. If a
// position were listed twice, the later place would win.
void DirectEagerLane::build_selection_position_map(std::uint64_t entry_count, std::span<const std::uint64_t> selected,
                                                   std::string_view label,
                                                   std::vector<std::optional<std::uint64_t>>& map) {
  map.assign(entry_count, std::nullopt);
  for (std::uint64_t i = 0; i < selected.size(); ++i) {
    if (selected[i] >= entry_count) fail(ErrorKind::Integrity, "resolved eager {} index is out of range", label);
    map[selected[i]] = i;
  }
}

void DirectEagerLane::map_selected_helicity_weights(std::span<const std::optional<std::uint64_t>> helicity_map,
                                                    std::vector<PositionWeight>& weights) {
  // Same in-place compaction as for group members, here on the helicity axis alone. A null result
  // drops the weight; a kept one has its metadata position replaced by the output position.
  std::size_t kept = 0;
  for (const PositionWeight& weight : weights) {
    TRINDLE_INVARIANT(weight.position < helicity_map.size(), "resolved eager helicity weight position");
    if (const std::optional<std::uint64_t> h = helicity_map[weight.position]) weights[kept++] = {*h, weight.weight};
  }
  weights.resize(kept);
}

// Fills `active` with the ids of the groups that have to be computed for a selection. This is a
// coarse filter: a group passes if it touches the selection on both axes, and its unselected
// members are dropped later, during resolution.
void DirectEagerLane::collect_active_selector_groups(std::span<const EagerCoherentGroup> groups,
                                                     const ResolvedPhysicsMetadata& metadata,
                                                     RouteSelection helicities, RouteSelection colors,
                                                     std::vector<std::uint32_t>& active) {
  active.clear();
  // Reserving for the worst case, where every group passes, turns an allocation failure into a
  // reported error here and means the appends below do not reallocate.
  if (active.capacity() < groups.size()) {
    const std::string_view failure = try_reserve([&] { active.reserve(groups.size()); });
    if (!failure.empty()) fail(ErrorKind::InvalidArgument, "could not reserve eager active selector groups: {}", failure);
  }
  for (const EagerCoherentGroup& group : groups) {
    const ReductionGroup& reduction = resolved_reduction_group(metadata, group.coherent_group_id);
    if (!selection_touches(helicities, reduction.physical_helicity_ids) ||
        !selection_touches(colors, reduction.physical_color_ids)) {
      continue;
    }
    // Without this check the cast below would wrap: id 4294967296 would become 0 and activate a
    // different group. Only groups that pass the selection are checked.
    if (group.coherent_group_id >= kResolvedGroupIdLimit) {
      fail(ErrorKind::Integrity, "eager coherent group {} does not fit the selector-domain ABI", group.coherent_group_id);
    }
    active.push_back(static_cast<std::uint32_t>(group.coherent_group_id));
  }
  // Sorting also brings equal ids together, which std::unique needs to remove them. The result is
  // strictly ascending: {7, 2, 7} becomes {2, 7}.
  std::sort(active.begin(), active.end());
  active.erase(std::unique(active.begin(), active.end()), active.end());
}

// Resolves amplitudes handed in by the caller without running the arena. Apart from the group
// sums, which go into the caller's buffer, the scratch space is local to the call, so the lane's
// own maps and weight lists stay untouched.
ResolvedValues DirectEagerLane::resolve_amplitude_values(std::span<const std::complex<double>> amplitudes,
                                                         std::uint64_t points, std::span<const EagerCoherentGroup> groups,
                                                         const GenericColorContraction* contraction,
                                                         std::vector<std::complex<double>>& group_amplitude_sums,
                                                         const ResolvedPhysicsMetadata& metadata,
                                                         RouteSelection helicities, RouteSelection colors,
                                                         double global_scale_factor) {
  ResolvedValues resolved;
  resolved.point_count = points;
  resolve_selected_id_positions(helicities, metadata.helicity_index_by_id, "helicity", resolved.helicity_positions);
  resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", resolved.color_positions);
  std::vector<std::optional<std::uint64_t>> helicity_map;
  std::vector<std::optional<std::uint64_t>> color_map;
  std::vector<CoherentGroupMember> members;
  std::vector<PositionWeight> left_weights;
  std::vector<PositionWeight> right_weights;
  ResolutionScratch scratch{helicity_map, color_map, group_amplitude_sums, members, left_weights, right_weights};
  // The input holds views of the position lists inside `resolved`, so those lists must not change
  // until resolve_into returns. It writes only to the separate `values` vector.
  const ResolutionInput input{amplitudes,  points,   groups, contraction, metadata, resolved.helicity_positions,
                              resolved.color_positions, global_scale_factor};
  resolve_into(input, ProductOrder::Values, scratch, resolved.values);
  return resolved;
}

// Makes room for one amplitude per amplitude and point and one reduced value per point. Resizing
// does not clear old contents. Resolution later insists on points * (largest group index + 1), so
// the lane's amplitude count has to equal that index plus one.
void DirectEagerLane::size_amplitude_buffers(std::uint64_t points) {
  std::uint64_t length = 0;
  if (!checked_mul(points, amplitude_count_, length)) throw TrindleError::invalid_argument("eager amplitudes overflow");
  state_.amplitudes.resize(length);
  state_.reduced.resize(points);
}

// Computes amplitudes for the active groups only, one tile of points after another. The order
// matters: inputs are checked against the sized buffers, the schedule for `active` is set up, the
// couplings are bound, and then tiles run. The amplitude and input buffers must be ready before
// the call.
void DirectEagerLane::run_selected_direct_amplitudes(std::span<const std::uint32_t> active, std::uint64_t points) {
  if (!state_.arena) throw TrindleError::internal("production eager runtime has no Direct-Arena scheduler");
  EagerDirectInvocationArena& arena = *state_.arena;
  validate_eager_direct_inputs(arena, points, state_.initial_values.size(), state_.momenta.size(), state_.parameters,
                               state_.amplitudes.size(), std::nullopt);
  ensure_eager_direct_selected_schedule(arena, active);
  bind_eager_direct_couplings(arena, state_.parameters);
  if (!arena.selected_schedule) throw TrindleError::internal("eager direct selected schedule is absent");
  const EagerDirectSchedule& schedule = arena.selected_schedule->schedule;
  const std::uint32_t tile = arena.table.workspace.tile_capacity();
  // With 10 points and a tile capacity of 4, the tiles start at 0, 4 and 8 and hold 4, 4 and 2
  // points. Progress comes from `n` alone, so the capacity must be at least 1.
  for (std::uint64_t first = 0; first < points;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(points - first, tile));
    run_eager_direct_tile(arena, schedule, points, {.first = first}, n, state_.initial_values, state_.momenta,
                          state_.parameters);
    // Results are taken out of the workspace straight after each tile, before the next tile runs
    // on the same arena. `first` and `points` place them in the full buffer.
    copy_eager_direct_amplitudes_out(arena.table.workspace, schedule.amplitude_members, points, first, n,
                                     state_.amplitudes);
    first += n;
  }
}

// Fills the lane's amplitude buffer for the call and resolves it into `resolved`, replacing its
// contents. Inputs and buffer sizes have to be in place before the arena runs, and the arena must
// finish before the resolution reads the amplitudes.
void DirectEagerLane::resolve_amplitude_buffer(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                               RouteSelection helicities, RouteSelection colors,
                                               ResolvedValues& resolved) {
  const std::uint64_t points = view.point_count();
  prepare_inputs(call, view);
  size_amplitude_buffers(points);
  if (call.metadata == nullptr) throw TrindleError::artifact("resolved eager evaluation requires physics metadata");
  // This copy of the shared pointer keeps the metadata alive until the function returns, whatever
  // happens to the caller's reference.
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = call.metadata;

  // A full run serves when there is nothing to select or no selected schedule exists. The result
  // still respects the selection, because resolution filters by helicity and colour in either
  // case; the selected run just avoids computing untouched groups.
  if (!has_selected_direct_schedule_ || (helicities == nullptr && colors == nullptr)) {
    run_direct_arena([&] { eager_direct_evaluate_amplitudes(state_, points); });
  } else {
    collect_active_selector_groups(coherent_groups_, *metadata, helicities, colors, active_selector_groups_);
    run_direct_arena([&] { run_selected_direct_amplitudes(active_selector_groups_, points); });
  }

  resolve_selected_id_positions(helicities, metadata->helicity_index_by_id, "helicity", selected_helicity_positions_);
  resolve_selected_id_positions(colors, metadata->color_index_by_id, "color component", selected_color_positions_);
  // The scratch consists of lane members, so repeated calls can reuse their capacity. It also
  // means two calls on one lane must not overlap.
  ResolutionScratch scratch{helicity_position_map_, color_position_map_,  group_amplitude_sums_,
                            group_member_weights_,  left_helicity_weights_, right_helicity_weights_};
  const ResolutionInput input{state_.amplitudes,
                              points,
                              coherent_groups_,
                              color_contraction(),
                              *metadata,
                              selected_helicity_positions_,
                              selected_color_positions_,
                              call.global_scale_factor};
  resolve_into(input, ProductOrder::Lane, scratch, resolved.values);
  // The positions are copied, not moved, so the lane's own lists keep their storage for the next
  // call.
  resolved.helicity_positions.assign(selected_helicity_positions_.begin(), selected_helicity_positions_.end());
  resolved.color_positions.assign(selected_color_positions_.begin(), selected_color_positions_.end());
  resolved.point_count = points;
}

// Runs the same stages as resolve_amplitude_buffer with timers around them: fill inputs, run the
// arena, resolve, then translate the durations into the profile. It resolves through
// resolve_amplitude_values, so its values may differ from the unprofiled ones in the last bit.
ProfiledResolvedValues DirectEagerLane::evaluate_profiled(const EagerCallInputs& call, std::span<const PointLegs> points,
                                                          RouteSelection helicities, RouteSelection colors) {
  const std::uint64_t count = points.size();
  if (count == 0) throw TrindleError::invalid_argument("eager evaluation requires at least one point");
  // The wall clock starts after the empty check and stops after resolution, so it covers input
  // filling and buffer sizing but not the filling of the profile below.
  const ResolvedClock::time_point wall_start = ResolvedClock::now();
  const EagerInputFillTimes fill = inputs_.fill_sources(input_view(call), points);
  prepare_workspace(parameter_projection_, parameter_slot_count_, call.runtime_parameters, state_.parameters);
  size_amplitude_buffers(count);
  // The runtime's own reference serves the call.
  const ResolvedPhysicsMetadata* const metadata = call.metadata.get();
  if (metadata == nullptr) throw TrindleError::artifact("resolved eager evaluation requires physics metadata");

  EagerDirectProfile arena;
  if (!has_selected_direct_schedule_ || (helicities == nullptr && colors == nullptr)) {
    // No value is passed when no active list was collected. The other branch passes the list even
    // when it is empty, which keeps "no group active" distinct from "no selection".
    run_direct_arena([&] { arena = eager_direct_evaluate_profiled(state_, std::nullopt, count); });
  } else {
    collect_active_selector_groups(coherent_groups_, *metadata, helicities, colors, active_selector_groups_);
    run_direct_arena([&] {
      arena = eager_direct_evaluate_profiled(state_, std::span<const std::uint32_t>(active_selector_groups_), count);
    });
  }
  check_profile_phase_total(arena);

  // Resolution happens outside the arena's own timing, so it is measured separately and added to
  // the arena's figures below.
  const ResolvedClock::time_point resolution_start = ResolvedClock::now();
  ResolvedValues values =
      resolve_amplitude_values(state_.amplitudes, count, coherent_groups_, color_contraction(), group_amplitude_sums_,
                               *metadata, helicities, colors, call.global_scale_factor);
  EagerDirectDuration resolution;
  resolution.add(resolution_start, ResolvedClock::now());
  EagerDirectDuration wall;
  wall.add(wall_start, ResolvedClock::now());

  NativeProfile profile;
  profile.source_fill_time_s = eager_duration_seconds(fill.source_fill_time);
  profile.momentum_input_setup_time_s = eager_duration_seconds(fill.momentum_input_time);
  profile.momentum_setup_time_s = profile.momentum_input_setup_time_s;
  // The profile's times overlap and do not add up to the wall time. With 8 ms of arena wall time,
  // 1 ms of resolution and 0.5 ms of arena reduction, the evaluator time is 9 ms and the reduction
  // time 1.5 ms; the resolution counts in both.
  profile.stage_evaluator_call_time_s = eager_duration_seconds(eager_duration_sum(arena.wall_time, resolution));
  profile.stage_evaluator_time_s = profile.stage_evaluator_call_time_s;
  profile.reduction_time_s = eager_duration_seconds(eager_duration_sum(resolution, arena.reduction));
  profile.wall_time_s = eager_duration_seconds(wall);
  profile.eager_initialize_time_s = eager_duration_seconds(arena.tile_preparation);
  profile.eager_gather_time_s = eager_duration_seconds(arena.input_setup);
  profile.eager_kernel_call_time_s = eager_duration_seconds(arena.invocations);
  profile.eager_invocation_scatter_time_s = eager_duration_seconds(arena.finalization_copies);
  profile.eager_finalization_time_s = eager_duration_seconds(arena.finalizations);
  // This is the sum of the two fields set just above, so adding all three would count the same
  // time twice.
  profile.eager_scatter_finalization_time_s =
      eager_duration_seconds(eager_duration_sum(arena.finalization_copies, arena.finalizations));
  profile.eager_closure_time_s = eager_duration_seconds(arena.closures);
  profile.eager_reduction_time_s = profile.reduction_time_s;
  profile.eager_copy_out_time_s = eager_duration_seconds(arena.output_copy);
  // The profile has one of the arena's three counters; its scratch and binding bytes have no field.
  profile.evaluator_backend_call_count = arena.kernel_calls;
  return {std::move(values), std::move(profile)};
}

}  // namespace trindle
