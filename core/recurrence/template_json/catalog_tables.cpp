/*
 * Gathers the distinct values used by a semantic catalog and builds the lookup tables that the row
 * decoders search. Values are collected in std::set containers, which drop duplicates and sort by
 * content, and build_canonical_catalog turns a finished set into a table. The work goes in stages:
 * strings, digests, factors, flows and coupling orders come first, and the integer sequences last,
 * because many of those are lists of IDs from the earlier tables or of row positions from the name
 * maps. A field that a decoder looks up must be collected here too, otherwise its lookup finds
 * nothing.
 */
#include "recurrence/template_json/catalog_tables.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/template/template_input.hpp"
#include "recurrence/template_json/catalog_binding_rows.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_row_decoding.hpp"

namespace trindle {
namespace catalog_tables {
namespace {

using TextSet = std::set<std::string>;
using U32Sequence = std::vector<std::uint32_t>;
using I32Sequence = std::vector<std::int32_t>;

// The set keeps its own copy, so the view has to live no longer than the call. A text that is
// already present leaves the set unchanged.
void insert_text(TextSet& texts, std::string_view text) { texts.emplace(text); }

void insert_optional_text(TextSet& texts, const std::optional<std::string>& text) {
  if (text) insert_text(texts, *text);
}

void insert_texts(TextSet& texts, const std::vector<std::string>& list) {
  for (const std::string& text : list) insert_text(texts, text);
}

// The halves go in as separate texts, since collect_catalog_ids later looks them up one at a time.
void insert_pair_texts(TextSet& texts, const std::vector<CatalogStringPair>& pairs) {
  for (const auto& [first, second] : pairs) {
    insert_text(texts, first);
    insert_text(texts, second);
  }
}

// Takes the coupling's name and leaves out its numeric order; the complete pairs are kept in the
// coupling-order table instead.
void insert_coupling_names(TextSet& texts, const std::vector<CatalogCouplingOrder>& orders) {
  for (const CatalogCouplingOrder& order : orders) insert_text(texts, order.first);
}

// The texts of the header and of the rows, exact factors aside.
TextSet collect_row_texts(const SemanticCatalogJson& catalog) {
  // Fields that end up as something other than a string ID are mostly left out: enumeration texts
  // such as a state's orientation become codes, and digests have a table of their own. When a
  // decoder starts to look up a new text, it has to be added to the loop of its section.
  TextSet texts;
  // Added whatever the header says, so this text is in the table even when the header names a
  // different one. If they are equal, the set keeps one copy.
  insert_text(texts, kTemplateInputAbi);
  insert_text(texts, catalog.header.abi);
  insert_text(texts, catalog.header.canonicalization_abi);
  insert_text(texts, catalog.header.exact_scalar_abi);

  for (const ParameterJson& row : catalog.parameters) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.name);
    insert_texts(texts, row.dependency_parameter_ids);
  }
  for (const CurrentStateJson& row : catalog.current_states) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.species_id);
    insert_text(texts, row.basis);
    insert_text(texts, row.lc_color_shape_kind);
    insert_texts(texts, row.tensor_ordering);
    insert_optional_text(texts, row.auxiliary_kind);
    // decode_current_state_row resolves these two to parameter positions, yet they are collected
    // as texts as well. They add nothing new when they name an existing parameter row, whose
    // template_id is already in the set.
    insert_optional_text(texts, row.mass_parameter_id);
    insert_optional_text(texts, row.width_parameter_id);
  }
  // A source's mass and width parameters are record references only.
  for (const SourceJson& row : catalog.sources) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.crossing);
    insert_text(texts, row.wavefunction_family);
    insert_text(texts, row.evaluator_resolver_key);
    insert_text(texts, row.lc_color_seed.output_shape_kind);
    insert_pair_texts(texts, row.lc_color_seed.provenance);
    insert_pair_texts(texts, row.quantum_number_flow);
  }
  // The input and result state identifiers are not collected from this row, because they are
  // resolved through the current-state names. The texts inside the flows are needed one by one,
  // although the flows also have a table for whole values.
  for (const QuantumFlowJson& row : catalog.quantum_flows) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.flavour_flow_operation);
    insert_text(texts, row.quantum_number_flow_operation);
    for (const std::vector<CatalogStringPair>& flow : row.input_quantum_number_flows) insert_pair_texts(texts, flow);
    insert_pair_texts(texts, row.result_quantum_number_flow);
    insert_coupling_names(texts, row.coupling_orders);
  }
  for (const ContactOrbitCertificateJson& row : catalog.contact_orbit_certificates) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.algorithm);
    insert_text(texts, row.vertex);
    insert_text(texts, row.evaluator_class);
    insert_texts(texts, row.particles);
  }
  for (const ContactOrbitStepJson& row : catalog.contact_orbit_steps) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.certificate_template_id);
    insert_text(texts, row.stage);
  }
  for (const TransitionJson& row : catalog.transitions) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.evaluator_resolver_key);
    insert_text(texts, row.output_factor_source);
    insert_text(texts, row.equivalence_class);
    insert_text(texts, row.output_projection);
    // Needed by collect_sequences, which turns this list into string IDs. The row's state,
    // coupling-parameter and step identifiers become row positions there and are not collected
    // here.
    insert_texts(texts, row.momentum_convention);
    insert_coupling_names(texts, row.coupling_orders);
  }
  for (const PropagatorJson& row : catalog.propagators) {
    insert_text(texts, row.template_id);
    insert_optional_text(texts, row.evaluator_resolver_key);
    insert_optional_text(texts, row.gauge);
  }
  for (const ClosureJson& row : catalog.closures) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.evaluator_resolver_key);
    insert_text(texts, row.output_factor_source);
    insert_text(texts, row.equivalence_class);
    insert_text(texts, row.projection);
    insert_text(texts, row.chirality_relation);
    insert_optional_text(texts, row.metric_signature);
    insert_coupling_names(texts, row.coupling_orders);
  }
  for (const ColorContractionJson& row : catalog.color_contractions) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.rule_kind);
    // Witnesses are nested, so their texts are reached through the row. A missing result shape
    // adds nothing, while both input shapes are always present.
    for (const LCColorTransitionWitnessJson& witness : row.transition_witnesses) {
      insert_text(texts, witness.input_shape_kinds.first);
      insert_text(texts, witness.input_shape_kinds.second);
      insert_optional_text(texts, witness.result_shape_kind);
      insert_pair_texts(texts, witness.provenance);
    }
  }
  for (const SymmetryProofJson& row : catalog.symmetry_proofs) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.proof_algorithm);
    // Subjects are kept as texts, not as row positions: collect_sequences looks them up in the
    // string table and consults no name map for them.
    insert_texts(texts, row.subject_template_ids);
  }
  for (const RuntimeHelicityContractJson& row : catalog.runtime_helicity_contracts) {
    insert_text(texts, row.template_id);
    insert_text(texts, row.full_state_template_id);
    insert_text(texts, row.proof_algorithm);
    for (const RuntimeHelicityVariantJson& variant : row.variants) {
      insert_text(texts, variant.source_template_id);
      insert_text(texts, variant.source_state_template_id);
    }
  }
  // These rows are identified by their resolver key. Both layouts and the semantic template
  // identifiers must be in the set, because collect_sequences later maps them to string IDs.
  for (const EvaluatorBindingJson& row : catalog.evaluator_bindings) {
    insert_text(texts, row.resolver_key);
    insert_texts(texts, row.input_layout);
    insert_texts(texts, row.output_layout);
    insert_texts(texts, row.semantic_template_ids);
    insert_optional_text(texts, row.runtime_template);
  }
  return texts;
}

// ---------------------------------------------------------------------------------------------
// Exact factors.

using FactorSet = std::set<CatalogFactorKey>;

// Canonicalises `factor` (its errors unchanged) and keeps its key.
void insert_canonical_factor(FactorSet& factors, const ExactFactorJson& factor) {
  // Equal factors give equal keys, so a factor used by many rows is held once.
  factors.insert(catalog_factor_key(factor));
}

void insert_canonical_factors(FactorSet& factors, const std::vector<ExactFactorJson>& list) {
  for (const ExactFactorJson& factor : list) insert_canonical_factor(factors, factor);
}

// Every exact factor the rows name, in this order, the first non-canonical one ending the walk.
FactorSet collect_exact_factors(const SemanticCatalogJson& catalog) {
  // The sections are walked in a different order from collect_row_texts, with transitions ahead of
  // the contact-orbit rows and quantum flows. Reordering the loops would leave the resulting set
  // as it is, but would change which fault is reported when a catalog has several.
  FactorSet factors;
  for (const ParameterJson& row : catalog.parameters) {
    if (row.default_value) insert_canonical_factor(factors, *row.default_value);
  }
  for (const TransitionJson& row : catalog.transitions) {
    insert_canonical_factor(factors, row.binding_coupling);
    insert_canonical_factor(factors, row.exact_factor);
    if (row.input_exchange_factor) insert_canonical_factor(factors, *row.input_exchange_factor);
  }
  for (const ContactOrbitCertificateJson& row : catalog.contact_orbit_certificates) {
    insert_canonical_factor(factors, row.reconstruction_factor);
  }
  for (const ContactOrbitStepJson& row : catalog.contact_orbit_steps) {
    insert_canonical_factor(factors, row.reconstruction_factor);
  }
  for (const QuantumFlowJson& row : catalog.quantum_flows) insert_canonical_factor(factors, row.exact_coupling);
  for (const ClosureJson& row : catalog.closures) {
    insert_canonical_factor(factors, row.binding_coupling);
    insert_canonical_factor(factors, row.exact_factor);
    if (row.input_exchange_factor) insert_canonical_factor(factors, *row.input_exchange_factor);
    // The coefficients are collected singly here. The list as a whole, which carries their order,
    // is stored later as a sequence of factor IDs.
    insert_canonical_factors(factors, row.component_coefficients);
  }
  for (const ColorContractionJson& row : catalog.color_contractions) {
    insert_canonical_factor(factors, row.exact_coefficient);
    // A term is a pair, and its second half is the factor; the first half takes no part in this
    // table.
    for (const CatalogNcTerm& term : row.nc_polynomial) insert_canonical_factor(factors, term.second);
    for (const LCColorTransitionWitnessJson& witness : row.transition_witnesses) {
      insert_canonical_factor(factors, witness.exact_factor);
    }
  }
  for (const SymmetryProofJson& row : catalog.symmetry_proofs) insert_canonical_factor(factors, row.exact_phase);
  for (const RuntimeHelicityContractJson& row : catalog.runtime_helicity_contracts) {
    for (const RuntimeHelicityVariantJson& variant : row.variants) {
      insert_canonical_factors(factors, variant.embedding_factors);
    }
  }
  return factors;
}

// ---------------------------------------------------------------------------------------------
// Digests.

using DigestSet = std::set<Sha256Digest>;

// "{label} must be a lowercase SHA-256 digest" (the text is checked character by character, before
// it is decoded), "{label} must not be all zero".
void insert_catalog_digest(DigestSet& digests, std::string_view text, std::string_view label) {
  // The set holds decoded digests, not their texts, and parsing comes first, so a malformed text
  // ends the walk without being inserted.
  digests.insert(parse_lowercase_sha256_digest(text, label));
}

void insert_optional_catalog_digest(DigestSet& digests, const std::optional<std::string>& text,
                                    std::string_view label) {
  if (text) insert_catalog_digest(digests, *text, label);
}

void insert_catalog_digests(DigestSet& digests, const std::vector<std::string>& list, std::string_view label) {
  for (const std::string& text : list) insert_catalog_digest(digests, text, label);
}

// Works for any row type that has a semantic_digest text. The label is the same for all sections,
// so the message does not tell which section held the faulty row.
template <typename Row>
void insert_semantic_digests(DigestSet& digests, const std::vector<Row>& rows) {
  for (const Row& row : rows) insert_catalog_digest(digests, row.semantic_digest, "record semantic digest");
}

DigestSet collect_catalog_digests(const SemanticCatalogJson& catalog) {
  DigestSet digests;
  // The header's digests are checked before those of the rows, so a fault in the header is the one
  // reported when both have one.
  insert_catalog_digest(digests, catalog.header.catalog_digest, "catalog digest");
  insert_catalog_digest(digests, catalog.header.compiled_model_digest, "compiled-model digest");
  insert_catalog_digest(digests, catalog.header.prepared_kernel_pack_digest, "prepared-kernel-pack digest");

  // Semantic digests of all thirteen sections are read before the other digests of the rows. A
  // malformed semantic digest in the last evaluator binding is therefore reported ahead of a
  // malformed expression digest in the first parameter.
  insert_semantic_digests(digests, catalog.parameters);
  insert_semantic_digests(digests, catalog.current_states);
  insert_semantic_digests(digests, catalog.sources);
  insert_semantic_digests(digests, catalog.quantum_flows);
  insert_semantic_digests(digests, catalog.contact_orbit_certificates);
  insert_semantic_digests(digests, catalog.contact_orbit_steps);
  insert_semantic_digests(digests, catalog.transitions);
  insert_semantic_digests(digests, catalog.propagators);
  insert_semantic_digests(digests, catalog.closures);
  insert_semantic_digests(digests, catalog.color_contractions);
  insert_semantic_digests(digests, catalog.symmetry_proofs);
  insert_semantic_digests(digests, catalog.runtime_helicity_contracts);
  insert_semantic_digests(digests, catalog.evaluator_bindings);

  for (const ParameterJson& row : catalog.parameters) {
    insert_optional_catalog_digest(digests, row.exact_expression_digest, "parameter expression digest");
  }
  for (const SourceJson& row : catalog.sources) {
    insert_catalog_digest(digests, row.wavefunction_expression_digest, "source expression digest");
    insert_catalog_digest(digests, row.lc_color_seed.proof_digest, "source color proof digest");
  }
  for (const QuantumFlowJson& row : catalog.quantum_flows) {
    insert_catalog_digest(digests, row.predicate_digest, "quantum predicate digest");
  }
  for (const TransitionJson& row : catalog.transitions) {
    // The digests go in singly, because collect_sequences needs an ID for each of them to form the
    // list of the transition. The expression digests of symmetry proofs and evaluator bindings
    // below are used the same way.
    insert_catalog_digests(digests, row.contact_orbit_step_semantic_digests, "contact-orbit step digest");
  }
  for (const PropagatorJson& row : catalog.propagators) {
    // An absent expression digest is skipped without an error; a present one must pass the same
    // check as a required digest.
    insert_optional_catalog_digest(digests, row.numerator_expression_digest, "propagator numerator digest");
    insert_optional_catalog_digest(digests, row.denominator_expression_digest, "propagator denominator digest");
  }
  for (const ColorContractionJson& row : catalog.color_contractions) {
    insert_catalog_digest(digests, row.expression_digest, "color expression digest");
    for (const LCColorTransitionWitnessJson& witness : row.transition_witnesses) {
      insert_catalog_digest(digests, witness.proof_digest, "color witness proof digest");
    }
  }
  for (const SymmetryProofJson& row : catalog.symmetry_proofs) {
    insert_catalog_digest(digests, row.witness_digest, "symmetry witness digest");
    insert_catalog_digests(digests, row.expression_digests, "symmetry expression digest");
  }
  for (const RuntimeHelicityContractJson& row : catalog.runtime_helicity_contracts) {
    insert_catalog_digest(digests, row.proof_digest, "helicity proof digest");
    for (const RuntimeHelicityVariantJson& variant : row.variants) {
      insert_catalog_digest(digests, variant.proof_digest, "helicity variant proof digest");
    }
  }
  for (const EvaluatorBindingJson& row : catalog.evaluator_bindings) {
    insert_catalog_digest(digests, row.callable_signature, "callable signature digest");
    insert_catalog_digests(digests, row.exact_expression_digests, "evaluator expression digest");
  }
  return digests;
}

// ---------------------------------------------------------------------------------------------
// Sequences of IDs.

U32Sequence flatten_port_pairings(std::span<const CatalogPortPairing> pairings) {
  U32Sequence out;
  out.reserve(4 * pairings.size());
  for (const auto& [left, right] : pairings) {
    out.insert(out.end(), {left.first, left.second, right.first, right.second});
  }
  return out;
}

// Writes two numbers per binding, so binding i starts at index 2 * i: (0, 2) and (1, 0) become 0,
// 2, 1, 0.
U32Sequence flatten_port_bindings(std::span<const CatalogParentPort> bindings) {
  U32Sequence out;
  out.reserve(2 * bindings.size());
  for (const auto& [parent, port] : bindings) out.insert(out.end(), {parent, port});
  return out;
}

// Sequences are compared by content alone, whatever they stand for. A raw input order {0, 1} and a
// list of parameter positions {0, 1} share one entry, so the field that refers to a sequence
// decides how its numbers are read.
struct SequenceSets {
  std::set<U32Sequence> u32;
  std::set<I32Sequence> i32;
};

// The u32 and i32 sequences of the rows, looked up in the catalogs built so far and in `names`.
SequenceSets collect_sequences(const SemanticCatalogJson& catalog, const RecordNameMaps& names,
                               const TemplateCatalogTables& tables) {
  // The string, digest, factor and flow tables must be finished before this runs. Lists are
  // inserted even when empty, so a parameter without dependencies contributes the empty sequence
  // and its decoder still finds an ID.
  SequenceSets sets;
  auto& u32 = sets.u32;
  const auto& strings = tables.strings;
  const auto& digests = tables.digests;

  for (const ParameterJson& row : catalog.parameters) {
    // Names become positions in the parameter rows. A reference to an unknown parameter thus fails
    // while the tables are being built, under the same label that the row decoder uses.
    u32.insert(named_record_ids(names.parameters, row.dependency_parameter_ids, "parameter dependency"));
  }
  for (const CurrentStateJson& row : catalog.current_states) {
    u32.insert(collect_catalog_ids(row.tensor_ordering, strings));
  }
  for (const SourceJson& row : catalog.sources) {
    // Must flatten the pairs exactly as decode_source_row does, since the decoder uses the
    // resulting list as its key.
    u32.insert(collect_catalog_ids(row.lc_color_seed.provenance, strings));
  }
  for (const QuantumFlowJson& row : catalog.quantum_flows) {
    u32.insert(named_record_ids(names.current_states, row.input_state_template_ids, "quantum-flow input state"));
    // The individual flows already have IDs, and what is stored here is the list of those IDs.
    // Input flows with IDs 2 and 0 add {2, 0}, which keeps the order of the inputs.
    u32.insert(collect_catalog_ids(row.input_flavour_flows, tables.flavour_flows));
    u32.insert(collect_catalog_ids(row.input_quantum_number_flows, tables.quantum_number_flows,
                                   "input quantum-number flow"));
    sets.i32.insert(row.input_spin_states);
  }
  for (const TransitionJson& row : catalog.transitions) {
    u32.insert(named_record_ids(names.current_states, row.input_state_template_ids, "transition input state"));
    // Inserted as the row's own numbers. The neighbouring lists are translated first, into row
    // positions or into IDs.
    u32.insert(row.canonical_input_order);
    u32.insert(collect_catalog_ids(row.momentum_convention, strings));
    u32.insert(named_record_ids(names.parameters, row.coupling_parameter_ids, "transition coupling parameter"));
    u32.insert(named_record_ids(names.contact_orbit_steps, row.contact_orbit_step_template_ids,
                                "transition contact-orbit step"));
    // The digest table as second argument selects the overload. With the string table the call
    // would still compile, because the texts have the same type, but it would look for digests
    // among the strings.
    u32.insert(collect_catalog_ids(row.contact_orbit_step_semantic_digests, digests));
  }
  for (const ContactOrbitCertificateJson& row : catalog.contact_orbit_certificates) {
    u32.insert(collect_catalog_ids(row.particles, strings));
    u32.insert(row.physical_leg_equivalence_classes);
  }
  for (const ContactOrbitStepJson& row : catalog.contact_orbit_steps) {
    u32.insert(row.left_covered_legs);
    u32.insert(row.right_covered_legs);
    // Copied element by element into a new vector, the form in which the i32 set holds its keys.
    sets.i32.emplace(row.source_particle_legs.begin(), row.source_particle_legs.end());
  }
  for (const ClosureJson& row : catalog.closures) {
    u32.insert(named_record_ids(names.current_states, row.input_state_template_ids, "closure input state"));
    u32.insert(row.canonical_input_order);
    u32.insert(named_record_ids(names.parameters, row.coupling_parameter_ids, "closure coupling parameter"));
    u32.insert(named_record_ids(names.quantum_flows, row.eligible_quantum_flow_template_ids, "closure quantum flow"));
    u32.insert(collect_catalog_ids(row.component_coefficients, tables.factors));
  }
  for (const ColorContractionJson& row : catalog.color_contractions) {
    for (const LCColorTransitionWitnessJson& witness : row.transition_witnesses) {
      // The check runs before the ports are flattened. A witness without pairings yields two empty
      // lists, so it adds the empty sequence and the later steps need no branch for it.
      const LcWitnessPorts ports = check_lc_witness_ports(witness);
      u32.insert(flatten_port_pairings(ports.pairings));
      u32.insert(flatten_port_bindings(ports.bindings));
      u32.insert(collect_catalog_ids(witness.provenance, strings));
    }
    // Belongs to the contraction row, not to a witness, so it is inserted once per row even when
    // the row has no witnesses.
    sets.i32.insert(row.input_representations);
  }
  for (const SymmetryProofJson& row : catalog.symmetry_proofs) {
    u32.insert(collect_catalog_ids(row.subject_template_ids, strings));
    u32.insert(row.input_permutation);
    u32.insert(collect_catalog_ids(row.expression_digests, digests));
  }
  for (const EvaluatorBindingJson& row : catalog.evaluator_bindings) {
    // One row feeds several kinds of number into the same set: state positions here, then string
    // IDs for the layouts and semantic templates and digest IDs for the expressions.
    u32.insert(named_record_ids(names.current_states, row.input_state_template_ids, "evaluator input state"));
    u32.insert(collect_catalog_ids(row.input_layout, strings));
    u32.insert(collect_catalog_ids(row.output_layout, strings));
    u32.insert(collect_catalog_ids(row.exact_expression_digests, digests));
    u32.insert(collect_catalog_ids(row.semantic_template_ids, strings));
  }
  return sets;
}

}  // namespace
}  // namespace catalog_tables

// Brings the two optional port lists of a witness into one form: after the field check, missing
// pairings give an empty result and present ones are returned with their bindings. Callers can
// then loop over the ports without testing for absence.
LcWitnessPorts check_lc_witness_ports(const LCColorTransitionWitnessJson& witness) {
  check_lc_witness_port_fields(witness);
  if (!witness.input_port_pairings) return {};
  // States the rule that the dereference below relies on: once the field check has passed,
  // bindings are present whenever pairings are.
  TRINDLE_INVARIANT(witness.result_port_bindings.has_value(), "LC witness result bindings beside its pairings");
  return {*witness.input_port_pairings, *witness.result_port_bindings};
}

// The collect_catalog_ids overloads give the collecting code one name for turning a list into IDs;
// the table passed as second argument tells the overloads for texts and for digests apart.
std::vector<std::uint32_t> collect_catalog_ids(std::span<const std::string> texts,
                                               const CanonicalCatalog<std::string>& strings) {
  return map_catalog_string_ids(strings, texts);
}

// Returns two IDs per pair, first then second, so the result is twice as long as the input. With
// string IDs x = 4, y = 5 and z = 6, the pairs (x, y) and (z, x) give 4, 5, 6, 4.
std::vector<std::uint32_t> collect_catalog_ids(std::span<const CatalogStringPair> pairs,
                                               const CanonicalCatalog<std::string>& strings) {
  std::vector<std::uint32_t> ids;
  ids.reserve(2 * pairs.size());
  for (const auto& [first, second] : pairs) {
    ids.push_back(canonical_string_id(strings, first));
    ids.push_back(canonical_string_id(strings, second));
  }
  return ids;
}

std::vector<std::uint32_t> collect_catalog_ids(std::span<const std::string> digest_texts,
                                               const CanonicalCatalog<Sha256Digest>& digests) {
  return map_catalog_digest_ids(digests, digest_texts);
}

std::vector<std::uint32_t> collect_catalog_ids(std::span<const ExactFactorJson> factors,
                                               const CanonicalCatalog<CatalogFactorKey>& catalog) {
  return map_catalog_exact_factor_ids(catalog, factors);
}

std::vector<std::uint32_t> collect_catalog_ids(std::span<const FlavourFlow> flows,
                                               const CanonicalCatalog<FlavourFlow>& catalog) {
  return map_catalog_flavour_flow_ids(catalog, flows);
}

// Returns one ID per flow, as a flow is looked up whole, unlike the overload for pairs of texts,
// which looks into the pairs. The label is supplied by the caller for the lookup of a flow.
std::vector<std::uint32_t> collect_catalog_ids(std::span<const QuantumNumberFlow> flows,
                                               const CanonicalCatalog<QuantumNumberFlow>& catalog,
                                               std::string_view label) {
  std::vector<std::uint32_t> ids;
  ids.reserve(flows.size());
  for (const QuantumNumberFlow& flow : flows) ids.push_back(canonical_catalog_id(catalog, flow, label));
  return ids;
}

// Runs the stages in the order their data requires. That order also ranks the faults: a bad factor
// is reported before a bad digest, and a bad digest before an unknown row reference in a sequence.
TemplateCatalogTables build_template_catalog_tables(const SemanticCatalogJson& catalog, const RecordNameMaps& names) {
  TemplateCatalogTables tables;

  catalog_tables::TextSet texts = catalog_tables::collect_row_texts(catalog);
  // The factors are canonicalised once: their four texts join the strings, their keys the factor
  // catalog.
  catalog_tables::FactorSet factors = catalog_tables::collect_exact_factors(catalog);
  // Has to come before the string table is built and before the factor set is moved away: it reads
  // the keys, and its texts must be in the string set when that set is handed over.
  for (const CatalogFactorKey& factor : factors) {
    for (const std::string& text : factor.texts) catalog_tables::insert_text(texts, text);
  }
  // The string set is complete at this point. Later stages look strings up but cannot add any, so
  // a new source of texts has to be placed above this line.
  tables.strings = build_canonical_catalog(std::move(texts), "string catalog");

  tables.digests = build_canonical_catalog(catalog_tables::collect_catalog_digests(catalog), "digest catalog");
  tables.factors = build_canonical_catalog(std::move(factors), "factor catalog");

  std::set<FlavourFlow> flavour_flows;
  std::set<QuantumNumberFlow> quantum_number_flows;
  for (const SourceJson& row : catalog.sources) {
    flavour_flows.insert(row.flavour_flow);
    quantum_number_flows.insert(copy_quantum_number_flow(row.quantum_number_flow));
  }
  for (const QuantumFlowJson& row : catalog.quantum_flows) {
    // Adds each input flow as an entry of its own. The list that ties the flows to their inputs is
    // built afterwards, by collect_sequences, from the IDs these entries receive.
    flavour_flows.insert(row.input_flavour_flows.begin(), row.input_flavour_flows.end());
    flavour_flows.insert(row.result_flavour_flow);
    for (const std::vector<CatalogStringPair>& flow : row.input_quantum_number_flows) {
      quantum_number_flows.insert(copy_quantum_number_flow(flow));
    }
    quantum_number_flows.insert(copy_quantum_number_flow(row.result_quantum_number_flow));
  }
  tables.flavour_flows = build_canonical_catalog(std::move(flavour_flows), "flavour-flow catalog");
  tables.quantum_number_flows = build_canonical_catalog(std::move(quantum_number_flows), "quantum-number-flow catalog");

  // A row's coupling orders form one entry as a whole, so rows from the three sections with equal
  // lists share an ID. A row without couplings contributes an empty entry.
  std::set<CouplingOrderSet> coupling_orders;
  for (const QuantumFlowJson& row : catalog.quantum_flows) coupling_orders.insert(row.coupling_orders);
  for (const TransitionJson& row : catalog.transitions) coupling_orders.insert(row.coupling_orders);
  for (const ClosureJson& row : catalog.closures) coupling_orders.insert(row.coupling_orders);
  tables.coupling_orders = build_canonical_catalog(std::move(coupling_orders), "coupling-order catalog");

  // Must follow the tables above, because it looks values up in the partly filled `tables`. The
  // coupling orders are the one earlier table it does not read; the two sequence tables are still
  // empty here and are filled from its result.
  catalog_tables::SequenceSets sequences = catalog_tables::collect_sequences(catalog, names, tables);
  tables.u32_sequences = build_canonical_catalog(std::move(sequences.u32), "u32 sequence catalog");
  tables.i32_sequences = build_canonical_catalog(std::move(sequences.i32), "i32 sequence catalog");
  return tables;
}

}  // namespace trindle
