/*
 * Evaluates a batch of points tile by tile and reduces the resulting amplitudes to one real number
 * per point. Both public entry points go through evaluate_all_points, which validates lengths,
 * binds the couplings once, and then for each tile loads inputs, runs the schedule, reduces and
 * copies results out. The arena carries the state between these steps: its workspace planes,
 * factor table, parameter cache and scratch buffers. Binding has to precede the tiles because
 * run_eager_direct_tile does not do it, and results must be copied before the next tile reuses the
 * buffers.
 */
#include "direct_arena/eager/eager_evaluation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/error.hpp"
#include "direct_arena/eager/eager_bookkeeping.hpp"

namespace trindle {
namespace {

// Compares bit patterns rather than values, so 0.0 and -0.0 count as a change and get rewritten,
// while a NaN equals an identical NaN. With operator== a sign change of zero would leave the old
// sign in the planes.
bool same_bits(std::complex<double> a, std::complex<double> b) noexcept {
  return std::bit_cast<std::uint64_t>(a.real()) == std::bit_cast<std::uint64_t>(b.real()) &&
         std::bit_cast<std::uint64_t>(a.imag()) == std::bit_cast<std::uint64_t>(b.imag());
}

// The value of a coupling: each part its constant, or the real part of the parameter it names.
std::complex<double> coupling_value(const EagerDirectCoupling& coupling,
                                    std::span<const std::complex<double>> parameters) {
  const auto part = [&](std::uint32_t parameter, double constant) {
    // The missing id is tested before the range check, so a constant part needs no parameters at
    // all.
    if (parameter == kEagerMissingId) return constant;
    TRINDLE_INVARIANT(parameter < parameters.size(), "eager coupling parameter within the parameters");
    return parameters[parameter].real();
  };
  // Both parts read the real component of their parameter; its imaginary component is ignored even
  // for the imaginary part. With constant (0, 2), real id 0, no imaginary id and parameter 0 equal
  // to 3+5i, the result is (3, 2).
  return {part(coupling.real_parameter_id, coupling.constant.real()),
          part(coupling.imaginary_parameter_id, coupling.constant.imag())};
}

// Row `component` of a plane, the first `pitch` values.
double* plane_row(std::span<double> plane, std::uint64_t component, std::uint32_t pitch) {
  // The whole row must fit, not just its first value: with a pitch of 8, component 2 starts at
  // value 16 and needs a plane of at least 24.
  TRINDLE_INVARIANT((component + 1) * pitch <= plane.size(), "eager plane row within its plane");
  return plane.data() + component * pitch;
}

}  // namespace

// Checks shapes only and writes nothing, so a rejected batch leaves the arena as it was. Each
// expected length is a checked product, since a wrapped one could match a short buffer by
// accident. For 10 points and a value layout of 12 components, initial values must have length
// 120. An absent amplitude or reduced length means that output is not wanted and is not checked.
void validate_eager_direct_inputs(const EagerDirectInvocationArena& arena, std::uint64_t points,
                                  std::uint64_t initial_values, std::uint64_t momenta,
                                  std::span<const std::complex<double>> parameters,
                                  std::optional<std::uint64_t> amplitudes, std::optional<std::uint64_t> reduced) {
  if (points == 0) fail(ErrorKind::InvalidArgument, "eager direct evaluation requires at least one point");
  eager_count_u32("point", points);
  const EagerDirectPlan& plan = arena.plan;
  std::uint64_t expected = 0;
  if (!checked_mul(points, plan.value_layout.total, expected)) {
    fail(ErrorKind::InvalidArgument, "eager direct {} length overflows", "initial values");
  }
  if (initial_values != expected) {
    fail(ErrorKind::InvalidArgument, "eager direct initial values has length {}, expected {}", initial_values, expected);
  }
  if (!checked_mul(points, plan.momentum_layout.total, expected)) {
    fail(ErrorKind::InvalidArgument, "eager direct {} length overflows", "momenta");
  }
  if (momenta != expected) fail(ErrorKind::InvalidArgument, "eager direct momenta has length {}, expected {}", momenta, expected);
  const bool finite = std::all_of(parameters.begin(), parameters.end(), [](const std::complex<double>& value) {
    return std::isfinite(value.real()) && std::isfinite(value.imag());
  });
  // A non-finite parameter is reported with the same error as a wrong count, before any of them
  // reaches a plane row or a factor.
  if (parameters.size() != plan.model_parameter_count || !finite) {
    fail(ErrorKind::InvalidArgument, "eager direct model parameters have an invalid shape or value");
  }
  if (amplitudes) {
    if (!checked_mul(points, plan.amplitude_count, expected)) {
      fail(ErrorKind::InvalidArgument, "eager direct amplitude length overflows");
    }
    if (*amplitudes != expected) {
      fail(ErrorKind::InvalidArgument, "eager direct amplitudes have length {}, expected {}", *amplitudes, expected);
    }
  }
  if (reduced && *reduced != points) fail(ErrorKind::InvalidArgument, "eager direct reduced output has the wrong length");
}

// Rewrites just the coupling and parameter rows affected by parameters that differ from the cached
// ones. The first binding writes everything, constant couplings included. Needs parameters of the
// cache's length and leaves the cache equal to them.
void bind_eager_direct_couplings(EagerDirectInvocationArena& arena, std::span<const std::complex<double>> parameters) {
  std::vector<std::complex<double>>& cache = arena.parameter_cache;
  TRINDLE_INVARIANT(parameters.size() == cache.size(), "eager parameters of the arena's count");
  const bool bound = arena.couplings_bound != 0;
  // Until the first binding has finished, nothing counts as unchanged, whatever the cache happens
  // to hold.
  const auto unchanged = [&](std::size_t i) { return bound && same_bits(parameters[i], cache[i]); };
  // Repeated evaluations with identical parameters end here, without touching the planes or the
  // byte counter. The bound test matters for an arena without parameters: two empty ranges compare
  // equal, yet its constant couplings still have to be written once.
  if (bound && std::equal(parameters.begin(), parameters.end(), cache.begin(), same_bits)) return;

  DirectArenaWorkspace& workspace = arena.table.workspace;
  const std::uint32_t pitch = workspace.point_pitch();
  const DirectArenaWorkspace::Planes planes = workspace.planes_mut();
  // Fills the full pitch instead of the active points, because one binding serves all later tiles,
  // whatever their size. Filling just a short tile's points would leave stale values for a longer
  // one.
  const auto fill_row = [&](std::span<double> plane, std::uint32_t row, double value) {
    double* const first = plane_row(plane, row, pitch);
    std::fill(first, first + pitch, value);
  };
  const bool real_input = arena.real_input != 0;
  std::uint64_t rows = 0;
  // This loop must come before the one that updates the cache. It decides what to skip by
  // comparing against the old parameters, and with the cache already refreshed each coupling would
  // look unchanged.
  for (std::size_t k = 0; k < arena.plan.couplings.size(); ++k) {
    const EagerDirectCoupling& coupling = arena.plan.couplings[k];
    const auto named_unchanged = [&](std::uint32_t parameter) {
      // An id beyond the parameters counts as changed, so it is not used to index the cache and
      // goes on to fail the invariant in coupling_value.
      return parameter == kEagerMissingId || (parameter < parameters.size() && unchanged(parameter));
    };
    if (bound && named_unchanged(coupling.real_parameter_id) && named_unchanged(coupling.imaginary_parameter_id)) {
      continue;
    }
    const std::complex<double> value = coupling_value(coupling, parameters);
    const std::uint32_t id = eager_count_u32("coupling", k);
    const std::uint32_t real_row = eager_semantic_component(
        arena.layout.assignments, eager_direct_slot(arena.bounds, EagerSlotRange::CouplingReal, id), 0);
    const std::uint32_t imag_row = eager_semantic_component(
        arena.layout.assignments, eager_direct_slot(arena.bounds, EagerSlotRange::CouplingImag, id), 0);
    // The imaginary part is stored as the real part of its own slot.
    fill_row(planes.current_real, real_row, value.real());
    fill_row(planes.current_real, imag_row, value.imag());
    // With real input the imaginary plane of coupling rows is left alone, so a coupling costs two
    // rows instead of four. Parameter rows below write both planes in either mode.
    if (real_input) {
      rows += 2;
    } else {
      fill_row(planes.current_imag, real_row, 0.0);
      fill_row(planes.current_imag, imag_row, 0.0);
      rows += 4;
    }
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (unchanged(i)) continue;
    const std::uint32_t id = eager_count_u32("model parameter", i);
    const std::uint32_t row = eager_semantic_component(
        arena.layout.assignments, eager_direct_slot(arena.bounds, EagerSlotRange::Parameter, id), 0);
    fill_row(planes.current_real, row, parameters[i].real());
    fill_row(planes.current_imag, row, parameters[i].imag());
    rows += 2;
    // Stored after the rows are filled, so a cache entry does not run ahead of the planes if a
    // lookup above fails.
    cache[i] = parameters[i];
  }
  arena.couplings_bound = 1;
  // Adds up bytes written over the arena's lifetime, saturating instead of wrapping. One changed
  // parameter naming one coupling under real input gives 2 + 2 rows; at a pitch of 8 that is 4 * 8
  // * 8 = 256 bytes.
  arena.parameter_binding_bytes =
      saturating_add(arena.parameter_binding_bytes, saturating_mul(saturating_mul(rows, pitch), 8));
}

// Copies the tile's points from the batch arrays into the current planes. The batch stores each
// component as a run of `points` values, while the planes store it as a row of `pitch` values. A
// tile is either the consecutive points from tile.first or, when gathered is not empty, the points
// listed there, in that order.
void load_eager_direct_initial_state(EagerDirectInvocationArena& arena, std::uint64_t points,
                                     const EagerDirectTilePoints& tile, std::uint32_t n,
                                     std::span<const std::complex<double>> initial_values,
                                     std::span<const double> momenta) {
  DirectArenaWorkspace& workspace = arena.table.workspace;
  const std::uint32_t pitch = workspace.point_pitch();
  const DirectArenaWorkspace::Planes planes = workspace.planes_mut();
  TRINDLE_INVARIANT(n <= pitch && (tile.gathered.empty() || tile.gathered.size() >= n), "eager tile points");
  // The batch points of the tile lie inside the batch (checked once, not per component).
  if (n > 0) {
    const std::uint64_t last = tile.gathered.empty()
                                   ? tile.first + n - 1
                                   : *std::max_element(tile.gathered.begin(), tile.gathered.begin() + n);
    TRINDLE_INVARIANT(last < points, "eager tile points within the batch");
  }
  // Calls store(slot, batch element) for the tile's slots of batch row `batch_row`.
  const auto load = [&](std::uint64_t batch_row, auto&& store) {
    // For 10 points and batch row 2 the base is 20; a contiguous tile with first 4 then reads
    // element 25 for its slot 1, and a gathered tile whose second entry is 7 reads element 27.
    const std::uint64_t base = batch_row * points;
    if (tile.gathered.empty()) {
      for (std::uint32_t p = 0; p < n; ++p) store(p, base + tile.first + p);
    } else {
      for (std::uint32_t p = 0; p < n; ++p) store(p, base + tile.gathered[p]);
    }
  };

  for (const std::uint32_t s : arena.initial_value_slots) {
    TRINDLE_INVARIANT(s < arena.value_slots.size(), "eager initial-value slot in the slot table");
    const ComponentRange range = arena.value_slots[s];
    // Together with the check on the last point, this bounds each element read below, so the copy
    // loops need no checks of their own.
    TRINDLE_INVARIANT(range.offset + range.width <= arena.plan.value_layout.total &&
                          (range.offset + range.width) * points <= initial_values.size(),
                      "eager initial values within the batch");
    const std::uint32_t slot = eager_direct_slot(arena.bounds, EagerSlotRange::Value, s);
    for (std::uint64_t c = 0; c < range.width; ++c) {
      const std::uint32_t component = eager_count_u32("initial value component", c);
      const std::uint32_t row = eager_semantic_component(arena.layout.assignments, slot, component);
      double* const real = plane_row(planes.current_real, row, pitch);
      double* const imag = plane_row(planes.current_imag, row, pitch);
      load(range.offset + c, [&](std::uint32_t p, std::uint64_t element) {
        real[p] = initial_values[element].real();
        imag[p] = initial_values[element].imag();
      });
    }
  }
  const bool real_input = arena.real_input != 0;
  for (std::size_t j = 0; j < arena.momentum_slots.size(); ++j) {
    const ComponentRange range = arena.momentum_slots[j];
    TRINDLE_INVARIANT((range.offset + range.width) * points <= momenta.size(), "eager momenta within the batch");
    const std::uint32_t id = eager_count_u32("momentum slot", j);
    const std::uint32_t slot = eager_direct_slot(arena.bounds, EagerSlotRange::Momentum, id);
    for (std::uint64_t c = 0; c < range.width; ++c) {
      const std::uint32_t component = eager_count_u32("momentum component", c);
      const std::uint32_t row = eager_semantic_component(arena.layout.assignments, slot, component);
      double* const real = plane_row(planes.current_real, row, pitch);
      load(range.offset + c, [&](std::uint32_t p, std::uint64_t element) { real[p] = momenta[element]; });
      // Momenta are real, so in a complex arena the imaginary row is zeroed to remove what an
      // earlier use left. Only n values are needed because momenta are loaded again for each tile,
      // unlike couplings.
      if (!real_input) std::fill_n(plane_row(planes.current_imag, row, pitch), n, 0.0);
    }
  }
}

// Evaluates the factors that output groups refer to by index, so entry i must stay in the order of
// specs. Entries past the end of specs keep their previous values. Couplings are computed from
// `parameters` directly, not read back from the planes, so the caller must pass the same
// parameters it bound.
void load_eager_direct_factors(const EagerDirectInvocationArena& arena, std::span<const EagerDirectFactorSpec> specs,
                               EagerDirectTableWorkspace& table, std::span<const std::complex<double>> parameters) {
  if (specs.size() > table.factor_re.size()) {
    fail(ErrorKind::Internal, "eager direct selected factors exceed the persistent catalog");
  }
  TRINDLE_INVARIANT(table.factor_im.size() == table.factor_re.size(), "eager factor planes of one length");
  const std::vector<EagerDirectCoupling>& couplings = arena.plan.couplings;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const EagerDirectFactorSpec& spec = specs[i];
    double scale = 1.0;
    if (spec.kind == EagerDirectFactorKind::Constant) {
      if (spec.output_factor_source != 0) fail(ErrorKind::Integrity, "constant eager direct factor has a dynamic source");
    } else {
      if (spec.coupling >= couplings.size()) fail(ErrorKind::Internal, "eager direct factor lost its coupling");
      const std::complex<double> value = coupling_value(couplings[spec.coupling], parameters);
      // Source 0 keeps the scale at 1, but its coupling id has still been checked. The scale is
      // one real part of the coupling, not the complex value: coefficient (0.5, -1) with source 2
      // and coupling 4+3i gives (1.5, -3).
      switch (spec.output_factor_source) {
        case 0: break;
        case 1: scale = value.real(); break;
        case 2: scale = value.imag(); break;
        default: fail(ErrorKind::Integrity, "eager direct factor has an invalid output-factor source");
      }
    }
    table.factor_re[i] = spec.coefficient_real * scale;
    table.factor_im[i] = spec.coefficient_imag * scale;
  }
}

// Activation comes first because the kernel calls refuse a point range larger than the active
// tile. The amplitude planes are cleared for each tile since accumulating output groups add to
// what their destination already holds.
void prepare_eager_direct_tile(EagerDirectInvocationArena& arena, std::uint32_t n) {
  DirectArenaWorkspace& workspace = arena.table.workspace;
  workspace.activate(n);
  const std::uint32_t amplitudes = eager_count_u32("amplitudes", arena.plan.amplitude_count);
  const DirectArenaWorkspace::Planes planes = workspace.planes_mut();
  clear_direct_plane_range(planes.amplitude_real, planes.amplitude_imag, workspace.amplitude_component_count(),
                           workspace.point_pitch(), n, 0, amplitudes, "amplitude arena");
}

// Expects couplings already bound to the same parameters. The schedule borrows group_scratch,
// which reduce_eager_direct_tile later overwrites, so only the planes carry results from one step
// to the next.
void run_eager_direct_tile(EagerDirectInvocationArena& arena, const EagerDirectSchedule& schedule,
                           std::uint64_t points, const EagerDirectTilePoints& tile, std::uint32_t n,
                           std::span<const std::complex<double>> initial_values, std::span<const double> momenta,
                           std::span<const std::complex<double>> parameters) {
  prepare_eager_direct_tile(arena, n);
  load_eager_direct_initial_state(arena, points, tile, n, initial_values, momenta);
  load_eager_direct_factors(arena, schedule.factors, arena.table, parameters);
  run_eager_direct_schedule(schedule, arena.table, arena.group_scratch, n);
}

// Works in two stages: amplitudes are summed into one complex row per group in group_scratch, then
// weighted pairs of group rows are added into tile_reduced. It must follow the schedule run of the
// same tile, and only the first n values of each row are meaningful.
void reduce_eager_direct_tile(EagerDirectInvocationArena& arena, std::uint32_t n) {
  const DirectArenaWorkspace& workspace = arena.table.workspace;
  const std::uint32_t pitch = workspace.point_pitch();
  const DirectArenaWorkspace::ConstPlanes planes = workspace.planes();
  const std::vector<EagerDirectReductionGroup>& groups = arena.plan.reduction_groups;
  std::complex<double>* const scratch = arena.group_scratch.data();
  TRINDLE_INVARIANT(n <= pitch && arena.group_scratch.size() >= groups.size() * pitch && arena.tile_reduced.size() >= n,
                    "eager reduction buffers");
  for (std::size_t j = 0; j < groups.size(); ++j) {
    const std::vector<std::uint32_t>& members = groups[j].amplitudes;
    TRINDLE_INVARIANT(!members.empty(), "eager reduction group with amplitudes");
    std::complex<double>* const sum = scratch + j * pitch;
    for (std::size_t i = 0; i < members.size(); ++i) {
      TRINDLE_INVARIANT(members[i] < workspace.amplitude_component_count(), "eager group amplitude in range");
      const double* const real = planes.amplitude_real.data() + std::uint64_t{members[i]} * pitch;
      const double* const imag = planes.amplitude_imag.data() + std::uint64_t{members[i]} * pitch;
      // The first member is assigned rather than added, so scratch left by the schedule or the
      // previous tile needs no clearing. This is why a group may not be empty: its row would keep
      // old values.
      if (i == 0) {
        for (std::uint32_t p = 0; p < n; ++p) sum[p] = {real[p], imag[p]};
      } else {
        for (std::uint32_t p = 0; p < n; ++p) sum[p] = {sum[p].real() + real[p], sum[p].imag() + imag[p]};
      }
    }
  }
  double* const reduced = arena.tile_reduced.data();
  const std::vector<EagerDirectColorContraction>& pairs = arena.plan.color_contractions;
  // The first pair overwrites tile_reduced, so without any pair the previous tile's results would
  // remain in it.
  TRINDLE_INVARIANT(!pairs.empty(), "eager reduction with pairs");
  for (std::size_t q = 0; q < pairs.size(); ++q) {
    const EagerDirectColorContraction& pair = pairs[q];
    TRINDLE_INVARIANT(pair.left_group < groups.size() && pair.right_group < groups.size(), "eager pair groups in range");
    const std::complex<double>* const left = scratch + std::uint64_t{pair.left_group} * pitch;
    const std::complex<double>* const right = scratch + std::uint64_t{pair.right_group} * pitch;
    const double w_re = pair.coefficient.real();
    const double w_im = pair.coefficient.imag();
    for (std::uint32_t p = 0; p < n; ++p) {
      const double t_re = w_re * left[p].real() - w_im * left[p].imag();
      const double t_im = w_re * left[p].imag() + w_im * left[p].real();
      // This is the real part of w * left * conj(right); the imaginary part is never formed. For w
      // = 1, left = 1+2i and right = 3+4i the term is 1*3 + 2*4 = 11.
      const double term = t_re * right[p].real() + t_im * right[p].imag();
      reduced[p] = q == 0 ? term : reduced[p] + term;
    }
  }
}

void copy_eager_direct_tile_amplitudes(const DirectArenaWorkspace& workspace, std::uint64_t count,
                                       std::uint64_t points, std::uint64_t first, std::uint32_t n,
                                       std::span<std::complex<double>> amplitudes) {
  // Takes components 0 to count - 1 one at a time, which avoids building a list of indices for the
  // span the callee expects.
  for (std::uint64_t a = 0; a < count; ++a) {
    const std::uint64_t component = a;
    copy_eager_direct_amplitudes_out(workspace, std::span(&component, 1), points, first, n, amplitudes);
  }
}

// A component is written to its own row of the output, not to its position in `components`, so the
// output needs room up to the largest component even when few are selected. With 10 points,
// component 2 of a tile starting at 4 begins at element 24. Other elements stay untouched.
void copy_eager_direct_amplitudes_out(const DirectArenaWorkspace& workspace, std::span<const std::uint64_t> components,
                                      std::uint64_t points, std::uint64_t first, std::uint32_t n,
                                      std::span<std::complex<double>> amplitudes) {
  const std::uint32_t pitch = workspace.point_pitch();
  const DirectArenaWorkspace::ConstPlanes planes = workspace.planes();
  for (const std::uint64_t a : components) {
    // Checked per component, so components listed before a failing one have already been copied.
    TRINDLE_INVARIANT(a < workspace.amplitude_component_count() && n <= pitch && first + n <= points &&
                          a * points + first + n <= amplitudes.size(),
                      "eager amplitude copy within its buffers");
    const double* const real = planes.amplitude_real.data() + a * pitch;
    const double* const imag = planes.amplitude_imag.data() + a * pitch;
    std::complex<double>* const out = amplitudes.data() + a * points + first;
    for (std::uint32_t p = 0; p < n; ++p) out[p] = {real[p], imag[p]};
  }
}

namespace {

// Validation precedes binding so that bad input cannot change the arena. If a later tile fails,
// the results of earlier tiles remain in the state's output buffers.
void evaluate_all_points(EagerDirectEvaluationState& state, std::uint64_t points, bool with_amplitudes) {
  if (!state.arena) fail(ErrorKind::Internal, "production eager runtime has no Direct-Arena scheduler");
  EagerDirectInvocationArena& arena = *state.arena;
  validate_eager_direct_inputs(arena, points, state.initial_values.size(), state.momenta.size(), state.parameters,
                               with_amplitudes ? std::optional<std::uint64_t>(state.amplitudes.size()) : std::nullopt,
                               state.reduced.size());
  bind_eager_direct_couplings(arena, state.parameters);
  const std::uint32_t capacity = arena.table.workspace.tile_capacity();
  for (std::uint64_t first = 0; first < points;) {
    // The minimum is taken in 64 bits and is at most the 32-bit capacity, so the cast loses
    // nothing. Ten points with a capacity of 4 run as tiles of 4, 4 and 2.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(points - first, capacity));
    run_eager_direct_tile(arena, arena.schedule, points, {.first = first}, n, state.initial_values, state.momenta,
                          state.parameters);
    reduce_eager_direct_tile(arena, n);
    if (with_amplitudes) {
      // Reduction only reads the amplitude planes, so they are still intact here; preparing the
      // next tile clears them.
      copy_eager_direct_tile_amplitudes(arena.table.workspace, arena.plan.amplitude_count, points, first, n,
                                        state.amplitudes);
    }
    std::copy_n(arena.tile_reduced.begin(), n, state.reduced.begin() + static_cast<std::ptrdiff_t>(first));
    first += n;
  }
}

}  // namespace

void eager_direct_evaluate(EagerDirectEvaluationState& state, std::uint64_t points) {
  evaluate_all_points(state, points, false);
}

void eager_direct_evaluate_amplitudes(EagerDirectEvaluationState& state, std::uint64_t points) {
  evaluate_all_points(state, points, true);
}

}  // namespace trindle
