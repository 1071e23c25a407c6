// Named tables of typed columns: the form in which the build-time bridges keep the tables that
// Python hands over (the recurrence builder input, its fermion-pairing tables and the recurrence
// template input). Each column owns a flat, row-major copy of its elements; readers reach a cell
// only through the lookups and typed accessors here, which never copy and never interpret values:
// they turn a wrong name or a wrong element type into an InvalidArgument error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trindle::builder_bridge {

// The element types of a column, with their NumPy dtype texts: u8 "|u1", u32 "<u4", u64 "<u8",
// i32 "<i4" (little-endian, as the host stores them).
enum class ColumnElementType : std::uint8_t { u8 = 0, u32 = 1, u64 = 2, i32 = 3 };

// "u8", "u32", "u64", "i32".
// Asks that a buffer of 4 MiB or more be backed by transparent huge pages, which spares its filling
// most of its page faults. Advice only: nothing changes without it.
void advise_huge_pages(std::byte* data, std::size_t bytes);

std::string_view column_element_type_name(ColumnElementType type) noexcept;
// "|u1", "<u4", "<u8", "<i4".
std::string_view column_dtype_text(ColumnElementType type) noexcept;
// 1, 4, 8, 4.
std::size_t column_element_width(ColumnElementType type) noexcept;

// An owned run of elements of one type, aligned for every element type.
class ColumnElements {
 public:
  ColumnElements() noexcept = default;

  // `count` elements of `type`, left unset for the caller to fill through `writable_bytes`.
  static ColumnElements allocate(ColumnElementType type, std::size_t count);

  ColumnElementType type() const noexcept { return type_; }
  std::size_t size() const noexcept { return count_; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(storage_.get()), count_ * column_element_width(type_)};
  }
  std::span<std::byte> writable_bytes() noexcept { return {storage_.get(), count_ * column_element_width(type_)}; }

  // The elements as `T`, which must be the type's own C++ type (std::uint8_t, std::uint32_t,
  // std::uint64_t, std::int32_t); the accessors below check the type before they call it.
  template <typename T>
  std::span<const T> elements_as() const noexcept {
    return {reinterpret_cast<const T*>(storage_.get()), count_};
  }

 private:
  std::unique_ptr<std::byte[]> storage_;
  std::size_t count_ = 0;
  ColumnElementType type_ = ColumnElementType::u8;
};

// One column: its name, its elements (`row_count` times the product of the tail shape) and the
// array's full shape.
struct BuilderColumn {
  std::string name;
  std::vector<std::size_t> shape;
  ColumnElements elements;

  ColumnElementType type() const noexcept { return elements.type(); }
  std::string_view dtype() const noexcept { return column_dtype_text(elements.type()); }
};

// How the lookups word a missing table or column: "recurrence builder ..." or "recurrence
// template ...".
enum class TableWording : std::uint8_t { Builder, Template };

// One table: its columns in their order, with an index by exact name.
class BuilderTable {
 public:
  BuilderTable(std::string name, std::uint64_t row_count, TableWording wording);

  const std::string& name() const noexcept { return name_; }
  std::uint64_t row_count() const noexcept { return row_count_; }
  TableWording wording() const noexcept { return wording_; }
  std::span<const BuilderColumn> columns() const noexcept { return columns_; }

  void reserve_columns(std::size_t count) { columns_.reserve(count); }
  // Appends the column; false (and nothing appended) when the table already has one of its name.
  bool add_column(BuilderColumn column);
  // The column of this name, or nullptr.
  const BuilderColumn* find_column(std::string_view name) const;

 private:
  std::string name_;
  std::uint64_t row_count_ = 0;
  TableWording wording_ = TableWording::Builder;
  std::vector<BuilderColumn> columns_;
  std::map<std::string, std::size_t, std::less<>> column_index_;
};

// An ordered set of tables with an index by exact name.
class NamedTableSet {
 public:
  explicit NamedTableSet(TableWording wording) noexcept : wording_(wording) {}

  TableWording wording() const noexcept { return wording_; }
  std::span<const BuilderTable> tables() const noexcept { return tables_; }

  void reserve_tables(std::size_t count) { tables_.reserve(count); }
  // Appends the table (of this set's wording); false (and nothing appended) when the set already
  // has one of its name.
  bool add_table(BuilderTable table);
  // The table of this name, or nullptr.
  const BuilderTable* find_table(std::string_view name) const;

 private:
  TableWording wording_;
  std::vector<BuilderTable> tables_;
  std::map<std::string, std::size_t, std::less<>> table_index_;
};

// The table of this name: "recurrence builder input has no table {}" (template wording:
// "recurrence template input has no table {}").
const BuilderTable& builder_table(const NamedTableSet& set, std::string_view table);

// The column of this name: "recurrence builder table {} has no column {}" (template wording:
// "recurrence template table {} has no column {}"), the table's own name first.
const BuilderColumn& table_column(const BuilderTable& table, std::string_view column);

// The column's elements, which must be of the requested type: the errors of `table_column`, then
// "{table}.{column} is not a {u8|u32|u64|i32} recurrence column" (the requested type).
std::span<const std::uint8_t> table_u8_column(const BuilderTable& table, std::string_view column);
std::span<const std::uint32_t> table_u32_column(const BuilderTable& table, std::string_view column);
std::span<const std::uint64_t> table_u64_column(const BuilderTable& table, std::string_view column);
std::span<const std::int32_t> table_i32_column(const BuilderTable& table, std::string_view column);

// The same by table name: the errors of `builder_table` first.
std::span<const std::uint8_t> builder_u8_column(const NamedTableSet& set, std::string_view table,
                                                std::string_view column);
std::span<const std::uint32_t> builder_u32_column(const NamedTableSet& set, std::string_view table,
                                                  std::string_view column);
std::span<const std::uint64_t> builder_u64_column(const NamedTableSet& set, std::string_view table,
                                                  std::string_view column);
std::span<const std::int32_t> builder_i32_column(const NamedTableSet& set, std::string_view table,
                                                 std::string_view column);

}  // namespace trindle::builder_bridge
