// The binding's process-wide table of borrowed NumPy array memory: each borrowed address range
// with its counts of shared (read-only) and exclusive (writing) borrows. A shared borrow is refused
// while an overlapping range is borrowed exclusively, an exclusive one while an overlapping range
// is borrowed at all. The table is consulted only with the interpreter lock held, which is what
// guards it.
#pragma once

#include <cstdint>

namespace trindle::py {

// The bytes [begin, end) an array's elements occupy.
struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// A registered borrow, withdrawn when the object is dropped. An empty one holds nothing.
class ArrayBorrow {
 public:
  ArrayBorrow() noexcept = default;
  ~ArrayBorrow() { withdraw(); }
  ArrayBorrow(ArrayBorrow&& other) noexcept;
  ArrayBorrow& operator=(ArrayBorrow&& other) noexcept;
  ArrayBorrow(const ArrayBorrow&) = delete;
  ArrayBorrow& operator=(const ArrayBorrow&) = delete;

  // Registers a borrow of `range`; an empty borrow when the table refuses it.
  static ArrayBorrow shared(AddressRange range);
  static ArrayBorrow exclusive(AddressRange range);

  explicit operator bool() const noexcept { return held_; }
  void withdraw() noexcept;

 private:
  static ArrayBorrow registered(AddressRange range, bool exclusive);

  AddressRange range_;
  bool exclusive_ = false;
  bool held_ = false;
};

}  // namespace trindle::py
