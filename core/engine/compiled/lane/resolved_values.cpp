// Resolved values of a level's amplitudes: per point, selected helicity and selected colour
// component, from the generic amplitude outputs or from the compiled Direct-Arena planes, and the
// summation of resolved values into per-point totals.
#include <algorithm>
#include <bit>
#include <complex>
#include <limits>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/amplitude/generic_color_contraction.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"

namespace trindle {

namespace {

// Turns root amplitudes into resolved values, a points × helicities × colours table of weighted
// squares, and folds such tables into one total per point. Both evaluators resolve the selected
// ids into a plan, size a zeroed buffer, let the stage's reducer choose between leading-colour
// triples and contraction entries, and run the same accumulation through an accessor that hides
// how amplitudes are stored. The plan holds slots, meaning places in the selection, so the point
// loops need no metadata lookups. Its lists are appended to, so it is filled once per evaluation
// and read back in the order it was written.
constexpr std::uint64_t kUnselectedSlot = std::numeric_limits<std::uint64_t>::max();

// One addition that a leading-colour group makes to a point's row: the group's scaled square times
// `weight` goes to the cell of these two slots. Slots count within the selection, not within the
// metadata.
struct ResolvedTriple {
  std::uint64_t helicity_slot = 0;
  std::uint64_t color_slot = 0;
  double weight = 0;
};

// The contracted counterpart of a triple. It has no colour slot, because the single contracted
// component has one slot for the whole plan.
struct ContractionDestination {
  std::uint64_t helicity_slot = 0;
  double weight = 0;
};

// What one reduction needs of the metadata, for the selected slots: the triples of every coherent
// group (leading colour) or the destinations of every contraction entry (contracted colour).
struct ResolvedReductionPlan {
  // Metadata positions in slot order: element s is the position that slot s stands for. Both lists
  // move into the result at the end, where they tell which helicity and colour a value belongs to.
  std::vector<std::uint64_t> helicity_positions;
  std::vector<std::uint64_t> color_positions;
  std::uint64_t component_count = 0;  // H × C
  bool contracted = false;
  std::vector<ResolvedTriple> triples;
  std::vector<std::uint64_t> triple_offsets;  // per group, one past its last triple
  std::vector<GenericContractionEntry> entries;
  std::vector<ContractionDestination> destinations;
  std::vector<std::uint64_t> destination_offsets;  // per entry
  // Keeps the unselected mark when the selection leaves out the contracted component; the
  // accumulation then returns early and the values remain zero.
  std::uint64_t contracted_color_slot = kUnselectedSlot;
};

// Inverts a selection: positions {4, 1} over 6 rows give table[4] = 0 and table[1] = 1, with the
// other four rows marked unselected. A position listed twice would keep its last slot.
std::vector<std::uint64_t> resolved_slot_table(std::span<const std::uint64_t> positions, std::uint64_t rows) {
  std::vector<std::uint64_t> table(rows, kUnselectedSlot);
  for (std::uint64_t i = 0; i < positions.size(); ++i) {
    TRINDLE_INVARIANT(positions[i] < rows, "resolved slot position");
    table[positions[i]] = i;
  }
  return table;
}

// The lookup goes by group id, not by index in the stage. A group without metadata is an error,
// since skipping it would silently lower the values.
const ResolvedReductionGroup& resolved_group_of(const ResolvedPhysicsMetadata& metadata, std::int64_t key) {
  const ResolvedReductionGroup* group = metadata.resolved_group(key);
  if (group == nullptr) fail(ErrorKind::InvalidArgument, "resolved metadata is missing coherent group {}", key);
  return *group;
}

// A zero on either side is accepted and gives zero components; only a product that does not fit is
// refused.
std::uint64_t resolved_component_count(std::uint64_t helicities, std::uint64_t colors) {
  std::uint64_t count = 0;
  if (!checked_mul(helicities, colors, count)) throw TrindleError::invalid_argument("resolved shape overflows usize");
  return count;
}

// Leading-colour triples of every coherent group of the stage.
void plan_leading_color(const GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata,
                        ResolvedReductionPlan& plan) {
  if (!stage.grouped) throw TrindleError::invalid_argument("resolved evaluation requires coherent amplitude-group metadata");
  const std::vector<std::uint64_t> helicity_slots =
      resolved_slot_table(plan.helicity_positions, metadata.helicity_index_by_id.size());
  const std::vector<std::uint64_t> color_slots = resolved_slot_table(plan.color_positions, metadata.color_index_by_id.size());
  for (const CoherentAmplitudeGroup& group : stage.coherent_groups) {
    const ResolvedReductionGroup& resolved = resolved_group_of(metadata, group.group_id);
    for (const ReductionMember& member : resolved.members) {
      TRINDLE_INVARIANT(member.helicity < helicity_slots.size() && member.color < color_slots.size(),
                        "resolved group member position");
      const std::uint64_t h = helicity_slots[member.helicity], c = color_slots[member.color];
      // Members outside the selection are dropped here, so the point loop needs no selection test.
      if (h != kUnselectedSlot && c != kUnselectedSlot) plan.triples.push_back({h, c, member.weight});
    }
    // Written even when a group kept nothing, so the offsets stay parallel to the groups: kept
    // counts 2, 0, 1 give offsets 2, 2, 3, and the middle group reads an empty range.
    plan.triple_offsets.push_back(plan.triples.size());
  }
}

// Exact and order-sensitive. Weights are compared by bit pattern, without tolerance, so 0.0 and
// -0.0 count as different while two NaNs with the same bits count as equal.
bool same_helicity_weights(std::span<const PositionWeight> a, std::span<const PositionWeight> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].position != b[i].position ||
        std::bit_cast<std::uint64_t>(a[i].weight) != std::bit_cast<std::uint64_t>(b[i].weight)) {
      return false;
    }
  }
  return true;
}

// Contraction entries with their helicity destinations.
void plan_contracted_color(GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata,
                           ResolvedReductionPlan& plan) {
  const std::vector<ColorComponent>& rows = metadata.physics.color_components;
  // A contraction yields one value per helicity, so the metadata must offer exactly one colour
  // component to hold it.
  if (rows.size() != 1 || !std::holds_alternative<ContractedColor>(rows[0])) {
    throw TrindleError::invalid_argument("resolved NLC/full evaluation requires one contracted color component");
  }
  plan.contracted = true;
  const GenericColorContraction* contraction = nullptr;
  std::uint64_t entry_count = 0;
  if (auto* entries = std::get_if<AmplitudeReducer::ContractionEntries>(&stage.reducer.value)) {
    contraction = &entries->contraction;
    // Entries name their groups by index, so the two counts must agree before those indices can
    // refer to the stage's groups.
    if (stage.coherent_groups.size() != contraction->coherent_group_count) {
      throw TrindleError::invalid_argument("colour contraction group count does not match coherent groups");
    }
    entry_count = color_contraction_logical_entry_count(*contraction);
  } else if (auto* fft = std::get_if<AmplitudeReducer::SymmetricGroupFft>(&stage.reducer.value)) {
    if (stage.coherent_groups.size() != fft->coherent_group_count) {
      throw TrindleError::invalid_argument("colour contraction group count does not match coherent groups");
    }
    color_contraction_logical_entry_count(fft->contraction);
    fail_invariant("symmetric-group contraction entry count");
  } else {
    fail_invariant("contracted amplitude reducer");
  }
  const std::vector<std::uint64_t> helicity_slots =
      resolved_slot_table(plan.helicity_positions, metadata.helicity_index_by_id.size());
  // With a single colour component, 0 is its one position. An empty colour selection leaves the
  // mark in place.
  if (!plan.color_positions.empty() && plan.color_positions.front() == 0) plan.contracted_color_slot = 0;
  plan.entries.reserve(entry_count);
  plan.destination_offsets.reserve(entry_count);
  const std::uint64_t groups = stage.coherent_groups.size();
  GenericColorContractionEntries walk = contraction_entry_walk(*contraction);
  while (const std::optional<GenericContractionEntry> entry = walk.next()) {
    TRINDLE_INVARIANT(entry->left < groups && entry->right < groups, "contraction entry group");
    const ResolvedReductionGroup& left = resolved_group_of(metadata, stage.coherent_groups[entry->left].group_id);
    const ResolvedReductionGroup& right = resolved_group_of(metadata, stage.coherent_groups[entry->right].group_id);
    // An entry multiplies the sums of two groups, but its value is credited through the left
    // group's helicities alone. That holds only when both groups list the same positions with the
    // same weights, which this check and the next enforce.
    if (left.helicity_positions != right.helicity_positions) {
      throw TrindleError::invalid_argument("colour contraction mixed distinct physical helicities");
    }
    if (!same_helicity_weights(left.helicity_weights, right.helicity_weights)) {
      throw TrindleError::invalid_argument("colour contraction groups have inconsistent helicity weights");
    }
    for (const PositionWeight& weight : left.helicity_weights) {
      TRINDLE_INVARIANT(weight.position < helicity_slots.size(), "contraction helicity position");
      const std::uint64_t h = helicity_slots[weight.position];
      if (h != kUnselectedSlot) plan.destinations.push_back({h, weight.weight});
    }
    // The entry is kept even when none of its helicities is selected; its offset then repeats the
    // previous one, and it adds nothing.
    plan.entries.push_back(*entry);
    plan.destination_offsets.push_back(plan.destinations.size());
  }
}

// First half of the planning, which needs the metadata but not the stage: it fixes the slots and H
// × C, enough to size the value buffer. The groups or entries follow in
// prepare_resolved_reduction.
ResolvedReductionPlan plan_resolved_reduction(const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                              RouteSelection colors) {
  ResolvedReductionPlan plan;
  resolve_selected_id_positions(helicities, metadata.helicity_index_by_id, "helicity", plan.helicity_positions);
  resolve_selected_id_positions(colors, metadata.color_index_by_id, "color component", plan.color_positions);
  plan.component_count = resolved_component_count(plan.helicity_positions.size(), plan.color_positions.size());
  return plan;
}

// Second half of the planning. It appends to the plan, so it must run once per plan: a second run
// on a contraction would list its entries twice and double the values.
void prepare_resolved_reduction(GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata,
                                ResolvedReductionPlan& plan) {
  if (std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value)) {
    plan_leading_color(stage, metadata, plan);
  } else {
    plan_contracted_color(stage, metadata, plan);
  }
}

// Adds the resolved values of `points` points into `values` (points × H × C), the amplitude of
// root m at point k being `amplitude(m, k)`. Group sums of a contraction go through `sums`.
template <typename Amplitude>
void accumulate_resolved_points(const GenericAmplitudeStage& stage, const ResolvedReductionPlan& plan, double normalization,
                                std::uint64_t points, Amplitude&& amplitude, std::vector<std::complex<double>>& sums,
                                std::span<double> values) {
  const std::uint64_t hc = plan.component_count;
  const std::uint64_t colors = plan.color_positions.size();
  const std::uint64_t groups = stage.coherent_groups.size();
  if (!plan.contracted) {
    for (std::uint64_t k = 0; k < points; ++k) {
      // Within a row the cell of slots (h, c) is h × colors + c; with 3 colours, slots (1, 2) land
      // at index 5.
      double* row = values.data() + k * hc;
      std::uint64_t begin = 0;
      for (std::uint64_t g = 0; g < groups; ++g) {
        const CoherentAmplitudeGroup& group = stage.coherent_groups[g];
        const std::uint64_t end = plan.triple_offsets[g];
        std::complex<double> a;
        // The roots of a group are summed before squaring, so they interfere: amplitudes 1 and -1
        // cancel to 0, where squaring them first would give 2.
        for (const std::uint64_t m : group.root_positions) a += amplitude(m, k);
        const double f = (a.imag() * a.imag() + a.real() * a.real()) * (group.all_sector_raw_sum_weight * normalization);
        for (std::uint64_t t = begin; t < end; ++t) {
          const ResolvedTriple& triple = plan.triples[t];
          row[triple.helicity_slot * colors + triple.color_slot] += f * triple.weight;
        }
        // Moves on to the next group's range; `begin` starts again at 0 for the next point, which
        // walks the same triples.
        begin = end;
      }
    }
    return;
  }
  if (plan.contracted_color_slot == kUnselectedSlot) return;
  std::uint64_t sum_length = 0;
  if (!checked_mul(groups, points, sum_length)) {
    throw TrindleError::invalid_argument("plane-native color-contraction scratch shape overflows usize");
  }
  // The scratch grows but is not shrunk, so later tiles can reuse it. Leftover values do no harm,
  // as the next loop writes the sums of these points before they are read.
  if (sums.size() < sum_length) sums.resize(sum_length);
  for (std::uint64_t k = 0; k < points; ++k) {
    for (std::uint64_t g = 0; g < groups; ++g) {
      std::complex<double> a;
      for (const std::uint64_t m : stage.coherent_groups[g].root_positions) a += amplitude(m, k);
      sums[k * groups + g] = a;
    }
  }
  const std::uint64_t cs = plan.contracted_color_slot;
  for (std::uint64_t k = 0; k < points; ++k) {
    double* row = values.data() + k * hc;
    const std::complex<double>* g = sums.data() + k * groups;
    std::uint64_t begin = 0;
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
      const GenericContractionEntry& entry = plan.entries[e];
      const std::complex<double> l = g[entry.left], r = g[entry.right];
      // This is the real part of weight × l × conj(r). With l = 1+2i, r = 3+i and weight 2+i, the
      // product l × conj(r) is 5+5i, and the bracket gives 2×5 - 1×5 = 5.
      const double v = entry.symmetry_factor * normalization *
                       (entry.weight_real * (l.real() * r.real() + l.imag() * r.imag()) -
                        entry.weight_imag * (l.imag() * r.real() - l.real() * r.imag()));
      const std::uint64_t end = plan.destination_offsets[e];
      for (std::uint64_t d = begin; d < end; ++d) {
        row[plan.destinations[d].helicity_slot * colors + cs] += plan.destinations[d].weight * v;
      }
      begin = end;
    }
  }
}

// The returned reference may point into the stage's reducer, so the reducer must not be replaced
// while it is in use. Leading colour gets `fallback`, which its accumulation does not touch.
std::vector<std::complex<double>>& contraction_sums_of(GenericAmplitudeStage& stage,
                                                       std::vector<std::complex<double>>& fallback) {
  if (auto* entries = std::get_if<AmplitudeReducer::ContractionEntries>(&stage.reducer.value)) {
    return entries->contraction.scratch;
  }
  return fallback;
}

// Moves the position lists out of the plan, so this has to be the plan's last use.
ResolvedValues resolved_values_of(ResolvedReductionPlan& plan, std::vector<double> values, std::uint64_t points) {
  ResolvedValues out;
  out.values = std::move(values);
  out.helicity_positions = std::move(plan.helicity_positions);
  out.color_positions = std::move(plan.color_positions);
  out.point_count = points;
  return out;
}

// The zeros matter, because the accumulation adds to the cells instead of assigning them.
std::vector<double> zeroed_resolved_buffer(std::uint64_t points, std::uint64_t components) {
  std::uint64_t length = 0;
  if (!checked_mul(points, components, length)) throw TrindleError::invalid_argument("resolved shape overflows usize");
  return std::vector<double>(length, 0.0);
}

}  // namespace

// Evaluates no amplitudes itself: the stage's dense outputs must already be filled for these
// points, and a buffer left from another point count fails the length check unless the sizes
// happen to agree.
ResolvedValues evaluate_generic_amplitude_outputs(GenericAmplitudeStage& stage, std::uint64_t points,
                                                  const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                                  RouteSelection colors, double normalization) {
  const std::uint64_t width = stage.output_count;
  std::uint64_t expected = 0;
  if (!checked_mul(points, width, expected)) err_generic_amplitude_output_dimensions_overflow();
  const std::vector<std::complex<double>>& outputs = stage.dense.amplitude_outputs;
  if (outputs.size() != expected) {
    fail(ErrorKind::InvalidArgument, "generic amplitude output buffer has length {}, expected {}", outputs.size(), expected);
  }
  ResolvedReductionPlan plan = plan_resolved_reduction(metadata, helicities, colors);
  std::vector<double> values = zeroed_resolved_buffer(points, plan.component_count);
  prepare_resolved_reduction(stage, metadata, plan);
  const auto amplitude = [&](std::uint64_t m, std::uint64_t k) {
    TRINDLE_INVARIANT(m < width, "generic amplitude root position");
    // Dense outputs are point-major: with width 5, root 2 of point 3 is element 17.
    return outputs[k * width + m];
  };
  std::vector<std::complex<double>> fallback;
  accumulate_resolved_points(stage, plan, normalization, points, amplitude, contraction_sums_of(stage, fallback), values);
  return resolved_values_of(plan, std::move(values), points);
}

// Runs the points through the engine tile by tile and reduces each tile before the next one is
// filled. Ten points with a tile size of 4 give the ranges [0, 4), [4, 8) and [8, 10).
ResolvedValues evaluate_compiled_direct_arena_resolved(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                       const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                                       RouteSelection colors, const SectorIdSet* sectors) {
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  ResolvedReductionPlan plan = plan_resolved_reduction(metadata, helicities, colors);
  const std::uint64_t points = view.point_count();
  std::vector<double> values = zeroed_resolved_buffer(points, plan.component_count);
  if (compiled_direct_arena_engine(execution) == nullptr || stages == nullptr ||
      std::holds_alternative<AmplitudeReducer::Absent>(stages->stage.reducer.value)) {
    throw TrindleError::integrity("compiled Direct-Arena resolved execution was selected without a complete runtime");
  }
  // An empty batch returns before the coherent groups are matched with the metadata, so a mismatch
  // there does not show up without points.
  if (points == 0) return resolved_values_of(plan, std::move(values), 0);
  GenericAmplitudeStage& stage = stages->stage;
  const std::uint64_t tile_size = compiled_direct_arena_engine(execution)->point_tile_size();
  TRINDLE_INVARIANT(tile_size > 0, "compiled Direct-Arena point tile size");
  const double normalization = execution.normalization.overall_factor;
  std::vector<std::complex<double>> fallback;
  std::vector<double> tile_values;
  bool prepared = false;
  for (std::uint64_t start = 0; start < points;) {
    const std::uint64_t end = start + std::min(tile_size, points - start);
    const std::uint64_t n = end - start;
    const DirectAmplitudePlanes planes =
        fill_and_view_direct_tile(execution, view, start, end, sectors, false, stage.output_count);
    if (n != planes.active()) {
      throw TrindleError::integrity("compiled Direct-Arena reducer returned an inconsistent resolved shape");
    }
    // The plan depends on the stage and metadata, not on the tile, so the first tile prepares it
    // and the others reuse it.
    if (!prepared) {
      prepare_resolved_reduction(stage, metadata, plan);
      prepared = true;
    }
    tile_values.assign(n * plan.component_count, 0.0);
    const double* real = planes.real().data();
    const double* imag = planes.imag().data();
    const std::uint64_t pitch = planes.pitch(), count = planes.plane_count();
    const auto amplitude = [&](std::uint64_t m, std::uint64_t k) {
      TRINDLE_INVARIANT(m < count, "direct amplitude root position");
      // Planes are root-major, the reverse of the dense outputs: the points of one root lie side
      // by side, and `pitch` is the distance between roots. Here k counts from the start of the
      // tile.
      return std::complex<double>(real[m * pitch + k], imag[m * pitch + k]);
    };
    accumulate_resolved_points(stage, plan, normalization, n, amplitude, contraction_sums_of(stage, fallback), tile_values);
    // Rows are contiguous by point, so the tile's block begins at its first point times the row
    // length.
    std::copy(tile_values.begin(), tile_values.end(), values.begin() + start * plan.component_count);
    start = end;
  }
  return resolved_values_of(plan, std::move(values), points);
}

// The output length is the caller's argument, whereas the buffer length must agree with the
// result's own positions and points; hence the different error kinds.
void sum_resolved_components(const ResolvedValues& resolved, std::span<double> output) {
  if (output.size() != resolved.point_count) {
    fail(ErrorKind::InvalidArgument, "evaluation output has length {}, expected {}", output.size(), resolved.point_count);
  }
  std::uint64_t components = 0, length = 0;
  if (!checked_mul(resolved.helicity_positions.size(), resolved.color_positions.size(), components)) {
    throw TrindleError::integrity("resolved component shape overflows usize");
  }
  if (!checked_mul(components, resolved.point_count, length)) {
    throw TrindleError::integrity("resolved value shape overflows usize");
  }
  if (length != resolved.values.size()) {
    throw TrindleError::integrity("resolved evaluation has an inconsistent component buffer length");
  }
  // Without components the loop below would leave its starting value -0.0 in the output, so plain
  // zeros are written instead.
  if (components == 0) {
    std::fill(output.begin(), output.end(), 0.0);
    return;
  }
  for (std::uint64_t p = 0; p < resolved.point_count; ++p) {
    // -0.0 is the neutral start of a floating-point sum: a row of -0.0 values keeps its sign,
    // which a start of 0.0 would lose.
    double total = -0.0;
    const double* row = resolved.values.data() + p * components;
    for (std::uint64_t c = 0; c < components; ++c) total += row[c];
    output[p] = total;
  }
}

std::vector<double> resolved_point_totals(const ResolvedValues& resolved) {
  std::vector<double> totals(resolved.point_count, 0.0);
  sum_resolved_components(resolved, totals);
  return totals;
}

}  // namespace trindle
