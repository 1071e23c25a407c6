/*
 * Files each state of a seed under the source template it names and makes a source dispatch
 * catalog from the result. The digests are compared first, because the template and parameter
 * indices in a seed have meaning only against the templates it was built from. The second function
 * passes that catalog on through the filling of unused domains and the check against the executor
 * roles.
 */
#include "recurrence/on_the_fly/seed_source_domains.hpp"

#include <vector>

#include "common/error.hpp"
#include "direct_arena/prepared_catalog.hpp"

namespace trindle {

SourceDispatchCatalog check_on_the_fly_source_seed_templates(const OnTheFlyProcessSeed& seed,
                                                             const RecurrenceTemplateView& view) {
  if (seed.compiled_model_digest != view.compiled_model_digest ||
      seed.recurrence_template_catalog_digest != view.catalog_digest ||
      seed.prepared_kernel_pack_digest != view.prepared_pack_digest) {
    throw TrindleError::integrity("on-the-fly source seed does not belong to the authenticated recurrence templates");
  }
  // One map per source template, indexed by template ID; a template that no state names keeps an
  // empty map.
  std::vector<SourceDomainKeyMap> domains(view.source_records.size());
  for (const SourceAnchor& anchor : seed.source_anchors) {
    for (const SourceState& state : anchor.states) {
      // These bounds must hold before the dimension lookup below, which indexes
      // current_state_records unchecked. With 3 source templates, IDs 0 to 2 pass and 3 fails; an
      // absent mass slot skips its test.
      if (state.source_template_id >= domains.size() ||
          state.current_state_template_id >= view.current_state_records.size() ||
          (state.prepared_mass_parameter_slot &&
           *state.prepared_mass_parameter_slot >= view.prepared_parameter_value_count)) {
        throw TrindleError::integrity("on-the-fly source or mass-parameter slot is outside its authenticated template domain");
      }
      // The fill writes the family's wavefunction into a current as wide as the state's current-state
      // template.
      if (source_wavefunction_components(static_cast<std::uint8_t>(state.wavefunction_family)) !=
          view.current_state_records[state.current_state_template_id].dimension) {
        throw TrindleError::integrity("on-the-fly recurrence: source family, statistics, and component dimension disagree");
      }
      DirectSourceStateDescriptor semantics;
      // The tag keeps a missing slot apart from slot 0: none gives tag 0 and parameter 0, slot 0
      // gives 1 and 0, slot 5 gives 1 and 5.
      semantics.mass_tag = state.prepared_mass_parameter_slot ? 1 : 0;
      semantics.mass_parameter = state.prepared_mass_parameter_slot.value_or(0);
      semantics.crossed_spin_state = state.spin_state;
      semantics.helicity = state.source_helicity;
      semantics.chirality = state.chirality;
      semantics.orientation = static_cast<std::uint8_t>(state.orientation);
      semantics.wavefunction_kind = static_cast<std::uint8_t>(state.wavefunction_family);
      // The key holds the spin state alone, so states of different anchors that share a template
      // and a spin state arrive at the same key.
      insert_source_domain_key(domains, state.source_template_id, DirectSourceStateKey::spin_state(state.spin_state),
                               semantics);
    }
  }
  return collect_source_domains(domains);
}

// The domains are built before the roles are looked at, so a seed of other templates fails with
// the digest message whatever the roles are.
std::optional<SourceDispatchCatalog> check_on_the_fly_seed_source_catalog(const OnTheFlyProcessSeed& seed,
                                                                          const RecurrenceTemplateView& view,
                                                                          std::span<const std::uint16_t> executor_roles) {
  // A template no seed state uses keeps an inert referenced key: the catalog check refuses empty domains.
  return check_catalog_source_domains(
      executor_roles, with_inert_referenced_unused_domains(check_on_the_fly_source_seed_templates(seed, view)));
}

}  // namespace trindle
