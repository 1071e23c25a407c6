/*
 * Exercises the checks a plane application goes through before use: its 16-byte header, its
 * contract with the expected layout, the presence of compiled kernels, and the SIMD lane width.
 * The applications come from one square-sum program, either translated with a chosen option word
 * or compiled to an image whose bytes are then altered. Expected failures are compared as a pair
 * of error kind and full message, so the wording is part of what is tested. The kernel test also
 * shows the order of calls: translate, compile, check, seal.
 */
#include "direct_arena/plane_contract.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/ostrel_test_support.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::Failure;


// The square-sum program translated with another configuration.
ostrel::Application contract_application(std::uint32_t word, ostrel::CompilerType type = ostrel::CompilerType::Native) {
  // Translation alone produces no native code, which is enough for the contract checks; the kernel
  // test compiles separately.
  return translate_quillara_instructions(ostrel::Config::with(word, 0x100000, type), std::string(test::kSquareSumProgram), 2);
}

// The square-sum image with count word `word` (6: scalar parameters, 8: differential outputs) set.
ostrel::Application contract_application_with_count(std::size_t word, std::uint64_t value) {
  // The counts are 64-bit little-endian words, so word 6 starts at byte 48 and word 8 at byte 64.
  // The altered image is read back through the normal reader and must still parse.
  std::vector<std::uint8_t> bytes = compile_ostrel_plane_application(test::kSquareSumProgram, 2, 2, 0, false);
  store_le(bytes.data() + 8 * word, value);
  return test::read_image(bytes);
}

// The header is eight bytes of magic followed by a 64-bit version. Too few bytes is an Integrity
// failure, while a wrong magic or version is a Compatibility failure.
TEST(OstrelPlaneContract, HeaderChecks) {
  const std::vector<std::uint8_t> good = compile_ostrel_plane_application(test::kSquareSumProgram, 2, 2, 0, false);
  std::vector<std::uint8_t> bad_magic = good;
  bad_magic[0] ^= 1;
  std::vector<std::uint8_t> version_two = good;
  // The explicit 64-bit type matters: a plain 2 would be stored as an int and cover just half of
  // the version word.
  store_le<std::uint64_t>(version_two.data() + 8, 2);
  const std::pair<Failure, Failure> cases[] = {
      {failure_of([&] { check_ostrel_plane_application_header(ByteSpan(good).first(15), "app"); }),
       {"Integrity", "OstRel plane application app is truncated before its storage-v3 header"}},
      {failure_of([&] { check_ostrel_plane_application_header(bad_magic, "app"); }),
       {"Compatibility", "OstRel plane application app has invalid application magic"}},
      {failure_of([&] { check_ostrel_plane_application_header(version_two, "app"); }),
       {"Compatibility", "OstRel plane application app uses storage version 2, expected 3"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
  // Exactly the header passes.
  check_ostrel_plane_application_header(ByteSpan(good).first(16), "app");
}

// Some cases carry more than one fault, and the message shows which check comes first: SIMD512 is
// reported before the foreign compiler target. The optimization level sits in units of 0x100, so
// 0x300 is accepted as level 3, while 0x400 lies beyond the level bits and is refused as a
// noncanonical option.
TEST(OstrelPlaneContract, ContractChecksInOrder) {
  const std::uint32_t canonical = kCanonicalPlaneOptions;
  // The defaults match the square-sum program: two complex inputs and two complex outputs, each
  // value taking a real and an imaginary plane, hence 4 planes each way. Asking for 3 inputs
  // therefore expects 6 planes, and 2^63 inputs overflow when doubled.
  auto contract = [](const ostrel::Application& application, std::uint64_t inputs = 2, std::uint64_t outputs = 2,
                     bool complex = true) {
    return failure_of([&] { check_ostrel_plane_application_contract(application, "L", inputs, outputs, complex); });
  };
  const std::string regenerate = "; regenerate it with the canonical VelMorra plane configuration";
  const std::pair<Failure, Failure> cases[] = {
      {contract(contract_application(canonical | ostrel::options::kEnableSimd512, ostrel::CompilerType::Arm)),
       {"Compatibility",
        "OstRel plane application L enables unsupported SIMD512 code generation; regenerate it for the portable "
        "scalar/f64x2/f64x4 arena ABI"}},
      {contract(contract_application(canonical, ostrel::CompilerType::Arm)),
       {"Compatibility", "OstRel plane application L uses a non-native compiler target" + regenerate}},
      {contract(contract_application(canonical | ostrel::options::kUseThreads)),
       {"Compatibility", "OstRel plane application L uses noncanonical compiler options" + regenerate}},
      {contract(contract_application(canonical | 0x400)),
       {"Compatibility", "OstRel plane application L uses noncanonical compiler options" + regenerate}},
      {contract(contract_application(canonical & ~ostrel::options::kDirectArena)),
       {"Compatibility", "OstRel plane application L uses noncanonical compiler options" + regenerate}},
      // A complex application against a real layout is noncanonical, not a plane-count mismatch.
      {contract(contract_application(canonical), 2, 2, false),
       {"Compatibility", "OstRel plane application L uses noncanonical compiler options" + regenerate}},
      {contract(contract_application(canonical), std::uint64_t{1} << 63),
       {"InvalidArgument", "OstRel input plane count overflows usize"}},
      {contract(contract_application(canonical), 3),
       {"Integrity", "OstRel plane application L stores 4 input planes, expected 6"}},
      {contract(contract_application(canonical), 2, std::uint64_t{1} << 63),
       {"InvalidArgument", "OstRel output plane count overflows usize"}},
      {contract(contract_application(canonical), 2, 1),
       {"Integrity", "OstRel plane application L stores 4 output planes, expected 2"}},
      {contract(contract_application_with_count(6, 2)),
       {"Compatibility",
        "OstRel plane application L retains 2 scalar parameters; direct-arena inputs must all be states"}},
      {contract(contract_application_with_count(8, 2)),
       {"Compatibility", "OstRel plane application L contains differential outputs"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
  // The level is the result; compression is the application's own choice.
  EXPECT_EQ(check_ostrel_plane_application_contract(
                contract_application(canonical | 0x300 | ostrel::options::kCompress), "L", 2, 2, true),
            3u);
  // A compressed real application at level 2 against a real layout: one plane per value, so the
  // four stored planes each way are four values.
  EXPECT_EQ(check_ostrel_plane_application_contract(
                contract_application(kCanonicalRealPlaneOptions + 2 * 256 + 8192), "L", 4, 4, false),
            2u);
}

// One application is left uncompiled and the other is compiled, to show what
// compile_plane_application adds.
TEST(OstrelPlaneContract, KernelChecksCompileAndSeal) {
  const ostrel::Application real = contract_application(kCanonicalRealPlaneOptions);
  // Missing main code is reported differently by the two calls: the kernel check gives a
  // Compatibility failure, sealing an Evaluation failure.
  EXPECT_FALSE(real.has_main_code());
  EXPECT_EQ(failure_of([&] { check_ostrel_plane_application_kernels(real, "L"); }),
            (Failure{"Compatibility", "OstRel plane application L has no scalar native kernel"}));
  EXPECT_EQ(failure_of([&] { seal_plane_application(real, "L"); }),
            (Failure{"Evaluation", "could not seal OstRel plane application L: application has no main code"}));
  // Not const, because compiling adds the kernels to this object in place.
  ostrel::Application complex = contract_application(kCanonicalPlaneOptions);
  EXPECT_FALSE(complex.has_simd());
  compile_plane_application(complex);
  EXPECT_EQ(complex.simd_lanes(), 4u);
  check_ostrel_plane_application_kernels(complex, "L");
  // The sealed application reports the lane count of the one it was made from.
  EXPECT_EQ(seal_plane_application(complex, "L").lanes(), 4u);
}

// The flag and the width must agree: one lane goes with no SIMD, two or four lanes with SIMD. A
// width that is fine in itself is refused under the wrong flag, as in the pairs (false, 2) and
// (true, 1).
TEST(OstrelPlaneContract, LaneWidths) {
  const struct {
    bool has_simd;
    std::uint64_t lanes;
    bool supported;
  } cases[] = {{false, 1, true}, {true, 2, true},  {true, 4, true},   {false, 2, false},
               {true, 1, false}, {true, 8, false}, {false, 0, false}, {true, 3, false}};
  for (const auto& c : cases) {
    const Failure refused{"Compatibility", "OstRel plane application L reports unsupported SIMD lane width " +
                                               std::to_string(c.lanes) +
                                               "; expected scalar fallback, f64x2, or f64x4"};
    if (c.supported) {
      // Acceptance has no result to compare; an exception here would fail the test.
      err_plane_application_simd_lane_width(c.has_simd, c.lanes, "L");
    } else {
      EXPECT_EQ(failure_of([&] { err_plane_application_simd_lane_width(c.has_simd, c.lanes, "L"); }), refused);
    }
  }
}

}  // namespace
}  // namespace trindle
