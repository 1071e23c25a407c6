/*
 * Turns prepared kernel records into evaluator entries by two roads. The native road generates C
 * table functions and metadata records, compiles them into one library and makes entries that name
 * its symbols; the other compiles an instruction program into a plane application and stores its
 * descriptor beside it. Unless a C body is supplied, both compute the chain formula, which is
 * written here as C text, as a program and as a C++ reference, so the three must change together.
 * The metadata and strides in an entry must likewise agree with the generated source.
 */
#include "support/eager_kernel_entries.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "artifact/evaluator_test_support.hpp"
#include "common/platform.hpp"
#include "evaluator/eager_direct_descriptor.hpp"
#include "native/native_library.hpp"
#include "evaluator/ostrel/compile_entry.hpp"

namespace trindle::test {
namespace {

// A C string literal holding exactly `bytes`: letters, digits and a few marks as they are, every
// other byte as a three-digit octal escape (which, unlike a hex escape, never swallows the next
// character).
std::string eager_entry_c_literal(const std::optional<std::string>& bytes) {
  // An absent text becomes a null pointer in the C record, which differs from a present but empty
  // text, written as "".
  if (!bytes) return "0";
  std::string literal = "\"";
  for (const char c : *bytes) {
    // Without the unsigned cast, bytes above 127 could be negative where `char` is signed. Byte
    // 0xE9 comes out as \351.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '_' || byte == '-' || byte == '.';
    literal += plain ? std::string(1, c) : fmt::format("\\{:03o}", byte);
  }
  return literal + "\"";
}

std::string eager_entry_tables_c_source(std::span<const NativeEagerTableSource> tables) {
  std::string source =
      "#include <stdint.h>\n"
      "struct direct_table_metadata {\n  uint32_t words[8];\n"
      "  const char* application_abi; const char* function_name; const char* target_triple;\n"
      "  const char* evaluator_state_digest;\n};\n";
  // The metadata and the table function are emitted independently, so a library can export either
  // one without the other. With `metadata_returns_null` the record is still defined, but its
  // function returns 0.
  for (const NativeEagerTableSource& table : tables) {
    const std::string& s = table.symbol;
    if (table.export_metadata) {
      fmt::format_to(std::back_inserter(source),
                     "static const struct direct_table_metadata {}_record = {{{{{}}}, {}, {}, {}, {}}};\n"
                     "const struct direct_table_metadata* {}_metadata_v1(void) {{ return {}; }}\n",
                     s, fmt::join(table.words, ", "), eager_entry_c_literal(table.texts[0]),
                     eager_entry_c_literal(table.texts[1]), eager_entry_c_literal(table.texts[2]),
                     eager_entry_c_literal(table.texts[3]), s,
                     table.metadata_returns_null ? std::string("0") : "&" + s + "_record");
    }
    if (table.export_table) source += direct_table_c_function(s, table.input_count, table.output_count);
  }
  return source;
}

// Output k = x[k % n] x[(k + 1) % n] + x[(k + 2) % n].
std::string eager_entry_chain_program(std::uint64_t inputs, std::uint64_t outputs) {
  // Each output uses its own temporary, numbered like the output. With 3 inputs, output 1
  // multiplies parameters 1 and 2 into temporary 1, then adds parameter 0. `inputs` must not be
  // zero, because it is the divisor of the index remainders.
  std::string instructions;
  for (std::uint64_t k = 0; k < outputs; ++k) {
    if (!instructions.empty()) instructions += ", ";
    instructions += fmt::format("(mul, (temp, {0}), [(param, {1}), (param, {2})], 2), "
                                "(add, (out, {0}), [(temp, {0}), (param, {3})], 2)",
                                k, k % inputs, (k + 1) % inputs, (k + 2) % inputs);
  }
  return fmt::format("( [ {} ], 0, [ ] )", instructions);
}

// What the DirectTable functions of a C file share, emitted with each and compiled once: the call
// view (the 88-byte layout the engine passes), the row word reader and the view check.
constexpr std::string_view kDirectTableViewC = R"(#include <stddef.h>
#include <stdint.h>
#ifndef EAGER_DIRECT_TABLE_VIEW
#define EAGER_DIRECT_TABLE_VIEW
struct eager_direct_plane { double* data; uint64_t length; };
struct eager_direct_call_view {
  const unsigned char* invocation_table; uint32_t invocation_row_count; uint32_t invocation_row_stride;
  const unsigned char* attachment_table; uint32_t attachment_row_count; uint32_t attachment_row_stride;
  const struct eager_direct_plane* planes; uint32_t plane_count; uint32_t scalar_count;
  const uint64_t* scalars; const double* factor_real; const double* factor_imag;
  uint32_t factor_count; uint32_t reserved; uint32_t point_count; uint32_t padding;
};
typedef char eager_direct_call_view_layout[sizeof(struct eager_direct_call_view) == 88 &&
  offsetof(struct eager_direct_call_view, planes) == 32 &&
  offsetof(struct eager_direct_call_view, factor_count) == 72 &&
  offsetof(struct eager_direct_call_view, point_count) == 80 ? 1 : -1];
/* Word k of a row, little-endian. */
static uint32_t eager_direct_word(const unsigned char* row, uint64_t k) {
  const unsigned char* w = row + 4 * k;
  return (uint32_t)w[0] | (uint32_t)w[1] << 8 | (uint32_t)w[2] << 16 | (uint32_t)w[3] << 24;
}
/* Whether plane `id` exists and holds the points. */
static int eager_direct_plane_fits(const struct eager_direct_call_view* v, uint32_t id) {
  return v->planes != 0 && id < v->plane_count && v->planes[id].length >= v->point_count &&
         (v->point_count == 0 || v->planes[id].data != 0);
}
/* Whether the view fits a kernel of n inputs and m outputs: strides, tables, every row's plane
   ids and attachment range, every attachment's factor index and flag. */
static int eager_direct_view_fits(const struct eager_direct_call_view* v, uint64_t n, uint64_t m) {
  uint64_t r, k;
  if (v == 0 || v->invocation_row_stride != 8 * n + 8 || v->attachment_row_stride != 8 * m + 8) return 0;
  if ((v->invocation_row_count != 0 && v->invocation_table == 0) ||
      (v->attachment_row_count != 0 && v->attachment_table == 0)) return 0;
  for (r = 0; r < v->invocation_row_count; ++r) {
    const unsigned char* row = v->invocation_table + r * v->invocation_row_stride;
    for (k = 0; k < 2 * n; ++k) {
      if (!eager_direct_plane_fits(v, eager_direct_word(row, k))) return 0;
    }
    if ((uint64_t)eager_direct_word(row, 2 * n) + eager_direct_word(row, 2 * n + 1) > v->attachment_row_count) return 0;
  }
  for (r = 0; r < v->attachment_row_count; ++r) {
    const unsigned char* row = v->attachment_table + r * v->attachment_row_stride;
    for (k = 0; k < 2 * m; ++k) {
      if (!eager_direct_plane_fits(v, eager_direct_word(row, k))) return 0;
    }
    if (v->factor_real == 0 || v->factor_imag == 0 || eager_direct_word(row, 2 * m) >= v->factor_count ||
        eager_direct_word(row, 2 * m + 1) > 1) return 0;
  }
  return 1;
}
#endif
)";

}  // namespace

std::string chain_formula_c(std::size_t inputs, std::size_t outputs, std::string_view in, std::string_view out,
                            std::string_view indent) {
  // Complex numbers lie as real and imaginary neighbours, so input a occupies elements 2a and 2a +
  // 1. With 3 inputs, k = 1 gives out[2] = in[2] * in[4] - in[3] * in[5] + in[0] and out[3] =
  // in[2] * in[5] + in[3] * in[4] + in[1]. With fewer than three inputs the indices wrap and an
  // input is used more than once; zero inputs would divide by zero.
  std::string body;
  for (std::size_t k = 0; k < outputs; ++k) {
    const std::size_t a = k % inputs, b = (k + 1) % inputs, c = (k + 2) % inputs;
    fmt::format_to(std::back_inserter(body),
                   "{10}{8}[{0}] = {9}[{1}] * {9}[{3}] - {9}[{2}] * {9}[{4}] + {9}[{5}];\n"
                   "{10}{8}[{6}] = {9}[{1}] * {9}[{4}] + {9}[{2}] * {9}[{3}] + {9}[{7}];\n",
                   2 * k, 2 * a, 2 * a + 1, 2 * b, 2 * b + 1, 2 * c, 2 * k + 1, 2 * c + 1, out, in, indent);
  }
  return body;
}

// The reference for the generated kernels, with the real and imaginary parts spelled out term by
// term as in the C text. Inputs 1, 2, 3 with three outputs give 1 * 2 + 3 = 5, 2 * 3 + 1 = 7 and 3
// * 1 + 2 = 5. An empty `inputs` is allowed only when no outputs are asked for.
std::vector<std::complex<double>> chain_formula(std::span<const std::complex<double>> inputs, std::size_t outputs) {
  const std::size_t n = inputs.size();
  std::vector<std::complex<double>> out;
  for (std::size_t k = 0; k < outputs; ++k) {
    const std::complex<double> a = inputs[k % n], b = inputs[(k + 1) % n], c = inputs[(k + 2) % n];
    out.emplace_back(a.real() * b.real() - a.imag() * b.imag() + c.real(),
                     a.real() * b.imag() + a.imag() * b.real() + c.imag());
  }
  return out;
}

// Returns C text in three parts: the guarded shared view code, a static function that runs one
// attachment over the points, and the exported function that walks the rows. A supplied `body`
// must read `in` and fill `out`, both with real and imaginary parts as neighbours. The exported
// function checks the whole view before it computes, so a return of 2 leaves the output planes
// unwritten.
std::string direct_table_c_function(std::string_view symbol, std::size_t inputs, std::size_t outputs,
                                    std::string_view body) {
  // One attachment over the points: the planes as restrict parameters (the engine keeps a row's
  // destinations apart from each other and from its inputs), optimised as a generated kernel would
  // be; the outputs of one point are all computed before any is written.
  std::string parameters;
  std::string loads;
  std::string arguments;
  // `parameters` and `arguments` grow side by side, input planes first and output planes after
  // them. The call is positional and all planes are pointers to double, so a different order in
  // one list could swap planes without a compile error.
  for (std::size_t j = 0; j < 2 * inputs; ++j) {
    fmt::format_to(std::back_inserter(parameters), ", const double* restrict x{}", j);
    fmt::format_to(std::back_inserter(loads), "      in[{0}] = x{0}[p];\n", j);
    fmt::format_to(std::back_inserter(arguments), ", inputs[{}]", j);
  }
  // Both texts multiply the output by the complex factor fr + i fi: an output of 3 + 4i with
  // factor i gives y0 = -4 and y1 = 3. Keeping stores and adds apart lets the generated code test
  // `accumulate` once, outside the point loop.
  std::string stores;
  std::string adds;
  for (std::size_t k = 0; k < outputs; ++k) {
    fmt::format_to(std::back_inserter(stores),
                   "      y{0}[p] = fr * out[{0}] - fi * out[{1}];\n      y{1}[p] = fr * out[{1}] + fi * out[{0}];\n",
                   2 * k, 2 * k + 1);
    fmt::format_to(std::back_inserter(adds),
                   "      y{0}[p] += fr * out[{0}] - fi * out[{1}];\n      y{1}[p] += fr * out[{1}] + fi * out[{0}];\n",
                   2 * k, 2 * k + 1);
    fmt::format_to(std::back_inserter(parameters), ", double* restrict y{}, double* restrict y{}", 2 * k, 2 * k + 1);
    fmt::format_to(std::back_inserter(arguments), ", outputs[{}], outputs[{}]", 2 * k, 2 * k + 1);
  }
  // The formula is pasted into both point loops. A supplied body gets its own braces, which keep
  // its local names to itself, and braces inside it are harmless because the text enters the final
  // format as an argument.
  const std::string formula = body.empty() ? chain_formula_c(inputs, outputs, "in", "out", "      ")
                                           : fmt::format("      {{\n{}      }}\n", body);
  // Row words follow the plane ids. For 3 inputs and 1 output, an invocation row has plane ids in
  // words 0 to 5, its first attachment in word 6 and the attachment count in word 7, 32 bytes in
  // all; an attachment row has plane ids in words 0 and 1, the factor index in word 2 and the
  // accumulate flag in word 3, 16 bytes. The `out` and `outputs` arrays get at least one element,
  // since standard C has no zero-length arrays.
  return fmt::format(
      "{0}"
      "static __attribute__((optimize(\"O3\"))) void {1}_points(uint64_t count, double fr, double fi, int accumulate{8}) {{\n"
      "  uint64_t p;\n"
      "  double in[{4}], out[{6}];\n"
      "  if (accumulate) {{\n"
      "    for (p = 0; p < count; ++p) {{\n{9}{7}{11}    }}\n"
      "  }} else {{\n"
      "    for (p = 0; p < count; ++p) {{\n{9}{7}{10}    }}\n"
      "  }}\n"
      "}}\n"
      "int32_t {1}(const struct eager_direct_call_view* view) {{\n"
      "  uint64_t r, a, j;\n"
      "  if (!eager_direct_view_fits(view, {2}, {3})) return 2;\n"
      "  for (r = 0; r < view->invocation_row_count; ++r) {{\n"
      "    const unsigned char* row = view->invocation_table + r * view->invocation_row_stride;\n"
      "    const uint64_t first = eager_direct_word(row, {4});\n"
      "    const uint64_t end = first + eager_direct_word(row, {4} + 1);\n"
      "    const double* inputs[{4}];\n"
      "    for (j = 0; j < {4}; ++j) inputs[j] = view->planes[eager_direct_word(row, j)].data;\n"
      "    for (a = first; a < end; ++a) {{\n"
      "      const unsigned char* attachment = view->attachment_table + a * view->attachment_row_stride;\n"
      "      double* outputs[{6}];\n"
      "      for (j = 0; j < {5}; ++j) outputs[j] = view->planes[eager_direct_word(attachment, j)].data;\n"
      "      {1}_points(view->point_count, view->factor_real[eager_direct_word(attachment, {5})],\n"
      "                 view->factor_imag[eager_direct_word(attachment, {5})],\n"
      "                 eager_direct_word(attachment, {5} + 1) == 1{12});\n"
      "    }}\n"
      "  }}\n"
      "  return 0;\n"
      "}}\n",
      kDirectTableViewC, symbol, inputs, outputs, 2 * inputs, 2 * outputs, std::max<std::size_t>(2 * outputs, 1),
      formula, parameters, loads, stores, adds, arguments);
}

std::string native_eager_table_symbol(std::uint32_t kernel_id) {
  // The id is padded to eight hex digits, so kernel 40 ends in k00000028_v1. Table source and
  // entry both derive their symbol here and therefore meet at the same function.
  return fmt::format("velmorra_eager_direct_table_k{:08x}_v1", kernel_id);
}

NativeEagerTableSource native_eager_table_source(const EagerPreparedKernel& spec, std::string symbol) {
  const auto n = static_cast<std::uint32_t>(spec.inputs.size());
  const std::uint32_t m = spec.output_arity;
  NativeEagerTableSource table;
  table.input_count = n;
  table.output_count = m;
  // Words 3 and 4 are the row strides in bytes: two four-byte plane ids per complex input or
  // output, then two more words. Three inputs and one output give 32 and 16, the strides the
  // generated view check demands.
  table.words = {64, 1, 31, 8 * n + 8, 8 * m + 8, n, m, 0};
  table.texts = {std::string(kNativeEagerDirectTableAbi), symbol, std::string(kHostTriple),
                 std::string(kEagerEntryStateDigest)};
  // Must stay after `texts` is filled, which still needs to copy the symbol.
  table.symbol = std::move(symbol);
  return table;
}

std::shared_ptr<const PinnedNativeLibrary> load_native_eager_tables(std::span<const NativeEagerTableSource> tables,
                                                                    std::string display_name) {
  return load_compiled_library(eager_entry_tables_c_source(tables), std::move(display_name));
}

PreparedEagerDirectKernelEntry native_eager_entry(const EagerPreparedKernel& spec,
                                                  std::shared_ptr<const PinnedNativeLibrary> library,
                                                  std::string symbol) {
  NativeEagerDirectKernelFields fields;
  // The strides, ABI name, target triple and state digest repeat what `native_eager_table_source`
  // puts in the metadata for the same record; a change there is needed here too.
  fields.invocation_row_stride = static_cast<std::uint32_t>(8 * spec.inputs.size() + 8);
  fields.attachment_row_stride = 8 * spec.output_arity + 8;
  fields.library = std::move(library);
  fields.symbol = symbol;
  fields.application_abi = std::string(kNativeEagerDirectTableAbi);
  fields.target_triple = std::string(kHostTriple);
  fields.evaluator_state_digest = std::string(kEagerEntryStateDigest);
  return PreparedEagerDirectKernelEntry{std::move(symbol), spec.inputs,   spec.kernel_id,
                                        spec.output_arity, spec.contract, std::move(fields)};
}

// Works in two passes, because all kernels share one library that has to be built before an entry
// can refer to it.
std::vector<PreparedEagerDirectKernelEntry> native_eager_entries(std::span<const EagerPreparedKernel> specs) {
  std::vector<NativeEagerTableSource> tables;
  for (const EagerPreparedKernel& spec : specs) {
    tables.push_back(native_eager_table_source(spec, native_eager_table_symbol(spec.kernel_id)));
  }
  const std::shared_ptr<const PinnedNativeLibrary> library = load_native_eager_tables(tables, "eager-kernels.so");
  std::vector<PreparedEagerDirectKernelEntry> entries;
  // A null library yields an empty vector, which is also the result for no specs, so a caller with
  // kernels should check the size.
  if (!library) return entries;
  for (const EagerPreparedKernel& spec : specs) {
    // The library pointer is passed by value, so each entry receives its own share of the one
    // library.
    entries.push_back(native_eager_entry(spec, library, native_eager_table_symbol(spec.kernel_id)));
  }
  return entries;
}

PreparedEagerDirectKernelEntry ostrel_eager_entry(const EagerPreparedKernel& spec, std::uint32_t optimization_level,
                                                  bool compression) {
  const std::uint64_t n = spec.inputs.size();
  const std::uint32_t m = spec.output_arity;
  // The same name goes into the descriptor and the entry. It depends on the kernel id alone, so
  // entries of one kernel at different optimisation levels share it.
  const std::string name = fmt::format("planes/k{}.osp", spec.kernel_id);
  OstrelEagerDirectKernelFields fields;
  fields.compression = compression;
  fields.optimization_level = optimization_level;
  // The compiler receives the level as eight bits while the fields keep the full value, so
  // `optimization_level` must not exceed 255 if the two are to agree.
  fields.application = compile_ostrel_plane_application(eager_entry_chain_program(n, m), n, m,
                                                        static_cast<std::uint8_t>(optimization_level), compression);
  // The descriptor is made from the finished application bytes, so compilation has to come first,
  // with the same input and output counts.
  const EagerDirectDescriptor descriptor =
      eager_direct_descriptor(fields.application, static_cast<std::uint32_t>(n), m, name);
  fields.descriptor.assign(descriptor.begin(), descriptor.end());
  return PreparedEagerDirectKernelEntry{name, spec.inputs, spec.kernel_id, m, spec.contract, std::move(fields)};
}

}  // namespace trindle::test
