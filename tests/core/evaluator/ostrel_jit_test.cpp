/*
 * Tests loading a stored JIT image together with its manifest, and running it by packed lane
 * chunks, by single rows and over many rows, serial or threaded. The images come mainly from one
 * small program with two complex inputs and two outputs, whose option word and compiler type are
 * varied. The load tests pair an image with a manifest and compare the error kind and text or the
 * resulting properties. The run tests send random points through the helpers that pack and unpack
 * the lane layout. Routes are compared with each other exactly, and with a plain C++ formula only
 * within a tolerance.
 */
#include "evaluator/ostrel.hpp"

#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/ostrel_test_support.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::cplx;
using test::failure_of;
using test::Failure;
namespace op = ostrel::options;

// The square-sum program's outputs.
std::vector<cplx> jit_square_sum_formula(cplx x0, cplx x1) { return {x0 * x1 + cplx(0.25, -1), x1 * x1}; }

// The tests derive their variants from this word by setting or clearing single option bits, so the
// other options stay at their defaults.
const std::uint32_t kJitDefaultWord = ostrel::Config::defaults().option_word();

// The defaults give an image that loads. A changed word or type is accepted here and shows up only
// when the image is loaded.
std::vector<std::uint8_t> square_sum_image(std::uint32_t word = kJitDefaultWord,
                                           ostrel::CompilerType type = ostrel::CompilerType::Native) {
  return test::jit_image(std::string(test::kSquareSumProgram), 2, word, type);
}

// The level goes into the manifest only, while the image takes its level from the word. The two
// must agree, so a caller that raises one has to raise the other.
JitApplication load_square_sum(std::uint32_t word = kJitDefaultWord, std::uint8_t level = 0) {
  return JitApplication::load(square_sum_image(word), "app.osb", test::jit_manifest(2, 2, level));
}

// Random complex values, point-major rows of `width`.
std::vector<cplx> jit_random_rows(std::size_t points, std::size_t width, std::uint64_t seed) {
  // The planes are indexed value first and point second, and the loop turns them into rows. With
  // width 2, value 1 of point 3 lands at index 3 * 2 + 1 = 7.
  const test::ComplexPlanes planes = test::random_planes(width, points, seed);
  std::vector<cplx> rows(points * width);
  for (std::size_t p = 0; p < points; ++p) {
    for (std::size_t k = 0; k < width; ++k) rows[p * width + k] = planes.get(k, p);
  }
  return rows;
}

// Rows packed into AoSoA chunks of `lanes`, lanes past the last point repeating it.
std::vector<double> pack_jit_chunks(const std::vector<cplx>& rows, std::size_t width, std::size_t lanes) {
  // The width must be nonzero. The chunk count rounds up: ten points in four lanes give (10 + 3) /
  // 4 = 3 chunks. No rows give no chunks, so the `points - 1` below is not reached with zero
  // points.
  const std::size_t points = rows.size() / width;
  const std::size_t chunks = (points + lanes - 1) / lanes;
  std::vector<double> packed(chunks * width * 2 * lanes);
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t l = 0; l < lanes; ++l) {
      // Chunk 2, lane 3 would be point 11 of ten and is clamped to point 9, so the padding lanes
      // hold real input and not leftover zeros.
      const std::size_t p = std::min(c * lanes + l, points - 1);
      for (std::size_t k = 0; k < width; ++k) {
        // A value takes 2 * lanes doubles, the real parts of all lanes first and then the
        // imaginary parts. For chunk 1, value 1, width 2 and four lanes the block starts at (2 +
        // 1) * 8 = 24, with the imaginary parts from 28.
        double* block = packed.data() + (c * width + k) * 2 * lanes;
        block[l] = rows[p * width + k].real();
        block[lanes + l] = rows[p * width + k].imag();
      }
    }
  }
  return packed;
}

// Inverse of the packing: with four lanes, point 9 is chunk 2, lane 1. A point number past the
// last one reads a padding lane, as long as it stays inside the last chunk.
cplx unpacked_jit_value(const std::vector<double>& packed, std::size_t width, std::size_t lanes, std::size_t point,
                        std::size_t k) {
  const double* block = packed.data() + ((point / lanes) * width + k) * 2 * lanes;
  return {block[point % lanes], block[lanes + point % lanes]};
}

TEST(JitApplicationLoad, EachCheckInItsOrder) {
  using Manifest = OstrelApplicationEvaluatorManifest;
  // The manifest starts out valid for two inputs and two outputs, and is edited before the load.
  // Cases that damage the image pass their own and leave the manifest alone.
  auto with = [](std::function<void(Manifest&)> edit, std::vector<std::uint8_t> image = square_sum_image()) {
    Manifest manifest = test::jit_manifest(2, 2);
    edit(manifest);
    return failure_of([&] { JitApplication::load(image, "app.osb", manifest); });
  };
  std::vector<std::uint8_t> truncated = square_sum_image();
  // The manifest checks all pass for this image, so the failure comes from reading the bytes.
  truncated.resize(100);
  // Each complex value counts as two doubles, and 2^63 * 2 is 2^64, one past the largest 64-bit
  // count.
  const std::uint64_t too_many = std::uint64_t{1} << 63;
  // Stored counts are in doubles: three complex inputs make six expected parameters against the
  // four in the image. The expected texts name a 64-bit little-endian host, so the table holds
  // only on such a machine.
  const struct {
    Failure got;
    Failure expected;
  } cases[] = {
      {with([](Manifest& m) { m.runtime_capability = "quillara.compiled-cpp.complex-f64.v1"; }),
       {"UnsupportedRuntimeCapability",
        "unsupported runtime capability quillara.compiled-cpp.complex-f64.v1: a direct OstRel evaluator requires "
        "ostrel.application.complex-f64.v1"}},
      {with([](Manifest& m) { m.application_abi = "ostrel-application-storage-v2"; }),
       {"Compatibility",
        "OstRel application ABI ostrel-application-storage-v2 is unsupported; this runtime requires "
        "ostrel-application-storage-v3"}},
      {with([](Manifest& m) { m.output_len = 0; }),
       {"InvalidArgument", "OstRel application input_len and output_len must both be positive"}},
      {with([](Manifest& m) { m.batch_layout = "column-major"; }),
       {"Compatibility", "unsupported OstRel application layout element=complex-f64, batch=column-major"}},
      {with([](Manifest& m) { m.compiler_type = "arm"; }),
       {"Compatibility", "unsupported OstRel compiler type arm; expected \"native\""}},
      {with([](Manifest& m) { m.translation_mode = "direct"; }),
       {"Compatibility", "unsupported OstRel translation direct; direct translation is not a stable artifact ABI"}},
      {with([](Manifest& m) { m.word_bits = 32; }),
       {"Compatibility", "OstRel application requires a 32-bit runtime, but this host uses 64 bits"}},
      {with([](Manifest& m) { m.endianness = "big"; }),
       {"Compatibility", "OstRel application endianness big is incompatible with host endianness little"}},
      {with([](Manifest& m) { m.required_defuns = {"f", "g"}; }),
       {"UnsupportedRuntimeCapability",
        "unsupported runtime capability ostrel.application.complex-f64.v1: external functions are not "
        "self-contained: f, g"}},
      {with([](Manifest&) {}, truncated),
       {"Compatibility",
        "could not load OstRel application app.osb with ABI ostrel-application-storage-v3: failed to fill whole "
        "buffer"}},
      {with([&](Manifest& m) { m.input_len = too_many; }),
       {"InvalidArgument", "OstRel complex input count overflows usize"}},
      {with([&](Manifest& m) { m.output_len = too_many; }),
       {"InvalidArgument", "OstRel complex output count overflows usize"}},
      {with([](Manifest& m) { m.input_len = 3; }),
       {"Integrity",
        "OstRel application app.osb has counts states=0, params=4, outputs=4, diffs=0; expected 0, 6, 4, 0"}},
      // A plane application keeps its inputs as states.
      {with([](Manifest&) {}, compile_ostrel_plane_application(test::kSquareSumProgram, 2, 2, 0, false)),
       {"Integrity",
        "OstRel application app.osb has counts states=4, params=0, outputs=4, diffs=0; expected 0, 4, 4, 0"}},
      {with([](Manifest&) {}, square_sum_image(kJitDefaultWord & ~op::kQuillara)),
       {"Compatibility", "OstRel application app.osb is not a complex Quillara evaluator"}},
      {with([](Manifest&) {}, square_sum_image(kJitDefaultWord | op::kDirect)),
       {"Compatibility", "OstRel application app.osb uses direct translation; regenerate it with indirect translation"}},
      {with([](Manifest&) {}, square_sum_image(kJitDefaultWord, ostrel::CompilerType::Arm)),
       {"Compatibility",
        "OstRel application app.osb uses compiler type arm, which is not native for this host; only optimization "
        "level 1 or 2 applications are cross-architecture portable"}},
      {with([](Manifest& m) { m.optimization_level = 3; }),
       {"Integrity", "OstRel application app.osb declares optimization level 3 but stores optimization level 0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// The stored level is part of the option word: 0x100 goes with manifest level 1 and 0x300 with
// level 3, while the default word stores 0. The first image is of type Arm, which the load test
// above refuses at level 0.
TEST(JitApplicationLoad, PortableLevelsAndTrailingBytes) {
  // An image for another architecture loads at a portable level.
  const JitApplication arm = JitApplication::load(square_sum_image(kJitDefaultWord | 0x100, ostrel::CompilerType::Arm),
                                                  "arm.osb", test::jit_manifest(2, 2, 1));
  EXPECT_EQ(arm.application_path(), "arm.osb");
  // Bytes after the image are not read.
  std::vector<std::uint8_t> image = square_sum_image(kJitDefaultWord | 0x300);
  // This loader tolerates the three extra bytes, whereas the plane application loader refuses even
  // one.
  image.insert(image.end(), {1, 2, 3});
  const JitApplication application = JitApplication::load(image, "app.osb", test::jit_manifest(2, 2, 3));
  EXPECT_EQ(application.input_len(), 2u);
  EXPECT_EQ(application.output_len(), 2u);
  // Strides count doubles, so two complex values give 4.
  EXPECT_EQ(application.parameter_row_stride(), 4u);
  EXPECT_EQ(application.output_row_stride(), 4u);
  EXPECT_EQ(application.lanes(), 4u);
  EXPECT_FALSE(application.row_parallel());
  EXPECT_TRUE(load_square_sum(kJitDefaultWord | op::kUseThreads).row_parallel());
}

TEST(JitApplicationChunks, LaneChunksRowEntryAndFormulaAgree) {
  const JitApplication application = load_square_sum();
  const std::size_t lanes = application.lanes();
  ASSERT_EQ(lanes, 4u);
  // Ten points: two whole chunks and a last chunk padded with copies of the last point.
  constexpr std::size_t kJitPoints = 10;
  const std::vector<cplx> rows = jit_random_rows(kJitPoints, 2, 5);
  const std::vector<double> parameters = pack_jit_chunks(rows, 2, lanes);
  // Three chunks of two values, each with two parts of four lanes, are 48 doubles. The prefill
  // makes a slot that was not written stand out in the comparison.
  std::vector<double> outputs(3 * 2 * 2 * lanes, -7.0);
  // The call returns false if there is no vector variant. The outputs would then still hold the
  // prefill, so the test stops here.
  ASSERT_TRUE(application.evaluate_chunks(3, parameters, outputs));
  // Warm, a call allocates nothing.
  EXPECT_EQ(test::heap_peak_of([&] { application.evaluate_chunks(3, parameters, outputs); }), 0u);
  for (std::size_t p = 0; p < kJitPoints; ++p) {
    cplx row_out[2];
    // A std::complex<double> is laid out as two doubles, real part first, so two of them can be
    // passed as a row of four doubles. Zero is the result expected from a successful call.
    ASSERT_EQ(application.call_row(reinterpret_cast<double*>(row_out), reinterpret_cast<const double*>(&rows[2 * p])), 0);
    const std::vector<cplx> expected = jit_square_sum_formula(rows[2 * p], rows[2 * p + 1]);
    for (std::size_t k = 0; k < 2; ++k) {
      const cplx chunked = unpacked_jit_value(outputs, 2, lanes, p, k);
      // The two routes must agree exactly. The formula is compiled separately and may round
      // differently, so it is compared with a tolerance.
      EXPECT_EQ(chunked, row_out[k]) << "point " << p << " output " << k;
      EXPECT_TRUE(test::close_to(chunked, expected[k])) << "point " << p << " output " << k;
    }
  }
  // The padding lanes repeat the last point.
  EXPECT_EQ(unpacked_jit_value(outputs, 2, lanes, 11, 0), unpacked_jit_value(outputs, 2, lanes, 9, 0));
}

TEST(JitApplicationChunks, BufferChecksAndRoutesThatDoNotRun) {
  const JitApplication application = load_square_sum();
  // Two chunks of two values, two parts and four lanes come to 32 doubles, which both length
  // errors name as expected.
  std::vector<double> parameters(2 * 2 * 2 * 4);
  std::vector<double> outputs(2 * 2 * 2 * 4);
  EXPECT_EQ(failure_of([&] { application.evaluate_chunks(2, std::span(parameters).first(31), outputs); }),
            (Failure{"InvalidArgument", "AoSoA parameter buffer has length 31, expected 32"}));
  EXPECT_EQ(failure_of([&] { application.evaluate_chunks(2, parameters, std::span(outputs).first(16)); }),
            (Failure{"InvalidArgument", "AoSoA output buffer has length 16, expected 32"}));
  // A chunk takes 16 doubles, so 2^62 chunks would need 2^66. The overflow has to be caught first,
  // because a wrapped length could match a small buffer.
  EXPECT_EQ(failure_of([&] { application.evaluate_chunks(std::uint64_t{1} << 62, parameters, outputs); }),
            (Failure{"InvalidArgument", "OstRel AoSoA parameter buffer length overflows usize"}));
  // Zero chunks need zero doubles, so empty buffers have the right length and the call counts as
  // done.
  EXPECT_TRUE(application.evaluate_chunks(0, {}, {}));
  // Without a vector variant nothing runs and nothing is checked.
  const JitApplication scalar_only = load_square_sum(kJitDefaultWord & ~op::kUseSimd);
  // This tells beforehand what the false return below tells afterwards: no output was written, and
  // the caller has to take another route.
  EXPECT_FALSE(scalar_only.has_lane_entry());
  EXPECT_FALSE(scalar_only.evaluate_chunks(2, {}, {}));
}

TEST(JitApplicationRows, ParallelRowsGiveTheSerialBits) {
  constexpr std::size_t kJitRows = 2000;
  const std::vector<cplx> rows = jit_random_rows(kJitRows, 2, 17);
  std::vector<cplx> serial(kJitRows * 2);
  std::vector<cplx> parallel(kJitRows * 2);
  load_square_sum().evaluate_rows(kJitRows, rows, serial);
  const JitApplication threaded = load_square_sum(kJitDefaultWord | op::kUseThreads);
  // Without this check the test could pass by comparing two serial runs.
  ASSERT_TRUE(threaded.row_parallel());
  threaded.evaluate_rows(kJitRows, rows, parallel);
  // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal. Splitting the rows
  // among threads must not change a single bit.
  EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(cplx)), 0);
  // A step of 97 samples 21 rows, from 0 to 1940. The parallel results need no check of their own,
  // since they have to equal the serial ones.
  for (std::size_t p = 0; p < kJitRows; p += 97) {
    const std::vector<cplx> expected = jit_square_sum_formula(rows[2 * p], rows[2 * p + 1]);
    EXPECT_TRUE(test::close_to(serial[2 * p], expected[0]));
    EXPECT_TRUE(test::close_to(serial[2 * p + 1], expected[1]));
  }
}

}  // namespace
}  // namespace trindle
