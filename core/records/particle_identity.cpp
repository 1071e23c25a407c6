/*
 * Supplies the spelling tables for the plan's particle enumerations and the field table of the
 * particle identity record. A spelling's position in its list becomes the enumerator's code, so
 * each list must follow the order of its enum in the header.
 */
#include "records/particle_identity.hpp"

#include "json/record.hpp"

namespace trindle {

// "weyl-fermion" stands third and so reads as code 2, WeylFermion. Swapping two spellings would
// still compile but would silently exchange their meanings.
const EnumSpec& json_enum_spec(const PropagatorKind*) {
  static const EnumSpec spec = make_enum_spec(
      "PropagatorKind",
      {"identity", "scalar", "weyl-fermion", "dirac-fermion", "vector", "spin2", "custom", "unsupported"});
  return spec;
}

const EnumSpec& json_enum_spec(const MassClass*) {
  static const EnumSpec spec = make_enum_spec("MassClass", {"massless", "massive", "not-applicable"});
  return spec;
}

// Codes do not carry over between enumerations: "not-applicable" is 0 here but 2 in MassClass.
const EnumSpec& json_enum_spec(const GoldstonePolicy*) {
  static const EnumSpec spec =
      make_enum_spec("GoldstonePolicy", {"not-applicable", "absorbed", "explicit", "model-supplied"});
  return spec;
}

const EnumSpec& json_enum_spec(const ParticleStatistics*) {
  static const EnumSpec spec = make_enum_spec("ParticleStatistics", {"boson", "fermion", "ghost", "auxiliary"});
  return spec;
}

// Likewise "spin2" is 3 here and 5 in PropagatorKind, so a code must not be cast from one type to
// the other.
const EnumSpec& json_enum_spec(const WavefunctionFamily*) {
  static const EnumSpec spec =
      make_enum_spec("WavefunctionFamily", {"scalar", "fermion", "vector", "spin2", "ghost", "auxiliary"});
  return spec;
}

const EnumSpec& json_enum_spec(const MomentumTransform*) {
  static const EnumSpec spec = make_enum_spec("MomentumTransform", {"identity", "negate-four-momentum"});
  return spec;
}

const EnumSpec& json_enum_spec(const ParticleOrientation*) {
  static const EnumSpec spec = make_enum_spec("ParticleOrientation", {"particle", "antiparticle", "self-conjugate"});
  return spec;
}

// orientation is read through its spelling table above, while self_conjugate is a separate flag
// that this table does not compare with it.
const RecordSpec& json_record_spec(const GenericParticleIdentityIrManifest*) {
  using R = GenericParticleIdentityIrManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericParticleIdentityIrManifest", kManifestRecords, {
      field<&R::canonical_id>("canonical_id"),
      field<&R::species_id>("species_id"),
      field<&R::anti_canonical_id>("anti_canonical_id"),
      field<&R::display_name>("display_name"),
      field<&R::anti_display_name>("anti_display_name"),
      field<&R::pdg_label>("pdg_label"),
      field<&R::anti_pdg_label>("anti_pdg_label"),
      field<&R::orientation>("orientation"),
      field<&R::self_conjugate>("self_conjugate"),
  });
  return spec;
}

}  // namespace trindle
