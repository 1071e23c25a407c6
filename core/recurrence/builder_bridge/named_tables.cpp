/*
 * Holds named tables of typed columns and gives checked, typed views of them. A column's elements
 * are allocated unset, filled by the caller, and then added to a table, which in turn is added to
 * a set; both levels keep their items in insertion order beside an index from name to position. A
 * read goes the other way: table by name, column by name, then a comparison of element types
 * before a span is returned. The spans and references point into the stored tables, which must
 * outlive them.
 */
#include "recurrence/builder_bridge/named_tables.hpp"

#include <sys/mman.h>

#include <utility>

#include "common/error.hpp"

namespace trindle::builder_bridge {
namespace named_tables {

// Maps a C++ type to its element type at compile time. For any other type no branch returns, so
// the constexpr variable in typed_column cannot be initialised and the build stops.
template <typename T>
constexpr ColumnElementType element_type_of() noexcept {
  if constexpr (std::is_same_v<T, std::uint8_t>) return ColumnElementType::u8;
  if constexpr (std::is_same_v<T, std::uint32_t>) return ColumnElementType::u32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return ColumnElementType::u64;
  if constexpr (std::is_same_v<T, std::int32_t>) return ColumnElementType::i32;
}

template <typename T>
std::span<const T> typed_column(const BuilderTable& table, std::string_view column) {
  const BuilderColumn& found = table_column(table, column);
  constexpr ColumnElementType wanted = element_type_of<T>();
  // Types must match exactly, with no conversion: u32 and i32 have the same width, yet asking for
  // one where the other is stored fails.
  if (found.type() != wanted) {
    fail(ErrorKind::InvalidArgument, "{} is not a {} recurrence column", fmt::format("{}.{}", table.name(), column),
         column_element_type_name(wanted));
  }
  return found.elements.elements_as<T>();
}

}  // namespace named_tables

// Large columns ask for transparent huge pages, which spare their copy most of its page faults
// (NumPy asks the same for its own large arrays). Advice only: the column is the same without it.
void advise_huge_pages(std::byte* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  // 4 << 20 is 4194304 bytes, or 4 MiB; smaller columns are left alone.
  constexpr std::size_t kAdviceFrom = std::size_t{4} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < kAdviceFrom) return;
  // madvise needs a page-aligned start, so the start is rounded up and the end down, which keeps
  // the advice to pages lying wholly inside the column. For data at 0x1010 and 0x400000 bytes, the
  // range is 0x2000 to 0x401000.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  // The result is dropped on purpose, since a refusal merely leaves ordinary pages in place.
  if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::string_view column_element_type_name(ColumnElementType type) noexcept {
  switch (type) {
    case ColumnElementType::u8: return "u8";
    case ColumnElementType::u32: return "u32";
    case ColumnElementType::u64: return "u64";
    case ColumnElementType::i32: return "i32";
  }
  // Reached only for a value outside the four enumerators; the switch has no default, so compilers
  // can warn when a new one is not handled.
  return "u8";
}

std::string_view column_dtype_text(ColumnElementType type) noexcept {
  switch (type) {
    // NumPy's notation: "<" means little-endian, and "|" means that byte order does not apply, as
    // for single bytes.
    case ColumnElementType::u8: return "|u1";
    case ColumnElementType::u32: return "<u4";
    case ColumnElementType::u64: return "<u8";
    case ColumnElementType::i32: return "<i4";
  }
  return "|u1";
}

std::size_t column_element_width(ColumnElementType type) noexcept {
  switch (type) {
    case ColumnElementType::u8: return 1;
    case ColumnElementType::u32: return 4;
    case ColumnElementType::u64: return 8;
    case ColumnElementType::i32: return 4;
  }
  return 1;
}

ColumnElements ColumnElements::allocate(ColumnElementType type, std::size_t count) {
  ColumnElements out;
  const std::size_t width = column_element_width(type);
  // Must come before the multiplication below, which could otherwise wrap: with 64-bit sizes and
  // width 8, 2^61 elements would give 0 bytes.
  TRINDLE_INVARIANT(count <= SIZE_MAX / width, "column element count fits the address space");
  // Unset: the caller overwrites every byte. The allocation is aligned for every element type.
  if (count > 0) {
    out.storage_ = std::make_unique_for_overwrite<std::byte[]>(count * width);
    // Advised before the caller writes, because the hint can only spare page faults that have not
    // happened yet.
    advise_huge_pages(out.storage_.get(), count * width);
  }
  // Set for an empty column too, which has no storage but still keeps its type for the check in
  // typed_column.
  out.count_ = count;
  out.type_ = type;
  return out;
}

BuilderTable::BuilderTable(std::string name, std::uint64_t row_count, TableWording wording)
    : name_(std::move(name)), row_count_(row_count), wording_(wording) {}

bool BuilderTable::add_column(BuilderColumn column) {
  // The size before the push is the position the column will get, so the third column is indexed
  // as 2. The name is read here, before the column is moved from. A duplicate name returns false
  // and leaves the first column in place.
  const auto [at, inserted] = column_index_.try_emplace(column.name, columns_.size());
  if (!inserted) return false;
  columns_.push_back(std::move(column));
  return true;
}

const BuilderColumn* BuilderTable::find_column(std::string_view name) const {
  const auto at = column_index_.find(name);
  return at == column_index_.end() ? nullptr : &columns_[at->second];
}

bool NamedTableSet::add_table(BuilderTable table) {
  // Same scheme as add_column: a second table of the same name is refused, and the first one
  // stays.
  const auto [at, inserted] = table_index_.try_emplace(table.name(), tables_.size());
  if (!inserted) return false;
  tables_.push_back(std::move(table));
  return true;
}

const BuilderTable* NamedTableSet::find_table(std::string_view name) const {
  const auto at = table_index_.find(name);
  return at == table_index_.end() ? nullptr : &tables_[at->second];
}

// The set's wording affects only the error text; table_column uses the wording stored in the table
// itself, so the two should be given the same one.
const BuilderTable& builder_table(const NamedTableSet& set, std::string_view table) {
  const BuilderTable* found = set.find_table(table);
  if (found == nullptr) {
    fail(ErrorKind::InvalidArgument, "recurrence {} input has no table {}",
         set.wording() == TableWording::Template ? "template" : "builder", table);
  }
  return *found;
}

const BuilderColumn& table_column(const BuilderTable& table, std::string_view column) {
  const BuilderColumn* found = table.find_column(column);
  if (found == nullptr) {
    fail(ErrorKind::InvalidArgument, "recurrence {} table {} has no column {}",
         table.wording() == TableWording::Template ? "template" : "builder", table.name(), column);
  }
  return *found;
}

std::span<const std::uint8_t> table_u8_column(const BuilderTable& table, std::string_view column) {
  return named_tables::typed_column<std::uint8_t>(table, column);
}
std::span<const std::uint32_t> table_u32_column(const BuilderTable& table, std::string_view column) {
  return named_tables::typed_column<std::uint32_t>(table, column);
}
std::span<const std::uint64_t> table_u64_column(const BuilderTable& table, std::string_view column) {
  return named_tables::typed_column<std::uint64_t>(table, column);
}
std::span<const std::int32_t> table_i32_column(const BuilderTable& table, std::string_view column) {
  return named_tables::typed_column<std::int32_t>(table, column);
}

// The table is looked up before the column, so when both are missing the failure names the table.
std::span<const std::uint8_t> builder_u8_column(const NamedTableSet& set, std::string_view table,
                                                std::string_view column) {
  return table_u8_column(builder_table(set, table), column);
}
std::span<const std::uint32_t> builder_u32_column(const NamedTableSet& set, std::string_view table,
                                                  std::string_view column) {
  return table_u32_column(builder_table(set, table), column);
}
std::span<const std::uint64_t> builder_u64_column(const NamedTableSet& set, std::string_view table,
                                                  std::string_view column) {
  return table_u64_column(builder_table(set, table), column);
}
std::span<const std::int32_t> builder_i32_column(const NamedTableSet& set, std::string_view table,
                                                 std::string_view column) {
  return table_i32_column(builder_table(set, table), column);
}

}  // namespace trindle::builder_bridge
