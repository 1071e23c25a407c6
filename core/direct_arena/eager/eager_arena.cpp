/*
 * Turns a validated eager plan and its prepared kernels into one executable arena whose accounted
 * bytes stay within a budget. Semantic quantities get slot numbers, a walk over the plan's rows
 * records when each slot is live, and the resulting intervals are packed into shared physical
 * components. Callables, the zero plane and the schedule are then built on that layout, in that
 * order, because the schedule reads all of them. Fixed costs come off the budget first, the
 * remainder decides the tile, and the real buffers are measured again at the end.
 */
#include "direct_arena/eager/eager_arena.hpp"

#include <algorithm>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "evaluator/ostrel_eager_direct.hpp"

namespace trindle {
namespace {

// Counts below this bound can be multiplied by 16 without leaving 64 bits, since 16 * 2^60 is
// exactly 2^64. kTwoTo61 does the same for a factor of 8.
constexpr std::uint64_t kTwoTo60 = std::uint64_t{1} << 60;
constexpr std::uint64_t kTwoTo61 = std::uint64_t{1} << 61;

// a + b in 32 bits, or `message` (InvalidArgument).
std::uint32_t add_bound(std::uint32_t a, std::uint64_t b, const char* message) {
  std::uint32_t sum = 0;
  // The range of b is tested before the cast: a count of 2^32 would otherwise narrow to 0 and pass
  // the addition unnoticed.
  if (b > UINT32_MAX || __builtin_add_overflow(a, static_cast<std::uint32_t>(b), &sum)) {
    fail(ErrorKind::InvalidArgument, "{}", message);
  }
  return sum;
}

// The caller picks the error kind, so the same arithmetic can report a bad request
// (InvalidArgument) or an inconsistency in internal sizes (Internal).
std::uint64_t add_or(std::uint64_t a, std::uint64_t b, ErrorKind kind, const char* message) {
  std::uint64_t sum = 0;
  if (!checked_add(a, b, sum)) fail(kind, "{}", message);
  return sum;
}

std::uint64_t mul_or(std::uint64_t a, std::uint64_t b, ErrorKind kind, const char* message) {
  std::uint64_t product = 0;
  if (!checked_mul(a, b, product)) fail(kind, "{}", message);
  return product;
}

// The liveness walk: every slot's width and its definition and last-use events, with the plan's
// rows numbered as events from 1 in execution order.
class EagerLiveness {
 public:
  // Each slot starts with width 1. Couplings and parameters keep that default, while values,
  // currents and momenta get theirs through set_width. The plan and the bounds are held by
  // reference and must outlive this object.
  EagerLiveness(const EagerDirectPlan& plan, const EagerDirectSlotBounds& bounds)
      : plan_(plan), bounds_(bounds), widths_(bounds.end, 1) {
    // Both event arrays are indexed by the global slot number, so they need one entry for each
    // slot up to bounds.end. An entry stays empty until something defines or uses the slot.
    events_.definition.resize(bounds.end);
    events_.last_use.resize(bounds.end);
  }

  void set_width(EagerSlotRange range, std::uint32_t id, std::uint32_t width) {
    widths_[eager_direct_slot(bounds_, range, id)] = width;
  }
  // Event 0 lies before the first row, which is event 1, so a slot defined here already holds its
  // contents when execution starts.
  void define_initial(EagerSlotRange range, std::uint32_t id) {
    record_eager_semantic_definition(events_, eager_direct_slot(bounds_, range, id), 0);
  }

  // Events 1, 2, ...: the rows of every stage, then the closures and the direct closures.
  std::uint64_t walk() {
    // The order of these loops fixes the event numbers. If it differed from execution order, two
    // slots could look disjoint in time, share a component and overwrite each other.
    for (const EagerDirectStage& stage : plan_.stages) walk_stage(stage);
    for (const EagerDirectKernelClosure& closure : plan_.kernel_closures) {
      use(EagerSlotRange::Value, closure.left_value_slot_id);
      use(EagerSlotRange::Value, closure.right_value_slot_id);
      // A closure may have no coupling. The missing id must be filtered out here, because
      // use_coupling would turn it into a slot number.
      if (closure.coupling_id != kEagerMissingId) use_coupling(closure.coupling_id);
      use_parameters(closure.kernel_id);
      advance();
    }
    for (const EagerDirectCoefficientClosure& closure : plan_.coefficient_closures) {
      use(EagerSlotRange::Value, closure.left_value_slot_id);
      use(EagerSlotRange::Value, closure.right_value_slot_id);
      advance();
    }
    // The counter already points past the last row: after three rows event_ is 4 and the last
    // event is 3. A plan without rows gives 0, the event of the initial state.
    const std::uint64_t last_event = event_ - 1;
    // Momenta, coupling parts and parameters stay live for the whole plan.
    for (std::uint32_t slot = bounds_.momenta; slot < bounds_.end; ++slot) {
      // This replaces whatever last use the walk recorded. The zero plane is taken from a momentum
      // or coupling slot, so ending such a slot's life early would let another slot be packed over
      // it. Slots without a definition are left alone.
      if (events_.definition[slot]) events_.last_use[slot] = last_event;
    }
    return last_event;
  }

  std::span<const std::uint32_t> widths() const noexcept { return widths_; }
  const EagerSlotEvents& events() const noexcept { return events_; }

 private:
  // Numbers the rows of one stage: invocations first, then copies, then finalizations, one event
  // per row. Invocations write currents, and the later two kinds read currents and define value
  // slots.
  void walk_stage(const EagerDirectStage& stage) {
    const EagerStageCurrentIndex currents(stage);
    // A finalized current that no attachment writes is zeroed when the stage starts: it is
    // defined at the stage's first row.
    for (const ComponentRange& range : stage.unattached_currents) {
      const std::uint32_t current = eager_stage_current_slot(currents, range);
      // The counter is not advanced here, because the zeroing is not a row of its own and shares
      // the number of the row that follows.
      record_eager_semantic_definition(events_, eager_direct_slot(bounds_, EagerSlotRange::Current, current), event_);
    }
    // An empty optional differs from any kernel id, so the first invocation performs a lookup even
    // when its id is 0.
    std::optional<std::uint32_t> cached_kernel_id;
    const EagerPreparedKernel* cached_kernel = nullptr;
    for (const EagerDirectInvocation& invocation : stage.invocations) {
      use(EagerSlotRange::Value, invocation.left_value_slot_id);
      use(EagerSlotRange::Value, invocation.right_value_slot_id);
      use(EagerSlotRange::Momentum, invocation.left_momentum_slot_id);
      use(EagerSlotRange::Momentum, invocation.right_momentum_slot_id);
      if (invocation.coupling_id != kEagerMissingId) use_coupling(invocation.coupling_id);
      // Invocations come sorted by kernel: look each kernel up once per run.
      if (cached_kernel_id != invocation.kernel_id) {
        cached_kernel_id = invocation.kernel_id;
        // The pointer is null when the plan has no kernel with this id, and it is handed on in
        // that state.
        cached_kernel = kernel(invocation.kernel_id);
      }
      record_eager_parameter_uses(cached_kernel, bounds_.parameters, bounds_.end, events_, event_);
      // Attachments are a half-open index range into the stage's list. It is checked before the
      // loop indexes that list; an empty range is valid and writes no current.
      TRINDLE_INVARIANT(invocation.attachment_start <= invocation.attachment_end &&
                            invocation.attachment_end <= stage.attachments.size(),
                        "eager invocation attachments within the stage");
      for (std::uint64_t a = invocation.attachment_start; a < invocation.attachment_end; ++a) {
        const std::uint32_t slot = eager_direct_slot(bounds_, EagerSlotRange::Current, stage.attachments[a].current_id);
        // Several invocations can write the same current. The first one defines it and later ones
        // only extend its life: writes at events 4 and 6 leave definition 4 and last use 6. A
        // current zeroed at the stage start keeps that earlier definition.
        if (!events_.definition[slot]) events_.definition[slot] = event_;
        events_.last_use[slot] = event_;
      }
      advance();
    }
    for (const EagerDirectCopy& copy : stage.copies) {
      const std::uint32_t current = eager_stage_current_slot(currents, copy.current);
      // Copies describe their target as a component range, not as a slot id, so the value slot is
      // found by looking the range up in the value layout.
      const std::uint32_t value =
          find_semantic_component_range(plan_.value_layout.ranges, copy.value, "eager direct finalization copy");
      // The current is read and the value defined at the same event, so both slots are recorded as
      // live during the copy.
      use(EagerSlotRange::Current, current);
      record_eager_semantic_definition(events_, eager_direct_slot(bounds_, EagerSlotRange::Value, value), event_);
      advance();
    }
    // Unlike a copy, a propagated finalization runs a kernel, so it also reads a momentum and the
    // kernel's model parameters.
    for (const EagerDirectFinalization& finalization : stage.finalizations) {
      use(EagerSlotRange::Current, finalization.current_id);
      use(EagerSlotRange::Momentum, finalization.momentum_slot_id);
      const std::uint32_t value = find_semantic_component_range(
          plan_.value_layout.ranges, finalization.propagated_value, "eager direct propagated finalization");
      record_eager_semantic_definition(events_, eager_direct_slot(bounds_, EagerSlotRange::Value, value), event_);
      use_parameters(finalization.kernel_id);
      advance();
    }
  }

  // The result points into the plan's kernel map and is null for an unknown id.
  const EagerPreparedKernel* kernel(std::uint32_t id) const {
    const auto it = plan_.kernels.find(id);
    return it == plan_.kernels.end() ? nullptr : &it->second;
  }
  void use(EagerSlotRange range, std::uint32_t id) {
    record_eager_semantic_use(events_, eager_direct_slot(bounds_, range, id), event_);
  }
  // A coupling occupies two slots with the same index, one in the real range and one in the
  // imaginary range, and both must stay live together.
  void use_coupling(std::uint32_t coupling) {
    use(EagerSlotRange::CouplingReal, coupling);
    use(EagerSlotRange::CouplingImag, coupling);
  }
  void use_parameters(std::uint32_t kernel_id) {
    record_eager_parameter_uses(kernel(kernel_id), bounds_.parameters, bounds_.end, events_, event_);
  }
  void advance() {
    // Checked before the increment, because wrapping would yield 0, the event reserved for the
    // initial state.
    if (event_ == UINT64_MAX) fail(ErrorKind::InvalidArgument, "eager direct event index overflows");
    ++event_;
  }

  const EagerDirectPlan& plan_;
  const EagerDirectSlotBounds& bounds_;
  std::vector<std::uint32_t> widths_;
  EagerSlotEvents events_;
  std::uint64_t event_ = 1;
};

}  // namespace

// Lays the ranges end to end, each starting where the previous one stops. With 3 values, 2
// currents, 1 momentum, 2 couplings and 4 parameters, currents start at 3, momenta at 5, real
// couplings at 6, imaginary ones at 8, parameters at 10, and end is 14. Couplings are added twice
// because each has two parts.
EagerDirectSlotBounds eager_direct_slot_bounds(const EagerDirectPlan& plan) {
  const std::uint32_t values = eager_count_u32("value slots", plan.value_layout.ranges.size());
  const std::uint32_t currents = eager_count_u32("currents", plan.current_layout.ranges.size());
  const std::uint32_t momenta = eager_count_u32("momentum slots", plan.momentum_layout.ranges.size());
  const std::uint32_t couplings = eager_count_u32("couplings", plan.couplings.size());
  EagerDirectSlotBounds bounds;
  bounds.values = 0;
  bounds.currents = values;
  bounds.momenta = add_bound(bounds.currents, currents, "eager direct semantic current range overflows");
  bounds.coupling_real = add_bound(bounds.momenta, momenta, "eager direct semantic momentum range overflows");
  bounds.coupling_imag = add_bound(bounds.coupling_real, couplings, "eager direct semantic coupling range overflows");
  bounds.parameters = add_bound(bounds.coupling_imag, couplings, "eager direct semantic coupling range overflows");
  bounds.end = add_bound(bounds.parameters, plan.model_parameter_count, "eager direct semantic parameter range overflows");
  return bounds;
}

std::optional<std::uint32_t> eager_direct_zero_plane(const EagerPlanV3& plan, const EagerDirectSlotBounds& bounds,
                                              const DirectArenaValueLayout& layout) {
  std::optional<std::uint32_t> slot;
  for (const EagerMomentumSlotRow& row : plan.momenta) {
    // Rows without components are skipped, since they have no component 0 to lend to the zero
    // plane.
    if (row.component_count != 0) {
      slot = eager_direct_slot(bounds, EagerSlotRange::Momentum, row.slot_id);
      break;
    }
  }
  if (!slot && bounds.coupling_imag > bounds.coupling_real) {
    TRINDLE_INVARIANT(!plan.couplings.empty(), "eager coupling rows behind the coupling slots");
    slot = eager_direct_slot(bounds, EagerSlotRange::CouplingReal, plan.couplings.front().coupling_id);
  }
  if (!slot) return std::nullopt;
  // The slot number is translated into a physical component through the packed assignments, so the
  // layout must be complete before this function is called.
  const std::uint32_t component = eager_semantic_component(layout.assignments, *slot, 0);
  // The largest accepted component, 0x7fffffff, gives 0xffffffff, the last id that fits 32 bits.
  if (component >= 0x80000000u) fail(ErrorKind::InvalidArgument, "eager direct shared-zero plane id overflows");
  // Component c owns catalog entries 2c and 2c + 1, the second being its imaginary row. Component
  // 5 therefore gives plane 11.
  return 2 * component + 1;
}

namespace {

std::vector<ComponentRange> copy_slot_table(std::span<const ComponentRange> ranges, std::uint32_t count,
                                            const char* what) {
  // Must come before the iterator arithmetic below. The message names the first slot that does not
  // exist: with 3 ranges and a count of 5 that is slot 3.
  if (count > ranges.size()) {
    fail(ErrorKind::Artifact, "eager direct {} references unknown slot {}", what, ranges.size());
  }
  return {ranges.begin(), ranges.begin() + count};
}

}  // namespace

// The steps depend on each other: bounds before liveness, packing before the zero plane, callables
// before the schedule, the schedule before the tile, and reserved calls before the final byte
// count. A failure at any step leaves by way of fail, so no partial arena is returned.
EagerDirectInvocationArena eager_direct_invocation_arena_build(const EagerPlanV3& plan3,
                                                               std::span<const EagerPreparedKernel> kernel_specs,
                                                               std::span<const PreparedEagerDirectKernelEntry> kernels,
                                                               std::uint32_t parameter_count,
                                                               std::uint64_t point_tile_size,
                                                               std::uint64_t byte_budget) {
  if (point_tile_size == 0) {
    fail(ErrorKind::InvalidArgument, "eager direct whole-plan point tile size must be positive");
  }
  EagerDirectInvocationArena arena;
  arena.plan = validate_eager_plan_v3(plan3, kernel_specs, parameter_count);
  const EagerDirectPlan& plan = arena.plan;
  arena.bounds = eager_direct_slot_bounds(plan);
  const EagerDirectSlotBounds& bounds = arena.bounds;
  // adjacent_find looks for the first neighbouring pair that does not strictly ascend, so two
  // ranges with equal offsets also break the invariant.
  TRINDLE_INVARIANT(std::adjacent_find(plan.value_layout.ranges.begin(), plan.value_layout.ranges.end(),
                                       [](const ComponentRange& a, const ComponentRange& b) {
                                         return a.offset >= b.offset;
                                       }) == plan.value_layout.ranges.end(),
                    "eager value ranges ascend");

  // Slot widths and the initial state, then the liveness walk and the packing.
  EagerLiveness liveness(plan, bounds);
  // One flag per value slot. Values are numbered from 0, so bounds.currents equals their count.
  // Flagged slots are outputs of a finalization and must not count as initial state.
  std::vector<char> produced(bounds.currents, 0);
  for (const EagerFinalizationRow& row : plan3.finalizations) {
    for (const std::uint32_t slot : {row.unpropagated_value_slot_id, row.propagated_value_slot_id}) {
      // A finalization row can produce an unpropagated value, a propagated one, or both; the
      // missing id marks the one it does not have.
      if (slot == kEagerMissingId) continue;
      TRINDLE_INVARIANT(slot < produced.size(), "eager finalization value slot in range");
      produced[slot] = 1;
    }
  }
  for (const EagerValueSlotRow& row : plan3.values) {
    liveness.set_width(EagerSlotRange::Value, row.slot_id, row.component_count);
    // Values that no finalization produces are inputs, so they are live from event 0. The others
    // become live only at the row that writes them, which lets their components serve other slots
    // before that.
    if (produced[row.slot_id] == 0) liveness.define_initial(EagerSlotRange::Value, row.slot_id);
  }
  // Currents receive a width but no initial definition: the walk defines them at their first
  // attachment or at the start of their stage.
  for (const EagerCurrentRow& row : plan3.currents) liveness.set_width(EagerSlotRange::Current, row.current_id, row.component_count);
  for (const EagerMomentumSlotRow& row : plan3.momenta) {
    liveness.set_width(EagerSlotRange::Momentum, row.slot_id, row.component_count);
    liveness.define_initial(EagerSlotRange::Momentum, row.slot_id);
  }
  for (std::uint32_t k = 0; k < plan.couplings.size(); ++k) {
    liveness.define_initial(EagerSlotRange::CouplingReal, k);
    liveness.define_initial(EagerSlotRange::CouplingImag, k);
  }
  for (std::uint32_t j = 0; j < plan.model_parameter_count; ++j) liveness.define_initial(EagerSlotRange::Parameter, j);
  const std::uint64_t last_event = liveness.walk();
  {
    // The intervals are needed only for the packing, and the enclosing block releases them right
    // after it.
    const std::vector<DirectArenaValueInterval> spans =
        direct_arena_value_spans(liveness.widths(), liveness.events(), last_event);
    arena.layout = assign_direct_arena_value_intervals(spans);
  }
  const std::uint32_t current_components = arena.layout.physical_component_count;

  // Sizes beyond 32 bits are refused, not clamped, while smaller ones are cut to the maximum tile:
  // 1000 becomes 64.
  if (point_tile_size > UINT32_MAX) fail(ErrorKind::InvalidArgument, "eager direct point tile size exceeds u32");
  const auto tile_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(point_tile_size, kEagerDirectMaxTile));

  // The callables, one per kernel id.
  for (const PreparedEagerDirectKernelEntry& entry : kernels) {
    // Tested before binding, because emplace would silently keep the first entry and hide the
    // repeated id.
    if (arena.callables.contains(entry.kernel_id)) {
      fail(ErrorKind::Integrity, "eager direct prepared catalog repeats kernel {}", entry.kernel_id);
    }
    const auto spec = plan.kernels.find(entry.kernel_id);
    if (spec == plan.kernels.end()) {
      fail(ErrorKind::Integrity, "eager direct prepared catalog references unknown kernel {}", entry.kernel_id);
    }
    arena.callables.emplace(entry.kernel_id, bind_eager_direct_kernel(entry, spec->second));
  }
  bool any_ostrel = false;
  bool any_native = false;
  // Only OstRel callables contribute to these maxima. They size the descriptors and scratch for
  // the budget estimate below, before the real buffers exist.
  std::uint64_t widest_call = 0;     // planes of one OstRel row
  std::uint64_t widest_scratch = 0;  // output planes of one OstRel row
  for (const auto& [id, callable] : arena.callables) {
    if (!callable->is_ostrel()) {
      any_native = true;
      continue;
    }
    any_ostrel = true;
    widest_call = std::max(widest_call, callable->spec.input_planes + callable->spec.output_planes);
    widest_scratch = std::max(widest_scratch, callable->spec.output_planes);
  }
  if (any_ostrel) {
    if (const std::optional<std::uint32_t> zero = eager_direct_zero_plane(plan3, bounds, arena.layout)) {
      arena.zero_plane_enabled = 1;
      arena.zero_plane_id = *zero;
      arena.real_input = any_native ? 0 : 1;
    }
  }

  // schedule_source hands over the plan, bounds, layout, callables and both zero plane fields, so
  // all of them must have their final values by now.
  arena.schedule = build_eager_direct_schedule(arena.schedule_source(), std::nullopt);
  const std::uint64_t factors = arena.schedule.factors.size();
  // A schedule without factors still gets one slot, because the table workspace refuses empty
  // factor arrays.
  const std::uint64_t factor_slots = std::max<std::uint64_t>(factors, 1);

  // What does not scale with the tile.
  const std::uint64_t parameters = plan.model_parameter_count;
  // These three tests keep the multiplications by 16 below from wrapping; the additions are then
  // checked separately by add_or.
  if (parameters >= kTwoTo60) fail(ErrorKind::InvalidArgument, "eager direct broadcast cache size overflows");
  if (widest_call >= kTwoTo60) fail(ErrorKind::Internal, "eager descriptor storage size overflows");
  if (factors >= kTwoTo60) fail(ErrorKind::InvalidArgument, "eager direct factor workspace size overflows");
  constexpr const char* kFixedOverflow = "eager direct fixed workspace size overflows";
  // Sixteen bytes for each descriptor of the widest call, each cached complex parameter and each
  // factor pair. With a widest call of 10 planes, 4 parameters and no factors this is 160 + 64 +
  // 16 = 240 bytes.
  const std::uint64_t fixed =
      add_or(add_or(16 * widest_call, 16 * parameters, ErrorKind::InvalidArgument, kFixedOverflow), 16 * factor_slots,
             ErrorKind::InvalidArgument, kFixedOverflow);
  // Also protects the unsigned subtraction byte_budget - fixed below, which would otherwise wrap
  // to a huge remainder and accept any tile.
  if (byte_budget < fixed) {
    fail(ErrorKind::InvalidArgument,
         "eager Direct-Arena needs at least {} fixed bytes for its descriptors, factors, and persistent parameter "
         "cache, exceeding its {}-byte budget",
         fixed, byte_budget);
  }
  const std::uint32_t amplitudes = eager_count_u32("amplitude planes", plan.amplitude_count);
  const std::uint32_t groups = eager_count_u32("reduction groups", plan.reduction_groups.size());
  const std::uint32_t tile =
      choose_eager_direct_tile(tile_limit, byte_budget - fixed, current_components, amplitudes, groups, widest_scratch);

  arena.value_slots = copy_slot_table(plan.value_layout.ranges, bounds.currents - bounds.values, "value");
  arena.momentum_slots = copy_slot_table(plan.momentum_layout.ranges, bounds.coupling_real - bounds.momenta, "momentum");
  for (std::uint32_t slot = 0; slot < produced.size(); ++slot) {
    if (produced[slot] == 0) arena.initial_value_slots.push_back(slot);
  }

  // The plane catalog: every current component's two rows, then every amplitude component's.
  std::uint32_t plane_components = 0;
  // Keeping the component count below 2^31 ensures that every plane id, two per component, fits in
  // 32 bits.
  if (__builtin_add_overflow(current_components, amplitudes, &plane_components) || plane_components >= 0x80000000u) {
    fail(ErrorKind::InvalidArgument, "eager direct plane catalog overflows");
  }
  std::vector<EagerDirectPlaneRef> catalog;
  // A failed allocation is reported as an ordinary error with its reason. The doubling is done in
  // std::size_t, not in 32 bits.
  const std::string_view reserve_failure = allocation_failure([&] { catalog.reserve(2 * std::size_t{plane_components}); });
  if (!reserve_failure.empty()) fail(ErrorKind::InvalidArgument, "could not reserve eager direct planes: {}", reserve_failure);
  // The order is a contract: entry 2c + 1 must be the imaginary row of component c, as the zero
  // plane id assumes. With 3 current components and 2 amplitudes there are 10 entries, and
  // amplitude 1 starts at entry 2 * (3 + 1) = 8.
  for (std::uint32_t c = 0; c < current_components; ++c) catalog.insert(catalog.end(), {{0, c}, {1, c}});
  for (std::uint32_t a = 0; a < amplitudes; ++a) catalog.insert(catalog.end(), {{2, a}, {3, a}});

  arena.table = build_eager_direct_table_workspace(current_components, amplitudes, tile, std::move(catalog),
                                                   arena.zero_plane_enabled, arena.zero_plane_id, {},
                                                   std::vector<double>(factor_slots, 0.0),
                                                   std::vector<double>(factor_slots, 0.0));
  arena.table.workspace.activate(tile);
  // Has to run before the byte accounting, which reads the capacities of the descriptor and
  // scratch buffers that this call reserves.
  prepare_eager_direct_calls(arena.schedule, arena.table, arena.zero_plane_enabled, arena.zero_plane_id, tile);

  const std::uint32_t pitch = arena.table.workspace.point_pitch();
  constexpr const char* kAccountingOverflow = "eager direct workspace byte accounting overflows";
  // Scratch rows are as long as the workspace pitch, not the tile, so the buffer holds groups *
  // pitch complex values.
  const std::uint64_t group_values = mul_or(groups, pitch, ErrorKind::InvalidArgument, kAccountingOverflow);
  arena.group_scratch.assign(group_values, {0.0, 0.0});
  arena.tile_reduced.assign(pitch, 0.0);
  arena.parameter_cache.assign(parameters, {0.0, 0.0});

  // Capacity is counted, not size, because a vector may hold more memory than was requested and
  // the budget covers what is really held.
  const std::uint64_t descriptors = arena.table.descriptor_buffer.capacity();
  const std::uint64_t scratch = arena.table.scratch_output.capacity();
  if (descriptors >= kTwoTo60) fail(ErrorKind::Internal, "eager descriptor storage size overflows");
  if (scratch >= kTwoTo61) fail(ErrorKind::Internal, "eager scratch storage size overflows");
  const std::uint64_t ostrel_bytes =
      add_or(16 * descriptors, 8 * scratch, ErrorKind::Internal, "eager OstRel workspace size overflows");
  std::uint64_t total = mul_or(16, group_values, ErrorKind::InvalidArgument, kAccountingOverflow);
  // Adds the workspace itself, the reduced buffer, the two factor arrays, the OstRel buffers and
  // the parameter cache to the group scratch already in total.
  for (const std::uint64_t part : {arena.table.workspace.requested_byte_count(), 8 * std::uint64_t{pitch},
                                   16 * factor_slots, ostrel_bytes, 16 * parameters}) {
    total = add_or(total, part, ErrorKind::InvalidArgument, kAccountingOverflow);
  }
  // The tile was chosen from an estimate that counted only the widest call. The measured buffers
  // can be larger, so the budget is enforced once more on the real sizes.
  if (total > byte_budget) {
    fail(ErrorKind::InvalidArgument, "eager Direct-Arena needs {} bytes, exceeding its {}-byte budget", total,
         byte_budget);
  }
  arena.accounted_bytes = total;
  return arena;
}

// Tries tile sizes downwards from the limit, so the first one that fits is the largest. A limit of
// 0 skips the loop and ends in the same error as a budget too small for one point.
std::uint32_t choose_eager_direct_tile(std::uint32_t tile_limit, std::uint64_t remaining,
                                       std::uint32_t current_components, std::uint32_t amplitude_components,
                                       std::uint32_t groups, std::uint64_t scratch_planes) {
  std::uint32_t components = 0;
  if (__builtin_add_overflow(current_components, amplitude_components, &components) || components >= 0x80000000u) {
    fail(ErrorKind::InvalidArgument, "eager direct workspace planes overflow");
  }
  // Each component needs a real and an imaginary plane. Scratch planes are added because they have
  // the same length per tile.
  const std::uint64_t planes =
      add_or(2 * std::uint64_t{components}, scratch_planes, ErrorKind::InvalidArgument,
             "eager direct scratch plane count overflows");
  constexpr const char* kOverflow = "eager direct workspace size overflows";
  // The planes' alignment spare is part of what the workspace asks for, whatever the tile.
  const std::uint64_t spare = direct_arena_workspace_spare_bytes(current_components, amplitude_components);
  for (std::uint32_t points = tile_limit; points >= 1; --points) {
    // Costs follow the pitch. With 3 current components, 1 amplitude, 2 scratch planes, 1 group
    // and a pitch of 8, the 10 planes take 640 bytes, the group 128 and the reduced buffer 64, so
    // 832 bytes plus the spare.
    const std::uint64_t pitch = direct_arena_pitch(points);
    const std::uint64_t plane_bytes = mul_or(mul_or(8, planes, ErrorKind::InvalidArgument, kOverflow), pitch,
                                             ErrorKind::InvalidArgument, kOverflow);
    const std::uint64_t group_bytes = mul_or(16 * std::uint64_t{groups}, pitch, ErrorKind::InvalidArgument, kOverflow);
    const std::uint64_t bytes =
        add_or(add_or(add_or(plane_bytes, group_bytes, ErrorKind::InvalidArgument, kOverflow), 8 * pitch,
                      ErrorKind::InvalidArgument, kOverflow),
               spare, ErrorKind::InvalidArgument, kOverflow);
    if (bytes <= remaining) return points;
  }
  fail(ErrorKind::InvalidArgument, "eager Direct-Arena workspace cannot hold one active point");
}

// Arguments are checked before the workspace is created, so a rejected catalog costs no allocation
// here. The catalogs and factors are taken by value and moved into the result.
EagerDirectTableWorkspace build_eager_direct_table_workspace(std::uint32_t current_components,
                                                             std::uint32_t amplitude_components, std::uint32_t tile,
                                                             std::vector<EagerDirectPlaneRef> plane_catalog,
                                                             std::uint32_t zero_plane_enabled,
                                                             std::uint32_t zero_plane_id,
                                                             std::vector<std::uint64_t> scalar_catalog,
                                                             std::vector<double> factor_real,
                                                             std::vector<double> factor_imag) {
  if (plane_catalog.empty()) fail(ErrorKind::InvalidArgument, "eager direct-table plane catalog must not be empty");
  if (factor_real.empty() || factor_real.size() != factor_imag.size()) {
    fail(ErrorKind::InvalidArgument, "eager direct-table factors must be nonempty split-complex pairs");
  }
  if (plane_catalog.size() > UINT32_MAX) fail(ErrorKind::InvalidArgument, "eager direct-table plane catalog exceeds u32");
  if (zero_plane_enabled == 1) {
    if (zero_plane_id >= plane_catalog.size()) {
      fail(ErrorKind::InvalidArgument, "eager direct-table shared-zero plane {} exceeds catalog size {}", zero_plane_id,
           plane_catalog.size());
    }
    const EagerDirectPlaneRef zero = plane_catalog[zero_plane_id];
    if (zero.kind != 1) {
      fail(ErrorKind::InvalidArgument, "eager direct-table shared-zero plane {} is not an imaginary current plane",
           zero_plane_id);
    }
    // A second id bound to the same row would allow writes to the zero plane under another name,
    // which a check on the id alone cannot notice. The whole catalog is therefore compared by kind
    // and index.
    for (std::size_t id = 0; id < plane_catalog.size(); ++id) {
      if (id != zero_plane_id && plane_catalog[id].kind == zero.kind && plane_catalog[id].index == zero.index) {
        fail(ErrorKind::InvalidArgument, "eager direct-table shared-zero plane {} has an aliased catalog binding",
             zero_plane_id);
      }
    }
  }
  if (scalar_catalog.size() > UINT32_MAX) fail(ErrorKind::InvalidArgument, "eager direct-table scalar catalog exceeds u32");
  if (factor_real.size() > UINT32_MAX) fail(ErrorKind::InvalidArgument, "eager direct-table factor catalog exceeds u32");

  EagerDirectTableWorkspace table;
  // The workspace must exist and be activated for the tile before its view is taken, since the
  // plane table is resolved against that view.
  table.workspace = DirectArenaWorkspace::create(current_components, amplitude_components, tile);
  table.workspace.activate(tile);
  const DirectWorkspaceView view = table.workspace.view();
  const std::string_view failure = allocation_failure([&] { table.plane_table.reserve(plane_catalog.size()); });
  if (!failure.empty()) fail(ErrorKind::Internal, "could not reserve eager direct-table plane catalog: {}", failure);
  // Planes are appended in catalog order, so a plane id indexes plane_table and plane_catalog
  // alike. The catalog is moved into the table only after this loop has read it.
  for (const EagerDirectPlaneRef& plane : plane_catalog) {
    table.plane_table.push_back(resolve_eager_direct_table_plane(view, plane.kind, plane.index));
  }
  table.zero_plane_enabled = zero_plane_enabled;
  table.zero_plane_id = zero_plane_id;
  table.plane_catalog = std::move(plane_catalog);
  // The stored scalar catalog is in ascending order whatever order the caller supplied.
  std::sort(scalar_catalog.begin(), scalar_catalog.end());
  table.scalar_catalog = std::move(scalar_catalog);
  table.factor_re = std::move(factor_real);
  table.factor_im = std::move(factor_imag);
  return table;
}

void prepare_eager_direct_calls(const EagerDirectSchedule& schedule, EagerDirectTableWorkspace& table,
                                std::uint32_t zero_plane_enabled, std::uint32_t zero_plane_id, std::uint32_t tile) {
  if (zero_plane_enabled == 1) {
    // Halving undoes the 2c + 1 numbering: plane 11 belongs to component 5.
    const std::uint32_t zero = zero_plane_id / 2;
    for (const EagerDirectStageSchedule& stage : schedule.stages) {
      for (const EagerDirectCurrentCopy& copy : stage.current_copies) {
        std::uint32_t end = 0;
        if (__builtin_add_overflow(copy.destination, copy.width, &end)) {
          fail(ErrorKind::InvalidArgument, "eager direct copy destination range overflows");
        }
        // The destination is a half-open range. With zero component 5, a copy of width 2 to
        // component 4 covers 4..6 and is refused, while one starting at 6 passes. A copy of width
        // 0 covers nothing and cannot overlap.
        if (copy.destination <= zero && zero < end) {
          fail(ErrorKind::Integrity, "eager direct copy destination range {}..{} overlaps read-only shared-zero component {}",
               copy.destination, end, zero);
        }
      }
    }
  }
  // Calls refer to their callable by pointer, so it is checked before being dereferenced. The
  // space is reserved in the shared table, for the tile size given.
  const auto reserve = [&](const EagerDirectCall& call) {
    TRINDLE_INVARIANT(call.callable != nullptr, "eager call bound to a callable");
    reserve_eager_p_kernel_descriptors(*call.callable, call, table, tile);
  };
  // Covers invocations and finalizations of each stage and then the closures. Current copies are
  // not calls and reserve nothing here.
  for (const EagerDirectStageSchedule& stage : schedule.stages) {
    for (const EagerDirectCall& call : stage.invocation_calls) reserve(call);
    for (const EagerDirectCall& call : stage.finalization_calls) reserve(call);
  }
  for (const EagerDirectCall& call : schedule.closure_calls) reserve(call);
}

}  // namespace trindle
