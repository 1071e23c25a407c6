#include "support/eager_kernel_entries.hpp"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "artifact/evaluator_test_support.hpp"
#include "common/platform.hpp"
#include "evaluator/eager_direct_descriptor.hpp"
#include "evaluator/native_library.hpp"
#include "evaluator/ostrel/compile_entry.hpp"

namespace trindle::test {
namespace {

// A C string literal holding exactly `bytes`: letters, digits and a few marks as they are, every
// other byte as a three-digit octal escape (which, unlike a hex escape, never swallows the next
// character).
std::string eager_entry_c_literal(const std::optional<std::string>& bytes) {
  if (!bytes) return "0";
  std::string literal = "\"";
  for (const char c : *bytes) {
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
    if (table.export_table) {
      fmt::format_to(std::back_inserter(source), "int32_t {}(const void* view) {{ (void)view; return 1; }}\n", s);
    }
  }
  return source;
}

// Output k = x[k % n] x[(k + 1) % n] + x[(k + 2) % n].
std::string eager_entry_chain_program(std::uint64_t inputs, std::uint64_t outputs) {
  std::string instructions;
  for (std::uint64_t k = 0; k < outputs; ++k) {
    if (!instructions.empty()) instructions += ", ";
    instructions += fmt::format("(mul, (temp, {0}), [(param, {1}), (param, {2})], 2), "
                                "(add, (out, {0}), [(temp, {0}), (param, {3})], 2)",
                                k, k % inputs, (k + 1) % inputs, (k + 2) % inputs);
  }
  return fmt::format("( [ {} ], 0, [ ] )", instructions);
}

}  // namespace

std::string native_eager_table_symbol(std::uint32_t kernel_id) {
  return fmt::format("velmorra_eager_direct_table_k{:08x}_v1", kernel_id);
}

NativeEagerTableSource native_eager_table_source(const EagerPreparedKernel& spec, std::string symbol) {
  const auto n = static_cast<std::uint32_t>(spec.inputs.size());
  const std::uint32_t m = spec.output_arity;
  NativeEagerTableSource table;
  table.words = {64, 1, 31, 8 * n + 8, 8 * m + 8, n, m, 0};
  table.texts = {std::string(kNativeEagerDirectTableAbi), symbol, std::string(kHostTriple),
                 std::string(kEagerEntryStateDigest)};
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

std::vector<PreparedEagerDirectKernelEntry> native_eager_entries(std::span<const EagerPreparedKernel> specs) {
  std::vector<NativeEagerTableSource> tables;
  for (const EagerPreparedKernel& spec : specs) {
    tables.push_back(native_eager_table_source(spec, native_eager_table_symbol(spec.kernel_id)));
  }
  const std::shared_ptr<const PinnedNativeLibrary> library = load_native_eager_tables(tables, "eager-kernels.so");
  std::vector<PreparedEagerDirectKernelEntry> entries;
  if (!library) return entries;
  for (const EagerPreparedKernel& spec : specs) {
    entries.push_back(native_eager_entry(spec, library, native_eager_table_symbol(spec.kernel_id)));
  }
  return entries;
}

PreparedEagerDirectKernelEntry ostrel_eager_entry(const EagerPreparedKernel& spec, std::uint32_t optimization_level,
                                                  bool compression) {
  const std::uint64_t n = spec.inputs.size();
  const std::uint32_t m = spec.output_arity;
  const std::string name = fmt::format("planes/k{}.osp", spec.kernel_id);
  OstrelEagerDirectKernelFields fields;
  fields.compression = compression;
  fields.optimization_level = optimization_level;
  fields.application = compile_ostrel_plane_application(eager_entry_chain_program(n, m), n, m,
                                                        static_cast<std::uint8_t>(optimization_level), compression);
  const EagerDirectDescriptor descriptor =
      eager_direct_descriptor(fields.application, static_cast<std::uint32_t>(n), m, name);
  fields.descriptor.assign(descriptor.begin(), descriptor.end());
  return PreparedEagerDirectKernelEntry{name, spec.inputs, spec.kernel_id, m, spec.contract, std::move(fields)};
}

}  // namespace trindle::test
