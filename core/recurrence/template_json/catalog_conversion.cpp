/*
 * Turns a parsed semantic catalog into the flat tables of a `RecurrenceTemplateInput`, where rows
 * refer to each other by number instead of by name or nested list. Names are first mapped to row
 * positions, then the shared value tables are built, and only then are rows converted, since each
 * row stores ids into those tables. Nested lists become one long table per kind, with a start and
 * a count in the owning row. The start counters run across all owners, so rows must be appended in
 * catalog order to a fresh output. A `RecurrenceTemplate` is built from the result before it is
 * returned.
 */
#include "recurrence/template_json/catalog_conversion.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/template/template_gate.hpp"
#include "recurrence/template_json/canonical_catalog.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_proof_decoders.hpp"
#include "recurrence/template_json/catalog_row_decoding.hpp"
#include "recurrence/template_json/catalog_state_decoders.hpp"
#include "recurrence/template_json/catalog_tables.hpp"
#include "recurrence/template_json/catalog_vertex_decoders.hpp"

namespace trindle {
namespace conversion {
namespace {

// One row array's identities to their positions; a key twice is refused.
template <typename Row, typename Key>
RecordNameMap record_name_map(std::span<const Row> rows, Key key, std::string_view label) {
  RecordNameMap out;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    // The id is the row's position in its JSON array, so it matches the converted row only while
    // the conversion keeps that order.
    const std::uint32_t id = catalog_u32(p, label);
    const std::string& name = key(rows[p]);
    // `emplace` leaves an existing entry alone and reports false, so a repeated name fails here
    // rather than silently pointing at the first row.
    if (!out.emplace(name, id).second) {
      fail(ErrorKind::InvalidArgument, "duplicate {} identity {}", label, quoted(name));
    }
  }
  return out;
}

// The explicit return type hands back a reference to the row's own string; a plain `auto` return
// would copy it for each row.
const auto kTemplateIdOf = [](const auto& row) -> const std::string& { return row.template_id; };

RecordNameMaps record_name_maps(const SemanticCatalogJson& c) {
  RecordNameMaps names;
  names.parameters = record_name_map<ParameterJson>(c.parameters, kTemplateIdOf, "parameter");
  names.current_states = record_name_map<CurrentStateJson>(c.current_states, kTemplateIdOf, "current-state");
  names.sources = record_name_map<SourceJson>(c.sources, kTemplateIdOf, "source");
  names.quantum_flows = record_name_map<QuantumFlowJson>(c.quantum_flows, kTemplateIdOf, "quantum-flow");
  names.contact_orbit_certificates = record_name_map<ContactOrbitCertificateJson>(
      c.contact_orbit_certificates, kTemplateIdOf, "contact-orbit certificate");
  names.contact_orbit_steps =
      record_name_map<ContactOrbitStepJson>(c.contact_orbit_steps, kTemplateIdOf, "contact-orbit step");
  names.color_contractions =
      record_name_map<ColorContractionJson>(c.color_contractions, kTemplateIdOf, "color contraction");
  names.symmetry_proofs = record_name_map<SymmetryProofJson>(c.symmetry_proofs, kTemplateIdOf, "symmetry proof");
  // Evaluator bindings have no `template_id` member, so they are keyed by `resolver_key`.
  names.evaluator_bindings = record_name_map<EvaluatorBindingJson>(
      c.evaluator_bindings, [](const EvaluatorBindingJson& row) -> const std::string& { return row.resolver_key; },
      "evaluator binding");
  return names;
}

// A catalog of sequences as its range rows, and for numeric elements their value table.
template <typename Sequence, typename Value>
void flatten_sequence_catalog(const CanonicalCatalog<Sequence>& catalog, std::string_view label,
                              std::vector<TemplateIdentifiedRange>& ranges, std::vector<Value>* values) {
  ranges.reserve(catalog.entries.size());
  // Counts elements, not entries. The entries [5] and [7, 8] give the ranges {0, 0, 1} and {1, 1,
  // 2} over the values 5, 7, 8.
  std::uint64_t written = 0;
  for (std::size_t p = 0; p < catalog.entries.size(); ++p) {
    const Sequence& entry = catalog.entries[p];
    ranges.push_back({catalog_u32(p, label), written, entry.size()});
    if (values != nullptr) {
      // Decided at compile time: where the elements are not of type `Value`, the insert is dropped
      // and need not compile. Such a catalog passes null and gets only its ranges here.
      if constexpr (std::is_same_v<typename Sequence::value_type, Value>) {
        values->insert(values->end(), entry.begin(), entry.end());
      }
    }
    // Advanced after the range is pushed, so each range starts where the previous one ended. An
    // empty entry gets a count of zero and moves nothing.
    written += entry.size();
  }
}

// Four numbers per pairing: [[0, 2], [1, 3]] becomes 0, 2, 1, 3. The order has to match the one
// used when the sequence table was built, or the lookup by content would not find the same
// sequence.
std::vector<std::uint32_t> flatten_port_pairings(std::span<const CatalogPortPairing> pairings) {
  std::vector<std::uint32_t> out;
  out.reserve(4 * pairings.size());
  for (const auto& [left, right] : pairings) out.insert(out.end(), {left.first, left.second, right.first, right.second});
  return out;
}

// Two numbers per binding, parent before port, so [[0, 1], [1, 4]] becomes 0, 1, 1, 4.
std::vector<std::uint32_t> flatten_port_bindings(std::span<const CatalogParentPort> bindings) {
  std::vector<std::uint32_t> out;
  out.reserve(2 * bindings.size());
  for (const auto& [parent, port] : bindings) out.insert(out.end(), {parent, port});
  return out;
}

// Fills three tables together: the contractions, their witnesses and their polynomial terms. Links
// run both ways, as each witness and term carries the contraction's id while the contraction keeps
// the range of its children.
void convert_color_contractions(const SemanticCatalogJson& c, const TemplateCatalogTables& t,
                                RecurrenceTemplateInput& out) {
  out.color_contractions.reserve(c.color_contractions.size());
  // Running totals over all contractions so far. With 2 witnesses in the first contraction and 3
  // in the second, their starts are 0 and 2.
  std::uint64_t witnesses = 0;
  std::uint64_t nc_terms = 0;
  for (std::size_t p = 0; p < c.color_contractions.size(); ++p) {
    const ColorContractionJson& row = c.color_contractions[p];
    const std::uint32_t id = catalog_u32(p, "color-contraction row");
    for (std::size_t w = 0; w < row.transition_witnesses.size(); ++w) {
      const LCColorTransitionWitnessJson& witness = row.transition_witnesses[w];
      // Port checks come before the permutation check and the enum parsing, so a witness with
      // several faults reports its ports first.
      const LcWitnessPorts ports = check_lc_witness_ports(witness);
      std::vector<std::uint32_t> pairings = flatten_port_pairings(ports.pairings);
      std::vector<std::uint32_t> bindings = flatten_port_bindings(ports.bindings);
      // Provenance is a list of string pairs; it is turned into string ids first so that it can be
      // looked up as a plain u32 sequence.
      std::vector<std::uint32_t> provenance = collect_catalog_ids(witness.provenance, t.strings);
      const auto& [first, second] = witness.input_permutation;
      // Only the two orderings of a pair of parents are accepted; [0, 0] or [1, 2] fails.
      if (!((first == 0 && second == 1) || (first == 1 && second == 0))) {
        fail(ErrorKind::InvalidArgument, "unsupported LC witness input permutation [{}, {}]", unsigned{first},
             unsigned{second});
      }
      TemplateLcColorTransitionWitnessRecord record;
      record.color_contraction_id = id;
      // The first entry is enough once the check above has passed, because the second is then its
      // complement: [0, 1] is stored as 0 and [1, 0] as 1.
      record.input_permutation = static_cast<std::uint8_t>(first);
      // The ordinal restarts at zero in each contraction, unlike the running witness total.
      record.ordinal = catalog_u32(w, "color witness ordinal");
      record.left_shape_string_id = canonical_string_id(t.strings, witness.input_shape_kinds.first);
      record.right_shape_string_id = canonical_string_id(t.strings, witness.input_shape_kinds.second);
      record.reverse_parent_mask = witness.reverse_parent_mask;
      record.component_operation =
          parse_catalog_enum(witness.component_operation, kLcWitnessComponentOperations, "LC witness component operation");
      // An absent kind is stored as 255, so that value must not be used for a real component kind.
      record.result_component_kind =
          parse_lc_color_component_kind(witness.result_component_kind, "LC witness component kind").value_or(255);
      record.result_component_role =
          parse_catalog_enum(witness.result_component_role, kLcColorComponentRoles, "LC witness component role");
      record.result_shape_string_id = optional_canonical_string_id(t.strings, witness.result_shape_kind);
      record.exact_factor_id = canonical_exact_factor_id(t.factors, witness.exact_factor);
      record.proof_digest_id = canonical_digest_id(t.digests, witness.proof_digest);
      // Pairings, bindings and provenance share one u32 sequence table. The id alone does not say
      // what the numbers mean; the field that holds it does.
      record.input_port_pairing_sequence_id = canonical_catalog_id(t.u32_sequences, pairings, "LC witness port pairings");
      record.result_port_binding_sequence_id =
          canonical_catalog_id(t.u32_sequences, bindings, "LC witness result bindings");
      record.provenance_sequence_id = canonical_catalog_id(t.u32_sequences, provenance, "LC witness provenance");
      out.lc_color_transition_witnesses.push_back(record);
    }
    for (const auto& [power, factor] : row.nc_polynomial) {
      out.color_nc_terms.push_back({id, power, canonical_exact_factor_id(t.factors, factor)});
    }
    TemplateColorContractionRecord record;
    record.id = id;
    record.template_string_id = canonical_string_id(t.strings, row.template_id);
    record.rule_kind_string_id = canonical_string_id(t.strings, row.rule_kind);
    record.input_representation_sequence_id =
        canonical_catalog_id(t.i32_sequences, row.input_representations, "color input representations");
    // The separate flag is needed because an absent representation is stored as 0, which would
    // otherwise look the same as a given 0.
    record.has_output_representation = row.output_representation ? 1 : 0;
    record.output_representation = row.output_representation.value_or(0);
    record.ordered_open_string_arity = row.ordered_open_string_arity;
    record.exact_coefficient_factor_id = canonical_exact_factor_id(t.factors, row.exact_coefficient);
    record.expression_digest_id = canonical_digest_id(t.digests, row.expression_digest);
    record.semantic_digest_id = canonical_digest_id(t.digests, row.semantic_digest);
    // Taken before the totals are advanced below, so it points at this row's first witness. A row
    // without witnesses gets the current total as its start and a count of zero.
    record.witness_start = witnesses;
    record.witness_count = row.transition_witnesses.size();
    record.nc_term_start = nc_terms;
    record.nc_term_count = row.nc_polynomial.size();
    witnesses += row.transition_witnesses.size();
    nc_terms += row.nc_polynomial.size();
    out.color_contractions.push_back(record);
  }
}

// Flattens two levels of nesting: contracts own ranges of variants, and variants own ranges of
// embedding and projection rows. The offsets are row indexes into the output tables, which
// therefore have to start empty.
void convert_runtime_helicity_contracts(const SemanticCatalogJson& c, const TemplateCatalogTables& t,
                                        const RecordNameMaps& names, RecurrenceTemplateInput& out) {
  std::uint64_t variants = 0;
  std::uint64_t embeddings = 0;
  std::uint64_t projections = 0;
  for (std::size_t p = 0; p < c.runtime_helicity_contracts.size(); ++p) {
    const RuntimeHelicityContractJson& row = c.runtime_helicity_contracts[p];
    const std::uint32_t id = catalog_u32(p, "runtime-helicity contract");
    // Saved before the inner loop advances `variants`. Contracts with 2 and then 3 variants get
    // the offsets 0 and 2.
    const std::uint64_t first_variant = variants;
    for (const RuntimeHelicityVariantJson& variant : row.variants) {
      // Variant ids continue across contracts, so an id is also the variant's index in the output
      // table.
      const std::uint32_t variant_id = catalog_u32(variants, "runtime-helicity variant");
      // The loop below uses one index for both lists, and a shorter factor list would be read past
      // its end. Input reaching this function must already have passed the loader's length check.
      TRINDLE_INVARIANT(variant.embedding_source_components.size() == variant.embedding_factors.size(),
                        "runtime-helicity embedding lengths checked by the loader");
      for (std::size_t k = 0; k < variant.embedding_source_components.size(); ++k) {
        // The embedding runs from full component to source component. The source list [null, 0]
        // gives one row for full component 0 marked with `kAbsentCatalogId` and one linking full
        // component 1 to source component 0.
        out.runtime_helicity_embeddings.push_back(
            {variant_id, catalog_u32(k, "full helicity component"),
             variant.embedding_source_components[k].value_or(kAbsentCatalogId),
             canonical_exact_factor_id(t.factors, variant.embedding_factors[k])});
      }
      // The projection runs the other way, from source component to full component: the list [1]
      // links source component 0 to full component 1.
      for (std::size_t j = 0; j < variant.projection_full_components.size(); ++j) {
        out.runtime_helicity_projections.push_back(
            {variant_id, catalog_u32(j, "source helicity component"), variant.projection_full_components[j]});
      }
      TemplateRuntimeHelicityVariantRecord record;
      record.id = variant_id;
      record.contract_id = id;
      // Sources and current states have separate name maps, so the same text could name a row in
      // each without a clash.
      record.source_template_id = named_record_id(names.sources, variant.source_template_id, "runtime-helicity source");
      record.source_state_template_id =
          named_record_id(names.current_states, variant.source_state_template_id, "runtime-helicity source state");
      record.proof_digest_id = canonical_digest_id(t.digests, variant.proof_digest);
      // Offset and count are in rows, not variants. Variants with 3 and then 2 embedding
      // components get the offsets 0 and 3.
      record.embedding_offset = catalog_u32(embeddings, "runtime-helicity embedding offset");
      record.embedding_count = catalog_u32(variant.embedding_source_components.size(), "runtime-helicity embedding count");
      record.projection_offset = catalog_u32(projections, "runtime-helicity projection offset");
      record.projection_count = catalog_u32(variant.projection_full_components.size(), "runtime-helicity projection count");
      out.runtime_helicity_variants.push_back(record);
      // The totals move only after the record has taken its offsets; advancing them earlier would
      // shift each range past its own rows.
      embeddings += variant.embedding_source_components.size();
      projections += variant.projection_full_components.size();
      ++variants;
    }
    TemplateRuntimeHelicityContractRecord record;
    record.id = id;
    record.template_string_id = canonical_string_id(t.strings, row.template_id);
    record.full_state_template_id =
        named_record_id(names.current_states, row.full_state_template_id, "runtime-helicity full state");
    record.variant_offset = catalog_u32(first_variant, "runtime-helicity variant offset");
    record.variant_count = catalog_u32(row.variants.size(), "runtime-helicity variant count");
    record.proof_algorithm_string_id = canonical_string_id(t.strings, row.proof_algorithm);
    record.proof_digest_id = canonical_digest_id(t.digests, row.proof_digest);
    record.semantic_digest_id = canonical_digest_id(t.digests, row.semantic_digest);
    out.runtime_helicity_contracts.push_back(record);
  }
}

}  // namespace
}  // namespace conversion

std::uint32_t catalog_u32(std::uint64_t value, std::string_view label) {
  // The range test has to come before the cast, which keeps only the low 32 bits: 4294967301 would
  // otherwise turn into 5 and point at an unrelated row. The label only serves the error text.
  if (value > kAbsentCatalogId) fail(ErrorKind::InvalidArgument, "{} exceeds u32", label);
  return static_cast<std::uint32_t>(value);
}

Sha256Digest parse_envelope_digest(std::string_view text, std::string_view label) {
  return parse_lowercase_sha256_digest(text, label);
}

// Works on a catalog whose rows have been read and have passed the cross-field checks. Duplicate
// identities are refused first, while the name maps are built, before the tables that take those
// maps.
RecurrenceTemplateInput convert_catalog_to_template_input(const SemanticCatalogJson& catalog) {
  const RecordNameMaps names = conversion::record_name_maps(catalog);
  const TemplateCatalogTables t = build_template_catalog_tables(catalog, names);
  const CatalogRowDecodingContext context{t, names};
  RecurrenceTemplateInput out;

  out.string_ranges.reserve(t.strings.entries.size());
  for (const std::string& text : t.strings.entries) {
    // The range is pushed before the bytes are appended, because the current byte count is the
    // start of the new string. "ab" and "cde" give {0, 2} and {2, 3}; lengths are in bytes and no
    // terminator is stored.
    out.string_ranges.push_back({out.string_bytes.size(), text.size()});
    out.string_bytes.insert(out.string_bytes.end(), text.begin(), text.end());
  }
  out.digest_catalog.reserve(t.digests.entries.size());
  for (std::size_t p = 0; p < t.digests.entries.size(); ++p) {
    // Digest ids are positions in the table, so the entries are copied in table order.
    out.digest_catalog.push_back({catalog_u32(p, "digest catalog row"), t.digests.entries[p]});
  }
  out.exact_factors = decode_catalog_exact_factor_rows(t.factors.entries, t.strings);
  conversion::flatten_sequence_catalog(t.flavour_flows, "flavour-flow", out.flavour_flow_ranges,
                                       &out.flavour_flow_values);
  conversion::flatten_sequence_catalog(t.i32_sequences, "i32 sequence", out.i32_sequence_ranges,
                                       &out.i32_sequence_values);
  conversion::flatten_sequence_catalog(t.u32_sequences, "u32 sequence", out.u32_sequence_ranges,
                                       &out.u32_sequence_values);
  // The terms of a coupling-order entry are not plain numbers, so only ranges are written here.
  // `int` is named because a null pointer gives the compiler no element type to deduce.
  conversion::flatten_sequence_catalog<CouplingOrderSet, int>(t.coupling_orders, "coupling-order",
                                                              out.coupling_order_ranges, nullptr);
  // Built from the same entries as the ranges above. The ranges count elements entry by entry, so
  // these terms have to be laid out in that order too.
  out.coupling_order_terms = decode_catalog_coupling_order_terms(t.coupling_orders.entries, t.strings);
  conversion::flatten_sequence_catalog<QuantumNumberFlow, int>(t.quantum_number_flows, "quantum-number flow",
                                                               out.quantum_number_flow_ranges, nullptr);
  out.quantum_number_flow_terms = decode_catalog_quantum_number_flow_terms(t.quantum_number_flows.entries, t.strings);

  const CatalogHeaderJson& header = catalog.header;
  TemplateCatalogHeaderRecord h;
  // Set as a constant here, not copied from the catalog header.
  h.schema_version = 2;
  h.abi_string_id = canonical_string_id(t.strings, header.abi);
  h.canonicalization_abi_string_id = canonical_string_id(t.strings, header.canonicalization_abi);
  h.exact_scalar_abi_string_id = canonical_string_id(t.strings, header.exact_scalar_abi);
  h.compiled_model_digest_id = canonical_digest_id(t.digests, header.compiled_model_digest);
  h.prepared_kernel_pack_digest_id = canonical_digest_id(t.digests, header.prepared_kernel_pack_digest);
  h.catalog_digest_id = canonical_digest_id(t.digests, header.catalog_digest);
  // The counts come from the parsed arrays, not from the converted tables, which are still empty
  // at this point.
  h.parameter_count = catalog_u32(catalog.parameters.size(), "parameter count");
  h.current_state_count = catalog_u32(catalog.current_states.size(), "current-state count");
  h.source_count = catalog_u32(catalog.sources.size(), "source count");
  h.quantum_flow_count = catalog_u32(catalog.quantum_flows.size(), "quantum-flow count");
  h.contact_orbit_certificate_count =
      catalog_u32(catalog.contact_orbit_certificates.size(), "contact-orbit certificate count");
  h.contact_orbit_step_count = catalog_u32(catalog.contact_orbit_steps.size(), "contact-orbit step count");
  h.transition_count = catalog_u32(catalog.transitions.size(), "transition count");
  h.propagator_count = catalog_u32(catalog.propagators.size(), "propagator count");
  h.closure_count = catalog_u32(catalog.closures.size(), "closure count");
  h.color_contraction_count = catalog_u32(catalog.color_contractions.size(), "color-contraction count");
  h.symmetry_proof_count = catalog_u32(catalog.symmetry_proofs.size(), "symmetry-proof count");
  h.runtime_helicity_contract_count =
      catalog_u32(catalog.runtime_helicity_contracts.size(), "runtime-helicity contract count");
  h.evaluator_binding_count = catalog_u32(catalog.evaluator_bindings.size(), "evaluator-binding count");
  out.catalog_header = {h};

  out.parameters = collect_parameter_rows(context, catalog.parameters);
  out.current_states = collect_current_state_rows(context, catalog.current_states);
  out.sources = collect_source_rows(context, catalog.sources);
  out.quantum_flows = collect_quantum_flow_rows(context, catalog.quantum_flows);
  out.contact_orbit_certificates = collect_contact_orbit_certificate_rows(context, catalog.contact_orbit_certificates);
  out.contact_orbit_steps = collect_contact_orbit_step_rows(context, catalog.contact_orbit_steps);
  out.transitions = collect_transition_rows(context, catalog.transitions);
  out.propagators = collect_propagator_rows(context, catalog.propagators);
  out.closures = collect_closure_rows(context, catalog.closures);
  // Called with the whole output, unlike the `collect_` functions, because it appends to three
  // tables at once. A second call on the same output would add the rows again with starts counted
  // from zero.
  conversion::convert_color_contractions(catalog, t, out);
  out.symmetry_proofs = collect_symmetry_proof_rows(context, catalog.symmetry_proofs);
  // Needs the name maps as well as the tables, since variants refer to sources and current states
  // by template id. It fills four output tables.
  conversion::convert_runtime_helicity_contracts(catalog, t, names, out);
  out.evaluator_bindings = collect_evaluator_binding_rows(context, catalog.evaluator_bindings);

  out.abi = std::string(kTemplateInputAbi);
  // The envelope holds the digests themselves, parsed from their text, while the catalog header
  // record above holds ids into the digest table for the same three header strings.
  out.envelope.catalog_digest = parse_envelope_digest(header.catalog_digest, "catalog digest");
  out.envelope.compiled_model_digest = parse_envelope_digest(header.compiled_model_digest, "compiled-model digest");
  out.envelope.prepared_kernel_pack_digest =
      parse_envelope_digest(header.prepared_kernel_pack_digest, "prepared-kernel-pack digest");
  (void)RecurrenceTemplate::from_input(out);
  // The template built just above is thrown away and the caller receives the flat input. An
  // exception from building it would leave this function before the return.
  return out;
}

}  // namespace trindle
