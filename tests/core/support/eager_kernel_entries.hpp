// Prepared eager direct kernel entries built by tests: native DirectTables of a library compiled
// by the system C compiler, and OstRel plane applications with their eager direct descriptors.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "direct_arena/eager/eager_binding.hpp"

namespace trindle::test {

// The evaluator-state digest every native fixture declares.
inline constexpr std::string_view kEagerEntryStateDigest =
    "6b3f0c9d2e1a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";

// "velmorra_eager_direct_table_k{id:08x}_v1".
std::string native_eager_table_symbol(std::uint32_t kernel_id);

// The C statements computing output k = x[k % n] x[(k + 1) % n] + x[(k + 2) % n] of n = `inputs`
// (at least 1) complex values for k below `outputs`, the arrays named `in` and `out` holding each
// value's real part, then its imaginary part, one `indent`ed line each: the arithmetic of every
// test kernel written in C.
std::string chain_formula_c(std::size_t inputs, std::size_t outputs, std::string_view in, std::string_view out,
                            std::string_view indent);

// The same outputs in C++, with the same operations in the same order.
std::vector<std::complex<double>> chain_formula(std::span<const std::complex<double>> inputs, std::size_t outputs);

// The C code of a native DirectTable function `symbol` of a kernel with n = `inputs` (at least 1)
// complex inputs and m = `outputs` outputs, with the call-view declarations it needs (guarded, so
// one C file may hold several tables). For each invocation row of its view and each
// attachment row the invocation names, at every point, it computes the m outputs of the n input
// planes' values (chain_formula_c), multiplies each by the attachment's factor and stores (flag
// 0) or adds (flag 1) it into the attachment's two planes of that output. Returns 0, or 2 for a
// view whose strides, tables, plane ids, attachment ranges, factor indices, flags or plane
// lengths do not fit the kernel and the point count (checked before anything is written).
// A kernel with its own arithmetic gives `body`: C statements computing the outputs `out` of one
// point from its inputs `in`, each value's real part, then its imaginary part (value k at 2k and
// 2k + 1), in a block of their own; empty, the chain formula.
std::string direct_table_c_function(std::string_view symbol, std::size_t inputs, std::size_t outputs,
                                    std::string_view body = {});

// One DirectTable of a test library, as C code: the table function `symbol` of a kernel with
// `input_count` inputs and `output_count` outputs (direct_table_c_function) and
// `symbol`_metadata_v1 returning the record of `words` (offsets 0 to 28, in order) and `texts`
// (application ABI, function name, target triple, evaluator-state digest; a missing text is a
// null pointer, and the bytes of the others are kept as they are, invalid UTF-8 included).
struct NativeEagerTableSource {
  std::string symbol;
  std::uint32_t input_count = 0;
  std::uint32_t output_count = 0;
  std::array<std::uint32_t, 8> words{};
  std::array<std::optional<std::string>, 4> texts;
  bool export_table = true;
  bool export_metadata = true;
  bool metadata_returns_null = false;
};

// The consistent table for `spec`: canonical strides and counts, declared word 0, host triple and
// kEagerEntryStateDigest.
NativeEagerTableSource native_eager_table_source(const EagerPreparedKernel& spec, std::string symbol);

// A library holding `tables`, loaded through a private snapshot under `display_name`; null when
// the system has no C compiler. The library is compiled once per process for the same tables.
std::shared_ptr<const PinnedNativeLibrary> load_native_eager_tables(std::span<const NativeEagerTableSource> tables,
                                                                    std::string display_name);

// The entry for `spec` served by the table `symbol` of `library` (its name is the symbol), with
// the fields that table's consistent metadata matches.
PreparedEagerDirectKernelEntry native_eager_entry(const EagerPreparedKernel& spec,
                                                  std::shared_ptr<const PinnedNativeLibrary> library,
                                                  std::string symbol);

// Entries for `specs` (their ids, inputs, arities and roles), all served by one native library
// compiled for them with the consistent tables named by native_eager_table_symbol; empty when the
// system has no C compiler.
std::vector<PreparedEagerDirectKernelEntry> native_eager_entries(std::span<const EagerPreparedKernel> specs);

// An entry for `spec` backed by a compiled plane application with `spec.inputs.size()` complex
// inputs and `spec.output_arity` outputs (output k = x[k % n] x[(k + 1) % n] + x[(k + 2) % n]) and
// its eager direct descriptor; its name is "planes/k{id}.osp".
PreparedEagerDirectKernelEntry ostrel_eager_entry(const EagerPreparedKernel& spec,
                                                  std::uint32_t optimization_level = 2, bool compression = false);

}  // namespace trindle::test
