// The intake of the build-time bridges' table inputs: Python object trees of named tables whose
// columns are read-only NumPy arrays, read through attributes with the interpreter lock held and
// copied into engine-owned tables, so that nothing of Python is referenced or borrowed once they
// return (but for `borrow_numpy_column`, whose caller keeps the array and its borrow while the
// engine reads the elements in place). Every function returns false with a Python exception set
// when it refuses: a TypeError for a value of the wrong kind, a ValueError for a wrong value, or
// the interpreter's own exception (a missing attribute, a failed iteration or conversion)
// unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "lib/borrow_table.hpp"
#include "lib/python.hpp"
#include "recurrence/builder_bridge/lowering_inputs.hpp"

namespace trindle::py {

// Whose input an attribute reader reads, for the wording of its messages ("recurrence builder
// ..." or "recurrence template ...").
enum class IntakeWording { Builder, Template };

// The attribute as text: TypeError "recurrence {builder|template} input {attribute} must be a string".
bool read_str_attribute(PyObject* object, const char* attribute, IntakeWording wording, std::string& out);
// The items of an iterable attribute: TypeError "{label} must be iterable".
bool read_iterable_attribute(PyObject* object, const char* attribute, std::string_view label, std::vector<Ref>& items);
// The `name` attribute, nonempty: ValueError "recurrence {builder|template} {label} must not be empty".
bool read_nonempty_name_attribute(PyObject* object, std::string_view label, IntakeWording wording, std::string& out);
// Exactly 64 characters of 0-9 and a-f: ValueError "{label} must be a lowercase SHA-256 digest".
bool require_lowercase_sha256_hex(std::string_view text, std::string_view label);

// The elements and shape of a NumPy array of the element type's dtype (or an equivalent one),
// copied once while a shared borrow of its memory is held: TypeError "{label} is not a NumPy
// array with dtype {dtype}", ValueError "{label} is already borrowed for writing", "{label} must
// be C-contiguous", "{label} must be contiguous: The given array is not contiguous or is
// misaligned.".
bool read_numpy_column(PyObject* values, builder_bridge::ColumnElementType type, std::string_view label,
                       builder_bridge::ColumnElements& elements, std::vector<std::size_t>& shape);

// A NumPy column left in place: the address and count of its elements, its full shape, and the
// shared borrow of its memory, registered for as long as this is kept. The caller keeps a
// reference to the array beside it, and drops both with the interpreter lock held.
struct BorrowedNumpyColumn {
  const std::byte* data = nullptr;  // none when there is no element
  std::size_t count = 0;
  std::vector<std::size_t> shape;
  ArrayBorrow borrow;
};
// The checks and errors of `read_numpy_column`, without the copy.
bool borrow_numpy_column(PyObject* values, builder_bridge::ColumnElementType type, std::string_view label,
                         BorrowedNumpyColumn& out);

// The text of `values.dtype.str`: TypeError "'{}' object is not an instance of 'str'" when it is
// not a str.
bool read_dtype_text(PyObject* values, std::string& out);

// A table's `row_count` as u64 (an int, or an object with an integer index); on a failed
// conversion `refuse(table_name)` raises the intake's own error in place of the interpreter's.
bool read_table_row_count(PyObject* table, std::string_view table_name, void (*refuse)(std::string_view table),
                          std::uint64_t& out);

// The builder input (`abi`, `digest`, the 23 `tables`, and optionally the 19
// `fermion_pairing_tables` with their `fermion_pairing_digest`), each table and column checked
// against its inventory.
bool extract_recurrence_builder_input(PyObject* builder_input, builder_bridge::RecurrenceBuilderInput& out);

// The template input (`abi`, `digest`, `canonical_digest`, the three envelope digests and the 33
// `tables`): table names and column counts by the inventory; column names unique, dtypes among
// the four, arrays read-only, owning, one value per row (32 bytes per row for
// `digest_catalog.value`). The envelope digests' engine errors are thrown.
bool extract_recurrence_template_input_tables(PyObject* template_input,
                                              builder_bridge::RecurrenceTemplateInputTables& out);

// The intake's own replacements of a conversion error: TypeError "recurrence builder table {}
// row_count must be u64", "recurrence fermion-pairing table {} row_count must be u64",
// "recurrence fermion-pairing digest must be a string"; ValueError "{} must be contiguous: The
// given array is not contiguous or is misaligned.".
void err_builder_table_row_count_not_u64(std::string_view table);
void err_fermion_pairing_table_row_count_not_u64(std::string_view table);
void err_fermion_pairing_digest_not_string();
void err_column_not_contiguous(std::string_view label);

#ifdef TRINDLE_PYTHON_TEST_SEAMS
// Test seam `_testing.read_recurrence_process_input(builder_input)`: the builder input taken in,
// read into the recurrence process input and validated (testing/process_input_seam.cpp). Returns a
// dict of the builder digest and the fermion-pairing digest (or None) recomputed over the copied
// tables, the process ID, the strategy code, the seven counts of the process, its pairing rule
// count (or None) and its declared helicity proofs; the engine's errors are raised.
PyObject* recurrence_process_input_seam_entry(PyObject* self, PyObject* builder_input);
#endif

}  // namespace trindle::py
