#include "support/quark_kernel_pack.hpp"

#include <array>
#include <complex>
#include <vector>

namespace trindle::test {
namespace {

using WeylComplex = std::complex<double>;
using WeylSpinor = std::array<WeylComplex, 2>;

// The two components of the current at `base`, point j.
WeylSpinor weyl_spinor(const DirectWorkspaceView& workspace, std::uint32_t base, std::uint64_t j) {
  const std::uint64_t first = std::uint64_t{base} * workspace.point_pitch + j;
  const std::uint64_t second = first + workspace.point_pitch;
  return {WeylComplex(workspace.current_re[first], workspace.current_im[first]),
          WeylComplex(workspace.current_re[second], workspace.current_im[second])};
}

// Components [base, base + count) of every point lie inside the current planes.
bool weyl_current_fits(const DirectWorkspaceView& workspace, std::uint32_t base, std::uint32_t count,
                       std::uint64_t point_count) {
  return base != kDirectRowAbsent &&
         (std::uint64_t{base} + count - 1) * workspace.point_pitch + point_count <= workspace.current_len;
}

bool weyl_call_valid(const void* rows, std::uint64_t row_count, std::uint64_t point_count,
                     const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors) {
  return rows != nullptr && row_count != 0 && point_count != 0 && point_count <= workspace.point_pitch &&
         workspace.current_re != nullptr && workspace.current_im != nullptr && factors.re != nullptr &&
         factors.im != nullptr;
}

// ρ C r^T of a quark half r and an antiquark half ρ in `slot`: C's block is iσ² in slot L and
// -iσ² in slot R, and ρ iσ² r^T = ρ0 r1 - ρ1 r0.
WeylComplex weyl_contraction(const WeylSpinor& r, const WeylSpinor& rho, WeylSlot slot) {
  const WeylComplex value = rho[0] * r[1] - rho[1] * r[0];
  return slot == WeylSlot::Left ? value : -value;
}

// ρ γ^μ C r^T for a quark current r propagated in `slot` and an antiquark current ρ in the other
// one: ρ_R σ̄^μ (iσ² r_L^T) in slot L, -ρ_L σ^μ (iσ² r_R^T) in slot R.
std::array<WeylComplex, 4> weyl_pair_vector(const WeylSpinor& r, const WeylSpinor& rho, WeylSlot slot) {
  const WeylComplex a[2] = {r[1], -r[0]};  // iσ² r^T
  const WeylComplex i(0.0, 1.0);
  const WeylComplex t0 = rho[0] * a[0] + rho[1] * a[1];  // ρ 1 a
  const WeylComplex t1 = rho[0] * a[1] + rho[1] * a[0];  // ρ σx a
  const WeylComplex t2 = i * (rho[1] * a[0] - rho[0] * a[1]);  // ρ σy a
  const WeylComplex t3 = rho[0] * a[0] - rho[1] * a[1];  // ρ σz a
  if (slot == WeylSlot::Left) return {t0, -t1, -t2, -t3};
  return {-t0, -t1, -t2, -t3};
}

constexpr double kQuarkCoupling = 0.7071067811865476;  // 1 / √2

enum : std::uint32_t {
  kQuarkSourceExecutor = 0,
  kQuarkGluonClosureExecutor = 5,
  kFirstWeylClosureExecutor = 16,
};

// Per source template of the model: the gluon's two helicities (templates 1-2), then the quark and
// antiquark sources (3-6) as particle spinors of the crossed legs, each under both spin-state keys.
OnTheFlySourceDomainBinding quark_source_states() {
  std::vector<std::vector<DirectSourceStateRecord>> templates(7);
  for (const std::int32_t helicity : {-1, 1}) {
    templates[helicity < 0 ? 1 : 2] = {
        {DirectSourceStateKey::spin_state(-1), {0, 0, 0, helicity, 0, 0, 3, 0}},
        {DirectSourceStateKey::spin_state(1), {0, 0, 0, helicity, 0, 0, 3, 0}},
    };
  }
  // Slot L: v̄ of helicity -1 (the left-handed quark, the right-handed antiquark); slot R: +1. At
  // a crossed momentum the particle spinor's chirality argument is the opposite of its helicity.
  const std::int32_t helicities[] = {-1, 1, -1, 1};  // u-m, u-p, ubar-m, ubar-p
  for (std::uint32_t t = 3; t <= 6; ++t) {
    const std::int32_t helicity = helicities[t - 3];
    templates[t] = {
        {DirectSourceStateKey::spin_state(-1), {0, 0, 0, helicity, -helicity, 0, 1, 0}},
        {DirectSourceStateKey::spin_state(1), {0, 0, 0, helicity, -helicity, 0, 1, 0}},
    };
  }
  return OnTheFlySourceDomainBinding(std::move(templates));
}

}  // namespace

extern "C" {

std::int32_t execute_weyl_pair_to_vector_rows(void* context, const void* rows, std::uint64_t row_count,
                                              std::uint64_t point_count, DirectWorkspaceView workspace,
                                              DirectMomentumView, DirectSplitPlanes parameters,
                                              DirectSplitPlanes factors) noexcept {
  if (context == nullptr) return kDirectStatusNullContext;
  if (!weyl_call_valid(rows, row_count, point_count, workspace, factors)) return kDirectStatusInvalidCall;
  const auto& pair = *static_cast<const WeylPairContext*>(context);
  WeylComplex scale;
  if (resolve_intrinsic_scale(pair.scale, parameters, scale) != 0) return kDirectStatusOutOfRange;
  const auto* row = static_cast<const DirectContributionRow*>(rows);
  for (std::uint64_t n = 0; n < row_count; ++n, ++row) {
    if (row->parent1 == kDirectRowAbsent) return kDirectStatusInvalidCall;
    if (row->exact_factor >= factors.count || !weyl_current_fits(workspace, row->parent0, 2, point_count) ||
        !weyl_current_fits(workspace, row->parent1, 2, point_count) ||
        !weyl_current_fits(workspace, row->destination, 4, point_count)) {
      return kDirectStatusOutOfRange;
    }
    const WeylComplex k = scale * WeylComplex(factors.re[row->exact_factor], factors.im[row->exact_factor]);
    const bool overwrite = (row->flags & kDirectContributionOverwrite) != 0;
    for (std::uint64_t j = 0; j < point_count; ++j) {
      const std::array<WeylComplex, 4> vector = weyl_pair_vector(
          weyl_spinor(workspace, row->parent0, j), weyl_spinor(workspace, row->parent1, j), pair.slot);
      for (std::uint32_t mu = 0; mu < 4; ++mu) {
        const std::uint64_t index = (std::uint64_t{row->destination} + mu) * workspace.point_pitch + j;
        WeylComplex value = k * vector[mu];
        if (!overwrite) value += WeylComplex(workspace.current_re[index], workspace.current_im[index]);
        workspace.current_re[index] = value.real();
        workspace.current_im[index] = value.imag();
      }
    }
  }
  return kDirectStatusOk;
}

std::int32_t execute_weyl_closure_rows(void* context, const void* rows, std::uint64_t row_count,
                                       std::uint64_t point_count, DirectWorkspaceView workspace, DirectMomentumView,
                                       DirectSplitPlanes, DirectSplitPlanes factors) noexcept {
  if (context == nullptr) return kDirectStatusNullContext;
  if (!weyl_call_valid(rows, row_count, point_count, workspace, factors) || workspace.amplitude_re == nullptr ||
      workspace.amplitude_im == nullptr) {
    return kDirectStatusInvalidCall;
  }
  const auto& closure = *static_cast<const WeylPairContext*>(context);
  const auto* row = static_cast<const DirectClosureRow*>(rows);
  for (std::uint64_t n = 0; n < row_count; ++n, ++row) {
    if (row->parent1 == kDirectRowAbsent) return kDirectStatusInvalidCall;
    if (row->exact_factor >= factors.count || !weyl_current_fits(workspace, row->parent0, 2, point_count) ||
        !weyl_current_fits(workspace, row->parent1, 2, point_count) ||
        std::uint64_t{row->destination} * workspace.point_pitch + point_count > workspace.amplitude_len) {
      return kDirectStatusOutOfRange;
    }
    const WeylComplex f(factors.re[row->exact_factor], factors.im[row->exact_factor]);
    const std::uint32_t quark = closure.antiquark_first ? row->parent1 : row->parent0;
    const std::uint32_t antiquark = closure.antiquark_first ? row->parent0 : row->parent1;
    for (std::uint64_t j = 0; j < point_count; ++j) {
      const std::uint64_t index = std::uint64_t{row->destination} * workspace.point_pitch + j;
      const WeylComplex value =
          WeylComplex(workspace.amplitude_re[index], workspace.amplitude_im[index]) +
          f * weyl_contraction(weyl_spinor(workspace, quark, j), weyl_spinor(workspace, antiquark, j), closure.slot);
      workspace.amplitude_re[index] = value.real();
      workspace.amplitude_im[index] = value.imag();
    }
  }
  return kDirectStatusOk;
}

}  // extern "C"

PreparedDirectTemplateMapping quark_kernel_mapping(const RecurrenceTemplateView& view,
                                                   const Sha256Digest& catalog_digest) {
  std::vector<PreparedDirectTemplateEntry> entries;
  for (std::size_t b = 0; b < view.evaluator_bindings.size(); ++b) {
    const TemplateEvaluatorBindingView& binding = view.evaluator_bindings[b];
    if (binding.contract_kind >= 4) continue;
    PreparedDirectTemplateEntry entry;
    entry.role = binding.contract_kind;
    entry.evaluator_binding = static_cast<std::uint32_t>(b);
    const std::uint32_t kernel = binding.prepared_kernel;
    switch (binding.contract_kind) {
      case 0: entry.executor = kQuarkSourceExecutor; break;
      case 1:
      case 2: entry.executor = kernel; break;
      default: entry.executor = kernel == 17 ? kQuarkGluonClosureExecutor : kFirstWeylClosureExecutor + kernel - 18;
    }
    if (kernel == 7 || kernel == 9) {
      entry.parent_permutation[0] = 1;
      entry.parent_permutation[1] = 0;
    }
    entries.push_back(entry);
  }
  return build_prepared_direct_template_mapping(catalog_digest, entries);
}

QuarkKernelPack::QuarkKernelPack()
    : sources_(quark_source_states()),
      vertex_{{0, 0, 0.0, kQuarkCoupling}, RecurrenceContributionIntrinsic::ColorOrderedThreeVector},
      wedge_{{0, 0, 1.0, 0.0}, RecurrenceContributionIntrinsic::VectorWedgeVector},
      contact_{{0, 0, 0.0, 0.5}, RecurrenceContributionIntrinsic::AntisymmetricTensorVector},
      // The intrinsics multiply by i: the quark's -c = i/√2 is the scale 1/√2, the antiquark's c the
      // scale -1/√2. Kernels 6-9: left quark (slot L, a), left antiquark (slot R, b), right quark
      // (slot R, b), right antiquark (slot L, a).
      weyl_vertices_{{{0, 0, kQuarkCoupling, 0.0}, RecurrenceContributionIntrinsic::WeylVectorToWeylA},
                     {{0, 0, -kQuarkCoupling, 0.0}, RecurrenceContributionIntrinsic::WeylVectorToWeylB},
                     {{0, 0, kQuarkCoupling, 0.0}, RecurrenceContributionIntrinsic::WeylVectorToWeylB},
                     {{0, 0, -kQuarkCoupling, 0.0}, RecurrenceContributionIntrinsic::WeylVectorToWeylA}},
      pairs_{{{0, 0, 0.0, -kQuarkCoupling}, WeylSlot::Left, false},
             {{0, 0, 0.0, -kQuarkCoupling}, WeylSlot::Right, false}},
      // Closures 1-4 read both parents in the slot of the amputated first parent: a vertex's output,
      // in the slot opposite to its state's propagated currents.
      closures_{{{}, WeylSlot::Right, false},
                {{}, WeylSlot::Left, true},
                {{}, WeylSlot::Left, false},
                {{}, WeylSlot::Right, true}} {}

DirectExecutorBinding QuarkKernelPack::bind(const DirectRecurrencePlan& plan) const {
  const auto context = [](const void* object) { return const_cast<void*>(object); };
  const auto contribution = [&](const OwnedContributionIntrinsic& intrinsic, DirectExecutorFn entry) {
    return DirectKernelHandle{DirectExecutorRole::Contribution, context(&intrinsic.scale), entry};
  };
  DirectExecutorBinding binding;
  binding.handles = {
      {DirectExecutorRole::Source, context(&sources_), execute_source_rows},
      contribution(vertex_, execute_color_ordered_three_vector_rows),
      contribution(wedge_, execute_vector_wedge_vector_rows),
      contribution(contact_, execute_antisymmetric_tensor_vector_rows),
      {DirectExecutorRole::Finalization, nullptr, execute_vector_propagator_feynman_rows},
      {DirectExecutorRole::Closure, nullptr, execute_closure_reduce_rows},
      contribution(weyl_vertices_[0], execute_weyl_vector_to_weyl_a_rows),
      contribution(weyl_vertices_[1], execute_weyl_vector_to_weyl_b_rows),
      contribution(weyl_vertices_[2], execute_weyl_vector_to_weyl_b_rows),
      contribution(weyl_vertices_[3], execute_weyl_vector_to_weyl_a_rows),
      {DirectExecutorRole::Contribution, context(&pairs_[0]), execute_weyl_pair_to_vector_rows},
      {DirectExecutorRole::Contribution, context(&pairs_[1]), execute_weyl_pair_to_vector_rows},
      // Propagators 12-15: left quark (into slot L, b), left antiquark (into slot R, a), right
      // quark (slot R, a), right antiquark (slot L, b).
      {DirectExecutorRole::Finalization, nullptr, execute_weyl_propagator_b_rows},
      {DirectExecutorRole::Finalization, nullptr, execute_weyl_propagator_a_rows},
      {DirectExecutorRole::Finalization, nullptr, execute_weyl_propagator_a_rows},
      {DirectExecutorRole::Finalization, nullptr, execute_weyl_propagator_b_rows},
  };
  for (const WeylPairContext& closure : closures_) {
    binding.handles.push_back({DirectExecutorRole::Closure, context(&closure), execute_weyl_closure_rows});
  }
  binding.contribution_metadata.assign(kQuarkPackExecutors, {});
  binding.fused_descriptors.assign(kQuarkPackExecutors, {});
  binding.contribution_metadata[1] = {4, 0};
  binding.contribution_metadata[2] = {6, 0};
  binding.contribution_metadata[3] = {4, 0};
  for (std::uint32_t e = 6; e <= 9; ++e) binding.contribution_metadata[e] = {2, 0};
  binding.contribution_metadata[10] = binding.contribution_metadata[11] = {4, 0};
  binding.fused_descriptors[1] = fused_contribution_descriptor(vertex_);
  binding.fused_descriptors[2] = fused_contribution_descriptor(wedge_);
  binding.fused_descriptors[3] = fused_contribution_descriptor(contact_);
  binding.runtime_layout_digest = plan.runtime_layout_digest();
  binding.catalog_digest = plan.direct_template_catalog_digest();
  return binding;
}

}  // namespace trindle::test
