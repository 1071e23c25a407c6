// The intake of the eager lowering input: the Python object the artifact writer hands to
// `_lower_eager_runtime_v1`, read through its attributes with the interpreter lock held. Every
// attribute and column is checked in a fixed order while the input digest and the schema digest
// are fed; the columns' arrays stay in place under shared read-only borrows, except that an array
// not owning its memory is copied once, and the copy is what is hashed and lent.
//
// The input digest hashes, all integers little-endian and every text as its u64 byte length then
// its UTF-8 bytes: the ABI text, the process key and the model name; the string catalog and the
// canonical IR catalog, each as its u64 entry count then its texts; the u64 table count; per table
// its name and u64 row count, then its u32 column count; per column its name, its dtype text, its
// rank as one byte, every dimension as a u64 and its elements' bytes in memory order; last the
// semantic limitations' texts, with no count. The schema digest is that of the tables' layout
// (eager/lowering/schema.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eager/container/retained.hpp"
#include "eager/lowering/input_view.hpp"
#include "lib/borrow_table.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// One column's array, referenced and under a shared borrow; `copy` holds its elements when the
// array does not own its memory, and the table set then points there.
struct EagerColumnValues {
  RetainedColumnType type = RetainedColumnType::U8;
  Ref array;
  ArrayBorrow borrow;
  std::unique_ptr<std::uint64_t[]> copy;
};

// What the intake returns. `tables` points into the arrays of `values` (or their copies): the
// whole is released together, with the interpreter lock held.
struct EagerLoweringIntake {
  EagerInputTexts texts;
  EagerInputTableSet tables;
  std::vector<EagerColumnValues> values;
  std::string input_digest;  // 64 lowercase hexadecimal characters
};

// Reads `lowering_input` into `out`; false with a Python exception set when it refuses (a
// ValueError or TypeError of the intake, or the interpreter's own error passed on unchanged).
bool read_eager_lowering_input(PyObject* lowering_input, EagerLoweringIntake& out);

#ifdef TRINDLE_PYTHON_TEST_SEAMS
// Test seam `_testing.eager_lowering_intake(lowering_input)`: the input taken in and its two
// digests checked as `_lower_eager_runtime_v1` does, without lowering
// (testing/eager_intake_seam.cpp). Returns the input digest as lowercase hexadecimal text; the
// intake's errors are raised.
PyObject* eager_lowering_intake_seam_entry(PyObject* self, PyObject* lowering_input);
#endif

}  // namespace trindle::py
