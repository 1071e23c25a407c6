// The recurrence template input ("velmorra-recurrence-template-input-v1"): the ABI text, 33 tables
// of row records and the envelope of three digests naming what the caller expects the template to
// belong to; and the validated template, the input together with its summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/template/template_records.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The row records are laid out for this same text, so changing a section's columns, widths or
// order means changing the text as well.
inline constexpr std::string_view kTemplateInputAbi = "velmorra-recurrence-template-input-v1";

// Supplied by the caller beside the tables.
struct TemplateInputEnvelope {
  // The view takes its three digests from this envelope, not from the digest IDs in the catalog
  // header row.
  Sha256Digest catalog_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  friend bool operator==(const TemplateInputEnvelope&, const TemplateInputEnvelope&) = default;
};

// The tables in their fixed order.
struct RecurrenceTemplateInput {
  std::string abi;
  // Held as a vector like the other tables although exactly one row is expected, so the type
  // itself admits zero or several rows.
  std::vector<TemplateCatalogHeaderRecord> catalog_header;
  // Row k describes set k. A row with start 3 and count 2 owns terms 3 and 4 of the table that
  // follows, and each term repeats its set's ID in `set_id`.
  std::vector<TemplateIdentifiedRange> coupling_order_ranges;
  std::vector<TemplateCouplingOrderTermRecord> coupling_order_terms;
  std::vector<TemplateContactOrbitCertificateRecord> contact_orbit_certificates;
  std::vector<TemplateContactOrbitStepRecord> contact_orbit_steps;
  std::vector<TemplateCurrentStateRecord> current_states;
  std::vector<TemplateDigestRecord> digest_catalog;
  std::vector<TemplateEvaluatorBindingRecord> evaluator_bindings;
  std::vector<TemplateExactFactorRecord> exact_factors;
  std::vector<TemplateIdentifiedRange> flavour_flow_ranges;
  std::vector<std::int32_t> flavour_flow_values;
  // One pool serves several uses: spin sequences, source-particle legs and input colour
  // representations all name rows here, so the referring column decides what the values mean.
  std::vector<TemplateIdentifiedRange> i32_sequence_ranges;
  std::vector<std::int32_t> i32_sequence_values;
  std::vector<TemplateParameterRecord> parameters;
  std::vector<TemplatePropagatorRecord> propagators;
  std::vector<TemplateQuantumFlowRecord> quantum_flows;
  std::vector<TemplateIdentifiedRange> quantum_number_flow_ranges;
  std::vector<TemplateQuantumNumberFlowTermRecord> quantum_number_flow_terms;
  std::vector<TemplateRuntimeHelicityContractRecord> runtime_helicity_contracts;
  std::vector<TemplateRuntimeHelicityEmbeddingRecord> runtime_helicity_embeddings;
  std::vector<TemplateRuntimeHelicityProjectionRecord> runtime_helicity_projections;
  std::vector<TemplateRuntimeHelicityVariantRecord> runtime_helicity_variants;
  std::vector<TemplateSourceRecord> sources;
  // These rows carry no ID of their own. Inserting or reordering one renumbers the strings after
  // it, and every column ending in `string_id` must follow.
  std::vector<TemplateStringRange> string_ranges;
  std::vector<std::uint8_t> string_bytes;
  std::vector<TemplateSymmetryProofRecord> symmetry_proofs;
  std::vector<TemplateTransitionRecord> transitions;
  std::vector<TemplateClosureRecord> closures;
  std::vector<TemplateColorContractionRecord> color_contractions;
  std::vector<TemplateLcColorTransitionWitnessRecord> lc_color_transition_witnesses;
  std::vector<TemplateColorNcTermRecord> color_nc_terms;
  // The shared pool for u32 lists, among them input states, flow IDs and parameter dependencies.
  // Renumbering a section therefore also touches the values stored here.
  std::vector<TemplateIdentifiedRange> u32_sequence_ranges;
  std::vector<std::uint32_t> u32_sequence_values;
  TemplateInputEnvelope envelope;
  friend bool operator==(const RecurrenceTemplateInput&, const RecurrenceTemplateInput&) = default;
};

// Holds plain digests and counts with no reference into the tables, so a summary stays usable
// after its input is gone.
struct RecurrenceTemplateSummary {
  Sha256Digest catalog_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  std::uint32_t parameter_count = 0;
  std::uint32_t current_state_count = 0;
  std::uint32_t source_count = 0;
  std::uint32_t quantum_flow_count = 0;
  std::uint32_t contact_orbit_certificate_count = 0;
  std::uint32_t contact_orbit_step_count = 0;
  std::uint32_t transition_count = 0;
  std::uint32_t propagator_count = 0;
  std::uint32_t closure_count = 0;
  std::uint32_t color_contraction_count = 0;
  std::uint32_t lc_color_transition_witness_count = 0;
  std::uint32_t symmetry_proof_count = 0;
  std::uint32_t runtime_helicity_contract_count = 0;
  std::uint32_t evaluator_binding_count = 0;
  // Prepared kernels have no table in the input; evaluator bindings name them by
  // `prepared_kernel_id`. Like the witness count, this number has no column in the catalog header
  // row.
  std::uint32_t prepared_kernel_count = 0;
  friend bool operator==(const RecurrenceTemplateSummary&, const RecurrenceTemplateSummary&) = default;
};

}  // namespace trindle
