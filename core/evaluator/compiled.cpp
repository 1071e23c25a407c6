/*
 * Binds a compiled function from a native library and runs it point by point over complex buffers.
 * Loading resolves the entry and a companion symbol that reports the scratch length, allocates
 * that scratch once, and hands both to the evaluator. The two evaluate methods check the buffers
 * first, then call the entry once per point, for contiguous or strided rows. Exceptions leaving
 * native code are turned into evaluation failures. Every entry call on an evaluator receives the
 * same scratch, so calls on one object must not overlap in time.
 */
#include "evaluator/compiled.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "common/c_identifier.hpp"
#include "common/caught_failure.hpp"
#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"

namespace trindle {
namespace {

// Returns a non-null address or fails; the caller casts it to the function type it expects, which
// the lookup itself cannot verify.
void* load_compiled_evaluator_symbol(const PinnedNativeLibrary& library, const std::string& symbol) {
  const NativeSymbolLookup found = lookup_native_symbol(library.handle(), symbol);
  if (found.address == nullptr) {
    fail(ErrorKind::Evaluation, "could not load compiled evaluator symbol {} from {}: {}", symbol,
         library.display_name(), found.failure);
  }
  return found.address;
}

}  // namespace

// Stores arguments the loader has already checked. The shared library reference is kept beside the
// entry pointer because that pointer refers to code inside the library.
NativeCompiledEvaluator::NativeCompiledEvaluator(std::shared_ptr<const PinnedNativeLibrary> library,
                                                 std::string entry_symbol, CompiledComplexF64Entry* entry,
                                                 std::size_t input_len, std::size_t output_len,
                                                 CompiledScratch scratch,
                                                 std::size_t scratch_len) noexcept
    : library_(std::move(library)),
      entry_symbol_(std::move(entry_symbol)),
      entry_(entry),
      input_len_(input_len),
      output_len_(output_len),
      scratch_(std::move(scratch)),
      scratch_len_(scratch_len) {}

NativeCompiledEvaluator load_compiled_evaluator_symbols(std::shared_ptr<const PinnedNativeLibrary> library,
                                                        std::string_view function_name, std::size_t input_len,
                                                        std::size_t output_len) {
  TRINDLE_INVARIANT(library != nullptr, "compiled evaluator without a library");
  // Refusing zero lengths here also lets evaluate_points divide by the input length when it
  // reports a failing point.
  if (function_name.empty() || input_len == 0 || output_len == 0) {
    fail(ErrorKind::InvalidArgument, "compiled evaluator function_name, input_len, and output_len must be non-empty");
  }
  // The name becomes part of C symbols: nothing else is looked up.
  if (!is_portable_c_identifier(function_name)) {
    fail(ErrorKind::InvalidArgument, "compiled evaluator function name {} is not a portable C identifier",
         function_name);
  }
  // A function named f needs two exports: f_complexf64, which evaluates one point, and
  // f_get_buffer_len, which gives the scratch length in complex values.
  std::string entry_symbol = fmt::format("{}_complexf64", function_name);
  auto* entry = reinterpret_cast<CompiledComplexF64Entry*>(load_compiled_evaluator_symbol(*library, entry_symbol));
  const std::string buffer_len_symbol = fmt::format("{}_get_buffer_len", function_name);
  auto* buffer_len =
      reinterpret_cast<CompiledBufferLenEntry*>(load_compiled_evaluator_symbol(*library, buffer_len_symbol));

  std::size_t scratch_len = 0;
  // The length query runs native code, so whatever it throws is caught here and reported under the
  // symbol's name.
  try {
    scratch_len = buffer_len();
  } catch (...) {
    fail(ErrorKind::Evaluation, "native compiled evaluator {} panicked: {}", buffer_len_symbol,
         caught_failure_text(std::current_exception()));
  }

  CompiledScratch scratch;
  // A reported length of 0 leaves the scratch null, and the entry is then called with a null
  // scratch pointer.
  if (scratch_len != 0) {
    // Bounds the byte size by the largest ptrdiff_t: with 64-bit sizes and 16-byte values the
    // limit is 2^59 - 1 elements. A larger request gets the capacity message without reaching the
    // allocator.
    constexpr std::size_t kMaxScratch =
        static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(std::complex<double>);
    if (scratch_len > kMaxScratch) {
      fail(ErrorKind::Evaluation, "could not allocate compiled evaluator scratch buffer of length {}: {}", scratch_len,
           kCapacityOverflowText);
    }
    // calloc zeroes the buffer at load time; nothing here clears it again between points or calls.
    scratch.reset(static_cast<std::complex<double>*>(std::calloc(scratch_len, sizeof(std::complex<double>))));
    if (!scratch) {
      fail(ErrorKind::Evaluation, "could not allocate compiled evaluator scratch buffer of length {}: {}", scratch_len,
           kAllocatorFailedText);
    }
  }
  return NativeCompiledEvaluator(std::move(library), std::move(entry_symbol), entry, input_len, output_len,
                                 std::move(scratch), scratch_len);
}

// Rows are packed without gaps, so both buffers must match batch_size times the per-point length
// exactly; a longer buffer is refused as well. All checks come before the first native call, so a
// rejected call leaves the output untouched.
void NativeCompiledEvaluator::evaluate_points(std::size_t batch_size, std::span<const std::complex<double>> input,
                                              std::span<std::complex<double>> output) {
  if (batch_size == 0) fail(ErrorKind::InvalidArgument, "compiled evaluator batch_size must be positive");
  std::size_t expected_input = 0;
  // Without the overflow check a wrapped product could equal a short buffer's length and let the
  // loop run past its end.
  if (__builtin_mul_overflow(batch_size, input_len_, &expected_input)) {
    fail(ErrorKind::InvalidArgument, "compiled evaluator input length overflows usize");
  }
  std::size_t expected_output = 0;
  if (__builtin_mul_overflow(batch_size, output_len_, &expected_output)) {
    fail(ErrorKind::InvalidArgument, "compiled evaluator output length overflows usize");
  }
  if (input.size() != expected_input) {
    fail(ErrorKind::InvalidArgument, "parameter buffer has length {}, expected {}", input.size(), expected_input);
  }
  if (output.size() != expected_output) {
    fail(ErrorKind::InvalidArgument, "output buffer has length {}, expected {}", output.size(), expected_output);
  }

  // Locals: the opaque call would otherwise make the compiler reload every member per point.
  CompiledComplexF64Entry* const entry = entry_;
  std::complex<double>* const scratch = scratch_.get();
  const std::size_t input_step = input_len_;
  const std::size_t output_step = output_len_;
  const std::complex<double>* in = input.data();
  const std::complex<double>* const in_end = in + expected_input;
  std::complex<double>* out = output.data();
  try {
    for (; in != in_end; in += input_step, out += output_step) entry(in, scratch, out);
  } catch (...) {
    // The input pointer does not advance when the entry throws, so its offset identifies the
    // point: with 3 inputs per point, an offset of 6 means point 2. Outputs of earlier points have
    // already been written.
    const auto point = static_cast<std::size_t>(in - input.data()) / input_step;
    fail(ErrorKind::Evaluation, "native compiled evaluator {} panicked at point {}: {}", entry_symbol_, point,
         caught_failure_text(std::current_exception()));
  }
}

// Evaluates rows embedded in wider ones: each point reads and writes the leading columns of its
// stride, and the entry is not given the remaining ones. A caller selects other columns by
// starting the span further in. Unlike the packed form, a buffer that does not fit is reported as
// a broken invariant, not as an invalid argument.
void NativeCompiledEvaluator::evaluate_strided_points(std::size_t batch_size,
                                                      std::span<const std::complex<double>> input,
                                                      std::size_t input_stride, std::span<std::complex<double>> output,
                                                      std::size_t output_stride) {
  if (batch_size == 0) fail(ErrorKind::InvalidArgument, "compiled evaluator batch_size must be positive");
  // The last row needs its own length, not a full stride: 4 points of length 3 at stride 10 need 3
  // x 10 + 3 = 33 values, not 40. The subtraction cannot wrap because a zero batch was refused
  // above, and a stride below the length is rejected since rows would overlap.
  auto rows_fit = [&](std::size_t length, std::size_t stride, std::size_t size) {
    std::uint64_t last = 0;
    std::uint64_t end = 0;
    return stride >= length && checked_mul(batch_size - 1, stride, last) && checked_add(last, length, end) &&
           end <= size;
  };
  TRINDLE_INVARIANT(rows_fit(input_len_, input_stride, input.size()), "strided compiled evaluator inputs");
  TRINDLE_INVARIANT(rows_fit(output_len_, output_stride, output.size()), "strided compiled evaluator outputs");

  CompiledComplexF64Entry* const entry = entry_;
  std::complex<double>* const scratch = scratch_.get();
  const std::complex<double>* in = input.data();
  std::complex<double>* out = output.data();
  // Declared outside the try block so that the handler can name the point whose call threw.
  std::size_t point = 0;
  try {
    for (; point < batch_size; ++point, in += input_stride, out += output_stride) entry(in, scratch, out);
  } catch (...) {
    fail(ErrorKind::Evaluation, "native compiled evaluator {} panicked at point {}: {}", entry_symbol_, point,
         caught_failure_text(std::current_exception()));
  }
}

}  // namespace trindle
