#include "engine/on_the_fly/load/parameter_binding.hpp"

#include <cmath>

#include "common/error.hpp"

namespace trindle {

OnTheFlyParameterState bind_on_the_fly_runtime_parameters(const OnTheFlyExecutionManifest& manifest) {
  const OnTheFlyRuntimeMetadata& metadata = manifest.runtime_metadata;
  OnTheFlyParameterState state;
  state.names = build_runtime_parameter_names(metadata.runtime_parameters);
  state.prepared_defaults = metadata.prepared_parameter_defaults;
  for (const RecurrenceParameterProjection& row : metadata.parameter_projection) {
    if (!row.prepared_parameter_id) continue;
    if (row.component > 0xFF) throw TrindleError::artifact("on-the-fly parameter component exceeds u8");
    state.projections.push_back(
        {row.runtime_slot, *row.prepared_parameter_id, static_cast<std::uint8_t>(row.component)});
  }
  const RecurrenceNormalization& normalization = metadata.normalization;
  if (!normalization.couplings_in_stage_evaluators) {
    throw TrindleError::compatibility("on-the-fly execution requires local vertex couplings in prepared kernel calls");
  }
  const bool contracted_factor = metadata.color_contraction && metadata.color_contraction->includes_color_factor;
  state.color_factor = contracted_factor ? 1.0 : normalization.color_factor;
  state.normalization = normalization.global_coupling_factor * state.color_factor /
                        (normalization.identical_factor * normalization.average_factor);
  if (!std::isfinite(state.normalization)) throw TrindleError::integrity("on-the-fly runtime normalization is not finite");
  for (const RecurrenceParticleMass& mass : metadata.particle_masses) state.particle_masses[mass.outgoing_pdg] = mass.mass;
  return state;
}

OnTheFlySelectorSettings selector_domain_options(const OnTheFlySelectorPolicy& policy) {
  OnTheFlySelectorSettings settings;
  settings.reference_color_word = policy.reference_color_word;
  settings.trace_reflections_folded = policy.trace_reflections_folded;
  settings.color_coverage_incomplete = false;
  return settings;
}

std::optional<SymmetricGroupWorkspace> build_symmetric_group_color_workspace(
    const std::optional<OnTheFlyContractedColor>& color) {
  if (!color || !color->symmetric_group || color->owner_groups.empty()) return std::nullopt;
  const SymmetricGroupColorReduction* reduction = symmetric_group_part(color->contraction);
  if (reduction == nullptr) return std::nullopt;
  return std::optional<SymmetricGroupWorkspace>(std::in_place, *reduction,
                                                static_cast<std::size_t>(color->lane_capacity));
}

}  // namespace trindle
