/*
 * Validates a complete recurrence template input and packages it with its catalogs and a view for
 * readers. The input ABI comes first, then the catalogs, the header, the parameters and the
 * remaining sections; they share one set of registers for claimed strings and digests. Two checks
 * that look across sections run last. A caller can ask for the summary alone, or hand over the
 * input and receive an object that owns the tables. In that case validation happens before the
 * input is moved, and the view is built only over the moved tables.
 */
#include "recurrence/template/template_gate.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/template/template_catalogs.hpp"
#include "recurrence/template/template_projections.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {

// What the view projects that the tables do not hold as such, and the resolved catalogs.
struct RecurrenceTemplate::Projections {
  // The strings in here point into the byte table of the input, so this member depends on the
  // input being kept alive next to it.
  TemplateCatalogs catalogs;
  TemplateViewProjections tables;
};

namespace {

constexpr std::uint32_t kTemplateSchemaVersion = 2;

// Compares the single header row with three independent sources: fixed ABI names, the digests in
// the envelope, and the real table sizes. It needs the string and digest catalogs, since the
// header names both by id.
void check_template_header(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs) {
  if (input.catalog_header.size() != 1) {
    fail(ErrorKind::InvalidArgument, "catalog_header must contain one row, found {}", input.catalog_header.size());
  }
  const TemplateCatalogHeaderRecord& header = input.catalog_header[0];
  // A different schema number raises Compatibility, not InvalidArgument, so a caller can tell
  // another format from a malformed input.
  if (header.schema_version != kTemplateSchemaVersion) {
    fail(ErrorKind::Compatibility, "unsupported recurrence template input schema {}; expected {}", header.schema_version,
         kTemplateSchemaVersion);
  }
  // The header holds string ids, so the expected ABI names must themselves be entries of the
  // string catalog.
  expect_template_string(catalogs.strings, header.abi_string_id, "velmorra-recurrence-template-v1",
                         "recurrence template ABI");
  expect_template_string(catalogs.strings, header.canonicalization_abi_string_id, "velmorra-canonical-json-v1",
                         "recurrence canonicalization ABI");
  expect_template_string(catalogs.strings, header.exact_scalar_abi_string_id, "velmorra-exact-complex-rational-v1",
                         "recurrence exact-scalar ABI");
  // The expected digests are references into the envelope; the table lives only for this call,
  // while the input does too.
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
    // Compared by value, because the envelope carries the digests themselves and has no catalog
    // ids.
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
    // The u32 is widened to the table size type and the size is not cut down, so a table of 2^32 +
    // 3 rows does not pass for a declared 3.
    if (count.declared != count.rows) {
      fail(ErrorKind::InvalidArgument, "catalog header declares {} {}, found {}", count.declared, count.label, count.rows);
    }
  }
}

// The first loop checks rows one at a time and keeps their dependency lists; the rest looks for
// cycles across rows. The graph part relies on the first loop having bounded the dependencies.
void check_template_parameters(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                               TemplateRegisters& registers) {
  constexpr std::string_view label = "parameter";
  const std::span<const TemplateParameterRecord> rows = input.parameters;
  check_record_section_order(label, rows);
  const std::size_t count = rows.size();
  // Spans into the input's sequence values, one per row, so the graph below need not resolve the
  // sequences again.
  std::vector<std::span<const std::uint32_t>> dependencies(count);
  for (std::size_t r = 0; r < count; ++r) {
    const TemplateParameterRecord& row = rows[r];
    claim_template_string(registers, row.template_string_id, TemplateStringOwner::Parameter, label);
    claim_semantic_digest(registers, row.semantic_digest_id, label);
    template_index_check(row.template_string_id, catalogs.strings.size(), "parameter template");
    template_index_check(row.name_string_id, catalogs.strings.size(), "parameter name");
    template_index_check(row.semantic_digest_id, catalogs.digests.size(), "parameter semantic digest");
    // Kinds 0 to 2 and value types 0 and 1 are accepted. The checks below single out kind 1 as
    // derived and value type 0 as real.
    if (row.kind >= 3) fail(ErrorKind::InvalidArgument, "unsupported parameter kind {}", row.kind);
    if (row.value_type >= 2) fail(ErrorKind::InvalidArgument, "unsupported parameter value type {}", row.value_type);
    if (row.is_mutable > 1) {
      fail(ErrorKind::InvalidArgument, "{} must be encoded as 0 or 1, found {}", "parameter mutable", row.is_mutable);
    }
    // kTemplateNone means no default. The bound is tested only for a real id, and the lookup of
    // the imaginary part further down depends on it.
    const bool has_default = row.default_factor_id != kTemplateNone;
    if (has_default) template_index_check(row.default_factor_id, catalogs.exact_factors.size(), "parameter default");
    const bool has_expression = row.exact_expression_digest_id != kTemplateNone;
    if (has_expression) {
      template_index_check(row.exact_expression_digest_id, catalogs.digests.size(), "parameter exact expression");
    }
    const auto list = template_sequence_get(input, row.dependency_sequence_id, "parameter dependencies");
    // Strict ascent keeps duplicates out, so a dependency adds one edge to the graph: 3, 3 fails
    // at item 1.
    for (std::size_t k = 1; k < list.size(); ++k) {
      if (list[k] <= list[k - 1]) {
        fail(ErrorKind::InvalidArgument, "{} is not strictly ordered at item {}", "parameter dependencies", k);
      }
    }
    // Dependencies are parameter rows; this bound lets them index dependents later.
    check_column_references("parameter dependencies", list, count);
    // A self-dependency would also show up as a cycle below, but here it gets a more exact
    // message.
    if (std::find(list.begin(), list.end(), row.id) != list.end()) {
      fail(ErrorKind::InvalidArgument, "parameter {} depends directly on itself", row.id);
    }
    // Kinds 0 and 2 need a default, kind 1 needs an expression digest. The other field stays
    // optional: a derived parameter may carry a default as well.
    const bool derived = row.kind == 1;
    if (!derived && !has_default) {
      fail(ErrorKind::InvalidArgument, "external/constant parameter {} has no exact default", row.id);
    }
    if (derived && !has_expression) {
      fail(ErrorKind::InvalidArgument, "derived parameter {} has no exact expression digest", row.id);
    }
    // The default is stored as a complex value, so a real parameter must have a zero imaginary
    // numerator.
    if (row.value_type == 0 && has_default && catalogs.exact_factors[row.default_factor_id].imag.numerator != 0) {
      fail(ErrorKind::InvalidArgument, "real parameter {} has a complex default", row.id);
    }
    dependencies[r] = list;
  }
  // Kahn's count: a parameter becomes ready when all it depends on is; what never does lies on a
  // cycle or depends on one.
  std::vector<std::size_t> pending(count);
  // Edges turned round: if parameter 2 depends on 0 and 1, pending[2] is 2, and both dependents[0]
  // and dependents[1] contain 2.
  std::vector<std::vector<std::uint32_t>> dependents(count);
  for (std::size_t r = 0; r < count; ++r) {
    pending[r] = dependencies[r].size();
    for (const std::uint32_t dependency : dependencies[r]) dependents[dependency].push_back(static_cast<std::uint32_t>(r));
  }
  std::vector<std::uint32_t> ready;
  // Counts down to row 0 without an unsigned wrap, and does nothing for an empty table. Pushing in
  // reverse makes the lowest ready row the first to be popped.
  for (std::size_t r = count; r-- > 0;) {
    if (pending[r] == 0) ready.push_back(static_cast<std::uint32_t>(r));
  }
  std::size_t popped = 0;
  while (!ready.empty()) {
    const std::uint32_t parameter = ready.back();
    ready.pop_back();
    ++popped;
    for (const std::uint32_t dependent : dependents[parameter]) {
      // A row is pushed when its last open dependency is popped, so it enters the stack once and
      // popped cannot exceed count.
      if (--pending[dependent] == 0) ready.push_back(dependent);
    }
  }
  if (popped < count) {
    std::string members;
    // Rows with open dependencies are listed. If 0 and 1 depend on each other and 2 depends on 1,
    // the message names 0, 1, 2.
    for (std::size_t r = 0; r < count; ++r) {
      if (pending[r] == 0) continue;
      if (!members.empty()) members += ", ";
      members += std::to_string(r);
    }
    fail(ErrorKind::InvalidArgument, "parameter dependency graph contains a cycle involving: {}", members);
  }
}

// The whole validation of `input`; the catalogs it reads are left in `catalogs`.
RecurrenceTemplateSummary summarize_template_input(const RecurrenceTemplateInput& input, TemplateCatalogs& catalogs) {
  // Tested before the tables are read, so an input with another ABI is reported as incompatible
  // and not as malformed.
  if (input.abi != kTemplateInputAbi) {
    fail(ErrorKind::Compatibility, "unsupported recurrence template input ABI {}; expected {}", quoted(input.abi),
         quoted(kTemplateInputAbi));
  }
  // Stored through the reference so that validate_recurrence_template_input can keep the catalogs
  // after this call.
  catalogs = read_template_catalogs(input);
  check_template_header(input, catalogs);
  // One instance serves the sections below, which is how a claim made in one becomes visible to
  // the others.
  TemplateRegisters registers(catalogs.strings.size(), catalogs.digests.size());
  check_template_parameters(input, catalogs, registers);
  read_current_states(input, catalogs, registers);
  read_sources(input, catalogs, registers);
  read_runtime_helicity_contracts(input, catalogs, registers);
  read_quantum_flows(input, catalogs, registers);
  read_contact_orbits(input, catalogs, registers);
  read_color_contractions(input, catalogs, registers);
  read_symmetry_proofs(input, catalogs, registers);
  read_transitions(input, catalogs, registers);
  read_propagators(input, catalogs, registers);
  read_closures(input, catalogs, registers);
  // Transitions were read earlier and only had their binding ids bounded by the table size; the
  // bindings themselves are read here. The returned kernel number goes into the summary.
  const std::uint32_t prepared_kernels = read_evaluator_bindings(input, catalogs, registers);
  // Has to stay behind the section readers, which supply the claims it looks up.
  check_symmetry_proof_subjects(input, registers);
  check_evaluator_binding_users(input);

  RecurrenceTemplateSummary summary;
  // The digests come straight from the envelope; check_template_header has already matched them
  // with the catalog entries named by the header.
  summary.catalog_digest = input.envelope.catalog_digest;
  summary.compiled_model_digest = input.envelope.compiled_model_digest;
  summary.prepared_kernel_pack_digest = input.envelope.prepared_kernel_pack_digest;
  // For the tables listed in the header, equality with a declared u32 has already shown that the
  // size fits.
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
  summary.prepared_kernel_count = prepared_kernels;
  return summary;
}

}  // namespace

// Validates and returns the summary only. The catalogs are local and vanish with their views on
// return, so the input is not retained.
RecurrenceTemplateSummary RecurrenceTemplate::from_input(const RecurrenceTemplateInput& input) {
  TemplateCatalogs catalogs;
  return summarize_template_input(input, catalogs);
}

// Takes the input by value because the result will own it. A violation raises an error before any
// result exists, so a caller receives a validated template or none.
RecurrenceTemplate validate_recurrence_template_input(RecurrenceTemplateInput input) {
  RecurrenceTemplate validated;
  // Held on the heap, so the address of the projections stays the same when the returned object is
  // moved.
  auto projections = std::make_shared<RecurrenceTemplate::Projections>();
  // Runs before the move below: the catalogs are filled with views into this input's bytes.
  validated.summary_ = summarize_template_input(input, projections->catalogs);
  // Moving the input keeps every vector's storage, so the catalogs' texts, which point into the
  // string bytes, stay valid (a copy here would leave them dangling).
  static_assert(std::is_nothrow_move_constructible_v<RecurrenceTemplateInput>);
  validated.input_ = std::make_unique<const RecurrenceTemplateInput>(std::move(input));
  // The parameter is moved from by now, so later steps must read through this reference to the
  // owned tables.
  const RecurrenceTemplateInput& tables = *validated.input_;
  // The projections have to be stored before template_view_over receives them as an argument.
  projections->tables = project_template_tables(tables);
  validated.view_ = template_view_over(tables, projections->tables, projections->catalogs.strings,
                                       projections->catalogs.digests, projections->catalogs.exact_factors);
  // Handed over last, since the lines above still reach the projections through the local pointer.
  validated.projections_ = std::move(projections);
  return validated;
}

// The result has one entry per parameter template in view order, so index i belongs to template i.
std::vector<TemplateParameterDefault> collect_template_parameter_defaults(const RecurrenceTemplate& validated) {
  std::vector<TemplateParameterDefault> defaults;
  defaults.reserve(validated.view().parameter_templates.size());
  for (std::size_t position = 0; position < validated.view().parameter_templates.size(); ++position) {
    defaults.push_back(find_template_parameter_default(validated.view(), position));
  }
  return defaults;
}

// Works from the view alone, so it needs a template that has been through
// validate_recurrence_template_input, where the view is set.
std::vector<std::vector<ExactComplexRational>> collect_template_closure_coefficients(const RecurrenceTemplate& validated) {
  return collect_closure_component_coefficients(validated.view());
}

}  // namespace trindle
