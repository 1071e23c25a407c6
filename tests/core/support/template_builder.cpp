/*
 * Builds complete recurrence template record sets for tests. Callers intern strings, digests,
 * factors and sequences in a TemplateBuilder, which hands out draft IDs in order of arrival, and
 * add records that refer to one another by those IDs. finish() then sorts the catalogs and record
 * sections, rewrites draft references as final IDs, packs nested lists into flat tables and
 * empties the builder. ColourOrderedModel drives the builder to describe either a small gluon and
 * quark model or a contact-orbit template, and two public functions return the finished sets.
 * Further helpers append sequences to an input and extract the input from a set.
 */
#include "support/draft_interning.hpp"
#include "support/template_builder.hpp"

#include "recurrence/template_json/canonical_catalog.hpp"
#include "recurrence/template_json/catalog_proof_decoders.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "common/error.hpp"

namespace trindle::test {
namespace {

[[noreturn]] void template_builder_fault(std::string message) {
  throw TrindleError(ErrorKind::Internal, "template builder: " + std::move(message));
}

// old ID -> new ID for values sorted by `less`; `values` ends up sorted.
template <typename Value, typename Less>
std::vector<std::uint32_t> sort_template_catalog(std::vector<Value>& values, Less less) {
  // Positions are sorted rather than the values themselves, so the old place of a value is still
  // known when it lands in its new one. For values {c, a, b} the order becomes {1, 2, 0} and the
  // returned remap {2, 0, 1}: what was ID 0 is now ID 2.
  std::vector<std::uint32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0U);
  // Stability leaves values that compare equal in their order of arrival, so the outcome does not
  // depend on the library's sort. Such values stay separate entries with separate IDs; nothing is
  // merged here.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return less(values[a], values[b]); });
  std::vector<std::uint32_t> remap(values.size());
  std::vector<Value> sorted;
  sorted.reserve(values.size());
  for (std::uint32_t position = 0; position < order.size(); ++position) {
    // order maps new to old, and remap is its inverse. Moving the value out is fine at this point
    // because a position occurs once in order and the comparisons are finished.
    remap[order[position]] = position;
    sorted.push_back(std::move(values[order[position]]));
  }
  values = std::move(sorted);
  return remap;
}

// Arrays compare element by element, so sorting by these parts goes by real numerator first, then
// real denominator, then the imaginary pair. The whole number 3 made by model_exact() gives the
// parts {3, 1, 0, 1}.
std::array<ExactInteger, 4> template_factor_parts(const ExactComplexRational& value) {
  return {value.real.numerator, value.real.denominator, value.imag.numerator, value.imag.denominator};
}

// Interns remapped lists again (two drafts may coincide after a remap) and sorts them: the final
// catalog and, per draft ID, the final ID.
template <typename List>
std::pair<std::vector<List>, std::vector<std::uint32_t>> canonical_lists(const std::vector<List>& remapped) {
  // The map does two jobs: equal lists fall on one key, and iteration runs in lexicographic order.
  // For {{2}, {0, 1}, {2}} the catalog is {{0, 1}, {2}} and the draft-to-final table is {1, 0, 1}.
  // The zeros stored first are placeholders until the sorted positions are known.
  std::map<List, std::uint32_t> ids;
  for (const List& list : remapped) ids.emplace(list, 0);
  std::vector<List> catalog;
  catalog.reserve(ids.size());
  for (auto& [list, id] : ids) {
    id = static_cast<std::uint32_t>(catalog.size());
    catalog.push_back(list);
  }
  std::vector<std::uint32_t> draft_to_final;
  draft_to_final.reserve(remapped.size());
  // This pass runs over the input and not over the catalog, because the result needs one entry per
  // draft, including drafts that have merged into the same list.
  for (const List& list : remapped) draft_to_final.push_back(ids.at(list));
  return {std::move(catalog), std::move(draft_to_final)};
}

// Lays the lists end to end and records where they begin. The range is pushed before its values
// are inserted, so values.size() is still the start. The lists {5, 6}, {} and {7} give the rows
// (0, 0, 2), (1, 2, 0) and (2, 2, 1) as ID, start and count; an empty list still takes an ID. The
// row IDs match the catalog positions when ranges is empty on entry.
template <typename Value>
void pack_lists(const std::vector<std::vector<Value>>& lists, std::vector<TemplateIdentifiedRange>& ranges,
                std::vector<Value>& values) {
  for (const auto& list : lists) {
    ranges.push_back({static_cast<std::uint32_t>(ranges.size()), values.size(), list.size()});
    values.insert(values.end(), list.begin(), list.end());
  }
}

// The record sections whose IDs other records hold.
enum class TemplateSection : std::uint8_t {
  Parameter,
  CurrentState,
  Source,
  QuantumFlow,
  ContactOrbitCertificate,
  ContactOrbitStep,
  Transition,
  Propagator,
  Closure,
  ColorContraction,
  SymmetryProof,
  EvaluatorBinding,
  // Not a section but the size of TemplateRemap::records, so it has to stay last.
  Count,
};

// Remaps every reference column of a record from draft to final IDs.
struct TemplateRemap {
  std::vector<std::uint32_t> strings, digests, factors, u32_sequences, i32_sequences, flavour_flows, coupling_sets,
      quantum_number_flows;
  // A section that has not been sorted yet has an empty table here. Looking up an ID through it
  // faults as out of range 0 instead of giving a wrong ID, which exposes a mistake in the order of
  // steps in finish().
  std::array<std::vector<std::uint32_t>, static_cast<std::size_t>(TemplateSection::Count)> records;

  // Overwrites id with its final value. The kTemplateNone test comes before the range check so
  // that an absent optional reference passes through unchanged, while in a required column the
  // same value goes on to the range check. With the remap {2, 0, 1}, ID 0 becomes 2 and ID 3
  // faults.
  static void at(const std::vector<std::uint32_t>& remap, std::uint32_t& id, bool optional) {
    if (optional && id == kTemplateNone) return;
    if (id >= remap.size()) template_builder_fault(fmt::format("draft ID {} is out of range {}", id, remap.size()));
    id = remap[id];
  }
  void s(std::uint32_t& id, bool optional = false) const { at(strings, id, optional); }
  void d(std::uint32_t& id, bool optional = false) const { at(digests, id, optional); }
  void f(std::uint32_t& id, bool optional = false) const { at(factors, id, optional); }
  // finish() sends records through this lookup twice. The first time u32_sequences is an identity
  // table, so the call amounts to a range check; the second time it holds the real draft-to-final
  // mapping.
  void q(std::uint32_t& id) const { at(u32_sequences, id, false); }
  void qi(std::uint32_t& id) const { at(i32_sequences, id, false); }
  void fl(std::uint32_t& id) const { at(flavour_flows, id, false); }
  void co(std::uint32_t& id) const { at(coupling_sets, id, false); }
  void qn(std::uint32_t& id) const { at(quantum_number_flows, id, false); }
  void r(TemplateSection section, std::uint32_t& id, bool optional = false) const {
    at(records[static_cast<std::size_t>(section)], id, optional);
  }

  // The apply() overloads work in place, and a second run would treat final IDs as drafts and map
  // them again. The u32 sequence columns are the exception, since they meet an identity table here
  // and are translated later. Columns passed with true may hold kTemplateNone. A new reference
  // column has to be added to the matching overload, or it keeps its draft ID in the finished set.
  void apply(TemplateParameterRecord& x) const {
    s(x.template_string_id);
    s(x.name_string_id);
    f(x.default_factor_id, true);
    d(x.exact_expression_digest_id, true);
    q(x.dependency_sequence_id);
    d(x.semantic_digest_id);
  }
  void apply(TemplateCurrentStateRecord& x) const {
    s(x.template_string_id);
    s(x.species_string_id);
    s(x.basis_string_id);
    q(x.tensor_ordering_sequence_id);
    s(x.lc_color_shape_string_id);
    s(x.auxiliary_kind_string_id, true);
    r(TemplateSection::Parameter, x.mass_parameter_id, true);
    r(TemplateSection::Parameter, x.width_parameter_id, true);
    d(x.semantic_digest_id);
  }
  void apply(TemplateSourceRecord& x) const {
    s(x.template_string_id);
    r(TemplateSection::CurrentState, x.state_template_id);
    s(x.crossing_string_id);
    s(x.wavefunction_family_string_id);
    fl(x.flavour_flow_id);
    qn(x.quantum_number_flow_id);
    s(x.lc_color_seed_shape_string_id);
    d(x.lc_color_seed_proof_digest_id);
    q(x.lc_color_seed_provenance_sequence_id);
    d(x.wavefunction_expression_digest_id);
    r(TemplateSection::EvaluatorBinding, x.evaluator_binding_id);
    r(TemplateSection::Parameter, x.mass_parameter_id, true);
    r(TemplateSection::Parameter, x.width_parameter_id, true);
    d(x.semantic_digest_id);
  }
  void apply(TemplateRuntimeHelicityContractRecord& x) const {
    s(x.template_string_id);
    r(TemplateSection::CurrentState, x.full_state_template_id);
    s(x.proof_algorithm_string_id);
    d(x.proof_digest_id);
    d(x.semantic_digest_id);
  }
  // The variant's own ID, its contract and its offsets and counts are not touched here, because
  // finish() sets them when it packs the variants.
  void apply(TemplateRuntimeHelicityVariantRecord& x) const {
    r(TemplateSection::Source, x.source_template_id);
    r(TemplateSection::CurrentState, x.source_state_template_id);
    d(x.proof_digest_id);
  }
  // The other columns of an embedding are plain numbers or are set during packing, so the factor
  // is what needs translating.
  void apply(TemplateRuntimeHelicityEmbeddingRecord& x) const { f(x.factor_id); }
  void apply(TemplateQuantumFlowRecord& x) const {
    s(x.template_string_id);
    q(x.input_state_sequence_id);
    qi(x.input_spin_sequence_id);
    q(x.input_flavour_sequence_id);
    q(x.input_quantum_sequence_id);
    s(x.flavour_flow_operation_string_id);
    s(x.quantum_number_flow_operation_string_id);
    co(x.coupling_order_set_id);
    r(TemplateSection::CurrentState, x.result_state_template_id);
    fl(x.result_flavour_flow_id);
    qn(x.result_quantum_number_flow_id);
    f(x.exact_coupling_factor_id);
    d(x.predicate_digest_id);
    d(x.semantic_digest_id);
  }
  void apply(TemplateContactOrbitCertificateRecord& x) const {
    s(x.template_string_id);
    s(x.algorithm_string_id);
    s(x.vertex_string_id);
    q(x.particle_string_sequence_id);
    s(x.evaluator_class_string_id);
    q(x.physical_leg_equivalence_sequence_id);
    f(x.reconstruction_factor_id);
    d(x.semantic_digest_id);
  }
  void apply(TemplateContactOrbitStepRecord& x) const {
    s(x.template_string_id);
    r(TemplateSection::ContactOrbitCertificate, x.certificate_id);
    q(x.left_covered_leg_sequence_id);
    q(x.right_covered_leg_sequence_id);
    qi(x.source_particle_leg_sequence_id);
    f(x.reconstruction_factor_id);
    d(x.semantic_digest_id);
  }
  // The input states are held by a sequence, whose entries finish() translates separately; here
  // just the sequence's own ID is looked up. The exchange factor is the one reference in a
  // transition that may be absent.
  void apply(TemplateTransitionRecord& x) const {
    s(x.template_string_id);
    q(x.input_state_sequence_id);
    r(TemplateSection::CurrentState, x.result_state_template_id);
    r(TemplateSection::QuantumFlow, x.quantum_flow_template_id);
    r(TemplateSection::EvaluatorBinding, x.evaluator_binding_id);
    q(x.canonical_input_order_sequence_id);
    q(x.momentum_convention_sequence_id);
    q(x.coupling_parameter_sequence_id);
    co(x.coupling_order_set_id);
    r(TemplateSection::ColorContraction, x.color_contraction_template_id);
    f(x.binding_coupling_factor_id);
    f(x.exact_factor_id);
    s(x.equivalence_class_string_id);
    f(x.input_exchange_factor_id, true);
    s(x.output_projection_string_id);
    q(x.contact_orbit_step_sequence_id);
    // The step digests are derived after the remap.
    d(x.semantic_digest_id);
  }
  void apply(TemplatePropagatorRecord& x) const {
    s(x.template_string_id);
    r(TemplateSection::CurrentState, x.state_template_id);
    r(TemplateSection::EvaluatorBinding, x.evaluator_binding_id, true);
    d(x.numerator_expression_digest_id, true);
    d(x.denominator_expression_digest_id, true);
    r(TemplateSection::Parameter, x.mass_parameter_id, true);
    r(TemplateSection::Parameter, x.width_parameter_id, true);
    s(x.gauge_string_id, true);
    r(TemplateSection::SymmetryProof, x.linearity_proof_template_id, true);
    d(x.semantic_digest_id);
  }
  // The result state is optional because a closure that is reduced at run time names none, while a
  // prepared one names the amplitude state. The metric signature is likewise absent for closures
  // that do not contract a four-component vector.
  void apply(TemplateClosureRecord& x) const {
    s(x.template_string_id);
    q(x.input_state_sequence_id);
    r(TemplateSection::CurrentState, x.result_state_template_id, true);
    r(TemplateSection::EvaluatorBinding, x.evaluator_binding_id);
    q(x.canonical_input_order_sequence_id);
    q(x.coupling_parameter_sequence_id);
    co(x.coupling_order_set_id);
    q(x.eligible_quantum_flow_sequence_id);
    r(TemplateSection::ColorContraction, x.color_contraction_template_id);
    f(x.binding_coupling_factor_id);
    f(x.exact_factor_id);
    s(x.equivalence_class_string_id);
    f(x.input_exchange_factor_id, true);
    s(x.projection_string_id);
    q(x.component_coefficient_sequence_id);
    s(x.chirality_relation_string_id);
    s(x.metric_signature_string_id, true);
    d(x.semantic_digest_id);
  }
  void apply(TemplateColorContractionRecord& x) const {
    s(x.template_string_id);
    s(x.rule_kind_string_id);
    qi(x.input_representation_sequence_id);
    f(x.exact_coefficient_factor_id);
    d(x.expression_digest_id);
    d(x.semantic_digest_id);
  }
  // A witness for a closing contraction has no result shape, hence the optional column. Its
  // contraction ID and ordinal are filled in by finish() during packing.
  void apply(TemplateLcColorTransitionWitnessRecord& x) const {
    s(x.left_shape_string_id);
    s(x.right_shape_string_id);
    s(x.result_shape_string_id, true);
    f(x.exact_factor_id);
    d(x.proof_digest_id);
    q(x.input_port_pairing_sequence_id);
    q(x.result_port_binding_sequence_id);
    q(x.provenance_sequence_id);
  }
  void apply(TemplateColorNcTermRecord& x) const { f(x.factor_id); }
  void apply(TemplateSymmetryProofRecord& x) const {
    s(x.template_string_id);
    s(x.proof_algorithm_string_id);
    q(x.subject_template_sequence_id);
    q(x.input_permutation_sequence_id);
    f(x.exact_phase_factor_id);
    q(x.expression_digest_sequence_id);
    d(x.witness_digest_id);
    d(x.semantic_digest_id);
  }
  void apply(TemplateEvaluatorBindingRecord& x) const {
    s(x.resolver_key_string_id);
    d(x.callable_signature_digest_id);
    q(x.input_state_sequence_id);
    r(TemplateSection::CurrentState, x.output_state_template_id, true);
    q(x.input_layout_sequence_id);
    q(x.output_layout_sequence_id);
    q(x.exact_expression_digest_sequence_id);
    q(x.semantic_template_sequence_id);
    s(x.runtime_template_string_id, true);
    d(x.semantic_digest_id);
  }
};

// Sorts a record section by its (final) identity string: the section's remap, draft -> final.
template <typename Record, typename Key>
std::vector<std::uint32_t> sort_template_section(std::vector<Record>& records, const TemplateRemap& remap, Key key) {
  // The records still hold draft string IDs at this point, so the comparator translates copies of
  // the two keys. Final string IDs follow the order of the texts, which makes comparing two
  // numbers equivalent to comparing two texts. remap.strings therefore has to be final, and
  // apply() must not have run on these records yet.
  return sort_template_catalog(records, [&](const Record& a, const Record& b) {
    std::uint32_t x = key(a);
    std::uint32_t y = key(b);
    remap.s(x);
    remap.s(y);
    return x < y;
  });
}

// Run this after the section has been sorted. The position written here is then the same number
// that the section's remap gives to references, which is what ties the two together.
template <typename Record>
void assign_dense_ids(std::vector<Record>& records) {
  for (std::uint32_t i = 0; i < records.size(); ++i) records[i].id = i;
}

}  // namespace

// SHA-256 output is already evenly spread, so the leading bytes serve as the hash without further
// mixing. memcpy avoids reading a size_t through a byte pointer that may not be aligned for it.
std::size_t TemplateBuilder::DigestHash::operator()(const Sha256Digest& v) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, v.data(), sizeof(h));
  return h;
}

TemplateBuilder::TemplateBuilder(const Sha256Digest& compiled_model_digest,
                                 const Sha256Digest& prepared_kernel_pack_digest, const Sha256Digest& catalog_digest)
    : compiled_model_digest_(compiled_model_digest),
      prepared_kernel_pack_digest_(prepared_kernel_pack_digest),
      catalog_digest_(catalog_digest) {}

// The returned draft ID reflects the order of arrival. It is meant for records and sequences
// handed to this builder before finish(), where the text is given its sorted, final ID.
std::uint32_t TemplateBuilder::string(std::string_view text) {
  return intern_draft(string_ids_, strings_, std::string(text));
}

std::uint32_t TemplateBuilder::digest(const Sha256Digest& value) {
  return intern_draft(digest_ids_, digests_, value);
}

std::uint32_t TemplateBuilder::factor(const ExactComplexRational& value) {
  return intern_draft(factor_ids_, factors_, value);
}

// The kind is part of the key, because the same numbers can refer to different catalogs. {0, 1} as
// Strings and {0, 1} as CurrentStates must stay apart until their entries have been remapped; if
// they turn out equal after that, canonical_lists() merges them.
std::uint32_t TemplateBuilder::sequence(TemplateSequenceOf of, std::span<const std::uint32_t> values) {
  DraftSequence key{of, std::vector<std::uint32_t>(values.begin(), values.end())};
  return intern_draft(sequence_ids_, sequences_, key);
}

std::uint32_t TemplateBuilder::i32_sequence(std::span<const std::int32_t> values) {
  std::vector<std::int32_t> key(values.begin(), values.end());
  return intern_draft(i32_sequence_ids_, i32_sequences_, key);
}

std::uint32_t TemplateBuilder::flavour_flow(std::span<const std::int32_t> codes) {
  // An empty flow faults at once, here where the caller is still on the stack, rather than ending
  // up as an empty range in the catalog.
  if (codes.empty()) template_builder_fault("a flavour flow must not be empty");
  std::vector<std::int32_t> key(codes.begin(), codes.end());
  return intern_draft(flavour_flow_ids_, flavour_flows_, key);
}

std::uint32_t TemplateBuilder::coupling_orders(const std::vector<std::pair<std::string, std::uint32_t>>& terms) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> key;
  for (const auto& [name, power] : terms) key.emplace_back(string(name), power);
  // Sorting the pairs makes the key independent of the order in which the caller lists the terms.
  // The order is by draft string ID, so it is provisional, and finish() sorts again once the names
  // have their final IDs.
  std::sort(key.begin(), key.end());
  return intern_draft(coupling_set_ids_, coupling_sets_, key);
}

// Differs from coupling_orders() in that the second half of a pair is a string ID too, so both
// halves need remapping in finish(). The order in which the two string() calls run is unspecified
// and may change draft IDs, but not the finished catalog, which is sorted by text.
std::uint32_t TemplateBuilder::quantum_number_flow(const std::vector<std::pair<std::string, std::string>>& terms) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> key;
  for (const auto& [name, expression] : terms) key.emplace_back(string(name), string(expression));
  std::sort(key.begin(), key.end());
  return intern_draft(quantum_flow_ids_, quantum_flows_, key);
}

namespace {
// Records are appended without looking for duplicates, unlike the interned catalogs. The draft ID
// is the index in the vector, so it stays right as long as nothing reorders the section before
// finish().
template <typename Record>
std::uint32_t append_template_record(std::vector<Record>& records, const Record& record) {
  records.push_back(record);
  return static_cast<std::uint32_t>(records.size() - 1);
}
}  // namespace

std::uint32_t TemplateBuilder::parameter(const TemplateParameterRecord& record) {
  return append_template_record(parameters_, record);
}
std::uint32_t TemplateBuilder::current_state(const TemplateCurrentStateRecord& record) {
  return append_template_record(current_states_, record);
}
std::uint32_t TemplateBuilder::source(const TemplateSourceRecord& record) {
  return append_template_record(sources_, record);
}
std::uint32_t TemplateBuilder::runtime_helicity_contract(const TemplateRuntimeHelicityContractRecord& record,
                                                         std::vector<TemplateRuntimeHelicityVariantDraft> variants) {
  // The variants stay nested with their contract until finish() flattens them, so sorting the
  // contracts carries the variants along. Unlike the other draft IDs, the one returned here has no
  // remap table, and no reference column in a record can be translated from it.
  contracts_.push_back({record, std::move(variants)});
  return static_cast<std::uint32_t>(contracts_.size() - 1);
}
std::uint32_t TemplateBuilder::quantum_flow(const TemplateQuantumFlowRecord& record) {
  return append_template_record(quantum_flow_records_, record);
}
std::uint32_t TemplateBuilder::contact_orbit_certificate(const TemplateContactOrbitCertificateRecord& record) {
  return append_template_record(certificates_, record);
}
std::uint32_t TemplateBuilder::contact_orbit_step(const TemplateContactOrbitStepRecord& record) {
  return append_template_record(steps_, record);
}
std::uint32_t TemplateBuilder::transition(const TemplateTransitionRecord& record) {
  return append_template_record(transitions_, record);
}
std::uint32_t TemplateBuilder::propagator(const TemplatePropagatorRecord& record) {
  return append_template_record(propagators_, record);
}
std::uint32_t TemplateBuilder::closure(const TemplateClosureRecord& record) {
  return append_template_record(closures_, record);
}
// Witnesses and colour terms travel with their contraction and keep the order given here. The
// caller can leave their contraction IDs at any value, since finish() overwrites them along with
// the witness ordinals.
std::uint32_t TemplateBuilder::color_contraction(const TemplateColorContractionRecord& record,
                                                 std::vector<TemplateLcColorTransitionWitnessRecord> witnesses,
                                                 std::vector<TemplateColorNcTermRecord> nc_terms) {
  contractions_.push_back({record, std::move(witnesses), std::move(nc_terms)});
  return static_cast<std::uint32_t>(contractions_.size() - 1);
}
std::uint32_t TemplateBuilder::symmetry_proof(const TemplateSymmetryProofRecord& record) {
  return append_template_record(proofs_, record);
}
std::uint32_t TemplateBuilder::evaluator_binding(const TemplateEvaluatorBindingRecord& record) {
  return append_template_record(bindings_, record);
}

// The steps depend on one another. Strings and digests must be complete before they are sorted,
// because the record sections are sorted by final string IDs. Sequences come next, since their
// entries refer to sorted sections, and then the records are translated. Step digests are
// collected from translated steps and join the sequence catalog before it becomes final. Packing
// and counting come last. The member vectors are changed in place along the way, so a call that
// throws midway leaves the builder unusable for another try.
TemplateRecordSet TemplateBuilder::finish() {
  TemplateRecordSet out;
  out.envelope = {catalog_digest_, compiled_model_digest_, prepared_kernel_pack_digest_};

  // The IDs stored in the header here are drafts. Interning these texts and digests now gets them
  // into the catalogs before sorting, and the fields are translated together after that.
  TemplateCatalogHeaderRecord& header = out.header();
  header.schema_version = 2;
  header.abi_string_id = string("velmorra-recurrence-template-v1");
  header.canonicalization_abi_string_id = string("velmorra-canonical-json-v1");
  header.exact_scalar_abi_string_id = string("velmorra-exact-complex-rational-v1");
  header.compiled_model_digest_id = digest(compiled_model_digest_);
  header.prepared_kernel_pack_digest_id = digest(prepared_kernel_pack_digest_);
  header.catalog_digest_id = digest(catalog_digest_);

  // Exact factors by their four written integers (not by value), spelled by catalog strings.
  TemplateRemap remap;
  // Factors can be put in final order before the strings, as their sort looks at integers and not
  // at string IDs. It has to happen before, too, because spelling the factors below adds new
  // strings.
  remap.factors = sort_template_catalog(
      factors_, [](const auto& a, const auto& b) { return template_factor_parts(a) < template_factor_parts(b); });
  // factors_ is already sorted, so the loop index is the final factor ID. The four string IDs, by
  // contrast, are drafts until the strings have been sorted. A factor of -1 interns the texts
  // "-1", "1", "0" and "1".
  for (std::uint32_t id = 0; id < factors_.size(); ++id) {
    const auto parts = template_factor_parts(factors_[id]);
    out.exact_factors.push_back({id, string(exact_integer_decimal_text(parts[0])),
                                 string(exact_integer_decimal_text(parts[1])),
                                 string(exact_integer_decimal_text(parts[2])),
                                 string(exact_integer_decimal_text(parts[3]))});
  }
  // The texts a template's catalog document always holds besides those its records name: the input
  // ABI, and the output-factor sources and contact-orbit stages that its rows spell as texts.
  const auto enum_text = [](std::span<const CatalogEnumEntry> table, std::uint8_t code) -> std::string_view {
    for (const CatalogEnumEntry& entry : table) {
      if (entry.code == code) return entry.text;
    }
    // A code that is not in the table gives an empty text, and the callers below then add nothing
    // to the catalog for that row.
    return {};
  };
  // This call and those in the loops below are made for their side effect of interning the text;
  // the returned draft IDs are not needed, as no record column holds them.
  string(kTemplateInputAbi);
  for (const TemplateTransitionRecord& row : transitions_) {
    if (const std::string_view text = enum_text(kOutputFactorSources, row.output_factor_source); !text.empty()) string(text);
  }
  for (const TemplateClosureRecord& row : closures_) {
    if (const std::string_view text = enum_text(kOutputFactorSources, row.output_factor_source); !text.empty()) string(text);
  }
  for (const TemplateContactOrbitStepRecord& row : steps_) {
    if (const std::string_view text = enum_text(kContactOrbitStages, row.stage); !text.empty()) string(text);
  }
  // Every string is known now; std::string orders bytes as unsigned.
  remap.strings = sort_template_catalog(strings_, std::less<>());
  // From here on neither string() nor digest() may be called. A value added now would sit at the
  // end, out of order, and its draft ID would have no entry in the remap.
  remap.digests = sort_template_catalog(digests_, std::less<>());
  // The factor rows and the header hold their own string and digest IDs and are not covered by the
  // apply() overloads, so they are translated here by hand.
  for (auto& row : out.exact_factors) {
    remap.s(row.real_numerator_string_id);
    remap.s(row.real_denominator_string_id);
    remap.s(row.imag_numerator_string_id);
    remap.s(row.imag_denominator_string_id);
  }
  remap.s(header.abi_string_id);
  remap.s(header.canonicalization_abi_string_id);
  remap.s(header.exact_scalar_abi_string_id);
  remap.d(header.compiled_model_digest_id);
  remap.d(header.prepared_kernel_pack_digest_id);
  remap.d(header.catalog_digest_id);

  // Record sections by identity text.
  const auto section = [&](TemplateSection s) -> std::vector<std::uint32_t>& {
    return remap.records[static_cast<std::size_t>(s)];
  };
  // Returns the draft string ID as stored in the record; sort_template_section() does the
  // translation. The sections may be sorted in any order among themselves, because their sort keys
  // are strings and not references to other sections.
  const auto by_template = [](const auto& r) { return r.template_string_id; };
  section(TemplateSection::Parameter) = sort_template_section(parameters_, remap, by_template);
  section(TemplateSection::CurrentState) = sort_template_section(current_states_, remap, by_template);
  section(TemplateSection::Source) = sort_template_section(sources_, remap, by_template);
  section(TemplateSection::QuantumFlow) = sort_template_section(quantum_flow_records_, remap, by_template);
  section(TemplateSection::ContactOrbitCertificate) = sort_template_section(certificates_, remap, by_template);
  section(TemplateSection::ContactOrbitStep) = sort_template_section(steps_, remap, by_template);
  section(TemplateSection::Transition) = sort_template_section(transitions_, remap, by_template);
  section(TemplateSection::Propagator) = sort_template_section(propagators_, remap, by_template);
  section(TemplateSection::Closure) = sort_template_section(closures_, remap, by_template);
  // A contraction draft wraps its record together with its children, so the key is one level
  // deeper than sort_template_section() expects. The rule is the same: compare final string IDs on
  // copies, leaving the record untouched.
  section(TemplateSection::ColorContraction) = sort_template_catalog(contractions_, [&](const auto& a, const auto& b) {
    std::uint32_t x = a.record.template_string_id;
    std::uint32_t y = b.record.template_string_id;
    remap.s(x);
    remap.s(y);
    return x < y;
  });
  section(TemplateSection::SymmetryProof) = sort_template_section(proofs_, remap, by_template);
  // Bindings have no template string and are ordered by their resolver key instead.
  section(TemplateSection::EvaluatorBinding) =
      sort_template_section(bindings_, remap, [](const auto& r) { return r.resolver_key_string_id; });
  // The returned remap is dropped on purpose: TemplateSection has no entry for contracts, and the
  // links from variants to their contract are written during packing, after this sort.
  sort_template_catalog(contracts_, [&](const auto& a, const auto& b) {
    std::uint32_t x = a.record.template_string_id;
    std::uint32_t y = b.record.template_string_id;
    remap.s(x);
    remap.s(y);
    return x < y;
  });

  // u32 sequences: values remapped by what they name, sets sorted, then the catalog sorted.
  std::vector<std::vector<std::uint32_t>> remapped;
  // First of two passes over the sequences. It covers entries whose targets already have final
  // IDs. The result goes into remapped at the same index as the draft, so a draft sequence ID can
  // be used as an index into remapped until the catalog is final.
  for (DraftSequence& draft : sequences_) {
    std::vector<std::uint32_t> values = draft.values;
    for (std::uint32_t& value : values) {
      switch (draft.of) {
        case TemplateSequenceOf::Values:
          // Plain numbers such as input orders or port pairings refer to no catalog and stay as
          // they are.
          break;
        case TemplateSequenceOf::Strings:
        case TemplateSequenceOf::StringSet:
          remap.s(value);
          break;
        case TemplateSequenceOf::Digests:
          remap.d(value);
          break;
        case TemplateSequenceOf::Factors:
          remap.f(value);
          break;
        case TemplateSequenceOf::FlavourFlows:
          break;  // after the flavour-flow catalog below
        case TemplateSequenceOf::QuantumNumberFlows:
          // Deferred like the flavour flows, because the quantum-number-flow catalog is not built
          // until after this loop.
          break;
        case TemplateSequenceOf::CurrentStates:
          remap.r(TemplateSection::CurrentState, value);
          break;
        case TemplateSequenceOf::ParameterSet:
          remap.r(TemplateSection::Parameter, value);
          break;
        case TemplateSequenceOf::QuantumFlowSet:
          remap.r(TemplateSection::QuantumFlow, value);
          break;
        case TemplateSequenceOf::ContactOrbitStepSet:
          remap.r(TemplateSection::ContactOrbitStep, value);
          break;
      }
    }
    remapped.push_back(std::move(values));
  }

  // Signed catalogs and term catalogs.
  {
    // Signed sequences and flavour flows hold plain numbers and no IDs, so they can be merged,
    // sorted and packed directly, without a remap of their entries beforehand.
    auto [catalog, ids] = canonical_lists(i32_sequences_);
    pack_lists(catalog, out.i32_sequence_ranges, out.i32_sequence_values);
    remap.i32_sequences = std::move(ids);
  }
  {
    auto [catalog, ids] = canonical_lists(flavour_flows_);
    pack_lists(catalog, out.flavour_flow_ranges, out.flavour_flow_values);
    remap.flavour_flows = std::move(ids);
  }
  // Shared by the coupling-order and quantum-number catalogs. The sets are taken by value, so the
  // drafts in the builder are not modified. both_strings tells whether the second half of a pair
  // is a string ID to translate, as for quantum numbers, or a plain number such as a coupling
  // power, which a remap would corrupt.
  const auto term_catalog = [&](std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> sets,
                                bool both_strings, std::vector<TemplateIdentifiedRange>& ranges, auto emit) {
    for (auto& set : sets) {
      for (auto& [name, value] : set) {
        remap.s(name);
        if (both_strings) remap.s(value);
      }
      // The names have new IDs now, so the order set when the terms were interned may no longer
      // hold. If draft names 0 and 1 become 1 and 0, the set {(0, 2), (1, 1)} turns into {(1, 2),
      // (0, 1)} and is sorted to {(0, 1), (1, 2)}.
      std::sort(set.begin(), set.end());
    }
    auto [catalog, ids] = canonical_lists(sets);
    std::uint64_t start = 0;
    for (std::uint32_t id = 0; id < catalog.size(); ++id) {
      // The terms are emitted in catalog order, so start keeps in step with the rows that emit
      // adds. A set without terms gets a range of count 0 and adds no rows, but it still has an ID
      // that records can refer to.
      ranges.push_back({id, start, catalog[id].size()});
      start += catalog[id].size();
      for (const auto& [name, value] : catalog[id]) emit(id, name, value);
    }
    return ids;
  };
  remap.coupling_sets = term_catalog(coupling_sets_, false, out.coupling_order_ranges,
                                     [&](std::uint32_t id, std::uint32_t name, std::uint32_t power) {
                                       out.coupling_order_terms.push_back({id, name, power});
                                     });
  remap.quantum_number_flows =
      term_catalog(quantum_flows_, true, out.quantum_number_flow_ranges,
                   [&](std::uint32_t id, std::uint32_t name, std::uint32_t expression) {
                     out.quantum_number_flow_terms.push_back({id, name, expression});
                   });
  // Second pass, for the two kinds whose catalogs have just become final. Sorting waits until here
  // so that it sees final IDs. Kinds that name a set are sorted, as the order of their members
  // carries no meaning; for the others the order is part of the content and must be kept.
  for (std::size_t k = 0; k < sequences_.size(); ++k) {
    for (std::uint32_t& value : remapped[k]) {
      if (sequences_[k].of == TemplateSequenceOf::FlavourFlows) remap.fl(value);
      if (sequences_[k].of == TemplateSequenceOf::QuantumNumberFlows) remap.qn(value);
    }
    switch (sequences_[k].of) {
      case TemplateSequenceOf::StringSet:
      case TemplateSequenceOf::ParameterSet:
      case TemplateSequenceOf::QuantumFlowSet:
      case TemplateSequenceOf::ContactOrbitStepSet:
        std::sort(remapped[k].begin(), remapped[k].end());
        break;
      default:
        break;
    }
  }

  // The records, remapped; sequences still draft IDs until the catalog is final.
  std::vector<std::uint32_t> draft_sequences(sequences_.size());
  // With this identity table the first run of apply() leaves u32 sequence IDs as drafts. They have
  // to stay drafts for now, because the transitions still look up their step lists in remapped by
  // draft ID, and the catalog cannot be closed until the digest lists made from those have been
  // added.
  std::iota(draft_sequences.begin(), draft_sequences.end(), 0U);
  remap.u32_sequences = draft_sequences;  // identity for now
  const auto remap_all = [&](auto& records) {
    for (auto& record : records) remap.apply(record);
  };
  remap_all(parameters_);
  remap_all(current_states_);
  remap_all(sources_);
  remap_all(quantum_flow_records_);
  remap_all(certificates_);
  remap_all(steps_);
  remap_all(transitions_);
  remap_all(propagators_);
  remap_all(closures_);
  remap_all(proofs_);
  remap_all(bindings_);
  // Contractions keep their records and children inside a draft struct, so remap_all cannot take
  // the vector directly. The children are translated here too, before they are copied into the
  // flat tables.
  for (DraftContraction& c : contractions_) {
    remap.apply(c.record);
    remap_all(c.witnesses);
    remap_all(c.nc_terms);
  }
  for (DraftContract& c : contracts_) {
    remap.apply(c.record);
    // The projections of a variant are left out because they hold no catalog references.
    for (TemplateRuntimeHelicityVariantDraft& v : c.variants) {
      remap.apply(v.variant);
      remap_all(v.embeddings);
    }
  }
  // steps_ is in its final order, so position and ID agree, which is also what lets the next loop
  // use a remapped step ID as an index into steps_.
  assign_dense_ids(steps_);

  // Each transition's contact-orbit step digests, one per step, in the (sorted) step order.
  for (TemplateTransitionRecord& t : transitions_) {
    std::vector<std::uint32_t> digests;
    // The sequence entries are final step IDs, and the digest IDs read from the steps are final as
    // well, since the steps went through apply() above. The digests are not sorted: entry k has to
    // belong to step k of the step list.
    for (const std::uint32_t step : remapped.at(t.contact_orbit_step_sequence_id)) {
      digests.push_back(steps_.at(step).semantic_digest_id);
    }
    // The new list takes the next free draft ID. With n interned sequences the first transition
    // gets n and the second n + 1. Equal lists, such as the empty ones of transitions without
    // contact-orbit steps, are merged when the catalog is built just below.
    t.contact_orbit_step_semantic_digest_sequence_id = static_cast<std::uint32_t>(remapped.size());
    remapped.push_back(std::move(digests));
  }

  // The u32 sequence catalog, final.
  {
    auto [catalog, ids] = canonical_lists(remapped);
    pack_lists(catalog, out.u32_sequence_ranges, out.u32_sequence_values);
    remap.u32_sequences = std::move(ids);
  }
  // The u32 sequence columns are translated here from draft to final. The loops must name the same
  // columns that apply() passes to q(), plus the digest sequence made above. A column missing here
  // would keep its draft ID, which can still be in range and so would point to the wrong sequence
  // without any fault.
  const auto q = [&](std::uint32_t& id) { remap.q(id); };
  for (auto& x : parameters_) q(x.dependency_sequence_id);
  for (auto& x : current_states_) q(x.tensor_ordering_sequence_id);
  for (auto& x : sources_) q(x.lc_color_seed_provenance_sequence_id);
  for (auto& x : quantum_flow_records_) {
    q(x.input_state_sequence_id);
    q(x.input_flavour_sequence_id);
    q(x.input_quantum_sequence_id);
  }
  for (auto& x : certificates_) {
    q(x.particle_string_sequence_id);
    q(x.physical_leg_equivalence_sequence_id);
  }
  for (auto& x : steps_) {
    q(x.left_covered_leg_sequence_id);
    q(x.right_covered_leg_sequence_id);
  }
  for (auto& x : transitions_) {
    q(x.input_state_sequence_id);
    q(x.canonical_input_order_sequence_id);
    q(x.momentum_convention_sequence_id);
    q(x.coupling_parameter_sequence_id);
    q(x.contact_orbit_step_sequence_id);
    q(x.contact_orbit_step_semantic_digest_sequence_id);
  }
  for (auto& x : closures_) {
    q(x.input_state_sequence_id);
    q(x.canonical_input_order_sequence_id);
    q(x.coupling_parameter_sequence_id);
    q(x.eligible_quantum_flow_sequence_id);
    q(x.component_coefficient_sequence_id);
  }
  for (auto& x : proofs_) {
    q(x.subject_template_sequence_id);
    q(x.input_permutation_sequence_id);
    q(x.expression_digest_sequence_id);
  }
  for (auto& x : bindings_) {
    q(x.input_state_sequence_id);
    q(x.input_layout_sequence_id);
    q(x.output_layout_sequence_id);
    q(x.exact_expression_digest_sequence_id);
    q(x.semantic_template_sequence_id);
  }
  // The witnesses are changed inside their drafts, so this has to come before the packing loop,
  // which copies them into the output.
  for (DraftContraction& c : contractions_) {
    for (auto& w : c.witnesses) {
      q(w.input_port_pairing_sequence_id);
      q(w.result_port_binding_sequence_id);
      q(w.provenance_sequence_id);
    }
  }

  // Dense IDs and packed child sections.
  assign_dense_ids(parameters_);
  assign_dense_ids(current_states_);
  assign_dense_ids(sources_);
  assign_dense_ids(quantum_flow_records_);
  assign_dense_ids(certificates_);
  assign_dense_ids(transitions_);
  assign_dense_ids(propagators_);
  assign_dense_ids(closures_);
  assign_dense_ids(proofs_);
  assign_dense_ids(bindings_);
  // The start of a child block is the size of the flat table before the children are pushed. In
  // the model of build() the contraction color:8x8-8 sorts to ID 5 behind five contractions with
  // one witness each, so its two witnesses start at 5 and those of color:8x8-close at 7.
  for (std::uint32_t c = 0; c < contractions_.size(); ++c) {
    DraftContraction& draft = contractions_[c];
    draft.record.id = c;
    draft.record.witness_start = out.lc_color_transition_witnesses.size();
    draft.record.witness_count = draft.witnesses.size();
    draft.record.nc_term_start = out.color_nc_terms.size();
    draft.record.nc_term_count = draft.nc_terms.size();
    for (std::uint32_t k = 0; k < draft.witnesses.size(); ++k) {
      draft.witnesses[k].color_contraction_id = c;
      draft.witnesses[k].ordinal = k;
      out.lc_color_transition_witnesses.push_back(draft.witnesses[k]);
    }
    // The term is copied so that the contraction ID can be set on the copy that goes into the
    // output.
    for (TemplateColorNcTermRecord term : draft.nc_terms) {
      term.color_contraction_id = c;
      out.color_nc_terms.push_back(term);
    }
    out.color_contractions.push_back(draft.record);
  }
  // Contracts are flattened on two levels: variants into one table, and their embeddings and
  // projections into two others. Variants keep the order in which the caller gave them and are not
  // sorted.
  for (std::uint32_t c = 0; c < contracts_.size(); ++c) {
    DraftContract& draft = contracts_[c];
    draft.record.id = c;
    draft.record.variant_offset = static_cast<std::uint32_t>(out.runtime_helicity_variants.size());
    draft.record.variant_count = static_cast<std::uint32_t>(draft.variants.size());
    for (TemplateRuntimeHelicityVariantDraft& v : draft.variants) {
      // The variant ID is its position in the table shared by the contracts, not its index within
      // this contract. It is read before the variant is pushed, so the children can carry it. For
      // two variants with four embeddings apiece, the second one gets embedding offset 4 and count
      // 4.
      const auto variant_id = static_cast<std::uint32_t>(out.runtime_helicity_variants.size());
      v.variant.id = variant_id;
      v.variant.contract_id = c;
      v.variant.embedding_offset = static_cast<std::uint32_t>(out.runtime_helicity_embeddings.size());
      v.variant.embedding_count = static_cast<std::uint32_t>(v.embeddings.size());
      v.variant.projection_offset = static_cast<std::uint32_t>(out.runtime_helicity_projections.size());
      v.variant.projection_count = static_cast<std::uint32_t>(v.projections.size());
      for (TemplateRuntimeHelicityEmbeddingRecord e : v.embeddings) {
        e.variant_id = variant_id;
        out.runtime_helicity_embeddings.push_back(e);
      }
      for (TemplateRuntimeHelicityProjectionRecord p : v.projections) {
        p.variant_id = variant_id;
        out.runtime_helicity_projections.push_back(p);
      }
      out.runtime_helicity_variants.push_back(v.variant);
    }
    out.runtime_helicity_contracts.push_back(draft.record);
  }

  // The sections are moved as a whole, now that nothing more needs to be changed in them. From
  // here on the builder's own vectors are in a moved-from state, which is why the counts below are
  // read from out.
  out.parameters = std::move(parameters_);
  out.current_states = std::move(current_states_);
  out.sources = std::move(sources_);
  out.quantum_flows = std::move(quantum_flow_records_);
  out.contact_orbit_certificates = std::move(certificates_);
  out.contact_orbit_steps = std::move(steps_);
  out.transitions = std::move(transitions_);
  out.propagators = std::move(propagators_);
  out.closures = std::move(closures_);
  out.symmetry_proofs = std::move(proofs_);
  out.evaluator_bindings = std::move(bindings_);

  // The counts are taken from the output tables themselves, so they cannot drift from what was
  // packed.
  header.parameter_count = static_cast<std::uint32_t>(out.parameters.size());
  header.current_state_count = static_cast<std::uint32_t>(out.current_states.size());
  header.source_count = static_cast<std::uint32_t>(out.sources.size());
  header.quantum_flow_count = static_cast<std::uint32_t>(out.quantum_flows.size());
  header.contact_orbit_certificate_count = static_cast<std::uint32_t>(out.contact_orbit_certificates.size());
  header.contact_orbit_step_count = static_cast<std::uint32_t>(out.contact_orbit_steps.size());
  header.transition_count = static_cast<std::uint32_t>(out.transitions.size());
  header.propagator_count = static_cast<std::uint32_t>(out.propagators.size());
  header.closure_count = static_cast<std::uint32_t>(out.closures.size());
  header.color_contraction_count = static_cast<std::uint32_t>(out.color_contractions.size());
  header.symmetry_proof_count = static_cast<std::uint32_t>(out.symmetry_proofs.size());
  header.runtime_helicity_contract_count = static_cast<std::uint32_t>(out.runtime_helicity_contracts.size());
  header.evaluator_binding_count = static_cast<std::uint32_t>(out.evaluator_bindings.size());

  // Catalog tables and their resolved forms.
  for (const std::string& text : strings_) {
    // strings_ is in final order, so the index of a range is the final string ID. The start is the
    // byte count before the text is added: the texts "ab" and "c" get the ranges (0, 2) and (2,
    // 1).
    out.string_ranges.push_back({out.string_bytes.size(), text.size()});
    out.string_bytes.insert(out.string_bytes.end(), text.begin(), text.end());
  }
  // A separate loop, so that its pointers are taken after string_bytes has stopped growing and no
  // reallocation can move the bytes away.
  for (const TemplateStringRange& range : out.string_ranges) {
    out.strings.emplace_back(reinterpret_cast<const char*>(out.string_bytes.data()) + range.start, range.count);
  }
  // The rows are written before the vector is moved out, and the sorted position serves as the
  // final digest ID. factors was sorted earlier in the same way, so its positions agree with the
  // IDs in exact_factors.
  for (std::uint32_t id = 0; id < digests_.size(); ++id) out.digest_catalog.push_back({id, digests_[id]});
  out.digests = std::move(digests_);
  out.factors = std::move(factors_);

  // Computed last because it is given the whole set: the tables have to be filled by the time this
  // call reads them.
  out.projections = project_template_tables(out);

  *this = TemplateBuilder(compiled_model_digest_, prepared_kernel_pack_digest_, catalog_digest_);
  // The builder has just been replaced by an empty one with the same three envelope digests. It
  // can be used for another set, but draft IDs handed out earlier mean nothing to it.
  return out;
}

// The projections and the resolved strings, digests and factors passed here are the ones that
// finish() stored. Changing rows of the set afterwards does not update them.
RecurrenceTemplateView TemplateRecordSet::view() const {
  return template_view_over(*this, projections, strings, digests, factors);
}

}  // namespace trindle::test

namespace trindle::test {
namespace {

constexpr std::int32_t kModelGluon = 21;
// Antiquark states use the negated code, so quark and antiquark share one constant.
constexpr std::int32_t kModelQuark = 2;
constexpr std::int32_t kModelTensor = 9000021;  // the auxiliary tensor's own code

ExactComplexRational model_exact(std::int64_t real) { return {ExactRational(real, 1), ExactRational(0, 1)}; }

// The semantic digest of record `name` of `kind` ("current-state", ...).
using ModelSemanticDigest = std::function<Sha256Digest(std::string_view kind, std::string_view name)>;

// Describes one current state. Several fields steer state(): orientation 2 makes the particle its
// own antiparticle, while any other value negates the code. Statistics 1 adds a baryon number,
// positive for orientation 0 and negative otherwise. The number of components becomes the
// dimension, and their labels are reused in the layouts of the evaluator bindings.
struct ModelState {
  std::string name;          // template string "state:<name>"
  std::string species;
  std::int32_t particle = 0;
  std::uint8_t orientation = 2;
  std::uint8_t statistics = 0;
  std::int32_t color = 8;
  std::int32_t chirality = 0;
  std::string basis;
  std::vector<std::string> components;
  std::string shape;
  std::string auxiliary;  // empty for none
};

// The methods hand draft IDs to one another, so the order of calls matters: the parameter G first,
// then states, sources, contractions and vertices. The private tables indexed by draft state stay
// in step with the builder because state() appends to both. One object serves one build, since
// finish() empties the builder but does not reset these tables or the counters.
class ColourOrderedModel {
 public:
  // The envelope digests are hashes of fixed texts under one seed, so repeated builds with the
  // same options give the same values.
  explicit ColourOrderedModel(ModelSemanticDigest semantic, ModelOptions options = {})
      : options_(options),
        semantic_(std::move(semantic)),
        b_(sha256(fmt::format("{}:role:model-catalog", kColourOrderedModelSeed)),
           sha256(fmt::format("{}:prepared-kernel-pack", kColourOrderedModelSeed)),
           sha256(fmt::format("{}:role:prepared-catalog", kColourOrderedModelSeed))) {}

  TemplateRecordSet build();
  // The four-leg contact vertex h g g g of the contact-orbit template.
  TemplateRecordSet build_contact_orbit();

 private:
  Sha256Digest text_digest(std::string_view what) {
    return sha256(fmt::format("{}:{}", kColourOrderedModelSeed, what));
  }
  std::uint32_t text_digest_id(std::string_view what) { return b_.digest(text_digest(what)); }
  std::uint32_t semantic_id(std::string_view kind, std::string_view name) {
    return b_.digest(semantic_(kind, name));
  }
  // Interns the texts in the order given. As Strings that order survives into the finished
  // catalog; as StringSet the members are sorted by finish().
  std::uint32_t strings(const std::vector<std::string>& texts, TemplateSequenceOf of = TemplateSequenceOf::Strings) {
    std::vector<std::uint32_t> ids;
    for (const std::string& text : texts) ids.push_back(b_.string(text));
    return b_.sequence(of, ids);
  }
  // Makes one digest per component by numbering the text: owner "propagator:g" with count 1 hashes
  // "expression:propagator:g:0".
  std::uint32_t expressions(std::string_view owner, std::size_t count) {
    std::vector<std::uint32_t> ids;
    for (std::size_t c = 0; c < count; ++c) ids.push_back(text_digest_id(fmt::format("expression:{}:{}", owner, c)));
    return b_.sequence(TemplateSequenceOf::Digests, ids);
  }
  // Joins the component labels of the states in input order, repeating them if a state occurs
  // twice. A left-handed quark followed by a gluon gives six labels, weyl:0, weyl:1 and then
  // vector:0 to vector:3.
  std::vector<std::string> layout(const std::vector<std::uint32_t>& states) const {
    std::vector<std::string> labels;
    for (const std::uint32_t s : states) {
      labels.insert(labels.end(), states_[s].components.begin(), states_[s].components.end());
    }
    return labels;
  }

  std::uint32_t state(const ModelState& spec);
  // A binding evaluating `templates` (their template strings): a prepared kernel, or the runtime
  // template `runtime` (its text completed with the signature prefix) when `kernel` is none.
  std::uint32_t binding(std::string_view key, std::uint8_t contract, std::uint32_t kernel, std::string_view runtime,
                        const std::vector<std::uint32_t>& inputs, std::uint32_t output,
                        std::vector<std::string> input_layout, std::size_t outputs,
                        const std::vector<std::string>& templates);
  std::uint32_t contraction(std::string_view name, std::vector<std::int32_t> inputs, std::optional<std::int32_t> output,
                            std::vector<TemplateLcColorTransitionWitnessRecord> witnesses);
  TemplateLcColorTransitionWitnessRecord witness(std::string_view left, std::string_view right,
                                                 std::uint8_t permutation,
                                                 std::uint8_t operation, std::uint8_t kind, std::uint8_t role,
                                                 std::string_view result, std::int64_t factor,
                                                 std::initializer_list<std::uint32_t> pairings,
                                                 std::initializer_list<std::uint32_t> bindings);
  void source(std::string_view name, std::uint32_t state, std::string_view family, std::int32_t helicity);
  void vertex(std::string_view name, std::uint32_t left, std::uint32_t right, std::uint32_t result,
              std::uint32_t kernel, std::string_view flavour_operation, std::uint32_t contraction,
              const std::vector<std::uint32_t>& contact_orbit_steps = {});
  std::uint32_t parameter(std::string_view text, std::string_view name, std::uint8_t kind, std::uint32_t prepared,
                          std::int64_t default_value);
  void closure(std::string_view name, std::uint32_t left, std::uint32_t right, std::uint32_t contraction,
               const std::vector<std::int64_t>& coefficients, std::string_view chirality);
  void propagator(std::string_view name, std::uint32_t state, std::uint32_t kernel);

  // The spins a current of `state` may carry: 0 (a composite's) and the helicity of each source.
  std::vector<std::int32_t> spins_of(std::uint32_t state) const {
    // The set removes duplicates and sorts. The gluon, with sources of helicity -1 and +1, yields
    // {-1, 0, 1}, and a state without sources yields {0}. The answer covers the sources declared
    // so far, so these have to come before the vertices and closures.
    std::set<std::int32_t> spins{0};
    for (const auto& [s, helicity] : source_helicities_) {
      if (s == state) spins.insert(helicity);
    }
    return {spins.begin(), spins.end()};
  }
  std::uint32_t flow(std::string_view text, std::uint32_t left, std::uint32_t right, std::int32_t left_spin,
                     std::int32_t right_spin, std::uint32_t result, std::uint32_t coupling_orders,
                     std::string_view flavour_operation);

  ModelOptions options_;
  ModelSemanticDigest semantic_;
  TemplateBuilder b_;
  std::vector<ModelState> states_;
  // Filled by source() and read by spins_of(), as pairs of draft state and helicity.
  std::vector<std::pair<std::uint32_t, std::int32_t>> source_helicities_;
  std::uint32_t amplitude_ = kTemplateNone;  // the prepared closures' result state
  // Number of closures added so far, from which prepared closures derive their kernel numbers.
  std::size_t closures_ = 0;
  std::vector<std::uint32_t> quantum_numbers_;  // by draft state
  std::vector<std::uint32_t> flavours_;         // by draft state
  // Goes into the text of a binding's signature, so that no two bindings of a model hash the same
  // signature text.
  std::uint32_t signature_ = 0;
};

std::uint32_t ColourOrderedModel::state(const ModelState& spec) {
  TemplateCurrentStateRecord r;
  r.template_string_id = b_.string("state:" + spec.name);
  r.particle_id = spec.particle;
  // Orientation 2 marks a state that is its own antiparticle: the gluon keeps 21 on both sides,
  // while the quark state with 2 gets -2 and the antiquark state with -2 gets 2.
  r.anti_particle_id = spec.orientation == 2 ? spec.particle : -spec.particle;
  r.species_string_id = b_.string(spec.species);
  r.orientation = spec.orientation;
  r.statistics = spec.statistics;
  r.color_representation = spec.color;
  r.basis_string_id = b_.string(spec.basis);
  r.tensor_ordering_sequence_id = strings(spec.components);
  r.dimension = static_cast<std::uint32_t>(spec.components.size());
  r.chirality = spec.chirality;
  r.lc_color_shape_string_id = b_.string(spec.shape);
  r.auxiliary_kind_string_id = spec.auxiliary.empty() ? kTemplateNone : b_.string(spec.auxiliary);
  r.mass_parameter_id = kTemplateNone;
  r.width_parameter_id = kTemplateNone;
  r.semantic_digest_id = semantic_id("current-state", "state:" + spec.name);
  // The description and the two per-state IDs are appended in the same call that adds the record,
  // so the draft ID returned below also indexes these three vectors. Adding a state to the builder
  // by another route would shift them.
  states_.push_back(spec);
  flavours_.push_back(b_.flavour_flow({spec.particle}));
  // States with other statistics get the empty flow, which is a catalog entry of its own and not
  // kTemplateNone, because the column is required.
  quantum_numbers_.push_back(
      spec.statistics == 1
          ? b_.quantum_number_flow({{"baryon-number", spec.orientation == 0 ? "1/3" : "-1/3"}})
          : b_.quantum_number_flow({}));
  return b_.current_state(r);
}

// Serves both kinds of callable. With a kernel number the binding refers to a prepared kernel and
// has no runtime template; with kTemplateNone it gets callable kind 1 and a runtime template text.
// The argument outputs matters just when there is no output state, since otherwise the state's
// components define the output layout.
std::uint32_t ColourOrderedModel::binding(std::string_view key, std::uint8_t contract, std::uint32_t kernel,
                                          std::string_view runtime, const std::vector<std::uint32_t>& inputs,
                                          std::uint32_t output, std::vector<std::string> input_layout,
                                          std::size_t outputs, const std::vector<std::string>& templates) {
  TemplateEvaluatorBindingRecord r;
  r.resolver_key_string_id = b_.string(key);
  r.contract_kind = contract;
  const Sha256Digest signature = text_digest(fmt::format("signature:{}:{}", key, signature_++));
  r.callable_signature_digest_id = b_.digest(signature);
  r.input_state_sequence_id = b_.sequence(TemplateSequenceOf::CurrentStates, inputs);
  r.output_state_template_id = output;
  r.input_layout_sequence_id = strings(input_layout);
  std::vector<std::string> output_layout =
      output == kTemplateNone ? std::vector<std::string>(outputs, "amplitude") : states_[output].components;
  // Without an output state the labels are numbered, so a single output is called value:0. This
  // replaces the text with which the vector was filled.
  if (output == kTemplateNone) {
    for (std::size_t c = 0; c < outputs; ++c) output_layout[c] = fmt::format("value:{}", c);
  }
  r.output_layout_sequence_id = strings(output_layout);
  // One expression digest per output component, which is why the count comes from the finished
  // output layout and not from the argument outputs.
  r.exact_expression_digest_sequence_id = expressions(key, output_layout.size());
  r.semantic_template_sequence_id = strings(templates, TemplateSequenceOf::StringSet);
  r.prepared_kernel_id = kernel;
  r.callable_kind = kernel == kTemplateNone ? 1 : 0;
  r.runtime_template_string_id = kTemplateNone;
  if (kernel == kTemplateNone) {
    std::string prefix;
    // Two lower-case hex digits per byte. Cutting at 24 characters keeps the first 12 bytes of the
    // signature, which ties the runtime template text to this one binding.
    for (const std::uint8_t byte : signature) prefix += fmt::format("{:02x}", byte);
    r.runtime_template_string_id = b_.string(fmt::format("{}{}", runtime, prefix.substr(0, 24)));
  }
  r.semantic_digest_id = text_digest_id(fmt::format("evaluator-binding:{}", key));
  return b_.evaluator_binding(r);
}

// Prepares a witness without its contraction ID and ordinal, which finish() sets. The interned
// references are drafts, so the record must go into a contraction of the same builder.
TemplateLcColorTransitionWitnessRecord ColourOrderedModel::witness(
    std::string_view left, std::string_view right, std::uint8_t permutation, std::uint8_t operation, std::uint8_t kind,
    std::uint8_t role, std::string_view result, std::int64_t factor, std::initializer_list<std::uint32_t> pairings,
    std::initializer_list<std::uint32_t> bindings) {
  TemplateLcColorTransitionWitnessRecord w;
  w.left_shape_string_id = b_.string(left);
  w.right_shape_string_id = b_.string(right);
  w.input_permutation = permutation;
  w.component_operation = operation;
  w.result_component_kind = kind;
  w.result_component_role = role;
  w.result_shape_string_id = result.empty() ? kTemplateNone : b_.string(result);
  w.exact_factor_id = b_.factor(model_exact(factor));
  // The permutation is part of the text, so the two orderings of the adjoint join get different
  // proof digests although their shapes and operation agree.
  w.proof_digest_id = text_digest_id(fmt::format("lc-witness:{}:{}:{}:{}", left, right, permutation, operation));
  w.input_port_pairing_sequence_id = b_.sequence(TemplateSequenceOf::Values, pairings);
  w.result_port_binding_sequence_id = b_.sequence(TemplateSequenceOf::Values, bindings);
  w.provenance_sequence_id = strings({"origin", "colour-ordered-feynman-rules"});
  return w;
}

std::uint32_t ColourOrderedModel::contraction(std::string_view name, std::vector<std::int32_t> inputs,
                                              std::optional<std::int32_t> output,
                                              std::vector<TemplateLcColorTransitionWitnessRecord> witnesses) {
  TemplateColorContractionRecord r;
  r.template_string_id = b_.string(fmt::format("color:{}", name));
  r.rule_kind_string_id = b_.string(output ? "lc-ordered-vertex" : "lc-ordered-closure");
  r.input_representation_sequence_id = b_.i32_sequence(inputs);
  r.has_output_representation = output ? 1 : 0;
  r.output_representation = output.value_or(0);
  // One ordered open string per pair of fundamental endpoints, the result's included.
  std::uint32_t fundamentals = output && (*output == 3 || *output == -3) ? 1 : 0;
  for (const std::int32_t input : inputs) fundamentals += input == 3 || input == -3 ? 1 : 0;
  r.ordered_open_string_arity = fundamentals / 2;
  r.exact_coefficient_factor_id = b_.factor(model_exact(1));
  r.expression_digest_id = text_digest_id(fmt::format("color-expression:{}", name));
  // The name is passed without the "color:" prefix that the template string carries. A semantic
  // function that looks records up by their text has to add the prefix itself.
  r.semantic_digest_id = semantic_id("color-contraction", name);
  // Each contraction gets a single colour term with factor 1, whose contraction ID is written
  // during packing.
  return b_.color_contraction(r, std::move(witnesses), {{0, 0, b_.factor(model_exact(1))}});
}

void ColourOrderedModel::source(std::string_view name, std::uint32_t state, std::string_view family,
                                std::int32_t helicity) {
  const std::string text = fmt::format("source:{}", name);
  const ModelState& s = states_[state];
  // Recorded so that spins_of() can offer this helicity to the vertices and closures added later.
  source_helicities_.emplace_back(state, helicity);
  TemplateSourceRecord r;
  r.template_string_id = b_.string(text);
  r.state_template_id = state;
  r.crossing_string_id = b_.string("outgoing");
  r.wavefunction_family_string_id = b_.string(family);
  r.helicity = helicity;
  r.spin_state = helicity;
  r.flavour_flow_id = flavours_[state];
  r.quantum_number_flow_id = quantum_numbers_[state];
  // The three seed columns follow from the colour representation. A singlet gets operation 0, kind
  // 0xFF and role 2; an octet gets 1, 1 and 0; a quark or antiquark gets 1, 0 and 0.
  r.lc_color_seed_operation = s.color == 1 ? 0 : 1;
  r.lc_color_seed_shape_string_id = b_.string(s.shape);
  r.lc_color_seed_component_kind = s.color == 1 ? 0xFF : s.color == 8 ? 1 : 0;
  r.lc_color_seed_component_role = s.color == 1 ? 2 : 0;
  r.lc_color_seed_proof_digest_id = text_digest_id(fmt::format("lc-seed:{}", name));
  r.lc_color_seed_provenance_sequence_id = strings({"origin", "external-leg"});
  r.wavefunction_expression_digest_id = text_digest_id(fmt::format("wavefunction:{}", name));
  // A source has no input currents, just the one layout entry "momentum", and its output is the
  // state itself. The output count of 0 is ignored because the state supplies the layout.
  r.evaluator_binding_id = binding(fmt::format("source-fill:{}", name), 0, kTemplateNone,
                                   fmt::format("trindle.source-fill.{}.v1:", family), {}, state, {"momentum"}, 0,
                                   {text});
  r.mass_parameter_id = kTemplateNone;
  r.width_parameter_id = kTemplateNone;
  r.semantic_digest_id = semantic_id("source", text);
  b_.source(r);
}

std::uint32_t ColourOrderedModel::flow(std::string_view text, std::uint32_t left, std::uint32_t right,
                                       std::int32_t left_spin, std::int32_t right_spin, std::uint32_t result,
                                       std::uint32_t coupling_orders, std::string_view flavour_operation) {
  TemplateQuantumFlowRecord f;
  f.template_string_id = b_.string(text);
  f.input_state_sequence_id = b_.sequence(TemplateSequenceOf::CurrentStates, {left, right});
  f.input_spin_sequence_id = b_.i32_sequence({left_spin, right_spin});
  // The flavour and quantum-number IDs come from the per-state tables and are drafts. The kind
  // given to the sequence tells finish() through which catalog to translate them, so it has to
  // match what the numbers refer to.
  f.input_flavour_sequence_id = b_.sequence(TemplateSequenceOf::FlavourFlows, {flavours_[left], flavours_[right]});
  f.input_quantum_sequence_id =
      b_.sequence(TemplateSequenceOf::QuantumNumberFlows, {quantum_numbers_[left], quantum_numbers_[right]});
  f.flavour_flow_operation_string_id = b_.string(flavour_operation);
  f.quantum_number_flow_operation_string_id = b_.string("particle-static-result");
  f.coupling_order_set_id = coupling_orders;
  f.result_state_template_id = result;
  // The result spin stays 0 whatever the input spins are, in line with spins_of(), which counts 0
  // among the spins of any state.
  f.result_spin_state = 0;
  f.result_flavour_flow_id = flavours_[result];
  f.result_quantum_number_flow_id = quantum_numbers_[result];
  f.exact_coupling_factor_id = b_.factor(model_exact(1));
  // Drops everything up to the first colon, so "flow:ggg@-1:1" becomes "predicate:ggg@-1:1". The
  // later colon between the spins is kept.
  f.predicate_digest_id = text_digest_id(fmt::format("predicate:{}", text.substr(text.find(':') + 1)));
  f.semantic_digest_id = semantic_id("quantum-flow", text);
  return b_.quantum_flow(f);
}

void ColourOrderedModel::vertex(std::string_view base_name, std::uint32_t left, std::uint32_t right,
                                std::uint32_t result, std::uint32_t kernel, std::string_view flavour_operation,
                                std::uint32_t contraction, const std::vector<std::uint32_t>& contact_orbit_steps) {
  // The vertex's transition, then with resolved spins one per further pair of input spins, all
  // evaluated by the vertex's one binding.
  std::vector<std::array<std::int32_t, 2>> spin_pairs{{0, 0}};
  // The pair (0, 0) is already in the list and is skipped below, so the unresolved transition
  // comes first and occurs once. Two gluons with spins {-1, 0, 1} give nine pairs, hence nine
  // transitions; without resolved spins there is one.
  if (options_.resolved_spins) {
    for (const std::int32_t l : spins_of(left)) {
      for (const std::int32_t r : spins_of(right)) {
        if (l != 0 || r != 0) spin_pairs.push_back({l, r});
      }
    }
  }
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (const auto& [l, r] : spin_pairs) {
    // The unresolved pair keeps the plain name, so a transition called "ggg" exists with either
    // setting. Further pairs carry their spins, as in "ggg@-1:0", because the section is sorted by
    // these texts.
    names.push_back(l == 0 && r == 0 ? std::string(base_name) : fmt::format("{}@{}:{}", base_name, l, r));
    texts.push_back(fmt::format("transition:{}", names.back()));
  }
  const std::uint32_t qcd = b_.coupling_orders({{"QCD", 1}});
  const std::uint32_t inputs = b_.sequence(TemplateSequenceOf::CurrentStates, {left, right});
  // The names are gathered before this call because the binding lists the texts of the transitions
  // it serves. The binding is made once, outside the loop, and the transitions below share its ID.
  const std::uint32_t evaluator = binding(fmt::format("vertex:{}", base_name), 1, kernel, "", {left, right}, result,
                                          layout({left, right}), 0, texts);
  for (std::size_t v = 0; v < spin_pairs.size(); ++v) {
    const std::string& name = names[v];
    TemplateTransitionRecord t;
    t.template_string_id = b_.string(texts[v]);
    t.input_state_sequence_id = inputs;
    t.result_state_template_id = result;
    t.quantum_flow_template_id = flow(fmt::format("flow:{}", name), left, right, spin_pairs[v][0], spin_pairs[v][1],
                                      result, qcd, flavour_operation);
    t.evaluator_binding_id = evaluator;
    t.canonical_input_order_sequence_id = b_.sequence(TemplateSequenceOf::Values, {0, 1});
    t.momentum_convention_sequence_id = strings({"incoming", "incoming"});
    // The literal 0 is a draft parameter ID, so G has to be the first parameter added in a build.
    t.coupling_parameter_sequence_id = b_.sequence(TemplateSequenceOf::ParameterSet, {0});  // G
    t.coupling_order_set_id = qcd;
    t.color_contraction_template_id = contraction;
    t.binding_coupling_factor_id = b_.factor(model_exact(1));
    t.exact_factor_id = b_.factor(model_exact(1));
    t.output_factor_source = 1;
    t.equivalence_class_string_id = b_.string(fmt::format("vertex-class:{}", name));
    t.input_exchange_factor_id = kTemplateNone;
    t.output_projection_string_id = b_.string("identity");
    // Empty for ordinary vertices. For contact vertices these are draft step IDs, from which
    // finish() also derives the transition's list of step digests.
    t.contact_orbit_step_sequence_id = b_.sequence(TemplateSequenceOf::ContactOrbitStepSet, contact_orbit_steps);
    t.semantic_digest_id = semantic_id("transition", texts[v]);
    b_.transition(t);
  }
}

// Ends a current against another one. Depending on the options the evaluator is a prepared kernel
// with a result state, or a runtime reduction without one. The coefficients are applied per
// component, so there should be one for each component of the inputs.
void ColourOrderedModel::closure(std::string_view name, std::uint32_t left, std::uint32_t right,
                                 std::uint32_t contraction, const std::vector<std::int64_t>& coefficients,
                                 std::string_view chirality) {
  const std::string text = fmt::format("closure:{}", name);
  TemplateClosureRecord c;
  c.template_string_id = b_.string(text);
  c.input_state_sequence_id = b_.sequence(TemplateSequenceOf::CurrentStates, {left, right});
  c.result_state_template_id = kTemplateNone;
  std::vector<std::uint32_t> eligible;
  if (options_.prepared_closures) {
    // A prepared kernel into the scalar amplitude, witnessed by one quantum flow per pair of spins.
    c.result_state_template_id = amplitude_;
    // Kernel numbers run on from 17 in the order of the closure() calls, so the five closures of
    // build() take 17 to 21. Reordering those calls reassigns the kernels. The binding has no
    // output state and hence one numbered output, while the closure record names the amplitude.
    c.evaluator_binding_id = binding(fmt::format("closure:{}", name), 3, 17 + static_cast<std::uint32_t>(closures_),
                                     "", {left, right}, kTemplateNone, layout({left, right}), 1, {text});
    const std::uint32_t none = b_.coupling_orders({});
    // Without resolved spins this leaves the single pair (0, 0). With them, the left-handed quark
    // with {-1, 0} and its antiquark with {0, 1} give four flows. No flow is made for closures
    // reduced at run time, whose list of eligible flows stays empty.
    for (const std::int32_t l : options_.resolved_spins ? spins_of(left) : std::vector<std::int32_t>{0}) {
      for (const std::int32_t r : options_.resolved_spins ? spins_of(right) : std::vector<std::int32_t>{0}) {
        eligible.push_back(
            flow(fmt::format("flow:closure:{}@{}:{}", name, l, r), left, right, l, r, amplitude_, none, "constant-result"));
      }
    }
  } else {
    c.evaluator_binding_id = binding(fmt::format("closure-reduce:{}", name), 3, kTemplateNone,
                                     "trindle.closure-reduce.v1:", {left, right}, kTemplateNone, layout({left, right}),
                                     1, {text});
  }
  // Counted in both branches, although the number is used by prepared closures.
  ++closures_;
  c.canonical_input_order_sequence_id = b_.sequence(TemplateSequenceOf::Values, {0, 1});
  c.coupling_parameter_sequence_id = b_.sequence(TemplateSequenceOf::ParameterSet, {});
  c.coupling_order_set_id = b_.coupling_orders({});
  c.eligible_quantum_flow_sequence_id = b_.sequence(TemplateSequenceOf::QuantumFlowSet, eligible);
  c.color_contraction_template_id = contraction;
  c.binding_coupling_factor_id = b_.factor(model_exact(1));
  c.exact_factor_id = b_.factor(model_exact(1));
  c.output_factor_source = 0;
  c.equivalence_class_string_id = b_.string(fmt::format("closure-class:{}", name));
  c.input_exchange_factor_id = kTemplateNone;
  c.projection_string_id = b_.string("identity");
  std::vector<std::uint32_t> factors;
  // The coefficients are stored as an ordered sequence, not a set, because their position says
  // which component they belong to. {1, -1, -1, -1} must keep its 1 in front.
  for (const std::int64_t k : coefficients) factors.push_back(b_.factor(model_exact(k)));
  c.component_coefficient_sequence_id = b_.sequence(TemplateSequenceOf::Factors, factors);
  c.chirality_relation_string_id = b_.string(chirality);
  // Four coefficients mean a contraction of vector components, which carries the metric signature;
  // a pair of two-component spinors has none.
  c.metric_signature_string_id = coefficients.size() == 4 ? b_.string("+---") : kTemplateNone;
  c.semantic_digest_id = semantic_id("closure", text);
  b_.closure(c);
}

void ColourOrderedModel::propagator(std::string_view name, std::uint32_t state, std::uint32_t kernel) {
  const std::string text = fmt::format("propagator:{}", name);
  TemplatePropagatorRecord p;
  p.template_string_id = b_.string(text);
  p.state_template_id = state;
  p.applies_propagator = kernel == kTemplateNone ? 0 : 1;
  p.evaluator_binding_id = kTemplateNone;
  p.numerator_expression_digest_id = kTemplateNone;
  p.denominator_expression_digest_id = kTemplateNone;
  // Without a kernel the propagator record still exists for the state, but it is marked as not
  // applied and its binding, expressions and gauge stay absent. With a kernel the binding maps the
  // state to itself, so input and output layouts are equal.
  if (kernel != kTemplateNone) {
    p.evaluator_binding_id = binding(fmt::format("propagator:{}", name), 2, kernel, "", {state}, state,
                                     states_[state].components, 0, {text});
    p.numerator_expression_digest_id = text_digest_id(fmt::format("numerator:{}", name));
    p.denominator_expression_digest_id = text_digest_id("denominator:massless");
    p.gauge_string_id = b_.string(states_[state].statistics == 0 ? "feynman" : "none");
  } else {
    p.gauge_string_id = kTemplateNone;
  }
  p.mass_parameter_id = kTemplateNone;
  p.width_parameter_id = kTemplateNone;
  p.linearity_proof_template_id = kTemplateNone;
  p.semantic_digest_id = semantic_id("propagator", text);
  b_.propagator(p);
}

// Kind 0 makes the parameter mutable, any other kind fixed. The argument prepared is a separate
// numbering from the draft ID returned here: in build() G is draft 0 but prepared parameter 2.
std::uint32_t ColourOrderedModel::parameter(std::string_view text, std::string_view name, std::uint8_t kind,
                                            std::uint32_t prepared, std::int64_t default_value) {
  TemplateParameterRecord p;
  p.template_string_id = b_.string(text);
  p.name_string_id = b_.string(name);
  p.kind = kind;
  p.value_type = 0;
  p.is_mutable = kind == 0 ? 1 : 0;
  p.default_factor_id = b_.factor(model_exact(default_value));
  p.exact_expression_digest_id = text_digest_id(fmt::format("parameter-expression:{}", name));
  p.dependency_sequence_id = b_.sequence(TemplateSequenceOf::ParameterSet, {});
  p.prepared_parameter_id = prepared;
  p.semantic_digest_id = semantic_id("parameter", text);
  return b_.parameter(p);
}

// Builds a second, smaller model in which a four-leg vertex is split into two three-current
// vertices joined by an auxiliary tensor state. No sources are declared, so spins_of() can give
// just 0 and a vertex makes one transition in any case.
TemplateRecordSet ColourOrderedModel::build_contact_orbit() {
  parameter("parameter:G", "G", 1, 0, 1);
  const std::uint32_t gluon = state({"g", "g", kModelGluon, 2, 0, 8, 0, "lorentz-vector",
                                     {"vector:0", "vector:1", "vector:2", "vector:3"}, "adjoint-segment", ""});
  const std::uint32_t higgs =
      state({"h", "h", 25, 2, 0, 1, 0, "scalar", {"scalar"}, "singlet-forest", ""});
  const std::uint32_t partial = state({"aux-hggg", "A", 9000025, 2, 0, 8, 0, "antisymmetric-tensor",
                                       {"tensor:01", "tensor:02", "tensor:03", "tensor:12", "tensor:13", "tensor:23"},
                                       "adjoint-segment", "heft-contact-partial"});

  // Legs (g, g, h, g): the partial step joins legs 0 and 1 towards leg 3, the final step adds leg 2.
  const std::uint32_t one = b_.factor(model_exact(1));
  TemplateContactOrbitCertificateRecord certificate;
  certificate.template_string_id = b_.string("contact-orbit:hggg");
  certificate.algorithm_string_id = b_.string("compiler-certified-contact-orbit");
  certificate.algorithm_version = 2;
  certificate.vertex_string_id = b_.string("vertex:hggg");
  certificate.particle_string_sequence_id = strings({"g", "g", "h", "g"});
  certificate.evaluator_class_string_id = b_.string("scalar-heft-colored-contact-tree");
  // One class number per leg, in leg order: the three gluon legs share class 0 and the scalar leg
  // has class 1, matching the particle list g, g, h, g.
  certificate.physical_leg_equivalence_sequence_id = b_.sequence(TemplateSequenceOf::Values, {0, 0, 1, 0});
  certificate.reconstruction_factor_id = one;
  certificate.semantic_digest_id = semantic_id("contact-orbit-certificate", "contact-orbit:hggg");
  const std::uint32_t certificate_id = b_.contact_orbit_certificate(certificate);
  // What the two steps share is captured from above: the certificate, the factor 1 and result leg
  // 3. The certificate must therefore have been added first.
  const auto step = [&](std::string_view name, std::uint8_t stage, std::initializer_list<std::uint32_t> left,
                        std::initializer_list<std::uint32_t> right, std::initializer_list<std::int32_t> sources) {
    const std::string text = fmt::format("contact-orbit-step:{}", name);
    TemplateContactOrbitStepRecord r;
    r.template_string_id = b_.string(text);
    r.certificate_id = certificate_id;
    r.stage = stage;
    r.result_leg = 3;
    r.left_covered_leg_sequence_id = b_.sequence(TemplateSequenceOf::Values, left);
    r.right_covered_leg_sequence_id = b_.sequence(TemplateSequenceOf::Values, right);
    r.source_particle_leg_sequence_id = b_.i32_sequence(sources);
    r.reconstruction_factor_id = one;
    r.semantic_digest_id = semantic_id("contact-orbit-step", text);
    return b_.contact_orbit_step(r);
  };
  // The source legs line up with the inputs and result of the two vertices below, with -1 standing
  // at the auxiliary state. The partial step reads {0, 1, -1}: legs 0 and 1 go into the auxiliary.
  // The final step reads {-1, 2, 3}: the auxiliary and leg 2 give leg 3, and its left side covers
  // the legs {0, 1} of the partial one.
  const std::uint32_t partial_step = step("hggg-partial", 0, {0}, {1}, {0, 1, -1});
  const std::uint32_t final_step = step("hggg-final", 1, {0, 1}, {2}, {-1, 2, 3});

  const std::string adjoint = "adjoint-segment";
  const std::uint32_t adjoint_join = contraction(
      "8x8-8", {8, 8}, 8, {witness(adjoint, adjoint, 0, 0, 1, 0, adjoint, 1, {0, 1, 1, 0}, {0, 0, 1, 1})});
  // The singlet has no ports to pair, so the pairing list is empty and both ports of the result
  // come from parent 0.
  const std::uint32_t singlet_attach = contraction(
      "8x1-8", {8, 1}, 8, {witness(adjoint, "singlet-forest", 0, 2, 0xFF, 0, adjoint, 1, {}, {0, 0, 0, 1})});
  vertex("hggg-partial", gluon, gluon, partial, 20, "constant-result", adjoint_join, {partial_step});
  vertex("hggg-final", partial, higgs, gluon, 21, "constant-result", singlet_attach, {final_step});
  propagator("g", gluon, kTemplateNone);
  propagator("h", higgs, kTemplateNone);
  propagator("aux-hggg", partial, kTemplateNone);
  return b_.finish();
}

TemplateRecordSet ColourOrderedModel::build() {
  // Parameters: G (0, derived), aS (1), MU_R (2); aS and MU_R through model-parameter kernels.
  parameter("parameter:G", "G", 1, 2, 1);
  // The two kind-0 parameters are mutable and take prepared numbers 0 and 1, ahead of G with 2.
  // Their order here gives draft IDs 1 and 2.
  parameter("parameter:aS", "aS", 0, 0, 1);
  parameter("parameter:muR", "MU_R", 0, 1, 91);

  const std::vector<std::string> vector_components{"vector:0", "vector:1", "vector:2", "vector:3"};
  const std::vector<std::string> weyl_components{"weyl:0", "weyl:1"};
  // The states are added in the order of their texts, from state:aux-T to state:scalar-amplitude,
  // so draft and final state IDs happen to agree: tensor 0, gluon 1, then the four quark states as
  // 2 to 5. The code does not rely on this, since finish() translates the references.
  const std::uint32_t tensor = state({"aux-T", "T", kModelTensor, 2, 0, 8, 0, "antisymmetric-tensor",
                                      {"tensor:01", "tensor:02", "tensor:03", "tensor:12", "tensor:13", "tensor:23"},
                                      "adjoint-segment", "four-gluon-contact"});
  const std::uint32_t gluon =
      state({"g", "g", kModelGluon, 2, 0, 8, 0, "lorentz-vector", vector_components, "adjoint-segment", ""});
  const std::uint32_t quark_left = state({"left-u", "u", kModelQuark, 0, 1, 3, -1, "weyl-left", weyl_components,
                                          "fundamental-open-string", ""});
  // An antiquark state's chirality: that of the quark field it belongs to, or with
  // `conjugate_antiquark_chirality` that of the conjugate field (the antiquark's helicity).
  const std::int32_t left_antiquark_chirality = options_.conjugate_antiquark_chirality ? 1 : -1;
  const std::uint32_t antiquark_left =
      state({"left-ubar", "u~", -kModelQuark, 1, 1, -3, left_antiquark_chirality, "weyl-left", weyl_components,
             "antifundamental-open-string", ""});
  const std::uint32_t quark_right = state({"right-u", "u", kModelQuark, 0, 1, 3, 1, "weyl-right", weyl_components,
                                           "fundamental-open-string", ""});
  const std::uint32_t antiquark_right =
      state({"right-ubar", "u~", -kModelQuark, 1, 1, -3, -left_antiquark_chirality, "weyl-right", weyl_components,
             "antifundamental-open-string", ""});
  // The amplitude has to exist before the closures are added, since closure() reads amplitude_. In
  // the other mode it stays kTemplateNone and no such state or propagator is made.
  if (options_.prepared_closures) {
    amplitude_ = state({"scalar-amplitude", "amplitude", 0, 2, 0, 1, 0, "scalar", {"amplitude"}, "singlet-forest", ""});
  }

  // These bindings belong to parameters and not to currents, so they have no input states, and
  // their one output is labelled value:0. Kernel 16 lies just below the range that prepared
  // closures use from 17 on.
  binding("model-parameter:aS", 4, 0, "", {}, kTemplateNone, {"parameter:aS"}, 1, {"parameter:aS"});
  binding("model-parameter:muR", 4, 16, "", {}, kTemplateNone, {"parameter:muR"}, 1, {"parameter:muR"});

  // Sources: the tensor's (family "auxiliary"), then per particle helicity -1 ("m") and +1 ("p");
  // a quark of helicity -1 is left-handed, an antiquark of helicity -1 right-handed.
  source("aux-T", tensor, "auxiliary", 0);
  source("g-m", gluon, "vector", -1);
  source("g-p", gluon, "vector", 1);
  source("u-m", quark_left, "fermion", -1);
  source("u-p", quark_right, "fermion", 1);
  source("ubar-m", antiquark_right, "fermion", -1);
  source("ubar-p", antiquark_left, "fermion", 1);

  // Colour: adjoint segments have ports 0 (start) and 1 (end), open strings one port. Pairings are
  // (parent, port, parent, port) groups, bindings (parent, port) pairs.
  const std::string adjoint = "adjoint-segment";
  const std::string fundamental = "fundamental-open-string";
  const std::string antifundamental = "antifundamental-open-string";
  // Two witnesses for the two orderings. In the first, the end of parent 0 meets the start of
  // parent 1, and the result runs from the start of 0 to the end of 1. The second swaps the
  // parents and has factor -1, so together they give the ordered product minus its reverse.
  const std::uint32_t adjoint_join = contraction(
      "8x8-8", {8, 8}, 8,
      {witness(adjoint, adjoint, 0, 0, 1, 0, adjoint, 1, {0, 1, 1, 0}, {0, 0, 1, 1}),
       witness(adjoint, adjoint, 1, 0, 1, 0, adjoint, -1, {1, 1, 0, 0}, {1, 0, 0, 1})});
  // The quark's single port is joined to the start of the gluon's segment, and the gluon's end
  // becomes the open port of the result. The antiquark case below mirrors this: its port meets the
  // gluon's end, and the gluon's start stays open.
  const std::uint32_t quark_absorb = contraction(
      "3x8-3", {3, 8}, 3, {witness(fundamental, adjoint, 0, 0, 0, 0, fundamental, 1, {0, 0, 1, 0}, {1, 1})});
  const std::uint32_t antiquark_absorb = contraction(
      "8x-3--3", {8, -3}, -3,
      {witness(adjoint, antifundamental, 0, 0, 0, 0, antifundamental, 1, {0, 1, 1, 0}, {0, 0})});
  // Nothing is joined here, so there are no pairings. The two open ports become the ends of the
  // new segment: it starts at the antiquark, parent 1, and ends at the quark, parent 0.
  const std::uint32_t pair_join = contraction(
      "3x-3-8", {3, -3}, 8, {witness(fundamental, antifundamental, 0, 0, 1, 0, adjoint, 1, {}, {1, 0, 0, 0})});
  // Closing two segments takes two pairings, the end of 0 with the start of 1 and the end of 1
  // with the start of 0. No port is left, so the bindings are empty, as is the result shape, which
  // witness() turns into kTemplateNone.
  const std::uint32_t adjoint_close = contraction(
      "8x8-close", {8, 8}, std::nullopt,
      {witness(adjoint, adjoint, 0, 5, 2, 2, "", 1, {0, 1, 1, 0, 1, 1, 0, 0}, {})});
  const std::uint32_t pair_close = contraction(
      "3x-3-close", {3, -3}, std::nullopt,
      {witness(fundamental, antifundamental, 0, 5, 0, 2, "", 1, {0, 0, 1, 0}, {})});
  // A contraction for the reverse input order, since the representations {-3, 3} and the shapes of
  // the witness must match the order of a closure's inputs.
  const std::uint32_t antipair_close = contraction(
      "-3x3-close", {-3, 3}, std::nullopt,
      {witness(antifundamental, fundamental, 0, 5, 0, 2, "", 1, {0, 0, 1, 0}, {})});

  // Vertices, with the gluon kernel pack's kernels for the pure-gluon ones.
  vertex("ggg", gluon, gluon, gluon, 1, "constant-result", adjoint_join);
  // The auxiliary tensor is produced from two gluons here and turned back into a gluon by the next
  // vertex, which together stand for the four-gluon contact term.
  vertex("gg-T", gluon, gluon, tensor, 2, "constant-result", adjoint_join);
  vertex("Tg-g", tensor, gluon, gluon, 3, "constant-result", adjoint_join);
  // Quarks stand to the left of the gluon and antiquarks to the right. The input order has to
  // match the representations of the contraction, {3, 8} for quark_absorb and {8, -3} for
  // antiquark_absorb. With resolved spins the nine vertices of this model expand to 53
  // transitions.
  vertex("left-ug", quark_left, gluon, quark_left, 6, "append-left-result", quark_absorb);
  vertex("left-gubar", gluon, antiquark_left, antiquark_left, 7, "append-right-result", antiquark_absorb);
  vertex("right-ug", quark_right, gluon, quark_right, 8, "append-left-result", quark_absorb);
  vertex("right-gubar", gluon, antiquark_right, antiquark_right, 9, "append-right-result", antiquark_absorb);
  vertex("left-uubar", quark_left, antiquark_left, gluon, 10, "constant-result", pair_join);
  vertex("right-uubar", quark_right, antiquark_right, gluon, 11, "constant-result", pair_join);

  // The tensor's propagator has no kernel, so it is recorded as not applied. Kernel numbers are
  // fixed per state and are distinct from those of the vertices above.
  propagator("aux-T", tensor, kTemplateNone);
  propagator("g", gluon, 4);
  propagator("left-u", quark_left, 12);
  propagator("left-ubar", antiquark_left, 13);
  propagator("right-u", quark_right, 14);
  propagator("right-ubar", antiquark_right, 15);
  if (options_.prepared_closures) propagator("scalar-amplitude", amplitude_, kTemplateNone);

  closure("g-g", gluon, gluon, adjoint_close, {1, -1, -1, -1}, "any");
  // The label has to agree with the chiralities of the states. By default the left quark and its
  // antiquark both have -1, which is "equal"; with the option set the antiquark has +1, which is
  // "opposite".
  const std::string_view quark_pair = options_.conjugate_antiquark_chirality ? "opposite" : "equal";
  closure("left-u-ubar", quark_left, antiquark_left, pair_close, {1, 1}, quark_pair);
  // Quark pairs are closed in both input orders, with the contraction that fits the order; the
  // gluon closure has equal inputs and needs one.
  closure("left-ubar-u", antiquark_left, quark_left, antipair_close, {1, 1}, quark_pair);
  closure("right-u-ubar", quark_right, antiquark_right, pair_close, {1, 1}, quark_pair);
  closure("right-ubar-u", antiquark_right, quark_right, antipair_close, {1, 1}, quark_pair);


  // The gluon's runtime helicity: its two sources, each embedding the whole vector.
  std::vector<TemplateRuntimeHelicityVariantDraft> variants;
  for (const std::uint32_t source_id : {1U, 2U}) {
    TemplateRuntimeHelicityVariantDraft v;
    v.variant.source_template_id = source_id;  // draft source IDs: aux-T, g-m, g-p, ...
    v.variant.source_state_template_id = gluon;
    v.variant.proof_digest_id = text_digest_id(fmt::format("runtime-helicity-variant:{}", source_id));
    for (std::uint32_t c = 0; c < 4; ++c) {
      // Component c of the source goes to component c of the full state with factor 1, an identity
      // on four components. The leading 0 is a placeholder for the variant ID that finish()
      // assigns.
      v.embeddings.push_back({0, c, c, b_.factor(model_exact(1))});
      v.projections.push_back({0, c, c});
    }
    variants.push_back(std::move(v));
  }
  TemplateRuntimeHelicityContractRecord contract;
  contract.template_string_id = b_.string("runtime-helicity:g");
  contract.full_state_template_id = gluon;
  contract.proof_algorithm_string_id = b_.string("canonical-runtime-helicity-embedding-v1");
  contract.proof_digest_id = text_digest_id("runtime-helicity:g");
  // Made by text_digest_id() and not by the semantic function, so this digest, like those of the
  // evaluator bindings, is the same in both builds of colour_ordered_model_template().
  contract.semantic_digest_id = text_digest_id("runtime-helicity-semantic:g");
  b_.runtime_helicity_contract(contract, std::move(variants));

  // The vector propagator's linearity.
  TemplateSymmetryProofRecord proof;
  proof.template_string_id = b_.string("proof:propagator-g-linear");
  proof.proof_algorithm_string_id = b_.string("prepared-kernel-homogeneous-complex-linear-current-v1");
  // The proof names its subject by text and not by record ID, so the text has to match the one
  // propagator() makes for "g".
  proof.subject_template_sequence_id = strings({"propagator:g"});
  proof.input_permutation_sequence_id = b_.sequence(TemplateSequenceOf::Values, {});
  proof.exact_phase_factor_id = b_.factor(model_exact(1));
  proof.expression_digest_sequence_id = expressions("propagator:g", 1);
  proof.witness_digest_id = text_digest_id("proof-witness:propagator-g-linear");
  proof.semantic_digest_id = semantic_id("symmetry-proof", "proof:propagator-g-linear");
  b_.symmetry_proof(proof);
  return b_.finish();
}

}  // namespace

// IDs learned in the first build hold for the second because record sections are sorted by their
// texts, which do not depend on the digests. Other digests can reorder the digest catalog and the
// sequences built from it, but not the records. Both builds must therefore get the same options.
TemplateRecordSet colour_ordered_model_template(ModelOptions options) {
  // First with digests named after the records, to learn every record's ID; then with the digest
  // the builder inputs reference, sha256("<seed>:<kind>:<id>").
  const TemplateRecordSet named = ColourOrderedModel(
                                      [](std::string_view kind, std::string_view name) {
                                        return sha256(fmt::format("{}:{}:{}", kColourOrderedModelSeed, kind, name));
                                      },
                                      options)
                                      .build();
  std::map<std::string, std::uint32_t, std::less<>> ids;
  const RecurrenceTemplateView view = named.view();
  for (const auto& records : view.semantic_records) {
    for (const TemplateSemanticRecordView& r : records) {
      // Record texts carry a prefix such as "state:" or "source:", which keeps the sections apart
      // in one map. If a text did occur twice, emplace would keep the first ID.
      ids.emplace(std::string(view.strings[r.template_string_id]), r.template_id);
    }
  }
  return ColourOrderedModel(
             [&](std::string_view kind, std::string_view name) {
               std::string text(name);
               // contraction() passes its bare name, so the prefix is put back to match the
               // template string in the map. For the other kinds the name already is the template
               // string, as with "state:g", whose ID 1 leads to the hash of
               // "<seed>:current-state:1". A text missing from the map makes at() throw.
               if (kind == "color-contraction") text = fmt::format("color:{}", name);
               return sha256(fmt::format("{}:{}:{}", kColourOrderedModelSeed, kind, ids.at(text)));
             },
             options)
      .build();
}

// Needs a single build, since the digests here are hashed from the record names and no IDs have to
// be known beforehand.
TemplateRecordSet contact_orbit_template() {
  return ColourOrderedModel([](std::string_view kind, std::string_view name) {
           return sha256(fmt::format("{}:{}:{}", kColourOrderedModelSeed, kind, name));
         }).build_contact_orbit();
}

namespace {

// Adds the list at the end and returns its position as the new ID. With three ranges over ten
// values, a list of two gets ID 3, start 10 and count 2. Existing IDs stay valid, but nothing is
// interned or sorted: a list that is already present gets a second entry, and the catalog may no
// longer be in the order that finish() gave it.
template <typename Value>
std::uint32_t append_sequence(std::vector<TemplateIdentifiedRange>& ranges, std::vector<Value>& table,
                              const std::vector<Value>& values) {
  ranges.push_back({static_cast<std::uint32_t>(ranges.size()), table.size(), values.size()});
  table.insert(table.end(), values.begin(), values.end());
  return ranges.back().id;
}

}  // namespace

std::uint32_t append_u32_sequence(RecurrenceTemplateInput& input, const std::vector<std::uint32_t>& values) {
  return append_sequence(input.u32_sequence_ranges, input.u32_sequence_values, values);
}

std::uint32_t append_i32_sequence(RecurrenceTemplateInput& input, const std::vector<std::int32_t>& values) {
  return append_sequence(input.i32_sequence_ranges, input.i32_sequence_values, values);
}

// Takes the set by value and moves its input part into the result. Members that belong to the
// record set alone are dropped with the parameter, so take a view from the set beforehand if it is
// still needed, and keep that set alive in a separate object.
RecurrenceTemplateInput template_input_of(TemplateRecordSet set) {
  return static_cast<RecurrenceTemplateInput&&>(std::move(set));
}

}  // namespace trindle::test
