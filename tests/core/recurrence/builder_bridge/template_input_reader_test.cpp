// The template input reader: the Python writer's model template read into the template record and
// validated as the C++ template builder's; the digest compared before any table; sections read in
// the record's order with columns found by name in any order; catalog ranges left to the gate.
#include "recurrence/builder_bridge/template_input_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/builder_bridge/template_input_digest.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"
#include "support/template_input_fixture.hpp"

namespace trindle::builder_bridge {
namespace template_input_reader_test {
namespace {

using test::invalid_argument;
using test::outcome_of;
using test::TemplateTablesDraft;

// Reads edited copies of the Python-written model and compares either the resulting record or the
// refusal. A draft's intake() presents the digests it declares, while intake_with_content_digest()
// presents the digest of the edited contents, so that an edit gets past the digest check to the
// step under test. The reader looks after digests, tables and columns; consistency between values
// is left to validate_recurrence_template_input, which runs on the record the reader returns.
TEST(BridgeTemplateInputReader, PythonWrittenModelReadsAsTheTemplateBuilders) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  const RecurrenceTemplateInput read = read_recurrence_template_input(model.intake());
  const RecurrenceTemplateInput built = test::template_input_of(test::colour_ordered_model_template());
  EXPECT_TRUE(read == built);
  EXPECT_EQ(read.abi, "velmorra-recurrence-template-input-v1");
  EXPECT_EQ(read.envelope, built.envelope);
  const RecurrenceTemplateSummary expected = RecurrenceTemplate::from_input(built);
  EXPECT_EQ(validate_recurrence_template_input(read).summary(), expected);

  // Columns are found by name: listed in reverse, under their content digest, they read the same.
  TemplateTablesDraft reversed = model;
  // Column order is part of the content digest, so the reversed draft must be presented with a
  // recomputed one.
  for (test::TemplateTableDraft& table : reversed.tables) std::reverse(table.columns.begin(), table.columns.end());
  EXPECT_TRUE(read_recurrence_template_input(reversed.intake_with_content_digest()) == read);
}

// Every case has an exact expected message, which shows which check stopped the reading first.
TEST(BridgeTemplateInputReader, DigestFirstThenSectionsInOrder) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  const std::string digest = model.digest;
  std::string one_off = digest;
  // Changes one character to a different one that is still a hex digit: '0' becomes '1', anything
  // else becomes '0'.
  one_off[10] = one_off[10] == '0' ? '1' : '0';

  TemplateTablesDraft canonical_differs = model;
  // Only the canonical digest is off. The declared digest still matches the contents, which is why
  // the expected message shows the same value twice.
  canonical_differs.canonical_digest = one_off;
  // A wrong digest and a mistyped column: the digest is checked before any table is read.
  TemplateTablesDraft mistyped = model;
  mistyped.table("parameters").column("kind").type = ColumnElementType::i32;
  // Gives the column four bytes a row, so its size agrees with the i32 type and the type is the
  // only thing wrong with it.
  mistyped.table("parameters").column("kind").bytes.resize(mistyped.table("parameters").row_count * 4);
  mistyped.digest = mistyped.canonical_digest = one_off;
  // Computed after the column edits because the message reports the digest of the contents as
  // presented. The declared digests are not part of it.
  const std::string mistyped_content = recurrence_template_input_digest(mistyped.intake());
  // `sources` is read before `closures`.
  TemplateTablesDraft both_lacking = model;
  both_lacking.table("closures").column("id").name = "identifier";
  // Both tables are faulty, but only this one may be named in the error; a message about closures
  // would mean the order had changed.
  both_lacking.table("sources").column("helicity").name = "helix";
  TemplateTablesDraft renamed = model;
  renamed.table("closures").name = "closure";

  struct Case {
    const char* label;
    RecurrenceTemplateInputTables tables;
    test::Outcome expected;
  };
  // Not const, because the loop moves each case's tables into the reader; a case can be read only
  // once.
  Case cases[] = {
      {"canonical digest differs", canonical_differs.intake(),
       invalid_argument("recurrence template input digest mismatch: declared " + digest + ", found " + digest)},
      {"wrong digest and a mistyped column", mistyped.intake(),
       invalid_argument("recurrence template input digest mismatch: declared " + one_off + ", found " +
                        mistyped_content)},
      {"sources and closures lacking a column", both_lacking.intake_with_content_digest(),
       invalid_argument("recurrence template table sources has no column helicity")},
      {"no closures table", renamed.intake_with_content_digest(),
       invalid_argument("recurrence template input has no table closures")},
  };
  for (Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { read_recurrence_template_input(std::move(c.tables)); }), c.expected) << c.label;
  }
}

// Moves the start of string 1 by one either way. If string 0 has 5 bytes, string 1 belongs at 5: a
// start of 4 overlaps and 6 leaves a gap.
TEST(BridgeTemplateInputReader, OverlappingOrGappedRangesReadAndTheGateRefusesThem) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  const std::uint64_t first_count = read_recurrence_template_input(model.intake()).string_ranges[0].count;
  for (const std::int64_t shift : {-1, 1}) {
    TemplateTablesDraft shifted = model;
    std::uint64_t start = 0;
    std::vector<std::uint8_t>& starts = shifted.table("string_ranges").column("start").bytes;
    // Starts are 8 bytes wide, so offset 8 is row 1.
    std::memcpy(&start, starts.data() + 8, 8);
    // The cast turns -1 into the largest 64-bit value, and adding that wraps around to one less.
    start += static_cast<std::uint64_t>(shift);
    std::memcpy(starts.data() + 8, &start, 8);
    // The edited bytes change the content digest, so the old one would be refused before the
    // ranges were read.
    RecurrenceTemplateInput read = read_recurrence_template_input(shifted.intake_with_content_digest());
    // The reader passes the shifted start on unchanged, which leaves the refusal to the gate.
    EXPECT_EQ(read.string_ranges[1].start, start);
    EXPECT_EQ(outcome_of([&] { validate_recurrence_template_input(std::move(read)); }),
              invalid_argument("string catalog range 1 starts at " + std::to_string(start) +
                               ", expected packed offset " + std::to_string(first_count)))
        << shift;
  }
}

}  // namespace
}  // namespace template_input_reader_test
}  // namespace trindle::builder_bridge
