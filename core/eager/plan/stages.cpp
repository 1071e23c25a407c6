// The stage phase of `build_eager_direct_plan`: the stages tile the execution tables; every
// invocation, attachment and finalization resolves to kernels, layout ranges and finite factors;
// every current is produced and finalized once; each stage lays out its current workspace.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "eager/plan/direct_plan_phases.hpp"

namespace trindle::eager_direct {
namespace {

// Each role code becomes one bit, so the set of roles a contract permits fits in a single 32-bit
// mask. The shift is defined only for codes below 32.
constexpr std::uint32_t kernel_input_bit(PreparedKernelInputRole role) noexcept {
  return 1u << static_cast<std::uint32_t>(role);
}

// Whether a kernel of `contract` may read an input of role code `role`: a vertex reads anything,
// a propagator its current, its momentum and model parameters, a closure both values, the
// coupling and model parameters.
bool kernel_input_allowed(EagerKernelContract contract, std::uint32_t role) noexcept {
  using enum PreparedKernelInputRole;
  // Starting from an empty mask means a contract value outside the three cases permits no input at
  // all.
  std::uint32_t allowed = 0;
  switch (contract) {
    case EagerKernelContract::Vertex:
      allowed = kernel_input_bit(LeftCurrent) | kernel_input_bit(RightCurrent) | kernel_input_bit(LeftMomentum) |
                kernel_input_bit(RightMomentum) | kernel_input_bit(CouplingReal) | kernel_input_bit(CouplingImag) |
                kernel_input_bit(ModelParameter);
      break;
    case EagerKernelContract::Propagator:
      allowed = kernel_input_bit(LeftCurrent) | kernel_input_bit(LeftMomentum) | kernel_input_bit(ModelParameter);
      break;
    case EagerKernelContract::Closure:
      allowed = kernel_input_bit(LeftCurrent) | kernel_input_bit(RightCurrent) | kernel_input_bit(CouplingReal) |
                kernel_input_bit(CouplingImag) | kernel_input_bit(ModelParameter);
      break;
  }
  // The role arrives as a raw number, so its range is tested first: shifting a 32-bit value by 32
  // or more is undefined, and the short circuit keeps such codes away from the shift.
  return role < 32 && (allowed & (1u << role)) != 0;
}

// The exclusive bound of an input's index; the coupling parts carry none.
std::optional<std::uint64_t> kernel_input_bound(std::uint32_t role, std::uint64_t first_current_width,
                                         std::uint64_t second_current_width, std::uint64_t first_momentum_width,
                                         std::uint64_t second_momentum_width,
                                         std::uint64_t model_parameter_count) noexcept {
  // Unknown codes match no case and come out unbounded, so `check_kernel_inputs` must ask
  // `kernel_input_allowed` first; that mask has no bit for them.
  switch (static_cast<PreparedKernelInputRole>(role)) {
    case PreparedKernelInputRole::LeftCurrent: return first_current_width;
    case PreparedKernelInputRole::RightCurrent: return second_current_width;
    case PreparedKernelInputRole::LeftMomentum: return first_momentum_width;
    case PreparedKernelInputRole::RightMomentum: return second_momentum_width;
    case PreparedKernelInputRole::ModelParameter: return model_parameter_count;
    case PreparedKernelInputRole::CouplingReal:
    case PreparedKernelInputRole::CouplingImag: break;
  }
  // An empty result tells the caller that there is no limit to apply, not that the input is
  // refused. A new indexed role therefore needs its own case above.
  return std::nullopt;
}

// The value-layout range of slot `id`, which the selector proofs have already bounded.
ComponentRange stage_value_range(const EagerPlanDerivations& derivations, std::uint32_t id) {
  TRINDLE_INVARIANT(id < derivations.value_layout.ranges.size(), "eager stage value slot");
  return derivations.value_layout.ranges[id];
}

// The output `id` of a finalization: absent for the missing ID, else its value-layout range once
// the slot has the expected kind.
std::optional<ComponentRange> resolve_finalization_output(const EagerPlanV3& plan,
                                                          const EagerPlanDerivations& derivations, std::uint32_t id,
                                                          EagerValueSlotKind expected, std::string_view label) {
  // The missing ID is a marker and not an index, so it has to be tested before the bounds check,
  // which would otherwise treat it as a slot.
  if (id == kEagerMissingId) return std::nullopt;
  TRINDLE_INVARIANT(id < plan.values.size(), "eager finalization value slot");
  // The plan keeps the kind as a raw byte, so the expected enumerator is converted to the byte
  // type for the comparison.
  if (plan.values[id].kind != static_cast<std::uint8_t>(expected)) {
    fail(ErrorKind::Artifact, "{} has the wrong value-slot kind", label);
  }
  return stage_value_range(derivations, id);
}

// The combined factor of an attachment: (C × E) × (N × conj(R)) / |R|², in that order.
std::complex<double> combined_attachment_factor(const EagerAttachmentRow& row,
                                                std::span<const std::complex<double>> factors) {
  const std::complex<double> c = lookup_exact_factor("eager attachment color factor", row.color_factor_id, factors);
  const std::complex<double> e =
      lookup_exact_factor("eager attachment evaluation factor", row.evaluation_factor_id, factors);
  const std::complex<double> n =
      lookup_exact_factor("eager attachment normalization factor", row.normalization_factor_id, factors);
  const std::complex<double> r =
      lookup_exact_factor("eager attachment representative factor", row.representative_factor_id, factors);
  // A representative whose squared magnitude underflows to zero or overflows cannot divide: it
  // counts as zero, like 0 + 0i itself.
  const double norm = r.real() * r.real() + r.imag() * r.imag();
  // A part of 1e-200 squares to 1e-400, which is zero as a double, while 1e200 squares to
  // infinity. Both are refused here, as is NaN, which equals nothing but fails `isfinite`.
  if (norm == 0.0 || !std::isfinite(norm)) {
    fail(ErrorKind::Artifact, "eager attachment representative evaluation factor is zero");
  }
  const std::complex<double> p = product(c, e);
  const std::complex<double> scaled = product(n, std::conj(r));
  // Multiplying by conj(R) and dividing by |R|² is division by R using only real divisions. With N
  // = 1 and R = 2i, the product is -2i and the norm 4, which gives -0.5i, the value of 1 / 2i.
  const std::complex<double> q{scaled.real() / norm, scaled.imag() / norm};
  // Floating-point products are not associative, so regrouping these steps can change the last
  // bits of the factor or make an intermediate overflow.
  const std::complex<double> factor = product(p, q);
  // Finite inputs can still overflow in the products, so the result is tested as well as the
  // divisor.
  if (!finite(factor)) fail(ErrorKind::Artifact, "eager attachment combined factor is not finite");
  return factor;
}

// The accumulate flags of a stage, walking its sorted invocations and their attachments: the
// first write to a current stores, later ones add. `written` holds, per current, the stage that
// last wrote it.
void plan_stage_writes(EagerDirectStage& stage, std::uint32_t stage_mark, std::vector<std::uint32_t>& written) {
  // The flags describe execution order, so this walk has to see the invocations in their final
  // order; sorting them afterwards would leave the flags wrong.
  for (const EagerDirectInvocation& invocation : stage.invocations) {
    TRINDLE_INVARIANT(invocation.attachment_end <= stage.attachments.size(), "eager stage attachment writes");
    // Attachments are reached through each invocation's range because sorting moves the
    // invocations but leaves the attachment array in place. Walking that array directly would give
    // the order before the sort.
    for (std::uint64_t a = invocation.attachment_start; a < invocation.attachment_end; ++a) {
      EagerDirectAttachment& attachment = stage.attachments[a];
      TRINDLE_INVARIANT(attachment.current_id < written.size(), "eager stage attachment writes");
      std::uint32_t& mark = written[attachment.current_id];
      // In the stage with mark 3, a current whose entry is 0 or 2 gets flag 0 on its first write;
      // the entry then becomes 3, so a second write in that stage gets flag 1.
      attachment.accumulate = mark == stage_mark ? 1 : 0;
      // Marks differ from stage to stage, so an entry left by an earlier stage reads as unwritten
      // and the vector needs no clearing in between.
      mark = stage_mark;
    }
  }
}

// Running totals of the three execution tables: each stage starts where the previous one ended,
// and together they cover the tables.
void check_stage_tiling(const EagerPlanV3& plan) {
  std::uint64_t invocations = 0, attachments = 0, finalizations = 0;
  for (std::size_t i = 0; i < plan.stages.size(); ++i) {
    const EagerStageRow& stage = plan.stages[i];
    // With invocation counts 3 and 2, the stages must start at 0 and 3. Gaps, overlaps and
    // reordered ranges all break the equality, and an empty range must still start at the running
    // total.
    if (stage.invocation_start != invocations || stage.attachment_start != attachments ||
        stage.finalization_start != finalizations) {
      fail(ErrorKind::Artifact, "eager stage {} ranges are not contiguous", i);
    }
    if (!checked_add(invocations, stage.invocation_count, invocations)) {
      fail(ErrorKind::Artifact, "eager invocations range overflows u64");
    }
    if (!checked_add(attachments, stage.attachment_count, attachments)) {
      fail(ErrorKind::Artifact, "eager attachments range overflows u64");
    }
    if (!checked_add(finalizations, stage.finalization_count, finalizations)) {
      fail(ErrorKind::Artifact, "eager finalizations range overflows u64");
    }
  }
  // The totals never decrease, so ending exactly at the table sizes also proves that no single
  // stage range runs past its table. A plan without stages passes only if all three tables are
  // empty.
  if (invocations != plan.invocations.size() || attachments != plan.attachments.size() ||
      finalizations != plan.finalizations.size()) {
    fail(ErrorKind::Artifact, "eager stage ranges do not cover execution tables");
  }
}

// What the stages share: per current, the stage (row + 1) that finalized it and the last stage
// that attached to it, with its workspace range; per value slot, whether a finalization stores it.
struct StageBuildState {
  // Zero means not finalized yet. A nonzero entry blocks a second finalization in whichever stage
  // it comes, and its exact value shows whether the finalization belongs to the stage being built.
  std::vector<std::uint32_t> finalized_in;
  std::vector<std::uint32_t> attached_in;
  // This is kept apart from `attached_in`, which already holds the stage's mark when the write
  // flags are planned; sharing one vector would make the first write look like an accumulation.
  std::vector<std::uint32_t> written_in;
  // Offsets count from the start of the owning stage's workspace, so ranges of currents from
  // different stages may coincide.
  std::vector<ComponentRange> workspace;
  std::vector<std::uint8_t> stored;
  std::vector<std::uint32_t> kernel_ids;  // ascending
};

// Marks value slot `id` stored: "eager value slot {} is stored more than once".
void mark_value_stored(std::vector<std::uint8_t>& stored, std::uint32_t id) {
  TRINDLE_INVARIANT(id < stored.size(), "eager finalization value slot");
  // The flags live across all stages, so a slot written in one stage cannot be written again in a
  // later one.
  if (stored[id] != 0) fail(ErrorKind::Artifact, "eager value slot {} is stored more than once", id);
  stored[id] = 1;
}

// An invocation's kernel-facing fields; its attachment range is the caller's.
EagerDirectInvocation build_stage_invocation(const EagerPlanV3& plan, const EagerPlanDerivations& derivations,
                                             const EagerInvocationRow& row, const EagerPreparedKernel& kernel) {
  EagerDirectInvocation invocation;
  invocation.selector_domain_id = row.selector_domain_id;
  invocation.kernel_id = row.kernel_id;
  invocation.left_value_slot_id = row.left_value_slot_id;
  invocation.right_value_slot_id = row.right_value_slot_id;
  invocation.left_momentum_slot_id = row.left_momentum_slot_id;
  invocation.right_momentum_slot_id = row.right_momentum_slot_id;
  invocation.coupling_id = row.coupling_id;
  invocation.output_factor_source = row.output_factor_source;
  invocation.left_value = stage_value_range(derivations, row.left_value_slot_id);
  invocation.right_value = stage_value_range(derivations, row.right_value_slot_id);
  invocation.left_momentum =
      layout_range(derivations.momentum_layout, row.left_momentum_slot_id, "eager invocation left momentum");
  invocation.right_momentum =
      layout_range(derivations.momentum_layout, row.right_momentum_slot_id, "eager invocation right momentum");
  // A missing coupling passes here; the next check decides whether the output-factor source
  // permits it.
  if (row.coupling_id != kEagerMissingId && row.coupling_id >= plan.couplings.size()) {
    fail(ErrorKind::Artifact, "eager invocation coupling index {} is outside 0..{}", row.coupling_id,
         plan.couplings.size());
  }
  // Source 0 works with or without a coupling, while sources 1 and 2 need one. Source 1 with a
  // missing coupling is refused, and so is source 3 in either case.
  if (row.output_factor_source > 2 || (row.output_factor_source != 0 && row.coupling_id == kEagerMissingId)) {
    fail(ErrorKind::Artifact, "eager invocation has an invalid output-factor source");
  }
  // The kernel is checked against the widths of this invocation's own slots, so a kernel accepted
  // for one invocation can be refused for another with narrower values.
  check_kernel_inputs(kernel, invocation.left_value.width, invocation.right_value.width,
                      invocation.left_momentum.width, invocation.right_momentum.width,
                      derivations.model_parameter_count);
  return invocation;
}

// Builds one stage in an order that matters: attachments mark the currents they write,
// finalizations give those currents workspace ranges, attachments are then redirected to these
// ranges, and sorting comes before the write flags. `work` carries the marks from stage to stage,
// so stages must be built in plan order.
EagerDirectStage build_direct_stage(const EagerPlanV3& plan, const EagerPlanDerivations& derivations,
                                    const EagerStageRow& row, std::uint32_t stage_mark, StageBuildState& work) {
  EagerDirectStage stage;
  stage.stage_index = row.stage_index;
  // The selector proofs have kept every range inside its table, and the tiling inside the plan.
  std::uint64_t invocation_end = 0, attachment_end = 0, finalization_end = 0;
  // Each `checked_add` stores the end that the comparison after it reads, so the order of the
  // operands matters and the expression must be evaluated for the ends to be set.
  TRINDLE_INVARIANT(checked_add(row.invocation_start, row.invocation_count, invocation_end) &&
                        invocation_end <= plan.invocations.size() &&
                        checked_add(row.attachment_start, row.attachment_count, attachment_end) &&
                        attachment_end <= plan.attachments.size() &&
                        checked_add(row.finalization_start, row.finalization_count, finalization_end) &&
                        finalization_end <= plan.finalizations.size(),
                    "eager stage ranges");
  const std::span<const std::complex<double>> factors = derivations.factor_values;

  stage.invocations.reserve(row.invocation_count);
  stage.attachments.reserve(row.attachment_count);
  std::uint64_t expected_start = row.attachment_start;
  for (std::uint64_t k = 0; k < row.invocation_count; ++k) {
    const EagerInvocationRow& invocation_row = plan.invocations[row.invocation_start + k];
    const EagerPreparedKernel& kernel =
        lookup_eager_kernel(derivations, invocation_row.kernel_id, EagerKernelContract::Vertex, "invocation");
    EagerDirectInvocation invocation = build_stage_invocation(plan, derivations, invocation_row, kernel);
    // Invocations must claim the stage's attachments in order and without gaps. If the stage
    // starts at 10 and the counts are 2 and 3, the starts must be 10 and 12. `k` in the message
    // counts within the stage.
    if (invocation_row.attachment_start != expected_start || invocation_row.attachment_count == 0) {
      fail(ErrorKind::Artifact, "eager invocation {} has an empty or noncontiguous attachment range", k);
    }
    std::uint64_t end = 0;
    TRINDLE_INVARIANT(checked_add(invocation_row.attachment_start, invocation_row.attachment_count, end) &&
                          end <= attachment_end,
                      "eager invocation attachment range");
    for (std::uint64_t a = invocation_row.attachment_start; a < end; ++a) {
      const EagerAttachmentRow& attachment_row = plan.attachments[a];
      const std::uint32_t current = attachment_row.result_current_id;
      TRINDLE_INVARIANT(current < derivations.current_layout.ranges.size(), "eager attachment current");
      const ComponentRange current_range = derivations.current_layout.ranges[current];
      // The kernel's output is written to this current component by component, so both widths must
      // agree for each attachment of the invocation.
      if (current_range.width != kernel.output_arity) {
        fail(ErrorKind::Artifact, "eager invocation kernel {} output width does not match current {}",
             invocation_row.kernel_id, current);
      }
      EagerDirectAttachment attachment;
      attachment.selector_domain_id = attachment_row.selector_domain_id;
      attachment.factor = combined_attachment_factor(attachment_row, factors);
      attachment.current_id = current;
      // This layout range is provisional: the workspace range is not known until the finalizations
      // have been walked, and it replaces this one below.
      attachment.current = current_range;
      work.attached_in[current] = stage_mark;
      stage.attachments.push_back(attachment);
    }
    // Ranges are rebased from the plan table to `stage.attachments`. A plan range starting at 12
    // with count 3, in a stage starting at 10, becomes 2 to 5 with the end excluded.
    invocation.attachment_start = invocation_row.attachment_start - row.attachment_start;
    invocation.attachment_count = invocation_row.attachment_count;
    invocation.attachment_end = invocation.attachment_start + invocation.attachment_count;
    stage.invocations.push_back(invocation);
    expected_start = end;
  }
  // The loop already keeps each end within the stage, so a mismatch here means attachments are
  // left over at the tail that no invocation claims.
  if (expected_start != attachment_end) {
    fail(ErrorKind::Artifact, "eager invocation ranges do not cover the stage attachment table");
  }

  // Workspace ranges are packed in finalization order: currents of width 4 and 2 get offsets 0 and
  // 4, and the stage ends with a width of 6.
  std::uint64_t offset = 0;
  for (std::uint64_t j = 0; j < row.finalization_count; ++j) {
    const EagerFinalizationRow& finalization = plan.finalizations[row.finalization_start + j];
    const std::uint32_t current = finalization.current_id;
    TRINDLE_INVARIANT(current < work.finalized_in.size() && current < derivations.current_layout.ranges.size(),
                      "eager finalization current");
    // The entry is compared with zero and not with the stage's mark, so a finalization in an
    // earlier stage counts as a duplicate too.
    if (work.finalized_in[current] != 0) {
      fail(ErrorKind::Artifact, "eager current {} is finalized more than once", current);
    }
    work.finalized_in[current] = stage_mark;

    const std::uint32_t u = finalization.unpropagated_value_slot_id;
    const std::uint32_t p = finalization.propagated_value_slot_id;
    if (u != kEagerMissingId) {
      // The comparison sits inside the guard because two missing IDs are equal without being an
      // alias. It precedes the marking so that a shared slot is reported as an alias and not as a
      // double store.
      if (u == p) fail(ErrorKind::Artifact, "eager finalization {} aliases its outputs", j);
      mark_value_stored(work.stored, u);
    }
    if (p != kEagerMissingId) mark_value_stored(work.stored, p);

    const std::uint64_t width = derivations.current_layout.ranges[current].width;
    const ComponentRange workspace{offset, width};
    // `workspace` has already taken the old offset; this addition moves `offset` to the next
    // current's start, so the two statements cannot be swapped.
    TRINDLE_INVARIANT(checked_add(offset, width, offset), "eager stage workspace width");
    work.workspace[current] = workspace;

    const std::optional<ComponentRange> unpropagated = resolve_finalization_output(
        plan, derivations, u, EagerValueSlotKind::Unpropagated, "eager unpropagated finalization value");
    const std::optional<ComponentRange> propagated = resolve_finalization_output(
        plan, derivations, p, EagerValueSlotKind::Propagated, "eager propagated finalization value");
    if (!unpropagated && !propagated) fail(ErrorKind::Artifact, "eager finalization {} stores no current value", j);
    if ((unpropagated && unpropagated->width != width) || (propagated && propagated->width != width)) {
      fail(ErrorKind::Artifact, "eager finalization {} output width does not match current width", j);
    }
    const ComponentRange momentum =
        layout_range(derivations.momentum_layout, finalization.momentum_slot_id, "eager finalization momentum");
    // The unpropagated output is a plain copy out of the workspace, recorded whether or not a
    // kernel also produces a propagated output.
    if (unpropagated) stage.copies.push_back({finalization.unpropagated_selector_domain_id, workspace, *unpropagated});

    // A kernel and a propagated output must come together: either one alone is refused, and with
    // neither the row only copies.
    if (finalization.kernel_id != kEagerMissingId) {
      const EagerPreparedKernel& kernel =
          lookup_eager_kernel(derivations, finalization.kernel_id, EagerKernelContract::Propagator, "finalization");
      if (!propagated) fail(ErrorKind::Artifact, "eager finalization {} applies a kernel without an output", j);
      // A propagator has one current and one momentum, so the second widths are zero and no
      // operand index could fit them.
      check_kernel_inputs(kernel, width, 0, momentum.width, 0, derivations.model_parameter_count);
      if (kernel.output_arity != width) {
        fail(ErrorKind::Artifact, "eager finalization kernel {} output width does not match current width",
             finalization.kernel_id);
      }
      EagerDirectFinalization direct;
      direct.propagated_value = *propagated;
      direct.selector_domain_id = finalization.propagated_selector_domain_id;
      direct.current = workspace;
      direct.momentum = momentum;
      direct.kernel_id = finalization.kernel_id;
      direct.current_id = current;
      direct.unpropagated_value_slot_id = u;
      direct.propagated_value_slot_id = p;
      direct.momentum_slot_id = finalization.momentum_slot_id;
      stage.finalizations.push_back(direct);
    } else if (propagated) {
      fail(ErrorKind::Artifact, "eager finalization {} has a propagated output but no kernel", j);
    }
  }

  // Every attached current is finalized here. A finalized current that no attachment writes is
  // the result of a group whose representative factor is zero: the arena zeroes it.
  for (EagerDirectAttachment& attachment : stage.attachments) {
    // A current finalized in an earlier stage fails here as well, since its mark differs from this
    // stage's.
    if (work.finalized_in[attachment.current_id] != stage_mark) {
      fail(ErrorKind::Artifact, "eager stage {} attached and finalized current sets differ", row.stage_index);
    }
    attachment.current = work.workspace[attachment.current_id];
  }
  for (std::uint64_t j = 0; j < row.finalization_count; ++j) {
    const std::uint32_t current = plan.finalizations[row.finalization_start + j].current_id;
    if (work.attached_in[current] != stage_mark) {
      // The two vectors are filled in step, so the same index gives a current's range and its ID.
      stage.unattached_currents.push_back(work.workspace[current]);
      stage.unattached_current_ids.push_back(current);
    }
  }

  // Sorting is possible now because each invocation carries its own attachment range and each
  // finalization its own workspace range; neither depends on its position in the vector.
  stable_order_by_kernel(stage.invocations, work.kernel_ids);
  stable_order_by_kernel(stage.finalizations, work.kernel_ids);
  // This must follow the sort. If A and B write the same current and the sort puts B first, B has
  // to store and A has to add.
  plan_stage_writes(stage, stage_mark, work.written_in);
  stage.workspace_width = offset;
  return stage;
}

}  // namespace

// The reference points into `derivations.kernels`, so it is usable only while that entry exists.
// The contract check stops a known kernel from being applied in the wrong place.
const EagerPreparedKernel& lookup_eager_kernel(const EagerPlanDerivations& derivations, std::uint32_t id,
                                               EagerKernelContract role, std::string_view label) {
  const auto found = derivations.kernels.find(id);
  if (found == derivations.kernels.end()) fail(ErrorKind::Artifact, "eager {} references unknown kernel {}", label, id);
  const EagerPreparedKernel& kernel = found->second;
  if (kernel.contract != role) {
    fail(ErrorKind::Artifact, "eager {} kernel {} has role {}, expected {}", label, id,
         eager_kernel_role_name(kernel.contract), eager_kernel_role_name(role));
  }
  return kernel;
}

void check_kernel_inputs(const EagerPreparedKernel& kernel, std::uint64_t first_current_width,
                         std::uint64_t second_current_width, std::uint64_t first_momentum_width,
                         std::uint64_t second_momentum_width, std::uint64_t model_parameter_count) {
  for (const auto& input : kernel.inputs) {
    const auto [role, operand] = input;
    bool allowed = kernel_input_allowed(kernel.contract, role);
    // The bound is looked up only for permitted roles; an absent bound accepts the operand as it
    // is. For a left current of width 4, operands 0 to 3 pass and 4 is refused.
    if (allowed) {
      const std::optional<std::uint64_t> bound = kernel_input_bound(role, first_current_width, second_current_width,
                                                             first_momentum_width, second_momentum_width,
                                                             model_parameter_count);
      allowed = !bound || operand < *bound;
    }
    if (!allowed) {
      fail(ErrorKind::Artifact, "eager {} kernel {} cannot use input descriptor {}",
           eager_kernel_role_name(kernel.contract), kernel.kernel_id, eager_kernel_input_name(input));
    }
  }
}

StagePhase build_stages(const EagerPlanV3& plan, const EagerPlanDerivations& derivations) {
  check_stage_tiling(plan);
  // Marks run from 1 to the stage count, so this limit keeps them within 32 bits and stops one
  // from wrapping to zero, which means unmarked.
  TRINDLE_INVARIANT(plan.stages.size() < kEagerMissingId, "eager stage count");
  TRINDLE_INVARIANT(derivations.current_layout.ranges.size() == plan.currents.size() &&
                        derivations.value_layout.ranges.size() == plan.values.size(),
                    "eager stage layouts");

  StageBuildState work;
  work.finalized_in.assign(plan.currents.size(), 0);
  work.attached_in.assign(plan.currents.size(), 0);
  work.written_in.assign(plan.currents.size(), 0);
  work.workspace.assign(plan.currents.size(), ComponentRange{});
  work.stored.assign(plan.values.size(), 0);
  work.kernel_ids = kernel_ids_of(derivations);

  StagePhase phase;
  phase.stages.reserve(plan.stages.size());
  for (std::size_t i = 0; i < plan.stages.size(); ++i) {
    const EagerStageRow& row = plan.stages[i];
    // Gaps are allowed but repeats are not: 0, 2, 5 passes and 2, 2 fails.
    if (i > 0 && row.stage_index <= plan.stages[i - 1].stage_index) {
      fail(ErrorKind::Artifact, "eager stage indices must be strictly increasing");
    }
    // The mark comes from the row position and not from `stage_index`, which may be zero and would
    // then look like an unmarked entry.
    phase.stages.push_back(build_direct_stage(plan, derivations, row, static_cast<std::uint32_t>(i + 1), work));
  }
  // The flags are handed over only after the last stage has used them; slots that no finalization
  // stored remain 0.
  phase.stored_values = std::move(work.stored);
  return phase;
}

}  // namespace trindle::eager_direct
