/*
 * Builds in-memory inputs that fit together: a plan whose sources choose between template 0 and
 * template 1, a manifest that lists those two templates in the same order, and a three-particle
 * physics record. The scalar template starts as a copy of the vector one, and the manifest takes
 * its templates and legs from the helpers defined before it. The manifest and the physics record
 * use the same flow id, "lc-0".
 */
#include "support/recurrence_load_fixture.hpp"

#include "support/direct_plan_builder.hpp"

namespace trindle::test {

RecurrenceSourceTemplate vector_source_template(std::uint32_t id, std::int32_t spin) {
  RecurrenceSourceTemplate t;
  t.source_template_id = id;
  t.helicity = spin;
  t.spin_state = spin;
  // PDG 21 is its own antiparticle, hence equal labels and a self-conjugate orientation.
  t.source_ir.identity.pdg_label = 21;
  t.source_ir.identity.anti_pdg_label = 21;
  t.source_ir.identity.orientation = ParticleOrientation::SelfConjugate;
  t.source_ir.statistics = ParticleStatistics::Boson;
  t.source_ir.wavefunction_family = WavefunctionFamily::Vector;
  t.source_ir.component_dimension = 4;
  t.crossing.helicity_factor = -1;
  t.crossing.chirality_factor = -1;
  t.crossing.spin_state_factor = -1;
  return t;
}

RecurrenceSourceTemplate scalar_source_template(std::uint32_t id, std::int32_t spin) {
  RecurrenceSourceTemplate t = vector_source_template(id, spin);
  // `spin_state` keeps `spin`, so templates made for 1 and -1 still differ by spin state.
  t.helicity = 0;
  t.source_ir.wavefunction_family = WavefunctionFamily::Scalar;
  t.source_ir.component_dimension = 1;
  return t;
}

RecurrenceExternalLeg final_state_leg(std::uint32_t slot) { return {slot, slot + 1, 21, 21, false}; }

DirectRecurrencePlan two_template_fixed_plan(const std::function<void(DirectRecurrencePlanParts&)>& edit) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts();
  parts.dispatch_domain_count = 2;
  // Spin states 1, -1, 1 give template indices 0, 1, 0.
  for (DirectSourceRow& row : parts.sources) row.template_index = row.spin_state == 1 ? 0 : 1;
  // The edit runs after the template split, so it can override it; an empty function is skipped
  // because calling it would throw.
  if (edit) edit(parts);
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

RecurrenceExecutionManifest two_template_manifest() {
  RecurrenceExecutionManifest m;
  m.key = "p1";
  m.process = "g g > g";
  m.color_accuracy = "lc";
  m.external_pdg_order = {21, 21, 21};
  RecurrenceRuntimeMetadata& r = m.runtime_metadata;
  r.public_color_flows = {{"lc-0", 0, 0}};
  r.runtime_parameters = {{"G", "external", 0, 1.0, std::nullopt, std::nullopt}};
  // List position equals template id, matching the indices that `two_template_fixed_plan` hands
  // out.
  r.source_templates = {scalar_source_template(0, 1), scalar_source_template(1, -1)};
  r.external_legs = {final_state_leg(0), final_state_leg(1), final_state_leg(2)};
  r.normalization.color_accuracy = "lc";
  r.normalization.color_factor = 1;
  r.normalization.average_factor = 1;
  r.normalization.identical_factor = 1;
  r.normalization.global_coupling_factor = 1;
  r.normalization.couplings_in_stage_evaluators = true;
  return m;
}

ProcessPhysics three_gluon_physics() {
  ProcessPhysics physics;
  for (std::uint64_t i = 0; i < 3; ++i) {
    ExternalParticle particle;
    particle.index = i;
    particle.label = i + 1;
    particle.pdg = 21;
    particle.role = i == 0 ? ParticleRole::Initial : ParticleRole::Final;
    physics.external_particles.push_back(particle);
  }
  Helicity first;
  first.id = "h0";
  first.values = {1, -1, 1};
  first.coefficient = 1;
  // Copied once the coefficient is set, so both helicities carry 1.
  Helicity second = first;
  second.id = "h1";
  second.index = 1;
  second.values = {-1, 1, -1};
  physics.helicities = {first, second};
  LcColorFlow flow;
  flow.id = "lc-0";
  physics.color_components = {flow};
  return physics;
}

}  // namespace trindle::test
