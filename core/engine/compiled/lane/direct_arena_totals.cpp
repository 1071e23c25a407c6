// The compiled Direct-Arena totals: the validated plane view, the tile run and the four reductions
// of a tile's amplitude planes into per-point totals.
#include <algorithm>
#include <complex>
#include <limits>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"

namespace trindle {

namespace {

// Computes one real total per momentum point. With a Direct-Arena engine present, the points are
// cut into tiles: the engine receives a tile's momenta and inputs, its amplitude memory is checked
// and viewed as planes with contiguous points, and the reducer held by the stage decides how those
// planes collapse into totals. Three of the four reductions add to what the totals hold, so a tile
// is zeroed beforehand; the symmetric-group one overwrites it. Without an engine, the generic DAG
// stages and the generic reduction do the work. Both paths finish by applying the overall
// normalization factor.
constexpr std::uint64_t kDirectU32Limit = std::numeric_limits<std::uint32_t>::max();

// A null pointer has address zero on the usual platforms and so counts as aligned; rejecting
// planes without data takes the separate emptiness test in create.
bool direct_base_aligned(const double* base) noexcept { return reinterpret_cast<std::uintptr_t>(base) % 64 == 0; }

void grow_direct_scratch(std::vector<double>& scratch, std::uint64_t length) {
  // Grows but does not shrink, so a buffer reused for a shorter tile keeps its old length. Only
  // newly added elements are zeroed here; older contents survive and must be cleared before sums
  // are built in them.
  if (scratch.size() < length) scratch.resize(length, 0.0);
}

void check_direct_contraction_groups(const GenericAmplitudeStage& stage, std::uint64_t contraction_groups) {
  // Contraction entries and FFT bindings address coherent groups by index, so a differing count
  // would pair weights with the wrong groups.
  if (stage.coherent_groups.size() != contraction_groups) {
    throw TrindleError::invalid_argument("colour contraction group count does not match coherent groups");
  }
}

// Sums the member planes of `group` at the n points of the tile into (re, im).
void gather_direct_group(const CoherentAmplitudeGroup& group, const DirectAmplitudePlanes& planes, std::uint64_t n,
                         double* re, double* im) {
  // The sums below accumulate, and the buffers still hold the previous group or tile, so the first
  // n values are reset here.
  std::fill_n(re, n, 0.0);
  std::fill_n(im, n, 0.0);
  const double* real = planes.real().data();
  const double* imag = planes.imag().data();
  const std::uint64_t count = planes.plane_count();
  for (const std::uint64_t m : group.root_positions) {
    TRINDLE_INVARIANT(m < count, "direct amplitude group member");
    // Planes lie pitch values apart, but just the first n points of a plane are read. With pitch
    // 16 and n 10, member 2 covers values 32 to 41, and 42 to 47 are padding.
    const double* mr = real + m * planes.pitch();
    const double* mi = imag + m * planes.pitch();
    for (std::uint64_t k = 0; k < n; ++k) {
      re[k] += mr[k];
      im[k] += mi[k];
    }
  }
}

// Incoherent sum: each plane is squared on its own and added with its own weight, with no
// interference between planes. A weight of 2 and an amplitude of 3+4i add 2 * 25 = 50 to that
// point. Results are added to totals, which must be zeroed by the caller.
void reduce_direct_roots(const GenericAmplitudeStage& stage, const DirectAmplitudePlanes& planes, std::span<double> totals) {
  const std::uint64_t n = totals.size();
  // The weights are indexed by plane, so there must be at least one per plane; surplus weights are
  // ignored.
  TRINDLE_INVARIANT(stage.all_sector_raw_sum_weights.size() >= planes.plane_count(), "direct amplitude root weights");
  for (std::uint64_t j = 0; j < planes.plane_count(); ++j) {
    const double w = stage.all_sector_raw_sum_weights[j];
    const double* re = planes.real().data() + j * planes.pitch();
    const double* im = planes.imag().data() + j * planes.pitch();
    for (std::uint64_t k = 0; k < n; ++k) totals[k] += w * (re[k] * re[k] + im[k] * im[k]);
  }
}

// Coherent sum: member amplitudes are added first and the sum is squared, so interference within a
// group is kept. Two members of 1+0i with weight 1 give 4 here, where reduce_direct_roots would
// give 2 for unit weights. Between groups the squares simply add. The scratch needs room for one
// group at a time, as it is refilled for each.
void reduce_direct_groups(GenericAmplitudeStage& stage, const DirectAmplitudePlanes& planes, std::span<double> totals,
                          std::vector<double>& scratch_re, std::vector<double>& scratch_im) {
  const std::uint64_t n = totals.size();
  grow_direct_scratch(scratch_re, n);
  grow_direct_scratch(scratch_im, n);
  for (const CoherentAmplitudeGroup& group : stage.coherent_groups) {
    gather_direct_group(group, planes, n, scratch_re.data(), scratch_im.data());
    const double w = group.all_sector_raw_sum_weight;
    for (std::uint64_t k = 0; k < n; ++k) {
      totals[k] += w * (scratch_re[k] * scratch_re[k] + scratch_im[k] * scratch_im[k]);
    }
  }
}

// Adds weighted products of pairs of coherent groups to totals. Any two groups may meet in an
// entry, so the sums of all groups are gathered before the walk starts, with group g occupying
// scratch values g * n up to (g + 1) * n.
void reduce_direct_contraction(GenericAmplitudeStage& stage, const GenericColorContraction& contraction,
                               const DirectAmplitudePlanes& planes, std::span<double> totals,
                               std::vector<double>& scratch_re, std::vector<double>& scratch_im) {
  check_direct_contraction_groups(stage, contraction.coherent_group_count);
  const std::uint64_t n = totals.size();
  const std::uint64_t groups = stage.coherent_groups.size();
  std::uint64_t length = 0;
  // The product sizes the buffers and bounds the pointer offsets below; a wrapped value would
  // yield a scratch too small for the writes.
  if (!checked_mul(groups, n, length)) {
    throw TrindleError::invalid_argument("plane-native color-contraction scratch shape overflows usize");
  }
  grow_direct_scratch(scratch_re, length);
  grow_direct_scratch(scratch_im, length);
  std::fill(scratch_re.begin(), scratch_re.end(), 0.0);
  std::fill(scratch_im.begin(), scratch_im.end(), 0.0);
  for (std::uint64_t g = 0; g < groups; ++g) {
    gather_direct_group(stage.coherent_groups[g], planes, n, scratch_re.data() + g * n, scratch_im.data() + g * n);
  }
  GenericColorContractionEntries walk = contraction_entry_walk(contraction);
  while (const std::optional<GenericContractionEntry> entry = walk.next()) {
    // The entry indices become raw pointer offsets, so they are checked before use.
    TRINDLE_INVARIANT(entry->left < groups && entry->right < groups, "direct contraction entry group");
    const double* lr = scratch_re.data() + entry->left * n;
    const double* li = scratch_im.data() + entry->left * n;
    const double* rr = scratch_re.data() + entry->right * n;
    const double* ri = scratch_im.data() + entry->right * n;
    const double wr = entry->weight_real, wi = entry->weight_imag, f = entry->symmetry_factor;
    for (std::uint64_t k = 0; k < n; ++k) {
      // Real part of weight * left * conj(right), times the symmetry factor. For left 1+2i, right
      // 3+4i, weight 1+0.5i and factor 2: the real product is 3 + 8 = 11, the imaginary one 6 - 4
      // = 2, so the point gains 2 * (11 - 0.5 * 2) = 20.
      totals[k] += f * (wr * (lr[k] * rr[k] + li[k] * ri[k]) - wi * (li[k] * rr[k] - lr[k] * ri[k]));
    }
  }
}

// Gathers the coherent group sums into the FFT workspace and lets the shared reduction turn them
// into totals. The order is fixed: begin_reduction for n points, then the gathering, then
// finish_reduction, then the copy out. Unlike the other reductions it needs no zeroed totals and
// no plane scratch.
void reduce_direct_symmetric_group(GenericAmplitudeStage& stage, AmplitudeReducer::SymmetricGroupFft& fft,
                                   const DirectAmplitudePlanes& planes, std::span<double> totals) {
  check_direct_contraction_groups(stage, fft.coherent_group_count);
  if (fft.reducer == nullptr) throw TrindleError::integrity("compiled symmetric-group FFT payload lost its runtime reducer");
  if (!fft.workspace) throw TrindleError::integrity("compiled symmetric-group FFT workspace was not cold-prepared");
  const SymmetricGroupColorReduction& reduction = *fft.reducer;
  SymmetricGroupWorkspace& workspace = *fft.workspace;
  const std::uint64_t n = totals.size();
  symmetric_group_reduce_detail::begin_reduction(reduction, workspace, n);
  const std::vector<std::uint64_t>& bindings = fft.contraction.destinations;
  for (std::uint64_t b = 0; b < reduction.local_group_count; ++b) {
    // Checked inside the loop because the local group count comes from the reducer while the
    // bindings come from the contraction, and the two could differ. Bindings beyond that count are
    // not read.
    if (b >= bindings.size()) {
      throw TrindleError::integrity("compiled symmetric-group FFT local group binding is incomplete");
    }
    const std::uint64_t g = bindings[b];
    if (g >= stage.coherent_groups.size()) {
      throw TrindleError::integrity("compiled symmetric-group FFT coherent group binding is out of bounds");
    }
    // Local group b takes n consecutive complex values, so point k sits at b * n + k. The offset
    // uses the local index b; the bound index g merely selects which members are summed.
    std::complex<double>* gathered = workspace.gathered.data() + b * n;
    std::fill_n(gathered, n, std::complex<double>());
    for (const std::uint64_t m : stage.coherent_groups[g].root_positions) {
      TRINDLE_INVARIANT(m < planes.plane_count(), "direct amplitude group member");
      const double* re = planes.real().data() + m * planes.pitch();
      const double* im = planes.imag().data() + m * planes.pitch();
      for (std::uint64_t k = 0; k < n; ++k) gathered[k] += std::complex<double>(re[k], im[k]);
    }
  }
  symmetric_group_reduce_detail::finish_reduction(reduction, workspace, n);
  // Both limits are tested before the copy, since copy_n does no bounds checking of its own.
  if (n > workspace.lane_capacity || n > workspace.reduced.size()) {
    throw TrindleError::invalid_argument("symmetric-group reduced lane view is outside its workspace");
  }
  // Overwrites the tile instead of adding to it, so earlier contributions in totals would be lost.
  std::copy_n(workspace.reduced.begin(), n, totals.begin());
}

}  // namespace

// Yields null both when no sources are held and when they are of another type. Callers use that
// null to choose the generic path.
CompiledDirectArenaEngine* compiled_direct_arena_engine(const CompiledExecution& execution) {
  return dynamic_cast<CompiledDirectArenaEngine*>(execution.direct_arena_sources.get());
}

GenericColorContractionEntries contraction_entry_walk(const GenericColorContraction& contraction) noexcept {
  // Expanded entries win when both forms are present. The repeated block is walked only if the
  // expanded list is empty, and with neither the walk is given the empty list.
  if (contraction.expanded_entries.empty() && contraction.repeated_block) {
    return GenericColorContractionEntries::over_block(*contraction.repeated_block);
  }
  return GenericColorContractionEntries::over_expanded(contraction.expanded_entries);
}

// Validates raw engine memory before it is used as planes; the result holds spans, not copies, so
// the memory must outlive it. A length of 48 with pitch 16 and 10 active points describes three
// planes with six padding values each.
DirectAmplitudePlanes DirectAmplitudePlanes::create(std::span<const double> real, std::span<const double> imag,
                                                    std::uint32_t pitch, std::uint32_t active) {
  if (real.size() != imag.size()) {
    throw TrindleError::invalid_argument("direct amplitude real and imaginary plane lengths disagree");
  }
  // Has to come first among the pitch tests: active of at least 1 and at most pitch implies a
  // nonzero pitch, which the modulo and division below depend on.
  if (active == 0 || active > pitch) {
    throw TrindleError::invalid_argument("direct amplitude active point count is outside its physical pitch");
  }
  if (real.size() % pitch != 0) {
    fail(ErrorKind::InvalidArgument,
         "direct {} scalar length {} is not a whole number of point-contiguous planes with stride {}",
         "amplitude reduction", real.size(), pitch);
  }
  // Eight doubles fill 64 bytes, so with an aligned base and a pitch divisible by 8 every later
  // plane starts on a 64-byte boundary too. A pitch of 12 would put plane 1 at byte 96.
  if (pitch % 8 != 0) {
    throw TrindleError::invalid_argument("direct amplitude point stride does not preserve per-plane alignment");
  }
  // Testing the real span for emptiness covers both, as their lengths were found equal above.
  if (real.empty() || !direct_base_aligned(real.data())) {
    fail(ErrorKind::InvalidArgument, "direct amplitude {} plane base is not 64-byte aligned", "real");
  }
  if (!direct_base_aligned(imag.data())) {
    fail(ErrorKind::InvalidArgument, "direct amplitude {} plane base is not 64-byte aligned", "imaginary");
  }
  if (real.size() / pitch > kDirectU32Limit) throw TrindleError::invalid_argument("direct plane component count exceeds u32");
  DirectAmplitudePlanes planes;
  planes.real_ = real;
  planes.imag_ = imag;
  planes.pitch_ = pitch;
  planes.active_ = active;
  return planes;
}

void run_compiled_direct_arena_tile(CompiledDirectArenaEngine& engine, std::uint64_t point_count) {
  if (point_count > kDirectU32Limit) throw TrindleError::invalid_argument("compiled point count exceeds u32");
  const std::uint32_t active = engine.workspace().active_point_count;
  // The active count is read from the engine's workspace, so the tile's inputs have to be filled
  // before this call. An empty tile is refused even if the workspace also reports zero.
  if (point_count == 0 || point_count != active) {
    throw TrindleError::invalid_argument("compiled Direct-Arena point count does not match the active tile");
  }
  engine.check_no_forbidden_direct_traffic(active);
}

// Chooses the reduction by the type the stage's reducer currently holds. Pass a zeroed totals span
// of the tile's length, because three branches accumulate. The scratch vectors serve the grouped
// and contraction branches.
void reduce_direct_amplitude_tile(GenericAmplitudeStage& stage, const DirectAmplitudePlanes& planes, std::span<double> totals,
                                  std::vector<double>& scratch_re, std::vector<double>& scratch_im) {
  std::visit(
      [&](auto& reducer) {
        using Kind = std::decay_t<decltype(reducer)>;
        if constexpr (std::is_same_v<Kind, AmplitudeReducer::Absent>) {
          throw TrindleError::integrity("compiled Direct-Arena execution was selected without a complete runtime");
        } else if constexpr (std::is_same_v<Kind, AmplitudeReducer::LeadingColorDiagonal>) {
          // The same diagonal reducer covers two layouts: weights per coherent group when grouped,
          // otherwise weights per single plane.
          if (stage.grouped) {
            reduce_direct_groups(stage, planes, totals, scratch_re, scratch_im);
          } else {
            reduce_direct_roots(stage, planes, totals);
          }
        } else if constexpr (std::is_same_v<Kind, AmplitudeReducer::ContractionEntries>) {
          reduce_direct_contraction(stage, reducer.contraction, planes, totals, scratch_re, scratch_im);
        } else {
          // Catch-all branch: a reducer type added to the variant would land here and would have
          // to fit the SymmetricGroupFft parameter to compile.
          reduce_direct_symmetric_group(stage, reducer, planes, totals);
        }
      },
      stage.reducer.value);
}

CompiledDirectArenaInputs compiled_direct_arena_inputs(const CompiledExecution& execution) {
  CompiledDirectArenaInputs inputs;
  inputs.sources = execution.sources;
  inputs.external_leg_count = execution.external_leg_count;
  // Stored as a pointer into the execution, so the inputs must not outlive it.
  inputs.particle_masses = &execution.particle_masses;
  inputs.momentum_slots = execution.momentum_slots;
  inputs.momentum_sign_flags = execution.incoming;
  inputs.model_scalars = execution.model_parameter_values;
  return inputs;
}

// Loads points start up to but excluding end into the engine, runs them and returns a checked view
// of the amplitudes. The engine is dereferenced without a test, so callers must already know that
// the execution has one. The sectors are used only if whole_tile is false.
DirectAmplitudePlanes fill_and_view_direct_tile(CompiledExecution& execution, const ValidatedMomentumView& view,
                                                std::uint64_t start, std::uint64_t end, const SectorIdSet* sectors,
                                                bool whole_tile, std::uint64_t expected_planes) {
  CompiledDirectArenaEngine& engine = *compiled_direct_arena_engine(execution);
  const ValidatedMomentumView tile = MomentumBatch::subview(view, start, end);
  engine.fill_compiled_direct_arena_inputs(tile, compiled_direct_arena_inputs(execution));
  if (whole_tile) {
    run_compiled_direct_arena_tile(engine, end - start);
  } else {
    engine.execute_compiled_direct_arena_sector(sectors, end - start);
  }
  const DirectArenaWorkspaceState state = engine.workspace();
  const DirectAmplitudePlanes planes =
      DirectAmplitudePlanes::create(state.amplitude_real, state.amplitude_imag, state.point_pitch, state.active_point_count);
  const std::uint64_t plane_count = planes.plane_count();
  if (plane_count > kDirectU32Limit) throw TrindleError::invalid_argument("direct plane component count exceeds u32");
  // The reductions index weights and group members by plane, so a differing plane count is stopped
  // here, before any of them runs.
  if (plane_count != expected_planes) {
    fail(ErrorKind::InvalidArgument, "direct amplitude plane count is {}, expected {}", plane_count, expected_planes);
  }
  return planes;
}

// Writes one normalized total per point of the view. Buffers inside the execution are modified
// along the way, so two evaluations of the same execution must not overlap.
void evaluate_compiled_direct_arena_total(CompiledExecution& execution, const ValidatedMomentumView& view,
                                          std::span<double> totals) {
  const std::uint64_t points = view.point_count();
  if (totals.size() != points) {
    fail(ErrorKind::InvalidArgument, "evaluation output has length {}, expected {}", totals.size(), points);
  }
  if (compiled_direct_arena_engine(execution) == nullptr) {
    evaluate_generic_dag_stages(execution, view, std::nullopt);
    CompiledGenericStages* stages = compiled_generic_stages(execution);
    TRINDLE_INVARIANT(stages != nullptr, "generic amplitude stage");
    reduce_generic_amplitude_output(stages->stage, points, totals, std::nullopt);
    const double normalization = execution.normalization.overall_factor;
    for (double& total : totals) total *= normalization;
    return;
  }
  CompiledGenericStages* stages = compiled_generic_stages(execution);
  // Tested before the return for zero points, so an incomplete runtime is reported even for an
  // empty batch.
  if (stages == nullptr || std::holds_alternative<AmplitudeReducer::Absent>(stages->stage.reducer.value)) {
    throw TrindleError::integrity("compiled Direct-Arena execution was selected without a complete runtime");
  }
  GenericAmplitudeStage& stage = stages->stage;
  CompiledDirectArenaEngine& engine = *compiled_direct_arena_engine(execution);
  // The FFT reducer tiles by the engine's point tile size, the others by the workspace's tile
  // capacity.
  const std::uint64_t tile_size = std::holds_alternative<AmplitudeReducer::SymmetricGroupFft>(stage.reducer.value)
                                      ? engine.point_tile_size()
                                      : engine.workspace().tile_capacity;
  if (points == 0) return;
  TRINDLE_INVARIANT(tile_size > 0, "compiled Direct-Arena tile size");
  const double normalization = execution.normalization.overall_factor;
  for (std::uint64_t start = 0; start < points;) {
    // Ten points with a tile size of 4 give tiles of 4, 4 and 2. Taking the minimum with the
    // remaining points keeps the sum from passing points, and so from overflowing.
    const std::uint64_t end = start + std::min(tile_size, points - start);
    const std::uint64_t n = end - start;
    const DirectAmplitudePlanes planes =
        fill_and_view_direct_tile(execution, view, start, end, nullptr, true, stage.output_count);
    if (n != planes.active()) {
      fail(ErrorKind::InvalidArgument, "generic reduction output has length {}, expected {}", n, planes.active());
    }
    const std::span<double> tile = totals.subspan(start, n);
    // The caller's values are unknown and most reductions add, so leftovers would otherwise end up
    // in the result.
    std::fill(tile.begin(), tile.end(), 0.0);
    reduce_direct_amplitude_tile(stage, planes, tile, execution.plane_scratch_real, execution.plane_scratch_imag);
    if (normalization != 1.0) {
      for (double& total : tile) total *= normalization;
    }
    start = end;
  }
}

}  // namespace trindle
