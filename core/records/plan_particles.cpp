/*
 * Gives the field tables for external legs, model particles and model parameters, with the fields
 * that may be left off placed last so that arrays can end early.
 */
#include "records/plan_particles.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericExternalParticleManifest*) {
  using R = GenericExternalParticleManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericExternalParticleManifest", kManifestRecords, {
      field<&R::label, Usize>("label"),
      field<&R::index, Usize>("index"),
      field<&R::pdg>("pdg"),
      field<&R::outgoing_pdg>("outgoing_pdg"),
      field<&R::role>("role"),
      field<&R::momentum_slot, Usize>("momentum_slot"),
  });
  return spec;
}

// The array [11] is enough: mass stays 0.0 and mass_parameter is none.
const RecordSpec& json_record_spec(const GenericRuntimeParticleManifest*) {
  using R = GenericRuntimeParticleManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericRuntimeParticleManifest", kManifestRecords, {
      field<&R::pdg>("pdg"),
      field<&R::mass>("mass", Presence::Defaulted),
      field<&R::mass_parameter>("mass_parameter", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const GenericRuntimeModelParameterManifest*) {
  using R = GenericRuntimeModelParameterManifest;
  // The JSON key is "default", a reserved word in C++, hence the different member name. An array
  // may stop after three elements, but one that gives pdg must give the default before it.
  static const RecordSpec spec = make_record_spec<R>("GenericRuntimeModelParameterManifest", kManifestRecords, {
      field<&R::name>("name"),
      field<&R::kind>("kind"),
      field<&R::parameter_index, Usize>("parameter_index"),
      field<&R::default_value>("default", Presence::Defaulted),
      field<&R::pdg>("pdg", Presence::OptionalDefaulted),
      field<&R::runtime_name>("runtime_name", Presence::OptionalDefaulted),
      field<&R::complex_component>("complex_component", Presence::OptionalDefaulted),
  });
  return spec;
}

}  // namespace trindle
