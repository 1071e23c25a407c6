// `_validate_recurrence_template_input_v1`: the build-time check of a recurrence template input.
// With the interpreter lock held it converts the ID list, then takes in the input object: its
// attributes, its 33 tables and every column's array, position by position against the schema,
// keeping a reference to each array and a shared borrow of its memory. With the lock released the
// engine hashes, reads and validates the tables in place; once the lock is taken back the arrays are
// let go and the report is built.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/arguments.hpp"
#include "lib/borrow_table.hpp"
#include "lib/errors.hpp"
#include "lib/intake.hpp"
#include "lib/lowering_intake.hpp"
#include "lib/module.hpp"
#include "lib/result_dict.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/template_validation_reader.hpp"

namespace trindle::py {
namespace {

namespace tv = builder_bridge::template_validation;

constexpr Parameter kValidateTemplateInputParameters[] = {
    {"template_input"},
    {"authenticated_prepared_kernel_ids", false},
};

// An admitted column's array, referenced and registered as shared-borrowed until the engine has
// read it; dropped with the interpreter lock held. The borrow, declared last, is withdrawn first.
struct HeldArray {
  Ref array;
  ArrayBorrow borrow;
};

template <typename... Args>
void refuse_value(fmt::format_string<Args...> format, Args&&... args) {
  PyErr_SetString(PyExc_ValueError, fmt::format(format, std::forward<Args>(args)...).c_str());
}

void err_template_table_row_count_not_u64(std::string_view table) {
  PyErr_SetString(PyExc_TypeError, fmt::format("recurrence template table {} row_count must be u64", table).c_str());
}

// An envelope digest attribute: a str, 64 lowercase hexadecimal characters (labelled with the
// attribute's name), not all zero (the engine's "semantic digest must not be all zero").
bool template_input_digest_attr(PyObject* input, const char* attribute, Sha256Digest& out) {
  std::string text;
  if (!read_str_attribute(input, attribute, IntakeWording::Template, text) ||
      !require_lowercase_sha256_hex(text, attribute)) {
    return false;
  }
  out = builder_bridge::parse_nonzero_sha256_hex(text, attribute);
  return true;
}

// `flags.{flag}` must be the bool `expected`; anything else is refused with `message` for `label`.
bool require_array_flag(PyObject* flags, const char* flag, bool expected, const char* message, std::string_view label) {
  Ref value = Ref::steal(PyObject_GetAttrString(flags, flag));
  if (!value) return false;
  if (value.get() == (expected ? Py_True : Py_False)) return true;
  refuse_value(fmt::runtime(message), label);
  return false;
}

// Column j of a table against its schema entry: name, dtype text, flags, the array itself, then
// its shape.
bool intake_column(PyObject* object, const builder_bridge::ColumnSchema& schema, const tv::TemplateInputTable& table,
                   tv::TemplateInputColumn& out, std::vector<HeldArray>& held) {
  std::string name;
  if (!read_nonempty_name_attribute(object, "column name", IntakeWording::Template, name)) return false;
  if (name != schema.name) {
    refuse_value("recurrence template table {} column mismatch: found {}, expected {}", table.name, name,
                      schema.name);
    return false;
  }
  const std::string label = fmt::format("{}.{}", table.name, name);
  Ref values = Ref::steal(PyObject_GetAttrString(object, "values"));
  if (!values) return false;
  std::string dtype;
  if (!read_dtype_text(values.get(), dtype)) return false;
  const std::string_view expected_dtype = builder_bridge::column_dtype_text(schema.type);
  if (dtype != expected_dtype) {
    refuse_value("{} has dtype {}, expected {}", label, dtype, expected_dtype);
    return false;
  }
  {
    Ref flags = Ref::steal(PyObject_GetAttrString(values.get(), "flags"));
    if (!flags || !require_array_flag(flags.get(), "writeable", false, "{} must be read-only", label) ||
        !require_array_flag(flags.get(), "owndata", true, "{} must own its storage", label)) {
      return false;
    }
  }
  BorrowedNumpyColumn column;
  if (!borrow_numpy_column(values.get(), schema.type, label, column)) return false;
  if (column.shape.empty() || column.shape[0] != table.row_count) {
    refuse_value("{} first dimension does not match row_count {}", label, table.row_count);
    return false;
  }
  const std::span<const std::size_t> tail = std::span<const std::size_t>(column.shape).subspan(1);
  const std::vector<std::size_t> expected_tail =
      schema.tail == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{schema.tail};
  if (!std::equal(tail.begin(), tail.end(), expected_tail.begin(), expected_tail.end())) {
    refuse_value("{} has tail shape [{}], expected [{}]", label, fmt::join(tail, ", "),
                      fmt::join(expected_tail, ", "));
    return false;
  }
  out.data = tv::TemplateColumnData{schema.type, column.data, column.count};
  out.name = std::move(name);
  out.shape = std::move(column.shape);
  out.dtype_text = expected_dtype;
  held.push_back(HeldArray{std::move(values), std::move(column.borrow)});
  return true;
}

// Table i against the schema's table i: name, row count, column count, then every column.
bool intake_table(PyObject* object, const builder_bridge::TableSchema& schema, tv::TemplateInputTable& out,
                  std::vector<HeldArray>& held) {
  if (!read_nonempty_name_attribute(object, "table name", IntakeWording::Template, out.name)) return false;
  if (out.name != schema.name) {
    refuse_value("recurrence template table inventory mismatch: found {}, expected {}", out.name, schema.name);
    return false;
  }
  if (!read_table_row_count(object, out.name, err_template_table_row_count_not_u64, out.row_count)) return false;
  std::vector<Ref> columns;
  if (!read_iterable_attribute(object, "columns", fmt::format("recurrence template table {} columns", out.name),
                               columns)) {
    return false;
  }
  if (columns.size() != schema.columns.size()) {
    refuse_value("recurrence template table {} has {} columns, expected {}", out.name, columns.size(),
                      schema.columns.size());
    return false;
  }
  out.columns.reserve(columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    tv::TemplateInputColumn column;
    if (!intake_column(columns[j].get(), schema.columns[j], out, column, held)) return false;
    out.column_index.emplace(column.name, j);
    out.columns.push_back(std::move(column));
  }
  return true;
}

// The input object checked against the schema, with the interpreter lock held; the first refusal
// raises its exception and leaves nothing behind but what `held` is about to drop.
bool intake_template_input(PyObject* input, tv::RecurrenceTemplateInputTables& out, std::vector<HeldArray>& held) {
  if (!read_str_attribute(input, "abi", IntakeWording::Template, out.abi)) return false;
  if (out.abi != builder_bridge::kRecurrenceTemplateInputAbi) {
    refuse_value("unsupported recurrence template input ABI {}", out.abi);
    return false;
  }
  if (!read_str_attribute(input, "digest", IntakeWording::Template, out.digest) ||
      !require_lowercase_sha256_hex(out.digest, "template input digest") ||
      !read_str_attribute(input, "canonical_digest", IntakeWording::Template, out.canonical_digest) ||
      !require_lowercase_sha256_hex(out.canonical_digest, "template input canonical digest")) {
    return false;
  }
  if (out.digest != out.canonical_digest) {
    refuse_value("recurrence template input digest and canonical_digest disagree");
    return false;
  }
  if (!template_input_digest_attr(input, "catalog_digest", out.catalog_digest) ||
      !template_input_digest_attr(input, "compiled_model_digest", out.compiled_model_digest) ||
      !template_input_digest_attr(input, "prepared_kernel_pack_digest", out.prepared_kernel_pack_digest)) {
    return false;
  }
  std::vector<Ref> tables;
  if (!read_iterable_attribute(input, "tables", "recurrence template tables", tables)) return false;
  const tv::TemplateInputSchema& schema = tv::TEMPLATE_INPUT_SCHEMA;
  if (tables.size() != schema.size()) {
    refuse_value("recurrence template table inventory has {} tables, expected {}", tables.size(), schema.size());
    return false;
  }
  out.tables.reserve(schema.size());
  for (std::size_t i = 0; i < schema.size(); ++i) {
    tv::TemplateInputTable table;
    if (!intake_table(tables[i].get(), schema[i], table, held)) return false;
    out.table_index.emplace(table.name, i);
    out.tables.push_back(std::move(table));
  }
  return true;
}

// The fifteen template counts under their report keys, in the summary's order.
constexpr const char* kCountKeys[] = {
    "parameters",          "current_states",       "sources",
    "quantum_flows",       "contact_orbit_certificates", "contact_orbit_steps",
    "transitions",         "propagators",          "closures",
    "color_contractions",  "lc_color_transition_witnesses", "symmetry_proofs",
    "runtime_helicity_contracts", "evaluator_bindings", "prepared_kernels",
};
static_assert(std::size(kCountKeys) == std::tuple_size_v<decltype(tv::TemplateValidationSummary::counts)>);

PyObject* validation_report(const tv::TemplateValidationSummary& summary) {
  Ref report = Ref::steal(PyDict_New());
  Ref counts = Ref::steal(PyDict_New());
  if (!report || !counts) return nullptr;
  for (std::size_t i = 0; i < std::size(kCountKeys); ++i) {
    if (!dict_set_u32(counts.get(), kCountKeys[i], summary.counts[i])) return nullptr;
  }
  PyObject* dict = report.get();
  if (!dict_set_str(dict, "kind", "velmorra-recurrence-template-validation-result") ||
      !dict_set_schema_version_1(dict) || !dict_set_str(dict, "validation_status", "validated") ||
      !dict_set_str(dict, "template_input_abi", builder_bridge::kRecurrenceTemplateInputAbi) ||
      !dict_set_u32(dict, "template_input_schema_version", 2) ||
      !dict_set_str(dict, "template_input_sha256", summary.template_input_sha256) ||
      !dict_set_string(dict, "catalog_digest", builder_bridge::digest_hex_string(summary.catalog_digest)) ||
      !dict_set_string(dict, "compiled_model_digest",
                       builder_bridge::digest_hex_string(summary.compiled_model_digest)) ||
      !dict_set_string(dict, "prepared_kernel_pack_digest",
                       builder_bridge::digest_hex_string(summary.prepared_kernel_pack_digest)) ||
      !dict_set_bool(dict, "prepared_kernel_inventory_verified", summary.prepared_kernel_inventory_verified) ||
      !dict_set_prepared_kernel_inventory_count(dict, summary.prepared_kernel_inventory_count)) {
    return nullptr;
  }
  if (!summary.prepared_kernel_inventory_verified &&
      !dict_set_str(dict, "prepared_kernel_inventory_requirement",
                    "central registration must compare referenced IDs with the authenticated prepared pack")) {
    return nullptr;
  }
  if (!dict_set_u64(counts.get(), "referenced_prepared_kernels", summary.referenced_prepared_kernels) ||
      !dict_set_object(dict, "counts", counts.release())) {
    return nullptr;
  }
  return report.release();
}

// The intake with the lock held, the validation with it released, the report with it taken back.
PyObject* validate_template_input_with_report(
    PyObject* template_input, std::optional<std::vector<std::uint32_t>> authenticated_prepared_kernel_ids) {
  // Declared before the lock is released, dropped after it is taken back (errors included).
  std::vector<HeldArray> held;
  tv::RecurrenceTemplateInputTables tables;
  if (!intake_template_input(template_input, tables, held)) return nullptr;
  tv::TemplateValidationSummary summary;
  {
    InterpreterLockRelease released;
    summary = tv::read_recurrence_template_input(std::move(tables), std::move(authenticated_prepared_kernel_ids));
  }
  held.clear();
  return validation_report(summary);
}

PyObject* validate_recurrence_template_input_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kValidateTemplateInputParameters)];
    if (!parse_arguments("_validate_recurrence_template_input_v1()", kValidateTemplateInputParameters, args, nargs,
                         kwnames, slots)) {
      return nullptr;
    }
    // The IDs first: a refused list ends the call before the input is looked at.
    std::optional<std::vector<std::uint32_t>> ids;
    if (!convert_u32_sequence(slots[1], "authenticated_prepared_kernel_ids", ids)) return nullptr;
    return validate_template_input_with_report(slots[0], std::move(ids));
  });
}

}  // namespace

PyMethodDef validate_recurrence_template_input_v1_def = {
    "_validate_recurrence_template_input_v1", fast_method(validate_recurrence_template_input_v1),
    METH_FASTCALL | METH_KEYWORDS,
    "_validate_recurrence_template_input_v1(template_input, authenticated_prepared_kernel_ids=None)\n--\n\n"};

}  // namespace trindle::py
