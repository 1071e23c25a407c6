/*
 * Loads the template input's tables from a JSON envelope and an NPZ archive into editable drafts,
 * and converts those drafts to the builder bridge's intake types. A draft holds each column as raw
 * bytes, so a test can look up a table or column by name, change it in place and then convert.
 * Conversion leaves the draft unchanged, so one draft can yield several intakes. An unknown name
 * fails with an Internal error, while malformed fixture or draft data stops at an invariant.
 */
#include "support/template_input_fixture.hpp"

#include <filesystem>
#include <utility>

#include "common/error.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/template_input_digest.hpp"
#include "support/npz_reader.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace template_input_fixture {

std::filesystem::path fixture_path(std::string_view file) {
  return std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" / "recurrence" / "builder_bridge" /
         "fixtures" / file;
}

Sha256Digest digest_of_text(std::string_view text) {
  const std::optional<Sha256Digest> digest = sha256_from_lower_hex(text);
  TRINDLE_INVARIANT(digest.has_value(), "the fixture's envelope digests are lowercase hexadecimal");
  return *digest;
}

}  // namespace template_input_fixture

// The returned reference points into `columns`, so growing that container may invalidate it.
TemplateColumnDraft& TemplateTableDraft::column(std::string_view column_name) {
  for (TemplateColumnDraft& c : columns) {
    if (c.name == column_name) return c;
  }
  fail(ErrorKind::Internal, "test table {} has no column {}", name, column_name);
}

builder_bridge::TemplateTableIntake TemplateTableDraft::intake() const {
  builder_bridge::TemplateTableIntake table(name, row_count, builder_bridge::TableWording::Template);
  for (const TemplateColumnDraft& c : columns) {
    const std::size_t width = builder_bridge::column_element_width(c.type);
    // The element count below comes from a truncating division: 20 bytes of an 8-byte type would
    // allocate 2 elements, and copying all 20 bytes would overrun those 16.
    TRINDLE_INVARIANT(c.bytes.size() % width == 0, "a test column holds whole elements");
    builder_bridge::BuilderColumn column{c.name, c.shape,
                                        builder_bridge::ColumnElements::allocate(c.type, c.bytes.size() / width)};
    // An empty column may have a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!c.bytes.empty()) std::memcpy(column.elements.writable_bytes().data(), c.bytes.data(), c.bytes.size());
    TRINDLE_INVARIANT(table.add_column(std::move(column)), "a test table repeats no column");
  }
  return table;
}

TemplateTableDraft& TemplateTablesDraft::table(std::string_view name) {
  for (TemplateTableDraft& t : tables) {
    if (t.name == name) return t;
  }
  fail(ErrorKind::Internal, "test template input has no table {}", name);
}

builder_bridge::RecurrenceTemplateInputTables TemplateTablesDraft::intake() const {
  builder_bridge::RecurrenceTemplateInputTables out;
  out.abi = abi;
  out.digest = digest;
  out.canonical_digest = canonical_digest;
  out.catalog_digest = catalog_digest;
  out.compiled_model_digest = compiled_model_digest;
  out.prepared_kernel_pack_digest = prepared_kernel_pack_digest;
  out.tables.reserve_tables(tables.size());
  for (const TemplateTableDraft& t : tables) {
    TRINDLE_INVARIANT(out.tables.add_table(t.intake()), "a test input repeats no table");
  }
  return out;
}

// Recomputes the digest from the converted tables, so edits to a draft do not leave its stored
// digest in the result. The catalog, model and kernel pack digests stay as drafted.
builder_bridge::RecurrenceTemplateInputTables TemplateTablesDraft::intake_with_content_digest() const {
  builder_bridge::RecurrenceTemplateInputTables out = intake();
  out.digest = builder_bridge::recurrence_template_input_digest(out);
  out.canonical_digest = out.digest;
  return out;
}

TemplateTablesDraft python_model_template_tables() {
  const JsonValue envelope =
      parse_json_document(read_file(template_input_fixture::fixture_path("model_template_tables.json")));
  const auto text = [&](std::string_view key) {
    const JsonValue* value = envelope.find(key);
    TRINDLE_INVARIANT(value != nullptr, "the fixture's envelope has every field");
    return value->as_string();
  };
  TemplateTablesDraft draft;
  draft.abi = text("abi");
  draft.digest = text("digest");
  draft.canonical_digest = text("canonical_digest");
  // These three are decoded to binary digests, while the two above stay as text.
  draft.catalog_digest = template_input_fixture::digest_of_text(text("catalog_digest"));
  draft.compiled_model_digest = template_input_fixture::digest_of_text(text("compiled_model_digest"));
  draft.prepared_kernel_pack_digest = template_input_fixture::digest_of_text(text("prepared_kernel_pack_digest"));

  // Members "<table>/<column>", tables and columns in the writer's order; a table's row count is its
  // columns' first dimension.
  for (NpzArray& array : read_npz_file(template_input_fixture::fixture_path("model_template_tables.npz"))) {
    // The row count below reads the first dimension, so a scalar member, whose shape is empty, is
    // rejected here.
    const std::size_t slash = array.name.find('/');
    TRINDLE_INVARIANT(slash != std::string::npos && !array.shape.empty(), "fixture members are table columns");
    const std::string table = array.name.substr(0, slash);
    // Only the last table is compared, so a table's members must be adjacent: "a/x", "b/y", "a/z"
    // would draft table "a" twice, and `intake` would then stop on the repeat.
    if (draft.tables.empty() || draft.tables.back().name != table) {
      draft.tables.push_back(TemplateTableDraft{table, array.shape.front(), {}});
    }
    const std::optional<builder_bridge::ColumnElementType> type = builder_bridge::template_dtype_code(array.dtype);
    TRINDLE_INVARIANT(type.has_value(), "fixture columns have template dtypes");
    // Shape and data are moved out of the array, so the row count has to be read from the shape
    // before this.
    draft.tables.back().columns.push_back(
        TemplateColumnDraft{array.name.substr(slash + 1), *type, std::move(array.shape), std::move(array.data)});
  }
  return draft;
}

}  // namespace trindle::test
