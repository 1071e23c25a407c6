// The resolved evaluation of a recurrence lane and its profiled routes. Both run the lane's colour
// treatment tile by tile through the profiled direct runs and put each contribution into a cell
// (point, helicity column, colour column): the resolved evaluation gives every selected helicity
// and colour component a column of its own, the profiled totals give every one column 0.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "engine/recurrence/lane/lane_selection.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"

namespace trindle {
namespace {

using ResolvedClock = std::chrono::steady_clock;

// Bounds a tile's leg-momentum count so that its value count, four per leg momentum, fits 64 bits:
// fill_tile keeps n × legs at or below 2^62 - 1, so the product with 4 is at most 2^64 - 4.
constexpr std::uint64_t kResolvedTileValueLimit = std::uint64_t{1} << 62;

// Whether destination d of a run is readable for n points (carrying the run's sector when it has
// one).
bool resolved_destination_present(const DirectRecurrenceOutput& out, std::uint64_t d, std::uint64_t n) noexcept {
  // Both bounds must hold before the next line may index amplitude_destinations with d.
  if (d >= out.amplitude_destination_count || d >= out.amplitude_destinations.size()) return false;
  if (out.representative && out.amplitude_destinations[d].sector != *out.representative) return false;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  // Destination d occupies the values from d × active_pitch on. With d = 2, a pitch of 8 and n = 5
  // the range is 16 to 21, so both planes need at least 21 values. A product or sum that overflows
  // counts as absent.
  if (!checked_mul(d, out.active_pitch, offset) || !checked_add(offset, n, end)) return false;
  return end <= out.amplitude_real.size() && end <= out.amplitude_imag.size();
}

// Shared by the union and contracted branches of evaluate_resolved, which check the selected
// positions themselves before anything indexes by them.
[[noreturn]] void fail_resolved_axes() {
  fail(ErrorKind::Integrity, "recurrence selector mapping is outside the public physics axes");
}

// The column of every selected position (`outputs`[i] for `positions`[i]) over an axis of `size`.
std::vector<std::optional<std::uint64_t>> resolved_column_map(std::uint64_t size,
                                                              std::span<const std::uint64_t> positions,
                                                              std::span<const std::uint64_t> outputs) {
  // Positions that are not selected stay empty, which is how the routes recognise a helicity to
  // leave out. For size 4, positions {1, 3} and outputs {0, 1} the map is {none, 0, none, 1}. The
  // outputs span must be at least as long as positions, and a repeated position keeps its last
  // column.
  std::vector<std::optional<std::uint64_t>> map(size);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    TRINDLE_INVARIANT(positions[i] < size, "resolved column map");
    map[positions[i]] = outputs[i];
  }
  return map;
}

// The identity sequence 0 to n - 1. It serves as dense columns for a selected axis and as the full
// list of positions when a call takes the whole axis.
std::vector<std::uint64_t> resolved_ordinals(std::uint64_t n) {
  std::vector<std::uint64_t> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

}  // namespace

// Where a route puts its contributions: cell (p, i, j) at ((p × H) + i) × C + j. The selected
// positions of each axis come with the column each one writes.
struct ResolvedRouteCells {
  // This struct owns nothing: the caller's vectors behind these spans must outlive the route and
  // must not be resized while it runs. Several contributions can land in one cell, so the caller
  // fills the values with zeros first.
  std::span<double> values;
  std::uint64_t helicities = 1;  // H
  std::uint64_t colors = 1;      // C
  std::span<const std::uint64_t> helicity_positions;
  std::span<const std::uint64_t> helicity_columns;
  std::span<const std::uint64_t> color_positions;
  std::span<const std::uint64_t> color_columns;
  // By public helicity position: the column of a selected helicity.
  std::span<const std::optional<std::uint64_t>> helicity_column_map;
};

// Stateless steps that work on the lane passed in. The momentum workspace, the runtime and its
// counters belong to the lane and are overwritten tile after tile, so each tile must be filled,
// run and reduced before the next one is filled.
struct RecurrenceResolvedRoutes {
  // Points [s, s + n) into the momentum workspace; the workspace value count of the tile.
  static std::uint64_t fill_tile(DirectRecurrenceLane& lane, std::span<const PointLegs> momenta, std::uint64_t s,
                                 std::uint64_t n, RecurrenceCallTimes& times) {
    const ResolvedClock::time_point started = ResolvedClock::now();
    fill_point_momentum_tile(lane.momentum_workspace_, lane.external_leg_count_, lane.point_tile_,
                             momenta.subspan(s, n));
    times.momentum_fill.add(ResolvedClock::now() - started);
    const std::uint64_t legs = lane.external_leg_count_;
    // The test divides instead of multiplying so that it cannot overflow itself, and the check for
    // zero legs protects that division.
    if (legs != 0 && n > (kResolvedTileValueLimit - 1) / legs) {
      fail(ErrorKind::InvalidArgument, "recurrence external-momentum tile length overflows");
    }
    // Four values per leg and point: 3 points with 5 legs give 60. Callers pass exactly this
    // prefix of the workspace to the run, because a short last tile leaves older values behind it.
    return n * legs * 4;
  }

  // The direct runs take the point count as a 32-bit integer, so this has to come before each
  // narrowing cast of n; otherwise a larger tile would be cut to its low 32 bits without notice.
  static void check_native_tile(std::uint64_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::InvalidArgument, "recurrence point tile exceeds the native u32 ABI");
    }
  }

  // Runs once per call, before the first tile, since every tile of the call shares the same
  // parameters.
  static void project_parameters(DirectRecurrenceLane& lane, const RecurrenceCallInputs& call,
                                 RecurrenceCallTimes& times) {
    const ResolvedClock::time_point started = ResolvedClock::now();
    lane.project_runtime_parameters(call.runtime_parameters);
    times.model_parameter_setup.add(ResolvedClock::now() - started);
  }

  // One run covers one colour selector and one tile and yields many helicities, so colours form
  // the outer loop and helicities are sorted out from the destinations of each run. Each
  // destination is then spread over the public helicities it represents.
  static void topology_replay(DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                              const RecurrenceCallInputs& call, std::span<const PointLegs> momenta,
                              const ResolvedRouteCells& cells, RecurrenceCallTimes& times) {
    const auto& treatment = std::get<TopologyReplay>(lane.color_treatment_);
    const std::vector<Helicity>& records = metadata.physics.helicities;
    const std::vector<ColorComponent>& components = metadata.physics.color_components;
    const std::uint64_t points = momenta.size();
    for (std::size_t position = 0; position < cells.color_positions.size(); ++position) {
      // c is the position on the public colour axis and picks the component and the selector; j is
      // only the output column. Mixing them up goes unnoticed when every colour is selected,
      // because the two are then equal in a resolved call.
      const std::uint64_t c = cells.color_positions[position];
      const std::uint64_t j = cells.color_columns[position];
      TRINDLE_INVARIANT(c < components.size(), "resolved topology-replay colour");
      const std::optional<double> color_weight = recurrence_color_weight(components[c]);
      // A component without a weight is skipped before any tile runs, so its cells keep the zeros
      // the caller put there.
      if (!color_weight) continue;
      for (std::uint64_t s = 0; s < points; s += lane.point_tile_) {
        // The last tile takes what is left: 10 points with a tile of 4 give tiles of 4, 4 and 2.
        // The tile size must be positive for s to advance.
        const std::uint64_t n = std::min(lane.point_tile_, points - s);
        const std::uint64_t values = fill_tile(lane, momenta, s, n, times);
        if (c >= treatment.selectors.size()) {
          fail(ErrorKind::Integrity, "recurrence replay selector is outside the public color axis");
        }
        check_native_tile(n);
        const DirectReplaySelector& selector = treatment.selectors[c];
        const DirectRecurrenceOutput out =
            evaluate_point_major(lane.runtime_, selector, static_cast<std::uint32_t>(n),
                                 std::span<const double>(lane.momentum_workspace_).first(values));
        const ResolvedClock::time_point started = ResolvedClock::now();
        // The tile's last cell bounds every index of the tile.
        std::uint64_t last = 0;
        // Computes ((s + n - 1) × H + H - 1) × C + j with every step checked. For s = 4, n = 2, H
        // = 3, C = 2 and j = 1 it gives 35, the last of the 36 cells of six points. Checking once
        // here lets the inner loops use plain arithmetic for their cell offsets.
        if (!checked_mul(s + n - 1, cells.helicities, last) || !checked_add(last, cells.helicities - 1, last) ||
            !checked_mul(last, cells.colors, last) || !checked_add(last, j, last)) {
          fail(ErrorKind::InvalidArgument, "resolved LC output index overflows");
        }
        TRINDLE_INVARIANT(last < cells.values.size(), "resolved topology-replay cell");
        for (const DirectAmplitudeDestination& row : out.amplitude_destinations) {
          // When the run names a representative sector, rows of other sectors are not part of this
          // result and are passed over. Without one, every row is considered.
          if (out.representative && row.sector != *out.representative) continue;
          // A destination id is not a public helicity. The selector's helicity map and the
          // treatment's table translate it, and the result indexes the records, hence the bound
          // check that follows.
          const std::uint64_t h = replay_destination_public_helicity(out.amplitude_destinations, selector.helicity_map(),
                                                                     treatment.resolved_public_helicity, row.id);
          TRINDLE_INVARIANT(h < records.size(), "resolved topology-replay helicity");
          if (!recurrence_helicity_takes_part(records[h])) continue;
          // A row that contributes must have readable amplitudes for all n points. Failing here
          // keeps a missing destination from passing as a zero contribution.
          if (!resolved_destination_present(out, row.id, n)) {
            fail(ErrorKind::Integrity, "recurrence selected amplitude destination is absent");
          }
          // The amplitudes were computed once for h but count for each member t, which has its own
          // coefficient and its own column. Members outside the selection have no column and are
          // skipped, so h itself need not be selected for its members to receive values.
          for (const std::uint64_t t : metadata.members_of(h)) {
            TRINDLE_INVARIANT(t < records.size() && t < cells.helicity_column_map.size(), "resolved represented helicity");
            const std::optional<std::uint64_t> i = cells.helicity_column_map[t];
            if (!i) continue;
            // With coefficient 2, colour weight 3 and normalization 0.5 the weight is 3. The union
            // route groups the factors the same way, normalization last, so equal factors round to
            // the same weight in both.
            const double w = (records[t].coefficient * *color_weight) * call.normalization_factor;
            // Points to the cell of the tile's first point; the stride H × C passed below moves
            // one point on in the same column. For H = 3, C = 2, s = 4, i = 1 and j = 0 the start
            // is cell 26 and the next point's cell is 32.
            double* first = cells.values.data() + ((s * cells.helicities + *i) * cells.colors + j);
            add_squared_amplitudes(out, row.id, n, w, first, cells.helicities * cells.colors);
          }
        }
        times.accumulation.add(ResolvedClock::now() - started);
      }
    }
  }

  // The loops are the reverse of topology_replay: one run covers one helicity and one tile and
  // holds the amplitudes of all the selected colours, so helicities are outermost and colours are
  // read from a single output. color_destinations runs parallel to cells.color_positions.
  static void all_flow_union(DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                             const RecurrenceCallInputs& call, std::span<const PointLegs> momenta,
                             const ResolvedRouteCells& cells, std::span<const std::uint32_t> color_destinations,
                             RecurrenceCallTimes& times) {
    const std::vector<Helicity>& records = metadata.physics.helicities;
    const std::vector<ColorComponent>& components = metadata.physics.color_components;
    const std::uint64_t points = momenta.size();
    // The distance between the same column of two neighbouring points, in cells.
    const std::uint64_t step = cells.helicities * cells.colors;
    for (std::size_t position = 0; position < cells.helicity_positions.size(); ++position) {
      const std::uint64_t h = cells.helicity_positions[position];
      const std::uint64_t i = cells.helicity_columns[position];
      TRINDLE_INVARIANT(h < records.size(), "resolved all-flow-union helicity");
      // A helicity that takes no part costs no run, and its column keeps the initial zeros.
      if (!recurrence_helicity_takes_part(records[h])) continue;
      const DirectUnionHelicitySelector selector = union_helicity_selector(lane.color_treatment_, h);
      for (std::uint64_t s = 0; s < points; s += lane.point_tile_) {
        const std::uint64_t n = std::min(lane.point_tile_, points - s);
        const std::uint64_t values = fill_tile(lane, momenta, s, n, times);
        check_native_tile(n);
        const DirectRecurrenceOutput out =
            run_union_source_fill(lane.runtime_, selector, static_cast<std::uint32_t>(n),
                                  std::span<const double>(lane.momentum_workspace_).first(values));
        const ResolvedClock::time_point started = ResolvedClock::now();
        for (std::size_t k = 0; k < cells.color_positions.size(); ++k) {
          const std::uint64_t c = cells.color_positions[k];
          TRINDLE_INVARIANT(c < components.size(), "resolved all-flow-union colour");
          const std::optional<double> color_weight = recurrence_color_weight(components[c]);
          if (!color_weight) continue;
          // Indexed by k, the rank within the selection, not by the public colour c; the list has
          // one entry per selected colour.
          const std::uint32_t u = color_destinations[k];
          if (!resolved_destination_present(out, u, n)) {
            fail(ErrorKind::Integrity, "all-flow-union amplitude destination is absent");
          }
          const double w = (*color_weight * records[h].coefficient) * call.normalization_factor;
          double* first = cells.values.data() + ((s * cells.helicities + i) * cells.colors + cells.color_columns[k]);
          add_squared_amplitudes(out, u, n, w, first, step);
        }
        times.accumulation.add(ResolvedClock::now() - started);
      }
    }
  }

  // The parameter planes and the treatment's route between two snapshots of the lane's counters;
  // the call's record.
  static NativeProfile run_profiled(DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                                    const RecurrenceCallInputs& call, std::span<const PointLegs> momenta,
                                    RecurrenceHelicitySelection helicities, const ResolvedRouteCells& cells,
                                    std::span<const std::uint32_t> union_destinations,
                                    ResolvedClock::time_point wall_start) {
    // The lane's counters are cumulative over its lifetime, so only the difference of two
    // snapshots describes this call. The first must precede the parameter projection and the
    // second must follow the last tile.
    RecurrenceCallTimes times;
    const RecurrenceCounterSnapshot before = lane.counter_snapshot();
    project_parameters(lane, call, times);
    if (std::holds_alternative<ContractedColorUnion>(lane.color_treatment_)) {
      contracted(lane, metadata, call, momenta, helicities, cells, times);
    } else if (std::holds_alternative<TopologyReplay>(lane.color_treatment_)) {
      topology_replay(lane, metadata, call, momenta, cells, times);
    } else {
      // The only route that reads union_destinations; for the other two treatments the callers
      // leave that list empty.
      all_flow_union(lane, metadata, call, momenta, cells, union_destinations, times);
    }
    // The wall time starts in the caller, so it also covers the axis checks and allocations made
    // after wall_start. It is closed before the second snapshot is taken.
    times.wall.add(ResolvedClock::now() - wall_start);
    return recurrence_profile_delta(times, before, lane.counter_snapshot());
  }

  // The general contracted route: every tile through `evaluate_contracted_tile_resolved`.
  static void contracted(DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                         const RecurrenceCallInputs& call, std::span<const PointLegs> momenta,
                         RecurrenceHelicitySelection helicities, const ResolvedRouteCells& cells,
                         RecurrenceCallTimes& times) {
    const std::uint64_t points = momenta.size();
    for (std::uint64_t s = 0; s < points; s += lane.point_tile_) {
      const std::uint64_t n = std::min(lane.point_tile_, points - s);
      const std::uint64_t values = fill_tile(lane, momenta, s, n, times);
      // The sink carries s because the tile counts its points from zero while the output spans the
      // whole call. It takes a helicity width but no colour width, since a contracted result has
      // one colour column.
      const ColorResolvedSink sink{cells.values, s, cells.helicities, cells.helicity_column_map};
      // The tile reports its own copy and contraction time. A clock around this call would also
      // count the amplitude runs as accumulation.
      times.accumulation.add(
          lane.evaluate_contracted_tile_resolved(n, values, metadata, helicities, call.normalization_factor, sink));
    }
  }
};

// Runs one tile of a contracted treatment and hands the colour-contracted result to the sink.
// Amplitudes come either straight from one direct run or from several replay runs gathered into
// the lane's own planes. kProfiled chooses the profiled runs and the clock, and Sink decides where
// the results go. The momentum workspace must already hold the tile.
template <bool kProfiled, typename Sink>
std::chrono::nanoseconds DirectRecurrenceLane::run_contracted_tile(std::uint64_t n, std::uint64_t values,
                                                                   const ResolvedPhysicsMetadata& metadata,
                                                                   RecurrenceHelicitySelection helicities,
                                                                   double normalization, const Sink& sink) {
  auto* treatment = std::get_if<ContractedColorUnion>(&color_treatment_);
  if (treatment == nullptr) fail(ErrorKind::Integrity, "contracted execution requested from a non-contracted recurrence");
  // A present selection with no active helicity leaves the sink untouched and returns zero time
  // without running anything. An absent selection means no restriction and skips this test.
  if (helicities && !contracted_selection_is_active(treatment->destination_public_helicity, metadata, helicities)) {
    return std::chrono::nanoseconds{0};
  }
  const RecurrenceColorContraction& contraction = treatment->contraction;
  if (contraction.runtime_factorization) {
    if (const auto* reduction = std::get_if<SymmetricGroupColorReduction>(&*contraction.runtime_factorization)) {
      // The workspace is built on first use and kept in the lane, so later tiles only make sure it
      // has lanes for n points.
      if (symmetric_group_workspace_) {
        symmetric_group_workspace_->ensure_lanes(*reduction, n);
      } else {
        symmetric_group_workspace_.emplace(*reduction, n);
      }
    }
  }
  RecurrenceResolvedRoutes::check_native_tile(n);
  const auto count = static_cast<std::uint32_t>(n);
  const std::span<const double> tile_momenta = std::span<const double>(momentum_workspace_).first(values);
  // The scratch planes and the one-point walk are lane members handed over for reuse across tiles,
  // so one lane cannot contract two tiles at once. The symmetric-group pointer is null until a
  // reduction has needed that workspace.
  const ColorWorkspaceInputs inputs{contraction,
                                    treatment->destination_public_helicity,
                                    metadata,
                                    normalization,
                                    helicities,
                                    color_scratch_real_,
                                    color_scratch_imag_,
                                    symmetric_group_workspace_ ? &*symmetric_group_workspace_ : nullptr,
                                    &one_point_walk_};
  // Only the profiled form reads the clock: around the copies and the contraction.
  std::chrono::nanoseconds spent{0};
  // Runs the step in both forms and adds its duration to spent only in the profiled one; the
  // unprofiled form compiles without clock reads. Each duration is floored at zero before it is
  // added.
  const auto timed = [&spent](auto&& step) {
    if constexpr (kProfiled) {
      const ResolvedClock::time_point started = ResolvedClock::now();
      step();
      spent += std::max(std::chrono::nanoseconds{0},
                        std::chrono::duration_cast<std::chrono::nanoseconds>(ResolvedClock::now() - started));
    } else {
      step();
    }
  };
  // Without replay routes a single run fills every destination, so the contraction reads the run's
  // planes in place and no copy is made.
  if (treatment->replay_routes.empty()) {
    const DirectRecurrenceOutput out = kProfiled ? run_direct_plan_contracted(runtime_, count, tile_momenta)
                                                 : run_direct_plan_contracted_unprofiled(runtime_, count, tile_momenta);
    const ColorAmplitudeView view{out.amplitude_real, out.amplitude_imag, out.amplitude_destinations, out.point_count,
                                  out.active_pitch,   out.amplitude_destination_count, std::nullopt};
    timed([&] { contract_color_workspace(view, inputs, sink); });
    return spent;
  }
  const std::uint64_t pitch = runtime_.point_tile();
  // Each destination gets a full pitch of values whatever n is: 6 destinations with a pitch of 8
  // need 48 values in the real plane and 48 in the imaginary one. Both sizes are checked before
  // any route runs.
  const std::uint64_t rows = std::uint64_t{contraction.destination_count} * pitch;
  if (rows > replay_amplitude_real_.size() || rows > replay_amplitude_imag_.size()) {
    fail(ErrorKind::Integrity, "contracted replay amplitude workspace is too small");
  }
  // Each route supplies only some of the contraction's destinations. Its amplitudes are copied out
  // before the next route runs, and the contraction waits until all routes have been gathered.
  for (const ContractedReplayRoute& route : treatment->replay_routes) {
    DirectRecurrenceOutput out;
    if constexpr (kProfiled) {
      out = evaluate_point_major(runtime_, route.selector, count, tile_momenta);
    } else {
      // The unprofiled form is two calls in a fixed order: the momenta for this selector must be
      // in place before the replay is evaluated. The profiled call above takes the momenta itself.
      fill_external_momenta(runtime_, route.selector, count, tile_momenta);
      out = evaluate_replay(runtime_, route.selector, count);
    }
    timed([&] {
      for (const auto& [source, target] : route.pairs) {
        if (!resolved_destination_present(out, source, n)) {
          fail(ErrorKind::Integrity, "contracted replay source amplitude destination is absent");
        }
        // The copy must end inside the gathered planes: target 5 with a pitch of 8 and n = 3 ends
        // at 43, within the 48 values of six destinations.
        TRINDLE_INVARIANT(std::uint64_t{target} * pitch + n <= rows, "contracted replay copy");
        // Source and target use different strides, the run's active pitch and the runtime's tile
        // pitch. Using one for both would read or write the wrong destination whenever they
        // differ.
        const std::uint64_t from = std::uint64_t{source} * out.active_pitch;
        const std::uint64_t to = std::uint64_t{target} * pitch;
        std::copy_n(out.amplitude_real.begin() + static_cast<std::ptrdiff_t>(from), n,
                    replay_amplitude_real_.begin() + static_cast<std::ptrdiff_t>(to));
        std::copy_n(out.amplitude_imag.begin() + static_cast<std::ptrdiff_t>(from), n,
                    replay_amplitude_imag_.begin() + static_cast<std::ptrdiff_t>(to));
      }
    });
  }
  // Only the first n values of each pitch belong to this tile; the rest may be left from an
  // earlier, longer one. That is why n and the pitch are passed separately.
  const AmplitudeDestinationPlanes planes{replay_amplitude_real_, replay_amplitude_imag_, n, pitch,
                                          contraction.destination_count};
  timed([&] { contract_color_workspace(planes, inputs, sink); });
  return spent;
}

// The template body lives in this source file, so the unprofiled totals form needs an explicit
// instantiation for callers elsewhere. The profiled resolved form is instantiated by its use just
// below.
template std::chrono::nanoseconds DirectRecurrenceLane::run_contracted_tile<false, ColorTotalsSink>(
    std::uint64_t, std::uint64_t, const ResolvedPhysicsMetadata&, RecurrenceHelicitySelection, double,
    const ColorTotalsSink&);

// Always takes the profiled form, so the lane's counters advance. The returned time covers the
// copies and the contraction, not the amplitude runs.
std::chrono::nanoseconds DirectRecurrenceLane::evaluate_contracted_tile_resolved(
    std::uint64_t n, std::uint64_t values, const ResolvedPhysicsMetadata& metadata,
    RecurrenceHelicitySelection helicities, double normalization, const ColorResolvedSink& sink) {
  return run_contracted_tile<true>(n, values, metadata, helicities, normalization, sink);
}

// Settles the axes and the checked cell count first, then allocates zeros, then picks a route.
// Nothing is run until the selection has been validated against the lane's colour treatment.
ProfiledResolvedValues DirectRecurrenceLane::evaluate_resolved(const RecurrenceCallInputs& call,
                                                               std::span<const PointLegs> momenta,
                                                               RecurrenceHelicitySelection helicities,
                                                               RecurrenceColorSelection colors) {
  const std::uint64_t points = momenta.size();
  if (points == 0) fail(ErrorKind::InvalidArgument, "resolved recurrence evaluation requires at least one point");
  const bool contracted = std::holds_alternative<ContractedColorUnion>(color_treatment_);
  // The contraction sums over colour, so there is no single component to pick out; even a
  // selection that names the whole axis is refused.
  if (contracted && colors) {
    fail(ErrorKind::Selector, "contracted NLC/full recurrence does not expose a color-flow selector");
  }
  const ResolvedClock::time_point wall_start = ResolvedClock::now();
  if (call.metadata == nullptr) fail(ErrorKind::Artifact, "resolved recurrence execution requires physics metadata");
  const ResolvedPhysicsMetadata& metadata = *call.metadata;
  const std::uint64_t public_helicities = metadata.physics.helicities.size();
  const std::uint64_t public_colors = metadata.physics.color_components.size();

  ProfiledResolvedValues result;
  ResolvedRecurrenceOutput& out = result.values;
  out.point_count = points;
  out.helicity_positions = resolved_axis_positions("helicity", metadata.helicity_index_by_id, helicities);
  const std::uint64_t h_count = out.helicity_positions.size();
  // A helicity's column is its rank in the selection, not its public position: positions {2, 5}
  // write columns 0 and 1.
  const std::vector<std::uint64_t> helicity_columns = resolved_ordinals(h_count);
  std::vector<std::uint32_t> union_destinations;
  std::uint64_t cell_count = 0;
  if (std::holds_alternative<TopologyReplay>(color_treatment_)) {
    out.color_positions = resolved_axis_positions("color component", metadata.color_index_by_id, colors);
    check_resolved_recurrence_axes(color_treatment_, public_helicities, public_colors, out.helicity_positions,
                                   out.color_positions);
    const auto [p, h, c] = resolved_lc_output_shape(points, h_count, out.color_positions.size());
    cell_count = p * h * c;
  } else if (!contracted) {
    out.color_positions = resolved_axis_positions("color component", metadata.color_index_by_id, colors);
    check_recurrence_selector_coverage(color_treatment_, public_helicities, public_colors);
    for (const std::uint64_t c : out.color_positions) {
      if (c >= public_colors) fail_resolved_axes();
    }
    for (const std::uint64_t h : out.helicity_positions) {
      if (h >= public_helicities) fail_resolved_axes();
    }
    // Built in the order of out.color_positions, which all_flow_union relies on when it pairs both
    // lists by index. Resolving the destinations here also does the lookup once instead of once
    // per tile.
    union_destinations.reserve(out.color_positions.size());
    for (const std::uint64_t c : out.color_positions) {
      union_destinations.push_back(union_color_destination(color_treatment_, c));
    }
    std::uint64_t per_point = 0;
    // The count is formed in two checked steps, helicities × colours and then × points. A wrapped
    // product would allocate too few cells for the offsets the route computes.
    if (!checked_mul(h_count, out.color_positions.size(), per_point)) {
      fail(ErrorKind::InvalidArgument, "recurrence resolved shape overflows");
    }
    if (!checked_mul(per_point, points, cell_count)) {
      fail(ErrorKind::InvalidArgument, "recurrence resolved output overflows");
    }
  } else {
    // The contracted sum is reported as one colour column at position 0, so the public axis must
    // have at least one component for that position to exist.
    out.color_positions = {0};
    check_recurrence_selector_coverage(color_treatment_, public_helicities, public_colors);
    if (public_colors == 0) fail_resolved_axes();
    for (const std::uint64_t h : out.helicity_positions) {
      if (h >= public_helicities) fail_resolved_axes();
    }
    if (!checked_mul(points, h_count, cell_count)) {
      fail(ErrorKind::InvalidArgument, "recurrence resolved output overflows");
    }
  }
  const std::vector<std::optional<std::uint64_t>> column_map =
      resolved_column_map(public_helicities, out.helicity_positions, helicity_columns);
  const std::vector<std::uint64_t> color_columns = resolved_ordinals(out.color_positions.size());
  // The zeros are part of the result: helicities that take no part and colours without a weight
  // are never written, and the other cells are sums that start from here.
  out.values.assign(cell_count, 0.0);
  // An explicitly empty helicity selection ends here with no run and a default profile.
  if (contracted && helicities && helicities->empty()) return result;

  // These spans point into out.values and into local vectors, so none of them may be resized until
  // the route has returned.
  const ResolvedRouteCells cells{out.values,         h_count,       out.color_positions.size(),
                                 out.helicity_positions, helicity_columns, out.color_positions,
                                 color_columns,      column_map};
  if (contracted) {
    // For a contracted lane the selection may make the tile route unnecessary. A zero route
    // returns the zeros already allocated, a persisted helicity goes to its own evaluation, and
    // any other kind falls through to run_profiled.
    const RecurrenceRoute route = select_recurrence_route(*this, metadata, helicities, std::nullopt);
    if (route.kind == RecurrenceRoute::Kind::zero) return result;
    if (route.kind == RecurrenceRoute::Kind::persisted_helicity) {
      // The persisted helicity must be one of the selected ones, since its column is dereferenced
      // in the call below.
      TRINDLE_INVARIANT(route.public_helicity < column_map.size() && column_map[route.public_helicity].has_value(),
                        "persisted resolved helicity column");
      result.profile = evaluate_persisted_helicity_resolved(call, momenta, route.public_helicity, route.resolved_helicity,
                                                            out.values, h_count, *column_map[route.public_helicity]);
      return result;
    }
  }
  result.profile = RecurrenceResolvedRoutes::run_profiled(*this, metadata, call, momenta, helicities, cells,
                                                         union_destinations, wall_start);
  return result;
}

// Uses the same routes as evaluate_resolved but gives them one cell per point, so the sum over
// helicities and colours happens as the contributions are added. There is no selection, and
// therefore no zero or persisted shortcut.
ProfiledTotals DirectRecurrenceLane::profile_totals(const RecurrenceCallInputs& call,
                                                    std::span<const PointLegs> momenta) {
  const std::uint64_t points = momenta.size();
  if (points == 0) fail(ErrorKind::InvalidArgument, "recurrence evaluation requires at least one point");
  if (call.metadata == nullptr) fail(ErrorKind::Artifact, "recurrence execution requires physics metadata");
  const ResolvedPhysicsMetadata& metadata = *call.metadata;
  const std::uint64_t public_helicities = metadata.physics.helicities.size();
  const std::uint64_t public_colors = metadata.physics.color_components.size();
  check_recurrence_selector_coverage(color_treatment_, public_helicities, public_colors);
  const ResolvedClock::time_point wall_start = ResolvedClock::now();

  // Every helicity and colour component, each into the one column of its point.
  const std::vector<std::uint64_t> helicity_positions = resolved_ordinals(public_helicities);
  const std::vector<std::uint64_t> color_positions = resolved_ordinals(public_colors);
  // With one helicity and one colour column, cell ((p × 1) + 0) × 1 + 0 is simply p, so every
  // contribution of a point meets in totals[p].
  const std::vector<std::uint64_t> helicity_columns(public_helicities, 0);
  const std::vector<std::uint64_t> color_columns(public_colors, 0);
  // Every entry holds column 0 and none is empty, so topology_replay drops no represented helicity
  // as unselected.
  const std::vector<std::optional<std::uint64_t>> column_map(public_helicities, std::uint64_t{0});
  std::vector<std::uint32_t> union_destinations;
  if (std::holds_alternative<AllFlowUnion>(color_treatment_)) {
    union_destinations.reserve(public_colors);
    for (const std::uint64_t c : color_positions) union_destinations.push_back(union_color_destination(color_treatment_, c));
  }
  ProfiledTotals result;
  result.totals.assign(points, 0.0);
  const ResolvedRouteCells cells{result.totals, 1, 1, helicity_positions, helicity_columns, color_positions,
                                 color_columns,  column_map};
  // The absent helicity selection means all helicities, so a contracted tile also skips its test
  // for an active selection.
  result.profile = RecurrenceResolvedRoutes::run_profiled(*this, metadata, call, momenta, std::nullopt, cells,
                                                         union_destinations, wall_start);
  return result;
}

}  // namespace trindle
