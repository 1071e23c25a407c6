// Reading the tables of a recurrence template input into the row records of the template's
// sections: one row decoder per record type, the digest catalog, the value pools and the 33 sections
// in their fixed order. The readers copy values as stored (flags, codes and references are the
// template gate's to check) and reach columns only through `TemplateTableColumns`, so that every
// bridge that hands over template tables reads them here, each with its own table lookup and its
// own wording of a missing or mistyped column.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "recurrence/template/template_input.hpp"

namespace trindle::builder_bridge {

// One table as the readers see it: its name, row count and typed columns found by exact name. A
// column's elements are flat (row-major) and hold at least one element per row; a missing column
// or one of another element type throws the bridge's own InvalidArgument error.
class TemplateTableColumns {
 public:
  virtual std::string_view name() const noexcept = 0;
  virtual std::uint64_t row_count() const noexcept = 0;
  virtual std::span<const std::uint8_t> u8_column(std::string_view column) const = 0;
  virtual std::span<const std::uint32_t> u32_column(std::string_view column) const = 0;
  virtual std::span<const std::uint64_t> u64_column(std::string_view column) const = 0;
  virtual std::span<const std::int32_t> i32_column(std::string_view column) const = 0;

 protected:
  ~TemplateTableColumns() = default;
};

// The tables of one template input by name; an absent name throws the bridge's own error.
class TemplateTableSource {
 public:
  virtual const TemplateTableColumns& table(std::string_view name) const = 0;

 protected:
  ~TemplateTableSource() = default;
};

// The record of row `row` (below the row count; otherwise Internal) of a table of `Record`'s kind:
// its columns taken in the record's column order, each by name and element type (the first
// failing column's error), element `row` of each copied into the field of its name. `Record` is
// one of the template's row records: the catalog header, identified range (the five id-range
// tables), string range, coupling-order and quantum-number-flow term, exact factor, and the
// parameter, current-state, source, propagator, evaluator-binding, runtime-helicity contract,
// variant, embedding and projection, quantum-flow, transition, closure, colour-contraction, LC
// colour-transition witness, Nc-term, symmetry-proof, contact-orbit certificate and step records.
template <typename Record>
Record decode_template_row(const TemplateTableColumns& table, std::uint64_t row);

// Every row of the table through its row decoder, in row order; the first failure is thrown and
// no row is kept. A table of 0 rows is empty without any column being looked up.
template <typename Record>
std::vector<Record> read_template_table_rows(const TemplateTableColumns& table);

// The `digest_catalog` table: `id` (u32) and `value` (u8, 32 bytes per row), both looked up even
// without rows; "digest catalog byte count exceeds usize", "digest_catalog.value has {} bytes,
// expected {}" (InvalidArgument). Entry r is `id` r with bytes 32r to 32r + 31.
std::vector<TemplateDigestRecord> read_template_digest_catalog(const TemplateTableColumns& table);

// The `value` column of a value table, copied whole (even without rows, it must be there with its
// element type): u8 for `string_bytes`, u32 for `u32_sequence_values`, i32 for `i32_sequence_values`
// and `flavour_flow_values`.
template <typename T>
std::vector<T> read_template_value_column(const TemplateTableColumns& table);

// The 33 sections, read in the record's order from `catalog_header` to `u32_sequence_values`, each
// table found by name; the first failure is thrown and the tables after it are not read. The ABI
// and the envelope are left to the caller.
RecurrenceTemplateInput read_template_sections(const TemplateTableSource& tables);

}  // namespace trindle::builder_bridge
