/*
 * Builds the arena prototype of one execution level, fills it with the inputs of a tile of points
 * and runs schedules on it. Construction checks the sources, finds the current components nobody
 * writes, builds the stage prototypes, then assembles liveness, tile capacity, buffers and bound
 * kernels in that order, since each step sizes or feeds the next. The fill sets the active point
 * count and writes sources, momenta and parameters, so it has to precede a run on that tile. Runs
 * share the prototype's arena, kernels and profile. The services at the end adapt construction and
 * schedule checks to the runtime load.
 */
#include "engine/compiled/arena/sources.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_route.hpp"  // generic_source_default_state
#include "engine/compiled/lane/helicity_execution_domains.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "records/stage_artifacts.hpp"
#include "records/stage_evaluators.hpp"
#include "momentum/input_fills.hpp"
#include "momentum/momenta.hpp"
#include "engine/compiled/load/compiled_selector_executions.hpp"

namespace trindle {

namespace {

// The arena and the binding views take 32-bit counts, so wider counts are compared with this
// before they are cast.
constexpr std::uint64_t kSourcesU32Max = std::numeric_limits<std::uint32_t>::max();

// Every source's canonical components, ascending; the widest source's width.
std::vector<std::uint64_t> source_component_list(std::span<const GenericSourceRecordManifest> sources,
                                                 std::uint64_t current_components, std::uint64_t& widest) {
  // Also guarantees that widest ends up above 0, as each source must have a non-empty range.
  if (sources.empty()) fail(ErrorKind::Integrity, "compiled Direct-Arena runtime schema has no sources");
  std::vector<std::uint64_t> components;
  widest = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const GenericSourceRecordManifest& source = sources[i];
    const GenericValueSlotRefManifest& slot = source.value_slot;
    // The range is stated twice, in the source and in its value slot. Both must agree, and the
    // source ID must equal its position.
    if (source.source_id != i || slot.current_id != source.current_id ||
        slot.component_start != source.current_component_start || slot.component_stop != source.current_component_stop) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena source {} does not preserve canonical current ownership", i);
    }
    const std::uint64_t first = slot.component_start, end = slot.component_stop;
    // Must come before the subtractions below: the values are unsigned, and a reversed range would
    // wrap to a huge width.
    if (end <= first) fail(ErrorKind::Integrity, "compiled Direct-Arena source {} has an empty or reversed range", i);
    if (end > current_components || end - first != source.source_ir.component_dimension) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena source {} exceeds canonical current storage", i);
    }
    // Ranges are half-open: 4 to 8 adds components 4, 5, 6 and 7.
    for (std::uint64_t c = first; c < end; ++c) components.push_back(c);
    widest = std::max(widest, end - first);
  }
  // Equal neighbours count as out of order here, so components must strictly ascend across all
  // sources. Ranges 0 to 4 and 4 to 8 pass; 0 to 4 and 3 to 7 repeat component 3 and fail.
  if (!std::is_sorted(components.begin(), components.end(), std::less_equal<>())) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena source component ownership overlaps or is unordered");
  }
  return components;
}

std::set<std::uint64_t> unproduced_components(std::span<const GenericSerializedStageEvaluatorManifest> stages,
                                              const std::vector<std::uint64_t>& sources, std::uint64_t current_components) {
  const std::set<std::uint64_t> source_set(sources.begin(), sources.end());
  // One flag per current component. The bound on component_stop below keeps the writes to it in
  // range.
  std::vector<char> produced(current_components, 0);
  for (const GenericSerializedStageEvaluatorManifest& stage : stages) {
    for (const GenericStageOutputSlotManifest& slot : stage.output_slots) {
      // Reversed ranges are refused first, so the width comparison below subtracts without
      // wrapping.
      if (slot.output_stop < slot.output_start) fail(ErrorKind::Integrity, "compiled Direct-Arena output slot range underflows");
      if (slot.component_stop < slot.component_start || slot.component_stop > current_components ||
          slot.component_stop - slot.component_start != slot.output_stop - slot.output_start) {
        fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} has an invalid canonical output range",
             stage.evaluator_label);
      }
      for (std::uint64_t c = slot.component_start; c < slot.component_stop; ++c) {
        // A component belongs either to a source or to the stages, so a stage output over a source
        // component is an error.
        if (source_set.contains(c)) {
          fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} writes canonical source component {}",
               stage.evaluator_label, c);
        }
        // Setting the flag again is harmless: two stages that write the same component are not
        // refused here.
        produced[c] = 1;
      }
    }
  }
  std::set<std::uint64_t> zero;
  for (std::uint64_t c = 0; c < current_components; ++c) {
    // Components arrive in ascending order, so the end hint makes each insertion cheap. With 6
    // components, sources on 0 and 1 and stage outputs on 2, 3 and 5, the result is {4}.
    if (produced[c] == 0 && !source_set.contains(c)) zero.insert(zero.end(), c);
  }
  return zero;
}

std::vector<CompiledStageLeaves> leaf_views(const std::vector<std::vector<CompiledLeafLiveness>>& stages) {
  // Converts stage by stage and keeps the stage order, so a schedule's stage index means the same
  // in both forms.
  return {stages.begin(), stages.end()};
}

// Names each leaf once in its own order: a count of 3 gives 0, 1, 2, and a count of 0 gives an
// empty list.
std::vector<std::uint64_t> all_indices(std::size_t count) {
  std::vector<std::uint64_t> indices(count);
  for (std::size_t k = 0; k < count; ++k) indices[k] = k;
  return indices;
}

// Steps 1 to 4 of construction: the sources' components, checked.
std::vector<std::uint64_t> checked_source_components(std::span<const GenericSourceRecordManifest> sources,
                                                     const CompiledDirectArenaCounts& counts, std::uint64_t& widest) {
  std::vector<std::uint64_t> components = source_component_list(sources, counts.current_components, widest);
  if (counts.current_components == 0 || counts.amplitude_planes == 0) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena prototype requires current and amplitude planes");
  }
  // Momenta are stored as groups of four components; the assembly later divides this count by 4 to
  // get the number of forms.
  if (counts.momentum_components % 4 != 0) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena momentum component count must be a multiple of four");
  }
  if (components.empty()) fail(ErrorKind::Integrity, "compiled Direct-Arena requires canonical source-component ownership");
  for (std::size_t k = 0; k < components.size(); ++k) {
    if (components[k] >= counts.current_components || (k > 0 && components[k] <= components[k - 1])) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena source components are not sorted, unique, and in bounds");
    }
  }
  return components;
}

}  // namespace

std::unique_ptr<CompiledDirectArenaPrototype> build_compiled_direct_arena_sources(
    std::span<const GenericSerializedStageEvaluatorManifest> stages,
    const GenericSerializedStageEvaluatorManifest& amplitude_stage, const EvaluatorPayloadRoot& payloads,
    std::span<const GenericSourceRecordManifest> sources, const CompiledDirectArenaCounts& counts) {
  std::uint64_t widest = 0;
  const std::vector<std::uint64_t> components = checked_source_components(sources, counts, widest);
  // Relies on the checked source list, since components covered by neither a source nor a stage
  // output are what remains.
  const std::set<std::uint64_t> zero = unproduced_components(stages, components, counts.current_components);
  // The shape holds a pointer to the local zero set, so the set has to outlive the stage and
  // amplitude builds below.
  const CompiledArenaShape shape{counts.current_components, counts.momentum_components, counts.amplitude_planes, &zero};
  std::vector<CompiledStagePrototype> built;
  built.reserve(stages.size());
  for (const GenericSerializedStageEvaluatorManifest& stage : stages) {
    built.push_back(build_compiled_direct_arena_prototype(stage, false, shape, payloads));
  }
  CompiledStagePrototype amplitude = build_compiled_direct_arena_prototype(amplitude_stage, true, shape, payloads);
  // The assembly derives the component list and widest again from the sources, so it can be called
  // without this function and still be checked.
  return assemble_compiled_direct_arena_prototype(std::move(built), std::move(amplitude), sources, counts);
}

std::unique_ptr<CompiledDirectArenaPrototype> assemble_compiled_direct_arena_prototype(
    std::vector<CompiledStagePrototype> stages, CompiledStagePrototype amplitude,
    std::span<const GenericSourceRecordManifest> sources, const CompiledDirectArenaCounts& counts) {
  std::uint64_t widest = 0;
  std::vector<std::uint64_t> components = checked_source_components(sources, counts, widest);

  auto prototype = std::make_unique<CompiledDirectArenaPrototype>();
  CompiledDirectArenaPrototype& p = *prototype;
  std::vector<std::vector<CompiledArenaLeaf>> stage_leaves;
  stage_leaves.reserve(stages.size());
  // Splits each stage prototype in two: the liveness stays in the prototype for later schedule
  // checks, while the leaves wait in stage_leaves until the buffers they are bound to exist.
  for (CompiledStagePrototype& stage : stages) {
    stage_leaves.push_back(std::move(stage.leaves));
    p.stage_leaves.push_back(std::move(stage.liveness));
  }
  p.amplitude_leaves = std::move(amplitude.liveness);

  // Made once p.stage_leaves is complete. The schedule check, the liveness assignment and the
  // production plan all read these same views.
  const std::vector<CompiledStageLeaves> views = leaf_views(p.stage_leaves);
  // The full schedule runs all leaves of all stages; a stage with 3 leaves gets the chunks 0, 1,
  // 2.
  for (const std::vector<CompiledLeafLiveness>& leaves : p.stage_leaves) p.full_schedule.stages.push_back(all_indices(leaves.size()));
  p.full_schedule.amplitude = all_indices(p.amplitude_leaves.size());
  p.full_schedule_check = check_compiled_schedule(views, p.amplitude_leaves, counts.current_components, components,
                                                  counts.amplitude_planes, p.full_schedule.stages, p.full_schedule.amplitude);
  // Assigns physical planes to canonical current components. Its plane count enters the production
  // plan and sizes the workspace, so it has to run before both.
  p.liveness = assign_compiled_current_liveness(views, p.amplitude_leaves, components, counts.current_components);
  p.profile.schedule = plan_compiled_production_schedule(views, p.amplitude_leaves, p.liveness.physical_plane_count,
                                                         counts.current_components, counts.momentum_components,
                                                         counts.amplitude_planes, counts.single_point,
                                                         counts.reduction_scalars);
  // The plan decides how many points fit in one tile. The capacity is fixed from here on, and a
  // fill with more points is refused.
  const std::uint64_t capacity = p.profile.schedule.effective_tile_capacity;
  if (capacity > kSourcesU32Max) fail(ErrorKind::Integrity, "compiled Direct-Arena tile capacity exceeds u32");
  if (counts.amplitude_planes > kSourcesU32Max) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena amplitude plane count exceeds u32");
  }
  p.arena = DirectArenaWorkspace::create(p.liveness.physical_plane_count, static_cast<std::uint32_t>(counts.amplitude_planes),
                                             static_cast<std::uint32_t>(capacity));
  // Activated at full capacity so that the pitch and the view used for binding describe the
  // largest tile; each fill activates its own point count later.
  p.arena.activate(static_cast<std::uint32_t>(capacity));
  // The pitch is the distance between the same point in neighbouring planes. With pitch 8, point 5
  // of plane 3 is element 3 * 8 + 5 = 29.
  const std::uint32_t pitch = p.arena.point_pitch();
  std::uint64_t momentum_length = 0;
  // One plane of pitch values per momentum component; the product is checked so that a wrapped
  // length cannot yield too small a buffer.
  if (!checked_mul(pitch, counts.momentum_components, momentum_length)) {
    fail(ErrorKind::Integrity, "compiled momentum arena length overflows");
  }
  p.momenta = allocate_direct_arena_buffer(momentum_length, "compiled prototype momenta");
  p.parameter_real = allocate_direct_arena_buffer(counts.model_parameters, "compiled prototype parameter real");
  p.parameter_imag = allocate_direct_arena_buffer(counts.model_parameters, "compiled prototype parameter imaginary");
  p.shared_zero_plane = allocate_direct_arena_buffer(pitch, "compiled prototype shared zero plane");

  // The context points straight into the prototype's own buffers, so all of them are allocated
  // before the first kernel is bound.
  CompiledBindingContext context;
  context.workspace = p.arena.view();
  // Twelve momentum components make 3 forms of 4 components each.
  if (counts.momentum_components / 4 > kSourcesU32Max) fail(ErrorKind::Integrity, "compiled momentum form count exceeds u32");
  context.momenta = DirectMomentumView{p.momenta.data(), p.momenta.length(),
                                       static_cast<std::uint32_t>(counts.momentum_components / 4), 4, pitch};
  if (counts.model_parameters > kSourcesU32Max) fail(ErrorKind::Integrity, "compiled model parameter count exceeds u32");
  context.parameters = DirectSplitPlanes{p.parameter_real.data(), p.parameter_imag.data(),
                                         static_cast<std::uint32_t>(counts.model_parameters)};
  context.shared_zero_plane = p.shared_zero_plane.as_slice();
  context.physical_planes = p.liveness.physical_planes;
  // Leaves are bound in stage order, so p.kernels.stages[s] lines up with stage s of the
  // schedules.
  for (std::vector<CompiledArenaLeaf>& leaves : stage_leaves) {
    p.kernels.stages.push_back(bind_compiled_kernel_entry(context, std::move(leaves)));
  }
  p.kernels.amplitude = bind_compiled_kernel_entry(context, std::move(amplitude.leaves));

  // The totals start from the arena's own requests; the buffers, the source scratch and the bound
  // kernels are then added to them.
  p.allocation_request_count = p.arena.allocation_request_count();
  p.requested_byte_count = p.arena.requested_byte_count();
  for (const DirectArenaBuffer* buffer : {&p.momenta, &p.parameter_real, &p.parameter_imag, &p.shared_zero_plane}) {
    add_direct_arena_request(*buffer, p.allocation_request_count, p.requested_byte_count);
  }
  std::uint64_t scratch_bytes = 0;
  // A complex double takes 16 bytes, so a widest source of 3 components counts as 48. If the
  // product overflows, the figure is set to the maximum instead of a wrapped small number.
  if (!checked_mul(widest, 16, scratch_bytes)) scratch_bytes = std::numeric_limits<std::uint64_t>::max();
  add_direct_arena_requests(1, scratch_bytes, p.allocation_request_count, p.requested_byte_count);
  for (const std::vector<BoundCompiledKernel>& kernels : p.kernels.stages) {
    for (const BoundCompiledKernel& kernel : kernels) add_bound_kernel_requests(kernel, p.allocation_request_count, p.requested_byte_count);
  }
  for (const BoundCompiledKernel& kernel : p.kernels.amplitude) {
    add_bound_kernel_requests(kernel, p.allocation_request_count, p.requested_byte_count);
  }
  // Moved only now, because the schedule check and the liveness assignment above read the list.
  p.source_components = std::move(components);
  // Sized for the widest source, so the fill can reuse it for each source without allocating.
  p.source_scratch.assign(widest, std::complex<double>());
  p.default_states.reserve(sources.size());
  // Kept in source order, because the fill picks a default state by source position.
  for (const GenericSourceRecordManifest& source : sources) p.default_states.push_back(generic_source_default_state(source));
  p.current_component_count = counts.current_components;
  p.momentum_component_count = counts.momentum_components;
  p.model_parameter_count = counts.model_parameters;
  p.amplitude_plane_count = counts.amplitude_planes;
  return prototype;
}

// ---------------------------------------------------------------------------------------------
// The input fill.

void fill_compiled_direct_arena_inputs(CompiledDirectArenaPrototype& p, const ValidatedMomentumView& momenta,
                                       const CompiledTileInputs& inputs) {
  // All count checks come before the arena is activated, so an input with wrong counts leaves the
  // point count and the planes as they were.
  const std::uint64_t n = momenta.point_count();
  const std::uint32_t capacity = p.arena.tile_capacity();
  if (n == 0 || n > capacity) {
    fail(ErrorKind::InvalidArgument, "compiled Direct-Arena input tile has {} points, expected 1..={}", n, capacity);
  }
  if (momenta.leg_count() != inputs.expected_leg_count) {
    fail(ErrorKind::InvalidArgument, "compiled Direct-Arena input has {} external legs, expected {}", momenta.leg_count(),
         inputs.expected_leg_count);
  }
  const std::size_t source_count = inputs.sources.size();
  // A separate flag and not a test for an empty list: an explicit but empty list is still held
  // against the source count instead of falling back to the defaults.
  if (inputs.explicit_states) {
    if (inputs.states.size() != source_count) {
      fail(ErrorKind::InvalidArgument, "compiled Direct-Arena source-state count {} does not match source count {}",
           inputs.states.size(), source_count);
    }
  } else if (p.default_states.size() != source_count) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena default source-state count {} does not match source count {}",
         p.default_states.size(), source_count);
  }
  if (inputs.model_scalars.size() != p.model_parameter_count) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena model-scalar count {} does not match {}", inputs.model_scalars.size(),
         p.model_parameter_count);
  }
  // An empty weight list means weight 1 for each source; otherwise there must be one per source.
  TRINDLE_INVARIANT(inputs.weights.empty() || inputs.weights.size() == source_count, "compiled Direct-Arena source weights");
  TRINDLE_INVARIANT(inputs.particle_masses != nullptr, "compiled Direct-Arena particle masses");
  const auto points = static_cast<std::uint32_t>(n);
  // Comes before the pitch and the planes are read, so that they belong to this tile.
  p.arena.activate(points);
  const std::uint64_t pitch = p.arena.point_pitch();
  const DirectArenaWorkspace::Planes planes = p.arena.planes_mut();
  const std::span<const std::uint32_t> physical = p.liveness.physical_planes;
  // Each source's own checks first, source by source; then the wavefunctions point by point (a
  // point's legs are read once for all sources).
  std::uint64_t source_component_total = 0;
  for (std::size_t s = 0; s < source_count; ++s) {
    const GenericSourceRecordManifest& source = inputs.sources[s];
    const std::uint64_t first = source.current_component_start, end = source.current_component_stop;
    if (end < first) fail(ErrorKind::Integrity, "compiled Direct-Arena source component range underflows");
    const std::uint64_t width = end - first;
    // The width must fit the scratch, which was sized from the sources given at assembly; a wider
    // source here would run past its end.
    if (width == 0 || end > p.current_component_count || width > p.source_scratch.size()) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena source {} has an invalid component range", source.source_id);
    }
    // Every component has a plane within the workspace, which was sized by the assignment.
    for (std::uint64_t c = first; c < end; ++c) {
      // The size test guards the lookup. A component marked kNoPhysicalCurrent has no plane to
      // write to.
      if (c >= physical.size() || physical[c] == kNoPhysicalCurrent) {
        fail(ErrorKind::Integrity, "compiled Direct-Arena canonical current component {} has no physical liveness assignment", c);
      }
      // Checks the whole plane and not just the active points: plane 3 with pitch 8 needs at least
      // 32 values.
      TRINDLE_INVARIANT(std::uint64_t{physical[c]} * pitch + pitch <= planes.current_real.size(),
                        "compiled Direct-Arena source element");
    }
    // Collected for the traffic count at the end and not used for the fill itself.
    source_component_total += width;
  }
  double* const real = planes.current_real.data();
  double* const imag = planes.current_imag.data();
  for (std::uint32_t point = 0; point < points; ++point) {
    const PointMomenta legs(momenta, point);
    for (std::size_t s = 0; s < source_count; ++s) {
      const GenericSourceRecordManifest& source = inputs.sources[s];
      const std::uint64_t first = source.current_component_start, width = source.current_component_stop - first;
      // Covers just the front of the shared scratch. Both branches below set the whole span, so
      // nothing is carried over from the previous source.
      const std::span<std::complex<double>> scratch(p.source_scratch.data(), width);
      const std::complex<double> weight = inputs.weights.empty() ? std::complex<double>(1.0, 0.0) : inputs.weights[s];
      // A zero weight skips the wavefunction but still writes zeros; otherwise the planes would
      // keep values from earlier use.
      if (weight == std::complex<double>(0.0, 0.0)) {
        std::fill(scratch.begin(), scratch.end(), std::complex<double>());
      } else {
        const CrossedSpinState& state = inputs.explicit_states ? inputs.states[s] : p.default_states[s];
        fill_generic_source_wavefunctions(source, state.helicity, state.chirality, inputs.expected_leg_count,
                                          *inputs.particle_masses, legs, scratch);
        // Weight 1 needs no multiplication, which covers the case without a weight list.
        if (weight != std::complex<double>(1.0, 0.0)) {
          for (std::complex<double>& value : scratch) value *= weight;
        }
      }
      for (std::uint64_t k = 0; k < width; ++k) {
        // The plane is looked up for each component, since neighbouring canonical components need
        // not lie in neighbouring physical planes.
        const std::uint64_t element = std::uint64_t{physical[first + k]} * pitch + point;
        real[element] = scratch[k].real();
        imag[element] = scratch[k].imag();
      }
    }
  }
  const std::span<double> momentum_plane = p.momenta.as_mut_slice();
  // The slots' own checks first, slot by slot, then the sums point by point (a point's legs are
  // read once for all slots). Only the per-point form can lack a leg at one point.
  const std::uint64_t legs_in_view = momenta.leg_count();
  for (const GenericMomentumSlotManifest& slot : inputs.momentum_slots) {
    // The reversed case is tested first, so the unsigned difference is meaningful when it is
    // compared with 4.
    if (slot.component_stop < slot.component_start || slot.component_stop - slot.component_start != 4 ||
        slot.component_stop > p.momentum_component_count) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena momentum slot {} has an invalid component range", slot.momentum_slot_id);
    }
    TRINDLE_INVARIANT(slot.component_stop * pitch <= momentum_plane.size(), "compiled Direct-Arena momentum element");
    for (const std::uint64_t label : slot.external_labels) {
      // Labels count from 1 and legs from 0, so label 1 is leg 0. Label 0 must be refused, or the
      // subtraction below would wrap.
      if (label == 0) fail(ErrorKind::Integrity, "compiled Direct-Arena momentum labels are one-based");
      if (label > legs_in_view) {
        fail(ErrorKind::Integrity, "compiled Direct-Arena momentum slot {} references absent external leg {}",
             slot.momentum_slot_id, label);
      }
      // Makes the unchecked read of side_flags[leg] in the point loop valid, as leg is label - 1.
      if (label > inputs.side_flags.size()) fail(ErrorKind::Integrity, "compiled Direct-Arena external-side metadata is incomplete");
    }
  }
  for (std::uint32_t point = 0; point < points; ++point) {
    const PointMomenta legs(momenta, point);
    for (const GenericMomentumSlotManifest& slot : inputs.momentum_slots) {
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      for (const std::uint64_t label : slot.external_labels) {
        const std::uint64_t leg = label - 1;
        // The leg count was checked for the view as a whole; this asks the same for the single
        // point.
        if (!legs.holds(leg)) {
          fail(ErrorKind::Integrity, "compiled Direct-Arena momentum slot {} references absent external leg {}",
               slot.momentum_slot_id, label);
        }
        const FourMomentum value = legs[leg];
        // A nonzero flag subtracts the leg. With labels 1 and 3, a set flag for leg 0 and a clear
        // one for leg 2, the sum is leg 2 minus leg 0. A slot without labels gets zeros.
        if (inputs.side_flags[leg] != 0) {
          for (int mu = 0; mu < 4; ++mu) sum[mu] -= value[mu];
        } else {
          for (int mu = 0; mu < 4; ++mu) sum[mu] += value[mu];
        }
      }
      // The four components lie one pitch apart. For component_start 4, pitch 8 and point 2 they
      // go to elements 34, 42, 50 and 58.
      double* const out = momentum_plane.data() + slot.component_start * pitch + point;
      for (std::uint64_t mu = 0; mu < 4; ++mu) out[mu * pitch] = sum[mu];
    }
  }
  const std::span<double> parameter_real = p.parameter_real.as_mut_slice();
  const std::span<double> parameter_imag = p.parameter_imag.as_mut_slice();
  // Parameters have one entry each and not one per point. The scalars given are real, so the
  // imaginary part is written as 0.
  for (std::size_t i = 0; i < inputs.model_scalars.size(); ++i) {
    parameter_real[i] = inputs.model_scalars[i];
    parameter_imag[i] = 0.0;
  }
  // Returns the maximum on overflow, so an enormous count stays at the top instead of wrapping to
  // a small one.
  const auto product = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return checked_mul(a, b, out) ? out : std::numeric_limits<std::uint64_t>::max();
  };
  // Counts 16 bytes per complex component: 10 points with 6 source components add 960. Momenta are
  // real and count 8 bytes, over the full component count and not just the slots given; parameters
  // count 16 for their two parts.
  add_saturating(p.profile.source_fill_bytes, product(product(n, source_component_total), 16));
  add_saturating(p.profile.momentum_fill_bytes, product(product(n, p.momentum_component_count), 8));
  add_saturating(p.profile.model_scalar_fill_bytes, product(inputs.model_scalars.size(), 16));
}

// ---------------------------------------------------------------------------------------------
// The engine interface.

void CompiledDirectArenaPrototype::fill_compiled_direct_arena_inputs(const ValidatedMomentumView& tile,
                                                                     const CompiledDirectArenaInputs& inputs) {
  CompiledTileInputs tile_inputs;
  tile_inputs.sources = inputs.sources;
  // A null pointer selects the default states; a pointer to a list, even an empty one, counts as
  // explicit.
  if (inputs.source_states != nullptr) {
    tile_inputs.states = *inputs.source_states;
    tile_inputs.explicit_states = true;
  }
  tile_inputs.expected_leg_count = inputs.external_leg_count;
  tile_inputs.particle_masses = inputs.particle_masses;
  tile_inputs.momentum_slots = inputs.momentum_slots;
  tile_inputs.side_flags = inputs.momentum_sign_flags;
  tile_inputs.model_scalars = inputs.model_scalars;
  // Weights are taken over only together with explicit states. With the default states the list
  // stays empty, and each source gets weight 1.
  if (inputs.source_states != nullptr) tile_inputs.weights = inputs.source_weights;
  // The namespace is spelled out because the member of the same name hides the free function.
  trindle::fill_compiled_direct_arena_inputs(*this, tile, tile_inputs);
}

void CompiledDirectArenaPrototype::check_no_forbidden_direct_traffic(std::uint32_t active_point_count) {
  trindle::check_no_forbidden_direct_traffic(kernels, full_schedule, active_point_count, profile);
}

void CompiledDirectArenaPrototype::execute_compiled_direct_arena_sector(const std::set<std::int64_t>* sectors,
                                                                        std::uint64_t point_count) {
  // The sector schedules come from install_compiled_sector_schedules after the load; the full
  // schedule is passed along with them.
  trindle::execute_compiled_direct_arena_sector(kernels, full_schedule, arena, profile, sector_schedules, sectors,
                                                point_count);
}

void CompiledDirectArenaPrototype::bind_cold_helicity_schedule(std::uint64_t selector_domain,
                                                               std::span<const std::vector<std::uint64_t>> stage_chunks,
                                                               std::span<const std::uint64_t> amplitude_chunks) {
  // The first binding of a domain stays: a later call returns here without looking at its chunks.
  if (helicity_schedules.contains(selector_domain)) return;
  CompiledRunSchedule run;
  run.stages.assign(stage_chunks.begin(), stage_chunks.end());
  run.amplitude.assign(amplitude_chunks.begin(), amplitude_chunks.end());
  // Runs before the schedule is stored. The result is not kept; the call is made for its checks.
  check_compiled_source_ownership(*this, run);
  helicity_schedules.emplace(selector_domain, std::move(run));
}

void CompiledDirectArenaPrototype::run_cold_helicity_schedule(std::uint64_t selector_domain, std::uint64_t point_count) {
  // Works on the map that bind_cold_helicity_schedule fills, so a domain is meant to be bound
  // before it is run.
  run_selector_domain_schedule(*this, helicity_schedules, selector_domain, false, point_count);
}

DirectArenaWorkspaceState CompiledDirectArenaPrototype::workspace() const {
  // Exposes the amplitude planes but not the current planes, together with the pitch and point
  // counts that describe them.
  const DirectArenaWorkspace::ConstPlanes planes = arena.planes();
  return {planes.amplitude_real, planes.amplitude_imag, arena.point_pitch(), arena.active_point_count(),
          arena.tile_capacity()};
}

DirectArenaEngineFigures CompiledDirectArenaPrototype::figures() const {
  // Filled by position, so the order must follow the fields of DirectArenaEngineFigures.
  return {profile.schedule.effective_tile_capacity, profile.schedule.physical_scalar_values_per_point,
          profile.schedule.hot_scalar_values_per_point, profile.schedule.source_scalar_values_per_point,
          profile.schedule.reduction_scalar_values_per_point};
}

// ---------------------------------------------------------------------------------------------
// Ownership checks.

CompiledScheduleCheck check_compiled_direct_source_ownership(const CompiledDirectArenaPrototype& prototype,
                                                             const CompiledRunSchedule& schedule) {
  // Applies the check that the full schedule went through at assembly, with the counts and source
  // components recorded then, to a schedule that may name fewer leaves.
  const std::vector<CompiledStageLeaves> views = leaf_views(prototype.stage_leaves);
  return check_compiled_schedule(views, prototype.amplitude_leaves, prototype.current_component_count,
                                 prototype.source_components, prototype.amplitude_plane_count, schedule.stages,
                                 schedule.amplitude);
}

CompiledScheduleCheck check_compiled_source_ownership(const CompiledDirectArenaPrototype& prototype,
                                                      const CompiledRunSchedule& schedule) {
  return check_compiled_direct_source_ownership(prototype, schedule);
}


// ---------------------------------------------------------------------------------------------
// The services of the compiled runtime load.

namespace {

// Being noreturn, it lets the overrides below end without a return value even though they promise
// one.
[[noreturn]] void fail_not_direct_arena_service(std::string_view service) {
  fail(ErrorKind::Internal, "{} is not a compiled Direct-Arena service", service);
}

}  // namespace

std::unique_ptr<CompiledAmplitudeEvaluators> CompiledDirectArenaServices::build_amplitude_evaluators(
    const GenericAmplitudeStageManifest&, const GenericStageEvaluatorArtifactsManifest&,
    std::shared_ptr<const RecurrenceColorContraction>) {
  // This class serves the arena sources and their ownership checks; the amplitude services it must
  // also declare end in an internal error when called on it.
  fail_not_direct_arena_service("build_amplitude_evaluators");
}

std::unique_ptr<CompiledEvaluatorLeaf> CompiledDirectArenaServices::load_canonical_evaluator_leaf(const EvaluatorManifest&,
                                                                                                 const EvaluatorPayloadRoot&) {
  fail_not_direct_arena_service("load_canonical_evaluator_leaf");
}

std::shared_ptr<const SymmetricGroupRuntimeReducer> CompiledDirectArenaServices::symmetric_group_runtime_reducer(
    const CompiledAmplitudeEvaluators&, std::uint64_t, std::uint64_t, std::uint64_t) {
  fail_not_direct_arena_service("symmetric_group_runtime_reducer");
}

void CompiledDirectArenaServices::prepare_symmetric_group_workspace(CompiledAmplitudeEvaluators&,
                                                                    const CompiledDirectArenaSources&) {
  fail_not_direct_arena_service("prepare_symmetric_group_workspace");
}

std::unique_ptr<CompiledDirectArenaSources> CompiledDirectArenaServices::build_compiled_direct_arena_sources(
    const CompiledDirectArenaSourceInputs& inputs) {
  // Translates the load's inputs into the counts used by the build; the amplitude output length
  // becomes the number of amplitude planes.
  CompiledDirectArenaCounts counts;
  counts.current_components = inputs.value_component_count;
  counts.momentum_components = inputs.momentum_parameter_count;
  counts.model_parameters = inputs.model_parameter_count;
  counts.amplitude_planes = inputs.amplitude_output_length;
  // Without the symmetric-group reducer the amplitudes are reduced one point at a time; with it the
  // tile also holds the reducer's scalars.
  counts.single_point = inputs.reducer == nullptr;
  counts.reduction_scalars = inputs.reducer == nullptr ? 0 : inputs.reducer->reduction_scalar_values_per_point();
  return trindle::build_compiled_direct_arena_sources(inputs.stages, inputs.artifacts.amplitude_stage, inputs.payload_root,
                                                      inputs.sources, counts);
}

std::unique_ptr<CompiledSourceOwnership> CompiledDirectArenaServices::check_compiled_direct_source_ownership(
    const CompiledDirectArenaSources& sources, const ColorSelectorSchedule& schedule) {
  // The load passes sources by their base type. The check needs the leaf liveness and counts of
  // the prototype, so another type trips the invariant.
  const auto* prototype = dynamic_cast<const CompiledDirectArenaPrototype*>(&sources);
  TRINDLE_INVARIANT(prototype != nullptr, "compiled Direct-Arena sources");
  // The chunks of a stage are its leaves in output order.
  CompiledRunSchedule run;
  run.stages.assign(schedule.stage_chunks.begin(), schedule.stage_chunks.end());
  run.amplitude.assign(schedule.amplitude_chunks.begin(), schedule.amplitude_chunks.end());
  CompiledScheduleCheck check = trindle::check_compiled_direct_source_ownership(*prototype, run);
  // The schedule is moved only after the check has read it. It travels with the amplitude planes
  // it leaves unwritten, and install_compiled_sector_schedules later copies both into the
  // prototype.
  return std::make_unique<CompiledSectorOwnership>(
      CompiledSectorSchedule{std::move(run), std::move(check.unwritten_amplitude_planes)});
}

}  // namespace trindle
