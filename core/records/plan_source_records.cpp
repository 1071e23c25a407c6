/*
 * Binds the members of one source record to their JSON names, so that a source of the plan can be
 * handled as a single record with nested value slot, source and crossing parts.
 */
#include "records/plan_source_records.hpp"

#include "json/record.hpp"

namespace trindle {

// The spec is a function-local static, built on the first call under C++'s thread-safe
// initialization, so it does not depend on the initialization order of other translation units.
const RecordSpec& json_record_spec(const GenericSourceRecordManifest*) {
  using R = GenericSourceRecordManifest;
  // The unsigned ids, ranges and counts name `Usize` explicitly. The signed PDG, particle,
  // helicity and chirality numbers leave the codec to the member type, since they may be negative.
  static const RecordSpec spec = make_record_spec<R>("GenericSourceRecordManifest", kManifestRecords, {
      field<&R::source_id, Usize>("source_id"),
      field<&R::current_id, Usize>("current_id"),
      field<&R::current_component_start, Usize>("current_component_start"),
      field<&R::current_component_stop, Usize>("current_component_stop"),
      field<&R::value_slot>("value_slot"),
      field<&R::source_parameter_start, Usize>("source_parameter_start"),
      field<&R::source_parameter_stop, Usize>("source_parameter_stop"),
      field<&R::leg_label, Usize>("leg_label"),
      field<&R::input_momentum_slot, Usize>("input_momentum_slot"),
      field<&R::side>("side"),
      field<&R::crossing>("crossing"),
      field<&R::physical_pdg>("physical_pdg"),
      field<&R::outgoing_pdg>("outgoing_pdg"),
      field<&R::particle_id>("particle_id"),
      field<&R::anti_particle_id>("anti_particle_id"),
      field<&R::source_kind>("source_kind"),
      field<&R::wavefunction_kind>("wavefunction_kind"),
      field<&R::source_orientation>("source_orientation"),
      field<&R::source_basis>("source_basis"),
      field<&R::source_ir>("source_ir"),
      field<&R::applied_crossing>("applied_crossing"),
      field<&R::source_helicity>("source_helicity"),
      field<&R::chirality>("chirality"),
      field<&R::spin_state>("spin_state"),
      field<&R::dimension, Usize>("dimension"),
      field<&R::helicity_ancestry>("helicity_ancestry"),
      field<&R::color_state>("color_state"),
  });
  return spec;
}

}  // namespace trindle
