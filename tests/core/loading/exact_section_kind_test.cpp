// The execution kinds each exact-section reader serves, and the texts it refuses the others with.
#include <gtest/gtest.h>

#include "engine/loading/exact_section_artifact.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::compatibility;
using test::ok;
using test::Outcome;

// One reader with its expected outcome for each execution kind; the columns are matched by
// position, not by name.
struct ExactSectionKindRow {
  ExactSectionReader reader;
  Outcome by_kind[4];  // compiled, eager, recurrence, on-the-fly
};

// Runs each of the three readers against four kinds, twelve checks in all. Every row has a single
// ok() column: Eager for the two eager readers, Recurrence for the third. The refusal texts differ
// by reader and kind and are compared whole.
TEST(ExactSectionKind, EachReaderServesOneKindAndNamesItsRefusals) {
  const ExactSectionKindRow rows[] = {
      {ExactSectionReader::EagerExactSections,
       {compatibility("compact exact-section loading requires an eager plan-v3 artifact"), ok(),
        compatibility("recurrence exact-section loading is not available in the initial f64 runtime slice"),
        compatibility("on-the-fly exact-section loading is unavailable through the eager bridge")}},
      {ExactSectionReader::EagerReductionGroups,
       {compatibility("compact reduction-group loading requires an eager plan-v3 artifact"), ok(),
        compatibility("recurrence reduction-group loading is unavailable through the eager bridge"),
        compatibility("on-the-fly reduction-group loading is unavailable through the eager bridge")}},
      {ExactSectionReader::RecurrenceExactSections,
       {compatibility("compact recurrence exact-section loading requires a recurrence artifact"),
        compatibility("compact recurrence exact-section loading requires a recurrence artifact"), ok(),
        compatibility("compact recurrence exact-section loading is unavailable for on-the-fly artifacts")}},
  };
  // Must keep the column order of by_kind, because the index k pairs the two arrays; swapping two
  // kinds here would compare outcomes with the wrong texts.
  const ExecutionKind kinds[] = {ExecutionKind::Compiled, ExecutionKind::Eager, ExecutionKind::Recurrence,
                                 ExecutionKind::OnTheFly};
  for (const ExactSectionKindRow& row : rows) {
    for (std::size_t k = 0; k < 4; ++k) {
      // The streamed reader number and kind name identify the failing cell, which the shared
      // assertion line alone would not.
      EXPECT_EQ(test::outcome_of([&] { check_exact_section_kind(row.reader, kinds[k]); }), row.by_kind[k])
          << static_cast<int>(row.reader) << " " << execution_kind_name(kinds[k]);
    }
  }
  // This text comes from its own function and is not among the outcomes of the kind check, so the
  // table above does not cover it.
  EXPECT_EQ(exact_section_representative_text(ExactSectionReader::EagerReductionGroups),
            "compact eager reduction groups must be requested by representative process ID");
}

}  // namespace
}  // namespace trindle
