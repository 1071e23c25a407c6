/*
 * Turns two Python objects, the builder input and the template input, into engine-owned tables by
 * reading their attributes, checking them and copying their NumPy columns. Both extract functions
 * go from the ABI text to the digests and then to the tables in inventory order, where each column
 * ends in read_numpy_column. Builder and fermion-pairing tables are held to a full schema, while
 * template tables are held to names, column counts and supported dtypes. Refusals return false
 * with a Python error set, except that parsing a template digest may throw. The code needs the
 * interpreter lock, and after a failure a partly filled output must be discarded.
 */
#include "lib/lowering_intake.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include <fmt/core.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "lib/arguments.hpp"
#include "lib/borrow_table.hpp"
#include "lib/errors.hpp"
#include "lib/numpy_array.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"

namespace trindle::py {
namespace {

using builder_bridge::BuilderColumn;
using builder_bridge::BuilderTable;
using builder_bridge::ColumnElementType;
using builder_bridge::ColumnSchema;
using builder_bridge::NamedTableSet;
using builder_bridge::TableSchema;
using builder_bridge::TableWording;

// Python makes its own copy of the message, so a temporary string may be passed.
void raise_error(PyObject* type, const std::string& message) { PyErr_SetString(type, message.c_str()); }

std::string_view wording_word(IntakeWording wording) {
  return wording == IntakeWording::Builder ? "builder" : "template";
}

// The text of a `str`.
bool utf8_text(PyObject* text, std::string& out) {
  Py_ssize_t length = 0;
  // The buffer belongs to the str object, so the text is copied out. Using the returned length
  // keeps embedded null characters, and a str that cannot be encoded, such as one with a lone
  // surrogate, returns null with the error pending.
  const char* data = PyUnicode_AsUTF8AndSize(text, &length);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(length));
  return true;
}

// The items of an iterable: TypeError "{label} must be iterable" when it is not one.
bool read_iterable(PyObject* value, std::string_view label, std::vector<Ref>& items) {
  Ref iterator = Ref::steal(PyObject_GetIter(value));
  if (!iterator) {
    // Only a TypeError is reworded; anything else raised while getting the iterator reaches the
    // caller unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    raise_error(PyExc_TypeError, fmt::format("{} must be iterable", label));
    return false;
  }
  items.clear();
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) items.push_back(std::move(item));
  // PyIter_Next returns null both at the end and on an error, and only the pending error tells
  // them apart. After an error, `items` holds what was read so far.
  return !PyErr_Occurred();
}

// The attribute, or none when the object has no such attribute (any other failure stays raised).
bool optional_attribute(PyObject* object, const char* attribute, Ref& out) {
  // True with a null `out` means the attribute is missing, so callers must test `out` as well. An
  // attribute set to None comes back as a reference to None, not as null.
  out = Ref::steal(PyObject_GetAttrString(object, attribute));
  if (out) return true;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
  PyErr_Clear();
  return true;
}

// Whether the pending error is a failed conversion, which the intake replaces by its own message.
bool conversion_failed() {
  // OverflowError is listed apart because it does not derive from ValueError. Other errors, such
  // as MemoryError or KeyboardInterrupt, are kept as raised.
  return PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
         PyErr_ExceptionMatches(PyExc_OverflowError);
}

// A table's `row_count` as an unsigned 64-bit index value; on a failed conversion `refuse` raises
// the intake's own error in place of the interpreter's.
template <typename Refuse>
bool read_row_count(PyObject* table, std::uint64_t& out, Refuse&& refuse) {
  // A missing attribute stays an AttributeError; `refuse` covers only values that do not convert.
  Ref value = Ref::steal(PyObject_GetAttrString(table, "row_count"));
  if (!value) return false;
  // Takes integers and objects with __index__, such as NumPy integers, and refuses floats: a
  // row_count of 3.0 ends in `refuse`.
  Ref index = Ref::steal(PyNumber_Index(value.get()));
  if (index) {
    const unsigned long long converted = PyLong_AsUnsignedLongLong(index.get());
    // The largest u64 is also the error marker, so the pending error decides. 18446744073709551615
    // is accepted, while -1 gives the same converted value with an OverflowError and is refused.
    if (converted != static_cast<unsigned long long>(-1) || !PyErr_Occurred()) {
      out = converted;
      return true;
    }
  }
  if (conversion_failed()) {
    PyErr_Clear();
    refuse();
  }
  return false;
}

// One flag of `values.flags`, which must be a boolean.
bool array_flag(PyObject* flags, const char* name, bool& out) {
  Ref flag = Ref::steal(PyObject_GetAttrString(flags, name));
  if (!flag) return false;
  if (!PyBool_Check(flag.get())) {
    raise_not_an_instance(flag.get(), "bool");
    return false;
  }
  out = flag.get() == Py_True;
  return true;
}

// The array must be read-only and own its storage: ValueError "{label} must be read-only",
// "{label} must own its storage".
bool check_read_only_owner(PyObject* values, std::string_view label) {
  // Writeable is tested first, so a writeable view is reported as not read-only. A view such as
  // a[1:] fails the second test even when it is read-only, since its memory belongs to another
  // array that may still be written.
  Ref flags = Ref::steal(PyObject_GetAttrString(values, "flags"));
  if (!flags) return false;
  bool writeable = false;
  if (!array_flag(flags.get(), "writeable", writeable)) return false;
  if (writeable) {
    raise_error(PyExc_ValueError, fmt::format("{} must be read-only", label));
    return false;
  }
  bool owndata = false;
  if (!array_flag(flags.get(), "owndata", owndata)) return false;
  if (!owndata) {
    raise_error(PyExc_ValueError, fmt::format("{} must own its storage", label));
    return false;
  }
  return true;
}

// "[32]", "[3, 16]", "[]".
std::string bracketed(std::span<const std::size_t> dimensions) {
  std::string out = "[";
  for (std::size_t i = 0; i < dimensions.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(dimensions[i]);
  }
  return out + "]";
}

NumpyTypeNumber numpy_type_of(ColumnElementType type) {
  switch (type) {
    case ColumnElementType::u8: return NumpyTypeNumber::UInt8;
    case ColumnElementType::u32: return NumpyTypeNumber::UInt32;
    case ColumnElementType::u64: return NumpyTypeNumber::UInt64;
    case ColumnElementType::i32: return NumpyTypeNumber::Int32;
  }
  // Reached only by a value outside the cases above; it gives the function a defined result.
  return NumpyTypeNumber::UInt8;
}

// The texts in which the builder and the fermion-pairing wordings of the table procedure differ.
struct SchemaTableWording {
  // A function and not a text, because this refusal is a TypeError with a raiser of its own; the
  // mismatch and count texts below are formatted into ValueErrors.
  void (*row_count_not_u64)(std::string_view table);
  const char* inventory_mismatch;  // found, expected
  const char* columns_label;       // table
  const char* column_count;        // table, found, expected
  const char* column_mismatch;     // table, found, expected
  // With "fermion_pairing." a column is labelled "fermion_pairing.{table}.{column}"; with the
  // empty prefix it is just "{table}.{column}".
  const char* label_prefix;        // before "{table}.{column}"
};

constexpr SchemaTableWording kBuilderTableWording = {
    err_builder_table_row_count_not_u64,
    "recurrence builder table inventory mismatch: found {}, expected {}",
    "recurrence builder table {} columns",
    "recurrence builder table {} has {} columns, expected {}",
    "recurrence builder table {} column mismatch: found {}, expected {}",
    "",
};

constexpr SchemaTableWording kFermionPairingTableWording = {
    err_fermion_pairing_table_row_count_not_u64,
    "recurrence fermion-pairing table inventory mismatch: found {}, expected {}",
    "recurrence fermion-pairing table {} columns",
    "recurrence fermion-pairing table {} has {} columns, expected {}",
    "recurrence fermion-pairing table {} column mismatch: found {}, expected {}",
    "fermion_pairing.",
};

// fmt::runtime gives up the compile-time check of the format text. A text in the wording tables
// that asks for more values than its call passes throws fmt::format_error when the refusal is
// raised, so texts and calls must change together.
template <typename... Args>
void raise_value_error(const char* format, Args&&... args) {
  raise_error(PyExc_ValueError, fmt::format(fmt::runtime(format), std::forward<Args>(args)...));
}

// A column of a schema table, checked against its schema entry.
bool read_schema_column(PyObject* object, const ColumnSchema& schema, const BuilderTable& table,
                        const SchemaTableWording& wording, BuilderColumn& out) {
  std::string name;
  if (!read_nonempty_name_attribute(object, "column name", IntakeWording::Builder, name)) return false;
  // Columns are matched by position, so the right columns in another order are refused.
  if (name != schema.name) {
    raise_value_error(wording.column_mismatch, table.name(), name, schema.name);
    return false;
  }
  const std::string label = fmt::format("{}{}.{}", wording.label_prefix, table.name(), name);
  Ref values = Ref::steal(PyObject_GetAttrString(object, "values"));
  if (!values) return false;
  std::string dtype;
  if (!read_dtype_text(values.get(), dtype)) return false;
  if (dtype != builder_bridge::column_dtype_text(schema.type)) {
    raise_value_error("{} has dtype {}, expected {}", label, dtype, builder_bridge::column_dtype_text(schema.type));
    return false;
  }
  if (!check_read_only_owner(values.get(), label)) return false;
  // Name, dtype and flags are settled before this copy; the row count and tail are checked
  // afterwards on the shape it returns.
  if (!read_numpy_column(values.get(), schema.type, label, out.elements, out.shape)) return false;
  // A zero-dimensional array has an empty shape, so emptiness must be tested before shape[0] is
  // read.
  if (out.shape.empty() || out.shape[0] != table.row_count()) {
    raise_value_error("{} first dimension does not match row_count {}", label, table.row_count());
    return false;
  }
  const std::span<const std::size_t> tail = std::span<const std::size_t>(out.shape).subspan(1);
  // A schema tail of 0 stands for one value per row. With row_count 3 and tail 16 the array must
  // be [3, 16]; a plain [3] is refused as having tail [] where [16] is expected.
  const std::vector<std::size_t> expected_tail =
      schema.tail == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{schema.tail};
  if (!std::equal(tail.begin(), tail.end(), expected_tail.begin(), expected_tail.end())) {
    raise_value_error("{} has tail shape {}, expected {}", label, bracketed(tail), bracketed(expected_tail));
    return false;
  }
  out.name = std::move(name);
  return true;
}

// The table procedure of the builder and fermion-pairing inventories.
bool read_schema_table(PyObject* object, const TableSchema& schema, const SchemaTableWording& wording,
                       NamedTableSet& tables) {
  std::string name;
  if (!read_nonempty_name_attribute(object, "table name", IntakeWording::Builder, name)) return false;
  // The object at position i must carry the name of inventory entry i, so two swapped tables are
  // refused even though both are present.
  if (name != schema.name) {
    raise_value_error(wording.inventory_mismatch, name, schema.name);
    return false;
  }
  std::uint64_t row_count = 0;
  if (!read_row_count(object, row_count, [&] { wording.row_count_not_u64(name); })) return false;
  std::vector<Ref> columns;
  if (!read_iterable_attribute(object, "columns", fmt::format(fmt::runtime(wording.columns_label), name), columns)) {
    return false;
  }
  // Must come before the loop, which indexes the schema by the object's column number and would
  // read past its end with a longer list.
  if (columns.size() != schema.columns.size()) {
    raise_value_error(wording.column_count, name, columns.size(), schema.columns.size());
    return false;
  }
  // The row count goes in before any column, because read_schema_column compares each first
  // dimension with it.
  BuilderTable table(name, row_count, TableWording::Builder);
  table.reserve_columns(schema.columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    BuilderColumn column;
    if (!read_schema_column(columns[j].get(), schema.columns[j], table, wording, column)) return false;
    // Cannot fail through the input: each name has already been found equal to its schema entry,
    // so a repeat could come only from the schema itself.
    TRINDLE_INVARIANT(table.add_column(std::move(column)), "schema column names are distinct");
  }
  TRINDLE_INVARIANT(tables.add_table(std::move(table)), "schema table names are distinct");
  return true;
}

// The tables of an inventory, in order.
template <std::size_t N>
bool read_schema_tables(const std::vector<Ref>& objects, const std::array<TableSchema, N>& inventory,
                        const SchemaTableWording& wording, NamedTableSet& tables) {
  // `objects` must hold at least N items. Both callers compare the sizes first, and the loop does
  // not check again.
  tables.reserve_tables(N);
  for (std::size_t i = 0; i < N; ++i) {
    if (!read_schema_table(objects[i].get(), inventory[i], wording, tables)) return false;
  }
  return true;
}

// Steps 5 and 6 of the builder intake: the optional fermion-pairing tables and their digest.
bool read_fermion_pairing(PyObject* builder_input, builder_bridge::RecurrenceBuilderInput& out) {
  Ref pairing;
  if (!optional_attribute(builder_input, "fermion_pairing_tables", pairing)) return false;
  // A missing attribute and an empty iterable both mean there are no pairing tables, and the
  // digest is then not read. None is not taken as absent here; it fails as not iterable.
  if (!pairing) return true;
  std::vector<Ref> tables;
  if (!read_iterable(pairing.get(), "recurrence fermion-pairing tables", tables)) return false;
  constexpr std::size_t expected = builder_bridge::FERMION_PAIRING_TABLE_INVENTORY.size();
  if (tables.empty()) return true;
  if (tables.size() != expected) {
    raise_value_error("recurrence fermion-pairing table inventory has {} tables, expected {}", tables.size(), expected);
    return false;
  }
  if (!read_schema_tables(tables, builder_bridge::FERMION_PAIRING_TABLE_INVENTORY, kFermionPairingTableWording,
                          out.fermion_pairing_tables)) {
    return false;
  }
  Ref digest;
  if (!optional_attribute(builder_input, "fermion_pairing_digest", digest)) return false;
  // A missing digest and a None digest get the same ValueError; any other object that is not a str
  // gets a TypeError below.
  if (!digest || digest.get() == Py_None) {
    raise_error(PyExc_ValueError, "recurrence fermion-pairing tables require a canonical digest");
    return false;
  }
  if (!PyUnicode_Check(digest.get())) {
    err_fermion_pairing_digest_not_string();
    return false;
  }
  std::string text;
  if (!utf8_text(digest.get(), text) || !require_lowercase_sha256_hex(text, "recurrence fermion-pairing digest")) {
    return false;
  }
  // Stored last, so the digest is set only when the tables and its own form have both passed.
  out.fermion_pairing_digest = std::move(text);
  return true;
}

// A text attribute of the template input holding a lowercase digest.
bool read_template_digest_text(PyObject* template_input, const char* attribute, std::string_view label,
                               std::string& out) {
  // `out` is filled before the form is checked, so after a refusal it may hold the refused text.
  return read_str_attribute(template_input, attribute, IntakeWording::Template, out) &&
         require_lowercase_sha256_hex(out, label);
}

// `read_digest_attribute`: a text attribute of the template input parsed into a nonzero digest,
// labelled with the attribute's name (its engine error thrown).
bool read_digest_attribute(PyObject* template_input, const char* attribute, Sha256Digest& out) {
  std::string text;
  if (!read_str_attribute(template_input, attribute, IntakeWording::Template, text)) return false;
  // A text that does not parse leaves by exception, while a missing attribute or one that is not a
  // str returns false with a Python error set.
  out = builder_bridge::parse_nonzero_sha256_hex(text, attribute);
  return true;
}

// Picks out the one template column that has a second dimension; read_template_column uses it to
// choose the expected shape.
bool is_digest_catalog_value(std::string_view table, std::string_view column) {
  return table == "digest_catalog" && column == "value";
}

// One column of a template table.
bool read_template_column(PyObject* object, BuilderTable& table) {
  std::string name;
  if (!read_nonempty_name_attribute(object, "column name", IntakeWording::Template, name)) return false;
  // The template inventory gives a column count but no column names, so a repeated name has to be
  // caught here. Schema tables get this from the match against distinct names.
  if (table.find_column(name) != nullptr) {
    raise_value_error("recurrence template table {} repeats column {}", trindle::quoted(table.name()), name);
    return false;
  }
  const std::string label = fmt::format("{}.{}", table.name(), name);
  Ref values = Ref::steal(PyObject_GetAttrString(object, "values"));
  if (!values) return false;
  std::string dtype;
  if (!read_dtype_text(values.get(), dtype)) return false;
  // The array's own dtype chooses the element type here, since the inventory names none; a builder
  // column is instead compared with the type in its schema.
  const std::optional<ColumnElementType> type = builder_bridge::template_dtype_code(dtype);
  if (!type) {
    raise_value_error("{} has unsupported recurrence-template dtype {}", label, trindle::quoted(dtype));
    return false;
  }
  if (!check_read_only_owner(values.get(), label)) return false;
  BuilderColumn column;
  if (!read_numpy_column(values.get(), *type, label, column.elements, column.shape)) return false;
  if (column.shape.empty() || column.shape[0] != table.row_count()) {
    raise_value_error("{} first dimension does not match row_count {}", label, table.row_count());
    return false;
  }
  // One value per row, or 32 bytes per row for the digest catalog's values.
  std::vector<std::size_t> expected{column.shape[0]};
  // The first dimension already equals row_count, so the comparison below really tests the rest.
  // With 5 rows the digest catalog's value column must be [5, 32] and any other column [5]; a [5,
  // 1] array is refused.
  if (is_digest_catalog_value(table.name(), name)) expected.push_back(32);
  if (column.shape != expected) {
    raise_value_error("{} has shape {}, expected {}", label, bracketed(column.shape), bracketed(expected));
    return false;
  }
  column.name = std::move(name);
  // The result can be ignored because a repeated name was refused above.
  table.add_column(std::move(column));
  return true;
}

// One template table, at position `position` of the inventory.
bool read_template_table(PyObject* object, std::size_t position, NamedTableSet& tables) {
  // `position` must be below the inventory size; the caller's loop runs over exactly that range.
  const builder_bridge::TemplateTableCount& entry = builder_bridge::TEMPLATE_TABLE_INVENTORY[position];
  std::string name;
  if (!read_nonempty_name_attribute(object, "table name", IntakeWording::Template, name)) return false;
  if (name != entry.name) {
    raise_value_error("recurrence template table inventory mismatch: found {}, expected {}", trindle::quoted(name),
                      trindle::quoted(entry.name));
    return false;
  }
  std::uint64_t row_count = 0;
  // Holds `name` by reference, so it must be used before the name is moved into the table further
  // down.
  const auto refuse_row_count = [&] {
    raise_error(PyExc_TypeError, fmt::format("recurrence template table {} row_count must be u64", trindle::quoted(name)));
  };
  if (!read_row_count(object, row_count, refuse_row_count)) return false;
  std::vector<Ref> columns;
  if (!read_iterable_attribute(object, "columns", fmt::format("recurrence template table {} columns", trindle::quoted(name)),
                               columns)) {
    return false;
  }
  // Only the number of columns is fixed here. Any nonempty, distinct column names pass this stage.
  if (columns.size() != entry.column_count) {
    raise_value_error("recurrence template table {} has {} columns, expected {}", trindle::quoted(name), columns.size(),
                      entry.column_count);
    return false;
  }
  BuilderTable table(std::move(name), row_count, TableWording::Template);
  table.reserve_columns(columns.size());
  for (const Ref& column : columns) {
    if (!read_template_column(column.get(), table)) return false;
  }
  // Each name was matched to its own inventory entry, so a repeat could come only from the
  // inventory.
  TRINDLE_INVARIANT(tables.add_table(std::move(table)), "template table names are distinct");
  return true;
}

}  // namespace

// Has the signature that SchemaTableWording and read_table_row_count expect of a refusal, so it
// can be passed as a plain function pointer.
void err_builder_table_row_count_not_u64(std::string_view table) {
  raise_error(PyExc_TypeError, fmt::format("recurrence builder table {} row_count must be u64", table));
}

void err_fermion_pairing_table_row_count_not_u64(std::string_view table) {
  raise_error(PyExc_TypeError, fmt::format("recurrence fermion-pairing table {} row_count must be u64", table));
}

void err_fermion_pairing_digest_not_string() {
  raise_error(PyExc_TypeError, "recurrence fermion-pairing digest must be a string");
}

// One fixed text covers broken layout, misalignment and a null data pointer alike; only the label
// varies.
void err_column_not_contiguous(std::string_view label) {
  raise_error(PyExc_ValueError,
              fmt::format("{} must be contiguous: {}", label, "The given array is not contiguous or is misaligned."));
}

// No conversion is tried: bytes or a number is refused, while a subclass of str passes. A missing
// attribute keeps its AttributeError.
bool read_str_attribute(PyObject* object, const char* attribute, IntakeWording wording, std::string& out) {
  Ref value = Ref::steal(PyObject_GetAttrString(object, attribute));
  if (!value) return false;
  if (!PyUnicode_Check(value.get())) {
    raise_error(PyExc_TypeError, fmt::format("recurrence {} input {} must be a string", wording_word(wording), attribute));
    return false;
  }
  return utf8_text(value.get(), out);
}

// The items hold their own references, so they stay valid after the container read here is
// released.
bool read_iterable_attribute(PyObject* object, const char* attribute, std::string_view label, std::vector<Ref>& items) {
  Ref value = Ref::steal(PyObject_GetAttrString(object, attribute));
  return value && read_iterable(value.get(), label, items);
}

// The attribute read is fixed as "name"; `label` only words the refusal. "table name" with the
// template wording gives "recurrence template table name must not be empty".
bool read_nonempty_name_attribute(PyObject* object, std::string_view label, IntakeWording wording, std::string& out) {
  if (!read_str_attribute(object, "name", wording, out)) return false;
  if (out.empty()) {
    raise_error(PyExc_ValueError, fmt::format("recurrence {} {} must not be empty", wording_word(wording), label));
    return false;
  }
  return true;
}

// 64 hex digits spell the 32 bytes of a SHA-256 digest. Uppercase digits are refused, not folded,
// and the text is not compared with the data it describes.
bool require_lowercase_sha256_hex(std::string_view text, std::string_view label) {
  if (is_lower_hex(text, 64)) return true;
  raise_error(PyExc_ValueError, fmt::format("{} must be a lowercase SHA-256 digest", label));
  return false;
}

// Gives a view of the array's memory without copying. `out` is written only after every check has
// passed, and its data pointer is good only while the caller keeps both the array and the borrow.
bool borrow_numpy_column(PyObject* values, ColumnElementType type, std::string_view label,
                         BorrowedNumpyColumn& out) {
  PyTypeObject* array_type = numpy_array_type();
  if (array_type == nullptr) return false;
  // Stays false for an object that is not an array at all, so that case and a wrong dtype share
  // the TypeError below.
  bool equivalent = false;
  if (PyObject_TypeCheck(values, array_type) &&
      !array_dtype_equivalent(values, numpy_type_of(type), equivalent)) {
    return false;
  }
  if (!equivalent) {
    raise_error(PyExc_TypeError, fmt::format("{} is not a NumPy array with dtype {}", label,
                                             builder_bridge::column_dtype_text(type)));
    return false;
  }
  ArrayFacts facts;
  if (!array_facts(values, facts)) return false;
  const std::size_t width = builder_bridge::column_element_width(type);
  // Held as long as the caller reads the elements: no other extension writes the memory meanwhile.
  ArrayBorrow borrow = ArrayBorrow::shared(array_element_range(facts, width));
  // The borrow is a local until the last step, so a refusal below gives it up and `out` does not
  // receive it.
  if (!borrow) {
    raise_error(PyExc_ValueError, fmt::format("{} is already borrowed for writing", label));
    return false;
  }
  // Consumers take the elements as one flat run with rows one after another: in a [3, 16] array,
  // row 1 starts at element 16. Column-major storage would mix the rows.
  if (!facts.c_contiguous) {
    raise_error(PyExc_ValueError, fmt::format("{} must be C-contiguous", label));
    return false;
  }
  std::vector<std::size_t> shape(facts.shape.begin(), facts.shape.end());
  // Starting at 1 gives a zero-dimensional array one element and an empty shape; the column
  // readers refuse that shape afterwards.
  std::uint64_t count = 1;
  for (const std::size_t dimension : shape) {
    // A zero is looked for before anything is multiplied, as large dimensions ahead of it could
    // overflow the product although the array holds no elements. [3, 0] gives 0 here and skips the
    // next loop.
    if (dimension == 0) {
      count = 0;
      break;
    }
  }
  for (std::size_t axis = 0; count != 0 && axis < shape.size(); ++axis) {
    // An array in memory cannot hold more elements than addressable bytes.
    TRINDLE_INVARIANT(checked_mul(count, shape[axis], count), "NumPy array element count fits u64");
  }
  // Alignment and a null pointer matter only when there are elements to read, so an empty column
  // passes.
  if (count != 0 && (!(facts.c_contiguous || facts.fortran_contiguous) || !facts.aligned || facts.data == nullptr)) {
    err_column_not_contiguous(label);
    return false;
  }
  out.data = count != 0 ? reinterpret_cast<const std::byte*>(facts.data) : nullptr;
  out.count = static_cast<std::size_t>(count);
  out.shape = std::move(shape);
  out.borrow = std::move(borrow);
  return true;
}

// Makes the engine's own copy of the column. When the array is refused, `elements` and `shape`
// keep their old values.
bool read_numpy_column(PyObject* values, ColumnElementType type, std::string_view label,
                       builder_bridge::ColumnElements& elements, std::vector<std::size_t>& shape) {
  // The borrow is held until the copy is made.
  BorrowedNumpyColumn column;
  if (!borrow_numpy_column(values, type, label, column)) return false;
  elements = builder_bridge::ColumnElements::allocate(type, column.count);
  // Skipped for an empty column, whose data pointer is null: memcpy must not be given a null
  // pointer even for zero bytes. The length comes from the new buffer, so 48 u32 elements copy 192
  // bytes.
  if (column.count != 0) std::memcpy(elements.writable_bytes().data(), column.data, elements.writable_bytes().size());
  shape = std::move(column.shape);
  return true;
}

// Reads dtype.str, which for multi-byte types includes the byte order, so "<u4" and ">u4" are
// different texts and a byte-swapped array does not pass for a native one.
bool read_dtype_text(PyObject* values, std::string& out) {
  Ref dtype = Ref::steal(PyObject_GetAttrString(values, "dtype"));
  // The empty Ref lets the one null test below cover a failure of either lookup, with that
  // lookup's error still pending.
  Ref text = dtype ? Ref::steal(PyObject_GetAttrString(dtype.get(), "str")) : Ref();
  if (!text) return false;
  if (!PyUnicode_Check(text.get())) {
    raise_not_an_instance(text.get(), "str");
    return false;
  }
  return utf8_text(text.get(), out);
}

// Offers read_row_count to callers that have a plain function as their refusal; it runs only for a
// value that does not convert, not for a missing attribute.
bool read_table_row_count(PyObject* table, std::string_view table_name, void (*refuse)(std::string_view table),
                          std::uint64_t& out) {
  return read_row_count(table, out, [&] { refuse(table_name); });
}

bool extract_recurrence_builder_input(PyObject* builder_input, builder_bridge::RecurrenceBuilderInput& out) {
  std::string abi;
  if (!read_str_attribute(builder_input, "abi", IntakeWording::Builder, abi)) return false;
  // Checked before any other attribute is read, so an input with another ABI is named as such and
  // not reported as a digest or table mismatch.
  if (abi != builder_bridge::kRecurrenceBuilderInputAbi) {
    raise_value_error("unsupported recurrence builder input ABI {}", abi);
    return false;
  }
  std::string digest;
  // Only the form of the digest is checked; it is not compared with the tables here.
  if (!read_str_attribute(builder_input, "digest", IntakeWording::Builder, digest) ||
      !require_lowercase_sha256_hex(digest, "recurrence builder input digest")) {
    return false;
  }
  {
    // The block lets go of the Python table objects before the pairing tables are read; the
    // columns have been copied by then.
    std::vector<Ref> tables;
    if (!read_iterable_attribute(builder_input, "tables", "recurrence builder tables", tables)) return false;
    constexpr std::size_t expected = builder_bridge::BUILDER_TABLE_INVENTORY.size();
    if (tables.size() != expected) {
      raise_value_error("recurrence builder table inventory has {} tables, expected {}", tables.size(), expected);
      return false;
    }
    if (!read_schema_tables(tables, builder_bridge::BUILDER_TABLE_INVENTORY, kBuilderTableWording, out.tables)) {
      return false;
    }
  }
  if (!read_fermion_pairing(builder_input, out)) return false;
  // The texts are stored last, but the tables went straight into `out`, so a failure on the way
  // leaves it partly filled.
  out.abi = std::move(abi);
  out.digest = std::move(digest);
  return true;
}

bool extract_recurrence_template_input_tables(PyObject* template_input,
                                              builder_bridge::RecurrenceTemplateInputTables& out) {
  std::string abi;
  if (!read_str_attribute(template_input, "abi", IntakeWording::Template, abi)) return false;
  if (abi != builder_bridge::kRecurrenceTemplateInputAbi) {
    raise_value_error("unsupported recurrence template input ABI {}", trindle::quoted(abi));
    return false;
  }
  // The first two digests are kept as text and the other three are parsed into binary form. The
  // chain stops at the first refusal, leaving the fields before it already set.
  if (!read_template_digest_text(template_input, "digest", "recurrence template input digest", out.digest) ||
      !read_template_digest_text(template_input, "canonical_digest", "recurrence template canonical digest",
                                 out.canonical_digest) ||
      !read_digest_attribute(template_input, "catalog_digest", out.catalog_digest) ||
      !read_digest_attribute(template_input, "compiled_model_digest", out.compiled_model_digest) ||
      !read_digest_attribute(template_input, "prepared_kernel_pack_digest", out.prepared_kernel_pack_digest)) {
    return false;
  }
  std::vector<Ref> tables;
  if (!read_iterable_attribute(template_input, "tables", "recurrence template tables", tables)) return false;
  constexpr std::size_t expected = builder_bridge::TEMPLATE_TABLE_INVENTORY.size();
  // The loop below indexes both the list and the inventory up to this size, so a shorter list must
  // be refused first.
  if (tables.size() != expected) {
    raise_value_error("recurrence template table inventory has {} tables, expected {}", tables.size(), expected);
    return false;
  }
  out.tables.reserve_tables(expected);
  for (std::size_t i = 0; i < expected; ++i) {
    if (!read_template_table(tables[i].get(), i, out.tables)) return false;
  }
  out.abi = std::move(abi);
  return true;
}

}  // namespace trindle::py
