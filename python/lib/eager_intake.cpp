/*
 * Reads the Python lowering input into an `EagerLoweringIntake`, checking it and hashing it in one
 * pass. `read_eager_lowering_input` takes the texts first, then hands each table to `read_table`,
 * which hands each column to `read_column`; all of them feed one shared `InputDigests`. That
 * object gathers the content hash and the table layout together, so the order of reads is part of
 * the digest format. At the end the table names, the schema digest and the declared input digest
 * are compared, in that order. A false return leaves a Python exception set and may leave the
 * output partly filled.
 */
#include "lib/eager_intake.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "eager/lowering/schema.hpp"
#include "eager/plan/plan_v3.hpp"
#include "lib/arguments.hpp"
#include "lib/lowering_intake.hpp"
#include "lib/numpy_array.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"

namespace trindle::py {
namespace eager_intake {
namespace {

// `text` is the dtype spelling matched and hashed, `numpy` the element type the array is tested
// against, and `width` the element size in bytes used to work out the borrowed range.
struct ColumnDtype {
  std::string_view text;
  RetainedColumnType type;
  NumpyTypeNumber numpy;
  std::size_t width;
};

// The match is on the exact text, so a big-endian ">f8" or a signed 64-bit "<i8" is refused rather
// than converted.
constexpr std::array<ColumnDtype, 5> kColumnDtypes = {{
    {"|u1", RetainedColumnType::U8, NumpyTypeNumber::UInt8, 1},
    {"<u4", RetainedColumnType::U32, NumpyTypeNumber::UInt32, 4},
    {"<u8", RetainedColumnType::U64, NumpyTypeNumber::UInt64, 8},
    {"<i4", RetainedColumnType::I32, NumpyTypeNumber::Int32, 4},
    {"<f8", RetainedColumnType::F64, NumpyTypeNumber::Float64, 8},
}};

// Returns false in every case so that callers can set the exception and leave in one statement.
// PyErr_SetString copies the message, so the temporary string may die here.
template <typename... Args>
bool raise(PyObject* type, fmt::format_string<Args...> format, Args&&... args) {
  PyErr_SetString(type, fmt::format(format, std::forward<Args>(args)...).c_str());
  return false;
}

// The buffer belongs to the str object, so the bytes are copied out before the caller drops its
// reference. The explicit length keeps embedded NUL characters, and a lone surrogate fails with
// the interpreter's encoding error.
bool utf8_of(PyObject* text, std::string& out) {
  Py_ssize_t length = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &length);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(length));
  return true;
}

// Attribute `name`, a str: TypeError "eager lowering {name} must be a string".
bool eager_string_attr(PyObject* object, const char* name, std::string& out) {
  Ref value = Ref::steal(PyObject_GetAttrString(object, name));
  if (!value) return false;
  if (!PyUnicode_Check(value.get())) return raise(PyExc_TypeError, "eager lowering {} must be a string", name);
  return utf8_of(value.get(), out);
}

// The same, not empty: ValueError "eager lowering {name} must not be empty".
bool eager_nonempty_string_attr(PyObject* object, const char* name, std::string& out) {
  if (!eager_string_attr(object, name, out)) return false;
  if (out.empty()) return raise(PyExc_ValueError, "eager lowering {} must not be empty", name);
  return true;
}

// Attribute `name`, an iterable of str, each entry non-empty and none twice; with
// `require_entries`, at least one.
bool eager_string_list_attr(PyObject* object, const char* name, bool require_entries, std::vector<std::string>& out) {
  std::vector<Ref> items;
  if (!read_iterable_attribute(object, name, name, items)) return false;
  out.clear();
  out.reserve(items.size());
  // Every item is converted before the empty and duplicate tests run. For ["", 3] the caller
  // therefore gets the type error for 3, not the message about empty entries.
  for (const Ref& item : items) {
    if (!PyUnicode_Check(item.get())) {
      raise_not_an_instance(item.get(), "str");
      return false;
    }
    if (!utf8_of(item.get(), out.emplace_back())) return false;
  }
  if (require_entries && out.empty()) return raise(PyExc_ValueError, "{} must not be empty", name);
  if (std::any_of(out.begin(), out.end(), [](const std::string& entry) { return entry.empty(); })) {
    return raise(PyExc_ValueError, "{} entries must not be empty", name);
  }
  // The views point into the strings of `out`, which must not change or grow while `seen` is in
  // use.
  std::unordered_set<std::string_view> seen;
  for (const std::string& entry : out) {
    if (!seen.insert(entry).second) return raise(PyExc_ValueError, "{} contains duplicate strings", name);
  }
  return true;
}

// A table's `row_count` through the index protocol; the interpreter's errors pass on.
bool read_row_count(PyObject* table, std::uint64_t& out) {
  Ref value = Ref::steal(PyObject_GetAttrString(table, "row_count"));
  // The index protocol accepts integer-like objects such as NumPy integers and refuses floats. A
  // missing attribute gives an empty `index`, so both failures leave by the same test.
  Ref index = value ? Ref::steal(PyNumber_Index(value.get())) : Ref();
  if (!index) return false;
  const unsigned long long converted = PyLong_AsUnsignedLongLong(index.get());
  // The error value of the conversion equals 2^64 - 1, which is also a legal result, so only a
  // pending exception tells them apart. A negative count fails here with OverflowError.
  if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = converted;
  return true;
}

// One flag of an array's `flags`, a bool (or a NumPy boolean).
bool array_flag(PyObject* flags, const char* name, bool& out) {
  Ref flag = Ref::steal(PyObject_GetAttrString(flags, name));
  return flag && convert_bool(flag.get(), name, out);
}

// The column's array as `EagerColumnValues` (its facts in `facts`): the dtype text among the five,
// an ndarray of an equivalent element type, a shared borrow of its elements, C order.
bool read_eager_column_values(PyObject* values, std::string_view dtype, std::string_view table,
                              std::string_view column, EagerColumnValues& out, ArrayFacts& facts) {
  const auto found = std::find_if(kColumnDtypes.begin(), kColumnDtypes.end(),
                                  [&](const ColumnDtype& d) { return d.text == dtype; });
  if (found == kColumnDtypes.end()) {
    return raise(PyExc_ValueError, "{}.{} has unsupported dtype {}", table, column, quoted(dtype));
  }
  PyTypeObject* array_type = numpy_array_type();
  if (array_type == nullptr) return false;
  bool equivalent = false;
  // The element type is tested only on a real ndarray. Another object that merely carries a
  // matching dtype leaves `equivalent` false and gets the TypeError below, while a failed
  // comparison returns with its own exception.
  if (PyObject_TypeCheck(values, array_type) && !array_dtype_equivalent(values, found->numpy, equivalent)) {
    return false;
  }
  if (!equivalent) {
    return raise(PyExc_TypeError, "{}.{} is not a NumPy array with dtype {}", table, column, found->text);
  }
  if (!array_facts(values, facts)) return false;
  // The shared borrow covers the address range of the elements and is taken before the layout
  // test, so an array that fails both is reported as borrowed for writing.
  ArrayBorrow borrow = ArrayBorrow::shared(array_element_range(facts, found->width));
  if (!borrow) return raise(PyExc_ValueError, "{}.{} is already borrowed for writing", table, column);
  if (!facts.c_contiguous) return raise(PyExc_ValueError, "{}.{} must be C-contiguous", table, column);
  // `out` is written only after every check has passed. The reference and the borrow move into it
  // together, so they last as long as the column does.
  out.type = found->type;
  out.array = Ref::borrow(values);
  out.borrow = std::move(borrow);
  return true;
}

// The input digest's primitive encodings, little-endian.
void digest_u64(Sha256& hash, std::uint64_t value) {
  std::uint8_t bytes[8];
  // The shifts fix the byte order whatever the host's is: 258 is hashed as 2, 1 and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(std::span<const std::uint8_t>(bytes));
}

bool digest_count_u32(Sha256& hash, std::size_t count) {
  // The width is part of the digest format, so a larger count is refused instead of being
  // truncated to the same bytes as a smaller one.
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    return raise(PyExc_ValueError, "eager lowering count exceeds u32");
  }
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
  hash.update(std::span<const std::uint8_t>(bytes));
  return true;
}

bool digest_rank_u8(Sha256& hash, std::size_t rank) {
  if (rank > std::numeric_limits<std::uint8_t>::max()) return raise(PyExc_ValueError, "eager lowering rank exceeds u8");
  const std::uint8_t byte = static_cast<std::uint8_t>(rank);
  hash.update(std::span<const std::uint8_t>(&byte, 1));
  return true;
}

// The length prefix keeps neighbouring texts apart: "ab" then "c" hashes differently from "a" then
// "bc".
void digest_length_prefixed(Sha256& hash, std::string_view text) { builder_bridge::sha256_update_len_prefixed(hash, text); }

void digest_catalog(Sha256& hash, const std::vector<std::string>& entries) {
  digest_u64(hash, entries.size());
  for (const std::string& entry : entries) digest_length_prefixed(hash, entry);
}

// The input digest D and the layout whose digest is the schema digest S, fed as the intake reads.
class InputDigests {
 public:
  // The semantic limitations are left out here although `texts` already holds them; they are
  // hashed last, in `finish`.
  explicit InputDigests(const EagerInputTexts& texts) {
    digest_length_prefixed(input_, texts.abi);
    digest_length_prefixed(input_, texts.process_key);
    digest_length_prefixed(input_, texts.model_name);
    digest_catalog(input_, texts.string_catalog);
    digest_catalog(input_, texts.canonical_ir_catalog);
  }

  void table_count(std::size_t count) {
    digest_u64(input_, count);
    layout_.reserve(count);
  }

  // Opens a new layout entry. `column_count` and `column` write to the last entry, so this must
  // run before them for each table.
  void table(const std::string& name, std::uint64_t row_count) {
    digest_length_prefixed(input_, name);
    digest_u64(input_, row_count);
    layout_.push_back({name, {}});
  }

  bool column_count(std::size_t count) {
    if (!digest_count_u32(input_, count)) return false;
    layout_.back().columns.reserve(count);
    return true;
  }

  // Name, dtype and shape go in before the elements, so equal bytes with a different shape give
  // another digest: shape (5, 3) adds the rank byte 2, then 5 and 3 as u64. The same facts go to
  // the layout, without the elements.
  bool column(const EagerInputColumn& column, std::string_view dtype, std::span<const std::uint8_t> bytes) {
    digest_length_prefixed(input_, column.name);
    digest_length_prefixed(input_, dtype);
    if (!digest_rank_u8(input_, column.shape.size())) return false;
    for (const std::uint64_t dimension : column.shape) digest_u64(input_, dimension);
    input_.update(bytes);
    layout_.back().columns.push_back(eager_lowering_schema_column(column.name, dtype, column.shape));
    return true;
  }

  std::string schema_digest() const { return eager_lowering_schema_digest(layout_); }

  // Ends the content hash, so it comes after the last column. The limitations are hashed without a
  // count, as the format has it.
  std::string finish(const std::vector<std::string>& semantic_limitations) {
    for (const std::string& entry : semantic_limitations) digest_length_prefixed(input_, entry);
    return digest_to_text(input_.finish());
  }

 private:
  Sha256 input_;
  std::vector<EagerLoweringSchemaTable> layout_;
};

// The elements of an array that does not own its memory, copied once into `values.copy`; the
// column then points at the copy.
bool lend_private_copy(PyObject* flags, EagerColumnValues& values, EagerInputColumn& column) {
  bool owns = false;
  if (!array_flag(flags, "owndata", owns)) return false;
  const std::span<const std::uint8_t> bytes = eager_column_bytes(column);
  // An array that owns its memory is used in place. One that does not is a view of memory held by
  // another object, and its own read-only flag says nothing about writes made through that object.
  if (owns || bytes.empty()) return true;
  // Rounds up to whole 64-bit words, so 13 bytes take 2 words, and storage made of such words is
  // aligned for all five element types.
  values.copy = std::make_unique<std::uint64_t[]>((bytes.size() + 7) / 8);
  std::memcpy(values.copy.get(), bytes.data(), bytes.size());
  column.data = values.copy.get();
  return true;
}

// Step 6.7: one column of `table`.
bool read_column(PyObject* object, EagerInputTable& table, InputDigests& digests, EagerLoweringIntake& out) {
  EagerInputColumn column;
  if (!eager_nonempty_string_attr(object, "name", column.name)) return false;
  // This test must come before the column is added, since the invariant at the end of the function
  // relies on the names being distinct.
  if (table.find_column(column.name) != nullptr) {
    return raise(PyExc_ValueError, "table {} contains duplicate column {}", quoted(table.name()), quoted(column.name));
  }
  // The attribute is fetched once, and the dtype, flags and elements are all read from this one
  // object, so a property that returns a new array on each access cannot mix facts of two arrays.
  Ref values = Ref::steal(PyObject_GetAttrString(object, "values"));
  if (!values) return false;
  std::string dtype;
  if (!read_dtype_text(values.get(), dtype)) return false;
  Ref flags = Ref::steal(PyObject_GetAttrString(values.get(), "flags"));
  bool writeable = false;
  if (!flags || !array_flag(flags.get(), "writeable", writeable)) return false;
  if (writeable) return raise(PyExc_ValueError, "{}.{} must be read-only", table.name(), column.name);
  EagerColumnValues held;
  ArrayFacts facts;
  if (!read_eager_column_values(values.get(), dtype, table.name(), column.name, held, facts)) return false;
  // The first dimension counts rows: with `row_count` 5, shape (5, 3) passes and (3, 5) does not.
  // A zero-dimensional array has no first dimension and is refused too.
  if (facts.shape.empty() || static_cast<std::uint64_t>(facts.shape[0]) != table.row_count()) {
    return raise(PyExc_ValueError, "{}.{} shape does not match row_count", table.name(), column.name);
  }
  column.type = held.type;
  column.shape.assign(facts.shape.begin(), facts.shape.end());
  column.data = facts.data;
  column.contiguous = facts.aligned && (facts.c_contiguous || facts.fortran_contiguous);
  // The copy has to be made before hashing, so that the digest covers the very bytes `column.data`
  // will lend to later readers.
  if (!lend_private_copy(flags.get(), held, column)) return false;
  if (!digests.column(column, dtype, eager_column_bytes(column))) return false;
  // Moving `held` leaves the addresses in `column.data` valid: the array's memory and the heap
  // block of a copy both stay where they are, even when the vector grows.
  out.values.push_back(std::move(held));
  TRINDLE_INVARIANT(table.add_column(std::move(column)), "eager input column names are distinct");
  return true;
}

// Step 6: one table, whose name must follow `previous` (none for the first table).
bool read_table(PyObject* object, const std::string* previous, InputDigests& digests, EagerLoweringIntake& out) {
  std::string name;
  if (!eager_nonempty_string_attr(object, "name", name)) return false;
  // The comparison is strict, so one test rejects both a repeated name and one out of order. Names
  // compare byte by byte, which puts "B" before "a".
  if (previous != nullptr && !(*previous < name)) {
    return raise(PyExc_ValueError, "eager lowering table names must be unique and sorted");
  }
  std::uint64_t row_count = 0;
  if (!read_row_count(object, row_count)) return false;
  digests.table(name, row_count);
  std::vector<Ref> columns;
  if (!read_iterable_attribute(object, "columns", "eager lowering columns", columns) ||
      !digests.column_count(columns.size())) {
    return false;
  }
  EagerInputTable table(std::move(name), row_count);
  table.reserve_columns(columns.size());
  for (const Ref& column : columns) {
    if (!read_column(column.get(), table, digests, out)) return false;
  }
  TRINDLE_INVARIANT(out.tables.add_table(std::move(table)), "eager input table names are distinct");
  return true;
}

bool matches_inventory(std::span<const EagerInputTable> tables) {
  // The size test guards the std::equal call, which takes no end for the second range and would
  // read past it if there were more tables than names. The names must also agree in order.
  return tables.size() == kRetainedTableNames.size() &&
         std::equal(tables.begin(), tables.end(), kRetainedTableNames.begin(),
                    [](const EagerInputTable& table, std::string_view name) { return table.name() == name; });
}

}  // namespace
}  // namespace eager_intake

// The ABI is settled before anything else is read, so an input of another format is refused for
// that reason and not for a missing attribute.
bool read_eager_lowering_input(PyObject* lowering_input, EagerLoweringIntake& out) {
  using namespace eager_intake;
  EagerInputTexts& texts = out.texts;
  if (!eager_string_attr(lowering_input, "abi", texts.abi)) return false;
  if (texts.abi != kEagerLoweringInputAbi) {
    return raise(PyExc_ValueError, "unsupported eager lowering input ABI {}", quoted(texts.abi));
  }
  if (!eager_nonempty_string_attr(lowering_input, "process_key", texts.process_key) ||
      !eager_nonempty_string_attr(lowering_input, "model_name", texts.model_name) ||
      !eager_string_list_attr(lowering_input, "string_catalog", false, texts.string_catalog) ||
      !eager_string_list_attr(lowering_input, "canonical_ir_catalog", false, texts.canonical_ir_catalog) ||
      !eager_string_list_attr(lowering_input, "semantic_limitations", true, texts.semantic_limitations)) {
    return false;
  }
  InputDigests digests(texts);

  std::vector<Ref> tables;
  if (!read_iterable_attribute(lowering_input, "tables", "eager lowering tables", tables)) return false;
  digests.table_count(tables.size());
  out.tables.reserve_tables(tables.size());
  for (std::size_t t = 0; t < tables.size(); ++t) {
    // The pointer is taken afresh for each table and used before that table is added, so growth of
    // the table set cannot leave it dangling.
    const std::string* previous = t == 0 ? nullptr : &out.tables.tables().back().name();
    if (!read_table(tables[t].get(), previous, digests, out)) return false;
  }

  if (!matches_inventory(out.tables.tables())) {
    return raise(PyExc_ValueError, "eager lowering table inventory does not match input ABI v1");
  }
  const std::string schema_digest = digests.schema_digest();
  // Checked ahead of the content digest, so a wrong column name, dtype or shape is reported as a
  // schema mismatch. The message carries the computed digest.
  if (schema_digest != schema::kEagerLoweringInputSchemaDigest) {
    return raise(PyExc_ValueError, "eager lowering table/column schema does not match input ABI v1: {}", schema_digest);
  }
  out.input_digest = digests.finish(texts.semantic_limitations);

  std::string declared;
  if (!eager_string_attr(lowering_input, "digest", declared)) return false;
  // The texts are compared exactly, so a declared digest in uppercase hexadecimal does not match.
  if (declared != out.input_digest) {
    return raise(PyExc_ValueError, "eager lowering input digest does not match its primitive columns");
  }
  return true;
}

}  // namespace trindle::py
