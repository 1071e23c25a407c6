// The colour topology replay gather and its resolved reduction.
#include "engine/compiled/lane/color_replay_gather.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"

namespace trindle {

namespace {

// Marks a metadata helicity row that the caller did not select. It cannot collide with a real
// slot, since slots are indices below the number of selected helicities.
constexpr std::uint64_t kColorReplayUnselected = std::numeric_limits<std::uint64_t>::max();

// What a tile of the gather does with the materialized flags of its targets.
enum class ColorReplayMarking : std::uint8_t {
  Mark,     // the first rows of the batch: each target is marked, a second marking fails
  Require,  // a later tile of the same gather: each target must be marked already
};

// The checks every gather makes before it writes: the mapping, the physical scratch and the rows
// [first_row, first_row + n) within it.
const ColorReplayMapping& color_replay_mapping_for_rows(ColorTopologyReplayGather& gather, std::uint64_t mapping,
                                                        std::uint64_t first_row, std::uint64_t n) {
  if (mapping >= gather.mappings.size()) {
    throw TrindleError::integrity("color topology replay requested an unknown external-label mapping");
  }
  const std::uint64_t r = gather.physical_group_count();
  if (r == 0) throw TrindleError::integrity("color topology replay physical amplitude scratch is invalid");
  // The scratch holds one row of r groups per point, so the end row times r is the size needed.
  // With r = 3, first_row = 4 and n = 2, rows_end is 6 and 18 cells must exist. Both steps are
  // overflow-checked because a wrapped product could pass the size test.
  std::uint64_t rows_end = 0, cells = 0;
  if (!checked_add(first_row, n, rows_end) || !checked_mul(rows_end, r, cells) || gather.physical_amplitudes.size() < cells) {
    throw TrindleError::integrity("color topology replay target row range exceeds its physical scratch");
  }
  // Routes index the flags by target, and a target is only checked against r, so the flags must
  // have exactly r entries.
  TRINDLE_INVARIANT(gather.materialized.size() == r, "color topology replay materialized flags");
  return gather.mappings[mapping];
}

// Writes physical(first_row + k, target) = factor × Σ members of the source group of
// amplitude(m, k) for every route of `mapping` and tile point k < n.
template <typename Amplitude>
void gather_color_replay_routes(const GenericAmplitudeStage& stage, ColorTopologyReplayGather& gather,
                                const ColorReplayMapping& mapping, std::uint64_t first_row, std::uint64_t n,
                                std::uint64_t width, ColorReplayMarking marking, Amplitude&& amplitude) {
  const std::uint64_t r = gather.physical_group_count();
  for (const ColorReplayRoute& route : mapping.routes) {
    TRINDLE_INVARIANT(route.target < r && route.source < stage.coherent_groups.size(), "color topology replay route");
    const std::vector<std::uint64_t>& members = stage.coherent_groups[route.source].root_positions;
    // Members are checked once per route, before the point loop, because the amplitude callbacks
    // index their buffers without a bounds check of their own.
    for (const std::uint64_t m : members) TRINDLE_INVARIANT(m < width, "color topology replay source row");
    std::uint8_t& flag = gather.materialized[route.target];
    // The flags outlive a single mapping: in Mark mode a target repeated within one mapping, or
    // already filled by another mapping of the same batch, fails here before its values are
    // overwritten.
    if (marking == ColorReplayMarking::Mark) {
      if (flag != 0) throw TrindleError::integrity("color topology replay attempted to materialize a physical group twice");
      flag = 1;
    } else if (flag == 0) {
      throw TrindleError::integrity("color topology replay direct tiles arrived out of order");
    }
    const double fr = route.factor.real(), fi = route.factor.imag();
    // Points are rows and physical groups are columns, so the next point of one target lies r
    // cells further on. With r = 3, first_row = 4 and target = 1, writing starts at cell 13 and
    // continues at 16.
    std::complex<double>* out = gather.physical_amplitudes.data() + first_row * r + route.target;
    for (std::uint64_t k = 0; k < n; ++k) {
      double sr = 0.0, si = 0.0;
      for (const std::uint64_t m : members) {
        const std::complex<double> a = amplitude(m, k);
        sr += a.real();
        si += a.imag();
      }
      // The route factor multiplies the finished sum, as a complex product written out in real
      // arithmetic. A source group without members writes zero.
      out[k * r] = {fr * sr - fi * si, fr * si + fi * sr};
    }
  }
}

// Compares in order and with exact weights: rows {2, 5} do not match rows {5, 2}. Assignments list
// a group's own configuration first and its negation second, so that order counts.
bool same_physical_assignment(std::span<const PositionWeight> a, std::span<const PositionWeight> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].position != b[i].position || !(a[i].weight == b[i].weight)) return false;
  }
  return true;
}

}  // namespace

// Finds the metadata helicity rows that one physical group stands for and the share of its value
// each receives. Shares are the rows' coefficients scaled to sum to 1: coefficients 1 and 3 become
// 0.25 and 0.75. `out` is cleared first, so the caller may reuse it.
void assign_physical_helicities(const ColorTopologyReplayGather& gather, std::uint64_t group,
                                const ResolvedPhysicsMetadata& metadata, std::vector<PositionWeight>& out) {
  out.clear();
  const std::vector<std::int32_t>& configuration = gather.physical_helicities[group];
  const double reuse = gather.physical_groups[group].helicity_raw_sum_weight;
  std::vector<std::int32_t> negated;
  // A raw-sum weight of 2 means the group also covers the configuration with every helicity
  // negated. A weight of 1 or less adds no partner, and any other value above 1 is refused.
  if (reuse > 1.0) {
    if (reuse != 2.0) throw TrindleError::artifact("color topology replay has an unsupported helicity reuse weight");
    negated.reserve(configuration.size());
    for (const std::int32_t h : configuration) negated.push_back(-h);
  }
  const std::vector<Helicity>& rows = metadata.physics.helicities;
  const auto add_configuration = [&](const std::vector<std::int32_t>& values) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const Helicity& h) { return h.values == values; });
    if (row == rows.end()) throw TrindleError::artifact("color topology replay physical helicity is absent from public metadata");
    out.push_back({static_cast<std::uint64_t>(row - rows.begin()), row->coefficient});
  };
  add_configuration(configuration);
  // A configuration of zeros equals its own negation. It is added once, or its row would be listed
  // twice.
  if (!negated.empty() && negated != configuration) add_configuration(negated);
  double sum = 0.0;
  for (const PositionWeight& w : out) sum += w.weight;
  // Guards the division below: a zero, negative or non-finite sum cannot be turned into shares.
  if (!std::isfinite(sum) || !(sum > 0.0)) {
    throw TrindleError::artifact("color topology replay physical helicity has no positive weight");
  }
  for (PositionWeight& w : out) w.weight /= sum;
}


void err_color_replay_without_gather() {
  throw TrindleError::integrity("color topology replay was requested without its amplitude gather");
}

ColorTopologyReplayGather& color_replay_gather_of(GenericAmplitudeStage& stage) {
  if (!stage.replay_gather) err_color_replay_without_gather();
  return *stage.replay_gather;
}

// Starts a batch: sizes the scratch to points × groups, zeroes it and clears the flags. It must
// run before the batch's first gather, because flags left from an earlier batch would make that
// gather fail as a second materialization. The overflow test comes first, so a refused shape
// leaves the old contents alone.
void check_color_topology_replay_gather(GenericAmplitudeStage& stage, std::uint64_t points) {
  ColorTopologyReplayGather& gather = color_replay_gather_of(stage);
  std::uint64_t cells = 0;
  if (!checked_mul(points, gather.physical_group_count(), cells)) {
    throw TrindleError::invalid_argument("color topology replay physical amplitude shape overflows usize");
  }
  gather.physical_amplitudes.assign(cells, std::complex<double>());
  gather.materialized.assign(gather.physical_group_count(), 0);
}

void gather_color_topology_replay(GenericAmplitudeStage& stage, std::span<const std::complex<double>> rows,
                                  std::uint64_t points, std::uint64_t mapping) {
  std::uint64_t expected = 0;
  if (!checked_mul(points, stage.output_count, expected)) {
    throw TrindleError::invalid_argument("eager amplitude output dimensions overflow");
  }
  // The length must match exactly here, whereas the row gather it forwards to also accepts a
  // longer buffer.
  if (rows.size() != expected) {
    fail(ErrorKind::InvalidArgument, "eager amplitude output buffer has length {}, expected {}", rows.size(), expected);
  }
  gather_color_topology_replay_rows(stage, rows, points, mapping);
}

// Gathers a whole batch in one call: it starts at row 0 and marks its targets. Several mappings
// may be gathered into the same batch as long as their targets are disjoint. `rows` holds all
// outputs of point 0, then those of point 1, and so on.
void gather_color_topology_replay_rows(GenericAmplitudeStage& stage, std::span<const std::complex<double>> rows,
                                       std::uint64_t points, std::uint64_t mapping) {
  ColorTopologyReplayGather& gather = color_replay_gather_of(stage);
  const ColorReplayMapping& routes = color_replay_mapping_for_rows(gather, mapping, 0, points);
  const std::uint64_t width = stage.output_count;
  std::uint64_t cells = 0;
  TRINDLE_INVARIANT(checked_mul(points, width, cells) && rows.size() >= cells, "color topology replay rows");
  const std::complex<double>* data = rows.data();
  gather_color_replay_routes(stage, gather, routes, 0, points, width, ColorReplayMarking::Mark,
                             [&](std::uint64_t m, std::uint64_t k) { return data[k * width + m]; });
}

// Gathers one tile from split real and imaginary planes. Output m occupies `pitch` consecutive
// values, so with a pitch of 64 its point 5 for m = 2 is at 133. Plane indices are relative to the
// tile, while results go to rows from first_row on. For 100 points, the tile at row 0 with n = 64
// must come first, since it sets the flags that the tile at row 64 with n = 36 requires.
void gather_color_topology_replay_planes(GenericAmplitudeStage& stage, std::span<const double> real,
                                         std::span<const double> imag, std::uint64_t pitch, std::uint64_t first_row,
                                         std::uint64_t n, std::uint64_t mapping) {
  ColorTopologyReplayGather& gather = color_replay_gather_of(stage);
  const ColorReplayMapping& routes = color_replay_mapping_for_rows(gather, mapping, first_row, n);
  const std::uint64_t width = stage.output_count;
  std::uint64_t cells = 0;
  TRINDLE_INVARIANT(n <= pitch && checked_mul(width, pitch, cells) && real.size() >= cells && imag.size() >= cells,
                    "color topology replay amplitude planes");
  const double* re = real.data();
  const double* im = imag.data();
  gather_color_replay_routes(stage, gather, routes, first_row, n, width,
                             first_row == 0 ? ColorReplayMarking::Mark : ColorReplayMarking::Require,
                             [&](std::uint64_t m, std::uint64_t k) {
                               return std::complex<double>(re[m * pitch + k], im[m * pitch + k]);
                             });
}

// Flags are kept per group and set by the first rows, so the caller must have gathered all later
// tiles as well before it reduces.
void check_color_replay_materialized(GenericAmplitudeStage& stage) {
  const ColorTopologyReplayGather& gather = color_replay_gather_of(stage);
  if (gather.materialized.size() != gather.physical_group_count() ||
      std::find(gather.materialized.begin(), gather.materialized.end(), 0) != gather.materialized.end()) {
    throw TrindleError::integrity("color topology replay did not materialize every physical amplitude group");
  }
}

void resolve_selected_color_positions(RouteSelection colors, const ResolvedPhysicsMetadata& metadata,
                                      std::vector<std::uint64_t>& positions) {
  resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", positions);
}

// Turns the gathered amplitudes into values per point, selected helicity and selected colour.
// Everything that depends only on metadata and contraction is resolved and checked first, so the
// point loop at the end contains no lookups that can fail.
ResolvedValues reduce_color_topology_replay(GenericAmplitudeStage& stage, std::uint64_t points,
                                            const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                            RouteSelection colors, double normalization) {
  check_color_replay_materialized(stage);
  ColorTopologyReplayGather& gather = *stage.replay_gather;
  const std::vector<ColorComponent>& color_rows = metadata.physics.color_components;
  if (color_rows.size() != 1 || !std::holds_alternative<ContractedColor>(color_rows[0])) {
    throw TrindleError::artifact("color topology replay resolved reduction requires contracted color");
  }
  ResolvedValues out;
  resolve_selected_id_positions(helicities, metadata.helicity_index_by_id, "helicity", out.helicity_positions);
  resolve_selected_color_positions(colors, metadata, out.color_positions);
  // A contracted colour is a single component, so 0 is the only valid position. The final loop
  // relies on this when it writes to the first colour column.
  for (const std::uint64_t c : out.color_positions) {
    if (c != 0) throw TrindleError::selector("color topology replay exposes one contracted color component");
  }
  const std::uint64_t h_count = out.helicity_positions.size(), c_count = out.color_positions.size();
  std::uint64_t components = 0, length = 0;
  if (!checked_mul(h_count, c_count, components) || !checked_mul(points, components, length)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }

  const std::uint64_t r = gather.physical_group_count();
  TRINDLE_INVARIANT(gather.physical_helicities.size() == r, "color topology replay physical helicities");
  std::vector<std::vector<PositionWeight>> assignments(r);
  for (std::uint64_t g = 0; g < r; ++g) assign_physical_helicities(gather, g, metadata, assignments[g]);

  const GenericColorContraction& contraction = gather.contraction;
  if (contraction.expanded_entries.empty() && !contraction.repeated_block) {
    throw TrindleError::integrity("color topology replay lost its authenticated color contraction");
  }
  // The walk is expanded into a list once, so that each entry is validated a single time and then
  // reused for every point.
  std::vector<GenericContractionEntry> entries;
  GenericColorContractionEntries walk = contraction_entry_walk(contraction);
  while (const std::optional<GenericContractionEntry> entry = walk.next()) {
    TRINDLE_INVARIANT(entry->left < r && entry->right < r, "color topology replay contraction entry");
    // Both groups of an entry must share one assignment, because the reduction distributes the
    // product using the left group's destinations alone.
    if (!same_physical_assignment(assignments[entry->left], assignments[entry->right])) {
      throw TrindleError::artifact("color contraction mixes distinct replayed physical helicities");
    }
    entries.push_back(*entry);
  }

  // Per physical group, its (helicity slot, weight) destinations among the selected rows.
  std::vector<std::uint64_t> slots(metadata.helicity_index_by_id.size(), kColorReplayUnselected);
  // Inverts the selection from output slot to metadata row: selected positions {4, 1} give
  // slots[4] = 0 and slots[1] = 1, and the other rows stay unselected.
  for (std::uint64_t i = 0; i < h_count; ++i) {
    TRINDLE_INVARIANT(out.helicity_positions[i] < slots.size(), "color topology replay helicity position");
    slots[out.helicity_positions[i]] = i;
  }
  std::vector<PositionWeight> destinations;
  std::vector<std::uint64_t> destination_ends(r);
  // Destinations of all groups share one flat list, and destination_ends[g] is where group g
  // stops. If groups 0, 1 and 2 have two, no and one selected rows, the ends are 2, 2 and 3, which
  // leaves group 1 an empty range.
  for (std::uint64_t g = 0; g < r; ++g) {
    for (const PositionWeight& w : assignments[g]) {
      const std::uint64_t slot = w.position < slots.size() ? slots[w.position] : kColorReplayUnselected;
      if (slot != kColorReplayUnselected) destinations.push_back({slot, w.weight});
    }
    destination_ends[g] = destinations.size();
  }

  out.values.assign(length, 0.0);
  out.point_count = points;
  // Without a selected colour the result has no values, yet it still reports its point count.
  if (c_count == 0) return out;
  std::uint64_t cells = 0;
  TRINDLE_INVARIANT(checked_mul(points, r, cells) && gather.physical_amplitudes.size() >= cells,
                    "color topology replay physical amplitudes");
  for (std::uint64_t p = 0; p < points; ++p) {
    const std::complex<double>* row = gather.physical_amplitudes.data() + p * r;
    double* values = out.values.data() + p * components;
    for (const GenericContractionEntry& e : entries) {
      const std::complex<double> l = row[e.left], rr = row[e.right];
      // Computes the real part of weight × left × conj(right); the imaginary part is never formed.
      // For weight 2, left 1+2i and right 3+i, tr = 2 and ti = 4, so the sum is 2·3 + 4·1 = 10
      // before the symmetry factor and normalization.
      const double tr = e.weight_real * l.real() - e.weight_imag * l.imag();
      const double ti = e.weight_real * l.imag() + e.weight_imag * l.real();
      const double v = e.symmetry_factor * (tr * rr.real() + ti * rr.imag()) * normalization;
      const std::uint64_t begin = e.left == 0 ? 0 : destination_ends[e.left - 1];
      for (std::uint64_t d = begin; d < destination_ends[e.left]; ++d) {
        // Accumulates, since many entries reach the same helicity. Shares were scaled before the
        // selection was applied, so choosing one of two equally weighted rows yields half of v,
        // not all of it.
        values[destinations[d].position * c_count] += destinations[d].weight * v;
      }
    }
  }
  return out;
}

}  // namespace trindle
