/*
 * Compiles a small C library and binds pairs of its symbols, NAME_complexf64 and
 * NAME_get_buffer_len, into evaluators that call the function once per point. The library counts
 * the calls to its probe function and records their pointers, so the tests can see strides,
 * scratch reuse and whether a refusal came before any call. The other functions in the source each
 * provoke one case: no scratch, a missing or null symbol, scratch that cannot be allocated, or an
 * exception thrown mid-batch. Tests that compare call counts rely on the library's static counters
 * starting at zero.
 */
#include "evaluator/compiled.hpp"

#include <complex>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "support/outcome.hpp"
#include "support/sanitized.hpp"

namespace trindle {
namespace {

using cplx = std::complex<double>;

// "probe" multiplies its two inputs and adds, to the real part, how often it has been called:
// a counter it keeps in its scratch buffer, which starts at zero and is never cleared. It records
// the pointers of its first calls.
constexpr std::string_view kCompiledProbeSource = R"(
#include <stddef.h>
#include <stdint.h>

static const void* seen[3][8];
static int calls;

size_t probe_get_buffer_len(void) { return 2; }
void probe_complexf64(const double* in, double* buffer, double* out) {
  if (calls < 8) { seen[0][calls] = in; seen[1][calls] = buffer; seen[2][calls] = out; }
  ++calls;
  buffer[3] += 1.0;
  out[0] = in[0] * in[2] - in[1] * in[3] + buffer[3];
  out[1] = in[0] * in[3] + in[1] * in[2];
}
int probe_calls(void) { return calls; }
const void* probe_seen(int what, int call) { return seen[what][call]; }

/* No scratch: the output is the input. */
size_t bare_get_buffer_len(void) { return 0; }
void bare_complexf64(const double* in, double* buffer, double* out) { (void)buffer; out[0] = in[0]; out[1] = in[1]; }

/* A function without its buffer length, and symbols whose value is null. */
void lonely_complexf64(const double* in, double* buffer, double* out) { (void)in; (void)buffer; (void)out; }
__asm__(".globl nul_complexf64\n.set nul_complexf64, 0\n");
size_t nul_get_buffer_len(void) { return 0; }
void nullen_complexf64(const double* in, double* buffer, double* out) { (void)in; (void)buffer; (void)out; }
__asm__(".globl nullen_get_buffer_len\n.set nullen_get_buffer_len, 0\n");

/* Scratch that cannot be had: beyond the largest allocation, and merely too large. */
size_t huge_get_buffer_len(void) { return (size_t)1 << 59; }
void huge_complexf64(const double* in, double* buffer, double* out) { (void)in; (void)buffer; (void)out; }
size_t vast_get_buffer_len(void) { return (size_t)1 << 58; }
void vast_complexf64(const double* in, double* buffer, double* out) { (void)in; (void)buffer; (void)out; }

/* Calls back into the test, which may throw through this frame. */
static void (*callback)(int);
void probe_set_callback(void (*f)(int)) { callback = f; }
size_t relay_get_buffer_len(void) { return 0; }
void relay_complexf64(const double* in, double* buffer, double* out) {
  static int point;
  (void)in; (void)buffer;
  callback(point++);
  out[0] = 0.0; out[1] = 0.0;
}
)";

// Holds the compiled probe library and reads its bookkeeping back through dlsym, apart from the
// evaluator under test.
class CompiledEvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = test::load_compiled_library(kCompiledProbeSource, "lib/probe.so");
    if (!library_) GTEST_SKIP() << "no C compiler";
  }

  // T must be a pointer to a function with the signature the C source gives that name; dlsym
  // returns an untyped address, so nothing checks the match.
  template <typename T>
  T symbol(const char* name) const {
    return reinterpret_cast<T>(::dlsym(library_->handle(), name));
  }
  // Counts probe_complexf64 alone; the other functions leave the counter as it is.
  int calls() const { return symbol<int (*)()>("probe_calls")(); }
  // The first index picks the pointer: 0 for input, 1 for scratch, 2 for output. The second is the
  // call, counted from zero over the library's life, and must be below 8 because later calls are
  // not recorded.
  std::uintptr_t seen(int what, int call) const {
    return reinterpret_cast<std::uintptr_t>(symbol<const void* (*)(int, int)>("probe_seen")(what, call));
  }

  // The fixture's reference is the only one that should remain once evaluators are gone, which the
  // use count check below depends on.
  std::shared_ptr<const PinnedNativeLibrary> library_;
};

TEST_F(CompiledEvaluatorTest, EvaluatesEachPointWithItsOwnStridesAndOneScratch) {
  // Two inputs and one output for each point. The scratch length counts complex numbers, so 2
  // means four doubles, and the probe keeps its counter in the last, buffer[3].
  NativeCompiledEvaluator evaluator = load_compiled_evaluator_symbols(library_, "probe", 2, 1);
  EXPECT_EQ(evaluator.scratch_len(), 2u);
  EXPECT_EQ(calls(), 0);  // loading never calls the function

  const std::vector<cplx> input = {{1, 2}, {3, 4}, {-1, 0.5}, {2, -2}, {0, 1}, {0, 1}};
  std::vector<cplx> output(3);
  evaluator.evaluate_points(3, input, output);
  ASSERT_EQ(calls(), 3);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    // In bytes, a point advances the input by 2 * 16 = 32 and the output by 1 * 16, so the
    // function works directly on the caller's buffers, with no copy between.
    EXPECT_EQ(seen(0, p), reinterpret_cast<std::uintptr_t>(input.data()) + 32u * p);
    EXPECT_EQ(seen(2, p), reinterpret_cast<std::uintptr_t>(output.data()) + 16u * p);
    EXPECT_EQ(seen(1, p), seen(1, 0));
    EXPECT_NE(seen(1, p), 0u);
    // The added p + 1 is the call counter in the scratch. For point 0, (1+2i) * (3+4i) = -5+10i,
    // and the first call makes it -4+10i. Clearing the scratch between points would add 1 each
    // time and fail at point 1.
    EXPECT_EQ(output[p], input[2 * p] * input[2 * p + 1] + cplx(p + 1, 0));
  }

  // The scratch carries over to the next batch.
  evaluator.evaluate_points(1, std::span(input).first(2), std::span(output).first(1));
  // The fourth call on the same evaluator: -5+10i plus 4, not plus 1.
  EXPECT_EQ(output[0], input[0] * input[1] + cplx(4, 0));
  EXPECT_EQ(seen(1, 3), seen(1, 0));
}

// A length of zero is a valid answer from the library, not an error; the function is still called
// for each point, and here copies its input.
TEST_F(CompiledEvaluatorTest, NoScratchIsAnEmptyBuffer) {
  NativeCompiledEvaluator evaluator = load_compiled_evaluator_symbols(library_, "bare", 1, 1);
  EXPECT_EQ(evaluator.scratch_len(), 0u);
  const std::vector<cplx> input = {{1, -1}, {2, -2}};
  std::vector<cplx> output(2);
  evaluator.evaluate_points(2, input, output);
  EXPECT_EQ(output, input);
}

TEST_F(CompiledEvaluatorTest, RefusesWhatCannotBeBound) {
  // The huge scratch is 2^59 complex numbers of 16 bytes, or 2^63 bytes, one more than the largest
  // signed 64-bit size. It is refused by arithmetic, before the allocator is asked.
  const std::string capacity =
      "memory allocation failed because the computed capacity exceeded the collection's maximum";
  const std::string empty = "compiled evaluator function_name, input_len, and output_len must be non-empty";
  // The rows follow the order of the checks: empty arguments, the spelling of the name, the
  // function symbol, the buffer length symbol, then the scratch. "absent" lacks both symbols and
  // the error names the function, so that one is looked up first; "lonely" has the function and
  // fails on the second lookup. "nul" and "nullen" exist with address zero, where dlsym gives null
  // without an error of its own, hence the longer message. The name with an embedded NUL is built
  // with an explicit length, or it would end at "pro".
  const struct {
    std::string name;
    std::size_t input_len;
    std::size_t output_len;
    test::Outcome outcome;
  } cases[] = {
      {"", 2, 1, test::failure(ErrorKind::InvalidArgument, empty)},
      {"probe", 0, 1, test::failure(ErrorKind::InvalidArgument, empty)},
      {"probe", 2, 0, test::failure(ErrorKind::InvalidArgument, empty)},
      {"9probe", 2, 1,
       test::failure(ErrorKind::InvalidArgument,
                     "compiled evaluator function name 9probe is not a portable C identifier")},
      {"pro.be", 2, 1,
       test::failure(ErrorKind::InvalidArgument,
                     "compiled evaluator function name pro.be is not a portable C identifier")},
      {std::string("pro\0be", 6), 2, 1,
       test::failure(ErrorKind::InvalidArgument,
                     fmt::format("compiled evaluator function name {} is not a portable C identifier",
                                 std::string("pro\0be", 6)))},
      {"absent", 2, 1,
       test::failure(ErrorKind::Evaluation,
                     "could not load compiled evaluator symbol absent_complexf64 from lib/probe.so: dlsym failed")},
      {"lonely", 2, 1,
       test::failure(ErrorKind::Evaluation,
                     "could not load compiled evaluator symbol lonely_get_buffer_len from lib/probe.so: dlsym failed")},
      {"nul", 2, 1,
       test::failure(ErrorKind::Evaluation,
                     "could not load compiled evaluator symbol nul_complexf64 from lib/probe.so: dlsym failed, but "
                     "system did not report the error")},
      {"nullen", 2, 1,
       test::failure(ErrorKind::Evaluation,
                     "could not load compiled evaluator symbol nullen_get_buffer_len from lib/probe.so: dlsym failed, "
                     "but system did not report the error")},
      {"huge", 2, 1,
       test::failure(ErrorKind::Evaluation,
                     fmt::format("could not allocate compiled evaluator scratch buffer of length {}: {}",
                                 std::size_t{1} << 59, capacity))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] { load_compiled_evaluator_symbols(library_, c.name, c.input_len, c.output_len); }),
              c.outcome);
  }
  // The reference handed in is released with the failure.
  EXPECT_EQ(library_.use_count(), 1);
}

TEST_F(CompiledEvaluatorTest, ReportsAScratchTheAllocatorRefuses) {
  if (test::sanitized()) GTEST_SKIP() << "AddressSanitizer ends the process on an allocation of this size";
  // 2^58 complex numbers take 2^62 bytes, which is within the size limit, so here the request does
  // reach the allocator and is turned down there.
  EXPECT_EQ(test::outcome_of([&] { load_compiled_evaluator_symbols(library_, "vast", 1, 1); }),
            test::failure(ErrorKind::Evaluation,
                          fmt::format("could not allocate compiled evaluator scratch buffer of length {}: memory "
                                      "allocation failed because the memory allocator returned an error",
                                      std::size_t{1} << 58)));
}

TEST_F(CompiledEvaluatorTest, RefusesBuffersOfTheWrongLengthBeforeAnyCall) {
  NativeCompiledEvaluator evaluator = load_compiled_evaluator_symbols(library_, "probe", 2, 1);
  // The same function bound with its lengths swapped, so that the output product can overflow
  // while the input product does not.
  NativeCompiledEvaluator wide = load_compiled_evaluator_symbols(library_, "probe", 1, 2);
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // On a 64-bit host kMax / 2 + 1 is 2^63, and twice that wraps to 0. Both overflow rows also pass
  // buffers of the wrong length, so they show that the products are checked before any buffer is
  // compared. The row with 7 and 2 has both buffers wrong and reports the input first.
  const struct {
    NativeCompiledEvaluator* evaluator;
    std::size_t batch_size;
    std::size_t input_size;
    std::size_t output_size;
    std::string message;
  } cases[] = {
      {&evaluator, 0, 0, 0, "compiled evaluator batch_size must be positive"},
      {&evaluator, kMax / 2 + 1, 6, 3, "compiled evaluator input length overflows usize"},
      {&wide, kMax / 2 + 1, 6, 3, "compiled evaluator output length overflows usize"},
      {&evaluator, 3, 5, 3, "parameter buffer has length 5, expected 6"},
      {&evaluator, 3, 7, 2, "parameter buffer has length 7, expected 6"},
      {&evaluator, 3, 6, 2, "output buffer has length 2, expected 3"},
  };
  // Long enough for the largest prefix a row takes, 7 inputs and 3 outputs; taking a longer prefix
  // of a span is undefined.
  const std::vector<cplx> input(8, cplx(1, 1));
  // A marker value the probe would overwrite, so an untouched buffer can be told from a written
  // one.
  std::vector<cplx> output(4, cplx(-7, -7));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(test::outcome_of([&] {
                c.evaluator->evaluate_points(c.batch_size, std::span(input).first(c.input_size),
                                             std::span(output).first(c.output_size));
              }),
              test::failure(ErrorKind::InvalidArgument, c.message));
  }
  EXPECT_EQ(calls(), 0);
  EXPECT_EQ(output, std::vector<cplx>(4, cplx(-7, -7)));
}

// The number comes from a static counter in the relay function, which grows by one with each call;
// it equals the point index only during the first batch after loading.
void throw_at_second_point(int point) {
  if (point == 1) throw std::runtime_error("kernel exploded");
}

TEST_F(CompiledEvaluatorTest, NothingThrownByTheFunctionGetsPast) {
  // Must come before the evaluation, since the relay function calls through this pointer without
  // testing it.
  symbol<void (*)(void (*)(int))>("probe_set_callback")(throw_at_second_point);
  NativeCompiledEvaluator evaluator = load_compiled_evaluator_symbols(library_, "relay", 1, 1);
  const std::vector<cplx> input(3);
  std::vector<cplx> output(3);
  // The exception crosses the C function's frame and comes out as an Evaluation failure that names
  // the symbol, the point and the original text. Point 0 succeeded, so the index in the message is
  // that of the failing point and not of the batch's start.
  EXPECT_EQ(test::outcome_of([&] { evaluator.evaluate_points(3, input, output); }),
            test::failure(ErrorKind::Evaluation, "native compiled evaluator relay_complexf64 panicked at point 1: "
                                                 "kernel exploded"));
}

}  // namespace
}  // namespace trindle
