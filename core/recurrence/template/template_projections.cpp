/*
 * Turns the row tables of a template input into the read-only view its users work with, in two
 * steps. The first copies selected columns of the rows into smaller records, keeping row order.
 * The second wires those records, the original tables and the already resolved strings, digests
 * and exact factors into one view. Neither step checks a reference or a range; values pass through
 * as they stand. The projections must come from the same tables as the view, because readers
 * combine positions and ranges from one with values from the other.
 */
#include "recurrence/template/template_projections.hpp"

#include <algorithm>

namespace trindle {

// Every loop appends one record per row in table order, so position k in a projection is row k of
// its section. States, propagators and colour contractions rely on this, since their projected
// records carry no ID. An empty table gives an empty list.
TemplateViewProjections project_template_tables(const RecurrenceTemplateInput& tables) {
  TemplateViewProjections p;
  // Only the ranges are copied; the values stay in the input. A row with ID 2, start 5 and count 3
  // still means values 5, 6 and 7 of `u32_sequence_values`.
  for (const auto& r : tables.u32_sequence_ranges) p.u32_sequences.push_back({r.id, r.start, r.count});
  for (const auto& r : tables.i32_sequence_ranges) p.i32_sequences.push_back({r.id, r.start, r.count});
  for (const auto& t : tables.transitions) {
    // The initializers are positional and nearly all u32, here and in the loops below, so two
    // swapped columns would still compile. The order follows the view's struct, which differs from
    // the record's: the result state, for instance, comes after the exchange factor.
    p.transitions.push_back({t.id, t.input_state_sequence_id, t.quantum_flow_template_id,
                             t.canonical_input_order_sequence_id, t.input_exchange_factor_id,
                             t.result_state_template_id, t.evaluator_binding_id, t.color_contraction_template_id,
                             t.output_projection_string_id});
  }
  for (const auto& f : tables.quantum_flows) {
    p.quantum_flows.push_back({f.id, f.input_state_sequence_id, f.input_spin_sequence_id, f.semantic_digest_id});
  }
  for (const auto& s : tables.current_states) {
    p.states.push_back({s.dimension, s.statistics, s.color_representation, s.orientation});
  }
  for (const auto& s : tables.sources) p.sources.push_back({s.id, s.state_template_id, s.evaluator_binding_id});
  for (const auto& x : tables.parameters) {
    p.parameters.push_back({x.id, x.prepared_parameter_id, x.kind, x.default_factor_id});
    // A parameter without a prepared slot is left out, as 0xFFFFFFFF + 1 would wrap to 0. The
    // result is the size needed to index by slot, not the number of parameters: slots 4, absent
    // and 1 give 5, and no slots at all give 0.
    if (x.prepared_parameter_id != kTemplateNone) {
      p.prepared_parameter_value_count = std::max(p.prepared_parameter_value_count, x.prepared_parameter_id + 1);
    }
  }
  for (const auto& x : tables.propagators) {
    // The u8 flag becomes a bool, so any nonzero value counts as active.
    p.propagators.push_back({x.state_template_id, x.evaluator_binding_id, x.applies_propagator != 0});
  }
  for (const auto& c : tables.closures) {
    p.closures.push_back({c.id, c.input_state_sequence_id, c.canonical_input_order_sequence_id, c.evaluator_binding_id,
                          c.eligible_quantum_flow_sequence_id, c.component_coefficient_sequence_id});
  }
  for (const auto& c : tables.color_contractions) {
    // The record's count is 64 bits wide and the view's is 32, hence the explicit cast. The count
    // must fit: 2^32 + 1 would arrive as 1. Where the witnesses start is read from the full
    // record.
    p.color_contractions.push_back({static_cast<std::uint32_t>(c.witness_count)});
  }
  for (const auto& b : tables.evaluator_bindings) {
    p.evaluator_bindings.push_back({b.id, b.contract_kind, b.prepared_kernel_id, b.semantic_template_sequence_id});
  }
  for (const auto& c : tables.runtime_helicity_contracts) {
    // Ranges nest from here on: a contract covers a run of variants, and each variant covers one
    // run of embeddings and one of projections. These offsets are row positions, so the three
    // lists below must keep table order.
    p.runtime_contracts.push_back({c.variant_offset, c.variant_count, c.id, c.full_state_template_id});
  }
  for (const auto& v : tables.runtime_helicity_variants) {
    p.runtime_variants.push_back({v.embedding_offset, v.embedding_count, v.projection_offset, v.projection_count, v.id,
                                  v.contract_id, v.source_template_id, v.source_state_template_id});
  }
  for (const auto& e : tables.runtime_helicity_embeddings) {
    // An absent source component stays 0xFFFFFFFF, and readers must test for it before using it as
    // an index.
    p.runtime_embeddings.push_back({e.variant_id, e.full_component, e.source_component, e.factor_id});
  }
  for (const auto& x : tables.runtime_helicity_projections) {
    // The source component comes first here, the reverse of the embeddings above.
    p.runtime_projections.push_back({x.variant_id, x.source_component, x.full_component});
  }
  // Generic because the sections have different row types that share these three column names. It
  // appends to the list chosen by `kind`, so a second call for the same kind would add its rows
  // again.
  const auto semantic = [&](TemplateRecordKind kind, const auto& records) {
    for (const auto& r : records) {
      p.semantic_records[static_cast<std::size_t>(kind)].push_back({r.id, r.template_string_id, r.semantic_digest_id});
    }
  };
  // Each kind must be paired with its own table; a mismatch would still compile. A kind without a
  // call here keeps an empty list.
  semantic(TemplateRecordKind::Parameter, tables.parameters);
  semantic(TemplateRecordKind::CurrentState, tables.current_states);
  semantic(TemplateRecordKind::Source, tables.sources);
  semantic(TemplateRecordKind::QuantumFlow, tables.quantum_flows);
  semantic(TemplateRecordKind::ContactOrbitCertificate, tables.contact_orbit_certificates);
  semantic(TemplateRecordKind::ContactOrbitStep, tables.contact_orbit_steps);
  semantic(TemplateRecordKind::Transition, tables.transitions);
  semantic(TemplateRecordKind::Propagator, tables.propagators);
  semantic(TemplateRecordKind::Closure, tables.closures);
  semantic(TemplateRecordKind::ColorContraction, tables.color_contractions);
  semantic(TemplateRecordKind::SymmetryProof, tables.symmetry_proofs);
  return p;
}

// The caller must keep `tables`, `p` and the three resolved catalogs alive and in place for as
// long as the view is used.
RecurrenceTemplateView template_view_over(const RecurrenceTemplateInput& tables,
                                          const TemplateViewProjections& p,
                                          std::span<const std::string_view> strings,
                                          std::span<const Sha256Digest> digests,
                                          std::span<const ExactComplexRational> exact_factors) {
  RecurrenceTemplateView v;
  v.compiled_model_digest = tables.envelope.compiled_model_digest;
  v.catalog_digest = tables.envelope.catalog_digest;
  v.prepared_pack_digest = tables.envelope.prepared_kernel_pack_digest;
  v.prepared_parameter_value_count = p.prepared_parameter_value_count;
  v.support.transitions = p.transitions;
  v.support.quantum_flows = p.quantum_flows;
  // State sequences are the general u32 sequences under another name, and spin sequences the i32
  // ones. The ranges come from the projections but the values from the tables.
  v.support.state_sequences = p.u32_sequences;
  v.support.state_sequence_values = tables.u32_sequence_values;
  v.support.spin_sequences = p.i32_sequences;
  v.support.spin_sequence_values = tables.i32_sequence_values;
  v.state_templates = p.states;
  v.source_templates = p.sources;
  v.parameter_templates = p.parameters;
  v.propagators = p.propagators;
  v.closure_templates = p.closures;
  v.color_contractions = p.color_contractions;
  v.evaluator_bindings = p.evaluator_bindings;
  v.runtime_helicity_contracts = p.runtime_contracts;
  v.runtime_helicity_variants = p.runtime_variants;
  v.runtime_source_embeddings = p.runtime_embeddings;
  v.runtime_source_projections = p.runtime_projections;
  v.exact_factors = exact_factors;
  v.digests = digests;
  v.strings = strings;
  for (std::size_t k = 0; k < kTemplateRecordKindCount; ++k) v.semantic_records[k] = p.semantic_records[k];

  // From here on the view exposes the full rows beside the projections. Row k of
  // `transition_records` and entry k of `support.transitions` describe the same transition, so a
  // reader can move from the short form to the remaining columns by position.
  v.coupling_order_ranges = tables.coupling_order_ranges;
  v.coupling_order_terms = tables.coupling_order_terms;
  v.u32_sequence_ranges = tables.u32_sequence_ranges;
  v.u32_sequence_values = tables.u32_sequence_values;
  v.i32_sequence_ranges = tables.i32_sequence_ranges;
  v.i32_sequence_values = tables.i32_sequence_values;
  v.flavour_flow_ranges = tables.flavour_flow_ranges;
  v.flavour_flow_values = tables.flavour_flow_values;
  v.quantum_number_flow_ranges = tables.quantum_number_flow_ranges;
  v.quantum_number_flow_terms = tables.quantum_number_flow_terms;
  v.parameter_records = tables.parameters;
  v.current_state_records = tables.current_states;
  v.source_records = tables.sources;
  v.runtime_helicity_contract_records = tables.runtime_helicity_contracts;
  v.runtime_helicity_variant_records = tables.runtime_helicity_variants;
  v.quantum_flow_records = tables.quantum_flows;
  v.contact_orbit_certificate_records = tables.contact_orbit_certificates;
  v.contact_orbit_step_records = tables.contact_orbit_steps;
  v.transition_records = tables.transitions;
  v.propagator_records = tables.propagators;
  v.closure_records = tables.closures;
  v.color_contraction_records = tables.color_contractions;
  v.lc_color_transition_witness_records = tables.lc_color_transition_witnesses;
  v.color_nc_term_records = tables.color_nc_terms;
  v.symmetry_proof_records = tables.symmetry_proofs;
  v.evaluator_binding_records = tables.evaluator_bindings;
  // The unresolved catalog rows, next to the resolved `strings`, `digests` and `exact_factors` set
  // above.
  v.string_ranges = tables.string_ranges;
  v.string_bytes = tables.string_bytes;
  v.digest_records = tables.digest_catalog;
  v.exact_factor_records = tables.exact_factors;
  return v;
}

}  // namespace trindle
