// Recurrence template inputs in the form the direct lowering's intake hands over (named tables of
// typed columns with the envelope), built from an editable description: the colour-ordered model as
// the Python tests' template writer writes it (the committed fixture beside the bridge tests, with
// the digest computed in Python), or tables written by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/builder_bridge/lowering_inputs.hpp"

namespace trindle::test {

struct TemplateColumnDraft {
  std::string name;
  builder_bridge::ColumnElementType type = builder_bridge::ColumnElementType::u32;
  std::vector<std::size_t> shape;
  std::vector<std::uint8_t> bytes;  // the elements, little-endian, row-major
};

struct TemplateTableDraft {
  std::string name;
  std::uint64_t row_count = 0;
  std::vector<TemplateColumnDraft> columns;

  TemplateColumnDraft& column(std::string_view column_name);
  // The intake's form of the table (a copy).
  builder_bridge::TemplateTableIntake intake() const;
};

struct TemplateTablesDraft {
  std::string abi;
  std::string digest;
  std::string canonical_digest;
  Sha256Digest catalog_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  std::vector<TemplateTableDraft> tables;

  TemplateTableDraft& table(std::string_view name);
  // The intake's form (a copy), with the declared digests as they stand.
  builder_bridge::RecurrenceTemplateInputTables intake() const;
  // The same with `digest` and `canonical_digest` set to the engine's content digest of the tables.
  builder_bridge::RecurrenceTemplateInputTables intake_with_content_digest() const;
};

// A column of one element per row (or, given `shape`, of that shape) holding `values`.
template <typename T>
TemplateColumnDraft template_column(std::string name, builder_bridge::ColumnElementType type,
                                    const std::vector<T>& values, std::vector<std::size_t> shape = {}) {
  TemplateColumnDraft column{std::move(name), type, shape.empty() ? std::vector<std::size_t>{values.size()} : shape,
                             std::vector<std::uint8_t>(values.size() * sizeof(T))};
  if (!values.empty()) std::memcpy(column.bytes.data(), values.data(), column.bytes.size());
  return column;
}

// The colour-ordered model's template input written by the Python tests' template writer
// (tests/python/template_tables.py), read from the committed .npz fixture, with its declared
// digests and envelope as written there.
TemplateTablesDraft python_model_template_tables();

}  // namespace trindle::test
