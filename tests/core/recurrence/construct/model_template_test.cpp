/*
 * Decodes one complete model template and expects no refusal. The catalogs come first because the
 * later calls resolve their rows against them; the witness, source-seed and coupling-set loops
 * then follow the view's own tables, so rows added to the template are covered without a change
 * here.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

// The colour-ordered model template decodes whole: its catalogs, every LC witness of every colour
// contraction, every source's LC seed and every coupling-order set.
TEST(ConstructionModelTemplate, EveryWitnessSeedAndCouplingSetDecodes) {
  const test::TemplateRecordSet model = test::colour_ordered_model_template();
  const RecurrenceTemplateView view = model.view();
  const TemplateCatalogView catalogs = decode_template_catalogs(view);
  EXPECT_EQ(catalogs.strings.size(), view.string_ranges.size());
  EXPECT_FALSE(catalogs.coupling_order_names.empty());
  std::size_t witnesses = 0;
  for (std::uint32_t c = 0; c < view.color_contraction_records.size(); ++c) {
    for (const TemplateLcColorTransitionWitnessRecord& row : color_contraction_witness_rows(view, c)) {
      SCOPED_TRACE(c);
      EXPECT_NO_THROW((void)decode_lc_color_witness(catalogs, row));
      ++witnesses;
    }
  }
  // Witness rows are reached only through their contraction, so the total checks the contractions'
  // ranges too: a row that no contraction owns would leave the count short.
  EXPECT_EQ(witnesses, view.lc_color_transition_witness_records.size());
  for (const TemplateSourceRecord& source : view.source_records) {
    EXPECT_NO_THROW((void)decode_lc_color_source_records(catalogs.digests, source));
  }
  for (std::uint32_t set = 0; set < view.coupling_order_ranges.size(); ++set) {
    // A decoded set is dense, with one number per coupling-order name.
    EXPECT_EQ(decode_coupling_order_set(catalogs, set).size(), catalogs.coupling_order_names.size());
  }
}

}  // namespace
}  // namespace trindle
