/*
 * Checks that the template builder produces canonical record sets and that the model template
 * built with it is consistent. The helpers define canonical form: IDs equal positions, ranges pack
 * their value tables without gaps, and entries ascend strictly. The model tests apply those
 * helpers to the catalogs and sections, follow the references between records, and match the
 * digests against a quark-gluon process. The last test builds a tiny set in reverse order to show
 * how finishing rewrites draft IDs.
 */
#include "support/template_builder.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/builder/catalog_authentication.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle::test {
namespace {

// Ranges packed over their value table, IDs equal to positions.
void expect_packed_ranges(std::span<const TemplateIdentifiedRange> ranges, std::size_t values, const char* label) {
  // Holds the start that the next range must have. Counts 2, 0 and 3 require starts 0, 2 and 2 and
  // leave 5, so an empty range shares its start with its successor.
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].id, i) << label;
    EXPECT_EQ(ranges[i].start, next) << label << " " << i;
    next += ranges[i].count;
  }
  // Catches values left over at the end of the table that no range covers.
  EXPECT_EQ(next, values) << label;
}

// Copies each range into its own vector so that whole lists compare lexicographically, for example
// {1} before {1, 2} before {2}. Ranges must lie inside the values, because start and count are
// used unchecked. Value is deduced from the second argument, which must therefore already be a
// span.
template <typename Value>
std::vector<std::vector<Value>> unpacked(std::span<const TemplateIdentifiedRange> ranges,
                                         std::span<const Value> values) {
  std::vector<std::vector<Value>> lists;
  for (const TemplateIdentifiedRange& r : ranges) {
    lists.emplace_back(values.begin() + r.start, values.begin() + r.start + r.count);
  }
  return lists;
}

template <typename Lists>
void expect_strictly_ascending(const Lists& lists, const char* label) {
  // Strict comparison of neighbours rules out duplicates as well as disorder. Starting at 1 lets
  // empty and single-entry lists pass.
  for (std::size_t i = 1; i < lists.size(); ++i) EXPECT_LT(lists[i - 1], lists[i]) << label << " " << i;
}

// Records carry their position as ID and ascend by identity string (so by text).
template <typename Records, typename Key>
void expect_canonical_section(const Records& records, Key key, const char* label) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].id, i) << label;
    // The first record has no predecessor. For the others the comparison is strict, so two records
    // sharing an identity string fail.
    if (i > 0) {
      EXPECT_LT(key(records[i - 1]), key(records[i])) << label << " " << i;
    }
  }
}

TEST(TemplateBuilder, ModelCatalogsAndSectionsAreCanonical) {
  const TemplateRecordSet model = colour_ordered_model_template();
  const RecurrenceTemplateView v = model.view();

  // A sorted check alone accepts equal neighbours, so the search for adjacent equal strings is
  // what proves that each string is stored once.
  EXPECT_TRUE(std::is_sorted(v.strings.begin(), v.strings.end()));
  EXPECT_EQ(std::adjacent_find(v.strings.begin(), v.strings.end()), v.strings.end());
  expect_strictly_ascending(model.digests, "digests");
  // Factors are ordered by their four integers in this sequence, not by numeric value: 1/2 comes
  // before 1/3 because the numerators tie and 2 is less than 3.
  std::vector<std::array<ExactInteger, 4>> factors;
  for (const ExactComplexRational& f : v.exact_factors) {
    factors.push_back({f.real.numerator, f.real.denominator, f.imag.numerator, f.imag.denominator});
  }
  expect_strictly_ascending(factors, "exact factors");

  expect_packed_ranges(v.u32_sequence_ranges, v.u32_sequence_values.size(), "u32 sequences");
  expect_packed_ranges(v.i32_sequence_ranges, v.i32_sequence_values.size(), "i32 sequences");
  expect_packed_ranges(v.flavour_flow_ranges, v.flavour_flow_values.size(), "flavour flows");
  expect_packed_ranges(v.coupling_order_ranges, v.coupling_order_terms.size(), "coupling orders");
  expect_packed_ranges(v.quantum_number_flow_ranges, v.quantum_number_flow_terms.size(), "quantum-number flows");
  expect_strictly_ascending(unpacked(v.u32_sequence_ranges, v.u32_sequence_values), "u32 sequences");
  expect_strictly_ascending(unpacked(v.i32_sequence_ranges, v.i32_sequence_values), "i32 sequences");
  expect_strictly_ascending(unpacked(v.flavour_flow_ranges, v.flavour_flow_values), "flavour flows");
  // Terms name their set themselves, so they are grouped by that ID instead of being cut out by
  // range. Sizing the outer list from the ranges keeps sets without terms as empty lists, and at()
  // throws if a term names a set that does not exist.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> couplings(v.coupling_order_ranges.size());
  for (const TemplateCouplingOrderTermRecord& t : v.coupling_order_terms) {
    couplings.at(t.set_id).emplace_back(t.name_string_id, t.power);
  }
  expect_strictly_ascending(couplings, "coupling-order sets");

  // Compares the text behind the ID, so the order is tested directly and does not lean on the
  // string table being sorted.
  const auto by_template = [&](const auto& r) { return v.strings[r.template_string_id]; };
  expect_canonical_section(v.parameter_records, by_template, "parameters");
  expect_canonical_section(v.current_state_records, by_template, "current states");
  expect_canonical_section(v.source_records, by_template, "sources");
  expect_canonical_section(v.quantum_flow_records, by_template, "quantum flows");
  expect_canonical_section(v.transition_records, by_template, "transitions");
  expect_canonical_section(v.propagator_records, by_template, "propagators");
  expect_canonical_section(v.closure_records, by_template, "closures");
  expect_canonical_section(v.color_contraction_records, by_template, "colour contractions");
  expect_canonical_section(v.symmetry_proof_records, by_template, "symmetry proofs");
  expect_canonical_section(v.runtime_helicity_contract_records, by_template, "runtime-helicity contracts");
  // Bindings are identified by their resolver key, so that string takes the place of the template
  // string here.
  expect_canonical_section(v.evaluator_binding_records,
                           [&](const auto& r) { return v.strings[r.resolver_key_string_id]; }, "evaluator bindings");

  // Every semantic digest belongs to one record.
  std::vector<std::uint32_t> semantic;
  // These lists do not include the helicity contracts and evaluator bindings, which are added by
  // the two loops that follow. Comparing IDs is enough, because the digest table was shown above
  // to hold no duplicates.
  for (const auto& records : v.semantic_records) {
    for (const TemplateSemanticRecordView& r : records) semantic.push_back(r.semantic_digest_id);
  }
  for (const auto& r : v.runtime_helicity_contract_records) semantic.push_back(r.semantic_digest_id);
  for (const auto& r : v.evaluator_binding_records) semantic.push_back(r.semantic_digest_id);
  // Sorting brings repeated IDs next to each other, which is the only place the adjacent search
  // looks.
  std::sort(semantic.begin(), semantic.end());
  EXPECT_EQ(std::adjacent_find(semantic.begin(), semantic.end()), semantic.end());

  // The header repeats digests and counts that can also be read from the view, so the two must
  // agree.
  const TemplateCatalogHeaderRecord& h = model.header();
  EXPECT_EQ(v.strings[h.abi_string_id], "velmorra-recurrence-template-v1");
  EXPECT_EQ(v.digests[h.compiled_model_digest_id], v.compiled_model_digest);
  EXPECT_EQ(v.digests[h.catalog_digest_id], v.catalog_digest);
  EXPECT_EQ(h.transition_count, v.transition_records.size());
  EXPECT_EQ(h.evaluator_binding_count, v.evaluator_binding_records.size());
}

// Follows the IDs stored in the model's records and checks that they land on existing rows and
// that records describing the same thing agree.
TEST(TemplateBuilder, ModelReferencesStayInRange) {
  const TemplateRecordSet model = colour_ordered_model_template();
  const RecurrenceTemplateView v = model.view();
  const auto sequence = [&](std::uint32_t id) { return template_sequence_get(v, id, "model"); };
  const auto in = [](std::uint32_t id, std::size_t size) { return id < size; };
  const std::size_t states = v.current_state_records.size();
  for (const TemplateTransitionRecord& t : v.transition_records) {
    for (const std::uint32_t s : sequence(t.input_state_sequence_id)) EXPECT_TRUE(in(s, states));
    EXPECT_TRUE(in(t.result_state_template_id, states));
    // A transition and its quantum flow both store the input sequence and the result state.
    // Comparing sequence IDs is enough, since equal sequences are stored once.
    const TemplateQuantumFlowRecord& flow = v.quantum_flow_records[t.quantum_flow_template_id];
    EXPECT_EQ(flow.input_state_sequence_id, t.input_state_sequence_id);
    EXPECT_EQ(flow.result_state_template_id, t.result_state_template_id);
    const TemplateEvaluatorBindingRecord& binding = v.evaluator_binding_records[t.evaluator_binding_id];
    EXPECT_EQ(binding.output_state_template_id, t.result_state_template_id);
    EXPECT_EQ(binding.callable_kind, 0);
    // The binary search needs ascending string IDs, an order that sequences built as string sets
    // have after finishing.
    const auto templates = sequence(binding.semantic_template_sequence_id);
    EXPECT_TRUE(std::binary_search(templates.begin(), templates.end(), t.template_string_id));
    const TemplateColorContractionRecord& colour = v.color_contraction_records[t.color_contraction_template_id];
    EXPECT_GE(colour.witness_count, 1U);
    // The witness range is half open, so start plus count may equal the table size but not exceed
    // it.
    EXPECT_LE(colour.witness_start + colour.witness_count, v.lc_color_transition_witness_records.size());
    for (std::uint32_t p : sequence(t.coupling_parameter_sequence_id)) EXPECT_TRUE(in(p, v.parameter_records.size()));
  }
  for (const TemplateSourceRecord& s : v.source_records) {
    EXPECT_EQ(v.evaluator_binding_records[s.evaluator_binding_id].output_state_template_id, s.state_template_id);
    EXPECT_EQ(s.lc_color_seed_shape_string_id, v.current_state_records[s.state_template_id].lc_color_shape_string_id);
    EXPECT_TRUE(in(s.flavour_flow_id, v.flavour_flow_ranges.size()));
  }
  ASSERT_EQ(v.propagator_records.size(), states);  // one per state, in state order
  for (std::uint32_t s = 0; s < states; ++s) {
    const TemplatePropagatorRecord& p = v.propagator_records[s];
    EXPECT_EQ(p.state_template_id, s);
    // Comparing the two conditions tests both directions: a state that applies a propagator must
    // have a binding, and one that does not must have none.
    EXPECT_EQ(p.applies_propagator == 1, p.evaluator_binding_id != kTemplateNone);
  }
  for (const TemplateClosureRecord& c : v.closure_records) {
    EXPECT_EQ(v.evaluator_binding_records[c.evaluator_binding_id].callable_kind, 1);
    // The coefficients are given per component, so their number follows the dimension of the first
    // input state.
    EXPECT_EQ(sequence(c.component_coefficient_sequence_id).size(),
              v.current_state_records[sequence(c.input_state_sequence_id)[0]].dimension);
  }
  // Contract and variants: packed, each variant's source producing its state.
  for (const TemplateRuntimeHelicityVariantRecord& variant : v.runtime_helicity_variant_records) {
    EXPECT_EQ(v.source_records[variant.source_template_id].state_template_id, variant.source_state_template_id);
  }
  // Runs along the witness table as contractions claim their rows. With counts 1 and 2 the starts
  // are 0 and 1, and the second contraction owns rows 1 and 2 with ordinals 0 and 1.
  std::size_t witnesses = 0;
  for (const TemplateColorContractionRecord& c : v.color_contraction_records) {
    EXPECT_EQ(c.witness_start, witnesses);
    for (std::uint64_t k = 0; k < c.witness_count; ++k) {
      EXPECT_EQ(v.lc_color_transition_witness_records[c.witness_start + k].color_contraction_id, c.id);
      EXPECT_EQ(v.lc_color_transition_witness_records[c.witness_start + k].ordinal, k);
    }
    witnesses += c.witness_count;
  }
  // Equality here means that no witness lies beyond the last contraction's rows.
  EXPECT_EQ(witnesses, v.lc_color_transition_witness_records.size());
}

// The quark-gluon builder inputs reference this model: every referenced record exists with the
// digest they name, with the same prepared kernels, and the fermionic markers agree.
TEST(TemplateBuilder, ModelAuthenticatesTheQuarkGluonInputs) {
  const TemplateRecordSet model = colour_ordered_model_template();
  const RecurrenceTemplateView v = model.view();
  RecurrenceProcess process =
      parse_recurrence_builder_input(quark_gluon_builder_input(2, RecurrenceStrategy::AllFlowUnion));
  const TemplateSemanticIndex index = collect_template_semantic_templates(v);
  for (const SemanticTemplateReference& reference : process.semantic_template_references) {
    // The index is keyed by record kind and template ID. The process has its own kind type, so the
    // kind is converted by way of its text.
    const auto entry = index.find(
        {parse_template_record_kind(semantic_template_kind_text(reference.kind)), reference.template_id});
    // Fatal, because the entry is dereferenced on the next line.
    ASSERT_NE(entry, index.end());
    EXPECT_EQ(entry->second.semantic_digest, reference.semantic_digest.bytes());
  }
  // Moves the process away, so it must come after the loop that reads its references.
  EXPECT_EQ(outcome_of([&] { authenticate_recurrence_process_catalogs(std::move(process), v); }), ok());
}

// Catalog and record IDs given in draft order come out remapped to the canonical order.
TEST(TemplateBuilder, FinishRemapsDraftIdsToCanonicalOrder) {
  TemplateBuilder b(sha256("model"), sha256("pack"), sha256("catalog"));
  // One record object serves for both states. Fields not assigned again, such as the dimension and
  // the absent references, carry over to the second.
  TemplateCurrentStateRecord state;
  state.dimension = 1;
  state.auxiliary_kind_string_id = state.mass_parameter_id = state.width_parameter_id = kTemplateNone;
  state.template_string_id = b.string("state:z");
  state.semantic_digest_id = b.digest(sha256("z"));
  state.tensor_ordering_sequence_id = b.sequence(TemplateSequenceOf::Strings, {b.string("z0")});
  // Registering z before a makes the draft order the reverse of the order by text, so the IDs must
  // change on finishing.
  const std::uint32_t z = b.current_state(state);
  state.template_string_id = b.string("state:a");
  state.semantic_digest_id = b.digest(sha256("a"));
  state.tensor_ordering_sequence_id = b.sequence(TemplateSequenceOf::Strings, {b.string("a0")});
  const std::uint32_t a = b.current_state(state);
  TemplateEvaluatorBindingRecord binding;
  binding.resolver_key_string_id = b.string("binding");
  // The tag tells the builder what the entries refer to. Entries of this kind are remapped as
  // state IDs and keep their order, because the position of an input matters.
  binding.input_state_sequence_id = b.sequence(TemplateSequenceOf::CurrentStates, {z, a});
  binding.output_state_template_id = z;
  // A string set is remapped like other strings but then sorted, so listing z first here must
  // still come out with a first.
  binding.semantic_template_sequence_id =
      b.sequence(TemplateSequenceOf::StringSet, {b.string("state:z"), b.string("state:a")});
  binding.runtime_template_string_id = kTemplateNone;
  b.evaluator_binding(binding);

  const TemplateRecordSet set = b.finish();
  const RecurrenceTemplateView v = set.view();
  ASSERT_EQ(v.current_state_records.size(), 2U);
  EXPECT_EQ(v.strings[v.current_state_records[0].template_string_id], "state:a");
  EXPECT_EQ(v.digests[v.current_state_records[0].semantic_digest_id], sha256("a"));
  EXPECT_EQ(v.strings[template_sequence_get(v, v.current_state_records[0].tensor_ordering_sequence_id, "t")[0]], "a0");
  const TemplateEvaluatorBindingRecord& b0 = v.evaluator_binding_records[0];
  // State z now has ID 1, since "state:a" sorts ahead of it, and the binding's output must follow.
  EXPECT_EQ(b0.output_state_template_id, 1U);
  const auto inputs = template_sequence_get(v, b0.input_state_sequence_id, "t");
  // The inputs given as z, a become {1, 0}. A result of {0, 1} would mean that the sequence had
  // been sorted or left with its draft IDs.
  EXPECT_EQ(std::vector<std::uint32_t>(inputs.begin(), inputs.end()), (std::vector<std::uint32_t>{1, 0}));
  const auto templates = template_sequence_get(v, b0.semantic_template_sequence_id, "t");
  // The size is asserted first because both entries are indexed below.
  ASSERT_EQ(templates.size(), 2U);
  EXPECT_EQ(v.strings[templates[0]], "state:a");
  EXPECT_EQ(v.strings[templates[1]], "state:z");
}

}  // namespace
}  // namespace trindle::test
