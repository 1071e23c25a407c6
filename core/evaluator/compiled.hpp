// Native compiled evaluators: a function of a native evaluator library that evaluates one
// phase-space point, complex binary64 inputs in and outputs out (each value 16 bytes, real part
// first). It is bound once, at load, and then called point by point for each batch.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "native/native_library.hpp"

namespace trindle {

// The two C functions a library exports per evaluator function name F:
//   size_t F_get_buffer_len(void): the scratch the function needs, in complex values;
//   void F_complexf64(const complex* input, complex* buffer, complex* output).
extern "C" {
typedef std::size_t CompiledBufferLenEntry();
typedef void CompiledComplexF64Entry(const std::complex<double>* input, std::complex<double>* buffer,
                                     std::complex<double>* output);
}

// The scratch buffer of an evaluator: zeroed complex values from calloc.
struct FreeCompiledScratch {
  void operator()(std::complex<double>* scratch) const noexcept { std::free(scratch); }
};
using CompiledScratch = std::unique_ptr<std::complex<double>[], FreeCompiledScratch>;

// One bound evaluator function. Calls on one evaluator share its scratch buffer and must not
// overlap; distinct evaluators of one library may run on different threads.
class NativeCompiledEvaluator {
 public:
  NativeCompiledEvaluator(NativeCompiledEvaluator&&) noexcept = default;
  NativeCompiledEvaluator& operator=(NativeCompiledEvaluator&&) noexcept = default;

  // Evaluates `batch_size` points: input holds batch_size x input_len values, output receives
  // batch_size x output_len. Point p is one call with input + p x input_len, the scratch buffer
  // and output + p x output_len, in ascending order on the calling thread. InvalidArgument
  // before any call: "compiled evaluator batch_size must be positive", "compiled evaluator
  // {input|output} length overflows usize", "parameter buffer has length {}, expected {}",
  // "output buffer has length {}, expected {}". Allocates nothing; a failure thrown out of the
  // native function is caught (Evaluation "native compiled evaluator {} panicked at point {}: {}").
  void evaluate_points(std::size_t batch_size, std::span<const std::complex<double>> input,
                       std::span<std::complex<double>> output);

  // As `evaluate_points`, over points that sit in the rows of wider buffers: point p reads
  // input_len values at input + p x input_stride and writes output_len values at output + p x
  // output_stride (strides in complex values). The buffers may be one: the caller guarantees that
  // no point's outputs overlap any point's inputs. InvalidArgument "compiled evaluator batch_size
  // must be positive"; a row outside its buffer or a stride shorter than its row is an internal
  // fault. Allocates nothing; a failure thrown out of the native function is caught as above.
  void evaluate_strided_points(std::size_t batch_size, std::span<const std::complex<double>> input,
                               std::size_t input_stride, std::span<std::complex<double>> output,
                               std::size_t output_stride);

  std::size_t input_len() const noexcept { return input_len_; }
  std::size_t output_len() const noexcept { return output_len_; }
  std::size_t scratch_len() const noexcept { return scratch_len_; }
  const PinnedNativeLibrary& library() const noexcept { return *library_; }

 private:
  NativeCompiledEvaluator(std::shared_ptr<const PinnedNativeLibrary> library, std::string entry_symbol,
                          CompiledComplexF64Entry* entry, std::size_t input_len, std::size_t output_len,
                          CompiledScratch scratch,
                          std::size_t scratch_len) noexcept;

  friend NativeCompiledEvaluator load_compiled_evaluator_symbols(std::shared_ptr<const PinnedNativeLibrary> library,
                                                                 std::string_view function_name,
                                                                 std::size_t input_len, std::size_t output_len);

  std::shared_ptr<const PinnedNativeLibrary> library_;  // keeps the entry loaded
  std::string entry_symbol_;
  CompiledComplexF64Entry* entry_;
  std::size_t input_len_;
  std::size_t output_len_;
  // Zeroed at load, then only written by the function: never cleared between calls. Null when
  // the library asks for none.
  CompiledScratch scratch_;
  std::size_t scratch_len_;
};

// Binds "{function_name}_complexf64" and "{function_name}_get_buffer_len", calls the latter once
// and allocates that many zeroed complex values of scratch. Refused, in this order:
// InvalidArgument "compiled evaluator function_name, input_len, and output_len must be
// non-empty" and "compiled evaluator function name {} is not a portable C identifier"; Evaluation
// "could not load compiled evaluator symbol {} from {}: {}" (the symbol, the library's display
// name, the loader failure text of `lookup_native_symbol`) and "could not allocate compiled
// evaluator scratch buffer of length {}: {}".
NativeCompiledEvaluator load_compiled_evaluator_symbols(std::shared_ptr<const PinnedNativeLibrary> library,
                                                        std::string_view function_name, std::size_t input_len,
                                                        std::size_t output_len);

}  // namespace trindle
