/*
 * Describes how the runtime metadata of a manifest and its member records map to JSON, and offers
 * list readers for five of the member types. The top-level table pulls in the member tables
 * through its vector fields, while the source templates and the colour contraction bring tables
 * defined with their own types. Each table is a static built on first use and shared by later
 * calls. Cross-record rules, such as whether a projection's slot exists among the parameters, are
 * not applied here.
 */
#include "recurrence/manifest/runtime_metadata.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const RecurrencePublicColorFlow*) {
  using R = RecurrencePublicColorFlow;
  static const RecordSpec spec = make_record_spec<R>("RecurrencePublicColorFlow", kManifestRecords, {
      field<&R::public_id>("public_id"),
      field<&R::construction_sector_id>("construction_sector_id"),
      field<&R::target_sector_id>("target_sector_id"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceRuntimeParameter*) {
  using R = RecurrenceRuntimeParameter;
  // The key is "default", but that is a C++ keyword, hence the member name default_value. The two
  // defaulted entries must remain last, since an array can drop elements just from its end: five
  // elements give a runtime_name and leave complex_component empty.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRuntimeParameter", kManifestRecords, {
      field<&R::name>("name"),
      field<&R::kind>("kind"),
      field<&R::parameter_index>("parameter_index"),
      field<&R::default_value>("default"),
      field<&R::runtime_name>("runtime_name", Presence::OptionalDefaulted),
      field<&R::complex_component>("complex_component", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceParameterProjection*) {
  using R = RecurrenceParameterProjection;
  // The component is read as a plain u32, so a value of 2 gets through this table although just 0
  // and 1 have a meaning.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceParameterProjection", kManifestRecords, {
      field<&R::runtime_slot>("runtime_slot"),
      field<&R::runtime_name>("runtime_name"),
      field<&R::parameter_template_id>("parameter_template_id"),
      field<&R::prepared_parameter_id>("prepared_parameter_id"),  // required key, null for none
      field<&R::component>("component"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceExternalLeg*) {
  using R = RecurrenceExternalLeg;
  // Both PDG codes are signed because antiparticles carry negative codes, such as -11 for the
  // positron. Their agreement with is_initial is not examined here.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceExternalLeg", kManifestRecords, {
      field<&R::source_slot>("source_slot"),
      field<&R::public_label>("public_label"),
      field<&R::physical_pdg>("physical_pdg"),
      field<&R::outgoing_pdg>("outgoing_pdg"),
      field<&R::is_initial>("is_initial"),
  });
  return spec;
}

// Masses form a list, not a map keyed by code, so two entries with the same outgoing_pdg are both
// kept in the order written.
const RecordSpec& json_record_spec(const RecurrenceParticleMass*) {
  using R = RecurrenceParticleMass;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceParticleMass", kManifestRecords, {
      field<&R::outgoing_pdg>("outgoing_pdg"),
      field<&R::mass>("mass"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceNormalization*) {
  using R = RecurrenceNormalization;
  // PresentOf<U64> is named explicitly because the members are std::optional, and the ordinary
  // reading of an optional would take null as none. A written 0 is therefore a present power of
  // zero, distinct from an absent key.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceNormalization", kManifestRecords, {
      field<&R::color_accuracy>("color_accuracy"),
      field<&R::color_factor>("color_factor"),
      field<&R::average_factor>("average_factor"),
      field<&R::identical_factor>("identical_factor"),
      field<&R::global_coupling_factor>("global_coupling_factor"),
      field<&R::qcd_coupling_power, PresentOf<U64>>("qcd_coupling_power", Presence::Defaulted),
      field<&R::electroweak_coupling_power, PresentOf<U64>>("electroweak_coupling_power", Presence::Defaulted),
      field<&R::couplings_in_stage_evaluators>("couplings_in_stage_evaluators"),
      field<&R::coupling_policy>("coupling_policy"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceRuntimeMetadata*) {
  using R = RecurrenceRuntimeMetadata;
  // The prepared defaults need no record table, as they are bare pairs: [1.5, 0] is the real value
  // 1.5.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRuntimeMetadata", kManifestRecords, {
      field<&R::public_color_flows>("public_color_flows"),
      field<&R::runtime_parameters>("runtime_parameters"),
      field<&R::prepared_parameter_defaults>("prepared_parameter_defaults"),
      field<&R::parameter_projection>("parameter_projection"),
      field<&R::source_templates>("source_templates"),
      field<&R::external_legs>("external_legs"),
      field<&R::particle_masses>("particle_masses"),
      field<&R::normalization>("normalization"),
      field<&R::color_contraction>("color_contraction", Presence::Optional),
  });
  return spec;
}

// These wrappers differ just in element type, which picks the table, so a field change in a table
// above reaches both these lists and the full metadata record.
std::vector<RecurrenceExternalLeg> deserialize_external_legs(JsonTextReader& reader) {
  return read_json_list<RecurrenceExternalLeg>(reader);
}
std::vector<RecurrenceParticleMass> deserialize_particle_masses(JsonTextReader& reader) {
  return read_json_list<RecurrenceParticleMass>(reader);
}
std::vector<RecurrencePublicColorFlow> deserialize_public_color_flows(JsonTextReader& reader) {
  return read_json_list<RecurrencePublicColorFlow>(reader);
}
std::vector<RecurrenceRuntimeParameter> deserialize_runtime_parameters(JsonTextReader& reader) {
  return read_json_list<RecurrenceRuntimeParameter>(reader);
}
std::vector<RecurrenceParameterProjection> deserialize_parameter_projections(JsonTextReader& reader) {
  return read_json_list<RecurrenceParameterProjection>(reader);
}

}  // namespace trindle
