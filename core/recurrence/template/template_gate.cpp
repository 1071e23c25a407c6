#include "recurrence/template/template_gate.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/loading/kind_loaders.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/template/template_catalogs.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {

// What the view projects that the tables do not hold as such.
struct RecurrenceTemplate::Projections {
  TemplateCatalogs catalogs;
  std::vector<TemplateStateView> states;
  std::vector<TemplateSourceView> sources;
  std::vector<TemplateParameterView> parameters;
  std::vector<TemplatePropagatorView> propagators;
  std::vector<TemplateRuntimeHelicityContractView> contracts;
  std::vector<TemplateRuntimeHelicityVariantView> variants;
  std::vector<TemplateRuntimeSourceEmbeddingView> embeddings;
  std::vector<TemplateRuntimeSourceProjectionView> source_projections;
  std::vector<SupportSequenceView> u32_sequences;
  std::array<std::vector<TemplateSemanticRecordView>, kTemplateRecordKindCount> semantic_records;
};

namespace {

constexpr std::uint32_t kTemplateSchemaVersion = 2;

void check_template_header(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs) {
  if (input.catalog_header.size() != 1) {
    fail(ErrorKind::InvalidArgument, "catalog_header must contain one row, found {}", input.catalog_header.size());
  }
  const TemplateCatalogHeaderRecord& header = input.catalog_header[0];
  if (header.schema_version != kTemplateSchemaVersion) {
    fail(ErrorKind::Compatibility, "unsupported recurrence template input schema {}; expected {}", header.schema_version,
         kTemplateSchemaVersion);
  }
  expect_template_string(catalogs.strings, header.abi_string_id, "velmorra-recurrence-template-v1",
                         "recurrence template ABI");
  expect_template_string(catalogs.strings, header.canonicalization_abi_string_id, "velmorra-canonical-json-v1",
                         "recurrence canonicalization ABI");
  expect_template_string(catalogs.strings, header.exact_scalar_abi_string_id, "velmorra-exact-complex-rational-v1",
                         "recurrence exact-scalar ABI");
  const struct {
    std::uint32_t id;
    const Sha256Digest& expected;
    std::string_view label;
    std::string_view mismatch;
  } digests[] = {
      {header.compiled_model_digest_id, input.envelope.compiled_model_digest, "compiled-model digest",
       "compiled-model digest does not match the input envelope"},
      {header.prepared_kernel_pack_digest_id, input.envelope.prepared_kernel_pack_digest, "prepared-kernel-pack digest",
       "prepared-kernel-pack digest does not match the input envelope"},
      {header.catalog_digest_id, input.envelope.catalog_digest, "catalog digest",
       "catalog digest does not match the input envelope"},
  };
  for (const auto& digest : digests) {
    if (template_digest_get(catalogs.digests, digest.id, digest.label) != digest.expected) {
      throw TrindleError::invalid_argument(std::string(digest.mismatch));
    }
  }
  const struct {
    std::uint32_t declared;
    std::size_t rows;
    std::string_view label;
  } counts[] = {
      {header.parameter_count, input.parameters.size(), "parameters"},
      {header.current_state_count, input.current_states.size(), "current states"},
      {header.source_count, input.sources.size(), "sources"},
      {header.quantum_flow_count, input.quantum_flows.size(), "quantum flows"},
      {header.contact_orbit_certificate_count, input.contact_orbit_certificates.size(), "contact-orbit certificates"},
      {header.contact_orbit_step_count, input.contact_orbit_steps.size(), "contact-orbit steps"},
      {header.transition_count, input.transitions.size(), "transitions"},
      {header.propagator_count, input.propagators.size(), "propagators"},
      {header.closure_count, input.closures.size(), "closures"},
      {header.color_contraction_count, input.color_contractions.size(), "color contractions"},
      {header.symmetry_proof_count, input.symmetry_proofs.size(), "symmetry proofs"},
      {header.runtime_helicity_contract_count, input.runtime_helicity_contracts.size(), "runtime-helicity contracts"},
      {header.evaluator_binding_count, input.evaluator_bindings.size(), "evaluator bindings"},
  };
  for (const auto& count : counts) {
    if (count.declared != count.rows) {
      fail(ErrorKind::InvalidArgument, "catalog header declares {} {}, found {}", count.declared, count.label, count.rows);
    }
  }
}

void check_template_parameters(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                               TemplateRegisters& registers) {
  constexpr std::string_view label = "parameter";
  const std::span<const TemplateParameterRecord> rows = input.parameters;
  check_record_section_order(label, rows);
  const std::size_t count = rows.size();
  std::vector<std::span<const std::uint32_t>> dependencies(count);
  for (std::size_t r = 0; r < count; ++r) {
    const TemplateParameterRecord& row = rows[r];
    claim_template_string(registers, row.template_string_id, TemplateStringOwner::Parameter, label);
    claim_semantic_digest(registers, row.semantic_digest_id, label);
    template_index_check(row.template_string_id, catalogs.strings.size(), "parameter template");
    template_index_check(row.name_string_id, catalogs.strings.size(), "parameter name");
    template_index_check(row.semantic_digest_id, catalogs.digests.size(), "parameter semantic digest");
    if (row.kind >= 3) fail(ErrorKind::InvalidArgument, "unsupported parameter kind {}", row.kind);
    if (row.value_type >= 2) fail(ErrorKind::InvalidArgument, "unsupported parameter value type {}", row.value_type);
    if (row.is_mutable > 1) {
      fail(ErrorKind::InvalidArgument, "{} must be encoded as 0 or 1, found {}", "parameter mutable", row.is_mutable);
    }
    const bool has_default = row.default_factor_id != kTemplateNone;
    if (has_default) template_index_check(row.default_factor_id, catalogs.exact_factors.size(), "parameter default");
    const bool has_expression = row.exact_expression_digest_id != kTemplateNone;
    if (has_expression) {
      template_index_check(row.exact_expression_digest_id, catalogs.digests.size(), "parameter exact expression");
    }
    const auto list = template_sequence_get(input, row.dependency_sequence_id, "parameter dependencies");
    for (std::size_t k = 1; k < list.size(); ++k) {
      if (list[k] <= list[k - 1]) {
        fail(ErrorKind::InvalidArgument, "{} is not strictly ordered at item {}", "parameter dependencies", k);
      }
    }
    check_column_references("parameter dependencies", list, count);
    if (std::find(list.begin(), list.end(), row.id) != list.end()) {
      fail(ErrorKind::InvalidArgument, "parameter {} depends directly on itself", row.id);
    }
    const bool derived = row.kind == 1;
    if (!derived && !has_default) {
      fail(ErrorKind::InvalidArgument, "external/constant parameter {} has no exact default", row.id);
    }
    if (derived && !has_expression) {
      fail(ErrorKind::InvalidArgument, "derived parameter {} has no exact expression digest", row.id);
    }
    if (row.value_type == 0 && has_default && catalogs.exact_factors[row.default_factor_id].imag.numerator != 0) {
      fail(ErrorKind::InvalidArgument, "real parameter {} has a complex default", row.id);
    }
    dependencies[r] = list;
  }
  // Kahn's count: a parameter becomes ready when all it depends on is; what never does lies on a
  // cycle or depends on one.
  std::vector<std::size_t> pending(count);
  std::vector<std::vector<std::uint32_t>> dependents(count);
  for (std::size_t r = 0; r < count; ++r) {
    pending[r] = dependencies[r].size();
    for (const std::uint32_t dependency : dependencies[r]) dependents[dependency].push_back(static_cast<std::uint32_t>(r));
  }
  std::vector<std::uint32_t> ready;
  for (std::size_t r = count; r-- > 0;) {
    if (pending[r] == 0) ready.push_back(static_cast<std::uint32_t>(r));
  }
  std::size_t popped = 0;
  while (!ready.empty()) {
    const std::uint32_t parameter = ready.back();
    ready.pop_back();
    ++popped;
    for (const std::uint32_t dependent : dependents[parameter]) {
      if (--pending[dependent] == 0) ready.push_back(dependent);
    }
  }
  if (popped < count) {
    std::string members;
    for (std::size_t r = 0; r < count; ++r) {
      if (pending[r] == 0) continue;
      if (!members.empty()) members += ", ";
      members += std::to_string(r);
    }
    fail(ErrorKind::InvalidArgument, "parameter dependency graph contains a cycle involving: {}", members);
  }
}

// The sections whose part of the gate is still missing: a template that has any is refused at the
// section's place rather than accepted unchecked.
void refuse_unchecked_section(std::string_view section, bool present) {
  if (present) refuse_unbuilt_capability(section);
}

}  // namespace

RecurrenceTemplateSummary RecurrenceTemplate::from_input(const RecurrenceTemplateInput& input) {
  if (input.abi != kTemplateInputAbi) {
    fail(ErrorKind::Compatibility, "unsupported recurrence template input ABI {}; expected {}", quoted(input.abi),
         quoted(kTemplateInputAbi));
  }
  const TemplateCatalogs catalogs = read_template_catalogs(input);
  check_template_header(input, catalogs);
  TemplateRegisters registers(catalogs.strings.size(), catalogs.digests.size());
  check_template_parameters(input, catalogs, registers);
  read_current_states(input, catalogs, registers);
  read_sources(input, catalogs, registers);
  read_runtime_helicity_contracts(input, catalogs, registers);
  read_quantum_flows(input, catalogs, registers);
  read_contact_orbits(input, catalogs, registers);
  refuse_unchecked_section("color_contractions", !input.color_contractions.empty());
  refuse_unchecked_section("lc_color_transition_witnesses", !input.lc_color_transition_witnesses.empty());
  refuse_unchecked_section("color_nc_terms", !input.color_nc_terms.empty());
  read_symmetry_proofs(input, catalogs, registers);
  read_transitions(input, catalogs, registers);
  read_propagators(input, catalogs, registers);
  read_closures(input, catalogs, registers);
  refuse_unchecked_section("evaluator_bindings", !input.evaluator_bindings.empty());
  check_symmetry_proof_subjects(input, registers);

  RecurrenceTemplateSummary summary;
  summary.catalog_digest = input.envelope.catalog_digest;
  summary.compiled_model_digest = input.envelope.compiled_model_digest;
  summary.prepared_kernel_pack_digest = input.envelope.prepared_kernel_pack_digest;
  summary.parameter_count = template_count_u32(input.parameters.size(), "parameters");
  summary.current_state_count = template_count_u32(input.current_states.size(), "current states");
  summary.source_count = template_count_u32(input.sources.size(), "sources");
  summary.quantum_flow_count = template_count_u32(input.quantum_flows.size(), "quantum flows");
  summary.contact_orbit_certificate_count =
      template_count_u32(input.contact_orbit_certificates.size(), "contact-orbit certificates");
  summary.contact_orbit_step_count = template_count_u32(input.contact_orbit_steps.size(), "contact-orbit steps");
  summary.transition_count = template_count_u32(input.transitions.size(), "transitions");
  summary.propagator_count = template_count_u32(input.propagators.size(), "propagators");
  summary.closure_count = template_count_u32(input.closures.size(), "closures");
  summary.color_contraction_count = template_count_u32(input.color_contractions.size(), "color contractions");
  summary.lc_color_transition_witness_count =
      template_count_u32(input.lc_color_transition_witnesses.size(), "LC color transition witnesses");
  summary.symmetry_proof_count = template_count_u32(input.symmetry_proofs.size(), "symmetry proofs");
  summary.runtime_helicity_contract_count =
      template_count_u32(input.runtime_helicity_contracts.size(), "runtime-helicity contracts");
  summary.evaluator_binding_count = template_count_u32(input.evaluator_bindings.size(), "evaluator bindings");
  summary.prepared_kernel_count = 0;  // no evaluator bindings pass this part of the gate
  return summary;
}

RecurrenceTemplate validate_recurrence_template_input(RecurrenceTemplateInput input) {
  RecurrenceTemplate validated;
  validated.summary_ = RecurrenceTemplate::from_input(input);
  validated.input_ = std::make_unique<const RecurrenceTemplateInput>(std::move(input));
  const RecurrenceTemplateInput& tables = *validated.input_;

  auto projections = std::make_shared<RecurrenceTemplate::Projections>();
  projections->catalogs = read_template_catalogs(tables);
  for (const TemplateCurrentStateRecord& state : tables.current_states) {
    projections->states.push_back({state.dimension, state.statistics, state.color_representation, state.orientation});
  }
  for (const TemplateSourceRecord& source : tables.sources) {
    projections->sources.push_back({source.id, source.state_template_id, source.evaluator_binding_id});
  }
  for (const TemplateParameterRecord& parameter : tables.parameters) {
    projections->parameters.push_back(
        {parameter.id, parameter.prepared_parameter_id, parameter.kind, parameter.default_factor_id});
  }
  for (const TemplatePropagatorRecord& propagator : tables.propagators) {
    projections->propagators.push_back(
        {propagator.state_template_id, propagator.evaluator_binding_id, propagator.applies_propagator != 0});
  }
  for (const TemplateRuntimeHelicityContractRecord& contract : tables.runtime_helicity_contracts) {
    projections->contracts.push_back(
        {contract.variant_offset, contract.variant_count, contract.id, contract.full_state_template_id});
  }
  for (const TemplateRuntimeHelicityVariantRecord& variant : tables.runtime_helicity_variants) {
    projections->variants.push_back({variant.embedding_offset, variant.embedding_count, variant.projection_offset,
                                     variant.projection_count, variant.id, variant.contract_id,
                                     variant.source_template_id, variant.source_state_template_id});
  }
  for (const TemplateRuntimeHelicityEmbeddingRecord& embedding : tables.runtime_helicity_embeddings) {
    projections->embeddings.push_back(
        {embedding.variant_id, embedding.full_component, embedding.source_component, embedding.factor_id});
  }
  for (const TemplateRuntimeHelicityProjectionRecord& projection : tables.runtime_helicity_projections) {
    projections->source_projections.push_back(
        {projection.variant_id, projection.source_component, projection.full_component});
  }
  for (const TemplateIdentifiedRange& range : tables.u32_sequence_ranges) {
    projections->u32_sequences.push_back({range.id, range.start, range.count});
  }
  const auto project_records = [&](TemplateRecordKind kind, const auto& rows) {
    auto& records = projections->semantic_records[static_cast<std::size_t>(kind)];
    for (const auto& row : rows) records.push_back({row.id, row.template_string_id, row.semantic_digest_id});
  };
  project_records(TemplateRecordKind::Parameter, tables.parameters);
  project_records(TemplateRecordKind::CurrentState, tables.current_states);
  project_records(TemplateRecordKind::Source, tables.sources);
  project_records(TemplateRecordKind::Propagator, tables.propagators);
  project_records(TemplateRecordKind::SymmetryProof, tables.symmetry_proofs);

  RecurrenceTemplateView& view = validated.view_;
  const RecurrenceTemplate::Projections& p = *projections;
  view.compiled_model_digest = validated.summary_.compiled_model_digest;
  view.catalog_digest = validated.summary_.catalog_digest;
  view.prepared_pack_digest = validated.summary_.prepared_kernel_pack_digest;
  view.support.state_sequences = p.u32_sequences;
  view.support.state_sequence_values = tables.u32_sequence_values;
  view.state_templates = p.states;
  view.source_templates = p.sources;
  view.parameter_templates = p.parameters;
  view.propagators = p.propagators;
  view.runtime_helicity_contracts = p.contracts;
  view.runtime_helicity_variants = p.variants;
  view.runtime_source_embeddings = p.embeddings;
  view.runtime_source_projections = p.source_projections;
  view.exact_factors = p.catalogs.exact_factors;
  view.digests = p.catalogs.digests;
  view.strings = p.catalogs.strings;
  for (std::size_t k = 0; k < kTemplateRecordKindCount; ++k) view.semantic_records[k] = p.semantic_records[k];
  view.coupling_order_ranges = tables.coupling_order_ranges;
  view.coupling_order_terms = tables.coupling_order_terms;
  view.u32_sequence_ranges = tables.u32_sequence_ranges;
  view.u32_sequence_values = tables.u32_sequence_values;
  view.i32_sequence_ranges = tables.i32_sequence_ranges;
  view.i32_sequence_values = tables.i32_sequence_values;
  view.flavour_flow_ranges = tables.flavour_flow_ranges;
  view.flavour_flow_values = tables.flavour_flow_values;
  view.quantum_number_flow_ranges = tables.quantum_number_flow_ranges;
  view.quantum_number_flow_terms = tables.quantum_number_flow_terms;
  view.parameter_records = tables.parameters;
  view.current_state_records = tables.current_states;
  view.source_records = tables.sources;
  view.runtime_helicity_contract_records = tables.runtime_helicity_contracts;
  view.runtime_helicity_variant_records = tables.runtime_helicity_variants;
  view.propagator_records = tables.propagators;
  view.symmetry_proof_records = tables.symmetry_proofs;
  view.string_ranges = tables.string_ranges;
  view.string_bytes = tables.string_bytes;
  view.digest_records = tables.digest_catalog;
  view.exact_factor_records = tables.exact_factors;
  validated.projections_ = std::move(projections);
  return validated;
}

std::vector<TemplateParameterDefault> collect_template_parameter_defaults(const RecurrenceTemplate& validated) {
  std::vector<TemplateParameterDefault> defaults;
  defaults.reserve(validated.view().parameter_templates.size());
  for (std::size_t position = 0; position < validated.view().parameter_templates.size(); ++position) {
    defaults.push_back(find_template_parameter_default(validated.view(), position));
  }
  return defaults;
}

std::vector<std::vector<ExactComplexRational>> collect_template_closure_coefficients(const RecurrenceTemplate& validated) {
  return collect_closure_component_coefficients(validated.view());
}

}  // namespace trindle
