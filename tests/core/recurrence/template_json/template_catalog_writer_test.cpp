// Templates of the test builder written as semantic catalog documents: the documents prove their own
// digests and read as typed catalogs holding every row of the template.
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json_value.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/semantic_catalog.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"
#include "support/template_catalog_writer.hpp"

namespace trindle {
namespace template_catalog_writer_test {
namespace {

// Digests are verified before the typed read, and verification throws on a stale one, so a test
// using this helper fails there before it compares any row. The typed catalog is built from the
// value the verification returned, not from a second parse of the text.
SemanticCatalogJson verified_catalog(const std::string& text) {
  const VerifiedCatalogValue verified = verify_semantic_catalog_digests(parse_semantic_catalog_text(text));
  return SemanticCatalogJson::deserialize(verified.value());
}

// Returns a fresh input on each call, so a test can alter its copy without affecting another. Both
// options are switched on here, while the plain case in the first test leaves them at their
// defaults.
RecurrenceTemplateInput full_model() {
  return test::template_input_of(
      test::colour_ordered_model_template({.prepared_closures = true, .resolved_spins = true}));
}

TEST(TemplateCatalogWriter, BuilderTemplatesReadBackAsVerifiedCatalogs) {
  const struct {
    std::string_view name;
    RecurrenceTemplateInput input;
  } cases[] = {{"colour-ordered model", full_model()},
               {"plain colour-ordered model", test::template_input_of(test::colour_ordered_model_template())},
               {"contact orbit", test::template_input_of(test::contact_orbit_template())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecurrenceTemplateInput& in = c.input;
    // Written without a digest mode, the text must carry digests that pass verification, unlike
    // the Kept mode used further down.
    const SemanticCatalogJson catalog = verified_catalog(test::semantic_catalog_text_of(in));

    // Only row counts are compared for these thirteen tables, so a lost or doubled row is caught
    // here but a changed field within a row is not.
    EXPECT_EQ(catalog.parameters.size(), in.parameters.size());
    EXPECT_EQ(catalog.current_states.size(), in.current_states.size());
    EXPECT_EQ(catalog.sources.size(), in.sources.size());
    EXPECT_EQ(catalog.quantum_flows.size(), in.quantum_flows.size());
    EXPECT_EQ(catalog.contact_orbit_certificates.size(), in.contact_orbit_certificates.size());
    EXPECT_EQ(catalog.contact_orbit_steps.size(), in.contact_orbit_steps.size());
    EXPECT_EQ(catalog.transitions.size(), in.transitions.size());
    EXPECT_EQ(catalog.propagators.size(), in.propagators.size());
    EXPECT_EQ(catalog.closures.size(), in.closures.size());
    EXPECT_EQ(catalog.color_contractions.size(), in.color_contractions.size());
    EXPECT_EQ(catalog.symmetry_proofs.size(), in.symmetry_proofs.size());
    EXPECT_EQ(catalog.runtime_helicity_contracts.size(), in.runtime_helicity_contracts.size());
    EXPECT_EQ(catalog.evaluator_bindings.size(), in.evaluator_bindings.size());

    // The sub-tables, regrouped under their rows, are all there.
    std::size_t witnesses = 0, nc_terms = 0, variants = 0, embeddings = 0, projections = 0;
    // The input holds witnesses and polynomial terms in flat tables, while the catalog nests them
    // in their contraction. Summing over the contractions gives totals that can be compared with
    // the flat sizes.
    for (const ColorContractionJson& row : catalog.color_contractions) {
      witnesses += row.transition_witnesses.size();
      nc_terms += row.nc_polynomial.size();
    }
    // Helicity data nests two levels deep: contracts hold variants, and variants hold embeddings
    // and projections. The input keeps all three in flat tables, so the counts are gathered across
    // every contract.
    for (const RuntimeHelicityContractJson& row : catalog.runtime_helicity_contracts) {
      for (const RuntimeHelicityVariantJson& variant : row.variants) {
        ++variants;
        embeddings += variant.embedding_source_components.size();
        projections += variant.projection_full_components.size();
      }
    }
    // Equal totals show that no row was dropped or repeated in the regrouping; they do not show
    // that a row landed under the right parent.
    EXPECT_EQ(witnesses, in.lc_color_transition_witnesses.size());
    EXPECT_EQ(nc_terms, in.color_nc_terms.size());
    EXPECT_EQ(variants, in.runtime_helicity_variants.size());
    EXPECT_EQ(embeddings, in.runtime_helicity_embeddings.size());
    EXPECT_EQ(projections, in.runtime_helicity_projections.size());

    // The catalog holds digests as text and the envelope holds them parsed, so the text is parsed
    // before comparing. These two are inputs to the template and must come through unchanged even
    // when the row digests are computed.
    EXPECT_EQ(parse_lowercase_sha256_digest(catalog.header.compiled_model_digest, "compiled model"),
              in.envelope.compiled_model_digest);
    EXPECT_EQ(parse_lowercase_sha256_digest(catalog.header.prepared_kernel_pack_digest, "kernel pack"),
              in.envelope.prepared_kernel_pack_digest);
  }
}

// The full model exercises every nested table; the contact template the step references.
TEST(TemplateCatalogWriter, TheTemplatesCoverTheNestedRows) {
  // Without these checks the count comparisons in the previous test could pass as 0 == 0 if the
  // builder stopped filling a table.
  const RecurrenceTemplateInput model = full_model();
  EXPECT_FALSE(model.lc_color_transition_witnesses.empty());
  EXPECT_FALSE(model.color_nc_terms.empty());
  EXPECT_FALSE(model.runtime_helicity_embeddings.empty());
  EXPECT_FALSE(model.runtime_helicity_projections.empty());
  const RecurrenceTemplateInput contact = test::template_input_of(test::contact_orbit_template());
  EXPECT_FALSE(contact.contact_orbit_steps.empty());
}

// A transition names its steps' digests; written with computed digests, they are the steps' rows'.
TEST(TemplateCatalogWriter, StepDigestsFollowTheStepsTheyName) {
  const SemanticCatalogJson catalog = verified_catalog(
      test::semantic_catalog_text_of(test::template_input_of(test::contact_orbit_template())));
  // Counts the matches found, since the comparison inside the loops runs only when a step's id is
  // found.
  std::size_t checked = 0;
  for (const TransitionJson& transition : catalog.transitions) {
    // An ASSERT is needed here because the loop below indexes the digest list by positions of the
    // id list; with unequal lengths it could read past the end.
    ASSERT_EQ(transition.contact_orbit_step_semantic_digests.size(), transition.contact_orbit_step_template_ids.size());
    for (std::size_t i = 0; i < transition.contact_orbit_step_template_ids.size(); ++i) {
      for (const ContactOrbitStepJson& step : catalog.contact_orbit_steps) {
        if (step.template_id != transition.contact_orbit_step_template_ids[i]) continue;
        EXPECT_EQ(transition.contact_orbit_step_semantic_digests[i], step.semantic_digest);
        ++checked;
      }
    }
  }
  // Two references must have been resolved. An id that matched no step would otherwise be skipped
  // silently and the test would pass without comparing it.
  EXPECT_EQ(checked, 2u);
}

// Kept digests are the input's own: the builder's are labels, not digests of the rows.
TEST(TemplateCatalogWriter, KeptDigestsAreTheInputsOwn) {
  const RecurrenceTemplateInput in = full_model();
  const JsonValue value = parse_semantic_catalog_text(test::semantic_catalog_text_of(in, test::CatalogDigests::Kept));
  // The typed read accepts the builder's labels because it does not check digests against rows;
  // that is left to verify_semantic_catalog_digests, which refuses the same value at the end of
  // this test.
  const SemanticCatalogJson catalog = SemanticCatalogJson::deserialize(value);
  EXPECT_EQ(parse_lowercase_sha256_digest(catalog.header.catalog_digest, "catalog"), in.envelope.catalog_digest);
  // The input's row stores an id, not the digest itself, so the expected value is looked up
  // through digest_catalog.
  EXPECT_EQ(parse_lowercase_sha256_digest(catalog.parameters.front().semantic_digest, "parameter"),
            in.digest_catalog.at(in.parameters.front().semantic_digest_id).value);
  // The parameters table's first row is the one reported, although the other kept digests are
  // labels too.
  EXPECT_EQ(test::outcome_of([&] { verify_semantic_catalog_digests(value); }),
            test::invalid_argument("stale recurrence-template semantic digest in parameters row 0"));
}

TEST(TemplateCatalogWriter, RefusesTablesTheCatalogCannotSpell) {
  // Adds the prefix shared by the writer's refusals, so that each case below states only its own
  // reason.
  const auto refusal = [](std::string what) {
    return test::invalid_argument("the catalog cannot spell this template: " + what);
  };
  RecurrenceTemplateInput reordered = full_model();
  // Each case starts from a new full model and breaks one thing. Here the first witness's ordinal
  // no longer agrees with its place in its contraction, and the writer must refuse rather than
  // write it in a different order.
  reordered.lc_color_transition_witnesses.front().ordinal += 1;
  EXPECT_EQ(test::outcome_of([&] { test::semantic_catalog_text_of(reordered); }),
            refusal("witness outside its contraction's order"));

  RecurrenceTemplateInput permuted = full_model();
  // 2 is the first value above the two codes the writer accepts, 0 and 1.
  permuted.lc_color_transition_witnesses.front().input_permutation = 2;
  EXPECT_EQ(test::outcome_of([&] { test::semantic_catalog_text_of(permuted); }),
            refusal("witness input permutation code other than 0 or 1"));

  RecurrenceTemplateInput stray = full_model();
  // The added row sits at the end of the flat table, where no contract claims it. Nested output
  // has no place for such a row, so it must cause a refusal and not be left out silently.
  stray.runtime_helicity_projections.push_back({});
  EXPECT_EQ(test::outcome_of([&] { test::semantic_catalog_text_of(stray); }),
            refusal("runtime-helicity rows outside every contract"));
}

}  // namespace
}  // namespace template_catalog_writer_test
}  // namespace trindle

