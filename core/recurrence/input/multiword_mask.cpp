/*
 * Checks bit sets stored as runs of u64 words and hands them out by number.
 * check_multiword_mask_catalog walks the rows once, keeping the previous mask so that neighbours
 * can be compared, and multiword_mask cuts a single mask out of the same word table. Failures go
 * through fail with the table or row named; the returned spans borrow the catalog's words and stay
 * valid only while those do.
 */
#include "recurrence/input/multiword_mask.hpp"

#include <bit>
#include <string>

#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/deferred_checks.hpp"

namespace trindle {

namespace {

// Strictly before as unsigned integers; both masks canonical.
bool mask_strictly_before(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) noexcept {
  // With no zero top word, a longer mask has a bit that lies above every bit of a shorter one, so
  // the length alone decides: {5} comes before {0, 1}, which is 2^64.
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t w = a.size(); w-- > 0;) {
    if (a[w] != b[w]) return a[w] < b[w];
  }
  // Equal masks are not before each other, so a duplicate row fails the strict order check.
  return false;
}

}  // namespace

std::uint64_t check_column_lengths(std::string_view table, std::span<const NamedColumnLength> columns) {
  if (columns.empty()) fail(ErrorKind::InvalidArgument, "{} has no columns", table);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const NamedColumnLength& column = columns[i];
    if (column.rows > 0xFFFFFFFFull) {
      fail(ErrorKind::InvalidArgument, "{}.{} length {} exceeds u32", table, column.name, column.rows);
    }
    if (i > 0 && column.rows != columns[0].rows) {
      fail(ErrorKind::InvalidArgument, "{} column {} has length {}, expected {} from {}", table, column.name,
           column.rows, columns[0].rows, columns[0].name);
    }
  }
  return columns[0].rows;
}

void check_multiword_mask_catalog(const MultiwordMaskCatalog& catalog, bool canonical) {
  const NamedColumnLength columns[] = {{"ranges", catalog.ranges.size()}, {"populations", catalog.populations.size()}};
  check_column_lengths("multiword mask catalog", columns);
  check_packed_ranges("multiword mask", catalog.ranges, catalog.words.size());
  std::span<const std::uint64_t> previous;
  for (std::size_t i = 0; i < catalog.ranges.size(); ++i) {
    const TableRange range = checked_table_range_with(catalog.ranges[i].start, catalog.ranges[i].count,
                                                      catalog.words.size(), deferred_label("multiword mask {}", i));
    const std::span<const std::uint64_t> words = catalog.words.subspan(range.start, range.size());
    // The empty test must come first, since back() needs an element; it also leaves a run of no
    // words as the only form of the empty set.
    if (!words.empty() && words.back() == 0) {
      fail(ErrorKind::InvalidArgument, "multiword mask {} has a noncanonical trailing zero word", i);
    }
    std::uint64_t found = 0;
    for (const std::uint64_t word : words) {
      const auto bits = static_cast<std::uint64_t>(std::popcount(word));
      if (found > UINT64_MAX - bits) fail(ErrorKind::InvalidArgument, "multiword mask population exceeds u64");
      found += bits;
    }
    if (found != catalog.populations[i]) {
      fail(ErrorKind::InvalidArgument, "multiword mask {} declares population {}, found {}", i, catalog.populations[i],
           found);
    }
    // Both masks have passed the zero-word check above by now, which the comparison relies on.
    if (canonical && i > 0 && !mask_strictly_before(previous, words)) {
      fail(ErrorKind::InvalidArgument, "multiword mask catalog is not in strict canonical order at row {}", i);
    }
    previous = words;
  }
}

std::span<const std::uint64_t> multiword_mask(const MultiwordMaskCatalog& catalog, std::uint32_t id) {
  // The ID is tested before it indexes ranges; population and order are not looked at again.
  if (id >= catalog.ranges.size()) {
    fail(ErrorKind::InvalidArgument, "multiword mask id {} exceeds catalog length {}", id, catalog.ranges.size());
  }
  const TableRange range =
      checked_table_range(catalog.ranges[id].start, catalog.ranges[id].count, catalog.words.size(), "multiword mask");
  return catalog.words.subspan(range.start, range.size());
}

}  // namespace trindle
