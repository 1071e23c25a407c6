// The row records of the recurrence template input ("velmorra-recurrence-template-input-v1"): one
// plain struct per section, its columns in the section's order and widths. IDs are u32 row numbers
// of a section or of a catalog; 0xFFFFFFFF (kTemplateNone) marks an absent optional reference;
// (start, count) and (offset, count) pairs are ranges of another section's rows. The string,
// digest and exact-factor catalogs reach readers resolved (see RecurrenceTemplateView); their row
// records are here for the writers of the input.
#pragma once

#include <cstdint>

#include "common/sha256.hpp"

namespace trindle {

// An absent optional reference: no evaluator binding, parameter, string, prepared runtime slot or
// default factor.
inline constexpr std::uint32_t kTemplateNone = 0xFFFFFFFF;

// Section `catalog_header`: exactly one row. The digest IDs name the digest catalog; the counts
// are the row counts of the record sections.
struct TemplateCatalogHeaderRecord {
  std::uint32_t schema_version = 0;
  std::uint32_t abi_string_id = 0;
  std::uint32_t canonicalization_abi_string_id = 0;
  std::uint32_t exact_scalar_abi_string_id = 0;
  std::uint32_t compiled_model_digest_id = 0;
  std::uint32_t prepared_kernel_pack_digest_id = 0;
  std::uint32_t catalog_digest_id = 0;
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
  std::uint32_t symmetry_proof_count = 0;
  std::uint32_t runtime_helicity_contract_count = 0;
  std::uint32_t evaluator_binding_count = 0;
  friend bool operator==(const TemplateCatalogHeaderRecord&, const TemplateCatalogHeaderRecord&) = default;
};

// An identified range (coupling-order sets, flavour flows, i32 and u32 sequences,
// quantum-number flows): `id` is the row index, the catalog ID of the sub-list [start,
// start + count) of the value table.
struct TemplateIdentifiedRange {
  std::uint32_t id = 0;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  friend bool operator==(const TemplateIdentifiedRange&, const TemplateIdentifiedRange&) = default;
};

// Section `string_ranges`: a plain range of `string_bytes`; its row index is the string ID.
struct TemplateStringRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  friend bool operator==(const TemplateStringRange&, const TemplateStringRange&) = default;
};

// Section `coupling_order_terms`: one (name, power) pair of coupling-order set `set_id`.
struct TemplateCouplingOrderTermRecord {
  std::uint32_t set_id = 0;
  std::uint32_t name_string_id = 0;
  std::uint32_t power = 0;
  friend bool operator==(const TemplateCouplingOrderTermRecord&, const TemplateCouplingOrderTermRecord&) = default;
};

// Section `quantum_number_flow_terms`: one (name, expression) pair of quantum-number flow
// `flow_id`.
struct TemplateQuantumNumberFlowTermRecord {
  std::uint32_t flow_id = 0;
  std::uint32_t name_string_id = 0;
  std::uint32_t expression_string_id = 0;
  friend bool operator==(const TemplateQuantumNumberFlowTermRecord&,
                         const TemplateQuantumNumberFlowTermRecord&) = default;
};

// Section `digest_catalog`.
struct TemplateDigestRecord {
  std::uint32_t id = 0;
  Sha256Digest value{};
  friend bool operator==(const TemplateDigestRecord&, const TemplateDigestRecord&) = default;
};

// Section `exact_factors`: four string IDs spelling the factor in canonical decimal.
struct TemplateExactFactorRecord {
  std::uint32_t id = 0;
  std::uint32_t real_numerator_string_id = 0;
  std::uint32_t real_denominator_string_id = 0;
  std::uint32_t imag_numerator_string_id = 0;
  std::uint32_t imag_denominator_string_id = 0;
  friend bool operator==(const TemplateExactFactorRecord&, const TemplateExactFactorRecord&) = default;
};

// Section `parameters`.
struct TemplateParameterRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t name_string_id = 0;
  std::uint8_t kind = 0;
  std::uint8_t value_type = 0;
  std::uint8_t is_mutable = 0;  // column "mutable" (a C++ keyword)
  std::uint32_t default_factor_id = 0;
  std::uint32_t exact_expression_digest_id = 0;
  std::uint32_t dependency_sequence_id = 0;
  std::uint32_t prepared_parameter_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateParameterRecord&, const TemplateParameterRecord&) = default;
};

// Section `current_states`. Orientation 0 particle, 1 antiparticle, 2 self-conjugate; statistics
// 0 boson, 1 fermion; colour representation 1, 3, -3 or 8.
struct TemplateCurrentStateRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::int32_t particle_id = 0;
  std::int32_t anti_particle_id = 0;
  std::uint32_t species_string_id = 0;
  std::uint8_t orientation = 0;
  std::uint8_t statistics = 0;
  std::int32_t color_representation = 1;
  std::uint32_t basis_string_id = 0;
  std::uint32_t tensor_ordering_sequence_id = 0;
  std::uint32_t dimension = 0;
  std::int32_t chirality = 0;
  std::uint32_t lc_color_shape_string_id = 0;
  std::uint32_t auxiliary_kind_string_id = 0;
  std::uint32_t mass_parameter_id = 0;
  std::uint32_t width_parameter_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateCurrentStateRecord&, const TemplateCurrentStateRecord&) = default;
};

// Section `sources`. LC colour seed: operation 0 "empty", 1 "singleton"; component kind 0
// "open-string", 1 "adjoint-segment", 2 "trace", 0xFF none; role 0 "active", 1 "passive", 2
// "none".
struct TemplateSourceRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t state_template_id = 0;
  std::uint32_t crossing_string_id = 0;
  std::uint32_t wavefunction_family_string_id = 0;
  std::int32_t helicity = 0;
  std::int32_t spin_state = 0;
  std::uint32_t flavour_flow_id = 0;
  std::uint32_t quantum_number_flow_id = 0;
  std::uint8_t lc_color_seed_operation = 0;
  std::uint32_t lc_color_seed_shape_string_id = 0;
  std::uint8_t lc_color_seed_component_kind = 0;
  std::uint8_t lc_color_seed_component_role = 0;
  std::uint32_t lc_color_seed_proof_digest_id = 0;
  std::uint32_t lc_color_seed_provenance_sequence_id = 0;
  std::uint32_t wavefunction_expression_digest_id = 0;
  std::uint32_t evaluator_binding_id = 0;
  std::uint32_t mass_parameter_id = 0;
  std::uint32_t width_parameter_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateSourceRecord&, const TemplateSourceRecord&) = default;
};

// Section `runtime_helicity_contracts`: the variants [variant_offset, variant_offset +
// variant_count).
struct TemplateRuntimeHelicityContractRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t full_state_template_id = 0;
  std::uint32_t variant_offset = 0;
  std::uint32_t variant_count = 0;
  std::uint32_t proof_algorithm_string_id = 0;
  std::uint32_t proof_digest_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateRuntimeHelicityContractRecord&,
                         const TemplateRuntimeHelicityContractRecord&) = default;
};

// Section `runtime_helicity_variants`.
struct TemplateRuntimeHelicityVariantRecord {
  std::uint32_t id = 0;
  std::uint32_t contract_id = 0;
  std::uint32_t source_template_id = 0;
  std::uint32_t source_state_template_id = 0;
  std::uint32_t embedding_offset = 0;
  std::uint32_t embedding_count = 0;
  std::uint32_t projection_offset = 0;
  std::uint32_t projection_count = 0;
  std::uint32_t proof_digest_id = 0;
  friend bool operator==(const TemplateRuntimeHelicityVariantRecord&,
                         const TemplateRuntimeHelicityVariantRecord&) = default;
};

// Section `runtime_helicity_embeddings`: a source component of 0xFFFFFFFF is absent (factor zero).
struct TemplateRuntimeHelicityEmbeddingRecord {
  std::uint32_t variant_id = 0;
  std::uint32_t full_component = 0;
  std::uint32_t source_component = 0;
  std::uint32_t factor_id = 0;
  friend bool operator==(const TemplateRuntimeHelicityEmbeddingRecord&,
                         const TemplateRuntimeHelicityEmbeddingRecord&) = default;
};

// Section `runtime_helicity_projections`.
struct TemplateRuntimeHelicityProjectionRecord {
  std::uint32_t variant_id = 0;
  std::uint32_t source_component = 0;
  std::uint32_t full_component = 0;
  friend bool operator==(const TemplateRuntimeHelicityProjectionRecord&,
                         const TemplateRuntimeHelicityProjectionRecord&) = default;
};

// Section `quantum_flows`: a binary step joining two input states into a result state. Spin
// sequences are i32 sequences; the flavour and quantum sequences are u32 sequences of flow IDs.
struct TemplateQuantumFlowRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t input_state_sequence_id = 0;
  std::uint32_t input_spin_sequence_id = 0;
  std::uint32_t input_flavour_sequence_id = 0;
  std::uint32_t input_quantum_sequence_id = 0;
  std::uint32_t flavour_flow_operation_string_id = 0;
  std::uint32_t quantum_number_flow_operation_string_id = 0;
  std::uint32_t coupling_order_set_id = 0;
  std::uint32_t result_state_template_id = 0;
  std::int32_t result_spin_state = 0;
  std::uint32_t result_flavour_flow_id = 0;
  std::uint32_t result_quantum_number_flow_id = 0;
  std::uint32_t exact_coupling_factor_id = 0;
  std::uint32_t predicate_digest_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateQuantumFlowRecord&, const TemplateQuantumFlowRecord&) = default;
};

// Section `contact_orbit_certificates`.
struct TemplateContactOrbitCertificateRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t algorithm_string_id = 0;
  std::uint32_t algorithm_version = 0;
  std::uint32_t term_id = 0;
  std::uint32_t vertex_string_id = 0;
  std::uint32_t particle_string_sequence_id = 0;
  std::uint32_t evaluator_class_string_id = 0;
  std::uint32_t physical_leg_equivalence_sequence_id = 0;
  std::uint32_t reconstruction_factor_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateContactOrbitCertificateRecord&,
                         const TemplateContactOrbitCertificateRecord&) = default;
};

// Section `contact_orbit_steps`. Stage 0 partial, 1 final; the source-particle legs are an i32
// sequence.
struct TemplateContactOrbitStepRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t certificate_id = 0;
  std::uint8_t stage = 0;
  std::uint8_t result_leg = 0;
  std::uint32_t left_covered_leg_sequence_id = 0;
  std::uint32_t right_covered_leg_sequence_id = 0;
  std::uint32_t source_particle_leg_sequence_id = 0;
  std::uint32_t reconstruction_factor_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateContactOrbitStepRecord&, const TemplateContactOrbitStepRecord&) = default;
};

// Section `transitions`. Output factor source 0 "none", 1 "coupling-real", 2 "coupling-imag".
struct TemplateTransitionRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t input_state_sequence_id = 0;
  std::uint32_t result_state_template_id = 0;
  std::uint32_t quantum_flow_template_id = 0;
  std::uint32_t evaluator_binding_id = 0;
  std::uint32_t canonical_input_order_sequence_id = 0;
  std::uint32_t momentum_convention_sequence_id = 0;
  std::uint32_t coupling_parameter_sequence_id = 0;
  std::uint32_t coupling_order_set_id = 0;
  std::uint32_t color_contraction_template_id = 0;
  std::uint32_t binding_coupling_factor_id = 0;
  std::uint32_t exact_factor_id = 0;
  std::uint8_t output_factor_source = 0;
  std::uint32_t equivalence_class_string_id = 0;
  std::uint32_t input_exchange_factor_id = 0;
  std::uint32_t output_projection_string_id = 0;
  std::uint32_t contact_orbit_step_sequence_id = 0;
  std::uint32_t contact_orbit_step_semantic_digest_sequence_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateTransitionRecord&, const TemplateTransitionRecord&) = default;
};

// Section `propagators`: `applies_propagator` 1 active, 0 identity.
struct TemplatePropagatorRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t state_template_id = 0;
  std::uint8_t applies_propagator = 0;
  std::uint32_t evaluator_binding_id = 0;
  std::uint32_t numerator_expression_digest_id = 0;
  std::uint32_t denominator_expression_digest_id = 0;
  std::uint32_t mass_parameter_id = 0;
  std::uint32_t width_parameter_id = 0;
  std::uint32_t gauge_string_id = 0;
  std::uint32_t linearity_proof_template_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplatePropagatorRecord&, const TemplatePropagatorRecord&) = default;
};

// Section `closures`. Output factor source as for transitions.
struct TemplateClosureRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t input_state_sequence_id = 0;
  std::uint32_t result_state_template_id = 0;
  std::uint32_t evaluator_binding_id = 0;
  std::uint32_t canonical_input_order_sequence_id = 0;
  std::uint32_t coupling_parameter_sequence_id = 0;
  std::uint32_t coupling_order_set_id = 0;
  std::uint32_t eligible_quantum_flow_sequence_id = 0;
  std::uint32_t color_contraction_template_id = 0;
  std::uint32_t binding_coupling_factor_id = 0;
  std::uint32_t exact_factor_id = 0;
  std::uint8_t output_factor_source = 0;
  std::uint32_t equivalence_class_string_id = 0;
  std::uint32_t input_exchange_factor_id = 0;
  std::uint32_t projection_string_id = 0;
  std::uint32_t component_coefficient_sequence_id = 0;
  std::uint32_t chirality_relation_string_id = 0;
  std::uint32_t metric_signature_string_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateClosureRecord&, const TemplateClosureRecord&) = default;
};

// Section `color_contractions`: the witnesses [witness_start, witness_start + witness_count) and
// the Nc terms [nc_term_start, nc_term_start + nc_term_count). The input representations are an
// i32 sequence.
struct TemplateColorContractionRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t rule_kind_string_id = 0;
  std::uint32_t input_representation_sequence_id = 0;
  std::uint8_t has_output_representation = 0;
  std::int32_t output_representation = 0;
  std::uint32_t ordered_open_string_arity = 0;
  std::uint32_t exact_coefficient_factor_id = 0;
  std::uint64_t witness_start = 0;
  std::uint64_t witness_count = 0;
  std::uint64_t nc_term_start = 0;
  std::uint64_t nc_term_count = 0;
  std::uint32_t expression_digest_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateColorContractionRecord&, const TemplateColorContractionRecord&) = default;
};

// Section `lc_color_transition_witnesses`. Component operation 0 "concatenate-join", 1
// "concatenate-keep", 2 "inherit-left", 3 "inherit-right", 4 "empty", 5 "close"; result component
// kind and role as for source seeds. Port pairings are groups of four (parent, port, parent,
// port); result-port bindings are (parent, port) pairs.
struct TemplateLcColorTransitionWitnessRecord {
  std::uint32_t color_contraction_id = 0;
  std::uint32_t ordinal = 0;
  std::uint32_t left_shape_string_id = 0;
  std::uint32_t right_shape_string_id = 0;
  std::uint8_t input_permutation = 0;
  std::uint8_t reverse_parent_mask = 0;
  std::uint8_t component_operation = 0;
  std::uint8_t result_component_kind = 0;
  std::uint8_t result_component_role = 0;
  std::uint32_t result_shape_string_id = 0;
  std::uint32_t exact_factor_id = 0;
  std::uint32_t proof_digest_id = 0;
  std::uint32_t input_port_pairing_sequence_id = 0;
  std::uint32_t result_port_binding_sequence_id = 0;
  std::uint32_t provenance_sequence_id = 0;
  friend bool operator==(const TemplateLcColorTransitionWitnessRecord&,
                         const TemplateLcColorTransitionWitnessRecord&) = default;
};

// Section `color_nc_terms`: coefficient `factor_id` of Nc to the power `exponent`.
struct TemplateColorNcTermRecord {
  std::uint32_t color_contraction_id = 0;
  std::int32_t exponent = 0;
  std::uint32_t factor_id = 0;
  friend bool operator==(const TemplateColorNcTermRecord&, const TemplateColorNcTermRecord&) = default;
};

// Section `symmetry_proofs`.
struct TemplateSymmetryProofRecord {
  std::uint32_t id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t proof_algorithm_string_id = 0;
  std::uint32_t subject_template_sequence_id = 0;
  std::uint32_t input_permutation_sequence_id = 0;
  std::uint32_t exact_phase_factor_id = 0;
  std::uint32_t expression_digest_sequence_id = 0;
  std::uint32_t witness_digest_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateSymmetryProofRecord&, const TemplateSymmetryProofRecord&) = default;
};

// Section `evaluator_bindings`: sorted by resolver key, which is also its semantic identity.
// Contract kind 0 source, 1 vertex, 2 propagator, 3 closure, 4 model parameter; callable kind 0
// prepared kernel, 1 runtime template.
struct TemplateEvaluatorBindingRecord {
  std::uint32_t id = 0;
  std::uint32_t resolver_key_string_id = 0;
  std::uint32_t prepared_kernel_id = 0;
  std::uint8_t contract_kind = 0;
  std::uint32_t callable_signature_digest_id = 0;
  std::uint32_t input_state_sequence_id = 0;
  std::uint32_t output_state_template_id = 0;
  std::uint32_t input_layout_sequence_id = 0;
  std::uint32_t output_layout_sequence_id = 0;
  std::uint32_t exact_expression_digest_sequence_id = 0;
  std::uint32_t semantic_template_sequence_id = 0;
  std::uint8_t callable_kind = 0;
  std::uint32_t runtime_template_string_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const TemplateEvaluatorBindingRecord&, const TemplateEvaluatorBindingRecord&) = default;
};

}  // namespace trindle
