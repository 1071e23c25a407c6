// What the direct lowering reads of a validated recurrence template, as a read-only view over the
// template's catalogs. The template record builds it; tests build small ones by hand. Every
// reference between catalogs was checked by the template's validation, but readers still check
// the indices they follow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/helicity_support/all_flow_helicity_support.hpp"
#include "recurrence/template/template_records.hpp"

namespace trindle {

// The kind of a template record, with its text: "parameter", "current-state", "source",
// "quantum-flow", "contact-orbit-certificate", "contact-orbit-step", "transition", "propagator",
// "closure", "color-contraction", "symmetry-proof".
enum class TemplateRecordKind : std::uint8_t {
  Parameter = 0,
  CurrentState = 1,
  Source = 2,
  QuantumFlow = 3,
  ContactOrbitCertificate = 4,
  ContactOrbitStep = 5,
  Transition = 6,
  Propagator = 7,
  Closure = 8,
  ColorContraction = 9,
  SymmetryProof = 10,
};
inline constexpr std::size_t kTemplateRecordKindCount = 11;

// Statistics 0 boson, 1 fermion; colour representation 1 singlet, 3 fundamental, -3
// antifundamental (others for other particles); orientation 0 particle, 1 antiparticle, 2
// self-conjugate.
struct TemplateStateView {
  std::uint32_t dimension = 0;
  std::uint8_t statistics = 0;
  std::int32_t color_representation = 1;
  std::uint8_t orientation = 0;
};

// What every record of a semantic-template section carries: its template ID (its row), the
// string naming it and its semantic digest.
struct TemplateSemanticRecordView {
  std::uint32_t template_id = 0;
  std::uint32_t template_string_id = 0;
  std::uint32_t semantic_digest_id = 0;
};

struct TemplateSourceView {
  std::uint32_t id = 0;
  std::uint32_t state_template = 0;
  std::uint32_t evaluator_binding = kTemplateNone;
};

struct TemplateParameterView {
  std::uint32_t id = 0;
  std::uint32_t prepared_runtime_slot = kTemplateNone;
  std::uint8_t kind = 0;
  std::uint32_t default_factor = kTemplateNone;
};

struct TemplatePropagatorView {
  std::uint32_t state_template = 0;
  std::uint32_t evaluator_binding = kTemplateNone;
  bool active = false;
};

struct TemplateClosureView {
  std::uint32_t id = 0;
  std::uint32_t input_state_sequence = 0;
  std::uint32_t canonical_input_order_sequence = 0;
  std::uint32_t evaluator_binding = kTemplateNone;
  std::uint32_t eligible_quantum_flow_sequence = 0;
  std::uint32_t component_coefficient_sequence = 0;
};

struct TemplateColorContractionView {
  std::uint32_t witness_count = 0;
};

// Contract kinds: 0 source, 1 contribution, 2 finalization, 3 closure, 4 model parameter.
struct TemplateEvaluatorBindingView {
  std::uint32_t id = 0;
  std::uint8_t contract_kind = 0;
  std::uint32_t prepared_kernel = kTemplateNone;  // none when kTemplateNone
  std::uint32_t semantic_template_sequence = 0;   // the template string IDs it evaluates
};

struct TemplateRuntimeHelicityContractView {
  std::uint64_t variant_start = 0;
  std::uint64_t variant_count = 0;
  std::uint32_t id = 0;
  std::uint32_t full_state_template = 0;
};

struct TemplateRuntimeHelicityVariantView {
  std::uint64_t embedding_start = 0;
  std::uint64_t embedding_count = 0;
  std::uint64_t projection_start = 0;
  std::uint64_t projection_count = 0;
  std::uint32_t id = 0;
  std::uint32_t contract = 0;
  std::uint32_t source_template = 0;
  std::uint32_t state = 0;
};

struct TemplateRuntimeSourceEmbeddingView {
  std::uint32_t variant = 0;
  std::uint32_t full_component = 0;
  std::uint32_t source_component = kTemplateNone;
  std::uint32_t exact_factor = 0;
};

struct TemplateRuntimeSourceProjectionView {
  std::uint32_t variant = 0;
  std::uint32_t source_component = 0;
  std::uint32_t full_component = 0;
};

// The transitions, quantum flows and the u32 and i32 sequence catalogs are those of the helicity
// support's view (`support`): its state sequences are the template's u32 sequences.
struct RecurrenceTemplateView {
  Sha256Digest compiled_model_digest{};
  Sha256Digest catalog_digest{};
  Sha256Digest prepared_pack_digest{};
  std::uint32_t prepared_parameter_value_count = 0;
  AllFlowTemplateView support;
  std::span<const TemplateStateView> state_templates;
  std::span<const TemplateSourceView> source_templates;
  std::span<const TemplateParameterView> parameter_templates;
  std::span<const TemplatePropagatorView> propagators;
  std::span<const TemplateClosureView> closure_templates;
  std::span<const TemplateColorContractionView> color_contractions;
  std::span<const TemplateEvaluatorBindingView> evaluator_bindings;
  std::span<const TemplateRuntimeHelicityContractView> runtime_helicity_contracts;
  std::span<const TemplateRuntimeHelicityVariantView> runtime_helicity_variants;
  std::span<const TemplateRuntimeSourceEmbeddingView> runtime_source_embeddings;
  std::span<const TemplateRuntimeSourceProjectionView> runtime_source_projections;
  std::span<const ExactComplexRational> exact_factors;  // the exact-factor catalog, by factor ID
  std::span<const Sha256Digest> digests;                // the digest table
  std::span<const std::string_view> strings;            // the string catalog
  // The records of every semantic-template section, by TemplateRecordKind.
  std::array<std::span<const TemplateSemanticRecordView>, kTemplateRecordKindCount> semantic_records;

  // The template's sections as rows, for readers that need every column (construction). Record
  // sections are by record ID, sorted by template string; ranges by catalog ID. The projections
  // above are views of the same rows.
  std::span<const TemplateIdentifiedRange> coupling_order_ranges;  // coupling-order sets
  std::span<const TemplateCouplingOrderTermRecord> coupling_order_terms;
  std::span<const TemplateIdentifiedRange> u32_sequence_ranges;
  std::span<const std::uint32_t> u32_sequence_values;
  std::span<const TemplateIdentifiedRange> i32_sequence_ranges;
  std::span<const std::int32_t> i32_sequence_values;
  std::span<const TemplateIdentifiedRange> flavour_flow_ranges;
  std::span<const std::int32_t> flavour_flow_values;
  std::span<const TemplateIdentifiedRange> quantum_number_flow_ranges;
  std::span<const TemplateQuantumNumberFlowTermRecord> quantum_number_flow_terms;
  std::span<const TemplateParameterRecord> parameter_records;
  std::span<const TemplateCurrentStateRecord> current_state_records;
  std::span<const TemplateSourceRecord> source_records;
  std::span<const TemplateRuntimeHelicityContractRecord> runtime_helicity_contract_records;
  std::span<const TemplateRuntimeHelicityVariantRecord> runtime_helicity_variant_records;
  std::span<const TemplateQuantumFlowRecord> quantum_flow_records;
  std::span<const TemplateContactOrbitCertificateRecord> contact_orbit_certificate_records;
  std::span<const TemplateContactOrbitStepRecord> contact_orbit_step_records;
  std::span<const TemplateTransitionRecord> transition_records;
  std::span<const TemplatePropagatorRecord> propagator_records;
  std::span<const TemplateClosureRecord> closure_records;
  std::span<const TemplateColorContractionRecord> color_contraction_records;
  std::span<const TemplateLcColorTransitionWitnessRecord> lc_color_transition_witness_records;
  std::span<const TemplateColorNcTermRecord> color_nc_term_records;
  std::span<const TemplateSymmetryProofRecord> symmetry_proof_records;
  std::span<const TemplateEvaluatorBindingRecord> evaluator_binding_records;
  // The raw catalogs that the resolved `strings`, `digests` and `exact_factors` come from.
  std::span<const TemplateStringRange> string_ranges;
  std::span<const std::uint8_t> string_bytes;
  std::span<const TemplateDigestRecord> digest_records;
  std::span<const TemplateExactFactorRecord> exact_factor_records;
};

// The values of u32 sequence `id`, InvalidArgument, unprefixed: "{label} sequence {} is absent",
// "{label} sequence {} has noncanonical ID {}", or the checked table-range messages of label
// `label`.
std::span<const std::uint32_t> template_sequence_get(const RecurrenceTemplateView& view, std::uint32_t id,
                                                     std::string_view label);

// The component coefficients of every closure template, by template position (see
// build_closure_component_coefficients); the first error, unchanged.
std::vector<std::vector<ExactComplexRational>> collect_closure_component_coefficients(
    const RecurrenceTemplateView& view);

}  // namespace trindle
