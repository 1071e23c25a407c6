/*
 * Counts the borrows of each address range and refuses those that conflict. A request passes
 * through registered, which first looks for a conflict with range_is_free and only then adds to
 * the table with count_borrow; withdraw takes the same count back. A handle whose held_ is true
 * stands for one count in the entry with its exact bounds. Checking and counting are separate
 * steps, so the interpreter lock must be held across both.
 */
#include "lib/borrow_table.hpp"

#include <utility>
#include <vector>

namespace trindle::py {
namespace {

struct BorrowedRange {
  AddressRange range;
  std::uint64_t shared = 0;
  std::uint64_t exclusive = 0;
};

// Few arrays are borrowed at once (one per running call), so a flat list serves.
std::vector<BorrowedRange>& borrowed_ranges() {
  static std::vector<BorrowedRange>* table = new std::vector<BorrowedRange>();  // outlives every borrow
  return *table;
}

bool ranges_overlap(AddressRange a, AddressRange b) noexcept {
  // An empty range has no bytes to share, so only the start addresses are compared: [8, 8) meets
  // [8, 16), but [12, 12) does not.
  if (a.begin == a.end || b.begin == b.end) return a.begin == b.begin;
  return a.begin < b.end && b.begin < a.end;
}

bool range_is_free(AddressRange range, bool exclusive) {
  for (const BorrowedRange& entry : borrowed_ranges()) {
    if (!ranges_overlap(entry.range, range)) continue;
    if (entry.exclusive > 0 || (exclusive && entry.shared > 0)) return false;
  }
  return true;
}

void count_borrow(AddressRange range, bool exclusive) {
  std::vector<BorrowedRange>& table = borrowed_ranges();
  for (BorrowedRange& entry : table) {
    // Only identical bounds share an entry. Ranges that overlap with other bounds get their own,
    // which is why range_is_free scans the whole table.
    if (entry.range.begin == range.begin && entry.range.end == range.end) {
      ++(exclusive ? entry.exclusive : entry.shared);
      return;
    }
  }
  table.push_back({range, exclusive ? 0u : 1u, exclusive ? 1u : 0u});
}

}  // namespace

ArrayBorrow::ArrayBorrow(ArrayBorrow&& other) noexcept
    : range_(other.range_), exclusive_(other.exclusive_), held_(std::exchange(other.held_, false)) {}

ArrayBorrow& ArrayBorrow::operator=(ArrayBorrow&& other) noexcept {
  if (this != &other) {
    // The borrow held so far is given back before its range is overwritten, or its count would
    // stay in the table.
    withdraw();
    range_ = other.range_;
    exclusive_ = other.exclusive_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

ArrayBorrow ArrayBorrow::shared(AddressRange range) { return registered(range, false); }

ArrayBorrow ArrayBorrow::exclusive(AddressRange range) { return registered(range, true); }

ArrayBorrow ArrayBorrow::registered(AddressRange range, bool exclusive) {
  ArrayBorrow borrow;
  if (!range_is_free(range, exclusive)) return borrow;
  count_borrow(range, exclusive);
  borrow.range_ = range;
  borrow.exclusive_ = exclusive;
  borrow.held_ = true;
  return borrow;
}

void ArrayBorrow::withdraw() noexcept {
  // Clearing the flag first makes a second call do nothing, as when the destructor follows an
  // explicit withdraw.
  if (!std::exchange(held_, false)) return;
  std::vector<BorrowedRange>& table = borrowed_ranges();
  for (std::size_t i = 0; i < table.size(); ++i) {
    BorrowedRange& entry = table[i];
    if (entry.range.begin != range_.begin || entry.range.end != range_.end) continue;
    --(exclusive_ ? entry.exclusive : entry.shared);
    if (entry.shared == 0 && entry.exclusive == 0) {
      // Entry order carries no meaning, so the last entry fills the gap.
      entry = table.back();
      table.pop_back();
    }
    return;
  }
}

}  // namespace trindle::py
