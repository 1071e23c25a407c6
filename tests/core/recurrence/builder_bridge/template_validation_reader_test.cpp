// The template validation of admitted template inputs: the schema against the Python writer's
// tables, lookups by name and element type, the tables read in place as the lowering bridge reads
// its copies, the content digest over the elements in place, the prepared-kernel inventory and the
// summary of the Python-written model.
#include "recurrence/builder_bridge/template_validation_reader.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/builder_bridge/template_input_reader.hpp"
#include "recurrence/builder_bridge/template_validation_tables.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"
#include "support/template_input_fixture.hpp"

namespace trindle::builder_bridge::template_validation {
namespace template_validation_reader_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;
using test::TemplateTablesDraft;

// The draft as the intake admits it: every column's elements left in the draft's bytes, which
// outlive the result.
RecurrenceTemplateInputTables admitted(const TemplateTablesDraft& draft) {
  // The element pointers gathered here lead into the draft, not into out, so out can be returned
  // freely. A draft passed as a temporary, or edited so that a byte vector reallocates, would
  // leave them dangling; callers therefore hold the draft in a named variable while the tables are
  // in use.
  RecurrenceTemplateInputTables out;
  out.abi = draft.abi;
  out.digest = draft.digest;
  out.canonical_digest = draft.canonical_digest;
  out.catalog_digest = draft.catalog_digest;
  out.compiled_model_digest = draft.compiled_model_digest;
  out.prepared_kernel_pack_digest = draft.prepared_kernel_pack_digest;
  for (const test::TemplateTableDraft& t : draft.tables) {
    // emplace_back has already counted the new table, so its index is size() - 1, while a column
    // is indexed before it is pushed and takes size() as it is. The reference stays valid because
    // out.tables does not grow again until the next round.
    TemplateInputTable& table = out.tables.emplace_back();
    out.table_index.emplace(t.name, out.tables.size() - 1);
    table.name = t.name;
    table.row_count = t.row_count;
    for (const test::TemplateColumnDraft& c : t.columns) {
      table.column_index.emplace(c.name, table.columns.size());
      // The count is in elements, not rows: two digest rows of 32 bytes each give 64 u8 elements,
      // and three u32 ids in 12 bytes give 3.
      table.columns.push_back(TemplateInputColumn{
          {c.type, reinterpret_cast<const std::byte*>(c.bytes.data()), c.bytes.size() / column_element_width(c.type)},
          c.name,
          c.shape,
          column_dtype_text(c.type)});
    }
  }
  return out;
}

// The draft with its declared digests set to its content digest.
TemplateTablesDraft with_content_digest(TemplateTablesDraft draft) {
  // The digest is computed from the tables before either declared value is overwritten. That works
  // because the computed digest does not depend on the declared ones, so storing it leaves the
  // draft consistent with itself.
  draft.digest = draft.canonical_digest = recurrence_template_input_digest(admitted(draft));
  return draft;
}

// Every table of the schema without rows, under the model's ABI and envelope.
TemplateTablesDraft empty_tables() {
  // The declared digests are still the model's and no longer fit once the tables are cleared. A
  // draft built here must go through with_content_digest before read_recurrence_template_input can
  // get past its digest comparison; read_template_tables makes no such comparison.
  TemplateTablesDraft draft = test::python_model_template_tables();
  draft.tables.clear();
  for (const TableSchema& table : TEMPLATE_INPUT_SCHEMA) {
    test::TemplateTableDraft& out = draft.tables.emplace_back(test::TemplateTableDraft{std::string(table.name), 0, {}});
    for (const ColumnSchema& column : table.columns) {
      // A schema tail of 0 marks a one-dimensional column, which gets shape {0}; a tail of 32
      // gives {0, 32}. The leading dimension is the row count, which zero_rows later replaces.
      std::vector<std::size_t> shape{0};
      if (column.tail != 0) shape.push_back(column.tail);
      out.columns.push_back({std::string(column.name), column.type, shape, {}});
    }
  }
  return draft;
}

// `table` with `rows` rows of zeros.
void zero_rows(TemplateTablesDraft& draft, std::string_view table, std::size_t rows) {
  // Row count, leading dimension and byte length are changed together so that they keep agreeing.
  // Former contents are dropped, so values have to be set afterwards. For 3 rows, a
  // one-dimensional u32 column gets 3 * 1 * 4 = 12 zero bytes.
  test::TemplateTableDraft& t = draft.table(table);
  t.row_count = rows;
  for (test::TemplateColumnDraft& c : t.columns) {
    c.shape[0] = rows;
    const std::size_t tail = c.shape.size() > 1 ? c.shape[1] : 1;
    c.bytes.assign(rows * tail * column_element_width(c.type), 0);
  }
}

// Copies raw bytes, so T has to match the column's element type by the caller's care: two u64
// values would pass the size check on a column of four u32. The column must already have its final
// size, usually from zero_rows.
template <typename T>
void set_elements(test::TemplateColumnDraft& column, const std::vector<T>& values) {
  // A mismatch leaves only this helper, before memcpy could overrun the column; the calling test
  // carries on with its values unset and is reported as failed.
  ASSERT_EQ(column.bytes.size(), values.size() * sizeof(T));
  std::memcpy(column.bytes.data(), values.data(), column.bytes.size());
}

// Names, types and tails are compared position by position, so a table or column that merely moved
// fails as well. The same index walks the schema, the written model and the lowering inventory,
// which ties the three orders together.
TEST(TemplateValidationSchema, IsThePythonWritersAndAgreesWithTheLoweringInventory) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  // This has to stop the test on failure, since the loop uses schema indexes on model.tables; the
  // column count below is asserted for the same reason.
  ASSERT_EQ(model.tables.size(), TEMPLATE_INPUT_SCHEMA.size());
  for (std::size_t i = 0; i < TEMPLATE_INPUT_SCHEMA.size(); ++i) {
    const TableSchema& schema = TEMPLATE_INPUT_SCHEMA[i];
    const test::TemplateTableDraft& written = model.tables[i];
    EXPECT_EQ(written.name, schema.name);
    EXPECT_EQ(TEMPLATE_TABLE_INVENTORY[i].name, schema.name);
    EXPECT_EQ(TEMPLATE_TABLE_INVENTORY[i].column_count, schema.columns.size()) << schema.name;
    ASSERT_EQ(written.columns.size(), schema.columns.size()) << schema.name;
    for (std::size_t j = 0; j < schema.columns.size(); ++j) {
      const ColumnSchema& column = schema.columns[j];
      const std::string label = written.name + "." + written.columns[j].name;
      EXPECT_EQ(written.columns[j].name, column.name) << label;
      EXPECT_EQ(written.columns[j].type, column.type) << label;
      // A one-dimensional column is mapped to 0, the schema's mark for no tail, so both ranks can
      // be compared through one number.
      const std::size_t tail = written.columns[j].shape.size() > 1 ? written.columns[j].shape[1] : 0;
      EXPECT_EQ(tail, column.tail) << label;
    }
  }
  EXPECT_TRUE(std::is_sorted(TEMPLATE_INPUT_SCHEMA.begin(), TEMPLATE_INPUT_SCHEMA.end(),
                             [](const TableSchema& a, const TableSchema& b) { return a.name < b.name; }));
}

// Covers what a lookup returns and how it refuses. Accessors hand back elements rather than rows,
// hence the factor of 32 for the digest values.
TEST(TemplateValidationTables, LookupsByNameAndElementType) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  // These tables point into model, which must stay alive and unchanged to the end of the test.
  const RecurrenceTemplateInputTables tables = admitted(model);
  const TemplateInputTable& closures = template_input_table(tables, "closures");
  EXPECT_EQ(template_u8_column(closures, "output_factor_source").size(), closures.row_count);
  EXPECT_EQ(template_u64_column(template_input_table(tables, "string_ranges"), "start").size(),
            template_input_table(tables, "string_ranges").row_count);
  EXPECT_EQ(template_u8_column(template_input_table(tables, "digest_catalog"), "value").size(),
            template_input_table(tables, "digest_catalog").row_count * 32);

  // The call is a plain function pointer, so the lambdas cannot capture; the tables reach them as
  // the argument.
  struct Case {
    const char* label;
    void (*call)(const RecurrenceTemplateInputTables&);
    std::string message;
  };
  // Asking for an i32 column as u32 is refused although both are four bytes wide, so the check
  // goes by declared type, not by width. Each message names table and column, which pins down the
  // lookup that failed.
  const Case cases[] = {
      {"a table in the singular", [](const auto& t) { template_input_table(t, "closure"); },
       "recurrence template input has no table closure"},
      {"an absent column",
       [](const auto& t) { template_input_column(template_input_table(t, "closures"), "identifier"); },
       "recurrence template table closures has no column identifier"},
      {"u8 asked as u32",
       [](const auto& t) { template_u32_column(template_input_table(t, "closures"), "output_factor_source"); },
       "closures.output_factor_source is not a u32 recurrence template column"},
      {"i32 asked as u32", [](const auto& t) { template_u32_column(template_input_table(t, "sources"), "helicity"); },
       "sources.helicity is not a u32 recurrence template column"},
      {"u32 asked as u64", [](const auto& t) { template_u64_column(template_input_table(t, "parameters"), "id"); },
       "parameters.id is not a u64 recurrence template column"},
      {"u64 asked as i32",
       [](const auto& t) { template_i32_column(template_input_table(t, "string_ranges"), "count"); },
       "string_ranges.count is not a i32 recurrence template column"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { c.call(tables); }), invalid_argument(c.message)) << c.label;
  }
}

// Equality with the lowering bridge's reader, fed by the intake of the same draft, ties the two
// paths together on the full model. The edited drafts then cover row order, the split of wide
// columns and tables without rows.
TEST(TemplateValidationTables, ReadInPlaceAsTheLoweringBridgeReadsItsCopies) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  const RecurrenceTemplateInput read = read_template_tables(admitted(model));
  EXPECT_TRUE(read == builder_bridge::read_recurrence_template_input(model.intake()));
  EXPECT_EQ(read.abi, "velmorra-recurrence-template-input-v1");
  EXPECT_EQ(read.envelope.compiled_model_digest, model.compiled_model_digest);

  // Two digest rows in row order, ids as stored.
  TemplateTablesDraft digests = model;
  // Resizing comes first because set_elements demands a column of exactly the new size: 2 * 32
  // bytes of values and two u32 ids.
  zero_rows(digests, "digest_catalog", 2);
  std::vector<std::uint8_t> values(64, 0x01);
  // The two halves differ so that a wrong row stride would show as a digest mixing 0x01 and 0x02.
  std::fill(values.begin() + 32, values.end(), 0x02);
  set_elements(digests.table("digest_catalog").column("value"), values);
  // Descending ids would expose a reader that sorts the rows or puts the row number in place of
  // the stored id.
  set_elements(digests.table("digest_catalog").column("id"), std::vector<std::uint32_t>{7, 5});
  const std::vector<TemplateDigestRecord> catalog = read_template_tables(admitted(digests)).digest_catalog;
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog[0].id, 7u);
  EXPECT_EQ(catalog[1].id, 5u);
  Sha256Digest ones{};
  Sha256Digest twos{};
  ones.fill(0x01);
  twos.fill(0x02);
  EXPECT_EQ(catalog[0].value, ones);
  EXPECT_EQ(catalog[1].value, twos);

  // Tables without rows read empty, a row table's columns unlooked at; a value pool's column is
  // looked up all the same.
  TemplateTablesDraft empty = empty_tables();
  // The wrong type is planted to show that it goes unnoticed while closures has no rows. It stays
  // in place for the second read below, whose error names the value pool and not this column.
  empty.table("closures").column("id").type = ColumnElementType::i32;
  const RecurrenceTemplateInput nothing = read_template_tables(admitted(empty));
  EXPECT_TRUE(nothing.closures.empty() && nothing.digest_catalog.empty() && nothing.string_bytes.empty());
  empty.table("u32_sequence_values").column("value").type = ColumnElementType::u64;
  EXPECT_EQ(outcome_of([&] { read_template_tables(admitted(empty)); }),
            invalid_argument("u32_sequence_values.value is not a u32 recurrence template column"));
}

// Computes the digest of the unchanged model, then makes small edits that leave the declared
// digests as they were, so each edit must surface as a mismatch between declared and found.
TEST(TemplateValidationDigest, IsTheWritersStreamOverTheElementsInPlace) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  EXPECT_EQ(recurrence_template_input_digest(admitted(model)), model.digest);

  // A changed element, two elements swapped, a row added: the declared digest goes stale.
  struct Edit {
    const char* label;
    void (*apply)(TemplateTablesDraft&);
  };
  // The three edits separate value, order and size: one flipped bit, the same elements in another
  // order, and an added row whose bytes are all zero.
  const Edit edits[] = {
      {"one byte of string_bytes",
       [](TemplateTablesDraft& d) { d.table("string_bytes").column("value").bytes[3] ^= 1; }},
      {"two parameter ids swapped",
       [](TemplateTablesDraft& d) {
         // Each id takes four bytes, so this exchanges rows 0 and 1. The column holds the same set
         // of ids afterwards and only their order can alter the digest.
         std::vector<std::uint8_t>& ids = d.table("parameters").column("id").bytes;
         std::swap_ranges(ids.begin(), ids.begin() + 4, ids.begin() + 4);
       }},
      {"a row of exact factors added",
       [](TemplateTablesDraft& d) {
         // The row count, each leading dimension and each byte vector grow by one row together, so
         // the table stays well formed. Four zero bytes per column fit because a row takes one
         // four-byte element in each.
         test::TemplateTableDraft& factors = d.table("exact_factors");
         ++factors.row_count;
         for (test::TemplateColumnDraft& c : factors.columns) {
           ++c.shape[0];
           c.bytes.insert(c.bytes.end(), 4, 0);
         }
       }},
  };
  for (const Edit& edit : edits) {
    // A fresh copy for each edit keeps the changes from adding up, and its bytes outlive both
    // admitted calls below.
    TemplateTablesDraft changed = model;
    edit.apply(changed);
    const std::string found = recurrence_template_input_digest(admitted(changed));
    EXPECT_NE(found, model.digest) << edit.label;
    EXPECT_EQ(outcome_of([&] { read_recurrence_template_input(admitted(changed), std::nullopt); }),
              invalid_argument("recurrence template input digest mismatch: declared " + model.digest + ", found " +
                               found))
        << edit.label;
  }

  // The canonical digest is compared too.
  TemplateTablesDraft canonical = model;
  // Choosing 'b' only when the first character is 'a' guarantees a different character whatever
  // the digest starts with.
  canonical.canonical_digest[0] = canonical.canonical_digest[0] == 'a' ? 'b' : 'a';
  // The message quotes the digest field, not the canonical one, so declared and found show the
  // same text here although the comparison failed.
  EXPECT_EQ(outcome_of([&] { read_recurrence_template_input(admitted(canonical), std::nullopt); }),
            invalid_argument("recurrence template input digest mismatch: declared " + model.digest + ", found " +
                             model.digest));

  // The stream's guard in this bridge's words.
  TemplateTablesDraft deep = model;
  // Rank 256 is one more than a u8 can hold. Padding with ones leaves the product of the
  // dimensions, and so the element count, as it was.
  deep.table("string_bytes").column("value").shape.resize(256, 1);
  EXPECT_EQ(outcome_of([&] { recurrence_template_input_digest(admitted(deep)); }),
            invalid_argument("recurrence template column rank exceeds u8"));
}

// Follows the kernel ids in three stages: collecting them from the bindings, checking them against
// an inventory, and the place of that check within the full read.
TEST(TemplateValidationReader, PreparedKernelInventory) {
  constexpr std::uint32_t kMissing = kMissingPreparedKernelId;
  RecurrenceTemplateInput bindings;
  // Unsorted input with the sentinel and a repeat: the sentinel is dropped, the two 2s become one
  // and the rest is sorted, giving {2, 9}.
  for (const std::uint32_t id : {9u, kMissing, 2u, 2u}) {
    bindings.evaluator_bindings.push_back({.prepared_kernel_id = id});
  }
  EXPECT_EQ(referenced_prepared_kernel_ids(bindings), (std::vector<std::uint32_t>{2, 9}));
  RecurrenceTemplateInput unbound;
  unbound.evaluator_bindings.resize(3, {.prepared_kernel_id = kMissing});
  EXPECT_TRUE(referenced_prepared_kernel_ids(unbound).empty());

  const std::string absent = "recurrence template references prepared-kernel IDs absent from the authenticated pack "
                             "inventory: ";
  struct Case {
    std::vector<std::uint32_t> referenced;
    std::vector<std::uint32_t> ids;
    test::Outcome expected;
  };
  const std::string duplicates = "authenticated prepared-kernel ID inventory contains duplicates";
  const std::string sentinel = "authenticated prepared-kernel ID inventory contains the missing-ID sentinel";
  // The inventory is judged before the references, even when nothing is referenced. Duplicates
  // come before the sentinel, so two sentinels report duplicates, and the sentinel comes before
  // absent ids, so {kMissing, 1} does not report the missing 2. Inventory order and unreferenced
  // extras do not matter.
  const Case cases[] = {
      {{2, 9}, {9}, invalid_argument(absent + "[2]")},
      {{2, 9}, {}, invalid_argument(absent + "[2, 9]")},
      {{2, 9}, {9, 7, 2}, ok()},
      {{}, {}, ok()},
      {{}, {5, 1}, ok()},
      {{}, {3, 3}, invalid_argument(duplicates)},
      {{}, {kMissing}, invalid_argument(sentinel)},
      {{2}, {kMissing, kMissing}, invalid_argument(duplicates)},
      {{2}, {kMissing, 1}, invalid_argument(sentinel)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { authenticate_prepared_kernels(c.referenced, c.ids); }), c.expected)
        << ::testing::PrintToString(c.ids);
  }

  // Bound kernels are authenticated once the tables are read, before the template gate.
  TemplateTablesDraft tables = empty_tables();
  // The bindings are the only table with rows. The catalog header stays empty, against the gate's
  // one-row rule, so getting the kernel error shows that the inventory is checked first.
  zero_rows(tables, "evaluator_bindings", 3);
  set_elements(tables.table("evaluator_bindings").column("prepared_kernel_id"), std::vector<std::uint32_t>{9, 2, 2});
  // Without a fresh digest the read would end in a digest mismatch and not reach the kernels.
  tables = with_content_digest(std::move(tables));
  EXPECT_EQ(outcome_of([&] { read_recurrence_template_input(admitted(tables), std::vector<std::uint32_t>{9}); }),
            invalid_argument(absent + "[2]"));
}

// The expected summary comes from the model built in C++ and put through the gate directly, so it
// does not rest on the reader under test.
TEST(TemplateValidationReader, SummarisesThePythonWrittenModel) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  const RecurrenceTemplateSummary expected =
      RecurrenceTemplate::from_input(test::template_input_of(test::colour_ordered_model_template()));

  // With no inventory given, the read still succeeds but reports itself unverified and leaves the
  // inventory count unset, which differs from a count of zero.
  const TemplateValidationSummary unverified = read_recurrence_template_input(admitted(model), std::nullopt);
  EXPECT_EQ(unverified.template_input_sha256, model.digest);
  EXPECT_FALSE(unverified.prepared_kernel_inventory_verified);
  EXPECT_EQ(unverified.prepared_kernel_inventory_count, std::nullopt);
  EXPECT_EQ(unverified.referenced_prepared_kernels, expected.prepared_kernel_count);
  EXPECT_EQ(unverified.catalog_digest, expected.catalog_digest);
  EXPECT_EQ(unverified.compiled_model_digest, expected.compiled_model_digest);
  EXPECT_EQ(unverified.prepared_kernel_pack_digest, expected.prepared_kernel_pack_digest);
  // The counts are compared by position, so this order is part of what the summary promises:
  // parameters first, distinct prepared kernels last.
  const std::array<std::uint32_t, 15> counts = {
      expected.parameter_count,        expected.current_state_count,
      expected.source_count,           expected.quantum_flow_count,
      expected.contact_orbit_certificate_count, expected.contact_orbit_step_count,
      expected.transition_count,       expected.propagator_count,
      expected.closure_count,          expected.color_contraction_count,
      expected.lc_color_transition_witness_count, expected.symmetry_proof_count,
      expected.runtime_helicity_contract_count, expected.evaluator_binding_count,
      expected.prepared_kernel_count};
  EXPECT_EQ(unverified.counts, counts);

  // The model's bindings refer to the 16 kernels 0 to 16 but 5; an inventory of 0 to 19 verifies.
  std::vector<std::uint32_t> inventory(20);
  // The inventory exceeds the references by four ids, 5, 17, 18 and 19. That keeps its count of 20
  // apart from the 16 referenced kernels in the checks below.
  std::iota(inventory.begin(), inventory.end(), 0u);
  const TemplateValidationSummary verified = read_recurrence_template_input(admitted(model), inventory);
  EXPECT_TRUE(verified.prepared_kernel_inventory_verified);
  EXPECT_EQ(verified.prepared_kernel_inventory_count, 20u);
  EXPECT_EQ(verified.referenced_prepared_kernels, 16u);
  EXPECT_EQ(verified.counts, counts);

  // The template gate's refusal comes through unchanged.
  TemplateTablesDraft two_headers = model;
  test::TemplateTableDraft& header = two_headers.table("catalog_header");
  header.row_count = 2;
  for (test::TemplateColumnDraft& c : header.columns) {
    c.shape[0] = 2;
    // The row is copied out first because a vector must not insert a range of its own elements:
    // growing it would invalidate the source iterators.
    const std::vector<std::uint8_t> row = c.bytes;
    c.bytes.insert(c.bytes.end(), row.begin(), row.end());
  }
  // The digest is renewed so that the doubled header passes the digest comparison and is refused
  // by the gate. The header reference must not be used after this move.
  const TemplateTablesDraft refused = with_content_digest(std::move(two_headers));
  EXPECT_EQ(outcome_of([&] { read_recurrence_template_input(admitted(refused), std::nullopt); }),
            invalid_argument("catalog_header must contain one row, found 2"));
}

}  // namespace
}  // namespace template_validation_reader_test
}  // namespace trindle::builder_bridge::template_validation
