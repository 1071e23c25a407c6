// A semantic template catalog converted into the template input, and loaded: the builder's
// templates written as catalogs convert back to the builder's own tables; the conversion's own
// refusals and layout; the loader's checks in order, reachable only through verification.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_value.hpp"
#include "json/record.hpp"
#include "recurrence/template/template_gate.hpp"
#include "recurrence/template_json/catalog_conversion.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_loading.hpp"
#include "recurrence/template_json/semantic_catalog.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"
#include "support/semantic_catalog_seal.hpp"
#include "support/template_builder.hpp"
#include "support/template_catalog_writer.hpp"

namespace trindle {
namespace catalog_conversion_test {
namespace {

// Writes templates made by the test builder as catalog text, reads them back and converts them to
// the builder's table form, so the builder's own tables serve as the expected result. The
// conversion tests parse and convert without verifying digests, which lets them edit the typed
// catalog freely. The loading test runs the full chain of parse, verify and load, so its edited
// texts need matching digests before they can reach the loader's checks. Refusals are compared as
// whole outcomes, message included, which also shows which check spoke first.
RecurrenceTemplateInput conversion_model_input() {
  return test::template_input_of(test::colour_ordered_model_template({.prepared_closures = true, .resolved_spins = true}));
}

// Parses and then reads into the typed form, with no digest verification between. Tests can
// therefore use kept digests, or change rows afterwards, without being stopped by a stale digest.
SemanticCatalogJson conversion_document(const std::string& text) {
  return SemanticCatalogJson::deserialize(parse_semantic_catalog_text(text));
}

test::Outcome conversion_invalid(std::string message) { return test::invalid_argument(std::move(message)); }

// The builder's templates written as catalogs (their own digests kept) convert back to the very
// tables the builder wrote, and validate to the same summaries.
TEST(CatalogConversion, BuilderTemplatesConvertBackToTheirTables) {
  // The three inputs cover the colour-ordered model with prepared closures and resolved spins, the
  // same model with its defaults, and a template with contact orbits.
  std::vector<RecurrenceTemplateInput> inputs;
  inputs.push_back(conversion_model_input());
  inputs.push_back(test::template_input_of(test::colour_ordered_model_template()));
  inputs.push_back(test::template_input_of(test::contact_orbit_template()));
  for (const RecurrenceTemplateInput& input : inputs) {
    // The inputs carry no names, so a failure is labelled with the number of current states.
    SCOPED_TRACE(input.current_states.size());
    // Keeping the digests is what makes full equality possible below: digests computed afresh over
    // the document's rows would differ from the builder's, as the loading test has to allow for.
    const std::string text = test::semantic_catalog_text_of(input, test::CatalogDigests::Kept);
    const RecurrenceTemplateInput converted = convert_catalog_to_template_input(conversion_document(text));
    EXPECT_EQ(converted, input);
    // Both sides also go through the template gate, so a refusal by the gate fails the test even
    // when the tables agree.
    EXPECT_EQ(RecurrenceTemplate::from_input(converted), RecurrenceTemplate::from_input(input));
  }
}

TEST(CatalogConversion, TablesAsTheConversionLaysThemOut) {
  const RecurrenceTemplateInput converted = convert_catalog_to_template_input(
      conversion_document(test::semantic_catalog_text_of(conversion_model_input(), test::CatalogDigests::Kept)));
  // Contiguous strings; every term inside its set's or flow's range.
  std::uint64_t next = 0;
  // The running sum is the only start accepted for each range, so gaps and overlaps both fail.
  // Counts of 3 and 5 need starts 0 and 3 and leave the sum at 8.
  for (const TemplateStringRange& range : converted.string_ranges) {
    EXPECT_EQ(range.start, next);
    next += range.count;
  }
  // Closes the walk: bytes after the last range, claimed by no string, would make the two differ.
  EXPECT_EQ(next, converted.string_bytes.size());
  // This index is never reset between sets, so terms must lie grouped in the order of the ranges.
  // With counts 2, 0 and 1, terms 0 and 1 carry the first set's ID and term 2 the third's.
  std::uint64_t term = 0;
  for (const TemplateIdentifiedRange& set : converted.coupling_order_ranges) {
    // The checked access turns a count larger than the term table into an exception, and so a test
    // failure, instead of a read past the end.
    for (std::uint64_t k = 0; k < set.count; ++k, ++term) EXPECT_EQ(converted.coupling_order_terms.at(term).set_id, set.id);
  }
  EXPECT_EQ(term, converted.coupling_order_terms.size());
  // Witness ordinals restart in every contraction while the starts keep counting; a contraction
  // without an output representation stores 0 and 0.
  std::uint64_t witnesses = 0;
  // For two contractions with 2 and 3 witnesses, the starts are 0 and 2, the stored ordinals run
  // 0, 1, 0, 1, 2, and the total is 5.
  for (const TemplateColorContractionRecord& contraction : converted.color_contractions) {
    EXPECT_EQ(contraction.witness_start, witnesses);
    for (std::uint64_t w = 0; w < contraction.witness_count; ++w) {
      EXPECT_EQ(converted.lc_color_transition_witnesses.at(witnesses + w).ordinal, w);
    }
    witnesses += contraction.witness_count;
    // The flag has to be read first, because a stored representation of 0 does not by itself say
    // that there is none.
    if (contraction.has_output_representation == 0) {
      EXPECT_EQ(contraction.output_representation, 0);
    }
  }
  EXPECT_EQ(witnesses, converted.lc_color_transition_witnesses.size());
  // Variant IDs count across contracts; embedding and projection components restart per variant.
  std::uint32_t variant = 0;
  // Each contract's offset must equal the number of variants in the contracts before it: counts 2
  // and 1 give offsets 0 and 2.
  for (const TemplateRuntimeHelicityContractRecord& contract : converted.runtime_helicity_contracts) {
    EXPECT_EQ(contract.variant_offset, variant);
    variant += contract.variant_count;
  }
  // The offset places a variant's rows in the shared table, while the component stored in a row is
  // relative to the variant. A row at offset 4 plus 1 therefore holds component 1, not 5.
  for (const TemplateRuntimeHelicityVariantRecord& v : converted.runtime_helicity_variants) {
    for (std::uint32_t k = 0; k < v.embedding_count; ++k) {
      EXPECT_EQ(converted.runtime_helicity_embeddings.at(v.embedding_offset + k).full_component, k);
    }
    for (std::uint32_t j = 0; j < v.projection_count; ++j) {
      EXPECT_EQ(converted.runtime_helicity_projections.at(v.projection_offset + j).source_component, j);
    }
  }
  // Variants left over after the last contract would belong to none, and show up here as a
  // difference.
  EXPECT_EQ(variant, converted.runtime_helicity_variants.size());
}

// With every row array empty the header counts nothing; a parameter and a current state with one
// identity pass the name maps (each kind has its own) and are left to the template gate.
TEST(CatalogConversion, EmptyArraysAndSharedIdentities) {
  // The arrays are cleared in the typed value, after parsing. The digests no longer match the
  // rows, which does not matter because the conversion is called without verification.
  SemanticCatalogJson empty =
      conversion_document(test::semantic_catalog_text_of(conversion_model_input(), test::CatalogDigests::Kept));
  empty.parameters.clear();
  empty.current_states.clear();
  empty.sources.clear();
  empty.quantum_flows.clear();
  empty.contact_orbit_certificates.clear();
  empty.contact_orbit_steps.clear();
  empty.transitions.clear();
  empty.propagators.clear();
  empty.closures.clear();
  empty.color_contractions.clear();
  empty.symmetry_proofs.clear();
  empty.runtime_helicity_contracts.clear();
  empty.evaluator_bindings.clear();
  // The wrapper turns an exception into an outcome, so a refusal is reported with its message,
  // while the expectations inside still record their own failures.
  const test::Outcome outcome = test::outcome_of([&] {
    const RecurrenceTemplateInput converted = convert_catalog_to_template_input(empty);
    // The header row must exist even when there is nothing to count.
    const TemplateCatalogHeaderRecord& h = converted.catalog_header.at(0);
    EXPECT_EQ(h.parameter_count + h.current_state_count + h.source_count + h.quantum_flow_count +
                  h.contact_orbit_certificate_count + h.contact_orbit_step_count + h.transition_count +
                  h.propagator_count + h.closure_count + h.color_contraction_count + h.symmetry_proof_count +
                  h.runtime_helicity_contract_count + h.evaluator_binding_count,
              0u);
    EXPECT_TRUE(converted.parameters.empty() && converted.evaluator_bindings.empty());
  });
  EXPECT_EQ(outcome, test::ok());

  SemanticCatalogJson shared =
      conversion_document(test::semantic_catalog_text_of(conversion_model_input(), test::CatalogDigests::Kept));
  // Gives two different kinds of row one identity. A single name map for all kinds would report
  // this as a duplicate.
  shared.current_states.front().template_id = shared.parameters.front().template_id;
  // The call still ends in a refusal, so success or failure alone cannot show which check made it;
  // the wording examined below does.
  const test::Outcome gate = test::outcome_of([&] { convert_catalog_to_template_input(shared); });
  EXPECT_NE(gate, test::ok());
  EXPECT_EQ(gate.message.find("duplicate"), std::string::npos) << gate.message;
}

TEST(CatalogConversion, RefusalsOfItsOwn) {
  const SemanticCatalogJson model =
      conversion_document(test::semantic_catalog_text_of(conversion_model_input(), test::CatalogDigests::Kept));
  // Each edit makes one fault and is matched by position with the expected outcomes below, so the
  // two lists must keep the same order. The pairs 1, 1 and 0, 0 name one input twice and so are
  // not permutations of two inputs.
  const std::function<void(SemanticCatalogJson&)> edits[] = {
      [](SemanticCatalogJson& c) { c.parameters.push_back(c.parameters.front()); },
      [](SemanticCatalogJson& c) { c.evaluator_bindings.push_back(c.evaluator_bindings.front()); },
      [](SemanticCatalogJson& c) { c.color_contractions.front().transition_witnesses.front().input_permutation = {1, 1}; },
      [](SemanticCatalogJson& c) { c.color_contractions.front().transition_witnesses.front().input_permutation = {0, 0}; },
  };
  // The duplicate messages quote the identity that collided, taken from the model itself.
  // Parameters are identified by template ID, evaluator bindings by resolver key.
  const test::Outcome expected[] = {
      conversion_invalid("duplicate parameter identity \"" + model.parameters.front().template_id + "\""),
      conversion_invalid("duplicate evaluator binding identity \"" + model.evaluator_bindings.front().resolver_key + "\""),
      conversion_invalid("unsupported LC witness input permutation [1, 1]"),
      conversion_invalid("unsupported LC witness input permutation [0, 0]"),
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    // A fresh copy for each edit keeps faults from piling up; otherwise the first duplicate would
    // hide the later refusals.
    SemanticCatalogJson edited = model;
    edits[i](edited);
    EXPECT_EQ(test::outcome_of([&] { convert_catalog_to_template_input(edited); }), expected[i]) << i;
  }
  // The two sides of the limit: 4294967295 is the largest 32-bit value and passes unchanged, one
  // more is refused, and the label given by the caller opens the message.
  EXPECT_EQ(catalog_u32(4294967295u, "parameter"), 4294967295u);
  EXPECT_EQ(test::outcome_of([] { catalog_u32(4294967296u, "parameter"); }), conversion_invalid("parameter exceeds u32"));
}

// The loader takes only a verified value: a catalog with a stale row digest goes no further.
TEST(CatalogLoading, LoadsWhatVerificationProvedAndChecksInOrder) {
  const RecurrenceTemplateInput input = conversion_model_input();
  // Here the writer is not told to keep the builder's digests, since the text must pass
  // verification before it can be loaded.
  const std::string text = test::semantic_catalog_text_of(input);
  const RecurrenceTemplateInput loaded =
      load_semantic_template_catalog(verify_semantic_catalog_digests(parse_semantic_catalog_text(text)));
  // The same template but for its digests, which the document computed over its own rows.
  RecurrenceTemplateSummary loaded_summary = RecurrenceTemplate::from_input(loaded);
  RecurrenceTemplateSummary input_summary = RecurrenceTemplate::from_input(input);
  // Levels the one summary field that is meant to differ, so the comparison covers everything
  // else.
  loaded_summary.catalog_digest = input_summary.catalog_digest;
  EXPECT_EQ(loaded_summary, input_summary);
  EXPECT_EQ(loaded.transitions.size(), input.transitions.size());
  EXPECT_EQ(loaded.string_bytes, input.string_bytes);

  // Runs the whole chain, so the outcome belongs to whichever stage refuses first.
  const auto load_text = [](const std::string& t) {
    return test::outcome_of(
        [&] { load_semantic_template_catalog(verify_semantic_catalog_digests(parse_semantic_catalog_text(t))); });
  };
  // Has the right length and only hexadecimal digits, so letter case is the sole reason to refuse
  // it.
  const std::string upper_model = std::string(64, 'A');
  // The first case is left unsealed so that verification stops it. The others are sealed after
  // editing, which brings their digests in line with the changed content and lets them reach the
  // later checks.
  const struct {
    std::string name;
    std::string text;
    // Two cases hold two faults at once, and the message expected fixes the order: ABI before
    // header digests, and header digests before the pairing of witness ports.
    test::Outcome expected;
  } cases[] = {
      {"stale row digest", test::json_with(text, "parameters.0.name", "\"changed\""),
       conversion_invalid("stale recurrence-template semantic digest in parameters row 0")},
      {"shape", test::sealed_catalog_text(test::json_with(text, "parameters.0.mutable", "0")),
       conversion_invalid("invalid recurrence-template semantic JSON shape: invalid type: integer `0`, expected a boolean")},
      {"ABI version", test::sealed_catalog_text(test::json_with(text, "header.abi", "\"velmorra-recurrence-template-v2\"")),
       conversion_invalid("unsupported recurrence-template ABI \"velmorra-recurrence-template-v2\"")},
      {"ABI case", test::sealed_catalog_text(test::json_with(text, "header.abi", "\"Velmorra-recurrence-template-v1\"")),
       conversion_invalid("unsupported recurrence-template ABI \"Velmorra-recurrence-template-v1\"")},
      {"canonicalization ABI",
       test::sealed_catalog_text(test::json_with(text, "header.canonicalization_abi", "\"velmorra-canonical-json-v2\"")),
       conversion_invalid("unsupported recurrence-template canonicalization ABI \"velmorra-canonical-json-v2\"")},
      {"exact-scalar ABI", test::sealed_catalog_text(test::json_with(text, "header.exact_scalar_abi", "\"x\"")),
       conversion_invalid("unsupported recurrence-template exact-scalar ABI \"x\"")},
      {"ABI before digests",
       test::sealed_catalog_text(test::json_with(test::json_with(text, "header.abi", "\"x\""),
                                                 "header.compiled_model_digest", "\"" + upper_model + "\"")),
       conversion_invalid("unsupported recurrence-template ABI \"x\"")},
      {"compiled-model digest",
       test::sealed_catalog_text(test::json_with(text, "header.compiled_model_digest", "\"" + upper_model + "\"")),
       conversion_invalid("compiled-model digest must be a lowercase SHA-256 digest")},
      {"witness ports unpaired",
       test::sealed_catalog_text(test::json_without(
           test::json_with(text, "color_contractions.0.transition_witnesses.0.input_port_pairings", "[[[0, 0], [1, 0]]]"),
           "color_contractions.0.transition_witnesses.0.result_port_bindings")),
       conversion_invalid("LC color witness port-pairing and result-binding fields must be paired")},
      {"digests before witness ports",
       test::sealed_catalog_text(test::json_with(
           test::json_without(test::json_with(text, "color_contractions.0.transition_witnesses.0.input_port_pairings",
                                              "[[[0, 0], [1, 0]]]"),
                              "color_contractions.0.transition_witnesses.0.result_port_bindings"),
           "header.compiled_model_digest", "\"" + upper_model + "\"")),
       conversion_invalid("compiled-model digest must be a lowercase SHA-256 digest")},
      {"kernel-pack digest all zero",
       test::sealed_catalog_text(
           test::json_with(text, "header.prepared_kernel_pack_digest", "\"" + std::string(64, '0') + "\"")),
       conversion_invalid("prepared-kernel-pack digest must not be all zero")},
  };
  for (const auto& c : cases) EXPECT_EQ(load_text(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace catalog_conversion_test
}  // namespace trindle
