/*
 * Decodes column-wise tables into row records, driven by one compile-time column list per record
 * type. A list pairs column names with record fields; binding looks the columns up and checks
 * their lengths, and decoding then picks one element per column for a given row. Digest and
 * value-pool tables have a different shape and get their own readers. The section reader at the
 * end ties these together and fills the whole template record. References between tables are
 * copied as plain numbers and not followed here.
 */
#include "recurrence/builder_bridge/template_input_rows.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <tuple>
#include <type_traits>

#include "common/error.hpp"
#include "recurrence/builder_bridge/named_tables.hpp"

namespace trindle::builder_bridge {
namespace template_input_rows {

// A column of a row record: its name in the table and the field it fills.
template <typename Record, typename T>
struct RowColumn {
  // A view of the string literal given in the list, which lives as long as the program, so no copy
  // of the name is needed.
  std::string_view name;
  // The field's type T also decides which typed accessor is asked for the column. Changing a
  // field's type in its record therefore changes the column type that the table must supply.
  T Record::*field;
};

// Deduces the record and element types from the member pointer, so the lists below need not spell
// them and cannot disagree with the record's declaration.
template <typename Record, typename T>
constexpr RowColumn<Record, T> col(std::string_view name, T Record::*field) {
  return {name, field};
}

// A column taken from a table: the field and the column's elements.
template <typename Record, typename T>
struct BoundColumn {
  // Replaces the name with the elements found under it, so the lookup by name happens once per
  // column and not once per row. The span refers to the table's memory and must not outlive it.
  T Record::*field;
  std::span<const T> values;
};

// The columns of each row record, in its table's column order.
template <typename Record>
struct RowColumns;

// The count columns are copied like the others. They are not compared here with the row counts of
// the tables they name.
template <>
struct RowColumns<TemplateCatalogHeaderRecord> {
  using R = TemplateCatalogHeaderRecord;
  // A tuple is used because entries for fields of different types have different types themselves.
  // Name and field are paired by hand: swapping two fields of the same type would still compile
  // and would fill the wrong members. The order of entries decides which failing column is
  // reported first.
  static constexpr auto list = std::tuple{
      col("schema_version", &R::schema_version),
      col("abi_string_id", &R::abi_string_id),
      col("canonicalization_abi_string_id", &R::canonicalization_abi_string_id),
      col("exact_scalar_abi_string_id", &R::exact_scalar_abi_string_id),
      col("compiled_model_digest_id", &R::compiled_model_digest_id),
      col("prepared_kernel_pack_digest_id", &R::prepared_kernel_pack_digest_id),
      col("catalog_digest_id", &R::catalog_digest_id),
      col("parameter_count", &R::parameter_count),
      col("current_state_count", &R::current_state_count),
      col("source_count", &R::source_count),
      col("quantum_flow_count", &R::quantum_flow_count),
      col("contact_orbit_certificate_count", &R::contact_orbit_certificate_count),
      col("contact_orbit_step_count", &R::contact_orbit_step_count),
      col("transition_count", &R::transition_count),
      col("propagator_count", &R::propagator_count),
      col("closure_count", &R::closure_count),
      col("color_contraction_count", &R::color_contraction_count),
      col("symmetry_proof_count", &R::symmetry_proof_count),
      col("runtime_helicity_contract_count", &R::runtime_helicity_contract_count),
      col("evaluator_binding_count", &R::evaluator_binding_count),
  };
};

// This range carries an explicit id beside its start and count. The id is copied without checking
// that it is unique or equals the row number.
template <>
struct RowColumns<TemplateIdentifiedRange> {
  using R = TemplateIdentifiedRange;
  static constexpr auto list = std::tuple{col("id", &R::id), col("start", &R::start), col("count", &R::count)};
};

// This range has no id column. Columns are requested by name, so a further column in the table
// would simply not be read here.
template <>
struct RowColumns<TemplateStringRange> {
  using R = TemplateStringRange;
  static constexpr auto list = std::tuple{col("start", &R::start), col("count", &R::count)};
};

// Rows are read flat: several may share a set_id, and they are neither grouped nor merged.
template <>
struct RowColumns<TemplateCouplingOrderTermRecord> {
  using R = TemplateCouplingOrderTermRecord;
  static constexpr auto list =
      std::tuple{col("set_id", &R::set_id), col("name_string_id", &R::name_string_id), col("power", &R::power)};
};

// Name and expression both arrive as string ids, so the texts stay in the string tables and a row
// keeps a fixed width.
template <>
struct RowColumns<TemplateQuantumNumberFlowTermRecord> {
  using R = TemplateQuantumNumberFlowTermRecord;
  static constexpr auto list = std::tuple{col("flow_id", &R::flow_id), col("name_string_id", &R::name_string_id),
                                          col("expression_string_id", &R::expression_string_id)};
};

// The four parts of the factor are string ids, not numbers. Nothing is parsed at this stage, and
// the size of the integers is not limited by a column's element type.
template <>
struct RowColumns<TemplateExactFactorRecord> {
  using R = TemplateExactFactorRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("real_numerator_string_id", &R::real_numerator_string_id),
      col("real_denominator_string_id", &R::real_denominator_string_id),
      col("imag_numerator_string_id", &R::imag_numerator_string_id),
      col("imag_denominator_string_id", &R::imag_denominator_string_id),
  };
};

// The column called "mutable" fills is_mutable, because the column's name is a C++ keyword and
// cannot name a field. It is the one entry in these lists whose column and field names differ.
template <>
struct RowColumns<TemplateParameterRecord> {
  using R = TemplateParameterRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("name_string_id", &R::name_string_id),
      col("kind", &R::kind),
      col("value_type", &R::value_type),
      col("mutable", &R::is_mutable),
      col("default_factor_id", &R::default_factor_id),
      col("exact_expression_digest_id", &R::exact_expression_digest_id),
      col("dependency_sequence_id", &R::dependency_sequence_id),
      col("prepared_parameter_id", &R::prepared_parameter_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// The ids of the basis, tensor ordering, mass and width are copied as they stand, without looking
// up what they refer to. The current_states table is read before the digest catalog, parameters
// and strings, so such a lookup could not be made while these rows are decoded.
template <>
struct RowColumns<TemplateCurrentStateRecord> {
  using R = TemplateCurrentStateRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("particle_id", &R::particle_id),
      col("anti_particle_id", &R::anti_particle_id),
      col("species_string_id", &R::species_string_id),
      col("orientation", &R::orientation),
      col("statistics", &R::statistics),
      col("color_representation", &R::color_representation),
      col("basis_string_id", &R::basis_string_id),
      col("tensor_ordering_sequence_id", &R::tensor_ordering_sequence_id),
      col("dimension", &R::dimension),
      col("chirality", &R::chirality),
      col("lc_color_shape_string_id", &R::lc_color_shape_string_id),
      col("auxiliary_kind_string_id", &R::auxiliary_kind_string_id),
      col("mass_parameter_id", &R::mass_parameter_id),
      col("width_parameter_id", &R::width_parameter_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// The seed is spread over six lc_color_seed_ columns. They are bound and read independently, so
// whether operation, shape, kind and role agree is not established by decoding.
template <>
struct RowColumns<TemplateSourceRecord> {
  using R = TemplateSourceRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("state_template_id", &R::state_template_id),
      col("crossing_string_id", &R::crossing_string_id),
      col("wavefunction_family_string_id", &R::wavefunction_family_string_id),
      col("helicity", &R::helicity),
      col("spin_state", &R::spin_state),
      col("flavour_flow_id", &R::flavour_flow_id),
      col("quantum_number_flow_id", &R::quantum_number_flow_id),
      col("lc_color_seed_operation", &R::lc_color_seed_operation),
      col("lc_color_seed_shape_string_id", &R::lc_color_seed_shape_string_id),
      col("lc_color_seed_component_kind", &R::lc_color_seed_component_kind),
      col("lc_color_seed_component_role", &R::lc_color_seed_component_role),
      col("lc_color_seed_proof_digest_id", &R::lc_color_seed_proof_digest_id),
      col("lc_color_seed_provenance_sequence_id", &R::lc_color_seed_provenance_sequence_id),
      col("wavefunction_expression_digest_id", &R::wavefunction_expression_digest_id),
      col("evaluator_binding_id", &R::evaluator_binding_id),
      col("mass_parameter_id", &R::mass_parameter_id),
      col("width_parameter_id", &R::width_parameter_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// applies_propagator is copied like any other value and does not switch the rest off: in a table
// with rows, the evaluator, expression and parameter columns must be present whatever the flag
// says.
template <>
struct RowColumns<TemplatePropagatorRecord> {
  using R = TemplatePropagatorRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("state_template_id", &R::state_template_id),
      col("applies_propagator", &R::applies_propagator),
      col("evaluator_binding_id", &R::evaluator_binding_id),
      col("numerator_expression_digest_id", &R::numerator_expression_digest_id),
      col("denominator_expression_digest_id", &R::denominator_expression_digest_id),
      col("mass_parameter_id", &R::mass_parameter_id),
      col("width_parameter_id", &R::width_parameter_id),
      col("gauge_string_id", &R::gauge_string_id),
      col("linearity_proof_template_id", &R::linearity_proof_template_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// Inputs are named through sequence ids and the output state through a single template id. A
// binding thus fits one fixed-width row however many inputs it has.
template <>
struct RowColumns<TemplateEvaluatorBindingRecord> {
  using R = TemplateEvaluatorBindingRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("resolver_key_string_id", &R::resolver_key_string_id),
      col("prepared_kernel_id", &R::prepared_kernel_id),
      col("contract_kind", &R::contract_kind),
      col("callable_signature_digest_id", &R::callable_signature_digest_id),
      col("input_state_sequence_id", &R::input_state_sequence_id),
      col("output_state_template_id", &R::output_state_template_id),
      col("input_layout_sequence_id", &R::input_layout_sequence_id),
      col("output_layout_sequence_id", &R::output_layout_sequence_id),
      col("exact_expression_digest_sequence_id", &R::exact_expression_digest_sequence_id),
      col("semantic_template_sequence_id", &R::semantic_template_sequence_id),
      col("callable_kind", &R::callable_kind),
      col("runtime_template_string_id", &R::runtime_template_string_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// The variants are named by an offset and a count. The pair is copied without a bounds check,
// since the variants are a separate table that the section reader takes up later.
template <>
struct RowColumns<TemplateRuntimeHelicityContractRecord> {
  using R = TemplateRuntimeHelicityContractRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("full_state_template_id", &R::full_state_template_id),
      col("variant_offset", &R::variant_offset),
      col("variant_count", &R::variant_count),
      col("proof_algorithm_string_id", &R::proof_algorithm_string_id),
      col("proof_digest_id", &R::proof_digest_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// Holds two independent offset and count pairs, one for embeddings and one for projections.
// Neither pair is compared with the length of the table it points into.
template <>
struct RowColumns<TemplateRuntimeHelicityVariantRecord> {
  using R = TemplateRuntimeHelicityVariantRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("contract_id", &R::contract_id),
      col("source_template_id", &R::source_template_id),
      col("source_state_template_id", &R::source_state_template_id),
      col("embedding_offset", &R::embedding_offset),
      col("embedding_count", &R::embedding_count),
      col("projection_offset", &R::projection_offset),
      col("projection_count", &R::projection_count),
      col("proof_digest_id", &R::proof_digest_id),
  };
};

// An embedding row carries a factor_id, which a projection row does not have, so the two need
// separate lists even though they share their component columns.
template <>
struct RowColumns<TemplateRuntimeHelicityEmbeddingRecord> {
  using R = TemplateRuntimeHelicityEmbeddingRecord;
  static constexpr auto list =
      std::tuple{col("variant_id", &R::variant_id), col("full_component", &R::full_component),
                 col("source_component", &R::source_component), col("factor_id", &R::factor_id)};
};

// The source component comes before the full component here, the reverse of the embedding list.
// Values are matched by name, so the difference affects just which column is looked up, and can
// fail, first.
template <>
struct RowColumns<TemplateRuntimeHelicityProjectionRecord> {
  using R = TemplateRuntimeHelicityProjectionRecord;
  static constexpr auto list = std::tuple{col("variant_id", &R::variant_id),
                                          col("source_component", &R::source_component),
                                          col("full_component", &R::full_component)};
};

// The input side is given by four sequence ids and the result side by single ids. Decoding does
// not look into the sequences, so it does not notice if their lengths differ.
template <>
struct RowColumns<TemplateQuantumFlowRecord> {
  using R = TemplateQuantumFlowRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("input_state_sequence_id", &R::input_state_sequence_id),
      col("input_spin_sequence_id", &R::input_spin_sequence_id),
      col("input_flavour_sequence_id", &R::input_flavour_sequence_id),
      col("input_quantum_sequence_id", &R::input_quantum_sequence_id),
      col("flavour_flow_operation_string_id", &R::flavour_flow_operation_string_id),
      col("quantum_number_flow_operation_string_id", &R::quantum_number_flow_operation_string_id),
      col("coupling_order_set_id", &R::coupling_order_set_id),
      col("result_state_template_id", &R::result_state_template_id),
      col("result_spin_state", &R::result_spin_state),
      col("result_flavour_flow_id", &R::result_flavour_flow_id),
      col("result_quantum_number_flow_id", &R::result_quantum_number_flow_id),
      col("exact_coupling_factor_id", &R::exact_coupling_factor_id),
      col("predicate_digest_id", &R::predicate_digest_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// Contact-orbit steps appear twice, as a sequence of steps and as a sequence of their semantic
// digests. Both are copied as sequence ids, and the pairing of their elements is not checked here.
template <>
struct RowColumns<TemplateTransitionRecord> {
  using R = TemplateTransitionRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("input_state_sequence_id", &R::input_state_sequence_id),
      col("result_state_template_id", &R::result_state_template_id),
      col("quantum_flow_template_id", &R::quantum_flow_template_id),
      col("evaluator_binding_id", &R::evaluator_binding_id),
      col("canonical_input_order_sequence_id", &R::canonical_input_order_sequence_id),
      col("momentum_convention_sequence_id", &R::momentum_convention_sequence_id),
      col("coupling_parameter_sequence_id", &R::coupling_parameter_sequence_id),
      col("coupling_order_set_id", &R::coupling_order_set_id),
      col("color_contraction_template_id", &R::color_contraction_template_id),
      col("binding_coupling_factor_id", &R::binding_coupling_factor_id),
      col("exact_factor_id", &R::exact_factor_id),
      col("output_factor_source", &R::output_factor_source),
      col("equivalence_class_string_id", &R::equivalence_class_string_id),
      col("input_exchange_factor_id", &R::input_exchange_factor_id),
      col("output_projection_string_id", &R::output_projection_string_id),
      col("contact_orbit_step_sequence_id", &R::contact_orbit_step_sequence_id),
      col("contact_orbit_step_semantic_digest_sequence_id", &R::contact_orbit_step_semantic_digest_sequence_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// Resembles the transition list but cannot share it: a closure names a sequence of eligible
// quantum flows where a transition names one flow, and it has no momentum-convention or
// contact-orbit columns.
template <>
struct RowColumns<TemplateClosureRecord> {
  using R = TemplateClosureRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("input_state_sequence_id", &R::input_state_sequence_id),
      col("result_state_template_id", &R::result_state_template_id),
      col("evaluator_binding_id", &R::evaluator_binding_id),
      col("canonical_input_order_sequence_id", &R::canonical_input_order_sequence_id),
      col("coupling_parameter_sequence_id", &R::coupling_parameter_sequence_id),
      col("coupling_order_set_id", &R::coupling_order_set_id),
      col("eligible_quantum_flow_sequence_id", &R::eligible_quantum_flow_sequence_id),
      col("color_contraction_template_id", &R::color_contraction_template_id),
      col("binding_coupling_factor_id", &R::binding_coupling_factor_id),
      col("exact_factor_id", &R::exact_factor_id),
      col("output_factor_source", &R::output_factor_source),
      col("equivalence_class_string_id", &R::equivalence_class_string_id),
      col("input_exchange_factor_id", &R::input_exchange_factor_id),
      col("projection_string_id", &R::projection_string_id),
      col("component_coefficient_sequence_id", &R::component_coefficient_sequence_id),
      col("chirality_relation_string_id", &R::chirality_relation_string_id),
      col("metric_signature_string_id", &R::metric_signature_string_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// has_output_representation and output_representation are both read for each row, whatever the
// flag holds, so code using the second value has to look at the first. The witness and term ranges
// are copied without a bounds check.
template <>
struct RowColumns<TemplateColorContractionRecord> {
  using R = TemplateColorContractionRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("rule_kind_string_id", &R::rule_kind_string_id),
      col("input_representation_sequence_id", &R::input_representation_sequence_id),
      col("has_output_representation", &R::has_output_representation),
      col("output_representation", &R::output_representation),
      col("ordered_open_string_arity", &R::ordered_open_string_arity),
      col("exact_coefficient_factor_id", &R::exact_coefficient_factor_id),
      col("witness_start", &R::witness_start),
      col("witness_count", &R::witness_count),
      col("nc_term_start", &R::nc_term_start),
      col("nc_term_count", &R::nc_term_count),
      col("expression_digest_id", &R::expression_digest_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// The ordinal is stored as data. Rows keep the table's order and are not sorted by it, nor are
// gaps or repeats looked for.
template <>
struct RowColumns<TemplateLcColorTransitionWitnessRecord> {
  using R = TemplateLcColorTransitionWitnessRecord;
  static constexpr auto list = std::tuple{
      col("color_contraction_id", &R::color_contraction_id),
      col("ordinal", &R::ordinal),
      col("left_shape_string_id", &R::left_shape_string_id),
      col("right_shape_string_id", &R::right_shape_string_id),
      col("input_permutation", &R::input_permutation),
      col("reverse_parent_mask", &R::reverse_parent_mask),
      col("component_operation", &R::component_operation),
      col("result_component_kind", &R::result_component_kind),
      col("result_component_role", &R::result_component_role),
      col("result_shape_string_id", &R::result_shape_string_id),
      col("exact_factor_id", &R::exact_factor_id),
      col("proof_digest_id", &R::proof_digest_id),
      col("input_port_pairing_sequence_id", &R::input_port_pairing_sequence_id),
      col("result_port_binding_sequence_id", &R::result_port_binding_sequence_id),
      col("provenance_sequence_id", &R::provenance_sequence_id),
  };
};

// A term has no id of its own. It is tied to its contraction by color_contraction_id, and the
// reader keeps the table's order so that a position still denotes the same term.
template <>
struct RowColumns<TemplateColorNcTermRecord> {
  using R = TemplateColorNcTermRecord;
  static constexpr auto list = std::tuple{col("color_contraction_id", &R::color_contraction_id),
                                          col("exponent", &R::exponent), col("factor_id", &R::factor_id)};
};

// Subjects, permutation and expression digests are sequence ids, so a proof row has the same width
// for a short and a long permutation. The proof is carried along, not evaluated.
template <>
struct RowColumns<TemplateSymmetryProofRecord> {
  using R = TemplateSymmetryProofRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("proof_algorithm_string_id", &R::proof_algorithm_string_id),
      col("subject_template_sequence_id", &R::subject_template_sequence_id),
      col("input_permutation_sequence_id", &R::input_permutation_sequence_id),
      col("exact_phase_factor_id", &R::exact_phase_factor_id),
      col("expression_digest_sequence_id", &R::expression_digest_sequence_id),
      col("witness_digest_id", &R::witness_digest_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// algorithm_version is stored beside the algorithm's name and is not compared with a supported
// value at this stage.
template <>
struct RowColumns<TemplateContactOrbitCertificateRecord> {
  using R = TemplateContactOrbitCertificateRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("algorithm_string_id", &R::algorithm_string_id),
      col("algorithm_version", &R::algorithm_version),
      col("term_id", &R::term_id),
      col("vertex_string_id", &R::vertex_string_id),
      col("particle_string_sequence_id", &R::particle_string_sequence_id),
      col("evaluator_class_string_id", &R::evaluator_class_string_id),
      col("physical_leg_equivalence_sequence_id", &R::physical_leg_equivalence_sequence_id),
      col("reconstruction_factor_id", &R::reconstruction_factor_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// certificate_id links a step to its certificate. Certificates are read just before steps, but the
// link is not resolved, so an id without a matching certificate passes through here.
template <>
struct RowColumns<TemplateContactOrbitStepRecord> {
  using R = TemplateContactOrbitStepRecord;
  static constexpr auto list = std::tuple{
      col("id", &R::id),
      col("template_string_id", &R::template_string_id),
      col("certificate_id", &R::certificate_id),
      col("stage", &R::stage),
      col("result_leg", &R::result_leg),
      col("left_covered_leg_sequence_id", &R::left_covered_leg_sequence_id),
      col("right_covered_leg_sequence_id", &R::right_covered_leg_sequence_id),
      col("source_particle_leg_sequence_id", &R::source_particle_leg_sequence_id),
      col("reconstruction_factor_id", &R::reconstruction_factor_id),
      col("semantic_digest_id", &R::semantic_digest_id),
  };
};

// Maps an element type to its accessor at compile time, so the choice costs nothing per row. The
// assertion in the last branch turns an unsupported type into a build error: a record field of
// type std::int64_t or bool, for example, would not compile until a branch and an accessor existed
// for it.
template <typename T>
std::span<const T> typed_column(const TemplateTableColumns& table, std::string_view column) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return table.u8_column(column);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return table.u32_column(column);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return table.u64_column(column);
  } else {
    static_assert(std::is_same_v<T, std::int32_t>);
    return table.i32_column(column);
  }
}

// The column, which must hold an element for every row: the decoders index it by row.
template <typename Record, typename T>
BoundColumn<Record, T> bind_column(const TemplateTableColumns& table, const RowColumn<Record, T>& column) {
  const std::span<const T> values = typed_column<T>(table, column.name);
  // Longer columns are accepted and their surplus is not read. With 5 rows, a column of 4 elements
  // stops here, before row 4 would be read past its end, while one of 6 passes.
  TRINDLE_INVARIANT(values.size() >= table.row_count(), "template table column holds an element per row");
  return {column.field, values};
}

// Every column of `Record` taken from the table, in column order (a braced list is evaluated left
// to right), so that the first failing column is the one reported.
template <typename Record>
auto bind_row_columns(const TemplateTableColumns& table) {
  // The result is a tuple with one bound column per list entry, each with its own element type.
  // Braces matter because the arguments of an ordinary function call have no fixed evaluation
  // order.
  return std::apply([&](const auto&... column) { return std::tuple{bind_column(table, column)...}; },
                    RowColumns<Record>::list);
}

template <typename Record, typename Bound>
Record decode_bound_row(const Bound& bound, std::size_t row) {
  // Value initialisation gives a field that its list does not mention a defined default instead of
  // an indeterminate value.
  Record record{};
  // The fold performs one assignment per column. For a string range with starts {0, 4, 9} and
  // counts {4, 5, 3}, row 2 becomes start 9 and count 3. There is no bounds check here: binding
  // has checked the column lengths, and the caller must keep row below the row count.
  std::apply([&](const auto&... column) { ((record.*column.field = column.values[row]), ...); }, bound);
  return record;
}

}  // namespace template_input_rows

// Binds the whole column list for a single row. Decoding a table in a loop through this function
// would repeat the lookups for each row, which read_template_table_rows avoids.
template <typename Record>
Record decode_template_row(const TemplateTableColumns& table, std::uint64_t row) {
  // The index is checked before the columns are bound, so a bad index is reported ahead of a
  // missing column. In a table of 3 rows, 2 is the last index accepted; an empty table accepts
  // none.
  TRINDLE_INVARIANT(row < table.row_count(), "template row index is below the table's row count");
  const auto bound = template_input_rows::bind_row_columns<Record>(table);
  return template_input_rows::decode_bound_row<Record>(bound, static_cast<std::size_t>(row));
}

template <typename Record>
std::vector<Record> read_template_table_rows(const TemplateTableColumns& table) {
  const std::uint64_t rows = table.row_count();
  // An empty table gives an empty section before its columns are looked up, so they need not be
  // present or have the right type.
  if (rows == 0) return {};
  // The columns are taken once: what row 0 would fail with, every row fails with.
  const auto bound = template_input_rows::bind_row_columns<Record>(table);
  std::vector<Record> out;
  out.reserve(static_cast<std::size_t>(rows));  // backed by the columns, which hold `rows` elements each
  // Rows are appended in table order, so out[r] is row r and positions used elsewhere as offsets
  // keep their meaning.
  for (std::size_t r = 0; r < rows; ++r) out.push_back(template_input_rows::decode_bound_row<Record>(bound, r));
  return out;
}

// The two templates are defined in this source file, so their instances must be made here for
// other files to link against. The last declaration leaves out its semicolon, which the line using
// the macro supplies.
#define TRINDLE_TEMPLATE_ROW_READER(Record)                                                              \
  template Record decode_template_row<Record>(const TemplateTableColumns& table, std::uint64_t row); \
  template std::vector<Record> read_template_table_rows<Record>(const TemplateTableColumns& table)

// A new record type needs a RowColumns specialisation above and a line in this list. Without the
// line, a caller in another source file would compile against a declaration but find no definition
// when linking.
TRINDLE_TEMPLATE_ROW_READER(TemplateCatalogHeaderRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateIdentifiedRange);
TRINDLE_TEMPLATE_ROW_READER(TemplateStringRange);
TRINDLE_TEMPLATE_ROW_READER(TemplateCouplingOrderTermRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateQuantumNumberFlowTermRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateExactFactorRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateParameterRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateCurrentStateRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateSourceRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplatePropagatorRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateEvaluatorBindingRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateRuntimeHelicityContractRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateRuntimeHelicityVariantRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateRuntimeHelicityEmbeddingRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateRuntimeHelicityProjectionRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateQuantumFlowRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateTransitionRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateClosureRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateColorContractionRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateLcColorTransitionWitnessRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateColorNcTermRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateSymmetryProofRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateContactOrbitCertificateRecord);
TRINDLE_TEMPLATE_ROW_READER(TemplateContactOrbitStepRecord);

#undef TRINDLE_TEMPLATE_ROW_READER

// The catalog cannot go through a column list, because its value column holds 32 bytes per row
// instead of one element. Row r owns the bytes from 32r up to, but not including, 32r + 32.
std::vector<TemplateDigestRecord> read_template_digest_catalog(const TemplateTableColumns& table) {
  constexpr std::uint64_t kDigestBytes = 32;
  // Both columns are fetched before the row count is considered, so an empty catalog must still
  // have them, unlike an empty table in the general row reader.
  const std::span<const std::uint32_t> ids = table.u32_column("id");
  const std::span<const std::uint8_t> values = table.u8_column("value");
  const std::uint64_t rows = table.row_count();
  // The division tests the product before it is formed. At 2^59 rows the byte count would be 2^64
  // and wrap to 0, and an empty value column would then pass the length check below.
  if (rows > std::numeric_limits<std::uint64_t>::max() / kDigestBytes) {
    fail(ErrorKind::InvalidArgument, "digest catalog byte count exceeds usize");
  }
  // The length must match exactly, so trailing bytes are refused as well as missing ones: 3 rows
  // need 96 bytes, and both 95 and 97 fail.
  if (values.size() != rows * kDigestBytes) {
    fail(ErrorKind::InvalidArgument, "digest_catalog.value has {} bytes, expected {}", values.size(),
         rows * kDigestBytes);
  }
  TRINDLE_INVARIANT(ids.size() >= rows, "template table column holds an element per row");
  // Sized after the checks, so the allocation is in proportion to data the columns really hold and
  // not to a bare row count.
  std::vector<TemplateDigestRecord> out(static_cast<std::size_t>(rows));
  for (std::size_t r = 0; r < out.size(); ++r) {
    out[r].id = ids[r];
    // Row 2 copies bytes 64 to 95. The offset cannot overflow, because the product for the full
    // row count has already been checked.
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(r * kDigestBytes), kDigestBytes, out[r].value.begin());
  }
  return out;
}

// Copies a whole value pool. The length comes from the column itself and the table's row count is
// not consulted, so a disagreement between the two is not noticed here.
template <typename T>
std::vector<T> read_template_value_column(const TemplateTableColumns& table) {
  const std::span<const T> values = template_input_rows::typed_column<T>(table, "value");
  std::vector<T> pool;
  // Reserving first fixes the buffer's address before the advice is given for it; the assignment
  // then fits the capacity and does not move the buffer.
  pool.reserve(values.size());
  // The advice comes before the first write because huge pages are best obtained when memory is
  // first touched. For an empty column the size is 0 and the pointer may be null.
  advise_huge_pages(reinterpret_cast<std::byte*>(pool.data()), values.size_bytes());
  pool.assign(values.begin(), values.end());
  return pool;
}

// These are the element types for which other files can link to the pool reader. A u64 pool would
// need a further line here, although typed_column already handles that type.
template std::vector<std::uint8_t> read_template_value_column<std::uint8_t>(const TemplateTableColumns& table);
template std::vector<std::uint32_t> read_template_value_column<std::uint32_t>(const TemplateTableColumns& table);
template std::vector<std::int32_t> read_template_value_column<std::int32_t>(const TemplateTableColumns& table);

// Reads the sections one after another into a record that is returned complete or not at all: an
// exception from a table or column leaves the function and discards what was read so far. The
// order of the calls decides which of several faulty tables is reported.
RecurrenceTemplateInput read_template_sections(const TemplateTableSource& tables) {
  RecurrenceTemplateInput in;
  // The record type is deduced from the section's element type, and with it the column list. A
  // call therefore states just the section and the table name, and nothing but the spelling of
  // that name ties the two together.
  const auto rows = [&]<typename Record>(std::vector<Record>& section, std::string_view table) {
    section = read_template_table_rows<Record>(tables.table(table));
  };
  // Works in the same way for pools, where the vector's element type selects the accessor for the
  // "value" column.
  const auto values = [&]<typename T>(std::vector<T>& section, std::string_view table) {
    section = read_template_value_column<T>(tables.table(table));
  };
  rows(in.catalog_header, "catalog_header");
  rows(in.coupling_order_ranges, "coupling_order_ranges");
  rows(in.coupling_order_terms, "coupling_order_terms");
  rows(in.contact_orbit_certificates, "contact_orbit_certificates");
  rows(in.contact_orbit_steps, "contact_orbit_steps");
  rows(in.current_states, "current_states");
  // Called directly, since TemplateDigestRecord has no column list for the rows helper to use.
  in.digest_catalog = read_template_digest_catalog(tables.table("digest_catalog"));
  rows(in.evaluator_bindings, "evaluator_bindings");
  rows(in.exact_factors, "exact_factors");
  rows(in.flavour_flow_ranges, "flavour_flow_ranges");
  // The ranges read just before are not compared with the length of this pool. A range reaching
  // past its end would still be copied, so the record needs checking before its ranges are used as
  // indices.
  values(in.flavour_flow_values, "flavour_flow_values");
  rows(in.i32_sequence_ranges, "i32_sequence_ranges");
  values(in.i32_sequence_values, "i32_sequence_values");
  rows(in.parameters, "parameters");
  rows(in.propagators, "propagators");
  rows(in.quantum_flows, "quantum_flows");
  rows(in.quantum_number_flow_ranges, "quantum_number_flow_ranges");
  rows(in.quantum_number_flow_terms, "quantum_number_flow_terms");
  rows(in.runtime_helicity_contracts, "runtime_helicity_contracts");
  rows(in.runtime_helicity_embeddings, "runtime_helicity_embeddings");
  rows(in.runtime_helicity_projections, "runtime_helicity_projections");
  rows(in.runtime_helicity_variants, "runtime_helicity_variants");
  rows(in.sources, "sources");
  rows(in.string_ranges, "string_ranges");
  // The bytes of the strings stay in one pool and are not decoded or checked as text here.
  values(in.string_bytes, "string_bytes");
  rows(in.symmetry_proofs, "symmetry_proofs");
  rows(in.transitions, "transitions");
  rows(in.closures, "closures");
  rows(in.color_contractions, "color_contractions");
  rows(in.lc_color_transition_witnesses, "lc_color_transition_witnesses");
  rows(in.color_nc_terms, "color_nc_terms");
  rows(in.u32_sequence_ranges, "u32_sequence_ranges");
  values(in.u32_sequence_values, "u32_sequence_values");
  return in;
}

}  // namespace trindle::builder_bridge
