/*
 * Compiles small instruction texts into plane application images and checks the stored words, the
 * loading steps, the evaluated values and the refusals. Most tests use one program with two
 * complex inputs and two complex outputs, written in a bracketed form and once more as JSON. An
 * image is read back, passes its header, contract and kernel checks, and is sealed before it is
 * evaluated. The last test translates the same program directly, to see how a byte limit narrows
 * the vector width.
 */
#include <string>

#include <gtest/gtest.h>

#include "ostrel/ostrel_test_support.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::cplx;
using test::failure_of;
using test::Failure;

// With inputs x and y, temp 0 = x * y, out 0 = temp 0 + (1/4 - i) and out 1 = y * y. For x = 2 and
// y = 3 that is 6.25 - i and 9.
constexpr std::string_view kSquareSum =
    "( [ (mul, (temp, 0), [(param, 0), (param, 1)], 2), (add, (out, 0), [(temp, 0), (const, 0)], 2),"
    "    (pow, (out, 1), (param, 1), 2, False) ], 2, [ 1/4-1𝑖 ] )";

// Words are eight bytes, little-endian, counted from the start of the image: word 4 begins at byte
// 32. There is no bounds check, so the image must reach past the word asked for.
std::uint64_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t word) {
  return load_u64_le(bytes.data() + 8 * word);
}

TEST(OstrelCompileEntry, WritesACheckedPlaneApplicationThatEvaluates) {
  const std::vector<std::uint8_t> bytes = compile_ostrel_plane_application(kSquareSum, 2, 2, 2, false);
  EXPECT_EQ(word_at(bytes, 0), 0x40568795410D08E9u);
  EXPECT_EQ(word_at(bytes, 1), 3u);
  EXPECT_EQ(word_at(bytes, 4), 0xE0106Du + 0x200u);  // native, level 2
  // Planes hold real and imaginary parts separately, so two complex values take four planes on
  // either side.
  EXPECT_EQ(word_at(bytes, 5), 4u);                  // input planes
  EXPECT_EQ(word_at(bytes, 7), 4u);                  // output planes

  // Read back as a loader would: header, image, contract, vector variant, kernels, seal.
  check_ostrel_plane_application_header(bytes, "app");
  const ostrel::Application application = test::read_image(bytes);
  EXPECT_EQ(check_ostrel_plane_application_contract(application, "app", 2, 2, true), 2u);
  check_ostrel_plane_application_kernels(application, "app");
  EXPECT_EQ(application.simd_lanes(), 4u);
  const ostrel::SealedApplication sealed = application.seal();

  // Nine points are two groups of four lanes and one left over, so the evaluation also has to
  // handle a count that is no multiple of the vector width.
  test::ComplexPlanes inputs = test::random_planes(2, 9, 99);
  test::ComplexPlanes outputs(2, 9);
  // The table describes the storage of both plane sets, so they must stay alive and keep their
  // size until the evaluation is done.
  const std::vector<PlaneDescriptor> table = test::plane_table(inputs, outputs);
  sealed.evaluate_planes(table.data(), 0, 9);
  for (std::size_t p = 0; p < 9; ++p) {
    const cplx x = inputs.get(0, p);
    const cplx y = inputs.get(1, p);
    // Compared exactly, without a tolerance: the kernel has to round as this product and sum do,
    // and a change to the order of its operations can fail here.
    EXPECT_EQ(outputs.get(0, p), x * y + cplx(0.25, -1));
    EXPECT_EQ(outputs.get(1, p), y * y);
  }
}

TEST(OstrelCompileEntry, TheOptionWord) {
  for (std::uint8_t level = 0; level <= 3; ++level) {
    for (const bool compress : {false, true}) {
      // Level and compression occupy separate bits that are clear in the base word, so adding them
      // never carries. Level 3 with compression gives 0xE0106D + 0x300 + 0x2000 = 0xE0336D.
      const std::uint32_t expected = 0xE0106Du + 0x100u * level + (compress ? 0x2000u : 0u);
      EXPECT_EQ(plane_application_option_word(level, compress), expected);
      const std::vector<std::uint8_t> bytes = compile_ostrel_plane_application(kSquareSum, 2, 2, level, compress);
      EXPECT_EQ(word_at(bytes, 4), expected);
    }
  }
}

TEST(OstrelCompileEntry, BothFormsGiveTheSameBytes) {
  // The same three instructions as the bracketed text, with the constant as numerator and
  // denominator pairs: 1/4 for the real part and -1/1 for the imaginary part. Level and
  // compression must match in both calls, because they are stored in the image.
  const std::string json =
      R"([[{"Mul": [{"Temp": 0}, [{"Param": 0}, {"Param": 1}], 2]}, {"Add": [{"Out": 0}, [{"Temp": 0}, {"Const": 0}], 2]},)"
      R"( {"Pow": [{"Out": 1}, {"Param": 1}, 2, false]}], 2,)"
      R"( [{"re": [{"Single": 1}, {"Single": 4}], "im": [{"Single": -1}, {"Single": 1}]}]])";
  EXPECT_EQ(compile_ostrel_plane_application(json, 2, 2, 1, true),
            compile_ostrel_plane_application(kSquareSum, 2, 2, 1, true));
  // Leading blanks are kept for the translation (and so choose the bracketed form).
  EXPECT_EQ(compile_ostrel_plane_application("  \n" + std::string(kSquareSum), 2, 2, 1, true),
            compile_ostrel_plane_application(kSquareSum, 2, 2, 1, true));
}

TEST(OstrelCompileEntry, Refusals) {
  const std::string label = "<generated Quillara plane application>";
  // Each call runs while the array is being built; the loop afterwards only compares. Asking for
  // four outputs expects 4 * 2 = 8 planes where the program has 2 * 2 = 4. The JSON refusal points
  // at column 19, the closing bracket, where the third element is found to be missing. An
  // ideographic space counts as blank, and a text cut off in the middle is reported as a
  // compatibility failure instead of ending the process.
  const std::pair<Failure, Failure> cases[] = {
      {failure_of([] { compile_ostrel_plane_application("\n   \u3000", 1, 1, 0, false); }),
       {"InvalidArgument", "Quillara instruction representation must not be empty"}},
      {failure_of([] { compile_ostrel_plane_application("", 1, 1, 0, false); }),
       {"InvalidArgument", "Quillara instruction representation must not be empty"}},
      {failure_of([] { compile_ostrel_plane_application(kSquareSum, 2, 2, 4, false); }),
       {"InvalidArgument", "OstRel optimization level 4 is unsupported; expected 0 through 3"}},
      {failure_of([] { compile_ostrel_plane_application("( [ (assign, (param, 0), (param, 1)) ], 0, [] )", 2, 1, 0, false); }),
       {"Serialization", "could not translate Quillara instructions to a OstRel plane application: unacceptable lhs."}},
      {failure_of([] { compile_ostrel_plane_application(R"([[{"Label": 0}], 0])", 2, 1, 0, false); }),
       {"Serialization",
        "could not translate Quillara instructions to a OstRel plane application: invalid length 2, expected tuple "
        "struct QuillaraModel with 3 elements at line 1 column 19"}},
      {failure_of([] { compile_ostrel_plane_application("( [ (fun, (temp, 0), 'exp", 2, 1, 0, false); }),
       {"Compatibility",
        "OstRel panicked while trying to translate Quillara instructions to a OstRel plane application: unexpected end "
        "of input"}},
      {failure_of([] { compile_ostrel_plane_application(kSquareSum, 2, 4, 0, false); }),
       {"Integrity", "OstRel plane application " + label + " stores 4 output planes, expected 8"}},
      {failure_of([] { compile_ostrel_plane_application(kSquareSum, 1, 2, 0, false); }),
       {"Serialization",
        "could not translate Quillara instructions to a OstRel plane application: Param 1 is out of range of 1 inputs"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

// The square-sum program translated with another configuration.
ostrel::Application with_config(std::uint32_t word, ostrel::CompilerType type = ostrel::CompilerType::Native) {
  return translate_quillara_instructions(ostrel::Config::with(word, 0x100000, type), std::string(kSquareSum), 2);
}

TEST(OstrelPlaneContract, TheVectorWidthFitsTheStackLimit) {
  const ostrel::Program& program = with_config(kCanonicalPlaneOptions).program();
  const std::uint64_t slot_bytes = program.work_slots * 8;
  // With zero slots the limits below, such as 4 * slot_bytes - 1, would wrap around to huge
  // unsigned values.
  ASSERT_GT(slot_bytes, 0u);
  auto lanes_with = [&](std::uint64_t limit) {
    ostrel::Application application = translate_quillara_instructions(
        ostrel::Config::with(kCanonicalPlaneOptions, limit, ostrel::CompilerType::Native), std::string(kSquareSum), 2);
    // The lane count is read only after this call, which is where the limit takes effect.
    application.prepare_simd();
    return application.simd_lanes();
  };
  // The slots of all lanes must fit the limit together. If one lane needed 80 bytes, 320 would
  // allow four lanes, 319 only two, and 159 not even two, which gives 0 and so no vector variant.
  EXPECT_EQ(lanes_with(4 * slot_bytes), 4u);
  EXPECT_EQ(lanes_with(4 * slot_bytes - 1), 2u);
  EXPECT_EQ(lanes_with(2 * slot_bytes - 1), 0u);
}

}  // namespace
}  // namespace trindle
