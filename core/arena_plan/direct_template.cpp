/*
 * Describes the prepared template catalog's records to the JSON reader and gives the entry points
 * that read them. Each plain record has a field table, picked by overload on an unused pointer of
 * the record's type; each tagged record has a table that pairs its "kind" strings with the
 * alternatives of its variant. Reading a template goes through its own table to the nested payload
 * binding, and from there to the lists of tagged projections and parameter bindings. The tables
 * are function-local statics, built on first use and shared by later calls, and nothing else is
 * kept between reads.
 */
#include "arena_plan/direct_template.hpp"

#include "json/record.hpp"

namespace trindle {

// The variant bodies of the tagged records.

const RecordSpec& json_record_spec(const RecurrenceDirectPlaneProjectionManifest::ParentCurrent*) {
  using R = RecurrenceDirectPlaneProjectionManifest::ParentCurrent;
  // Built once, with thread-safe initialization, and returned by reference, so callers may hold on
  // to it. The field order matters as well as the names: it gives the positions of the array form,
  // here parent, component, imaginary.
  static const RecordSpec spec =
      make_variant_spec_untyped("RecurrenceDirectPlaneProjectionManifest::ParentCurrent", kCatalogRecords, {
          field<&R::parent>("parent"),
          field<&R::component>("component"),
          field<&R::imaginary>("imaginary"),
      });
  return spec;
}

// Unlike the current and amplitude bodies this one has no imaginary flag: an operand and a Lorentz
// component already name the plane.
const RecordSpec& json_record_spec(const RecurrenceDirectPlaneProjectionManifest::Momentum*) {
  using R = RecurrenceDirectPlaneProjectionManifest::Momentum;
  static const RecordSpec spec =
      make_variant_spec_untyped("RecurrenceDirectPlaneProjectionManifest::Momentum", kCatalogRecords, {
          field<&R::operand>("operand"),
          field<&R::lorentz_component>("lorentz_component"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectPlaneProjectionManifest::DestinationCurrent*) {
  using R = RecurrenceDirectPlaneProjectionManifest::DestinationCurrent;
  // Has the same members as the amplitude body below, so the shape of an entry cannot tell the two
  // apart; only its "kind" does.
  static const RecordSpec spec =
      make_variant_spec_untyped("RecurrenceDirectPlaneProjectionManifest::DestinationCurrent", kCatalogRecords, {
          field<&R::component>("component"),
          field<&R::imaginary>("imaginary"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectPlaneProjectionManifest::DestinationAmplitude*) {
  using R = RecurrenceDirectPlaneProjectionManifest::DestinationAmplitude;
  // Kept as a separate table although the fields match those of the destination current, because
  // each variant alternative is a type of its own and brings its own record name.
  static const RecordSpec spec =
      make_variant_spec_untyped("RecurrenceDirectPlaneProjectionManifest::DestinationAmplitude", kCatalogRecords, {
          field<&R::component>("component"),
          field<&R::imaginary>("imaginary"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectScalarProjectionManifest::ExactFactor*) {
  using R = RecurrenceDirectScalarProjectionManifest::ExactFactor;
  // Holds only the choice between real and imaginary part. Which factor is meant is not stored in
  // the projection; the row records carry an exact_factor reference of their own.
  static const RecordSpec spec =
      make_variant_spec_untyped("RecurrenceDirectScalarProjectionManifest::ExactFactor", kCatalogRecords, {
          field<&R::imaginary>("imaginary"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectScalarProjectionManifest::Parameter*) {
  using R = RecurrenceDirectScalarProjectionManifest::Parameter;
  // A complex parameter that feeds both of its parts to an executor takes two projections with the
  // same index, one with imaginary false and one with it true.
  static const RecordSpec spec =
      make_variant_spec_untyped("RecurrenceDirectScalarProjectionManifest::Parameter", kCatalogRecords, {
          field<&R::index>("index"),
          field<&R::imaginary>("imaginary"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectScalarProjectionManifest::Literal*) {
  using R = RecurrenceDirectScalarProjectionManifest::Literal;
  // The constant stands in the entry itself as a double, with no index and no imaginary flag, so
  // one entry fills one real slot.
  static const RecordSpec spec =
      make_variant_spec_untyped("RecurrenceDirectScalarProjectionManifest::Literal", kCatalogRecords, {
          field<&R::value>("value"),
      });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectScalarProjectionManifest::IntrinsicScale*) {
  using R = RecurrenceDirectScalarProjectionManifest::IntrinsicScale;
  // The two parts are 64-bit integers holding binary64 patterns, not numbers to convert: 1.0 is
  // 4607182418800017408, and -0.0 is 9223372036854775808, which needs the unsigned range. The
  // order here also fixes the results of field_index_bytes, so parameter_index must stay last to
  // keep position 2.
  static const RecordSpec spec =
      make_variant_spec_untyped("RecurrenceDirectScalarProjectionManifest::IntrinsicScale", kCatalogRecords, {
          field<&R::constant_real_bits>("constant_real_bits"),
          field<&R::constant_imag_bits>("constant_imag_bits"),
          field<&R::parameter_index>("parameter_index", Presence::Optional),
      });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectParameterBindingManifest::Plane*) {
  using R = RecurrenceDirectParameterBindingManifest::Plane;
  // Plane and Scalar have the same single field but index different inputs, so the tag alone
  // decides whether index 3 means input plane 3 or scalar input 3.
  static const RecordSpec spec = make_variant_spec_untyped("RecurrenceDirectParameterBindingManifest::Plane",
                                                           kCatalogRecords, {field<&R::index>("index")});
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectParameterBindingManifest::Scalar*) {
  using R = RecurrenceDirectParameterBindingManifest::Scalar;
  static const RecordSpec spec = make_variant_spec_untyped("RecurrenceDirectParameterBindingManifest::Scalar",
                                                           kCatalogRecords, {field<&R::index>("index")});
  return spec;
}

// The tagged records.

void json_from_value(const JsonValue& value, JsonValueContext& context, RecurrenceDirectPlaneProjectionManifest& out) {
  // The tags stand in the order of the variant's alternatives and must be reordered together with
  // them. Swapping the last two would still read without an error, since their bodies have equal
  // fields, but would turn currents into amplitudes. As an example, kind "parent-current" with
  // parent 1, component 2 and imaginary true gives ParentCurrent{1, 2, true}.
  static const UnionSpec spec = make_union_spec<decltype(out.value)>(
      "RecurrenceDirectPlaneProjectionManifest", "kind", kCatalogRecords,
      {"parent-current", "momentum", "destination-current", "destination-amplitude"});
  read_union_value(spec, value, context, &out.value);
}

void json_from_value(const JsonValue& value, JsonValueContext& context, RecurrenceDirectScalarProjectionManifest& out) {
  // Same pairing by position as for the planes. The tag "intrinsic-scale-v1" carries a version,
  // unlike the other three, and belongs to the IntrinsicScale body.
  static const UnionSpec spec = make_union_spec<decltype(out.value)>(
      "RecurrenceDirectScalarProjectionManifest", "kind", kCatalogRecords,
      {"exact-factor", "parameter", "literal", "intrinsic-scale-v1"});
  read_union_value(spec, value, context, &out.value);
}

void json_from_value(const JsonValue& value, JsonValueContext& context, RecurrenceDirectParameterBindingManifest& out) {
  static const UnionSpec spec = make_union_spec<decltype(out.value)>("RecurrenceDirectParameterBindingManifest", "kind",
                                                                     kCatalogRecords, {"plane", "scalar"});
  read_union_value(spec, value, context, &out.value);
}

RecurrenceDirectPlaneProjectionManifest RecurrenceDirectPlaneProjectionManifest::deserialize(const JsonValue& value) {
  return read_json_value<RecurrenceDirectPlaneProjectionManifest>(value);
}

RecurrenceDirectScalarProjectionManifest RecurrenceDirectScalarProjectionManifest::deserialize(const JsonValue& value) {
  return read_json_value<RecurrenceDirectScalarProjectionManifest>(value);
}

std::size_t RecurrenceDirectScalarProjectionManifest::IntrinsicScale::field_index_bytes(ByteSpan key) {
  // The null pointer only selects the overload and is never dereferenced. Looking the key up in
  // the reader's own table keeps the positions in step with it: constant_real_bits gives 0,
  // constant_imag_bits 1 and parameter_index 2.
  return lookup_field_bytes(json_record_spec(static_cast<const IntrinsicScale*>(nullptr)), key);
}

// The template and its binding.

const RecordSpec& json_record_spec(const RecurrenceDirectPayloadBindingManifest*) {
  using R = RecurrenceDirectPayloadBindingManifest;
  // The list fields are required even when they have nothing to hold, so an empty list must be
  // written out; only the std::optional members may be missing. In the array form
  // parameter_bindings is at position 15 and the two projection lists are at 20 and 21, so a field
  // inserted in the middle shifts those after it.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceDirectPayloadBindingManifest", kCatalogRecords, {
      field<&R::abi>("abi"),
      field<&R::kind>("kind"),
      field<&R::payload_digest>("payload_digest"),
      field<&R::prepared_kernel_id>("prepared_kernel_id", Presence::Optional),
      field<&R::runtime_template>("runtime_template", Presence::Optional),
      field<&R::payload_paths>("payload_paths"),
      field<&R::source_application_path>("source_application_path", Presence::Optional),
      field<&R::source_application_sha256>("source_application_sha256", Presence::Optional),
      field<&R::source_application_abi>("source_application_abi", Presence::Optional),
      field<&R::direct_application_abi>("direct_application_abi", Presence::Optional),
      field<&R::native_entry_point>("native_entry_point", Presence::Optional),
      field<&R::role>("role", Presence::Optional),
      field<&R::destination_operation>("destination_operation", Presence::Optional),
      field<&R::exact_factor_scalar_slots>("exact_factor_scalar_slots"),
      field<&R::state_plane_indices>("state_plane_indices"),
      field<&R::parameter_bindings>("parameter_bindings"),
      field<&R::input_plane_count>("input_plane_count"),
      field<&R::scalar_input_count>("scalar_input_count"),
      field<&R::output_alias_inputs>("output_alias_inputs"),
      field<&R::contribution_parent_permutation>("contribution_parent_permutation"),
      field<&R::input_plane_projections>("input_plane_projections"),
      field<&R::scalar_projections>("scalar_projections"),
      field<&R::intrinsic_contract_digest>("intrinsic_contract_digest", Presence::Optional),
      field<&R::prepared_template_semantic_digest>("prepared_template_semantic_digest", Presence::Optional),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceDirectTemplateManifest*) {
  using R = RecurrenceDirectTemplateManifest;
  // role and destination_operation are required here but optional in the nested payload_binding,
  // and the two copies are not compared while reading. The nested record sits at position 15 of
  // the array form and is read through its own table.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceDirectTemplateManifest", kCatalogRecords, {
      field<&R::abi>("abi"),
      field<&R::template_id>("template_id"),
      field<&R::direct_executor_id>("direct_executor_id"),
      field<&R::evaluator_binding_id>("evaluator_binding_id"),
      field<&R::evaluator_resolver_key>("evaluator_resolver_key"),
      field<&R::role>("role"),
      field<&R::parent_arity>("parent_arity"),
      field<&R::parent_component_counts>("parent_component_counts"),
      field<&R::destination_component_count>("destination_component_count"),
      field<&R::momentum_operand_count>("momentum_operand_count"),
      field<&R::destination_operation>("destination_operation"),
      field<&R::coupling_slot_count>("coupling_slot_count"),
      field<&R::parameter_slot_count>("parameter_slot_count"),
      field<&R::semantic_template_ids>("semantic_template_ids"),
      field<&R::exact_expression_digest>("exact_expression_digest"),
      field<&R::payload_binding>("payload_binding"),
      field<&R::backend>("backend"),
      field<&R::target_triple>("target_triple"),
      field<&R::portable>("portable"),
      field<&R::optimization_level>("optimization_level"),
      field<&R::alignment_bytes>("alignment_bytes"),
      field<&R::simd_axis>("simd_axis"),
      field<&R::destination_aliasing>("destination_aliasing"),
      field<&R::semantic_digest>("semantic_digest"),
  });
  return spec;
}

RecurrenceDirectTemplateManifest RecurrenceDirectTemplateManifest::deserialize(const JsonValue& value) {
  return read_json_value<RecurrenceDirectTemplateManifest>(value);
}

// This and the three readers below let a part of the catalog be read alone, without the record
// that encloses it.
std::vector<RecurrenceDirectTemplateManifest> deserialize_direct_template_manifests(const JsonValue& value) {
  return read_json_value<std::vector<RecurrenceDirectTemplateManifest>>(value);
}
std::vector<RecurrenceDirectParameterBindingManifest> deserialize_parameter_bindings(const JsonValue& value) {
  return read_json_value<std::vector<RecurrenceDirectParameterBindingManifest>>(value);
}
std::vector<RecurrenceDirectPlaneProjectionManifest> deserialize_plane_projections(const JsonValue& value) {
  return read_json_value<std::vector<RecurrenceDirectPlaneProjectionManifest>>(value);
}
std::vector<RecurrenceDirectScalarProjectionManifest> deserialize_scalar_projections(const JsonValue& value) {
  return read_json_value<std::vector<RecurrenceDirectScalarProjectionManifest>>(value);
}

}  // namespace trindle
