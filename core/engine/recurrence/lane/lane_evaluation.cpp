// The evaluation entry of a recurrence lane and its leading-colour routes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "common/error.hpp"
#include "engine/recurrence/lane/lane_selection.hpp"
#include "engine/recurrence/lane/parameter_planes.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"

namespace trindle {
namespace {

// Bounds points × legs in prepare_momentum_tile: a product of at most 2^62 − 1, times the four
// components, is at most 2^64 − 4 and still fits 64 bits.
constexpr std::uint64_t kLaneTileValueLimit = std::uint64_t{1} << 62;

// The reference points into the component itself, so it lives only as long as the metadata that
// holds the component.
const std::string& lane_color_id(const ColorComponent& component) noexcept {
  return std::visit([](const auto& c) -> const std::string& { return c.id; }, component);
}

// The binary search relies on the selection being in ascending byte order; an id in an unsorted
// list could be missed without any error.
bool lane_selection_holds(std::span<const std::string> selection, const std::string& id) {
  return std::binary_search(selection.begin(), selection.end(), id);
}

// Whether destination d of a run is readable for n points (its record carrying `sector` when
// given).
bool lane_destination_present(const DirectRecurrenceOutput& out, std::uint64_t d, std::uint64_t n,
                              std::optional<std::uint32_t> sector) noexcept {
  // Both bounds are needed: the declared count limits the planes, and the record count makes the
  // sector lookup on the next line a valid index.
  if (d >= out.amplitude_destination_count || d >= out.amplitude_destinations.size()) return false;
  if (sector && out.amplitude_destinations[d].sector != *sector) return false;
  // The exclusive end of the destination's n values. Destinations are one pitch apart, not n: with
  // pitch 64, destination 2 and 10 points end at 138.
  const std::uint64_t end = d * out.active_pitch + n;
  return end <= out.amplitude_real.size() && end <= out.amplitude_imag.size();
}

// Points [first, first + n) of a run that took several flows or helicities together, seen as the
// run of one of them alone: destination d at point p is element d x pitch + first + p.
DirectRecurrenceOutput lane_points_of(const DirectRecurrenceOutput& out, std::uint64_t first,
                                      std::uint64_t n) noexcept {
  // Only the start of the two planes moves; pitch and records stay as they are, so the usual d ×
  // pitch + p indexing still works. With pitch 64 and 10 points per flow, the second flow has
  // first = 10, and its destination 3 starts at element 202 of the run.
  DirectRecurrenceOutput points = out;
  // A subspan that starts past the end is undefined, so such a plane becomes empty instead, and
  // lane_destination_present then refuses every destination for n of at least 1.
  points.amplitude_real = first <= out.amplitude_real.size() ? out.amplitude_real.subspan(first)
                                                              : std::span<const double>{};
  points.amplitude_imag = first <= out.amplitude_imag.size() ? out.amplitude_imag.subspan(first)
                                                              : std::span<const double>{};
  // The narrowing loses nothing for the callers here, because prepare_momentum_tile has already
  // refused an n above the 32-bit range.
  points.point_count = static_cast<std::uint32_t>(n);
  return points;
}

// How many flows or helicities one run of a tile of n points takes together: as many as fill the
// runtime's point tile, so that a batch of few points runs few nearly full tiles instead of one
// nearly empty tile each.
std::uint64_t lane_runs_together(const DirectRecurrenceRuntime& runtime, std::uint64_t n) noexcept {
  // A runtime tile of 64 with 10 points gives 6 together, 60 points in one run; with 40 points it
  // gives 1. The floor of 1 covers an n larger than the runtime's tile. n must not be zero, which
  // the tile loops ensure by running only while points remain.
  return std::max<std::uint64_t>(1, runtime.point_tile() / n);
}

}  // namespace

RecurrenceRoute select_recurrence_route(const DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                                        RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors) {
  // The shortcut needs contracted colour, a companion, no colour selection (even an empty list
  // rules it out) and exactly one helicity. Everything else gets the default route, which evaluate
  // sends on by colour treatment.
  if (colors || !lane.companion() || !std::holds_alternative<ContractedColorUnion>(lane.color_treatment()) ||
      !helicities || helicities->size() != 1) {
    return {};
  }
  const std::string& id = helicities->front();
  const std::optional<std::uint64_t> h = metadata.helicity_position(id);
  if (!h) fail(ErrorKind::Selector, "unknown resolved helicity id {}", id);
  if (*h >= metadata.physics.helicities.size()) {
    fail(ErrorKind::Internal, "{}: internal invariant violated", "select_recurrence_route");
  }
  const Helicity& record = metadata.physics.helicities[*h];
  // A helicity that contributes nothing needs no run at all: evaluate has already zeroed the
  // output when it acts on this route.
  if (record.structural_zero || record.coefficient == 0.0) return {RecurrenceRoute::Kind::zero, 0, 0};
  const std::vector<std::uint32_t>& index = lane.companion()->companion.public_helicity_index;
  // The companion's table is indexed by the physical helicity's position, so a table shorter than
  // the metadata is refused before it is read. The route then carries both the table's public
  // index and the physical position.
  if (*h >= index.size()) fail(ErrorKind::Integrity, "persisted selector public helicity is outside its resolved map");
  return {RecurrenceRoute::Kind::persisted_helicity, index[*h], *h};
}

// Writes into the runtime's own parameter planes, so later runs read the values projected last.
// evaluate therefore calls this before each general route, while the persisted route refreshes its
// parameters separately.
void DirectRecurrenceLane::project_runtime_parameters(std::span<const double> runtime_values) {
  fill_parameter_planes(prepared_defaults_, parameter_projection_, runtime_values, runtime_.parameter_real(),
                        runtime_.parameter_imag());
}

// Checks shapes and selectors first, while the output is still untouched, then zeroes the output
// and picks one route that adds into it. A failure after the zeroing can leave zeros or a partial
// sum in the output.
void DirectRecurrenceLane::evaluate(const RecurrenceCallInputs& call, const ValidatedMomentumView& momenta,
                                    RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors,
                                    std::span<double> output) {
  const std::uint64_t points = momenta.point_count();
  if (output.size() != points) {
    fail(ErrorKind::InvalidArgument, "recurrence output has length {}, expected {}", output.size(), points);
  }
  if (momenta.leg_count() != external_leg_count_) {
    fail(ErrorKind::InvalidArgument, "recurrence input has {} external momenta, expected {}", momenta.leg_count(),
         external_leg_count_);
  }
  if (call.metadata == nullptr) fail(ErrorKind::Artifact, "recurrence execution requires physics metadata");
  const ResolvedPhysicsMetadata& metadata = *call.metadata;
  check_recurrence_selector_coverage(color_treatment_, metadata.physics.helicities.size(),
                                     metadata.physics.color_components.size());
  // The general routes only test whether an id is in the selection, so an unknown id would
  // silently select nothing if it were not refused here.
  if (helicities) {
    for (const std::string& id : *helicities) {
      if (!metadata.helicity_position(id)) fail(ErrorKind::Selector, "unknown resolved helicity id {}", id);
    }
  }
  if (colors) {
    for (const std::string& id : *colors) {
      if (!metadata.color_position(id)) fail(ErrorKind::Selector, "unknown resolved color component id {}", id);
    }
    // Reached after the id check, so an unknown colour id is reported as such first. A present but
    // empty colour list is refused here too.
    if (std::holds_alternative<ContractedColorUnion>(color_treatment_)) {
      fail(ErrorKind::Selector, "contracted NLC/full recurrence does not expose a color-flow selector");
    }
  }
  // The routes accumulate into the output, and the two early returns below rely on it already
  // holding the zero result.
  std::ranges::fill(output, 0.0);
  if (helicities && helicities->empty()) return;
  // The route is chosen before any parameters are projected, because a zero route needs none and a
  // persisted one fills its own.
  const RecurrenceRoute route = select_recurrence_route(*this, metadata, helicities, colors);
  if (route.kind == RecurrenceRoute::Kind::zero) return;
  if (route.kind == RecurrenceRoute::Kind::persisted_helicity) {
    refresh_persisted_parameters(call.runtime_parameters);
    evaluate_persisted_helicity(metadata.physics.helicities, call.normalization_factor, route.resolved_helicity,
                                route.public_helicity, momenta, output);
    return;
  }
  project_runtime_parameters(call.runtime_parameters);
  if (std::holds_alternative<ContractedColorUnion>(color_treatment_)) {
    evaluate_contracted(metadata, momenta, helicities, colors, call.normalization_factor, output);
  } else if (std::holds_alternative<TopologyReplay>(color_treatment_)) {
    evaluate_topology_replay(metadata, momenta, helicities, colors, call.normalization_factor, output);
  } else {
    evaluate_all_flow_union(metadata, momenta, helicities, colors, call.normalization_factor, output);
  }
}

// Loads points [t, t + n) into the lane's shared momentum workspace and returns how many doubles
// of it are in use: 7 points with 5 legs give 140. The next call overwrites the workspace, so a
// tile must be run before the following one is prepared.
std::uint64_t DirectRecurrenceLane::prepare_momentum_tile(const ValidatedMomentumView& momenta, std::uint64_t t,
                                                          std::uint64_t n) {
  const ValidatedMomentumView tile = MomentumBatch::subview(momenta, t, t + n);
  n = fill_external_momentum_tile(momentum_workspace_, external_leg_count_, point_tile_, tile);
  // The test divides instead of multiplying so that it cannot overflow itself, and the leg count
  // is checked first to avoid dividing by zero.
  if (external_leg_count_ != 0 && n > (kLaneTileValueLimit - 1) / external_leg_count_) {
    fail(ErrorKind::InvalidArgument, "recurrence external-momentum tile length overflows");
  }
  // The callers cast n to 32 bits for the runtime, where a larger value would be cut off silently.
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "recurrence point tile exceeds the native u32 ABI");
  }
  return n * external_leg_count_ * 4;
}

// Tells whether at least one destination would add something under this selection, stopping at the
// first that does.
bool contracted_selection_is_active(std::span<const std::uint64_t> destination_helicities,
                                    const ResolvedPhysicsMetadata& metadata, RecurrenceHelicitySelection selection) {
  const std::vector<Helicity>& records = metadata.physics.helicities;
  for (const std::uint64_t h : destination_helicities) {
    // The largest 64-bit value marks a destination without a public helicity. It has to be skipped
    // before the range check, which would otherwise reject it as absent.
    if (h == std::numeric_limits<std::uint64_t>::max()) continue;
    if (h >= records.size()) {
      fail(ErrorKind::Integrity, "contracted destination selector references an absent public helicity");
    }
    if (!recurrence_helicity_takes_part(records[h])) continue;
    // When no represented helicity is selected the weight is −0.0, which compares equal to 0.0 and
    // so counts as inactive.
    if (selected_represented_weight(metadata, h, selection) != 0.0) return true;  // NaN counts
  }
  return false;
}

void DirectRecurrenceLane::evaluate_contracted(const ResolvedPhysicsMetadata& metadata,
                                               const ValidatedMomentumView& momenta,
                                               RecurrenceHelicitySelection helicities, RecurrenceColorSelection colors,
                                               double normalization, std::span<double> output) {
  if (colors) fail(ErrorKind::Selector, "contracted NLC/full recurrence does not expose a color-flow selector");
  const std::uint64_t points = momenta.point_count();
  // The last tile may be short: 130 points with a tile of 64 run as 64, 64 and 2.
  for (std::uint64_t t = 0; t < points; t += point_tile_) {
    const std::uint64_t n = std::min(point_tile_, points - t);
    const std::uint64_t values = prepare_momentum_tile(momenta, t, n);
    // The sink starts at t, so tile point p is added to output[t + p]. The tile's momenta must
    // already be in the workspace.
    run_contracted_tile<false>(n, values, metadata, helicities, normalization, ColorTotalsSink{output, t});
  }
}

void DirectRecurrenceLane::evaluate_all_flow_union(const ResolvedPhysicsMetadata& metadata,
                                                   const ValidatedMomentumView& momenta,
                                                   RecurrenceHelicitySelection helicities,
                                                   RecurrenceColorSelection colors, double normalization,
                                                   std::span<double> output) {
  const auto& treatment = std::get<AllFlowUnion>(color_treatment_);
  const std::vector<Helicity>& records = metadata.physics.helicities;
  const std::vector<ColorComponent>& components = metadata.physics.color_components;
  const std::uint64_t points = momenta.point_count();
  // Both the packing loop and the reading loop use this one test. They must agree, since the
  // reading loop finds each helicity's points by counting those that pass.
  const auto runs = [&](std::uint64_t h) {
    const Helicity& helicity = records[h];
    return (!helicities || lane_selection_holds(*helicities, helicity.id)) && recurrence_helicity_takes_part(helicity);
  };
  std::vector<DirectUnionHelicitySelector>& pack = union_helicity_pack_;
  // Tile by tile; within a tile, the helicities in order, as many per run as fill the point tile.
  // Every point still adds its helicities' and colours' terms in helicity, then colour order.
  for (std::uint64_t t = 0; t < points; t += point_tile_) {
    const std::uint64_t n = std::min(point_tile_, points - t);
    const std::uint64_t together = lane_runs_together(runtime_, n);
    std::uint64_t values = 0;
    // Momenta are loaded once per tile, and only when a first helicity is found to run, so a tile
    // with nothing to do costs no preparation.
    bool prepared = false;
    for (std::uint64_t h = 0; h < records.size();) {
      pack.clear();
      std::uint64_t end = h;
      // Stops at the first running helicity that no longer fits, not as soon as the pack is full.
      // With two per run and helicities 0, 2 and 3 running, the first pack is {0, 2} and end is 3,
      // where the next pack begins.
      for (; end < records.size(); ++end) {
        if (!runs(end)) continue;
        if (pack.size() == together) break;
        pack.push_back(union_helicity_selector(color_treatment_, end));
        if (!prepared) values = prepare_momentum_tile(momenta, t, n), prepared = true;
      }
      // An empty pack means the scan reached the end of the records, so setting h to end finishes
      // the tile.
      if (pack.empty()) {
        h = end;
        continue;
      }
      const std::span<const double> tile_momenta = std::span<const double>(momentum_workspace_).first(values);
      const auto count = static_cast<std::uint32_t>(n);
      // A run of several helicities holds their points one after another in pack order, n for
      // each, which is what the reading loop below steps through.
      const DirectRecurrenceOutput run =
          pack.size() == 1 ? run_union_source_fill_unprofiled(runtime_, pack.front(), count, tile_momenta)
                           : run_union_source_fills(runtime_, pack, count, tile_momenta);
      std::uint64_t first = 0;
      for (; h < end; ++h) {
        if (!runs(h)) continue;
        const Helicity& helicity = records[h];
        const DirectRecurrenceOutput out = lane_points_of(run, first, n);
        // Advances only for helicities that ran; moving it for a skipped one would read the next
        // helicity's points from the wrong place.
        first += n;
        for (std::uint64_t c = 0; c < components.size(); ++c) {
          const ColorComponent& component = components[c];
          const std::optional<double> color_weight = recurrence_color_weight(component);
          if (!color_weight) continue;
          if (colors && !lane_selection_holds(*colors, lane_color_id(component))) continue;
          // Checked after the weight and selection filters, so only a colour that really
          // contributes must have a destination.
          if (c >= treatment.color_destinations.size()) {
            fail(ErrorKind::Integrity, "all-flow-union color is outside retained public coverage");
          }
          const std::uint32_t d = treatment.color_destinations[c];
          if (!lane_destination_present(out, d, n, std::nullopt)) {
            fail(ErrorKind::Integrity, "all-flow-union amplitude destination is absent");
          }
          const double factor = *color_weight * helicity.coefficient * normalization;
          add_squared_amplitudes(out, d, n, factor, output.data() + t, 1);
        }
      }
    }
  }
}

void DirectRecurrenceLane::evaluate_topology_replay(const ResolvedPhysicsMetadata& metadata,
                                                    const ValidatedMomentumView& momenta,
                                                    RecurrenceHelicitySelection helicities,
                                                    RecurrenceColorSelection colors, double normalization,
                                                    std::span<double> output) {
  const auto& treatment = std::get<TopologyReplay>(color_treatment_);
  const std::vector<Helicity>& records = metadata.physics.helicities;
  const std::vector<ColorComponent>& components = metadata.physics.color_components;
  // Takes the lane's list for this call so that its allocation is reused between calls.
  std::vector<std::uint64_t> positions = std::move(selected_color_positions_);
  positions.clear();
  // The position list goes back to the lane on every exit.
  struct PositionsReturn {
    // The guard is declared after the list and so is destroyed before it, which keeps this
    // reference valid when the destructor moves the list back, also when an exception is thrown.
    std::vector<std::uint64_t>& from;
    std::vector<std::uint64_t>& to;
    ~PositionsReturn() { to = std::move(from); }
  } give_back{positions, selected_color_positions_};
  if (colors) {
    for (const std::string& id : *colors) {
      const std::optional<std::uint64_t> c = metadata.color_position(id);
      if (!c) fail(ErrorKind::Selector, "unknown resolved color component id {}", id);
      positions.push_back(*c);
    }
    // Selected ids come in byte order, which need not be position order. Sorting makes the terms
    // add in the same order as without a selection, so rounding does not depend on how the ids are
    // spelled.
    std::ranges::sort(positions);
  } else {
    for (std::uint64_t c = 0; c < components.size(); ++c) positions.push_back(c);
  }
  const std::uint64_t points = momenta.point_count();
  if (points == 0) return;
  // An empty result marks a colour that takes no part; the packing and the reading loop both skip
  // it, which keeps them in step.
  const auto weight_of = [&](std::uint64_t c) {
    if (c >= components.size()) {
      fail(ErrorKind::Internal, "{}: internal invariant violated", "evaluate_topology_replay");
    }
    return recurrence_color_weight(components[c]);
  };
  std::vector<const DirectReplaySelector*>& pack = replay_flow_pack_;
  // Tile by tile; within a tile, the colour positions in order, as many flows of one representative
  // per run as fill the point tile. Every point still adds its flows' and destinations' terms in
  // position, then destination order.
  for (std::uint64_t t = 0; t < points; t += point_tile_) {
    const std::uint64_t n = std::min(point_tile_, points - t);
    const std::uint64_t together = lane_runs_together(runtime_, n);
    std::uint64_t values = 0;
    bool prepared = false;
    for (std::size_t next = 0; next < positions.size();) {
      pack.clear();
      std::size_t end = next;
      for (; end < positions.size(); ++end) {
        const std::uint64_t c = positions[end];
        if (!weight_of(c)) continue;
        if (!prepared) values = prepare_momentum_tile(momenta, t, n), prepared = true;
        if (c >= treatment.selectors.size()) {
          fail(ErrorKind::Integrity, "recurrence replay selector is outside the public color axis");
        }
        const DirectReplaySelector& selector = treatment.selectors[c];
        // Only neighbouring flows with the same representative share a run. With room for 8,
        // representatives 4, 4, 7, 4 give runs of 2, 1 and 1 flows, because gathering the last 4
        // earlier would change the order of addition.
        if (!pack.empty() &&
            (pack.size() == together || selector.representative() != pack.front()->representative())) {
          break;
        }
        // The pointer refers to the selector stored in the lane's colour treatment, so nothing is
        // copied.
        pack.push_back(&selector);
      }
      if (pack.empty()) {
        next = end;
        continue;
      }
      const std::span<const double> tile_momenta = std::span<const double>(momentum_workspace_).first(values);
      const auto count = static_cast<std::uint32_t>(n);
      DirectRecurrenceOutput run;
      // A flow alone has its momenta filled in a separate step that must come before the
      // evaluation; the call for several flows takes the momenta itself.
      if (pack.size() == 1) {
        fill_external_momenta(runtime_, *pack.front(), count, tile_momenta);
        run = evaluate_replay(runtime_, *pack.front(), count);
      } else {
        run = evaluate_replay_flows(runtime_, pack, count, tile_momenta);
      }
      std::uint64_t first = 0;
      // Repeats the packing loop's weight test over the same positions, so that first always
      // points at the current flow's n points.
      for (; next < end; ++next) {
        const std::optional<double> color_weight = weight_of(positions[next]);
        if (!color_weight) continue;
        const DirectReplaySelector& selector = treatment.selectors[positions[next]];
        const DirectRecurrenceOutput out = lane_points_of(run, first, n);
        first += n;
        const std::uint32_t sector = selector.representative();
        for (const DirectAmplitudeDestination& record : out.amplitude_destinations) {
          if (record.sector != sector) continue;
          // The public helicity comes from this flow's own helicity map, so the same destination
          // can count for different helicities in flows that share a representative.
          const std::uint64_t p = replay_destination_public_helicity(
              out.amplitude_destinations, selector.helicity_map(), treatment.resolved_public_helicity, record.id);
          if (p >= records.size()) {
            fail(ErrorKind::Internal, "{}: internal invariant violated", "evaluate_topology_replay");
          }
          if (!recurrence_helicity_takes_part(records[p])) continue;
          // The helicity selection acts only here, through the weight, and not on which flows are
          // run. A destination with no selected helicity gets −0.0 and is skipped by the next
          // line.
          const double w = selected_represented_weight(metadata, p, helicities);
          if (w == 0.0) continue;
          // The sector is passed along so that the record found at index record.id must also
          // belong to the representative's sector.
          if (!lane_destination_present(out, record.id, n, sector)) {
            fail(ErrorKind::Integrity, "recurrence selected amplitude destination is absent");
          }
          add_squared_amplitudes(out, record.id, n, w * *color_weight * normalization, output.data() + t, 1);
        }
      }
    }
  }
}

}  // namespace trindle
