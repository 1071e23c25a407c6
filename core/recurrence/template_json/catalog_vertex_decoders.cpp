/*
 * Turns transition, propagator and closure rows into fixed records in which names, texts, digests,
 * factors and lists are replaced by integer IDs. Each section function walks its rows and hands
 * every row, with its position, to a row decoder that reads the shared context. Values are looked
 * up in the catalogs and references to other records in the name maps, both read-only here, so
 * they must be filled before any row is decoded. Lists take two steps: their elements become IDs,
 * then that ID list is itself looked up as one u32 sequence.
 */
#include "recurrence/template_json/catalog_vertex_decoders.hpp"

namespace trindle {

namespace vertex_decoders {

// A transition's lists mapped before its ID: the momentum convention's string IDs, then the
// contact-orbit step digests' digest IDs.
struct TransitionPrePass {
  std::vector<std::uint32_t> momentum_convention;
  std::vector<std::uint32_t> step_digests;
};

}  // namespace vertex_decoders

// Fields are resolved one after another, so the order of the assignments decides which error a row
// with several faults reports. A new list or text field also has to be collected by
// build_template_catalog_tables, because the lookups here find values and cannot add them.
TemplateTransitionRecord decode_transition_row(const CatalogRowDecodingContext& context, const TransitionJson& row,
                                               std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  const RecordNameMaps& names = context.names;
  // Kept apart from the fields so that a bad entry in either list is met before the row's ID is
  // formed. Moving this work into the fields step would change which fault is reported first.
  const auto pre_pass = [&] {
    vertex_decoders::TransitionPrePass mapped;
    // Gives the list's elements as string IDs, not yet the ID of the list. If two texts have
    // string IDs 4 and 9, the result is {4, 9}, and the record later stores the catalog ID of that
    // sequence.
    mapped.momentum_convention = map_catalog_string_ids(catalogs.strings, row.momentum_convention);
    mapped.step_digests = map_catalog_digest_ids(catalogs.digests, row.contact_orbit_step_semantic_digests);
    return mapped;
  };
  const auto fields = [&](std::uint32_t id, const vertex_decoders::TransitionPrePass& mapped) {
    TemplateTransitionRecord record;
    record.id = id;
    record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
    // Resolves each state name to its record ID and then finds the resulting list in the sequence
    // catalog. The first label names a single reference, the second the whole list.
    record.input_state_sequence_id =
        catalog_reference_list_id(catalogs.u32_sequences, names.current_states, row.input_state_template_ids,
                                  "transition input state", "transition input-state sequence");
    record.result_state_template_id =
        named_record_id(names.current_states, row.result_state_template_id, "transition result state");
    record.quantum_flow_template_id =
        named_record_id(names.quantum_flows, row.quantum_flow_template_id, "transition quantum flow");
    record.evaluator_binding_id =
        named_record_id(names.evaluator_bindings, row.evaluator_resolver_key, "transition evaluator");
    // Already a list of integers, so it is looked up directly, with no names or texts to map
    // first.
    record.canonical_input_order_sequence_id =
        canonical_catalog_id(catalogs.u32_sequences, row.canonical_input_order, "transition canonical input order");
    record.momentum_convention_sequence_id =
        canonical_catalog_id(catalogs.u32_sequences, mapped.momentum_convention, "transition momentum convention");
    record.coupling_parameter_sequence_id =
        catalog_reference_list_id(catalogs.u32_sequences, names.parameters, row.coupling_parameter_ids,
                                  "transition coupling parameter", "transition coupling parameters");
    // Coupling orders have a catalog of their own, so this ID must not be used as an index into
    // the u32 sequences.
    record.coupling_order_set_id =
        canonical_catalog_id(catalogs.coupling_orders, row.coupling_orders, "transition coupling orders");
    record.color_contraction_template_id =
        named_record_id(names.color_contractions, row.color_contraction_template_id, "transition color contraction");
    record.binding_coupling_factor_id = canonical_exact_factor_id(catalogs.factors, row.binding_coupling);
    record.exact_factor_id = canonical_exact_factor_id(catalogs.factors, row.exact_factor);
    // The text is matched against a fixed table instead of a catalog. Closures use the same table,
    // so a change to it affects both kinds of row.
    record.output_factor_source =
        parse_catalog_enum(row.output_factor_source, kOutputFactorSources, "transition output-factor source");
    record.equivalence_class_string_id = canonical_string_id(catalogs.strings, row.equivalence_class);
    record.input_exchange_factor_id = optional_catalog_exact_factor_id(catalogs.factors, row.input_exchange_factor);
    record.output_projection_string_id = canonical_string_id(catalogs.strings, row.output_projection);
    // This sequence holds step record IDs while the next one holds digest IDs. Both live in the
    // same u32 catalog, so only the field tells a reader how to interpret the numbers.
    record.contact_orbit_step_sequence_id =
        catalog_reference_list_id(catalogs.u32_sequences, names.contact_orbit_steps, row.contact_orbit_step_template_ids,
                                  "transition contact-orbit step", "transition contact-orbit steps");
    record.contact_orbit_step_semantic_digest_sequence_id =
        canonical_catalog_id(catalogs.u32_sequences, mapped.step_digests, "transition contact-orbit digests");
    record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
    return record;
  };
  return decode_catalog_row(position, "transition row", pre_pass, fields);
}

std::vector<TemplateTransitionRecord> collect_transition_rows(const CatalogRowDecodingContext& context,
                                                              std::span<const TransitionJson> rows) {
  return decode_catalog_section(rows, [&](const TransitionJson& row, std::uint64_t position) {
    return decode_transition_row(context, row, position);
  });
}

// No list needs mapping here, so the record is filled directly and its ID is formed first: a
// position that cannot become an ID is reported before any bad field.
TemplatePropagatorRecord decode_propagator_row(const CatalogRowDecodingContext& context, const PropagatorJson& row,
                                               std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  const RecordNameMaps& names = context.names;
  TemplatePropagatorRecord record;
  record.id = catalog_row_id(position, "propagator row");
  record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
  record.state_template_id = named_record_id(names.current_states, row.state_template_id, "propagator state");
  // The flag does not steer the decoding: the evaluator, expression digests, mass and width below
  // are looked up in either case.
  record.applies_propagator = catalog_flag(row.applies_propagator);
  // The optional lookup takes the name before the map, the reverse of named_record_id.
  record.evaluator_binding_id =
      optional_named_record_id(row.evaluator_resolver_key, names.evaluator_bindings, "propagator evaluator");
  record.numerator_expression_digest_id = optional_catalog_digest_id(catalogs.digests, row.numerator_expression_digest);
  record.denominator_expression_digest_id =
      optional_catalog_digest_id(catalogs.digests, row.denominator_expression_digest);
  // Mass and width both resolve through the parameter map; their labels tell the two apart in an
  // error.
  record.mass_parameter_id = optional_named_record_id(row.mass_parameter_id, names.parameters, "propagator mass parameter");
  record.width_parameter_id =
      optional_named_record_id(row.width_parameter_id, names.parameters, "propagator width parameter");
  record.gauge_string_id = optional_canonical_string_id(catalogs.strings, row.gauge);
  record.linearity_proof_template_id =
      optional_named_record_id(row.linearity_proof_template_id, names.symmetry_proofs, "propagator linearity proof");
  record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
  return record;
}

std::vector<TemplatePropagatorRecord> collect_propagator_rows(const CatalogRowDecodingContext& context,
                                                              std::span<const PropagatorJson> rows) {
  return decode_catalog_section(rows, [&](const PropagatorJson& row, std::uint64_t position) {
    return decode_propagator_row(context, row, position);
  });
}

// Follows the transition decoder's two-step pattern, but a closure may lack a result state and
// lists several eligible quantum flows where a transition names exactly one.
TemplateClosureRecord decode_closure_row(const CatalogRowDecodingContext& context, const ClosureJson& row,
                                         std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  const RecordNameMaps& names = context.names;
  // Coefficients become factor IDs before the row ID is formed, so an unknown coefficient is
  // reported ahead of the other fields.
  const auto pre_pass = [&] { return map_catalog_exact_factor_ids(catalogs.factors, row.component_coefficients); };
  const auto fields = [&](std::uint32_t id, const std::vector<std::uint32_t>& coefficients) {
    TemplateClosureRecord record;
    record.id = id;
    record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
    record.input_state_sequence_id =
        catalog_reference_list_id(catalogs.u32_sequences, names.current_states, row.input_state_template_ids,
                                  "closure input state", "closure input states");
    record.result_state_template_id =
        optional_named_record_id(row.result_state_template_id, names.current_states, "closure result state");
    record.evaluator_binding_id =
        named_record_id(names.evaluator_bindings, row.evaluator_resolver_key, "closure evaluator");
    record.canonical_input_order_sequence_id =
        canonical_catalog_id(catalogs.u32_sequences, row.canonical_input_order, "closure canonical input order");
    record.coupling_parameter_sequence_id =
        catalog_reference_list_id(catalogs.u32_sequences, names.parameters, row.coupling_parameter_ids,
                                  "closure coupling parameter", "closure coupling parameters");
    record.coupling_order_set_id =
        canonical_catalog_id(catalogs.coupling_orders, row.coupling_orders, "closure coupling orders");
    // Flow names become record IDs first, so flows with record IDs 3 and 7 are stored as the ID of
    // the sequence {3, 7}.
    record.eligible_quantum_flow_sequence_id =
        catalog_reference_list_id(catalogs.u32_sequences, names.quantum_flows, row.eligible_quantum_flow_template_ids,
                                  "closure quantum flow", "closure eligible quantum flows");
    record.color_contraction_template_id =
        named_record_id(names.color_contractions, row.color_contraction_template_id, "closure color contraction");
    record.binding_coupling_factor_id = canonical_exact_factor_id(catalogs.factors, row.binding_coupling);
    record.exact_factor_id = canonical_exact_factor_id(catalogs.factors, row.exact_factor);
    record.output_factor_source =
        parse_catalog_enum(row.output_factor_source, kOutputFactorSources, "closure output-factor source");
    record.equivalence_class_string_id = canonical_string_id(catalogs.strings, row.equivalence_class);
    record.input_exchange_factor_id = optional_catalog_exact_factor_id(catalogs.factors, row.input_exchange_factor);
    record.projection_string_id = canonical_string_id(catalogs.strings, row.projection);
    // Looks up the list from the first step as a whole; the record keeps one sequence ID, and the
    // individual factor IDs are reached through it.
    record.component_coefficient_sequence_id =
        canonical_catalog_id(catalogs.u32_sequences, coefficients, "closure component coefficients");
    record.chirality_relation_string_id = canonical_string_id(catalogs.strings, row.chirality_relation);
    // Unlike the chirality relation above, the metric signature may be absent, hence the optional
    // lookup.
    record.metric_signature_string_id = optional_canonical_string_id(catalogs.strings, row.metric_signature);
    record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
    return record;
  };
  return decode_catalog_row(position, "closure row", pre_pass, fields);
}

std::vector<TemplateClosureRecord> collect_closure_rows(const CatalogRowDecodingContext& context,
                                                        std::span<const ClosureJson> rows) {
  return decode_catalog_section(rows, [&](const ClosureJson& row, std::uint64_t position) {
    return decode_closure_row(context, row, position);
  });
}

}  // namespace trindle
