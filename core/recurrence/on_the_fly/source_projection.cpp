/*
 * Describes the source projection records to the JSON reader: one static spec per enumeration and
 * per record, and two whole-document readers on top. The reader starts from a root record and
 * reaches the nested ones through their own specs, so a process projection leads down to sources,
 * states and exact factors. Each overload is picked by the type of its pointer parameter, whose
 * value is not used. Field order in a spec is part of the format, because the array form is
 * matched by position.
 */
#include "recurrence/on_the_fly/source_projection.hpp"

#include "json/json_reader.hpp"
#include "json/record.hpp"

namespace trindle {

// The static spec is built on the first call and lives until the program ends, so the returned
// reference can be kept.
const EnumSpec& json_enum_spec(const CouplingOrderPolicy*) {
  static const EnumSpec spec = make_enum_spec("CouplingOrderPolicy", {"minimal", "explicit"});
  return spec;
}

const EnumSpec& json_enum_spec(const ColorOrientation*) {
  // The names stand in enumerator order, "fundamental" for 0 and "antifundamental" for 1; a new
  // enumerator needs its name at the matching place.
  static const EnumSpec spec = make_enum_spec("ColorOrientation", {"fundamental", "antifundamental"});
  return spec;
}

const RecordSpec& json_record_spec(const ExactFactorProjection*) {
  using R = ExactFactorProjection;
  // In array form ["1", "2", "0", "1"] is one half with no imaginary part. All four fields are
  // strings, so a swapped pair here would still read but give another number.
  static const RecordSpec spec = make_record_spec<R>("ExactFactorProjection", kArtifactRecords, {
      field<&R::real_numerator>("real_numerator"),
      field<&R::real_denominator>("real_denominator"),
      field<&R::imag_numerator>("imag_numerator"),
      field<&R::imag_denominator>("imag_denominator"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const SourceStateProjection*) {
  using R = SourceStateProjection;
  // Nine fields, with the nested crossing phase seventh in the array form; it may itself be an
  // object or an array.
  static const RecordSpec spec = make_record_spec<R>("SourceStateProjection", kArtifactRecords, {
      field<&R::state_index>("state_index"),
      field<&R::public_helicity>("public_helicity"),
      field<&R::source_helicity>("source_helicity"),
      field<&R::source_template_id>("source_template_id"),
      field<&R::current_state_template_id>("current_state_template_id"),
      field<&R::momentum_sign>("momentum_sign"),
      field<&R::crossing_phase>("crossing_phase"),
      field<&R::spin_state>("spin_state"),
      field<&R::chirality>("chirality"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const SourceAnchorProjection*) {
  using R = SourceAnchorProjection;
  // Each element of `states` is read through the spec of SourceStateProjection.
  static const RecordSpec spec = make_record_spec<R>("SourceAnchorProjection", kArtifactRecords, {
      field<&R::source_slot>("source_slot"),
      field<&R::public_label>("public_label"),
      field<&R::is_initial>("is_initial"),
      field<&R::states>("states"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ParameterProjection*) {
  using R = ParameterProjection;
  // An entry without a prepared parameter is {"parameter_template_id": 4, "component": 0} or [4,
  // null, 0]; the array needs the null to keep `component` in third place.
  static const RecordSpec spec = make_record_spec<R>("ParameterProjection", kArtifactRecords, {
      field<&R::parameter_template_id>("parameter_template_id"),
      field<&R::prepared_parameter_id>("prepared_parameter_id", Presence::Optional),
      field<&R::component>("component"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const CouplingHierarchyProjection*) {
  using R = CouplingHierarchyProjection;
  static const RecordSpec spec = make_record_spec<R>("CouplingHierarchyProjection", kArtifactRecords, {
      field<&R::name>("name"),
      field<&R::hierarchy>("hierarchy"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const CouplingLimitProjection*) {
  using R = CouplingLimitProjection;
  // In array form a limit looks just like a hierarchy, a name and a number; only the list that
  // holds it tells a maximum from a weight.
  static const RecordSpec spec = make_record_spec<R>("CouplingLimitProjection", kArtifactRecords, {
      field<&R::name>("name"),
      field<&R::maximum>("maximum"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const PairingEndpointProjection*) {
  using R = PairingEndpointProjection;
  static const RecordSpec spec = make_record_spec<R>("PairingEndpointProjection", kArtifactRecords, {
      field<&R::source_slot>("source_slot"),
      field<&R::color_orientation>("color_orientation"),
      field<&R::contract_digest>("contract_digest"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const PairingClassProjection*) {
  using R = PairingClassProjection;
  // The two slot lists have the same type, so exchanging their lines would swap the sides of array
  // input without any read error.
  static const RecordSpec spec = make_record_spec<R>("PairingClassProjection", kArtifactRecords, {
      field<&R::species>("species"),
      field<&R::proof_digest>("proof_digest"),
      field<&R::fundamental_source_slots>("fundamental_source_slots"),
      field<&R::antifundamental_source_slots>("antifundamental_source_slots"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const FermionPairingProjection*) {
  using R = FermionPairingProjection;
  static const RecordSpec spec = make_record_spec<R>("FermionPairingProjection", kArtifactRecords, {
      field<&R::endpoints>("endpoints"),
      field<&R::classes>("classes"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const NormalizationProjection*) {
  using R = NormalizationProjection;
  static const RecordSpec spec = make_record_spec<R>("NormalizationProjection", kArtifactRecords, {
      field<&R::factor>("factor"),
      field<&R::convention>("convention"),
      field<&R::semantic_digest>("semantic_digest"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const SourceCrossingProjection*) {
  using R = SourceCrossingProjection;
  // The three factors are plain i32 neighbours; their order alone tells them apart in array form.
  static const RecordSpec spec = make_record_spec<R>("SourceCrossingProjection", kArtifactRecords, {
      field<&R::momentum_transform>("momentum_transform"),
      field<&R::helicity_factor>("helicity_factor"),
      field<&R::chirality_factor>("chirality_factor"),
      field<&R::spin_state_factor>("spin_state_factor"),
      field<&R::phase>("phase"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const OnTheFlyProcessSeedProjectionV1*) {
  using R = OnTheFlyProcessSeedProjectionV1;
  // The root record of a process document. `schema_version` is read as any u32 and compared with
  // nothing here. In array form a process without fermion pairing still has ten elements, with
  // null in the ninth place.
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyProcessSeedProjectionV1", kArtifactRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::process_digest>("process_digest"),
      field<&R::external_permutation>("external_permutation"),
      field<&R::external_sources>("external_sources"),
      field<&R::parameter_projection>("parameter_projection"),
      field<&R::coupling_order_policy>("coupling_order_policy"),
      field<&R::coupling_hierarchies>("coupling_hierarchies"),
      field<&R::coupling_limits>("coupling_limits"),
      field<&R::fermion_pairing>("fermion_pairing", Presence::Optional),
      field<&R::normalization>("normalization"),
  });
  return spec;
}

OnTheFlyProcessSeedProjectionV1 read_on_the_fly_process_seed_projection(std::string_view text) {
  // The root type alone selects the spec; a read error passes to the caller unchanged.
  return read_json_document<OnTheFlyProcessSeedProjectionV1>(text);
}

SourceCrossingProjection read_source_crossing_projection(std::string_view text) {
  return read_json_document<SourceCrossingProjection>(text);
}

}  // namespace trindle
