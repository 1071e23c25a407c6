/*
 * Holds the column layouts of the admitted tables and turns admitted input into the raw template
 * input. The reading starts in read_template_tables, which wraps the tables in an
 * AdmittedTableSource and hands that to the shared row readers. Each column they ask for goes from
 * the adapter to the accessor of its type, then through the lookup by name and a check of the
 * element type, and comes back as a span over the caller's array without a copy. The adapters and
 * spans only borrow, so the admitted tables must stay in place and unaltered until the reading
 * ends.
 */
#include "recurrence/builder_bridge/template_validation_tables.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "recurrence/builder_bridge/template_input_rows.hpp"

namespace trindle::builder_bridge::template_validation {
namespace template_schema {

// These four are the element types the reading path can deliver. A column of a further type would
// also need a branch in dtype_of, an accessor and a method on the adapter before a row reader
// could ask for it.
constexpr ColumnElementType U8 = ColumnElementType::u8;
constexpr ColumnElementType U32 = ColumnElementType::u32;
constexpr ColumnElementType U64 = ColumnElementType::u64;
constexpr ColumnElementType I32 = ColumnElementType::i32;

// Thirteen of these columns are counts. There is none for the LC colour-transition witnesses or
// the prepared kernels, so those two entries of the validation summary cannot be taken from this
// header.
constexpr ColumnSchema kCatalogHeader[] = {
    {"schema_version", U32},
    {"abi_string_id", U32},
    {"canonicalization_abi_string_id", U32},
    {"exact_scalar_abi_string_id", U32},
    {"compiled_model_digest_id", U32},
    {"prepared_kernel_pack_digest_id", U32},
    {"catalog_digest_id", U32},
    {"parameter_count", U32},
    {"current_state_count", U32},
    {"source_count", U32},
    {"quantum_flow_count", U32},
    {"contact_orbit_certificate_count", U32},
    {"contact_orbit_step_count", U32},
    {"transition_count", U32},
    {"propagator_count", U32},
    {"closure_count", U32},
    {"color_contraction_count", U32},
    {"symmetry_proof_count", U32},
    {"runtime_helicity_contract_count", U32},
    {"evaluator_binding_count", U32},
};
// Only output_factor_source is u8 here, and the same holds for the transitions. Asking for it
// through the u32 accessor throws instead of widening the values, so the type has to match in the
// reader too.
constexpr ColumnSchema kClosures[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"input_state_sequence_id", U32},
    {"result_state_template_id", U32},
    {"evaluator_binding_id", U32},
    {"canonical_input_order_sequence_id", U32},
    {"coupling_parameter_sequence_id", U32},
    {"coupling_order_set_id", U32},
    {"eligible_quantum_flow_sequence_id", U32},
    {"color_contraction_template_id", U32},
    {"binding_coupling_factor_id", U32},
    {"exact_factor_id", U32},
    {"output_factor_source", U8},
    {"equivalence_class_string_id", U32},
    {"input_exchange_factor_id", U32},
    {"projection_string_id", U32},
    {"component_coefficient_sequence_id", U32},
    {"chirality_relation_string_id", U32},
    {"metric_signature_string_id", U32},
    {"semantic_digest_id", U32},
};
// A row carries two separate start and count pairs, one for witnesses and one for nc terms, all
// four in u64, while the ids around them are u32. The output representation is signed and must be
// read through the i32 accessor.
constexpr ColumnSchema kColorContractions[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"rule_kind_string_id", U32},
    {"input_representation_sequence_id", U32},
    {"has_output_representation", U8},
    {"output_representation", I32},
    {"ordered_open_string_arity", U32},
    {"exact_coefficient_factor_id", U32},
    {"witness_start", U64},
    {"witness_count", U64},
    {"nc_term_start", U64},
    {"nc_term_count", U64},
    {"expression_digest_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kColorNcTerms[] = {{"color_contraction_id", U32}, {"exponent", I32}, {"factor_id", U32}};
constexpr ColumnSchema kContactOrbitCertificates[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"algorithm_string_id", U32},
    {"algorithm_version", U32},
    {"term_id", U32},
    {"vertex_string_id", U32},
    {"particle_string_sequence_id", U32},
    {"evaluator_class_string_id", U32},
    {"physical_leg_equivalence_sequence_id", U32},
    {"reconstruction_factor_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kContactOrbitSteps[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"certificate_id", U32},
    {"stage", U8},
    {"result_leg", U8},
    {"left_covered_leg_sequence_id", U32},
    {"right_covered_leg_sequence_id", U32},
    {"source_particle_leg_sequence_id", U32},
    {"reconstruction_factor_id", U32},
    {"semantic_digest_id", U32},
};
// Five tables share this layout: the ranges of coupling orders, flavour flows, i32 sequences,
// quantum number flows and u32 sequences. A change here alters all five at once, so a column meant
// for one of them needs a layout of its own.
constexpr ColumnSchema kIdRanges[] = {{"id", U32}, {"start", U64}, {"count", U64}};
constexpr ColumnSchema kCouplingOrderTerms[] = {{"set_id", U32}, {"name_string_id", U32}, {"power", U32}};
constexpr ColumnSchema kCurrentStates[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"particle_id", I32},
    {"anti_particle_id", I32},
    {"species_string_id", U32},
    {"orientation", U8},
    {"statistics", U8},
    {"color_representation", I32},
    {"basis_string_id", U32},
    {"tensor_ordering_sequence_id", U32},
    {"dimension", U32},
    {"chirality", I32},
    {"lc_color_shape_string_id", U32},
    {"auxiliary_kind_string_id", U32},
    {"mass_parameter_id", U32},
    {"width_parameter_id", U32},
    {"semantic_digest_id", U32},
};
// The 32 is the tail dimension: each row holds 32 bytes, so a table of 2 rows has a value column
// of 64 elements. The bytes of row r start at element 32 * r, and the element count of this column
// is not its row count.
constexpr ColumnSchema kDigestCatalog[] = {{"id", U32}, {"value", U8, 32}};
constexpr ColumnSchema kEvaluatorBindings[] = {
    {"id", U32},
    {"resolver_key_string_id", U32},
    {"prepared_kernel_id", U32},
    {"contract_kind", U8},
    {"callable_signature_digest_id", U32},
    {"input_state_sequence_id", U32},
    {"output_state_template_id", U32},
    {"input_layout_sequence_id", U32},
    {"output_layout_sequence_id", U32},
    {"exact_expression_digest_sequence_id", U32},
    {"semantic_template_sequence_id", U32},
    {"callable_kind", U8},
    {"runtime_template_string_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kExactFactors[] = {
    {"id", U32},
    {"real_numerator_string_id", U32},
    {"real_denominator_string_id", U32},
    {"imag_numerator_string_id", U32},
    {"imag_denominator_string_id", U32},
};
constexpr ColumnSchema kI32Values[] = {{"value", I32}};
// A row has no id column of its own, unlike most record tables here; it carries the contraction's
// id and an ordinal instead.
constexpr ColumnSchema kLcColorTransitionWitnesses[] = {
    {"color_contraction_id", U32},
    {"ordinal", U32},
    {"left_shape_string_id", U32},
    {"right_shape_string_id", U32},
    {"input_permutation", U8},
    {"reverse_parent_mask", U8},
    {"component_operation", U8},
    {"result_component_kind", U8},
    {"result_component_role", U8},
    {"result_shape_string_id", U32},
    {"exact_factor_id", U32},
    {"proof_digest_id", U32},
    {"input_port_pairing_sequence_id", U32},
    {"result_port_binding_sequence_id", U32},
    {"provenance_sequence_id", U32},
};
constexpr ColumnSchema kParameters[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"name_string_id", U32},
    {"kind", U8},
    {"value_type", U8},
    {"mutable", U8},
    {"default_factor_id", U32},
    {"exact_expression_digest_id", U32},
    {"dependency_sequence_id", U32},
    {"prepared_parameter_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kPropagators[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"state_template_id", U32},
    {"applies_propagator", U8},
    {"evaluator_binding_id", U32},
    {"numerator_expression_digest_id", U32},
    {"denominator_expression_digest_id", U32},
    {"mass_parameter_id", U32},
    {"width_parameter_id", U32},
    {"gauge_string_id", U32},
    {"linearity_proof_template_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kQuantumFlows[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"input_state_sequence_id", U32},
    {"input_spin_sequence_id", U32},
    {"input_flavour_sequence_id", U32},
    {"input_quantum_sequence_id", U32},
    {"flavour_flow_operation_string_id", U32},
    {"quantum_number_flow_operation_string_id", U32},
    {"coupling_order_set_id", U32},
    {"result_state_template_id", U32},
    {"result_spin_state", I32},
    {"result_flavour_flow_id", U32},
    {"result_quantum_number_flow_id", U32},
    {"exact_coupling_factor_id", U32},
    {"predicate_digest_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kQuantumNumberFlowTerms[] = {
    {"flow_id", U32}, {"name_string_id", U32}, {"expression_string_id", U32}};
// The offset and count are u32 here and in the variants table, while the start and count of the
// range tables are u64. A reader copied from one kind to the other fails the element type check.
constexpr ColumnSchema kRuntimeHelicityContracts[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"full_state_template_id", U32},
    {"variant_offset", U32},
    {"variant_count", U32},
    {"proof_algorithm_string_id", U32},
    {"proof_digest_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kRuntimeHelicityEmbeddings[] = {
    {"variant_id", U32}, {"full_component", U32}, {"source_component", U32}, {"factor_id", U32}};
// The two component columns stand in the opposite order to those of the embeddings table. Both are
// u32, so no type check would notice a swap; readers should take them by name and not by position.
constexpr ColumnSchema kRuntimeHelicityProjections[] = {
    {"variant_id", U32}, {"source_component", U32}, {"full_component", U32}};
constexpr ColumnSchema kRuntimeHelicityVariants[] = {
    {"id", U32},
    {"contract_id", U32},
    {"source_template_id", U32},
    {"source_state_template_id", U32},
    {"embedding_offset", U32},
    {"embedding_count", U32},
    {"projection_offset", U32},
    {"projection_count", U32},
    {"proof_digest_id", U32},
};
constexpr ColumnSchema kSources[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"state_template_id", U32},
    {"crossing_string_id", U32},
    {"wavefunction_family_string_id", U32},
    {"helicity", I32},
    {"spin_state", I32},
    {"flavour_flow_id", U32},
    {"quantum_number_flow_id", U32},
    {"lc_color_seed_operation", U8},
    {"lc_color_seed_shape_string_id", U32},
    {"lc_color_seed_component_kind", U8},
    {"lc_color_seed_component_role", U8},
    {"lc_color_seed_proof_digest_id", U32},
    {"lc_color_seed_provenance_sequence_id", U32},
    {"wavefunction_expression_digest_id", U32},
    {"evaluator_binding_id", U32},
    {"mass_parameter_id", U32},
    {"width_parameter_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kU8Values[] = {{"value", U8}};
// There is no id column, in contrast to the other range tables, so a string can be told apart only
// by the position of its row.
constexpr ColumnSchema kStringRanges[] = {{"start", U64}, {"count", U64}};
constexpr ColumnSchema kSymmetryProofs[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"proof_algorithm_string_id", U32},
    {"subject_template_sequence_id", U32},
    {"input_permutation_sequence_id", U32},
    {"exact_phase_factor_id", U32},
    {"expression_digest_sequence_id", U32},
    {"witness_digest_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kTransitions[] = {
    {"id", U32},
    {"template_string_id", U32},
    {"input_state_sequence_id", U32},
    {"result_state_template_id", U32},
    {"quantum_flow_template_id", U32},
    {"evaluator_binding_id", U32},
    {"canonical_input_order_sequence_id", U32},
    {"momentum_convention_sequence_id", U32},
    {"coupling_parameter_sequence_id", U32},
    {"coupling_order_set_id", U32},
    {"color_contraction_template_id", U32},
    {"binding_coupling_factor_id", U32},
    {"exact_factor_id", U32},
    {"output_factor_source", U8},
    {"equivalence_class_string_id", U32},
    {"input_exchange_factor_id", U32},
    {"output_projection_string_id", U32},
    {"contact_orbit_step_sequence_id", U32},
    {"contact_orbit_step_semantic_digest_sequence_id", U32},
    {"semantic_digest_id", U32},
};
constexpr ColumnSchema kU32Values[] = {{"value", U32}};

// Maps an element's C++ type to its column code at compile time. For a type outside the four no
// branch returns, and since typed_elements needs the result as a constant, such an instantiation
// does not compile.
template <typename T>
constexpr ColumnElementType dtype_of() noexcept {
  if constexpr (std::is_same_v<T, std::uint8_t>) return ColumnElementType::u8;
  if constexpr (std::is_same_v<T, std::uint32_t>) return ColumnElementType::u32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return ColumnElementType::u64;
  if constexpr (std::is_same_v<T, std::int32_t>) return ColumnElementType::i32;
}

// Finds the column, then compares its recorded type with T before anything is reinterpreted, so a
// missing column is reported ahead of a wrong type. The match is exact: an i32 column is refused
// for u32 although both are four bytes wide. The span borrows the caller's array and is valid only
// as long as that array is.
template <typename T>
std::span<const T> typed_elements(const TemplateInputTable& table, std::string_view column) {
  const TemplateInputColumn& found = template_input_column(table, column);
  constexpr ColumnElementType wanted = dtype_of<T>();
  if (found.data.dtype != wanted) {
    fail(ErrorKind::InvalidArgument, "{}.{} is not a {} recurrence template column", table.name, column,
         column_element_type_name(wanted));
  }
  // An empty column may have a null address, so it yields an empty span without looking at the
  // address.
  if (found.data.count == 0) return {};
  // The length is in elements, not bytes or rows. The cast requires the address to be aligned for
  // T.
  return {reinterpret_cast<const T*>(found.data.address), found.data.count};
}

// An admitted table as the shared row readers see it.
class AdmittedTableColumns final : public TemplateTableColumns {
 public:
  // Keeps only a pointer, so the table must outlive the adapter and must not move. A temporary
  // table would leave it dangling once the constructor call ends.
  explicit AdmittedTableColumns(const TemplateInputTable& table) noexcept : table_(&table) {}

  std::string_view name() const noexcept override { return table_->name; }
  std::uint64_t row_count() const noexcept override { return table_->row_count; }
  std::span<const std::uint8_t> u8_column(std::string_view column) const override {
    return template_u8_column(*table_, column);
  }
  std::span<const std::uint32_t> u32_column(std::string_view column) const override {
    return template_u32_column(*table_, column);
  }
  std::span<const std::uint64_t> u64_column(std::string_view column) const override {
    return template_u64_column(*table_, column);
  }
  std::span<const std::int32_t> i32_column(std::string_view column) const override {
    return template_i32_column(*table_, column);
  }

 private:
  const TemplateInputTable* table_;
};

// The admitted tables by name, each behind its columns adapter.
class AdmittedTableSource final : public TemplateTableSource {
 public:
  // Builds one adapter per table in the same order, so that adapter i belongs to table i; table()
  // depends on this pairing. Adding, removing or reordering tables afterwards would break it and
  // could leave the adapters' pointers dangling.
  explicit AdmittedTableSource(const RecurrenceTemplateInputTables& tables) : tables_(tables) {
    columns_.reserve(tables.tables.size());
    for (const TemplateInputTable& table : tables.tables) columns_.emplace_back(table);
  }

  const TemplateTableColumns& table(std::string_view name) const override {
    const TemplateInputTable& found = template_input_table(tables_, name);
    // The lookup returns a reference to an element of the same vector, so subtracting the vector's
    // start gives the table's position. With the tables in schema order, "closures" is element 1
    // and selects columns_[1]. A lookup that returned a copy would make this subtraction
    // meaningless.
    return columns_[static_cast<std::size_t>(&found - tables_.tables.data())];
  }

 private:
  const RecurrenceTemplateInputTables& tables_;
  std::vector<AdmittedTableColumns> columns_;
};

}  // namespace template_schema

// The order of the entries is part of the contract, as the content digest runs over the tables and
// columns in schema order. A renamed table must therefore move to its new place in byte order, and
// the array length must follow when a table is added.
const TemplateInputSchema TEMPLATE_INPUT_SCHEMA = {{
    {"catalog_header", template_schema::kCatalogHeader},
    {"closures", template_schema::kClosures},
    {"color_contractions", template_schema::kColorContractions},
    {"color_nc_terms", template_schema::kColorNcTerms},
    {"contact_orbit_certificates", template_schema::kContactOrbitCertificates},
    {"contact_orbit_steps", template_schema::kContactOrbitSteps},
    {"coupling_order_ranges", template_schema::kIdRanges},
    {"coupling_order_terms", template_schema::kCouplingOrderTerms},
    {"current_states", template_schema::kCurrentStates},
    {"digest_catalog", template_schema::kDigestCatalog},
    {"evaluator_bindings", template_schema::kEvaluatorBindings},
    {"exact_factors", template_schema::kExactFactors},
    {"flavour_flow_ranges", template_schema::kIdRanges},
    {"flavour_flow_values", template_schema::kI32Values},
    {"i32_sequence_ranges", template_schema::kIdRanges},
    {"i32_sequence_values", template_schema::kI32Values},
    {"lc_color_transition_witnesses", template_schema::kLcColorTransitionWitnesses},
    {"parameters", template_schema::kParameters},
    {"propagators", template_schema::kPropagators},
    {"quantum_flows", template_schema::kQuantumFlows},
    {"quantum_number_flow_ranges", template_schema::kIdRanges},
    {"quantum_number_flow_terms", template_schema::kQuantumNumberFlowTerms},
    {"runtime_helicity_contracts", template_schema::kRuntimeHelicityContracts},
    {"runtime_helicity_embeddings", template_schema::kRuntimeHelicityEmbeddings},
    {"runtime_helicity_projections", template_schema::kRuntimeHelicityProjections},
    {"runtime_helicity_variants", template_schema::kRuntimeHelicityVariants},
    {"sources", template_schema::kSources},
    {"string_bytes", template_schema::kU8Values},
    {"string_ranges", template_schema::kStringRanges},
    {"symmetry_proofs", template_schema::kSymmetryProofs},
    {"transitions", template_schema::kTransitions},
    {"u32_sequence_ranges", template_schema::kIdRanges},
    {"u32_sequence_values", template_schema::kU32Values},
}};

std::span<const std::uint8_t> TemplateColumnData::bytes() const noexcept {
  if (count == 0) return {};
  // The count is in elements, so it is scaled by the element width: 3 elements of u32 give 12
  // bytes. The tail is already included in the count and must not be multiplied in again.
  return {reinterpret_cast<const std::uint8_t*>(address), count * column_element_width(dtype)};
}

TemplateInputEnvelope template_input_envelope(const RecurrenceTemplateInputTables& tables) noexcept {
  // All three digests have the same type, so a mix-up would compile; naming each field keeps the
  // pairs visible. Designated initializers must also follow the order in which the envelope
  // declares its fields.
  return TemplateInputEnvelope{.catalog_digest = tables.catalog_digest,
                               .compiled_model_digest = tables.compiled_model_digest,
                               .prepared_kernel_pack_digest = tables.prepared_kernel_pack_digest};
}

const TemplateInputTable& template_input_table(const RecurrenceTemplateInputTables& tables, std::string_view name) {
  // The map's transparent comparison lets the string view be looked up directly, without building
  // a std::string.
  const auto at = tables.table_index.find(name);
  if (at == tables.table_index.end()) {
    fail(ErrorKind::InvalidArgument, "recurrence template input has no table {}", name);
  }
  // The position is used without a bounds check, so table_index and tables have to be filled
  // together and kept in step. The reference points into the argument and ends with it.
  return tables.tables[at->second];
}

const TemplateInputColumn& template_input_column(const TemplateInputTable& table, std::string_view name) {
  const auto at = table.column_index.find(name);
  if (at == table.column_index.end()) {
    fail(ErrorKind::InvalidArgument, "recurrence template table {} has no column {}", table.name, name);
  }
  // As with the tables, column_index must agree with the columns vector, since the stored position
  // is not checked. The lookup says nothing about the type; typed_elements adds that check.
  return table.columns[at->second];
}

// The four accessors differ only in the element type they pass on. They are the outside entry to
// typed_elements, and the adapter's methods come through them too, so direct callers and row
// readers get the same errors.
std::span<const std::uint8_t> template_u8_column(const TemplateInputTable& table, std::string_view column) {
  return template_schema::typed_elements<std::uint8_t>(table, column);
}
std::span<const std::uint32_t> template_u32_column(const TemplateInputTable& table, std::string_view column) {
  return template_schema::typed_elements<std::uint32_t>(table, column);
}
std::span<const std::uint64_t> template_u64_column(const TemplateInputTable& table, std::string_view column) {
  return template_schema::typed_elements<std::uint64_t>(table, column);
}
std::span<const std::int32_t> template_i32_column(const TemplateInputTable& table, std::string_view column) {
  return template_schema::typed_elements<std::int32_t>(table, column);
}

// Takes the tables by value, so the ABI string can be moved out without touching an object the
// caller still uses. If a table cannot be read, the exception leaves before any result is
// returned.
RecurrenceTemplateInput read_template_tables(RecurrenceTemplateInputTables tables) {
  // The source is a temporary that refers to `tables` and lives until the end of this statement,
  // which covers the whole reading. The moves out of `tables` come after it, so the readers see
  // the input intact.
  RecurrenceTemplateInput out = read_template_sections(template_schema::AdmittedTableSource(tables));
  out.abi = std::move(tables.abi);
  out.envelope = template_input_envelope(tables);
  return out;
}

}  // namespace trindle::builder_bridge::template_validation
