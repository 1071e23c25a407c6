/*
 * Ties the JSON member names of parameter, current-state and source rows to the C++ fields that
 * receive them, and reads such rows through read_json_value. The pointer parameter of a spec
 * function is unnamed and unread: its type alone picks the overload, so a null pointer will do.
 * The order of the fields in a list is part of the format, because the array form of a row is
 * matched by position.
 */
#include "recurrence/template_json/catalog_state_rows.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const ParameterJson*) {
  using R = ParameterJson;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ makes this initialisation thread-safe. Counting from zero, "mutable" is entry 6 of
  // the array form, and inserting a field ahead of it would shift it.
  static const RecordSpec spec = make_record_spec<R>("ParameterJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::name>("name"),
      field<&R::parameter_kind>("parameter_kind"),
      field<&R::value_type>("value_type"),
      field<&R::is_mutable>("mutable"),
      field<&R::default_value>("default_value", Presence::Optional),
      field<&R::exact_expression_digest>("exact_expression_digest", Presence::Optional),
      field<&R::dependency_parameter_ids>("dependency_parameter_ids"),
      field<&R::prepared_parameter_id>("prepared_parameter_id", Presence::Optional),
  });
  return spec;
}

const RecordSpec& json_record_spec(const CurrentStateJson*) {
  using R = CurrentStateJson;
  // The three optional members come last but keep their places: the array form has 17 entries,
  // with null at 14, 15 or 16 for a missing one.
  static const RecordSpec spec = make_record_spec<R>("CurrentStateJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::particle_id>("particle_id"),
      field<&R::anti_particle_id>("anti_particle_id"),
      field<&R::species_id>("species_id"),
      field<&R::orientation>("orientation"),
      field<&R::statistics>("statistics"),
      field<&R::color_representation>("color_representation"),
      field<&R::basis>("basis"),
      field<&R::tensor_ordering>("tensor_ordering"),
      field<&R::dimension>("dimension"),
      field<&R::chirality>("chirality"),
      field<&R::lc_color_shape_kind>("lc_color_shape_kind"),
      field<&R::auxiliary_kind>("auxiliary_kind", Presence::Optional),
      field<&R::mass_parameter_id>("mass_parameter_id", Presence::Optional),
      field<&R::width_parameter_id>("width_parameter_id", Presence::Optional),
  });
  return spec;
}

const RecordSpec& json_record_spec(const SourceJson*) {
  using R = SourceJson;
  // The seed at entry 10 is a nested record with a spec of its own, so its members are not listed
  // here.
  static const RecordSpec spec = make_record_spec<R>("SourceJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::state_template_id>("state_template_id"),
      field<&R::crossing>("crossing"),
      field<&R::wavefunction_family>("wavefunction_family"),
      field<&R::helicity>("helicity"),
      field<&R::spin_state>("spin_state"),
      field<&R::flavour_flow>("flavour_flow"),
      field<&R::quantum_number_flow>("quantum_number_flow"),
      field<&R::lc_color_seed>("lc_color_seed"),
      field<&R::wavefunction_expression_digest>("wavefunction_expression_digest"),
      field<&R::evaluator_resolver_key>("evaluator_resolver_key"),
      field<&R::mass_parameter_id>("mass_parameter_id", Presence::Optional),
      field<&R::width_parameter_id>("width_parameter_id", Presence::Optional),
  });
  return spec;
}

ParameterJson ParameterJson::deserialize(const JsonValue& value) { return read_json_value<ParameterJson>(value); }
CurrentStateJson CurrentStateJson::deserialize(const JsonValue& value) { return read_json_value<CurrentStateJson>(value); }
SourceJson SourceJson::deserialize(const JsonValue& value) { return read_json_value<SourceJson>(value); }

}  // namespace trindle
