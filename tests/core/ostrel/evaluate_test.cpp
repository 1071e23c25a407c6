/*
 * Evaluates small programs and compares the results with the same formulas written in C++, then
 * compares the ways of calling a sealed application with each other. A table of cases supplies
 * program text, sizes and formula; inputs are random planes with zeros planted in the last input.
 * The block evaluation is the reference: it is checked against the formulas within a tolerance,
 * and the plane kernels, the row entry and the lane entry must then match it bit for bit. Further
 * tests cover outputs written over inputs, constants with a zero denominator, and several threads
 * sharing one sealed application.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "evaluator/ostrel_direct.hpp"
#include "ostrel/ostrel_test_support.hpp"

namespace trindle {
namespace {

using test::cplx;
using test::ComplexPlanes;

// A program and the same formula written directly.
struct ValueCase {
  std::string name;
  std::string program;
  // Counts of complex values, not planes; each value takes two planes, real then imaginary.
  std::size_t inputs;
  std::size_t outputs;
  // Gets the inputs of one point in parameter order and returns one value per output, in output
  // order.
  std::function<std::vector<cplx>(const std::vector<cplx>&)> formula;
};

// Order matters: the thread test picks its case by index, so new cases belong at the end. Several
// cases pin down rules of the instruction set. A join takes its first value where the condition is
// nonzero and its second where it is zero, and without an else-arm the second can be a plain
// input. An output that is read before anything has been written to it counts as zero, which is
// why the last formula is just x[0].
const std::vector<ValueCase>& value_cases() {
  static const std::vector<ValueCase> cases = {
      {"sum", "( [ (add, (out, 0), [(param, 0), (param, 1), (const, 0)], 3) ], 0, [ 3/2 ] )", 2, 1,
       [](const auto& x) { return std::vector<cplx>{x[0] + x[1] + 1.5}; }},
      {"product", "( [ (mul, (out, 0), [(param, 0), (param, 1), (param, 2)], 3) ], 0, [] )", 3, 1,
       [](const auto& x) { return std::vector<cplx>{x[0] * x[1] * x[2]}; }},
      {"powers",
       "( [ (pow, (out, 0), (param, 0), 3, False), (pow, (out, 1), (param, 0), 7, False),"
       "    (pow, (out, 2), (param, 0), -2, False), (pow, (out, 3), (param, 0), 0, False) ], 0, [] )",
       1, 4,
       [](const auto& x) {
         // 3 = 1 + 2 and 7 = 1 + 2 + 4, so both powers are built from x2 and x4. At the planted
         // zeros the power -2 divides by zero, so the comparison also meets values that are not
         // finite, while the power 0 still gives 1.
         const cplx x2 = x[0] * x[0];
         const cplx x4 = x2 * x2;
         return std::vector<cplx>{x[0] * x2, x[0] * x2 * x4, 1.0 / x2, 1.0};
       }},
      {"complex power", "( [ (powf, (out, 0), (param, 0), (param, 1), False) ], 0, [] )", 2, 1,
       [](const auto& x) { return std::vector<cplx>{x[0] == 0.0 ? cplx(0) : std::exp(x[1] * std::log(x[0]))}; }},
      {"functions",
       "( [ (fun, (out, 0), exp, (param, 0), False), (fun, (out, 1), log, (param, 0), False),"
       "    (fun, (out, 2), sqrt, (param, 0), False), (fun, (out, 3), sin, [], [(param, 0)], False),"
       "    (fun, (out, 4), cos, (param, 0), True) ], 0, [] )",
       1, 5,
       [](const auto& x) {
         return std::vector<cplx>{std::exp(x[0]), std::log(x[0]), std::sqrt(x[0]), std::sin(x[0]), std::cos(x[0])};
       }},
      {"complex constants",
       "( [ (mul, (temp, 0), [(param, 0), (const, 0)], 2), (add, (out, 0), [(temp, 0), (const, 1)], 2),"
       "    (assign, (out, 1), (const, 0)) ], 0, [ 3-4𝑖, 1𝑖/2 ] )",
       1, 2, [](const auto& x) { return std::vector<cplx>{x[0] * cplx(3, -4) + cplx(0, 0.5), cplx(3, -4)}; }},
      {"shared subexpressions",
       "( [ (mul, (temp, 0), [(param, 0), (param, 1)], 2), (add, (temp, 1), [(temp, 0), (param, 2)], 2),"
       "    (mul, (out, 0), [(temp, 1), (temp, 0)], 2), (assign, (out, 1), (temp, 0)),"
       "    (assign, (out, 2), (param, 2)), (mul, (temp, 0), [(temp, 0), (temp, 0)], 2),"
       "    (add, (out, 3), [(temp, 0), (out, 1)], 2) ], 0, [] )",
       3, 4,
       [](const auto& x) {
         // The program overwrites temp 0 with its square after out 1 has saved the old product,
         // and out 3 needs both. For inputs 2, 3, 1: t0 = 6, t1 = 7, and the outputs are 42, 6, 1
         // and 36 + 6 = 42. Reusing the storage of temp 0 too early would spoil out 1 or out 3.
         const cplx t0 = x[0] * x[1];
         const cplx t1 = t0 + x[2];
         return std::vector<cplx>{t1 * t0, t0, x[2], t0 * t0 + t0};
       }},
      {"conditional",
       "( [ ('if_else', (param, 2), 1), (mul, (temp, 5), [(param, 0), (param, 1)], 2), (goto, 2), (label, 1),"
       "    (add, (temp, 5), [(param, 0), (param, 1)], 2), (label, 2),"
       "    ('join', (out, 0), (param, 2), (temp, 5), (temp, 5)) ], 0, [] )",
       3, 1, [](const auto& x) { return std::vector<cplx>{x[2] != 0.0 ? x[0] * x[1] : x[0] + x[1]}; }},
      {"conditional without an else-arm",
       "( [ ('if_else', (param, 1), 1), (fun, (temp, 0), exp, (param, 0), False), (label, 1),"
       "    ('join', (out, 0), (param, 1), (temp, 0), (param, 0)) ], 0, [] )",
       2, 1, [](const auto& x) { return std::vector<cplx>{x[1] != 0.0 ? std::exp(x[0]) : x[0]}; }},
      {"json form",
       R"([[{"Mul": [{"Temp": 0}, [{"Param": 0}, {"Const": 0}], 2]}, {"Fun": [{"Out": 0}, "quillara_sqrt", [{"Temp": 0}], false]}], 1, [{"re": [{"Single": 1}, {"Single": 4}], "im": [{"Single": -2}, {"Single": 1}]}]])",
       1, 1, [](const auto& x) { return std::vector<cplx>{std::sqrt(x[0] * cplx(0.25, -2))}; }},
      {"products feeding sums",
       "( [ (mul, (temp, 0), [(param, 0), (param, 1)], 2), (add, (out, 0), [(param, 2), (temp, 0)], 2),"
       "    (mul, (temp, 1), [(param, 1), (const, 0)], 2), (add, (out, 1), [(temp, 1), (param, 0)], 2),"
       "    (mul, (temp, 2), [(param, 2), (param, 0)], 2), (add, (out, 2), [(temp, 2), (const, 1)], 2),"
       "    (mul, (temp, 3), [(param, 0), (param, 0)], 2), (add, (temp, 4), [(temp, 3), (param, 1)], 2),"
       "    (add, (out, 3), [(temp, 4), (temp, 3)], 2) ], 0, [ 3-1𝑖, 1/2 ] )",
       3, 4,
       [](const auto& x) {
         // The square feeds two sums, so it has to survive the first one even if that product and
         // sum are computed together. With x[0] = 2 and x[1] = 3: 4 + 3 = 7, then 7 + 4 = 11.
         const cplx square = x[0] * x[0];
         return std::vector<cplx>{x[2] + x[0] * x[1], x[1] * cplx(3, -1) + x[0], x[2] * x[0] + 0.5,
                                  (square + x[1]) + square};
       }},
      {"an output read before it is written", "( [ (add, (out, 0), [(out, 1), (param, 0)], 2), (assign, (out, 1), (param, 1)) ], 0, [] )",
       2, 2, [](const auto& x) { return std::vector<cplx>{x[0], x[1]}; }},
  };
  return cases;
}

// Random inputs, with zeros at every third point of the last input (conditions, powers of zero).
ComplexPlanes case_inputs(const ValueCase& c, std::size_t points) {
  // The fixed seed gives the same inputs on every run, so a failing point can be reproduced.
  ComplexPlanes inputs = test::random_planes(c.inputs, points, 20240611);
  // Points 0 and 3 are zero and points 1 and 2 are not, so one group of four lanes holds both
  // outcomes of a condition and each lane has to select its own arm. In the "complex power" case
  // the last input is the exponent, which makes these points x^0 = 1. A case needs at least one
  // input, or c.inputs - 1 would wrap around.
  for (std::size_t p = 0; p < points; p += 3) inputs.set(c.inputs - 1, p, 0.0);
  return inputs;
}

// Evaluates through the block kernel over 150 points: two whole blocks and a tail.
ComplexPlanes evaluate_blocks(const ostrel::SealedApplication& sealed, ComplexPlanes& inputs, std::size_t outputs) {
  // The point count comes from the first input plane, so a program without inputs cannot go
  // through here; the zero denominator test builds its table itself for that reason.
  const std::size_t points = inputs.planes[0].size();
  ComplexPlanes out(outputs, points);
  const std::vector<PlaneDescriptor> table = test::plane_table(inputs, out);
  sealed.evaluate_planes(table.data(), 0, points);
  return out;
}

// Compares representations, not values: +0 and -0 differ, and a NaN equals a NaN with the same
// bits, which == would deny. That matters because some cases divide by zero or take its logarithm.
// Only the number of planes is compared first, so both sets must have the same number of points.
bool same_bits(const ComplexPlanes& a, const ComplexPlanes& b) {
  if (a.planes.size() != b.planes.size()) return false;
  for (std::size_t k = 0; k < a.planes.size(); ++k) {
    if (std::memcmp(a.planes[k].data(), b.planes[k].data(), a.planes[k].size() * sizeof(double)) != 0) return false;
  }
  return true;
}

TEST(OstrelEvaluation, ProgramsComputeTheirFormulas) {
  constexpr std::size_t kPoints = 150;
  for (const ValueCase& c : value_cases()) {
    SCOPED_TRACE(c.name);
    const ostrel::SealedApplication sealed = test::plane_application(c.program, c.inputs).seal();
    // The sizes are asserted before any evaluation, because the plane table and the reads below
    // are laid out from c.inputs and c.outputs.
    ASSERT_EQ(sealed.input_count(), c.inputs);
    ASSERT_EQ(sealed.output_count(), c.outputs);
    ComplexPlanes inputs = case_inputs(c, kPoints);
    const ComplexPlanes out = evaluate_blocks(sealed, inputs, c.outputs);
    for (std::size_t p = 0; p < kPoints; ++p) {
      std::vector<cplx> x;
      for (std::size_t i = 0; i < c.inputs; ++i) x.push_back(inputs.get(i, p));
      const std::vector<cplx> expected = c.formula(x);
      for (std::size_t j = 0; j < c.outputs; ++j) {
        // A tolerance is needed here because the formulas may group their operations differently
        // or use other library functions than the kernels do.
        ASSERT_TRUE(test::close_to(out.get(j, p), expected[j])) << "point " << p << " output " << j << ": "
                                                                << out.get(j, p) << " vs " << expected[j];
      }
    }
  }
}

TEST(OstrelEvaluation, EveryEntryGivesTheSameBits) {
  constexpr std::size_t kPoints = 37;
  for (const ValueCase& c : value_cases()) {
    SCOPED_TRACE(c.name);
    const ostrel::SealedApplication sealed = test::plane_application(c.program, c.inputs).seal();
    // The point count relies on this width: 37 is nine groups of four and one point more, so the
    // scalar tail runs as well.
    ASSERT_EQ(sealed.lanes(), 4u);
    ComplexPlanes inputs = case_inputs(c, kPoints);
    const ComplexPlanes blocks = evaluate_blocks(sealed, inputs, c.outputs);

    // The plane kernels, driven in chunks of four with a scalar tail.
    ComplexPlanes driven(c.outputs, kPoints);
    const std::vector<PlaneDescriptor> table = test::plane_table(inputs, driven);
    // Both kernels get the same table and parameter block; the scalar one takes the point that the
    // groups of four leave over. Equal bits therefore also mean that the scalar and vector kernels
    // round alike.
    const PlaneKernelRun run = run_plane_kernel_points(sealed.scalar_plane_kernel(), sealed.vector_plane_kernel(),
                                                       sealed.lanes(), table.data(), sealed.parameter_block(), kPoints);
    EXPECT_FALSE(run.failed);
    EXPECT_TRUE(same_bits(driven, blocks));

    // The row entry: rows of complex values.
    std::vector<double> rows_in(kPoints * 2 * c.inputs);
    // Filled with -1 so that a value the row entry fails to write stands out, which a zero might
    // not.
    std::vector<double> rows_out(kPoints * 2 * c.outputs, -1.0);
    for (std::size_t p = 0; p < kPoints; ++p) {
      for (std::size_t i = 0; i < c.inputs; ++i) {
        // Rows are stored point by point with real and imaginary parts side by side. With three
        // inputs, input 1 of point 2 starts at (2 * 3 + 1) * 2 = 14, its imaginary part at 15.
        rows_in[(p * c.inputs + i) * 2] = inputs.get(i, p).real();
        rows_in[(p * c.inputs + i) * 2 + 1] = inputs.get(i, p).imag();
      }
    }
    sealed.evaluate_rows(kPoints, rows_in.data(), rows_out.data());
    ComplexPlanes from_rows(c.outputs, kPoints);
    for (std::size_t p = 0; p < kPoints; ++p) {
      for (std::size_t j = 0; j < c.outputs; ++j) {
        // Back into planes, so that the same bitwise comparison can be used.
        from_rows.set(j, p, {rows_out[(p * c.outputs + j) * 2], rows_out[(p * c.outputs + j) * 2 + 1]});
      }
    }
    EXPECT_TRUE(same_bits(from_rows, blocks));

    // The lane entry over chunks of four in the AoSoA layout.
    const std::size_t lanes = sealed.lanes();
    // Only whole groups fit this entry: the last one starts at 32, and point 36 is left out
    // because 36 + 4 exceeds 37.
    for (std::size_t start = 0; start + lanes <= kPoints; start += lanes) {
      std::vector<double> block_in(2 * lanes * c.inputs);
      std::vector<double> block_out(2 * lanes * c.outputs);
      for (std::size_t i = 0; i < c.inputs; ++i) {
        for (std::size_t l = 0; l < lanes; ++l) {
          // Each value takes 2 * lanes doubles, first the real parts of all lanes and then the
          // imaginary parts. With four lanes, input 1 of lane 2 has its real part at 8 + 2 = 10
          // and its imaginary part at 14.
          block_in[2 * lanes * i + l] = inputs.get(i, start + l).real();
          block_in[2 * lanes * i + lanes + l] = inputs.get(i, start + l).imag();
        }
      }
      // Outputs come first in this call and inputs second; a return of 0 means success.
      EXPECT_EQ(sealed.evaluate_lanes(block_out.data(), block_in.data()), 0);
      for (std::size_t j = 0; j < c.outputs; ++j) {
        // The blocks are compared straight against the planes: plane 2 * j holds the real parts of
        // output j and plane 2 * j + 1 the imaginary parts.
        EXPECT_EQ(std::memcmp(&block_out[2 * lanes * j], &blocks.planes[2 * j][start], lanes * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&block_out[2 * lanes * j + lanes], &blocks.planes[2 * j + 1][start], lanes * sizeof(double)),
                  0);
      }
    }
  }
}

TEST(OstrelEvaluation, OutputsMayAliasInputsExactly) {
  // The outputs are written into the input planes, crosswise: every point reads both inputs first.
  const ostrel::SealedApplication sealed =
      test::plane_application(
          "( [ (mul, (out, 0), [(param, 1), (param, 0)], 2), (assign, (out, 1), (param, 0)),"
          "    (assign, (out, 2), (param, 1)) ], 0, [] )",
          2)
          .seal();
  constexpr std::size_t kPoints = 70;
  ComplexPlanes inputs = test::random_planes(2, kPoints, 7);
  // Kept because the evaluation overwrites the inputs, and the expected values need them as they
  // were.
  const ComplexPlanes original = inputs;
  ComplexPlanes third(1, kPoints);
  // Inputs 0 and 1, then output 0 over input 0's planes, output 1 over input 1's, output 2 apart.
  std::vector<PlaneDescriptor> table = test::plane_table(inputs, third);
  // A copy is needed: inserting a range of a vector into that same vector is not allowed, since
  // the insertion can move the elements it reads from.
  const std::vector<PlaneDescriptor> input_planes(table.begin(), table.begin() + 4);
  // The table grows from six to ten planes: four input planes, the same four again as outputs 0
  // and 1, and the two planes of output 2.
  table.insert(table.begin() + 4, input_planes.begin(), input_planes.end());
  sealed.evaluate_planes(table.data(), 0, kPoints);
  for (std::size_t p = 0; p < kPoints; ++p) {
    EXPECT_EQ(inputs.get(0, p), original.get(1, p) * original.get(0, p));
    // Output 1 replaces input 1 with input 0, whose planes receive output 0 in the same pass.
    // Storing output 0 before input 0 has been read would put the product here.
    EXPECT_EQ(inputs.get(1, p), original.get(0, p));
    EXPECT_EQ(third.get(0, p), original.get(1, p));
  }
}

TEST(OstrelEvaluation, ConstantsWithAZeroDenominator) {
  const ostrel::SealedApplication sealed =
      test::plane_application(R"([[{"Assign": [{"Out": 0}, {"Const": 0}]}], 0, [{"re": [{"Single": 1}, {"Single": 0}], "im": [{"Single": 0}, {"Single": 0}]}]])", 0)
          .seal();
  // Zero inputs but still three points, so the table holds just the two output planes.
  ComplexPlanes none(0, 3);
  ComplexPlanes out(1, 3);
  const std::vector<PlaneDescriptor> table = test::plane_table(none, out);
  sealed.evaluate_planes(table.data(), 0, 3);
  // The division follows floating-point rules instead of being refused: 1/0 becomes infinity and
  // 0/0 becomes NaN. Reading the last point shows that the constant reaches beyond the first one.
  EXPECT_TRUE(std::isinf(out.get(0, 2).real()));
  EXPECT_TRUE(std::isnan(out.get(0, 2).imag()));
}

TEST(OstrelEvaluation, SealedApplicationsRunOnManyThreadsAtOnce) {
  // Index 6 is "shared subexpressions", which keeps intermediate values in temporaries and
  // overwrites one of them. Scratch space shared between threads would therefore show up as wrong
  // results.
  const ValueCase& c = value_cases()[6];
  const ostrel::SealedApplication sealed = test::plane_application(c.program, c.inputs).seal();
  constexpr std::size_t kPoints = 1000;
  ComplexPlanes inputs = case_inputs(c, kPoints);
  const ComplexPlanes expected = evaluate_blocks(sealed, inputs, c.outputs);
  // Sized before the threads start and not resized afterwards, because each thread writes into its
  // own element.
  std::vector<ComplexPlanes> results(4, ComplexPlanes(c.outputs, kPoints));
  std::vector<std::thread> threads;
  for (ComplexPlanes& result : results) {
    // The loop variable is a reference, so the capture stays bound to this thread's element of
    // results after the iteration ends. The inputs and the sealed application are shared by all
    // threads.
    threads.emplace_back([&] {
      const std::vector<PlaneDescriptor> table = test::plane_table(inputs, result);
      // Repeating the run makes it more likely that the threads really overlap; each pass writes
      // the same values again.
      for (int repeat = 0; repeat < 20; ++repeat) sealed.evaluate_planes(table.data(), 0, kPoints);
    });
  }
  // All threads must have finished before results are read. The comparison is exact, since the
  // thread a point runs on must not change its bits.
  for (std::thread& thread : threads) thread.join();
  for (const ComplexPlanes& result : results) EXPECT_TRUE(same_bits(result, expected));
}

}  // namespace
}  // namespace trindle
