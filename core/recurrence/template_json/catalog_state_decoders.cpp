/*
 * Turns parsed JSON rows into flat numeric records by looking their texts, digests, factors, flows
 * and lists up in tables filled beforehand. A section function passes its rows to
 * decode_catalog_section, which calls the matching row decoder with a row and its position.
 * Nothing is added to the tables here, so build_template_catalog_tables must already have
 * collected a value, in the same form and list order, for a decoder to find it. References to
 * other rows go through the name maps in the context, so tables, name maps and rows must come from
 * the same catalog.
 */
#include "recurrence/template_json/catalog_state_decoders.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "recurrence/template_json/catalog_tables.hpp"

namespace trindle {
namespace catalog_state_decoders {

// The code of a seed whose component kind is absent.
constexpr std::uint8_t kSeedWithoutComponentKind = 0xFF;

// A quantum flow's input flows, mapped element by element before its position is taken.
struct QuantumFlowInputIds {
  // One ID per input flow, in input order. The list is an intermediate value:
  // decode_quantum_flow_row uses it as a single key into the u32 sequences and stores the ID of
  // that key.
  std::vector<std::uint32_t> flavour_flows;
  std::vector<std::uint32_t> quantum_number_flows;
};

}  // namespace catalog_state_decoders

// Fills the record directly instead of going through decode_catalog_row, as no list has to be
// mapped ahead of the position. Assignments run top to bottom and a failing lookup ends the row,
// so moving a line changes which fault is reported for a row that has two.
TemplateParameterRecord decode_parameter_row(const CatalogRowDecodingContext& context, const ParameterJson& row,
                                             std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  TemplateParameterRecord record;
  record.id = catalog_row_id(position, "parameter row");
  record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
  record.name_string_id = canonical_string_id(catalogs.strings, row.name);
  record.kind = parse_catalog_enum(row.parameter_kind, kCatalogParameterKinds, "parameter kind");
  record.value_type = parse_catalog_enum(row.value_type, kCatalogParameterValueTypes, "parameter value type");
  record.is_mutable = catalog_flag(row.is_mutable);
  record.default_factor_id = optional_catalog_exact_factor_id(catalogs.factors, row.default_value);
  record.exact_expression_digest_id = optional_catalog_digest_id(catalogs.digests, row.exact_expression_digest);
  // Two lookups in one call: the names become parameter row positions, then that list of positions
  // is looked up as one key. Dependencies at positions 4 and 1 give the key {4, 1}, which
  // collect_sequences inserted from the same names. The first label belongs to an unknown name,
  // the second to a list that is not in the table.
  record.dependency_sequence_id =
      catalog_reference_list_id(catalogs.u32_sequences, context.names.parameters, row.dependency_parameter_ids,
                                "parameter dependency", "parameter dependency sequence");
  record.prepared_parameter_id = optional_catalog_number(row.prepared_parameter_id);
  record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
  return record;
}

std::vector<TemplateParameterRecord> collect_parameter_rows(const CatalogRowDecodingContext& context,
                                                            std::span<const ParameterJson> rows) {
  // The position handed to the decoder becomes the record's ID, while dependency lists hold
  // positions taken from the name map. The rows must therefore be in the order that map was built
  // from, or the dependencies would point at other parameters.
  return decode_catalog_section(rows, [&](const ParameterJson& row, std::uint64_t position) {
    return decode_parameter_row(context, row, position);
  });
}

TemplateCurrentStateRecord decode_current_state_row(const CatalogRowDecodingContext& context,
                                                    const CurrentStateJson& row, std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  // The first callback yields one string ID per tensor-ordering text, and the second receives that
  // list together with the checked position. A row with an unknown ordering text fails before its
  // position is looked at.
  return decode_catalog_row(
      position, "current-state row", [&] { return map_catalog_string_ids(catalogs.strings, row.tensor_ordering); },
      [&](std::uint32_t id, const std::vector<std::uint32_t>& tensor_ordering) {
        TemplateCurrentStateRecord record;
        record.id = id;
        record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
        record.particle_id = row.particle_id;
        record.anti_particle_id = row.anti_particle_id;
        record.species_string_id = canonical_string_id(catalogs.strings, row.species_id);
        record.orientation = parse_catalog_enum(row.orientation, kCatalogCurrentOrientations, "current orientation");
        record.statistics = parse_catalog_enum(row.statistics, kCatalogParticleStatistics, "particle statistics");
        record.color_representation = row.color_representation;
        record.basis_string_id = canonical_string_id(catalogs.strings, row.basis);
        // The list of string IDs is itself the key here. Texts with string IDs 7 and 2 are looked
        // up as {7, 2}, which is a different entry from {2, 7}. An empty ordering needs no special
        // case, because table building inserts the empty list for such a row as well.
        record.tensor_ordering_sequence_id =
            canonical_catalog_id(catalogs.u32_sequences, tensor_ordering, "tensor-ordering sequence");
        record.dimension = row.dimension;
        record.chirality = row.chirality;
        record.lc_color_shape_string_id = canonical_string_id(catalogs.strings, row.lc_color_shape_kind);
        record.auxiliary_kind_string_id = optional_canonical_string_id(catalogs.strings, row.auxiliary_kind);
        // Mass and width resolve to positions in the parameter rows, not to string IDs, although
        // the same identifiers are also in the string table. The two kinds of number must not be
        // mixed up by readers of the record.
        record.mass_parameter_id =
            optional_named_record_id(row.mass_parameter_id, context.names.parameters, "current mass parameter");
        record.width_parameter_id =
            optional_named_record_id(row.width_parameter_id, context.names.parameters, "current width parameter");
        record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
        return record;
      });
}

std::vector<TemplateCurrentStateRecord> collect_current_state_rows(const CatalogRowDecodingContext& context,
                                                                   std::span<const CurrentStateJson> rows) {
  return decode_catalog_section(rows, [&](const CurrentStateJson& row, std::uint64_t position) {
    return decode_current_state_row(context, row, position);
  });
}

TemplateSourceRecord decode_source_row(const CatalogRowDecodingContext& context, const SourceJson& row,
                                       std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  const LCColorSourceSeedJson& seed = row.lc_color_seed;
  // Provenance pairs are flattened by the same collect_catalog_ids overload that collect_sequences
  // used, so two pairs become one list of four string IDs. If either side flattened differently,
  // the sequence lookup further down would no longer match.
  return decode_catalog_row(
      position, "source row", [&] { return collect_catalog_ids(seed.provenance, catalogs.strings); },
      [&](std::uint32_t id, const std::vector<std::uint32_t>& provenance) {
        TemplateSourceRecord record;
        record.id = id;
        record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
        record.state_template_id = named_record_id(context.names.current_states, row.state_template_id, "source state");
        record.crossing_string_id = canonical_string_id(catalogs.strings, row.crossing);
        record.wavefunction_family_string_id = canonical_string_id(catalogs.strings, row.wavefunction_family);
        record.helicity = row.helicity;
        record.spin_state = row.spin_state;
        record.flavour_flow_id = canonical_catalog_id(catalogs.flavour_flows, row.flavour_flow, "source flavour flow");
        record.quantum_number_flow_id =
            canonical_catalog_id(catalogs.quantum_number_flows, row.quantum_number_flow, "source quantum-number flow");
        record.lc_color_seed_operation =
            parse_catalog_enum(seed.operation, kCatalogLcSeedOperations, "LC source-seed operation");
        record.lc_color_seed_shape_string_id = canonical_string_id(catalogs.strings, seed.output_shape_kind);
        // An absent kind still needs a value in the one-byte field, so it is stored as 0xFF. No
        // entry of the component-kind table may use that code, or absent and present kinds could
        // not be told apart.
        record.lc_color_seed_component_kind =
            parse_lc_color_component_kind(seed.component_kind, "LC source-seed component kind")
                .value_or(catalog_state_decoders::kSeedWithoutComponentKind);
        record.lc_color_seed_component_role =
            parse_catalog_enum(seed.component_role, kLcColorComponentRoles, "LC source-seed component role");
        record.lc_color_seed_proof_digest_id = canonical_digest_id(catalogs.digests, seed.proof_digest);
        record.lc_color_seed_provenance_sequence_id =
            canonical_catalog_id(catalogs.u32_sequences, provenance, "LC source provenance sequence");
        record.wavefunction_expression_digest_id = canonical_digest_id(catalogs.digests, row.wavefunction_expression_digest);
        record.evaluator_binding_id =
            named_record_id(context.names.evaluator_bindings, row.evaluator_resolver_key, "source evaluator");
        // Both are resolved through the parameter names. A string lookup would not be a
        // substitute: table building does not add a source's mass and width identifiers to the
        // string table on behalf of the source row.
        record.mass_parameter_id =
            optional_named_record_id(row.mass_parameter_id, context.names.parameters, "source mass parameter");
        record.width_parameter_id =
            optional_named_record_id(row.width_parameter_id, context.names.parameters, "source width parameter");
        record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
        return record;
      });
}

std::vector<TemplateSourceRecord> collect_source_rows(const CatalogRowDecodingContext& context,
                                                      std::span<const SourceJson> rows) {
  return decode_catalog_section(rows, [&](const SourceJson& row, std::uint64_t position) {
    return decode_source_row(context, row, position);
  });
}

TemplateQuantumFlowRecord decode_quantum_flow_row(const CatalogRowDecodingContext& context, const QuantumFlowJson& row,
                                                  std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  return decode_catalog_row(
      position, "quantum-flow row",
      [&] {
        // Flows are translated one by one here, flavour before quantum numbers, so a row with a
        // fault in both reports the flavour flow. The ID lists are not looked up as sequences
        // until the second callback.
        catalog_state_decoders::QuantumFlowInputIds inputs;
        inputs.flavour_flows = map_catalog_flavour_flow_ids(catalogs.flavour_flows, row.input_flavour_flows);
        inputs.quantum_number_flows =
            map_catalog_quantum_number_flow_ids(catalogs.quantum_number_flows, row.input_quantum_number_flows);
        return inputs;
      },
      [&](std::uint32_t id, const catalog_state_decoders::QuantumFlowInputIds& inputs) {
        TemplateQuantumFlowRecord record;
        record.id = id;
        record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
        record.input_state_sequence_id =
            catalog_reference_list_id(catalogs.u32_sequences, context.names.current_states, row.input_state_template_ids,
                                      "quantum-flow input state", "quantum-flow input-state sequence");
        // Spins are stored as the signed numbers of the row, not as IDs, which is why they go to
        // the i32 table while the other input lists go to the u32 table.
        record.input_spin_sequence_id =
            canonical_catalog_id(catalogs.i32_sequences, row.input_spin_states, "quantum-flow spin sequence");
        // Second level of the lookup: three inputs whose flows have IDs 5, 0 and 5 form the key
        // {5, 0, 5}, and the ID of that list is stored. Repeats and order must be kept, because an
        // entry's place tells which input it belongs to.
        record.input_flavour_sequence_id =
            canonical_catalog_id(catalogs.u32_sequences, inputs.flavour_flows, "quantum-flow flavour sequence");
        record.input_quantum_sequence_id = canonical_catalog_id(catalogs.u32_sequences, inputs.quantum_number_flows,
                                                                "quantum-flow quantum-number sequence");
        record.flavour_flow_operation_string_id = canonical_string_id(catalogs.strings, row.flavour_flow_operation);
        record.quantum_number_flow_operation_string_id =
            canonical_string_id(catalogs.strings, row.quantum_number_flow_operation);
        record.coupling_order_set_id =
            canonical_catalog_id(catalogs.coupling_orders, row.coupling_orders, "quantum-flow coupling orders");
        record.result_state_template_id =
            named_record_id(context.names.current_states, row.result_state_template_id, "quantum-flow result state");
        record.result_spin_state = row.result_spin_state;
        // Result flows share their tables with the input flows and with the flows of the sources,
        // so a result flow equal to an input flow gets the same ID and the two can be compared by
        // number.
        record.result_flavour_flow_id =
            canonical_catalog_id(catalogs.flavour_flows, row.result_flavour_flow, "result flavour flow");
        record.result_quantum_number_flow_id = canonical_catalog_id(
            catalogs.quantum_number_flows, row.result_quantum_number_flow, "result quantum-number flow");
        record.exact_coupling_factor_id = canonical_exact_factor_id(catalogs.factors, row.exact_coupling);
        record.predicate_digest_id = canonical_digest_id(catalogs.digests, row.predicate_digest);
        record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
        return record;
      });
}

std::vector<TemplateQuantumFlowRecord> collect_quantum_flow_rows(const CatalogRowDecodingContext& context,
                                                                 std::span<const QuantumFlowJson> rows) {
  return decode_catalog_section(rows, [&](const QuantumFlowJson& row, std::uint64_t position) {
    return decode_quantum_flow_row(context, row, position);
  });
}

}  // namespace trindle
